// Stands in for the platform's date object, the user's current calendar and the date formatters,
// on ICU. The calendar is the Gregorian one (Linux has no per-user calendar setting), in the
// user's time zone or in UTC; the formats follow the user's date locale (Platform/UserLocale.h).
// Both are read at every call, so a change of TZ applies at once. Safe from any thread.
#pragma once

#include <string>

// Seconds since the reference date 2001-01-01 00:00:00 UTC.
typedef double CFAbsoluteTime;
constexpr double kCFAbsoluteTimeIntervalSince1970 = 978307200.0;

// Now, from the real-time clock.
CFAbsoluteTime CFAbsoluteTimeGetCurrent();

namespace Platform {

// The date object: one instant.
struct Date {
    CFAbsoluteTime sinceReferenceDate;
};

struct DateComponents {
    int year;
    int month; // 1 to 12
    int day;   // 1 to 31
    int hour;  // 0 to 23
    int minute;
    int second;
    int weekday; // 1 = Sunday to 7 = Saturday; ignored when composing
};

enum class CalendarZone { user, utc };

// The components of the instant in the calendar, seconds truncated.
DateComponents ComponentsOfDate(const Date& date, CalendarZone zone);

// The instant the components name. Out-of-range fields carry over (month 13 is January of the
// next year, day 0 the last day of the month before); in a time zone's gap or overlap the
// calendar's own choice applies.
Date DateFromComponents(const DateComponents& components, CalendarZone zone);

// The date in the short date style of the user's locale, and the short time style when asked, in
// the user's time zone ("12/15/26" or "12/15/26, 2:32 AM" in en_US).
std::string FormatShortDate(const Date& date, bool withTime);

// The styles of the user's locale for a date and for a time of day; none leaves that part out.
enum class DateStyle { none, shortStyle, mediumStyle };
// The date in those styles, in the user's time zone: medium and short give "Dec 15, 2026, 2:32 AM"
// in en_US. Relative names the days next to today in the locale's words where it has them, as at
// the start of a sentence ("Today, 2:32 AM", "Yesterday"), other days as without it; it needs a date
// part, with none it changes nothing.
std::string FormatDate(const Date& date, DateStyle dateStyle, DateStyle timeStyle, bool relative = false);

// Internet date and time in UTC, whole seconds: "2026-12-15T02:32:34Z".
std::string FormatISO8601(const Date& date);

} // namespace Platform
