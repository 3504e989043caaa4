// Stands in for the platform's number formatting in the user's locale (Platform/UserLocale.h,
// numbers), on ICU's number formatters. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace Platform {

// An integer as the platform describes a number object in the user's locale: the locale's digits
// and grouping, no fraction ("1,234,567" in en_US, "1.234.567" in de_DE, "1234567" in the C locale).
std::string FormatUnsignedInteger(uint64_t value);

// A number formatter in its initial configuration with only the maximum of fraction digits set:
// the locale's digits and decimal separator, no grouping, at least one integer digit, no trailing
// zeros, rounding half to even ("1.5" for 1.4990234 at two digits, "2" for 2.5 at none).
std::string FormatDecimal(double value, int maximumFractionDigits);

} // namespace Platform
