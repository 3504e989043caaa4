#include "Application/Engine/QuickLookCache.h"

#include <string>

#include "Utilities/LocalFiles.h"
#include "Utilities/TextEncoding.h"

namespace {

std::string URLText(const RemoteItemSpec& item) {
    return item.GetURL(Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword,
                       RemoteItemSpec::kNoBrackets);
}

} // namespace

Utilities::required_ptr<QuickLookCacheController> QuickLookCacheController::Shared() {
    static const boost::shared_ptr<QuickLookCacheController> shared(new QuickLookCacheController);
    return shared;
}

boost::optional<FSRef> QuickLookCacheController::Find(const RemoteItemSpecPtr& item, SInt64 modificationStamp,
                                                      SInt64 sizeStamp) const {
    if (!item)
        return boost::none;
    const std::string url = URLText(*item);
    for (const boost::shared_ptr<QuickLookCacheItem>& entry : mItems)
        if (entry->modificationStamp == modificationStamp && entry->sizeStamp == sizeStamp &&
            URLText(*entry->item) == url)
            return entry->localCopy;
    return boost::none;
}

void QuickLookCacheController::Add(const RemoteItemSpecPtr& item, SInt64 modificationStamp, SInt64 sizeStamp,
                                   const FSRef& localCopy) {
    mItems.push_back(boost::shared_ptr<QuickLookCacheItem>(new QuickLookCacheItem{
        localCopy, Utilities::required_ptr<RemoteItemSpec>(item), modificationStamp, sizeStamp}));
}

void QuickLookCacheController::Clear() {
    for (const boost::shared_ptr<QuickLookCacheItem>& entry : mItems)
        delete_temporary_item(&entry->localCopy);
    mItems.clear();
}
