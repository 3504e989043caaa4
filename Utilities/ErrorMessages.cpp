/*
 * Builds error descriptions and fills them from a string table by trying three suffixes on one
 * key. For the key "Mac OS error #-34" the message is looked up as "Mac OS error #-34 message",
 * and the other two texts likewise.
 */
#include "Utilities/ErrorMessages.h"

#include "Utilities/Localize.h"

ErrorDescription::ErrorDescription(const std::string& message_,
                                   const boost::optional<std::string>& explanation_,
                                   const boost::optional<std::string>& help_)
    : message(message_), explanation(explanation_), help(help_) {}

ErrorDescription::ErrorDescription(const std::string& message_, const std::string& explanation_,
                                   const boost::optional<std::string>& help_)
    : message(message_), explanation(explanation_), help(help_) {}

ErrorDescription::ErrorDescription(const std::string& message_, const boost::optional<std::string>& help_)
    : message(message_), help(help_) {}

ErrorDescription::ErrorDescription(const boost::optional<std::string>& help_) : help(help_) {}

ErrorDescription LookUpErrorMessages(const std::string& key) {
    auto message = TryLocalizeStringFromTable("ErrorMessages", key + " message");
    if (!message)
        message = Localize("an error has occurred",
                           "Error window: explanation for unknown errors (example: The "
                           "document XYZZY could not be saved because an error has occurred)");
    // A missing explanation or help stays absent here rather than getting a default, so callers
    // such as NumericErrorTexts can tell and put in their own explanation.
    return ErrorDescription(*message, TryLocalizeStringFromTable("ErrorMessages", key + " explanation"),
                            TryLocalizeStringFromTable("ErrorMessages", key + " help"));
}
