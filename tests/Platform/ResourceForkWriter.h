// Builds resource forks for the tests to read with Platform::WriteResourceFork: types and resources
// keep the order in which they were added. Also the positions of the map's fields in a fork, so
// that tests can damage them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "Platform/MacTypes.h"
#include "Platform/ResourceFile.h"

namespace TestSupport {

inline void PutBig16(std::string& bytes, size_t at, UInt32 value) {
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value);
}
inline void PutBig24(std::string& bytes, size_t at, UInt32 value) {
    bytes[at] = char(value >> 16);
    PutBig16(bytes, at + 1, value);
}
inline void PutBig32(std::string& bytes, size_t at, UInt32 value) {
    PutBig16(bytes, at, value >> 16);
    PutBig16(bytes, at + 2, value);
}
inline UInt32 GetBig16(const std::string& bytes, size_t at) {
    return UInt32(UInt8(bytes[at])) << 8 | UInt8(bytes[at + 1]);
}
inline UInt32 GetBig32(const std::string& bytes, size_t at) {
    return GetBig16(bytes, at) << 16 | GetBig16(bytes, at + 2);
}

class ResourceForkWriter {
public:
    static constexpr size_t kDataOffset = 256;

    // A name of "" gives a resource without a name.
    ResourceForkWriter& Add(UInt32 type, SInt16 id, const std::string& data, const std::string& name = "",
                            UInt8 attributes = 0) {
        mResources.push_back({type, id, data, name, attributes});
        return *this;
    }

    std::string Build() const {
        std::vector<Platform::ResourceFile::Resource> resources;
        for (const Entry& entry : mResources)
            resources.push_back({entry.type, entry.id, entry.attributes, entry.name, entry.data});
        return Platform::WriteResourceFork(resources);
    }

    // Positions in a fork built here (absolute offsets).
    static size_t MapOffset(const std::string& fork) { return GetBig32(fork, 4); }
    static size_t TypeList(const std::string& fork) {
        return MapOffset(fork) + GetBig16(fork, MapOffset(fork) + 24);
    }
    static size_t NameList(const std::string& fork) {
        return MapOffset(fork) + GetBig16(fork, MapOffset(fork) + 26);
    }
    // The type entry: type (4 bytes), count - 1 (2), reference list offset from the type list (2).
    static size_t TypeEntry(const std::string& fork, size_t type) { return TypeList(fork) + 2 + 8 * type; }
    // The reference: id (2), name offset (2), attributes (1), data offset (3), handle (4).
    static size_t Reference(const std::string& fork, size_t type, size_t index) {
        return TypeList(fork) + GetBig16(fork, TypeEntry(fork, type) + 6) + 12 * index;
    }
    // The resource's length field in the data area.
    static size_t DataOf(const std::string& fork, size_t type, size_t index) {
        size_t reference = Reference(fork, type, index);
        return kDataOffset + (GetBig32(fork, reference + 4) & 0xFFFFFF);
    }

private:
    struct Entry {
        UInt32 type;
        SInt16 id;
        std::string data;
        std::string name;
        UInt8 attributes;
    };
    std::vector<Entry> mResources;
};

} // namespace TestSupport
