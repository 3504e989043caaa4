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

#include "Application/BookmarkWindow.h"
#include "Application/ShortcutCollectionSavedData.h"
#include "Application/ShortcutListModel.h"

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

// The default shortcuts window, made and loaded on the first call (not shown).
ShortcutListWindowController* GetShortcutsBookmarkWindow();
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
