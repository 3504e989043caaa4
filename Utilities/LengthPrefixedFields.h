// The field framing of the stream forms that model objects and prompt messages are carried in: a
// field is an 8-byte unsigned big-endian byte count followed by exactly that many bytes, with no
// terminator.
//
// Reading guards against outside data: a count larger than what the stream still holds fails the
// stream after reading at most what is there, and never allocates more than it has read.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

void WriteLengthPrefixedBytes(std::ostream& stream, const char* bytes, uint64_t count);
void WriteLengthPrefixedString(std::ostream& stream, const std::string& text);

// Reads a field's count alone; false (and the stream failed) when the stream ends first.
bool ReadLengthPrefixedCount(std::istream& stream, uint64_t* count);
// Reads one whole field into text; false (and the stream failed) when the stream ends inside it,
// or when its count is above limit (then nothing of the value is read), and text then holds
// nothing of it.
bool ReadLengthPrefixedString(std::istream& stream, std::string& text, uint64_t limit = UINT64_MAX);
