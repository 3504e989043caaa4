/*
 * Checks the C string helpers for copying, comparing, searching, reading numbers, formatting
 * addresses, checksums and Pascal strings, along with the high-byte scrambling, the Option key
 * test and the URL test. Most tests walk a table of cases whose expected values include the exact
 * return value. Functions that write to a caller's buffer are checked for their result and, in the
 * copy tests, for bytes written past the given size. The keyboard and URL tests install a
 * process-wide callback and must remove it again, so that later tests do not meet it.
 */
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Keyboard.h"
#include "Utilities/XorHighChars.h"
#include "Utilities/utility.h"

namespace {

const std::string kGuard = "####";

// A destination of size bytes followed by guard bytes, to see that nothing is written past size.
struct Destination {
    // The initial text with its NUL has to fit within size, because the guard is copied in
    // afterwards and would overwrite anything longer. An empty initial text still writes a NUL at
    // the start, so Text gives "" before the function under test has run.
    explicit Destination(size_t size, const std::string& initial = "")
        : size(size), bytes(size + kGuard.size(), '@') {
        std::memcpy(bytes.data(), initial.c_str(), initial.size() + 1);
        std::memcpy(bytes.data() + size, kGuard.data(), kGuard.size());
    }
    char* data() { return bytes.data(); }
    std::string Text() const { return std::string(bytes.data()); }
    bool GuardIntact() const { return std::string(bytes.data() + size, kGuard.size()) == kGuard; }

    size_t size;
    std::vector<char> bytes;
};

// The first byte of a Pascal string is its length and the characters follow without a terminator,
// so the length is taken from p[0] and not searched for.
std::string PascalText(const unsigned char* p) {
    return std::string(reinterpret_cast<const char*>(p + 1), p[0]);
}

// copy_cstring, append_cstring, copy_cstring_line

TEST(CStringCopy, BoundedCopyNeverEndsInsideAUTF8Character) {
    // The size includes the NUL and the result is the number of source bytes left out. With size 3
    // there is room for two bytes of "a\xC3\xA9", but the second would be half a character, so
    // just "a" is copied and 2 is returned. In "\x8E\x8F\x90" no lead byte starts a character, so
    // the cut falls at the byte limit.
    struct Case {
        const char* source;
        size_t size;
        std::string copy;
        size_t result;
    } cases[] = {
        {"a\xC3\xA9", 3, "a", 2},
        {"a\xC3\xA9", 4, "a\xC3\xA9", 0},
        {"a\xC3\xA9", 2, "a", 2},
        {"\xE2\x82\xAC!", 3, "", 4}, // a three-byte character that does not fit
        {"\xC3\xA9\xC3\xA9", 4, "\xC3\xA9", 2},
        {"hello", 1, "", 5},
        {"", 1, "", 0},
        {"hello", 6, "hello", 0},
        // Mac OS Roman (not UTF-8) is cut at the byte.
        {"caf\x8E\x8F", 5, "caf\x8E", 1},
        {"\x8E\x8F\x90", 3, "\x8E\x8F", 1},
    };
    for (const auto& c : cases) {
        Destination destination(c.size);
        EXPECT_EQ(copy_cstring(destination.data(), c.source, c.size), c.result) << c.source << " " << c.size;
        EXPECT_EQ(destination.Text(), c.copy) << c.source << " " << c.size;
        EXPECT_TRUE(destination.GuardIntact()) << c.source << " " << c.size;
    }
}

TEST(CStringCopy, AppendCountsTheTextAlreadyThereAndWhatDidNotFit) {
    // The result adds the length of the text already there to the source bytes that did not fit.
    // Appending "xyz" to "ab" with size 4 has room for one byte, so the result is 2 + 2 = 4; with
    // size 6 everything fits and it is 2.
    struct Case {
        const char* initial;
        const char* source;
        size_t size;
        std::string text;
        size_t result;
    } cases[] = {
        {"ab", "xyz", 4, "abx", 4},     {"ab", "xyz", 6, "abxyz", 2}, {"", "xyz", 3, "xy", 1},
        {"ab", "\xC3\xA9", 4, "ab", 4}, // room for one byte only: the character is left out
        {"ab", "xyz", 3, "ab", 5},      // room for the NUL only
    };
    for (const auto& c : cases) {
        Destination destination(c.size, c.initial);
        EXPECT_EQ(append_cstring(destination.data(), c.source, c.size), c.result)
            << c.initial << "+" << c.source;
        EXPECT_EQ(destination.Text(), c.text) << c.initial << "+" << c.source;
        EXPECT_TRUE(destination.GuardIntact()) << c.initial << "+" << c.source;
    }

    // A text that already fills the given size is left alone, even when the buffer is larger.
    char buffer[16] = "abcd";
    // Here the result is the length of the existing text alone, 4 and not 4 + 3, and it is the
    // same when the given size is smaller than that text.
    EXPECT_EQ(append_cstring(buffer, "xyz", 4), 4u);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(append_cstring(buffer, "xyz", 3), 4u);
    EXPECT_STREQ(buffer, "abcd");
}

TEST(CStringCopy, LineCopyStopsAtTheLineEnd) {
    // The result counts the source bytes not copied, including the line end and whatever follows
    // it. "one\rtwo\n" stops at the CR after three bytes and gives 5. When the size ends the copy
    // first, the rest of the line counts too: "abcdef\r\n" with size 4 copies three of eight bytes
    // and gives 5.
    struct Case {
        const char* source;
        size_t size;
        std::string copy;
        size_t result;
    } cases[] = {
        {"USER anna\r\n", 64, "USER anna", 2}, {"one\ntwo", 64, "one", 4},
        {"one\rtwo\n", 64, "one", 5},          {"\r\n", 64, "", 2},
        {"last line", 64, "last line", 0},     {"abcdef\r\n", 4, "abc", 5},
        {"a\xC3\xA9\r\n", 3, "a", 4},     // cut for size inside a character
        {"\xC3\xA9\n", 3, "\xC3\xA9", 1}, // stopped by the LF when the buffer is just full
        {"caf\x8E\x8F\r\n", 5, "caf\x8E", 3},
    };
    for (const auto& c : cases) {
        Destination destination(c.size);
        EXPECT_EQ(copy_cstring_line(destination.data(), c.source, c.size), c.result) << c.source;
        EXPECT_EQ(destination.Text(), c.copy) << c.source;
        EXPECT_TRUE(destination.GuardIntact()) << c.source;
    }
}

// compare_nocase, compare_nocase_n

TEST(CStringCompare, FoldsASCIILettersOnlyAndComparesHighBytesSigned) {
    // The result is the difference of the first two bytes that differ after folding, with the NUL
    // as 0, and not just a sign: "a" against "B" gives 'a' - 'b' = -1. '[' and '{' are 32 apart
    // like the two cases of a letter, so they would compare equal if the folding did not test for
    // letters.
    struct Case {
        const char* a;
        const char* b;
        int result;
    } cases[] = {
        {"Hello", "hELLO", 0},
        {"", "", 0},
        {"abc", "abd", -1},
        {"a", "B", -1},
        {"abc", "ab", 'c'},
        {"ab", "ABC", -'c'},
        {"[", "{", '[' - '{'},                  // only letters fold
        {"\xC3\xA9", "e", -61 - 'e'},           // 0xC3 is -61 as a signed byte
        {"e", "\xC3\xA9", 'e' + 61},            //
        {"\xC3\x84", "\xC3\xA4", -124 - (-92)}, // no folding outside ASCII
        {"x\xC3\xA9", "X", -61},                // a high byte ranks before the end of the text
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare_nocase(c.a, c.b), c.result) << c.a << " / " << c.b;
}

TEST(CStringCompare, BoundedComparisonLooksAtNoMoreThanNBytes) {
    // The limit counts bytes, not characters: with n = 1 the two accented letters compare equal on
    // their shared first byte, and with n = 2 the second bytes give -87 - (-88) = 1. A limit of 0
    // makes any two texts equal.
    struct Case {
        const char* a;
        const char* b;
        size_t n;
        int result;
    } cases[] = {
        {"abcX", "ABCy", 3, 0},
        {"abcX", "ABCy", 4, 'x' - 'y'},
        {"ab", "AB", 10, 0}, // both end before n
        {"ab", "abc", 10, -'c'},
        {"abc", "xyz", 0, 0},
        {"\xC3\xA9", "\xC3\xA8", 1, 0},
        {"\xC3\xA9", "\xC3\xA8", 2, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compare_nocase_n(c.a, c.b, c.n), c.result) << c.a << " / " << c.b << " " << c.n;
}

// search_text, search_cstring

TEST(CStringSearch, SearchText) {
    // The result is an index into the whole text, not relative to start, or -1. An empty pattern
    // matches at start, even when start lies beyond end. "abab" in "abaabab" has to resume after a
    // partial match to be found at 3. In "aaa aa" the whole-word search rejects 0 and 1, which
    // have a letter beside them, and goes on to 4.
    struct Case {
        const char* pattern;
        const char* text;
        long start;
        long end; // -1: the text's length
        bool caseSensitive;
        bool wholeWord;
        long result;
    } cases[] = {
        {"cat", "concatenate", 0, -1, true, false, 3},
        {"cat", "concatenate", 0, -1, true, true, -1},
        {"cat", "the cat.", 0, -1, true, false, 4},
        {"cat", "the cat.", 0, -1, true, true, 4},
        {"aab", "aaab", 0, -1, true, false, 1},
        {"abab", "abaabab", 0, -1, true, false, 3},
        {"", "abc", 2, -1, true, false, 2},
        {"", "abc", 5, 3, true, true, 5},
        {"a", "abc", 3, 3, true, false, -1},
        {"a", "abc", 2, 1, true, false, -1},
        {"CAT", "concatenate", 0, -1, false, false, 3},
        {"CAT", "concatenate", 0, -1, true, false, -1},
        {"cat", "concatenate", 4, -1, true, false, -1},
        {"cat", "concatenate", 0, 5, true, false, -1}, // the match must complete before end
        {"cat", "cats cat", 0, -1, true, true, 5},
        {"cat", "xcat", 1, -1, true, true, -1}, // the byte before start counts
        {"cat", "cats", 0, 3, true, true, 0},   // the byte at end does not
        {"ab", "abc ab", 0, -1, true, true, 4},
        {"aa", "aaa aa", 0, -1, true, true, 4},
        {"cat", "a_cat_b", 0, -1, true, true, 2}, // an underscore is no letter or digit
    };
    for (const auto& c : cases) {
        // The -1 stands for the text's length in this table only and is replaced here, so
        // search_text receives a real end.
        long end = c.end < 0 ? static_cast<long>(std::strlen(c.text)) : c.end;
        EXPECT_EQ(search_text(c.pattern, c.text, c.start, end, c.caseSensitive, c.wholeWord), c.result)
            << c.pattern << " in " << c.text << " from " << c.start << " to " << end
            << (c.caseSensitive ? " case-sensitive" : "") << (c.wholeWord ? " whole word" : "");
    }
}

TEST(CStringSearch, SearchCStringGivesOnlyIndexesThatFitSixteenBits) {
    EXPECT_EQ(search_cstring("cat", "the cat.", true, true), 4);
    EXPECT_EQ(search_cstring("dog", "the cat.", false, false), -1);
    EXPECT_EQ(search_cstring("", "the cat.", false, false), 0);

    // The text puts "yz" at 32767, the largest signed 16-bit value, which is still returned. One
    // more 'x' moves it to 32768, and the match is then reported as -1.
    std::string text(32767, 'x');
    EXPECT_EQ(search_cstring("yz", (text + "yz").c_str(), true, false), 32767);
    text += "xyz";
    EXPECT_EQ(search_cstring("yz", text.c_str(), true, false), -1);
}

// extract_quoted_text

TEST(CStringQuotedText, BetweenTheFirstAndTheLastQuote) {
    // Two double quotes are needed for them to count, and the text runs from the first to the
    // last, so inner quotes stay in it. With fewer, the same rule is tried with single quotes, and
    // a lone one as in "it's" gives nothing.
    struct Case {
        const char* line;
        bool found;
        std::string text;
    } cases[] = {
        {"257 \"/home/anna\" is the current directory", true, "/home/anna"},
        {"257 \"/a \"quoted\" dir\" created", true, "/a \"quoted\" dir"},
        {"257 \"x 'abc' y", true, "abc"}, // one double quote: the single quotes count
        {"257 'it''s'", true, "it''s"},
        {"257 \"\"", true, ""},
        {"200 it's", false, ""},
        {"200 \"only one", false, ""},
        {"200 no quotes", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        // The quoted part is shorter than its line, so a buffer of the line's length plus the NUL
        // is enough. It is filled with '@' so that a line without quoted text can be seen to leave
        // the destination unchanged.
        std::vector<char> destination(std::strlen(c.line) + 1, '@');
        destination.back() = '\0';
        std::string before(destination.data());
        EXPECT_EQ(extract_quoted_text(c.line, destination.data()), c.found) << c.line;
        EXPECT_EQ(std::string(destination.data()), c.found ? c.text : before) << c.line;
    }
}

// get_number, get_long_number

TEST(CStringNumbers, ReadsNumbersInTurn) {
    const char* reply = "213 1048576";
    // The index goes in as the place to start and comes back just behind the last digit read, so
    // repeated calls walk through the reply. At the end of the text the number is 0 and the index
    // stays at 11.
    SInt16 index = 0;
    EXPECT_EQ(get_number(reply, &index), 213);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(get_number(reply, &index), 1048576);
    EXPECT_EQ(index, 11);
    EXPECT_EQ(get_number(reply, &index), 0);
    EXPECT_EQ(index, 11);

    const char* passive = "227 Entering Passive Mode (192,168,1,2,4,1)";
    SInt16 at = 0;
    std::vector<SInt64> numbers;
    // The calls skip the words, the bracket and the commas by themselves, so the caller needs no
    // parsing between the numbers.
    for (int i = 0; i < 7; ++i)
        numbers.push_back(get_long_number(passive, &at));
    EXPECT_EQ(numbers, (std::vector<SInt64>{227, 192, 168, 1, 2, 4, 1}));
}

TEST(CStringNumbers, EdgesOfANumber) {
    // A number too large for 64 bits stops at INT64_MAX, but its remaining digits are still
    // consumed, as the end index 23 shows. Reading stops when the index reaches 32767: after 32766
    // spaces just the 4 of "42" is read. The literal with the accented letter is split because a
    // hex escape would otherwise take the digits 34 as its own.
    struct Case {
        std::string text;
        SInt16 start;
        SInt64 number;
        SInt16 end;
    } cases[] = {
        {"no digits", 0, 0, 9},
        {"", 0, 0, 0},
        {"x12y", 0, 12, 3},
        {"x12y", 2, 2, 3},
        {"12\xC3\xA9"
         "34",
         0, 12, 2},
        {"007", 0, 7, 3},
        {"9223372036854775807", 0, INT64_MAX, 19},
        {"9223372036854775808 1", 0, INT64_MAX, 19}, // beyond 64 bits
        {"99999999999999999999999", 0, INT64_MAX, 23},
        {std::string(32765, ' ') + "42", 0, 42, 32767},
        {std::string(32766, ' ') + "42", 0, 4, 32767}, // the index can go no further
        {std::string(40000, ' ') + "42", 0, 0, 32767},
    };
    for (const auto& c : cases) {
        SInt16 index = c.start;
        EXPECT_EQ(get_number(c.text.c_str(), &index), c.number) << c.text.substr(0, 30);
        EXPECT_EQ(index, c.end) << c.text.substr(0, 30);
        // A null index means reading from the start of the text, so the comparison holds just for
        // the cases that start at 0.
        if (c.start == 0) {
            EXPECT_EQ(get_number(c.text.c_str(), nullptr), c.number) << c.text.substr(0, 30);
        }
    }
    EXPECT_EQ(get_number("port 21", nullptr), 21);
    // 4294967296 is 2 to the power of 32, so a result cut to 32 bits would be 0.
    EXPECT_EQ(get_long_number("size 4294967296", nullptr), 4294967296LL);
}

// format_port_argument, format_ip_address

TEST(CStringAddresses, PortArgumentAndDottedAddress) {
    // The address is written from its highest byte down, and the port as its high and low byte:
    // 1025 is 4 * 256 + 1 and becomes "4,1". A high byte of zero is still written, as in "0,21".
    // The last case gives the longest texts, 23 and 15 characters before the NUL.
    struct Case {
        UInt32 address;
        UInt16 port;
        std::string portArgument;
        std::string dotted;
    } cases[] = {
        {0xC0A80102, 1025, "192,168,1,2,4,1", "192.168.1.2"},
        {0x7F000001, 21, "127,0,0,1,0,21", "127.0.0.1"},
        {0, 0, "0,0,0,0,0,0", "0.0.0.0"},
        {0xFFFFFFFF, 65535, "255,255,255,255,255,255", "255.255.255.255"},
    };
    for (const auto& c : cases) {
        // Exactly the documented sizes, on the heap, so that a longer write is caught.
        std::vector<char> portArgument(kPortArgumentSize);
        format_port_argument(portArgument.data(), c.address, c.port);
        EXPECT_EQ(std::string(portArgument.data()), c.portArgument);

        std::vector<char> dotted(kIPAddressTextSize);
        // The return value is the length of the text without its NUL.
        EXPECT_EQ(format_ip_address(c.address, dotted.data()), static_cast<int>(c.dotted.size()));
        EXPECT_EQ(std::string(dotted.data()), c.dotted);
    }
}

// calc_crc16

TEST(CStringCRC, XmodemCRCContinuesAcrossPieces) {
    EXPECT_EQ(calc_crc16("123456789", 9, 0), 0x31C3);
    EXPECT_EQ(calc_crc16("A", 1, 0), 0x58E5);
    EXPECT_EQ(calc_crc16("", 0, 0x1234), 0x1234);
    // The third argument is the checksum so far. Feeding the result for "123" into the call for
    // "456789" must give the value of all nine digits in one call, and a piece of length 0 hands
    // the start value back.
    UInt16 first = calc_crc16("123", 3, 0);
    EXPECT_EQ(first, 0x9752);
    EXPECT_EQ(calc_crc16("456789", 6, first), 0x31C3);

    // These include bytes above 0x7F, which would turn negative as signed chars. No fixed value is
    // expected here, just that two pieces of two bytes agree with one call over all four.
    const unsigned char high[] = {0xFF, 0x80, 0x00, 0x7F};
    EXPECT_EQ(calc_crc16(high + 2, 2, calc_crc16(high, 2, 0)), calc_crc16(high, 4, 0));
}

// Pascal strings, optional_c_str

TEST(CStringPascal, ConversionsBothWays) {
    Str255 pascal;
    c_to_pstring(pascal, "hello");
    EXPECT_EQ(PascalText(pascal), "hello");
    char c[256];
    p_to_cstring(c, pascal);
    EXPECT_STREQ(c, "hello");

    c_to_pstring(pascal, "");
    EXPECT_EQ(pascal[0], 0);
    p_to_cstring(c, pascal);
    EXPECT_STREQ(c, "");

    // The longest Pascal string fills a 256-byte C buffer.
    std::string longest(255, 'x');
    // 255 characters are the most a single length byte can describe, and with the NUL they need
    // all 256 bytes of c.
    c_to_pstring(pascal, longest.c_str());
    p_to_cstring(c, pascal);
    EXPECT_EQ(std::string(c), longest);

    // A longer C string is cut to what a Pascal string holds.
    std::string tooLong(300, 'y');
    // The length has to be limited before it is stored: 300 put into one byte would become 44.
    c_to_pstring(pascal, tooLong.c_str());
    EXPECT_EQ(PascalText(pascal), std::string(255, 'y'));

    // In place, both ways.
    unsigned char buffer[256];
    std::strcpy(reinterpret_cast<char*>(buffer), "in place");
    // The text moves up by one byte to make room for the length, and the call after it moves it
    // down again. With source and destination the same, a plain forward copy on the way up would
    // overwrite characters before reading them, and on the way down the length must be read before
    // the first character replaces it.
    c_to_pstring(buffer, reinterpret_cast<char*>(buffer));
    EXPECT_EQ(PascalText(buffer), "in place");
    p_to_cstring(reinterpret_cast<char*>(buffer), buffer);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "in place");
}

TEST(CStringPascal, NumbersAsDecimalDigits) {
    struct Case {
        UInt64 number;
        std::string text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {1048576, "1048576"},
        {UINT64_MAX, "18446744073709551615"},
    };
    for (const auto& c : cases) {
        // The largest 64-bit number has 20 digits, so a Str255 has ample room for the cases here.
        Str255 pascal;
        num_to_pstring(c.number, pascal);
        EXPECT_EQ(PascalText(pascal), c.text);
    }
}

TEST(CStringPascal, OptionalCString) {
    EXPECT_STREQ(optional_c_str(boost::none), "");
    boost::optional<std::string> text(std::string("anna"));
    // This compares the pointers and not the texts: the result points into the string held by the
    // optional, so it may be used only while that string lives and is unchanged.
    EXPECT_EQ(optional_c_str(text), text->c_str());
}

// XorHighChars, xor_high_chars_c

TEST(XorHighChars, ChangesHighBytesOnlyAndIsItsOwnInverse) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all.push_back(static_cast<char>(byte));
    std::string scrambled = XorHighChars(all);
    // The loop below indexes both strings, so a different size has to end the test here.
    ASSERT_EQ(scrambled.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        if (i < 128) {
            EXPECT_EQ(scrambled[i], all[i]) << i;
        } else {
            EXPECT_NE(scrambled[i], all[i]) << i;
            // A changed byte must still be a high byte. Otherwise a second pass would leave it
            // alone and the original could not be restored.
            EXPECT_TRUE(static_cast<unsigned char>(scrambled[i]) & 0x80) << i;
        }
    }
    EXPECT_EQ(XorHighChars(scrambled), all);
    EXPECT_EQ(XorHighChars("plain ASCII text"), "plain ASCII text");
}

TEST(XorHighChars, InPlaceOnACString) {
    const std::string original = "p\xC3\xA4ssw\xC3\xB6rd";
    std::vector<char> text(original.begin(), original.end());
    text.push_back('\0');
    // High bytes stay high and so never become a NUL, which keeps the length of the C string the
    // same. The second call on the same buffer then brings the original back.
    EXPECT_EQ(xor_high_chars_c(text.data()), noErr);
    EXPECT_EQ(std::string(text.data()), XorHighChars(original));
    EXPECT_EQ(xor_high_chars_c(text.data()), noErr);
    EXPECT_EQ(std::string(text.data()), original);
}

// option_key_down

class KeyboardOptionKey : public testing::Test {
protected:
    // The provider is shared by the process, so it is removed after each of these tests, also when
    // a check has failed.
    void TearDown() override { Platform::SetKeyStateProvider(nullptr); }
};

// With no provider installed a key counts as up, both when asked by its code and through
// option_key_down.
TEST_F(KeyboardOptionKey, UpWithoutAProvider) {
    EXPECT_FALSE(Platform::IsKeyDown(58));
    EXPECT_FALSE(option_key_down());
}

TEST_F(KeyboardOptionKey, EitherOptionKeyCounts) {
    for (int held : {58, 61}) {
        // The provider reports a single key as held, so each round shows that one of the two codes
        // is enough without the other.
        Platform::SetKeyStateProvider([held](int keyCode) { return keyCode == held; });
        EXPECT_TRUE(option_key_down()) << held;
    }
    Platform::SetKeyStateProvider([](int keyCode) { return keyCode == 56; }); // shift
    EXPECT_FALSE(option_key_down());
    Platform::SetKeyStateProvider(nullptr);
    EXPECT_FALSE(option_key_down());
}

} // namespace

// ---- URL test ----------------------------------------------------------------------------------

namespace {

std::string sParsedText;
Utilities::TextEncodingList sParsedEncodings;

bool RecordingParser(const std::string& text, const Utilities::TextEncodingList& encodings) {
    sParsedText = text;
    sParsedEncodings = encodings;
    if (text == "throws")
        throw std::runtime_error("parser failed");
    return text.rfind("ftp://", 0) == 0;
}

} // namespace

TEST(CStringURL, AsksTheRemoteItemParserWithTheOneEncoding) {
    SetRemoteURLParser(RecordingParser);
    EXPECT_TRUE(is_parseable_url("ftp://host/", Utilities::encodingMacRoman));
    EXPECT_EQ(sParsedText, "ftp://host/");
    EXPECT_TRUE(sParsedEncodings.IsOnly(Utilities::encodingMacRoman));
    EXPECT_FALSE(is_parseable_url("not a url", Utilities::encodingUTF8));
    // A failure of the parser is logged and means "not a URL".
    EXPECT_FALSE(is_parseable_url("throws", Utilities::encodingUTF8));
    // This removes the parser for later tests and also sets up the last check: without one, the
    // same text that was accepted above is no URL.
    SetRemoteURLParser(nullptr);
    EXPECT_FALSE(is_parseable_url("ftp://host/", Utilities::encodingUTF8));
}
