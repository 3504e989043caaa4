// The legacy engine's C string helpers.
#pragma once

#include <cstddef>

// Whether the bytes decode as UTF-8.
bool IsValidUTF8(const void* bytes, size_t length);

// Copies source into a destination of size bytes (at least 1), always terminated. When the text
// is cut and the source is UTF-8, the copy never ends inside a character; other text (Mac OS
// Roman) is cut at the byte. Returns the length of the part of source that was not copied.
size_t copy_cstring(char* destination, const char* source, size_t size);
