/*
 * Checks the text made for whole and decimal numbers under different user locales. Fixed tables
 * pin grouping, separators and rounding, and a further test makes sure that a change of locale
 * takes effect. The last test compares a large set of values with what ICU itself writes, for
 * locales whose numbers are made without it. Each locale is set through a scoped object, so it has
 * to be in place before the formatting call.
 */
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <unicode/numberformatter.h>

#include <gtest/gtest.h>

#include "Platform/NumberFormatting.h"
#include "tests/Platform/ScopedEnvironment.h"

namespace {

TEST(NumberFormattingTest, IntegersInTheLocalesGrouping) {
    struct Case {
        const char* locale;
        uint64_t value;
        const char* text;
    };
    const Case cases[] = {
        {"en_US", 0, "0"},
        {"en_US", 999, "999"},
        {"en_US", 1234567890, "1,234,567,890"},
        {"en_US", UINT64_MAX, "18,446,744,073,709,551,615"}, // beyond ICU's signed integers
        {"de_DE", 1234567890, "1.234.567.890"},
        {"en_US_POSIX", 1234567890, "1234567890"},
    };
    for (const Case& c : cases) {
        // Created anew in each pass, so the locale of one case does not carry over to the next.
        ScopedUserLocale locale(c.locale);
        EXPECT_EQ(Platform::FormatUnsignedInteger(c.value), c.text) << c.locale << " " << c.value;
    }
}

// 1.25, 1.75 and 2.5 are exact in binary and so are true ties: they go to the even digit, giving
// 1.2, 1.8 and 2. 1.4990234375 at two digits rounds to 1.50 and loses its zero.
TEST(NumberFormattingTest, DecimalsRoundHalfToEvenWithoutGroupingOrTrailingZeros) {
    struct Case {
        const char* locale;
        double value;
        int digits;
        const char* text;
    };
    const Case cases[] = {
        {"en_US", 1.4990234375, 2, "1.5"},
        {"en_US", 1.4990234375, 1, "1.5"},
        {"en_US", 1.25, 1, "1.2"}, // half to even
        {"en_US", 1.75, 1, "1.8"},
        {"en_US", 2.5, 0, "2"},
        {"en_US", 3.0, 2, "3"},
        {"en_US", 1234.5, 3, "1234.5"},
        {"en_US", 0.5, 2, "0.5"},
        {"en_US", 1.2345, -1, "1"}, // a negative maximum counts as none
        {"de_DE", 1.25, 2, "1,25"},
        {"de_DE", 1234.5, 1, "1234,5"},
    };
    for (const Case& c : cases) {
        ScopedUserLocale locale(c.locale);
        EXPECT_EQ(Platform::FormatDecimal(c.value, c.digits), c.text) << c.locale << " " << c.value;
    }
}

TEST(NumberFormattingTest, LocaleChangesReachCachedFormatters) {
    {
        // The inner scope ends this locale before the next begins. Value and digits stay the same
        // in both calls, so a formatter cached without regard to the locale would answer "1.5"
        // again.
        ScopedUserLocale locale("en_US");
        EXPECT_EQ(Platform::FormatDecimal(1.5, 1), "1.5");
    }
    ScopedUserLocale locale("fr_FR");
    EXPECT_EQ(Platform::FormatDecimal(1.5, 1), "1,5");
}

// ICU's text for the same settings, for the locales whose numbers are made without ICU.
std::string ICUInteger(const char* locale, uint64_t value) {
    UErrorCode status = U_ZERO_ERROR;
    std::string text;
    // The value goes in as decimal text because ICU's integer calls take signed 64-bit numbers,
    // which cannot hold UINT64_MAX.
    icu::number::NumberFormatter::withLocale(icu::Locale(locale))
        .precision(icu::number::Precision::integer())
        .formatDecimal(std::to_string(value).c_str(), status)
        .toString(status)
        .toUTF8String(text);
    return text;
}

// A minimum of 0 fraction digits drops trailing zeros, and digits is the maximum. Rounding and
// grouping are set to match what FormatDecimal() is expected to do.
std::string ICUDecimal(const char* locale, double value, int digits) {
    UErrorCode status = U_ZERO_ERROR;
    std::string text;
    icu::number::NumberFormatter::withLocale(icu::Locale(locale))
        .grouping(UNUM_GROUPING_OFF)
        .roundingMode(UNUM_ROUND_HALFEVEN)
        .precision(icu::number::Precision::minMaxFraction(0, digits))
        .formatDouble(value, status)
        .toString(status)
        .toUTF8String(text);
    return text;
}

TEST(NumberFormattingTest, ThePlainLocalesReadAsICUWritesThem) {
    // Values on both sides of the grouping steps, such as 999 and 1000; 1003 also needs the zeros
    // inside its last group kept.
    std::vector<uint64_t> integers = {
        0,         1,    9,     10,     99,     100,     999,        1000,
        1003,      9999, 10000, 123456, 999999, 1000000, 1234567890, UINT64_MAX / 10,
        UINT64_MAX};
    // Chosen for edge cases: ties and near ties, negative zero, negatives that round to zero
    // (-0.005 at two digits), carries that add a digit (999.95 at one digit becomes 1000), very
    // large and small values, NaN and infinity.
    std::vector<double> decimals = {0.0,
                                    -0.0,
                                    0.5,
                                    1.5,
                                    2.5,
                                    1.25,
                                    1.35,
                                    0.05,
                                    0.005,
                                    -0.005,
                                    12345.675,
                                    2.675,
                                    1.4990234375,
                                    999.95,
                                    999.9999,
                                    9.5,
                                    -1.5,
                                    1e-7,
                                    123456789.125,
                                    1e14,
                                    99999.995,
                                    0.1 + 0.2,
                                    1.0 / 3.0,
                                    4096.0 / 1024,
                                    1023.99,
                                    4.35e-5,
                                    7.0,
                                    100.0,
                                    1e15,
                                    std::nan(""),
                                    INFINITY,
                                    59.0,
                                    -42.0,
                                    4294967296.0,
                                    999999999999999.0,
                                    -999999999999999.0,
                                    1e14 + 1};
    // The fixed seed makes the engine give the same sequence on each run, so a failure can be
    // repeated.
    std::mt19937_64 random(59);
    for (int i = 0; i < 2000; ++i) {
        // Shifting by 0 to 63 bits spreads the values over all lengths; unshifted ones would
        // nearly all have 19 or 20 digits.
        integers.push_back(random() >> (random() % 64));
        // Keeps 53 bits, which a double holds exactly, and scales them by a power of two from -60
        // to 19. Every third value is negative.
        decimals.push_back(std::ldexp(double(random() >> 11), int(random() % 80) - 60) * (i % 3 ? 1 : -1));
        // Thousandths below 1000, with half a thousandth added on odd passes to land on or near a
        // tie at three digits.
        decimals.push_back(double(random() % 1000000) / 1000.0 + (i % 2 ? 0.0005 : 0.0));
        // The shift of 14 to 63 leaves at most 50 bits, so the conversion to double is exact.
        decimals.push_back(double(random() >> (random() % 50 + 14)) * (i % 2 ? 1 : -1)); // whole numbers
    }
    for (const char* locale : {"en_US_POSIX", "en", "en_US"}) {
        ScopedUserLocale user(locale);
        for (const uint64_t value : integers)
            ASSERT_EQ(Platform::FormatUnsignedInteger(value), ICUInteger(locale, value))
                << locale << " " << value;
        // Each value is tried at five digit limits, so the random ones alone give 6000 x 5 =
        // 30,000 comparisons per locale. ASSERT stops at the first mismatch instead of reporting
        // thousands.
        for (const double value : decimals)
            for (const int digits : {0, 1, 2, 3, 6})
                ASSERT_EQ(Platform::FormatDecimal(value, digits), ICUDecimal(locale, value, digits))
                    << locale << " " << value << " at " << digits;
    }
}

} // namespace
