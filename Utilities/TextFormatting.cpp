/*
 * Turns byte counts, numbers, dates and FTP timestamps into text, reads FTP timestamps back, and
 * adds small helpers for block sizes, elapsed time and date records. Digits and dates come from
 * the Platform formatters. One function per kind of text returns a string, and the CFString,
 * Pascal and C-buffer variants wrap its result. Dates enter as Mac seconds and are converted just
 * before formatting. State kept between calls is limited to the text cached by
 * iso8601_now_cstring, two locales built on first use, and a per-thread flag that is set while the
 * number facet is being installed.
 */
#include "Utilities/TextFormatting.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <ctime>

#include <boost/format.hpp>

#include "Platform/Dates.h"
#include "Platform/MonotonicClock.h"
#include "Platform/NumberFormatting.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/utility.h"

namespace {

// One row of the unit table: the threshold that selects it, and the precision and localizable
// format of its long and short texts.
struct ByteUnit {
    unsigned power;  // of the unit base
    // Raises the threshold only. The division uses the power alone, so 12 EB taken by the first
    // row still reads 12, not 1.2.
    UInt64 multiple; // of that power: 10 for 10 EB
    // Most fraction digits in the long text. It is set apart from the short one because they
    // differ: GB has 1 here and 2 in the short form, KB the reverse.
    int longDigits;
    int shortDigits;
    // Takes two arguments in this order: the count in the unit, then the total byte count. The
    // short key takes just the first.
    const char* longKey;
    const char* longComment;
    const char* shortKey;
    const char* shortComment;
};

// Largest first: the first unit the count reaches is taken.
const ByteUnit kByteUnits[] = {
    {6, 10, 1, 1, "%s EB (%s bytes)",
     "Friendly byte count format for byte counts >= 10EB; %1% = count in EB, %2% = total count", "%s EB",
     "Short friendly byte count format for byte counts >= 10EB; %1% = count in EB"},
    {6, 1, 2, 2, "%s EB (%s bytes)",
     "Friendly byte count format for byte counts >= 1EB; %1% = count in EB, %2% = total count", "%s EB",
     "Short friendly byte count format for byte counts >= 1EB; %1% = count in EB"},
    {5, 1, 2, 2, "%s PB (%s bytes)",
     "Friendly byte count format for byte counts >= 1PB; %1% = count in PB, %2% = total count", "%s PB",
     "Short friendly byte count format for byte counts >= 1PB; %1% = count in PB"},
    {4, 1, 2, 2, "%s TB (%s bytes)",
     "Friendly byte count format for byte counts >= 1TB; %1% = count in TB, %2% = total count", "%s TB",
     "Short friendly byte count format for byte counts >= 1TB; %1% = count in TB"},
    {3, 1, 1, 2, "%s GB (%s bytes)",
     "Friendly byte count format for byte counts >= 1GB; %1% = count in GB, %2% = total count", "%s GB",
     "Short friendly byte count format for byte counts >= 1GB; %1% = count in GB"},
    {2, 1, 1, 1, "%s MB (%s bytes)",
     "Friendly byte count format for byte counts >= 1MB; %1% = count in MB, %2% = total count", "%s MB",
     "Short friendly byte count format for byte counts >= 1MB; %1% = count in MB"},
    {1, 1, 2, 1, "%s KB (%s bytes)",
     "Friendly byte count format for byte counts >= 1KB; %1% = count in KB, %2% = total count", "%s KB",
     "Short friendly byte count format for byte counts >= 1KB; %1% = count in KB"},
};

// Plain integer power with no overflow check. The largest use, 1024 to the 6th times 10, is about
// 1.15e19 and still fits in 64 bits; a larger row in the table would wrap.
UInt64 Power(UInt64 base, unsigned power) {
    UInt64 result = 1;
    while (power--)
        result *= base;
    return result;
}

// The unit the count reaches, or null below one kilobyte, and the count in it, in single
// precision as the sizes have always been shown.
const ByteUnit* UnitOf(UInt64 count, double& inUnit) {
    // The preference is read at each call, so a change shows in the next text. It moves both the
    // threshold and the divisor: 1000 bytes are 1 KB with base 1000 but stay plain bytes with base
    // 1024.
    const UInt64 base = KilobyteIs1024Bytes.Get() ? 1024 : 1000;
    for (const ByteUnit& unit : kByteUnits) {
        // Compared in exact integers, before any rounding. With base 1000, 2500000 misses the GB
        // row, reaches 1000000 in the MB row and gives 2.5.
        if (count >= Power(base, unit.power) * unit.multiple) {
            float divisor = 1;
            for (unsigned i = 0; i < unit.power; ++i)
                divisor *= float(base);
            inUnit = double(float(count) / divisor);
            return &unit;
        }
    }
    // The caller's inUnit is left unwritten here, so it may be used only with a non-null unit.
    return nullptr;
}

} // namespace

// The long form gives the rounded count and the exact one together. Below one kilobyte the two
// would be the same, so only the total is shown.
std::string friendly_byte_count(UInt64 count) {
    double inUnit = 0;
    if (const ByteUnit* unit = UnitOf(count, inUnit))
        return (boost::format(Localize(unit->longKey, unit->longComment)) %
                format_decimal_string(unit->longDigits, inUnit) % format_count_string(count))
            .str();
    return (boost::format(
                Localize("%s bytes", "Friendly byte count format for byte counts < 1KB; %1% = total count")) %
            format_count_string(count))
        .str();
}

std::string short_friendly_byte_count(UInt64 count) {
    double inUnit = 0;
    if (const ByteUnit* unit = UnitOf(count, inUnit))
        return (boost::format(Localize(unit->shortKey, unit->shortComment)) %
                format_decimal_string(unit->shortDigits, inUnit))
            .str();
    return (boost::format(
                Localize("%s bytes",
                         "Short friendly byte count format for byte counts  < 1KB; %1% = count in bytes")) %
            format_count_string(count))
        .str();
}

namespace {

// Zero is left out because directives number their texts from 1; it also keeps the subtraction of
// '1' from going below index 0.
bool IsArgumentDigit(char c) {
    return c >= '1' && c <= '9';
}

// Fills the format as boost::format would, where it takes only the simple directives and exactly
// as many texts as it names; false leaves the work to boost::format.
bool FillSimpleFormat(const std::string& format, std::initializer_list<std::string_view> texts,
                      std::string& filled) {
    size_t length = format.size();
    for (const std::string_view text : texts)
        length += text.size();
    filled.reserve(length);
    // Compared with the number of texts at the end, so a surplus text is noticed as well as a
    // lacking one.
    size_t named = 0;        // the texts the directives name: the highest number, or the %s count
    size_t ordered = 0;      // %s directives so far
    bool positional = false; // a numbered directive came
    for (size_t at = 0; at < format.size();) {
        const size_t percent = format.find('%', at);
        if (percent == std::string::npos) {
            filled.append(format, at, std::string::npos);
            break;
        }
        filled.append(format, at, percent - at);
        const char* const d = format.c_str() + percent; // terminated: reading past a short end stops
        size_t index = 0;
        size_t width = 0;
        // A doubled percent sign stands for one literal sign and uses up no text.
        if (d[1] == '%') {
            filled += '%';
            at = percent + 2;
            continue;
        }
        if (IsArgumentDigit(d[1]) && d[2] == '%') {
            index = size_t(d[1] - '1');
            positional = true;
            at = percent + 3;
        } else if (d[1] == 's') {
            // Each %s takes the next text in turn, so the first is index 0.
            index = ordered++;
            at = percent + 2;
        } else if (d[1] == '|' && IsArgumentDigit(d[2]) && d[3] == '$' && d[4] == 'd' && d[5] == '|') {
            index = size_t(d[2] - '1');
            positional = true;
            at = percent + 6;
        } else if (d[1] == '|' && IsArgumentDigit(d[2]) && d[3] == '$' && d[4] == '0' &&
                   IsArgumentDigit(d[5]) && d[6] == '|') {
            index = size_t(d[2] - '1');
            // A single-digit field width, filled with zeros on the left: "%|1$02|" with the text
            // "7" gives "07".
            width = size_t(d[5] - '0');
            positional = true;
            at = percent + 7;
        } else {
            // The output may be half filled by now; the caller drops it and starts again from the
            // format.
            return false;
        }
        // The directive names a text that was not passed. boost::format then decides what happens.
        if (index >= texts.size())
            return false;
        const std::string_view text = texts.begin()[index];
        // A text wider than its field takes boost's two-step padding.
        if (text.size() > width && width != 0)
            return false;
        // The min keeps the unsigned subtraction from wrapping when the width is 0, which means no
        // padding.
        filled.append(width - std::min(width, text.size()), '0');
        filled.append(text);
        named = std::max(named, index + 1);
    }
    // Formats that mix numbered and %s directives, or whose highest text number differs from the
    // count passed, also go to boost::format.
    return !(positional && ordered != 0) && named == texts.size();
}

} // namespace

// Tries the cheap path first and falls back to boost::format, whose default is to throw when the
// number of arguments does not match the format. A wrong format therefore fails there and not in
// the fast path.
std::string format_texts(const std::string& format, std::initializer_list<std::string_view> texts) {
    std::string filled;
    if (FillSimpleFormat(format, texts, filled))
        return filled;
    boost::format formatter(format);
    for (const std::string_view text : texts)
        formatter % std::string(text);
    return formatter.str();
}

std::string format_count_string(UInt64 number) {
    return Platform::FormatUnsignedInteger(number);
}

void format_count_pstring(UInt64 number, StringPtr destination) {
    c_to_pstring(destination, format_count_string(number).c_str());
}

void format_long_count_pstring(UInt64 number, StringPtr destination) {
    format_count_pstring(number, destination);
}

// The digit limit comes first here, while the platform call takes it second. Both parameters are
// numeric, so a caller that swaps them still compiles.
std::string format_decimal_string(int maximumFractionDigits, double value) {
    return Platform::FormatDecimal(value, maximumFractionDigits);
}

Utilities::CFStringRef date_string(SInt64 macTime, bool withTime) {
    return Utilities::MakeCFString(date_std_string(macTime, withTime));
}

std::string date_std_string(SInt64 macTime, bool withTime) {
    return Platform::FormatShortDate(MacSecondsToNSDate(macTime), withTime);
}

std::string date_std_string(SInt64 macTime, Platform::DateStyle dateStyle, Platform::DateStyle timeStyle,
                            bool relative) {
    return Platform::FormatDate(MacSecondsToNSDate(macTime), dateStyle, timeStyle, relative);
}

void date_cstring(SInt64 macTime, bool withTime, char* destination, size_t size) {
    copy_cstring(destination, date_std_string(macTime, withTime).c_str(), size);
}

Utilities::CFStringRef iso8601_now() {
    return Utilities::MakeCFString(Platform::FormatISO8601(Platform::Date{CFAbsoluteTimeGetCurrent()}));
}

// The pointer refers to one static buffer that a call in a later second overwrites, so text that
// must last has to be copied.
const char* iso8601_now_cstring() {
    static char buffer[32];
    static double shownSecond = -1; // the Unix second the buffer holds; none yet
    const Platform::Date now{CFAbsoluteTimeGetCurrent()};
    // The text changes once a second, and a walk of many files ends several in each.
    const double second = std::floor(now.sinceReferenceDate + kCFAbsoluteTimeIntervalSince1970);
    // Readings at 1000.2 and 1000.9 both floor to 1000 and share the text; 1001.0 formats anew.
    // The starting value of -1 lies before 1970, so the first call fills the buffer.
    if (second != shownSecond) {
        copy_cstring(buffer, Platform::FormatISO8601(now).c_str(), sizeof buffer);
        shownSecond = second;
    }
    return buffer;
}

Utilities::CFStringRef iso8601_string(SInt64 macTime) {
    return Utilities::MakeCFString(iso8601_std_string(macTime));
}

std::string iso8601_std_string(SInt64 macTime) {
    return Platform::FormatISO8601(MacSecondsToNSDate(macTime));
}

void iso8601_cstring(SInt64 macTime, char* destination, size_t size) {
    copy_cstring(destination, iso8601_std_string(macTime).c_str(), size);
}

// Reads YYYYMMDDhhmmss and ignores whatever follows the fourteenth digit. Returns 0 for refused
// text, which no accepted date can produce, since Mac seconds count from 1904 and years before
// 1970 are refused.
SInt64 parse_ftp_timestamp(const char* text) {
    char rewritten[20];
    // Some servers write "19" followed by the years since 1900, which makes the year five digits
    // long from 2000 on. "19105" plus "0314092653" becomes "20050314092653". The length test
    // leaves a fourteen-digit 1910 date alone, and the year check below refuses it.
    if (strncmp(text, "1910", 4) == 0 && strlen(text) > 14) {
        copy_cstring(rewritten, "200", sizeof rewritten);
        append_cstring(rewritten, text + 4, sizeof rewritten);
        text = rewritten;
    }
    int fields[14];
    for (int i = 0; i < 14; ++i) {
        // The terminating null is not a digit either, so a short text ends the loop before
        // anything past its end is read.
        if (text[i] < '0' || text[i] > '9')
            return 0;
        fields[i] = text[i] - '0';
    }
    // Joins a run of digits into a number: for "20050314092653", number(4, 2) reads 0 and 3 and
    // gives 3.
    auto number = [&fields](int start, int digits) {
        int value = 0;
        for (int i = start; i < start + digits; ++i)
            value = value * 10 + fields[i];
        return value;
    };
    LongDateRec record = {};
    record.ld.year = SInt16(number(0, 4));
    record.ld.month = SInt16(number(4, 2));
    record.ld.day = SInt16(number(6, 2));
    record.ld.hour = SInt16(number(8, 2));
    record.ld.minute = SInt16(number(10, 2));
    record.ld.second = SInt16(number(12, 2));
    // Four digits hold every year to come; only the years before Unix time are refused.
    if (record.ld.year < 1970 || record.ld.month < 1 || record.ld.month > 12 || record.ld.day < 1 ||
        record.ld.day > 31 || record.ld.hour > 23 || record.ld.minute > 59 || record.ld.second > 59)
        return 0;
    // Starts at 0 so that a conversion that writes nothing is reported as a refusal.
    SInt64 seconds = 0;
    LongDateRecToUTCMacSeconds(&record, &seconds);
    return seconds;
}

// The destination must hold kFTPTimestampSize bytes. Without seconds the text has twelve digits,
// which parse_ftp_timestamp refuses.
void format_ftp_timestamp(SInt64 macTime, bool withSeconds, char* destination) {
    // Created once and kept, so the digits do not depend on the locale the process runs in.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    // Emptied first, so that a time gmtime_r cannot break down leaves an empty string.
    destination[0] = '\0';
    const time_t unixTime = time_t(macTime - kMacSecondsOfUnixEpoch);
    tm broken;
    if (!gmtime_r(&unixTime, &broken))
        return;
    // A return of 0 means the text did not fit and the buffer contents are unspecified, hence the
    // second emptying.
    if (strftime_l(destination, kFTPTimestampSize, withSeconds ? "%Y%m%d%H%M%S" : "%Y%m%d%H%M", &broken,
                   cLocale) == 0)
        destination[0] = '\0';
}

// Rounds the request up to whole 512-byte units, then applies the minimum, the limit and the
// maximum in that order. A request of 5000 gives 5120, and a request of 0 gives 4096.
UInt32 transfer_block_size(UInt32 requested, UInt64 limit) {
    const UInt64 kMaximum = 4194304;
    // Rounded in 64 bits: a request near 2^32 must not wrap to a small block.
    UInt64 size = (UInt64(requested) + 511) / 512 * 512;
    if (size < 4096)
        size = 4096;
    // A limit of 0 means none. The limit comes after the minimum and may go below it: 5000 rounds
    // down to 4608, and 300, less than one unit, is used as it is. The result is thus never 0.
    if (limit != 0 && limit < size)
        size = limit >= 512 ? limit / 512 * 512 : limit;
    // Also makes the narrowing to 32 bits lossless.
    if (size > kMaximum)
        size = kMaximum;
    return UInt32(size);
}

// The earlier reading must come from the same clock and not lie ahead of it, since the difference
// is unsigned. Ticks are multiplied before dividing to keep precision: with a timebase of 125/3,
// 24 ticks give 1000 nanoseconds.
double monotonic_seconds(UInt64 earlierReading) {
    const Platform::MonotonicTimebase timebase = Platform::MonotonicClockTimebase();
    const UInt64 nanoseconds =
        (Platform::MonotonicClockReading() - earlierReading) * timebase.numerator / timebase.denominator;
    return double(nanoseconds) / 1000000000.0;
}

void seconds_to_utcdatetime(UTCDateTime* destination, SInt64 seconds) {
    MacSecondsToUTCDateTime(seconds, destination);
}

SInt64 utcdatetime_to_seconds(const UTCDateTime& dateTime) {
    return UTCDateTimeToMacSeconds(dateTime);
}

// Compares whole seconds and fraction as one number. The fraction counts 65536ths of a second, so
// 32768 adds 0.5. Counting from the reference date keeps the seconds small enough for a double to
// hold present-day dates with their fraction exactly.
bool utcdatetimes_equal(const UTCDateTime& a, const UTCDateTime& b) {
    auto absolute = [](const UTCDateTime& t) {
        return CFAbsoluteTime(UTCDateTimeToMacSeconds(t) - kMacSecondsOfReferenceDate) + t.fraction / 65536.0;
    };
    return absolute(a) == absolute(b);
}

namespace {

// libstdc++ reads a numpunct facet's characters once, into its cache, when the facet is put into
// a locale: that reading is not a use by a stream and logs nothing.
thread_local bool sInstallingNumberFacet = false;

} // namespace

// Reports any use of the facet by a stream as a failed assertion, yet still returns a usable
// character. What Assert throws is logged here and does not reach the stream.
char numpunct_macos::do_decimal_point() const {
    if (sInstallingNumberFacet)
        return '.';
    try {
        Assert("false", "virtual char numpunct_macos::do_decimal_point() const", __FILE__, __LINE__);
    } catch (...) {
        LogCurrentException();
    }
    return '.';
}

char numpunct_macos::do_thousands_sep() const {
    if (sInstallingNumberFacet)
        return ',';
    try {
        Assert("false", "virtual char numpunct_macos::do_thousands_sep() const", __FILE__, __LINE__);
    } catch (...) {
        LogCurrentException();
    }
    return ',';
}

// Built on the first call from the global locale of that moment; later changes of the global
// locale do not alter it.
std::locale macos_number_locale() {
    static const std::locale locale = [] {
        // Must be set before the locale is constructed, because the facet's characters are read
        // during construction. The flag is per thread, so a stream using the facet on another
        // thread meanwhile is still logged.
        sInstallingNumberFacet = true;
        std::locale made(std::locale(), new numpunct_macos);
        sInstallingNumberFacet = false;
        return made;
    }();
    return locale;
}
