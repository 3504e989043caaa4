// The window that lists shortcuts: the default one, titled "Quarn Shortcuts", holds the user's own
// shortcuts and lives for the whole run. Its table has five columns (name, server, security, user,
// path); a click on a header sorts the list by that column. It is the BookmarkWindow through which
// the session's front ends reach it.
//
// Main thread only, with a QApplication.
#pragma once

#include <memory>
#include <set>
#include <vector>

#include <QMainWindow>

#include "Application/Shortcuts/ShortcutCollectionSavedData.h"
#include "Application/TransferWindows/BookmarkWindow.h"
#include "Application/TransferWindows/ShortcutListModel.h"

namespace Ui {
class ShortcutListWindowController;
}

namespace AppKit {

class ShortcutTableModel;

class ShortcutListWindowController : public QMainWindow, public BookmarkWindow {
public:
    ShortcutListWindowController();
    ~ShortcutListWindowController() override;

    // The list and where it is stored.
    void Populate(const ShortcutCollectionSavedDataPtr& savedData);
    ShortcutListModel& Model() { return mModel; }
    // Sets the sort order of the list (0: the stored order) and shows it.
    void SetSortOrder(const ShortcutCollectionView& order);
    // The shortcuts as the rows show them.
    std::vector<ShortcutPtr> ShortcutsInRowOrder() const;
    // Adds the shortcut at the end of the stored order and shows it; its row.
    int Insert(const ShortcutPtr& shortcut);
    // To be called after every change of the list. The default window saves the list at once (an
    // error goes to the current error handler and the list keeps the change) and refreshes the
    // transfer windows' titles, which may name a shortcut.
    void MarkDirty();

    Utilities::AlertWindowRef GetWindow() const override;
    std::set<int> GetSelectedRows() const override;
    std::vector<ShortcutConstPtr> ShortcutsAtRows(const std::set<int>& rows) const override;

private:
    std::unique_ptr<Ui::ShortcutListWindowController> mUi;
    ShortcutListModel mModel;
    std::unique_ptr<ShortcutTableModel> mTable;
};

// The user's shortcuts: the file DefaultShortcutsFile names when it resolves and reads, else those
// kept in the preferences.
ShortcutCollectionSavedDataPtr LoadDefaultShortcutsSavedData();
// Fills the window from LoadDefaultShortcutsSavedData; 0, or the status of what failed (the window
// then keeps what it showed).
OSStatus LoadBookmarkWindowShortcuts(ShortcutListWindowController& window);

// The default shortcuts window, made and loaded on the first call (not shown); from then on its list
// is the default shortcuts' source (Application/TransferWindows/NearestShortcut.h).
ShortcutListWindowController* GetShortcutsBookmarkWindow();
// Insert, then MarkDirty; the shortcut's row.
int BookmarkWindowAddShortcut(const ShortcutPtr& shortcut, ShortcutListWindowController* window);
// The default shortcuts window when it has been made, else null (none is made).
ShortcutListWindowController* ShortcutsBookmarkWindowIfMade();
// The default shortcuts window exists and is visible.
bool IsShortcutsBookmarkWindowVisible();
// Makes the default shortcuts window so that it exists before the event loop runs; 0.
OSStatus CreateShortcutsBookmarkWindow();
// Brings the window to the front and makes it the active one.
void ShowBookmarkWindow(ShortcutListWindowController* window);
// Destroys the default shortcuts window, when there is one (at the end of the run, and tests).
void DestroyShortcutsBookmarkWindow();

} // namespace AppKit
