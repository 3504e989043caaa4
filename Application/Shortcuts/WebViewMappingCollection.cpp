#include "Application/Shortcuts/WebViewMappingCollection.h"

#include <algorithm>
#include <functional>

#include "Utilities/Exceptions64.h"

namespace {

// The host as the list is sorted by: ASCII letters in lower case, less one leading "ftp." or
// else "www.".
std::string HostSortText(const WebViewMapping& mapping) {
    std::string host = mapping.FTPItem()->GetHost();
    for (char& c : host)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    if (host.compare(0, 4, "ftp.") == 0 || host.compare(0, 4, "www.") == 0)
        host.erase(0, 4);
    return host;
}

bool HostOrder(const WebViewMappingPtr& a, const WebViewMappingPtr& b) {
    const std::string hostA = HostSortText(*a);
    const std::string hostB = HostSortText(*b);
    // std::string compares its bytes as unsigned values.
    const int order = hostA.compare(hostB);
    if (order != 0)
        return order < 0;
    return std::less<WebViewMapping*>()(a.get(), b.get());
}

} // namespace

WebViewMappingCollection::WebViewMappingCollection() : mSortedItemsValid(false), mSortKey(sort_None) {}

WebViewMappingCollection::WebViewMappingCollection(
    const std::vector<Utilities::required_ptr<WebViewMapping>>& items)
    : WebViewMappingCollection() {
    mItems.reserve(items.size());
    for (const auto& item : items)
        mItems.push_back(item.get_shared());
}

WebViewMappingPtr WebViewMappingCollection::Item(int index, const SortOrder& order) const {
    QUARN_ASSERT(index >= 0 && index < Count());
    const std::size_t position = order.second ? std::size_t(Count() - 1 - index) : std::size_t(index);
    if (order.first == sort_None)
        return mItems[position];
    if (!mSortedItemsValid || mSortKey != order.first)
        UpdateSortedList(order.first);
    return mSortedItems[position];
}

void WebViewMappingCollection::UpdateSortedList(ESortKey key) const {
    if (key != sort_FTPHost)
        QUARN_ASSERT(false);
    mSortedItems = mItems;
    std::sort(mSortedItems.begin(), mSortedItems.end(), HostOrder);
    mSortKey = key;
    mSortedItemsValid = true;
}

void WebViewMappingCollection::AddItem(const Utilities::required_ptr<WebViewMapping>& item) {
    mItems.push_back(item.get_shared());
    mSortedItemsValid = false;
}

void WebViewMappingCollection::ReplaceItem(const WebViewMappingPtr& oldItem,
                                           const Utilities::required_ptr<WebViewMapping>& newItem) {
    const auto found = std::find(mItems.begin(), mItems.end(), oldItem);
    if (found == mItems.end())
        mItems.push_back(newItem.get_shared());
    else
        *found = newItem.get_shared();
    mSortedItemsValid = false;
}

void WebViewMappingCollection::EraseItem(int index) {
    QUARN_ASSERT(index >= 0 && index < Count());
    mItems.erase(mItems.begin() + index);
    mSortedItemsValid = false;
}

void WebViewMappingCollection::EraseItem(const WebViewMappingPtr& inItem) {
    const auto item = std::find(mItems.begin(), mItems.end(), inItem);
    QUARN_ASSERT(item != mItems.end());
    mItems.erase(item);
    mSortedItemsValid = false;
}

WebViewMappingPtr WebViewMappingCollection::BestMatch(const boost::shared_ptr<const RemoteItemSpec>& item,
                                                      bool ftpToWeb) const {
    WebViewMappingPtr best;
    int bestScore = 0;
    for (const WebViewMappingPtr& mapping : mItems) {
        int score = 0;
        if (!mapping->Map(item, &score, ftpToWeb))
            continue;
        if (!best || score > bestScore) {
            best = mapping;
            bestScore = score;
        }
    }
    return best;
}

WebViewMappingPtr WebViewMappingCollection::FindItem(const WebViewMapping& item) const {
    for (const WebViewMappingPtr& mapping : mItems)
        if (mapping->FTPURL() == item.FTPURL() && mapping->WebURL() == item.WebURL())
            return mapping;
    return WebViewMappingPtr();
}
