// The fixed descriptions of the network protocols an address can name. Exactly seven exist, built
// by the static initialiser of IProtocol.cpp in the order declared below and never changed; no
// other instance is ever made. Everything else refers to a protocol by a reference or pointer to
// one of them and compares protocols by identity, so the two SFTP descriptors are different.
//
// The descriptors' texts are std::string objects: another source file's static initialiser must
// not read them, as the order of initialisation across source files is not fixed.
#pragma once

#include <string>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>

#include "Platform/MacTypes.h"
#include "Utilities/Icon.h"
#include "Utilities/LegacyAuthMethod.h"

class IProtocol : boost::noncopyable {
public:
    static const IProtocol FTP;
    static const IProtocol FTPS;
    // SFTP advertised as a plain SSH service ("_ssh._tcp."); returned by no look-up, but code that
    // asks whether an address is SFTP tests for it as well as for SFTP.
    static const IProtocol SSH;
    static const IProtocol SFTP;
    static const IProtocol SOCKS;
    static const IProtocol HTTP;
    static const IProtocol HTTPS;

    // SFTP under either of its two descriptors.
    bool IsSFTP() const { return this == &SFTP || this == &SSH; }

    // Short display name.
    const std::string& GetName() const { return mName; }
    // Long name.
    const std::string& GetDescription() const { return mDescription; }
    // URL scheme, without "://".
    const std::string& GetScheme() const { return mScheme; }
    // DNS-SD service type, with the trailing dot.
    const std::string& GetBonjourServiceType() const { return mBonjourServiceType; }
    // Used when an address gives no port.
    UInt16 GetDefaultPort() const { return mDefaultPort; }
    // The four-character protocol code of the keychain's internet-password items; absent for the
    // protocols whose passwords are not stored. Asking for an absent code is an assertion failure.
    bool HasKeychainProtocol() const { return mKeychainProtocol.is_initialized(); }
    UInt32 GetKeychainProtocol() const { return mKeychainProtocol.get(); }
    // The system icon of the protocol: a theme icon.
    Utilities::Icon GetIcon() const { return mIcon; }

    // The descriptor of a URL scheme, matched exactly ("x-ftps" is FTPS, "sftp" is SFTP); any
    // other text throws std::logic_error "Unknown protocol (<text>)".
    static const IProtocol& WithScheme(const std::string& scheme);
    // The descriptor of a stored legacy authentication-method code (LegacyAuthMethod): FTPS for
    // GSSAPI, Kerberos 4 and TLS, SFTP for SSH, FTP for None and any code that names no method.
    // Never fails.
    static const IProtocol& ForLegacyAuthMethod(int code);
    // A new list of HTTP and HTTPS, in that order: the URL parser's protocols for web addresses.
    static std::vector<const IProtocol*> GetWebProtocols();

private:
    IProtocol(const std::string& name, const std::string& description, const std::string& scheme,
              const std::string& bonjourServiceType, UInt16 defaultPort, const Utilities::Icon& icon);
    IProtocol(const std::string& name, const std::string& description, const std::string& scheme,
              const std::string& bonjourServiceType, UInt16 defaultPort, UInt32 keychainProtocol,
              const Utilities::Icon& icon);

    std::string mName;
    std::string mDescription;
    std::string mScheme;
    std::string mBonjourServiceType;
    UInt16 mDefaultPort;
    boost::optional<UInt32> mKeychainProtocol;
    Utilities::Icon mIcon;
};

// Identity, not equal fields.
inline bool operator==(const IProtocol& a, const IProtocol& b) {
    return &a == &b;
}
inline bool operator!=(const IProtocol& a, const IProtocol& b) {
    return &a != &b;
}
