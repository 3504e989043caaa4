// The application's delegate: it finishes the start-up that the program's entry began (the first
// New Connection window), follows the application becoming active and going to the background,
// opens the documents handed to the application (mirror documents, command files, shortcut lists,
// partial downloads), runs the termination (the busy transfer windows asked about, then what the
// run changed written), and answers the application-wide menu commands.
//
// The application menus ("Quarn", "File", "Go", "Shortcuts", "Window", "Help") are the delegate's
// own, shared by every window: a window lays out its menu bar through InstallApplicationMenus,
// which puts its own menus between the application's. The delegate's MenuBar holds them all for
// the platforms that show one menu bar for the application. Each menu validates its items when it
// is about to show: commands whose windows are not built yet stay
// disabled. The Shortcuts menu lists the default shortcuts and File's Recent Connections submenu the
// recent connections, rebuilt each time they open; the Window menu lists, after Shortcuts and
// Transcript, every transfer window and then the Mirror window while it is shown (the active one
// checked); a hidden Debug menu follows Help.
//
// The Quit command's key works in every window and sheet that is shown, the menus of its own or
// not (the connect sheet, the shortcut and preference windows), except in a window that takes that
// key for itself, an alert, and an application-modal window, whose answer the quit would wait for.
// So do Close Window's (Ctrl+W, in every window with a close button: a sheet's close is its
// Cancel) and Quarn Help's (F1, the help's first page, opened as the Help buttons open theirs),
// but not in an alert or a window that takes the key for itself.
//
// One delegate exists at a time (Shared). Main thread only, with a QApplication.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QUrl>

#include "AppKit/ShortcutMenus.h"
#include "Application/Shortcuts/Shortcut.h"

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace AppKit {

class DebugMenuHandler;

class QuarnAppDelegate : public QObject, public ShortcutMenuItemHandler {
public:
    // The application-wide commands, each an action of the delegate's menus.
    enum class Command {
        About,
        Preferences,
        Quit,
        NewConnection,
        Open,
        Get,
        GetAs,
        Mirror,
        NewShortcut,
        ResumeDownloads,
        CloseWindow,
        ShowShortcuts,
        ShowTranscript,
        Help,
        CollectDiagnostics,
    };

    QuarnAppDelegate();
    ~QuarnAppDelegate() override;
    // The delegate of the running application; null when there is none.
    static QuarnAppDelegate* Shared();

    // The menu bar that holds every application menu.
    QMenuBar* MenuBar() const;
    // The action of the command (object name, e.g. "newConnectionAction").
    QAction* Action(Command command) const;
    // The application menus by object name: "applicationMenu", "fileMenu", "goMenu",
    // "shortcutsMenu", "recentConnectionsSubmenu", "windowMenu", "helpMenu".
    QMenu* Menu(const std::string& objectName) const;
    // Fills a window's menu bar: the Quarn and File menus, the window's own menus, the Go menu
    // unless the window has one of its own, then the Shortcuts, Window and Help menus.
    void InstallMenus(QMenuBar& bar, const std::vector<QMenu*>& windowMenus, bool windowHasGoMenu);

    // Launch: the platform's two notifications. Will-finish comes before the event loop runs;
    // did-finish once it runs: launching ends, the requests postponed during the launch are
    // replayed, then a New Connection window opens when ShowConnectWindow is set and neither a
    // transfer window, the mirror window nor a modal question is open.
    void ApplicationWillFinishLaunching();
    void ApplicationDidFinishLaunching();
    // Schedules ApplicationDidFinishLaunching for the loop's first turn.
    void ScheduleDidFinishLaunching();
    // The application became the active one: toolbars refreshed, and a New Connection window when
    // no window is visible and ShowConnectWindow is set. Resigning: app_in_background.
    void ApplicationDidBecomeActive();
    void ApplicationDidResignActive();

    // Opens each file by its kind, in order; the first failure is shown and ends the call (true);
    // a file of no known kind ends it with false. True when every file was opened.
    bool OpenFiles(const std::vector<QUrl>& urls);
    bool OpenFile(const std::string& path);

    // Quit: asks about each busy transfer window in a later turn of the loop; the application
    // quits when none is left busy. A reply, when given, gets the decision in the quit's place.
    void ApplicationShouldTerminate(const std::function<void(bool quit)>& reply = {});
    // The quit begins: whether the transcript and the default shortcuts window are shown is kept
    // for the next start, before the quit closes every window.
    void NoteWindowsForTheNextStart();
    // The application is about to quit: the visibility of the transcript and of the default
    // shortcuts window is stored (as noted when the quit began, else as they are now), the
    // preferences and the recent folders are written.
    void ApplicationWillTerminate();
    // From now on some window is always shown (a program without one cannot be seen or reached on
    // this desktop): when the last visible window goes, the default shortcuts window is shown,
    // from which the person connects again; when the window that went was that shortcuts window,
    // closed by the person, the application quits as Quit does, the busy windows asked about first
    // (a quit declined shows the shortcuts window again). Part of launching.
    void KeepAWindowShown();

    // The work of a command whose window is built elsewhere (About, Preferences, Mirror, Collect
    // Diagnostics, Resume Downloads); a command without one is disabled. Empty removes it.
    void SetCommandHandler(Command command, std::function<void()> handler);

    // Runs the command as its menu item does (nothing when it is disabled).
    void Perform(Command command);
    // Whether the command's item is enabled now.
    bool ValidateCommand(Command command) const;
    // Enables, titles and marks every item of the menu (the Go menu also lists the front transfer
    // window's recent folders, the Window menu the transfer windows).
    void ValidateMenu(QMenu& menu);

    // A shortcut chosen in the shortcut menus: with the edit flag a New Connection window seeded
    // with it, else straight to its item.
    void ShortcutChosen(const ShortcutConstPtr& shortcut, bool editFlag);

    // The shortcut and recent-connection menus' controllers, and the hidden debug menu's handler.
    ShortcutsMenuController* ShortcutsMenu() const { return mShortcutsMenuController.get(); }
    RecentConnectionsMenuController* RecentConnectionsMenu() const {
        return mRecentConnectionsMenuController.get();
    }
    DebugMenuHandler* DebugMenu() const { return mDebugMenuHandler; }

    // The menu controllers' handler.
    void ShortcutChosen(const ShortcutPtr& shortcut, bool editFlag) override {
        ShortcutChosen(ShortcutConstPtr(shortcut), editFlag);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void LastWindowMayHaveGone();
    QAction* AddCommand(QMenu& menu, Command command);
    void GoMenuNeedsUpdate();
    void ShowTranscript();
    void NewShortcut();
    // The status of opening one file; handled is false for a file of no known kind.
    int OpenOneFile(const std::string& path, bool* handled, bool* alerted);

    std::unique_ptr<QObject> mWindowKeyGiver; // hands the application's keys to each window as it is shown
    std::unique_ptr<QMenuBar> mMenuBar;
    std::vector<std::unique_ptr<QMenu>> mMenus;
    std::map<Command, QAction*> mActions;
    std::map<Command, std::function<void()>> mHandlers;
    std::vector<QAction*> mGoPrefix; // the Go menu's items that forward to the front window
    QAction* mClearRecent = nullptr;
    std::unique_ptr<ShortcutsMenuController> mShortcutsMenuController;
    std::unique_ptr<RecentConnectionsMenuController> mRecentConnectionsMenuController;
    DebugMenuHandler* mDebugMenuHandler = nullptr; // owned by its menu
    QPointer<QWidget> mLastHidden;                 // the window hidden last (KeepAWindowShown)
    bool mQuitting = false;                        // windows going now are the quit's
    bool mWindowsNoted = false;                    // NoteWindowsForTheNextStart has run
};

// The window's menu bar as InstallMenus lays it out; without a delegate only the window's menus.
void InstallApplicationMenus(QMenuBar& bar, const std::vector<QMenu*>& windowMenus, bool windowHasGoMenu);

} // namespace AppKit
