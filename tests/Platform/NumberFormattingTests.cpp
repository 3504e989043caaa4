#include <cstdint>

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
        ScopedUserLocale locale(c.locale);
        EXPECT_EQ(Platform::FormatUnsignedInteger(c.value), c.text) << c.locale << " " << c.value;
    }
}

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
        ScopedUserLocale locale("en_US");
        EXPECT_EQ(Platform::FormatDecimal(1.5, 1), "1.5");
    }
    ScopedUserLocale locale("fr_FR");
    EXPECT_EQ(Platform::FormatDecimal(1.5, 1), "1,5");
}

} // namespace
