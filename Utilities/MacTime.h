// Times in the forms of the classic platform: Mac seconds (since 1904-01-01 00:00:00 UTC, signed
// 64-bit, so never cut in 2040), broken-down date records, long date records and the File
// Manager's UTCDateTime, converted through the platform's date object and the user's calendar
// (Platform/Dates.h). None of the conversions fails; invalid components give whatever date the
// calendar composes. The conversions are safe on any thread; ns_tprintf is main thread only.
#pragma once

#include <string>

#include "Platform/Dates.h"
#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"

// The platform's reference date 2001-01-01 00:00:00 UTC in Mac seconds.
constexpr SInt64 kMacSecondsOfReferenceDate = 3061152000;
// 1970-01-01 00:00:00 UTC in Mac seconds: Unix time is Mac time minus this.
constexpr SInt64 kMacSecondsOfUnixEpoch = 2082844800;

struct DateTimeRec {
    SInt16 year;
    SInt16 month; // 1 to 12
    SInt16 day;
    SInt16 hour;
    SInt16 minute;
    SInt16 second;
    SInt16 dayOfWeek; // 1 = Sunday to 7 = Saturday
};

// Only era to second are read here; the further fields are the platform's and stay as they are.
union LongDateRec {
    struct {
        SInt16 era;
        SInt16 year;
        SInt16 month;
        SInt16 day;
        SInt16 hour;
        SInt16 minute;
        SInt16 second;
        SInt16 pm;
        SInt16 dayOfWeek;
        SInt16 dayOfYear;
        SInt16 weekOfYear;
        SInt16 res1;
        SInt16 res2;
        SInt16 res3;
    } ld;
    SInt16 list[14];
};

Platform::Date MacSecondsToNSDate(SInt64 seconds);
SInt64 GetCurrentMacSeconds();
// The date in UTC as the transcript's lines give it, ISO 8601 ("2020-01-01T01:02:03Z"); empty for 0
// (no date).
std::string MacSecondsISO8601(SInt64 seconds);
// Now, in Mac seconds. Takes all 64 bits: a 32-bit count would wrap after 2040-02-06 06:28:15 UTC.
void GetMacDateTime(SInt64* seconds);

// The fields of the date in the user's calendar and time zone.
void NSDateToDateTimeRec(const Platform::Date& date, DateTimeRec* record);
// The same for Mac seconds; a 32-bit count widens without a sign, so dates before 2001 stay so.
void MacSecondsToDateTimeRec(SInt64 seconds, DateTimeRec* record);
void GetCurrentDateTimeRec(DateTimeRec* record);

// Year to second of the record as a local date and time of the user's calendar and time zone, or
// as a date and time in UTC; the result truncated toward zero.
void LongDateRecToMacSeconds(const LongDateRec* record, SInt64* seconds);
void LongDateRecToUTCMacSeconds(const LongDateRec* record, SInt64* seconds);
// The local date and time of those fields (each within 16 bits), as LongDateRecToMacSeconds.
SInt64 LocalDateToMacSeconds(int year, int month, int day, int hour, int minute, int second);

// High part bits 32 to 47, low part bits 0 to 31, fraction 0; values from 2^48 on lose their high bits.
void MacSecondsToUTCDateTime(SInt64 seconds, UTCDateTime* dateTime);
// High part times 2^32 plus the low part; the fraction is ignored.
SInt64 UTCDateTimeToMacSeconds(const UTCDateTime& dateTime);
// Now, fraction 0. Returns 0.
OSStatus GetCurrentUTCDateTime(UTCDateTime* dateTime);

// Writes one transcript line made from a format of the platform's rules and the arguments: the
// printf conversions (flags, width and precision, "*" included; length modifiers hh, h, l, ll, q,
// z, t, j, L) and "%@" for an object (CFTypeRef: a string as its text, a number as its value, a
// boolean as 1 or 0, null as "(null)", anything else as its type name in angle brackets). "%n" is
// refused: its argument is taken and nothing written. A line feed is appended; no percent sign
// in the composed text is read again.
void ns_tprintf(CFStringRef format, ...);
