// The places a preference's value is kept, besides the default and memory of
// Utilities/PreferenceStoragePolicy.h: the user's preferences of a domain (the only store that is
// written), 'PREF' and 'DPRF' resources of the resource chain, the legacy proxy password resource,
// the process environment, and the keychain's place for a secret.
//
// How values are kept in the user's preferences:
// - short: a 16-bit number; unsigned short: a 32-bit number, read back as its low 16 bits; int: a
//   32-bit number; unsigned int: a 64-bit number, zero-extended ('CTX!' is 1129601057), read back
//   as its low 32 bits; long long: a 64-bit number; double: a float number.
// - bool: a boolean; a stored number is accepted too, non-zero meaning true.
// - std::string: a string when the text is valid UTF-8 without a NUL byte, else data of all its
//   bytes; reading accepts either.
// - Rect: a dictionary of the 16-bit numbers "Top", "Left", "Bottom" and "Right".
// - Utilities::Alias: data of the alias record's bytes.
// A value of another type, or a rectangle lacking a key, is no value: the next storage decides.
//
// Resources hold big-endian values at an offset: 2, 4, 8, 1 (only 0 and 1 are a bool) or 8
// (a rectangle) bytes; a string runs from the offset to the first NUL byte or the end, in Mac Roman.
//
// A failed write or synchronise of the user's preferences is logged and thrown as an OSError, so
// the preference that saves keeps its value dirty and its caller learns of it.
//
// Main thread only, like the preferences that own the storages.
#pragma once

#include <cstddef>
#include <string>

#include <boost/optional.hpp>

#include "Platform/MacTypes.h"
#include "Utilities/Alias.h"
#include "Utilities/CFHolders.h"
#include "Utilities/PreferenceStoragePolicy.h"

// The application's preferences domain, "com.ostrel.Quarn"; usable by static initialisers.
extern const char* const kApplicationID;

// The resource types of the legacy preferences file and of the default resources.
constexpr ResType kPREF = 0x50524546; // 'PREF'
constexpr ResType kDPRF = 0x44505246; // 'DPRF'

// The key of the user's preferences of a domain. Constructing one (not copying it) includes the key
// in or excludes it from the domain's preference-sync exclusion list.
template <typename T> class CoreFoundationPreferenceStorage : public PreferenceStoragePolicy<T> {
public:
    CoreFoundationPreferenceStorage(const char* key, const char* applicationID, bool inSync);

    boost::optional<T> Read() const override;
    // Sets the key; throws OSError (logged) when the value cannot be stored.
    void Write(const T& value) const override;
    bool CanWrite() const override { return true; }
    // Writes the domain's file; throws OSError (logged) when that fails.
    void Synchronize() const override;

private:
    Utilities::CFStringRef mApplicationID;
    Utilities::CFStringRef mKey;
};

// A value at an offset of a resource: of the current resource file only, or of the whole chain.
template <typename T> class ResourcePreferenceStorage : public PreferenceStoragePolicy<T> {
public:
    ResourcePreferenceStorage(ResType type, SInt16 id, size_t offset, bool currentFileOnly)
        : mResourceType(type), mResourceID(id), mOffset(offset), mCurrentFileOnly(currentFileOnly) {}

    boost::optional<T> Read() const override;
    bool CanWrite() const override { return false; }
    bool ReadsCurrentResourceFile() const override { return mCurrentFileOnly; }

protected:
    ResType mResourceType;
    SInt16 mResourceID;
    size_t mOffset;
    bool mCurrentFileOnly;
};

// The legacy proxy password: a scrambled string resource, read and unscrambled; never written.
class ProxyPasswordPreferenceStorage : public ResourcePreferenceStorage<std::string> {
public:
    ProxyPasswordPreferenceStorage(ResType type, SInt16 id, size_t offset, bool currentFileOnly)
        : ResourcePreferenceStorage<std::string>(type, id, offset, currentFileOnly) {}

    boost::optional<std::string> Read() const override;
    void Write(const std::string&) const override;
};

// An environment variable of the key's name. For Utilities::Alias it names a folder by its path:
// the folder (with missing parents) is created when it can be, and a path that then names no
// folder gives no value.
template <typename T> class EnvironmentPreferenceStorage : public PreferenceStoragePolicy<T> {
public:
    explicit EnvironmentPreferenceStorage(const char* key) : mVariableName(key) {}

    boost::optional<T> Read() const override;
    bool CanWrite() const override { return false; }

private:
    std::string mVariableName;
};

template <> boost::optional<Utilities::Alias> EnvironmentPreferenceStorage<Utilities::Alias>::Read() const;

// The place of a secret preference: an internet password of the program's own in the user's
// keychain (Utilities/Keychain.h), never a preferences file. The item is named by
//   server "com.ostrel.Quarn" (kApplicationID), account the preference's key, the empty path,
//   port 0, protocol and authentication type 0
// and carries the program's marks ("Quarn password"). No connection stores an item so: a
// connection's item always has a protocol. Writing replaces the item's password; writing the
// empty text deletes the item. Reading gives no value when there is no item or its password is
// kept back (the user refused), and the next storage decides.
// Without a keychain (no Secret Service, no default keychain, the user refused) a written value
// is not kept: the preference holds it in memory until the process ends, and the first such write
// is logged. Other keychain failures throw OSError from Write, so the value stays dirty.
class SecretPreferenceStorage : public PreferenceStoragePolicy<std::string> {
public:
    explicit SecretPreferenceStorage(const char* key) : mKey(key) {}

    boost::optional<std::string> Read() const override;
    void Write(const std::string& value) const override;
    bool CanWrite() const override { return true; }

private:
    std::string mKey;
};

// The legacy proxy password's combination, its own inverse: each byte exclusive-or'd with the low
// byte of a fixed start plus its index.
std::string unscramble_legacy_password(const std::string& scrambled);

// Edit the domain's preference-sync exclusion list ("com.apple.PreferenceSync.ExcludeSyncKeys"):
// add the key unless it is listed; remove it, and any entry that is not a string. Neither
// synchronises; both may run before main(), their edits applied when the domain is first read.
void ExcludeFromPreferenceSync(const char* key, const char* domain);
void IncludeInPreferenceSync(const char* key, const char* domain);

// Copies length bytes at offset of a resource (Get1Resource when currentFileOnly, else
// GetResource) to destination; false when there is no such resource or it is too short.
bool ReadResourceBytes(ResType type, SInt16 id, size_t offset, bool currentFileOnly, void* destination,
                       size_t length);

extern template class CoreFoundationPreferenceStorage<short>;
extern template class CoreFoundationPreferenceStorage<unsigned short>;
extern template class CoreFoundationPreferenceStorage<int>;
extern template class CoreFoundationPreferenceStorage<unsigned int>;
extern template class CoreFoundationPreferenceStorage<long long>;
extern template class CoreFoundationPreferenceStorage<double>;
extern template class CoreFoundationPreferenceStorage<bool>;
extern template class CoreFoundationPreferenceStorage<std::string>;
extern template class CoreFoundationPreferenceStorage<Rect>;
extern template class CoreFoundationPreferenceStorage<Utilities::Alias>;

extern template class ResourcePreferenceStorage<short>;
extern template class ResourcePreferenceStorage<unsigned short>;
extern template class ResourcePreferenceStorage<int>;
extern template class ResourcePreferenceStorage<unsigned int>;
extern template class ResourcePreferenceStorage<long long>;
extern template class ResourcePreferenceStorage<bool>;
extern template class ResourcePreferenceStorage<std::string>;
extern template class ResourcePreferenceStorage<Rect>;

extern template class EnvironmentPreferenceStorage<Utilities::Alias>;
