#include "Platform/NumberFormatting.h"

#include <map>
#include <utility>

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

} // namespace

std::string FormatUnsignedInteger(uint64_t value) {
    // ICU's integers are signed; the decimal text carries the whole unsigned range.
    UErrorCode status = U_ZERO_ERROR;
    const std::string digits = std::to_string(value);
    icu::UnicodeString text = Formatter(-1).formatDecimal(digits.c_str(), status).toString(status);
    return U_SUCCESS(status) ? UTF8(text) : digits;
}

std::string FormatDecimal(double value, int maximumFractionDigits) {
    if (maximumFractionDigits < 0)
        maximumFractionDigits = 0;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text = Formatter(maximumFractionDigits).formatDouble(value, status).toString(status);
    return U_SUCCESS(status) ? UTF8(text) : std::to_string(value);
}

} // namespace Platform
