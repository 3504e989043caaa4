// An ordered list of web mappings with best-match look-up. The same mapping text may occur more
// than once. Copying a collection copies its lists; the mappings themselves are shared.
//
// Main thread only.
#pragma once

#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Application/Shortcuts/WebViewMapping.h"
#include "Platform/MacTypes.h"

class WebViewMappingCollection;
typedef boost::shared_ptr<WebViewMappingCollection> WebViewMappingCollectionPtr;

class WebViewMappingCollection {
public:
    // The orders a list is read in; 0 is the list order.
    enum ESortKey : UInt32 {
        sort_None = 0,
        sort_FTPHost = 0x57564648, // 'WVFH': by server host, "ftp." or "www." ignored, ASCII case ignored
    };
    // A key and whether the order is descending.
    typedef std::pair<ESortKey, bool> SortOrder;

    WebViewMappingCollection();
    // The list as read from storage, in stored order.
    explicit WebViewMappingCollection(const std::vector<Utilities::required_ptr<WebViewMapping>>& items);

    int Count() const { return int(mItems.size()); }
    // The entry at index in that order; descending counts from the end. The index must be below
    // Count(); a key other than the two is an assertion failure.
    WebViewMappingPtr Item(int index, const SortOrder& order) const;

    void AddItem(const Utilities::required_ptr<WebViewMapping>& item);
    // newItem takes the position of the entry that is oldItem (the same object); appended when
    // there is none.
    void ReplaceItem(const WebViewMappingPtr& oldItem,
                     const Utilities::required_ptr<WebViewMapping>& newItem);
    // Later entries move up. The index must be below Count().
    void EraseItem(int index);
    // The first entry that is that object; an assertion failure when none is.
    void EraseItem(const WebViewMappingPtr& item);

    // The mapping that maps item with the highest score; the earliest of equal scores; empty when
    // none maps it. Callers map again with it.
    WebViewMappingPtr BestMatch(const boost::shared_ptr<const RemoteItemSpec>& item, bool ftpToWeb) const;
    // The first entry with the same two URL texts, byte for byte (not only the same object).
    WebViewMappingPtr FindItem(const WebViewMapping& item) const;

private:
    void UpdateSortedList(ESortKey key) const;

    std::vector<WebViewMappingPtr> mItems;
    mutable std::vector<WebViewMappingPtr> mSortedItems;
    mutable bool mSortedItemsValid;
    mutable ESortKey mSortKey;
};
