#include <gtest/gtest.h>

#include "Utilities/utility.h"

namespace {

int Sign(int value) {
    return (value > 0) - (value < 0);
}

TEST(CompareNames, CollatesUnlessCaseSensitive) {
    struct Case {
        const char* a;
        const char* b;
        bool caseSensitive;
        int order;
    } cases[] = {
        {"file 9", "file 10", false, -1},
        {"file 10", "file 9", false, 1},
        {"Readme", "README", false, 0},
        {"\xC3\xA9", "e", false, 1},
        {"e\xCC\x81", "\xC3\xA9", false, 0}, // composition does not count
        {"\xEF\xBC\xA1", "a", false, 0},     // nor width
        {"a_b", "ab", false, -1},            // punctuation does
        {"", "", false, 0},
        {"Readme", "README", true, 1},
        {"file 9", "file 10", true, 1},
        {"\xC3\xA9", "e", true, 1},
        {"abc", "abc", true, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sign(compare_names(c.a, c.b, c.caseSensitive)), c.order)
            << c.a << " / " << c.b << (c.caseSensitive ? " (case-sensitive)" : "");
}

TEST(CompareNames, CollationWithCase) {
    // Digits still compare as numbers; case decides only between otherwise equal names.
    EXPECT_LT(collate_names("File9", "file10", true), 0);
    EXPECT_LT(collate_names("file9", "File9", true), 0);
    EXPECT_GT(collate_names("File9", "file9", true), 0);
    EXPECT_EQ(collate_names("File9", "file9", false), 0);
    EXPECT_EQ(collate_names("\xFF", "a", true), 1);
}

TEST(CompareNames, TextThatIsNotUTF8GivesOne) {
    EXPECT_EQ(compare_names("\xFF", "a", false), 1);
    EXPECT_EQ(compare_names("a", "\xFF", false), 1);
}

} // namespace
