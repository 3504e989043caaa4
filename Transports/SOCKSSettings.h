// The SOCKS gateway settings as the gateway streams read them at each connection: plain functions
// over the preferences, read afresh at every call. Main thread only.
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

// The gateway's host (into host_size bytes, cut at a character when longer), port and version.
void get_socks_settings(char* host, size_t host_size, UInt16* port, UInt16* version);

// The gateway's user name and password (into out_size bytes, cut at a character when longer): the
// ProxyUsername and ProxyPassword preferences, each the default anonymous password when empty.
void get_socks_user(char* out, size_t out_size);
void get_socks_password(char* out, size_t out_size);

// The password of an anonymous login that has none, in the user's language.
std::string default_anonymous_password();
