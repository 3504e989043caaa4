/*
 * Checks the conversions between points in time, counted in seconds from 2001-01-01 00:00:00 UTC,
 * and calendar fields, and the texts made from them. Each test but the clock's sets TZ, and the
 * formatting tests a locale too, through scoped objects that must outlive the calls they steer, so
 * the machine's own settings don't decide the outcome. The UTC calendar is also held against the
 * user zone's calendar over fixed and pseudo-random times.
 */
#include <cmath>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Dates.h"
#include "Platform/UserLocale.h"
#include "tests/Platform/ScopedEnvironment.h"

namespace {

using Platform::CalendarZone;
using Platform::Date;
using Platform::DateComponents;

// 2026-12-15 02:32:34 UTC, a Tuesday.
const Date kSample{818994754};

// One text for all seven fields lets a failure show the whole date. Weekdays count from Sunday as
// 1, so Monday 2001-01-01 ends in w2. Fields are printed unnormalised, so overflowing input can be
// shown as well.
std::string Show(const DateComponents& c) {
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d w%d", c.year, c.month, c.day, c.hour, c.minute,
             c.second, c.weekday);
    return text;
}

TEST(DatesTest, ComponentsInUTCAndInTheUsersZone) {
    struct Case {
        const char* tz;
        CalendarZone zone;
        CFAbsoluteTime time;
        const char* components;
    };
    // The utc rows run under a Tokyo TZ, so a break-down that let the user's zone in would be nine
    // hours off. In the user rows 02:32:34 UTC becomes 11:32:34 at +9 and 21:32:34 of the day
    // before at -5, weekday included.
    const Case cases[] = {
        {"Asia/Tokyo", CalendarZone::utc, 0, "2001-01-01 00:00:00 w2"},
        {"Asia/Tokyo", CalendarZone::utc, -3061152000.0, "1904-01-01 00:00:00 w6"},
        {"Asia/Tokyo", CalendarZone::utc, 818994754.75, "2026-12-15 02:32:34 w3"}, // seconds truncated
        {"Asia/Tokyo", CalendarZone::user, 818994754, "2026-12-15 11:32:34 w3"},
        {"America/New_York", CalendarZone::user, 818994754, "2026-12-14 21:32:34 w2"},
        {"Asia/Kolkata", CalendarZone::user, 0, "2001-01-01 05:30:00 w2"},
    };
    for (const Case& c : cases) {
        ScopedEnvironment environment{{"TZ", c.tz}};
        EXPECT_EQ(Show(Platform::ComponentsOfDate(Date{c.time}, c.zone)), c.components)
            << c.tz << " " << c.time;
    }
}

TEST(DatesTest, ComposingUndoesTheBreakDownAndCarriesOverflowingFields) {
    ScopedEnvironment environment{{"TZ", "Europe/Berlin"}};
    for (CalendarZone zone : {CalendarZone::utc, CalendarZone::user}) {
        // Whole seconds only, since the components carry no fraction to give back. The last value
        // is the final second of the year 9999.
        for (CFAbsoluteTime time : {0.0, -3061152000.0, 818994754.0, 1293753600.0, 252423993599.0}) {
            const DateComponents components = Platform::ComponentsOfDate(Date{time}, zone);
            EXPECT_EQ(Platform::DateFromComponents(components, zone).sinceReferenceDate, time) << time;
        }
    }
    // The weekday is not read; month 13 and day 0 carry into the neighbours.
    EXPECT_EQ(Platform::DateFromComponents({2000, 13, 1, 0, 0, 0, 7}, CalendarZone::utc).sinceReferenceDate,
              0);
    // Day 0 of January 2001 is 31 December 2000, and hour 24 of that day is the reference date
    // itself.
    EXPECT_EQ(Platform::DateFromComponents({2001, 1, 0, 24, 0, 0, 0}, CalendarZone::utc).sinceReferenceDate,
              0);
    // Berlin is an hour ahead in winter, two in summer.
    EXPECT_EQ(Platform::DateFromComponents({2001, 1, 1, 1, 0, 0, 0}, CalendarZone::user).sinceReferenceDate,
              0);
    EXPECT_EQ(Platform::DateFromComponents({2001, 7, 1, 2, 0, 0, 0}, CalendarZone::user).sinceReferenceDate,
              Platform::DateFromComponents({2001, 7, 1, 0, 0, 0, 0}, CalendarZone::utc).sinceReferenceDate);
}

// UTC's components, both ways, are those of ICU's calendar in a zone without offset (the user's
// zone with TZ=Etc/UCT, which ICU computes), from the Gregorian reform's century to the year 9999
// and past it, fractions of seconds and overflowing fields included; and so are the user's
// components when the user's zone is UTC itself (TZ=UTC, which takes the UTC calendar).
TEST(DatesTest, UTCComponentsAgreeWithTheCalendarOfAZoneWithoutOffset) {
    for (const char* tz : {"Etc/UCT", "UTC"}) {
        ScopedEnvironment environment{{"TZ", tz}};
        // Etc/UCT must not count as UTC here, or the comparisons below would hold the UTC calendar
        // against itself.
        ASSERT_EQ(Platform::UserTimeZoneIsUTC(), std::string(tz) == "UTC");
        ASSERT_EQ(Platform::UserTimeZoneID(), tz);
        // The edges include both sides of the year 10000 and of 1601-01-01, which lies 146097
        // days, one full 400-year Gregorian cycle, before 2001.
        std::vector<CFAbsoluteTime> times = {-3061152000.0,  -0.5,           0.0,
                                             0.25,           818994754.75,   252423993599.0,
                                             252423993600.0, -12622780800.0, -12622780801.0};
        // The fixed seed repeats the same times from run to run with the same library. The range
        // spans roughly the years 1557 to 10240, and the quarters added after floor are exact in a
        // double of this size.
        std::mt19937_64 generator(20261220);
        std::uniform_real_distribution<double> anywhen(-14000000000.0, 260000000000.0);
        for (int i = 0; i < 2000; ++i)
            times.push_back(std::floor(anywhen(generator)) + (i % 4) * 0.25);
        for (CFAbsoluteTime time : times) {
            const DateComponents utc = Platform::ComponentsOfDate(Date{time}, CalendarZone::utc);
            const DateComponents icu = Platform::ComponentsOfDate(Date{time}, CalendarZone::user);
            ASSERT_EQ(Show(utc), Show(icu)) << time;
            // Both sides compose the same fields, so this compares composing alone. The time
            // itself would be the wrong expectation, as its fraction was dropped in the
            // break-down.
            EXPECT_EQ(Platform::DateFromComponents(utc, CalendarZone::utc).sinceReferenceDate,
                      Platform::DateFromComponents(utc, CalendarZone::user).sinceReferenceDate)
                << time;
        }
        // Each row has a field out of range: 2024-02-30 23:59:60 means 2024-03-02 00:00:00, month
        // -1 of 1999 is November 1998, and day -1 of January 1600 is 30 December 1599.
        for (const DateComponents& fields : std::vector<DateComponents>{{2000, 13, 1, 0, 0, 0, 0},
                                                                        {2001, 1, 0, 24, 0, 0, 0},
                                                                        {2024, 2, 30, 23, 59, 60, 0},
                                                                        {1999, -1, 400, -5, 100000, -7, 0},
                                                                        {1600, 1, -1, 0, 0, 0, 0},
                                                                        {9999, 12, 32, 0, 0, 0, 0}})
            EXPECT_EQ(Platform::DateFromComponents(fields, CalendarZone::utc).sinceReferenceDate,
                      Platform::DateFromComponents(fields, CalendarZone::user).sinceReferenceDate)
                << Show(fields);
    }
}

TEST(DatesTest, ShortStylesFollowTheLocaleAndTheZone) {
    struct Case {
        const char* locale;
        const char* tz;
        bool withTime;
        const char* text;
    };
    // The en_US times have U+202F, a narrow no-break space, before AM and PM, so a plain space
    // would not match. New York's row also has the date of the day before.
    const Case cases[] = {
        {"en_US", "UTC", false, "12/15/26"},
        {"en_US", "UTC", true, "12/15/26, 2:32\u202fAM"},
        {"en_US", "America/New_York", true, "12/14/26, 9:32\u202fPM"},
        {"de_DE", "Europe/Berlin", true, "15.12.26, 03:32"},
        {"de_DE", "Europe/Berlin", false, "15.12.26"},
    };
    for (const Case& c : cases) {
        ScopedUserLocale locale(c.locale);
        ScopedEnvironment environment{{"TZ", c.tz}};
        EXPECT_EQ(Platform::FormatShortDate(kSample, c.withTime), c.text) << c.locale << " " << c.tz;
    }
}

TEST(DatesTest, RelativeDatesNameTodayAndYesterdayOnly) {
    using Platform::DateStyle;
    ScopedUserLocale locale("en_US");
    ScopedEnvironment environment{{"TZ", "America/New_York"}};
    struct Case {
        int daysBack, yearsBack;
        DateStyle dateStyle, timeStyle;
        const char* word; // null: the text without the option
    };
    const Case cases[] = {
        {0, 0, DateStyle::mediumStyle, DateStyle::mediumStyle, "Today"},
        {0, 0, DateStyle::shortStyle, DateStyle::none, "Today"},
        {1, 0, DateStyle::mediumStyle, DateStyle::shortStyle, "Yesterday"},
        {1, 0, DateStyle::shortStyle, DateStyle::shortStyle, "Yesterday"},
        {0, 1, DateStyle::mediumStyle, DateStyle::mediumStyle, nullptr},
        {0, 1, DateStyle::shortStyle, DateStyle::none, nullptr},
        {0, 0, DateStyle::none, DateStyle::shortStyle, nullptr}, // no date part to name
    };
    for (const Case& c : cases) {
        // Noon of the day, in the zone; read again if midnight passed meanwhile.
        for (;;) {
            const DateComponents now =
                Platform::ComponentsOfDate(Date{CFAbsoluteTimeGetCurrent()}, CalendarZone::user);
            // On the first of a month, one day back is day 0, which composing carries into the
            // previous month. A year back from 29 February lands on 1 March, still neither today
            // nor yesterday. Noon keeps clear of the zone's clock changes at night.
            const Date date = Platform::DateFromComponents(
                {now.year - c.yearsBack, now.month, now.day - c.daysBack, 12, 0, 0, 0}, CalendarZone::user);
            const std::string relative = Platform::FormatDate(date, c.dateStyle, c.timeStyle, true);
            const std::string plain = Platform::FormatDate(date, c.dateStyle, c.timeStyle);
            // Checked before the expectations, so a round spoilt by midnight records no failure.
            if (Platform::ComponentsOfDate(Date{CFAbsoluteTimeGetCurrent()}, CalendarZone::user).day !=
                now.day)
                continue;
            if (c.word) {
                EXPECT_NE(relative.find(c.word), std::string::npos) << relative;
                // The plain text must lack the word, or finding it above would not show that the
                // option put it there.
                EXPECT_EQ(plain.find(c.word), std::string::npos) << plain;
            } else {
                EXPECT_EQ(relative, plain);
            }
            break;
        }
    }
}

TEST(DatesTest, ISO8601IsUTCWholeSecondsWhateverTheLocaleAndZone) {
    ScopedUserLocale locale("ar_EG"); // a locale with digits of its own
    ScopedEnvironment environment{{"TZ", "Asia/Kolkata"}};
    // The .9 is dropped rather than rounded up to 35 seconds, and the zone's +5:30 must not shift
    // the hour.
    EXPECT_EQ(Platform::FormatISO8601(Date{818994754.9}), "2026-12-15T02:32:34Z");
    EXPECT_EQ(Platform::FormatISO8601(Date{-3061152000.0}), "1904-01-01T00:00:00Z");
}

TEST(DatesTest, CurrentTimeIsTheRealTimeClock) {
    // The clock itself, not time()'s coarser one, which can lag behind it by a tick.
    const auto realtime = [] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        return double(now.tv_sec) - kCFAbsoluteTimeIntervalSince1970 + double(now.tv_nsec) / 1e9;
    };
    // A microsecond either side for the rounding of doubles near 10^9 seconds.
    const double before = realtime() - 1e-6;
    // Read between the two clock readings, so it must lie between them as long as nobody sets the
    // clock back meanwhile.
    const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    const double after = realtime() + 1e-6;
    EXPECT_LE(before, now);
    EXPECT_LT(now, after);
}

} // namespace
