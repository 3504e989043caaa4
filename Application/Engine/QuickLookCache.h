// The local copies downloaded for previews, kept for the rest of the run: a preview of the same
// remote item, while its listing date and size have not changed, shows the copy it already has
// instead of downloading it again. Clear, at quit, deletes every copy that still lies in the
// application's temporary folder (a copy the user has moved elsewhere is left alone).
//
// The item is compared by its URL text with its password, so two logins to one file are two
// entries; an item whose date or size changed gets an entry of its own, and the older one stays
// until Clear.
//
// Main thread only.
#pragma once

#include <vector>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "Application/Items/RemoteItemSpec.h"
#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"
#include "Utilities/Pointers.h"

struct QuickLookCacheItem {
    FSRef localCopy;
    Utilities::required_ptr<RemoteItemSpec> item;
    SInt64 modificationStamp;
    SInt64 sizeStamp;
};

class QuickLookCacheController {
public:
    // The process-wide cache, made on the first call.
    static Utilities::required_ptr<QuickLookCacheController> Shared();

    // The copy of the first entry for the item with these stamps.
    boost::optional<FSRef> Find(const RemoteItemSpecPtr& item, SInt64 modificationStamp,
                                SInt64 sizeStamp) const;
    void Add(const RemoteItemSpecPtr& item, SInt64 modificationStamp, SInt64 sizeStamp,
             const FSRef& localCopy);
    // Deletes the copies (delete_temporary_item) and forgets every entry.
    void Clear();

    size_t Count() const { return mItems.size(); }

private:
    std::vector<boost::shared_ptr<QuickLookCacheItem>> mItems;
};
