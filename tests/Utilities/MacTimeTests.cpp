/*
 * Checks conversions between seconds counted from 1904 and the platform date, calendar records and
 * the 48-bit UTC structure, then one formatted line of the transcript log. Calendar cases set TZ
 * before they convert, because the local conversions depend on it. Readings of the current time
 * are bracketed by readings before and after, so no tolerance is needed. The log test runs in a
 * child process that reports through its exit code and a saved descriptor.
 */
#include <functional>
#include <string>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Utilities/CFHolders.h"
#include "Utilities/Logging.h"
#include "Utilities/MacTime.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

// The number after w counts from Sunday as 1: 1 January 1904, a Friday, shows as w6.
std::string Show(const DateTimeRec& r) {
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d w%d", r.year, r.month, r.day, r.hour, r.minute,
             r.second, r.dayOfWeek);
    return text;
}

// Now in whole seconds from the clock the conversions read; time() reads a coarser clock that may
// still show the last second when the precise one has passed it.
SInt64 RealtimeMacSeconds() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // The nanoseconds are dropped, so this rounds down to the second that has begun.
    return SInt64(now.tv_sec) + kMacSecondsOfUnixEpoch;
}

LongDateRec LongDate(int year, int month, int day, int hour, int minute, int second) {
    // Zeroes the fields that are not set below, among them the era.
    LongDateRec record = {};
    record.ld.year = SInt16(year);
    record.ld.month = SInt16(month);
    record.ld.day = SInt16(day);
    record.ld.hour = SInt16(hour);
    record.ld.minute = SInt16(minute);
    record.ld.second = SInt16(second);
    return record;
}

TEST(MacTimeTest, MacSecondsAndThePlatformDate) {
    EXPECT_EQ(MacSecondsToNSDate(kMacSecondsOfReferenceDate).sinceReferenceDate, 0);
    // 1904 to 2001 is 97 years with 25 leap days: 35430 days of 86400 seconds.
    EXPECT_EQ(MacSecondsToNSDate(0).sinceReferenceDate, -3061152000.0);
    EXPECT_EQ(Platform::FormatISO8601(MacSecondsToNSDate(0)), "1904-01-01T00:00:00Z");

    // The four readings are taken in this order so that each bounds the next; a second that ticks
    // over in between still satisfies the comparisons.
    const SInt64 before = RealtimeMacSeconds();
    SInt64 now = 0;
    GetMacDateTime(&now);
    const SInt64 current = GetCurrentMacSeconds();
    const SInt64 after = RealtimeMacSeconds();
    EXPECT_LE(before, now);
    EXPECT_LE(now, current);
    EXPECT_LE(current, after);
}

TEST(MacTimeTest, DateRecordsOfMacSeconds) {
    struct Case {
        const char* tz;
        SInt64 seconds;
        const char* record;
    };
    // 3792052800 is noon UTC, so New York shows 07:00 and Kolkata, five and a half hours ahead,
    // 17:30. 4294968296 is 2^32 + 1000; cut to 32 bits it would land in 1904.
    const Case cases[] = {
        {"UTC", 0, "1904-01-01 00:00:00 w6"},
        {"UTC", kMacSecondsOfUnixEpoch, "1970-01-01 00:00:00 w5"},
        {"UTC", UInt32(3000000000u), "1999-01-24 05:20:00 w1"}, // before 2001, not after 2100
        {"UTC", 4294968296, "2040-02-06 06:44:56 w2"},          // past 32 bits
        {"America/New_York", 3792052800, "2024-02-29 07:00:00 w5"},
        {"Asia/Kolkata", 3792052800, "2024-02-29 17:30:00 w5"},
    };
    for (const Case& c : cases) {
        // Set within the loop, so that the conversion below sees this case's zone.
        ScopedEnvironment environment{{"TZ", c.tz}};
        DateTimeRec record;
        MacSecondsToDateTimeRec(c.seconds, &record);
        EXPECT_EQ(Show(record), c.record) << c.tz << " " << c.seconds;
    }
}

TEST(MacTimeTest, LongDateRecordsLocalAndUTC) {
    const LongDateRec leapNoon = LongDate(2024, 2, 29, 12, 0, 0);
    SInt64 utc = 0;
    LongDateRecToUTCMacSeconds(&leapNoon, &utc);
    EXPECT_EQ(utc, 3792052800);
    struct Case {
        const char* tz;
        SInt64 offset; // of local time from UTC then
    };
    const Case cases[] = {
        {"UTC", 0}, {"America/New_York", -5 * 3600}, {"Asia/Kolkata", 19800}, {"Europe/Berlin", 3600}};
    for (const Case& c : cases) {
        ScopedEnvironment environment{{"TZ", c.tz}};
        SInt64 local = 0, utcAgain = 0;
        LongDateRecToMacSeconds(&leapNoon, &local);
        LongDateRecToUTCMacSeconds(&leapNoon, &utcAgain);
        // The same fields name a different instant in each zone: noon in New York is 17:00 UTC, so
        // utc - local is -18000. The UTC conversion must not move with TZ.
        EXPECT_EQ(utc - local, c.offset) << c.tz;
        EXPECT_EQ(utcAgain, utc) << c.tz;
    }
    // Far past 2040, and the era is not read.
    LongDateRec late = LongDate(2100, 3, 1, 0, 0, 0);
    late.ld.era = 7;
    LongDateRecToUTCMacSeconds(&late, &utc);
    // 71648 days of 86400 seconds. 2100 is no leap year, so 1 March comes 59 days after 1 January.
    EXPECT_EQ(utc, 6190387200);
    // Out-of-range fields carry over as the calendar composes them.
    const LongDateRec overflow = LongDate(2000, 12, 31, 23, 59, 60);
    LongDateRecToUTCMacSeconds(&overflow, &utc);
    EXPECT_EQ(utc, kMacSecondsOfReferenceDate);
}

TEST(MacTimeTest, UTCDateTimeKeeps48Bits) {
    for (SInt64 seconds : {SInt64(0), SInt64(1), SInt64(0xFFFFFFFF), SInt64(0x100000000), SInt64(6190387200),
                           SInt64(0xFFFFFFFFFFFF)}) {
        // The fill pattern makes a field that the conversion leaves unwritten show up in the
        // comparisons.
        UTCDateTime dateTime = {0xAAAA, 0xAAAAAAAA, 0xAAAA};
        MacSecondsToUTCDateTime(seconds, &dateTime);
        // 0x100000000 splits into high 1 and low 0, and 0xFFFFFFFFFFFF fills both parts.
        EXPECT_EQ(dateTime.highSeconds, UInt16(seconds >> 32));
        EXPECT_EQ(dateTime.lowSeconds, UInt32(seconds));
        EXPECT_EQ(dateTime.fraction, 0);
        EXPECT_EQ(UTCDateTimeToMacSeconds(dateTime), seconds);
    }
    // Half a second is dropped on the way back, not rounded up: 1 * 2^32 + 2.
    const UTCDateTime withFraction = {1, 2, 0x8000};
    EXPECT_EQ(UTCDateTimeToMacSeconds(withFraction), 0x100000002);

    // The fraction starts at 1 to show that the call clears it.
    UTCDateTime now = {0, 0, 1};
    const SInt64 before = GetCurrentMacSeconds();
    EXPECT_EQ(GetCurrentUTCDateTime(&now), 0);
    const SInt64 after = GetCurrentMacSeconds();
    EXPECT_LE(before, UTCDateTimeToMacSeconds(now));
    EXPECT_LE(UTCDateTimeToMacSeconds(now), after);
    EXPECT_EQ(now.fraction, 0);
}

// The transcript reaches the log only after Logging::Setup, which takes over descriptor 2: the
// lines are checked in a death-test child, which reports what went wrong.
void TranscriptLinesInChild(const std::function<void()>& body, const std::vector<std::string>& expected) {
    // Has to come before Setup: the copy still leads to the original stderr, where the parent can
    // read the report.
    const int report = dup(STDERR_FILENO);
    std::string problem;
    {
        TestSupport::SystemLogCapture capture;
        Logging::Shared().Setup();
        body();
        // Lines still buffered would be missing from the entries read next.
        Logging::Shared().TranscriptLog()->Flush();
        std::vector<std::string> lines;
        for (auto& entry : capture.Entries("transcript"))
            lines.push_back(entry.text);
        if (lines != expected) {
            problem = "lines:";
            for (auto& line : lines)
                problem += " [" + line + "]";
            problem += "\n";
        }
    }
    // _exit ends the child without exit handlers or static destructors. Status 0 means the lines
    // matched, 1 that they differed and 2 that the report could not be written.
    if (problem.empty())
        _exit(0);
    if (write(report, problem.data(), problem.size()) < 0)
        _exit(2);
    _exit(1);
}

TEST(MacTimeTest, TranscriptLineWithObjectsAndPrintfConversions) {
    EXPECT_EXIT(TranscriptLinesInChild(
                    [] {
                        // %*d takes two arguments, the width 3 and the value 9, giving "  9". The
                        // unknown %q takes none and is copied as it stands.
                        Utilities::CFStringRef format = Utilities::MakeCFString(
                            "%@ got %d files (%5.1f%%, %s, %lld, %zu, %x, %c, %-4s|, %*d) %@ %@ %@ %q");
                        // The percent sign in the name checks that inserted text is not read as a
                        // format again.
                        Utilities::CFStringRef name = Utilities::MakeCFString("caf\xC3\xA9 100%");
                        const int32_t fortyTwo = 42;
                        CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &fortyTwo);
                        ns_tprintf(format.get(), name.get(), 3, 99.44, "ok", -5LL, size_t(7), 255u, 'z', "ab",
                                   3, 9, number, kCFBooleanTrue, nullptr);
                        CFRelease(number);
                    },
                    {"caf\xC3\xA9 100% got 3 files ( 99.4%, ok, -5, 7, ff, z, ab  |,   9) 42 1 (null) %q"}),
                testing::ExitedWithCode(0), "");
}

} // namespace
