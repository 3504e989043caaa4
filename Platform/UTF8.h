// Reading and writing UTF-8, for the layers that handle text before the text-encoding layer is at
// hand (strings tables, the object layer's strings, captured standard error, trace files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Platform {

struct UTF8Character {
    size_t length; // bytes taken; for ill-formed bytes, their maximal subpart (at least 1)
    bool valid;
    char32_t codePoint; // U+FFFD when not valid
};

// Reads the character at the start of bytes (size at least 1). Overlong forms, surrogates and
// values above U+10FFFF are ill-formed.
UTF8Character NextUTF8Character(const unsigned char* bytes, size_t size);

bool IsUTF8(const void* bytes, size_t size);

// How many of the first bytes are ASCII (below 0x80), looked at eight at a time: text on the wire
// and in names is mostly ASCII.
size_t ASCIIPrefixLength(const void* bytes, size_t size);

// Appends a code point (at most U+10FFFF) as UTF-8.
void AppendUTF8(std::string& text, char32_t codePoint);

// The bytes as UTF-8 text: well-formed characters are kept, every maximal ill-formed subsequence
// becomes one U+FFFD, so the text keeps all it can of what was written.
std::string RepairedUTF8(const std::string& bytes);

} // namespace Platform
