// An ordered, named list of shortcuts with a cached sorted view, and the per-list settings that
// are saved with it.
//
// A view of a collection is the pair (sort key, descending). Key 0 shows the stored order: the
// order of insertion and of saving. Any other key shows the stored shortcuts sorted by that key,
// through a cache that every change of the stored order throws away; reading through a view
// (Item, IndexOf, UpdateSortedList, all const) may rebuild it. The collection holds shared
// pointers only: shortcuts are never copied.
//
// Positions are not range-checked: callers pass 0 <= index < Count (Insert: <= Count). An empty
// pointer where a shortcut or collection is required, and an unknown sort key, are assertion
// failures.
//
// Main thread only: the const reads change the cache.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "Application/Shortcuts/Shortcut.h"
#include "Platform/MacTypes.h"
#include "Utilities/Pointers.h"

class ShortcutCollectionPreferences {
public:
    // The orders of a shortcut list: four-character codes, 0 for the stored order.
    enum ESortKey : UInt32 {
        kSortStored = 0,
        kSortByName = MakeFourCharCode("ULC0"),
        kSortBySize = MakeFourCharCode("ULC1"),
        kSortByModificationTime = MakeFourCharCode("ULC2"),
        kSortByHost = MakeFourCharCode("ULC3"),
        kSortBySecurity = MakeFourCharCode("ULC4"),
        kSortByUser = MakeFourCharCode("ULC5"),
        kSortByPath = MakeFourCharCode("ULC6"),
    };

    // Default: whether the list is meant to become the user's default shortcuts.
    ShortcutCollectionPreferences() = default;
    explicit ShortcutCollectionPreferences(bool isDefault) : mDefault(isDefault) {}

    bool IsDefault() const { return mDefault; }
    void SetDefault(bool isDefault) { mDefault = isDefault; }

private:
    bool mDefault = false;
};

typedef boost::shared_ptr<ShortcutCollectionPreferences> ShortcutCollectionPreferencesPtr;

// A sort key and whether the view runs backwards.
typedef std::pair<ShortcutCollectionPreferences::ESortKey, bool> ShortcutCollectionView;

class ShortcutCollection;
typedef boost::shared_ptr<ShortcutCollection> ShortcutCollectionPtr;

class ShortcutCollection {
public:
    explicit ShortcutCollection(const std::string& name);
    // The stored order is a copy of the vector; the shortcuts are shared.
    ShortcutCollection(const std::vector<ShortcutPtr>& shortcuts, const std::string& name);

    const std::string& Name() const { return mName; }
    void SetName(const std::string& name) { mName = name; }

    int Count() const { return int(mShortcuts.size()); }
    // The stored order.
    const std::vector<ShortcutPtr>& Shortcuts() const { return mShortcuts; }

    void Append(const ShortcutPtr& shortcut);
    // Before stored position (0 first, Count appends).
    void Insert(int position, const ShortcutPtr& shortcut);
    // Every shortcut the other collection holds when the call begins, in its stored order.
    void AppendCollection(const ShortcutCollectionPtr& other);

    // The shortcut at a position of the view.
    ShortcutPtr Item(int index, const ShortcutCollectionView& view) const;
    // The view position of that very object (not of its ID), or -1.
    int IndexOf(const ShortcutPtr& shortcut, const ShortcutCollectionView& view) const;
    // Put the new shortcut where the one shown at the view position stands in the stored order;
    // remove the one shown there.
    void Replace(int index, const ShortcutCollectionView& view, const ShortcutPtr& shortcut);
    void Remove(int index, const ShortcutCollectionView& view);
    void Clear();

    // Sorts the cached view by key unless it already is; key 0 is an assertion failure.
    void UpdateSortedList(ShortcutCollectionPreferences::ESortKey key) const;

private:
    void Invalidate();
    // The stored position of the shortcut shown at a view position.
    size_t StoredPosition(int index, const ShortcutCollectionView& view) const;

    std::string mName;
    std::vector<ShortcutPtr> mShortcuts;
    mutable std::vector<ShortcutPtr> mSorted;
    mutable bool mSortedValid = false;
    mutable ShortcutCollectionPreferences::ESortKey mSortedKey = ShortcutCollectionPreferences::kSortStored;
};
