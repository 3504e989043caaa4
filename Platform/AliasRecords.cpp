/*
 * Makes, stores and resolves aliases: records that find a file or folder again after it was
 * renamed, or after its home folder moved. A record pairs an item's path with its identity on disk
 * (inode, kind, birth time, device and file system), and has a big-endian byte form that is kept
 * in a handle. Making goes from path to identity to record to bytes, and resolving goes back the
 * same way, then searches the disk. One well-formedness check guards the record at each of these
 * steps. Symbolic links are treated as items of their own, not followed at the last component.
 */
#include "Platform/AliasRecords.h"
#include "Platform/ByteOrder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include "Platform/FileManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/SystemFolders.h"

namespace Platform {

namespace {

// The fields before the first path length: 4 + 2 + 2 + 4 * 8 + 4 bytes. It only turns away short
// input early; FieldReader still checks each field after it.
constexpr size_t kFixedFieldsSize = 44;
// PATH_MAX counts the terminating null, which a std::string's size does not. On Linux this gives
// 4095, which fits the two-byte length fields.
constexpr size_t kMaxPathLength = PATH_MAX - 1;

// These bits are part of the stored form. A record with a bit outside kKnownFlags is refused by
// DecodeAliasRecord, so a new flag makes records that this code cannot read.
enum : uint16_t {
    kFolderFlag = 0x1,
    kBirthTimeFlag = 0x2,
    kKnownFlags = kFolderFlag | kBirthTimeFlag,
};

// --- The byte form

void PutBigEndian(std::string& bytes, uint64_t value, int width) {
    // Holds the widest field, so width must be 1 to 8. The value 258 with width 2 is appended as
    // the bytes 1, 2.
    char field[8];
    Platform::WriteBigEndian(field, value, size_t(width));
    bytes.append(field, size_t(width));
}

// Reads fields in order and fails, without reading, any field that would pass the end.
class FieldReader {
public:
    // The bytes are not copied and must outlive the reader.
    FieldReader(const void* bytes, size_t size)
        : mBytes(static_cast<const unsigned char*>(bytes)), mSize(size) {}

    bool Integer(int width, uint64_t* value) {
        // Compared with what is left rather than by adding to mOffset: mOffset never passes mSize,
        // so the subtraction cannot wrap, while a sum with a large length could.
        if (size_t(width) > mSize - mOffset)
            return false;
        *value = Platform::ReadBigEndian(mBytes + mOffset, size_t(width));
        mOffset += size_t(width);
        return true;
    }
    bool Text(size_t length, std::string* text) {
        if (length > mSize - mOffset)
            return false;
        text->assign(reinterpret_cast<const char*>(mBytes + mOffset), length);
        mOffset += length;
        return true;
    }
    bool AtEnd() const { return mOffset == mSize; }

private:
    const unsigned char* mBytes;
    size_t mSize;
    size_t mOffset = 0;
};

// Compares whole components only: ".." is found in "a/../b" and in "a/..", but not in "a..b".
bool HasComponent(const std::string& path, const char* component) {
    const size_t length = std::strlen(component);
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end - start == length && path.compare(start, length, component) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// The rules that hold for a record on its way to and from bytes and before it is resolved. Paths
// without a null byte matter because the system calls take C strings and would stop at it.
bool IsWellFormed(const AliasRecord& record) {
    const std::string& path = record.path;
    if (path.empty() || path.size() > kMaxPathLength || path[0] != '/' ||
        path.find('\0') != std::string::npos)
        return false;
    const std::string& relative = record.homeRelativePath;
    if (relative.size() > kMaxPathLength || relative.find('\0') != std::string::npos)
        return false;
    // The relative path is joined to the home folder on resolving; without dot components the
    // joined name cannot climb out of it. An empty one is allowed and means the item was not below
    // the home folder.
    if (!relative.empty() &&
        (relative[0] == '/' || HasComponent(relative, ".") || HasComponent(relative, "..")))
        return false;
    if (record.birthNanoseconds >= 1000000000u)
        return false;
    // Without a birth time both parts must be zero, so that the flag and the values cannot
    // contradict each other.
    if (!record.hasBirthTime && (record.birthSeconds != 0 || record.birthNanoseconds != 0))
        return false;
    return true;
}

// --- The items on disk

struct ItemIdentity {
    // What the disk says about an item now, for IsRecordedItem to compare with a record or for
    // MakeAliasRecord to copy into one.
    bool isFolder = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool hasBirthTime = false;
    int64_t birthSeconds = 0;
    uint32_t birthNanoseconds = 0;
};

// The item itself, a symbolic link not followed.
OSErr Identify(int folder, const char* path, ItemIdentity* identity) {
    struct statx info;
    if (statx(folder, path, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0)
        return FSStatusFromErrno(errno);
    identity->isFolder = S_ISDIR(info.stx_mode);
    identity->device = makedev(info.stx_dev_major, info.stx_dev_minor);
    identity->inode = info.stx_ino;
    // Not every file system reports a birth time; statx then leaves this bit clear. The zeros put
    // in below are what IsWellFormed demands in that case.
    identity->hasBirthTime = (info.stx_mask & STATX_BTIME) != 0;
    identity->birthSeconds = identity->hasBirthTime ? info.stx_btime.tv_sec : 0;
    identity->birthNanoseconds = identity->hasBirthTime ? info.stx_btime.tv_nsec : 0;
    return noErr;
}

// "/a/b" gives "/a"; "/a" and "/" both give "/".
std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// The test for a final slash keeps the root from doubling it: "/" and "a" give "/a".
std::string Join(const std::string& folder, const std::string& name) {
    return folder.size() > 0 && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// 0 when not known. The file system of a symbolic link is that of its folder.
uint64_t FileSystemID(const std::string& path, bool isLink) {
    // statfs follows a link and would answer for the volume of its target, hence the parent folder
    // for links.
    struct statfs info;
    if (statfs(isLink ? ParentOf(path).c_str() : path.c_str(), &info) != 0)
        return 0;
    int words[2];
    static_assert(sizeof words == sizeof info.f_fsid, "f_fsid is two words");
    std::memcpy(words, &info.f_fsid, sizeof words);
    // Each word passes through uint32_t first, since a negative low word would otherwise be
    // sign-extended over the high one: the words 1 and -1 give 0x00000001FFFFFFFF.
    return (uint64_t(uint32_t(words[0])) << 32) | uint32_t(words[1]);
}

bool IsLink(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// An inode number can be given to a new item once the old one is deleted, so the birth time is
// compared too, but only when both sides know it. An inode is unique only within its file system,
// so the device or the file system ID must agree as well.
bool IsRecordedItem(const AliasRecord& record, const ItemIdentity& identity, const std::string& path) {
    if (identity.inode != record.inode || identity.isFolder != record.isFolder)
        return false;
    if (record.hasBirthTime && identity.hasBirthTime &&
        (identity.birthSeconds != record.birthSeconds ||
         identity.birthNanoseconds != record.birthNanoseconds))
        return false;
    if (identity.device == record.device)
        return true;
    // Device numbers of removable and network volumes can change between mounts.
    return record.fileSystemID != 0 && FileSystemID(path, IsLink(path)) == record.fileSystemID;
}

// Looks for the recorded item under another name directly in the folder; subfolders are not
// entered. path is written only on success, and a folder that cannot be opened counts as not
// found.
bool FindInFolder(const AliasRecord& record, const std::string& folder, std::string* path) {
    DIR* directory = opendir(folder.c_str());
    if (!directory)
        return false;
    bool found = false;
    while (struct dirent* entry = readdir(directory)) {
        // The inode in the directory entry sorts out nearly all names without a statx call for
        // each.
        if (entry->d_ino != record.inode || !std::strcmp(entry->d_name, ".") ||
            !std::strcmp(entry->d_name, ".."))
            continue;
        ItemIdentity identity;
        const std::string candidate = Join(folder, entry->d_name);
        if (Identify(dirfd(directory), entry->d_name, &identity) == noErr &&
            IsRecordedItem(record, identity, candidate)) {
            *path = candidate;
            found = true;
            break;
        }
    }
    closedir(directory);
    return found;
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Empty when there is no absolute home path, which callers take as having no home.
std::string HomeFolder() {
    const std::string home = Platform::HomeFolderPath();
    return home.size() > 0 && home[0] == '/' ? WithoutTrailingSlashes(home) : std::string();
}

// The path below the home folder, or empty when it is not below it or is the home folder itself.
// The home is tried as given and with its links resolved: if /home/u is a link to /data/u, then
// /data/u/doc.txt still gives "doc.txt".
std::string HomeRelativePath(const std::string& path) {
    const std::string home = HomeFolder();
    if (home.empty() || home == "/")
        return std::string();
    std::vector<std::string> homes{home};
    if (char* real = realpath(home.c_str(), nullptr)) {
        homes.push_back(WithoutTrailingSlashes(real));
        std::free(real);
    }
    for (const std::string& folder : homes) {
        // The slash test keeps /home/user2/x from passing as an item of /home/user.
        if (path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
            path[folder.size()] == '/') {
            std::string relative = path.substr(folder.size() + 1);
            // IsWellFormed refuses a relative path with dot components, so returning one would
            // make the whole record fail.
            if (!HasComponent(relative, ".") && !HasComponent(relative, ".."))
                return relative;
        }
    }
    return std::string();
}

// One slash between components and none at the end.
std::string Tidy(const std::string& path) {
    // Works on the text alone: "//a//b/" becomes "/a/b", while dot components and links stay as
    // they are.
    std::string tidy;
    for (char c : path)
        if (c != '/' || tidy.empty() || tidy.back() != '/')
            tidy.push_back(c);
    return WithoutTrailingSlashes(tidy);
}

} // namespace

// Returns an empty string for a record that is not well formed. The order and widths of the fields
// must stay in step with DecodeAliasRecord.
std::string EncodeAliasRecord(const AliasRecord& record) {
    std::string bytes;
    if (!IsWellFormed(record))
        return bytes;
    PutBigEndian(bytes, kAliasRecordSignature, 4);
    PutBigEndian(bytes, kAliasRecordVersion, 2);
    PutBigEndian(bytes, (record.isFolder ? kFolderFlag : 0) | (record.hasBirthTime ? kBirthTimeFlag : 0), 2);
    PutBigEndian(bytes, record.device, 8);
    PutBigEndian(bytes, record.inode, 8);
    PutBigEndian(bytes, record.fileSystemID, 8);
    // The cast keeps the bit pattern of a negative time, from before 1970, and DecodeAliasRecord
    // casts it back.
    PutBigEndian(bytes, uint64_t(record.birthSeconds), 8);
    PutBigEndian(bytes, record.birthNanoseconds, 4);
    PutBigEndian(bytes, record.path.size(), 2);
    bytes += record.path;
    PutBigEndian(bytes, record.homeRelativePath.size(), 2);
    bytes += record.homeRelativePath;
    return bytes;
}

// Changes *record only when all the bytes were accepted. size is signed, so it is checked before
// it becomes a size_t; a negative one fails the first comparison.
OSErr DecodeAliasRecord(const void* bytes, Size size, AliasRecord* record) {
    if (!bytes || size < Size(kFixedFieldsSize) || size > kAliasRecordMaxSize)
        return paramErr;
    FieldReader reader(bytes, size_t(size));
    uint64_t signature, version, flags, birthSeconds, birthNanoseconds, pathLength, relativeLength;
    AliasRecord result;
    // The order of the tests is the order of the fields: each read moves the reader on, and the
    // first failure stops the chain. Both lengths are read just before the text they measure, and
    // bytes left over at the end are an error.
    if (!reader.Integer(4, &signature) || signature != kAliasRecordSignature ||
        !reader.Integer(2, &version) || version != kAliasRecordVersion || !reader.Integer(2, &flags) ||
        (flags & ~uint64_t(kKnownFlags)) || !reader.Integer(8, &result.device) ||
        !reader.Integer(8, &result.inode) || !reader.Integer(8, &result.fileSystemID) ||
        !reader.Integer(8, &birthSeconds) || !reader.Integer(4, &birthNanoseconds) ||
        !reader.Integer(2, &pathLength) || !reader.Text(pathLength, &result.path) ||
        !reader.Integer(2, &relativeLength) || !reader.Text(relativeLength, &result.homeRelativePath) ||
        !reader.AtEnd())
        return paramErr;
    result.isFolder = (flags & kFolderFlag) != 0;
    result.hasBirthTime = (flags & kBirthTimeFlag) != 0;
    result.birthSeconds = int64_t(birthSeconds);
    result.birthNanoseconds = uint32_t(birthNanoseconds);
    // Bytes of the right layout can still spell a record that breaks the rules, such as a relative
    // path with "..".
    if (!IsWellFormed(result))
        return paramErr;
    *record = std::move(result);
    return noErr;
}

// The item must exist, since its identity is read from disk. The path is tidied first, so that a
// final slash does not make the system follow a link; *record is changed only on success.
OSErr MakeAliasRecord(const std::string& path, AliasRecord* record) {
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return paramErr;
    AliasRecord result;
    result.path = Tidy(path);
    if (result.path.size() > kMaxPathLength)
        return paramErr;
    ItemIdentity identity;
    if (OSErr status = Identify(AT_FDCWD, result.path.c_str(), &identity))
        return status;
    result.isFolder = identity.isFolder;
    result.device = identity.device;
    result.inode = identity.inode;
    result.fileSystemID = FileSystemID(result.path, IsLink(result.path));
    result.hasBirthTime = identity.hasBirthTime;
    result.birthSeconds = identity.birthSeconds;
    result.birthNanoseconds = identity.birthNanoseconds;
    result.homeRelativePath = HomeRelativePath(result.path);
    if (!IsWellFormed(result))
        return paramErr;
    *record = std::move(result);
    return noErr;
}

// Three passes, from the surest match to the weakest: the item itself at a known path, the item
// renamed within its folder, then whatever of the same kind stands at the path. If a.txt was
// renamed to b.txt and a new a.txt was made, the second pass finds b.txt before the third could
// settle for the new file.
OSErr ResolveAliasRecord(const AliasRecord& record, std::string* path) {
    if (!IsWellFormed(record))
        return paramErr;
    std::vector<std::string> candidates{record.path};
    const std::string home = HomeFolder();
    if (!record.homeRelativePath.empty() && !home.empty()) {
        // Serves a home folder that has moved: a record of /home/u/doc.txt also tries
        // /home/v/doc.txt when the home is now /home/v.
        const std::string relative = Join(home, record.homeRelativePath);
        if (relative != record.path)
            candidates.push_back(relative);
    }

    ItemIdentity identity;
    for (const std::string& candidate : candidates) {
        if (Identify(AT_FDCWD, candidate.c_str(), &identity) == noErr &&
            IsRecordedItem(record, identity, candidate)) {
            *path = candidate;
            return noErr;
        }
    }
    std::vector<std::string> folders;
    for (const std::string& candidate : candidates) {
        const std::string folder = ParentOf(candidate);
        // Comparing with the last folder is enough to avoid a second search, as there are at most
        // two candidates.
        if (folders.empty() || folders.back() != folder) {
            folders.push_back(folder);
            if (FindInFolder(record, folder, path))
                return noErr;
        }
    }
    // Identity is given up here, which lets an alias survive a file that was replaced, for
    // instance by saving a new copy under the old name. A folder still never stands in for a file,
    // nor the reverse.
    for (const std::string& candidate : candidates) {
        if (Identify(AT_FDCWD, candidate.c_str(), &identity) == noErr &&
            identity.isFolder == record.isFolder) {
            *path = candidate;
            return noErr;
        }
    }
    return fnfErr;
}

} // namespace Platform

namespace {

// PtrToHand copies the bytes into a new handle, which the caller of the public functions then
// owns.
OSErr NewAliasHandle(const Platform::AliasRecord& record, AliasHandle* alias) {
    const std::string bytes = Platform::EncodeAliasRecord(record);
    return PtrToHand(bytes.data(), alias, long(bytes.size()));
}

} // namespace

OSErr NewAliasForPath(const std::string& path, AliasHandle* alias) {
    *alias = nullptr;
    Platform::AliasRecord record;
    if (OSErr status = Platform::MakeAliasRecord(path, &record))
        return status;
    return NewAliasHandle(record, alias);
}

OSErr ResolveAliasToPath(AliasHandle alias, std::string* path) {
    // A handle whose block is gone has a null master pointer and is refused before it is read.
    if (!alias || !*alias)
        return paramErr;
    Platform::AliasRecord record;
    if (OSErr status = Platform::DecodeAliasRecord(*alias, GetHandleSize(alias), &record))
        return status;
    return Platform::ResolveAliasRecord(record, path);
}

OSErr FSNewAlias(const FSRef* target, AliasHandle* alias) {
    *alias = nullptr;
    if (!target)
        return paramErr;
    // The reference checks that its path still names its item.
    if (OSErr status = FSGetCatalogInfo(target, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr))
        return status;
    Platform::AliasRecord record;
    if (OSErr status = Platform::MakeAliasRecord(target->path, &record))
        return status;
    // MakeAliasRecord looks the path up afresh, so another item may have taken it since the check
    // above; the alias must not be made for that one.
    if (record.device != target->device || record.inode != target->inode)
        return fnfErr;
    return NewAliasHandle(record, alias);
}

OSErr FSResolveAlias(AliasHandle alias, FSRef* target) {
    std::string path;
    if (OSErr status = ResolveAliasToPath(alias, &path))
        return status;
    // Resolving does not follow a final link, so the reference must not either: an alias made for
    // a link gives the link back, not its target.
    return OSErr(FSPathMakeRefWithOptions(reinterpret_cast<const UInt8*>(path.c_str()),
                                          kFSPathMakeRefDoNotFollowLeafSymlink, target, nullptr));
}
