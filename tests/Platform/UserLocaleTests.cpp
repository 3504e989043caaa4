/*
 * Checks how the user's locale, time zone and location setting are derived from environment
 * variables and the local-time file. The cases set the variables through ScopedEnvironment
 * objects, with null for a variable that is unset, and then query the platform functions. Since
 * those functions read process-wide state, a case has to name each variable that could change its
 * result, or the host's own settings would show through.
 */
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "Platform/UserLocale.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

using Platform::LocaleCategory;
using Platform::UserLocaleID;

TEST(UserLocaleTest, LocaleComesFromTheEnvironmentInPOSIXOrder) {
    struct Case {
        const char* all;
        const char* numeric;
        const char* time;
        const char* lang;
        const char* numbers;
        const char* dates;
    };
    // LC_ALL comes first, then the category's own variable, then LANG. With fr_FR for numbers,
    // ja_JP for times and de_DE as LANG, the two categories differ and LANG goes unused. The
    // codeset after the dot and the modifier after the @ are dropped, and C, POSIX or no setting
    // at all give en_US_POSIX.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "en_US_POSIX", "en_US_POSIX"},
        {nullptr, nullptr, nullptr, "C.UTF-8", "en_US_POSIX", "en_US_POSIX"},
        {nullptr, nullptr, nullptr, "POSIX", "en_US_POSIX", "en_US_POSIX"},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", "de_DE", "de_DE"},
        {nullptr, nullptr, nullptr, "de_DE@euro", "de_DE", "de_DE"},
        {nullptr, "fr_FR.UTF-8", "ja_JP.UTF-8", "de_DE.UTF-8", "fr_FR", "ja_JP"},
        {"", "fr_FR", "", "de_DE", "fr_FR", "de_DE"}, // empty counts as unset
        {"en_GB.UTF-8", "fr_FR", "ja_JP", "de_DE", "en_GB", "en_GB"},
    };
    for (const Case& c : cases) {
        ScopedEnvironment environment{
            {"LC_ALL", c.all}, {"LC_NUMERIC", c.numeric}, {"LC_TIME", c.time}, {"LANG", c.lang}};
        EXPECT_EQ(UserLocaleID(LocaleCategory::numbers), c.numbers) << (c.lang ? c.lang : "-");
        EXPECT_EQ(UserLocaleID(LocaleCategory::dates), c.dates) << (c.lang ? c.lang : "-");
    }
}

// Variables whose names only begin like the locale's are not read for it.
TEST(UserLocaleTest, OnlyTheLocaleVariablesThemselvesCount) {
    // The longer names are set to real locales, so a lookup that compared only the beginning of a
    // name would return one of them instead of the fallback.
    ScopedEnvironment environment{{"LC_ALL", nullptr},      {"LC_NUMERIC", nullptr}, {"LC_TIME", nullptr},
                                  {"LANG", nullptr},        {"LANGUAGE", "fr_FR"},   {"LC_ALLX", "de_DE"},
                                  {"LC_NUMERICS", "ja_JP"}, {"LC_TIMEZONE", "it_IT"}};
    EXPECT_EQ(UserLocaleID(LocaleCategory::numbers), "en_US_POSIX");
    EXPECT_EQ(UserLocaleID(LocaleCategory::dates), "en_US_POSIX");
    // Adds only LANG; the longer names are still set while it is read.
    ScopedEnvironment lang{{"LANG", "pt_BR.UTF-8"}};
    EXPECT_EQ(UserLocaleID(LocaleCategory::numbers), "pt_BR");
}

TEST(UserLocaleTest, OverrideWinsUntilCleared) {
    ScopedEnvironment environment{{"LC_ALL", "de_DE.UTF-8"}};
    {
        // LC_ALL is the strongest of the variables, so getting en_US here shows that the override
        // stands above them all. It ends with the inner block, and the last check sees the
        // environment again.
        ScopedUserLocale locale("en_US");
        EXPECT_EQ(UserLocaleID(LocaleCategory::numbers), "en_US");
        EXPECT_EQ(UserLocaleID(LocaleCategory::dates), "en_US");
    }
    EXPECT_EQ(UserLocaleID(LocaleCategory::numbers), "de_DE");
}

TEST(UserLocaleTest, TimeZoneFromTZInItsForms) {
    struct Case {
        const char* tz;
        const char* id;
    };
    // A leading colon and the path up to the zoneinfo folder are both removed, so
    // /usr/share/zoneinfo/Asia/Kolkata gives Asia/Kolkata.
    const Case cases[] = {
        {"Europe/Berlin", "Europe/Berlin"},
        {":America/New_York", "America/New_York"},
        {"/usr/share/zoneinfo/Asia/Kolkata", "Asia/Kolkata"},
        {"UTC", "UTC"},
    };
    for (const Case& c : cases) {
        ScopedEnvironment environment{{"TZ", c.tz}};
        EXPECT_EQ(Platform::UserTimeZoneID(), c.id) << c.tz;
    }
    // Read at every call: a change applies at once.
    ScopedEnvironment first{{"TZ", "Asia/Tokyo"}};
    EXPECT_EQ(Platform::UserTimeZoneID(), "Asia/Tokyo");
    ScopedEnvironment second{{"TZ", "Europe/Paris"}};
    EXPECT_EQ(Platform::UserTimeZoneID(), "Europe/Paris");
}

// UTC itself is told from TZ, or with TZ unset from the local-time link as ICU reads it; every
// other setting is left to ICU.
TEST(UserLocaleTest, ZoneIsUTCItselfOnlyForTheNamesOfUTC) {
    const std::string folder = TestSupport::MakeTemporaryFolder("zone");
    struct Case {
        const char* tz;
        const char* target; // of the link; null: no link
        bool utc;
    };
    // A TZ that is set decides alone: Etc/GMT is UTC although the link says Berlin, and
    // Europe/Berlin is not although the link says UTC. With TZ unset, the part of the link after
    // zoneinfo counts, less a leading posix or right folder. The whole name has to match, so
    // Etc/GMT+1 fails, and so does a UTC outside a zoneinfo folder.
    const Case cases[] = {
        {"UTC", nullptr, true},
        {":Etc/UTC", nullptr, true},
        {"/usr/share/zoneinfo/GMT", nullptr, true},
        {"Etc/GMT", "/usr/share/zoneinfo/Europe/Berlin", true},
        {"Europe/Berlin", "/usr/share/zoneinfo/Etc/UTC", false},
        {"UTC0", nullptr, false},
        {"", "/usr/share/zoneinfo/Etc/UTC", false}, // an empty TZ is ICU's to read
        {nullptr, "/usr/share/zoneinfo/Etc/UTC", true},
        {nullptr, "../usr/share/zoneinfo/UTC", true},
        {nullptr, "/usr/share/zoneinfo/posix/Etc/UTC", true},
        {nullptr, "/usr/share/zoneinfo/right/GMT", true},
        {nullptr, "/usr/share/zoneinfo/Etc/GMT+1", false},
        {nullptr, "/usr/share/zoneinfo/Europe/London", false},
        {nullptr, "/usr/share/UTC", false},
        {nullptr, nullptr, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case has a link name of its own, because symlink fails when the name is already
        // taken and the folder is shared by all cases.
        const std::string link = folder + "/localtime" + std::to_string(n++);
        if (c.target) {
            // symlink stores the target as text and does not need it to exist, so relative targets
            // and zones the host lacks can be used.
            ASSERT_EQ(symlink(c.target, link.c_str()), 0);
        }
        ScopedEnvironment environment{{"TZ", c.tz}};
        EXPECT_EQ(Platform::UserTimeZoneIsUTC(link.c_str()), c.utc)
            << (c.tz ? c.tz : "-") << " " << (c.target ? c.target : "-");
    }
    // Where the host's own link says UTC, ICU names UTC too.
    ScopedEnvironment unset{{"TZ", nullptr}};
    // Runs only on hosts whose own link names UTC; elsewhere the test ends here without this
    // check.
    if (Platform::UserTimeZoneIsUTC()) {
        const std::string id = Platform::UserTimeZoneID();
        EXPECT_TRUE(id == "UTC" || id == "Etc/UTC" || id == "GMT" || id == "Etc/GMT") << id;
    }
}

TEST(UserLocaleTest, LocationIsSetByTZOrTheLocalTimeFile) {
    struct Case {
        const char* tz;
        const char* file;
        bool set;
    };
    // The file matters only while TZ is unset or empty: with Europe/Berlin the location is set
    // even though the file is missing. The last case relies on the host having its zone files
    // installed.
    const Case cases[] = {
        {nullptr, "/nonexistent/localtime", false},
        {"", "/nonexistent/localtime", false}, // empty counts as unset
        {"Europe/Berlin", "/nonexistent/localtime", true},
        {nullptr, "/usr/share/zoneinfo/UTC", true},
    };
    for (const Case& c : cases) {
        ScopedEnvironment environment{{"TZ", c.tz}};
        EXPECT_EQ(Platform::LocationIsSet(c.file), c.set) << (c.tz ? c.tz : "-") << " " << c.file;
    }
}

} // namespace
