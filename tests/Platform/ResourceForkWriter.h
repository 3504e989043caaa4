// Builds resource forks for the tests to read: the classic layout of header, reserved bytes,
// data from offset 256, then the map (header copy, type list, reference lists, names). Types and
// resources keep the order in which they were added. Also the positions of the map's fields in a
// fork, so that tests can damage them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "Platform/MacTypes.h"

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
        std::vector<UInt32> types;
        for (const Entry& entry : mResources)
            if (std::find(types.begin(), types.end(), entry.type) == types.end())
                types.push_back(entry.type);

        std::string data;
        std::string names;
        std::string typeList(2 + 8 * types.size(), '\0');
        std::string references;
        PutBig16(typeList, 0, UInt32(types.size()) - 1); // 0xFFFF for none
        for (size_t t = 0; t < types.size(); ++t) {
            size_t count = 0;
            const size_t listOffset = typeList.size() + references.size();
            for (const Entry& entry : mResources) {
                if (entry.type != types[t])
                    continue;
                ++count;
                std::string reference(12, '\0');
                PutBig16(reference, 0, UInt16(entry.id));
                if (entry.name.empty()) {
                    PutBig16(reference, 2, 0xFFFF);
                } else {
                    PutBig16(reference, 2, UInt32(names.size()));
                    names += char(entry.name.size());
                    names += entry.name;
                }
                reference[4] = char(entry.attributes);
                PutBig24(reference, 5, UInt32(data.size()));
                std::string length(4, '\0');
                PutBig32(length, 0, UInt32(entry.data.size()));
                data += length + entry.data;
                references += reference;
            }
            PutBig32(typeList, 2 + 8 * t, types[t]);
            PutBig16(typeList, 2 + 8 * t + 4, UInt32(count - 1));
            PutBig16(typeList, 2 + 8 * t + 6, UInt32(listOffset));
        }

        std::string map(28, '\0');
        PutBig16(map, 24, 28);
        PutBig16(map, 26, UInt32(28 + typeList.size() + references.size()));
        map += typeList + references + names;

        std::string fork(kDataOffset, '\0');
        PutBig32(fork, 0, UInt32(kDataOffset));
        PutBig32(fork, 4, UInt32(kDataOffset + data.size()));
        PutBig32(fork, 8, UInt32(data.size()));
        PutBig32(fork, 12, UInt32(map.size()));
        for (size_t i = 0; i < 16; ++i) // the map begins with a copy of the header
            map[i] = fork[i];
        return fork + data + map;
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
