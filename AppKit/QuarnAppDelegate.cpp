/*
 * Builds the application's single set of menus and commands and carries the process through
 * launch, activation, opening documents and quitting. A command goes from a menu item or key to
 * Perform, which asks ValidateCommand again and then runs its own case or the handler registered
 * for it. The menus are built once in the constructor and lent to each window's bar by
 * InstallMenus. ApplicationWillFinishLaunching connects the hooks, and ScheduleDidFinishLaunching
 * queues the remaining start-up work for the event loop. Quitting goes through
 * ApplicationShouldTerminate, while mQuitting and mWindowsNoted keep disappearing windows from
 * starting a second quit or overwriting the noted visibility.
 */
#include "AppKit/QuarnAppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QShortcut>
#include <QTimer>

#include <boost/algorithm/string/predicate.hpp>

#include "AppKit/AboutWindowController.h"
#include "AppKit/CrashReporting.h"
#include "AppKit/DebugMenu.h"
#include "AppKit/DiagnosticsViewController.h"
#include "AppKit/MenuExtensions.h"
#include "AppKit/MirrorWindowController.h"
#include "AppKit/OpenPanels.h"
#include "AppKit/PreferencesWindowController.h"
#include "AppKit/QuickLookController.h"
#include "AppKit/RecentFolderMenus.h"
#include "AppKit/ResumeDownloadWindowController.h"
#include "AppKit/ShortcutEditorWindowController.h"
#include "AppKit/ShortcutListWindowController.h"
#include "AppKit/TextWindowController.h"
#include "AppKit/TransferWindowActions.h"
#include "AppKit/TransferWindowController.h"
#include "AppKit/WindowController.h"
#include "Application/Documents/AppleEventHandlers.h"
#include "Application/Documents/CommandFiles.h"
#include "Application/Documents/MirrorDocuments.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/ItemCommands.h"
#include "Application/Engine/NewConnectionWindows.h"
#include "Application/Engine/QuickLookCache.h"
#include "Application/Engine/RestartRecords.h"
#include "Application/Engine/TaskNotification.h"
#include "Application/Engine/WindowCommands.h"
#include "Application/Items/LaunchValues.h"
#include "Application/Shortcuts/LegacyPreferences.h"
#include "Application/Shortcuts/ShortcutCollectionSavedData.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/RecentFolders.h"
#include "Application/TransferWindows/ShortcutListModel.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Platform/PreferencesDomain.h"
#include "Utilities/Alerts.h"
#include "Utilities/Alias.h"
#include "Utilities/CFHolders.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/Localize.h"
#include "Utilities/OutsideApplications.h"
#include "Utilities/Preference.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"

namespace AppKit {

namespace {

using Command = QuarnAppDelegate::Command;

// The first delegate constructed. A later one leaves it alone, and the destructor clears it only
// when the shared one itself goes away.
QuarnAppDelegate* sShared = nullptr;

// One row of the command table. The title goes through LocalizeString when the action is made; an
// empty shortcut, not a null one, means the command has no key here.
struct CommandEntry {
    Command command;
    const char* objectName;
    const char* title;
    const char* shortcut;
};

// The order does not set the menus' layout, which BuildMenus does, but the first row is EntryOf's
// fallback. A new command needs a row here, an AddCommand call, and either a case in Perform or a
// handler.
const CommandEntry kCommands[] = {
    {Command::About, "aboutAction", "About Quarn", ""},
    {Command::Preferences, "preferencesAction", "Preferences…", "Ctrl+,"},
    {Command::Quit, "quitAction", "Quit Quarn", "Ctrl+Q"},
    {Command::NewConnection, "newConnectionAction", "New Connection", "Ctrl+N"},
    {Command::Open, "openAction", "Open…", "Ctrl+O"},
    {Command::Get, "getAction", "Get…", ""},
    {Command::GetAs, "getAsAction", "Get As…", ""},
    {Command::Mirror, "mirrorAction", "Mirror…", ""},
    {Command::NewShortcut, "newShortcutAction", "New Shortcut", ""},
    {Command::ResumeDownloads, "resumeDownloadsAction", "Resume Downloads…", ""},
    {Command::CloseWindow, "closeWindowAction", "Close Window", "Ctrl+W"},
    {Command::ShowShortcuts, "showShortcutsAction", "Shortcuts", ""},
    {Command::ShowTranscript, "showTranscriptAction", "Transcript", ""},
    {Command::Help, "helpAction", "Quarn Help", ""},
    {Command::CollectDiagnostics, "collectDiagnosticsAction", "Collect Diagnostics…", ""},
};

const CommandEntry& EntryOf(Command command) {
    for (const CommandEntry& entry : kCommands)
        if (entry.command == command)
            return entry;
    // Reached only for a command without a row, so that the returned reference is valid in every
    // case.
    return kCommands[0];
}

// The Go menu's first items, which the front transfer window's own commands do; a separator
// follows them, the recent folders come next and its Clear Recent Folders item ends the menu.
const TransferWindowCommand kGoPrefix[] = {TransferWindowCommand::GoBack, TransferWindowCommand::GoToParent,
                                           TransferWindowCommand::Home, TransferWindowCommand::OpenFolder,
                                           TransferWindowCommand::GoToFolder};
// Five commands and one separator make six. FillRecentFoldersMenu gets this count, so it has to
// change together with kGoPrefix.
constexpr int kGoPrefixItems = 6; // with the separator
constexpr int kGoTrailingItems = 1;
constexpr int kWindowMenuItems = 2; // Shortcuts and Transcript, before the window list

// The mirror documents' and shortcut lists' extensions, and the kinds of file by their type.
const char* const kMirrorExtension = "quarnMirror";
const char* const kShortcutsExtension = "quarnShortcuts";
constexpr OSType kMirrorType = MakeFourCharCode("QMrr");
constexpr OSType kCommandFileType = MakeFourCharCode("AURL");
constexpr OSType kShortcutListType = MakeFourCharCode("QLSX");
constexpr OSType kOlderShortcutListType = MakeFourCharCode("QLST");
constexpr OSType kBookmarkListType = MakeFourCharCode("ALST");
constexpr OSType kPartialDownloadType = MakeFourCharCode("Qtmp");

// Opens the mirror document; one that names no complete mirror is reported here, as damaged, with
// what is wrong with it (alerted set), in place of the bare status.
int OpenMirrorDocument(const Utilities::FileRef& file, bool* alerted) {
    // Text in here selects the detailed box below. A failure that leaves it empty is not alerted
    // here, and the caller shows its status instead.
    std::string damage;
    const OSStatus status = do_mirror_file(file.Get(), &damage);
    if (status && !damage.empty()) {
        *alerted = true;
        Utilities::RunModalAlert(Format1("The mirror document “%1%” is damaged.",
                                         "Damaged mirror document: message; %1% = file name", file.GetName()),
                                 damage, boost::none);
    }
    // The status is returned even after the box, so that OpenFiles stops at this document; the
    // alerted flag keeps it from showing a second alert.
    return status;
}

// The transfer window controller of the record, when it is a Qt one.
TransferWindowController* QtControllerOf(TransferWindow* w) {
    if (!w || !w->mAnnex)
        return nullptr;
    // The cast gives null both for an empty controller pointer and for a controller of another
    // kind, so callers need only one test.
    return dynamic_cast<TransferWindowController*>(w->mAnnex->controller.get());
}

// The transcript's window, when it has one made by the window layer.
QWidget* TranscriptWidget() {
    // A failure is logged and not shown, because this is asked while a menu is opening and while
    // the application is quitting. The caller then sees null, as if there were no window.
    try {
        Utilities::TextWindowRef transcript = GetTranscriptWindow();
        if (auto* controller = dynamic_cast<TextWindowController*>(&transcript.GetWindow()))
            return controller->window();
    } catch (...) {
        LogCurrentException();
    }
    return nullptr;
}

// A window a person sees as one: not a menu, a menu bar, a tool tip or a pop-up list.
bool IsPersonsWindow(const QWidget& widget) {
    // A menu bar without a parent, such as the delegate's own, counts as a window to Qt and has to
    // be ruled out by its class.
    if (!widget.isWindow() || qobject_cast<const QMenuBar*>(&widget))
        return false;
    switch (widget.windowType()) {
    // Menus and the lists of combo boxes are pop-ups. If they counted, closing a menu would look
    // like a window going away and an open one would pass for a visible window.
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
        return false;
    default:
        return true;
    }
}

// The first visible window of the application; null when none is.
QWidget* FrontVisibleWindow() {
    // Qt's list does not promise the stacking order, so this is a visible window but not
    // necessarily the topmost. The reopen routine therefore prefers activeWindow.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && IsPersonsWindow(*widget))
            return widget;
    return nullptr;
}

// The windows the Window menu lists: the transfer windows, in the table's order, then the Mirror
// window once it has been made (FillWindowList leaves it out while it is hidden).
std::vector<QWidget*> ListedWindows() {
    std::vector<QWidget*> windows;
    FindTransferWindow([&windows](TransferWindow* w) {
        if (TransferWindowController* controller = QtControllerOf(w))
            if (QWidget* window = controller->Window())
                windows.push_back(window);
        // Answering false for every record keeps the search going, so the lambda collects all the
        // windows and the search result itself is not used.
        return false;
    });
    // Asking for the shared controller only if it is made keeps the opening of a menu from
    // creating a Mirror window.
    if (MirrorWindowController* mirror = MirrorWindowController::SharedIfMade())
        if (QWidget* window = mirror->Window())
            windows.push_back(window);
    return windows;
}

// Qt counts a minimized window as visible, so one of those is enough to keep a New Connection
// window from being opened on activation.
bool AnyWindowVisible() {
    return FrontVisibleWindow() != nullptr;
}

// The plain form of the call, with no record, no item, a default error and the user name flag off.
// The menu item, launch, activation and reopening all use it.
void OpenNewConnectionWindowFromMenu() {
    open_new_connection_window(nullptr, boost::optional<curl>(), DomainError(), false);
}

// Whether the window has a key of its own, other than the action, that the action's key starts.
bool WindowTakesTheKey(const QWidget& window, const QAction& action) {
    // Only the action's first key is compared, though each of the other action's keys is looked
    // at.
    const QKeySequence key = action.shortcut();
    // Finds actions owned by the window or by anything inside it, whether or not they have been
    // added to a widget.
    for (const QAction* other : window.findChildren<QAction*>())
        if (other != &action && other->shortcuts().contains(key))
            return true;
    // An action added to the window may be owned by another object, which the search of the
    // children misses. The shared action itself is passed over by identity, so it is no clash with
    // itself.
    for (const QAction* other : window.actions())
        if (other != &action && other->shortcuts().contains(key))
            return true;
    // A QShortcut is not an action and needs its own search. Two holders of one key in a window
    // make it ambiguous to Qt, and then neither is triggered normally.
    for (const QShortcut* other : window.findChildren<QShortcut*>())
        if (other->keys().contains(key))
            return true;
    return false;
}

// A window's keys are looked for among the actions of that window: a window without the menus (a
// sheet is a window of its own) is given the application's keys as it is shown. Quit goes to
// every window but an alert and an application-modal window, whose answer the quit would wait for;
// Close Window to every window with a close button but an alert (whose buttons answer it); Quarn
// Help to every window but an alert.
class WindowKeyGiver : public QObject {
public:
    WindowKeyGiver(QAction* quit, QAction* close, QAction* help) : mQuit(quit), mClose(close), mHelp(help) {
        // A filter on the application object sees the events of all the widgets, including windows
        // made later, so no window has to register itself. Qt drops the filter when this object is
        // destroyed.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A window comes through here each time it is shown. Adding an action it already has does
        // not give it a second copy, so repeated showings are harmless.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* window = static_cast<QWidget*>(watched);
            if (IsPersonsWindow(*window) && !qobject_cast<QMessageBox*>(window)) {
                if (window->windowModality() != Qt::ApplicationModal)
                    Give(*window, mQuit);
                if (window->windowFlags().testFlag(Qt::WindowCloseButtonHint))
                    Give(*window, mClose);
                Give(*window, mHelp);
            }
        }
        // The base class answers false, so the window still gets its show event.
        return QObject::eventFilter(watched, event);
    }

private:
    // Skips an action that no longer exists and a window that already uses the key. For example, a
    // window with its own Ctrl+W keeps it, and the application's Close Window is not added.
    static void Give(QWidget& window, QAction* action) {
        if (action && !WindowTakesTheKey(window, *action))
            window.addAction(action);
    }

    // The actions belong to the delegate; these pointers turn null by themselves if an action is
    // destroyed.
    QPointer<QAction> mQuit;
    QPointer<QAction> mClose;
    QPointer<QAction> mHelp;
};

} // namespace

QuarnAppDelegate::QuarnAppDelegate() {
    if (!sShared)
        sShared = this;
    BuildMenus();
    FitNewWindowsOnTheirScreens();
    // Comes after BuildMenus because the three actions passed here must already be in mActions.
    mWindowKeyGiver = std::make_unique<WindowKeyGiver>(Action(Command::Quit), Action(Command::CloseWindow),
                                                       Action(Command::Help));
}

QuarnAppDelegate::~QuarnAppDelegate() {
    if (sShared == this)
        sShared = nullptr;
    // The menus' controllers go before their menus, and the menus before the bar that lists them.
    mShortcutsMenuController.reset();
    mRecentConnectionsMenuController.reset();
    mMenus.clear();
}

QuarnAppDelegate* QuarnAppDelegate::Shared() {
    return sShared;
}

QMenuBar* QuarnAppDelegate::MenuBar() const {
    return mMenuBar.get();
}

// A command that no menu has added makes at throw std::out_of_range, so the result is never a null
// for a missing entry.
QAction* QuarnAppDelegate::Action(Command command) const {
    return mActions.at(command);
}

// Searches by the object name given in BuildMenus and returns null when none matches. InstallMenus
// uses the result without a test, so a renamed menu has to be renamed in every lookup.
QMenu* QuarnAppDelegate::Menu(const std::string& objectName) const {
    for (const std::unique_ptr<QMenu>& menu : mMenus)
        if (menu->objectName().toStdString() == objectName)
            return menu.get();
    return nullptr;
}

QAction* QuarnAppDelegate::AddCommand(QMenu& menu, Command command) {
    // There is one action per command. A second request puts the same action into another menu, so
    // text, enabled state and check mark stay alike in both.
    auto found = mActions.find(command);
    if (found != mActions.end()) {
        menu.addAction(found->second);
        return found->second;
    }
    const CommandEntry& entry = EntryOf(command);
    // The delegate is the parent and deletes the action; the menus only list it.
    QAction* action = new QAction(QString::fromStdString(LocalizeString(entry.title)), this);
    action->setObjectName(QString::fromLatin1(entry.objectName));
    if (entry.shortcut[0])
        action->setShortcut(QKeySequence(QString::fromLatin1(entry.shortcut)));
    connect(action, &QAction::triggered, this, [this, command] { Perform(command); });
    mActions[command] = action;
    menu.addAction(action);
    return action;
}

void QuarnAppDelegate::BuildMenus() {
    // This bar has no parent window. It lists the menus for the application as a whole, while
    // InstallMenus puts the same menus into the windows' own bars.
    mMenuBar = std::make_unique<QMenuBar>();
    mMenuBar->setObjectName(QStringLiteral("mainMenuBar"));
    // Makes a menu that mMenus owns and that is validated each time it is about to show. The raw
    // pointer captured below stays good when the vector grows, because only the unique_ptr moves
    // and not the menu.
    const auto makeMenu = [this](const char* title, const char* name) {
        mMenus.push_back(std::make_unique<QMenu>(MenuBarTitle(title)));
        QMenu* menu = mMenus.back().get();
        menu->setObjectName(QString::fromLatin1(name));
        connect(menu, &QMenu::aboutToShow, this, [this, menu] { ValidateMenu(*menu); });
        return menu;
    };

    QMenu* application = makeMenu("Quarn", "applicationMenu");
    AddCommand(*application, Command::About);
    application->addSeparator();
    AddCommand(*application, Command::Preferences);
    application->addSeparator();
    AddCommand(*application, Command::Quit);

    QMenu* file = makeMenu("File", "fileMenu");
    AddCommand(*file, Command::NewConnection);
    // Filled by the recent-connections menu controller.
    QMenu* recent = makeMenu("Recent Connections", "recentConnectionsSubmenu");
    // The submenu is in mMenus like the others, so Menu finds it by name and it is validated when
    // it opens.
    file->addMenu(recent);
    AddCommand(*file, Command::Open);
    file->addSeparator();
    AddCommand(*file, Command::Get);
    AddCommand(*file, Command::GetAs);
    AddCommand(*file, Command::Mirror);
    file->addSeparator();
    AddCommand(*file, Command::NewShortcut);
    AddCommand(*file, Command::ResumeDownloads);
    file->addSeparator();
    AddCommand(*file, Command::CloseWindow);

    QMenu* go = makeMenu("Go", "goMenu");
    for (TransferWindowCommand command : kGoPrefix) {
        // No window is in front while the menus are built, so the title is the one for default
        // validation inputs.
        QAction* item = go->addAction(
            QString::fromStdString(TransferWindowCommandTitle(command, TransferWindowValidationInputs())));
        // The front window is looked up when the item is chosen, not when the menu is built. With
        // no Qt transfer window in front, nothing happens.
        connect(item, &QAction::triggered, this, [command] {
            if (TransferWindowController* controller = QtControllerOf(FrontTransferWindow()))
                controller->Actions().Trigger(command);
        });
        // Kept in the order of kGoPrefix, because GoMenuNeedsUpdate pairs the two by index.
        mGoPrefix.push_back(item);
    }
    go->addSeparator();
    mClearRecent = go->addAction(QString::fromStdString(TransferWindowCommandTitle(
        TransferWindowCommand::ClearRecentDirectories, TransferWindowValidationInputs())));
    connect(mClearRecent, &QAction::triggered, this, [] {
        if (TransferWindowController* controller = QtControllerOf(FrontTransferWindow()))
            controller->Actions().Trigger(TransferWindowCommand::ClearRecentDirectories);
    });

    // Filled by the shortcuts menu controller.
    makeMenu("Shortcuts", "shortcutsMenu");

    QMenu* window = makeMenu("Window", "windowMenu");
    // Choosing a checkable item flips its mark by itself; ValidateMenu sets the mark again from
    // the window before the menu next shows.
    AddCommand(*window, Command::ShowShortcuts)->setCheckable(true);
    AddCommand(*window, Command::ShowTranscript)->setCheckable(true);

    QMenu* help = makeMenu("Help", "helpMenu");
    // Takes the platform's standard help keys, such as F1 on Windows, in place of the table's
    // empty entry.
    AddCommand(*help, Command::Help)->setShortcuts(QKeySequence::HelpContents);
    help->addSeparator();
    AddCommand(*help, Command::CollectDiagnostics);

    // Hidden until Ctrl+Alt+Shift+D shows it.
    mMenus.push_back(std::make_unique<QMenu>());
    // Made without makeMenu, so opening it does not run ValidateMenu. The name lets the loop below
    // and InstallMenus find it.
    mMenus.back()->setObjectName(QStringLiteral("debugMenu"));
    // The handler is kept because InstallMenus takes its toggle action for every window that shows
    // the menus.
    mDebugMenuHandler = FillDebugMenu(*mMenus.back());

    // The recent-connections submenu is left out, since it already hangs from the File menu.
    for (const char* name :
         {"applicationMenu", "fileMenu", "goMenu", "shortcutsMenu", "windowMenu", "helpMenu", "debugMenu"})
        mMenuBar->addMenu(Menu(name));
    // Nothing has been added to this menu yet, so the item count passed is 0.
    mShortcutsMenuController = std::make_unique<ShortcutsMenuController>(
        Menu("shortcutsMenu"), nullptr, int(Menu("shortcutsMenu")->actions().size()), true, this);
    mRecentConnectionsMenuController =
        std::make_unique<RecentConnectionsMenuController>(Menu("recentConnectionsSubmenu"), 0, true, this);
    // These five commands run through mHandlers; the others have a case of their own in Perform.
    // They are registered before the validation below, because ValidateCommand refuses them while
    // they have no handler.
    SetCommandHandler(Command::About, [] { ShowAboutWindow(); });
    SetCommandHandler(Command::CollectDiagnostics, [] { ShowDiagnosticsWindow(); });
    SetCommandHandler(Command::ResumeDownloads, [] { ShowResumeDownloadWindow(); });
    SetCommandHandler(Command::Mirror, [] { ShowMirrorWindow(true, false); });
    SetCommandHandler(Command::Preferences, [] { ShowPreferencesWindow(); });
    InstallPreferencesWindow();
    // Sets the first states now, since aboutToShow comes only when a menu is opened and a disabled
    // action's key does not work.
    for (const std::unique_ptr<QMenu>& menu : mMenus)
        ValidateMenu(*menu);
}

// Every bar shows the same menu objects. QMenuBar::addMenu takes no ownership, so they stay the
// delegate's and have to outlive their use in the windows.
void QuarnAppDelegate::InstallMenus(QMenuBar& bar, const std::vector<QMenu*>& windowMenus,
                                    bool windowHasGoMenu) {
    bar.addMenu(Menu("applicationMenu"));
    bar.addMenu(Menu("fileMenu"));
    for (QMenu* menu : windowMenus)
        bar.addMenu(menu);
    // A window that brings its own Go menu has it among windowMenus, and adding the application's
    // would show two.
    if (!windowHasGoMenu)
        bar.addMenu(Menu("goMenu"));
    bar.addMenu(Menu("shortcutsMenu"));
    bar.addMenu(Menu("windowMenu"));
    bar.addMenu(Menu("helpMenu"));
    bar.addMenu(Menu("debugMenu"));
    // The debug menu's key works in every window that shows the menus, the menu hidden or not.
    if (QWidget* window = bar.parentWidget())
        window->addAction(mDebugMenuHandler->ToggleAction());
}

void InstallApplicationMenus(QMenuBar& bar, const std::vector<QMenu*>& windowMenus, bool windowHasGoMenu) {
    // Shared is null before a delegate is made and after it is gone. The bar then carries just the
    // window's own menus.
    if (QuarnAppDelegate* delegate = QuarnAppDelegate::Shared()) {
        delegate->InstallMenus(bar, windowMenus, windowHasGoMenu);
        return;
    }
    for (QMenu* menu : windowMenus)
        bar.addMenu(menu);
}

// Launch and activation

void QuarnAppDelegate::ApplicationWillFinishLaunching() {
    // The shortcut and recent-connection menus' controllers come with their own code.
    CrashReporting::Setup();
    // Every state other than active counts as the background, including hidden and suspended.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            ApplicationDidBecomeActive();
        else
            ApplicationDidResignActive();
    });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &QuarnAppDelegate::ApplicationWillTerminate);
    InstallShortcutEditorRunner();
    KeepAWindowShown();
    // Documents and starts handed over by another start of Quarn.
    SetOpenDocumentsRoutine([this](const std::vector<std::string>& paths) {
        // The paths become local-file URLs so that they take the same route through OpenFiles as
        // files chosen in the Open panel.
        std::vector<QUrl> urls;
        for (const std::string& path : paths)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
        OpenFiles(urls);
    });
    SetReopenRoutine([] {
        // A new window opens only when the preference asks for one and nothing is visible.
        // Otherwise an existing window comes forward, and with the preference off and no window
        // nothing happens.
        if (ShowConnectWindow.Get() && !AnyWindowVisible())
            OpenNewConnectionWindowFromMenu();
        else if (QWidget* front =
                     QApplication::activeWindow() ? QApplication::activeWindow() : FrontVisibleWindow()) {
            // Raising changes the stacking and activating asks for the keyboard focus; neither
            // does the other's work on every platform.
            front->raise();
            front->activateWindow();
        }
    });
}

void QuarnAppDelegate::ScheduleDidFinishLaunching() {
    // Runs from the event loop, once the caller's own start-up code has returned to it. With the
    // delegate as the context, the call is dropped if the delegate is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { ApplicationDidFinishLaunching(); }, Qt::QueuedConnection);
}

void QuarnAppDelegate::ApplicationDidFinishLaunching() {
    app_launching = false;
    // What the start was asked to do comes first: a droplet's upload or a URL opens its own window,
    // which a New Connection window opened before would take over (the upload then waiting behind
    // its connect sheet) or cover; a question the droplet asks is not covered either.
    ReplayPostponedAppleEvents(true);
    try {
        // Four things hold the New Connection window back: the preference being off, a transfer
        // window that exists already, a visible Mirror window, and a modal question still waiting
        // for its answer.
        if (ShowConnectWindow.Get() && !FindWindowWithControllerClass<TransferWindowController>() &&
            !IsMirrorWindowVisible() && !QApplication::activeModalWidget())
            OpenNewConnectionWindowFromMenu();
    } catch (...) {
        HandleCurrentException();
    }
}

void QuarnAppDelegate::ApplicationDidBecomeActive() {
    // Set before the work that may throw, so the flag is right even when refreshing the toolbars
    // fails.
    app_in_background = false;
    try {
        TransferWindowController::RefreshToolbars();
        if (!AnyWindowVisible() && ShowConnectWindow.Get())
            OpenNewConnectionWindowFromMenu();
    } catch (...) {
        HandleCurrentException();
    }
}

void QuarnAppDelegate::ApplicationDidResignActive() {
    app_in_background = true;
}

// Documents

bool QuarnAppDelegate::OpenFile(const std::string& path) {
    return OpenFiles({QUrl::fromLocalFile(QString::fromStdString(path))});
}

// Opens the files in order and stops at the first that is unknown or fails. With three files whose
// second fails, the first is open, one alert is shown and the third is not tried. The result is
// then true, because the file was recognized; false means a file of no known kind.
bool QuarnAppDelegate::OpenFiles(const std::vector<QUrl>& urls) {
    for (const QUrl& url : urls) {
        // Starts as true so that a file whose opening throws counts as recognized and its error is
        // shown.
        bool handled = true;
        bool alerted = false;
        int status = 0;
        try {
            status = OpenOneFile(url.toLocalFile().toStdString(), &handled, &alerted);
        } catch (...) {
            status = ErrorCodeFromCurrentException();
        }
        if (!handled)
            return false;
        if (status) {
            if (!alerted)
                error_alert(status, nullptr);
            return true;
        }
    }
    return true;
}

// Tries the file's type and extension first and its content last. The result is a status, 0 for
// success; handled becomes false only when nothing matches, and alerted becomes true when the
// failure is reported elsewhere.
int QuarnAppDelegate::OpenOneFile(const std::string& path, bool* handled, bool* alerted) {
    // A file that is gone by now cannot be made into a reference: that is its error.
    const Utilities::FileRef file(path, true);
    OSType type = 0;
    OSType creator = 0;
    // Returns with handled still true, so OpenFiles shows the error and does not treat the file as
    // one of an unknown kind.
    if (const OSErr status = get_type_creator(file.Get(), &type, &creator))
        return status;
    const std::string extension = GetExtension(file.GetPath());

    if (type == kMirrorType)
        return OpenMirrorDocument(file, alerted);
    if (type == kCommandFileType) {
        // It arrives from outside: what it would do is shown first, and that entry reports its
        // own failures.
        *alerted = true;
        return open_command_file(file);
    }
    if (boost::iequals(extension, kMirrorExtension))
        return OpenMirrorDocument(file, alerted);
    if (type == kShortcutListType || boost::iequals(extension, kShortcutsExtension)) {
        const ShortcutCollectionSavedDataPtr saved = ShortcutCollectionSavedData::FromFile(file);
        const ShortcutCollectionPreferencesPtr preferences = saved->Preferences();
        // The question is asked only for a list that carries preferences marking it as a default
        // one; a list without preferences opens directly in its own window.
        if (preferences && preferences->IsDefault()) {
            Utilities::AlertContent content;
            content.style = Utilities::AlertContent::Style::Informational;
            content.message =
                Localize("Do you want to use these shortcuts in your default Quarn shortcuts window?",
                         "Alert when opening a default shortcut list: message");
            content.informative = Localize(
                "If you make these your default shortcuts, you will be able to access them using the "
                "Shortcuts menu. Otherwise, they will open in a separate window.",
                "Alert when opening a default shortcut list: informative text");
            content.buttons = {Localize("OK", "OK button"), Localize("Cancel", "Cancel button")};
            // The index of Cancel in the buttons above, counted from 0.
            content.cancel = 1;
            // The answer is a button's index, so 0 is OK. Cancel does not give up on the file:
            // control goes on to open it as a document of its own.
            if (Utilities::GetAlertPresenter().RunModal(content) == 0) {
                // Stored before the load below, which is given the window but no file.
                DefaultShortcutsFile.Set(Utilities::Alias(file));
                ShortcutListWindowController* window = GetShortcutsBookmarkWindow();
                const OSStatus status = LoadBookmarkWindowShortcuts(*window);
                // The window is shown even when the load fails; the status then goes back for
                // OpenFiles to alert.
                ShowBookmarkWindow(window);
                return status;
            }
        }
        OpenShortcutListDocument(saved);
        return 0;
    }
    if (type == kOlderShortcutListType || type == kBookmarkListType) {
        // An untitled list of its shortcuts: the older file is never written over.
        OpenUntitledShortcutListDocument(ShortcutCollectionSavedData::FromFile(file)->Collection());
        return 0;
    }
    if (type == kPartialDownloadType)
        return ResumePartialDownloadFile(file.Get());
    // Files here rarely carry a type: a command file is also known by its first line.
    if (type == 0 && is_command_file(file)) {
        *alerted = true;
        return open_command_file(file);
    }
    *handled = false;
    // With handled false this 0 does not mean success: OpenFiles looks at handled first and
    // returns false without an alert.
    return 0;
}

// Termination

void QuarnAppDelegate::ApplicationShouldTerminate(const std::function<void(bool quit)>& reply) {
    // Waits for the next pass of the event loop, so the menu action or window event that asked has
    // returned before any question appears.
    QTimer::singleShot(0, this, [this, reply] {
        TransferWindowController::ApplicationShouldTerminate([this, reply](bool quit) {
            // A caller that gives a reply gets the answer and does the quitting itself. Without
            // one, a yes quits here and a no leaves everything as it was.
            if (reply) {
                reply(quit);
            } else if (quit) {
                // Set before the quit, whose closing windows send Hide events; eventFilter would
                // otherwise take the last of them for a person closing it.
                mQuitting = true;
                // Done while the windows are still on the screen, so what is stored is what the
                // person last saw.
                NoteWindowsForTheNextStart();
                QCoreApplication::quit();
            }
        });
    });
}

void QuarnAppDelegate::KeepAWindowShown() {
    // Qt's own rule would end the application with the last window. It is switched off because
    // LastWindowMayHaveGone decides that here.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    qApp->installEventFilter(this);
}

bool QuarnAppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // A closed window is hidden too, so this one event covers both closing and hiding.
    if (event->type() == QEvent::Hide && !mQuitting && watched->isWidgetType() &&
        IsPersonsWindow(*static_cast<QWidget*>(watched))) {
        // Only compared later, never used as a window, since the widget may have been deleted by
        // the time the timer runs.
        mLastHidden = static_cast<QWidget*>(watched);
        // Once the hide is over: a window that replaces it may be on its way.
        QTimer::singleShot(0, this, [this] { LastWindowMayHaveGone(); });
    }
    return QObject::eventFilter(watched, event);
}

// When the last visible window was any other than the Shortcuts window, the Shortcuts window takes
// its place; when it was the Shortcuts window itself, the application asks to quit. So closing a
// lone transfer window shows Shortcuts, and closing that too starts the quit.
void QuarnAppDelegate::LastWindowMayHaveGone() {
    if (mQuitting || AnyWindowVisible())
        return;
    try {
        ShortcutListWindowController* shortcuts = GetShortcutsBookmarkWindow();
        if (mLastHidden != shortcuts) {
            ShowBookmarkWindow(shortcuts);
            return;
        }
        // Set before asking, so that a question's box closing does not lead back here and ask
        // again. A refusal clears it below.
        mQuitting = true;
        ApplicationShouldTerminate([this](bool quit) {
            if (quit) {
                // This path notes no windows itself; ApplicationWillTerminate does it as the quit
                // proceeds.
                QCoreApplication::quit();
                return;
            }
            mQuitting = false;
            // The refusal came with no window left on the screen, so the Shortcuts window is
            // brought back.
            ShowBookmarkWindow(GetShortcutsBookmarkWindow());
        });
    } catch (...) {
        HandleCurrentException();
    }
}

void QuarnAppDelegate::NoteWindowsForTheNextStart() {
    try {
        TranscriptVisible.Set(TranscriptWidget() && TranscriptWidget()->isVisible());
        ShortcutListVisible.Set(IsShortcutsBookmarkWindowVisible());
        // Set only after both values are stored. If one of them throws, it stays false and
        // ApplicationWillTerminate tries once more.
        mWindowsNoted = true;
    } catch (...) {
        LogCurrentException();
    }
}

void QuarnAppDelegate::ApplicationWillTerminate() {
    // Qt closes the windows as the quit begins; a quit of another kind (the session ending) finds
    // them still shown here.
    CloseQuickLookPanel();
    // After a quit from the menu the values were noted earlier, and noting them again now would
    // record the closed windows as hidden.
    if (!mWindowsNoted)
        NoteWindowsForTheNextStart();
    mWindowsNoted = false;
    // A failure is shown once; the values stay marked for the next save.
    SavePreferencesWithAlert();
    // A failure here is only logged, and it does not keep the preview cache below from being
    // cleared.
    try {
        SaveRecentFolders();
    } catch (...) {
        LogCurrentException();
    }
    QuickLookCacheController::Shared()->Clear();
}

// Commands

void QuarnAppDelegate::SetCommandHandler(Command command, std::function<void()> handler) {
    // An empty function removes the handler, which also disables About, Preferences, Mirror,
    // Collect Diagnostics or Resume Downloads at the next validation.
    if (handler)
        mHandlers[command] = std::move(handler);
    else
        mHandlers.erase(command);
}

bool QuarnAppDelegate::ValidateCommand(Command command) const {
    const bool handled = mHandlers.count(command) != 0;
    switch (command) {
    case Command::About:
    case Command::Preferences:
    case Command::Mirror:
    case Command::CollectDiagnostics:
        return handled;
    case Command::ResumeDownloads:
        // Needs both a handler and something to resume, so the item is disabled when no download
        // can be continued.
        return handled && HasResumableDownload();
    // Commands with their own case in Perform are allowed at any time; they do nothing, or report
    // a failure, when there is nothing to act on.
    default:
        return true;
    }
}

void QuarnAppDelegate::Perform(Command command) {
    // Asked again here because the item's state dates from the last validation of its menu and may
    // have changed since.
    if (!ValidateCommand(command))
        return;
    try {
        switch (command) {
        case Command::Quit:
            ApplicationShouldTerminate();
            break;
        case Command::NewConnection:
            OpenNewConnectionWindowFromMenu();
            break;
        case Command::Open: {
            // Any file: the kinds are told apart by their type or content as well as their name.
            const std::vector<QUrl> urls = RunOpenFilesPanel({});
            // An empty list means the panel was cancelled.
            if (!urls.empty())
                OpenFiles(urls);
            break;
        }
        case Command::Get:
            do_other_command(CommandRequest(CMD_GET).WithFlags(
                                 encode_download_args(false, false, false, true, false) | kOtherFlag),
                             nullptr, true);
            break;
        case Command::GetAs:
            // The same request as Get with kAskFolderFlag added; a change to the other flags
            // belongs in both.
            do_other_command(
                CommandRequest(CMD_GET).WithFlags(encode_download_args(false, false, false, true, false) |
                                                  kOtherFlag | kAskFolderFlag),
                nullptr, true);
            break;
        case Command::NewShortcut:
            NewShortcut();
            break;
        case Command::CloseWindow:
            // This sends the window a close event, so the window can still ask first or refuse.
            if (QWidget* window = QApplication::activeWindow())
                window->close();
            break;
        case Command::ShowShortcuts:
            ShowBookmarkWindow(GetShortcutsBookmarkWindow());
            break;
        case Command::ShowTranscript:
            ShowTranscript();
            break;
        case Command::Help:
            // The help's first page, opened as every Help button opens its own.
            show_help_anchor(std::string());
            break;
        default:
            // Looked up with find because indexing the map would insert an empty handler, which
            // ValidateCommand would then count as a real one.
            if (const auto found = mHandlers.find(command); found != mHandlers.end())
                found->second();
            break;
        }
    } catch (...) {
        // Perform runs from an action's signal, and Qt does not support exceptions passing through
        // its event loop, so every failure ends here.
        HandleCurrentException();
    }
}

void QuarnAppDelegate::NewShortcut() {
    // The editor adds to the default list only; without its window there is nothing to add to.
    auto* host = dynamic_cast<ShortcutsWindowHost*>(ShortcutsBookmarkWindowIfMade());
    if (host)
        Deprecated::change_bookmark(nullptr, {}, host, 0, true);
}

void QuarnAppDelegate::ShowTranscript() {
    Utilities::TextWindowRef transcript = GetTranscriptWindow();
    // Scrolled before it is shown, so the window comes up at the latest lines.
    transcript.ScrollToEnd();
    transcript.Show();
    transcript.SetVisible(true);
}

void QuarnAppDelegate::ValidateMenu(QMenu& menu) {
    for (const auto& entry : mActions) {
        QAction* action = entry.second;
        // Only the items of the menu being opened are brought up to date; the rest wait for their
        // own menu.
        if (!menu.actions().contains(action))
            continue;
        action->setEnabled(ValidateCommand(entry.first));
        switch (entry.first) {
        case Command::Get:
            action->setText(QString::fromStdString(LocalizeString("Get…")));
            break;
        case Command::GetAs:
            action->setText(QString::fromStdString(LocalizeString("Get As…")));
            break;
        case Command::ShowShortcuts:
            // Asks for the window only if it is made, so opening the menu does not create it.
            MarkForWindow(*action, ShortcutsBookmarkWindowIfMade());
            break;
        case Command::ShowTranscript:
            MarkForWindow(*action, TranscriptWidget());
            break;
        default:
            break;
        }
    }
    if (&menu == Menu("goMenu"))
        GoMenuNeedsUpdate();
    // The two fixed items stay at the top and the list of windows is filled in after them.
    if (&menu == Menu("windowMenu"))
        FillWindowList(menu, kWindowMenuItems, ListedWindows());
}

void QuarnAppDelegate::GoMenuNeedsUpdate() {
    QMenu* go = Menu("goMenu");
    TransferWindow* w = FrontTransferWindow();
    TransferWindowController* controller = QtControllerOf(w);
    // Brings the window's own actions up to date first, since the Go items below copy their
    // enabled states from them.
    if (controller)
        controller->Actions().Validate();
    for (size_t index = 0; index < mGoPrefix.size(); ++index)
        mGoPrefix[index]->setEnabled(controller &&
                                     controller->Actions().Action(kGoPrefix[index])->isEnabled());
    mClearRecent->setEnabled(
        controller &&
        controller->Actions().Action(TransferWindowCommand::ClearRecentDirectories)->isEnabled());
    // A connected window that is busy shows its recent folders only when PowerUserAsync is on. In
    // the states IDLE and IDLE_DISC they show either way, and without a window or a connection
    // they never do.
    const bool show = w && w->quarn_state != NOT_CONNECTED &&
                      (PowerUserAsync.Get() || w->quarn_state == IDLE || w->quarn_state == IDLE_DISC);
    // The serial is kept and not the record's pointer, because the window may be gone when a
    // folder is chosen. The lookup then gives null and the choice is ignored.
    const UInt32 serial = w ? w->serial : 0;
    FillRecentFoldersMenu(*go, w, show, kGoPrefixItems, kGoTrailingItems, [serial](const std::string& path) {
        if (TransferWindow* window = TransferWindowFromSerial(serial))
            do_change_dir(window, path.c_str(), false, false, false);
    });
}

void QuarnAppDelegate::ShortcutChosen(const ShortcutConstPtr& shortcut, bool editFlag) {
    try {
        if (editFlag)
            open_shortcut_connection(shortcut);
        else
            get_shortcut_item(shortcut);
    } catch (...) {
        HandleCurrentException();
    }
}

} // namespace AppKit
