#include "Platform/AppleDouble.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/FileItems.h"

namespace Platform {
namespace AppleDouble {

using namespace FileItems;

namespace {

constexpr UInt32 kAppleDoubleMagic = 0x00051607;
constexpr UInt32 kAppleDoubleVersion = 0x00020000;
const char kFiller[16] = {'M', 'a', 'c', ' ', 'O', 'S', ' ', 'X', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

} // namespace

bool IsSidecarName(const std::string& name) {
    return name.size() > 2 && name.compare(0, 2, "._") == 0;
}

std::string SidecarName(const std::string& name) {
    return "._" + name;
}

bool ReadLayout(int fd, SidecarLayout& layout) {
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < off_t(kHeaderSize))
        return false;
    UInt8 header[kHeaderSize];
    if (!ReadAt(fd, header, sizeof header, 0))
        return false;
    if (Big32(header) != kAppleDoubleMagic || Big32(header + 4) != kAppleDoubleVersion)
        return false;
    const size_t count = Big16(header + 24);
    const UInt64 size = UInt64(st.st_size);
    if (kHeaderSize + count * kDescriptorSize > size)
        return false;
    std::vector<UInt8> descriptors(count * kDescriptorSize);
    if (count > 0 && !ReadAt(fd, descriptors.data(), descriptors.size(), kHeaderSize))
        return false;
    layout.entries.clear();
    layout.fileSize = size;
    for (size_t i = 0; i < count; ++i) {
        const UInt8* d = descriptors.data() + i * kDescriptorSize;
        SidecarEntry entry{Big32(d), Big32(d + 4), Big32(d + 8)};
        if (UInt64(entry.offset) + entry.length > size)
            return false;
        layout.entries.push_back(entry);
    }
    return true;
}

namespace {

// Whether the layout lets this layer write in place: Finder information of at least 32 bytes and a
// resource fork that ends the file after every other entry.
bool IsWritableLayout(const SidecarLayout& layout) {
    const SidecarEntry* info = layout.Find(kEntryFinderInfo);
    const SidecarEntry* fork = layout.Find(kEntryResourceFork);
    if (!info || info->length < kFinderInfoSize || !fork)
        return false;
    if (UInt64(fork->offset) + fork->length != layout.fileSize)
        return false;
    for (const SidecarEntry& entry : layout.entries)
        if (&entry != fork && UInt64(entry.offset) + entry.length > fork->offset)
            return false;
    return true;
}

// Writes the sidecar anew with these entries in this order (the resource fork last).
OSErr Rewrite(int fd, const std::vector<std::pair<UInt32, std::string>>& entries, SidecarLayout& layout) {
    if (entries.size() > 0xFFFF)
        return permErr;
    std::vector<UInt8> file(kHeaderSize + entries.size() * kDescriptorSize);
    PutBig32(&file[0], kAppleDoubleMagic);
    PutBig32(&file[4], kAppleDoubleVersion);
    std::memcpy(&file[8], kFiller, sizeof kFiller);
    PutBig16(&file[24], UInt16(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        if (file.size() + entries[i].second.size() > kLargestEntry)
            return fileBoundsErr;
        UInt8* d = &file[kHeaderSize + i * kDescriptorSize];
        PutBig32(d, entries[i].first);
        PutBig32(d + 4, UInt32(file.size()));
        PutBig32(d + 8, UInt32(entries[i].second.size()));
        file.insert(file.end(), entries[i].second.begin(), entries[i].second.end());
    }
    if (!WriteAt(fd, file.data(), file.size(), 0) || ftruncate(fd, off_t(file.size())) != 0)
        return LastErrorStatus();
    return ReadLayout(fd, layout) ? OSErr(noErr) : ioErr;
}

// Rewrites the sidecar in place into a writable layout, keeping every entry's bytes. An empty
// file becomes a new sidecar; a file that is not AppleDouble is not this layer's to overwrite.
OSErr MakeWritable(int fd, SidecarLayout& layout) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return LastErrorStatus();
    std::vector<std::pair<UInt32, std::string>> entries; // in the new order
    if (st.st_size == 0) {
        entries.emplace_back(kEntryFinderInfo, std::string(kFinderInfoSize, '\0'));
        entries.emplace_back(kEntryResourceFork, std::string());
    } else {
        if (!ReadLayout(fd, layout))
            return permErr;
        if (IsWritableLayout(layout))
            return noErr;
        std::string fork;
        bool hasInfo = false;
        for (const SidecarEntry& entry : layout.entries) {
            std::string bytes(entry.length, '\0');
            if (entry.length > 0 && !ReadAt(fd, &bytes[0], bytes.size(), entry.offset))
                return ioErr;
            if (entry.id == kEntryResourceFork) {
                fork = bytes;
                continue;
            }
            if (entry.id == kEntryFinderInfo) {
                hasInfo = true;
                if (bytes.size() < kFinderInfoSize)
                    bytes.resize(kFinderInfoSize, '\0');
            }
            entries.emplace_back(entry.id, bytes);
        }
        if (!hasInfo)
            entries.insert(entries.begin(), {kEntryFinderInfo, std::string(kFinderInfoSize, '\0')});
        entries.emplace_back(kEntryResourceFork, fork);
    }
    return Rewrite(fd, entries, layout);
}

} // namespace

FileDescriptor OpenSidecarForReading(int folder, const std::string& leaf) {
    FileDescriptor sidecar(
        openat(folder, SidecarName(leaf).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (sidecar.Valid() && (fstat(sidecar.Get(), &st) != 0 || !S_ISREG(st.st_mode)))
        sidecar.Reset();
    return sidecar;
}

OSErr OpenSidecarForWriting(int folder, const std::string& leaf, bool create, FileDescriptor& sidecar,
                            SidecarLayout& layout) {
    const std::string name = SidecarName(leaf);
    sidecar.Reset(openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!sidecar.Valid() && errno == ENOENT) {
        if (!create)
            return fnfErr;
        sidecar.Reset(openat(folder, name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
    }
    if (!sidecar.Valid())
        return errno == ELOOP ? permErr : LastErrorStatus();
    struct stat st;
    if (fstat(sidecar.Get(), &st) != 0)
        return LastErrorStatus();
    if (!S_ISREG(st.st_mode))
        return permErr;
    int flags = fcntl(sidecar.Get(), F_GETFL);
    fcntl(sidecar.Get(), F_SETFL, flags & ~O_NONBLOCK);
    return MakeWritable(sidecar.Get(), layout);
}

void ReadSidecar(int folder, const std::string& leaf, UInt8 info[kFinderInfoSize], UInt64* forkLength) {
    std::memset(info, 0, kFinderInfoSize);
    if (forkLength)
        *forkLength = 0;
    FileDescriptor sidecar = OpenSidecarForReading(folder, leaf);
    SidecarLayout layout;
    if (!sidecar.Valid() || !ReadLayout(sidecar.Get(), layout))
        return;
    if (const SidecarEntry* entry = layout.Find(kEntryFinderInfo))
        if (!ReadAt(sidecar.Get(), info, std::min<size_t>(entry->length, kFinderInfoSize), entry->offset))
            std::memset(info, 0, kFinderInfoSize);
    if (const SidecarEntry* entry = layout.Find(kEntryResourceFork))
        if (forkLength)
            *forkLength = entry->length;
}

OSErr WriteSidecarInfo(int folder, const std::string& leaf, const UInt8* finder, const UInt8* extended) {
    UInt8 info[kFinderInfoSize];
    ReadSidecar(folder, leaf, info, nullptr);
    if (finder)
        std::memcpy(info, finder, 16);
    if (extended)
        std::memcpy(info + 16, extended, 16);
    const bool allZero = std::all_of(info, info + kFinderInfoSize, [](UInt8 b) { return b == 0; });
    FileDescriptor sidecar;
    SidecarLayout layout;
    OSErr status = OpenSidecarForWriting(folder, leaf, !allZero, sidecar, layout);
    if (status == fnfErr && allZero)
        return noErr;
    if (status)
        return status;
    const SidecarEntry* entry = layout.Find(kEntryFinderInfo);
    return WriteAt(sidecar.Get(), info, kFinderInfoSize, entry->offset) ? OSErr(noErr) : LastErrorStatus();
}

OSErr WriteSidecarEntry(int folder, const std::string& leaf, UInt32 id, const std::string& bytes) {
    FileDescriptor sidecar;
    SidecarLayout layout;
    OSErr status = OpenSidecarForWriting(folder, leaf, !bytes.empty(), sidecar, layout);
    if (status == fnfErr && bytes.empty())
        return noErr;
    if (status)
        return status;
    // The entries as they are, this one replaced (or added, or dropped when empty) before the
    // resource fork, which stays last.
    std::vector<std::pair<UInt32, std::string>> entries;
    for (const SidecarEntry& entry : layout.entries) {
        if (entry.id == id)
            continue;
        std::string stored(entry.length, '\0');
        if (entry.length > 0 && !ReadAt(sidecar.Get(), &stored[0], stored.size(), entry.offset))
            return ioErr;
        if (entry.id == kEntryResourceFork && !bytes.empty())
            entries.emplace_back(id, bytes);
        entries.emplace_back(entry.id, std::move(stored));
    }
    return Rewrite(sidecar.Get(), entries, layout);
}

void MoveSidecar(int fromFolder, const std::string& fromLeaf, int toFolder, const std::string& toLeaf) {
    struct stat st;
    const std::string from = SidecarName(fromLeaf);
    if (fstatat(fromFolder, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return;
    renameat(fromFolder, from.c_str(), toFolder, SidecarName(toLeaf).c_str());
}

void RemoveSidecar(int folder, const std::string& leaf) {
    struct stat st;
    const std::string name = SidecarName(leaf);
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        unlinkat(folder, name.c_str(), 0);
}

void FinderInfoToHost(const UInt8* stored, bool folder, UInt8* host) {
    size_t i = 0;
    if (!folder)
        for (; i < 8; i += 4) {
            UInt32 value = Big32(stored + i);
            std::memcpy(host + i, &value, 4);
        }
    for (; i < 16; i += 2) {
        UInt16 value = Big16(stored + i);
        std::memcpy(host + i, &value, 2);
    }
}

void FinderInfoFromHost(const UInt8* host, bool folder, UInt8* stored) {
    size_t i = 0;
    if (!folder)
        for (; i < 8; i += 4) {
            UInt32 value;
            std::memcpy(&value, host + i, 4);
            PutBig32(stored + i, value);
        }
    for (; i < 16; i += 2) {
        UInt16 value;
        std::memcpy(&value, host + i, 2);
        PutBig16(stored + i, value);
    }
}

} // namespace AppleDouble
} // namespace Platform
