#include <gtest/gtest.h>

#include "Platform/UserLocale.h"
#include "tests/Platform/ScopedEnvironment.h"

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

TEST(UserLocaleTest, OverrideWinsUntilCleared) {
    ScopedEnvironment environment{{"LC_ALL", "de_DE.UTF-8"}};
    {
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

TEST(UserLocaleTest, LocationIsSetByTZOrTheLocalTimeFile) {
    struct Case {
        const char* tz;
        const char* file;
        bool set;
    };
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
