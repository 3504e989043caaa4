#include "Platform/FileItems.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "Platform/ByteOrder.h"

namespace Platform {
namespace FileItems {

namespace {

bool IsWellFormed(const FSRef* ref) {
    return ref->path[0] == '/' && std::memchr(ref->path, 0, sizeof ref->path) != nullptr;
}

} // namespace

OSErr LastErrorStatus() {
    return FSStatusFromErrno(errno);
}

OSErr MissingStatus(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP ? OSErr(fnfErr) : FSStatusFromErrno(error);
}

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

std::string RefPath(const FSRef* ref) {
    return std::string(ref->path, strnlen(ref->path, sizeof ref->path));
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

} // namespace FileItems
} // namespace Platform
