/*
 * Builds the seven protocol descriptors during static initialisation and maps outside values to
 * them. WithScheme takes a URL scheme, ForLegacyAuthMethod a stored code and GetWebProtocols
 * nothing; what they hand back refers to the static objects themselves, which keeps comparison by
 * address valid. The two constructors differ only in whether a keychain code is stored, and that
 * decides what HasKeychainProtocol answers.
 */
#include "Utilities/IProtocol.h"

#include <stdexcept>

#include "Utilities/Exceptions64.h"

namespace {

enum : UInt32 {
    kKeychainProtocolFTP = 0x66747020,  // 'ftp '
    kKeychainProtocolFTPS = 0x66747073, // 'ftps'
    kKeychainProtocolSSH = 0x73736820,  // 'ssh '
};

// The system's icons of network places, under the system's creator.
Utilities::Icon SystemIcon(const char (&type)[5]) {
    // The parameter type takes exactly four characters and the terminating null, so a literal of
    // another length does not compile.
    return Utilities::Icon(MakeFourCharCode("macs"), MakeFourCharCode(type));
}

} // namespace

// Defined in this order, so built in this order. The icons read only the constant type table and
// a registry made on first use, so they are safe to build here.
const IProtocol IProtocol::FTP("FTP", "File Transfer IProtocol", "ftp", "_ftp._tcp.", 21,
                               kKeychainProtocolFTP, SystemIcon("ftps"));
const IProtocol IProtocol::FTPS("FTPS", "File Transfer IProtocol with security", "ftps", "_ftp._tcp.", 21,
                                kKeychainProtocolFTPS, SystemIcon("ftps"));
const IProtocol IProtocol::SSH("SFTP", "Secure File Transfer IProtocol", "sftp", "_ssh._tcp.", 22,
                               kKeychainProtocolSSH, SystemIcon("gnet"));
// Shares scheme, port and keychain code with SSH, so none of these tells the two apart; only the
// service type and the icon differ.
const IProtocol IProtocol::SFTP("SFTP", "Secure File Transfer IProtocol", "sftp", "_sftp-ssh._tcp.", 22,
                                kKeychainProtocolSSH, SystemIcon("ftps"));
// From here on no keychain code is passed, so the shorter constructor leaves mKeychainProtocol
// empty.
const IProtocol IProtocol::SOCKS("SOCKS", "SOCKS", "socks", "_socks._tcp.", 1080, SystemIcon("ilge"));
const IProtocol IProtocol::HTTP("HTTP", "Hypertext Transfer IProtocol", "http", "_http._tcp.", 80,
                                SystemIcon("htps"));
const IProtocol IProtocol::HTTPS("HTTPS", "Hypertext Transfer IProtocol with security", "https",
                                 "_https._tcp.", 443, SystemIcon("htps"));

IProtocol::IProtocol(const std::string& name, const std::string& description, const std::string& scheme,
                     const std::string& bonjourServiceType, UInt16 defaultPort, const Utilities::Icon& icon)
    : mName(name), mDescription(description), mScheme(scheme), mBonjourServiceType(bonjourServiceType),
      mDefaultPort(defaultPort), mIcon(icon) {}

IProtocol::IProtocol(const std::string& name, const std::string& description, const std::string& scheme,
                     const std::string& bonjourServiceType, UInt16 defaultPort, UInt32 keychainProtocol,
                     const Utilities::Icon& icon)
    : mName(name), mDescription(description), mScheme(scheme), mBonjourServiceType(bonjourServiceType),
      mDefaultPort(defaultPort), mKeychainProtocol(keychainProtocol), mIcon(icon) {}

const IProtocol& IProtocol::WithScheme(const std::string& scheme) {
    if (scheme == "ftp")
        return FTP;
    if (scheme == "ftps" || scheme == "x-ftps")
        return FTPS;
    if (scheme == "sftp")
        return SFTP;
    if (scheme == "socks")
        return SOCKS;
    if (scheme == "http")
        return HTTP;
    if (scheme == "https")
        return HTTPS;
    ThrowLogicError(std::logic_error("Unknown protocol (" + scheme + ")"));
}

// Takes a plain int so that a stored number outside the enumeration still reaches the default
// branch and gives FTP.
const IProtocol& IProtocol::ForLegacyAuthMethod(int code) {
    switch (code) {
    case int(LegacyAuthMethod::GSSAPI):
    case int(LegacyAuthMethod::Kerberos4):
    case int(LegacyAuthMethod::TLS):
        return FTPS;
    case int(LegacyAuthMethod::SSH):
        return SFTP;
    default:
        return FTP;
    }
}

// The pointers lead to static objects, so the caller must not delete them.
std::vector<const IProtocol*> IProtocol::GetWebProtocols() {
    return {&HTTP, &HTTPS};
}
