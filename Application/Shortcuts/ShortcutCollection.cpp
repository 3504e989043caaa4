#include "Application/Shortcuts/ShortcutCollection.h"

#include <algorithm>

#include "Utilities/Exceptions64.h"

namespace {

typedef bool (*ShortcutOrder)(const ShortcutRef&, const ShortcutRef&);

ShortcutOrder OrderForKey(ShortcutCollectionPreferences::ESortKey key) {
    switch (key) {
    case ShortcutCollectionPreferences::kSortByName:
        return CompareShortcutsByName;
    case ShortcutCollectionPreferences::kSortBySize:
        return CompareShortcutsBySize;
    case ShortcutCollectionPreferences::kSortByModificationTime:
        return CompareShortcutsByModificationTime;
    case ShortcutCollectionPreferences::kSortByHost:
        return CompareShortcutsByHost;
    case ShortcutCollectionPreferences::kSortBySecurity:
        return CompareShortcutsBySecurity;
    case ShortcutCollectionPreferences::kSortByUser:
        return CompareShortcutsByUser;
    case ShortcutCollectionPreferences::kSortByPath:
        return CompareShortcutsByPath;
    default:
        break;
    }
    QUARN_ASSERT(false);
}

} // namespace

ShortcutCollection::ShortcutCollection(const std::string& name) : mName(name) {}

ShortcutCollection::ShortcutCollection(const std::vector<ShortcutPtr>& shortcuts, const std::string& name)
    : mName(name), mShortcuts(shortcuts) {
    for (const ShortcutPtr& shortcut : mShortcuts)
        QUARN_ASSERT(shortcut);
}

void ShortcutCollection::Append(const ShortcutPtr& shortcut) {
    QUARN_ASSERT(shortcut);
    mShortcuts.push_back(shortcut);
    Invalidate();
}

void ShortcutCollection::Insert(int position, const ShortcutPtr& shortcut) {
    QUARN_ASSERT(shortcut);
    mShortcuts.insert(mShortcuts.begin() + position, shortcut);
    Invalidate();
}

void ShortcutCollection::AppendCollection(const ShortcutCollectionPtr& other) {
    QUARN_ASSERT(other);
    // A copy first: the other collection may be this one.
    const std::vector<ShortcutPtr> shortcuts = other->mShortcuts;
    mShortcuts.insert(mShortcuts.end(), shortcuts.begin(), shortcuts.end());
    Invalidate();
}

ShortcutPtr ShortcutCollection::Item(int index, const ShortcutCollectionView& view) const {
    const int position = view.second ? Count() - 1 - index : index;
    if (view.first == ShortcutCollectionPreferences::kSortStored)
        return mShortcuts[size_t(position)];
    UpdateSortedList(view.first);
    return mSorted[size_t(position)];
}

int ShortcutCollection::IndexOf(const ShortcutPtr& shortcut, const ShortcutCollectionView& view) const {
    const std::vector<ShortcutPtr>* order = &mShortcuts;
    if (view.first != ShortcutCollectionPreferences::kSortStored) {
        UpdateSortedList(view.first);
        order = &mSorted;
    }
    const auto found = std::find(order->begin(), order->end(), shortcut);
    if (found == order->end())
        return -1;
    const int position = int(found - order->begin());
    return view.second ? Count() - 1 - position : position;
}

void ShortcutCollection::Replace(int index, const ShortcutCollectionView& view, const ShortcutPtr& shortcut) {
    QUARN_ASSERT(shortcut);
    mShortcuts[StoredPosition(index, view)] = shortcut;
    Invalidate();
}

void ShortcutCollection::Remove(int index, const ShortcutCollectionView& view) {
    mShortcuts.erase(mShortcuts.begin() + long(StoredPosition(index, view)));
    Invalidate();
}

void ShortcutCollection::Clear() {
    mShortcuts.clear();
    Invalidate();
}

void ShortcutCollection::UpdateSortedList(ShortcutCollectionPreferences::ESortKey key) const {
    if (mSortedValid && key == mSortedKey)
        return;
    mSortedValid = false;
    const ShortcutOrder order = OrderForKey(key);
    mSorted = mShortcuts;
    std::sort(mSorted.begin(), mSorted.end(),
              [order](const ShortcutPtr& a, const ShortcutPtr& b) { return order(a, b); });
    mSortedKey = key;
    mSortedValid = true;
}

void ShortcutCollection::Invalidate() {
    mSorted.clear();
    mSortedValid = false;
}

size_t ShortcutCollection::StoredPosition(int index, const ShortcutCollectionView& view) const {
    if (view.first == ShortcutCollectionPreferences::kSortStored)
        return size_t(view.second ? Count() - 1 - index : index);
    const ShortcutPtr shown = Item(index, view);
    return size_t(std::find(mShortcuts.begin(), mShortcuts.end(), shown) - mShortcuts.begin());
}
