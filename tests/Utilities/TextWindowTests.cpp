#include <gtest/gtest.h>

#include "tests/Utilities/ScopedPreference.h"

#include <cstring>
#include <string>
#include <utility>

#include "Utilities/Preferences.h"
#include "Utilities/TextWindow.h"

namespace {

using Utilities::TextWindowRef;

void AppendText(TextWindowRef& window, const std::string& bytes) {
    window.Append(bytes.data(), bytes.size());
}

TEST(TextWindow, AppendDecodesWithTheFallbacks) {
    struct Case {
        unsigned int preferred;
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {0x0201, "caf\xC3\xA9", "caf\xC3\xA9"},           // UTF-8 first, whatever is preferred
        {0x0201, "caf\xE9", "caf\xC3\xA9"},               // ISO Latin 1, the preferred encoding
        {0x0500, "\x80 5", "\xE2\x82\xAC 5"},             // Windows Latin 1: the euro sign
        {0x08000100, "caf\x8E", "caf\xC3\xA9"},           // preferred UTF-8 fails: Mac OS Roman
        {0x08000100, "\xE9t\xE9", "\xC3\x88t\xC3\x88"},   // Mac OS Roman again
        {0x0201, std::string("ab\0cd", 5), "ab"},         // the text ends at its first NUL
        {0x0201, "\x01 a\tb\r~\x7F", "\x01 a\tb\r~\x7F"}, // ASCII, control characters included, as it is
        {0x0201, "", ""},
    };
    for (const Case& c : cases) {
        ScopedPreference<unsigned int> encoding(PreferredEncoding, c.preferred);
        TextWindowRef window("Output", true);
        AppendText(window, c.bytes);
        EXPECT_EQ(window.Text(), c.shown) << c.preferred << " " << c.bytes;
    }
}

TEST(TextWindow, CopiesShareOneWindow) {
    TextWindowRef first("Transcript", true);
    EXPECT_TRUE(first.IsVisible());
    EXPECT_EQ(first.GetWindow().Title(), "Transcript");
    TextWindowRef copy = first;
    EXPECT_TRUE(copy == first);
    AppendText(copy, "one\r");
    copy.SetVisible(false);
    copy.SetTitle("Renamed");
    EXPECT_EQ(first.Text(), "one\r");
    EXPECT_FALSE(first.IsVisible());
    EXPECT_EQ(first.GetWindow().Title(), "Renamed");
    first.Show();
    EXPECT_TRUE(copy.IsVisible());

    TextWindowRef other("Transcript", false);
    EXPECT_TRUE(other != first);
    EXPECT_EQ(other.Text(), "");

    // A moved-from reference is empty: using it fails an assertion.
    TextWindowRef moved = std::move(copy);
    AppendText(moved, "two\r");
    EXPECT_EQ(first.Text(), "one\rtwo\r");
    EXPECT_THROW(copy.Length(), std::logic_error); // NOLINT(bugprone-use-after-move)
}

TEST(TextWindow, PruneCutsAtALineEndInTheKeptTail) {
    struct Case {
        std::string text;
        size_t maximum, keep;
        std::string left;
    };
    const Case cases[] = {
        {"abcdefghij", 10, 4, "abcdefghij"}, // exactly the maximum: kept whole
        {"ab\rcdefg\rhij", 10, 4, "hij"},    // through the CR in the tail
        {"ab\rcdefgh\nij", 10, 4, "ij"},     // LF counts too
        {"abcdefghi\r\r", 10, 4, "\r"},      // the first line end of the tail
        // No line end in the tail: the text is still cut to its tail, so it stays bounded.
        {"abcdefghijk", 10, 4, "hijk"},
        {"ab\xF0\x9F\x98\x80"
         "cdefghi",
         10, 8, "cdefghi"}, // a surrogate pair is not split
    };
    for (const Case& c : cases) {
        TextWindowRef window("Output", true);
        AppendText(window, c.text);
        window.Prune(c.maximum, c.keep);
        EXPECT_EQ(window.Text(), c.left) << c.text;
        EXPECT_LE(window.Length(), std::max(c.maximum, c.keep));
    }
}

TEST(TextWindow, ARunWithoutWindowsStaysInMemory) {
    Utilities::SetTextWindowFactory(nullptr);
    const Rect frame{0, 0, 100, 100};
    TextWindowRef window("Output", frame, false, true);
    window.GetWindow().SetExcludedFromWindowsMenu(true);
    EXPECT_TRUE(window.GetWindow().IsExcludedFromWindowsMenu());
    EXPECT_TRUE(window.IsVisible()); // the visible flag is not used
    window.ScrollToBeginning();
    AppendText(window, "x");
    EXPECT_EQ(window.Length(), 1u);
}

} // namespace
