/*
 * Keeps an item's Finder information, resource fork and other entries in a "._" file beside it, or
 * the Finder information alone in an extended attribute. Reading goes through ReadLayout, which
 * checks the descriptors before entries are fetched by offset. Writing goes through
 * OpenSidecarForWriting, whose MakeWritable step guarantees a Finder entry of at least 32 bytes
 * and a resource fork that ends the file; Rewrite builds the whole file when that takes a new
 * order. A sidecar made or an attribute set is also reported to the memory kept of held folders.
 */
#include "Platform/AppleDouble.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "Platform/FileItems.h"

namespace Platform {
namespace AppleDouble {

using namespace FileItems;

namespace {

constexpr UInt32 kAppleDoubleMagic = 0x00051607;
constexpr UInt32 kAppleDoubleVersion = 0x00020000;
// Written into new headers only; ReadLayout does not compare it, so sidecars with another filler
// are read too.
const char kFiller[16] = {'M', 'a', 'c', ' ', 'O', 'S', ' ', 'X', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
// Linux accepts "user." attributes on regular files and folders only, so setting one on a symbolic
// link fails with EPERM and WriteSidecarInfo turns to a sidecar.
const char kFinderInfoAttribute[] = "user.com.apple.FinderInfo";

// Extended attributes have no call relative to a folder's descriptor here: the item is named
// through the descriptor's entry in /proc (the item itself never followed), or, without /proc,
// opened through the folder.
bool ProcNamesDescriptors() {
    // Tested on the first call and kept for the life of the process. On a folder X_OK asks for
    // search permission, which a path leading through it needs.
    static const bool usable = access("/proc/self/fd", X_OK) == 0;
    return usable;
}

std::string ThroughFolder(int folder, const std::string& leaf) {
    // Folder 7 and leaf "a.txt" give "/proc/self/fd/7/a.txt". The descriptor's entry leads to the
    // open folder even after that folder was renamed.
    return "/proc/self/fd/" + std::to_string(folder) + "/" + leaf;
}

// O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOFOLLOW makes a symbolic
// link fail instead of reaching its target.
FileDescriptor OpenItemForAttributes(int folder, const std::string& leaf) {
    return FileDescriptor(
        openat(folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

bool ReadInfoAttributeNow(int folder, const std::string& leaf, UInt8 info[kFinderInfoSize]);

// The attribute's 32 bytes; false when the item has none (or the file system no attributes).
bool ReadInfoAttribute(int folder, const std::string& leaf, UInt8 info[kFinderInfoSize],
                       const struct stat* st = nullptr) {
    std::string recalled;
    // An empty recalled string means the item was found to have no attribute, as stored below, so
    // a remembered absence spares the system call as well.
    if (st && RecalledInfo(folder, leaf, *st, recalled)) {
        std::memset(info, 0, kFinderInfoSize);
        std::memcpy(info, recalled.data(), std::min(recalled.size(), kFinderInfoSize));
        return !recalled.empty();
    }
    const bool found = ReadInfoAttributeNow(folder, leaf, info);
    if (st)
        RememberInfo(folder, leaf, *st,
                     found ? std::string(reinterpret_cast<const char*>(info), kFinderInfoSize)
                           : std::string());
    return found;
}

bool ReadInfoAttributeNow(int folder, const std::string& leaf, UInt8 info[kFinderInfoSize]) {
    ssize_t length;
    if (ProcNamesDescriptors()) {
        length = lgetxattr(ThroughFolder(folder, leaf).c_str(), kFinderInfoAttribute, info, kFinderInfoSize);
    } else {
        FileDescriptor item = OpenItemForAttributes(folder, leaf);
        length = item.Valid() ? fgetxattr(item.Get(), kFinderInfoAttribute, info, kFinderInfoSize) : -1;
    }
    // An empty attribute counts as none, and so does one longer than 32 bytes, for which the call
    // fails with ERANGE. A shorter one is padded: 20 bytes read leave 12 to be zeroed.
    if (length <= 0)
        return false;
    std::memset(info + length, 0, kFinderInfoSize - size_t(length));
    return true;
}

// Sets the attribute (or removes it when info is null), through the item's descriptor when one
// is open (item); 0, or the errno.
int WriteInfoAttribute(int folder, const std::string& leaf, const UInt8* info, int item = -1) {
    // Remembered bytes are dropped before the change, whether or not it then succeeds, so no later
    // read is answered with the old value.
    ForgetInfo(folder);
    int result;
    if (item >= 0) {
        result = info ? fsetxattr(item, kFinderInfoAttribute, info, kFinderInfoSize, 0)
                      : fremovexattr(item, kFinderInfoAttribute);
    } else if (ProcNamesDescriptors()) {
        const std::string path = ThroughFolder(folder, leaf);
        result = info ? lsetxattr(path.c_str(), kFinderInfoAttribute, info, kFinderInfoSize, 0)
                      : lremovexattr(path.c_str(), kFinderInfoAttribute);
    } else {
        FileDescriptor item = OpenItemForAttributes(folder, leaf);
        if (!item.Valid())
            return errno;
        result = info ? fsetxattr(item.Get(), kFinderInfoAttribute, info, kFinderInfoSize, 0)
                      : fremovexattr(item.Get(), kFinderInfoAttribute);
    }
    return result == 0 ? 0 : errno;
}

} // namespace

bool IsSidecarName(const std::string& name) {
    // The bare name "._" is excluded, since no item name follows the prefix.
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
    // Two descriptors need 26 + 2 * 12 = 50 bytes. The count has 16 bits, so the product stays
    // below 800,000 and the buffer allocated next is bounded by the file's own size.
    if (kHeaderSize + count * kDescriptorSize > size)
        return false;
    std::vector<UInt8> descriptors(count * kDescriptorSize);
    if (count > 0 && !ReadAt(fd, descriptors.data(), descriptors.size(), kHeaderSize))
        return false;
    // From here on the caller's layout is changed, and a bad descriptor leaves it partly filled:
    // use it only when the result is true.
    layout.entries.clear();
    layout.fileSize = size;
    for (size_t i = 0; i < count; ++i) {
        const UInt8* d = descriptors.data() + i * kDescriptorSize;
        SidecarEntry entry{Big32(d), Big32(d + 4), Big32(d + 8)};
        // The sum is taken in 64 bits: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32
        // bits and pass. An empty entry exactly at the end of the file is accepted.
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
    // Bytes after the fork would be overwritten as it grows, so it has to end exactly where the
    // file does.
    if (UInt64(fork->offset) + fork->length != layout.fileSize)
        return false;
    // Descriptors may come in any order, so the other entries are compared by where their bytes
    // end, not by their place in the table.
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
        // Checked before the offset and length are narrowed to 32 bits. The file built so far is
        // the entry's offset, so passing here means that both fit.
        if (file.size() + entries[i].second.size() > kLargestEntry)
            return fileBoundsErr;
        // The pointer is taken anew each round and used before the insert, which may move the
        // vector's storage.
        UInt8* d = &file[kHeaderSize + i * kDescriptorSize];
        PutBig32(d, entries[i].first);
        PutBig32(d + 4, UInt32(file.size()));
        PutBig32(d + 8, UInt32(entries[i].second.size()));
        file.insert(file.end(), entries[i].second.begin(), entries[i].second.end());
    }
    // The truncation comes after the write and cuts off what remains of a longer old file; without
    // it the fork would no longer end the file.
    if (!WriteAt(fd, file.data(), file.size(), 0) || ftruncate(fd, off_t(file.size())) != 0)
        return LastErrorStatus();
    // Reading back gives the caller the new offsets. Entry pointers obtained from the layout
    // earlier are no longer valid.
    return ReadLayout(fd, layout) ? OSErr(noErr) : ioErr;
}

// Rewrites the sidecar in place into a writable layout, keeping every entry's bytes. An empty
// file becomes a new sidecar; a file that is not AppleDouble is not this layer's to overwrite.
OSErr MakeWritable(int fd, SidecarLayout& layout) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return LastErrorStatus();
    std::vector<std::pair<UInt32, std::string>> entries; // in the new order
    // The new file has 82 bytes: header and two descriptors up to 50, Finder information from 50
    // to 82, and an empty fork at offset 82.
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
            // Every entry is loaded into memory before Rewrite starts, because it writes over the
            // same file the bytes come from.
            std::string bytes(entry.length, '\0');
            if (entry.length > 0 && !ReadAt(fd, &bytes[0], bytes.size(), entry.offset))
                return ioErr;
            // The fork is held back and appended after the loop, wherever it stood before.
            if (entry.id == kEntryResourceFork) {
                fork = bytes;
                continue;
            }
            if (entry.id == kEntryFinderInfo) {
                hasInfo = true;
                // Only grown, never cut: a 16-byte entry gains 16 zeros, while a longer one keeps
                // its further bytes.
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
    const std::string name = SidecarName(leaf);
    if (KnownToLackSidecar(folder, name))
        return FileDescriptor();
    FileDescriptor sidecar(
        openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    // A folder, FIFO or device that happens to bear the sidecar's name is treated as no sidecar.
    if (sidecar.Valid() && (fstat(sidecar.Get(), &st) != 0 || !S_ISREG(st.st_mode)))
        sidecar.Reset();
    return sidecar;
}

OSErr OpenSidecarForWriting(int folder, const std::string& leaf, bool create, FileDescriptor& sidecar,
                            SidecarLayout& layout) {
    const std::string name = SidecarName(leaf);
    bool made = false;
    // Setting errno imitates a failed open, so a sidecar known to be missing and one just found
    // missing share the branch below. The caller passes sidecar in closed, as that branch tests
    // it.
    if (KnownToLackSidecar(folder, name))
        errno = ENOENT;
    else
        sidecar.Reset(openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!sidecar.Valid() && errno == ENOENT) {
        if (!create)
            return fnfErr;
        // With O_EXCL, made is true only if this call created the file. If another process creates
        // the name first, the call fails rather than treating that file as new.
        sidecar.Reset(openat(folder, name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
        made = sidecar.Valid();
        if (made)
            NoteSidecarMade(folder, name);
    }
    // O_NOFOLLOW reports a symbolic link under this name as ELOOP; it is refused, not replaced.
    if (!sidecar.Valid())
        return errno == ELOOP ? permErr : LastErrorStatus();
    struct stat st;
    if (fstat(sidecar.Get(), &st) != 0)
        return LastErrorStatus();
    if (!S_ISREG(st.st_mode))
        return permErr;
    // Non-blocking mode served only the open, before the file was known to be a regular one.
    ClearNonBlocking(sidecar.Get());
    if (OSErr status = MakeWritable(sidecar.Get(), layout))
        return status;
    // A new sidecar takes in the Finder information the item kept in its attribute.
    UInt8 info[kFinderInfoSize];
    // Done only for a sidecar made here, since one that existed already takes precedence over the
    // attribute. The bytes are written before the attribute is removed, so a failed write does not
    // lose them. A failed removal is ignored: the attribute is not consulted while the sidecar can
    // be opened.
    if (made && ReadInfoAttribute(folder, leaf, info)) {
        if (!WriteAt(sidecar.Get(), info, kFinderInfoSize, layout.Find(kEntryFinderInfo)->offset))
            return LastErrorStatus();
        WriteInfoAttribute(folder, leaf, nullptr);
    }
    return noErr;
}

namespace {

// ReadSidecar; true when the item has a sidecar (which then holds its Finder information).
bool ReadStoredInfo(int folder, const std::string& leaf, UInt8 info[kFinderInfoSize], UInt64* forkLength,
                    const struct stat* st = nullptr) {
    std::memset(info, 0, kFinderInfoSize);
    if (forkLength)
        *forkLength = 0;
    FileDescriptor sidecar = OpenSidecarForReading(folder, leaf);
    if (!sidecar.Valid()) {
        ReadInfoAttribute(folder, leaf, info, st);
        return false;
    }
    SidecarLayout layout;
    // A sidecar that cannot be parsed still counts as present: the caller gets zeros, and the
    // attribute is not consulted. A later write then fails in MakeWritable with permErr.
    if (!ReadLayout(sidecar.Get(), layout))
        return true;
    // A shorter entry fills only the front of the zeroed buffer. A failed read may have left some
    // bytes there, so the buffer is cleared again.
    if (const SidecarEntry* entry = layout.Find(kEntryFinderInfo))
        if (!ReadAt(sidecar.Get(), info, std::min<size_t>(entry->length, kFinderInfoSize), entry->offset))
            std::memset(info, 0, kFinderInfoSize);
    if (const SidecarEntry* entry = layout.Find(kEntryResourceFork))
        if (forkLength)
            *forkLength = entry->length;
    return true;
}

} // namespace

void ReadSidecar(int folder, const std::string& leaf, UInt8 info[kFinderInfoSize], UInt64* forkLength,
                 const struct stat* st) {
    ReadStoredInfo(folder, leaf, info, forkLength, st);
}

OSErr WriteSidecarInfo(int folder, const std::string& leaf, const UInt8* finder, const UInt8* extended,
                       const struct stat* st, int item) {
    UInt8 info[kFinderInfoSize];
    // The 32 bytes are stored as one unit, so they are read first and the halves given are laid
    // over them. With finder alone, bytes 16 to 31 keep their stored value.
    const bool inSidecar = ReadStoredInfo(folder, leaf, info, nullptr, st);
    if (finder)
        std::memcpy(info, finder, 16);
    if (extended)
        std::memcpy(info + 16, extended, 16);
    const bool allZero = std::all_of(info, info + kFinderInfoSize, [](UInt8 b) { return b == 0; });
    if (!inSidecar) {
        const int error = WriteInfoAttribute(folder, leaf, allZero ? nullptr : info, item);
        // Zeros and absence read alike, so removing an attribute that is not there, or that the
        // file system cannot hold, is already the wanted result.
        if (error == 0 || (allZero && (error == ENODATA || error == ENOTSUP || error == EOPNOTSUPP)))
            return noErr;
        // No attributes here, or none this item may have (a link, a file without write access):
        // a sidecar keeps the information.
        if (error != ENOTSUP && error != EOPNOTSUPP && error != EPERM && error != EACCES)
            return FSStatusFromErrno(error);
    }
    FileDescriptor sidecar;
    SidecarLayout layout;
    // For zeros nothing is created, and a missing sidecar is then success. A new sidecar may first
    // take in the old attribute, but info already includes those bytes and overwrites them below.
    OSErr status = OpenSidecarForWriting(folder, leaf, !allZero, sidecar, layout);
    if (status == fnfErr && allZero)
        return noErr;
    if (status)
        return status;
    const SidecarEntry* entry = layout.Find(kEntryFinderInfo);
    return WriteAt(sidecar.Get(), info, kFinderInfoSize, entry->offset) ? OSErr(noErr) : LastErrorStatus();
}

// The id must not be the resource fork's: the loop would drop that entry, and with it the point
// where the new bytes go in.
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
        // The writable layout guarantees a fork, so this point is reached. With entries 9, 4, 7,
        // 2, setting 4 gives 9, 7, 4, 2.
        if (entry.id == kEntryResourceFork && !bytes.empty())
            entries.emplace_back(id, bytes);
        entries.emplace_back(entry.id, std::move(stored));
    }
    return Rewrite(sidecar.Get(), entries, layout);
}

void MoveSidecar(int fromFolder, const std::string& fromLeaf, int toFolder, const std::string& toLeaf) {
    struct stat st;
    const std::string from = SidecarName(fromLeaf);
    if (KnownToLackSidecar(fromFolder, from) ||
        fstatat(fromFolder, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return;
    const std::string to = SidecarName(toLeaf);
    // A sidecar already at the new name is replaced by the rename. Only a successful move is noted
    // for the target folder.
    if (renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0)
        NoteSidecarMade(toFolder, to);
}

void RemoveSidecar(int folder, const std::string& leaf) {
    struct stat st;
    const std::string name = SidecarName(leaf);
    if (!KnownToLackSidecar(folder, name) && fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
        unlinkat(folder, name.c_str(), 0);
}

void RemoveEmptySidecar(const FSRef* item) {
    // A held folder known to lack the sidecar has nothing to remove, without looking for the item.
    if (item && item->path[0] == '/') {
        const std::string path = RefPath(item);
        const int held = HeldFolderAt(FolderOf(path));
        if (held >= 0 && KnownToLackSidecar(held, SidecarName(path.substr(path.rfind('/') + 1))))
            return;
    }
    ItemPlace place;
    if (OpenItem(item, place) != noErr || place.IsRoot())
        return;
    // Starts as zeros, so a sidecar without a Finder entry counts as holding none. The inner block
    // closes the descriptor before the file is removed.
    UInt8 info[kFinderInfoSize] = {};
    {
        FileDescriptor sidecar = OpenSidecarForReading(place.folder.Get(), place.leaf);
        SidecarLayout layout;
        if (!sidecar.Valid() || !ReadLayout(sidecar.Get(), layout))
            return;
        // An entry with any other id keeps the sidecar, even when that entry is empty.
        for (const SidecarEntry& entry : layout.entries)
            if (entry.id != kEntryFinderInfo && !(entry.id == kEntryResourceFork && entry.length == 0))
                return;
        const SidecarEntry* entry = layout.Find(kEntryFinderInfo);
        if (entry &&
            !ReadAt(sidecar.Get(), info, std::min<size_t>(entry->length, kFinderInfoSize), entry->offset))
            return;
    }
    if (std::all_of(info, info + kFinderInfoSize, [](UInt8 b) { return b == 0; }))
        RemoveSidecar(place.folder.Get(), place.leaf);
}

// Converts the first 16 bytes only; the extended half is not touched. For a file, i runs to 8 in
// 32-bit steps and the second loop goes on from there; for a folder all 16 bytes go in 16-bit
// steps. On a little-endian machine the stored bytes 54 45 58 54 ('TEXT') become 54 58 45 54 in
// memory.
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

// Exact inverse of FinderInfoToHost, and folder must have the same value in both, or the first 8
// bytes come back in another order.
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
