/*
 * Checks the responses computed for OTP and S/Key challenges against known hexadecimal values. Two
 * wrappers pass a challenge and a pass phrase on as C strings and return the text left in the
 * output buffer, which lets most tests be tables of inputs and expected responses. The same few
 * responses recur under many spellings of a challenge, so a mismatch there points to the parsing
 * and not to the digest. The last tests turn to the digests: work texts longer than a block, and
 * the folds called directly.
 */
#include <string>

#include <gtest/gtest.h>

#include "Protocols/OneTimePasswords.h"

namespace {

// The buffer starts as "stale" so that a refused challenge has to be answered by writing an empty
// string; left untouched, the buffer would fail the comparison with "".
std::string OTP(const std::string& challenge, const std::string& passPhrase) {
    char out[kOTPResponseSize] = "stale";
    otp_response(challenge.c_str(), passPhrase.c_str(), out);
    return out;
}

// An S/Key challenge names no digest, so the caller chooses: "s/key 99 test" gives
// C5E612776E6C237A with MD4 and 50FE1962C4965880 with MD5.
std::string SKey(const std::string& reply, const std::string& passPhrase, bool md5) {
    char out[kOTPResponseSize] = "stale";
    skey_response(reply.c_str(), passPhrase.c_str(), out, md5);
    return out;
}

// RFC 2289, appendix C, in hexadecimal.
TEST(OneTimePasswordTest, TheTestVectorsOfRFC2289) {
    struct Case {
        const char* algorithm;
        const char* passPhrase;
        const char* seed;
        int sequence;
        const char* response;
    };
    const Case cases[] = {
        {"md4", "This is a test.", "TeSt", 0, "D1854218EBBB0B51"},
        {"md4", "This is a test.", "TeSt", 1, "63473EF01CD0B444"},
        {"md4", "This is a test.", "TeSt", 99, "C5C05B9D65B277F7"},
        {"md4", "AbCdEfGhIjK", "alpha1", 0, "50076F47EB1ADE4E"},
        {"md4", "AbCdEfGhIjK", "alpha1", 1, "65D20D1949B5F7AB"},
        {"md4", "AbCdEfGhIjK", "alpha1", 99, "D150C82CCE6F62D1"},
        {"md4", "OTP's are good", "correct", 0, "849C79D4F6F55388"},
        {"md4", "OTP's are good", "correct", 1, "8C0992FB250847B1"},
        {"md4", "OTP's are good", "correct", 99, "3F3BF4B4145FD74B"},
        {"md5", "This is a test.", "TeSt", 0, "9E876134D90499DD"},
        {"md5", "This is a test.", "TeSt", 1, "7965E05436F5029F"},
        {"md5", "This is a test.", "TeSt", 99, "50FE1962C4965880"},
        {"md5", "AbCdEfGhIjK", "alpha1", 0, "87066DD9644BF206"},
        {"md5", "AbCdEfGhIjK", "alpha1", 1, "7CD34C1040ADD14B"},
        {"md5", "AbCdEfGhIjK", "alpha1", 99, "5AA37A81F212146C"},
        {"md5", "OTP's are good", "correct", 0, "F205753943DE4CF9"},
        {"md5", "OTP's are good", "correct", 1, "DDCDAC956F234937"},
        {"md5", "OTP's are good", "correct", 99, "B203E28FA525BE47"},
    };
    for (const Case& c : cases) {
        // Gives for example "otp-md4 99 TeSt". Sequence 0 is the digest of seed and pass phrase
        // folded once; 1 and 99 add that many rounds on the result.
        const std::string challenge =
            std::string("otp-") + c.algorithm + " " + std::to_string(c.sequence) + " " + c.seed;
        EXPECT_EQ(OTP(challenge, c.passPhrase), c.response) << challenge;
    }
}

TEST(OneTimePasswordTest, ChallengeForms) {
    struct Case {
        const char* challenge;
        const char* response; // "" when the challenge is refused
    };
    // Letter case, repeated spaces and whatever follows the seed, even a bracket directly after
    // it, must not change the response. Another algorithm, another prefix or missing fields are
    // refused.
    const Case cases[] = {
        {"OTP-MD5 99 TeSt", "50FE1962C4965880"},
        {"otp-md5  99   TEST", "50FE1962C4965880"},
        {"otp-md5 99 TeSt ext, required", "50FE1962C4965880"},
        {"otp-md5 99 TeSt]", "50FE1962C4965880"},
        {"Otp-Md4 99 TeSt", "C5C05B9D65B277F7"},
        {"otp-sha1 99 TeSt", ""},
        {"otp-md6 99 TeSt", ""},
        {"s/key 99 TeSt", ""},
        {"otp", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OTP(c.challenge, "This is a test."), c.response) << c.challenge;
}

// S/Key digests the seed in its own case with the high bits cleared, so a lower-case seed gives
// the RFC 2289 values.
TEST(OneTimePasswordTest, SKeyChallengeForms) {
    struct Case {
        const char* reply;
        const char* passPhrase;
        bool md5;
        const char* response;
    };
    const char* const test = "This is a test.";
    // The challenge may stand inside other text, and "1/" counts as sequence 1. In the last case
    // 0xAE with its high bit cleared is 0x2E, the full stop, so the pass phrase equals test.
    const Case cases[] = {
        {"s/key 99 test", test, false, "C5C05B9D65B277F7"},
        {"S/Key 99 test", test, true, "50FE1962C4965880"},
        {"Password [s/key 99 test] required for joe.", test, false, "C5C05B9D65B277F7"},
        {"(s/key 99 test) required", test, false, "C5C05B9D65B277F7"},
        {"(s/key 99 test )", test, false, "C5C05B9D65B277F7"},
        {"s/key 99 test required", test, false, "C5C05B9D65B277F7"},
        {"s/key 1/ test", test, false, "63473EF01CD0B444"},
        {"s/key 0 alpha1", "AbCdEfGhIjK", true, "87066DD9644BF206"},
        {"s/key 99 test", "This is a test\xAE", false, "C5C05B9D65B277F7"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SKey(c.reply, c.passPhrase, c.md5), c.response) << c.reply;
    // The capitals of the seed must count here, whereas the OTP cases above give one response for
    // "TeSt" and "TEST".
    EXPECT_NE(SKey("s/key 99 TeSt", test, false), "C5C05B9D65B277F7");

    // The sequence number and seed of an S/Key challenge are those an otp-md4 challenge names.
    const std::string expected = OTP("otp-md4 99 ke1234", "secret pass");
    for (const char* reply : {"s/key 99 ke1234", "(s/key 99 ke1234)", "[s/key 99 ke1234] needed"})
        EXPECT_EQ(SKey(reply, "secret pass", false), expected) << reply;
}

// The RFC 1320 and RFC 1321 digests of the 80 digits, folded: a work text longer than a digest
// block is digested whole.
TEST(OneTimePasswordTest, LongWorkTextsAreDigestedWhole) {
    const std::string digits = "1234567890";
    std::string rest;
    // Seven times ten digits and the ten of the seed make 80 bytes, past the 64-byte block of MD4
    // and MD5. Sequence 0 adds no further rounds.
    for (int i = 0; i < 7; ++i)
        rest += digits;
    EXPECT_EQ(SKey("s/key 0 " + digits, rest, false), "7F0536CAD3F4F72F");
    EXPECT_EQ(OTP("otp-md5 0 " + digits, rest), "FBA42E8C0AE47F2F");
}

// Shorter texts than the folded 8 bytes are folded in a buffer of 8.
TEST(OneTimePasswordTest, FoldsOfShortTexts) {
    // Only 3 bytes are digested, but the fold writes 8 back in place. It XORs the halves of the
    // 16-byte digest: MD4 of "abc" has a4 as byte 0 and 5f as byte 8, and a4 ^ 5f = fb.
    unsigned char md4[8] = {'a', 'b', 'c'};
    otp_fold_md4(md4, 3);
    const unsigned char md4Folded[8] = {0xfb, 0x89, 0x0b, 0x92, 0xd5, 0x87, 0xaa, 0xcf};
    EXPECT_EQ(std::string(md4, md4 + 8), std::string(md4Folded, md4Folded + 8));
    unsigned char md5[8] = {'a', 'b', 'c'};
    otp_fold_md5(md5, 3);
    const unsigned char md5Folded[8] = {0x46, 0x97, 0x6f, 0xe5, 0x14, 0x33, 0x30, 0xc2};
    EXPECT_EQ(std::string(md5, md5 + 8), std::string(md5Folded, md5Folded + 8));
}

} // namespace
