// Stands in for the platform's number formatting in the user's locale (Platform/UserLocale.h,
// numbers), on ICU's number formatters. The C locale's POSIX English, en and en_US write plain
// ASCII digits and '.' (en and en_US with ',' between groups of three): their text is made here
// exactly as ICU makes it, without ICU, whose formatters and locale data cost a process that
// formats a size or a count about a megabyte of resident pages. Safe from any thread.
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
