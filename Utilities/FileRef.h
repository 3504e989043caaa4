// File references: a plain value naming one existing local file or folder by its File Manager
// reference (Platform/FileManager.h), the operations on it, scoped open forks, the system folders,
// atomic replacement, and the file-name extension operations on plain strings.
//
// Names at this interface are UTF-8 and at most 255 UTF-16 units (more fail with
// boost::bad_lexical_cast before any File Manager call); they are in the File Manager's form, in
// which "/" may occur and ":" may not; only Rename converts ":" to "/". A name holding a NUL
// character fails with OSError bdNamErr. Failures throw OSError with the File Manager's status,
// -43 when a path or URL names nothing. Main thread only.
#pragma once

#include <string>
#include <utility>

#include <boost/optional.hpp>

#include "Platform/FileManager.h"

// The null reference, with which raw references are set before a File Manager call fills them.
extern const FSRef kNullFSRef;

namespace Utilities {

enum PathStyle {
    kPOSIXPathStyle = 0,
    kHFSPathStyle = 1, // not kept on Linux: asking for it throws OSError paramErr
};

class FileRef {
public:
    // Each constructor resolves alias files (symbolic links here) when resolveAlias is set.
    FileRef(const FSRef& ref, bool resolveAlias);
    // The item of that name in the folder: OSError -43 when there is none.
    FileRef(const FileRef& folder, const std::string& name, bool resolveAlias);
    // A POSIX path (relative ones to the working folder); OSError -43 when it names nothing.
    FileRef(const std::string& path, bool resolveAlias);
    FileRef(const char* path, bool resolveAlias);
    // A file URL's text ("file:///..." or "file://localhost/..."); OSError -43 when it does not
    // name an item.
    static FileRef FromURLString(const std::string& url, bool resolveAlias);

    const FSRef* Get() const { return &mRef; }

    // Replaces a symbolic link by its target (chains followed). A missing target (-43), a missing
    // volume (-35), cancelling (-128) and -199 leave the reference as it is; other statuses throw.
    void ResolveAlias();

    FSVolumeRefNum GetVolume() const;
    UInt32 GetNodeID() const;
    bool IsFile() const;
    std::string GetName() const;
    // The name as the user sees it: the File Manager's name.
    std::string GetDisplayName() const;
    std::string GetPath(PathStyle style = kPOSIXPathStyle) const;
    // The file URL, percent-encoded; a folder's ends in a slash.
    std::string GetURLString() const;

    // The Finder file type and creator; '????' gives 0.
    OSType GetType() const;
    OSType GetCreator() const;
    void SetTypeAndCreator(OSType creator, OSType type);

    FSCatalogInfo& GetCatalogInfo(FSCatalogInfo& info, FSCatalogInfoBitmap which) const;
    // Seconds since 1970-01-01 00:00:00 UTC of the content modification date, all 64 bits.
    SInt64 GetModificationTime() const;

    // The folder holding the item; the root folder "/" has none (OSError -120).
    FileRef GetParent() const;
    // The item of that name in this folder; empty when the look-up fails for any reason.
    boost::optional<FileRef> FindChild(const std::string& name) const;
    // The name when this folder lacks it, else the first of "base 1.ext", "base 2.ext" ... that it
    // lacks. OSError -1410 when a numbered name would exceed 255 UTF-16 units.
    std::string UniqueChildName(const std::string& name) const;
    // Whether the item is the folder or lies below it; items of another volume never do.
    bool IsInside(const FileRef& folder) const;

    // Renames the item (every ":" becoming "/" first); the reference then names it by its new
    // name. An existing item of that name is never replaced (-48).
    void Rename(const std::string& name);
    // A new empty file or folder of that name in this folder. When the name is taken (-48) the
    // item of that name is returned instead, as it is: a symbolic link there is not followed.
    FileRef Create(const std::string& name) const;
    FileRef CreateFolder(const std::string& name) const;

    // Moves the item (itself, not what a link points at) to the Trash.
    void MoveToTrash() const;

    bool operator==(const FileRef& other) const;
    bool operator!=(const FileRef& other) const { return !(*this == other); }

private:
    FSRef mRef;
};

// The File Manager's form of a name at this interface: OSError bdNamErr for a name holding a NUL,
// boost::bad_lexical_cast for more than 255 UTF-16 units, OSError for other conversion failures.
void ToHFSName(const std::string& name, HFSUniStr255& hfsName);

// The system folder of a type in a domain or on a volume (aliases resolved); OSError with the
// look-up's status.
FileRef FindFolder(SInt16 domainOrVolume, OSType folderType, bool create);
boost::optional<FileRef> TryFindFolder(SInt16 domainOrVolume, OSType folderType, bool create);

// Replaces destination by replacement (see Platform::ReplaceItem); both then name the resulting
// item. A failure throws the platform's error object as Platform::ErrorObjectException.
void ReplaceItem(FileRef& destination, FileRef& replacement);

// The first of "base 1.ext", "base 2.ext" ... (the extension kept after the number) that the
// folder lacks; OSError -1410 when the name would exceed 255 UTF-16 units.
std::string FirstUnusedNumberedName(const FileRef& folder, const std::string& name);

// One open fork of a file, open exactly as long as the object lives.
class OpenFork {
public:
    OpenFork(const FileRef& file, SInt8 permission, bool resourceFork);
    ~OpenFork();
    OpenFork(const OpenFork&) = delete;
    OpenFork& operator=(const OpenFork&) = delete;

    FSIORefNum Get() const { return mFork; }
    // Exactly count bytes at the current position; fewer available throws OSError -39.
    void Read(void* buffer, ByteCount count);
    void Write(const std::string& bytes);
    SInt64 GetSize() const;
    // Counted from the start.
    void SetSize(SInt64 size);

private:
    FSIORefNum mFork;
};

} // namespace Utilities

// The extended Finder information (16 bytes, copied whole). Statuses; they never throw.
OSStatus GetFinderExtendedInfo(const FSRef* ref, void* buffer);
OSStatus SetFinderExtendedInfo(const FSRef* ref, const void* buffer);

// Whether the reference's first byte is that of the null reference.
bool IsNullFSRef(const FSRef* ref);

// File-name extensions. An extension begins at the name's last full stop, unless that is its
// first character or white space follows it, and ends before a version suffix that begins with a
// semicolon: "FILE.TXT;1" has ".TXT". Positions and lengths are in bytes.
std::pair<std::string::size_type, std::string::size_type> FindExtension(const std::string& name);
// Without its dot; empty when there is none.
std::string GetExtension(const std::string& name);
std::string RemoveExtension(const std::string& name);
// The dotted extension inserted after the name's current extension (so before a version suffix);
// an empty extension returns the name.
std::string AddExtension(const std::string& name, const std::string& extension);
// The extension replaced, inserted where there was none; an empty one removes it.
std::string ReplaceExtension(const std::string& name, const std::string& extension);
// "." + extension, unless it is empty or begins with a full stop already.
std::string DottedExtension(const std::string& extension);
std::string RemoveAllExtensions(const std::string& name);
// The name without that trailing extension (which may have several parts, "tar.gz"), or the name
// unchanged when it does not end with it.
std::string StripSpecificExtension(const std::string& name, const std::string& extension);
