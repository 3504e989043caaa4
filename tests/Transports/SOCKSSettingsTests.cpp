/*
 * Checks how the SOCKS getters turn stored preferences into zero-terminated text and numbers in
 * the caller's variables. Each test sets scoped preferences first and then calls the getters, so
 * that a block can try one set of values and leave the next to start afresh.
 */
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Transports/SOCKSSettings.h"
#include "Utilities/Preferences.h"
#include "tests/Utilities/ScopedPreference.h"

namespace {

TEST(SOCKSSettingsTest, TheGateway) {
    ScopedPreference<std::string> host(SocksGateway, "socks.example.net");
    ScopedPreference<unsigned short> version(SocksVersion, 0x500);
    // A stored port of 0 is reported as 1080, while 1081 comes back as stored.
    for (auto [stored, reported] : {std::pair<unsigned short, UInt16>{0, 1080}, {1081, 1081}}) {
        ScopedPreference<unsigned short> port(SocksGatewayPort, stored);
        char name[256] = "stale";
        UInt16 gotPort = 0, gotVersion = 0;
        get_socks_settings(name, sizeof name, &gotPort, &gotVersion);
        EXPECT_STREQ(name, "socks.example.net");
        EXPECT_EQ(gotPort, reported);
        EXPECT_EQ(gotVersion, 0x500);
    }
    // Six bytes hold five characters and the terminating zero, so the host name is cut to its
    // first five letters.
    char small[6];
    UInt16 port = 0, gotVersion = 0;
    get_socks_settings(small, sizeof small, &port, &gotVersion);
    EXPECT_STREQ(small, "socks");
}

TEST(SOCKSSettingsTest, AnEmptyUserOrPasswordIsTheAnonymousPassword) {
    char out[256];
    {
        ScopedPreference<std::string> user(ProxyUsername, "");
        ScopedPreference<std::string> password(ProxyPassword, "");
        get_socks_user(out, sizeof out);
        EXPECT_STREQ(out, "quarn@");
        get_socks_password(out, sizeof out);
        EXPECT_STREQ(out, "quarn@");
    }
    ScopedPreference<std::string> user(ProxyUsername, "joe");
    ScopedPreference<std::string> password(ProxyPassword, "s3cret");
    get_socks_user(out, sizeof out);
    EXPECT_STREQ(out, "joe");
    get_socks_password(out, sizeof out);
    EXPECT_STREQ(out, "s3cret");
    // A value longer than the buffer is cut, never written past it.
    ScopedPreference<std::string> longUser(ProxyUsername, std::string(300, 'u'));
    get_socks_user(out, sizeof out);
    // 256 bytes less the terminating zero leave 255 characters.
    EXPECT_EQ(std::string(out), std::string(255, 'u'));
}

} // namespace
