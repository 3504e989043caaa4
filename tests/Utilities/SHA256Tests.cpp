// The HMAC-SHA256 against RFC 4231's test vectors, and the random source.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Utilities/SHA256.h"

namespace {

std::string Hex(const std::vector<UInt8>& bytes) {
    std::string text;
    char pair[3];
    for (UInt8 byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", unsigned(byte));
        text += pair;
    }
    return text;
}

} // namespace

TEST(HMACSHA256, RFC4231TestVectors) {
    const struct {
        std::string key, data, mac;
    } cases[] = {
        {std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        // A key longer than the block is hashed first.
        {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Hex(hmac_sha256(c.key, c.data)), c.mac) << c.data;
}

TEST(RandomBytes, AsManyAsAskedAndNeverTheSameTwice) {
    EXPECT_EQ(random_bytes(0), "");
    const std::string first = random_bytes(32);
    EXPECT_EQ(first.size(), 32u);
    EXPECT_NE(first, random_bytes(32));
}
