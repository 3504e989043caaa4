#include "Utilities/Base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kPad = '=';

unsigned Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return unsigned(c - 'A');
    if (c >= 'a' && c <= 'z')
        return unsigned(c - 'a') + 26;
    if (c >= '0' && c <= '9')
        return unsigned(c - '0') + 52;
    if (c == '+')
        return 62;
    return 63; // '/' and every stray character
}

} // namespace

OSStatus base64_encode(const void* bytes, size_t count, size_t capacity, char* out, size_t* outCount) {
    if (capacity / 4 * 3 < count)
        return kBase64BufferTooSmall;
    const auto* in = static_cast<const unsigned char*>(bytes);
    size_t written = 0;
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const unsigned group = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | in[i + 2];
        out[written++] = kAlphabet[group >> 18];
        out[written++] = kAlphabet[(group >> 12) & 63];
        out[written++] = kAlphabet[(group >> 6) & 63];
        out[written++] = kAlphabet[group & 63];
    }
    if (i < count) {
        const bool two = count - i == 2;
        const unsigned group = unsigned(in[i]) << 16 | (two ? unsigned(in[i + 1]) << 8 : 0u);
        out[written++] = kAlphabet[group >> 18];
        out[written++] = kAlphabet[(group >> 12) & 63];
        out[written++] = two ? kAlphabet[(group >> 6) & 63] : kPad;
        out[written++] = kPad;
    }
    *outCount = written;
    return 0;
}

void base64_decode(const char* text, size_t count, void* out, size_t* outCount) {
    auto* bytes = static_cast<unsigned char*>(out);
    size_t groups = count / 4;
    const bool padded = groups > 0 && text[groups * 4 - 1] == kPad;
    if (padded)
        --groups;
    size_t written = 0;
    for (size_t g = 0; g < groups; ++g) {
        const char* c = text + g * 4;
        const unsigned group = Value(c[0]) << 18 | Value(c[1]) << 12 | Value(c[2]) << 6 | Value(c[3]);
        bytes[written++] = static_cast<unsigned char>(group >> 16);
        bytes[written++] = static_cast<unsigned char>(group >> 8);
        bytes[written++] = static_cast<unsigned char>(group);
    }
    if (padded) {
        const char* c = text + groups * 4;
        const bool one = c[2] == kPad;
        const unsigned group = Value(c[0]) << 18 | Value(c[1]) << 12 | (one ? 0u : Value(c[2]) << 6);
        bytes[written++] = static_cast<unsigned char>(group >> 16);
        if (!one)
            bytes[written++] = static_cast<unsigned char>(group >> 8);
    }
    *outCount = written;
}
