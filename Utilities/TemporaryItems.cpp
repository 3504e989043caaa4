#include "Utilities/TemporaryItems.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>
#include <vector>

#include "Platform/FileDescriptor.h"
#include "Platform/Quarantine.h"
#include "Platform/SystemFolders.h"
#include "Utilities/Base64.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/MD5.h"
#include "Utilities/TextConversions.h"
#include "Utilities/Transcript.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Creation

// The temporary folders tried, by attempt.
const OSType kFileFolderTypes[] = {kTemporaryFolderType, kChewableItemsFolderType,
                                   kTemporaryItemsInCacheDataFolderType, kChewableItemsFolderType};
const OSType kFolderFolderTypes[] = {kChewableItemsFolderType, kTemporaryFolderType,
                                     kTemporaryItemsInCacheDataFolderType, kChewableItemsFolderType};
const int kLastAttempt = 3;

// A new item of that name in the folder. Unlike FileRef::Create, a taken name is a failure
// (dupFNErr): whatever is there was not made for this use. Names are converted as FileRef does.
Utilities::FileRef CreateNewItem(const Utilities::FileRef& folder, const std::string& name, bool isFolder) {
    HFSUniStr255 unicode;
    Utilities::ToHFSName(name, unicode);
    FSRef created;
    const OSErr status = isFolder
                             ? FSCreateDirectoryUnicode(folder.Get(), unicode.length, unicode.unicode,
                                                        kFSCatInfoNone, nullptr, &created, nullptr, nullptr)
                             : FSCreateFileUnicode(folder.Get(), unicode.length, unicode.unicode,
                                                   kFSCatInfoNone, nullptr, &created, nullptr);
    if (status != noErr)
        ThrowOSError(OSError(status));
    return Utilities::FileRef(created, true);
}

// The statuses with which a folder refuses a name; the short name is tried then. On Linux a name
// the file system cannot hold (more than 255 bytes) is errFSNameTooLong.
bool IsRefusedName(int status) {
    return status == bdNamErr || status == paramErr || status == errFSNameTooLong;
}

Utilities::FileRef CreateTemporaryItem(const std::string& nameHint, SInt16 volume, bool isFolder) {
    const OSType* folderTypes = isFolder ? kFolderFolderTypes : kFileFolderTypes;
    const char* operation = isFolder ? "CreateFolder" : "Create";
    for (int attempt = 0;; ++attempt) {
        const bool last = attempt >= kLastAttempt;
        const std::string name = Utilities::TemporaryItemName(nameHint);
        // Not caught: without a temporary folder there is nothing to try again.
        const Utilities::FileRef folder = Utilities::FindFolder(volume, folderTypes[attempt], true);
        try {
            return CreateNewItem(folder, name, isFolder);
        } catch (const OSError& error) {
            tprintf("temporaryFolder.%s(%s) error: %d attempt: %d\n", operation, name.c_str(),
                    error.GetNumber(), attempt);
            if (!IsRefusedName(error.GetNumber())) {
                if (last)
                    RethrowCurrentException();
                continue;
            }
            const std::string shortName = Utilities::ShortTemporaryName(name);
            try {
                return CreateNewItem(folder, shortName, isFolder);
            } catch (const OSError& shortError) {
                tprintf("temporaryFolder.%s(shortName = %s) error: %d attempt: %d\n", operation,
                        shortName.c_str(), shortError.GetNumber(), attempt);
                if (last)
                    RethrowCurrentException();
            } catch (...) {
                tprintf("temporaryFolder.%s(shortName = %s) non-OSError error attempt: %d\n", operation,
                        shortName.c_str(), attempt);
                if (last)
                    RethrowCurrentException();
            }
        } catch (...) {
            tprintf("temporaryFolder.%s(%s) non-OSError error attempt: %d\n", operation, name.c_str(),
                    attempt);
            if (last)
                RethrowCurrentException();
        }
    }
}

// Whether the File Manager still finds the item.
bool Exists(const Utilities::FileRef& item) {
    return FSGetCatalogInfo(item.Get(), kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr) == noErr;
}

void DeleteHeldItem(boost::optional<Utilities::FileRef>& item) {
    if (!item)
        return;
    try {
        DeleteTree(item->Get());
    } catch (...) {
        LogCurrentException();
    }
}

// ---------------------------------------------------------------------------------------------
// Tree deletion

using Platform::FileDescriptor;

constexpr int kLockAttributes = FS_IMMUTABLE_FL | FS_APPEND_FL;

// Unlocks an item inside the tree, as far as this user may (the results are not looked at: the
// deletion that follows reports what still stands in its way). A folder without any write
// permission gets the owner's, without which nothing in it could be removed; the immutable and
// append-only attributes are cleared.
void Unlock(int fd, const struct stat& st) {
    if (S_ISDIR(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        static_cast<void>(fchmod(fd, (st.st_mode & 07777) | S_IWUSR));
    int attributes = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &attributes) == 0 && (attributes & kLockAttributes)) {
        attributes &= ~kLockAttributes;
        static_cast<void>(ioctl(fd, FS_IOC_SETFLAGS, &attributes));
    }
}

bool SameItem(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

OSErr DeleteContents(int folder);

// Removes the item of that name from the folder, a folder after its contents (depth first). A
// symbolic link is an item of its own: it is removed, what it points at is never touched.
OSErr DeleteChild(int folder, const std::string& name) {
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? OSErr(noErr) : FSStatusFromErrno(errno);
    if (S_ISDIR(st.st_mode)) {
        FileDescriptor child(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened;
        if (!child.Valid())
            return FSStatusFromErrno(errno);
        if (fstat(child.Get(), &opened) != 0)
            return FSStatusFromErrno(errno);
        if (!SameItem(st, opened))
            return fnfErr; // put in its place since: not this walk's to empty
        Unlock(child.Get(), opened);
        if (OSErr status = DeleteContents(child.Get()))
            return status;
        if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0)
            return FSStatusFromErrno(errno);
        return noErr;
    }
    if (unlinkat(folder, name.c_str(), 0) == 0)
        return noErr;
    if (errno != EPERM || !S_ISREG(st.st_mode))
        return FSStatusFromErrno(errno);
    // An immutable or append-only file.
    FileDescriptor file(
        openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    if (!file.Valid() || fstat(file.Get(), &opened) != 0 || !SameItem(st, opened))
        return permErr;
    Unlock(file.Get(), opened);
    if (unlinkat(folder, name.c_str(), 0) != 0)
        return FSStatusFromErrno(errno);
    return noErr;
}

// Empties the folder; the walk stops at the first failure. Sidecars are items of the folder like
// any other and go with it.
OSErr DeleteContents(int folder) {
    // The names first, so that the walk does not depend on how a listing copes with deletions.
    std::vector<std::string> names;
    {
        FileDescriptor listing(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!listing.Valid())
            return FSStatusFromErrno(errno);
        DIR* dir = fdopendir(listing.Get());
        if (!dir)
            return FSStatusFromErrno(errno);
        listing.Release(); // the listing closes it now
        errno = 0;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        const int error = errno;
        closedir(dir);
        if (error != 0)
            return FSStatusFromErrno(error);
    }
    for (const std::string& name : names)
        if (OSErr status = DeleteChild(folder, name))
            return status;
    return noErr;
}

// The deletion through the File Manager, for the referenced item.
OSErr DeleteReferencedItem(const FSRef* item) {
    FSCatalogInfo info;
    if (OSErr status = FSGetCatalogInfo(item, kFSCatInfoNodeFlags, &info, nullptr, nullptr, nullptr))
        return status;
    // First, not after the contents as on a volume where a locked folder can still be emptied.
    if (info.nodeFlags & kFSNodeLockedMask) {
        info.nodeFlags &= ~kFSNodeLockedMask;
        static_cast<void>(FSSetCatalogInfo(item, kFSCatInfoNodeFlags, &info));
    }
    if (info.nodeFlags & kFSNodeIsDirectoryMask) {
        FileDescriptor folder(open(item->path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st;
        if (!folder.Valid())
            return errno == ELOOP ? OSErr(fnfErr) : FSStatusFromErrno(errno);
        if (fstat(folder.Get(), &st) != 0)
            return FSStatusFromErrno(errno);
        if (UInt64(st.st_dev) != item->device || UInt64(st.st_ino) != item->inode)
            return fnfErr;
        if (OSErr status = DeleteContents(folder.Get()))
            return status;
    }
    return FSDeleteObject(item);
}

} // namespace

namespace Utilities {

// ---------------------------------------------------------------------------------------------
// TemporaryItem

TemporaryItem::TemporaryItem(const std::string& nameHint, SInt16 volume, bool isFolder)
    : mNameHint(nameHint), mVolume(volume), mIsFolder(isFolder) {}

TemporaryItem::~TemporaryItem() {
    DeleteHeldItem(mFileRef);
}

const FileRef& TemporaryItem::GetFileRef() {
    if (!mFileRef || !Exists(*mFileRef))
        mFileRef = CreateTemporaryItem(mNameHint, mVolume, mIsFolder);
    return *mFileRef;
}

// ---------------------------------------------------------------------------------------------
// Names

std::string TemporaryItemName(const std::string& nameHint) {
    uuid_t uuid;
    uuid_generate(uuid);
    char text[37];
    uuid_unparse_upper(uuid, text);
    return "com.ostrel.Quarn " + nameHint + " " + text;
}

std::string ShortTemporaryName(const std::string& longName) {
    md5_context context;
    md5_init(&context);
    md5_update(&context, longName.data(), UInt32(longName.size()));
    unsigned char digest[kMD5DigestSize];
    md5_final(digest, &context);
    char text[24];
    size_t count = 0;
    const OSStatus status = base64_encode(digest, sizeof digest, sizeof text, text, &count);
    QUARN_ASSERT(status == noErr);
    std::string name(text, count);
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

// ---------------------------------------------------------------------------------------------
// Quarantine

void SetQuarantineAttributes(const FileRef& file, const boost::optional<std::string>& dataURL,
                             const boost::optional<std::string>& originURL) {
    Platform::QuarantineProperties properties;
    if (dataURL && Platform::IsURLText(*dataURL))
        properties.dataURL = *dataURL;
    if (originURL && Platform::IsURLText(*originURL))
        properties.originURL = *originURL;
    if (OSStatus status = Platform::SetItemQuarantineProperties(file.Get(), properties))
        ThrowOSError(OSError(status));
}

} // namespace Utilities

// ---------------------------------------------------------------------------------------------
// DeleteTree

OSStatus DeleteTree(const FSRef* item) {
    if (!item)
        return paramErr;
    const OSErr status = DeleteReferencedItem(item);
    if (status == noErr)
        return noErr;
    // The POSIX fallback. Making the path checks that the reference still names its item, so
    // nothing put at the path since is removed.
    char path[1024];
    if (FSRefMakePath(item, reinterpret_cast<UInt8*>(path), sizeof path) != noErr)
        return status;
    if (unlink(path) != 0)
        return -1;
    std::string sidecar = path;
    sidecar.insert(sidecar.rfind('/') + 1, "._");
    static_cast<void>(unlink(sidecar.c_str()));
    return noErr;
}
