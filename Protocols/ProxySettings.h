// The FTP proxy and SOCKS gateway settings, as the FTP engine's connection set-up, the SOCKS
// gateway streams and the SFTP engine read them. Plain functions over the preferences; every call
// reads them afresh. Main thread only.
#pragma once

// The gateway's own settings (host, port, version, user and password) are read by the gateway
// streams below this layer: they live with them.
#include "Transports/SOCKSSettings.h"

#include "Platform/MacTypes.h"

// The FTP proxy login styles, by the numbers the ProxyType preference stores; the comments give
// the name each writes to the transcript. P is ProxyUsername, Q ProxyPassword, u and w the user's
// name and password, h the host.
enum class ProxyStyle : SInt16 {
    None = 0,               // no style: the engine's value until ftp_resolve reads the preference
    SiteHostname = 1,       // "SITE hostname": USER P SITE, SITE h, then USER u
    UserAfterLogon = 2,     // "USER after logon": USER P, then USER u@h
    ProxyOpen = 3,          // "Proxy OPEN": OPEN h, then USER u
    Transparent = 4,        // "Transparent": USER P at h itself, then USER u
    UserAtHost = 5,         // "USER with no logon (aka USER user@host)": USER u@h
    FireIDAtHost = 6,       // "USER fireID@remoteHost": USER P@h, then USER u
    UserAtHostFireID = 7,   // "USER remoteID@remoteHost fireID": USER u@h P, ACCT Q
    UserAtFireIDAtHost = 8, // "USER remoteID@fireID@remoteHost": USER u@P@h, PASS w@Q
};

// Whether the value is one of the styles 1 to 8 (a stored ProxyType outside them means none).
bool is_proxy_style(ProxyStyle style);

// "SOCKS v4", "SOCKS v4.3", "SOCKS v5", else "UNKNOWN SOCKS VERSION".
const char* socks_version_name(int version);

// Whether the settings that the FTP proxy login style needs are incomplete. Each non-null flag
// tells whether that setting is needed and empty; a value that is no style needs none.
bool proxy_settings_incomplete(ProxyStyle style, bool* server_missing, bool* user_missing,
                               bool* password_missing);

// Whether the host is to be reached directly rather than through the proxy or gateway: it, or its
// canonical name's domain, is in the DontProxyList preference. Either text may be null.
bool host_in_dont_proxy_list(const char* host, const char* canonical_name);
