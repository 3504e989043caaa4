// The date column's cells: the longest format that fits the width, relative days by the
// preference read when the delegate is made, and empty cells measured with the sample date.
#include <array>
#include <cmath>
#include <string>

#include <QApplication>
#include <QFont>
#include <QFontMetricsF>
#include <gtest/gtest.h>

#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Utilities/ScopedPreference.h"

#include "AppKit/ResponsiveDateDelegate.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextFormatting.h"

namespace {

using AppKit::ResponsiveDateDelegate;

// In seconds, the unit of the dates it is added to, taken from and divided into below.
constexpr SInt64 kDay = 86400;
// 2024-06-01 11:00:00 UTC, far from the days a test runs on.
constexpr SInt64 kDate = 3800000000;

// Locale and time zone are fixed for each test, so that neither the texts nor the bounds of a day
// depend on the machine.
class ResponsiveDateDelegateTest : public ::testing::Test {
protected:
    // English is needed because a test looks for the words "Today" and "Yesterday" in the texts.
    ScopedUserLocale mLocale{"en_US"};
    ScopedEnvironment mZone{{"TZ", "UTC"}};
    QFont mFont = QApplication::font();

    // The expected text, made straight from the format's date and time styles with no width
    // involved. The index runs from 0, the longest format, to 3, the shortest.
    static std::string Text(SInt64 date, int format, bool relative) {
        const ResponsiveDateDelegate::Format& f = ResponsiveDateDelegate::kFormats[format];
        return date_std_string(date, f.date, f.time, relative);
    }
    // The width the text of the format takes in the font.
    static int Width(SInt64 date, int format, const QFont& font) {
        // Rounded up, so that a whole width never falls short of the text: an advance of 120.3
        // gives 121. The text measured is the one with absolute dates, also when a test then asks
        // for relative ones.
        return int(std::ceil(
            QFontMetricsF(font).horizontalAdvance(QString::fromStdString(Text(date, format, false)))));
    }
};

TEST_F(ResponsiveDateDelegateTest, TheLongestFormatThatFitsTheWidth) {
    // Set before the delegate is made, which is when the preference is read.
    ScopedPreference<bool> absolute(UseRelativeDates, false);
    const ResponsiveDateDelegate delegate(Qt::UserRole);
    std::array<int, 4> widths;
    for (int format = 0; format < 4; ++format)
        widths[format] = Width(kDate, format, mFont);
    // Each candidate is shorter than the one before it, so each wins some width.
    ASSERT_GT(widths[0], widths[1]);
    // Whole numbers that differ are at least one apart, so a width one below a format's own still
    // holds the next format. The cases with "- 1" rely on this.
    ASSERT_GT(widths[1], widths[2]);
    ASSERT_GT(widths[2], widths[3]);
    QFont large = mFont;
    if (mFont.pointSizeF() > 0)
        large.setPointSizeF(mFont.pointSizeF() * 2);
    else
        large.setPixelSize(mFont.pixelSize() * 2);

    // Each format is tried at exactly its width and at one less, where the next must take over.
    // The last has nothing after it, so it also serves widths too small for it, down to 0.
    const struct {
        const char* name;
        int width;
        int format;
    } cases[] = {
        {"wider than the longest", widths[0] + 100, 0},
        {"just the longest", widths[0], 0},
        {"a point less", widths[0] - 1, 1},
        {"just medium, short", widths[1], 1},
        {"between short, short and medium, short", widths[1] - 1, 2},
        {"just short, short", widths[2], 2},
        {"a point less than short, short", widths[2] - 1, 3},
        {"just short, none", widths[3], 3},
        {"narrower than the shortest", widths[3] - 1, 3},
        {"no width", 0, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(delegate.TextForWidth(kDate, c.width, mFont).toStdString(), Text(kDate, c.format, false))
            << c.name;
        // Text and format are asked for separately and must agree on the choice.
        EXPECT_TRUE(delegate.FormatForWidth(kDate, c.width, mFont) ==
                    ResponsiveDateDelegate::kFormats[c.format])
            << c.name;
    }
    // The text is measured in the cell's font.
    EXPECT_NE(delegate.TextForWidth(kDate, widths[0], large).toStdString(), Text(kDate, 0, false));
    // With the width measured in the doubled font as well, the longest format fits again.
    EXPECT_EQ(delegate.TextForWidth(kDate, Width(kDate, 0, large), large).toStdString(),
              Text(kDate, 0, false));
}

TEST_F(ResponsiveDateDelegateTest, RelativeDaysFollowThePreferenceAsTheDelegateWasMade) {
    // Noon today and yesterday in UTC (Mac seconds start at a midnight); again if midnight passes.
    std::string today[2][4], yesterday[2][4], plain[4];
    // Each pass fills the arrays anew, and its results count only if the day has not changed by
    // its end.
    for (;;) {
        const SInt64 now = GetCurrentMacSeconds();
        // Dropping the seconds since midnight and adding half a day gives noon: 264200 is 3 days
        // and 5000 seconds, so noon is 259200 + 43200 = 302400. One kDay less is then noon of the
        // day before.
        const SInt64 noon = now - now % kDay + kDay / 2;
        for (bool relative : {false, true}) {
            ScopedPreference<bool> setting(UseRelativeDates, relative);
            const ResponsiveDateDelegate delegate(Qt::UserRole);
            // Later changes of the preference leave the delegate as it was made.
            UseRelativeDates.Set(!relative);
            EXPECT_EQ(delegate.Relative(), relative);
            for (int format = 0; format < 4; ++format) {
                // Measured on today's absolute text, so with relative days, or for yesterday, the
                // delegate may settle on another format than this one. That is why those results
                // are checked just for the word, and only today's absolute text as a whole.
                const int width = Width(noon, format, mFont);
                today[relative][format] = delegate.TextForWidth(noon, width, mFont).toStdString();
                yesterday[relative][format] = delegate.TextForWidth(noon - kDay, width, mFont).toStdString();
                plain[format] = Text(noon, format, false);
            }
        }
        // Dividing by kDay gives the number of the day, so two times on one day compare equal.
        if (GetCurrentMacSeconds() / kDay == now / kDay)
            break;
    }
    for (int format = 0; format < 4; ++format) {
        EXPECT_EQ(today[false][format], plain[format]);
        EXPECT_NE(today[true][format].find("Today"), std::string::npos) << today[true][format];
        EXPECT_EQ(today[false][format].find("Today"), std::string::npos) << today[false][format];
        EXPECT_NE(yesterday[true][format].find("Yesterday"), std::string::npos) << yesterday[true][format];
        EXPECT_EQ(yesterday[false][format].find("Yesterday"), std::string::npos) << yesterday[false][format];
    }
}

TEST_F(ResponsiveDateDelegateTest, AnEmptyCellShowsNothingButIsMeasuredWithTheSampleDate) {
    // The clock is read on both sides of the construction, because the delegate takes its sample
    // date, 365 days back, at some moment between the two.
    const SInt64 before = GetCurrentMacSeconds();
    const ResponsiveDateDelegate delegate(Qt::UserRole);
    const SInt64 after = GetCurrentMacSeconds();
    EXPECT_GE(delegate.SampleDate(), before - 365 * kDay);
    EXPECT_LE(delegate.SampleDate(), after - 365 * kDay);

    const SInt64 sample = delegate.SampleDate();
    for (int format = 0; format < 4; ++format) {
        // The width that just holds the format and the one below it, so both sides of each change
        // of format are compared. Date 0 stands for the empty cell.
        for (int width : {Width(sample, format, mFont), Width(sample, format, mFont) - 1}) {
            EXPECT_TRUE(delegate.FormatForWidth(0, width, mFont) ==
                        delegate.FormatForWidth(sample, width, mFont))
                << format << " " << width;
            EXPECT_TRUE(delegate.TextForWidth(0, width, mFont).isEmpty());
        }
    }
    // The format does follow the width while empty.
    EXPECT_TRUE(delegate.FormatForWidth(0, Width(sample, 0, mFont), mFont) ==
                ResponsiveDateDelegate::kFormats[0]);
    // Without any width the shortest format is still returned.
    EXPECT_TRUE(delegate.FormatForWidth(0, 0, mFont) == ResponsiveDateDelegate::kFormats[3]);
}

} // namespace
