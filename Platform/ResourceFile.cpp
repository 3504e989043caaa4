#include "Platform/ResourceFile.h"
#include "Platform/ByteOrder.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "Platform/ApplicationBundle.h"
#include "Platform/Forks.h"
#include "Platform/ManagerErrors.h"
#include "Platform/MemoryManager.h"

namespace Platform {

namespace {

// The fork's header: data offset, map offset, data length, map length.
constexpr UInt64 kHeaderLength = 16;
// The map starts with a copy of the header, the next map's handle, the file's reference number
// and attributes, then the offsets of the type list and the name list (from the map's start).
constexpr UInt64 kMapTypeListOffsetField = 24;
constexpr UInt64 kMapNameListOffsetField = 26;
constexpr UInt64 kMapHeaderLength = 28;
constexpr UInt64 kTypeEntryLength = 8;
constexpr UInt64 kReferenceLength = 12;
constexpr UInt16 kNoName = 0xFFFF;
// Counts and indexes are 16-bit signed at the interface, so a larger map could not be listed.
constexpr UInt64 kLargestCount = 32767;

constexpr ResType kStringType = 0x53545220;     // 'STR '
constexpr ResType kStringListType = 0x53545223; // 'STR#'

UInt64 Big16(const std::string& bytes, UInt64 at) {
    return Platform::ReadBigEndian(bytes.data() + at, 2);
}
UInt64 Big24(const std::string& bytes, UInt64 at) {
    return Platform::ReadBigEndian(bytes.data() + at, 3);
}
UInt64 Big32(const std::string& bytes, UInt64 at) {
    return Platform::ReadBigEndian(bytes.data() + at, 4);
}

// Half-open ranges [first, second); true when no two of them share a byte.
bool Disjoint(std::vector<std::pair<UInt64, UInt64>> ranges) {
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].second)
            return false;
    return true;
}

} // namespace

OSErr ResourceFile::Read(const std::string& fork) {
    // All arithmetic below is on 64-bit values of at most 32 bits each, so sums cannot wrap.
    const UInt64 size = fork.size();
    if (size < kHeaderLength)
        return eofErr;
    const UInt64 dataOffset = Big32(fork, 0);
    const UInt64 mapOffset = Big32(fork, 4);
    const UInt64 dataLength = Big32(fork, 8);
    const UInt64 mapLength = Big32(fork, 12);
    if (dataOffset + dataLength > size || mapOffset + mapLength > size)
        return eofErr;
    if (mapLength < kMapHeaderLength + 2 || mapOffset < kHeaderLength)
        return mapReadErr;
    if (dataLength > 0 && (dataOffset < kHeaderLength || !Disjoint({{dataOffset, dataOffset + dataLength},
                                                                    {mapOffset, mapOffset + mapLength}})))
        return mapReadErr;

    // Offsets inside the map are checked against the map's length, then read from the fork.
    const UInt64 typeList = Big16(fork, mapOffset + kMapTypeListOffsetField);
    const UInt64 nameList = Big16(fork, mapOffset + kMapNameListOffsetField);
    if (typeList < kMapHeaderLength || typeList + 2 > mapLength)
        return mapReadErr;
    const UInt64 typeCount = (Big16(fork, mapOffset + typeList) + 1) & 0xFFFF; // 0xFFFF: no types
    const UInt64 typeEntries = typeList + 2;
    if (typeCount > kLargestCount || typeEntries + typeCount * kTypeEntryLength > mapLength)
        return mapReadErr;

    std::vector<std::pair<UInt64, UInt64>> mapRanges{{0, kMapHeaderLength},
                                                     {typeList, typeEntries + typeCount * kTypeEntryLength}};
    std::vector<std::pair<UInt64, UInt64>> dataRanges;
    std::vector<TypeEntry> types;
    std::vector<Resource> resources;
    for (UInt64 t = 0; t < typeCount; ++t) {
        const UInt64 entry = mapOffset + typeEntries + t * kTypeEntryLength;
        const ResType type = ResType(Big32(fork, entry));
        const UInt64 count = Big16(fork, entry + 4) + 1;
        const UInt64 references = typeList + Big16(fork, entry + 6);
        if (count > kLargestCount || references + count * kReferenceLength > mapLength)
            return mapReadErr;
        mapRanges.emplace_back(references, references + count * kReferenceLength);
        types.push_back({type, resources.size(), size_t(count)});
        for (UInt64 r = 0; r < count; ++r) {
            const UInt64 reference = mapOffset + references + r * kReferenceLength;
            Resource resource;
            resource.type = type;
            resource.id = ResID(Big16(fork, reference));
            const UInt64 nameOffset = Big16(fork, reference + 2);
            resource.attributes = UInt8(fork[reference + 4]);
            const UInt64 dataStart = Big24(fork, reference + 5);
            if (dataStart + 4 > dataLength)
                return mapReadErr;
            const UInt64 length = Big32(fork, dataOffset + dataStart);
            if (dataStart + 4 + length > dataLength)
                return mapReadErr;
            dataRanges.emplace_back(dataStart, dataStart + 4 + length);
            if (nameOffset != kNoName) {
                const UInt64 name = nameList + nameOffset;
                if (name >= mapLength)
                    return mapReadErr;
                const UInt64 nameLength = UInt8(fork[mapOffset + name]);
                if (name + 1 + nameLength > mapLength)
                    return mapReadErr;
                resource.name.assign(fork, mapOffset + name + 1, nameLength);
            }
            resource.data.assign(fork, dataOffset + dataStart + 4, length);
            resources.push_back(std::move(resource));
        }
    }
    if (!Disjoint(std::move(mapRanges)) || !Disjoint(std::move(dataRanges)))
        return mapReadErr;

    std::vector<std::pair<ResType, ResID>> keys;
    std::vector<ResType> typeCodes;
    for (const Resource& resource : resources)
        keys.emplace_back(resource.type, resource.id);
    for (const TypeEntry& type : types)
        typeCodes.push_back(type.type);
    std::sort(keys.begin(), keys.end());
    std::sort(typeCodes.begin(), typeCodes.end());
    if (std::adjacent_find(keys.begin(), keys.end()) != keys.end() ||
        std::adjacent_find(typeCodes.begin(), typeCodes.end()) != typeCodes.end())
        return mapReadErr;

    mTypes = std::move(types);
    mResources = std::move(resources);
    return noErr;
}

const ResourceFile::TypeEntry* ResourceFile::FindType(ResType type) const {
    for (const TypeEntry& entry : mTypes)
        if (entry.type == type)
            return &entry;
    return nullptr;
}

size_t ResourceFile::Count(ResType type) const {
    const TypeEntry* entry = FindType(type);
    return entry ? entry->count : 0;
}

const ResourceFile::Resource* ResourceFile::At(ResType type, size_t index) const {
    const TypeEntry* entry = FindType(type);
    return entry && index < entry->count ? &mResources[entry->first + index] : nullptr;
}

const ResourceFile::Resource* ResourceFile::Find(ResType type, ResID id) const {
    if (const TypeEntry* entry = FindType(type))
        for (size_t i = entry->first; i < entry->first + entry->count; ++i)
            if (mResources[i].id == id)
                return &mResources[i];
    return nullptr;
}

std::string WriteResourceFork(const std::vector<ResourceFile::Resource>& resources) {
    constexpr size_t kDataOffset = 256;
    const auto put = [](std::string& bytes, size_t at, uint64_t value, size_t width) {
        WriteBigEndian(&bytes[at], value, width);
    };
    std::vector<ResType> types;
    for (const ResourceFile::Resource& resource : resources)
        if (std::find(types.begin(), types.end(), resource.type) == types.end())
            types.push_back(resource.type);

    std::string data, names, references;
    std::string typeList(2 + 8 * types.size(), '\0');
    put(typeList, 0, UInt16(types.size() - 1), 2); // 0xFFFF for none
    for (size_t t = 0; t < types.size(); ++t) {
        size_t count = 0;
        const size_t listOffset = typeList.size() + references.size();
        for (const ResourceFile::Resource& resource : resources) {
            if (resource.type != types[t])
                continue;
            ++count;
            std::string reference(12, '\0');
            put(reference, 0, UInt16(resource.id), 2);
            if (resource.name.empty()) {
                put(reference, 2, 0xFFFF, 2);
            } else {
                put(reference, 2, names.size(), 2);
                names += char(resource.name.size());
                names += resource.name;
            }
            reference[4] = char(resource.attributes);
            put(reference, 5, data.size(), 3);
            std::string length(4, '\0');
            put(length, 0, resource.data.size(), 4);
            data += length + resource.data;
            references += reference;
        }
        put(typeList, 2 + 8 * t, types[t], 4);
        put(typeList, 2 + 8 * t + 4, count - 1, 2);
        put(typeList, 2 + 8 * t + 6, listOffset, 2);
    }

    std::string map(28, '\0');
    put(map, 24, 28, 2);
    put(map, 26, 28 + typeList.size() + references.size(), 2);
    map += typeList + references + names;

    std::string fork(kDataOffset, '\0');
    put(fork, 0, kDataOffset, 4);
    put(fork, 4, kDataOffset + data.size(), 4);
    put(fork, 8, data.size(), 4);
    put(fork, 12, map.size(), 4);
    std::copy(fork.begin(), fork.begin() + 16, map.begin()); // the map begins with a copy of the header
    return fork + data + map;
}

std::string ApplicationResourceFilePath() {
    return Bundle::Main()->ResourcesPath() + "/Quarn.rsrc";
}

namespace {

// One file of the chain, with the handles of its resources loaded so far (parallel to them).
struct OpenResourceFile {
    ResFileRefNum refNum;
    bool application;
    ResourceFile contents;
    std::vector<Handle> handles;
};

struct Chain {
    bool lookedForApplication = false;
    std::vector<std::unique_ptr<OpenResourceFile>> files; // the bottom first
    ResFileRefNum current = kSystemResFile;
    ResFileRefNum lastRefNum = 0;
};

Chain& TheChain() {
    static Chain chain;
    return chain;
}

OSErr Done(OSErr status) {
    SetResError(status);
    return status;
}

// Reads the whole fork into bytes.
OSErr ReadFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName, std::string& bytes) {
    FSIORefNum fork = 0;
    if (OSErr status = FSOpenFork(ref, forkNameLength, forkName, fsRdPerm, &fork))
        return status;
    SInt64 size = 0;
    OSErr status = FSGetForkSize(fork, &size);
    if (status == noErr && size > SInt64(INT32_MAX)) // beyond what 32-bit offsets can describe
        status = memFullErr;
    if (status == noErr) {
        bytes.assign(size_t(size), '\0');
        ByteCount read = 0;
        if (size > 0)
            status = FSReadFork(fork, fsFromStart, 0, ByteCount(size), &bytes[0], &read);
        if (status == noErr && read != ByteCount(size))
            status = eofErr;
    }
    FSCloseFork(fork);
    return status;
}

ResFileRefNum NextRefNum(Chain& chain) {
    for (;;) {
        chain.lastRefNum = chain.lastRefNum == SHRT_MAX ? 1 : ResFileRefNum(chain.lastRefNum + 1);
        ResFileRefNum candidate = chain.lastRefNum;
        if (std::none_of(chain.files.begin(), chain.files.end(),
                         [candidate](const auto& file) { return file->refNum == candidate; }))
            return candidate;
    }
}

OSErr OpenFile(Chain& chain, const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName,
               bool application, ResFileRefNum* refNum) {
    std::string bytes;
    if (OSErr status = ReadFork(ref, forkNameLength, forkName, bytes))
        return status;
    auto file = std::make_unique<OpenResourceFile>();
    if (OSErr status = file->contents.Read(bytes))
        return status;
    file->refNum = NextRefNum(chain);
    file->application = application;
    file->handles.assign(file->contents.Resources().size(), nullptr);
    chain.current = file->refNum;
    *refNum = file->refNum;
    chain.files.push_back(std::move(file));
    return noErr;
}

// The application's resources are looked for once, before any other file is opened, so that they
// lie at the bottom of the chain.
Chain& UsedChain() {
    Chain& chain = TheChain();
    if (!chain.lookedForApplication) {
        chain.lookedForApplication = true;
        std::string path;
        try {
            path = ApplicationResourceFilePath();
        } catch (...) { // no bundle: no application resources either
        }
        FSRef ref;
        ResFileRefNum refNum = kResFileNotOpened;
        if (!path.empty() &&
            FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) == noErr)
            OpenFile(chain, &ref, 0, nullptr, true, &refNum);
    }
    return chain;
}

// The chain's position of a file, or -1.
long PositionOf(const Chain& chain, ResFileRefNum refNum) {
    for (size_t i = 0; i < chain.files.size(); ++i)
        if (chain.files[i]->refNum == refNum)
            return long(i);
    return -1;
}

OpenResourceFile* CurrentFile(Chain& chain) {
    long position = PositionOf(chain, chain.current);
    return position < 0 ? nullptr : chain.files[size_t(position)].get();
}

// The resource's handle, loaded when it is not yet.
Handle Load(OpenResourceFile& file, const ResourceFile::Resource& resource) {
    Handle& handle = file.handles[file.contents.IndexOf(resource)];
    if (!handle) {
        OSErr status = PtrToHand(resource.data.data(), &handle, long(resource.data.size()));
        if (status != noErr) {
            handle = nullptr;
            Done(status);
            return nullptr;
        }
    }
    Done(noErr);
    return handle;
}

struct HandleOwner {
    OpenResourceFile* file = nullptr;
    size_t index = 0;
};

HandleOwner OwnerOf(Chain& chain, Handle handle) {
    if (handle)
        for (auto& file : chain.files)
            for (size_t i = 0; i < file->handles.size(); ++i)
                if (file->handles[i] == handle)
                    return {file.get(), i};
    return {};
}

void DisposeHandles(OpenResourceFile& file) {
    for (Handle handle : file.handles)
        if (handle)
            DisposeHandle(handle);
    file.handles.assign(file.handles.size(), nullptr);
}

} // namespace

void ResetResourceChain() {
    Chain& chain = TheChain();
    for (auto& file : chain.files)
        DisposeHandles(*file);
    chain.files.clear();
    chain.current = kSystemResFile;
    chain.lookedForApplication = false;
    SetResError(noErr);
}

} // namespace Platform

using Platform::Done;

OSErr FSOpenResourceFile(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName,
                         SInt8 permissions, ResFileRefNum* refNum) {
    if (!refNum)
        return Done(paramErr);
    *refNum = kResFileNotOpened;
    if (!ref || permissions < fsCurPerm || permissions > fsRdWrShPerm)
        return Done(paramErr);
    return Done(Platform::OpenFile(Platform::UsedChain(), ref, forkNameLength, forkName, false, refNum));
}

ResFileRefNum FSOpenResFile(const FSRef* ref, SInt8 permission) {
    HFSUniStr255 name;
    FSGetResourceForkName(&name);
    ResFileRefNum refNum = kResFileNotOpened;
    FSOpenResourceFile(ref, name.length, name.unicode, permission, &refNum);
    return refNum;
}

void CloseResFile(ResFileRefNum refNum) {
    Platform::Chain& chain = Platform::UsedChain();
    if (refNum == kSystemResFile)
        return void(Done(noErr));
    long position = Platform::PositionOf(chain, refNum);
    if (position < 0)
        return void(Done(resFNotFound));
    Platform::OpenResourceFile& file = *chain.files[size_t(position)];
    if (file.application)
        return void(Done(noErr));
    Platform::DisposeHandles(file);
    chain.files.erase(chain.files.begin() + position);
    if (chain.current == refNum)
        chain.current =
            position > 0 ? chain.files[size_t(position - 1)]->refNum : ResFileRefNum(kSystemResFile);
    Done(noErr);
}

void UseResFile(ResFileRefNum refNum) {
    Platform::Chain& chain = Platform::UsedChain();
    if (refNum != kSystemResFile && Platform::PositionOf(chain, refNum) < 0)
        return void(Done(resFNotFound));
    chain.current = refNum;
    Done(noErr);
}

ResFileRefNum CurResFile() {
    Platform::Chain& chain = Platform::UsedChain();
    Done(noErr);
    return chain.current;
}

ResFileRefNum HomeResFile(Handle resource) {
    Platform::HandleOwner owner = Platform::OwnerOf(Platform::UsedChain(), resource);
    if (!owner.file) {
        Done(resNotFound);
        return kResFileNotOpened;
    }
    Done(noErr);
    return owner.file->refNum;
}

Handle Get1Resource(ResType type, ResID id) {
    Platform::OpenResourceFile* file = Platform::CurrentFile(Platform::UsedChain());
    const Platform::ResourceFile::Resource* resource = file ? file->contents.Find(type, id) : nullptr;
    if (!resource) {
        Done(resNotFound);
        return nullptr;
    }
    return Platform::Load(*file, *resource);
}

Handle GetResource(ResType type, ResID id) {
    Platform::Chain& chain = Platform::UsedChain();
    for (long position = Platform::PositionOf(chain, chain.current); position >= 0; --position) {
        Platform::OpenResourceFile& file = *chain.files[size_t(position)];
        if (const Platform::ResourceFile::Resource* resource = file.contents.Find(type, id))
            return Platform::Load(file, *resource);
    }
    Done(resNotFound);
    return nullptr;
}

ResourceCount Count1Resources(ResType type) {
    Platform::OpenResourceFile* file = Platform::CurrentFile(Platform::UsedChain());
    Done(noErr);
    return file ? ResourceCount(file->contents.Count(type)) : 0;
}

Handle Get1IndResource(ResType type, ResourceIndex index) {
    Platform::OpenResourceFile* file = Platform::CurrentFile(Platform::UsedChain());
    const Platform::ResourceFile::Resource* resource =
        file && index >= 1 ? file->contents.At(type, size_t(index - 1)) : nullptr;
    if (!resource) {
        Done(resNotFound);
        return nullptr;
    }
    return Platform::Load(*file, *resource);
}

ResourceCount Count1Types() {
    Platform::OpenResourceFile* file = Platform::CurrentFile(Platform::UsedChain());
    Done(noErr);
    return file ? ResourceCount(file->contents.TypeCount()) : 0;
}

void Get1IndType(ResType* type, ResourceIndex index) {
    if (!type)
        return void(Done(paramErr));
    Platform::OpenResourceFile* file = Platform::CurrentFile(Platform::UsedChain());
    if (!file || index < 1 || size_t(index) > file->contents.TypeCount()) {
        *type = 0;
        return void(Done(resNotFound));
    }
    *type = file->contents.TypeAt(size_t(index - 1));
    Done(noErr);
}

void GetResInfo(Handle resource, ResID* id, ResType* type, Str255 name) {
    Platform::HandleOwner owner = Platform::OwnerOf(Platform::UsedChain(), resource);
    if (!owner.file)
        return void(Done(resNotFound));
    const Platform::ResourceFile::Resource& entry = owner.file->contents.Resources()[owner.index];
    if (id)
        *id = entry.id;
    if (type)
        *type = entry.type;
    if (name) {
        name[0] = UInt8(entry.name.size()); // at most 255: one length byte in the map
        std::memcpy(name + 1, entry.name.data(), entry.name.size());
    }
    Done(noErr);
}

void ReleaseResource(Handle resource) {
    Platform::HandleOwner owner = Platform::OwnerOf(Platform::UsedChain(), resource);
    if (!owner.file)
        return void(Done(resNotFound));
    DisposeHandle(resource);
    owner.file->handles[owner.index] = nullptr;
    Done(noErr);
}

void DetachResource(Handle resource) {
    Platform::HandleOwner owner = Platform::OwnerOf(Platform::UsedChain(), resource);
    if (!owner.file)
        return void(Done(resNotFound));
    owner.file->handles[owner.index] = nullptr;
    Done(noErr);
}

StringHandle GetString(SInt16 stringID) {
    Handle handle = GetResource(Platform::kStringType, stringID);
    if (!handle)
        return nullptr;
    const Size size = GetHandleSize(handle);
    if (size < 1 || Size(UInt8(**handle)) + 1 > size) {
        Done(resNotFound);
        return nullptr;
    }
    Done(noErr);
    return reinterpret_cast<StringHandle>(handle);
}

void GetIndString(Str255 theString, SInt16 strListID, SInt16 index) {
    theString[0] = 0;
    Handle handle = GetResource(Platform::kStringListType, strListID);
    if (!handle)
        return;
    // A count, then that many Pascal strings; the handle's size bounds every step.
    const Size size = GetHandleSize(handle);
    const UInt8* list = reinterpret_cast<const UInt8*>(*handle);
    if (size < 2 || index < 1 || index > (list[0] << 8 | list[1]))
        return;
    Size at = 2;
    for (SInt16 i = 1; i < index && at < size; ++i)
        at += 1 + list[at];
    if (at >= size || at + 1 + list[at] > size)
        return;
    std::memcpy(theString, list + at, size_t(1 + list[at]));
}
