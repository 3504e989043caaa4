#include "Platform/Dates.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>

#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include "Platform/UserLocale.h"

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return double(now.tv_sec) - kCFAbsoluteTimeIntervalSince1970 + double(now.tv_nsec) / 1e9;
}

namespace Platform {

namespace {

UDate ToUDate(const Date& date) {
    return (date.sinceReferenceDate + kCFAbsoluteTimeIntervalSince1970) * 1000.0;
}

icu::TimeZone* NewZone(CalendarZone zone) {
    if (zone == CalendarZone::utc)
        return icu::TimeZone::getGMT()->clone();
    return icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(UserTimeZoneID()));
}

std::unique_ptr<icu::GregorianCalendar> NewCalendar(CalendarZone zone) {
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes the zone even when it fails.
    std::unique_ptr<icu::GregorianCalendar> calendar(new icu::GregorianCalendar(NewZone(zone), status));
    if (U_FAILURE(status))
        return nullptr;
    return calendar;
}

// UTC needs no calendar object for the years after the Gregorian reform: the C library's
// proleptic calendar gives the same as ICU's there, at a fraction of the cost of building an ICU
// calendar (a transfer breaks down and composes several dates a file). Seconds since 1970.
constexpr double kFirstFastUTC = -11676096000.0; // 1600-01-01 00:00:00 UTC
constexpr double kEndFastUTC = 253402300800.0;   // 10000-01-01 00:00:00 UTC

bool FastUTCYear(int year) {
    return year >= 1600 && year <= 9999;
}

// A user whose zone is UTC itself gets the UTC calendar, which ICU's calendar of that zone agrees
// with at every date: a listing's dates then cost no ICU calendar (and a process that meets no
// other zone never touches ICU's calendar code and zone data).
CalendarZone EffectiveZone(CalendarZone zone) {
    return zone == CalendarZone::user && UserTimeZoneIsUTC() ? CalendarZone::utc : zone;
}

icu::DateFormat::EStyle ICUStyle(DateStyle style) {
    switch (style) {
    case DateStyle::shortStyle:
        return icu::DateFormat::kShort;
    case DateStyle::mediumStyle:
        return icu::DateFormat::kMedium;
    case DateStyle::none:
        break;
    }
    return icu::DateFormat::kNone;
}

} // namespace

DateComponents ComponentsOfDate(const Date& date, CalendarZone zone) {
    zone = EffectiveZone(zone);
    DateComponents components{1970, 1, 1, 0, 0, 0, 5};
    const double unixSeconds = std::floor(date.sinceReferenceDate + kCFAbsoluteTimeIntervalSince1970);
    if (zone == CalendarZone::utc && unixSeconds >= kFirstFastUTC && unixSeconds < kEndFastUTC) {
        const time_t seconds = time_t(unixSeconds);
        tm parts{};
        if (gmtime_r(&seconds, &parts))
            return DateComponents{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,    parts.tm_hour,
                                  parts.tm_min,         parts.tm_sec,     parts.tm_wday + 1};
    }
    std::unique_ptr<icu::GregorianCalendar> calendar = NewCalendar(zone);
    if (!calendar)
        return components;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(ToUDate(date), status);
    const int year = calendar->get(UCAL_YEAR, status);
    const int month = calendar->get(UCAL_MONTH, status) + 1;
    const int day = calendar->get(UCAL_DATE, status);
    const int hour = calendar->get(UCAL_HOUR_OF_DAY, status);
    const int minute = calendar->get(UCAL_MINUTE, status);
    const int second = calendar->get(UCAL_SECOND, status);
    const int weekday = calendar->get(UCAL_DAY_OF_WEEK, status);
    if (U_SUCCESS(status))
        components = DateComponents{year, month, day, hour, minute, second, weekday};
    return components;
}

Date DateFromComponents(const DateComponents& components, CalendarZone zone) {
    zone = EffectiveZone(zone);
    if (zone == CalendarZone::utc && FastUTCYear(components.year)) {
        tm parts{};
        parts.tm_year = components.year - 1900;
        parts.tm_mon = components.month - 1;
        parts.tm_mday = components.day;
        parts.tm_hour = components.hour;
        parts.tm_min = components.minute;
        parts.tm_sec = components.second;
        const double seconds = double(timegm(&parts));
        // Fields that carry the date out of the fast years go to ICU.
        if (seconds >= kFirstFastUTC && seconds < kEndFastUTC)
            return Date{seconds - kCFAbsoluteTimeIntervalSince1970};
    }
    std::unique_ptr<icu::GregorianCalendar> calendar = NewCalendar(zone);
    if (!calendar)
        return Date{0};
    calendar->clear();
    calendar->set(components.year, components.month - 1, components.day, components.hour, components.minute,
                  components.second);
    UErrorCode status = U_ZERO_ERROR;
    const UDate udate = calendar->getTime(status);
    if (U_FAILURE(status))
        return Date{0};
    return Date{udate / 1000.0 - kCFAbsoluteTimeIntervalSince1970};
}

std::string FormatShortDate(const Date& date, bool withTime) {
    return FormatDate(date, DateStyle::shortStyle, withTime ? DateStyle::shortStyle : DateStyle::none);
}

std::string FormatDate(const Date& date, DateStyle dateStyle, DateStyle timeStyle, bool relative) {
    const std::string locale = UserLocaleID(LocaleCategory::dates);
    int icuDateStyle = ICUStyle(dateStyle);
    // ICU has no relative form of "no date".
    if (relative && dateStyle != DateStyle::none)
        icuDateStyle |= icu::DateFormat::kRelative;
    std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::EStyle(icuDateStyle), ICUStyle(timeStyle), icu::Locale(locale.c_str())));
    if (!formatter)
        return FormatISO8601(date);
    formatter->adoptTimeZone(NewZone(CalendarZone::user));
    // The text stands alone at the start of its field: "Today", not the "today" of running text.
    if (relative) {
        UErrorCode status = U_ZERO_ERROR;
        formatter->setContext(UDISPCTX_CAPITALIZATION_FOR_BEGINNING_OF_SENTENCE, status);
    }
    icu::UnicodeString text;
    formatter->format(ToUDate(date), text);
    std::string bytes;
    text.toUTF8String(bytes);
    return bytes;
}

std::string FormatISO8601(const Date& date) {
    const DateComponents c = ComponentsOfDate(date, CalendarZone::utc);
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", c.year, c.month, c.day, c.hour, c.minute,
             c.second);
    return text;
}

} // namespace Platform
