// An error described for the user (a message, an optional explanation and help anchor) and the
// "ErrorMessages" table these texts come from.
#pragma once

#include <string>

#include <boost/optional.hpp>

struct ErrorDescription {
    ErrorDescription(const std::string& message, const boost::optional<std::string>& explanation,
                     const boost::optional<std::string>& help);
    ErrorDescription(const std::string& message, const std::string& explanation,
                     const boost::optional<std::string>& help);
    ErrorDescription(const std::string& message, const boost::optional<std::string>& help);
    explicit ErrorDescription(const boost::optional<std::string>& help);

    std::string message;
    boost::optional<std::string> explanation;
    boost::optional<std::string> help;
};

// The texts of key in the "ErrorMessages" table: key + " message" (else "an error has occurred"),
// key + " explanation" and key + " help" (each absent when the table has none).
ErrorDescription LookUpErrorMessages(const std::string& key);
