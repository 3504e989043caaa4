/*
 * Checks base64_encode and base64_decode against fixed texts, by round trips and at the limits of
 * the output buffer. Encoded and Decoded run the calls on buffers prefilled with '#', so that a
 * write past the reported count shows. The capacity test calls base64_encode directly, because it
 * chooses its own sizes.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Utilities/Base64.h"

namespace {

std::string Encoded(const std::string& bytes) {
    // A started group of three bytes takes four characters, so the 8 extra leave at least four '#'
    // behind the text: 4 bytes get 12 places and fill 8.
    std::vector<char> out(bytes.size() / 3 * 4 + 8, '#');
    size_t count = 99;
    EXPECT_EQ(base64_encode(bytes.data(), bytes.size(), out.size(), out.data(), &count), 0);
    EXPECT_EQ(out[count], '#') << "nothing beyond the characters counted";
    return std::string(out.data(), count);
}

std::string Decoded(const std::string& text) {
    std::vector<char> out(text.size() / 4 * 3 + 1, '#');
    size_t count = 99;
    base64_decode(text.data(), text.size(), out.data(), &count);
    EXPECT_EQ(out[count], '#') << "nothing beyond the bytes counted";
    return std::string(out.data(), count);
}

TEST(Base64Test, TheVectorsOfRFC4648BothWays) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"A", "QQ=="},
        {"AB", "QUI="},
        {"\xFB\xFF\xBF", "+/+/"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Encoded(c.first), c.second);
        EXPECT_EQ(Decoded(c.second), c.first) << c.second;
    }
}

TEST(Base64Test, EveryByteValueSurvivesARoundTrip) {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    // The lengths leave 2, 0 and 1 bytes after the last full group of three, which covers one, no
    // and two padding characters.
    for (size_t length : {size_t(254), size_t(255), size_t(256)})
        EXPECT_EQ(Decoded(Encoded(bytes.substr(0, length))), bytes.substr(0, length));
}

TEST(Base64Test, EncodingRefusesASmallBufferAndWritesNothing) {
    struct Case {
        size_t bytes;
        size_t capacity;
        OSStatus status;
        const char* text; // what the buffer then holds
    };
    const Case cases[] = {
        {0, 0, 0, "########"},
        {4, 7, kBase64BufferTooSmall, "########"},
        {4, 8, 0, "AAECAw=="},
        {6, 8, 0, "AAECAwQF"},
        {7, 8, kBase64BufferTooSmall, "########"},
        {1, 3, kBase64BufferTooSmall, "########"},
    };
    const unsigned char bytes[] = {0, 1, 2, 3, 4, 5, 6};
    for (const Case& c : cases) {
        // The NUL comes from this initialiser, not from the encoder: 4 bytes fill exactly the 8
        // characters before it. A refused call must leave both the '#' and the 99 in count as they
        // were.
        char out[9] = "########";
        size_t count = 99;
        EXPECT_EQ(base64_encode(bytes, c.bytes, c.capacity, out, &count), c.status)
            << c.bytes << "/" << c.capacity;
        EXPECT_STREQ(out, c.text) << c.bytes << "/" << c.capacity;
        EXPECT_EQ(count, c.status ? 99 : c.bytes ? 8 : 0);
    }
}

TEST(Base64Test, DecodingReadsStrayCharactersAsSlashAndIgnoresAnIncompleteGroup) {
    EXPECT_EQ(Decoded("*///"), Decoded("////"));
    EXPECT_EQ(Decoded("Zm9v!"), "foo");
    EXPECT_EQ(Decoded("Zm9vYg=="), "foob");
    EXPECT_EQ(Decoded("Zm9vYg==Zm9v"), Decoded("Zm9vYg//Zm9v")) << "padding counts only in the last group";
    EXPECT_EQ(Decoded("Zm"), "");
}

} // namespace
