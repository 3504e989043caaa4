// The FTP proxy and SOCKS gateway settings, as the FTP engine's connection set-up, the SOCKS
// gateway streams and the SFTP engine read them. Plain functions over the preferences; every call
// reads them afresh. Main thread only.
#pragma once

// The gateway's own settings (host, port, version, user and password) are read by the gateway
// streams below this layer: they live with them.
#include "Transports/SOCKSSettings.h"

// "SOCKS v4", "SOCKS v4.3", "SOCKS v5", else "UNKNOWN SOCKS VERSION".
const char* socks_version_name(int version);

// Whether the settings that FTP proxy login style type (1 to 8) needs are incomplete. Each
// non-null flag tells whether that setting is needed and empty; a type outside 1 to 8 needs none.
bool proxy_settings_incomplete(int type, bool* server_missing, bool* user_missing, bool* password_missing);

// Whether the host is to be reached directly rather than through the proxy or gateway: it, or its
// canonical name's domain, is in the DontProxyList preference. Either text may be null.
bool host_in_dont_proxy_list(const char* host, const char* canonical_name);
