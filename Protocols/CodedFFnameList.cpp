/*
 * Keeps shared items in a vector together with the descriptors that order it. FindSortedPosition
 * bisects on behalf of InsertSorted, Replace and Merge, which is right only while the vector
 * really is in that order. Insert may break the order and therefore clears the descriptors;
 * SetSortDescriptors establishes it again. Changing an item shows in every list that shares it,
 * whereas replacing one affects this list alone.
 */
#include "Protocols/CodedFFnameList.h"

#include <algorithm>
#include <cstring>

#include "Utilities/utility.h"

bool CodedFFnameList::Get(int index, CodedFFname* out) const {
    if (!IsValidIndex(index))
        return false;
    mItems[size_t(index - 1)]->toCodedFFname(out);
    return true;
}

CodedItemPtr CodedFFnameList::ItemAt(int index) const {
    return IsValidIndex(index) ? mItems[size_t(index - 1)] : CodedItemPtr();
}

int CodedFFnameList::IndexOf(const CodedItem* item) const {
    for (size_t i = 0; i < mItems.size(); ++i)
        if (mItems[i].get() == item)
            return int(i + 1);
    return -1;
}

bool CodedFFnameList::Remove(int index, CodedFFname* out) {
    if (!IsValidIndex(index))
        return false;
    // Copied before the erase, which may release the last reference to the item.
    if (out)
        mItems[size_t(index - 1)]->toCodedFFname(out);
    mItems.erase(mItems.begin() + (index - 1));
    return true;
}

int CodedFFnameList::Insert(int index, const CodedFFname& record) {
    // With 3 items, index 9 becomes 4 and index 0 becomes 1.
    index = std::clamp(index, 1, Count() + 1);
    mItems.insert(mItems.begin() + (index - 1), CodedItem::fromCodedFFname(record));
    // Sort order 0 gives no descriptors: an item placed by hand may be out of order, and bisection
    // must not rely on the old ones.
    mSortDescriptors = CodedItem::sortDescriptorsForSortOrder(0);
    return index;
}

// Finds the first item that does not sort before the given one. In a, c, e by name, c gives
// position 2 with exists true, and d gives position 3 with exists false.
int CodedFFnameList::FindSortedPosition(const CodedItem& item, bool* exists) const {
    if (mSortDescriptors.empty()) {
        if (exists)
            *exists = false;
        return Count() + 1;
    }
    size_t low = 0, high = mItems.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (CompareCodedItems(mSortDescriptors, *mItems[middle], item) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    // low equals the size when every item sorts before this one, so the bound is tested before the
    // access.
    if (exists)
        *exists = low < mItems.size() && CompareCodedItems(mSortDescriptors, *mItems[low], item) == 0;
    return int(low + 1);
}

int CodedFFnameList::InsertSorted(const CodedFFname& record) {
    CodedItemPtr item = CodedItem::fromCodedFFname(record);
    bool exists = false;
    const int position = FindSortedPosition(*item, &exists);
    if (exists)
        mItems[size_t(position - 1)] = item;
    else
        mItems.insert(mItems.begin() + (position - 1), item);
    return position;
}

// The first search runs with the old entry still in place, so both index and index + 1 mean that
// the order survives a swap on the spot. In b, d, f, replacing d by e finds position 3 and stays
// at 2; replacing d by g finds 4 and moves.
int CodedFFnameList::Replace(int index, const CodedFFname& record) {
    if (!IsValidIndex(index))
        return -1;
    CodedItemPtr item = CodedItem::fromCodedFFname(record);
    const int position = FindSortedPosition(*item, nullptr);
    if (mSortDescriptors.empty() || position == index || position == index + 1) {
        mItems[size_t(index - 1)] = item;
        return index;
    }
    mItems.erase(mItems.begin() + (index - 1));
    // The erase shifted the later entries down by one, so the position is searched again: g now
    // goes to 3, after b and f.
    const int sorted = FindSortedPosition(*item, nullptr);
    mItems.insert(mItems.begin() + (sorted - 1), item);
    return sorted;
}

// Works through a sorted copy, which leaves the order of other alone. As the entries come in
// ascending order, each insertion lands behind the earlier ones and the positions already recorded
// stay valid. Merging a, c, d into b, d inserts a at 0 and c at 2, skips d and returns {0, 2}.
std::set<int> CodedFFnameList::Merge(const CodedFFnameList& other) {
    CodedFFnameList sorted(other);
    sorted.SetSortDescriptors(mSortDescriptors);
    std::set<int> inserted;
    for (const CodedItemPtr& item : sorted.mItems) {
        bool exists = false;
        const int position = FindSortedPosition(*item, &exists);
        if (exists)
            continue;
        mItems.insert(mItems.begin() + (position - 1), item);
        inserted.insert(position - 1);
    }
    return inserted;
}

void CodedFFnameList::SetSortDescriptors(const CodedItemSortDescriptors& descriptors) {
    mSortDescriptors = descriptors;
    if (mSortDescriptors.empty())
        return;
    std::stable_sort(mItems.begin(), mItems.end(), [this](const CodedItemPtr& a, const CodedItemPtr& b) {
        return CompareCodedItems(mSortDescriptors, *a, *b) < 0;
    });
}

void CodedFFnameList::ResetKinds() {
    for (const CodedItemPtr& item : mItems)
        item->setKindindex(0);
    // New kind texts can change the order when sorting by kind.
    SetSortDescriptors(CodedItemSortDescriptors(mSortDescriptors));
}

int CodedFFnameList::Find(const char* name, bool raw) const {
    if (raw) {
        for (size_t i = 0; i < mItems.size(); ++i)
            if (mItems[i]->rawName() == name)
                return int(i + 1);
        return -1;
    }
    // The wanted name takes the same conversion as the items' names, so that both sides are
    // compared in one encoding.
    CodedItem key;
    key.setRawName(name);
    const std::string wanted = key.name();
    for (size_t i = 0; i < mItems.size(); ++i)
        if (compare_nocase(mItems[i]->name().c_str(), wanted.c_str()) == 0)
            return int(i + 1);
    return -1;
}

SInt64 CodedFFnameList::NewestDateExcept(const char* prefix) const {
    const size_t length = std::strlen(prefix);
    SInt64 newest = 0;
    for (const CodedItemPtr& item : mItems)
        if (compare_nocase_n(item->rawName().c_str(), prefix, length) != 0)
            newest = std::max(newest, item->ldate());
    return newest;
}

bool CodedFFnameList::NameContains(int index, const std::string& text) const {
    // Tested before the index, so empty text matches even at an invalid position.
    if (text.empty())
        return true;
    if (!IsValidIndex(index))
        return false;
    const std::string& raw = mItems[size_t(index - 1)]->rawName();
    return search_text(text.c_str(), raw.c_str(), 0, long(raw.size()), false, false) >= 0;
}

// One pass that does not need the list sorted by name. Until a name beyond text turns up, the
// candidate is the furthest one in the direction, which serves as the fallback; from then on only
// a name closer to text replaces it. With ant, cat, dog and direction 1, "bee" gives cat (2) and
// "elk" gives dog (3). A name equal to text is not beyond it.
int CodedFFnameList::FindNearest(const std::string& text, bool numeric, int direction) const {
    // direction 1: the first name after text; -1: the last name before it.
    auto order = [numeric](const std::string& a, const std::string& b) {
        return collate_names(a.c_str(), b.c_str(), numeric);
    };
    int best = -1;
    std::string bestName;
    bool beyond = false; // the candidate lies beyond text in the direction
    for (size_t i = 0; i < mItems.size(); ++i) {
        const std::string name = mItems[i]->name();
        const bool itemBeyond = order(text, name) * direction < 0;
        const bool replace = best < 0 || (!beyond && order(bestName, name) * direction < 0) ||
                             (beyond && itemBeyond && order(name, bestName) * direction < 0);
        if (replace) {
            best = int(i + 1);
            bestName = name;
            beyond = itemBeyond;
        }
    }
    return best;
}

int CodedFFnameList::FindNearestAfter(const std::string& text, bool numeric) const {
    return FindNearest(text, numeric, 1);
}

int CodedFFnameList::FindNearestBefore(const std::string& text, bool numeric) const {
    return FindNearest(text, numeric, -1);
}
