#include "Utilities/MacTime.h"

#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "Utilities/Transcript.h"

namespace {

SInt64 ReferenceSecondsToMacSeconds(CFAbsoluteTime seconds) {
    return SInt64(std::trunc(seconds)) + kMacSecondsOfReferenceDate;
}

SInt64 ComposedMacSeconds(const LongDateRec* record, Platform::CalendarZone zone) {
    const Platform::DateComponents components{record->ld.year,
                                              record->ld.month,
                                              record->ld.day,
                                              record->ld.hour,
                                              record->ld.minute,
                                              record->ld.second,
                                              0};
    return ReferenceSecondsToMacSeconds(Platform::DateFromComponents(components, zone).sinceReferenceDate);
}

// The text %@ stands for.
std::string Describe(CFTypeRef object) {
    if (!object)
        return "(null)";
    const CFTypeID type = CFGetTypeID(object);
    if (type == CFStringGetTypeID())
        return CFStringGetUTF8(static_cast<CFStringRef>(object));
    if (type == CFBooleanGetTypeID())
        return CFBooleanGetValue(static_cast<CFBooleanRef>(object)) ? "1" : "0";
    if (type == CFNumberGetTypeID()) {
        const auto number = static_cast<CFNumberRef>(object);
        int64_t integer = 0;
        if (CFNumberGetValue(number, kCFNumberSInt64Type, &integer))
            return std::to_string(integer);
        double value = 0;
        CFNumberGetValue(number, kCFNumberDoubleType, &value);
        char text[40];
        snprintf(text, sizeof text, "%.17g", value);
        return text;
    }
    CFStringRef name = CFCopyTypeIDDescription(type);
    std::string text = "<" + CFStringGetUTF8(name) + ">";
    CFRelease(name);
    return text;
}

template <typename T> void AppendFormatted(std::string& text, const std::string& spec, T value) {
    char small[128];
    const int length = snprintf(small, sizeof small, spec.c_str(), value);
    if (length < 0)
        return;
    if (size_t(length) < sizeof small) {
        text.append(small, size_t(length));
        return;
    }
    std::string large(size_t(length) + 1, '\0');
    snprintf(&large[0], large.size(), spec.c_str(), value);
    text.append(large, 0, size_t(length));
}

// The platform's string formatting: printf conversions, each handed to snprintf on its own with
// its argument taken by type, and %@.
std::string FormatWithObjects(const char* format, va_list arguments) {
    std::string text;
    for (const char* p = format; *p;) {
        if (*p != '%') {
            text += *p++;
            continue;
        }
        const char* start = p++;
        std::string spec = "%";
        while (*p && strchr("-+ #0'", *p))
            spec += *p++;
        for (int part = 0; part < 2; ++part) { // width, then precision
            if (part == 1) {
                if (*p != '.')
                    break;
                spec += *p++;
            }
            if (*p == '*') {
                spec += std::to_string(va_arg(arguments, int));
                ++p;
            }
            while (*p >= '0' && *p <= '9')
                spec += *p++;
        }
        std::string length;
        while (*p && strchr("hlqztjL", *p))
            length += *p++;
        const char conversion = *p;
        if (conversion)
            ++p;
        const bool isLong = length == "l";
        const bool isLongLong = length == "ll" || length == "q" || length == "j";
        const bool isSize = length == "z" || length == "t";
        switch (conversion) {
        case '%':
            text += '%';
            break;
        case '@':
            text += Describe(va_arg(arguments, CFTypeRef));
            break;
        case 'c':
            AppendFormatted(text, spec + 'c', va_arg(arguments, int));
            break;
        case 'd':
        case 'i':
            if (isLongLong)
                AppendFormatted(text, spec + "ll" + conversion, va_arg(arguments, long long));
            else if (isLong || isSize)
                AppendFormatted(text, spec + "l" + conversion, va_arg(arguments, long));
            else // hh and h arrive promoted; snprintf narrows them again
                AppendFormatted(text, spec + length + conversion, va_arg(arguments, int));
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            if (isLongLong)
                AppendFormatted(text, spec + "ll" + conversion, va_arg(arguments, unsigned long long));
            else if (isLong || isSize)
                AppendFormatted(text, spec + "l" + conversion, va_arg(arguments, unsigned long));
            else
                AppendFormatted(text, spec + length + conversion, va_arg(arguments, unsigned));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            if (length == "L")
                AppendFormatted(text, spec + "L" + conversion, va_arg(arguments, long double));
            else
                AppendFormatted(text, spec + conversion, va_arg(arguments, double));
            break;
        case 's': {
            const char* string = va_arg(arguments, const char*);
            AppendFormatted(text, spec + 's', string ? string : "(null)");
            break;
        }
        case 'p':
            AppendFormatted(text, spec + 'p', va_arg(arguments, void*));
            break;
        case 'n':
            (void)va_arg(arguments, void*);
            break;
        default: // not a conversion: kept as written
            text.append(start, size_t(p - start));
            break;
        }
    }
    return text;
}

} // namespace

Platform::Date MacSecondsToNSDate(SInt64 seconds) {
    return Platform::Date{CFAbsoluteTime(seconds - kMacSecondsOfReferenceDate)};
}

SInt64 GetCurrentMacSeconds() {
    return ReferenceSecondsToMacSeconds(CFAbsoluteTimeGetCurrent());
}

std::string MacSecondsISO8601(SInt64 seconds) {
    if (seconds == 0)
        return std::string();
    char text[32] = "";
    const std::time_t unix = std::time_t(seconds - kMacSecondsOfUnixEpoch);
    std::tm broken;
    if (gmtime_r(&unix, &broken))
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &broken);
    return text;
}

void GetMacDateTime(SInt64* seconds) {
    *seconds = GetCurrentMacSeconds();
}

void NSDateToDateTimeRec(const Platform::Date& date, DateTimeRec* record) {
    const Platform::DateComponents c = Platform::ComponentsOfDate(date, Platform::CalendarZone::user);
    record->year = SInt16(c.year);
    record->month = SInt16(c.month);
    record->day = SInt16(c.day);
    record->hour = SInt16(c.hour);
    record->minute = SInt16(c.minute);
    record->second = SInt16(c.second);
    record->dayOfWeek = SInt16(c.weekday);
}

void MacSecondsToDateTimeRec(SInt64 seconds, DateTimeRec* record) {
    NSDateToDateTimeRec(MacSecondsToNSDate(seconds), record);
}

void GetCurrentDateTimeRec(DateTimeRec* record) {
    NSDateToDateTimeRec(Platform::Date{CFAbsoluteTimeGetCurrent()}, record);
}

void LongDateRecToMacSeconds(const LongDateRec* record, SInt64* seconds) {
    *seconds = ComposedMacSeconds(record, Platform::CalendarZone::user);
}

SInt64 LocalDateToMacSeconds(int year, int month, int day, int hour, int minute, int second) {
    LongDateRec record = {};
    record.ld.year = SInt16(year);
    record.ld.month = SInt16(month);
    record.ld.day = SInt16(day);
    record.ld.hour = SInt16(hour);
    record.ld.minute = SInt16(minute);
    record.ld.second = SInt16(second);
    return ComposedMacSeconds(&record, Platform::CalendarZone::user);
}

void LongDateRecToUTCMacSeconds(const LongDateRec* record, SInt64* seconds) {
    *seconds = ComposedMacSeconds(record, Platform::CalendarZone::utc);
}

void MacSecondsToUTCDateTime(SInt64 seconds, UTCDateTime* dateTime) {
    const auto bits = UInt64(seconds);
    dateTime->highSeconds = UInt16(bits >> 32);
    dateTime->lowSeconds = UInt32(bits);
    dateTime->fraction = 0;
}

SInt64 UTCDateTimeToMacSeconds(const UTCDateTime& dateTime) {
    return SInt64(UInt64(dateTime.highSeconds) << 32 | dateTime.lowSeconds);
}

OSStatus GetCurrentUTCDateTime(UTCDateTime* dateTime) {
    MacSecondsToUTCDateTime(GetCurrentMacSeconds(), dateTime);
    return noErr;
}

void ns_tprintf(CFStringRef format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string line = FormatWithObjects(CFStringGetUTF8(format).c_str(), arguments);
    va_end(arguments);
    line += '\n';
    tprintf("%s", line.c_str());
}
