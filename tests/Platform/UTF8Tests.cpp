/*
 * Checks the UTF-8 reader, the writer and the whole-text check against fixed tables and against
 * each other. The reader's results are pinned first, for whole characters and for ill-formed
 * starts. The writer is then tested by reading its output back, and the whole-text check by
 * comparing it with a plain loop over the reader.
 */
#include <string>

#include <gtest/gtest.h>

#include "Platform/UTF8.h"

namespace {

TEST(UTF8, CharactersAndTheMaximalSubpartsOfIllFormedBytes) {
    struct Case {
        std::string bytes;
        size_t length;
        bool valid;
        char32_t codePoint;
    } cases[] = {
        {"a", 1, true, U'a'},
        {"\xC3\xA9", 2, true, 0xE9},
        {"\xE2\x82\xAC", 3, true, 0x20AC},
        {"\xF0\x9F\x98\x80", 4, true, 0x1F600},
        {"\xC0\xAF", 1, false, 0xFFFD},         // overlong lead
        {"\xE0\x80\x80", 1, false, 0xFFFD},     // overlong three-byte form
        {"\xED\xA0\x80", 1, false, 0xFFFD},     // a surrogate
        {"\xF4\x90\x80\x80", 1, false, 0xFFFD}, // above U+10FFFF
        {"\xE2\x82", 2, false, 0xFFFD},         // cut short: both bytes are one subpart
        {"\xE2\x82x", 2, false, 0xFFFD},
        {"\x80", 1, false, 0xFFFD},
    };
    // For ill-formed input the length is the number of bytes to skip before reading on. E2 82
    // followed by x gives 2, so the next read starts at the x; ED A0 80 gives 1, which leaves A0
    // and 80 to be read on their own.
    for (auto& c : cases) {
        auto read = Platform::NextUTF8Character(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                                c.bytes.size());
        EXPECT_EQ(read.length, c.length) << c.bytes;
        EXPECT_EQ(read.valid, c.valid) << c.bytes;
        EXPECT_EQ(read.codePoint, c.codePoint) << c.bytes;
    }
    EXPECT_TRUE(Platform::IsUTF8("", 0));
    EXPECT_FALSE(Platform::IsUTF8("ab\xE2\x82", 4));
}

TEST(UTF8, WritingRoundTrips) {
    // These encode to 1, 2, 3, 4 and 4 bytes; the last is the highest code point there is.
    for (char32_t c :
         {char32_t(0x41), char32_t(0xE9), char32_t(0x20AC), char32_t(0x1F600), char32_t(0x10FFFF)}) {
        std::string text;
        Platform::AppendUTF8(text, c);
        auto read =
            Platform::NextUTF8Character(reinterpret_cast<const unsigned char*>(text.data()), text.size());
        EXPECT_TRUE(read.valid);
        EXPECT_EQ(read.length, text.size());
        EXPECT_EQ(read.codePoint, c);
    }
}

// The ASCII shortcut of IsUTF8 against the character-by-character reading, with ill-formed bytes
// at each place of a word and across word boundaries.
TEST(UTF8, IsUTF8AgreesWithReadingEveryCharacter) {
    const auto slow = [](const std::string& text) {
        const auto bytes = reinterpret_cast<const unsigned char*>(text.data());
        for (size_t i = 0; i < text.size();) {
            const Platform::UTF8Character c = Platform::NextUTF8Character(bytes + i, text.size() - i);
            if (!c.valid)
                return false;
            // A valid read must report at least one byte, or this loop would not end.
            i += c.length;
        }
        return true;
    };
    // The zero byte needs the counted constructor, since a literal converts only up to its first
    // zero.
    const std::string pieces[] = {
        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",  "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\x80",
        "\xFF",     "\x7F",         std::string(1, '\0')};
    // Moves the piece over two eight-byte words and past them. With 7 letters before it, C3 is the
    // last byte of the first word and A9 the first of the second.
    for (const std::string& piece : pieces)
        for (size_t before = 0; before <= 17; ++before)
            for (size_t after : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(9)}) {
                const std::string text = std::string(before, 'a') + piece + std::string(after, 'b');
                EXPECT_EQ(Platform::IsUTF8(text.data(), text.size()), slow(text))
                    << before << " " << after << " " << piece.size();
            }
    for (size_t size = 0; size <= 33; ++size) {
        const std::string ascii(size, 'x');
        EXPECT_TRUE(Platform::IsUTF8(ascii.data(), ascii.size()));
    }
}

} // namespace
