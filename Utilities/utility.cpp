/*
 * Helpers for C and Pascal strings, numbers and addresses as text, CRC-16 checksums and the
 * comparison of names. The bounded copies share CopyBounded, and the caseless comparisons and
 * searches fold ASCII letters only, whatever the locale, while collate_names uses the platform's
 * Unicode collation. Several functions catch exceptions and turn them into an ordinary return
 * value, so their callers see a failure only there and in the log. is_parseable_url depends on a
 * parser that SetRemoteURLParser has to install first.
 */
#include "Utilities/utility.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <boost/format.hpp>

#include "Platform/Keyboard.h"
#include "Platform/TextConversion.h"
#include "Platform/UTF8.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/TextConversions.h"
#include "Utilities/XorHighChars.h"

namespace {

// The C locale's classes and case mapping, whatever the process locale is.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsLetterOrDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char LowerCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

char UpperCase(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

int FoldedDifference(char a, char b) {
    // The casts make the order the same whether plain char is signed or not: bytes from 0x80 up
    // count as negative and sort before ASCII.
    return static_cast<signed char>(LowerCase(a)) - static_cast<signed char>(LowerCase(b));
}

// copy_cstring and copy_cstring_line. Only a copy cut for size can end inside a character.
size_t CopyBounded(char* destination, const char* source, size_t size, bool stopAtLineEnd) {
    auto stops = [stopAtLineEnd](char c) { return c == '\0' || (stopAtLineEnd && (c == '\r' || c == '\n')); };
    size_t copied = 0;
    // One byte is kept back for the terminator. The size has to be at least 1, because the
    // terminator is written even when nothing else fits.
    while (copied + 1 < size && !stops(source[copied])) {
        destination[copied] = source[copied];
        ++copied;
    }
    destination[copied] = '\0';
    if (source[copied] == '\0')
        return 0;
    size_t sourceLength = copied + std::strlen(source + copied);
    // Trims a character that the cut has split. With "a" followed by the two bytes of an e-acute
    // and size 3, "a" and one stray byte are copied; the stray byte is dropped and 2 is returned
    // for the bytes left out. Source text that is not UTF-8 is cut at the byte, since trimming it
    // could eat away the whole copy.
    if (!stops(source[copied]) && IsValidUTF8(source, sourceLength)) {
        while (copied > 0 && !IsValidUTF8(destination, copied))
            destination[--copied] = '\0';
    }
    return sourceLength - copied;
}

struct CRC16Table {
    UInt16 entries[256];
};

constexpr CRC16Table MakeCRC16Table() {
    CRC16Table table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        // Each entry is its byte pushed through eight shifts, high bit first. Entry 1 starts as
        // 0x0100, reaches 0x8000 after seven shifts, and the eighth leaves 0x1021. Bits that move
        // above the low 16 are dropped by the cast.
        unsigned crc = byte << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        table.entries[byte] = static_cast<UInt16>(crc);
    }
    return table;
}

constexpr CRC16Table kCRC16Table = MakeCRC16Table();

// Key codes of the platform's keyboard map.
constexpr int kLeftOptionKey = 58;
constexpr int kRightOptionKey = 61;

std::u16string UTF16Units(const char* text) {
    // ASCII is its own UTF-16: no converter is needed (or loaded) for it.
    const size_t length = std::strlen(text);
    if (Platform::ASCIIPrefixLength(text, length) == length)
        return std::u16string(text, text + length);
    std::string bytes = TranscodeUTF8ToUTF16(text);
    // The converter returns the UTF-16 units as raw bytes, two to a unit.
    std::u16string units(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(&units[0], bytes.data(), units.size() * sizeof(char16_t));
    return units;
}

std::atomic<RemoteURLParser> sRemoteURLParser{nullptr};

} // namespace

bool IsValidUTF8(const void* bytes, size_t length) {
    return Platform::IsUTF8(bytes, length);
}

int compare_nocase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int difference = FoldedDifference(*a, *b);
        // With no difference, a terminator in one string means that the other ends here too.
        if (difference != 0 || *a == '\0')
            return difference;
    }
}

int compare_nocase_n(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int difference = FoldedDifference(a[i], b[i]);
        if (difference != 0 || a[i] == '\0')
            return difference;
    }
    return 0;
}

size_t copy_cstring(char* destination, const char* source, size_t size) {
    return CopyBounded(destination, source, size, false);
}

size_t append_cstring(char* destination, const char* source, size_t size) {
    size_t length = std::strlen(destination);
    if (length >= size)
        return length;
    return length + copy_cstring(destination + length, source, size - length);
}

size_t copy_cstring_line(char* destination, const char* source, size_t size) {
    return CopyBounded(destination, source, size, true);
}

void c_to_pstring(StringPtr destination, const char* source) {
    size_t length = std::min<size_t>(std::strlen(source), 255);
    // The text moves before the length byte is written, and memmove allows overlap, so a string
    // can be converted in its own buffer. Anything past 255 bytes is cut, as the length has only
    // one byte.
    std::memmove(destination + 1, source, length);
    destination[0] = static_cast<unsigned char>(length);
}

void p_to_cstring(char* destination, ConstStringPtr source) {
    // The length is read first because the move may overwrite it when both share a buffer. The
    // destination needs room for length + 1 bytes, at most 256.
    size_t length = source[0];
    std::memmove(destination, source + 1, length);
    destination[length] = '\0';
}

void num_to_pstring(UInt64 number, StringPtr destination) {
    // The largest 64-bit number has 20 digits, which fit with the terminator.
    char digits[24];
    std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(number));
    c_to_pstring(destination, digits);
}

const char* optional_c_str(const boost::optional<std::string>& text) {
    // The pointer belongs to the optional's string and is good only while that string exists
    // unchanged.
    return text ? text->c_str() : "";
}

long search_text(const char* pattern, const char* text, long start, long end, bool caseSensitive,
                 bool wholeWord) {
    const long length = static_cast<long>(std::strlen(pattern));
    if (length == 0)
        return start;
    auto same = [caseSensitive](char a, char b) {
        return caseSensitive ? a == b : UpperCase(a) == UpperCase(b);
    };
    long i = start;
    long matched = 0;
    for (; i < end && matched < length; ++i) {
        // A whole word cannot start right after a letter or digit. The byte before the start
        // position counts too, so a search resumed inside a word does not match its tail.
        if (wholeWord && matched == 0 && i > 0 && IsLetterOrDigit(text[i - 1]))
            continue;
        if (!same(text[i], pattern[matched])) {
            // Finding "aab" in "aaab" fails at index 2 with two bytes matched; i goes back to 0,
            // the loop moves it to 1, and the match from there returns 1.
            i -= matched; // the next attempt begins one byte after this one's start
            matched = 0;
        } else if (++matched == length && wholeWord && i + 1 < end && IsLetterOrDigit(text[i + 1])) {
            // The last byte has matched but i has not moved past it, so going back one less than
            // the match length reaches its start, and the loop steps on from there.
            i -= matched - 1;
            matched = 0;
        }
    }
    return matched == length ? i - length : -1;
}

SInt16 search_cstring(const char* pattern, const char* text, bool caseSensitive, bool wholeWord) {
    long index =
        search_text(pattern, text, 0, static_cast<long>(std::strlen(text)), caseSensitive, wholeWord);
    // A match beyond 32767 does not fit the result and is reported like no match.
    return index <= std::numeric_limits<SInt16>::max() ? static_cast<SInt16>(index) : -1;
}

bool extract_quoted_text(const char* line, char* destination) {
    try {
        for (char quote : {'"', '\''}) {
            const char* first = std::strchr(line, quote);
            const char* last = std::strrchr(line, quote);
            // Both are null when the quote is absent and equal when it occurs once, so a pair is
            // needed. The text runs from the first quote to the last: "a" and "b" yields
            // everything between the outer two. Single quotes count only when there is no pair of
            // double ones. The destination must have room for the text and a terminator.
            if (first != last) {
                size_t length = static_cast<size_t>(last - first - 1);
                std::memcpy(destination, first + 1, length);
                destination[length] = '\0';
                return true;
            }
        }
    } catch (...) {
        LogCurrentException();
    }
    return false;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

SInt64 get_number(const char* text, SInt16* index) {
    // The index cannot name a byte beyond this one.
    const long limit = std::numeric_limits<SInt16>::max();
    const SInt64 largest = std::numeric_limits<SInt64>::max();
    long i = index ? *index : 0;
    // Everything before the first digit is skipped, a minus sign included: "-12" gives 12.
    while (i < limit && text[i] != '\0' && !IsDigit(text[i]))
        ++i;
    SInt64 number = 0;
    for (; i < limit && IsDigit(text[i]); ++i) {
        int digit = text[i] - '0';
        // The test is made before multiplying, so the number stops at the largest SInt64 and never
        // overflows; further digits are still consumed.
        number = number > (largest - digit) / 10 ? largest : number * 10 + digit;
    }
    if (index)
        *index = static_cast<SInt16>(i);
    return number;
}

SInt64 get_long_number(const char* text, SInt16* index) {
    return get_number(text, index);
}

void format_port_argument(char* destination, UInt32 address, UInt16 port) {
    // The port is split into its high and low byte: address 0x7F000001 with port 5001 gives
    // "127,0,0,1,19,137", as 19 * 256 + 137 = 5001.
    std::snprintf(destination, kPortArgumentSize, "%d,%d,%d,%d,%d,%d", static_cast<int>(address >> 24),
                  static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
                  static_cast<int>(address & 0xFF), port >> 8, port & 0xFF);
}

int format_ip_address(UInt32 address, char* destination) {
    return std::snprintf(destination, kIPAddressTextSize, "%u.%u.%u.%u", address >> 24,
                         (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

std::string ip_address_text(UInt32 address) {
    char text[kIPAddressTextSize];
    format_ip_address(address, text);
    return text;
}

UInt16 calc_crc16(const void* bytes, size_t count, UInt16 crc) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    // The crc argument is the starting value; passing the result of one call to the next gives the
    // checksum of both pieces as one run.
    for (size_t i = 0; i < count; ++i)
        crc = static_cast<UInt16>((crc << 8) ^ kCRC16Table.entries[(p[i] ^ (crc >> 8)) & 0xFF]);
    return crc;
}

OSStatus xor_high_chars_c(char* text) {
    try {
        std::string scrambled = XorHighChars(text);
        std::memcpy(text, scrambled.data(), scrambled.size());
        return noErr;
    } catch (...) {
        // It writes the exception to the backtrace log itself.
        return ErrorCodeFromCurrentException();
    }
}

bool option_key_down() {
    return Platform::IsKeyDown(kLeftOptionKey) || Platform::IsKeyDown(kRightOptionKey);
}

int collate_names(const char* a, const char* b, bool caseSensitive) {
    try {
        std::u16string x = UTF16Units(a), y = UTF16Units(b);
        int order = 0;
        if (int status = Platform::CollateUTF16(x.data(), x.size(), y.data(), y.size(), order, caseSensitive))
            ThrowRuntimeError(std::runtime_error(
                (boost::format("Unicode collation failed (ICU status %1%)") % status).str()));
        return order;
    } catch (...) {
        LogCurrentException();
        return 1;
    }
}

int compare_names(const char* a, const char* b, Boolean caseSensitive) {
    // The two modes use different orders: this one goes by byte value, which puts "Z" before "a",
    // the other by Unicode collation.
    if (caseSensitive)
        return std::strcmp(a, b);
    return collate_names(a, b, false);
}

void SetRemoteURLParser(RemoteURLParser parser) {
    sRemoteURLParser = parser;
}

bool is_parseable_url(const char* text, Utilities::TextEncoding encoding) {
    try {
        // The pointer is read once, so the check and the call use the same parser even if another
        // thread sets a new one in between.
        RemoteURLParser parser = sRemoteURLParser;
        // Without a parser the assertion throws, and the handler below turns that into a logged
        // false.
        QUARN_ASSERT(parser != nullptr);
        return parser(text, Utilities::TextEncodingList(encoding));
    } catch (...) {
        LogCurrentException();
        return false;
    }
}
