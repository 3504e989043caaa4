// The transfer window's commands as actions: what each command calls in the command layer,
// whether each command is enabled and how its title reads for the window's session and the items
// it would act on, and the menus the window shows: its menu-bar menus and the contextual menu of
// the file list, rebuilt each time it opens.
//
// The menu bar and the toolbar have actions of their own over the one command table. A menu-bar
// item runs its own command whatever keys are held (Get, Get As… and the others each have an
// item). A toolbar item of Get, Edit, WebView or Delete runs the variant the modifier keys choose
// (CommandForModifiers: Alt the As or With variant, Shift the Other variant) and is enabled as
// that variant: the toolbar is validated again whenever Alt or Shift goes down or up. In the
// contextual menu and in the menu bar an item with an alternate (Copy's, WebView's) shows the
// alternate in its place while Alt is held, also while the menu is open, and runs the command its
// title names: the two are never shown side by side.
//
// Keys: Delete deletes the selected items (Delete Items…, with its question) and F2 renames the
// selected item in place; a text field with the focus takes Delete first.
//
// Item sets are 0-based listing indexes, as the command layer takes them. An item of the
// contextual menu acts on the rows the menu was opened for; every other action on the window's
// selection at trigger time. The rules read the record afresh on each validation; a window without
// a record (closed) has every command disabled and triggers nothing.
//
// Main thread only.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <Qt>

#include "Application/TransferWindows/SessionStates.h"

class QAction;
class QMenu;
class QWidget;
struct TransferWindow;

namespace AppKit {

enum class TransferWindowCommand {
    Get,
    GetAs,
    GetOther,
    GetOtherAs,
    Put,
    QuickLook,
    ViewAsText,
    Edit,
    EditWith,
    EditOther,
    EditWithSubmenu,
    Delete,
    DeleteSelected,
    DeleteOther,
    GetInfo,
    Rename,
    NewFolder,
    GoToFolder,
    SendFTPCommands,
    WebView,
    WebViewEdit,
    GoBack,
    GoToParent,
    Home,
    OpenFolder,
    Refresh,
    StopRemoteOperation,
    ToggleEncryption,
    ViewVerboseFileList,
    ClearRecentDirectories,
    Duplicate,
    Mirror,
    NewShortcut,
    SaveShortcut,
    CloneWindow,
    Copy,
    CopyAlternative,
    Paste,
    Help,
};

// The command a toolbar item sends with the modifier keys held: Get with Alt is Get As, with Shift
// Get Other, with both Get Other As; Edit with Alt is Edit With, with Shift Edit Other; WebView
// with Alt edits the web mapping; Delete Items with Shift is Delete Other. Every other command is
// unchanged.
TransferWindowCommand CommandForModifiers(TransferWindowCommand command, bool alt, bool shift);
// The toolbar's commands, in order.
const std::vector<TransferWindowCommand>& TransferWindowToolbarCommands();

// What the enabling and title rules read, computed from a record (ValidationInputsFor) or set up
// directly by a test.
struct TransferWindowValidationInputs {
    bool hasRecord = false;
    int state = 0;                                             // the record's session state
    ActivityClass activityClass = ActivityClass::NotConnected; // the state's
    bool powerUserAsync = false;
    bool hasPreviousFolder = false; // the back history holds more than one folder
    bool hasParent = false;         // connected, with a listed location that has a parent
    bool fileListRefreshable = false;
    bool quickLookShowing = false;
    int authCode = 0;
    // S: the selection state of the items the command acts on.
    bool valid = false, hasFolder = false, hasFile = false, hasLink = false, hasNonFolder = false,
         hasNonFile = false, noFolder = true, noFile = true, nonEmpty = false, several = false;
    // Title inputs.
    bool webItems = false;       // web mappings apply to the items
    bool dataProtected = false;  // the data connection is protected
    bool allowsShortcut = false; // nothing or one folder selected
};

TransferWindowValidationInputs ValidationInputsFor(TransferWindow* w, const std::set<int>& items,
                                                   bool quickLookShowing);

// Whether the window may start commands: idle (connected or not) or keeping its connection alive,
// or, with PowerUserAsync, also while it works. A window that is not connected may not.
bool TransferWindowMayStart(const TransferWindowValidationInputs& in);
// The enabling rule of the command.
bool TransferWindowCommandEnabled(TransferWindowCommand command, const TransferWindowValidationInputs& in);
// The command's title as its menu item reads for the inputs (UTF-8).
std::string TransferWindowCommandTitle(TransferWindowCommand command,
                                       const TransferWindowValidationInputs& in);

// The rows a contextual click acts on: the selection when the clicked row is one of it, else the
// clicked row alone; none for a click on empty space (clicked below 0).
std::set<int> ContextualItemSet(int clickedIndex, const std::set<int>& selection);

// What the actions need of the window that hosts them; it outlives the actions.
class TransferWindowActionContext {
public:
    virtual ~TransferWindowActionContext() = default;
    // The window's record; null once the window has closed.
    virtual TransferWindow* Record() const = 0;
    // The window's selection as listing indexes.
    virtual std::set<int> SelectedItems() const = 0;
    virtual bool QuickLookShowing() const { return false; }
    // The commands whose work is the window's own (its sheets, panels and pasteboard): Close Quick
    // Look, Get Info, Rename (the in-place editor of the item's name), New Folder, Go to Folder,
    // Send FTP Commands, New Shortcut, Save Shortcut, Copy, Copy Alternative, Paste and Help.
    virtual void PerformWindowCommand(TransferWindowCommand command, const std::set<int>& items) = 0;
};

// The window's actions. Each menu-bar action (Action) is validated when a menu that holds it
// opens and at Validate (the window's state or selection changed); the contextual menu is built
// afresh each time it is about to show.
class TransferWindowActions : public QObject {
    Q_OBJECT
public:
    TransferWindowActions(TransferWindowActionContext& context, QObject* parent = nullptr);
    ~TransferWindowActions() override;

    // The menu-bar action of the command (object name "twa" plus the command's name).
    QAction* Action(TransferWindowCommand command) const;
    // The toolbar action of one of the toolbar's commands (object name "twt" plus the command's
    // name); null for any other command.
    QAction* ToolbarAction(TransferWindowCommand command) const;
    // The toolbar's download-mode and upload-format items ("modeToolbarItem",
    // "formatToolbarItem"): the Remote menu's choices in a menu of their own, the window's choice
    // in the tooltip.
    QAction* DownloadModeToolbarItem() const { return mModeItem; }
    QAction* UploadFormatToolbarItem() const { return mFormatItem; }
    // Runs the command on the items, as its action does.
    void Perform(TransferWindowCommand command, const std::set<int>& items);
    // Runs the command on the selection, as its menu-bar item does.
    void Trigger(TransferWindowCommand command);
    // Runs the variant of the toolbar command that the modifier keys now held choose.
    void TriggerFromToolbar(TransferWindowCommand command);

    // A double-click on the listing (command: Ctrl held) and Ctrl-Down Arrow: the selection is
    // opened or got while the window may take commands; a busy window opens only one item
    // double-clicked with Ctrl, in a new window.
    void DoubleClick(bool command);
    void CommandDownArrow();

    // Enables and titles every menu-bar action for the selection and the session, and validates
    // the toolbar for the modifier keys now held.
    void Validate();
    // Enables each toolbar item as the command it sends with the modifier keys held (Alt and
    // Shift count).
    void ValidateToolbar(Qt::KeyboardModifiers held);
    // The menu bar shows the alternates of Copy and WebView (alt) or the items themselves.
    void ShowMenuBarAlternates(bool alt);

    // The window's menu-bar menus ("Commands", "Go", "Remote", the last ending in the Download
    // Mode and Upload Format submenus, the window's own checked), validated when each opens.
    std::vector<QMenu*> MenuBarMenus(QWidget* parent);

    // Rebuilds the contextual menu for a click on the listing index (below 0: empty space).
    void PopulateContextualMenu(QMenu& menu, int clickedIndex);

    // The toolbar's pop-ups, rebuilt each time they are about to show: the window's recent
    // folders (while the window may take commands) and its path menu; an item goes to its folder.
    QMenu* RecentFoldersMenu() const { return mRecentFolders; }
    QMenu* PathMenu() const { return mPath; }

protected:
    // Alt or Shift going down or up anywhere in the application revalidates the toolbar.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* ContextualItem(QMenu& menu, TransferWindowCommand command, const std::set<int>& items,
                            const TransferWindowValidationInputs& in);
    // The Edit With applications for the items' types.
    void FillEditorMenu(QMenu& menu, const std::set<int>& items);
    void EditWithChosen(const std::set<int>& items, const std::string& applicationURL);

    // The choices of download modes and upload formats, each item tagged with its code.
    QMenu* MakeDownloadModeMenu();
    QMenu* MakeUploadFormatMenu();

    TransferWindowActionContext& mContext;
    std::map<TransferWindowCommand, QAction*> mActions;
    std::map<TransferWindowCommand, QAction*> mToolbarActions;
    Qt::KeyboardModifiers mToolbarHeld; // the Alt and Shift the toolbar was last validated for
    QMenu* mDownloadModes = nullptr;
    QMenu* mUploadFormats = nullptr;
    QAction* mModeItem = nullptr;
    QAction* mFormatItem = nullptr;
    QMenu* mRecentFolders = nullptr;
    QMenu* mPath = nullptr;
    std::vector<QMenu*> mMenuBarMenus;
};

} // namespace AppKit
