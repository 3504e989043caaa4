/*
 * Converts between a domain's number and its name, and classifies TLS certificate failures. Both
 * directions test the program's own domains, 1 and 2, before searching one shared table of stream
 * domains, so a name that DomainName takes from there is found again by MakeDomainError. The text
 * for an unlisted number has no way back and becomes domain 2.
 */
#include "Utilities/DomainError.h"

#include "Platform/StreamErrorDomains.h"

const std::string kMacOSDomainName = "Mac OS";
const std::string kPOSIXDomainName = "POSIX";

namespace {

struct NamedDomain {
    // An address, not a copy: the platform's value is fetched at each lookup.
    const int32_t* domain;
    const char* name;
};

// The platform's domains, read at run time.
const NamedDomain kStreamDomains[] = {
    {&kCFStreamErrorDomainNetDB, "Net DB"},
    {&kCFStreamErrorDomainNetServices, "Net Services"},
    {&kCFStreamErrorDomainMach, "Mach"},
    {&kCFStreamErrorDomainFTP, "FTP"},
    {&kCFStreamErrorDomainHTTP, "HTTP"},
    {&kCFStreamErrorDomainSOCKS, "SOCKS"},
    {&kCFStreamErrorDomainSystemConfiguration, "System Configuration"},
    {&kCFStreamErrorDomainSSL, "SSL"},
};

} // namespace

bool DomainError::IsSSLCertificateError() const {
    // The codes below have this meaning only in the SSL domain; the same number in another domain
    // is no certificate failure.
    if (domain != kCFStreamErrorDomainSSL)
        return false;
    switch (code) {
    case -9807: // invalid certificate chain
    case -9812: // unknown root
    case -9813: // no root
    case -9814: // expired
    case -9815: // not yet valid
    case -9843: // host name mismatch
        return true;
    default:
        return false;
    }
}

std::string DomainName(int domain) {
    if (domain == 1)
        return kPOSIXDomainName;
    if (domain == 2)
        return kMacOSDomainName;
    for (auto& named : kStreamDomains)
        if (domain == *named.domain)
            return named.name;
    return "CFStream domain " + std::to_string(domain);
}

DomainError MakeDomainError(const std::string& name, int code) {
    if (name == kMacOSDomainName)
        return DomainError(2, code);
    if (name == kPOSIXDomainName)
        return DomainError(1, code);
    for (auto& named : kStreamDomains)
        if (name == named.name)
            return DomainError(*named.domain, code);
    // The code survives an unknown name: ("Unknown", 5) gives {2, 5}.
    return DomainError(2, code);
}

Platform::ErrorObject MakeNSError(const DomainError& error) {
    Platform::ErrorObject object;
    // The number, not the name: {1, 13} becomes domain "1" with code 13.
    object.domain = std::to_string(error.GetDomain());
    object.code = error.GetCode();
    return object;
}
