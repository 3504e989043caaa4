// How a connection is authenticated and its data protected, and how that decides the protocol an
// address really uses: an FTP address with TLS is FTPS, with SSH it is SFTP.
//
// A SecurityOptions object is never changed after construction; addresses share one by assignment.
// Combinations a protocol cannot carry, merges that would change the mechanism and FTPS without
// options are programming errors (assertion failures, std::logic_error); an impossible protocol
// choice is a std::runtime_error. Main thread only.
#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "Platform/MacTypes.h"
#include "Utilities/IProtocol.h"
#include "Utilities/LegacyAuthMethod.h"
#include "Utilities/Pointers.h"

class SecurityOptions {
public:
    enum AuthenticationType : SInt32 {
        auth_Plain = 0,      // no security (FTP, HTTP)
        auth_KerberosV4 = 1, // FTP security exchange with Kerberos 4
        auth_GSSAPI = 2,     // FTP security exchange with GSSAPI
        auth_SSH = 3,        // SFTP over ssh
        auth_TLS = 4,        // TLS (FTPS, HTTPS)
    };
    // The protection levels of the FTP security extensions, and the one ssh gives itself.
    enum ProtectionType : SInt32 {
        prot_Clear = 0,        // C
        prot_Safe = 1,         // S, integrity
        prot_Confidential = 2, // E
        prot_Private = 3,      // P
        prot_SSH = 4,          // only with auth_SSH
    };

    SecurityOptions(AuthenticationType authentication, ProtectionType protection);

    AuthenticationType GetAuthType() const { return mAuthentication; }
    ProtectionType GetProtectionLevel() const { return mProtection; }

    // Whether the protocol allows this pair: FTP and HTTP plain with C; both SFTP descriptors SSH
    // with prot_SSH; HTTPS TLS with P; FTPS Kerberos 4 or GSSAPI with C, S, E or P, and TLS with C
    // or P; SOCKS nothing.
    bool Validate(const IProtocol& protocol) const;
    // What the lock icons show: 0 none (plain), 2 closed (P or SSH protection), 1 open otherwise.
    int GetSecurityLevel() const;

private:
    AuthenticationType mAuthentication;
    ProtectionType mProtection;
};

bool operator==(const SecurityOptions& a, const SecurityOptions& b);
bool operator!=(const SecurityOptions& a, const SecurityOptions& b);

typedef Utilities::required_ptr<SecurityOptions> SecurityOptionsPtr;
// Empty when the caller gives no options.
typedef boost::shared_ptr<SecurityOptions> SecurityOptionsOptionalPtr;

// The options an address built for a protocol starts from: the given object itself when there is
// one (it must be valid for every protocol but FTP and SOCKS), else the protocol's default. FTPS
// needs given options. SOCKS always gets plain and C.
SecurityOptionsPtr InitialSecurityOptions(const IProtocol& protocol, const SecurityOptionsOptionalPtr& given);

// Merges the options a URL states (initial) with those a caller asks for (upgrade): a URL can only
// strengthen the caller's protection, never change the mechanism.
SecurityOptionsPtr UpgradeSecurityOptions(const SecurityOptionsPtr& initial,
                                          const SecurityOptionsOptionalPtr& upgrade);

// The protocol an address requesting a protocol really uses with these options; throws
// std::runtime_error for a combination that cannot be (plain FTPS, TLS over SFTP, SOCKS, ...). The
// SFTP result is always IProtocol::SFTP.
const IProtocol& ProtocolForSecurityOptions(const SecurityOptions& options, const IProtocol& requested);

// The URL parameter values, in any letter case: "kerberos_v4", "gssapi" and "tls" (anything else
// is GSSAPI); "c", "s" and "e" (anything else is P).
SecurityOptions::AuthenticationType ParseAuthParameter(const std::string& text);
SecurityOptions::ProtectionType ParseProtParameter(const std::string& text);

namespace Deprecated {

// The one-byte authentication-method code of older records (a stored LegacyAuthMethod) and their
// protect flag (non-zero asks for P). The way back keeps the mechanism, not always
// the level: S comes back as C and E as P.
SecurityOptionsPtr SecurityOptionsForLegacyAuth(UInt8 method, UInt8 protect);
void LegacyAuthForSecurityOptions(const SecurityOptionsPtr& options, UInt8& method, UInt8& protect);
UInt8 LegacyAuthMethodForSecurityOptions(const SecurityOptionsPtr& options);

} // namespace Deprecated
