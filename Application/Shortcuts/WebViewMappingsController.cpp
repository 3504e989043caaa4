#include "Application/Shortcuts/WebViewMappingsController.h"

#include <utility>

namespace {

const WebViewMappingCollection::SortOrder kListOrder(WebViewMappingCollection::sort_None, false);

std::function<void()>& Refresher() {
    static std::function<void()> refresher;
    return refresher;
}

} // namespace

void RefreshPreferencesWebViewMappings() {
    if (Refresher())
        Refresher()();
}

std::function<void()> SetPreferencesWebViewMappingsRefresher(std::function<void()> refresher) {
    std::swap(Refresher(), refresher);
    return refresher;
}

Utilities::required_ptr<WebViewMappingsController> WebViewMappingsController::Get() {
    static const Utilities::required_ptr<WebViewMappingsController> instance(new WebViewMappingsController);
    return instance;
}

void WebViewMappingsController::LoadMappings() {
    if (!mBuiltinMappings)
        mBuiltinMappings = WebViewMappingCollectionSavedData::FromBuiltins();
    if (!mUserMappings)
        mUserMappings = WebViewMappingCollectionSavedData::FromUserPreferences();
}

WebViewMappingOptionalPtr
WebViewMappingsController::FindMapping(const boost::shared_ptr<const RemoteItemSpec>& item, bool ftpToWeb,
                                       bool* derived) {
    LoadMappings();
    if (derived)
        *derived = false;
    if (WebViewMappingPtr user = mUserMappings->Collection()->BestMatch(item, ftpToWeb))
        return user;
    const WebViewMappingPtr builtin = mBuiltinMappings->Collection()->BestMatch(item, ftpToWeb);
    if (!builtin)
        return WebViewMappingOptionalPtr();
    // The built-ins all carry the marker, and the one that mapped the item has a concrete form;
    // it is the caller's to add it to the user's list (AddMapping) when the user wants it.
    const WebViewMappingPtr concrete = builtin->Instantiate(item, ftpToWeb);
    if (concrete && derived)
        *derived = true;
    return concrete;
}

WebViewMappingOptionalPtr
WebViewMappingsController::MappingForFTPItem(const boost::shared_ptr<const RemoteItemSpec>& item,
                                             bool* derived) {
    return FindMapping(item, true, derived);
}

RemoteItemSpecPtr WebViewMappingsController::MapItem(const boost::shared_ptr<const RemoteItemSpec>& item,
                                                     bool ftpToWeb) {
    const WebViewMappingOptionalPtr mapping = FindMapping(item, ftpToWeb);
    if (!mapping)
        return RemoteItemSpecPtr();
    return mapping->Map(item, nullptr, ftpToWeb);
}

RemoteItemSpecPtr
WebViewMappingsController::WebItemForFTPItem(const boost::shared_ptr<const RemoteItemSpec>& item) {
    return MapItem(item, true);
}

RemoteItemSpecPtr
WebViewMappingsController::FTPItemForWebItem(const boost::shared_ptr<const RemoteItemSpec>& item) {
    return MapItem(item, false);
}

RemoteItemSpecPtr WebViewMappingsController::FTPItemForURL(const std::string& url,
                                                           const Utilities::TextEncodingList& encodings) {
    if (RemoteItemSpecPtr server =
            RemoteItemSpec::TryCreateFromURL(url, encodings, SecurityOptionsOptionalPtr(), {}))
        return server;
    const RemoteItemSpecPtr web = RemoteItemSpec::TryCreateFromURL(
        url, encodings, SecurityOptionsOptionalPtr(), IProtocol::GetWebProtocols());
    if (!web)
        return RemoteItemSpecPtr();
    return FTPItemForWebItem(web);
}

void WebViewMappingsController::AddMapping(const Utilities::required_ptr<WebViewMapping>& mapping) {
    LoadMappings();
    const WebViewMappingCollectionPtr& collection = mUserMappings->Collection();
    if (collection->FindItem(*mapping))
        return;
    collection->AddItem(mapping);
    mUserMappings->Save();
    RefreshPreferencesWebViewMappings();
}

void WebViewMappingsController::ReplaceMapping(const Utilities::required_ptr<WebViewMapping>& oldMapping,
                                               const Utilities::required_ptr<WebViewMapping>& newMapping) {
    LoadMappings();
    const WebViewMappingCollectionPtr& collection = mUserMappings->Collection();
    for (WebViewMappingPtr equal = collection->FindItem(*oldMapping);
         equal && equal != oldMapping.get_shared(); equal = collection->FindItem(*oldMapping)) {
        collection->EraseItem(equal);
        mUserMappings->Save();
    }
    // The old object itself stays where it is even when the new mapping has its texts: an edit
    // that changes nothing must not move the mapping to the end of the list.
    const auto equalToNewOtherThanOld = [&]() {
        for (int index = 0; index < collection->Count(); ++index) {
            const WebViewMappingPtr entry = collection->Item(index, kListOrder);
            if (entry != oldMapping.get_shared() && entry->FTPURL() == newMapping->FTPURL() &&
                entry->WebURL() == newMapping->WebURL())
                return entry;
        }
        return WebViewMappingPtr();
    };
    for (WebViewMappingPtr equal = equalToNewOtherThanOld(); equal; equal = equalToNewOtherThanOld()) {
        collection->EraseItem(equal);
        mUserMappings->Save();
    }
    collection->ReplaceItem(oldMapping.get_shared(), newMapping);
    mUserMappings->Save();
    RefreshPreferencesWebViewMappings();
}

Utilities::required_ptr<WebViewMappingCollectionSavedData> WebViewMappingsController::UserMappings() {
    LoadMappings();
    return mUserMappings;
}

Utilities::required_ptr<WebViewMappingCollectionSavedData> WebViewMappingsController::BuiltinMappings() {
    LoadMappings();
    return mBuiltinMappings;
}

void WebViewMappingsController::ForgetUserMappings() {
    mUserMappings.reset();
}
