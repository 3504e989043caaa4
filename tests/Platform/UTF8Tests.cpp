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

} // namespace
