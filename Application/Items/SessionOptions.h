// The options of the session opened to reach a remote item: how many times a failed connection is
// retried. Stream form: one length-prefixed field holding the count as decimal text; a field that
// is not a plain unsigned decimal number of 32 bits throws boost::bad_lexical_cast.
#pragma once

#include <iosfwd>

#include <boost/optional.hpp>

#include "Application/Items/SecurityOptions.h"
#include "Platform/MacTypes.h"
#include "Utilities/Exceptions64.h"

class SessionOptions {
public:
    // The error for a retry count outside 1 to 65535. Nothing here raises it: the setter takes any
    // count, and 0 means the session engine's own rule.
    class Error : public ::Error {
    public:
        Error(const std::string& message, const std::string& explanation);
        ~Error() override;
    };
    static const Error& InvalidRetriesError();

    SessionOptions() : mRetries(0) {}
    explicit SessionOptions(std::istream& stream);

    UInt32 GetRetries() const { return mRetries; }
    void SetRetries(UInt32 retries) { mRetries = retries; }

    void WriteToStream(std::ostream& stream) const;

private:
    UInt32 mRetries;
};

bool operator==(const SessionOptions& a, const SessionOptions& b);
bool operator!=(const SessionOptions& a, const SessionOptions& b);

namespace Deprecated {

// Session options as older saved shortcuts hold them, read only when loading: they carried the
// security settings that now live in the address.
struct SessionOptions_v1 {
    boost::optional<SecurityOptions::AuthenticationType> authentication;
    boost::optional<SecurityOptions::ProtectionType> protection;
    UInt32 retries = 0;
};

} // namespace Deprecated
