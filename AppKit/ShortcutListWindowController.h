// The window that lists shortcuts: the default one, titled "Quarn Shortcuts", holds the user's own
// shortcuts and lives for the whole run; a shortcut list document (a "*.quarnShortcuts" file) opens
// in a window of its own, titled after its file. Its table has five columns (name, server,
// security, user, path); a click on a header sorts the list by that column. It is the
// BookmarkWindow through which the session's front ends reach it.
//
// Its commands (the Edit menu of its menu bar and the table's context menu) act on the rows a
// context-menu item was made for, else on the selected rows: open (Return, double-click; the item at
// once, or with Alt a connect sheet seeded from it), get, open folder, new, edit, duplicate, delete
// (after a confirmation), cut, copy, copy with Quarn address, paste, select all, save a copy of the
// default list. Each is enabled exactly when it can run (ShortcutListCommandEnabled).
//
// Every change is saved at once: the default window to the user's shortcuts, a document to its own
// file (replaced whole, never half-written), and the transfer windows' titles, which may name a
// shortcut, are refreshed.
//
// Clipboard and drags carry the shortcuts' records and their URLs as text, never a password; a drag
// onto a file manager also offers each shortcut as a ".desktop" link to its URL.
//
// Main thread only, with a QApplication.
#pragma once

#include <map>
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

class QAction;
class QMenu;
class QMimeData;

namespace AppKit {

class ShortcutTableModel;

enum class ShortcutListCommand {
    Open,
    Get,
    OpenFolder,
    NewShortcut,
    EditShortcut,
    Duplicate,
    Delete,
    Cut,
    Copy,
    CopyQuarnAddress,
    Paste,
    SelectAll,
    SaveACopyAs,
    SaveDroplet,
    Help,
};

// What a command's rows are: any (at least one), several, any a folder, any a file (an
// indeterminate kind counts as neither); the list's count; whether the window is the default one
// and its list has a store; whether the clipboard holds shortcuts.
struct ShortcutSelectionFacts {
    bool any = false;
    bool several = false;
    bool anyFolder = false;
    bool anyFile = false;
    int count = 0;
    bool defaultWithSavedData = false;
    bool canPaste = false;
};

bool ShortcutListCommandEnabled(ShortcutListCommand command, const ShortcutSelectionFacts& facts);

class ShortcutListWindowController : public QMainWindow, public BookmarkWindow, public ShortcutsWindowHost {
public:
    ShortcutListWindowController();
    ~ShortcutListWindowController() override;

    // A document window: its list read from the file and saved back there; titled after it.
    void PopulateDocument(const ShortcutCollectionSavedDataPtr& savedData);
    // An untitled document window holding the shortcuts (no file).
    void PopulateWithShortcuts(const ShortcutCollectionPtr& shortcuts);
    bool IsDefaultWindow() const;

    // Commands. The rows a command acts on; Run does nothing when it is not enabled for them.
    ShortcutSelectionFacts FactsFor(const std::set<int>& rows) const;
    bool IsEnabled(ShortcutListCommand command, const std::set<int>& rows) const;
    void Run(ShortcutListCommand command, const std::set<int>& rows);
    // The Edit menu's item of the command, acting on the selected rows.
    QAction* Action(ShortcutListCommand command) const;
    // The context menu for the rows (Help, clipboard, Delete, Duplicate, New, Edit, Get, Open Folder;
    // those that can run for them), made anew for each opening.
    std::unique_ptr<QMenu> ContextMenuFor(const std::set<int>& rows);
    // What cut, copy and drags put on the clipboard for the rows.
    QMimeData* MimeDataFor(const std::set<int>& rows, bool preferWebURL, bool forDrag) const;
    // The shortcuts a clipboard or a drop holds: their records, else the server URLs of its text;
    // each is a new shortcut with a new identifier.
    static std::vector<ShortcutPtr> ShortcutsFromMimeData(const QMimeData* data);

    // The list and where it is stored.
    void Populate(const ShortcutCollectionSavedDataPtr& savedData);
    ShortcutListModel& Model() { return mModel; }
    // Sets the sort order of the list (0: the stored order) and shows it.
    void SetSortOrder(const ShortcutCollectionView& order);
    // The shortcuts as the rows show them.
    std::vector<ShortcutPtr> ShortcutsInRowOrder() const;
    // Adds the shortcut at the end of the stored order and shows it; its row.
    int Insert(const ShortcutPtr& shortcut) override;
    // To be called after every change of the list. The default window saves the list at once (an
    // error goes to the current error handler and the list keeps the change) and refreshes the
    // transfer windows' titles, which may name a shortcut.
    void MarkDirty() override;

    Utilities::AlertWindowRef GetWindow() const override;
    std::set<int> GetSelectedRows() const override;
    std::vector<ShortcutConstPtr> ShortcutsAtRows(const std::set<int>& rows) const override;

private:
    void BuildEditMenu();
    void ValidateEditMenu();
    void Delete(const std::set<int>& rows);
    void SaveACopyAs();
    // Selects the rows of those very shortcuts, the first of them the current row.
    void SelectShortcuts(const std::vector<ShortcutPtr>& shortcuts);
    // Removes those very shortcuts, in whichever rows they are now.
    void Remove(const std::vector<ShortcutPtr>& shortcuts);

    std::unique_ptr<Ui::ShortcutListWindowController> mUi;
    ShortcutListModel mModel;
    std::unique_ptr<ShortcutTableModel> mTable;
    std::map<ShortcutListCommand, QAction*> mActions;
    bool mDocument = false;
};

// Opens the list of the file in a document window of its own, shown; the window.
ShortcutListWindowController* OpenShortcutListDocument(const ShortcutCollectionSavedDataPtr& savedData);
// An untitled document window, shown, holding the shortcuts, marked changed.
ShortcutListWindowController* OpenUntitledShortcutListDocument(const ShortcutCollectionPtr& shortcuts);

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
