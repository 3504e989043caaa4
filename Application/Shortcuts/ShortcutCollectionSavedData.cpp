#include "Application/Shortcuts/ShortcutCollectionSavedData.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "Application/Items/BundleInfo.h"
#include "Application/Shortcuts/LegacyPreferences.h"
#include "Application/Shortcuts/LegacyShortcutLists.h"
#include "Application/Shortcuts/ShortcutCollectionDataFormats.h"
#include "Platform/FileDescriptor.h"
#include "Platform/Forks.h"
#include "Platform/InternetPasswords.h"
#include "Platform/LogFramework.h"
#include "Platform/PreferencesDomain.h"
#include "Utilities/CFHolders.h"
#include "Utilities/Keychain.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/TemporaryItems.h"

const std::string kShortcutsPreferenceKey("Shortcuts v2");
const std::string kPreviousShortcutsPreferenceKey("Shortcuts");
const std::string kShortcutsPreferenceDomain("com.ostrel.Quarn.Shortcuts");
const std::string kRecentConnectionsPreferenceKey("Recent Connections v2");
const std::string kPreviousRecentConnectionsPreferenceKey("Recent Connections");
const std::string kRecentConnectionsPreferenceDomain("com.ostrel.Quarn");
const std::string kLegacyShortcutsFileName("Quarn Shortcuts");
const std::string kDefaultShortcutsInfoKey("com.ostrel.DefaultShortcuts");

namespace {

typedef ShortcutCollectionSavedData SavedData;

const int kNoShortcutList = -31000;
const int kDamagedShortcutList = -31001;

// The file's bytes; OSError -31000 when it cannot be read (a folder, say).
std::string ReadShortcutFile(const Utilities::FileRef& file) {
    std::string bytes;
    try {
        std::ifstream stream(file.GetPath(), std::ios::binary);
        if (stream)
            bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        if (!stream || stream.bad())
            ThrowOSError(OSError(kNoShortcutList));
    } catch (const std::ios_base::failure&) {
        ThrowOSError(OSError(kNoShortcutList));
    }
    return bytes;
}

Utilities::CFTypeRef CopyPreferenceValue(const std::string& key, const std::string& domain) {
    const Utilities::CFStringRef domainString = Utilities::MakeCFString(domain);
    CFPreferencesAppSynchronize(domainString.get());
    return Utilities::CFTypeRef(
        CFPreferencesCopyAppValue(Utilities::MakeCFString(key).get(), domainString.get()), false);
}

// Keeps a damaged value under "<key>.Rescued.<seconds>", unless one of the key's rescue keys
// already holds an equal value: a list that stays damaged is rescued once, not at every launch.
void Rescue(const std::string& key, const std::string& domain, const Utilities::CFTypeRef& value) {
    Platform::PreferencesDomain& preferences = Platform::PreferencesDomain::Named(domain);
    const std::string prefix = key + ".Rescued.";
    const std::vector<std::string> keys = preferences.CopyKeys();
    for (const std::string& existing : keys) {
        if (existing.compare(0, prefix.size(), prefix) != 0)
            continue;
        const Utilities::CFTypeRef rescued(preferences.CopyValue(existing), false);
        if (rescued && CFEqual(rescued.get(), value.get()))
            return;
    }
    // Another value rescued within the same second keeps its key: the next free second is taken.
    long seconds = long(std::time(nullptr));
    std::string rescueKey;
    do
        rescueKey = (boost::format("%1%.Rescued.%2%") % key % seconds++).str();
    while (std::find(keys.begin(), keys.end(), rescueKey) != keys.end());
    const Utilities::CFStringRef domainString = Utilities::MakeCFString(domain);
    CFPreferencesSetAppValue(Utilities::MakeCFString(rescueKey).get(), value.get(), domainString.get());
    CFPreferencesAppSynchronize(domainString.get());
}

// ---------------------------------------------------------------------------------------------
// Writing

constexpr OSType kShortcutListFileType = MakeFourCharCode("QLSX");
constexpr OSType kQuarnCreator = MakeFourCharCode("QRNh");
constexpr FourCharCode kDefaultAuthenticationType = MakeFourCharCode("dflt");

void LogShortcuts(const std::string& text) {
    QUARN_LOG(Platform::Log::Shared(), true, Platform::LogFlag::Warning, "Shortcuts: " + text);
}

// Deletes a new file that did not take its place.
class NewFile {
public:
    explicit NewFile(const Utilities::FileRef& file) : mFile(file) {}
    ~NewFile() {
        if (mFile)
            FSDeleteObject(mFile->Get());
    }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    Utilities::FileRef& Get() { return *mFile; }
    void Keep() { mFile.reset(); }

private:
    boost::optional<Utilities::FileRef> mFile;
};

Utilities::FileRef CreateNewFile(const Utilities::FileRef& folder, const std::string& name) {
    HFSUniStr255 unicode;
    Utilities::ToHFSName(name, unicode);
    FSRef created;
    // Never an item that is there already: whatever it is was not made for this.
    if (const OSErr status = FSCreateFileUnicode(folder.Get(), unicode.length, unicode.unicode,
                                                 kFSCatInfoNone, nullptr, &created, nullptr))
        ThrowOSError(OSError(status));
    return Utilities::FileRef(created, false);
}

// The shortcut list file's new contents, type and creator, all at once: a new file next to it takes
// its place by a rename, so the file holds either its old contents or the new ones. Returns the
// reference of the item now in its place (a link's target, for a link).
Utilities::FileRef ReplaceShortcutFile(const Utilities::FileRef& file, const std::string& bytes) {
    Utilities::FileRef target = file;
    target.ResolveAlias(); // a link keeps pointing at the list
    FSCatalogInfo info;
    target.GetCatalogInfo(info, kFSCatInfoNodeFlags | kFSCatInfoPermissions);
    if (info.nodeFlags & kFSNodeLockedMask)
        ThrowOSError(OSError(fLckdErr));
    // The rename would go through a file that could not be written in place.
    if (access(target.GetPath().c_str(), W_OK) != 0)
        ThrowOSError(OSError(wrPermErr));

    const Utilities::FileRef folder = target.GetParent();
    NewFile replacement(CreateNewFile(folder, "." + Utilities::TemporaryItemName("Shortcuts")));
    {
        Utilities::OpenFork fork(replacement.Get(), fsWrPerm, false);
        fork.Write(bytes);
        if (const OSErr status = FSFlushFork(fork.Get()))
            ThrowOSError(OSError(status));
    }
    FSCatalogInfo permissions;
    permissions.permissions = info.permissions;
    if (const OSErr status = FSSetCatalogInfo(replacement.Get().Get(), kFSCatInfoPermissions, &permissions))
        ThrowOSError(OSError(status));
    replacement.Get().SetTypeAndCreator(kQuarnCreator, kShortcutListFileType);

    Utilities::ReplaceItem(target, replacement.Get());
    replacement.Keep();
    // The rename itself reaches the disk with the folder.
    const Platform::FileDescriptor folderFd(
        open(folder.GetPath().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd.Valid() || fsync(folderFd.Get()) != 0)
        LogShortcuts("the folder of a saved shortcut list could not be flushed to disk");
    return target;
}

Utilities::FileRef WriteListFile(const ShortcutCollectionPtr& collection,
                                 const ShortcutCollectionPreferencesPtr& preferences,
                                 const Utilities::FileRef& file, SavedData::PasswordsResult& passwords) {
    const Utilities::required_ptr<ShortcutCollection> list(collection);
    const Utilities::required_ptr<ShortcutCollectionPreferences> settings(preferences);
    // Made first: a list that cannot be written touches neither the keychain nor the file.
    const std::string bytes = ShortcutListFormat::ToFileData(*list, *settings);
    passwords = SavedData::SavePasswordsToKeychain(collection);
    return ReplaceShortcutFile(file, bytes);
}

void SetPreference(const std::string& key, const std::string& domain, const Utilities::CFTypeRef& value) {
    const Utilities::CFStringRef domainString = Utilities::MakeCFString(domain);
    CFPreferencesSetAppValue(Utilities::MakeCFString(key).get(), value.get(), domainString.get());
    ExcludeFromPreferenceSync(key.c_str(), domain.c_str());
    // The domain logs why; it writes the value again at its next synchronise.
    if (!CFPreferencesAppSynchronize(domainString.get()))
        ThrowOSError(OSError(ioErr));
}

// The keychain's answers that refuse without an error: the user cancelled, or was denied.
bool IsRefusal(OSStatus status) {
    return status == Platform::errSecUserCanceled || status == Platform::errSecAuthFailed ||
           status == Platform::errSecOperationAuthDenied;
}

bool IsUnavailable(OSStatus status) {
    return status == Platform::errSecNotAvailable || status == Platform::errSecNoDefaultKeychain;
}

// Names the account, never the password.
std::string Describe(const ShortcutListFormat::StoredPassword& stored) {
    return "account \"" + stored.account + "\" on " + stored.server + " port " + std::to_string(stored.port);
}

enum class EStoreOutcome { stored, unchanged, kept, refused };

EStoreOutcome StorePassword(const Utilities::KeychainRef& keychain,
                            const ShortcutListFormat::StoredPassword& stored, bool typed) {
    using Utilities::KeychainItemRef;
    // Looked for first: the service would replace an item of the same attributes without a word.
    const boost::optional<KeychainItemRef> found = KeychainItemRef::FindInternetPassword(
        stored.server, stored.account, stored.path, stored.port, stored.protocol, kDefaultAuthenticationType);
    if (!found || found->IsSuggestion()) {
        // The add looks again and refuses an item that is there after all (errSecDuplicateItem).
        try {
            const boost::optional<KeychainItemRef> added = KeychainItemRef::AddInternetPassword(
                keychain, stored.server, stored.account, stored.path, stored.port, stored.protocol,
                kDefaultAuthenticationType, stored.password, false);
            if (!added)
                return EStoreOutcome::refused;
            mark_keychain_item(added);
            return EStoreOutcome::stored;
        } catch (const OSError& error) {
            if (error.GetNumber() != Platform::errSecDuplicateItem)
                throw;
            LogShortcuts("the keychain already holds a password of the " + Describe(stored) +
                         "; it was kept, and the list's was not stored");
            return EStoreOutcome::kept;
        }
    }
    const boost::optional<std::string> current = found->GetPassword();
    if (current && *current == stored.password)
        return EStoreOutcome::unchanged;
    // A stored empty password holds nothing to keep.
    if (!typed && (!current || !current->empty())) {
        LogShortcuts("the keychain's password of the " + Describe(stored) +
                     (current ? " differs from the list's" : " could not be read") +
                     "; it was kept, and the list's, not typed in Quarn, was not stored");
        return EStoreOutcome::kept;
    }
    const OSStatus status = Platform::KeychainItemSetPassword(found->Get(), stored.password);
    if (IsRefusal(status))
        return EStoreOutcome::refused;
    if (status != Platform::errSecSuccess)
        ThrowOSError(OSError(status));
    mark_keychain_item(found);
    return EStoreOutcome::stored;
}

} // namespace

SavedData::ShortcutCollectionSavedData(EFormat inFormat, const Utilities::FileRef& file,
                                       const ShortcutCollectionPtr& collection,
                                       const ShortcutCollectionPreferencesPtr& preferences)
    : mFormat(inFormat), mOrigin(Origin(file)), mCollection(collection), mPreferences(preferences) {
    // A ".plist" file is accepted too: it is read-only, and File gives nothing for it.
    QUARN_ASSERT(inFormat == format_ImportedInterarchyBookmarks or
                 inFormat == format_QuarnShortcutListXMLFile or inFormat == format_QuarnShortcutListFile or
                 inFormat == format_AnarchieBookmarkListFile or inFormat == format_AnarchieBookmarkFile or
                 inFormat == format_CFPreferencesFile or inFormat == format_RecentConnectionsPreferencesFile);
}

SavedData::ShortcutCollectionSavedData(EFormat inFormat, const std::string& key, const std::string& domain,
                                       const ShortcutCollectionPtr& collection,
                                       const ShortcutCollectionPreferencesPtr& preferences)
    : mFormat(inFormat), mOrigin(Origin(PreferenceOrigin(key, domain))), mCollection(collection),
      mPreferences(preferences) {
    QUARN_ASSERT(inFormat == format_CFPreferences or inFormat == format_RecentConnectionsCFPreferences);
}

SavedData::ShortcutCollectionSavedData(EFormat inFormat, const ShortcutCollectionPtr& collection,
                                       const ShortcutCollectionPreferencesPtr& preferences)
    : mFormat(inFormat), mCollection(collection), mPreferences(preferences) {
    QUARN_ASSERT(inFormat == format_ImportedTransmitFavorites or inFormat == format_QuarnBuiltins);
}

boost::optional<Utilities::FileRef> SavedData::File() const {
    if (mFormat > format_AnarchieBookmarkFile || !mOrigin)
        return boost::none;
    return boost::get<Utilities::FileRef>(*mOrigin);
}

bool SavedData::IsReadOnlyFormat(EFormat format) {
    return format != format_QuarnShortcutListXMLFile && format != format_QuarnShortcutListFile &&
           format != format_CFPreferences && format != format_RecentConnectionsCFPreferences;
}

SavedData::EFormat SavedData::OutputFormat() const {
    QUARN_ASSERT(not IsReadOnlyFormat());
    return mFormat == format_QuarnShortcutListFile ? format_QuarnShortcutListXMLFile : mFormat;
}

ShortcutCollectionSavedDataPtr SavedData::FromFile(const Utilities::FileRef& file) {
    switch (file.GetType()) {
    case MakeFourCharCode("AURL"):
        return FromAnarchieBookmarkFile(file);
    case MakeFourCharCode("QLST"):
        return FromQuarnShortcutListFile(file);
    case MakeFourCharCode("ALST"):
        return FromAnarchieBookmarkListFile(file);
    default:
        if (GetExtension(file.GetName()) == "plist")
            return FromCFPreferencesFile(file);
        return FromQuarnShortcutListXMLFile(file);
    }
}

ShortcutCollectionSavedDataPtr SavedData::FromQuarnShortcutListFile(const Utilities::FileRef& file) {
    return LegacyShortcutLists::FromQuarnShortcutListFile(file);
}

ShortcutCollectionSavedDataPtr SavedData::FromAnarchieBookmarkFile(const Utilities::FileRef& file) {
    return LegacyShortcutLists::FromAnarchieBookmarkFile(file);
}

ShortcutCollectionSavedDataOptionalPtr
SavedData::FromRecentConnectionsPreferencesFile(const Utilities::FileRef& file) {
    return LegacyShortcutLists::FromRecentConnectionsPreferencesFile(file);
}

namespace {

// The first of the legacy files of that name that the reader reads; an exception in one is
// logged and the next is tried.
template <typename Read>
ShortcutCollectionSavedDataOptionalPtr FirstLegacyFileThatReads(const std::string& name, Read read) {
    for (const Utilities::FileRef& file : LegacyShortcutLists::FindLegacyPreferencesFiles(name)) {
        try {
            if (const ShortcutCollectionSavedDataOptionalPtr found = read(file))
                return found;
        } catch (...) {
            LogCurrentException();
        }
    }
    return ShortcutCollectionSavedDataOptionalPtr();
}

// The first key of the two that holds a value; an exception is logged and ends the search.
template <typename Read>
ShortcutCollectionSavedDataOptionalPtr FirstKeyThatHolds(const std::string& key,
                                                         const std::string& previousKey,
                                                         const std::string& domain, Read read) {
    try {
        if (const ShortcutCollectionSavedDataOptionalPtr found = read(key, domain))
            return found;
        return read(previousKey, domain);
    } catch (...) {
        LogCurrentException();
    }
    return ShortcutCollectionSavedDataOptionalPtr();
}

} // namespace

ShortcutCollectionSavedDataPtr SavedData::FromUserPreferences() {
    ShortcutCollectionSavedDataOptionalPtr found =
        FirstKeyThatHolds(kShortcutsPreferenceKey, kPreviousShortcutsPreferenceKey,
                          kShortcutsPreferenceDomain, &FromCFPreferences);
    if (!found)
        found = FirstLegacyFileThatReads(kLegacyShortcutsFileName, [](const Utilities::FileRef& file) {
            return FromQuarnShortcutListFile(file).get_shared();
        });
    if (!found)
        found = FromBuiltIns().get_shared();
    return ShortcutCollectionSavedDataPtr(new ShortcutCollectionSavedData(
        format_CFPreferences, kShortcutsPreferenceKey, kShortcutsPreferenceDomain, found->Collection(),
        found->Preferences()));
}

ShortcutCollectionSavedDataPtr SavedData::RecentConnectionsFromUserPreferences() {
    ShortcutCollectionSavedDataOptionalPtr found =
        FirstKeyThatHolds(kRecentConnectionsPreferenceKey, kPreviousRecentConnectionsPreferenceKey,
                          kRecentConnectionsPreferenceDomain, &FromRecentConnectionsCFPreferences);
    if (!found)
        found = FirstLegacyFileThatReads(LegacyPreferencesFileName(), &FromRecentConnectionsPreferencesFile);
    const ShortcutCollectionPtr collection =
        found ? found->Collection() : boost::make_shared<ShortcutCollection>(std::string());
    const ShortcutCollectionPreferencesPtr preferences =
        found ? found->Preferences() : boost::make_shared<ShortcutCollectionPreferences>();
    return ShortcutCollectionSavedDataPtr(new ShortcutCollectionSavedData(
        format_RecentConnectionsCFPreferences, kRecentConnectionsPreferenceKey,
        kRecentConnectionsPreferenceDomain, collection, preferences));
}

ShortcutCollectionSavedDataPtr SavedData::FromAnarchieBookmarkListFile(const Utilities::FileRef&) {
    QUARN_ASSERT(false);
}

ShortcutCollectionSavedDataPtr SavedData::FromQuarnShortcutListXMLFile(const Utilities::FileRef& file) {
    const ShortcutList list = ShortcutListFormat::FromFileData(ReadShortcutFile(file));
    return ShortcutCollectionSavedDataPtr(
        new ShortcutCollectionSavedData(format_QuarnShortcutListXMLFile, file, list.first, list.second));
}

ShortcutCollectionSavedDataPtr SavedData::FromCFPreferencesFile(const Utilities::FileRef& file) {
    const Utilities::CFTypeRef propertyList =
        ShortcutListFormat::PropertyListFromFileData(ReadShortcutFile(file));
    if (CFGetTypeID(propertyList.get()) != CFDictionaryGetTypeID())
        ThrowOSError(OSError(kDamagedShortcutList));
    const CFDictionaryRef dictionary = static_cast<CFDictionaryRef>(propertyList.get());
    const void* value =
        CFDictionaryGetValue(dictionary, Utilities::MakeCFString(kShortcutsPreferenceKey).get());
    if (!value)
        value =
            CFDictionaryGetValue(dictionary, Utilities::MakeCFString(kPreviousShortcutsPreferenceKey).get());
    if (!value)
        ThrowOSError(OSError(kDamagedShortcutList));
    const ShortcutList list = FromPropertyList(Utilities::CFTypeRef(static_cast<CFTypeRef>(value)));
    return ShortcutCollectionSavedDataPtr(
        new ShortcutCollectionSavedData(format_CFPreferencesFile, file, list.first, list.second));
}

SavedData::ShortcutList SavedData::FromPropertyList(const Utilities::CFTypeRef& inPropertyList) {
    return ShortcutListFormat::FromPropertyList(inPropertyList);
}

SavedData::ShortcutList SavedData::FromBuiltInPropertyList(const Utilities::CFTypeRef& inPropertyList) {
    return ShortcutListFormat::FromShortcutArray(inPropertyList);
}

ShortcutCollectionSavedDataOptionalPtr SavedData::FromCFPreferences(const std::string& key,
                                                                    const std::string& domain) {
    const Utilities::CFTypeRef value = CopyPreferenceValue(key, domain);
    if (!value)
        return ShortcutCollectionSavedDataOptionalPtr();
    try {
        const ShortcutList list = FromPropertyList(value);
        return boost::make_shared<ShortcutCollectionSavedData>(format_CFPreferences, key, domain, list.first,
                                                               list.second);
    } catch (...) {
        Rescue(key, domain, value);
        throw;
    }
}

ShortcutCollectionSavedDataPtr SavedData::FromBuiltIns() {
    const Whisper::MCFObject<CFTypeRef> value = CopyMainBundleInfoValue(kDefaultShortcutsInfoKey);
    const ShortcutList list =
        FromBuiltInPropertyList(value ? Utilities::CFTypeRef(value.Get()) : Utilities::CFTypeRef());
    return ShortcutCollectionSavedDataPtr(
        new ShortcutCollectionSavedData(format_QuarnBuiltins, list.first, list.second));
}

ShortcutCollectionSavedDataOptionalPtr
SavedData::FromRecentConnectionsCFPreferences(const std::string& key, const std::string& domain) {
    const Utilities::CFTypeRef value = CopyPreferenceValue(key, domain);
    if (!value)
        return ShortcutCollectionSavedDataOptionalPtr();
    const ShortcutList list = ShortcutListFormat::FromShortcutArray(value);
    return boost::make_shared<ShortcutCollectionSavedData>(format_RecentConnectionsCFPreferences, key, domain,
                                                           list.first, list.second);
}

// ---------------------------------------------------------------------------------------------
// Writers

SavedData::PasswordsResult SavedData::Save() {
    const EFormat output = OutputFormat();
    const auto write = [&]() -> ShortcutCollectionSavedDataPtr {
        if (output == format_QuarnShortcutListXMLFile) {
            const boost::optional<Utilities::FileRef> file = File();
            if (!file)
                Assert("this->is_initialized()", BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
            return SaveToQuarnShortcutListXMLFile(Collection(), Preferences(), *file);
        }
        const PreferenceOrigin& origin = boost::get<PreferenceOrigin>(*mOrigin);
        if (output == format_CFPreferences)
            return SaveToCFPreferences(Collection(), Preferences(), origin.first, origin.second);
        return SaveToRecentConnectionsCFPreferences(Collection(), origin.first, origin.second);
    };
    const ShortcutCollectionSavedDataPtr saved = write();
    *this = *saved;
    return mPasswordsResult;
}

ShortcutCollectionSavedDataPtr SavedData::Save(EFormat format, const Utilities::FileRef& file) const {
    QUARN_ASSERT(not IsReadOnlyFormat());
    if (format == format_QuarnShortcutListXMLFile)
        return SaveToQuarnShortcutListXMLFile(Collection(), Preferences(), file);
    if (format == format_QuarnShortcutListFile) {
        const boost::optional<Utilities::FileRef> origin = File();
        if (!origin)
            Assert("this->is_initialized()", BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
        return SaveToQuarnShortcutListFile(Collection(), Preferences(), *origin);
    }
    QUARN_ASSERT(false);
}

ShortcutCollectionSavedDataPtr
SavedData::SaveToQuarnShortcutListXMLFile(const ShortcutCollectionPtr& collection,
                                          const ShortcutCollectionPreferencesPtr& preferences,
                                          const Utilities::FileRef& file) {
    PasswordsResult passwords;
    const Utilities::FileRef written = WriteListFile(collection, preferences, file, passwords);
    ShortcutCollectionSavedDataPtr saved(
        new ShortcutCollectionSavedData(format_QuarnShortcutListXMLFile, written, collection, preferences));
    saved->mPasswordsResult = passwords;
    return saved;
}

ShortcutCollectionSavedDataPtr SavedData::SaveToQuarnShortcutListFile(const ShortcutCollectionPtr&,
                                                                      const ShortcutCollectionPreferencesPtr&,
                                                                      const Utilities::FileRef&) {
    QUARN_ASSERT(false);
}

SavedData::PasswordsResult
SavedData::WriteQuarnShortcutListXMLFile(const ShortcutCollectionPtr& collection,
                                         const ShortcutCollectionPreferencesPtr& preferences,
                                         const Utilities::FileRef& file) {
    PasswordsResult passwords;
    WriteListFile(collection, preferences, file, passwords);
    return passwords;
}

ShortcutCollectionSavedDataPtr
SavedData::SaveToCFPreferences(const ShortcutCollectionPtr& collection,
                               const ShortcutCollectionPreferencesPtr& preferences, const std::string& key,
                               const std::string& domain) {
    const Utilities::CFTypeRef value = ToPropertyList(collection, preferences);
    const PasswordsResult passwords = SavePasswordsToKeychain(collection);
    SetPreference(key, domain, value);
    ShortcutCollectionSavedDataPtr saved(
        new ShortcutCollectionSavedData(format_CFPreferences, key, domain, collection, preferences));
    saved->mPasswordsResult = passwords;
    return saved;
}

ShortcutCollectionSavedDataPtr
SavedData::SaveToRecentConnectionsCFPreferences(const ShortcutCollectionPtr& collection,
                                                const std::string& key, const std::string& domain) {
    SetPreference(key, domain, ToShortcutArray(collection));
    return ShortcutCollectionSavedDataPtr(
        new ShortcutCollectionSavedData(format_RecentConnectionsCFPreferences, key, domain, collection,
                                        boost::make_shared<ShortcutCollectionPreferences>()));
}

Utilities::CFTypeRef SavedData::ToPropertyList(const ShortcutCollectionPtr& collection,
                                               const ShortcutCollectionPreferencesPtr& preferences) {
    return ShortcutListFormat::ToPropertyList(
        *Utilities::required_ptr<ShortcutCollection>(collection),
        *Utilities::required_ptr<ShortcutCollectionPreferences>(preferences));
}

Utilities::CFTypeRef SavedData::ToShortcutArray(const ShortcutCollectionPtr& collection) {
    return ShortcutListFormat::ToShortcutArray(*Utilities::required_ptr<ShortcutCollection>(collection));
}

SavedData::PasswordsResult SavedData::SavePasswordsToKeychain(const ShortcutCollectionPtr& collection) {
    PasswordsResult result;
    boost::optional<Utilities::KeychainRef> keychain;
    for (const ShortcutPtr& shortcut : Utilities::required_ptr<ShortcutCollection>(collection)->Shortcuts()) {
        const boost::optional<ShortcutListFormat::StoredPassword> stored =
            ShortcutListFormat::PasswordToStore(*shortcut);
        // An empty password is how an address with a user name and no password reads back.
        if (!stored || stored->password.empty())
            continue;
        if (result.status != 0) {
            ++result.notStored;
            continue;
        }
        try {
            if (!keychain)
                keychain = Utilities::KeychainItemRef::DefaultKeychain();
            switch (StorePassword(*keychain, *stored, shortcut->IsPasswordTyped())) {
            case EStoreOutcome::stored:
                ++result.stored;
                shortcut->SetPasswordTyped(false);
                break;
            case EStoreOutcome::unchanged:
                ++result.unchanged;
                shortcut->SetPasswordTyped(false);
                break;
            case EStoreOutcome::kept:
                ++result.kept;
                break;
            case EStoreOutcome::refused:
                ++result.notStored;
                result.status = Platform::errSecUserCanceled;
                break;
            }
        } catch (const OSError& error) {
            if (!IsUnavailable(error.GetNumber()))
                throw;
            ++result.notStored;
            result.status = Platform::errSecNotAvailable;
        }
    }
    if (result.notStored)
        LogShortcuts(std::to_string(result.notStored) + " password(s) of the list \"" + collection->Name() +
                     "\" were not stored: " + OSError(result.status).what() +
                     "; the list is saved without them");
    return result;
}
