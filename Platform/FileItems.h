// What the File Manager's units (FileManager, Forks, AppleDouble, SystemFolders) share: statuses
// of errno values, paths, whole reads and writes at an offset, big-endian fields, and checked
// references. A checked reference still names the item it was made for (device and inode); an
// item is reached through a descriptor of the folder that holds it, never through its path
// again. Not for callers outside these units.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "Platform/FileDescriptor.h"
#include "Platform/FileManagerTypes.h"

namespace Platform {
namespace FileItems {

// The status of errno (FSStatusFromErrno).
OSErr LastErrorStatus();
// A missing item (ENOENT, ENOTDIR, ELOOP) is fnfErr; other errors as FSStatusFromErrno.
OSErr MissingStatus(int error);

std::string Join(const std::string& folder, const std::string& name);
std::string FolderOf(const std::string& path);

// Whole reads and writes at an offset (EINTR retried); false on an error or an early end.
bool ReadAt(int fd, void* buffer, size_t count, off_t offset);
bool WriteAt(int fd, const void* buffer, size_t count, off_t offset);

UInt16 Big16(const UInt8* bytes);
UInt32 Big32(const UInt8* bytes);
void PutBig16(UInt8* bytes, UInt16 value);
void PutBig32(UInt8* bytes, UInt32 value);

std::string RefPath(const FSRef* ref);
// Fills the reference for the item at the path with that stat; errFSNameTooLong when it does not fit.
OSErr FillRef(FSRef* ref, const std::string& path, const struct stat& st);
// noErr when the stat is the referenced item's, nsvErr on another device, fnfErr else.
OSErr CompareIdentity(const struct stat& st, const FSRef* ref);
// Makes a descriptor opened with O_NONBLOCK (and no other status flag) blocking.
void ClearNonBlocking(int fd);
// The item the reference names, checked: still at its path, still the same item.
OSErr CheckRef(const FSRef* ref, struct stat* st);
// A folder's descriptor: one of its own, closed with it, or one borrowed from a held folder
// (Platform::HeldFolder), which stays open for as long as the folder is held.
class FolderDescriptor {
public:
    FolderDescriptor() = default;
    FolderDescriptor(FolderDescriptor&&) = default;
    FolderDescriptor& operator=(FolderDescriptor&&) = default;
    int Get() const { return mBorrowed >= 0 ? mBorrowed : mOwned.Get(); }
    bool Valid() const { return Get() >= 0; }
    void Reset(int fd = -1) {
        mBorrowed = -1;
        mOwned.Reset(fd);
    }
    void Borrow(int fd) {
        mOwned.Reset();
        mBorrowed = fd;
    }
    bool Borrowed() const { return mBorrowed >= 0; }
    // Gives up the descriptor of its own (invalid when borrowed).
    FileDescriptor TakeOwned() { return std::move(mOwned); }

private:
    FileDescriptor mOwned;
    int mBorrowed = -1;
};

// A descriptor of the folder that the reference names, checked to be that folder; a held folder's
// own when the folder is held.
OSErr OpenFolder(const FSRef* ref, FolderDescriptor& folder);
// A descriptor of the folder of its own, opened with the flags (O_PATH, or O_RDONLY where the
// descriptor is read or synced), checked as OpenFolder checks it.
OSErr OpenOwnFolder(const FSRef* ref, int flags, FileDescriptor& folder);

// The folders held open (Platform::HeldFolder, and every open iterator's folder): the path it
// was taken at, a path-only descriptor, its identity and, when known, the sidecar names it held
// when it was read (kept up to date by this layer's own changes to them).
struct HeldFolderEntry {
    std::string path;
    FileDescriptor fd;
    UInt64 device = 0;
    UInt64 inode = 0;
    bool namesKnown = false;
    std::vector<std::string> sidecars; // sorted
    // The Finder information attribute last read of an item in the folder, while the item's inode
    // and status-change time (which every change of an attribute moves) are the same.
    std::string infoLeaf;
    UInt64 infoInode = 0;
    struct timespec infoChanged = {0, 0};
    std::string info; // empty: the item had none
};
// Registers a held folder (fd a path-only descriptor of it, st its stat); names, when given, are
// what the folder holds. The entry stays until UnregisterHeldFolder.
HeldFolderEntry* RegisterHeldFolder(const std::string& path, FileDescriptor fd, UInt64 device, UInt64 inode,
                                    const std::vector<std::string>* names);
void UnregisterHeldFolder(HeldFolderEntry* entry);
// The descriptor of the folder held at that path, or -1.
int HeldFolderAt(const std::string& path);
// The identity (device and inode) of a held folder's descriptor, checked when it was taken (a
// descriptor stays the folder it was opened on); false when the descriptor is not a held folder's.
bool HeldFolderIdentity(int folder, UInt64& device, UInt64& inode);
// Whether the folder (a descriptor) is held with its names known and lacks that sidecar name: then
// there is nothing to look for.
bool KnownToLackSidecar(int folder, const std::string& sidecarName);
// This layer made or moved a sidecar of that name into the folder: held entries of the folder
// learn it.
void NoteSidecarMade(int folder, const std::string& sidecarName);
// The Finder information attribute of the item (st its stat) as last read through the held
// folder, when it cannot have changed since; false when it must be read.
bool RecalledInfo(int folder, const std::string& leaf, const struct stat& st, std::string& info);
void RememberInfo(int folder, const std::string& leaf, const struct stat& st, const std::string& info);
// An attribute was written: what the held folders recall of it is forgotten.
void ForgetInfo(int folder);

// The file this layer made last in a held folder (folder: the held folder's descriptor), its
// descriptor (open for reading and writing) kept for the first opening of its data fork for
// writing, which then opens nothing of its own. One at a time: a file made later, the file's
// deletion or the folder's release lets it go, so that it is never held longer than its folder.
void KeepMadeFile(FileDescriptor fd, const struct stat& st, int folder);
// The kept descriptor when it is the item's (st: the item's stat, by device and inode), handed
// over; an invalid descriptor (the kept one staying) else.
FileDescriptor TakeMadeFile(const struct stat& st);
// The kept descriptor is let go when it is the item's.
void ForgetMadeFile(const struct stat& st);

// The referenced item seen from the folder that holds it: a descriptor of that folder, the item's
// name in it and its stat, checked against the reference. The root "/" has no folder (the leaf is
// empty).
struct ItemPlace {
    FolderDescriptor folder;
    std::string folderPath;
    std::string leaf;
    struct stat st;

    bool IsRoot() const { return leaf.empty(); }
};

OSErr OpenItem(const FSRef* ref, ItemPlace& place);

} // namespace FileItems
} // namespace Platform
