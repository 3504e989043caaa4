// Stands in for the File Manager's system folders: FSFindFolder gives the folder of a type in a
// domain, here the XDG folders of the user (see the folder types below), made when asked; the
// folder of temporary items is private to the user. Also the home folder, the making of a path
// of folders and the atomic writing of a file.
#pragma once

#include <string>

#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"

// Folder domains (negative 16-bit numbers, as a volume reference number is passed).
enum : FSVolumeRefNum {
    kOnSystemDisk = -32768,
    kOnAppropriateDisk = -32767,
    kSystemDomain = -32766,
    kLocalDomain = -32765,
    kNetworkDomain = -32764,
    kUserDomain = -32763,
    kClassicDomain = -32762,
};

enum : Boolean {
    kDontCreateFolder = false,
    kCreateFolder = true,
};

// Folder types. Where they are here: desktop, documents and downloads are the user's XDG
// directories (user-dirs.dirs, else ~/Desktop, ~/Documents, ~/Downloads); preferences are
// $XDG_CONFIG_HOME/quarn; application support $XDG_DATA_HOME; caches $XDG_CACHE_HOME; the home
// folder $HOME. The temporary and cleanup-at-startup folders (also the per-volume one) are one
// private folder: $XDG_RUNTIME_DIR/quarn, which must be a real folder of this user and is kept at
// mode 0700; or, when there is no runtime folder, quarn-<uid> in the system temporary folder
// ($TMPDIR, else /tmp), which every user writes to: when that name is taken by anything but a
// real folder of this user closed to everyone else, the folder is the first by name of this user's
// own quarn-<uid>-XXXXXX beside it, made (mkdtemp) when there is none.
// Only the user's domain has folders (kOnSystemDisk, kOnAppropriateDisk and volume numbers count
// as the user's); other domains give fnfErr. Folders are made with mode 0700 when asked.
enum : OSType {
    kDesktopFolderType = 0x6465736B,                   // 'desk'
    kDocumentsFolderType = 0x646F6373,                 // 'docs'
    kDownloadsFolderType = 0x646F776E,                 // 'down'
    kCurrentUserFolderType = 0x63757372,               // 'cusr'
    kPreferencesFolderType = 0x70726566,               // 'pref'
    kApplicationSupportFolderType = 0x61737570,        // 'asup'
    kCachedDataFolderType = 0x63616368,                // 'cach'
    kTemporaryFolderType = 0x74656D70,                 // 'temp'
    kChewableItemsFolderType = 0x666C6E74,             // 'flnt'
    kTemporaryItemsInCacheDataFolderType = 0x76746D70, // 'vtmp'
};

// The folder of a type in a domain (see the folder types above).
OSErr FSFindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef);

namespace Platform {

// The user's home folder ($HOME, else the password database).
std::string HomeFolderPath();

// The user's private folder in a folder that every user writes to, as the folder of temporary
// items is found in the system temporary folder (see the folder types above): "quarn-<uid>" there,
// or the user's own alternative beside it when that name is taken; made when missing if create.
OSErr SharedPrivateFolder(const std::string& shared, bool create, std::string* path);

// Makes the folder at the absolute path and every missing folder above it, with mode 0700.
OSErr MakeFolders(const std::string& path);

// A folder that was missing and that Quarn made for the user (FSFindFolder asked to create it, or
// a download folder named by path) is noted once; TakeMadeFolderNote tells whether the folder is
// one, and forgets it, so that only the first question is answered yes. Main thread only.
void NoteMadeFolder(const FSRef& folder);
bool TakeMadeFolderNote(const FSRef& folder);

// Writes the file whole or not at all: a temporary file beside it (with the mode), flushed, then
// renamed over it. False, with what went wrong in problem when given, on a failure, which leaves
// the file as it was.
bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string* problem,
                         unsigned mode = 0644);

} // namespace Platform
