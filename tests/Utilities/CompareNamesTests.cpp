/*
 * Checks the ordering of file names by compare_names and collate_names. Small tables fix the
 * expected results for case, accents, width, punctuation and numbers, and for bytes that are not
 * UTF-8. The broad test then builds a list of chosen, extreme and random names and compares
 * collate_names for each pair, with and without case, against a collator that ICUOrder sets up
 * directly. On the way it also checks TranscodeUTF8ToUTF16 for the ASCII names in the list.
 */
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include "Utilities/TextConversions.h"
#include "Utilities/utility.h"

namespace {

// Reduces a result to -1, 0 or 1, so that the tests depend on its direction and not on its size.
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
    // The same pair can change direction with the flag. Collated, "file 9" precedes "file 10"
    // because 9 is less than 10; case-sensitive, it follows, because the character 9 is greater
    // than 1.
    for (const Case& c : cases)
        EXPECT_EQ(Sign(compare_names(c.a, c.b, c.caseSensitive)), c.order)
            << c.a << " / " << c.b << (c.caseSensitive ? " (case-sensitive)" : "");
}

TEST(CompareNames, CollationWithCase) {
    // Digits still compare as numbers; case decides only between otherwise equal names.
    EXPECT_LT(collate_names("File9", "file10", true), 0);
    // Lower case comes first when nothing else tells the names apart.
    EXPECT_LT(collate_names("file9", "File9", true), 0);
    EXPECT_GT(collate_names("File9", "file9", true), 0);
    EXPECT_EQ(collate_names("File9", "file9", false), 0);
    // Compared without Sign: the value for text that is not UTF-8 is exactly 1.
    EXPECT_EQ(collate_names("\xFF", "a", true), 1);
}

// ICU's order of the names: the root collator with the settings of collate_names.
int ICUOrder(const std::string& a, const std::string& b, bool caseSensitive) {
    // ICU calls do nothing once the status holds a failure, so the single check at the end covers
    // the calls that take it.
    UErrorCode status = U_ZERO_ERROR;
    UCollator* collator = ucol_open("", &status);
    // Secondary strength looks at letters and accents; tertiary adds case.
    ucol_setStrength(collator, caseSensitive ? UCOL_TERTIARY : UCOL_SECONDARY);
    // With normalization, an accented letter and the same letter followed by a combining accent
    // compare equal.
    ucol_setAttribute(collator, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
    ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    // Spaces and punctuation count as characters of their own instead of being skipped, which
    // keeps "a_b" apart from "ab".
    ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    const int order =
        ucol_strcollUTF8(collator, a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), &status);
    ucol_close(collator);
    EXPECT_TRUE(U_SUCCESS(status));
    return order;
}

// ASCII names, which are ordered without ICU's collator, come in ICU's order: white space,
// punctuation and symbols, numbers by their value, letters; controls ignored; case only between
// otherwise equal names; digit runs too long for one number, and text beyond ASCII, ICU's own.
TEST(CompareNames, ASCIINamesCollateAsICUDoes) {
    std::vector<std::string> names = {"",
                                      "file 9",
                                      "file 10",
                                      "Readme",
                                      "README",
                                      "a_b",
                                      "ab",
                                      "abc",
                                      "File9",
                                      "file9",
                                      "file10",
                                      "top file 0.dat",
                                      "top file 2.dat",
                                      "folder 00",
                                      "folder 09",
                                      "sub folder",
                                      "part 07",
                                      "empty folder",
                                      "file 01.dat",
                                      "file 1.dat",
                                      "file 001",
                                      "0",
                                      "00",
                                      "000",
                                      "007",
                                      "7",
                                      "a0",
                                      "a00b",
                                      "a 1",
                                      "a-1",
                                      "a\x01"
                                      "1",
                                      "a1\x7f"
                                      "2",
                                      "a12",
                                      "\t",
                                      "\r",
                                      " ",
                                      "_",
                                      "~",
                                      "$",
                                      "caf\xC3\xA9",
                                      "\xC3\xA9",
                                      "e"};
    std::string every;
    // Starts at 1 because the names are passed as C strings, which a zero byte would end.
    for (int c = 1; c < 128; ++c)
        every += char(c);
    names.push_back(every);
    // ICU takes at most 254 digits as one number. These lie on both sides of that limit; the third
    // has 255 digits, but only 254 after its leading zero.
    names.push_back(std::string(254, '9'));
    names.push_back(std::string(255, '9'));
    names.push_back("0" + std::string(254, '9'));
    names.push_back("x" + std::string(300, '0') + "1");
    // The fixed seed gives the same names on each run, so a failure can be repeated.
    std::mt19937 random(5960);
    const std::string alphabet = "0123456789000aAbBzZ _-.,~$#\x01\x1f\x7f\t";
    for (int i = 0; i < 400; ++i) {
        std::string name(random() % 12, ' ');
        // Three characters in four come from the alphabet, whose extra zeros make leading zeros
        // frequent; the rest are any ASCII character but zero. Lengths run from 0 to 11.
        for (char& c : name)
            c = random() % 4 ? alphabet[random() % alphabet.size()] : char(1 + random() % 127);
        names.push_back(name);
    }
    for (const std::string& name : names) {
        bool ascii = true;
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // pass as ASCII.
        for (char c : name)
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (!ascii)
            continue;
        // ASCII's UTF-16 is its bytes, one unit each.
        const std::string utf16 = TranscodeUTF8ToUTF16(name);
        // Widening gives units in the machine's own byte order, so the transcoded text must have
        // that order too, and no byte order mark.
        const std::u16string widened(name.begin(), name.end());
        ASSERT_EQ(utf16, std::string(reinterpret_cast<const char*>(widened.data()), widened.size() * 2))
            << name;
    }
    // Each pair is tried both ways round and each name against itself, so reversed and equal
    // results are covered as well.
    for (const std::string& a : names)
        for (const std::string& b : names)
            for (const bool caseSensitive : {false, true})
                ASSERT_EQ(Sign(collate_names(a.c_str(), b.c_str(), caseSensitive)),
                          ICUOrder(a, b, caseSensitive))
                    << "\"" << a << "\" / \"" << b << "\"" << (caseSensitive ? " (case-sensitive)" : "");
}

// The result is 1 whichever side holds the bad text, so swapping the names does not reverse it.
TEST(CompareNames, TextThatIsNotUTF8GivesOne) {
    EXPECT_EQ(compare_names("\xFF", "a", false), 1);
    EXPECT_EQ(compare_names("a", "\xFF", false), 1);
}

} // namespace
