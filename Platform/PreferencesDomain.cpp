/*
 * Keeps each domain's preferences in memory and exchanges them with a property-list file. Edits
 * made before the first load wait in mPending; LoadLocked reads the file and replays them through
 * ApplyLocked, which also marks their keys in mChanged. Synchronize is the step that writes: it
 * reads the file again, lets MergeLocked take the file's value for unmarked keys, then has
 * WriteFileLocked replace the file. The methods ending in Locked expect the caller to hold the
 * domain's mMutex. The C-style functions at the end find a domain by name and forward to it.
 */
#include "Platform/PreferencesDomain.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/SystemLog.h"

// Initialised with a constant address, so static initialisers in other source files can use it
// whatever order they run in.
const char* const Platform::kPreferenceSyncExcludeKeysKey = "com.apple.PreferenceSync.ExcludeSyncKeys";

namespace Platform {

namespace {

std::atomic<PreferencesWriteHook> sWriteHook{nullptr};

void LogProblem(const std::string& text) {
    SystemLogHandle("com.ostrel.quarn", "preferences").Write(SystemLogType::Error, text);
}

std::string ErrnoText(int error) {
    return std::strerror(error);
}

// The name becomes one component of a path, so it must not climb or add folders. A null byte is
// refused as well, because c_str() would end the path there and open a different file.
bool IsUsableName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Relative values are skipped, since they would depend on the current directory. With
// XDG_CONFIG_HOME unset and HOME=/x the result is /x/.config; with neither usable it is empty,
// which FilePath passes on as having no file.
std::string ConfigFolder() {
    const char* config = getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return config;
    const char* home = getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config";
    return std::string();
}

// Makes the folder and any missing one above it, mode 0700; existing folders are left as they are.
bool MakeFolders(const std::string& folder, int& error) {
    // The search starts at 1 to skip the root slash. For /x/y it makes /x first, then finds no
    // further slash, so substr takes the whole string and makes /x/y before leaving the loop.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = errno;
            return false;
        }
        if (slash == std::string::npos)
            break;
    }
    // mkdir also reports EEXIST when a plain file has that name, so the final path is checked to
    // be a folder.
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = ENOTDIR;
        return false;
    }
    return true;
}

// write may take fewer bytes than asked: if 4 of 10 go out, the loop continues with the remaining
// 6. On false, errno still holds the reason for the caller to report.
bool WriteAll(int fd, const UInt8* bytes, size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        length -= size_t(written);
    }
    return true;
}

bool ReadAll(int fd, std::vector<UInt8>& bytes) {
    UInt8 buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0)
            return true;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

// "<path>.damaged-YYYYMMDD-HHMMSS", numbered when taken; empty when it cannot be moved.
std::string MoveAside(const std::string& path, int& error) {
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path + ".damaged-" + stamp;
    for (int number = 1; number < 1000; ++number) {
        const std::string aside = number == 1 ? base : base + "-" + std::to_string(number);
        // RENAME_NOREPLACE makes the kernel refuse an existing target in the same step as the
        // rename, so an earlier damaged copy cannot be overwritten. EEXIST moves on to the next
        // number; another error ends the search.
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside;
        if (errno != EEXIST) {
            error = errno;
            return std::string();
        }
    }
    error = EEXIST;
    return std::string();
}

} // namespace

// The result of one read of the file. The destructor releases what is still in the map, so code
// that keeps a value must take its own retain or, as LoadLocked does, swap the map out.
struct PreferencesDomain::FileContents {
    FileState state = FileState::absent;
    std::map<std::string, CFPropertyListRef> values; // each retained
    ~FileContents() {
        for (auto& v : values)
            CFRelease(v.second);
    }
};

void SetPreferencesWriteHook(PreferencesWriteHook hook) {
    sWriteHook.store(hook);
}

namespace {

// Built on first call and not destroyed, so domains can be reached from static initialisers and
// still be used while the program exits. It guards only the table of domains, not their contents.
std::mutex& DomainsMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::map<std::string, PreferencesDomain*>& Domains() {
    static auto* domains = new std::map<std::string, PreferencesDomain*>;
    return *domains;
}

} // namespace

PreferencesDomain& PreferencesDomain::Named(const std::string& name) {
    std::lock_guard<std::mutex> lock(DomainsMutex());
    // The reference is to the map's slot: a new name gets a null slot, which is filled before the
    // lock is released, so two threads asking for one name get the same object.
    PreferencesDomain*& domain = Domains()[name];
    if (!domain)
        domain = new PreferencesDomain(name);
    return *domain;
}

void PreferencesDomain::ForgetMovedForTesting() {
    std::lock_guard<std::mutex> lock(DomainsMutex());
    for (auto& named : Domains()) {
        PreferencesDomain& domain = *named.second;
        // The table's lock is taken before the domain's. Named lets go of the table's lock before
        // a domain is used, so the opposite order does not arise here.
        std::lock_guard<std::mutex> domainLock(domain.mMutex);
        // A domain not loaded yet has nothing to drop and still holds its pending edits. mPath is
        // the path found at load, while FilePath reads the environment now, so a difference means
        // the folder has moved.
        if (!domain.mLoaded || domain.mPath == domain.FilePath())
            continue;
        for (auto& value : domain.mValues)
            CFRelease(value.second);
        domain.mValues.clear();
        domain.mChanged.clear();
        domain.mLoaded = false;
        domain.mPath.clear();
        // Copied, not moved, so the same start edits can be replayed after each later change of
        // folder.
        domain.mPending = domain.mStartEdits;
    }
}

void PreferencesDomain::KeepStartEditsForTesting() {
    std::lock_guard<std::mutex> lock(DomainsMutex());
    for (auto& named : Domains()) {
        PreferencesDomain& domain = *named.second;
        std::lock_guard<std::mutex> domainLock(domain.mMutex);
        domain.mStartEdits = domain.mPending;
    }
}

std::string PreferencesDomain::FilePath() const {
    if (!IsUsableName(mName))
        return std::string();
    const std::string folder = ConfigFolder();
    if (folder.empty())
        return std::string();
    return folder + "/quarn/" + mName + ".plist";
}

CFPropertyListRef PreferencesDomain::CopyValue(const std::string& key) {
    std::lock_guard<std::mutex> lock(mMutex);
    LoadLocked();
    auto it = mValues.find(key);
    // The retain is taken while the lock is held; otherwise another thread could replace and
    // release the value before the caller owned it.
    return it == mValues.end() ? nullptr : CFRetain(it->second);
}

std::vector<std::string> PreferencesDomain::CopyKeys() {
    std::lock_guard<std::mutex> lock(mMutex);
    LoadLocked();
    std::vector<std::string> keys;
    for (const auto& entry : mValues)
        keys.push_back(entry.first);
    return keys;
}

void PreferencesDomain::SetValue(const std::string& key, CFPropertyListRef value) {
    // The recorded step owns one retain, released with the function object.
    std::shared_ptr<const __CFType> owner(CFRetain(value), [](CFTypeRef v) { CFRelease(v); });
    ModifyValue(key, [owner](CFPropertyListRef, CFPropertyListRef* replacement) {
        *replacement = CFRetain(owner.get());
        return true;
    });
}

void PreferencesDomain::ModifyValue(const std::string& key, PreferenceModifier modify) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mLoaded) {
        mPending.emplace_back(key, std::move(modify));
        return;
    }
    // The modifier runs with the domain's lock held, so it must not call back into the same
    // domain: the mutex is not recursive.
    ApplyLocked(key, modify);
}

void PreferencesDomain::ApplyLocked(const std::string& key, const PreferenceModifier& modify) {
    auto it = mValues.find(key);
    CFPropertyListRef replacement = nullptr;
    if (!modify(it == mValues.end() ? nullptr : it->second, &replacement))
        return;
    StoreLocked(key, replacement);
    // The key is marked even when the step removed it. MergeLocked depends on this to keep a
    // removed key from coming back from the file.
    mChanged.insert(key);
}

// Takes over the caller's retain on ownedValue; null removes the key. It leaves mChanged alone so
// that MergeLocked can store the file's values without marking them as set here.
void PreferencesDomain::StoreLocked(const std::string& key, CFPropertyListRef ownedValue) {
    auto it = mValues.find(key);
    if (it != mValues.end()) {
        // The old value is released before the new one is stored, so a modifier that returns the
        // current object as its replacement must have retained it.
        CFRelease(it->second);
        if (ownedValue)
            it->second = ownedValue;
        else
            mValues.erase(it);
    } else if (ownedValue) {
        mValues.emplace(key, ownedValue);
    }
}

PreferencesDomain::FileContents PreferencesDomain::ReadFileLocked() {
    FileContents contents;
    if (mPath.empty()) {
        contents.state = FileState::unreadable;
        return contents;
    }
    const int fd = open(mPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) // nothing there; writing reports the folder
            return contents;
        contents.state = FileState::unreadable;
        LogProblem("The preferences file " + mPath + " could not be read: " + ErrnoText(errno) + ".");
        return contents;
    }
    std::vector<UInt8> bytes;
    const bool complete = ReadAll(fd, bytes);
    // Saved before close, which may change errno.
    const int readError = errno;
    close(fd);
    if (!complete) {
        contents.state = FileState::unreadable;
        LogProblem("The preferences file " + mPath + " could not be read: " + ErrnoText(readError) + ".");
        return contents;
    }

    CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
    ErrorObject error;
    CFPropertyListRef list =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, &error);
    CFRelease(data);
    if (list && CFGetTypeID(list) == CFDictionaryGetTypeID()) {
        auto dictionary = static_cast<CFDictionaryRef>(list);
        const CFIndex count = CFDictionaryGetCount(dictionary);
        std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
        // Each value gets its own retain, since releasing the list gives up the dictionary's hold
        // on them.
        for (size_t i = 0; i < size_t(count); ++i)
            contents.values.emplace(CFStringGetUTF8(static_cast<CFStringRef>(keys[i])),
                                    CFRetain(static_cast<CFTypeRef>(values[i])));
        CFRelease(list);
        contents.state = FileState::read;
        return contents;
    }
    // A valid property list with another kind of root is handled as damaged too. Where parsing
    // failed, the description is the parser's.
    if (list) {
        CFRelease(list);
        error.userInfo["NSDebugDescription"] = "Its root is not a dictionary.";
    }

    int moveError = 0;
    const std::string aside = MoveAside(mPath, moveError);
    if (aside.empty()) {
        // Reported as unreadable, not damaged, so that Synchronize stops before writing over the
        // file that is still in place.
        contents.state = FileState::unreadable;
        LogProblem("The preferences file " + mPath + " is damaged (" + error.userInfo["NSDebugDescription"] +
                   ") and could not be kept aside: " + ErrnoText(moveError) + ". It is left as it is.");
        return contents;
    }
    contents.state = FileState::damaged;
    LogProblem("The preferences file " + mPath + " was damaged (" + error.userInfo["NSDebugDescription"] +
               ") and has been kept as " + aside + "; its values are not used.");
    return contents;
}

PreferencesDomain::FileState PreferencesDomain::LoadLocked() {
    if (mLoaded)
        return FileState::read;
    // Set even if the read then fails. Later copies therefore work from memory without trying the
    // file again; only Synchronize rereads it.
    mLoaded = true;
    mPath = FilePath();
    FileContents contents = ReadFileLocked();
    // mValues is empty before a load, so after the swap contents has nothing left to release.
    mValues.swap(contents.values);
    std::vector<std::pair<std::string, PreferenceModifier>> pending;
    pending.swap(mPending);
    for (auto& step : pending)
        ApplyLocked(step.first, step.second);
    return contents.state;
}

// Brings unmarked keys in line with the file. Holding a=1, b=2, c=3 with only b marked, and
// reading a=5, b=9, the result is a=5, b=2 and no c. An absent file has no values, so every
// unmarked key goes.
void PreferencesDomain::MergeLocked(const FileContents& contents) {
    for (auto it = mValues.begin(); it != mValues.end();) {
        if (!mChanged.count(it->first) && !contents.values.count(it->first)) {
            CFRelease(it->second);
            it = mValues.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& v : contents.values)
        if (!mChanged.count(v.first))
            StoreLocked(v.first, CFRetain(v.second));
}

bool PreferencesDomain::Synchronize() {
    std::lock_guard<std::mutex> lock(mMutex);
    FileState state;
    // A first load has already put the recorded edits on top of the file's values, so there is
    // nothing to merge.
    if (!mLoaded) {
        state = LoadLocked();
    } else {
        FileContents contents = ReadFileLocked();
        state = contents.state;
        // A damaged file yields an empty map. Merging that would drop every unmarked value, so the
        // values held here are kept and written out below.
        if (state == FileState::absent || state == FileState::read)
            MergeLocked(contents);
    }
    if (state == FileState::unreadable) {
        // A file that could not be read has been logged already.
        if (mPath.empty())
            LogProblem(
                "The preferences of " + mName +
                " were not synchronised: they have no file (no usable name, XDG_CONFIG_HOME or HOME).");
        return false;
    }
    // A damaged file was moved aside: what this process holds becomes the file.
    const bool mustWrite = state == FileState::damaged && !mValues.empty();
    if (mChanged.empty() && !mustWrite)
        return true;
    if (!WriteFileLocked())
        return false;
    // Cleared only after a complete write; an earlier return leaves the keys marked for the next
    // attempt.
    mChanged.clear();
    return true;
}

bool PreferencesDomain::WriteFileLocked() {
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks);
    for (auto& v : mValues) {
        CFStringRef key = CFStringCreateWithBytes(reinterpret_cast<const UInt8*>(v.first.data()),
                                                  CFIndex(v.first.size()), kCFStringEncodingUTF8);
        if (key) {
            CFDictionarySetValue(dictionary, key, v.second);
            CFRelease(key);
        }
    }
    ErrorObject error;
    CFDataRef data = CFPropertyListCreateData(nullptr, dictionary, kCFPropertyListXMLFormat_v1_0, 0, &error);
    CFRelease(dictionary);
    if (!data) {
        LogProblem("The preferences of " + mName +
                   " were not saved: " + error.userInfo["NSDebugDescription"]);
        return false;
    }

    // mPath is not empty here: Synchronize returns early for a domain without a file. FilePath
    // builds it with slashes, so the search finds one.
    const std::string folder = mPath.substr(0, mPath.find_last_of('/'));
    std::string failure;
    int folderError = 0;
    // In the same folder as the target, because rename cannot cross file systems. mkostemp
    // replaces the X characters in this string, which then names the real file.
    std::string temporary = folder + "/." + mName + ".plist.XXXXXX";
    int fd = -1;
    if (!MakeFolders(folder, folderError)) {
        failure = "its folder " + folder + " could not be made: " + ErrnoText(folderError);
    } else if ((fd = mkostemp(&temporary[0], O_CLOEXEC)) < 0) {
        failure = "no temporary file could be made in " + folder + ": " + ErrnoText(errno);
    } else if (!WriteAll(fd, CFDataGetBytePtr(data), size_t(CFDataGetLength(data))) || fsync(fd) != 0) {
        failure = "the temporary file could not be written: " + ErrnoText(errno);
    } else {
        if (PreferencesWriteHook hook = sWriteHook.load())
            hook(temporary);
        if (rename(temporary.c_str(), mPath.c_str()) != 0) {
            failure = "the file could not be replaced: " + ErrnoText(errno);
        } else {
            // The temporary name no longer exists after the rename; an empty string tells the
            // cleanup below not to unlink it.
            temporary.clear();
            // Flushing the folder makes the rename itself durable. If this fails the new file is
            // already in place, yet the save counts as failed and the keys stay marked, so the
            // next synchronise writes again.
            const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folderFd < 0 || fsync(folderFd) != 0)
                failure = "its folder could not be flushed: " + ErrnoText(errno);
            if (folderFd >= 0)
                close(folderFd);
        }
    }
    CFRelease(data);
    // fd is still -1 if the folder or the temporary file could not be made, so there is nothing to
    // close or remove.
    if (fd >= 0) {
        close(fd);
        if (!temporary.empty())
            unlink(temporary.c_str());
    }
    if (!failure.empty()) {
        LogProblem("The preferences of " + mName + " were not saved to " + mPath + ": " + failure + ".");
        return false;
    }
    return true;
}

} // namespace Platform

// A null key or application gives null. Otherwise the result carries a retain that the caller must
// release, and the call loads the domain if nothing has yet.
CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID) {
    if (!key || !applicationID)
        return nullptr;
    return Platform::PreferencesDomain::Named(CFStringGetUTF8(applicationID)).CopyValue(CFStringGetUTF8(key));
}

void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID) {
    if (!key || !applicationID)
        return;
    Platform::PreferencesDomain::Named(CFStringGetUTF8(applicationID)).SetValue(CFStringGetUTF8(key), value);
}

// False covers a null application as well as a failed read or write; true can also mean there was
// nothing to write.
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID) {
    if (!applicationID)
        return false;
    return Platform::PreferencesDomain::Named(CFStringGetUTF8(applicationID)).Synchronize();
}
