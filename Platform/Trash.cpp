/*
 * Moves a file or folder into a trash folder on its own volume by renaming it, so no data is
 * copied. The public calls lead to MoveToTrash, which resolves the path, has ChooseTrash pick the
 * home trash or one at the top of the volume, reserves a free name there and then renames. The
 * order matters: the info record that notes the old path is made first and claims the name, and it
 * is removed again if the item cannot follow. An AppleDouble companion, "._" plus the item's name,
 * travels along under a matching name. Folders are held as descriptors from then on, so later
 * steps act on the folders that were checked even if a path changes meanwhile.
 */
#include "Platform/Trash.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Platform/FileDescriptor.h"
#include "Platform/SystemFolders.h"

namespace {

using Platform::FileDescriptor;

const char kInfoSuffix[] = ".trashinfo";

// Reads errno, so it has to run before any cleanup call that could overwrite it.
OSErr LastErrorStatus() {
    return FSStatusFromErrno(errno);
}

// "/a/b" gives "/a"; "/a", "/" and a name without a slash all give "/", which is what ends the
// upward walks in DeviceOf and TopFolder.
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The device of the folder at path, or of the nearest folder above it that exists.
bool DeviceOf(std::string path, dev_t& device) {
    struct stat st;
    // A trash folder not made yet has no device of its own, but it will be created beneath the
    // nearest existing folder, so that one answers for it.
    while (stat(path.c_str(), &st) != 0) {
        if (path == "/")
            return false;
        path = FolderOf(path);
    }
    device = st.st_dev;
    return true;
}

// The top folder of the volume that holds the folder at path.
std::string TopFolder(std::string path, dev_t device) {
    while (path != "/") {
        struct stat above;
        const std::string parent = FolderOf(path);
        // The parent lying on another device means path is the mount point. For "/mnt/usb/docs"
        // with "/mnt" on another device, the walk stops at "/mnt/usb".
        if (stat(parent.c_str(), &above) != 0 || above.st_dev != device)
            return path;
        path = parent;
    }
    return path;
}

// Opens a folder of this user in at (made with 0700 when missing); a link, another user's
// folder or anything else is refused.
FileDescriptor OpenOwnFolder(int at, const std::string& name, OSErr& status) {
    // A folder that already exists is fine here; its kind and owner are checked on the opened
    // descriptor below, not on the name.
    if (mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) {
        status = LastErrorStatus();
        return FileDescriptor();
    }
    FileDescriptor fd(openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || st.st_uid != geteuid()) {
        // With O_NOFOLLOW and O_DIRECTORY a link or plain file fails as ELOOP or ENOTDIR. Those,
        // like a folder of another owner, become permErr; other open failures keep their own
        // status.
        status = !fd.Valid() && errno != ELOOP && errno != ENOTDIR ? LastErrorStatus() : permErr;
        return FileDescriptor();
    }
    status = noErr;
    return fd;
}

// The trash for an item on the device: its folder, and the top folder that paths in it are
// relative to (empty for the home trash, whose paths are absolute).
OSErr ChooseTrash(const std::string& itemFolder, dev_t device, std::string& trash, std::string& top) {
    const std::string home = Platform::HomeTrashPath();
    dev_t homeDevice;
    // The home trash serves only items on its own device, because a rename cannot cross devices.
    if (DeviceOf(home, homeDevice) && homeDevice == device) {
        top.clear();
        trash = home;
        return Platform::MakeFolders(home);
    }
    top = TopFolder(itemFolder, device);
    const std::string uid = std::to_string(geteuid());
    const std::string shared = Join(top, ".Trash");
    struct stat st;
    // The shared folder counts only as a real directory with the sticky bit, which keeps users
    // from removing each other's entries. For user 1000 on "/mnt/usb" the choice is
    // "/mnt/usb/.Trash/1000"; if any step of that fails, "/mnt/usb/.Trash-1000" is used instead.
    if (lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        trash = Join(shared, uid);
        FileDescriptor check(openat(AT_FDCWD, shared.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        OSErr status = permErr;
        const FileDescriptor own = check.Valid() ? OpenOwnFolder(check.Get(), uid, status) : FileDescriptor();
        if (own.Valid())
            return noErr;
    }
    trash = Join(top, ".Trash-" + uid);
    OSErr status = noErr;
    FileDescriptor topFolder(open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!topFolder.Valid())
        return LastErrorStatus();
    FileDescriptor own(OpenOwnFolder(topFolder.Get(), ".Trash-" + uid, status));
    return status;
}

// Works byte by byte, so a two-byte "é" becomes "%C3%A9". Slashes stay, and a line break becomes
// "%0A", which keeps the path on one line of the info record.
std::string PercentEncoded(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::strchr("-._~/", c)) {
            encoded += char(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return encoded;
}

std::string TrashInfo(const std::string& path) {
    char date[32];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + PercentEncoded(path) + "\nDeletionDate=" + date + "\n";
}

// The n-th name for the item in the trash: the name, then "name.2", "name.3" ...; shortened (never
// inside a UTF-8 character) so that limit bytes hold it.
std::string TrashName(const std::string& name, unsigned n, size_t limit) {
    const std::string suffix = n == 1 ? std::string() : "." + std::to_string(n);
    std::string base = name;
    if (base.size() + suffix.size() > limit) {
        base.resize(limit > suffix.size() ? limit - suffix.size() : 0);
        // The cut may fall inside a character, so trailing continuation bytes go first and then
        // their lead byte. A multi-byte character that ended exactly at the cut is dropped as
        // well. With limit 245 and n 2, the suffix ".2" leaves 243 bytes for the base.
        while (!base.empty() && (static_cast<unsigned char>(base.back()) & 0xC0) == 0x80)
            base.pop_back();
        if (!base.empty() && static_cast<unsigned char>(base.back()) >= 0xC0)
            base.pop_back();
    }
    return base + suffix;
}

// A write may take only part of the text or be interrupted by a signal, so it continues from the
// bytes already written.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Makes info/<name>.trashinfo exclusively; false with the status when that name is not free.
bool ReserveName(int info, int files, const std::string& name, const std::string& originalPath,
                 OSErr& status) {
    const std::string infoName = name + kInfoSuffix;
    // O_EXCL makes creating the record the claim itself: of two processes trying the same name,
    // one succeeds and the other gets dupFNErr and moves to the next.
    FileDescriptor fd(
        openat(info, infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) {
        status = errno == EEXIST ? dupFNErr : LastErrorStatus();
        return false;
    }
    struct stat st;
    // The files folder may hold an entry that has no record, so a free record name alone is not
    // enough. The record just made is withdrawn and the name reported as taken.
    if (fstatat(files, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        unlinkat(info, infoName.c_str(), 0);
        status = dupFNErr;
        return false;
    }
    if (!WriteAll(fd.Get(), TrashInfo(originalPath))) {
        status = LastErrorStatus();
        unlinkat(info, infoName.c_str(), 0);
        return false;
    }
    status = noErr;
    return true;
}

OSStatus MoveToTrash(const std::string& givenPath, std::string& landed) {
    FSRef ref;
    if (OSStatus status = FSPathMakeRefWithOptions(reinterpret_cast<const UInt8*>(givenPath.c_str()),
                                                   kFSPathMakeRefDoNotFollowLeafSymlink, &ref, nullptr))
        return status;
    const std::string path = ref.path;
    // The root has no parent folder to be renamed out of.
    if (path == "/")
        return permErr;
    const std::string folderPath = FolderOf(path);
    const std::string leaf = path.substr(path.rfind('/') + 1);
    FileDescriptor folder(open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!folder.Valid() || fstatat(folder.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fnfErr;
    // The path was resolved before its folder was opened; device and inode must still match, or
    // another item has taken the name since.
    if (UInt64(st.st_dev) != ref.device || UInt64(st.st_ino) != ref.inode)
        return fnfErr;

    std::string trash, top;
    if (OSErr status = ChooseTrash(folderPath, st.st_dev, trash, top))
        return status;
    OSErr status = noErr;
    FileDescriptor trashFolder(open(trash.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!trashFolder.Valid())
        return LastErrorStatus();
    FileDescriptor files(OpenOwnFolder(trashFolder.Get(), "files", status));
    if (!files.Valid())
        return status;
    FileDescriptor info(OpenOwnFolder(trashFolder.Get(), "info", status));
    if (!info.Valid())
        return status;
    // Checked before any name is reserved, since the rename below works only within one device.
    struct stat filesStat;
    if (fstat(files.Get(), &filesStat) != 0 || filesStat.st_dev != st.st_dev)
        return diffVolErr;

    const std::string sidecar = "._" + leaf;
    struct stat sidecarStat;
    const bool hasSidecar = fstatat(folder.Get(), sidecar.c_str(), &sidecarStat, AT_SYMLINK_NOFOLLOW) == 0 &&
                            S_ISREG(sidecarStat.st_mode);
    // For the top folder "/mnt/usb", "/mnt/usb/docs/a.txt" is recorded as "docs/a.txt" and its
    // companion as "docs/._a.txt".
    const std::string recorded = top.empty()  ? path
                                 : top == "/" ? path.substr(1)
                                              : path.substr(top.size() + 1);
    // Both end in the item's name.
    const std::string recordedSidecar = recorded.substr(0, recorded.size() - leaf.size()) + sidecar;
    // The longest name to be created is the record's, so the item's name leaves room for
    // ".trashinfo" and, with a companion, for "._". With NAME_MAX 255 that is 245 or 243 bytes.
    const size_t limit = NAME_MAX - (sizeof kInfoSuffix - 1) - (hasSidecar ? 2 : 0);

    std::string name;
    for (unsigned n = 1;; ++n) {
        name = TrashName(leaf, n, limit);
        if (!ReserveName(info.Get(), files.Get(), name, recorded, status)) {
            if (status != dupFNErr)
                return status;
            continue;
        }
        // Item and companion must share the same number, so when the companion's name is taken the
        // item's record is given up too and both try the next.
        if (hasSidecar && !ReserveName(info.Get(), files.Get(), "._" + name, recordedSidecar, status)) {
            unlinkat(info.Get(), (name + kInfoSuffix).c_str(), 0);
            if (status != dupFNErr)
                return status;
            continue;
        }
        break;
    }
    // EINVAL is the answer of a filesystem that does not support RENAME_NOREPLACE; the plain
    // rename then relies on the check in ReserveName.
    if (renameat2(folder.Get(), leaf.c_str(), files.Get(), name.c_str(), RENAME_NOREPLACE) != 0 &&
        (errno != EINVAL || renameat(folder.Get(), leaf.c_str(), files.Get(), name.c_str()) != 0)) {
        status = LastErrorStatus();
        unlinkat(info.Get(), (name + kInfoSuffix).c_str(), 0);
        if (hasSidecar)
            unlinkat(info.Get(), ("._" + name + kInfoSuffix).c_str(), 0);
        return status;
    }
    // The item has already moved by now, so a companion that stays behind only loses its record
    // and the call still succeeds.
    if (hasSidecar && renameat(folder.Get(), sidecar.c_str(), files.Get(), ("._" + name).c_str()) != 0)
        unlinkat(info.Get(), ("._" + name + kInfoSuffix).c_str(), 0);
    landed = Join(Join(trash, "files"), name);
    return noErr;
}

} // namespace

// On success targetPath receives a malloc'ed string that the caller releases with free; on an
// error status it is null.
OSStatus FSPathMoveObjectToTrashSync(const char* sourcePath, char** targetPath, OptionBits) {
    if (targetPath)
        *targetPath = nullptr;
    if (!sourcePath)
        return paramErr;
    std::string landed;
    if (OSStatus status = MoveToTrash(sourcePath, landed))
        return status;
    if (targetPath) {
        *targetPath = static_cast<char*>(std::malloc(landed.size() + 1));
        if (*targetPath)
            std::memcpy(*targetPath, landed.c_str(), landed.size() + 1);
    }
    return noErr;
}

// Goes through the path version and then makes a new reference from the landing path. That last
// step comes after the move, so an error from it does not mean the item is still in its old place.
OSStatus FSMoveObjectToTrashSync(const FSRef* source, FSRef* target, OptionBits options) {
    std::vector<UInt8> path(PATH_MAX);
    if (OSStatus status = FSRefMakePath(source, path.data(), UInt32(path.size())))
        return status;
    char* landed = nullptr;
    if (OSStatus status = FSPathMoveObjectToTrashSync(reinterpret_cast<const char*>(path.data()),
                                                      target ? &landed : nullptr, options))
        return status;
    if (!target)
        return noErr;
    OSStatus status = FSPathMakeRefWithOptions(reinterpret_cast<const UInt8*>(landed),
                                               kFSPathMakeRefDoNotFollowLeafSymlink, target, nullptr);
    std::free(landed);
    return status;
}

namespace Platform {

std::string HomeTrashPath() {
    const char* data = getenv("XDG_DATA_HOME");
    // A relative or empty XDG_DATA_HOME is ignored in favour of ".local/share" in the home folder.
    const std::string base =
        data && data[0] == '/' ? std::string(data) : Join(HomeFolderPath(), ".local/share");
    return Join(base, "Trash");
}

} // namespace Platform
