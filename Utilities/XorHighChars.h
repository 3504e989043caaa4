// The legacy high-bit scramble of stored texts: every byte with the high bit set is combined by
// exclusive-or with a fixed one-byte key, every other byte is copied. ASCII text, the NUL included,
// passes unchanged, the length never changes, and the transform is its own inverse.
#pragma once

#include <string>

std::string XorHighChars(const std::string& text);
