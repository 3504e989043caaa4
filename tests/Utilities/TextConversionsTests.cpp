/*
 * Checks conversions between UTF-8, the preferred encoding, Mac OS Roman, Pascal strings, HFS
 * names and four-character codes, mostly by exact bytes. Many results depend on preferences, so a
 * test that needs a certain encoding or normalization form sets it through a ScopedPreference
 * before it converts. ErrorNumber turns a thrown TextEncodingError into its number. That number is
 * -21019 when the target of the failing conversion is the preferred encoding, and -21020 when it
 * is another.
 */
#include <gtest/gtest.h>

#include "tests/Utilities/ScopedPreference.h"

#include <cstring>
#include <functional>
#include <string>

#include "Utilities/Preferences.h"
#include "Utilities/TextConversions.h"

namespace {

using Utilities::TextEncoding;
using Utilities::TextEncodingError;

// Zero stands for a run that threw nothing. An exception of an unrelated type is not caught here
// and fails the test, so a check for a number also demands the right type.
int ErrorNumber(const std::function<void()>& run) {
    try {
        run();
    } catch (const TextEncodingError& error) {
        return error.GetNumber();
    }
    return 0;
}

TEST(TextConversions, FromThePreferredEncodingNeverThrows) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all += char(byte);
    for (unsigned int preferred : {0x08000100u, 0x0201u, 0x0820u, 0x0A01u}) {
        ScopedPreference<unsigned int> encoding(PreferredEncoding, preferred);
        // Each round rotates the 256 bytes seven places further, so that the text begins and ends
        // with other bytes: start 7 gives 0x07 to 0xFF, then 0x00 to 0x06.
        for (size_t start = 0; start < all.size(); start += 7)
            EXPECT_NO_THROW(TranscodeFromPreferredEncoding(all.substr(start) + all.substr(0, start)))
                << preferred;
    }
    {
        ScopedPreference<unsigned int> encoding(PreferredEncoding, 0x08000100);
        EXPECT_EQ(TranscodeFromPreferredEncoding("\xC3\xA9"), "\xC3\xA9");
        // A lone 0x8E is not valid UTF-8, so the conversion falls back to Mac OS Roman, where it
        // is e acute. The variant ending in Only has no such fallback and throws.
        EXPECT_EQ(TranscodeFromPreferredEncoding("\x8E"),
                  "\xC3\xA9"); // Mac OS Roman
        // The target, UTF-8, is the preferred encoding here.
        EXPECT_EQ(ErrorNumber([] { TranscodeFromPreferredEncodingOnly("\x8E"); }), -21019);
    }
}

TEST(TextConversions, ToThePreferredEncoding) {
    ScopedPreference<unsigned int> encoding(PreferredEncoding,
                                            0x0201); // ISO Latin 1: no euro sign, no kana
    const std::string text = "a\xE2\x82\xAC\xC3\xA9\xE3\x81\x82"
                             "b";
    EXPECT_EQ(ErrorNumber([&] { TranscodeToPreferredEncoding(text); }), -21019);
    EXPECT_EQ(TranscodeToPreferredEncoding("\xC3\xA9"), "\xE9");
    // One underscore replaces a whole character, not each of its bytes: the three bytes of the
    // euro sign become one, and so do the three of the kana, while e acute has a place in Latin 1.
    EXPECT_EQ(TranscodeToPreferredEncodingLossy(text), "a_\xE9_b");
    EXPECT_EQ(TranscodeToPreferredEncodingLossy(""), "");
    EXPECT_EQ(TranscodeToPreferredEncodingLossy(std::string("a\0b", 3)), "a");
    // Being lossy covers characters that the target lacks, not malformed input: a lead byte
    // without its second byte still throws.
    EXPECT_EQ(ErrorNumber([] { TranscodeToPreferredEncodingLossy("\xC3"); }), -21020);

    ScopedPreference<unsigned int> japanese(PreferredEncoding, 0x0820); // ISO-2022-JP
    // ISO-2022-JP is stateful. Escape $B switches to the two-byte set, $" is the kana, and Escape
    // (B must return to ASCII before the underscore, or the underscore would be read as half of a
    // two-byte character.
    EXPECT_EQ(TranscodeToPreferredEncodingLossy("\xE3\x81\x82\xC3\xA9"), "\x1B$B$\"\x1B(B_");
}

TEST(TextConversions, NamedConversions) {
    // The failures below are of a target other than the preferred encoding (-21020).
    ScopedPreference<unsigned int> latin1(PreferredEncoding, 0x0201);
    const unsigned char macRoman[] = {2, 0x8E, 0xDB};
    const unsigned char utf8[] = {2, 0xC3, 0xA9};
    EXPECT_EQ(StringFromPascalString(macRoman), "\x8E\xDB");
    EXPECT_EQ(UTF8FromPascalString(macRoman), "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(UTF8FromPascalString(utf8), "\xC3\xA9");
    EXPECT_EQ(TranscodeFromMacRoman("\xF0"), "\xEF\xA3\xBF");
    EXPECT_EQ(TranscodeFromDefaultEncodings("\x8E"), "\xC3\xA9");
    EXPECT_EQ(TranscodeFromEncoding("\x82\xA0", TextEncoding(kCFStringEncodingShiftJIS)), "\xE3\x81\x82");
    EXPECT_EQ(TranscodeFromEncoding("\xFF", TextEncoding(kCFStringEncodingASCII)),
              "\xCB\x87"); // Mac OS Roman
    EXPECT_EQ(ErrorNumber([] { TranscodeFromEncodingOnly("\xFF", TextEncoding(kCFStringEncodingASCII)); }),
              -21020);
    // The units come out low byte first and without a byte order mark: U+1F600 is the pair D83D
    // DE00, stored as 3D D8 00 DE. The expected string needs its length of 6 because it holds zero
    // bytes.
    EXPECT_EQ(TranscodeUTF8ToUTF16("a\xF0\x9F\x98\x80"), std::string("a\0\x3D\xD8\x00\xDE", 6));
    EXPECT_EQ(UTF8FromCFString(CFStringFromUTF8("e\xCC\x81")), "\xC3\xA9");
    EXPECT_EQ(ErrorNumber([] { CFStringFromUTF8("\xC3"); }), -21020);
    {
        ScopedPreference<unsigned int> encoding(PreferredEncoding, 0x08000100);
        EXPECT_EQ(ErrorNumber([] { CFStringFromUTF8("\xC3"); }), -21019);
    }
    const UniChar name[] = {'n', 0xE9};
    EXPECT_EQ(HFSNameToString(name, 2, TextEncoding(kCFStringEncodingMacRoman)), "n\x8E");
}

TEST(TextConversions, PascalBuffersInPlace) {
    // The failures below are of a target other than the preferred encoding (-21020).
    ScopedPreference<unsigned int> latin1(PreferredEncoding, 0x0201);
    // Byte 0 is the length, and the size passed counts it too. The text shrinks from three bytes
    // to two and then grows back in the same storage.
    unsigned char buffer[8] = {3, 'a', 0xC3, 0xA9};
    EXPECT_EQ(PascalStringFromUTF8ToMacRoman(buffer, sizeof buffer), buffer);
    EXPECT_EQ(std::string(buffer, buffer + 3), "\x02"
                                               "a\x8E");
    EXPECT_EQ(PascalStringFromMacRomanToUTF8(buffer, sizeof buffer), buffer);
    EXPECT_EQ(std::string(buffer, buffer + 4), "\x03"
                                               "a\xC3\xA9");

    // Failures leave the buffer as it was.
    unsigned char kana[8] = {3, 0xE3, 0x81, 0x82};
    EXPECT_EQ(ErrorNumber([&] { PascalStringFromUTF8ToMacRoman(kana, sizeof kana); }), -21020);
    EXPECT_EQ(std::string(kana, kana + 4), "\x03\xE3\x81\x82");
    unsigned char small[4] = {3, 0xDB, 0xDB, 0xDB}; // three euro signs need nine bytes
    EXPECT_EQ(ErrorNumber([&] { PascalStringFromMacRomanToUTF8(small, sizeof small); }), -21020);
    EXPECT_EQ(std::string(small, small + 4), "\x03\xDB\xDB\xDB");

    unsigned char shiftJIS[8] = {2, 0x82, 0xA0};
    PascalStringFromEncodingToUTF8(shiftJIS, TextEncoding(kCFStringEncodingShiftJIS), sizeof shiftJIS);
    EXPECT_EQ(std::string(shiftJIS, shiftJIS + 4), "\x03\xE3\x81\x82");

    unsigned char copy[4] = {};
    EXPECT_EQ(PascalStringFromString(std::string("\xFF\x00z", 3), copy, sizeof copy), copy);
    EXPECT_EQ(std::string(copy, copy + 4), std::string("\x03\xFF\x00z", 4));
    EXPECT_NE(ErrorNumber([&] { PascalStringFromString("abcd", copy, sizeof copy); }), 0);
}

TEST(TextConversions, HFSNames) {
    UInt16 length = 99;
    UniChar units[255];
    // A longer name is refused, not cut into another item's name.
    EXPECT_EQ(UTF8ToHFSName(std::string(255, 'x').c_str(), &length, units), noErr);
    EXPECT_EQ(length, 255);
    EXPECT_EQ(units[254], 'x');
    EXPECT_EQ(UTF8ToHFSName(std::string(300, 'x').c_str(), &length, units), errFSNameTooLong);
    EXPECT_EQ(length, 0);
    // The limit counts UTF-16 units: the last character takes a surrogate pair, which makes 254 +
    // 2 = 256, one too many.
    EXPECT_EQ(UTF8ToHFSName((std::string(254, 'x') + "\xF0\x9F\x98\x80").c_str(), &length, units),
              errFSNameTooLong);
    EXPECT_EQ(UTF8ToHFSName("n\xC3\xA9", &length, units), noErr);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(units[1], 0xE9);
    EXPECT_EQ(UTF8ToHFSName("\xC3", &length, units), -8757);
    EXPECT_EQ(length, 0);

    // The destination takes 3 bytes a unit and one more, also when decomposing
    // lengthens the name.
    const UniChar name[] = {'a', 0xE9};
    char buffer[8];
    std::memset(buffer, 0x7F, sizeof buffer);
    HFSNameToUTF8CString(2, name, buffer);
    EXPECT_STREQ(buffer, "a\xC3\xA9");
    // Form 0 decomposes. One unit grants 3 + 1 = 4 bytes, but the decomposed name needs 6 and a
    // terminator, so it must be refused although this array of 8 would hold it. The 0x7F filling
    // shows that nothing was written at its start.
    ScopedPreference<unsigned int> form(PreferredNormalizationForm, 0);
    const UniChar greek[] = {0x0390}; // iota with dialytika and tonos: six bytes decomposed
    std::memset(buffer, 0x7F, sizeof buffer);
    try {
        HFSNameToUTF8CString(1, greek, buffer);
        ADD_FAILURE() << "a name longer than its buffer must be refused";
    } catch (const OSError& error) {
        EXPECT_EQ(error.GetNumber(), errFSNameTooLong);
    }
    EXPECT_EQ(buffer[0], 0x7F);
}

TEST(TextConversions, FourCharacterCodes) {
    EXPECT_EQ(OSTypeFromString("TEXT"), OSType(0x54455854));
    EXPECT_EQ(OSTypeFromString("ab"), OSType(0x61620000));
    EXPECT_EQ(OSTypeFromString(""), OSType(0));
    EXPECT_EQ(OSTypeFromString("TEXTS"), OSType(0x54455854));
    // Shorter after conversion: the bytes behind it are zero, not what the UTF-8
    // left there.
    EXPECT_EQ(OSTypeFromString("\xC3\xA9"), OSType(0x8E000000));
    EXPECT_EQ(ErrorNumber([] { OSTypeFromString("\xE3\x81\x82"); }), -21020);
    EXPECT_NE(ErrorNumber([] { OSTypeFromString(std::string(256, 'x')); }), 0);

    EXPECT_EQ(StringFromOSType(0x54455854), "TEXT");
    EXPECT_EQ(StringFromOSType(0x8E616263), "\xC3\xA9"
                                            "abc");
    // The code made of four question marks becomes four zero bytes, and is not among the codes of
    // the round trip below.
    EXPECT_EQ(StringFromOSType(0x3F3F3F3F), std::string(4, '\0'));
    // 0x8E616263 grows to five bytes of UTF-8 and must shrink to four again; 0x00000001 holds zero
    // bytes that must not end the text early.
    for (OSType code : {OSType(0x54455854), OSType(0x8E616263), OSType(0x00000001)})
        EXPECT_EQ(OSTypeFromString(StringFromOSType(code)), code);
}

TEST(TextConversions, StringTests) {
    struct Case {
        const char* text;
        bool empty, whitespace;
    } cases[] = {
        {"", true, true},
        {" ", false, true},
        {" \t\r\n\xC2\xA0\xE2\x80\xA8\xC2\x85", false, true},
        {" a ", false, false},
        {"\xE2\x80\x8B", false, false}, // zero-width space is no white space
    };
    for (const Case& c : cases) {
        Utilities::CFStringRef string = Utilities::MakeCFString(c.text);
        EXPECT_EQ(OST_isEmptyString(string.get()), c.empty) << c.text;
        EXPECT_EQ(OST_isNotEmptyString(string.get()), !c.empty) << c.text;
        EXPECT_EQ(OST_isWhitespaceString(string.get()), c.whitespace) << c.text;
        EXPECT_EQ(OST_isNotWhitespaceString(string.get()), !c.whitespace) << c.text;
    }
    // With null both a test and its negated partner answer false, so neither may be replaced by
    // the negation of the other.
    EXPECT_FALSE(OST_isEmptyString(nullptr));
    EXPECT_FALSE(OST_isNotEmptyString(nullptr));
    EXPECT_FALSE(OST_isWhitespaceString(nullptr));
    EXPECT_FALSE(OST_isNotWhitespaceString(nullptr));

    EXPECT_TRUE(IsASCII("", 0));
    EXPECT_TRUE(IsASCII("abc\x7F", 4));
    EXPECT_FALSE(IsASCII("ab\x80", 3));
    // A byte of 128 or more at every place of the words and of the tail, against a byte-by-byte look.
    for (size_t size = 1; size <= 20; ++size)
        for (size_t at = 0; at < size; ++at)
            for (const char high : {'\x80', '\xFF', '\xC3'}) {
                std::string text(size, 'a');
                text[at] = high;
                EXPECT_FALSE(IsASCII(text.data(), text.size())) << size << " " << at;
                // The high byte now lies just past the given length and must not count; with at 0
                // the range is empty and passes.
                EXPECT_TRUE(IsASCII(text.data(), at)) << size << " " << at;
            }
}

TEST(TextConversions, HooksAnswerParameterError) {
    EXPECT_EQ(ResolveObjectSpecifier(nullptr, nullptr), paramErr);
    EXPECT_EQ(SuspendCurrentAppleEvent(), paramErr);
}

} // namespace
