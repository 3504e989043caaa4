/*
 * Checks an incremental MD5 against the published test vectors, with the input cut into pieces of
 * several sizes. A context goes through init, any number of updates and final, and can then be
 * started again. The last test passes a digest on to the Base64 encoder.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "Utilities/Base64.h"
#include "Utilities/MD5.h"

namespace {

// The high half of a byte comes first, so 0x0f gives "0f" and the text has two digits per byte.
std::string Hex(const unsigned char* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The digest of text fed in pieces of at most piece bytes.
std::string Digest(const std::string& text, size_t piece) {
    md5_context context;
    md5_init(&context);
    // Empty text makes no update call at all, so its digest comes from init and final alone. A
    // piece of 0 would never advance.
    for (size_t i = 0; i < text.size(); i += piece)
        md5_update(&context, text.data() + i, UInt32(std::min(piece, text.size() - i)));
    unsigned char digest[kMD5DigestSize];
    md5_final(digest, &context);
    EXPECT_FALSE(context.digest); // cleared
    return Hex(digest, sizeof digest);
}

TEST(MD5Test, TheTestSuiteOfRFC1321InAnyPieces) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // Sizes 63 and 64 fall just short of and exactly on MD5's 64-byte block: the 80-character text
    // arrives as 63 + 17 and as 64 + 16.
    for (const Case& c : cases)
        for (size_t piece : {size_t(1), size_t(7), size_t(63), size_t(64), size_t(1000)})
            EXPECT_EQ(Digest(c.text, piece), c.digest) << '"' << c.text << "\" in pieces of " << piece;
}

TEST(MD5Test, AFinishedContextStartsOverAndAStartedOneRestarts) {
    md5_context context;
    unsigned char digest[kMD5DigestSize];
    md5_init(&context);
    md5_update(&context, "abc", 3);
    md5_final(digest, &context);
    md5_init(&context);
    md5_update(&context, "xyz", 3);
    md5_init(&context); // throws away "xyz"
    md5_update(&context, "abc", 3);
    md5_final(digest, &context);
    EXPECT_EQ(Hex(digest, sizeof digest), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(MD5Test, DigestOfAbcInBase64) {
    md5_context context;
    md5_init(&context);
    md5_update(&context, "abc", 3);
    unsigned char digest[kMD5DigestSize];
    md5_final(digest, &context);
    // 16 bytes encode to 24 characters, which fill the buffer with no room for a terminator; the
    // string below is therefore built from count.
    char text[24];
    size_t count = 0;
    ASSERT_EQ(base64_encode(digest, sizeof digest, sizeof text, text, &count), 0);
    EXPECT_EQ(std::string(text, count), "kAFQmDzST7DWlj99KOF/cg==");
}

} // namespace
