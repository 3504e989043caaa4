/*
 * Decodes, checks, repairs and encodes UTF-8, keeping no state between calls. The checker and the
 * repairer both walk a buffer with the one-character decoder and advance by the length it reports,
 * which is at least 1 even for bad bytes, so their loops end. The checker also skips runs of ASCII
 * before each decode.
 */
#include "Platform/UTF8.h"

#include <cstring>

namespace Platform {

UTF8Character NextUTF8Character(const unsigned char* bytes, size_t size) {
    const unsigned char lead = bytes[0];
    if (lead < 0x80)
        return {1, true, lead};
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead == 0xE0) {
        length = 3, low = 0xA0; // no overlong forms
    } else if (lead == 0xED) {
        length = 3, high = 0x9F; // no surrogates
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        length = 3;
    } else if (lead == 0xF0) {
        length = 4, low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        length = 4;
    } else if (lead == 0xF4) {
        length = 4, high = 0x8F; // nothing above U+10FFFF
    }
    // Stray continuation bytes, 0xC0, 0xC1 and everything from 0xF5 up cannot start a character.
    if (length == 0)
        return {1, false, 0xFFFD};
    // Keeps the lead byte's payload bits: for 0xE2, length is 3 and the mask 0xFF >> 4 = 0x0F,
    // leaving 2.
    char32_t codePoint = lead & (0xFF >> (length + 1));
    size_t valid = 1;
    while (valid < length && valid < size) {
        const unsigned char next = bytes[valid];
        if (next < low || next > high)
            break;
        codePoint = (codePoint << 6) | (next & 0x3F);
        low = 0x80, high = 0xBF;
        ++valid;
    }
    // The byte that broke the sequence is not taken, so the caller reads it again as a lead: E2 82
    // 41 gives length 2, then 41 decodes as "A".
    if (valid < length)
        return {valid, false, 0xFFFD};
    return {length, true, codePoint};
}

size_t ASCIIPrefixLength(const void* bytes, size_t size) {
    auto s = static_cast<const unsigned char*>(bytes);
    size_t i = 0;
    for (uint64_t word; i + sizeof word <= size; i += sizeof word) {
        memcpy(&word, s + i, sizeof word);
        // Some byte of the eight has its top bit set; the loop below finds which, whatever the
        // byte order.
        if (word & 0x8080808080808080u)
            break;
    }
    while (i < size && s[i] < 0x80)
        ++i;
    return i;
}

bool IsUTF8(const void* bytes, size_t size) {
    auto s = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size;) {
        // Replies, names and transcript lines are mostly ASCII.
        i += ASCIIPrefixLength(s + i, size - i);
        // The decoder reads its first byte unconditionally, so it must not be called at the end.
        if (i == size)
            break;
        UTF8Character c = NextUTF8Character(s + i, size - i);
        if (!c.valid)
            return false;
        i += c.length;
    }
    return true;
}

void AppendUTF8(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += char(c);
    } else if (c < 0x800) {
        // U+00E9 gives C3 A9.
        text += char(0xC0 | (c >> 6));
        text += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += char(0xE0 | (c >> 12));
        text += char(0x80 | ((c >> 6) & 0x3F));
        text += char(0x80 | (c & 0x3F));
    } else {
        text += char(0xF0 | (c >> 18));
        text += char(0x80 | ((c >> 12) & 0x3F));
        text += char(0x80 | ((c >> 6) & 0x3F));
        text += char(0x80 | (c & 0x3F));
    }
}

std::string RepairedUTF8(const std::string& bytes) {
    std::string text;
    // Only a starting size: one bad byte can become three.
    text.reserve(bytes.size());
    const auto data = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0; i < bytes.size();) {
        const UTF8Character c = NextUTF8Character(data + i, bytes.size() - i);
        if (c.valid)
            text.append(bytes, i, c.length);
        else
            text += "\xEF\xBF\xBD";
        i += c.length;
    }
    return text;
}

} // namespace Platform
