#include "Platform/SystemFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "Platform/FileItems.h"

namespace {

using namespace Platform::FileItems;

std::string AbsoluteEnvironment(const char* variable) {
    const char* value = getenv(variable);
    return value && value[0] == '/' ? std::string(value) : std::string();
}

std::string BaseFolder(const char* variable, const char* belowHome) {
    std::string value = AbsoluteEnvironment(variable);
    return value.empty() ? Join(Platform::HomeFolderPath(), belowHome) : value;
}

// A folder of the user's XDG user-dirs.dirs (lines such as XDG_DESKTOP_DIR="$HOME/Desktop").
std::string UserDirectory(const char* key, const char* fallback) {
    const std::string home = Platform::HomeFolderPath();
    std::ifstream in(Join(BaseFolder("XDG_CONFIG_HOME", ".config"), "user-dirs.dirs"));
    std::string line;
    const std::string prefix = std::string(key) + "=\"";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0 || line.size() < prefix.size() + 1 ||
            line.back() != '"')
            continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        if (value.compare(0, 5, "$HOME") == 0)
            value = home + value.substr(5);
        if (!value.empty() && value[0] == '/')
            return value;
    }
    return Join(home, fallback);
}

// A folder of this user only: made with mode 0700 when missing, a real folder (never a link) of
// this user, and kept at 0700.
OSErr PrivateFolder(const std::string& path, bool create) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || !create)
            return MissingStatus(errno);
        if (OSErr status = Platform::MakeFolders(FolderOf(path)))
            return status;
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return LastErrorStatus();
        if (lstat(path.c_str(), &st) != 0)
            return LastErrorStatus();
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid())
        return permErr;
    if ((st.st_mode & 07777) != 0700 && chmod(path.c_str(), 0700) != 0)
        return LastErrorStatus();
    return noErr;
}

// In a folder that every user writes to, a folder is the user's private one only when it is a real
// folder of this user that no one else could have put anything into (no permission for group or
// others); it is then kept at 0700.
bool IsOwnSharedFolder(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0)
        return false;
    return (st.st_mode & 07777) == 0700 || chmod(path.c_str(), 0700) == 0;
}

// The first by name of the folders "<name>-XXXXXX" in shared that are the user's own; empty when
// there is none.
std::string FirstOwnAlternative(const std::string& shared, const std::string& name) {
    const std::string prefix = name + "-";
    std::string first;
    DIR* folder = opendir(shared.c_str());
    if (!folder)
        return first;
    while (const dirent* entry = readdir(folder)) {
        const std::string candidate = entry->d_name;
        if (candidate.size() == prefix.size() + 6 && candidate.compare(0, prefix.size(), prefix) == 0 &&
            (first.empty() || candidate < first) && IsOwnSharedFolder(Join(shared, candidate)))
            first = candidate;
    }
    closedir(folder);
    return first.empty() ? first : Join(shared, first);
}

// The user's private folder in the shared temporary folder: "quarn-<uid>", made when missing. When
// that name is taken by anything else (another user's folder or file, a link planted there), the
// folder is one of an unpredictable name beside it, "quarn-<uid>-XXXXXX": the first by name of those
// that are the user's own, so that every start of the program finds the same one, made when there
// is none.
OSErr SharedPrivateFolder(const std::string& shared, bool create, std::string* path) {
    const std::string name = "quarn-" + std::to_string(geteuid());
    *path = Join(shared, name);
    struct stat st;
    if (lstat(path->c_str(), &st) != 0) {
        if (errno != ENOENT || !create)
            return MissingStatus(errno);
        if (OSErr status = Platform::MakeFolders(shared))
            return status;
        // Made here, it is new and empty: its mode is set whatever the umask made of it.
        if (mkdir(path->c_str(), 0700) == 0 && chmod(path->c_str(), 0700) == 0)
            return noErr;
        if (errno != EEXIST)
            return LastErrorStatus();
    }
    if (IsOwnSharedFolder(*path))
        return noErr;
    *path = FirstOwnAlternative(shared, name);
    if (!path->empty())
        return noErr;
    if (!create)
        return fnfErr;
    std::string pattern = Join(shared, name + "-XXXXXX");
    if (!mkdtemp(&pattern[0]))
        return LastErrorStatus();
    // Two starts at once may each have made one: both take the first, and the other goes.
    *path = FirstOwnAlternative(shared, name);
    if (*path != pattern)
        rmdir(pattern.c_str());
    return path->empty() ? OSErr(permErr) : OSErr(noErr);
}

// The private folder of temporary items: "quarn" in the runtime folder, else the user's own folder
// in the system temporary folder.
OSErr TemporaryItemsFolder(bool create, std::string* path) {
    const std::string runtime = AbsoluteEnvironment("XDG_RUNTIME_DIR");
    struct stat st;
    if (!runtime.empty() && stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        *path = Join(runtime, "quarn");
        return PrivateFolder(*path, create);
    }
    const std::string system = AbsoluteEnvironment("TMPDIR");
    return SharedPrivateFolder(system.empty() ? "/tmp" : system, create, path);
}

} // namespace

OSErr FSFindFolder(FSVolumeRefNum vRefNum, OSType folderType, Boolean createFolder, FSRef* foundRef) {
    if (!foundRef)
        return paramErr;
    const bool usersDomain = vRefNum == kUserDomain || vRefNum == kOnAppropriateDisk ||
                             vRefNum == kOnSystemDisk || vRefNum > kClassicDomain;
    if (!usersDomain)
        return fnfErr;
    std::string path;
    switch (folderType) {
    case kDesktopFolderType:
        path = UserDirectory("XDG_DESKTOP_DIR", "Desktop");
        break;
    case kDocumentsFolderType:
        path = UserDirectory("XDG_DOCUMENTS_DIR", "Documents");
        break;
    case kDownloadsFolderType:
        path = UserDirectory("XDG_DOWNLOAD_DIR", "Downloads");
        break;
    case kCurrentUserFolderType:
        path = Platform::HomeFolderPath();
        break;
    case kPreferencesFolderType:
        path = Join(BaseFolder("XDG_CONFIG_HOME", ".config"), "quarn");
        break;
    case kApplicationSupportFolderType:
        path = BaseFolder("XDG_DATA_HOME", ".local/share");
        break;
    case kCachedDataFolderType:
        path = BaseFolder("XDG_CACHE_HOME", ".cache");
        break;
    case kTemporaryFolderType:
    case kChewableItemsFolderType:
    case kTemporaryItemsInCacheDataFolderType:
        if (OSErr status = TemporaryItemsFolder(createFolder, &path))
            return status;
        return FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), foundRef, nullptr);
    default:
        return fnfErr;
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || !createFolder)
            return MissingStatus(errno);
        if (OSErr status = Platform::MakeFolders(path))
            return status;
        const OSErr found = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), foundRef, nullptr);
        if (found == noErr)
            Platform::NoteMadeFolder(*foundRef);
        return found;
    }
    return FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), foundRef, nullptr);
}

namespace Platform {

namespace {

// The folders made and not yet asked about, by identity.
std::vector<std::pair<UInt64, UInt64>>& MadeFolders() {
    static std::vector<std::pair<UInt64, UInt64>> made;
    return made;
}

} // namespace

void NoteMadeFolder(const FSRef& folder) {
    const std::pair<UInt64, UInt64> identity(UInt64(folder.device), UInt64(folder.inode));
    if (std::find(MadeFolders().begin(), MadeFolders().end(), identity) == MadeFolders().end())
        MadeFolders().push_back(identity);
}

bool TakeMadeFolderNote(const FSRef& folder) {
    auto& made = MadeFolders();
    const auto found =
        std::find(made.begin(), made.end(), std::make_pair(UInt64(folder.device), UInt64(folder.inode)));
    if (found == made.end())
        return false;
    made.erase(found);
    return true;
}

OSErr MakeFolders(const std::string& path) {
    for (size_t slash = 1;; ++slash) {
        slash = path.find('/', slash);
        if (mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST)
            return LastErrorStatus();
        if (slash == std::string::npos)
            return noErr;
    }
}

OSErr SharedPrivateFolder(const std::string& shared, bool create, std::string* path) {
    return ::SharedPrivateFolder(shared, create, path);
}

std::string HomeFolderPath() {
    if (const char* home = getenv("HOME"))
        if (home[0] == '/')
            return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

namespace {

bool WriteFailure(std::string* problem, const std::string& text) {
    if (problem)
        *problem = text;
    return false;
}

} // namespace

bool WriteFileAtomically(const std::string& path, const std::string& contents, std::string* problem,
                         unsigned mode) {
    const std::string::size_type slash = path.rfind('/');
    std::string pattern = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0)
        return WriteFailure(problem,
                            "Cannot create a file in " + path.substr(0, slash) + ": " + std::strerror(errno));
    size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = write(fd, contents.data() + written, contents.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += size_t(n);
    }
    const bool complete = written == contents.size() && fchmod(fd, mode_t(mode)) == 0 && fsync(fd) == 0;
    const int error = errno;
    close(fd);
    if (!complete || rename(pattern.c_str(), path.c_str()) != 0) {
        const int failure = complete ? errno : error;
        unlink(pattern.c_str());
        return WriteFailure(problem, "Cannot write " + path + ": " + std::strerror(failure));
    }
    return true;
}

} // namespace Platform
