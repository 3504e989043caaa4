// Stands in for the File Manager: item references, catalog information, names, creation,
// deletion, renaming and moving, folder iteration and alias-file resolution, on POSIX calls.
// Its types and statuses are in Platform/FileManagerTypes.h, forks and a file's Finder information in
// Platform/Forks.h, their sidecars in Platform/AppleDouble.h, system folders in Platform/SystemFolders.h.
//
// How it behaves here:
// - An FSRef is a plain value: the item's absolute path (the folders on the way with their
//   symbolic links resolved, the item itself never followed) and the device and inode of the
//   item. Every call checks that the path still names that item: a removed item, or another
//   item now at the path, gives fnfErr; an item now on another device nsvErr; the null reference
//   (all zero bytes) nsvErr.
// - Names are the File Manager's: UTF-16, at most 255 units, in which "/" may occur and ":" may
//   not. At the POSIX boundary "/" becomes ":" and back. A name that is empty, "." or "..", or
//   holds U+0000 or ":" (which would be a POSIX "/") is refused with bdNamErr, so a name always
//   stays exactly one path component inside its folder. A POSIX name that is not UTF-8 cannot
//   be given as a File Manager name (bdNamErr where one is asked for).
// - New items are made with openat(O_CREAT | O_EXCL | O_NOFOLLOW) and mkdirat: any existing item
//   at the name, a symbolic link included, gives dupFNErr and is neither followed nor reused.
//   Folders are used through descriptors whose device and inode are checked, so a folder swapped
//   for a link after the reference was made is not entered.
// - The data fork is the file. The resource fork and the Finder information live in an
//   AppleDouble (version 2) sidecar "._name" beside the item; renaming, moving and deleting take
//   the sidecar along, iteration leaves out a sidecar whose item exists, and no sidecar is made
//   for Finder information that is all zero. The Finder information comes in the machine's byte
//   order (the sidecar holds it big-endian); the extended Finder information as it is stored.
// - Dates are 1904-based UTCDateTime values (48-bit seconds, so never cut in 2040) of the POSIX
//   times: content modification mtime, attribute modification ctime, access atime, creation the
//   birth time where the file system keeps one. The content-modification and access dates are set
//   with utimensat; the others cannot be set on Linux and are left as they are.
// - Locked means no write permission for anyone (or the immutable attribute); locking clears the
//   write bits, unlocking gives the owner write permission. Nothing is ever copy-protected.
// - Node numbers are the low 32 bits of the inode; a volume's root folder has node number 2 and
//   parent 1 as on the platform (another item whose inode would give 1 or 2 gets the high bit
//   set). fileID and deviceID (this stand-in's own fields) carry the whole identity.
// - Volume reference numbers are handed out per device, -100 first, for this process.
// - errno values become File Manager statuses through one table (FSStatusFromErrno).
// - Main thread only, like the callers; the tables of open forks and of volumes are guarded.
#pragma once

#include <functional>
#include <string>

#include "Platform/ErrorObject.h"
#include "Platform/Exception.h"
#include "Platform/FileDescriptor.h"
#include "Platform/FileManagerTypes.h"
#include "Platform/MacTypes.h"

enum : OptionBits {
    kFSPathMakeRefDefaultOptions = 0,
    kFSPathMakeRefDoNotFollowLeafSymlink = 0x01,
};

enum : unsigned long {
    kResolveAliasFileNoUI = 0x00000001,
};

enum : UInt32 {
    kFNDirectoryModifiedMessage = 1,
};

// References from POSIX paths (UTF-8; relative to the working folder when not absolute). The
// leaf is followed when it is a symbolic link unless kFSPathMakeRefDoNotFollowLeafSymlink.
OSStatus FSPathMakeRef(const UInt8* path, FSRef* ref, Boolean* isDirectory);
OSStatus FSPathMakeRefWithOptions(const UInt8* path, OptionBits options, FSRef* ref, Boolean* isDirectory);
// The POSIX path of the item into a buffer of maxPathSize bytes (errFSNameTooLong when short).
OSStatus FSRefMakePath(const FSRef* ref, UInt8* path, UInt32 maxPathSize);

// The item of that name in the folder, not followed.
OSErr FSMakeFSRefUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                         UInt32 textEncodingHint, FSRef* newRef);
// noErr when both name the same item (same device and inode), errFSRefsDifferent when not.
OSErr FSCompareFSRefs(const FSRef* ref1, const FSRef* ref2);

// Any of catalogInfo, outName, parentRef may be null; fsSpec must be. The root folder "/" has the
// name "/" and, as parent, the null reference.
OSErr FSGetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       HFSUniStr255* outName, void* fsSpec, FSRef* parentRef);
// Sets node flags (locked), the content-modification and access dates, the permissions' mode,
// the Finder information and the extended Finder information; other bits are accepted and
// ignored.
OSErr FSSetCatalogInfo(const FSRef* ref, FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo);

// New items; what catalogInfo gives is set afterwards (a failure of that removes the new item
// again and is returned). newRef, newSpec and newDirID may be null; newSpec must be. A new file is
// made open for reading and writing, its information set through that descriptor, which in a held
// folder (Platform/HeldFolder.h) the first opening of its data fork for writing then takes over
// (Platform/Forks.h).
OSErr FSCreateFileUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                          FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                          void* newSpec);
OSErr FSCreateDirectoryUnicode(const FSRef* parentRef, UniCharCount nameLength, const UniChar* name,
                               FSCatalogInfoBitmap whichInfo, const FSCatalogInfo* catalogInfo, FSRef* newRef,
                               void* newSpec, UInt32* newDirID);
// A file, or an empty folder (fBsyErr when it holds anything), with its sidecar.
OSErr FSDeleteObject(const FSRef* ref);
// Never replaces an existing item (dupFNErr); the same name is noErr. newRef may be null.
OSErr FSRenameUnicode(const FSRef* ref, UniCharCount nameLength, const UniChar* name, UInt32 textEncodingHint,
                      FSRef* newRef);
// Into another folder of the same volume (diffVolErr else; badMovErr into itself), keeping the
// name; never replaces an existing item (dupFNErr).
OSErr FSMoveObject(const FSRef* ref, const FSRef* destDirectory, FSRef* newRef);

// Writes what the volume's file system holds in memory to its disk (syncfs).
OSErr FSFlushVolume(FSVolumeRefNum vRefNum);
// This stand-in's own, for tests: run in place of syncfs on a descriptor of the volume's folder,
// answering 0 or an errno (empty: syncfs). Main thread, as FSFlushVolume's callers.
void SetVolumeFlushFunction(const std::function<int(int fd)>& flush);
// This stand-in's own: the folder opened for reading, checked against the reference, for a flush
// of its entries (fsync) by Platform::FileSyncer.
OSErr FSOpenFolderForFlush(const FSRef* folder, Platform::FileDescriptor* fd);

// Flat iteration over a folder's items in no particular order; sidecars of existing items and
// names that are not UTF-8 are left out. FSGetCatalogInfoBulk gives up to maximumObjects items
// (any of the arrays may be null) and errFSNoMoreItems with the last ones or none.
typedef struct OpaqueFSIterator* FSIterator;
enum : OptionBits {
    kFSIterateFlat = 0,
};
OSErr FSOpenIterator(const FSRef* container, OptionBits iteratorFlags, FSIterator* iterator);
OSErr FSCloseIterator(FSIterator iterator);
OSErr FSGetCatalogInfoBulk(FSIterator iterator, UInt32 maximumObjects, UInt32* actualObjects,
                           Boolean* containerChanged, FSCatalogInfoBitmap whichInfo,
                           FSCatalogInfo* catalogInfos, FSRef* refs, void* specs, HFSUniStr255* names);

// Alias files here are symbolic links. A link is replaced by its target (with chains, by the
// final target); a link whose target is missing gives fnfErr and leaves the reference naming the
// link. Any other item is left as it is (wasAliased false).
OSStatus FSResolveAliasFileWithMountFlags(FSRef* theRef, Boolean resolveAliasChains, Boolean* targetIsFolder,
                                          Boolean* wasAliased, unsigned long mountFlags);

// Change notifications: Linux watchers see changes themselves, so this does nothing.
OSStatus FNNotify(const FSRef* ref, UInt32 message, OptionBits flags);

namespace Platform {

enum : OptionBits {
    kReplaceItemUsingNewMetadataOnly = 1,
};

// Replaces the item at destination by replacement in one rename: a file replaces a file, a folder
// an empty folder; the replacement's sidecar replaces the destination's (which goes when the
// replacement has none). With kReplaceItemUsingNewMetadataOnly (the only metadata kept here in
// any case). On success result names the item, now at the destination's path; on failure error
// is filled (domain "NSPOSIXErrorDomain", the errno, "NSFilePath" and "NSLocalizedDescription").
bool ReplaceItem(const FSRef* destination, const FSRef* replacement, OptionBits options, FSRef* result,
                 ErrorObject* error);

// A platform error object thrown as a platform exception: named after its domain, with the
// localized description as reason.
class ErrorObjectException : public Exception {
public:
    explicit ErrorObjectException(const ErrorObject& error);
    const ErrorObject& Error() const { return mError; }

private:
    ErrorObject mError;
};

} // namespace Platform
