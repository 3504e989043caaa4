// The model behind one shortcut list as the windows show it (the shortcuts window and each
// shortcut-list document): the list, the store it was read from, and the order it is shown in.
// A new model holds an empty list named "", no store, and the stored order ascending. Reading
// replaces the list and its store as a whole; saving changes neither.
//
// Main thread only; the sort order may be read and set from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "Application/Shortcuts/LegacyURLRecord.h"
#include "Application/Shortcuts/ShortcutCollection.h"
#include "Application/Shortcuts/ShortcutCollectionSavedData.h"
#include "Application/TransferWindows/UpwardCalls.h"

class ShortcutListModel {
public:
    ShortcutListModel();

    // Where the list came from; empty for a list not read from a store (new, or made of legacy
    // records).
    ShortcutCollectionSavedDataOptionalPtr SavedData() const { return mSavedData; }
    void SetSavedData(const ShortcutCollectionSavedDataOptionalPtr& savedData) { mSavedData = savedData; }
    // The list shown; never empty.
    ShortcutCollectionPtr Shortcuts() const { return mShortcuts; }
    void SetShortcuts(const ShortcutCollectionPtr& shortcuts);

    ShortcutCollectionView CurSortOrder() const;
    void SetCurSortOrder(const ShortcutCollectionView& order);

    // A new list of the records that make a shortcut (a record whose URL does not parse is left
    // out), in their order; no store.
    void ReadFromCodedURLs(const CodedURLList& records);
    // The list and store of the file (ShortcutCollectionSavedData::FromFile); its exceptions pass.
    void ReadFrom(const Utilities::FileRef& file);
    // Writes the list, with preferences whose Default flag is clear, as a shortcut list file at the
    // path: a new file is made first; an existing one is replaced whole only once the new contents
    // are written. False with error set when the file cannot be made; a failure to write the list
    // is an exception of the writer.
    bool SaveTo(const std::string& path, std::string& error) const;

private:
    ShortcutCollectionSavedDataOptionalPtr mSavedData;
    ShortcutCollectionPtr mShortcuts;
    mutable std::mutex mSortOrderLock;
    ShortcutCollectionView mSortOrder;
};

struct TransferWindow;

// The shortcuts window as the New Shortcut command adds to it.
class ShortcutsWindowHost {
public:
    virtual ~ShortcutsWindowHost() = default;
    // Adds the shortcut to the window's list; answers its row.
    virtual int Insert(const ShortcutPtr& shortcut) = 0;
    // Marks the window's document changed.
    virtual void MarkDirty() = 0;
};

namespace Deprecated {

// The New Shortcut command of the transfer window (window and its selected rows) and of the
// application (no window): runs the shortcut editor (ShortcutEditorRunner, UpwardCalls.h), seeded
// from a connected window with the one selected item, else the listed folder, else the server, and
// empty otherwise; adds the result to the shortcuts window (which must be given) and marks it
// changed. A cancelled editor changes nothing. With one row selected that names no item,
// std::range_error "No item is selected".
void change_bookmark(TransferWindow* w, const std::set<int>& rows, ShortcutsWindowHost* bw, SInt32 row,
                     bool newShortcut);

} // namespace Deprecated
