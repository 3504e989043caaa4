// Sizes, numbers and dates as the user sees them, and the times and block sizes of the FTP
// engine. Numbers and dates are written by the platform's formatters in the user's locale
// (Platform/NumberFormatting.h, Platform/Dates.h), never by the standard streams. Times are Mac
// seconds (Utilities/MacTime.h). Safe from any thread except where a function says otherwise; the
// byte counts read the preference KilobyteIs1024Bytes, so they are main thread only.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <locale>
#include <string>
#include <string_view>

#include "Platform/Dates.h"
#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"
#include "Utilities/CFHolders.h"

// The byte count in the largest unit it reaches (KB to EB, of 1000 or 1024 by the preference
// KilobyteIs1024Bytes), followed by the total: "1.2 GB (1,234,567,890 bytes)"; below one
// kilobyte "999 bytes". The formats are localized; a translation with the wrong placeholders
// throws boost::io::format_error.
std::string friendly_byte_count(UInt64 count);
// The same without the total, with more digits for gigabytes and fewer for kilobytes: "1.23 GB".
std::string short_friendly_byte_count(UInt64 count);

// (boost::format(format) % texts...).str(), throwing as that does, for a localized format and its
// texts. A format whose directives are only %N% (N from 1 to 9), %s, %|N$d|, %|N$0W| (W from 1 to
// 9) and %% is filled here without boost's parse; any other goes to boost::format.
std::string format_texts(const std::string& format, std::initializer_list<std::string_view> texts);

// The number in the user's number format, with its grouping: "1,234,567,890" in en_US.
std::string format_count_string(UInt64 number);
// The same as a Pascal string (cut at 255 bytes).
void format_count_pstring(UInt64 number, StringPtr destination);
void format_long_count_pstring(UInt64 number, StringPtr destination);
// The value with at most that many fraction digits, no trailing zeros, no grouping, rounded half
// to even, in the user's number format: "1.5" for (2, 1.4990234).
std::string format_decimal_string(int maximumFractionDigits, double value);

// The date in the user's short date style, with the short time style when asked, in the user's
// time zone.
Utilities::CFStringRef date_string(SInt64 macTime, bool withTime);
std::string date_std_string(SInt64 macTime, bool withTime);
// The date in those styles of the user's locale, relative when asked (Platform::FormatDate).
std::string date_std_string(SInt64 macTime, Platform::DateStyle dateStyle, Platform::DateStyle timeStyle,
                            bool relative);
// Copies date_std_string into destination, size bytes, always terminated, never cut inside a
// character.
void date_cstring(SInt64 macTime, bool withTime, char* destination, size_t size);

// Internet date and time in UTC: "2026-12-15T02:32:34Z".
Utilities::CFStringRef iso8601_now();
// The text of iso8601_now in a process-wide 32-byte buffer that every call overwrites. Main thread
// only.
const char* iso8601_now_cstring();
Utilities::CFStringRef iso8601_string(SInt64 macTime);
std::string iso8601_std_string(SInt64 macTime);
// Copies iso8601_std_string into destination, size bytes, always terminated.
void iso8601_cstring(SInt64 macTime, char* destination, size_t size);

// The Mac time of an FTP time stamp "YYYYMMDDhhmmss" in UTC (MDTM, MLSD), or 0 when the text is not
// one: the first 14 characters must be digits of a year from 1970, a month, a day of 1 to 31 and a
// time of day; what follows them (a fraction of a second) is ignored. A year written "19100" to
// "19109", as some servers did in 2000 to 2009, reads as 2000 to 2009.
SInt64 parse_ftp_timestamp(const char* text);
// Writes the Mac time as "YYYYMMDDhhmmss" in UTC, or "YYYYMMDDhhmm" without seconds, into
// destination of at least 16 bytes; an empty text when the year does not fit.
constexpr size_t kFTPTimestampSize = 16;
void format_ftp_timestamp(SInt64 macTime, bool withSeconds, char* destination);

// The size of a transfer block: the request rounded up to a multiple of 512 and at least 4096;
// a non-zero limit below that caps it, rounded down to a multiple of 512 (a limit below 512 is
// taken as it is, so the result is never 0); never above 4 MiB.
UInt32 transfer_block_size(UInt32 requested, UInt64 limit);

// The seconds elapsed since an earlier Platform::MonotonicClockReading.
double monotonic_seconds(UInt64 earlierReading);

// The File Manager's time from and to Mac seconds; see MacSecondsToUTCDateTime.
void seconds_to_utcdatetime(UTCDateTime* destination, SInt64 seconds);
SInt64 utcdatetime_to_seconds(const UTCDateTime& dateTime);
// Whether both name the same instant, fractions included.
bool utcdatetimes_equal(const UTCDateTime& a, const UTCDateTime& b);

// The number punctuation of the standard streams: the classic '.' and ',' with no grouping. Every
// use logs an assertion, since numbers the user sees must not be written by the streams.
class numpunct_macos : public std::numpunct<char> {
public:
    explicit numpunct_macos(size_t refs = 0) : std::numpunct<char>(refs) {}

protected:
    char do_decimal_point() const override;
    char do_thousands_sep() const override;
};

// A copy of the global locale of the first call with a numpunct_macos facet; the program makes it
// the default locale of the standard streams at start-up. Safe from any thread.
std::locale macos_number_locale();
