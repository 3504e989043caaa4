/*
 * Carries out File Manager calls on POSIX files. Calls on an item turn its reference into an
 * ItemPlace or a folder descriptor with OpenItem or OpenFolder, which refuse a stale reference,
 * then work on the leaf relative to that folder and turn errno into a File Manager status. Finder
 * information and resource fork sizes go through the sidecar calls, so deleting, renaming, moving
 * and replacing an item also handle its sidecar, after the item itself. Open iterators and
 * HeldFolder keep folders registered so that calls on the items inside reuse one descriptor.
 * Volume numbers come from a process-wide table that never shrinks.
 */
#include "Platform/FileManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <memory>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Platform/AppleDouble.h"
#include "Platform/FileDescriptor.h"
#include "Platform/FileItems.h"
#include "Platform/HeldFolder.h"
#include "Platform/TextConversion.h"
#include "Platform/UTF8.h"

namespace {

using namespace Platform::FileItems;
using namespace Platform::AppleDouble;
using Platform::FileDescriptor;

// ---------------------------------------------------------------------------------------------
// Renaming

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

// The POSIX name of one path component for a File Manager name.
OSErr POSIXNameFromUnicode(UniCharCount length, const UniChar* units, std::string& name) {
    if (length == 0)
        return bdNamErr;
    if (!units)
        return paramErr;
    // The limit here counts UTF-16 units, and the later one counts UTF-8 bytes. A name of 100
    // units that take three bytes each passes this test and fails the later one at 300 bytes.
    if (length > 255)
        return errFSNameTooLong;
    std::u16string text(reinterpret_cast<const char16_t*>(units), length);
    // The two systems swap the separator: a slash in a File Manager name is stored as a colon, so
    // "a/b" becomes "a:b" on disk. A colon in the input is refused, since it would read back as a
    // slash.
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

// The reverse of POSIXNameFromUnicode: "a:b" on disk comes out as "a/b". A name that is not UTF-8
// has no Unicode form and gives bdNamErr, with out left as it was.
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

// ---------------------------------------------------------------------------------------------
// Volumes and node numbers

std::mutex sVolumesMutex;
// A volume's number is its place in this list, so entries are only added and never reordered or
// removed. The folder is kept so that FSFlushVolume has something on the device to open.
std::vector<std::pair<UInt64, std::string>> sVolumes; // device, a folder on it

constexpr FSVolumeRefNum kFirstVolume = -100;

// The first device seen gets -100, the second -101 and so on; the same device gets the same number
// for the life of the process. Only the folder given the first time is kept.
FSVolumeRefNum VolumeFor(UInt64 device, const std::string& folder) {
    std::lock_guard<std::mutex> lock(sVolumesMutex);
    for (size_t i = 0; i < sVolumes.size(); ++i)
        if (sVolumes[i].first == device)
            return FSVolumeRefNum(kFirstVolume - FSVolumeRefNum(i));
    sVolumes.emplace_back(device, folder);
    return FSVolumeRefNum(kFirstVolume - FSVolumeRefNum(sVolumes.size() - 1));
}

// The number is turned back into an index: -101 gives -100 - (-101) = 1. A number above -100 gives
// a negative index and one not yet given out falls past the end, and both are refused.
bool VolumeFolder(FSVolumeRefNum volume, std::string& folder) {
    std::lock_guard<std::mutex> lock(sVolumesMutex);
    long index = long(kFirstVolume) - long(volume);
    if (index < 0 || size_t(index) >= sVolumes.size())
        return false;
    folder = sVolumes[size_t(index)].second;
    return true;
}

// A volume root has a fixed number whatever its inode. Other numbers are the inode's low 32 bits,
// so two inodes that differ only above them share a number, and fileID carries the whole inode.
// Values up to fsRtDirID are reserved, so they get the top bit: inode 1 becomes 0x80000001.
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

// Turns a time since 1970 into 48 bits of seconds since 1904 plus a fraction in 65536ths. Time 0
// gives 2082844800 seconds, which fits in lowSeconds, and 500000000 nanoseconds give the fraction
// 32768. A time before 1904 becomes the zero date, and one too late is cut to the largest.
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

// The reverse of DateFromTime. A fraction of 1 is about 15258.8 nanoseconds: rounded up to 15259
// it reads back as 1, while 15258 would read back as 0. The zero date becomes a time in 1904, not
// 1970.
struct timespec TimeFromDate(const UTCDateTime& date) {
    SInt64 since1904 = SInt64(date.highSeconds) << 32 | date.lowSeconds;
    struct timespec time;
    time.tv_sec = time_t(since1904 - kUnixEpochIn1904);
    // Rounded up, so that the fraction read back is the one set.
    time.tv_nsec = long((UInt64(date.fraction) * 1000000000u + 0xFFFF) >> 16);
    return time;
}

// ---------------------------------------------------------------------------------------------
// Folder listings

// The names in the folder, without "." and ".." and without sidecars whose item is there; every
// name, sidecars included, into every when given.
OSErr ListFolder(int folder, std::vector<std::string>& names, std::vector<std::string>* every = nullptr) {
    // The folder's descriptor may be path-only, which cannot be read, so "." is opened through it
    // for reading. That also gives the listing a read position of its own.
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
    // With "a", "._a" and "._b" in the folder, "._a" is left out because "a" is there, and "._b"
    // stays as an item of its own. The sorted copy makes each look quick, while names keeps the
    // order read.
    std::vector<std::string> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    // A sidecar whose item is in the same listing is the item's, without asking the folder again.
    for (const std::string& name : all)
        if (!IsSidecarName(name) || !std::binary_search(sorted.begin(), sorted.end(), name.substr(2)))
            names.push_back(name);
    if (every)
        *every = std::move(all);
    return noErr;
}

// ---------------------------------------------------------------------------------------------
// Catalog information

bool IsLocked(const ItemPlace& place) {
    const mode_t type = place.st.st_mode & S_IFMT;
    if (type != S_IFREG && type != S_IFDIR)
        return false;
    // An item that nobody may write counts as locked, which is how SetCatalogInfo locks one.
    // Clearing one of the three bits is not enough.
    if ((place.st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
    if (place.IsRoot())
        return false;
    // The immutable attribute comes with the item's statx attributes, without opening it; a file
    // system that does not tell them is asked through the item itself.
    struct statx sx;
    if (statx(place.folder.Get(), place.leaf.c_str(), AT_SYMLINK_NOFOLLOW, 0, &sx) == 0 &&
        (sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE))
        return (sx.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
    FileDescriptor item(openat(place.folder.Get(), place.leaf.c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    int flags = 0;
    return item.Valid() && ioctl(item.Get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL);
}

// Fields outside the requested groups are left as they were, so info must not be read beyond what
// which asked for. A failure can leave info partly filled.
OSErr FillCatalogInfo(const ItemPlace& place, FSCatalogInfoBitmap which, FSCatalogInfo* info) {
    const struct stat& st = place.st;
    const bool folder = S_ISDIR(st.st_mode);
    const std::string path = place.IsRoot() ? "/" : Join(place.folderPath, place.leaf);
    if (which & kFSCatInfoTextEncoding)
        info->textEncodingHint = 0x0100; // Unicode
    if (which & kFSCatInfoNodeFlags)
        info->nodeFlags =
            UInt16((folder ? kFSNodeIsDirectoryMask : 0) | (IsLocked(place) ? kFSNodeLockedMask : 0));
    // Either bit fills volume and deviceID, because a node number identifies an item only together
    // with its volume. For a file the folder around it is kept for the volume, since FSFlushVolume
    // opens it as a folder.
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
    // A volume root answers fsRtParID instead of the inode of the folder it is mounted on, so a
    // walk upwards by number ends there. The folder above may itself be a root, which is why it
    // gets the same test.
    if (which & kFSCatInfoParentDirID) {
        struct stat parent;
        if (volumeRoot)
            info->parentDirID = fsRtParID;
        else if (fstat(place.folder.Get(), &parent) == 0)
            info->parentDirID = NodeNumber(parent.st_ino, IsVolumeRootPath(place.folderPath, parent));
        else
            return LastErrorStatus();
    }
    // A file system that does not record creation times gives the modification time instead. The
    // test of stx_mask is needed because statx succeeds even when it cannot supply the field.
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
        // The zeros stand as the answer when nothing is read, as for the root, which has no folder
        // to hold a sidecar. Bytes 16 to 31 are extFinderInfo, copied without conversion, while
        // finderInfo is converted from the front of the buffer.
        UInt8 stored[kFinderInfoSize] = {};
        UInt64 forkLength = 0;
        if (!place.IsRoot())
            ReadSidecar(place.folder.Get(), place.leaf, stored, &forkLength, &place.st);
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
        // st_blocks counts units of 512 bytes whatever the file system's block size, so a 100-byte
        // file with 8 blocks occupies 4096 bytes. A sparse file can occupy less than its logical
        // size.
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

// item: an open descriptor of the item (-1: none), through which its attributes, mode and dates
// are set.
OSErr SetCatalogInfo(const ItemPlace& place, FSCatalogInfoBitmap which, const FSCatalogInfo* info,
                     int item = -1) {
    // Finder information goes first, while the item still has its write permission; the mode set
    // after it may take that away. The dates go last. A failure leaves the earlier steps done.
    const bool folder = S_ISDIR(place.st.st_mode);
    const bool link = S_ISLNK(place.st.st_mode);
    if (which & (kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo)) {
        if (place.IsRoot())
            return permErr;
        UInt8 finder[16];
        if (which & kFSCatInfoFinderInfo)
            FinderInfoFromHost(info->finderInfo, folder, finder);
        if (OSErr status = WriteSidecarInfo(
                place.folder.Get(), place.leaf, (which & kFSCatInfoFinderInfo) ? finder : nullptr,
                (which & kFSCatInfoFinderXInfo) ? info->extFinderInfo : nullptr, &place.st, item))
            return status;
    }
    mode_t mode = place.st.st_mode & 07777;
    const mode_t original = mode;
    if (which & kFSCatInfoPermissions)
        mode = info->permissions.mode & 07777;
    // Locking clears the three write bits: 0664 becomes 0444. Unlocking acts only when none is set
    // and gives back the owner's alone, so 0444 becomes 0644 and the group's old write bit is not
    // restored. With permissions given as well, the lock is applied on top of them.
    if ((which & kFSCatInfoNodeFlags) && (info->nodeFlags & kFSNodeLockedMask))
        mode &= ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH);
    else if ((which & kFSCatInfoNodeFlags) && (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        mode |= S_IWUSR;
    // No call is made when nothing changes, and a symbolic link's mode is left alone since Linux
    // does not let it be changed.
    if (mode != original && !link &&
        (item >= 0 ? fchmod(item, mode)
                   : fchmodat(AtFolder(place), AtName(place), mode, AT_SYMLINK_NOFOLLOW)) != 0)
        return LastErrorStatus();
    if (which & (kFSCatInfoContentMod | kFSCatInfoAccessDate)) {
        struct timespec times[2];
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_nsec = UTIME_OMIT;
        if (which & kFSCatInfoAccessDate)
            times[0] = TimeFromDate(info->accessDate);
        if (which & kFSCatInfoContentMod)
            times[1] = TimeFromDate(info->contentModDate);
        if ((item >= 0 ? futimens(item, times)
                       : utimensat(AtFolder(place), AtName(place), times, AT_SYMLINK_NOFOLLOW)) != 0)
            return LastErrorStatus();
    }
    return noErr;
}

// FSSetCatalogInfo and CreateItem mask the request with this, so other fields, such as the
// creation date, are skipped without an error.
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
    FolderDescriptor parent;
    if (OSErr status = OpenFolder(parentRef, parent))
        return status;
    const std::string path = Join(RefPath(parentRef), leaf);
    // Checked before anything is made, so that the new item can be given a reference and FillRef
    // below cannot fail.
    if (path.size() >= sizeof parentRef->path)
        return errFSNameTooLong;
    // A file is made open for reading and writing: its information is set through that
    // descriptor, which in a held folder its data fork's first opening then takes over
    // (KeepMadeFile).
    FileDescriptor file;
    if (folder) {
        if (mkdirat(parent.Get(), leaf.c_str(), 0777) != 0)
            return LastErrorStatus();
    } else {
        // O_EXCL makes an existing item an error and keeps this from taking over a file or link of
        // that name. The 0666 is reduced by the process's umask, as is the 0777 for folders.
        file.Reset(openat(parent.Get(), leaf.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
        if (!file.Valid())
            return LastErrorStatus();
    }
    ItemPlace place;
    place.folderPath = RefPath(parentRef);
    place.leaf = leaf;
    place.folder = std::move(parent);
    const int madeStat = folder ? fstatat(place.folder.Get(), leaf.c_str(), &place.st, AT_SYMLINK_NOFOLLOW)
                                : fstat(file.Get(), &place.st);
    OSErr status = madeStat == 0 ? OSErr(noErr) : LastErrorStatus();
    // A new item has no Finder information attribute yet: its first catalog information does not
    // look for one.
    if (!status)
        RememberInfo(place.folder.Get(), leaf, place.st, std::string());
    if (!status && (whichInfo & kSettableInfo))
        status = SetCatalogInfo(place, whichInfo & kSettableInfo, catalogInfo, file.Get());
    // An item that could not be examined or given its information is removed again, and the caller
    // sees only the error.
    if (status) {
        unlinkat(place.folder.Get(), leaf.c_str(), folder ? AT_REMOVEDIR : 0);
        return status;
    }
    if (file.Valid() && place.folder.Borrowed())
        KeepMadeFile(std::move(file), place.st, place.folder.Get());
    if (newRef)
        FillRef(newRef, path, place.st);
    if (newDirID)
        *newDirID = NodeNumber(place.st.st_ino, false);
    return noErr;
}

} // namespace

// -------------------------------------------------------------------------------------------------

OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory) {
    return FSPathMakeRefWithOptions(path, kFSPathMakeRefDefaultOptions, ref, isDirectory);
}

// Resolves the path once and stores the result, so the reference holds an absolute path whose
// folders are free of links. With kFSPathMakeRefDoNotFollowLeafSymlink only the folder part is
// resolved and the leaf is joined on: for a link "/a/l" the reference is to the link itself. A
// relative path counts from the current folder.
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
    FolderDescriptor folder;
    if (OSErr status = OpenFolder(parentRef, folder))
        return status;
    struct stat st;
    if (fstatat(folder.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return MissingStatus(errno);
    return FillRef(newRef, Join(RefPath(parentRef), leaf), st);
}

// Both items are checked before they are compared, so a missing one gives its own error and not a
// difference. Two hard links to one file compare as the same.
OSErr FSCompareFSRefs(const FSRef* ref1, const FSRef* ref2) {
    struct stat first {
    }, second{};
    if (OSErr status = CheckRef(ref1, &first))
        return status;
    if (OSErr status = CheckRef(ref2, &second))
        return status;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino ? OSErr(noErr) : errFSRefsDifferent;
}

// catalogInfo, outName and parentRef may each be null. They are filled in turn, so a failure on
// the name, as with one that is not UTF-8, comes after catalogInfo has been filled.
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
            // A zeroed reference has no leading slash, so a later check refuses it with nsvErr,
            // and a walk up the parents ends there.
            std::memset(parentRef, 0, sizeof *parentRef);
        } else {
            // A held folder's identity is known already: no stat of it for each item in it.
            struct stat st {};
            UInt64 device = 0, inode = 0;
            if (place.folder.Borrowed() && HeldFolderIdentity(place.folder.Get(), device, inode)) {
                st.st_dev = dev_t(device);
                st.st_ino = ino_t(inode);
            } else if (fstat(place.folder.Get(), &st) != 0) {
                return LastErrorStatus();
            }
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
    // The item goes before its sidecar: if the removal fails, the item still has its Finder
    // information.
    if (unlinkat(place.folder.Get(), place.leaf.c_str(), folder ? AT_REMOVEDIR : 0) != 0)
        return errno == EEXIST ? fBsyErr : LastErrorStatus();
    ForgetMadeFile(place.st);
    RemoveSidecar(place.folder.Get(), place.leaf);
    return noErr;
}

// After a rename the old reference no longer finds its item, since the path in it is the old one,
// so a caller that goes on with the item needs newRef.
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
    // A name that is already right needs no rename, which would fail here because the name is
    // taken by the item itself.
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
    FolderDescriptor destination;
    if (OSErr status = OpenFolder(destDirectory, destination))
        return status;
    // Nothing is copied between volumes: a destination on another device is refused before the
    // rename is tried.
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

namespace {

std::function<int(int fd)>& VolumeFlushFunction() {
    static std::function<int(int fd)> flush;
    return flush;
}

} // namespace

void SetVolumeFlushFunction(const std::function<int(int fd)>& flush) {
    VolumeFlushFunction() = flush;
}

// Knows only the numbers that VolumeFor has given out in this process. The function set by
// SetVolumeFlushFunction returns 0 or an errno value and is used in place of syncfs.
OSErr FSFlushVolume(FSVolumeRefNum vRefNum) {
    std::string folder;
    if (!VolumeFolder(vRefNum, folder))
        return nsvErr;
    FileDescriptor fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid())
        return MissingStatus(errno);
    if (const std::function<int(int fd)>& flush = VolumeFlushFunction()) {
        const int error = flush(fd.Get());
        return error == 0 ? OSErr(noErr) : FSStatusFromErrno(error);
    }
    return syncfs(fd.Get()) == 0 ? OSErr(noErr) : LastErrorStatus();
}

OSErr FSOpenFolderForFlush(const FSRef* folder, FileDescriptor* fd) {
    // fsync and syncfs need a descriptor opened for reading, not a path-only one.
    return OpenOwnFolder(folder, O_RDONLY, *fd);
}

// -------------------------------------------------------------------------------------------------
// Iteration

// An open iterator holds its folder: the calls on its items reach them through its descriptor, and
// its listing tells which items have sidecars.
struct OpaqueFSIterator {
    std::string folderPath;
    FolderDescriptor folder;
    // Set only when this iterator registered the folder itself. Otherwise the folder is lent by
    // another holder, which must keep it held until the iterator is closed.
    HeldFolderEntry* held = nullptr;
    std::vector<std::string> names;
    size_t next = 0;

    ~OpaqueFSIterator() {
        if (held)
            UnregisterHeldFolder(held);
    }
};

OSErr FSOpenIterator(const FSRef* container, OptionBits iteratorFlags, FSIterator* iterator) {
    if (!iterator || iteratorFlags != kFSIterateFlat)
        return paramErr;
    std::unique_ptr<OpaqueFSIterator> made(new OpaqueFSIterator);
    if (OSErr status = OpenFolder(container, made->folder))
        return status;
    made->folderPath = RefPath(container);
    std::vector<std::string> names, every;
    if (OSErr status = ListFolder(made->folder.Get(), names, &every))
        return status;
    if (!made->folder.Borrowed()) {
        // The entry takes over the descriptor and the iterator borrows it back, so both use one
        // descriptor and the entry alone closes it.
        made->held = RegisterHeldFolder(made->folderPath, made->folder.TakeOwned(), container->device,
                                        container->inode, &every);
        made->folder.Borrow(made->held->fd.Get());
    }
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

// Results are packed from index 0, and the arrays must have room for maximumObjects. With 5 items
// and a maximum of 2 the calls give 2, 2 and 1, the last with errFSNoMoreItems, so a caller must
// use actualObjects before it stops on that status.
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
        ItemPlace place;
        FSRef ref;
        // An item that went away since the folder was read is left out.
        if (fstatat(iterator->folder.Get(), name.c_str(), &place.st, AT_SYMLINK_NOFOLLOW) != 0 ||
            FillRef(&ref, Join(iterator->folderPath, name), place.st) != noErr)
            continue;
        place.folder.Borrow(iterator->folder.Get());
        place.folderPath = iterator->folderPath;
        place.leaf = name;
        if (catalogInfos && FillCatalogInfo(place, whichInfo, &catalogInfos[count]))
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
// Aliases

OSStatus FSResolveAliasFileWithMountFlags(FSRef* theRef, Boolean resolveAliasChains, Boolean* targetIsFolder,
                                          Boolean* wasAliased, unsigned long) {
    // An alias is a symbolic link here; for an item that is none the call succeeds with the
    // reference unchanged.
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
    // With "a" leading to "b" and "b" to "c", following chains gives "c", and one step gives "b",
    // itself a link. For the chain the link's own path is enough, since realpath follows it to the
    // end.
    if (resolveAliasChains) {
        target = RefPath(theRef);
    } else {
        char buffer[PATH_MAX];
        ssize_t length = readlink(theRef->path, buffer, sizeof buffer);
        // readlink adds no NUL and cuts a long target without an error, so a full buffer is taken
        // as cut.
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

// Sends no notification: the result only tells whether the reference still names its item.
OSStatus FNNotify(const FSRef* ref, UInt32, OptionBits) {
    return CheckRef(ref, nullptr);
}

// -------------------------------------------------------------------------------------------------

namespace Platform {

HeldFolder::~HeldFolder() {
    Release();
}

// Holding the same folder again keeps the first listing. The old folder is released before the new
// one is opened, so after a failure nothing is held.
OSErr HeldFolder::Hold(const FSRef* folder) {
    if (Holds(folder))
        return noErr;
    Release();
    FileDescriptor fd;
    if (OSErr status = OpenOwnFolder(folder, O_PATH, fd))
        return status;
    std::vector<std::string> names, every;
    if (OSErr status = ListFolder(fd.Get(), names, &every))
        return status;
    mEntry = RegisterHeldFolder(RefPath(folder), std::move(fd), folder->device, folder->inode, &every);
    mFolder = *folder;
    return noErr;
}

// The path must match too, because the held entry is found by its path: the same folder reached
// under another path counts as another one.
bool HeldFolder::Holds(const FSRef* folder) const {
    return mEntry && folder && folder->device == mFolder.device && folder->inode == mFolder.inode &&
           std::strncmp(folder->path, mFolder.path, sizeof mFolder.path) == 0;
}

void HeldFolder::Release() {
    if (!mEntry)
        return;
    UnregisterHeldFolder(static_cast<HeldFolderEntry*>(mEntry));
    mEntry = nullptr;
    std::memset(&mFolder, 0, sizeof mFolder);
}

namespace {

// Returns false in every case, so a caller can return its result directly. The error object is
// optional, and what userInfo held before is dropped.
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

// Puts the replacement at the destination's path in one rename, which takes away the item there. A
// failure to open either item is reported as ENOENT, and the path in the error is the
// destination's.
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
    // If the replacement has no sidecar, the destination's old one must go, or its Finder
    // information and resource fork would attach to the new item.
    const std::string sourceSidecar = SidecarName(source.leaf);
    if (fstatat(source.folder.Get(), sourceSidecar.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
        if (renameat(source.folder.Get(), sourceSidecar.c_str(), target.folder.Get(),
                     SidecarName(target.leaf).c_str()) == 0)
            NoteSidecarMade(target.folder.Get(), SidecarName(target.leaf));
    } else
        RemoveSidecar(target.folder.Get(), target.leaf);
    // The result joins the destination's path to the replacement's identity; the destination
    // reference passed in still carries the old identity and no longer matches.
    FillRef(result, destinationPath, source.st);
    return true;
}

// The reason is worked out in a lambda because the base class is made before mError, so it reads
// the parameter and not the member. Without a description the reason is empty.
ErrorObjectException::ErrorObjectException(const ErrorObject& error)
    : Exception(error.domain,
                [&] {
                    auto found = error.userInfo.find("NSLocalizedDescription");
                    return found == error.userInfo.end() ? std::string() : found->second;
                }()),
      mError(error) {}

} // namespace Platform
