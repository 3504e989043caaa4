#include "Application/Items/SecurityOptions.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "Utilities/Exceptions64.h"

namespace {

std::string LowerCase(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

SecurityOptionsPtr NewOptions(SecurityOptions::AuthenticationType authentication,
                              SecurityOptions::ProtectionType protection) {
    return SecurityOptionsPtr(new SecurityOptions(authentication, protection));
}

} // namespace

SecurityOptions::SecurityOptions(AuthenticationType authentication, ProtectionType protection)
    : mAuthentication(authentication), mProtection(protection) {}

bool SecurityOptions::Validate(const IProtocol& protocol) const {
    if (protocol == IProtocol::FTP || protocol == IProtocol::HTTP)
        return mAuthentication == auth_Plain && mProtection == prot_Clear;
    if (protocol.IsSFTP())
        return mAuthentication == auth_SSH && mProtection == prot_SSH;
    if (protocol == IProtocol::HTTPS)
        return mAuthentication == auth_TLS && mProtection == prot_Private;
    if (protocol == IProtocol::FTPS) {
        switch (mAuthentication) {
        case auth_KerberosV4:
        case auth_GSSAPI:
            return mProtection >= prot_Clear && mProtection <= prot_Private;
        case auth_TLS:
            return mProtection == prot_Clear || mProtection == prot_Private;
        default:
            return false;
        }
    }
    return false;
}

int SecurityOptions::GetSecurityLevel() const {
    if (mAuthentication == auth_Plain)
        return 0;
    return mProtection == prot_Private || mProtection == prot_SSH ? 2 : 1;
}

bool operator==(const SecurityOptions& a, const SecurityOptions& b) {
    return a.GetAuthType() == b.GetAuthType() && a.GetProtectionLevel() == b.GetProtectionLevel();
}

bool operator!=(const SecurityOptions& a, const SecurityOptions& b) {
    return !(a == b);
}

SecurityOptionsPtr InitialSecurityOptions(const IProtocol& inProtocol,
                                          const SecurityOptionsOptionalPtr& inOptions) {
    if (inProtocol == IProtocol::SOCKS)
        return NewOptions(SecurityOptions::auth_Plain, SecurityOptions::prot_Clear);
    if (inProtocol == IProtocol::FTP) {
        if (inOptions)
            return SecurityOptionsPtr(inOptions);
        return NewOptions(SecurityOptions::auth_Plain, SecurityOptions::prot_Clear);
    }
    if (inProtocol == IProtocol::FTPS)
        QUARN_ASSERT(inOptions);
    if (inOptions) {
        QUARN_ASSERT(inOptions->Validate(inProtocol));
        return SecurityOptionsPtr(inOptions);
    }
    if (inProtocol.IsSFTP())
        return NewOptions(SecurityOptions::auth_SSH, SecurityOptions::prot_SSH);
    if (inProtocol == IProtocol::HTTPS)
        return NewOptions(SecurityOptions::auth_TLS, SecurityOptions::prot_Private);
    return NewOptions(SecurityOptions::auth_Plain, SecurityOptions::prot_Clear);
}

SecurityOptionsPtr UpgradeSecurityOptions(const SecurityOptionsPtr& inInitial,
                                          const SecurityOptionsOptionalPtr& inUpgrade) {
    if (!inUpgrade)
        return inInitial;
    switch (inInitial->GetAuthType()) {
    case SecurityOptions::auth_SSH:
        QUARN_ASSERT(inInitial->Validate(IProtocol::SFTP));
        return inInitial;
    case SecurityOptions::auth_Plain:
        QUARN_ASSERT(inUpgrade->Validate(IProtocol::FTPS) or inUpgrade->Validate(IProtocol::SFTP) or
                     inUpgrade->Validate(IProtocol::FTP));
        return SecurityOptionsPtr(inUpgrade);
    default:
        break;
    }
    if (inUpgrade->GetAuthType() == SecurityOptions::auth_Plain) {
        QUARN_ASSERT(inInitial->Validate(IProtocol::FTPS));
        return inInitial;
    }
    QUARN_ASSERT(inInitial->GetAuthType() == inUpgrade->GetAuthType());
    SecurityOptionsPtr final = NewOptions(
        inInitial->GetAuthType(), std::max(inInitial->GetProtectionLevel(), inUpgrade->GetProtectionLevel()));
    QUARN_ASSERT(final->Validate(IProtocol::FTPS));
    return final;
}

const IProtocol& ProtocolForSecurityOptions(const SecurityOptions& options, const IProtocol& requested) {
    const SecurityOptions::AuthenticationType auth = options.GetAuthType();
    const char* invalid = "Invalid SecurityOptions::AuthenticationType for ";
    if (requested == IProtocol::FTP) {
        if (auth == SecurityOptions::auth_Plain)
            return IProtocol::FTP;
        if (auth == SecurityOptions::auth_SSH)
            return IProtocol::SFTP;
        return IProtocol::FTPS;
    }
    if (requested == IProtocol::FTPS) {
        if (auth == SecurityOptions::auth_Plain)
            ThrowRuntimeError(std::runtime_error(invalid + std::string("IProtocol::FTPS: auth_Plain")));
        if (auth == SecurityOptions::auth_SSH)
            ThrowRuntimeError(std::runtime_error(invalid + std::string("IProtocol::FTPS: auth_SSH")));
        return IProtocol::FTPS;
    }
    if (requested.IsSFTP()) {
        if (auth == SecurityOptions::auth_SSH)
            return IProtocol::SFTP;
        if (auth == SecurityOptions::auth_Plain)
            ThrowRuntimeError(std::runtime_error(invalid + std::string("IProtocol::SFTP: auth_Plain")));
        ThrowRuntimeError(std::runtime_error(invalid + std::string("IProtocol::SFTP")));
    }
    if (requested == IProtocol::HTTP) {
        if (auth == SecurityOptions::auth_Plain)
            return IProtocol::HTTP;
        if (auth == SecurityOptions::auth_TLS)
            return IProtocol::HTTPS;
        if (auth == SecurityOptions::auth_SSH)
            ThrowRuntimeError(std::runtime_error(invalid + std::string("IProtocol::HTTP: auth_SSH")));
        ThrowRuntimeError(std::runtime_error(invalid + std::string("IProtocol::HTTP")));
    }
    if (requested == IProtocol::HTTPS) {
        if (auth == SecurityOptions::auth_TLS)
            return IProtocol::HTTPS;
        if (auth == SecurityOptions::auth_Plain)
            ThrowRuntimeError(std::runtime_error(invalid + std::string("IProtocol::HTTPS: auth_Plain")));
        if (auth == SecurityOptions::auth_SSH)
            ThrowRuntimeError(std::runtime_error(invalid + std::string("IProtocol::HTTPS: auth_SSH")));
        ThrowRuntimeError(std::runtime_error(invalid + std::string("IProtocol::HTTPS")));
    }
    ThrowRuntimeError(std::runtime_error("Unrecognized protocol: " + requested.GetName()));
}

SecurityOptions::AuthenticationType ParseAuthParameter(const std::string& text) {
    const std::string lower = LowerCase(text);
    if (lower == "kerberos_v4")
        return SecurityOptions::auth_KerberosV4;
    if (lower == "tls")
        return SecurityOptions::auth_TLS;
    return SecurityOptions::auth_GSSAPI;
}

SecurityOptions::ProtectionType ParseProtParameter(const std::string& text) {
    const std::string lower = LowerCase(text);
    if (lower == "c")
        return SecurityOptions::prot_Clear;
    if (lower == "s")
        return SecurityOptions::prot_Safe;
    if (lower == "e")
        return SecurityOptions::prot_Confidential;
    return SecurityOptions::prot_Private;
}

namespace Deprecated {

SecurityOptionsPtr SecurityOptionsForLegacyAuth(UInt8 method, UInt8 protect) {
    const SecurityOptions::ProtectionType level =
        protect ? SecurityOptions::prot_Private : SecurityOptions::prot_Clear;
    switch (static_cast<LegacyAuthMethod>(method)) {
    case LegacyAuthMethod::None:
        return NewOptions(SecurityOptions::auth_Plain, SecurityOptions::prot_Clear);
    case LegacyAuthMethod::Kerberos4:
        return NewOptions(SecurityOptions::auth_KerberosV4, level);
    case LegacyAuthMethod::SSH:
        return NewOptions(SecurityOptions::auth_SSH, SecurityOptions::prot_SSH);
    case LegacyAuthMethod::TLS:
        return NewOptions(SecurityOptions::auth_TLS, level);
    default:
        return NewOptions(SecurityOptions::auth_GSSAPI, level);
    }
}

void LegacyAuthForSecurityOptions(const SecurityOptionsPtr& options, UInt8& method, UInt8& protect) {
    const SecurityOptions::ProtectionType level = options->GetProtectionLevel();
    const UInt8 strong =
        level == SecurityOptions::prot_Confidential || level == SecurityOptions::prot_Private;
    switch (options->GetAuthType()) {
    case SecurityOptions::auth_Plain:
        method = UInt8(LegacyAuthMethod::None);
        protect = 0;
        return;
    case SecurityOptions::auth_KerberosV4:
        method = UInt8(LegacyAuthMethod::Kerberos4);
        protect = strong;
        return;
    case SecurityOptions::auth_GSSAPI:
        method = UInt8(LegacyAuthMethod::GSSAPI);
        protect = strong;
        return;
    case SecurityOptions::auth_SSH:
        method = UInt8(LegacyAuthMethod::SSH);
        protect = 1;
        return;
    case SecurityOptions::auth_TLS:
        method = UInt8(LegacyAuthMethod::TLS);
        protect = strong;
        return;
    }
    method = UInt8(LegacyAuthMethod::None);
    protect = 0;
}

UInt8 LegacyAuthMethodForSecurityOptions(const SecurityOptionsPtr& options) {
    UInt8 method = UInt8(LegacyAuthMethod::None), protect = 0;
    LegacyAuthForSecurityOptions(options, method, protect);
    return method;
}

} // namespace Deprecated
