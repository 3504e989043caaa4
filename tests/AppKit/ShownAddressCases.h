// Addresses of every kind as a person reads them wherever one is shown (RemoteItemSpec::
// GetDisplayURL): no password and no colon for one, no escape where the text reads as itself (the
// first slash of an absolute path, blanks, letters outside ASCII), an escape where it would not
// ("%", a tab, "@" and ":" in the user), and secure FTP named as the connect sheet names it, TLS
// from the first byte by its port 990. The host is "host".
#pragma once

#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include "Application/Items/SecurityOptions.h"
#include "Utilities/IProtocol.h"

struct ShownAddressCase {
    const IProtocol& protocol;
    std::string user;
    boost::optional<std::string> password;
    UInt16 port;
    std::string path;
    SecurityOptionsPtr options;
    std::string shown;
};

inline const std::vector<ShownAddressCase>& ShownAddressCases() {
    const auto options = [](SecurityOptions::AuthenticationType auth, SecurityOptions::ProtectionType level) {
        return boost::make_shared<SecurityOptions>(auth, level);
    };
    const SecurityOptionsPtr plain = options(SecurityOptions::auth_Plain, SecurityOptions::prot_Clear);
    const SecurityOptionsPtr ssh = options(SecurityOptions::auth_SSH, SecurityOptions::prot_SSH);
    const SecurityOptionsPtr tlsClear = options(SecurityOptions::auth_TLS, SecurityOptions::prot_Clear);
    const SecurityOptionsPtr tls = options(SecurityOptions::auth_TLS, SecurityOptions::prot_Private);
    const SecurityOptionsPtr gssapi = options(SecurityOptions::auth_GSSAPI, SecurityOptions::prot_Private);
    static const std::vector<ShownAddressCase> cases = {
        {IProtocol::FTP, "peertest", boost::none, 24121, "", plain, "ftp://peertest@host:24121/"},
        {IProtocol::FTP, "user", boost::none, 2121, "/", plain, "ftp://user@host:2121/"},
        {IProtocol::FTP, "user", std::string(), 21, "/pub/", plain, "ftp://user@host/pub/"},
        {IProtocol::FTP, "user", std::string("secret"), 21, "/pub/", plain, "ftp://user@host/pub/"},
        {IProtocol::FTP, "anna", std::string("secret"), 21, "/mirror-dst/My Files", plain,
         "ftp://anna@host/mirror-dst/My Files"},
        {IProtocol::FTP, "", boost::none, 21, "", plain, "ftp://host/"},
        {IProtocol::FTP, "", boost::none, 21, "pub/new", plain, "ftp://host/pub/new"},
        {IProtocol::FTP, "a@b:c", boost::none, 21, "/My Files/caf\xC3\xA9,1%/", plain,
         "ftp://a%40b%3Ac@host/My Files/caf\xC3\xA9,1%25/"},
        {IProtocol::FTPS, "u", boost::none, 24122, "/", tlsClear, "ftp://u@host:24122/ (FTP with TLS/SSL)"},
        {IProtocol::FTPS, "deploy", std::string("pw"), 21, "/www", tls,
         "ftp://deploy@host/www (FTP with TLS/SSL)"},
        {IProtocol::FTPS, "u", boost::none, 990, "/", tls, "ftp://u@host:990/ (FTP with TLS/SSL)"},
        {IProtocol::FTPS, "", boost::none, 990, "", tls, "ftp://host:990/ (FTP with TLS/SSL)"},
        {IProtocol::FTPS, "u", boost::none, 21, "/", gssapi, "ftp://u@host/ (FTP with GSSAPI)"},
        {IProtocol::SFTP, "me", boost::none, 22, "/home/me/a\tb", ssh, "sftp://me@host/home/me/a%09b"},
        {IProtocol::SFTP, "me", boost::none, 2222, "/home/me/My Files", ssh,
         "sftp://me@host:2222/home/me/My Files"},
    };
    return cases;
}
