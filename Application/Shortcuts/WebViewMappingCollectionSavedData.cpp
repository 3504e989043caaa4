#include "Application/Shortcuts/WebViewMappingCollectionSavedData.h"

#include <string>
#include <vector>

#include <boost/current_function.hpp>
#include <boost/make_shared.hpp>
#include <boost/serialization/vector.hpp>

#include "Application/Items/BundleInfo.h"
#include "Platform/LogFramework.h"
#include "Platform/PreferencesDomain.h"
#include "Utilities/serialization/plist_iarchive.h"
#include "Utilities/serialization/plist_oarchive.h"

const char* const kWebViewMappingsPreferenceKey = "WebViewMappings";
const char* const kWebViewMappingsPreferenceDomain = "com.ostrel.Quarn";
const char* const kDefaultWebViewMappingsInfoKey = "com.ostrel.DefaultWebViewMappings";

namespace {

using boost::serialization::make_nvp;

// The stored form of one mapping, class version 0 (no metadata).
struct StoredMapping {
    std::string ftpURL;
    std::string webURL;

    template <class Archive> void serialize(Archive& archive, const unsigned int) {
        archive& make_nvp("Quarn URL", ftpURL);
        archive& make_nvp("Web URL", webURL);
    }
};

WebViewMappingCollectionPtr CopyOf(const WebViewMappingCollectionPtr& collection) {
    return boost::make_shared<WebViewMappingCollection>(*collection);
}

// The texts are not logged: an entry that does not parse may still hold a password.
void LogSkippedMapping(std::size_t position, const std::string& why) {
    QUARN_LOG(Platform::Log::Shared(), true, Platform::LogFlag::Warning,
              "Web mappings: skipped stored mapping " + std::to_string(position + 1) + ": " + why);
}

} // namespace

WebViewMappingCollectionSavedData::WebViewMappingCollectionSavedData(
    EFormat inFormat, const std::string& key, const std::string& domain,
    const WebViewMappingCollectionPtr& collection, const UnreadableMappingList& unreadable)
    : mFormat(inFormat), mOrigin(Origin(PreferenceOrigin(key, domain))), mCollection(collection),
      mUnreadable(unreadable) {
    QUARN_ASSERT(inFormat == format_CFPreferences);
    QUARN_ASSERT(collection);
    mSnapshot = CopyOf(collection);
}

WebViewMappingCollectionSavedData::WebViewMappingCollectionSavedData(
    EFormat inFormat, const WebViewMappingCollectionPtr& collection)
    : mFormat(inFormat), mCollection(collection) {
    QUARN_ASSERT(inFormat == format_QuarnBuiltins);
    QUARN_ASSERT(collection);
    mSnapshot = CopyOf(collection);
}

WebViewMappingCollectionPtr
WebViewMappingCollectionSavedData::FromPropertyList(const Utilities::CFTypeRef& inPropertyList,
                                                    UnreadableMappingList* unreadable) {
    QUARN_ASSERT(inPropertyList);
    Utilities::serialization::plist_iarchive archive(inPropertyList);
    std::vector<StoredMapping> stored;
    archive >> make_nvp("Mappings", stored);
    std::vector<Utilities::required_ptr<WebViewMapping>> mappings;
    mappings.reserve(stored.size());
    const Utilities::TextEncodingList encodings(Utilities::encodingUTF8);
    for (std::size_t position = 0; position < stored.size(); ++position) {
        const StoredMapping& mapping = stored[position];
        try {
            mappings.push_back(Utilities::required_ptr<WebViewMapping>(
                new WebViewMapping(mapping.ftpURL, mapping.webURL, encodings, false)));
        } catch (const RemoteItemSpec::URLParseError& error) {
            LogSkippedMapping(position, error.what());
            if (unreadable)
                unreadable->push_back(UnreadableMapping{mapping.ftpURL, mapping.webURL, error.what()});
        }
    }
    return boost::make_shared<WebViewMappingCollection>(mappings);
}

Utilities::CFTypeRef
WebViewMappingCollectionSavedData::ToPropertyList(const WebViewMappingCollection& collection,
                                                  const UnreadableMappingList& unreadable) {
    std::vector<StoredMapping> stored;
    const WebViewMappingCollection::SortOrder listOrder(WebViewMappingCollection::sort_None, false);
    for (int index = 0; index < collection.Count(); ++index) {
        const WebViewMappingPtr mapping = collection.Item(index, listOrder);
        stored.push_back(StoredMapping{mapping->FTPURL(), mapping->WebURL()});
    }
    for (const UnreadableMapping& entry : unreadable)
        stored.push_back(StoredMapping{entry.ftpURL, entry.webURL});
    Utilities::serialization::plist_oarchive archive(Utilities::serialization::rep_Array);
    archive << make_nvp("Mappings", stored);
    return archive.GetPropertyList();
}

WebViewMappingCollectionSavedDataPtr
WebViewMappingCollectionSavedData::FromCFPreferences(const std::string& key, const std::string& domain) {
    const Utilities::CFStringRef keyString = Utilities::MakeCFString(key);
    const Utilities::CFStringRef domainString = Utilities::MakeCFString(domain);
    CFPreferencesAppSynchronize(domainString.get());
    const Utilities::CFTypeRef value(CFPreferencesCopyAppValue(keyString.get(), domainString.get()), false);
    if (!value)
        return WebViewMappingCollectionSavedDataPtr();
    UnreadableMappingList unreadable;
    const WebViewMappingCollectionPtr collection = FromPropertyList(value, &unreadable);
    return boost::make_shared<WebViewMappingCollectionSavedData>(format_CFPreferences, key, domain,
                                                                 collection, unreadable);
}

WebViewMappingCollectionSavedDataPtr WebViewMappingCollectionSavedData::FromUserPreferences() {
    WebViewMappingCollectionSavedDataPtr saved =
        FromCFPreferences(kWebViewMappingsPreferenceKey, kWebViewMappingsPreferenceDomain);
    if (!saved)
        saved = boost::make_shared<WebViewMappingCollectionSavedData>(
            format_CFPreferences, kWebViewMappingsPreferenceKey, kWebViewMappingsPreferenceDomain,
            boost::make_shared<WebViewMappingCollection>());
    return saved;
}

WebViewMappingCollectionSavedDataPtr WebViewMappingCollectionSavedData::FromBuiltins() {
    const Whisper::MCFObject<CFTypeRef> value = CopyMainBundleInfoValue(kDefaultWebViewMappingsInfoKey);
    const WebViewMappingCollectionPtr read =
        FromPropertyList(Utilities::CFTypeRef(value.IsNull() ? nullptr : value.Get()));
    // A built-in is applied only through its concrete mapping for an item, which one without the
    // marker does not have.
    std::vector<Utilities::required_ptr<WebViewMapping>> builtins;
    const WebViewMappingCollection::SortOrder listOrder(WebViewMappingCollection::sort_None, false);
    for (int index = 0; index < read->Count(); ++index) {
        const WebViewMappingPtr mapping = read->Item(index, listOrder);
        if (mapping->HasUserNameMarker())
            builtins.push_back(mapping);
        else
            QUARN_LOG(Platform::Log::Shared(), true, Platform::LogFlag::Warning,
                      "Web mappings: skipped built-in mapping " + mapping->FTPURL() +
                          " without the user-name marker");
    }
    return boost::make_shared<WebViewMappingCollectionSavedData>(
        format_QuarnBuiltins, boost::make_shared<WebViewMappingCollection>(builtins));
}

WebViewMappingCollectionSavedDataPtr
WebViewMappingCollectionSavedData::SaveToCFPreferences(const WebViewMappingCollectionPtr& collection,
                                                       const std::string& key, const std::string& domain,
                                                       const UnreadableMappingList& unreadable) {
    const Utilities::CFStringRef keyString = Utilities::MakeCFString(key);
    const Utilities::CFStringRef domainString = Utilities::MakeCFString(domain);
    const Utilities::CFTypeRef propertyList = ToPropertyList(*collection, unreadable);
    CFPreferencesSetAppValue(keyString.get(), propertyList.get(), domainString.get());
    // A failure is logged by the domain, which writes the value again at its next synchronise.
    CFPreferencesAppSynchronize(domainString.get());
    return boost::make_shared<WebViewMappingCollectionSavedData>(format_CFPreferences, key, domain,
                                                                 collection, unreadable);
}

WebViewMappingCollectionSavedData::EFormat WebViewMappingCollectionSavedData::OutputFormat() const {
    QUARN_ASSERT(not IsReadOnlyFormat());
    return format_CFPreferences;
}

void WebViewMappingCollectionSavedData::Save() {
    OutputFormat();
    if (!mOrigin)
        Assert("this->is_initialized()", BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
    const PreferenceOrigin& origin = boost::get<PreferenceOrigin>(*mOrigin);
    const WebViewMappingCollectionSavedDataPtr saved =
        SaveToCFPreferences(mCollection, origin.first, origin.second, mUnreadable);
    mFormat = saved->mFormat;
    mOrigin = saved->mOrigin;
    mCollection = saved->mCollection;
    mSnapshot = saved->mSnapshot;
    mUnreadable = saved->mUnreadable;
}

void WebViewMappingCollectionSavedData::RemoveUnreadableMapping(int index) {
    QUARN_ASSERT(index >= 0 && std::size_t(index) < mUnreadable.size());
    mUnreadable.erase(mUnreadable.begin() + index);
}
