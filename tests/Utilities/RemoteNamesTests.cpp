#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Platform/UTF8.h"
#include "Utilities/RemoteNames.h"

namespace {

using Utilities::TextEncoding;

const TextEncoding kUTF8(0x08000100);
const TextEncoding kLatin1(0x0201);
const TextEncoding kShiftJIS(0x0A01);

// A name the encoding reads is decoded as before; one it cannot read keeps those bytes, shows
// U+FFFD for each of them and goes back to the server as the same bytes.
TEST(RemoteNames, BytesTheEncodingCannotReadAreKeptAndGoBackUnchanged) {
    struct Case {
        const char* label;
        std::string bytes;
        TextEncoding encoding;
        std::string shown;
        bool kept;
    } const cases[] = {
        {"valid UTF-8", "r\xC3\xA9sum\xC3\xA9 \xE2\x9C\x93.txt", kUTF8,
         "r\xC3\xA9sum\xC3\xA9 \xE2\x9C\x93.txt", false},
        // Not composed on the way in: the server names the item with these bytes.
        {"decomposed UTF-8", "re\xCC\x81sume\xCC\x81.txt", kUTF8, "re\xCC\x81sume\xCC\x81.txt", false},
        {"Latin 1 reads every byte", "caf\xE9", kLatin1, "caf\xC3\xA9", false},
        {"Latin 1 bytes on a UTF-8 connection", "r\xE9sum\xE9.txt", kUTF8, "r\xEF\xBF\xBDsum\xEF\xBF\xBD.txt",
         true},
        {"bytes no encoding writes", "bad\xFF\xFE", kUTF8, "bad\xEF\xBF\xBD\xEF\xBF\xBD", true},
        {"a character cut short at the end", "\xE6\x97\xA5\xE6\x97", kUTF8,
         "\xE6\x97\xA5\xEF\xBF\xBD\xEF\xBF\xBD", true},
        // The readable part keeps its decomposed form: it must go back as the server wrote it.
        {"decomposed text beside a bad byte", "e\xCC\x81\x80", kUTF8, "e\xCC\x81\xEF\xBF\xBD", true},
        {"Shift JIS with a bad byte", "\x93\xFA\x96\x7B\xFF", kShiftJIS,
         "\xE6\x97\xA5\xE6\x9C\xAC\xEF\xBF\xBD", true},
        {"a lone lead byte of Shift JIS", "a\x93", kShiftJIS, "a\xEF\xBF\xBD", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = RemoteNameFromBytes(c.bytes, c.encoding);
        EXPECT_EQ(HoldsKeptBytes(name), c.kept);
        EXPECT_EQ(DisplayedRemoteName(name), c.shown);
        EXPECT_EQ(RemoteNameToBytes(name, c.encoding), c.bytes);
        // A path built around the name still goes back byte for byte.
        EXPECT_EQ(RemoteNameToBytes("/up/" + name + "/x", c.encoding), "/up/" + c.bytes + "/x");
    }
}

// Whatever bytes a server sends, the name goes back to it unchanged and shows as UTF-8.
TEST(RemoteNames, AnyBytesThatAreNotUTF8GoBackUnchanged) {
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 16;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string bytes;
        const size_t length = 1 + next() % 12;
        for (size_t i = 0; i < length; ++i) {
            // Mostly high bytes, so that well-formed and ill-formed sequences both occur.
            const unsigned value = next();
            bytes += char(value % 4 == 0 ? 'a' + value % 26 : 0x80 + value % 0x80);
        }
        // A name shows as it is exactly where showing it changes nothing: the raw bytes too.
        ASSERT_EQ(IsDisplayedAsItIs(bytes), DisplayedRemoteName(bytes) == bytes);
        if (Platform::IsUTF8(bytes.data(), bytes.size()))
            continue;
        const std::string name = RemoteNameFromBytes(bytes, kUTF8);
        ASSERT_TRUE(HoldsKeptBytes(name));
        ASSERT_FALSE(IsDisplayedAsItIs(name));
        ASSERT_EQ(RemoteNameToBytes(name, kUTF8), bytes);
        const std::string shown = DisplayedRemoteName(name);
        ASSERT_TRUE(Platform::IsUTF8(shown.data(), shown.size()));
    }
}

TEST(RemoteNames, TextTheEncodingCannotHoldStillFailsAndShownNamesAreUTF8) {
    // U+FFFD typed by a user is text like any other, not a kept byte.
    EXPECT_FALSE(HoldsKeptBytes("a\xEF\xBF\xBD"));
    EXPECT_EQ(RemoteNameToBytes("a\xEF\xBF\xBD", kUTF8), "a\xEF\xBF\xBD");
    EXPECT_THROW(RemoteNameToBytes("\xE2\x9C\x93", kLatin1), Utilities::TextEncodingError);
    // Kept bytes beside text Latin 1 cannot hold: the text still fails.
    EXPECT_THROW(RemoteNameToBytes(RemoteNameFromBytes("\xFF", kUTF8) + "\xE2\x9C\x93", kLatin1),
                 Utilities::TextEncodingError);
    // Bytes that were never decoded show as UTF-8 too.
    EXPECT_EQ(DisplayedRemoteName("x\xFFy"), "x\xEF\xBF\xBDy");
}

} // namespace
