/*
 * Checks text, number, date and clock helpers against fixed expected values, mostly in tables of
 * input and result walked by one loop. The text formatter is the exception: its expected value is
 * worked out at run time by boost::format. Expected byte counts, numbers and dates depend on the
 * user locale, time zone, a preference and the translation table, so tests that need one of these
 * set it before the first call. Times are signed seconds counted from the start of 1904, and 0
 * doubles as the parser's answer for a text it refuses. The last test counts trace files written
 * by a queue, so it has to drain that queue before each count.
 */
#include <chrono>
#include <cstdint>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include <boost/format.hpp>

#include "Platform/MonotonicClock.h"
#include "Platform/OperationQueue.h"
#include "Utilities/BacktraceLog.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextFormatting.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/Utilities/TraceFiles.h"
#include "tests/support/TestSupport.h"

namespace {

// 2026-12-15 02:32:34 UTC.
const SInt64 kSample = 3880146754;

// format_texts against boost::format itself: the same text, or the same exception, for the pane's
// formats, translations that reorder or drop their texts, and the directives it leaves to boost.
TEST(TextFormattingTest, FormattingTextsAgreesWithBoostFormat) {
    const auto byBoost = [](const std::string& format, const std::vector<std::string>& texts) {
        try {
            // The constructor parses the format, operator % rejects a text too many, and str()
            // rejects a text too few. All three stay inside the try, so each kind of failure
            // becomes a result to compare.
            boost::format formatter(format);
            for (const std::string& text : texts)
                formatter % text;
            return formatter.str();
        } catch (const std::exception& error) {
            // The caught object is a reference to a polymorphic type, so typeid names the class
            // really thrown. Too few and too many texts therefore give different strings, and
            // throwing the wrong one of the two fails the comparison.
            return std::string("throws ") + typeid(error).name();
        }
    };
    const auto byShortcut = [](const std::string& format, const std::vector<std::string>& texts) {
        try {
            // A braced list has its length fixed in the source, so each count needs its own call.
            // The default branch passes exactly four texts: a longer entry in argumentLists would
            // lose its tail here but not in byBoost, and needs a new case.
            switch (texts.size()) {
            case 0:
                return format_texts(format, {});
            case 1:
                return format_texts(format, {texts[0]});
            case 2:
                return format_texts(format, {texts[0], texts[1]});
            case 3:
                return format_texts(format, {texts[0], texts[1], texts[2]});
            default:
                return format_texts(format, {texts[0], texts[1], texts[2], texts[3]});
            }
        } catch (const std::exception& error) {
            return std::string("throws ") + typeid(error).name();
        }
    };
    const std::string formats[] = {
        "",
        "plain",
        "%1%",
        "Getting %1%",
        "%1%%2%",
        "%2% %1%",
        "Getting %1% (%2% of %3%)",
        "%3% von %2%: %1%",
        "%1% of %2%, %3%, %4% remaining",
        "%1% %1%",
        "%2% only",
        "100%% of %1%",
        "%%",
        "%",
        "50%",
        "%1",
        "%1%%",
        "%0%",
        "%10%",
        "%s",
        "%sMB",
        "%s of %s",
        "%s %1%",
        "%|1$d| bytes",
        "%|2$d| %|1$d|",
        "%1%:%|2$02|",
        "%1%:%|2$02|:%|3$02|",
        "%|1$03|",
        "%|1$2|",
        "%|1$-2|",
        "%|1$02d|",
        "%1$s",
        "%d",
        "%x",
        "%5s",
        "%|1$",
        "%|",
        "\xC3\xA9 %1% \xE2\x82\xAC",
        "%1% %",
    };
    // Each list meets each format, so most formats also run with too few or too many texts. The
    // last list holds directives inside a text: for "%1%" the result must be the text "file %1%
    // with %%" unchanged when it is the only one used, never parsed a second time.
    const std::vector<std::string> argumentLists[] = {
        {},
        {"a"},
        {"7"},
        {"name.txt", " as text file"},
        {"5", "12", "345"},
        {"1", "2", "3", "4"},
        {"", "0"},
        {"-5", "123"},
        {"file %1% with %%", "x"},
    };
    for (const std::string& format : formats)
        for (const std::vector<std::string>& texts : argumentLists)
            EXPECT_EQ(byShortcut(format, texts), byBoost(format, texts))
                << "\"" << format << "\" with " << texts.size() << " texts";
}

TEST(TextFormattingTest, ByteCountsInBothFormsAndBothBases) {
    struct Case {
        bool base1024;
        UInt64 count;
        const char* longForm;
        const char* shortForm;
    };
    // 1342177280 is 1.25 times 1024 cubed: the long form keeps one decimal for GB and rounds the
    // tie to the even 1.2, while the short form keeps two. TB and above have two decimals in both
    // forms, but from 10 up only one: UINT64_MAX is 18.446 EB and reads 18.4. Trailing zeros go,
    // so 1535 / 1024 = 1.499 reads 1.5 and not 1.50.
    const Case cases[] = {
        {false, 0, "0 bytes", "0 bytes"},
        {false, 999, "999 bytes", "999 bytes"},
        {false, 1000, "1 KB (1,000 bytes)", "1 KB"},
        {false, 1234567, "1.2 MB (1,234,567 bytes)", "1.2 MB"},
        {false, 1500000000, "1.5 GB (1,500,000,000 bytes)", "1.5 GB"},
        {false, 1234567890, "1.2 GB (1,234,567,890 bytes)", "1.23 GB"},
        {false, 1234567890123, "1.23 TB (1,234,567,890,123 bytes)", "1.23 TB"},
        {false, 1500000000000000, "1.5 PB (1,500,000,000,000,000 bytes)", "1.5 PB"},
        {false, 9990000000000000000u, "9.99 EB (9,990,000,000,000,000,000 bytes)", "9.99 EB"},
        {false, 10000000000000000000u, "10 EB (10,000,000,000,000,000,000 bytes)", "10 EB"},
        {false, UINT64_MAX, "18.4 EB (18,446,744,073,709,551,615 bytes)", "18.4 EB"},
        {true, 1000, "1,000 bytes", "1,000 bytes"},
        {true, 1023, "1,023 bytes", "1,023 bytes"},
        {true, 1024, "1 KB (1,024 bytes)", "1 KB"},
        {true, 1536, "1.5 KB (1,536 bytes)", "1.5 KB"},
        {true, 1535, "1.5 KB (1,535 bytes)", "1.5 KB"},
        {true, 1342177280, "1.2 GB (1,342,177,280 bytes)", "1.25 GB"}, // 1.25: half to even
        {true, 11529215046068469760u, "10 EB (11,529,215,046,068,469,760 bytes)", "10 EB"},
        {true, UINT64_MAX, "16 EB (18,446,744,073,709,551,615 bytes)", "16 EB"},
    };
    // Commas between thousands and the point before decimals come from the locale, so the table
    // holds only under en_US.
    ScopedUserLocale locale("en_US");
    for (const Case& c : cases) {
        ScopedPreference<bool> base(KilobyteIs1024Bytes, c.base1024);
        EXPECT_EQ(friendly_byte_count(c.count), c.longForm) << c.count << (c.base1024 ? " of 1024" : "");
        EXPECT_EQ(short_friendly_byte_count(c.count), c.shortForm)
            << c.count << (c.base1024 ? " of 1024" : "");
    }
}

TEST(TextFormattingTest, ByteCountsFollowTheLocaleAndTheTranslation) {
    {
        ScopedUserLocale locale("de_DE");
        // Counts on the 1000 base being in force, as this test sets no preference: with 1024 the
        // same count would be 1.15 GB and could not read 1,2.
        EXPECT_EQ(friendly_byte_count(1234567890), "1,2 GB (1.234.567.890 bytes)");
        EXPECT_EQ(short_friendly_byte_count(1234567890), "1,23 GB");
    }
    ScopedUserLocale locale("en_US");
    // The untranslated format is the lookup key. The first translation swaps its two texts by
    // position. The second asks for two texts where the caller supplies one, so 1500, which would
    // read 1.5 KB, must end in a boost exception and not in a half-filled text.
    TestSupport::UseTestBundle({{"Localizable", "\"%s GB (%s bytes)\" = \"%2$s bytes = %1$s Gbytes\";\n"
                                                "\"%s KB\" = \"%s Kb %s\";\n"}});
    EXPECT_EQ(friendly_byte_count(1234567890), "1,234,567,890 bytes = 1.2 Gbytes");
    EXPECT_THROW(short_friendly_byte_count(1500), boost::io::format_error);
    // EXPECT macros do not leave the test on a failure, so this call is still reached after a
    // mismatch above.
    TestSupport::UseTestBundle({});
}

TEST(TextFormattingTest, CountsAndDecimals) {
    ScopedUserLocale locale("en_US");
    EXPECT_EQ(format_count_string(1234567890), "1,234,567,890");
    // The value is 1535 / 1024. Two decimals give 1.50, and the final zero is dropped; the next
    // check is a tie, which goes to the even 2.
    EXPECT_EQ(format_decimal_string(2, 1.4990234375), "1.5");
    EXPECT_EQ(format_decimal_string(0, 2.5), "2");
    Str255 text;
    format_count_pstring(1234567, text);
    // A Str255 keeps its length in byte 0, so one more than that length takes in the length byte
    // too, here 9. The literal is in two pieces because a hex escape runs on through following
    // digits and would swallow the 1.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), text[0] + 1u), "\x09"
                                                                        "1,234,567");
    format_long_count_pstring(UINT64_MAX, text);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text + 1), text[0]), "18,446,744,073,709,551,615");
}

TEST(TextFormattingTest, DatesInTheUsersFormatAndInISO8601) {
    ScopedUserLocale locale("en_US");
    // New York is five hours behind UTC in December, so 02:32 on the 15th is 21:32 on the 14th.
    // The local texts below show the 14th, while the ISO 8601 ones stay in UTC and show the 15th.
    ScopedEnvironment environment{{"TZ", "America/New_York"}};
    EXPECT_EQ(date_std_string(kSample, false), "12/14/26");
    // The character before PM is U+202F, a narrow no-break space; an ordinary space would not
    // match.
    EXPECT_EQ(date_std_string(kSample, true), "12/14/26, 9:32\u202fPM");
    EXPECT_EQ(
        date_std_string(kSample, Platform::DateStyle::mediumStyle, Platform::DateStyle::shortStyle, false),
        "Dec 14, 2026, 9:32\u202fPM");
    EXPECT_EQ(CFStringGetUTF8(date_string(kSample, true).get()), "12/14/26, 9:32\u202fPM");
    char buffer[64];
    date_cstring(kSample, false, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "12/14/26");
    // Six bytes hold five characters and the terminating NUL. The ISO call below works alike: 11
    // bytes leave just the ten characters of the date.
    date_cstring(kSample, false, buffer, 6);
    EXPECT_STREQ(buffer, "12/14") << "cut to the buffer";

    EXPECT_EQ(iso8601_std_string(kSample), "2026-12-15T02:32:34Z");
    EXPECT_EQ(CFStringGetUTF8(iso8601_string(kSample).get()), "2026-12-15T02:32:34Z");
    iso8601_cstring(kSample, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "2026-12-15T02:32:34Z");
    iso8601_cstring(kSample, buffer, 11);
    EXPECT_STREQ(buffer, "2026-12-15");

    // Reading the clock on both sides lets the second change in between without failing the test.
    // Comparing as strings works because this ISO form has fixed width and runs from year to
    // second, so text order is time order.
    const std::string before = iso8601_std_string(GetCurrentMacSeconds());
    const char* now = iso8601_now_cstring();
    const std::string after = iso8601_std_string(GetCurrentMacSeconds());
    EXPECT_TRUE(std::regex_match(now, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ"))) << now;
    EXPECT_LE(before, std::string(now));
    EXPECT_LE(std::string(now), after);
    // Both sides are char pointers, so this compares addresses and not text. A caller that needs
    // to keep a value must copy it, as the std::string below does.
    EXPECT_EQ(iso8601_now_cstring(), now) << "one buffer";
    // The text kept within a second follows the clock into the next one.
    const std::string first = iso8601_now_cstring();
    // Polls until the text changes. The five-second bound turns a text that never changes into a
    // failure of the inequality below instead of an endless loop.
    for (const UInt64 start = Platform::MonotonicClockReading();
         first == iso8601_now_cstring() && monotonic_seconds(start) < 5;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string earlier = iso8601_std_string(GetCurrentMacSeconds());
    const std::string next = iso8601_now_cstring();
    EXPECT_NE(next, first);
    EXPECT_LE(earlier, next);
    EXPECT_LE(next, iso8601_std_string(GetCurrentMacSeconds()));
}

TEST(TextFormattingTest, ParsingFTPTimeStamps) {
    struct Case {
        const char* text;
        SInt64 seconds;
    };
    // 19700101000000 gives 2082844800, the seconds from 1904 to 1970, and anything earlier is
    // refused with 0. Fields are checked by range only: day 31 passes in February and becomes 2
    // March 2024, 129600 seconds after noon on the 29th, while day 32 is refused. With 15 digits
    // the year takes five, so 19100 means 1900 + 100.
    const Case cases[] = {
        {"19700101000000", 2082844800},
        {"20240229120000", 3792052800},
        {"20240229120000.123", 3792052800},
        {"20001231235959", 3061151999},
        {"191001231235959", 3061151999}, // the year 19100 of some servers is 2000
        {"19100123123595", 0},           // 14 characters: the year 1910
        {"20411231000000", 4354905600},  // past 2040
        {"21000301000000", 6190387200},
        {"99991231235959", 255485145599},
        {"19691231235959", 0},
        {"2024022912000", 0},
        {"", 0},
        {"2024022912000x", 0},
        {"2024-02-29 12:00", 0},
        {"20241329120000", 0},
        {"20240029120000", 0},
        {"20240200120000", 0},
        {"20240232120000", 0},
        {"20240229240000", 0},
        {"20240229126000", 0},
        {"20240229120060", 0},
        {"20240231000000", 3792182400}, // the calendar carries 31 February into March
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_ftp_timestamp(c.text), c.seconds) << '"' << c.text << '"';
}

TEST(TextFormattingTest, WritingFTPTimeStamps) {
    struct Case {
        SInt64 seconds;
        const char* withSeconds;
        const char* withoutSeconds;
    };
    const Case cases[] = {
        {2082844800, "19700101000000", "197001010000"},
        {3792052859, "20240229120059", "202402291200"},
        {4354905600, "20411231000000", "204112310000"},
        {0, "19040101000000", "190401010000"},
        {INT64_MAX, "", ""},
    };
    for (const Case& c : cases) {
        char text[kFTPTimestampSize];
        // Filling the buffer with x makes a missing terminator show up as extra characters.
        memset(text, 'x', sizeof text);
        format_ftp_timestamp(c.seconds, true, text);
        EXPECT_STREQ(text, c.withSeconds) << c.seconds;
        // Writes over the longer text of the first call, so the 12-digit form must end itself to
        // hide the old seconds.
        format_ftp_timestamp(c.seconds, false, text);
        EXPECT_STREQ(text, c.withoutSeconds) << c.seconds;
        // Skips the empty text and times before 1970. The row for 0 would match even though its
        // text is refused, since refusal also gives 0, and so would prove nothing.
        if (*c.withSeconds && c.seconds >= kMacSecondsOfUnixEpoch) {
            EXPECT_EQ(parse_ftp_timestamp(c.withSeconds), c.seconds);
        }
    }
}

TEST(TextFormattingTest, TransferBlockSizes) {
    struct Case {
        UInt32 requested;
        UInt64 limit;
        UInt32 size;
    };
    // Sizes are raised to 4096, rounded up to a multiple of 512 and held to 4194304; a limit of 0
    // means none. 4097 becomes 9 * 512 = 4608. With a limit of 65535, 100000 comes down to 127 *
    // 512 = 65024, the largest multiple that fits. A limit also wins over the 4096 minimum. For
    // 0xFFFFFFFF, adding 511 in 32 bits would wrap to 510.
    const Case cases[] = {
        {100, 0, 4096},
        {0, 0, 4096},
        {4096, 0, 4096},
        {4097, 0, 4608},
        {5000, 0, 5120},
        {10000000, 0, 4194304},
        {0xFFFFFFFF, 0, 4194304}, // no wrap to a small block
        {131072, 0, 131072},
        {100000, 65535, 65024},
        {5000, UInt64(1) << 40, 5120},
        {10000000, 8000000, 4194304},
        {5000, 512, 512},
        {5000, 511, 511}, // a limit below 512 is kept rather than rounded to 0
        {5000, 300, 300},
        {5000, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(transfer_block_size(c.requested, c.limit), c.size) << c.requested << ", " << c.limit;
}

TEST(TextFormattingTest, ElapsedSecondsOnTheMonotonicClock) {
    const UInt64 reading = Platform::MonotonicClockReading();
    const double elapsed = monotonic_seconds(reading);
    EXPECT_GE(elapsed, 0);
    EXPECT_LT(elapsed, 60);
    // Readings count nanoseconds, so this start lies 2.5 seconds further back. The upper bounds
    // are wide to tolerate a slow machine.
    const double longer = monotonic_seconds(reading - 2500000000u); // 2.5 s earlier
    EXPECT_GE(longer, 2.5);
    EXPECT_LT(longer, 62.5);
}

TEST(TextFormattingTest, FileManagerTimes) {
    // Starts from nonzero fields so that a field the conversion fails to write is noticed.
    UTCDateTime dateTime = {9, 9, 9};
    seconds_to_utcdatetime(&dateTime, 0xFFFFFFFF);
    EXPECT_EQ(dateTime.highSeconds, 0);
    EXPECT_EQ(dateTime.lowSeconds, 0xFFFFFFFFu);
    EXPECT_EQ(dateTime.fraction, 0);
    // 4354905600 is 4294967296 + 59938304, so the high part has to carry 1 for the value to come
    // back whole.
    seconds_to_utcdatetime(&dateTime, 4354905600); // kept past 32 bits
    EXPECT_EQ(utcdatetime_to_seconds(dateTime), 4354905600);

    // The two unequal values each differ from a in one field, the fraction or the high part, so
    // ignoring either field in the comparison would fail a check.
    const UTCDateTime a = {1, 5, 0};
    const UTCDateTime b = {1, 5, 0};
    const UTCDateTime later = {1, 5, 1};
    const UTCDateTime otherHigh = {0, 5, 0};
    EXPECT_TRUE(utcdatetimes_equal(a, b));
    EXPECT_FALSE(utcdatetimes_equal(a, later));
    EXPECT_FALSE(utcdatetimes_equal(a, otherHigh));
}

TEST(TextFormattingTest, StreamPunctuationIsClassic) {
    std::ostringstream out;
    out.imbue(macos_number_locale());
    out << 1234567.5 << " " << 1234567;
    // The double follows the stream's default six significant digits. The integer has no commas
    // although the separator is a comma, because the empty grouping checked below turns separation
    // off.
    EXPECT_EQ(out.str(), "1.23457e+06 1234567");
    const auto& punctuation = std::use_facet<std::numpunct<char>>(macos_number_locale());
    EXPECT_EQ(punctuation.decimal_point(), '.');
    EXPECT_EQ(punctuation.thousands_sep(), ',');
    EXPECT_EQ(punctuation.grouping(), "");
    EXPECT_TRUE(std::has_facet<std::numpunct<char>>(macos_number_locale()));
}

// The standard library reads the facet's characters when the locale is made: only a real use is
// logged, as a trace file.
TEST(TextFormattingTest, MakingTheNumberLocaleLogsNothingAndAUseIsLogged) {
    const std::string logs = QuarnLogFileManager::DefaultLogsDirectory();
    const auto traces = [&] {
        // Trace files are written by operations on this queue; counting without waiting could miss
        // one still pending.
        BacktraceLog::Queue().WaitUntilAllOperationsAreFinished();
        return TestSupport::FolderEntries(logs).size();
    };
    StartWithNoTraceFiles();
    // Taken before the locale is made, so that a trace logged during its construction would show
    // as a difference.
    const size_t before = traces();
    const std::locale locale = macos_number_locale();
    EXPECT_EQ(traces(), before);
    // This call is the real use that must be logged; without it the final check would have nothing
    // to find.
    EXPECT_EQ(std::use_facet<std::numpunct<char>>(locale).decimal_point(), '.');
    EXPECT_GT(traces(), before);
}

} // namespace
