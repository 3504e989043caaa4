// What the web mapping tests share.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Items/RemoteItemSpec.h"
#include "Application/Shortcuts/WebViewMappingCollection.h"
#include "Application/Shortcuts/WebViewMappingsController.h"
#include "Utilities/TextEncoding.h"
#include "tests/Utilities/TestPreferences.h"

const Utilities::TextEncodingList kUTF8Only(Utilities::encodingUTF8);
const WebViewMappingCollection::SortOrder kListOrder(WebViewMappingCollection::sort_None, false);

// The item of the URL, which must parse.
inline RemoteItemSpecPtr Server(const std::string& url) {
    RemoteItemSpecPtr item =
        RemoteItemSpec::TryCreateFromURL(url, kUTF8Only, SecurityOptionsOptionalPtr(), {});
    EXPECT_TRUE(item) << url;
    return item;
}

// The process's web mappings (WebViewMappingsController::Get(), loaded once per process) and the
// preference they are saved to, as a test found them: the mappings the test added go again when it
// ends, so that the tests after it neither find them nor read them in the preferences file.
class ScopedProcessWebViewMappings {
public:
    ScopedProcessWebViewMappings() {
        const WebViewMappingCollection& collection =
            *WebViewMappingsController::Get()->UserMappings()->Collection();
        for (int index = 0; index < collection.Count(); ++index)
            mMappings.push_back(collection.Item(index, kListOrder));
    }
    ~ScopedProcessWebViewMappings() {
        const auto saved = WebViewMappingsController::Get()->UserMappings();
        const WebViewMappingCollectionPtr& collection = saved->Collection();
        while (collection->Count() > 0)
            collection->EraseItem(collection->Count() - 1);
        for (const WebViewMappingPtr& mapping : mMappings)
            collection->AddItem(mapping);
        saved->Save();
        // mDomain then takes the saved list out of the domain again when there was none.
    }
    ScopedProcessWebViewMappings(const ScopedProcessWebViewMappings&) = delete;
    ScopedProcessWebViewMappings& operator=(const ScopedProcessWebViewMappings&) = delete;

private:
    ScopedPreferencesDomain mDomain;
    std::vector<WebViewMappingPtr> mMappings;
};
