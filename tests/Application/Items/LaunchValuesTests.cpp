// The running system's version as the banner and the status display read it: from os-release's
// VERSION_ID (else VERSION), six binary-coded decimal digits and a text without a ".0" patch.
#include <string>

#include <gtest/gtest.h>

#include "Application/Items/LaunchValues.h"
#include "Utilities/utility.h"
#include "tests/Platform/ScopedEnvironment.h"

namespace {

TEST(LaunchValues, TheSystemVersionIsReadFromOsReleaseAndCodedInDecimalDigits) {
    const struct {
        const char* osRelease;
        int major, minor, patch;
        const char* name;
        UInt32 code;
        const char* text;
    } cases[] = {
        {"NAME=\"Mac\"\nVERSION_ID=10.15.0\n", 10, 15, 0, "Mac", 0x101500, "10.15"},
        {"VERSION_ID=\"10.13.6\"\n", 10, 13, 6, "", 0x101306, "10.13.6"},
        {"VERSION_ID=11.2.3", 11, 2, 3, "", 0x110203, "11.2.3"},
        {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
         "VERSION=\"12 (bookworm)\"\n",
         12, 0, 0, "Debian GNU/Linux", 0x120000, "12.0"},
        // No VERSION_ID: the leading numbers of VERSION.
        {"NAME='Some Linux'\nVERSION=\"3.18.4 (rolling)\"\n", 3, 18, 4, "Some Linux", 0x031804, "3.18.4"},
        // Neither: all 0.
        {"NAME=Bare\n", 0, 0, 0, "Bare", 0, "0.0"},
        {"", 0, 0, 0, "", 0, "0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.osRelease);
        const SystemVersion version = ParseSystemVersion(c.osRelease, "6.1.0-18-amd64");
        EXPECT_EQ(version.major, c.major);
        EXPECT_EQ(version.minor, c.minor);
        EXPECT_EQ(version.patch, c.patch);
        EXPECT_EQ(version.name, c.name);
        EXPECT_EQ(version.build, "6.1.0-18-amd64");
        EXPECT_EQ(OsVersionCode(version), c.code);
        EXPECT_EQ(OsVersionText(version), c.text);
    }
}

TEST(LaunchValues, TheBannerNamesTheProgramTheMachineAndTheSystem) {
    copy_cstring(long_app_name, "Quarn 1.0", sizeof long_app_name);
    SystemVersion version =
        ParseSystemVersion("NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "6.1.0-18-amd64");
    SetSystemVersionValues(version);
    EXPECT_EQ(LaunchBanner("en"),
              "Quarn 1.0 " + MachineArchitecture() +
                  " (source build) running on Debian GNU/Linux 12.0 (6.1.0-18-amd64) en\n");
    // A system without a name is Linux.
    version.name.clear();
    SetSystemVersionValues(version);
    EXPECT_EQ(os_name, "Linux");
    EXPECT_EQ(LaunchedAtLine(0).compare(0, 12, "Launched at "), 0);
    EXPECT_EQ(LaunchedAtLine(0).back(), '\n');
    EXPECT_NE(LaunchedAtLine(0).find(" (local)\n"), std::string::npos);
}

// The launch time in ISO 8601, then as a medium date with a short time in the local zone.
TEST(LaunchValues, TheLaunchLineGivesTheLocalTimeAsAMediumDate) {
    ScopedUserLocale locale("en_US");
    ScopedEnvironment environment{{"TZ", "America/New_York"}};
    EXPECT_EQ(LaunchedAtLine(3880146754),
              "Launched at 2026-12-15T02:32:34Z, Dec 14, 2026, 9:32\u202fPM (local)\n");
}

} // namespace
