// What the web mapping tests share.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "Application/Items/RemoteItemSpec.h"
#include "Application/Shortcuts/WebViewMappingCollection.h"
#include "Utilities/TextEncoding.h"

const Utilities::TextEncodingList kUTF8Only(Utilities::encodingUTF8);
const WebViewMappingCollection::SortOrder kListOrder(WebViewMappingCollection::sort_None, false);

// The item of the URL, which must parse.
inline RemoteItemSpecPtr Server(const std::string& url) {
    RemoteItemSpecPtr item =
        RemoteItemSpec::TryCreateFromURL(url, kUTF8Only, SecurityOptionsOptionalPtr(), {});
    EXPECT_TRUE(item) << url;
    return item;
}
