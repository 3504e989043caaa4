// What the File Manager's units (FileManager, Forks, AppleDouble, SystemFolders) share: statuses
// of errno values, paths, whole reads and writes at an offset, big-endian fields, and checked
// references. A checked reference still names the item it was made for (device and inode); an
// item is reached through a descriptor of the folder that holds it, never through its path
// again. Not for callers outside these units.
#pragma once

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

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
// The item the reference names, checked: still at its path, still the same item.
OSErr CheckRef(const FSRef* ref, struct stat* st);
// A descriptor of the folder that the reference names, checked to be that folder.
OSErr OpenFolder(const FSRef* ref, FileDescriptor& folder);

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

OSErr OpenItem(const FSRef* ref, ItemPlace& place);

} // namespace FileItems
} // namespace Platform
