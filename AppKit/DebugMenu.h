// The hidden debug menu: it provokes each failure path of the program at will, so that trace
// files and crash handling can be tried out, and wakes every transfer window. The menu's own item
// in the menu bar starts hidden; "Toggle Debug Menu" (Ctrl+Alt+Shift+D) shows and hides it.
//
// Object names of the items, for the tests: "crashNow", "debugCaughtException",
// "debugUncaughtException", "debugExit", "debugTerminate", "debugResumeAllTransferWindows"; the
// toggle is "toggleDebugMenu".
//
// Main thread only, with a QApplication.
#pragma once

#include <QObject>
#include <QPointer>

class QAction;
class QMenu;
class QWidget;

namespace AppKit {

class DebugMenuHandler : public QObject {
public:
    // The handler of the menu: menuItem is the menu's own item (menu.menuAction()), hidden now.
    explicit DebugMenuHandler(QMenu& menu);

    QAction* MenuItem() const { return mMenuItem; }
    QMenu* Menu() const { return mMenu; }
    // The toggle, whose key works in every window it is added to (QWidget::addAction), the menu
    // hidden or not.
    QAction* ToggleAction() const { return mToggle; }

    // Shows the menu's item when it is hidden, hides it when it is shown.
    void ToggleDebugMenu();
    // A real crash (CrashReporting::TestCrash).
    [[noreturn]] void CrashNow();
    // Throws a runtime error "💥" that records its stack, catches it at once and logs it, which
    // writes a trace file; the program goes on.
    void DebugCaughtException();
    // Throws a runtime error "💥💣" that nothing catches: the process ends on the terminate path.
    [[noreturn]] void DebugUncaughtException() noexcept;
    // exit(70), through the exit handler.
    [[noreturn]] void DebugExit();
    // std::terminate, directly.
    [[noreturn]] void DebugTerminate();
    // Wakes every transfer window in use, a transcript line for each.
    void DebugResumeAllTransferWindows();

private:
    QPointer<QMenu> mMenu;
    QPointer<QAction> mMenuItem;
    QAction* mToggle;
};

// Fills the menu with the debug items, titles it "Debug" and gives it its handler, which the menu
// owns; add the menu to the menu bar and the handler's ToggleAction to the windows that show it.
DebugMenuHandler* FillDebugMenu(QMenu& menu);

} // namespace AppKit
