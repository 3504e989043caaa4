/*
 * Hands the SOCKS preferences to callers with fixed-size character buffers, replacing what is
 * unset: a stored port 0 becomes 1080, an empty user name or password the localized anonymous one.
 */
#include "Transports/SOCKSSettings.h"

#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/utility.h"

namespace {

void copy_setting_or_default(const std::string& value, char* out, size_t out_size) {
    // The default is a temporary string that lives until this statement ends, so the copy must
    // stay inside it.
    copy_cstring(out, value.empty() ? default_anonymous_password().c_str() : value.c_str(), out_size);
}

} // namespace

void get_socks_settings(char* host, size_t host_size, UInt16* port, UInt16* version) {
    copy_cstring(host, SocksGateway.Get().c_str(), host_size);
    const UInt16 stored = SocksGatewayPort.Get();
    *port = stored == 0 ? kDefaultSOCKSPort : stored;
    *version = SocksVersion.Get();
}

void get_socks_user(char* out, size_t out_size) {
    copy_setting_or_default(ProxyUsername.Get(), out, out_size);
}

void get_socks_password(char* out, size_t out_size) {
    copy_setting_or_default(ProxyPassword.Get(), out, out_size);
}

std::string default_anonymous_password() {
    return Localize("quarn@", "FTP IProtocol: default anonymous FTP password");
}
