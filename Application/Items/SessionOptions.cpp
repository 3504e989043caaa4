#include "Application/Items/SessionOptions.h"

#include <ios>
#include <istream>
#include <ostream>
#include <string>
#include <typeinfo>

#include <boost/lexical_cast.hpp>

#include "Utilities/LengthPrefixedFields.h"
#include "Utilities/Localize.h"

SessionOptions::Error::Error(const std::string& message, const std::string& explanation)
    : ::Error(message, explanation, boost::none) {}

SessionOptions::Error::~Error() = default;

const SessionOptions::Error& SessionOptions::InvalidRetriesError() {
    static const Error error(
        Localize("the number of retries is invalid", "Invalid connection retry count error message"),
        Localize("The number of retries has to be between 1 and 65535, inclusive.",
                 "Invalid connection retry count error explanation"));
    return error;
}

SessionOptions::SessionOptions(std::istream& stream) {
    std::string text;
    if (!ReadLengthPrefixedString(stream, text))
        throw std::ios_base::failure("The stream ended inside the session options");
    // Digits only: the lexical conversion alone would take "-1" as 4294967295.
    if (text.find_first_not_of("0123456789") != std::string::npos)
        throw boost::bad_lexical_cast(typeid(std::string), typeid(UInt32));
    mRetries = boost::lexical_cast<UInt32>(text);
}

void SessionOptions::WriteToStream(std::ostream& stream) const {
    WriteLengthPrefixedString(stream, std::to_string(mRetries));
}

bool operator==(const SessionOptions& a, const SessionOptions& b) {
    return a.GetRetries() == b.GetRetries();
}

bool operator!=(const SessionOptions& a, const SessionOptions& b) {
    return !(a == b);
}
