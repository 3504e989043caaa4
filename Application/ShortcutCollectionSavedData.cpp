#include "Application/ShortcutCollectionSavedData.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>

#include "Application/BundleInfo.h"
#include "Application/ShortcutCollectionDataFormats.h"
#include "Platform/PreferencesDomain.h"
#include "Utilities/CoreFoundation.h"

const std::string kShortcutsPreferenceKey("Shortcuts v2");
const std::string kPreviousShortcutsPreferenceKey("Shortcuts");
const std::string kShortcutsPreferenceDomain("com.ostrel.Quarn.Shortcuts");
const std::string kRecentConnectionsPreferenceKey("Recent Connections v2");
const std::string kPreviousRecentConnectionsPreferenceKey("Recent Connections");
const std::string kRecentConnectionsPreferenceDomain("com.ostrel.Quarn");
const std::string kLegacyShortcutsFileName("Quarn Shortcuts");
const std::string kLegacyPreferencesFileName("Quarn Prefs");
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
