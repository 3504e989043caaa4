// The FTP proxy and SOCKS gateway settings, as the FTP engine's connection set-up, the SOCKS
// gateway streams and the SFTP engine read them. Plain functions over the preferences; every call
// reads them afresh. Main thread only.
#pragma once

#include <cstddef>
#include <string>

#include "Platform/MacTypes.h"

// The SOCKS versions of the SocksVersion preference.
constexpr UInt16 kSOCKS4 = 0x400;  // SOCKS 4, names resolved here
constexpr UInt16 kSOCKS43 = 0x430; // SOCKS 4.3 (4A): names resolved by the gateway
constexpr UInt16 kSOCKS5 = 0x500;

// The port of a gateway whose port is not set.
constexpr UInt16 kDefaultSOCKSPort = 1080;

// "SOCKS v4", "SOCKS v4.3", "SOCKS v5", else "UNKNOWN SOCKS VERSION".
const char* socks_version_name(int version);

// Whether the settings that FTP proxy login style type (1 to 8) needs are incomplete. Each
// non-null flag tells whether that setting is needed and empty; a type outside 1 to 8 needs none.
bool proxy_settings_incomplete(int type, bool* server_missing, bool* user_missing, bool* password_missing);

// Whether the host is to be reached directly rather than through the proxy or gateway: it, or its
// canonical name's domain, is in the DontProxyList preference. Either text may be null.
bool host_in_dont_proxy_list(const char* host, const char* canonical_name);

// The gateway's host (into host_size bytes, cut at a character when longer), port and version.
void get_socks_settings(char* host, size_t host_size, UInt16* port, UInt16* version);

// The gateway's user name and password (into out_size bytes, cut at a character when longer): the
// ProxyUsername and ProxyPassword preferences, each the default anonymous password when empty.
void get_socks_user(char* out, size_t out_size);
void get_socks_password(char* out, size_t out_size);

// The password of an anonymous login that has none, in the user's language.
std::string default_anonymous_password();
