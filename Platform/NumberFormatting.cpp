#include "Platform/NumberFormatting.h"

#include <charconv>
#include <cmath>
#include <map>
#include <utility>

#include <boost/optional.hpp>

#include <unicode/numberformatter.h>

#include "Platform/UserLocale.h"

namespace Platform {

namespace {

using icu::number::LocalizedNumberFormatter;
using icu::number::NumberFormatter;
using icu::number::Precision;

std::string UTF8(const icu::UnicodeString& text) {
    std::string bytes;
    text.toUTF8String(bytes);
    return bytes;
}

// Building a formatter costs far more than using one, and the transfer windows format often.
// -1 digits stands for the integer formatter.
const LocalizedNumberFormatter& Formatter(int maximumFractionDigits) {
    thread_local std::map<std::pair<std::string, int>, LocalizedNumberFormatter> formatters;
    const std::string locale = UserLocaleID(LocaleCategory::numbers);
    const auto key = std::make_pair(locale, maximumFractionDigits);
    auto found = formatters.find(key);
    if (found == formatters.end()) {
        LocalizedNumberFormatter formatter =
            maximumFractionDigits < 0
                ? NumberFormatter::withLocale(icu::Locale(locale.c_str())).precision(Precision::integer())
                : NumberFormatter::withLocale(icu::Locale(locale.c_str()))
                      .grouping(UNUM_GROUPING_OFF)
                      .roundingMode(UNUM_ROUND_HALFEVEN)
                      .precision(Precision::minMaxFraction(0, maximumFractionDigits));
        found = formatters.emplace(key, std::move(formatter)).first;
    }
    return found->second;
}

// The locales whose numbers need no ICU.
enum class PlainLocale { none, grouped, ungrouped };

PlainLocale PlainLocaleOf(const std::string& locale) {
    if (locale == "en_US_POSIX")
        return PlainLocale::ungrouped;
    if (locale == "en" || locale == "en_US")
        return PlainLocale::grouped;
    return PlainLocale::none;
}

// Adds one to the decimal digits (which may become one digit longer).
void Increment(std::string& digits) {
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return;
        }
        digits[i] = '0';
    }
    digits.insert(digits.begin(), '1');
}

// The value as ICU writes it in a plain locale, without grouping: the shortest decimal that reads
// back as the value, rounded half to even at the fraction digits, without trailing zeros, the
// sign kept (also on a value rounded to zero). None for what is left to ICU.
boost::optional<std::string> PlainDecimal(double value, int maximumFractionDigits) {
    if (!std::isfinite(value) || std::fabs(value) >= 1e15)
        return boost::none;
    // Whole numbers (the transfer windows' counts and times) are exactly their digits.
    if (value == std::trunc(value))
        return (std::signbit(value) ? "-" : "") + std::to_string(uint64_t(std::fabs(value)));
    char text[64];
    const std::to_chars_result written =
        std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific);
    if (written.ec != std::errc())
        return boost::none;
    // "d.ddde±xx": the significant digits and the power of ten of the first.
    const std::string scientific(text, written.ptr);
    const size_t e = scientific.find('e');
    std::string significant = scientific.substr(0, e);
    if (significant.size() > 1)
        significant.erase(1, 1);
    const int exponent = std::stoi(scientific.substr(e + 1));
    std::string integer, fraction;
    if (exponent < 0) {
        integer = "0";
        fraction = std::string(size_t(-exponent - 1), '0') + significant;
    } else if (size_t(exponent) + 1 >= significant.size()) {
        integer = significant + std::string(size_t(exponent) + 1 - significant.size(), '0');
    } else {
        integer = significant.substr(0, size_t(exponent) + 1);
        fraction = significant.substr(size_t(exponent) + 1);
    }
    const size_t kept = size_t(maximumFractionDigits);
    if (fraction.size() > kept) {
        const char first = fraction[kept];
        const bool beyondHalf = fraction.find_first_not_of('0', kept + 1) != std::string::npos;
        const char last = kept ? fraction[kept - 1] : integer.back();
        fraction.resize(kept);
        if (first > '5' || (first == '5' && (beyondHalf || (last - '0') % 2 == 1))) {
            std::string digits = integer + fraction;
            Increment(digits);
            integer = digits.substr(0, digits.size() - kept);
            fraction = digits.substr(digits.size() - kept);
        }
    }
    fraction.erase(fraction.find_last_not_of('0') + 1);
    return (std::signbit(value) ? "-" : "") + integer + (fraction.empty() ? "" : "." + fraction);
}

} // namespace

std::string FormatUnsignedInteger(uint64_t value) {
    const PlainLocale plain = PlainLocaleOf(UserLocaleID(LocaleCategory::numbers));
    if (plain != PlainLocale::none) {
        std::string digits = std::to_string(value);
        if (plain == PlainLocale::grouped)
            for (size_t end = digits.size(); end > 3; end -= 3)
                digits.insert(end - 3, 1, ',');
        return digits;
    }
    // ICU's integers are signed; the decimal text carries the whole unsigned range.
    UErrorCode status = U_ZERO_ERROR;
    const std::string digits = std::to_string(value);
    icu::UnicodeString text = Formatter(-1).formatDecimal(digits.c_str(), status).toString(status);
    return U_SUCCESS(status) ? UTF8(text) : digits;
}

std::string FormatDecimal(double value, int maximumFractionDigits) {
    if (maximumFractionDigits < 0)
        maximumFractionDigits = 0;
    if (PlainLocaleOf(UserLocaleID(LocaleCategory::numbers)) != PlainLocale::none)
        if (const boost::optional<std::string> text = PlainDecimal(value, maximumFractionDigits))
            return *text;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text = Formatter(maximumFractionDigits).formatDouble(value, status).toString(status);
    return U_SUCCESS(status) ? UTF8(text) : std::to_string(value);
}

} // namespace Platform
