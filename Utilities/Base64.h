// Base64 (RFC 4648, section 4: the standard alphabet, "=" padding, no line breaks) over
// caller-supplied buffers, for the security-exchange tokens of FTP authentication and printable
// temporary names.
#pragma once

#include <cstddef>

#include "Platform/MacTypes.h"

// The status of an output buffer too small for the encoding.
constexpr OSStatus kBase64BufferTooSmall = -30200;

// Encodes count bytes into out, which holds capacity characters; no NUL is written. Returns 0 and
// the number of characters in *outCount, or kBase64BufferTooSmall, with nothing written, when
// (capacity / 4) * 3 is less than count.
OSStatus base64_encode(const void* bytes, size_t count, size_t capacity, char* out, size_t* outCount);

// Decodes count characters (a multiple of four; an incomplete last group is ignored) into out,
// which holds at least count / 4 * 3 bytes, and stores the number of bytes in *outCount. Padding
// is read only in the last group; any other character outside the alphabet counts as '/' (63).
void base64_decode(const char* text, size_t count, void* out, size_t* outCount);
