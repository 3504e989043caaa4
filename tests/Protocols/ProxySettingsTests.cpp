/*
 * Checks three proxy helpers through tables of cases: the text for a SOCKS version number, the
 * test for missing login settings, and the match of a host against the list of hosts reached
 * directly. The last two helpers take their settings from global preferences rather than
 * arguments, so each row sets those preferences before it calls the helper. A failing row prints
 * its inputs, and the loop goes on to the next one.
 */
#include <string>

#include <gtest/gtest.h>

#include "Protocols/ProxySettings.h"
#include "Utilities/Preferences.h"
#include "tests/Utilities/ScopedPreference.h"

namespace {

TEST(ProxySettingsTest, SOCKSVersionNames) {
    // The major version sits in the high byte: 1024 is 0x400, 1072 is 0x430 and 1280 is 0x500.
    EXPECT_STREQ(socks_version_name(1024), "SOCKS v4");
    EXPECT_STREQ(socks_version_name(1072), "SOCKS v4.3");
    EXPECT_STREQ(socks_version_name(1280), "SOCKS v5");
    // Only exact values have a name: a bare 4 or 5, or one past a known value, does not.
    for (int version : {0, 4, 5, 0x401, 0x501})
        EXPECT_STREQ(socks_version_name(version), "UNKNOWN SOCKS VERSION") << version;
}

TEST(ProxySettingsTest, EachLoginStyleNeedsItsOwnSettings) {
    struct Case {
        int type;
        const char* server;
        const char* user;
        const char* password;
        bool serverMissing, userMissing, passwordMissing;
    };
    // Type 4 wants a user and password but no server, type 6 accepts an empty password, and type 3
    // needs the server alone. Types 0, 9 and -1 require nothing, so empty settings count as
    // complete.
    const Case cases[] = {
        {1, "", "", "", true, true, true},          {2, "proxy", "", "pw", false, true, false},
        {7, "proxy", "u", "", false, false, true},  {8, "proxy", "u", "pw", false, false, false},
        {3, "", "", "", true, false, false},        {3, "proxy", "", "", false, false, false},
        {5, "proxy", "", "", false, false, false},  {4, "", "", "", false, true, true},
        {4, "", "u", "pw", false, false, false},    {6, "", "", "", true, true, false},
        {6, "proxy", "u", "", false, false, false}, {0, "", "", "", false, false, false},
        {9, "", "", "", false, false, false},       {-1, "", "", "", false, false, false},
    };
    for (const Case& c : cases) {
        ScopedPreference<std::string> server(ProxyServer, c.server);
        ScopedPreference<std::string> user(ProxyUsername, c.user);
        ScopedPreference<std::string> password(ProxyPassword, c.password);
        // Each flag starts as the opposite of what is expected, so a helper that leaves one
        // unwritten fails, whether the answer is true or false.
        bool serverMissing = !c.serverMissing, userMissing = !c.userMissing,
             passwordMissing = !c.passwordMissing;
        const bool incomplete = c.serverMissing || c.userMissing || c.passwordMissing;
        EXPECT_EQ(
            proxy_settings_incomplete(ProxyStyle(c.type), &serverMissing, &userMissing, &passwordMissing),
            incomplete)
            << c.type;
        EXPECT_EQ(serverMissing, c.serverMissing) << c.type;
        EXPECT_EQ(userMissing, c.userMissing) << c.type;
        EXPECT_EQ(passwordMissing, c.passwordMissing) << c.type;
        // The flag pointers are optional, and the result must be the same without them.
        EXPECT_EQ(proxy_settings_incomplete(ProxyStyle(c.type), nullptr, nullptr, nullptr), incomplete)
            << c.type;
    }
}

TEST(ProxySettingsTest, TheDontProxyList) {
    struct Case {
        const char* list;
        const char* host;
        const char* canonical;
        bool direct;
    };
    // A plain entry matches the name itself and names below it, but only at a dot, so
    // "badexample.com" fails; a leading dot leaves out the name itself. A final dot is ignored on
    // the host, not in the entry. Commas, spaces and carriage returns all separate entries, and
    // empty ones are skipped.
    const Case cases[] = {
        {"", "ftp.example.com", "ftp.example.com", false},
        {".example.com", "x", "ftp.example.com", true},
        {".example.com", "x", "example.com", false},
        {"example.com", "x", "example.com", true},
        {"example.com", "x", "ftp.example.com", true},
        {"example.com", "x", "badexample.com", false},
        {"example.com", "x", "ftp.example.com.", true},
        {"example.com.", "x", "ftp.example.com", false},
        {"Example.COM", "x", "FTP.example.com", true},
        {"FTP.Example.COM", "ftp.example.com", "", true},
        {"ftp", "FTP", "ftp.example.com", true},
        {"a.org,, \r\r example.com", "x", "x.example.com", true},
        {" a.org , b.org ", "x", "b.org", true},
        {"a.org b.org", "x", "c.org", false},
        {"example.com", nullptr, nullptr, false},
        {"example.com", "example.com", nullptr, true},
    };
    for (const Case& c : cases) {
        ScopedPreference<std::string> list(DontProxyList, c.list);
        // A match on either name is enough, and either may be null.
        EXPECT_EQ(host_in_dont_proxy_list(c.host, c.canonical), c.direct)
            << "\"" << c.list << "\" " << (c.host ? c.host : "null") << " "
            << (c.canonical ? c.canonical : "null");
    }
}

} // namespace
