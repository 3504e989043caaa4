// Temporary files and folders that must not outlive their use, the recursive deletion they are
// removed with, and the quarantine marks of downloaded files. Main thread only.
#pragma once

#include <string>

#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>

#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"
#include "Utilities/FileRef.h"

namespace Utilities {

// An item made on first use in a temporary-items folder of the volume (or domain, as FindFolder
// takes it), named "com.ostrel.Quarn <hint> <UUID>", and deleted when the object is destroyed.
// Creation tries up to four temporary folders, writes each failure to the transcript, falls back
// to the short name when the long one is refused (bdNamErr, paramErr, or errFSNameTooLong for a
// name the file system cannot hold), and never reuses an existing item: a taken name is a
// failure (dupFNErr) and the next attempt takes a new UUID. The fourth failure reaches the
// caller; a temporary folder that cannot be found or made reaches it at once.
class TemporaryItem : boost::noncopyable {
public:
    // The item, made first when there is none yet or it has gone since.
    const FileRef& GetFileRef();
    operator const FileRef&() { return GetFileRef(); }
    // Lets go of the item, which then stays (moved into its final place, say); a later
    // GetFileRef makes a new one.
    void Forget() { mFileRef.reset(); }

protected:
    TemporaryItem(const std::string& nameHint, SInt16 volume, bool isFolder);
    // Deletes the item when one is held; never throws.
    ~TemporaryItem();

private:
    std::string mNameHint;
    SInt16 mVolume;
    bool mIsFolder;
    boost::optional<FileRef> mFileRef;
};

// A temporary file.
class TemporaryFile : public TemporaryItem {
public:
    TemporaryFile(const std::string& nameHint, SInt16 volume) : TemporaryItem(nameHint, volume, false) {}
};

// A temporary folder, deleted with everything in it.
class TemporaryFolder : public TemporaryItem {
public:
    TemporaryFolder(const std::string& nameHint, SInt16 volume) : TemporaryItem(nameHint, volume, true) {}
};

// "com.ostrel.Quarn <hint> <UUID>", a new UUID (upper-case, with hyphens) at each call.
std::string TemporaryItemName(const std::string& nameHint);
// The 24-character stand-in for a long name: its MD5 digest in Base64, "/" written as "-".
std::string ShortTemporaryName(const std::string& longName);

// Marks a downloaded file as quarantined with the URL its data came from and the URL of what
// linked to it (Platform/Quarantine.h); a text that does not make a URL is left out, as are the
// user name and password of a URL. Throws OSError.
void SetQuarantineAttributes(const FileRef& file, const boost::optional<std::string>& dataURL,
                             const boost::optional<std::string>& originURL);

} // namespace Utilities

// Deletes a file, or a folder with everything in it; 0 or the status of the first failure.
// Symbolic links are removed themselves, never followed, and sidecars go with their items. A
// locked item is unlocked first (a folder must be writable to be emptied here). When the
// referenced item cannot be deleted so, its POSIX path (at most 1024 bytes) is unlinked instead,
// with the result 0 or -1; a reference that no longer names its item gives its status and
// deletes nothing. paramErr for no reference.
OSStatus DeleteTree(const FSRef* item);
