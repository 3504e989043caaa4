#include "Protocols/OneTimePasswords.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <nettle/md4.h>

#include "Utilities/MD5.h"
#include "Utilities/utility.h"

namespace {

constexpr int kFoldedSize = 8;

void fold_digest(const unsigned char digest[16], unsigned char* data) {
    for (int i = 0; i < kFoldedSize; ++i)
        data[i] = digest[i] ^ digest[i + kFoldedSize];
}

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The decimal number at text, leaving text after it. The sequence numbers of real challenges are
// small; a longer run of digits stops growing instead of overflowing.
long read_sequence_number(const char*& text) {
    long number = 0;
    for (; *text >= '0' && *text <= '9'; ++text)
        if (number < 1000000000L)
            number = number * 10 + (*text - '0');
    return number;
}

// Folds the work text once and its 8 folded bytes sequence more times, and writes them as hex.
void write_response(std::string work, long sequence, void (*fold)(unsigned char*, int), char* out) {
    // The fold writes 8 bytes however short the text; the text itself may be of any length.
    std::vector<unsigned char> data(work.begin(), work.end());
    const int length = static_cast<int>(data.size());
    if (data.size() < kFoldedSize)
        data.resize(kFoldedSize);
    fold(data.data(), length);
    for (long i = 0; i < sequence; ++i)
        fold(data.data(), kFoldedSize);
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < kFoldedSize; ++i) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    out[2 * kFoldedSize] = '\0';
}

} // namespace

void otp_fold_md4(unsigned char* data, int length) {
    md4_ctx context;
    md4_init(&context);
    md4_update(&context, static_cast<size_t>(length), data);
    unsigned char digest[MD4_DIGEST_SIZE];
    md4_digest(&context, sizeof digest, digest);
    fold_digest(digest, data);
}

void otp_fold_md5(unsigned char* data, int length) {
    md5_context context;
    md5_init(&context);
    md5_update(&context, data, static_cast<UInt32>(length));
    unsigned char digest[kMD5DigestSize];
    md5_final(digest, &context);
    fold_digest(digest, data);
}

void otp_response(const char* challenge, const char* pass_phrase, char* out) {
    out[0] = '\0';
    if (compare_nocase_n(challenge, "otp-", 4) != 0)
        return;
    void (*fold)(unsigned char*, int) = nullptr;
    if (compare_nocase_n(challenge, "otp-md4", 7) == 0)
        fold = otp_fold_md4;
    else if (compare_nocase_n(challenge, "otp-md5", 7) == 0)
        fold = otp_fold_md5;
    else
        return;

    const char* p = challenge;
    while (*p && !is_white(*p))
        ++p;
    while (*p && !(*p >= '0' && *p <= '9'))
        ++p;
    const long sequence = read_sequence_number(p);
    while (*p == ' ')
        ++p;
    // RFC 2289: the seed is case-insensitive and digested in lower case.
    std::string work;
    for (; is_ascii_alnum(*p); ++p)
        work += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    work += pass_phrase;
    write_response(std::move(work), sequence, fold, out);
}

void skey_response(const char* reply_text, const char* pass_phrase, char* out, bool md5) {
    out[0] = '\0';
    const char* p = reply_text;
    bool inParentheses = false;
    bool inBrackets = false;
    for (; *p && !(*p >= '0' && *p <= '9'); ++p) {
        if (*p == '(')
            inParentheses = true;
        else if (*p == '[')
            inBrackets = true;
    }
    const long sequence = read_sequence_number(p);
    while (is_white(*p) || *p == '/')
        ++p;

    std::string work;
    for (; *p && *p != ' '; ++p) {
        if ((inParentheses && *p == ')') || (inBrackets && *p == ']'))
            break;
        work += *p;
    }
    work += pass_phrase;
    // S/Key digests 7-bit text; the seed keeps its case.
    for (char& c : work)
        c = static_cast<char>(static_cast<unsigned char>(c) & 0x7F);
    write_response(std::move(work), sequence, md5 ? otp_fold_md5 : otp_fold_md4, out);
}
