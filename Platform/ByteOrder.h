#pragma once
// Big-endian integers in byte buffers: the byte order of every stored and wire format the program
// reads and writes (AppleDouble sidecars, resource forks, binary property lists, alias records,
// handle lists). Widths are 1 to 8 bytes; the caller has checked that the bytes are there.

#include <cstddef>
#include <cstdint>

namespace Platform {

inline uint64_t ReadBigEndian(const void* bytes, size_t width) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = value << 8 | p[i];
    return value;
}

inline void WriteBigEndian(void* bytes, uint64_t value, size_t width) {
    unsigned char* p = static_cast<unsigned char*>(bytes);
    for (size_t i = width; i-- > 0; value >>= 8)
        p[i] = static_cast<unsigned char>(value);
}

} // namespace Platform
