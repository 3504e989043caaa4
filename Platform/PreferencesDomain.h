// Stands in for the user's per-application preferences: one property-list file per domain,
// $XDG_CONFIG_HOME/quarn/<domain>.plist ($HOME/.config when XDG_CONFIG_HOME is unset or not an
// absolute path).
//
// How it behaves here:
// - Lazy: a domain reads nothing, neither its file nor the environment, until the first copy of
//   a value or the first synchronise. Preference storages are built by static initialisers and
//   edit the domain then, before main() has set up the environment; their edits (SetValue and
//   ModifyValue) are recorded and applied, in order, on top of the file's contents at the first
//   load. So nothing that runs before main() may copy a value: it would load too early.
// - Synchronize reads the file again and merges: for every key this process has not set since
//   the last successful synchronise the file's value wins (a key gone from the file goes here
//   too); the keys set here keep their values. Then, when anything was set, the file is written
//   as XML, atomically: a new temporary file in the same folder (O_EXCL), fsync, rename, fsync
//   of the folder; missing folders are made with mode 0700, the file has mode 0600.
// - A file that is not a property list with a dictionary at its root is damaged: it is renamed
//   to "<domain>.plist.damaged-YYYYMMDD-HHMMSS" (local time; "-2", "-3", ... when taken), which
//   is reported once in the system log, and the domain goes on without its values. A damaged
//   file that cannot be moved aside is never written over.
// - A failed read or write is logged and makes Synchronize return false; the values set since
//   stay marked, so the next synchronise writes them again.
// - A domain name that could name another folder ("", ".", "..", anything with "/") has no file:
//   it holds only what is set in this process, and synchronising it fails.
// - Any thread: each domain's table is guarded by its own lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Platform/CoreFoundation.h"
#include "Platform/PropertyList.h"

namespace Platform {

// The domain's preference-sync exclusion list: an array of keys, an ordinary value of the domain.
extern const char* const kPreferenceSyncExcludeKeysKey; // "com.apple.PreferenceSync.ExcludeSyncKeys"

// Decides a new value from the current one (null when there is none): returns false to leave it
// as it is, or true with replacement set to a new value (owned by the domain afterwards) or to
// null to remove the key.
typedef std::function<bool(CFPropertyListRef current, CFPropertyListRef* replacement)> PreferenceModifier;

// Tests: called after the temporary file is written and flushed, before it is renamed.
typedef void (*PreferencesWriteHook)(const std::string& temporaryPath);
void SetPreferencesWriteHook(PreferencesWriteHook hook);

class PreferencesDomain {
public:
    // The process-wide domain of that name, made on first use and never destroyed.
    static PreferencesDomain& Named(const std::string& name);

    const std::string& Name() const { return mName; }

    // The value of key, retained for the caller; null when there is none. Loads the domain.
    CFPropertyListRef CopyValue(const std::string& key);
    // The keys that hold a value, in byte order. Loads the domain.
    std::vector<std::string> CopyKeys();
    // Sets (retains) the value, or removes the key for null. Values are kept as given: a caller
    // does not change a container after handing it over.
    void SetValue(const std::string& key, CFPropertyListRef value);
    // Read, decide and set in one step under the domain's lock; before the first load the step
    // is recorded and run on the file's value then.
    void ModifyValue(const std::string& key, PreferenceModifier modify);
    // Merges the file's changes and writes the values set since the last synchronise; false
    // (and logged) when the file cannot be read or written.
    bool Synchronize();

    // The file's path; empty when there is none (a bad name, no HOME). Reads the environment.
    std::string FilePath() const;

    // Tests that give a test a preferences folder of its own: every domain whose file is no longer
    // where it found it (the environment changed) lets go of its values and loads again, from the
    // new folder, at its next use, with the start's edits (below) made again on top, as a program
    // started in that folder would have them. A program's folder never changes while it runs.
    static void ForgetMovedForTesting();
    // Test programs, before their first test and before any domain is loaded: the edits recorded
    // so far are the start's (the preference storages' static initialisers', such as the
    // preference-sync exclusion list), kept for ForgetMovedForTesting.
    static void KeepStartEditsForTesting();

private:
    explicit PreferencesDomain(std::string name) : mName(std::move(name)) {}

    enum class FileState { absent, read, damaged, unreadable };
    struct FileContents;

    FileState LoadLocked();
    FileContents ReadFileLocked();
    void MergeLocked(const FileContents& contents);
    void ApplyLocked(const std::string& key, const PreferenceModifier& modify);
    void StoreLocked(const std::string& key, CFPropertyListRef ownedValue);
    bool WriteFileLocked();

    const std::string mName;
    std::mutex mMutex;
    bool mLoaded = false;
    std::string mPath;                                // found at the first load
    std::map<std::string, CFPropertyListRef> mValues; // each retained
    std::set<std::string> mChanged;                   // set since the last successful synchronise
    std::vector<std::pair<std::string, PreferenceModifier>> mPending;    // before the first load
    std::vector<std::pair<std::string, PreferenceModifier>> mStartEdits; // KeepStartEditsForTesting
};

} // namespace Platform

// The platform's calls for the current user's preferences of an application's domain.
CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID);
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);
