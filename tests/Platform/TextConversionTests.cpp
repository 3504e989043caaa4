/*
 * Checks text conversion at two levels: the CFString functions, and the Platform functions for
 * encoding, normalizing, lower-casing and collating. Expected results are either written out as
 * bytes in tables of cases or computed by calling ICU directly on the same text. Most CFString
 * cases go through Make, Decode and Encode, which build a string from bytes, convert it and
 * release it, so a case is just bytes in and bytes out. Ranges and converted counts are in UTF-16
 * units, while limits and used sizes are in bytes; mixing the two up is the easiest mistake to
 * make in a new case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "Platform/CoreFoundation.h"
#include "Platform/TextConversion.h"

namespace {

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// UTF-16 with the host's byte order stated in the number. Unlike 0x0100, it is expected to come
// out without a byte order mark even when one is asked for.
const CFStringEncoding kHostUTF16 = 0x14000100;
#else
const CFStringEncoding kHostUTF16 = 0x10000100;
#endif

// The encodings a user may choose.
const CFStringEncoding kSupported[] = {
    0x0000, 0x0500, 0x8000100, 0x0201, 0x0202, 0x0203, 0x0204, 0x0205, 0x0206, 0x0207, 0x0208,
    0x0209, 0x020A, 0x020B,    0x020D, 0x020E, 0x020F, 0x0820, 0x0920, 0x0A01, 0x0A02, 0x0A03,
    0x0930, 0x0A05, 0x0632,    0x0840, 0x0628, 0x0A06, 0x0423, 0x0003, 0x0422, 0x0506, 0x0505,
    0x0503, 0x0502, 0x0007,    0x041D, 0x0501, 0x001D, 0x0508, 0x0504, 0x0507, 0x0A08,
};
// These must all be available, whereas kSupported has two that are not. The maximum size test runs
// over both lists.
const CFStringEncoding kOthers[] = {0x0600,     0x0100,     0x10000100, 0x14000100, 0x0c000100,
                                    0x18000100, 0x1c000100, 0x0006,     0x0023,     0x0940,
                                    0x0400,     0x0410,     0x0413};

// Returns null when the bytes are not valid in the encoding; otherwise the caller releases the
// string. The size is passed along, so zero bytes count as text.
CFStringRef Make(const std::string& bytes, CFStringEncoding encoding) {
    return CFStringCreateWithBytes(reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()),
                                   encoding);
}

// Decodes, or "(none)".
std::string Decode(const std::string& bytes, CFStringEncoding encoding) {
    CFStringRef string = Make(bytes, encoding);
    // A null string has to stay distinct from an empty one: no bytes at all decode to "", not to
    // "(none)".
    if (!string)
        return "(none)";
    std::string text = CFStringGetUTF8(string);
    CFRelease(string);
    return text;
}

// The two sizes differ in unit: "e", a combining acute and "a" in Mac Roman give converted 3 but
// only two bytes.
struct Encoded {
    CFIndex converted;
    std::string bytes;
};

// Converts the whole text into a buffer of limit bytes, then measures the same conversion without
// a buffer and compares the two. A lossByte of 0 means stop at what cannot be mapped; external
// asks for the form with a byte order mark.
Encoded Encode(const std::string& utf8, CFStringEncoding encoding, UInt8 lossByte = 0, CFIndex limit = 1000,
               bool external = false) {
    CFStringRef string = Make(utf8, kCFStringEncodingUTF8);
    EXPECT_TRUE(string);
    // One byte more than the limit, filled with a marker value, shows whether the conversion wrote
    // past the size it was given.
    std::vector<UInt8> buffer(size_t(limit) + 1, 0xEE);
    CFIndex used = -1;
    CFIndex converted = CFStringGetBytes(string, CFRange{0, CFStringGetLength(string)}, encoding, lossByte,
                                         external, buffer.data(), limit, &used);
    EXPECT_EQ(buffer[size_t(limit)], 0xEE) << "wrote past the limit";
    // Without a limit, measuring gives the same answer.
    CFIndex measured = -1;
    // A null buffer makes the call count the bytes without storing them, and the size of 0 is then
    // not taken as a limit.
    CFIndex measuredUnits = CFStringGetBytes(string, CFRange{0, CFStringGetLength(string)}, encoding,
                                             lossByte, external, nullptr, 0, &measured);
    // Only the default limit is roomy enough for the answers to agree. With a limit of 2, "abc"
    // converts two units but measures three.
    if (limit == 1000) {
        EXPECT_EQ(measuredUnits, converted);
        EXPECT_EQ(measured, used);
    }
    CFRelease(string);
    return {converted, std::string(buffer.begin(), buffer.begin() + used)};
}

TEST(TextConversion, EveryMappedEncodingOpensAndOnlyTwoAreMissing) {
    for (CFStringEncoding encoding : kSupported) {
        // An encoding counts as missing when it has no converter name, and the availability
        // function must give the same answer.
        bool missing = encoding == 0x0628 || encoding == 0x0003; // Shift JIS X0213, Mac Korean
        EXPECT_EQ(Platform::ConverterNameForEncoding(encoding) == nullptr, missing) << std::hex << encoding;
        EXPECT_EQ(bool(CFStringIsEncodingAvailable(encoding)), !missing) << std::hex << encoding;
    }
    for (CFStringEncoding encoding : kOthers)
        EXPECT_TRUE(CFStringIsEncodingAvailable(encoding)) << std::hex << encoding;
    EXPECT_FALSE(CFStringIsEncodingAvailable(0xFFFF));
    EXPECT_FALSE(CFStringIsEncodingAvailable(kCFStringEncodingMacJapanese));
    // With a missing encoding even plain ASCII gives no string, and the maximum size is 0 rather
    // than an estimate.
    EXPECT_EQ(Decode("abc", 0x0628), "(none)");
    EXPECT_EQ(CFStringGetMaximumSizeForEncoding(10, 0x0003), 0);
}

TEST(TextConversion, MacRomanIsThePlatformsTable) {
    EXPECT_EQ(Decode("\xDB", kCFStringEncodingMacRoman), "\xE2\x82\xAC");             // euro sign
    EXPECT_EQ(Decode("\xF0", kCFStringEncodingMacRoman), "\xEF\xA3\xBF");             // U+F8FF
    EXPECT_EQ(Decode("\x8E", kCFStringEncodingMacRoman), "\xC3\xA9");                 // e with acute
    EXPECT_EQ(Decode("\xBD\xDE", kCFStringEncodingMacRoman), "\xCE\xA9\xEF\xAC\x81"); // omega, fi

    // Every byte decodes, and encodes back to itself.
    std::string all;
    // The zero byte is included, so this also checks that lengths, not terminators, decide where
    // text ends.
    for (int byte = 0; byte < 256; ++byte)
        all += char(byte);
    std::string text = Decode(all, kCFStringEncodingMacRoman);
    ASSERT_NE(text, "(none)");
    Encoded back = Encode(text, kCFStringEncodingMacRoman);
    // Counted in UTF-16 units: each of the 256 bytes stands for one unit, although many take two
    // or three bytes in the UTF-8 text between. Getting the same bytes back also shows that no two
    // bytes share a character.
    EXPECT_EQ(back.converted, 256);
    EXPECT_EQ(back.bytes, all);
}

TEST(TextConversion, DecodingFailsOnAnyInvalidByte) {
    // One bad byte anywhere makes the whole decoding fail, so "a" before a cut-off Shift JIS
    // character is lost with it. Inputs containing zero bytes are built with an explicit length,
    // since a plain literal would end at the first zero. A mark is consumed where the encoding
    // leaves the order open, but UTF-16BE states its order, so there the mark stays in the text as
    // U+FEFF.
    struct Case {
        const char* what;
        std::string bytes;
        CFStringEncoding encoding;
        std::string expected;
    } cases[] = {
        {"ASCII high byte", "ab\x80", kCFStringEncodingASCII, "(none)"},
        {"ASCII", "ab", kCFStringEncodingASCII, "ab"},
        {"Latin 1 takes any byte", "\xE9\x80", kCFStringEncodingISOLatin1, "\xC3\xA9\xC2\x80"},
        {"Windows Latin 1 euro", "\x80", kCFStringEncodingWindowsLatin1, "\xE2\x82\xAC"},
        {"ISO Latin 3 unassigned", "a\xA5", kCFStringEncodingISOLatin3, "(none)"},
        {"Shift JIS", "\x82\xA0", kCFStringEncodingShiftJIS, "\xE3\x81\x82"},
        {"Shift JIS cut short", "a\x82", kCFStringEncodingShiftJIS, "(none)"},
        {"ISO-2022-JP", "\x1B$B$\"\x1B(B", kCFStringEncodingISO_2022_JP, "\xE3\x81\x82"},
        {"UTF-8 invalid", "\xC3", kCFStringEncodingUTF8, "(none)"},
        {"UTF-16 odd byte count", std::string("a\0b", 3), kCFStringEncodingUTF16LE, "(none)"},
        {"UTF-16 unpaired surrogate", std::string("\x00\xD8", 2), kCFStringEncodingUTF16LE, "(none)"},
        {"UTF-16 host order, big-endian mark", std::string("\xFE\xFF\x00\x61", 4), kCFStringEncodingUnicode,
         "a"},
        {"UTF-16 host order, little-endian mark", std::string("\xFF\xFE\x61\x00", 4),
         kCFStringEncodingUnicode, "a"},
        {"UTF-16BE keeps the mark", std::string("\xFE\xFF\x00\x61", 4), kCFStringEncodingUTF16BE,
         "\xEF\xBB\xBF"
         "a"},
        {"UTF-32 host order with mark", std::string("\x00\x00\xFE\xFF\x00\x01\xF6\x00", 8),
         kCFStringEncodingUTF32, "\xF0\x9F\x98\x80"},
        {"empty", "", kCFStringEncodingShiftJIS, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Decode(c.bytes, c.encoding), c.expected) << c.what;
}

TEST(TextConversion, EncodingStopsAtTheFirstUnmappableCharacterUnlessThereIsALossByte) {
    // A limit must leave room for the closing escape. In ISO-2022-JP each escape takes 3 bytes and
    // each kana 2, so two kana need 3 + 2 + 2 + 3 = 10: a limit of 10 converts both, and a limit
    // of 9 only the first, in 8 bytes.
    struct Case {
        const char* what;
        std::string text;
        CFStringEncoding encoding;
        // One loss byte stands for a whole character, not for a unit: the surrogate pair before
        // "b" becomes a single "?", though converted counts 3.
        UInt8 lossByte;
        CFIndex limit;
        // In UTF-16 units of the source. A letter and its combining mark are taken or left
        // together: "a", "e" and an acute in ASCII stop at 1, with no bare "e" written, and under
        // a limit of 1 the Mac Roman case converts 2 units into one byte.
        CFIndex converted;
        std::string bytes;
    } cases[] = {
        {"stop",
         "a\xC3\xA9\xE2\x82\xAC"
         "b",
         kCFStringEncodingASCII, 0, 1000, 1, "a"},
        {"substitute",
         "a\xC3\xA9\xE2\x82\xAC"
         "b",
         kCFStringEncodingASCII, '_', 1000, 4, "a__b"},
        {"Latin 1",
         "a\xC3\xA9\xE2\x82\xAC"
         "b",
         kCFStringEncodingISOLatin1, 0, 1000, 2, "a\xE9"},
        {"nothing converts", "\xE2\x82\xAC", kCFStringEncodingISOLatin1, 0, 1000, 0, ""},
        // Stopping in a shifted state still ends in the initial one.
        {"ISO-2022-JP stop",
         "a\xE3\x81\x82\xC3\xA9"
         "b",
         kCFStringEncodingISO_2022_JP, 0, 1000, 2, "a\x1B$B$\"\x1B(B"},
        {"ISO-2022-JP substitute", "\xE3\x81\x82\xC3\xA9", kCFStringEncodingISO_2022_JP, '_', 1000, 2,
         "\x1B$B$\"\x1B(B_"},
        // The limit: whole characters, the closing escape included.
        {"limit", "abc", kCFStringEncodingMacRoman, 0, 2, 2, "ab"},
        {"limit inside a character", "a\xE3\x81\x82", kCFStringEncodingShiftJIS, 0, 2, 1, "a"},
        {"limit and escapes", "\xE3\x81\x82\xE3\x81\x84", kCFStringEncodingISO_2022_JP, 0, 9, 1,
         "\x1B$B$\"\x1B(B"},
        {"limit fits escapes", "\xE3\x81\x82\xE3\x81\x84", kCFStringEncodingISO_2022_JP, 0, 10, 2,
         "\x1B$B$\"$$\x1B(B"},
        {"surrogate pair", "a\xF0\x9F\x98\x80", kCFStringEncodingUTF16BE, 0, 1000, 3,
         std::string("\x00\x61\xD8\x3D\xDE\x00", 6)},
        {"surrogate pair to Latin 1",
         "\xF0\x9F\x98\x80"
         "b",
         kCFStringEncodingISOLatin1, '?', 1000, 3, "?b"},
        // Decomposed text goes out precomposed where the encoding has the character.
        {"decomposed",
         "e\xCC\x81"
         "a",
         kCFStringEncodingMacRoman, 0, 1000, 3,
         "\x8E"
         "a"},
        {"decomposed to Latin 1", "a\xCC\x81", kCFStringEncodingISOLatin1, 0, 1000, 2, "\xE1"},
        {"decomposed, unmappable", "ae\xCC\x81", kCFStringEncodingASCII, 0, 1000, 1, "a"},
        {"decomposed, limit",
         "e\xCC\x81"
         "e\xCC\x81",
         kCFStringEncodingMacRoman, 0, 1, 2, "\x8E"},
    };
    for (const Case& c : cases) {
        Encoded encoded = Encode(c.text, c.encoding, c.lossByte, c.limit);
        EXPECT_EQ(encoded.converted, c.converted) << c.what;
        EXPECT_EQ(encoded.bytes, c.bytes) << c.what;
    }
}

TEST(TextConversion, RangesAndByteOrderMarks) {
    // Four units: "a" at 0, the pair at 1 and 2, "b" at 3. The ranges below are chosen to cut
    // through the pair.
    CFStringRef string = Make("a\xF0\x9F\x98\x80"
                              "b",
                              kCFStringEncodingUTF8);
    UInt8 buffer[16];
    CFIndex used = 0;
    // The pair straddles the range's end and is left out, as it is in UTF-8.
    EXPECT_EQ(CFStringGetBytes(string, CFRange{0, 2}, kCFStringEncodingUTF16LE, 0, false, buffer, 16, &used),
              1);
    EXPECT_EQ(used, 2);
    EXPECT_EQ(CFStringGetBytes(string, CFRange{0, 2}, kCFStringEncodingUTF8, 0, false, buffer, 16, &used), 1);
    // This range starts on the pair's second half, which is passed over without being counted:
    // only "b" is converted.
    EXPECT_EQ(CFStringGetBytes(string, CFRange{2, 2}, kCFStringEncodingUTF16LE, 0, false, buffer, 16, &used),
              1);
    EXPECT_EQ(std::string(buffer, buffer + used), std::string("b\0", 2));

    // The external representation has a mark, and reads back as the same text.
    EXPECT_EQ(CFStringGetBytes(string, CFRange{0, 4}, kCFStringEncodingUnicode, 0, true, buffer, 16, &used),
              4);
    // Two bytes of mark and four units of two bytes each.
    EXPECT_EQ(used, 10);
    CFStringRef again = CFStringCreateWithBytes(buffer, used, kCFStringEncodingUnicode);
    ASSERT_TRUE(again);
    // The mark is used up in reading and does not become a character, or the strings would differ.
    EXPECT_TRUE(CFEqual(again, string));
    // One byte cannot hold even the mark, so nothing is written, not half of it.
    EXPECT_EQ(CFStringGetBytes(string, CFRange{0, 4}, kCFStringEncodingUnicode, 0, true, buffer, 1, &used),
              0);
    EXPECT_EQ(used, 0);
    CFRelease(again);
    CFRelease(string);
}

TEST(TextConversion, TheMaximumSizeHoldsEveryConversion) {
    // Characters that take the most bytes, and the most shifts, in each encoding.
    const std::string sample = "a\xE3\x81\x82"
                               "b\xE4\xB8\x80\xEA\xB0\x80\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    // The ASCII letters between the wide characters, and the text being doubled, make a shifting
    // encoding switch back and forth more than once.
    CFStringRef string = Make(sample + sample, kCFStringEncodingUTF8);
    const CFIndex length = CFStringGetLength(string);
    std::vector<CFStringEncoding> all(std::begin(kSupported), std::end(kSupported));
    all.insert(all.end(), std::begin(kOthers), std::end(kOthers));
    for (CFStringEncoding encoding : all) {
        // The two missing encodings have a maximum of 0 and nothing to measure.
        if (!CFStringIsEncodingAvailable(encoding))
            continue;
        CFIndex maximum = CFStringGetMaximumSizeForEncoding(length, encoding);
        CFIndex used = 0;
        // The loss byte lets the conversion reach the end in encodings that lack some of the
        // characters, so the full length must come back. The mark is asked for as well, since the
        // maximum has to cover it; the null buffer only measures.
        EXPECT_EQ(CFStringGetBytes(string, CFRange{0, length}, encoding, '?', true, nullptr, 0, &used),
                  length)
            << std::hex << encoding;
        // An upper bound is all that is promised: the maximum is computed from the length alone
        // and may be larger than this text needs.
        EXPECT_LE(used, maximum) << std::hex << encoding;
    }
    CFRelease(string);
}

TEST(TextConversion, NormalizationForms) {
    // The fi ligature tells the forms apart, as it has only a compatibility decomposition: D and C
    // keep it, KD and KC split it into two letters. So KD gives e, acute, f, i, a length of 4, and
    // C gives the accented e and the ligature, a length of 2.
    struct Case {
        CFStringNormalizationForm form;
        const char* expected;
        CFIndex length;
    } cases[] = {
        {kCFStringNormalizationFormD, "e\xCC\x81\xEF\xAC\x81", 3},
        {kCFStringNormalizationFormKD,
         "e\xCC\x81"
         "fi",
         4},
        {kCFStringNormalizationFormC, "\xC3\xA9\xEF\xAC\x81", 2},
        {kCFStringNormalizationFormKC,
         "\xC3\xA9"
         "fi",
         3},
        {CFStringNormalizationForm(7), "e\xCC\x81\xEF\xAC\x81", 3}, // unknown: unchanged
    };
    CFStringRef source = Make("e\xCC\x81\xEF\xAC\x81", kCFStringEncodingUTF8); // e, combining acute, fi
    for (const Case& c : cases) {
        // Normalizing changes the string in place, so each case starts from a fresh copy; the
        // check after the loop confirms that the source kept its text. The 0 sets no maximum
        // length.
        CFMutableStringRef string = CFStringCreateMutableCopy(nullptr, 0, source);
        CFStringNormalize(string, c.form);
        EXPECT_EQ(CFStringGetUTF8(string), c.expected) << c.form;
        EXPECT_EQ(CFStringGetLength(string), c.length) << c.form;
        CFStringRef copy = CFStringCreateCopy(nullptr, string);
        // Released before the copy is read, so the copy has to hold up without the string it was
        // made from.
        CFRelease(string);
        EXPECT_EQ(CFStringGetUTF8(copy), c.expected);
        CFRelease(copy);
    }
    EXPECT_EQ(CFStringGetUTF8(source), "e\xCC\x81\xEF\xAC\x81");
    CFRelease(source);
}

// Plain ASCII takes a way of its own (no converter, no normalizer): the same text as ICU gives, in
// each encoding whose first 128 codes are ASCII's, in each normal form, lower-cased; text with one
// character beyond ASCII still goes to ICU.
TEST(TextConversion, PlainASCIIReadsAsICUWritesIt) {
    std::vector<std::string> texts = {"", "file 01.dat",
                                      "UPPER lower 0123 ~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./"};
    std::string every;
    for (int c = 0; c < 128; ++c)
        every += char(c);
    texts.push_back(every);
    // A fixed seed gives the same texts in each run, so a failure can be repeated. Lengths run
    // from 0 to 39, and the codes include zero and the control characters.
    std::mt19937 random(59);
    for (int i = 0; i < 200; ++i) {
        std::string text(random() % 40, ' ');
        for (char& c : text)
            c = char(random() % 128);
        texts.push_back(text);
    }
    texts.push_back("caf\xC3\xA9 \xC3\x89T\xC3\x89");
    for (const std::string& text : texts) {
        const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
        for (const CFStringEncoding encoding : {0x0000u, 0x0500u, 0x8000100u, 0x0201u, 0x0600u}) {
            UErrorCode status = U_ZERO_ERROR;
            UConverter* converter = ucnv_open(Platform::ConverterNameForEncoding(encoding), &status);
            ASSERT_TRUE(U_SUCCESS(status));
            // By default ICU replaces what it cannot map. Stopping instead turns that into an
            // error status, which the comparison below relies on.
            ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
            char bytes[512];
            const int32_t length = ucnv_fromUChars(converter, bytes, sizeof bytes, unicode.getBuffer(),
                                                   unicode.length(), &status);
            ucnv_close(converter);
            const std::u16string units = Platform::UTF16FromUTF8(text);
            const Platform::EncodedText encoded =
                Platform::EncodeFromUTF16(encoding, units.data(), units.size(), 0, false, 1000);
            // ICU fails on the accented text in the ASCII encodings, and there is then no
            // reference to compare with; only the limit is still checked.
            if (U_SUCCESS(status)) {
                EXPECT_EQ(encoded.bytes, std::string(bytes, size_t(length))) << encoding;
                EXPECT_EQ(encoded.unitsConverted, units.size()) << encoding;
            }
            const Platform::EncodedText cut =
                Platform::EncodeFromUTF16(encoding, units.data(), units.size(), 0, false, 5);
            EXPECT_LE(cut.bytes.size(), 5u);
        }
        // UTF-16 in the host's order (under either number), with and without its mark, whole
        // and cut after whole characters, as ICU writes it.
        const std::u16string units = Platform::UTF16FromUTF8(text);
        for (const CFStringEncoding encoding : {0x0100u, kHostUTF16}) {
            UErrorCode status = U_ZERO_ERROR;
            UConverter* converter = ucnv_open(Platform::ConverterNameForEncoding(encoding), &status);
            ASSERT_TRUE(U_SUCCESS(status));
            ucnv_setFromUCallBack(converter, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
            char bytes[1024];
            const int32_t length =
                ucnv_fromUChars(converter, bytes, sizeof bytes, units.data(), int32_t(units.size()), &status);
            // ICU converts the mark on its own, so the expected bytes follow the host's order
            // without being spelled out here.
            const char16_t markUnit = 0xFEFF;
            char markBytes[4];
            const int32_t markLength =
                ucnv_fromUChars(converter, markBytes, sizeof markBytes, &markUnit, 1, &status);
            ucnv_close(converter);
            // ICU calls do nothing once the status holds an error, so this one check covers the
            // opening and both conversions.
            ASSERT_TRUE(U_SUCCESS(status));
            for (const bool mark : {false, true}) {
                const size_t markSize = mark && encoding == 0x0100u ? size_t(markLength) : 0;
                for (const size_t limit :
                     {size_t(0), size_t(1), size_t(2), size_t(3), size_t(5), size_t(8), size_t(1000)}) {
                    const Platform::EncodedText encoded =
                        Platform::EncodeFromUTF16(encoding, units.data(), units.size(), 0, mark, limit);
                    // What fits after the mark, in whole units of two bytes. With a limit of 5 and
                    // a mark of 2 bytes, (5 - 2) / 2 gives 1 unit and 4 bytes in all; without the
                    // mark it gives 2 units. A limit smaller than the mark gives nothing.
                    const size_t whole =
                        limit < markSize ? 0 : std::min(units.size(), (limit - markSize) / 2);
                    const std::string expected =
                        limit < markSize ? std::string()
                                         : std::string(markBytes, markSize) + std::string(bytes, whole * 2);
                    EXPECT_EQ(encoded.bytes, expected) << encoding << " " << mark << " " << limit;
                    EXPECT_EQ(encoded.unitsConverted, whole) << encoding << " " << mark << " " << limit;
                }
            }
            ASSERT_LE(size_t(length), sizeof bytes);
        }
        // And UTF-8 to UTF-16 and back as ICU converts it.
        EXPECT_EQ(units, std::u16string(unicode.getBuffer(), unicode.getBuffer() + unicode.length()));
        std::string back, icuBack;
        ASSERT_TRUE(Platform::UTF8FromUTF16(units.data(), units.size(), back));
        unicode.toUTF8String(icuBack);
        EXPECT_EQ(back, icuBack);
        UErrorCode opened = U_ZERO_ERROR;
        // The position in this array is the form number handed to NormalizeUTF8 below, so the
        // order D, KD, C, KC must match its numbering. The instances belong to ICU and are not
        // deleted.
        const icu::Normalizer2* forms[] = {
            icu::Normalizer2::getNFDInstance(opened), icu::Normalizer2::getNFKDInstance(opened),
            icu::Normalizer2::getNFCInstance(opened), icu::Normalizer2::getNFKCInstance(opened)};
        ASSERT_TRUE(U_SUCCESS(opened));
        for (int form = 0; form < 4; ++form) {
            UErrorCode status = U_ZERO_ERROR;
            std::string expected;
            forms[form]->normalize(unicode, status).toUTF8String(expected);
            std::string normalized = text;
            ASSERT_TRUE(Platform::NormalizeUTF8(normalized, form));
            EXPECT_EQ(normalized, expected) << form;
        }
        std::string lowered;
        // toLower changes its object, hence the copy. The root locale keeps language rules, such
        // as the Turkish dotless i, out of the expected text.
        icu::UnicodeString(unicode).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
        EXPECT_EQ(Platform::LowerCaseUTF8(text), lowered);
    }
    EXPECT_EQ(Platform::LowerCaseUTF8("caf\xC3\xA9 \xC3\x89T\xC3\x89"), "caf\xC3\xA9 \xC3\xA9t\xC3\xA9");
}

// Text that is not UTF-8 becomes UTF-16 as ICU reads it, each bad sequence a replacement
// character; and white space is Unicode's in ASCII and beyond.
TEST(TextConversion, InvalidUTF8AndWhiteSpaceAsICUHasThem) {
    for (const std::string text :
         {"\xFF", "a\xC3", "\xC3\xA9", "file\xE2\x82.dat", "\xED\xA0\x80", "\xC0\xAF", "ok"}) {
        // A UTF-8 byte yields at most one UTF-16 unit, bad bytes included, so the text's size is
        // enough, with one more for the terminator.
        std::u16string expected(text.size() + 1, u'\0');
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(&expected[0], int32_t(expected.size()), &length, text.data(),
                             int32_t(text.size()), 0xFFFD, nullptr, &status);
        ASSERT_TRUE(U_SUCCESS(status));
        expected.resize(size_t(length));
        EXPECT_EQ(Platform::UTF16FromUTF8(text), expected) << text;
    }
    // The range takes in the ideographic space at U+3000. ASSERT stops at the first mismatch
    // instead of reporting thousands.
    for (char32_t c = 0; c < 0x3100; ++c)
        ASSERT_EQ(Platform::IsUnicodeWhiteSpace(c), bool(u_isUWhiteSpace(UChar32(c)))) << unsigned(c);
}

TEST(TextConversion, Characters) {
    const UniChar units[] = {'a', 0xD83D, 0xDE00, 0xE9};
    CFStringRef string = CFStringCreateWithCharacters(nullptr, units, 4);
    ASSERT_TRUE(string);
    EXPECT_EQ(CFStringGetUTF8(string), "a\xF0\x9F\x98\x80\xC3\xA9");
    UniChar back[4] = {};
    CFStringGetCharacters(string, CFRange{0, 4}, back);
    EXPECT_EQ(std::vector<UniChar>(back, back + 4), std::vector<UniChar>(units, units + 4));
    CFRelease(string);
    EXPECT_FALSE(CFStringCreateWithCharacters(nullptr, units, 2)); // a lead surrogate alone
    // Begins at the pair's second half, which is no more valid alone than the first.
    EXPECT_FALSE(CFStringCreateWithCharacters(nullptr, units + 2, 1));
}

TEST(TextConversion, CollationIgnoresCaseAndWidthButNotDiacritics) {
    // Digits compare by value, so "file 9" comes before "file 10". Composed and decomposed accents
    // are equal, as are full-width and plain letters, while hyphens and spaces do count: "a-b"
    // sorts before "ab".
    struct Case {
        std::u16string a, b;
        int order;
    } cases[] = {
        {u"file 9", u"file 10", -1}, {u"Readme", u"README", 0}, {u"\u00E9", u"e", 1},
        {u"e\u0301", u"\u00E9", 0},  {u"\uFF21", u"A", 0},      {u"a-b", u"ab", -1},
        {u"a b", u"ab", -1},         {u"", u"a", -1},
    };
    for (const Case& c : cases) {
        // A value that no comparison gives, so an order left unset shows up as a failure.
        int order = 99;
        EXPECT_EQ(Platform::CollateUTF16(c.a.data(), c.a.size(), c.b.data(), c.b.size(), order), 0);
        EXPECT_EQ(order, c.order);
    }
}

} // namespace
