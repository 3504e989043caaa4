#include "Platform/ByteOrder.h"
#include "Platform/FileManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/fs.h>
#include <map>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Platform/FileDescriptor.h"
#include "Platform/TextConversion.h"
#include "Platform/UTF8.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Statuses

const struct {
    int error;
    OSErr status;
} kErrnoStatuses[] = {
    {0, noErr},
    {ENOENT, fnfErr},
    {ENOTDIR, dirNFErr},
    {EEXIST, dupFNErr},
    {ENOTEMPTY, fBsyErr},
    {EBUSY, fBsyErr},
    {ETXTBSY, fBsyErr},
    {EACCES, afpAccessDenied},
    {EPERM, permErr},
    {EROFS, wPrErr},
    {ENOSPC, dskFulErr},
    {EDQUOT, dskFulErr},
    {ENAMETOOLONG, errFSNameTooLong},
    {EINVAL, paramErr},
    {EISDIR, notAFileErr},
    {ELOOP, fnfErr},
    {EMFILE, tmfoErr},
    {ENFILE, tmfoErr},
    {EIO, ioErr},
    {EXDEV, diffVolErr},
    {ENOMEM, memFullErr},
    {EFBIG, fileBoundsErr},
    {EOVERFLOW, fileBoundsErr},
    {EBADF, rfNumErr},
    {ENODEV, nsvErr},
    {ENXIO, nsvErr},
    {ESTALE, nsvErr},
    {EMLINK, dirFulErr},
    {EOPNOTSUPP, errFSOperationNotSupported},
};

OSErr LastErrorStatus() {
    return FSStatusFromErrno(errno);
}

// ---------------------------------------------------------------------------------------------
// Descriptors and paths

using Platform::FileDescriptor;

std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool ReadAt(int fd, void* buffer, size_t count, off_t offset) {
    char* bytes = static_cast<char*>(buffer);
    while (count > 0) {
        ssize_t n = pread(fd, bytes, count, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= size_t(n);
        offset += n;
    }
    return true;
}

bool WriteAt(int fd, const void* buffer, size_t count, off_t offset) {
    const char* bytes = static_cast<const char*>(buffer);
    while (count > 0) {
        ssize_t n = pwrite(fd, bytes, count, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        bytes += n;
        count -= size_t(n);
        offset += n;
    }
    return true;
}

UInt16 Big16(const UInt8* bytes) {
    return UInt16(Platform::ReadBigEndian(bytes, 2));
}
UInt32 Big32(const UInt8* bytes) {
    return UInt32(Platform::ReadBigEndian(bytes, 4));
}
void PutBig16(UInt8* bytes, UInt16 value) {
    Platform::WriteBigEndian(bytes, value, 2);
}
void PutBig32(UInt8* bytes, UInt32 value) {
    Platform::WriteBigEndian(bytes, value, 4);
}

// Renames without replacing an existing item; returns 0 or the errno.
int RenameNoReplace(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: look first. (EINVAL may also be a move into the item
    // itself, which the plain rename reports again.)
    struct stat existing;
    if (fstatat(toFolder, to.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
}

// ---------------------------------------------------------------------------------------------
// Names

const char16_t kResourceForkName[] = u"RESOURCE_FORK";
constexpr size_t kResourceForkNameLength = sizeof kResourceForkName / sizeof kResourceForkName[0] - 1;

// The POSIX name of one path component for a File Manager name.
OSErr POSIXNameFromUnicode(UniCharCount length, const UniChar* units, std::string& name) {
    if (length == 0)
        return bdNamErr;
    if (!units)
        return paramErr;
    if (length > 255)
        return errFSNameTooLong;
    std::u16string text(reinterpret_cast<const char16_t*>(units), length);
    for (char16_t& unit : text) {
        if (unit == 0 || unit == u':')
            return bdNamErr;
        if (unit == u'/')
            unit = u':';
    }
    if (!Platform::UTF8FromUTF16(text.data(), text.size(), name))
        return bdNamErr;
    if (name == "." || name == "..")
        return bdNamErr;
    if (name.size() > NAME_MAX)
        return errFSNameTooLong;
    return noErr;
}

OSErr UnicodeFromPOSIXName(const std::string& name, HFSUniStr255* out) {
    if (!Platform::IsUTF8(name.data(), name.size()))
        return bdNamErr;
    std::u16string units = Platform::UTF16FromUTF8(name);
    if (units.size() > 255)
        return errFSNameTooLong;
    // The root's name stays "/"; in every other name a ":" is the File Manager's "/".
    if (name != "/")
        std::replace(units.begin(), units.end(), u':', u'/');
    out->length = UInt16(units.size());
    std::memcpy(out->unicode, units.data(), units.size() * sizeof(UniChar));
    return noErr;
}

bool IsSidecarName(const std::string& name) {
    return name.size() > 2 && name.compare(0, 2, "._") == 0;
}

std::string SidecarName(const std::string& name) {
    return "._" + name;
}

// ---------------------------------------------------------------------------------------------
// References

std::string RefPath(const FSRef* ref) {
    return std::string(ref->path, strnlen(ref->path, sizeof ref->path));
}

bool IsWellFormed(const FSRef* ref) {
    return ref->path[0] == '/' && std::memchr(ref->path, 0, sizeof ref->path) != nullptr;
}

OSErr FillRef(FSRef* ref, const std::string& path, const struct stat& st) {
    if (path.size() >= sizeof ref->path)
        return errFSNameTooLong;
    std::memset(ref, 0, sizeof *ref);
    std::memcpy(ref->path, path.c_str(), path.size() + 1);
    ref->device = UInt64(st.st_dev);
    ref->inode = UInt64(st.st_ino);
    return noErr;
}

OSErr CompareIdentity(const struct stat& st, const FSRef* ref) {
    if (UInt64(st.st_dev) != ref->device)
        return nsvErr;
    if (UInt64(st.st_ino) != ref->inode)
        return fnfErr;
    return noErr;
}

OSErr MissingStatus(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP ? OSErr(fnfErr) : FSStatusFromErrno(error);
}

// The item the reference names, checked: still at its path, still the same item.
OSErr CheckRef(const FSRef* ref, struct stat* st) {
    if (!ref)
        return paramErr;
    if (!IsWellFormed(ref))
        return nsvErr;
    struct stat found;
    if (lstat(ref->path, &found) != 0)
        return MissingStatus(errno);
    if (OSErr status = CompareIdentity(found, ref))
        return status;
    if (st)
        *st = found;
    return noErr;
}

// A descriptor of the folder that the reference names, checked to be that folder.
OSErr OpenFolder(const FSRef* ref, FileDescriptor& folder) {
    struct stat st;
    if (OSErr status = CheckRef(ref, &st))
        return status;
    if (!S_ISDIR(st.st_mode))
        return errFSNotAFolder;
    folder.Reset(open(ref->path, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.Valid())
        return MissingStatus(errno);
    if (fstat(folder.Get(), &st) != 0)
        return LastErrorStatus();
    return CompareIdentity(st, ref);
}

// The referenced item seen from the folder that holds it: a descriptor of that folder, the item's
// name in it and its stat, checked against the reference. The root "/" has no folder (the leaf is
// empty).
struct ItemPlace {
    FileDescriptor folder;
    std::string folderPath;
    std::string leaf;
    struct stat st;

    bool IsRoot() const { return leaf.empty(); }
};

OSErr OpenItem(const FSRef* ref, ItemPlace& place) {
    if (!ref)
        return paramErr;
    if (!IsWellFormed(ref))
        return nsvErr;
    const std::string path = RefPath(ref);
    if (path == "/")
        return CheckRef(ref, &place.st);
    place.folderPath = FolderOf(path);
    place.leaf = path.substr(path.rfind('/') + 1);
    place.folder.Reset(open(place.folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!place.folder.Valid())
        return MissingStatus(errno);
    if (fstatat(place.folder.Get(), place.leaf.c_str(), &place.st, AT_SYMLINK_NOFOLLOW) != 0)
        return MissingStatus(errno);
    return CompareIdentity(place.st, ref);
}

// ---------------------------------------------------------------------------------------------
// Volumes and node numbers

std::mutex sVolumesMutex;
std::vector<std::pair<UInt64, std::string>> sVolumes; // device, a folder on it

constexpr FSVolumeRefNum kFirstVolume = -100;

FSVolumeRefNum VolumeFor(UInt64 device, const std::string& folder) {
    std::lock_guard<std::mutex> lock(sVolumesMutex);
    for (size_t i = 0; i < sVolumes.size(); ++i)
        if (sVolumes[i].first == device)
            return FSVolumeRefNum(kFirstVolume - FSVolumeRefNum(i));
    sVolumes.emplace_back(device, folder);
    return FSVolumeRefNum(kFirstVolume - FSVolumeRefNum(sVolumes.size() - 1));
}

bool VolumeFolder(FSVolumeRefNum volume, std::string& folder) {
    std::lock_guard<std::mutex> lock(sVolumesMutex);
    long index = long(kFirstVolume) - long(volume);
    if (index < 0 || size_t(index) >= sVolumes.size())
        return false;
    folder = sVolumes[size_t(index)].second;
    return true;
}

UInt32 NodeNumber(ino_t inode, bool volumeRoot) {
    if (volumeRoot)
        return fsRtDirID;
    UInt32 number = UInt32(inode);
    return number <= fsRtDirID ? number | 0x80000000u : number;
}

// Whether the folder at the path is the root of its volume: "/" or a mount point.
bool IsVolumeRootPath(const std::string& path, const struct stat& st) {
    if (path == "/")
        return true;
    struct stat above;
    return stat(FolderOf(path).c_str(), &above) == 0 && above.st_dev != st.st_dev;
}

// ---------------------------------------------------------------------------------------------
// Dates

constexpr SInt64 kUnixEpochIn1904 = 2082844800; // seconds from 1904 to 1970
constexpr SInt64 kLargestDate = 0xFFFFFFFFFFFFLL;

UTCDateTime DateFromTime(SInt64 seconds, long nanoseconds) {
    SInt64 since1904 = seconds + kUnixEpochIn1904;
    if (since1904 < 0)
        return UTCDateTime{0, 0, 0};
    if (since1904 > kLargestDate)
        since1904 = kLargestDate;
    UTCDateTime date;
    date.highSeconds = UInt16(since1904 >> 32);
    date.lowSeconds = UInt32(since1904);
    date.fraction = UInt16((UInt64(nanoseconds) << 16) / 1000000000u);
    return date;
}

struct timespec TimeFromDate(const UTCDateTime& date) {
    SInt64 since1904 = SInt64(date.highSeconds) << 32 | date.lowSeconds;
    struct timespec time;
    time.tv_sec = time_t(since1904 - kUnixEpochIn1904);
    // Rounded up, so that the fraction read back is the one set.
    time.tv_nsec = long((UInt64(date.fraction) * 1000000000u + 0xFFFF) >> 16);
    return time;
}

// ---------------------------------------------------------------------------------------------
// AppleDouble sidecars: a header (magic, version, 16 filler bytes, entry count), 12-byte entry
// descriptors (id, offset, length), then the entries. All big-endian. What this layer writes:
// Finder information (32 bytes: 16 of Finder information, 16 extended) and the resource fork
// last, so that the fork can grow in place.

constexpr UInt32 kAppleDoubleMagic = 0x00051607;
constexpr UInt32 kAppleDoubleVersion = 0x00020000;
constexpr UInt32 kEntryResourceFork = 2;
constexpr UInt32 kEntryFinderInfo = 9;
constexpr size_t kHeaderSize = 26;
constexpr size_t kDescriptorSize = 12;
constexpr size_t kFinderInfoSize = 32;
constexpr UInt64 kLargestEntry = 0xFFFFFFFFu;
const char kFiller[16] = {'M', 'a', 'c', ' ', 'O', 'S', ' ', 'X', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

struct SidecarEntry {
    UInt32 id;
    UInt32 offset;
    UInt32 length;
};

struct SidecarLayout {
    std::vector<SidecarEntry> entries;
    UInt64 fileSize = 0;

    const SidecarEntry* Find(UInt32 id) const {
        for (const SidecarEntry& entry : entries)
            if (entry.id == id)
                return &entry;
        return nullptr;
    }
    // The file offset of the entry's length field.
    UInt64 LengthField(UInt32 id) const {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].id == id)
                return kHeaderSize + i * kDescriptorSize + 8;
        return 0;
    }
};

// Reads the header and the descriptors; false when the file is not an AppleDouble file whose
// entries all lie inside it. Nothing beyond the file is read.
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

// Opens the item's sidecar for reading; an invalid descriptor when it has none (or the name is
// not a regular file).
FileDescriptor OpenSidecarForReading(int folder, const std::string& leaf) {
    FileDescriptor sidecar(
        openat(folder, SidecarName(leaf).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (sidecar.Valid() && (fstat(sidecar.Get(), &st) != 0 || !S_ISREG(st.st_mode)))
        sidecar.Reset();
    return sidecar;
}

// Opens the item's sidecar for writing in a writable layout, making it when create is set.
// Without create, a missing sidecar gives fnfErr.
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

// The stored Finder information (32 bytes, zero when absent) and the resource fork's length.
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

// Changes the stored Finder information: the first 16 bytes from finder, the last 16 from
// extended, each when given. No sidecar is made to hold only zero bytes.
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

// Takes the sidecar along after its item was renamed or moved. The item has moved already, so a
// sidecar that cannot follow is left behind.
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

// The Finder information between the sidecar's big-endian form and the machine's: a file's begins
// with two four-character codes, a folder's with a rectangle of 16-bit numbers.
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

// ---------------------------------------------------------------------------------------------
// Folder listings

// The names in the folder, without "." and ".." and without sidecars whose item is there.
OSErr ListFolder(int folder, std::vector<std::string>& names) {
    FileDescriptor readable(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!readable.Valid())
        return LastErrorStatus();
    DIR* dir = fdopendir(readable.Get());
    if (!dir)
        return LastErrorStatus();
    readable.Release();
    std::vector<std::string> all;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            all.push_back(name);
    }
    closedir(dir);
    names.clear();
    for (const std::string& name : all) {
        struct stat st;
        if (IsSidecarName(name) && fstatat(folder, name.c_str() + 2, &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        names.push_back(name);
    }
    return noErr;
}

// ---------------------------------------------------------------------------------------------
// Catalog information

bool IsLocked(const ItemPlace& place) {
    const mode_t type = place.st.st_mode & S_IFMT;
    if (type != S_IFREG && type != S_IFDIR)
        return false;
    if ((place.st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    if (place.IsRoot())
        return false;
    FileDescriptor item(openat(place.folder.Get(), place.leaf.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    int flags = 0;
    return item.Valid() && ioctl(item.Get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL);
}

OSErr FillCatalogInfo(const ItemPlace& place, FSCatalogInfoBitmap which, FSCatalogInfo* info) {
    const struct stat& st = place.st;
    const bool folder = S_ISDIR(st.st_mode);
    const std::string path = place.IsRoot() ? "/" : Join(place.folderPath, place.leaf);
    if (which & kFSCatInfoTextEncoding)
        info->textEncodingHint = 0x0100; // Unicode
    if (which & kFSCatInfoNodeFlags)
        info->nodeFlags =
            UInt16((folder ? kFSNodeIsDirectoryMask : 0) | (IsLocked(place) ? kFSNodeLockedMask : 0));
    if (which & (kFSCatInfoVolume | kFSCatInfoNodeID)) {
        info->volume = VolumeFor(UInt64(st.st_dev), folder ? path : place.folderPath);
        info->deviceID = UInt64(st.st_dev);
    }
    bool volumeRoot = false;
    if (which & (kFSCatInfoNodeID | kFSCatInfoParentDirID))
        volumeRoot = place.IsRoot() || (folder && IsVolumeRootPath(path, st));
    if (which & kFSCatInfoNodeID) {
        info->nodeID = NodeNumber(st.st_ino, volumeRoot);
        info->fileID = UInt64(st.st_ino);
    }
    if (which & kFSCatInfoParentDirID) {
        struct stat parent;
        if (volumeRoot)
            info->parentDirID = fsRtParID;
        else if (fstat(place.folder.Get(), &parent) == 0)
            info->parentDirID = NodeNumber(parent.st_ino, IsVolumeRootPath(place.folderPath, parent));
        else
            return LastErrorStatus();
    }
    if (which & kFSCatInfoCreateDate) {
        struct statx sx;
        const int folderFd = place.IsRoot() ? AT_FDCWD : place.folder.Get();
        const char* name = place.IsRoot() ? "/" : place.leaf.c_str();
        if (statx(folderFd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
            info->createDate = DateFromTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
        else
            info->createDate = DateFromTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
    if (which & kFSCatInfoContentMod)
        info->contentModDate = DateFromTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (which & kFSCatInfoAttrMod)
        info->attributeModDate = DateFromTime(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    if (which & kFSCatInfoAccessDate)
        info->accessDate = DateFromTime(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    if (which & kFSCatInfoBackupDate)
        info->backupDate = UTCDateTime{0, 0, 0};
    if (which & kFSCatInfoPermissions) {
        info->permissions = FSPermissionInfo{};
        info->permissions.userID = st.st_uid;
        info->permissions.groupID = st.st_gid;
        info->permissions.mode = UInt16(st.st_mode);
    }
    if (which & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo | kFSCatInfoRsrcSizes)) {
        UInt8 stored[kFinderInfoSize] = {};
        UInt64 forkLength = 0;
        if (!place.IsRoot())
            ReadSidecar(place.folder.Get(), place.leaf, stored, &forkLength);
        if (which & kFSCatInfoFinderInfo)
            FinderInfoToHost(stored, folder, info->finderInfo);
        if (which & kFSCatInfoFinderXInfo)
            std::memcpy(info->extFinderInfo, stored + 16, 16);
        if (which & kFSCatInfoRsrcSizes) {
            info->rsrcLogicalSize = folder ? 0 : forkLength;
            info->rsrcPhysicalSize = info->rsrcLogicalSize;
        }
    }
    if (which & kFSCatInfoDataSizes) {
        info->dataLogicalSize = folder ? 0 : UInt64(st.st_size);
        info->dataPhysicalSize = folder ? 0 : UInt64(st.st_blocks) * 512;
    }
    if (which & kFSCatInfoValence) {
        info->valence = 0;
        if (folder) {
            FileDescriptor self(open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            std::vector<std::string> names;
            if (!self.Valid())
                return MissingStatus(errno);
            if (OSErr status = ListFolder(self.Get(), names))
                return status;
            info->valence = UInt32(names.size());
        }
    }
    return noErr;
}

// The descriptor and name through which the *at calls reach the item.
int AtFolder(const ItemPlace& place) {
    return place.IsRoot() ? AT_FDCWD : place.folder.Get();
}
const char* AtName(const ItemPlace& place) {
    return place.IsRoot() ? "/" : place.leaf.c_str();
}

OSErr SetCatalogInfo(const ItemPlace& place, FSCatalogInfoBitmap which, const FSCatalogInfo* info) {
    const bool folder = S_ISDIR(place.st.st_mode);
    const bool link = S_ISLNK(place.st.st_mode);
    if (which & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo)) {
        if (place.IsRoot())
            return permErr;
        UInt8 finder[16];
        if (which & kFSCatInfoFinderInfo)
            FinderInfoFromHost(info->finderInfo, folder, finder);
        if (OSErr status = WriteSidecarInfo(place.folder.Get(), place.leaf,
                                            (which & kFSCatInfoFinderInfo) ? finder : nullptr,
                                            (which & kFSCatInfoFinderXInfo) ? info->extFinderInfo : nullptr))
            return status;
    }
    mode_t mode = place.st.st_mode & 07777;
    const mode_t original = mode;
    if (which & kFSCatInfoPermissions)
        mode = info->permissions.mode & 07777;
    if ((which & kFSCatInfoNodeFlags) && (info->nodeFlags & kFSNodeLockedMask))
        mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
    else if ((which & kFSCatInfoNodeFlags) && (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        mode |= S_IWUSR;
    if (mode != original && !link && fchmodat(AtFolder(place), AtName(place), mode, AT_SYMLINK_NOFOLLOW) != 0)
        return LastErrorStatus();
    if (which & (kFSCatInfoContentMod | kFSCatInfoAccessDate)) {
        struct timespec times[2];
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_nsec = UTIME_OMIT;
        if (which & kFSCatInfoAccessDate)
            times[0] = TimeFromDate(info->accessDate);
        if (which & kFSCatInfoContentMod)
            times[1] = TimeFromDate(info->contentModDate);
        if (utimensat(AtFolder(place), AtName(place), times, AT_SYMLINK_NOFOLLOW) != 0)
            return LastErrorStatus();
    }
    return noErr;
}

constexpr FSCatalogInfoBitmap kSettableInfo = kFSCatInfoNodeFlags | kFSCatInfoContentMod |
                                              kFSCatInfoAccessDate | kFSCatInfoPermissions |
                                              kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo;

// ---------------------------------------------------------------------------------------------
// Creation

OSErr CreateItem(bool folder, const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                 FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                 void* newSpec, UInt32* newDirID) {
    if (newSpec || ((whichInfo & kSettableInfo) && !catalogInfo))
        return paramErr;
    std::string leaf;
    if (OSErr status = POSIXNameFromUnicode(nameLength, name, leaf))
        return status;
    FileDescriptor parent;
    if (OSErr status = OpenFolder(parentRef, parent))
        return status;
    const std::string path = Join(RefPath(parentRef), leaf);
    if (path.size() >= sizeof parentRef->path)
        return errFSNameTooLong;
    if (folder) {
        if (mkdirat(parent.Get(), leaf.c_str(), 0777) != 0)
            return LastErrorStatus();
    } else {
        FileDescriptor file(openat(parent.Get(), leaf.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
        if (!file.Valid())
            return LastErrorStatus();
    }
    ItemPlace place;
    place.folderPath = RefPath(parentRef);
    place.leaf = leaf;
    place.folder = std::move(parent);
    OSErr status = fstatat(place.folder.Get(), leaf.c_str(), &place.st, AT_SYMLINK_NOFOLLOW) == 0
                       ? OSErr(noErr)
                       : LastErrorStatus();
    if (!status && (whichInfo & kSettableInfo))
        status = SetCatalogInfo(place, whichInfo & kSettableInfo, catalogInfo);
    if (status) {
        unlinkat(place.folder.Get(), leaf.c_str(), folder ? AT_REMOVEDIR : 0);
        return status;
    }
    if (newRef)
        FillRef(newRef, path, place.st);
    if (newDirID)
        *newDirID = NodeNumber(place.st.st_ino, false);
    return noErr;
}

// ---------------------------------------------------------------------------------------------
// Open forks

struct OpenForkEntry {
    FileDescriptor fd; // invalid for a missing resource fork opened for reading
    bool resource = false;
    bool writable = false;
    SInt64 position = 0;
    UInt64 base = 0;        // where the fork's bytes begin in the file
    UInt64 lengthField = 0; // resource fork: the file offset of its 32-bit length
};

std::mutex sForksMutex;
std::map<FSIORefNum, OpenForkEntry> sForks;
FSIORefNum sNextFork = 1;

OSErr ForkSize(const OpenForkEntry& fork, SInt64& size) {
    if (!fork.fd.Valid()) {
        size = 0;
        return noErr;
    }
    if (fork.resource) {
        UInt8 length[4];
        if (!ReadAt(fork.fd.Get(), length, sizeof length, off_t(fork.lengthField)))
            return ioErr;
        size = Big32(length);
        return noErr;
    }
    struct stat st;
    if (fstat(fork.fd.Get(), &st) != 0)
        return LastErrorStatus();
    size = st.st_size;
    return noErr;
}

OSErr SetResourceLength(const OpenForkEntry& fork, UInt64 length) {
    UInt8 bytes[4];
    PutBig32(bytes, UInt32(length));
    return WriteAt(fork.fd.Get(), bytes, sizeof bytes, off_t(fork.lengthField)) ? OSErr(noErr)
                                                                                : LastErrorStatus();
}

// The position that a mode and offset name; posErr before the start.
OSErr ResolvePosition(const OpenForkEntry& fork, UInt16 mode, SInt64 offset, SInt64 size, SInt64& position) {
    SInt64 from = 0;
    switch (mode & 0x03) {
    case fsAtMark:
        position = fork.position;
        return noErr;
    case fsFromStart:
        from = 0;
        break;
    case fsFromLEOF:
        from = size;
        break;
    case fsFromMark:
        from = fork.position;
        break;
    }
    if (__builtin_add_overflow(from, offset, &position) || position < 0)
        return posErr;
    return noErr;
}

// The fork's size and the position a mode and offset name in it. A position past the end is
// eofErr, with the mark moved to the end.
OSErr SeekPosition(OpenForkEntry& fork, UInt16 mode, SInt64 offset, SInt64& size, SInt64& position) {
    if (OSErr status = ForkSize(fork, size))
        return status;
    if (OSErr status = ResolvePosition(fork, mode, offset, size, position))
        return status;
    if (position > size) {
        fork.position = size;
        return eofErr;
    }
    return noErr;
}

OpenForkEntry* FindFork(FSIORefNum refNum) {
    auto found = sForks.find(refNum);
    return found == sForks.end() ? nullptr : &found->second;
}

OSErr RegisterFork(OpenForkEntry&& fork, FSIORefNum* refNum) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    for (int tries = 0; tries < 0x7FFF; ++tries) {
        FSIORefNum candidate = sNextFork;
        sNextFork = FSIORefNum(sNextFork == 0x7FFF ? 1 : sNextFork + 1);
        if (sForks.count(candidate) == 0) {
            sForks.emplace(candidate, std::move(fork));
            *refNum = candidate;
            return noErr;
        }
    }
    return tmfoErr;
}

// ---------------------------------------------------------------------------------------------
// System folders

std::string AbsoluteEnvironment(const char* variable) {
    const char* value = getenv(variable);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

std::string BaseFolder(const char* variable, const char* belowHome) {
    std::string value = AbsoluteEnvironment(variable);
    return value.empty() ? Join(Platform::HomeFolderPath(), belowHome) : value;
}

// A folder of the user's XDG user-dirs.dirs (lines such as XDG_DESKTOP_DIR="$HOME/Desktop").
std::string UserDirectory(const char* key, const char* fallback) {
    const std::string home = Platform::HomeFolderPath();
    std::ifstream in(Join(BaseFolder("XDG_CONFIG_HOME", ".config"), "user-dirs.dirs"));
    std::string line;
    const std::string prefix = std::string(key) + "=\"";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0 || line.size() < prefix.size() + 1 ||
            line.back() != '"')
            continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.compare(0, 5, "$HOME") == 0)
            value = home + value.substr(5);
        if (!value.empty() && value[0] == '/')
            return value;
    }
    return Join(home, fallback);
}

// The private folder of temporary items.
std::string TemporaryItemsPath() {
    std::string runtime = AbsoluteEnvironment("XDG_RUNTIME_DIR");
    struct stat st;
    if (!runtime.empty() && stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return Join(runtime, "quarn");
    std::string system = AbsoluteEnvironment("TMPDIR");
    // A shared folder: the user's own folder in it, so that no other user can take the name.
    return Join(system.empty() ? "/tmp" : system, "quarn-" + std::to_string(geteuid()));
}

// A folder of this user only: made with mode 0700 when missing, a real folder (never a link) of
// this user, and kept at 0700.
OSErr PrivateFolder(const std::string& path, bool create) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || !create)
            return MissingStatus(errno);
        if (OSErr status = Platform::MakeFolders(FolderOf(path)))
            return status;
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return LastErrorStatus();
        if (lstat(path.c_str(), &st) != 0)
            return LastErrorStatus();
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return permErr;
    if ((st.st_mode & 07777) != 0700 && chmod(path.c_str(), 0700) != 0)
        return LastErrorStatus();
    return noErr;
}

} // namespace

// -------------------------------------------------------------------------------------------------

OSErr FSStatusFromErrno(int error) {
    for (const auto& entry : kErrnoStatuses)
        if (entry.error == error)
            return entry.status;
    return ioErr;
}

OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory) {
    return FSPathMakeRefWithOptions(path, kFSPathMakeRefDefaultOptions, ref, isDirectory);
}

OSStatus FSPathMakeRefWithOptions(const UInt8* path, OptionBits options, FSRef* ref, Boolean* isDirectory) {
    if (!path || !ref)
        return paramErr;
    std::string text(reinterpret_cast<const char*>(path));
    if (text.empty())
        return fnfErr;
    bool follow = !(options & kFSPathMakeRefDoNotFollowLeafSymlink);
    // A trailing slash asks for the folder the leaf leads to, as POSIX reads it.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
        follow = true;
    }
    const size_t slash = text.rfind('/');
    const std::string leaf = slash == std::string::npos ? text : text.substr(slash + 1);
    std::string resolved;
    if (follow || text == "/" || leaf == "." || leaf == "..") {
        char* real = realpath(text.c_str(), nullptr);
        if (!real)
            return MissingStatus(errno);
        resolved = real;
        std::free(real);
    } else {
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : text.substr(0, slash);
        char* real = realpath(folder.c_str(), nullptr);
        if (!real)
            return MissingStatus(errno);
        resolved = Join(real, leaf);
        std::free(real);
    }
    struct stat st;
    if (lstat(resolved.c_str(), &st) != 0)
        return MissingStatus(errno);
    if (OSErr status = FillRef(ref, resolved, st))
        return status;
    if (isDirectory)
        *isDirectory = S_ISDIR(st.st_mode);
    return noErr;
}

OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize) {
    if (!path)
        return paramErr;
    if (OSErr status = CheckRef(ref, nullptr))
        return status;
    const size_t length = strnlen(ref->path, sizeof ref->path);
    if (length + 1 > maxPathSize)
        return errFSNameTooLong;
    std::memcpy(path, ref->path, length + 1);
    return noErr;
}

OSErr FSMakeFSRefUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name, UInt32,
                         FSRef* newRef) {
    if (!newRef)
        return paramErr;
    std::string leaf;
    if (OSErr status = POSIXNameFromUnicode(nameLength, name, leaf))
        return status;
    FileDescriptor folder;
    if (OSErr status = OpenFolder(parentRef, folder))
        return status;
    struct stat st;
    if (fstatat(folder.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return MissingStatus(errno);
    return FillRef(newRef, Join(RefPath(parentRef), leaf), st);
}

OSErr FSCompareFSRefs(const FSRef* ref1, const FSRef* ref2) {
    struct stat first, second;
    if (OSErr status = CheckRef(ref1, &first))
        return status;
    if (OSErr status = CheckRef(ref2, &second))
        return status;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino ? OSErr(noErr) : errFSRefsDifferent;
}

OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, void* fsSpec, FSRef* parentRef) {
    if (fsSpec)
        return paramErr;
    ItemPlace place;
    if (OSErr status = OpenItem(ref, place))
        return status;
    if (catalogInfo)
        if (OSErr status = FillCatalogInfo(place, whichInfo, catalogInfo))
            return status;
    if (outName)
        if (OSErr status = UnicodeFromPOSIXName(place.IsRoot() ? "/" : place.leaf, outName))
            return status;
    if (parentRef) {
        if (place.IsRoot()) {
            std::memset(parentRef, 0, sizeof *parentRef);
        } else {
            struct stat st;
            if (fstat(place.folder.Get(), &st) != 0)
                return LastErrorStatus();
            if (OSErr status = FillRef(parentRef, place.folderPath, st))
                return status;
        }
    }
    return noErr;
}

OSErr FSSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo) {
    if (!catalogInfo)
        return paramErr;
    ItemPlace place;
    if (OSErr status = OpenItem(ref, place))
        return status;
    return SetCatalogInfo(place, whichInfo & kSettableInfo, catalogInfo);
}

OSErr FSCreateFileUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                          FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                          void* newSpec) {
    return CreateItem(false, parentRef, nameLength, name, whichInfo, catalogInfo, newRef, newSpec, nullptr);
}

OSErr FSCreateDirectoryUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                               FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                               void* newSpec, UInt32* newDirID) {
    return CreateItem(true, parentRef, nameLength, name, whichInfo, catalogInfo, newRef, newSpec, newDirID);
}

OSErr FSDeleteObject(const FSRef* ref) {
    ItemPlace place;
    if (OSErr status = OpenItem(ref, place))
        return status;
    if (place.IsRoot())
        return fBsyErr;
    const bool folder = S_ISDIR(place.st.st_mode);
    if (unlinkat(place.folder.Get(), place.leaf.c_str(), folder ? AT_REMOVEDIR : 0) != 0)
        return errno == EEXIST ? fBsyErr : LastErrorStatus();
    RemoveSidecar(place.folder.Get(), place.leaf);
    return noErr;
}

OSErr FSRenameUnicode(const FSRef* ref, UniCharCount nameLength, const UniChar* name, UInt32, FSRef* newRef) {
    std::string newLeaf;
    if (OSErr status = POSIXNameFromUnicode(nameLength, name, newLeaf))
        return status;
    ItemPlace place;
    if (OSErr status = OpenItem(ref, place))
        return status;
    if (place.IsRoot())
        return permErr;
    const std::string path = Join(place.folderPath, newLeaf);
    if (path.size() >= sizeof ref->path)
        return errFSNameTooLong;
    if (newLeaf != place.leaf) {
        if (int error = RenameNoReplace(place.folder.Get(), place.leaf, place.folder.Get(), newLeaf))
            return FSStatusFromErrno(error);
        MoveSidecar(place.folder.Get(), place.leaf, place.folder.Get(), newLeaf);
    }
    return newRef ? FillRef(newRef, path, place.st) : OSErr(noErr);
}

OSErr FSMoveObject(const FSRef* ref, const FSRef* destDirectory, FSRef* newRef) {
    ItemPlace place;
    if (OSErr status = OpenItem(ref, place))
        return status;
    if (place.IsRoot())
        return permErr;
    FileDescriptor destination;
    if (OSErr status = OpenFolder(destDirectory, destination))
        return status;
    if (destDirectory->device != UInt64(place.st.st_dev))
        return diffVolErr;
    const std::string path = Join(RefPath(destDirectory), place.leaf);
    if (path.size() >= sizeof ref->path)
        return errFSNameTooLong;
    if (int error = RenameNoReplace(place.folder.Get(), place.leaf, destination.Get(), place.leaf))
        return error == EINVAL ? badMovErr : FSStatusFromErrno(error);
    MoveSidecar(place.folder.Get(), place.leaf, destination.Get(), place.leaf);
    return newRef ? FillRef(newRef, path, place.st) : OSErr(noErr);
}

OSErr FSGetDataForkName(HFSUniStr255* dataForkName) {
    if (!dataForkName)
        return paramErr;
    dataForkName->length = 0;
    return noErr;
}

OSErr FSGetResourceForkName(HFSUniStr255* resourceForkName) {
    if (!resourceForkName)
        return paramErr;
    resourceForkName->length = UInt16(kResourceForkNameLength);
    std::memcpy(resourceForkName->unicode, kResourceForkName, kResourceForkNameLength * sizeof(UniChar));
    return noErr;
}

namespace {

// Which fork a name chooses: false for the data fork, true for the resource fork.
OSErr ForkOfName(UniCharCount length, const UniChar* name, bool& resource) {
    if (length == 0) {
        resource = false;
        return noErr;
    }
    if (name && length == kResourceForkNameLength &&
        std::memcmp(name, kResourceForkName, length * sizeof(UniChar)) == 0) {
        resource = true;
        return noErr;
    }
    return errFSForkNotFound;
}

} // namespace

OSErr FSOpenFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName, SInt8 permissions,
                 FSIORefNum* forkRefNum) {
    if (!forkRefNum)
        return paramErr;
    bool resource = false;
    if (OSErr status = ForkOfName(forkNameLength, forkName, resource))
        return status;
    ItemPlace place;
    if (OSErr status = OpenItem(ref, place))
        return status;
    if (place.IsRoot() || !S_ISREG(place.st.st_mode))
        return notAFileErr;
    const SInt8 access = SInt8(permissions & 0x07);
    const bool mayRead = access == fsCurPerm;
    bool write = access != fsRdPerm;

    OpenForkEntry fork;
    fork.resource = resource;
    if (!resource) {
        const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
        fork.fd.Reset(openat(place.folder.Get(), place.leaf.c_str(), flags | (write ? O_RDWR : O_RDONLY)));
        if (!fork.fd.Valid() && write && mayRead && (errno == EACCES || errno == EROFS)) {
            write = false;
            fork.fd.Reset(openat(place.folder.Get(), place.leaf.c_str(), flags | O_RDONLY));
        }
        if (!fork.fd.Valid())
            return MissingStatus(errno);
        struct stat st;
        if (fstat(fork.fd.Get(), &st) != 0)
            return LastErrorStatus();
        if (OSErr status = CompareIdentity(st, ref))
            return status;
        fcntl(fork.fd.Get(), F_SETFL, fcntl(fork.fd.Get(), F_GETFL) & ~O_NONBLOCK);
    } else {
        SidecarLayout layout;
        // Only an explicit write permission makes a resource fork that is not there.
        OSErr status = write
                           ? OpenSidecarForWriting(place.folder.Get(), place.leaf, !mayRead, fork.fd, layout)
                           : OSErr(noErr);
        if (write && status && mayRead) {
            write = false;
            status = noErr;
        }
        if (status)
            return status;
        if (!write) {
            fork.fd = OpenSidecarForReading(place.folder.Get(), place.leaf);
            if (fork.fd.Valid() && (!ReadLayout(fork.fd.Get(), layout) || !layout.Find(kEntryResourceFork)))
                fork.fd.Reset();
        }
        if (fork.fd.Valid()) {
            fork.base = layout.Find(kEntryResourceFork)->offset;
            fork.lengthField = layout.LengthField(kEntryResourceFork);
        }
    }
    fork.writable = write;
    return RegisterFork(std::move(fork), forkRefNum);
}

OSErr FSCreateResourceFork(const FSRef* ref, UniCharCount forkNameLength, const UniChar* forkName, UInt32) {
    bool resource = false;
    if (OSErr status = ForkOfName(forkNameLength, forkName, resource))
        return status;
    ItemPlace place;
    if (OSErr status = OpenItem(ref, place))
        return status;
    if (!resource)
        return errFSForkExists;
    if (place.IsRoot() || !S_ISREG(place.st.st_mode))
        return notAFileErr;
    {
        FileDescriptor existing = OpenSidecarForReading(place.folder.Get(), place.leaf);
        SidecarLayout layout;
        if (existing.Valid() && ReadLayout(existing.Get(), layout) && layout.Find(kEntryResourceFork))
            return errFSForkExists;
    }
    FileDescriptor sidecar;
    SidecarLayout layout;
    return OpenSidecarForWriting(place.folder.Get(), place.leaf, true, sidecar, layout);
}

OSErr FSReadFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                 void* buffer, ByteCount* actualCount) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    if (actualCount)
        *actualCount = 0;
    OpenForkEntry* fork = FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    if (!buffer && requestCount > 0)
        return paramErr;
    SInt64 size = 0, position = 0;
    if (OSErr status = SeekPosition(*fork, positionMode, positionOffset, size, position))
        return status;
    const ByteCount wanted = std::min<ByteCount>(requestCount, ByteCount(size - position));
    ByteCount done = 0;
    char* bytes = static_cast<char*>(buffer);
    while (done < wanted) {
        ssize_t n = pread(fork->fd.Get(), bytes + done, wanted - done, off_t(fork->base + position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            fork->position = SInt64(position + done);
            if (actualCount)
                *actualCount = done;
            return LastErrorStatus();
        }
        if (n == 0)
            break;
        done += ByteCount(n);
    }
    fork->position = SInt64(position + done);
    if (actualCount)
        *actualCount = done;
    return done < requestCount ? eofErr : OSErr(noErr);
}

OSErr FSWriteFork(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset, ByteCount requestCount,
                  const void* buffer, ByteCount* actualCount) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    if (actualCount)
        *actualCount = 0;
    OpenForkEntry* fork = FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    if (!fork->writable)
        return wrPermErr;
    if (!buffer && requestCount > 0)
        return paramErr;
    SInt64 size = 0, position = 0;
    if (OSErr status = SeekPosition(*fork, positionMode, positionOffset, size, position))
        return status;
    if (fork->resource && UInt64(position) + requestCount > kLargestEntry)
        return fileBoundsErr;
    ByteCount done = 0;
    OSErr status = noErr;
    const char* bytes = static_cast<const char*>(buffer);
    while (done < requestCount) {
        ssize_t n =
            pwrite(fork->fd.Get(), bytes + done, requestCount - done, off_t(fork->base + position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            status = LastErrorStatus();
            break;
        }
        done += ByteCount(n);
    }
    fork->position = SInt64(position + done);
    if (fork->resource && fork->position > size)
        if (OSErr lengthStatus = SetResourceLength(*fork, UInt64(fork->position)))
            status = status ? status : lengthStatus;
    if (actualCount)
        *actualCount = done;
    return status;
}

OSErr FSGetForkPosition(FSIORefNum forkRefNum, SInt64* position) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    OpenForkEntry* fork = FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    if (!position)
        return paramErr;
    *position = fork->position;
    return noErr;
}

OSErr FSSetForkPosition(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    OpenForkEntry* fork = FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    SInt64 size = 0, position = 0;
    if (OSErr status = SeekPosition(*fork, positionMode, positionOffset, size, position))
        return status;
    fork->position = position;
    return noErr;
}

OSErr FSGetForkSize(FSIORefNum forkRefNum, SInt64* forkSize) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    OpenForkEntry* fork = FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    if (!forkSize)
        return paramErr;
    return ForkSize(*fork, *forkSize);
}

OSErr FSSetForkSize(FSIORefNum forkRefNum, UInt16 positionMode, SInt64 positionOffset) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    OpenForkEntry* fork = FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    if (!fork->writable)
        return wrPermErr;
    SInt64 size = 0, newSize = 0;
    if (OSErr status = ForkSize(*fork, size))
        return status;
    if (OSErr status = ResolvePosition(*fork, positionMode, positionOffset, size, newSize))
        return status;
    if (fork->resource && UInt64(newSize) > kLargestEntry)
        return fileBoundsErr;
    if (ftruncate(fork->fd.Get(), off_t(fork->base + UInt64(newSize))) != 0)
        return LastErrorStatus();
    if (fork->resource)
        if (OSErr status = SetResourceLength(*fork, UInt64(newSize)))
            return status;
    fork->position = std::min(fork->position, newSize);
    return noErr;
}

OSErr FSFlushFork(FSIORefNum forkRefNum) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    OpenForkEntry* fork = FindFork(forkRefNum);
    if (!fork)
        return rfNumErr;
    return !fork->fd.Valid() || fsync(fork->fd.Get()) == 0 ? OSErr(noErr) : LastErrorStatus();
}

OSErr FSCloseFork(FSIORefNum forkRefNum) {
    std::lock_guard<std::mutex> lock(sForksMutex);
    return sForks.erase(forkRefNum) == 1 ? OSErr(noErr) : rfNumErr;
}

OSErr FSFlushVolume(FSVolumeRefNum vRefNum) {
    std::string folder;
    if (!VolumeFolder(vRefNum, folder))
        return nsvErr;
    FileDescriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid())
        return MissingStatus(errno);
    return syncfs(fd.Get()) == 0 ? OSErr(noErr) : LastErrorStatus();
}

// -------------------------------------------------------------------------------------------------
// Iteration

struct OpaqueFSIterator {
    std::string folderPath;
    FileDescriptor folder;
    std::vector<std::string> names;
    size_t next = 0;
};

OSErr FSOpenIterator(const FSRef* container, OptionBits iteratorFlags, FSIterator* iterator) {
    if (!iterator || iteratorFlags != kFSIterateFlat)
        return paramErr;
    std::unique_ptr<OpaqueFSIterator> made(new OpaqueFSIterator);
    if (OSErr status = OpenFolder(container, made->folder))
        return status;
    made->folderPath = RefPath(container);
    std::vector<std::string> names;
    if (OSErr status = ListFolder(made->folder.Get(), names))
        return status;
    for (std::string& name : names)
        if (Platform::IsUTF8(name.data(), name.size()))
            made->names.push_back(std::move(name));
    *iterator = made.release();
    return noErr;
}

OSErr FSCloseIterator(FSIterator iterator) {
    if (!iterator)
        return paramErr;
    delete iterator;
    return noErr;
}

OSErr FSGetCatalogInfoBulk(FSIterator iterator, UInt32 maximumObjects, UInt32* actualObjects,
                           Boolean* containerChanged, FSCatalogInfoBitmap whichInfo,
                           FSCatalogInfo* catalogInfos, FSRef* refs, void* specs, HFSUniStr255* names) {
    if (!iterator || !actualObjects || specs)
        return paramErr;
    if (containerChanged)
        *containerChanged = false;
    UInt32 count = 0;
    while (count < maximumObjects && iterator->next < iterator->names.size()) {
        const std::string& name = iterator->names[iterator->next++];
        struct stat st;
        FSRef ref;
        // An item that went away since the folder was read is left out.
        if (fstatat(iterator->folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            FillRef(&ref, Join(iterator->folderPath, name), st) != noErr)
            continue;
        if (catalogInfos &&
            FSGetCatalogInfo(&ref, whichInfo, &catalogInfos[count], nullptr, nullptr, nullptr))
            continue;
        if (names)
            UnicodeFromPOSIXName(name, &names[count]);
        if (refs)
            refs[count] = ref;
        ++count;
    }
    *actualObjects = count;
    return iterator->next >= iterator->names.size() ? errFSNoMoreItems : OSErr(noErr);
}

// -------------------------------------------------------------------------------------------------
// Folders and aliases

OSErr FSFindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef) {
    if (!foundRef)
        return paramErr;
    const bool usersDomain = vRefNum == kUserDomain || vRefNum == kOnAppropriateDisk ||
                             vRefNum == kOnSystemDisk || vRefNum > kClassicDomain;
    if (!usersDomain)
        return fnfErr;
    std::string path;
    bool privateFolder = false;
    switch (folderType) {
    case kDesktopFolderType:
        path = UserDirectory("XDG_DESKTOP_DIR", "Desktop");
        break;
    case kDocumentsFolderType:
        path = UserDirectory("XDG_DOCUMENTS_DIR", "Documents");
        break;
    case kDownloadsFolderType:
        path = UserDirectory("XDG_DOWNLOAD_DIR", "Downloads");
        break;
    case kCurrentUserFolderType:
        path = Platform::HomeFolderPath();
        break;
    case kPreferencesFolderType:
        path = Join(BaseFolder("XDG_CONFIG_HOME", ".config"), "quarn");
        break;
    case kApplicationSupportFolderType:
        path = BaseFolder("XDG_DATA_HOME", ".local/share");
        break;
    case kCachedDataFolderType:
        path = BaseFolder("XDG_CACHE_HOME", ".cache");
        break;
    case kTemporaryFolderType:
    case kChewableItemsFolderType:
    case kTemporaryItemsInCacheDataFolderType:
        path = TemporaryItemsPath();
        privateFolder = true;
        break;
    default:
        return fnfErr;
    }
    if (privateFolder) {
        if (OSErr status = PrivateFolder(path, createFolder))
            return status;
    } else {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            if (errno != ENOENT || !createFolder)
                return MissingStatus(errno);
            if (OSErr status = Platform::MakeFolders(path))
                return status;
        }
    }
    return FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), foundRef, nullptr);
}

OSStatus FSResolveAliasFileWithMountFlags(FSRef* theRef, Boolean resolveAliasChains, Boolean* targetIsFolder,
                                          Boolean* wasAliased, unsigned long) {
    struct stat st;
    if (OSErr status = CheckRef(theRef, &st))
        return status;
    if (wasAliased)
        *wasAliased = S_ISLNK(st.st_mode);
    if (targetIsFolder)
        *targetIsFolder = S_ISDIR(st.st_mode);
    if (!S_ISLNK(st.st_mode))
        return noErr;
    std::string target;
    if (resolveAliasChains) {
        target = RefPath(theRef);
    } else {
        char buffer[PATH_MAX];
        ssize_t length = readlink(theRef->path, buffer, sizeof buffer);
        if (length < 0 || size_t(length) >= sizeof buffer)
            return fnfErr;
        target.assign(buffer, size_t(length));
        if (target.empty())
            return fnfErr;
        if (target[0] != '/')
            target = Join(FolderOf(RefPath(theRef)), target);
    }
    FSRef resolved;
    const OptionBits options =
        resolveAliasChains ? kFSPathMakeRefDefaultOptions : kFSPathMakeRefDoNotFollowLeafSymlink;
    Boolean folder = false;
    if (FSPathMakeRefWithOptions(reinterpret_cast<const UInt8*>(target.c_str()), options, &resolved,
                                 &folder) != noErr)
        return fnfErr;
    *theRef = resolved;
    if (targetIsFolder)
        *targetIsFolder = folder;
    return noErr;
}

OSStatus FNNotify(const FSRef* ref, UInt32, OptionBits) {
    return CheckRef(ref, nullptr);
}

// -------------------------------------------------------------------------------------------------

namespace Platform {

namespace {

bool Fail(ErrorObject* error, int code, const std::string& path) {
    if (error) {
        error->domain = "NSPOSIXErrorDomain";
        error->code = code;
        error->userInfo.clear();
        error->userInfo["NSFilePath"] = path;
        error->userInfo["NSLocalizedDescription"] = std::strerror(code);
    }
    return false;
}

} // namespace

bool ReplaceItem(const FSRef* destination, const FSRef* replacement, OptionBits, FSRef* result,
                 ErrorObject* error) {
    const std::string destinationPath = destination ? RefPath(destination) : std::string();
    ItemPlace target, source;
    if (!destination || !replacement || !result)
        return Fail(error, EINVAL, destinationPath);
    if (OpenItem(destination, target) || OpenItem(replacement, source))
        return Fail(error, ENOENT, destinationPath);
    if (target.IsRoot() || source.IsRoot())
        return Fail(error, EBUSY, destinationPath);
    if (renameat(source.folder.Get(), source.leaf.c_str(), target.folder.Get(), target.leaf.c_str()) != 0)
        return Fail(error, errno, destinationPath);
    // The replacement's Finder information and resource fork, or none.
    struct stat st;
    const std::string sourceSidecar = SidecarName(source.leaf);
    if (fstatat(source.folder.Get(), sourceSidecar.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
        renameat(source.folder.Get(), sourceSidecar.c_str(), target.folder.Get(),
                 SidecarName(target.leaf).c_str());
    else
        RemoveSidecar(target.folder.Get(), target.leaf);
    FillRef(result, destinationPath, source.st);
    return true;
}

ErrorObjectException::ErrorObjectException(const ErrorObject& error)
    : Exception(error.domain,
                [&] {
                    auto found = error.userInfo.find("NSLocalizedDescription");
                    return found == error.userInfo.end() ? std::string() : found->second;
                }()),
      mError(error) {}

OSErr MakeFolders(const std::string& path) {
    for (size_t slash = 1;; ++slash) {
        slash = path.find('/', slash);
        if (mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            return LastErrorStatus();
        if (slash == std::string::npos)
            return noErr;
    }
}

std::string HomeFolderPath() {
    if (const char* home = getenv("HOME"))
        if (home[0] == '/')
            return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

} // namespace Platform
