/*
 * Checks how text is decoded by a list of encodings, put into canonical form and encoded for a
 * target, through the calls that return nothing on failure and those that throw. Show and
 * ShowConverting reduce results of several types, absent results and error numbers to plain
 * strings, so that one table can hold many cases. Further tests compare the ASCII shortcut with
 * the full conversion and check the encoding lists, the supported encodings and the assertions.
 * Where a result depends on the normalization form or the preferred encoding, the preference is
 * set before the conversion runs.
 */
#include <gtest/gtest.h>

#include "tests/Utilities/ScopedPreference.h"

#include <functional>
#include <string>
#include <vector>

#include "Utilities/Preferences.h"
#include "Utilities/TextEncoding.h"

namespace {

using namespace Utilities;
using Utilities::CFStringRef;

const TextEncoding windowsLatin1(kCFStringEncodingWindowsLatin1);
const TextEncoding isoLatin1(kCFStringEncodingISOLatin1);

// An absent result must look different from an empty one: no value shows as (none), while a
// conversion of empty bytes shows as an empty string.
std::string Show(const boost::optional<std::string>& result) {
    return result ? *result : "(none)";
}

std::string Show(const CFStringRef& result) {
    return result ? CFStringGetUTF8(result.get()) : "(none)";
}

// The length byte is kept, so that the expected value checks it too: one character 0x8E shows as
// the two bytes 0x01 0x8E.
std::string Show(ConstStringPtr result) {
    return result ? std::string(reinterpret_cast<const char*>(result), result[0] + 1u) : "(none)";
}

// The type that convert returns picks the overload of Show. An error becomes text like (error
// -21020), so that cases expecting success and failure compare alike; exceptions of unrelated
// types pass through.
template <class F> std::string ShowConverting(F convert) {
    try {
        return Show(convert());
    } catch (const TextEncodingError& error) {
        return "(error " + std::to_string(error.GetNumber()) + ")";
    }
}

TEST(TextEncoding, EdgeCases) {
    // Static, so that the lambdas can use it without a capture. Cases share it, so one that looks
    // at old contents must first fill it itself.
    static unsigned char buffer[32];
    struct Case {
        const char* what;
        unsigned int form;      // PreferredNormalizationForm
        unsigned int preferred; // PreferredEncoding
        // Run from the loop below and not while the table is built, because the two preferences of
        // the case must be in force by then.
        std::function<std::string()> run;
        std::string expected;
    } cases[] = {
        {"Mac OS Roman after UTF-8 fails", 2, 513,
         [] { return Show(TryTranscode("\x8E", defaultEncodingList, encodingUTF8)); }, "\xC3\xA9"},
        {"valid UTF-8 is UTF-8", 2, 513,
         [] { return Show(TryTranscode("\xC3\xA9", defaultEncodingList, encodingUTF8)); }, "\xC3\xA9"},
        {"empty bytes, a list", 2, 513,
         [] { return Show(TryTranscode("", TextEncodingList(encodingASCII), encodingUTF8)); }, ""},
        {"empty bytes, empty list", 2, 513,
         [] { return Show(TryTranscode("", TextEncodingList(), encodingUTF8)); }, "(none)"},
        {"no valid encoding in the list", 2, 513,
         [] {
             return Show(TryTranscode("\x80", TextEncodingList(encodingASCII, encodingUTF8), encodingUTF8));
         },
         "(none)"},
        {"{unknown} keeps the bytes", 2, 513,
         [] {
             // A list of encodingUnknown alone passes the bytes through unread; beside another
             // encoding, as in the next case, it does not count and the result is absent.
             return Show(TryTranscode("\x8E\xFF\xDB"
                                      "a",
                                      TextEncodingList(encodingUnknown), encodingUTF8));
         },
         "\x8E\xFF\xDB"
         "a"},
        {"unknown among others is no encoding", 2, 513,
         [] {
             return Show(TryTranscode("\x8E", TextEncodingList(encodingUTF8, encodingUnknown), encodingUTF8));
         },
         "(none)"},
        {"e acute to ASCII", 2, 513,
         [] { return Show(TryTranscode("\xC3\xA9", TextEncodingList(encodingUTF8), encodingASCII)); },
         "(none)"},
        {"e acute to Windows Latin 1", 2, 513,
         [] { return Show(TryTranscode("\xC3\xA9", TextEncodingList(encodingUTF8), windowsLatin1)); },
         "\xE9"},
        {"form D decomposes", 0, 513,
         [] {
             // Asking for a platform string makes the canonical form visible: form 0 splits e
             // acute into e and U+0301, which is CC 81 in UTF-8.
             return Show(TryTranscode<CFStringRef>("\xC3\xA9", TextEncodingList(encodingUTF8), encodingUTF8));
         },
         "e\xCC\x81"},
        {"form C composes", 2, 513,
         [] {
             return Show(
                 TryTranscode<CFStringRef>("e\xCC\x81", TextEncodingList(encodingUTF8), encodingUTF8));
         },
         "\xC3\xA9"},
        {"form D still encodes to Latin 1", 0, 513,
         [] { return Show(TryTranscode("\xC3\xA9", TextEncodingList(encodingUTF8), windowsLatin1)); },
         "\xE9"},
        {"Pascal capacity 16 takes 15 bytes", 2, 513,
         [] {
             return Show(TryTranscode(std::string(15, 'x'), TextEncodingList(encodingUTF8), buffer, 16,
                                      encodingUTF8));
         },
         "\x0F" + std::string(15, 'x')},
        {"Pascal capacity 16 refuses 16 bytes, buffer untouched", 2, 513,
         [] {
             std::fill(std::begin(buffer), std::end(buffer), 0xEE);
             StringPtr result =
                 TryTranscode(std::string(16, 'x'), TextEncodingList(encodingUTF8), buffer, 16, encodingUTF8);
             return Show(result) + (buffer[0] == 0xEE && buffer[1] == 0xEE ? " untouched" : " written");
         },
         "(none) untouched"},
        {"Pascal length byte holds at most 255", 2, 513,
         [] {
             static unsigned char large[400];
             return Show(TryTranscode(std::string(256, 'x'), TextEncodingList(encodingUTF8), large,
                                      sizeof large, encodingUTF8));
         },
         "(none)"},
        {"Pascal source in place", 2, 513,
         [] {
             // Source and target are the same memory, so the text must be read before the result
             // overwrites it: {2, C3, A9} becomes {1, 8E}.
             const unsigned char source[] = {2, 0xC3, 0xA9};
             std::copy(std::begin(source), std::end(source), buffer);
             return Show(TryTranscode(buffer, TextEncodingList(encodingUTF8), buffer, 16, encodingMacRoman));
         },
         "\x01\x8E"},
        {"to the preferred encoding: -21019", 2, kCFStringEncodingASCII,
         [] {
             return ShowConverting([] {
                 return ConvertTextEncoding("\xC3\xA9", TextEncodingList(encodingUTF8), encodingASCII);
             });
         },
         "(error -21019)"},
        {"to another encoding: -21020", 2, 513,
         [] {
             return ShowConverting([] {
                 return ConvertTextEncoding("\xC3\xA9", TextEncodingList(encodingUTF8), encodingASCII);
             });
         },
         "(error -21020)"},
        {"decoding fails: -21020 by the target", 2, 513,
         [] {
             // A lone lead byte fails while decoding, yet the number still goes by the target:
             // UTF-8 is not the preferred encoding here.
             return ShowConverting([] {
                 return ConvertTextEncoding<CFStringRef>("\xC3", TextEncodingList(encodingUTF8),
                                                         encodingUTF8);
             });
         },
         "(error -21020)"},
        {"Pascal target that does not fit: -21019", 2, 0,
         [] {
             // The 40 bytes exceed the 31 that the buffer has after its length byte. Preferred
             // encoding 0 is Mac OS Roman, the target, hence -21019.
             return ShowConverting([] {
                 return ConvertTextEncoding(std::string(40, 'x'), TextEncodingList(encodingUTF8), buffer,
                                            sizeof buffer, encodingMacRoman);
             });
         },
         "(error -21019)"},
        {"UTF-16 units", 2, 513,
         [] {
             const UniChar units[] = {'a', 0xD83D, 0xDE00};
             return ShowConverting([&] { return ConvertTextEncoding(units, 3, encodingUTF8); });
         },
         "a\xF0\x9F\x98\x80"},
        {"unpaired surrogate", 2, 513,
         [] {
             const UniChar units[] = {'a', 0xD83D};
             return ShowConverting([&] { return ConvertTextEncoding(units, 2, encodingUTF8); });
         },
         "(error -21020)"},
        {"a platform string is canonicalized first", 2, 513,
         [] { return Show(TryTranscode(MakeCFString("e\xCC\x81"), isoLatin1)); }, "\xE9"},
    };
    for (const Case& c : cases) {
        // Both must exist before run is called and last until the comparison is done; they end
        // with each round, so no case sees the settings of the one before.
        ScopedPreference<unsigned int> form(PreferredNormalizationForm, c.form);
        ScopedPreference<unsigned int> preferred(PreferredEncoding, c.preferred);
        EXPECT_EQ(c.run(), c.expected) << c.what;
    }
    EXPECT_EQ(PreferredNormalizationForm.Get(), 2u);
    EXPECT_EQ(PreferredEncoding.Get(), 0x08000100u);
}

TEST(TextEncoding, EveryByteSurvivesTheUnknownList) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all += char(byte);
    // The bytes as a whole are not valid UTF-8, and neither form may change them, since text of
    // unknown encoding is passed on without being normalized.
    for (unsigned int form : {0u, 2u}) {
        ScopedPreference<unsigned int> normalization(PreferredNormalizationForm, form);
        EXPECT_EQ(ConvertTextEncoding(all, TextEncodingList(encodingUnknown), encodingUTF8), all) << form;
    }
}

// The shortcut for ASCII gives what the conversion through the platform string gives, for every
// character below 0x80, from each list whose first encoding reads ASCII as itself, into each
// target that writes it as itself or as UTF-16, in each normalization form; any other first
// encoding, any other target and any byte above goes the whole way.
TEST(TextEncoding, ASCIITakesTheShortcutToTheSameResult) {
    std::string ascii;
    for (int byte = 0; byte < 0x80; ++byte)
        ascii += char(byte);
    const TextEncoding macJapanese(kCFStringEncodingMacJapanese);
    const std::vector<TextEncodingList> sources{
        TextEncodingList(encodingUTF8, TextEncoding(PreferredEncoding.Get()), encodingMacRoman),
        TextEncodingList(encodingUTF8),
        TextEncodingList(encodingASCII),
        TextEncodingList(encodingMacRoman),
        TextEncodingList(encodingUnknown),
        defaultEncodingList};
    for (unsigned int form : {0u, 1u, 2u, 3u}) {
        ScopedPreference<unsigned int> normalization(PreferredNormalizationForm, form);
        for (const TextEncodingList& source : sources)
            for (TextEncoding target : {encodingUTF8, encodingASCII, encodingMacRoman, encodingUTF16}) {
                // The long way spelled out step by step. TryTranscode cannot serve as the
                // reference, as it may take the shortcut itself.
                const auto whole = Detail::StringConversionTraits<std::string>::FromCanonicalForm(
                    Detail::ToCanonicalForm(ascii, source), Detail::EffectiveTarget(source, target));
                ASSERT_TRUE(whole) << form << " " << target.Get();
                EXPECT_EQ(Show(Detail::TryTranscodeASCII(ascii, source, target)), *whole)
                    << form << " " << source.begin()->Get() << " " << target.Get();
                EXPECT_EQ(Show(TryTranscode(ascii, source, target)), *whole);
            }
    }
    // Each refusal breaks one condition: a first encoding that is not taken to read ASCII as
    // itself, whatever follows it; a target outside the set; a byte above 0x7F; no first encoding
    // at all. A refusal is no failure of the conversion, it just sends the text the whole way.
    EXPECT_FALSE(Detail::TryTranscodeASCII("abc", TextEncodingList(macJapanese, encodingUTF8), encodingUTF8));
    EXPECT_FALSE(Detail::TryTranscodeASCII("abc", defaultEncodingList, macJapanese));
    EXPECT_FALSE(Detail::TryTranscodeASCII("abc", defaultEncodingList, isoLatin1));
    EXPECT_FALSE(Detail::TryTranscodeASCII("ab\x80", defaultEncodingList, encodingUTF8));
    EXPECT_FALSE(Detail::TryTranscodeASCII("abc", TextEncodingList(), encodingUTF8));
    EXPECT_EQ(Show(TryTranscode("caf\xC3\xA9", defaultEncodingList, encodingMacRoman)), "caf\x8E");
}

TEST(TextEncoding, ListsHoldNoRepeats) {
    // The repeat is dropped and the first place kept, which matters because the order of the list
    // decides which encoding is tried first.
    TextEncodingList list(encodingUTF8, encodingUTF8, encodingASCII);
    EXPECT_EQ(list.size(), 2u);
    list.Add(encodingASCII);
    list.Add(encodingMacRoman);
    EXPECT_EQ(std::vector<TextEncoding>(list.begin(), list.end()),
              (std::vector<TextEncoding>{encodingUTF8, encodingASCII, encodingMacRoman}));
    EXPECT_TRUE(TextEncodingList(encodingUTF8, encodingUTF8).IsOnly(encodingUTF8));
    EXPECT_FALSE(defaultEncodingList.IsOnly(encodingUTF8));
    EXPECT_FALSE(TextEncodingList().IsOnly(encodingUTF8));
    EXPECT_TRUE(defaultEncodingList == TextEncodingList(encodingUTF8, encodingMacRoman));
    EXPECT_TRUE(encodingFallback == encodingMacRoman);
}

TEST(TextEncoding, Decodability) {
    const TextEncodingList three(encodingUTF8, encodingASCII, encodingUnknown);
    EXPECT_TRUE(DecodableEncodings("abc", three) == three);
    // encodingUnknown accepts any bytes here, so it stays in the result, although TryTranscode
    // gives it no weight beside other encodings.
    EXPECT_TRUE(DecodableEncodings("\x8E", three) == TextEncodingList(encodingUnknown));
    EXPECT_TRUE(DecodableEncodings("\xC3\xA9", three) == TextEncodingList(encodingUTF8, encodingUnknown));
    EXPECT_TRUE(DecodableEncodings("abc", TextEncodingList()).empty());
    EXPECT_TRUE(CanDecode("\xC3\xA9", TextEncodingList(encodingUTF8)));
    EXPECT_FALSE(CanDecode("\xC3", TextEncodingList(encodingUTF8)));
    EXPECT_TRUE(CanDecode("\xC3", 1, defaultEncodingList));
    EXPECT_FALSE(CanDecode("", 0, TextEncodingList()));
}

TEST(TextEncoding, SupportedEncodings) {
    // Two conditions must hold: the encoding is offered by the program and available on the
    // system. UTF-16 fails the first, 0x0628 the second.
    EXPECT_TRUE(IsSupportedTextEncoding(0x0201));
    EXPECT_TRUE(IsSupportedTextEncoding(0x08000100));
    EXPECT_TRUE(IsSupportedTextEncoding(0x0A08));
    EXPECT_FALSE(IsSupportedTextEncoding(1));      // Mac Japanese
    EXPECT_FALSE(IsSupportedTextEncoding(0x0100)); // UTF-16: available, not offered
    EXPECT_FALSE(IsSupportedTextEncoding(0x0600)); // ASCII
    EXPECT_FALSE(IsSupportedTextEncoding(0x0628)); // offered, but not available here
    EXPECT_FALSE(IsSupportedTextEncoding(0xFFFF));
}

TEST(TextEncoding, AssertionsOnAnUnknownTargetAndAnEmptyResult) {
    // Runs the call and returns the text of the assertion, which arrives as a std::logic_error; a
    // call that raises none gives a text that the searches below do not find, so the check fails.
    auto message = [](const std::function<void()>& run) {
        try {
            run();
        } catch (const std::logic_error& error) {
            return std::string(error.what());
        }
        return std::string("no assertion");
    };
    // The message is expected to quote the condition as spelled in the source, so renaming the
    // parameter or the namespace alias U there would break these searches. They match a part and
    // leave the rest of the message open.
    EXPECT_NE(message([] { TryTranscode("a", defaultEncodingList, encodingUnknown); })
                  .find("Assertion (inTargetEncoding != Utilities::encodingUnknown) "
                        "failed"),
              std::string::npos);
    EXPECT_NE(message([] {
                  Detail::TryConvertFromCanonicalForm(MakeCFString("a"), encodingUnknown);
              }).find("Assertion (inTargetEncoding != U::encodingUnknown) failed"),
              std::string::npos);
    EXPECT_NE(message([] {
                  Detail::StringConversionTraits<CFStringRef>::OptionalToString(CFStringRef());
              }).find("Assertion (inOptional) failed"),
              std::string::npos);
}

} // namespace
