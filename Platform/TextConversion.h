// Stands in for the platform's text-encoding converters, Unicode normalization and Unicode
// collation, on ICU. Encodings are the platform's string-encoding numbers; each maps to one ICU
// converter (the Mac OS encodings to ICU's "macos-*" tables, which are the platform's own).
// Encodings without an ICU converter are reported unavailable; nothing substitutes for them.
//
// Converters are opened once per thread and encoding and reset before every use, so the calls are
// safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

// The ICU converter name of an encoding, or null when the table has none.
const char* ConverterNameForEncoding(uint32_t encoding);

// Whether a converter for the encoding opens.
bool IsEncodingAvailable(uint32_t encoding);

// Decodes bytes into UTF-8 text. False, with text left alone, when the encoding is not available
// or any byte sequence is invalid, incomplete or unmapped. For UTF-16 and UTF-32 in host order a
// leading byte-order mark chooses the byte order and is dropped.
bool DecodeToUTF8(uint32_t encoding, const void* bytes, size_t size, std::string& text);

struct EncodedText {
    size_t unitsConverted; // source UTF-16 units whose characters are in bytes
    std::string bytes;
};

// Encodes UTF-16 text (no unpaired surrogates). With lossByte 0 the conversion stops before the
// first character the encoding cannot hold; otherwise each such character becomes lossByte. At
// most maxBytes bytes are produced, whole characters only, and the result always ends in the
// encoding's initial state. For encodings other than UTF-8, UTF-16 and UTF-32 a decomposed
// sequence is written as its precomposed character where the encoding holds that one, as the
// platform's converters do. byteOrderMark prepends a mark for UTF-16 and UTF-32 in host order
// (it counts against maxBytes, not in unitsConverted). An unavailable encoding converts nothing.
EncodedText EncodeFromUTF16(uint32_t encoding, const char16_t* units, size_t count, uint8_t lossByte,
                            bool byteOrderMark, size_t maxBytes);

// Enough bytes for any text of that many UTF-16 units in the encoding, a byte-order mark
// included; 0 when the encoding is not available.
size_t MaximumEncodedSize(size_t units, uint32_t encoding);

// UTF-8 and UTF-16 of each other. UTF16FromUTF8 expects valid UTF-8; UTF8FromUTF16 fails on an
// unpaired surrogate.
std::u16string UTF16FromUTF8(const std::string& text);
bool UTF8FromUTF16(const char16_t* units, size_t count, std::string& text);

// Normalizes valid UTF-8 text to a form of the platform's numbering: 0 D, 1 KD, 2 C, 3 KC.
// False, with text left alone, for another form.
bool NormalizeUTF8(std::string& text, int form);

// The text in lower case by Unicode's rules for no language in particular (the root locale).
std::string LowerCaseUTF8(const std::string& text);

// Whether a code point has the Unicode White_Space property (spaces, tabs, line ends, U+0085,
// U+00A0, U+2028 ...).
bool IsUnicodeWhiteSpace(char32_t codePoint);

// Compares two UTF-16 texts with the Unicode collation (root order): case and character width
// are ignored (unless caseSensitive, when they count after everything else), composition does
// not matter, diacritics and punctuation count, and digits compare as numbers. Returns 0 and sets
// order to -1, 0 or 1, or returns the ICU error status.
int CollateUTF16(const char16_t* a, size_t aCount, const char16_t* b, size_t bCount, int& order,
                 bool caseSensitive = false);

} // namespace Platform
