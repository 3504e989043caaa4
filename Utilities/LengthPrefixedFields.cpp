#include "Utilities/LengthPrefixedFields.h"

#include "Platform/ByteOrder.h"

#include <algorithm>
#include <istream>
#include <ostream>

namespace {

// A count read from outside is trusted only as far as the bytes arrive: the text grows by at most
// this much before the next read proves the bytes are there.
constexpr uint64_t kReadChunk = 64 * 1024;

} // namespace

void WriteLengthPrefixedBytes(std::ostream& stream, const char* bytes, uint64_t count) {
    char countBytes[8];
    Platform::WriteBigEndian(countBytes, count, sizeof countBytes);
    stream.write(countBytes, sizeof countBytes);
    stream.write(bytes, std::streamsize(count));
}

void WriteLengthPrefixedString(std::ostream& stream, const std::string& text) {
    WriteLengthPrefixedBytes(stream, text.data(), text.size());
}

bool ReadLengthPrefixedCount(std::istream& stream, uint64_t* count) {
    unsigned char bytes[8];
    if (!stream.read(reinterpret_cast<char*>(bytes), sizeof bytes))
        return false;
    *count = Platform::ReadBigEndian(bytes, sizeof bytes);
    return true;
}

bool ReadLengthPrefixedString(std::istream& stream, std::string& text, uint64_t limit) {
    uint64_t count = 0;
    if (!ReadLengthPrefixedCount(stream, &count))
        return false;
    if (count > limit) {
        stream.setstate(std::ios::failbit);
        return false;
    }
    std::string field;
    while (field.size() < count) {
        const size_t start = field.size();
        const size_t chunk = size_t(std::min<uint64_t>(kReadChunk, count - start));
        field.resize(start + chunk);
        if (!stream.read(&field[start], std::streamsize(chunk)))
            return false;
    }
    text.swap(field);
    return true;
}
