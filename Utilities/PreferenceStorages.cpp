/*
 * Fetches preference values from their several stores and converts them to and from each store's
 * own form. A read of the user's preferences copies a property list value and passes it to the
 * FromPropertyList overload for the type; a write goes the other way through CreatePropertyList,
 * and Synchronize then has the domain's file written. Resource storages go through ResourceReader,
 * which picks the byte layout by type, while secrets live in the keychain. An empty optional means
 * that a storage has nothing usable, so a value of the wrong type or a resource that is too short
 * is not an error. The two preference-sync functions edit the exclusion list through a callback
 * that may run after they return.
 */
#include "Utilities/PreferenceStorages.h"
#include "Platform/ByteOrder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

#include "Platform/FileManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/PreferencesDomain.h"
#include "Platform/ResourceFile.h"
#include "Platform/SystemFolders.h"
#include "Platform/SystemLog.h"
#include "Utilities/Keychain.h"
#include "Utilities/MCFObject.h"
#include "Utilities/TextConversions.h"

// Doubles as the server name of the keychain items, so changing it would lose sight of stored
// secrets as well as stored preferences.
const char* const kApplicationID = "com.ostrel.Quarn";

namespace {

typedef Whisper::MCFObject<CFTypeRef> PropertyListHolder;

// The one-byte start of the legacy password combination.
constexpr unsigned char kLegacyPasswordStart = 0x5A;

// Numbers: the platform's conversion decides, its success flag is not consulted.
template <typename C> boost::optional<C> NumberValue(CFTypeRef value, CFNumberType type) {
    Whisper::MCFObject<CFNumberRef> number = Whisper::DynamicCFCast<CFNumberRef>(value);
    if (!number)
        return boost::none;
    // A number that does not fit is not refused: the platform then passes back an approximation.
    // The start value keeps the result defined whatever the call does.
    C result = 0;
    CFNumberGetValue(number, type, &result);
    return result;
}

// The number is read through a bare pointer, so the CFNumberType must have exactly the width of C.
// The caller owns the reference returned, as with each CreatePropertyList.
template <typename C> CFTypeRef CreateNumber(CFNumberType type, C value) {
    return CFNumberCreate(nullptr, type, &value);
}

// Each value type's form in the user's preferences; the pointer selects the type.
boost::optional<short> FromPropertyList(CFTypeRef value, short*) {
    return NumberValue<short>(value, kCFNumberShortType);
}
CFTypeRef CreatePropertyList(short value) {
    return CreateNumber(kCFNumberShortType, value);
}

boost::optional<unsigned short> FromPropertyList(CFTypeRef value, unsigned short*) {
    // Masking lets any 32-bit number through: 70000 reads as 4464 and -1 as 65535. Only a value
    // that is not a number gives none.
    if (boost::optional<SInt32> number = NumberValue<SInt32>(value, kCFNumberSInt32Type))
        return static_cast<unsigned short>(static_cast<UInt32>(*number) & 0xFFFF);
    return boost::none;
}
CFTypeRef CreatePropertyList(unsigned short value) {
    // Widened because a signed 16-bit number ends at 32767: 40000 would be stored as a negative
    // number.
    return CreateNumber(kCFNumberSInt32Type, SInt32(value));
}

boost::optional<int> FromPropertyList(CFTypeRef value, int*) {
    return NumberValue<SInt32>(value, kCFNumberSInt32Type);
}
CFTypeRef CreatePropertyList(int value) {
    return CreateNumber(kCFNumberSInt32Type, SInt32(value));
}

boost::optional<unsigned int> FromPropertyList(CFTypeRef value, unsigned int*) {
    // Read at 64 bits so that values above 2147483647 arrive whole; the mask then drops the upper
    // half, so a stored -1 reads as 4294967295.
    if (boost::optional<SInt64> number = NumberValue<SInt64>(value, kCFNumberSInt64Type))
        return static_cast<unsigned int>(static_cast<UInt64>(*number) & 0xFFFFFFFFu);
    return boost::none;
}
CFTypeRef CreatePropertyList(unsigned int value) {
    return CreateNumber(kCFNumberSInt64Type, SInt64(value));
}

boost::optional<long long> FromPropertyList(CFTypeRef value, long long*) {
    return NumberValue<long long>(value, kCFNumberLongLongType);
}
CFTypeRef CreatePropertyList(long long value) {
    return CreateNumber(kCFNumberLongLongType, value);
}

boost::optional<double> FromPropertyList(CFTypeRef value, double*) {
    return NumberValue<double>(value, kCFNumberDoubleType);
}
CFTypeRef CreatePropertyList(double value) {
    return CreateNumber(kCFNumberDoubleType, value);
}

boost::optional<bool> FromPropertyList(CFTypeRef value, bool*) {
    Whisper::MCFObject<CFBooleanRef> boolean = MakeCFBoolean(value);
    if (!boolean)
        return boost::none;
    return bool(CFBooleanGetValue(boolean));
}
CFTypeRef CreatePropertyList(bool value) {
    // The two booleans are shared constants. Retaining one gives the caller a reference to
    // release, as it has for the other types' newly created objects.
    return CFRetain(value ? kCFBooleanTrue : kCFBooleanFalse);
}

boost::optional<std::string> FromPropertyList(CFTypeRef value, std::string*) {
    if (Whisper::MCFObject<CFStringRef> string = Whisper::DynamicCFCast<CFStringRef>(value))
        return CFStringGetUTF8(string);
    // The length is passed explicitly, so NUL bytes inside the data stay part of the text.
    if (Whisper::MCFObject<CFDataRef> data = Whisper::DynamicCFCast<CFDataRef>(value))
        return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                           size_t(CFDataGetLength(data)));
    return boost::none;
}
// Whether the preferences file keeps the text as a string: no NUL byte and no control character
// but tab, line feed and carriage return.
bool FileCarriesAsString(const std::string& text) {
    // The bytes must be unsigned: where char is signed, every byte of a non-ASCII UTF-8 character
    // would be negative, compare below 0x20 and send ordinary accented text to data.
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return false;
    return true;
}

// Text that a string cannot carry whole (bytes that are not UTF-8, characters that the file does
// not keep) is stored as data, so that it reads back as it was and never fails the file's write.
CFTypeRef CreatePropertyList(const std::string& value) {
    // Data is the fallback for two cases: a control character found here, or bytes from which no
    // string can be made. The extra retain is for the caller, since the holder drops its own
    // reference on leaving the scope. Empty text passes both tests and is stored as a string.
    if (FileCarriesAsString(value))
        if (Utilities::CFStringRef string = Utilities::MakeCFString(value))
            return CFRetain(string.get());
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(value.data()), CFIndex(value.size()));
}

// In the order of Rect's members. Reading and writing both index by this order, and the names are
// the stored form, so neither can change without misreading saved rectangles.
const char* const kRectKeys[4] = {"Top", "Left", "Bottom", "Right"};

boost::optional<Rect> FromPropertyList(CFTypeRef value, Rect*) {
    Whisper::MCFObject<CFDictionaryRef> dictionary = Whisper::DynamicCFCast<CFDictionaryRef>(value);
    if (!dictionary)
        return boost::none;
    SInt16 sides[4];
    for (size_t i = 0; i < 4; ++i) {
        Utilities::CFStringRef key = Utilities::MakeCFString(kRectKeys[i]);
        boost::optional<SInt16> side = NumberValue<SInt16>(
            static_cast<CFTypeRef>(CFDictionaryGetValue(dictionary, key.get())), kCFNumberSInt16Type);
        // One missing or non-numeric side rejects the whole rectangle, rather than mixing stored
        // sides with made-up ones.
        if (!side)
            return boost::none;
        sides[i] = *side;
    }
    return Rect{sides[0], sides[1], sides[2], sides[3]};
}
CFTypeRef CreatePropertyList(const Rect& value) {
    const SInt16 sides[4] = {value.top, value.left, value.bottom, value.right};
    // The callbacks make the dictionary retain its keys and numbers, so the holders in the loop
    // may release theirs at the end of each pass.
    CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(nullptr, 4, &kCFTypeDictionaryKeyCallBacks,
                                                                  &kCFTypeDictionaryValueCallBacks);
    for (size_t i = 0; i < 4; ++i) {
        Utilities::CFStringRef key = Utilities::MakeCFString(kRectKeys[i]);
        PropertyListHolder number(CreateNumber(kCFNumberSInt16Type, sides[i]));
        CFDictionarySetValue(dictionary, key.get(), number.Get());
    }
    return dictionary;
}

// Empty data is the null alias; a record larger than any the format allows is refused before
// anything is allocated for it.
boost::optional<Utilities::Alias> FromPropertyList(CFTypeRef value, Utilities::Alias*) {
    Whisper::MCFObject<CFDataRef> data = Whisper::DynamicCFCast<CFDataRef>(value);
    if (!data)
        return boost::none;
    const CFIndex length = CFDataGetLength(data);
    if (length == 0)
        return Utilities::Alias();
    if (length > Platform::kAliasRecordMaxSize)
        return boost::none;
    // The length is known to be between 1 and the maximum here, so narrowing it to Size loses
    // nothing.
    Handle handle = NewHandle(Size(length));
    ThrowIfMemOrResError(handle);
    std::memcpy(*handle, CFDataGetBytePtr(data), size_t(length));
    return Utilities::Alias(AliasHandle(handle));
}
CFTypeRef CreatePropertyList(const Utilities::Alias& value) {
    AliasHandle alias = value.Get();
    // A null alias is written as empty data, not left out, so it reads back as a null alias and
    // still overrides the storages further down the chain.
    if (!alias)
        return CFDataCreate(nullptr, nullptr, 0);
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(*alias), CFIndex(GetHandleSize(alias)));
}

// Get1Resource looks in the current resource file alone; GetResource starts there and goes on down
// the chain. The handle belongs to the Resource Manager, so callers copy from it and do not
// dispose of it.
Handle GetPreferenceResource(ResType type, SInt16 id, bool currentFileOnly) {
    return currentFileOnly ? Get1Resource(type, id) : GetResource(type, id);
}

// A big-endian integer of the type's width.
template <typename I>
boost::optional<I> ReadBigEndian(ResType type, SInt16 id, size_t offset, bool currentFileOnly) {
    unsigned char bytes[sizeof(I)] = {};
    if (!ReadResourceBytes(type, id, offset, currentFileOnly, bytes, sizeof bytes))
        return boost::none;
    // The cast to the type's own width brings back the sign: the bytes FF FE read as a short give
    // -2, and 01 02 give 258.
    return static_cast<I>(Platform::ReadBigEndian(bytes, sizeof bytes));
}

// The general case, for integers. Types whose bytes are not one plain integer have a
// specialisation below, and ResourcePreferenceStorage picks among them by its value type.
template <typename T> struct ResourceReader {
    static boost::optional<T> Read(ResType type, SInt16 id, size_t offset, bool currentFileOnly) {
        return ReadBigEndian<T>(type, id, offset, currentFileOnly);
    }
};

template <> struct ResourceReader<bool> {
    static boost::optional<bool> Read(ResType type, SInt16 id, size_t offset, bool currentFileOnly) {
        // Read as a number first, because a direct conversion to bool would turn 2 into true and
        // hide that the byte is not a valid boolean.
        boost::optional<UInt8> byte = ReadBigEndian<UInt8>(type, id, offset, currentFileOnly);
        if (!byte || *byte > 1)
            return boost::none;
        return *byte == 1;
    }
};

template <> struct ResourceReader<Rect> {
    static boost::optional<Rect> Read(ResType type, SInt16 id, size_t offset, bool currentFileOnly) {
        boost::optional<UInt64> all = ReadBigEndian<UInt64>(type, id, offset, currentFileOnly);
        if (!all)
            return boost::none;
        // Index 0 takes the top 16 bits and index 3 the lowest, with shifts of 48, 32, 16 and 0.
        // The bytes 00 0A 00 14 00 64 00 C8 thus give top 10, left 20, bottom 100 and right 200.
        auto side = [&](int index) {
            return static_cast<SInt16>(static_cast<UInt16>(*all >> (48 - 16 * index)));
        };
        return Rect{side(0), side(1), side(2), side(3)};
    }
};

template <> struct ResourceReader<std::string> {
    static boost::optional<std::string> Read(ResType type, SInt16 id, size_t offset, bool currentFileOnly) {
        Handle resource = GetPreferenceResource(type, id, currentFileOnly);
        if (!resource)
            return boost::none;
        const size_t size = size_t(GetHandleSize(resource));
        // An offset past the end is no value, but one exactly at the end is the empty string.
        if (size < offset)
            return boost::none;
        const char* begin = *resource + offset;
        // The search is bounded by the resource's end, since a NUL byte need not be there. In the
        // five bytes "abc", NUL, "x", offset 1 gives "bc".
        const size_t length = size == offset ? 0 : strnlen(begin, size - offset);
        return TranscodeFromMacRoman(std::string(begin, length));
    }
};

// Whether the key is one of the array's strings.
bool ListsKey(CFArrayRef array, CFStringRef key) {
    for (CFIndex i = 0, count = CFArrayGetCount(array); i < count; ++i) {
        CFTypeRef entry = static_cast<CFTypeRef>(CFArrayGetValueAtIndex(array, i));
        // CFEqual compares contents, so a key string made afresh matches the one stored in the
        // list.
        if (CFGetTypeID(entry) == CFStringGetTypeID() && CFEqual(entry, key))
            return true;
    }
    return false;
}

Utilities::CFStringRef KeyString(const char* key) {
    Utilities::CFStringRef string = Utilities::MakeCFString(key);
    // Text that cannot become a string is caught here, because callers pass the result on to the
    // preferences calls without a check.
    QUARN_ASSERT(string);
    return string;
}

} // namespace

std::string unscramble_legacy_password(const std::string& scrambled) {
    std::string result = scrambled;
    // The combining byte grows with the index and wraps at 256: index 0 uses 0x5A, index 1 uses
    // 0x5B and index 166 uses 0. The bytes 0x3B 0x39 therefore give "ab", and a second pass gives
    // them back.
    for (size_t i = 0; i < result.size(); ++i)
        result[i] = char(static_cast<unsigned char>(result[i]) ^
                         static_cast<unsigned char>(kLegacyPasswordStart + i));
    return result;
}

// ------------------------------------------------------------------------------------------------

template <typename T>
CoreFoundationPreferenceStorage<T>::CoreFoundationPreferenceStorage(const char* key,
                                                                    const char* applicationID, bool inSync)
    : mApplicationID(KeyString(applicationID)), mKey(KeyString(key)) {
    // The exclusion list is itself a stored preference, so a key that is to be synced has to be
    // taken out actively: doing nothing would leave an exclusion saved earlier in force.
    if (inSync)
        IncludeInPreferenceSync(key, applicationID);
    else
        ExcludeFromPreferenceSync(key, applicationID);
}

template <typename T> boost::optional<T> CoreFoundationPreferenceStorage<T>::Read() const {
    PropertyListHolder value(CFPreferencesCopyAppValue(mKey.get(), mApplicationID.get()));
    if (value.IsNull())
        return boost::none;
    // The null pointer only selects the overload for T and is never dereferenced.
    return FromPropertyList(value.Get(), static_cast<T*>(nullptr));
}

template <typename T> void CoreFoundationPreferenceStorage<T>::Write(const T& value) const {
    PropertyListHolder list(CreatePropertyList(value));
    // This check must come before the set call, because setting a null value there removes the key
    // instead of storing anything.
    if (list.IsNull())
        ThrowOSError(OSError(memFullErr));
    CFPreferencesSetAppValue(mKey.get(), list.Get(), mApplicationID.get());
}

// The domain logs why it failed; the caller is told by the exception.
template <typename T> void CoreFoundationPreferenceStorage<T>::Synchronize() const {
    if (!CFPreferencesAppSynchronize(mApplicationID.get()))
        ThrowOSError(OSError(ioErr));
}

template <typename T> boost::optional<T> ResourcePreferenceStorage<T>::Read() const {
    return ResourceReader<T>::Read(mResourceType, mResourceID, mOffset, mCurrentFileOnly);
}

boost::optional<std::string> ProxyPasswordPreferenceStorage::Read() const {
    boost::optional<std::string> scrambled = ResourcePreferenceStorage<std::string>::Read();
    if (!scrambled)
        return boost::none;
    return unscramble_legacy_password(*scrambled);
}

void ProxyPasswordPreferenceStorage::Write(const std::string&) const {
    Assert("false", BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
}

namespace {

// Server, account, path, port, protocol and authentication type must equal those that
// SecretPreferenceStorage::Write passes when it adds an item; otherwise a stored secret would not
// be found again.
boost::optional<Utilities::KeychainItemRef> FindSecret(const std::string& key) {
    return Utilities::KeychainItemRef::FindInternetPassword(kApplicationID, key, std::string(), 0, 0, 0);
}

// Logged once a process: after that the user knows, and every later write would say the same.
void LogSecretKeptInMemory(const std::string& key, const std::string& why) {
    // One flag serves all keys, and reads as well as writes, so the log names only the first key
    // that failed.
    static bool logged = false;
    if (logged)
        return;
    logged = true;
    Platform::SystemLogHandle("com.ostrel.quarn", "keychain")
        .Write(Platform::SystemLogType::Error, "The keychain cannot be used for \"" + key + "\" (" + why +
                                                   "); a value set is kept in memory until Quarn quits.");
}

} // namespace

boost::optional<std::string> SecretPreferenceStorage::Read() const {
    boost::optional<Utilities::KeychainItemRef> item = FindSecret(mKey);
    if (!item)
        return boost::none;
    // An item can exist while its password is withheld, so a failure here counts as no value. The
    // lookup above is outside the try, and an error from it reaches the caller.
    try {
        return item->GetPassword();
    } catch (const OSError& error) {
        LogSecretKeptInMemory(mKey, error.what());
        return boost::none;
    }
}

void SecretPreferenceStorage::Write(const std::string& value) const {
    try {
        // Empty text is never stored: the item is deleted, and later reads fall through to the
        // next storage. Having no item to delete is not an error.
        if (value.empty()) {
            if (boost::optional<Utilities::KeychainItemRef> item = FindSecret(mKey))
                item->Delete();
            return;
        }
        boost::optional<Utilities::KeychainItemRef> item = Utilities::KeychainItemRef::AddInternetPassword(
            Utilities::KeychainItemRef::DefaultKeychain(), kApplicationID, mKey, std::string(), 0, 0, 0,
            value, true);
        // Returns normally though nothing was stored, so the caller sees no failure and the log is
        // the only sign of it.
        if (!item) {
            LogSecretKeptInMemory(mKey, "the keychain refused access");
            return;
        }
        mark_keychain_item(item);
    } catch (const OSError& error) {
        // Only these two errors count as having no keychain and end quietly after the log. Any
        // other is rethrown unchanged, so the caller learns that the secret was neither stored nor
        // deleted.
        if (error.GetNumber() != Platform::errSecNotAvailable &&
            error.GetNumber() != Platform::errSecNoDefaultKeychain)
            throw;
        LogSecretKeptInMemory(mKey, error.what());
    }
}

// The variable names a folder, made when missing; a path that still names no folder (it cannot be
// made, or names a file) is no value, so that the stored download folder applies.
template <> boost::optional<Utilities::Alias> EnvironmentPreferenceStorage<Utilities::Alias>::Read() const {
    const char* text = getenv(mVariableName.c_str());
    // An unset variable and an empty one are treated alike.
    if (!text || !*text)
        return boost::none;
    std::string path = text;
    // A relative path is taken from the working directory: with /tmp as that directory, "in/new"
    // becomes "/tmp/in/new". A leading tilde has no special meaning and counts as relative.
    if (path[0] != '/') {
        // Called with a null buffer, getcwd allocates the text itself, hence the free below.
        char* folder = getcwd(nullptr, 0);
        if (!folder)
            return boost::none;
        path = std::string(folder) + "/" + path;
        free(folder);
    }
    struct stat facts {};
    // Only a path that does not exist leads to making folders; other failures, such as a lack of
    // permission, do not. errno is meaningful only because the failed call is tested first.
    const bool missing = ::stat(path.c_str(), &facts) != 0 && errno == ENOENT;
    const bool made = missing && Platform::MakeFolders(path) == noErr;
    try {
        // Built after the attempt to make the folder, so that a new folder can be found. If making
        // it failed, the error caught below decides the outcome.
        Utilities::FileRef folder(path, true);
        if (folder.IsFile())
            return boost::none;
        // Only a folder made by this very call is noted, not one that was already there.
        if (made)
            Platform::NoteMadeFolder(*folder.Get());
        return Utilities::Alias(folder);
    } catch (const OSError& error) {
        // Not finding the file or directory means no value; any other error goes on to the caller.
        if (error.GetNumber() == fnfErr || error.GetNumber() == dirNFErr)
            return boost::none;
        throw;
    }
}

// ------------------------------------------------------------------------------------------------

void ExcludeFromPreferenceSync(const char* key, const char* domain) {
    // The callback captures this holder by value because the edit may be applied only when the
    // domain is first read, after this function has returned.
    Utilities::CFStringRef keyString = KeyString(key);
    Platform::PreferencesDomain::Named(domain).ModifyValue(
        Platform::kPreferenceSyncExcludeKeysKey,
        [keyString](CFPropertyListRef current, CFPropertyListRef* replacement) {
            CFMutableArrayRef keys;
            if (current && CFGetTypeID(current) == CFArrayGetTypeID()) {
                // Returning false leaves the stored list as it is, so constructing the same
                // storage at every launch neither repeats the key nor changes the list.
                if (ListsKey(static_cast<CFArrayRef>(current), keyString.get()))
                    return false;
                keys = CFArrayCreateMutableCopy(nullptr, 0, static_cast<CFArrayRef>(current));
            } else {
                // A missing value, or one that is not an array, is replaced by a new list holding
                // just this key.
                keys = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
            }
            CFArrayAppendValue(keys, keyString.get());
            *replacement = keys;
            return true;
        });
}

void IncludeInPreferenceSync(const char* key, const char* domain) {
    Utilities::CFStringRef keyString = KeyString(key);
    Platform::PreferencesDomain::Named(domain).ModifyValue(
        Platform::kPreferenceSyncExcludeKeysKey,
        [keyString](CFPropertyListRef current, CFPropertyListRef* replacement) {
            // Without a list nothing is excluded, so there is nothing to remove.
            if (!current || CFGetTypeID(current) != CFArrayGetTypeID())
                return false;
            CFArrayRef keys = static_cast<CFArrayRef>(current);
            CFMutableArrayRef kept = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
            bool changed = false;
            for (CFIndex i = 0, count = CFArrayGetCount(keys); i < count; ++i) {
                CFTypeRef entry = static_cast<CFTypeRef>(CFArrayGetValueAtIndex(keys, i));
                // Every match is dropped, not just the first: removing "A" from "A", "B", "A"
                // leaves "B". If no entry is left, an empty array is stored.
                if (CFGetTypeID(entry) == CFStringGetTypeID() && !CFEqual(entry, keyString.get()))
                    CFArrayAppendValue(kept, entry);
                else
                    changed = true;
            }
            if (!changed) {
                // The new array is handed over only when the callback returns true, so here it has
                // to be released.
                CFRelease(kept);
                return false;
            }
            *replacement = kept;
            return true;
        });
}

bool ReadResourceBytes(ResType type, SInt16 id, size_t offset, bool currentFileOnly, void* destination,
                       size_t length) {
    Handle resource = GetPreferenceResource(type, id, currentFileOnly);
    if (!resource)
        return false;
    const size_t size = size_t(GetHandleSize(resource));
    // Compared without forming offset + length, which could wrap.
    if (size < offset || size - offset < length)
        return false;
    // memcpy does not allow a null pointer even for zero bytes, so an empty read skips it.
    if (length > 0)
        std::memcpy(destination, *resource + offset, length);
    return true;
}

// The member bodies are in this source file and the header declares these instantiations extern,
// so other sources link to the ones here. A new value type needs its FromPropertyList and
// CreatePropertyList overloads, a line here and one in the header.
template class CoreFoundationPreferenceStorage<short>;
template class CoreFoundationPreferenceStorage<unsigned short>;
template class CoreFoundationPreferenceStorage<int>;
template class CoreFoundationPreferenceStorage<unsigned int>;
template class CoreFoundationPreferenceStorage<long long>;
template class CoreFoundationPreferenceStorage<double>;
template class CoreFoundationPreferenceStorage<bool>;
template class CoreFoundationPreferenceStorage<std::string>;
template class CoreFoundationPreferenceStorage<Rect>;
template class CoreFoundationPreferenceStorage<Utilities::Alias>;

// Double and Alias are left out: ResourceReader's general case yields an integer, which is the
// form of neither.
template class ResourcePreferenceStorage<short>;
template class ResourcePreferenceStorage<unsigned short>;
template class ResourcePreferenceStorage<int>;
template class ResourcePreferenceStorage<unsigned int>;
template class ResourcePreferenceStorage<long long>;
template class ResourcePreferenceStorage<bool>;
template class ResourcePreferenceStorage<std::string>;
template class ResourcePreferenceStorage<Rect>;

// Read is defined for Alias alone, as a specialisation, so another type would need its own before
// being listed here.
template class EnvironmentPreferenceStorage<Utilities::Alias>;
