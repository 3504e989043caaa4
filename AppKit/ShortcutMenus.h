// Menus of shortcuts, rebuilt each time they are about to open: ShortcutsMenuController lists the
// shortcuts of the default shortcuts window in its row order, RecentConnectionsMenuController the
// recent connections (Application/TransferWindows/RecentConnections.h) followed by "Clear Menu". Each keeps
// the menu's first prefixItemCount items as they are (the commands above the list) and replaces everything
// after them, so edits made elsewhere show the next time the menu opens.
//
// Choosing an item hands its shortcut to the handler with the edit flag false. With the edit
// alternative, each item is followed by an alternate titled "<name>..." that shows in its place
// while Alt is held (Option on the design's keyboard) and hands the shortcut over with the flag
// true. A menu item holds its shortcut in its data (ShortcutForMenuItem).
//
// The handler and the menu are not owned: the handler must outlive the controller; a menu that
// goes first leaves the controller with nothing to do. Main thread only, with a QApplication.
#pragma once

#include <QMenu>
#include <QObject>
#include <QPointer>

#include "AppKit/PopUpButton.h"
#include "Application/Shortcuts/Shortcut.h"

class QAction;

namespace AppKit {

// What receives the choices of the shortcut menus.
class ShortcutMenuItemHandler {
public:
    virtual ~ShortcutMenuItemHandler() = default;
    // shortcut is never empty; editFlag: the alternate item was chosen.
    virtual void ShortcutChosen(const ShortcutPtr& shortcut, bool editFlag) = 0;
};

// The shortcut an item of these menus stands for; empty for any other item.
ShortcutPtr ShortcutForMenuItem(const QAction& item);

// What both controllers share: the menu, the items kept, the alternates and the handler.
class ShortcutMenuControllerBase : public QObject {
public:
    QMenu* Menu() const { return mMenu; }
    int PrefixItemCount() const { return mPrefixItemCount; }
    bool IncludeEditAlternative() const { return mIncludeEditAlternative; }

    // Rebuilds the list now (the menu does it itself when it is about to show).
    virtual void MenuNeedsUpdate() = 0;
    // Shows the alternates in place of their items, or the items again; the menu follows the Alt
    // key by itself while it is open.
    void ShowAlternates(bool show);

protected:
    ShortcutMenuControllerBase(QMenu* menu, int prefixItemCount, bool includeEditAlternative,
                               ShortcutMenuItemHandler* handler);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Removes the items after the prefix.
    void RemoveListItems();
    // Inserts the item for the shortcut at index, and its alternate after it when asked for;
    // answers the index after them.
    int InsertShortcutItems(const ShortcutPtr& shortcut, const std::string& title, int index,
                            QAction** item = nullptr);
    void Choose(QAction* item, bool editFlag);

private:
    QPointer<QMenu> mMenu;
    int mPrefixItemCount;
    bool mIncludeEditAlternative;
    ShortcutMenuItemHandler* mHandler;
};

class ShortcutsMenuController : public ShortcutMenuControllerBase {
public:
    // popUpButton (may be null) is the pop-up whose menu this is: its selected shortcut stays
    // selected over a rebuild, found by its ID.
    ShortcutsMenuController(QMenu* menu, PopUpButton* popUpButton, int prefixItemCount,
                            bool includeEditAlternative, ShortcutMenuItemHandler* handler);

    PopUpButton* PopUp() const { return mPopUpButton; }
    // The default window's shortcuts in row order, an unnamed one as "<untitled>", then a
    // separator.
    void MenuNeedsUpdate() override;
    // After a rebuild, the item that shows a shortcut of the same ID; null when none does.
    QAction* ItemForShortcut(const ShortcutPtr& shortcut);

private:
    QPointer<PopUpButton> mPopUpButton;
};

class RecentConnectionsMenuController : public ShortcutMenuControllerBase {
public:
    RecentConnectionsMenuController(QMenu* menu, int prefixItemCount, bool includeEditAlternative,
                                    ShortcutMenuItemHandler* handler);

    // The recent connections in stored order, titled with their names as they are, then a
    // separator and "Clear Menu".
    void MenuNeedsUpdate() override;
    // Empties the recent connections and saves them.
    void ClearMenu();
};

} // namespace AppKit
