// The entries of one remote folder (or any list of entries): CodedItem objects in the order that
// the sort descriptors give (none: the order of insertion). Positions are 1-based. Out-of-range
// positions give false, null, -1 or no change, never an exception. Copies share the items and
// copy the descriptors. Main thread only.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "Protocols/CodedFFname.h"
#include "Protocols/CodedItem.h"

class CodedFFnameList {
public:
    CodedFFnameList() = default;

    int Count() const { return int(mItems.size()); }
    // Removes every item; the descriptors stay.
    void Clear() { mItems.clear(); }

    // Copies the entry at index out; false, out unchanged, when there is none.
    bool Get(int index, CodedFFname* out) const;
    CodedItemPtr ItemAt(int index) const;
    // The position of that very object; -1 when absent.
    int IndexOf(const CodedItem* item) const;
    // Copies the entry out first when out is given, then removes it; false when there is none.
    bool Remove(int index, CodedFFname* out);

    void Append(const CodedFFname& record) { Insert(Count() + 1, record); }
    // Inserts at index, clamped to 1..Count + 1, and leaves the list unsorted. Returns the index.
    int Insert(int index, const CodedFFname& record);
    // Inserts at the sorted position, replacing an item there that is equal under every
    // descriptor. Returns the position.
    int InsertSorted(const CodedFFname& record);
    // Replaces the entry at index when the new one's sorted position is index or index + 1 (or
    // the list is unsorted); else moves it to its sorted position. Returns the final position, -1
    // when index is out of range.
    int Replace(int index, const CodedFFname& record);
    // Inserts each entry of other that has no equal at its sorted position here. Returns the
    // 0-based positions of the insertions.
    std::set<int> Merge(const CodedFFnameList& other);
    // The sorted position of the item (bisection) and whether an equal item is already there;
    // unsorted: Count + 1 and false.
    int FindSortedPosition(const CodedItem& item, bool* exists) const;

    // Sorts by one of the sort orders of CodedItem::sortDescriptorsForSortOrder.
    void Sort(int sortOrder) { SetSortDescriptors(CodedItem::sortDescriptorsForSortOrder(sortOrder)); }
    const CodedItemSortDescriptors& SortDescriptors() const { return mSortDescriptors; }
    // Keeps a copy of the descriptors and sorts the items with them (stable).
    void SetSortDescriptors(const CodedItemSortDescriptors& descriptors);
    // Makes every kind be looked up again, then sorts again.
    void ResetKinds();

    // raw: the first item whose raw name is exactly the bytes; else the name is read as an item's
    // name is and compared with the items' names without regard to (ASCII) case. -1 when none.
    int Find(const char* name, bool raw) const;
    // The newest date of the items whose raw name does not begin with prefix (ignoring case); 0.
    SInt64 NewestDateExcept(const char* prefix) const;
    // Whether text is empty or occurs in the raw name of the item at index, ignoring case.
    bool NameContains(int index, const std::string& text) const;
    // Type-ahead: the first name that sorts after text (else the last name), or the last name
    // that sorts before it (else the first name); numeric: digits as numbers and case counting,
    // else the name order without case. -1 for an empty list.
    int FindNearestAfter(const std::string& text, bool numeric) const;
    int FindNearestBefore(const std::string& text, bool numeric) const;

    // Whether the listing that filled the list ended with the server's error reply (a 550 or 501
    // taken as an empty folder, or a 550 after some of the data): its items may not be all that
    // the folder holds, so code that deletes what is not listed (a mirror) must not act on it.
    // The listing sets it every time; nothing else changes it.
    bool FromErrorReply() const { return mFromErrorReply; }
    void SetFromErrorReply(bool value) { mFromErrorReply = value; }

private:
    bool IsValidIndex(int index) const { return index >= 1 && index <= Count(); }
    int FindNearest(const std::string& text, bool numeric, int direction) const;

    std::vector<CodedItemPtr> mItems;
    CodedItemSortDescriptors mSortDescriptors;
    bool mFromErrorReply = false;
};
