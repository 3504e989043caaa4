/*
 * Checks file references against the disk and reaches their items through folder descriptors.
 * CheckRef, OpenFolder and OpenItem try the table of held folders first and fall back to the path,
 * and in each case the device and inode found must match the reference. Two pieces of shared state
 * serve this: the held entries under sHeldMutex and the one kept file under sMadeMutex, which are
 * locked one after the other and never together. A registered entry must outlive the uses of the
 * descriptor it lends.
 */
#include "Platform/FileItems.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "Platform/ByteOrder.h"

namespace Platform {
namespace FileItems {

namespace {

// The path must begin with a slash and have its NUL inside the array, since later code hands
// ref->path to calls that read a C string. The caller has already ruled out a null reference.
bool IsWellFormed(const FSRef* ref) {
    return ref->path[0] == '/' && std::memchr(ref->path, 0, sizeof ref->path) != nullptr;
}

// The held folders, the last held first found. Few at a time: one per level of each walk.
std::mutex sHeldMutex;
// Entries are held by pointer because RegisterHeldFolder hands out a raw pointer that must stay
// good when the vector grows.
std::vector<std::unique_ptr<HeldFolderEntry>> sHeld;

// The file made last in a held folder, with its identity and that folder's descriptor.
std::mutex sMadeMutex;
FileDescriptor sMadeFile;
UInt64 sMadeDevice = 0;
UInt64 sMadeInode = 0;
int sMadeFolder = -1;

// Needs sMadeMutex held. The validity test matters because the identity stays behind after the
// descriptor has been handed over or closed.
bool IsMadeFile(const struct stat& st) {
    return sMadeFile.Valid() && sMadeDevice == UInt64(st.st_dev) && sMadeInode == UInt64(st.st_ino);
}

// Both lookups need sHeldMutex held by the caller. The path is matched as text, so another
// spelling of the same folder is not found.
HeldFolderEntry* HeldEntryAt(const std::string& path) {
    for (auto entry = sHeld.rbegin(); entry != sHeld.rend(); ++entry)
        if ((*entry)->path == path)
            return entry->get();
    return nullptr;
}

HeldFolderEntry* HeldEntryOf(int fd) {
    for (auto entry = sHeld.rbegin(); entry != sHeld.rend(); ++entry)
        if ((*entry)->fd.Get() == fd)
            return entry->get();
    return nullptr;
}

} // namespace

// Only names longer than two characters that begin with "._" are kept as sidecars: of "a", "._a"
// and "._" the list holds "._a" alone. Without names the entry says nothing about sidecars, which
// is not the same as an empty list.
HeldFolderEntry* RegisterHeldFolder(const std::string& path, FileDescriptor fd, UInt64 device, UInt64 inode,
                                    const std::vector<std::string>* names) {
    std::unique_ptr<HeldFolderEntry> entry(new HeldFolderEntry);
    entry->path = path;
    entry->fd = std::move(fd);
    entry->device = device;
    entry->inode = inode;
    if (names) {
        entry->namesKnown = true;
        for (const std::string& name : *names)
            if (name.size() > 2 && name.compare(0, 2, "._") == 0)
                entry->sidecars.push_back(name);
        // KnownToLackSidecar and NoteSidecarMade search this list by halves, so it must be sorted
        // before the entry is shared.
        std::sort(entry->sidecars.begin(), entry->sidecars.end());
    }
    std::lock_guard<std::mutex> lock(sHeldMutex);
    sHeld.push_back(std::move(entry));
    return sHeld.back().get();
}

// The entry's descriptor is read before the erase, which destroys the entry and closes it.
// Descriptors borrowed from the entry must no longer be in use.
void UnregisterHeldFolder(HeldFolderEntry* entry) {
    {
        // A file made in the folder is not kept open past it.
        std::lock_guard<std::mutex> lock(sMadeMutex);
        if (sMadeFolder == entry->fd.Get())
            sMadeFile.Reset();
    }
    std::lock_guard<std::mutex> lock(sHeldMutex);
    sHeld.erase(
        std::remove_if(sHeld.begin(), sHeld.end(),
                       [entry](const std::unique_ptr<HeldFolderEntry>& held) { return held.get() == entry; }),
        sHeld.end());
}

int HeldFolderAt(const std::string& path) {
    std::lock_guard<std::mutex> lock(sHeldMutex);
    const HeldFolderEntry* entry = HeldEntryAt(path);
    return entry ? entry->fd.Get() : -1;
}

bool HeldFolderIdentity(int folder, UInt64& device, UInt64& inode) {
    std::lock_guard<std::mutex> lock(sHeldMutex);
    const HeldFolderEntry* entry = HeldEntryOf(folder);
    if (!entry)
        return false;
    device = entry->device;
    inode = entry->inode;
    return true;
}

// All of leaf, inode and change time must match: a file replaced under the same name differs in
// inode, and a changed attribute moves the change time. An entry holds one item's information, so
// remembering a second item's replaces the first.
bool RecalledInfo(int folder, const std::string& leaf, const struct stat& st, std::string& info) {
    std::lock_guard<std::mutex> lock(sHeldMutex);
    const HeldFolderEntry* entry = HeldEntryOf(folder);
    if (!entry || entry->infoLeaf != leaf || entry->infoInode != UInt64(st.st_ino) ||
        entry->infoChanged.tv_sec != st.st_ctim.tv_sec || entry->infoChanged.tv_nsec != st.st_ctim.tv_nsec)
        return false;
    info = entry->info;
    return true;
}

void RememberInfo(int folder, const std::string& leaf, const struct stat& st, const std::string& info) {
    std::lock_guard<std::mutex> lock(sHeldMutex);
    HeldFolderEntry* entry = HeldEntryOf(folder);
    if (!entry)
        return;
    entry->infoLeaf = leaf;
    entry->infoInode = UInt64(st.st_ino);
    entry->infoChanged = st.st_ctim;
    entry->info = info;
}

// An empty leaf matches no item name, so clearing it is enough to drop what was recalled.
void ForgetInfo(int folder) {
    std::lock_guard<std::mutex> lock(sHeldMutex);
    if (HeldFolderEntry* entry = HeldEntryOf(folder))
        entry->infoLeaf.clear();
}

// False does not mean that the sidecar exists, only that it must be looked for on disk.
bool KnownToLackSidecar(int folder, const std::string& sidecarName) {
    std::lock_guard<std::mutex> lock(sHeldMutex);
    const HeldFolderEntry* entry = HeldEntryOf(folder);
    return entry && entry->namesKnown &&
           !std::binary_search(entry->sidecars.begin(), entry->sidecars.end(), sidecarName);
}

void NoteSidecarMade(int folder, const std::string& sidecarName) {
    std::lock_guard<std::mutex> lock(sHeldMutex);
    if (sHeld.empty())
        return;
    // The folder may have been reached through a descriptor of its own: its identity says which
    // held entries are that folder.
    struct stat st;
    if (fstat(folder, &st) != 0)
        return;
    for (const std::unique_ptr<HeldFolderEntry>& entry : sHeld) {
        if (!entry->namesKnown || entry->device != UInt64(st.st_dev) || entry->inode != UInt64(st.st_ino))
            continue;
        auto at = std::lower_bound(entry->sidecars.begin(), entry->sidecars.end(), sidecarName);
        if (at == entry->sidecars.end() || *at != sidecarName)
            entry->sidecars.insert(at, sidecarName);
    }
}

void KeepMadeFile(FileDescriptor fd, const struct stat& st, int folder) {
    std::lock_guard<std::mutex> lock(sMadeMutex);
    sMadeFile = std::move(fd);
    sMadeDevice = UInt64(st.st_dev);
    sMadeInode = UInt64(st.st_ino);
    sMadeFolder = folder;
}

// The move leaves sMadeFile invalid, so a second call for the same item gets an invalid descriptor
// and must open the file itself.
FileDescriptor TakeMadeFile(const struct stat& st) {
    std::lock_guard<std::mutex> lock(sMadeMutex);
    return IsMadeFile(st) ? std::move(sMadeFile) : FileDescriptor();
}

void ForgetMadeFile(const struct stat& st) {
    std::lock_guard<std::mutex> lock(sMadeMutex);
    if (IsMadeFile(st))
        sMadeFile.Reset();
}

OSErr LastErrorStatus() {
    return FSStatusFromErrno(errno);
}

OSErr MissingStatus(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP ? OSErr(fnfErr) : FSStatusFromErrno(error);
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The folder of "/a/b" is "/a"; "/a" and a name without a slash both give "/".
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// An early end counts as failure, and the buffer may then be partly filled.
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

// A short write goes on from where it stopped: 10 bytes at offset 100 of which 4 are written leave
// 6 for offset 104.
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

// The size test leaves room for the NUL. The whole reference is zeroed first so that no old bytes
// stay after the path, and it is untouched when the path is too long.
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

void ClearNonBlocking(int fd) {
    // F_SETFL sets only the status flags, of which only O_NONBLOCK is set: clearing them all
    // clears it, without reading them first.
    fcntl(fd, F_SETFL, 0);
}

OSErr CheckRef(const FSRef* ref, struct stat* st) {
    if (!ref)
        return paramErr;
    if (!IsWellFormed(ref))
        return nsvErr;
    struct stat found;
    // In a held folder the item is looked for through its descriptor (no walk of the path); one
    // not found there as the referenced item is looked for by the path.
    const std::string path = RefPath(ref);
    const size_t slash = path.rfind('/');
    // The root has no leaf after its slash, so it skips the held folders and goes to lstat.
    const int held =
        slash == std::string::npos || slash + 1 == path.size() ? -1 : HeldFolderAt(FolderOf(path));
    if (held >= 0 && fstatat(held, path.c_str() + slash + 1, &found, AT_SYMLINK_NOFOLLOW) == 0 &&
        CompareIdentity(found, ref) == noErr) {
        if (st)
            *st = found;
        return noErr;
    }
    if (lstat(ref->path, &found) != 0)
        return MissingStatus(errno);
    if (OSErr status = CompareIdentity(found, ref))
        return status;
    if (st)
        *st = found;
    return noErr;
}

OSErr OpenFolder(const FSRef* ref, FolderDescriptor& folder) {
    if (ref && IsWellFormed(ref)) {
        // The lock must end with this block: OpenOwnFolder reaches HeldFolderAt through CheckRef,
        // which takes the same mutex, and std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(sHeldMutex);
        const HeldFolderEntry* held = HeldEntryAt(RefPath(ref));
        if (held && held->device == ref->device && held->inode == ref->inode) {
            folder.Borrow(held->fd.Get());
            return noErr;
        }
    }
    FileDescriptor own;
    const OSErr status = OpenOwnFolder(ref, O_PATH, own);
    folder.Reset(own.Release());
    return status;
}

// The identity is compared again on the opened descriptor because the path may have come to name
// another folder between the check and the open.
OSErr OpenOwnFolder(const FSRef* ref, int flags, FileDescriptor& folder) {
    struct stat st;
    if (OSErr status = CheckRef(ref, &st))
        return status;
    if (!S_ISDIR(st.st_mode))
        return errFSNotAFolder;
    folder.Reset(open(ref->path, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.Valid())
        return MissingStatus(errno);
    if (fstat(folder.Get(), &st) != 0)
        return LastErrorStatus();
    return CompareIdentity(st, ref);
}

// The place must be new, since the root is told by its leaf still being empty. "/a/b" gives the
// folder "/a" and the leaf "b", while "/a" gives the folder "/".
OSErr OpenItem(const FSRef* ref, ItemPlace& place) {
    if (!ref)
        return paramErr;
    if (!IsWellFormed(ref))
        return nsvErr;
    // The folder and the leaf straight from the reference's path, which begins with "/".
    const size_t length = strnlen(ref->path, sizeof ref->path);
    if (length == 1)
        return CheckRef(ref, &place.st);
    const char* slash = static_cast<const char*>(memrchr(ref->path, '/', length));
    place.folderPath.assign(ref->path, slash == ref->path ? 1 : size_t(slash - ref->path));
    place.leaf.assign(slash + 1, ref->path + length);
    // In a held folder the item is looked for through its descriptor; one found there that is not
    // the referenced item is looked for again by the path.
    const int held = HeldFolderAt(place.folderPath);
    if (held >= 0) {
        place.folder.Borrow(held);
        if (fstatat(held, place.leaf.c_str(), &place.st, AT_SYMLINK_NOFOLLOW) == 0 &&
            CompareIdentity(place.st, ref) == noErr)
            return noErr;
    }
    place.folder.Reset(open(place.folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!place.folder.Valid())
        return MissingStatus(errno);
    if (fstatat(place.folder.Get(), place.leaf.c_str(), &place.st, AT_SYMLINK_NOFOLLOW) != 0)
        return MissingStatus(errno);
    return CompareIdentity(place.st, ref);
}

} // namespace FileItems
} // namespace Platform
