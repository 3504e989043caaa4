// The application delegate: which of its commands are enabled (a command whose window is not built
// is not; Resume Downloads needs a download to resume), the Get items' titles, New Shortcut without
// the shortcuts window, the Go menu's recent folders of the front window (while it may take
// commands); the documents it opens by kind (a mirror document by its extension in any case, a
// file of no known kind ends the call with false, a failure ends it after its alert); launch and
// activation opening a New Connection window only when no transfer window is open or nothing is
// visible; quitting at once or after asking about a busy window; the windows' visibility kept at
// quit; the Quit key in every window that does not take it itself, sheets included; a shortcut
// chosen with the edit flag filling a New Connection window; the Window menu's mark and its list,
// the Mirror window in it while shown; a damaged mirror document told as damaged, at its line.
#include <functional>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "tests/AppKit/GuiTestWait.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

#include "AppKit/ConnectWindowController.h"
#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/QuarnAppDelegate.h"
#include "AppKit/QuarnController.h"
#include "AppKit/ShortcutListWindowController.h"
#include "AppKit/TextWindowController.h"
#include "AppKit/TransferWindowController.h"
#include "Application/Documents/Droplets.h"
#include "Application/Engine/NewConnectionWindows.h"
#include "Application/Engine/RestartRecords.h"
#include "Application/Engine/TaskNotification.h"
#include "Application/Items/LaunchValues.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Shortcuts/Shortcut.h"
#include "Application/Shortcuts/ShortcutCollection.h"
#include "Application/Shortcuts/ShortcutCollectionSavedData.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/RecentFolders.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Platform/DesktopEntries.h"
#include "Utilities/Alias.h"
#include "Utilities/FileRef.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"

using AppKit::QuarnAppDelegate;
using Command = AppKit::QuarnAppDelegate::Command;

namespace {

// Each test gets a delegate of its own, while the transfer window table, the New Connection
// numbers, the session interface and the controller factory are shared by the whole process. SetUp
// puts these into a known state and TearDown undoes it. The delegate is a member, so it is made
// before SetUp runs and destroyed after TearDown, and windows are closed while it still exists.
class QuarnAppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The table is allocated by the first test that finds none; later tests in the same
        // process reuse it, which is why TearDown has to leave its slots closed.
        if (!GetTransferWindowTable())
            AllocateTransferWindows();
        // Restart records left by another test would count as downloads to resume and would enable
        // Resume Downloads.
        ForgetRestartInfosForTesting();
        // The map must start empty: tests read its size as the number of New Connection windows
        // opened, and its first entry as the window just opened.
        new_connection_numbers().clear();
        AppKit::InstallSessionInterface();
        // New Connection windows without widgets, their sheets waiting for the user.
        SetTransferWindowControllerFactory([] {
            // The factory is used for windows the delegate opens by itself. Tests that want real
            // widgets go through OpenQtWindow instead, so a test can have both kinds in the one
            // table.
            NewTransferWindowController made;
            auto controller = std::make_unique<HeadlessTransferWindowController>();
            controller->holdConnectSheets = true;
            made.controller = std::move(controller);
            return made;
        });
    }
    // Windows are closed first, while the factory and the session interface are still installed;
    // only then are those two taken away.
    void TearDown() override {
        for (TransferWindow* w : mRecords)
            CloseHeadlessTransferWindow(w);
        TransferWindow* table = GetTransferWindowTable();
        // This catches records that are not in mRecords, such as the New Connection windows the
        // delegate opened through the factory. A slot is taken to be open when it has both a
        // serial and an annex; others are passed over.
        for (int index = 0; index < kTransferWindowCount; ++index)
            if (table[index].serial && table[index].mAnnex)
                CloseTransferWindowRecord(table + index);
        new_connection_numbers().clear();
        SetTransferWindowControllerFactory({});
        SetSessionInterface(nullptr);
    }

    // A connected, idle window's record with the Qt controller, shown.
    AppKit::TransferWindowController& OpenQtWindow(int index) {
        // The index is the slot in the table, so windows open at the same time in one test need
        // different indexes. Another test may use the same index again, because TearDown has
        // closed the slot.
        return OpenQtTransferWindow({}, index, mRecords);
    }
    // A headless window's record, the key window, listing /home/u/pub on ftp.example.org.
    TransferWindow* OpenKeyRecord(int index) {
        // The record goes into mRecords at once so that TearDown closes it even when the test
        // stops at a failed assertion.
        TransferWindow* w = OpenHeadlessTransferWindow(index, {});
        mRecords.push_back(w);
        // The unchecked cast holds only because this record was just opened with the headless
        // controller; a record from OpenQtWindow must not be cast this way. The flag stands in for
        // real window activation, which a window without widgets cannot have.
        static_cast<HeadlessTransferWindowController&>(*w->mAnnex->controller).isKey = true;
        return w;
    }
    static std::string WriteFile(const std::string& name, const std::string& text) {
        const std::string path = TestSupport::MakeTemporaryFolder("documents") + "/" + name;
        TestSupport::WriteWholeFile(path, text);
        return path;
    }
    static QUrl Url(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }
    // The menu's item titles, "-" for a separator.
    static std::vector<std::string> Titles(QMenu& menu) {
        // Separators count as entries, so sizes and positions taken from this list include them:
        // in the Window menu, "Shortcuts", "Transcript", "-" puts the separator at index 2.
        std::vector<std::string> titles;
        for (QAction* item : menu.actions())
            titles.push_back(item->isSeparator() ? "-" : item->text().toStdString());
        return titles;
    }
    // The window list of the Window menu as it opens, "[x] " before the checked item's title.
    std::vector<std::string> ListedWindows() {
        // The signal is emitted by hand, so the delegate brings the menu up to date without a
        // popup on the screen. Entries are picked by object name, which leaves out the fixed
        // Shortcuts and Transcript items and the separator.
        QMenu& menu = *mDelegate.Menu("windowMenu");
        emit menu.aboutToShow();
        std::vector<std::string> items;
        for (QAction* item : menu.actions())
            if (item->objectName() == "windowListItem")
                items.push_back((item->isChecked() ? "[x] " : "[ ] ") + item->text().toStdString());
        return items;
    }

    // Declared before mRecords and destroyed after it; the tests drive this one object through its
    // commands, menus and application events.
    QuarnAppDelegate mDelegate;
    // The records TearDown closes. A test whose window is closed by the code under test has to
    // take it out of here itself.
    std::vector<TransferWindow*> mRecords;
};

TEST_F(QuarnAppDelegateTest, CommandsAreEnabledWhenTheirWorkIsThere) {
    // One row for each command: whether it is enabled with the delegate's own behaviour alone, and
    // whether it is once a test handler is set. Resume Downloads is false in both columns, so a
    // handler alone must not enable it.
    struct Case {
        Command command;
        bool withoutHandler, withHandler;
    };
    const std::vector<Case> cases = {
        {Command::NewConnection, true, true},
        {Command::Open, true, true},
        {Command::Get, true, true},
        {Command::GetAs, true, true},
        {Command::NewShortcut, true, true},
        {Command::ShowShortcuts, true, true},
        {Command::ShowTranscript, true, true},
        {Command::Quit, true, true},
        // Their windows are the delegate's from the start.
        {Command::About, true, true},
        {Command::Mirror, true, true},
        {Command::Preferences, true, true},
        {Command::CollectDiagnostics, true, true},
        // Nothing to resume: disabled even though its window is there.
        {Command::ResumeDownloads, false, false},
    };
    // The Resume Downloads row rests on this precondition; with a resumable download about, its
    // two false values would be wrong.
    ASSERT_FALSE(HasResumableDownload());
    for (const Case& c : cases) {
        // The object name of the action goes into every failure message, since the rows share the
        // same assertions.
        SCOPED_TRACE(mDelegate.Action(c.command)->objectName().toStdString());
        EXPECT_EQ(mDelegate.ValidateCommand(c.command), c.withoutHandler);
        int runs = 0;
        // The handler refers to a local that lives for one pass of the loop, so it is taken back
        // below before the pass ends; otherwise the delegate would keep a reference to a dead
        // variable.
        mDelegate.SetCommandHandler(c.command, [&runs] { ++runs; });
        EXPECT_EQ(mDelegate.ValidateCommand(c.command), c.withHandler);
        // The item follows when its menu opens.
        for (QAction* menu : mDelegate.MenuBar()->actions())
            if (menu->menu() && menu->menu()->actions().contains(mDelegate.Action(c.command)))
                emit menu->menu()->aboutToShow();
        // ValidateCommand is asked directly above, while the menu item only catches up on
        // aboutToShow, so the two are checked apart.
        EXPECT_EQ(mDelegate.Action(c.command)->isEnabled(), c.withHandler);
        mDelegate.SetCommandHandler(c.command, {});
        if (!c.withoutHandler) {
            mDelegate.Perform(c.command);
            EXPECT_EQ(runs, 0);
        }
    }
}

TEST_F(QuarnAppDelegateTest, GetItemsAreRetitledAndNewShortcutNeedsTheShortcutsWindow) {
    QMenu& file = *mDelegate.Menu("fileMenu");
    // The titles are first set without their ellipsis, so the expected texts can only come from
    // the delegate's work when the File menu opens.
    mDelegate.Action(Command::Get)->setText("Get");
    mDelegate.Action(Command::GetAs)->setText("Get As");
    emit file.aboutToShow();
    EXPECT_EQ(mDelegate.Action(Command::Get)->text().toStdString(), "Get…");
    EXPECT_EQ(mDelegate.Action(Command::GetAs)->text().toStdString(), "Get As…");
    EXPECT_EQ(mDelegate.Action(Command::Quit)->shortcut(), QKeySequence("Ctrl+Q"));

    MessageBoxRecorder boxes;
    // A precondition: the shortcuts window must not exist yet. Tests that make it destroy it at
    // their end, and this one relies on that.
    ASSERT_EQ(AppKit::ShortcutsBookmarkWindowIfMade(), nullptr);
    mDelegate.Perform(Command::NewShortcut);
    // Nothing is expected to happen, so there is no condition to wait for; the short wait lets
    // queued work run before the absence of a window and of an alert is checked.
    QTest::qWait(50);
    EXPECT_EQ(AppKit::ShortcutsBookmarkWindowIfMade(), nullptr);
    EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(QuarnAppDelegateTest, TheGoMenuListsTheFrontWindowsRecentFoldersWhileItMayTakeCommands) {
    QMenu& go = *mDelegate.Menu("goMenu");
    // Counted before a transfer window is in front, so this is the length of the menu without
    // folders, separators included. A longer menu later means that folders were listed.
    const size_t fixed = Titles(go).size();
    LoadRecentFolders();
    TransferWindow* w = OpenKeyRecord(150);
    w->connection.slash_paths = true;
    // Recent folders are kept by server, so what an earlier run left for this one is removed and
    // the list holds just the folder added next.
    ClearRecentFolders(RecentFoldersServerOf(w));
    AddRecentFolder(RecentFoldersServerOf(w), "/home/u/pub");
    // The state and the async preference go in, and listed says whether the menu must show folders
    // for that pair.
    struct Case {
        const char* name;
        short state;
        bool async;
        bool listed;
    };
    // The two busy rows differ only in the async preference, which shows that it alone decides for
    // a busy window. The last row has async on and still lists nothing: without a connection the
    // preference does not help.
    for (const Case& c : {Case{"idle", IDLE, false, true}, Case{"busy", GET_RETRIEVING, false, false},
                          Case{"busy, async", GET_RETRIEVING, true, true},
                          Case{"not connected", NOT_CONNECTED, true, false}}) {
        SCOPED_TRACE(c.name);
        // Set anew in each pass and put back at its end, so one row's value does not reach the
        // next.
        ScopedPreference<bool> async(PowerUserAsync, c.async);
        w->quarn_state = QuarnState(c.state);
        emit go.aboutToShow();
        const std::vector<std::string> titles = Titles(go);
        // Only longer or not is compared, because the listed part may bring more entries than the
        // one folder.
        EXPECT_EQ(titles.size() > fixed, c.listed);
        // This and the next line hold in all four cases: the clear command stays last and the
        // sixth entry stays a separator, so folders may not push either of them out of place.
        EXPECT_EQ(titles.back(), "Clear Recent Folders");
        EXPECT_EQ(titles.at(5), "-");
    }
    // No transfer window in front: nothing listed.
    static_cast<HeadlessTransferWindowController&>(*w->mAnnex->controller).isKey = false;
    // The last case left the window not connected. Back to idle, the window would have its folders
    // listed, so their absence can only come from its no longer being the key window.
    w->quarn_state = IDLE;
    emit go.aboutToShow();
    EXPECT_EQ(Titles(go).size(), fixed);
    // The stored folders are not part of the window and would outlive it, so they are removed
    // here.
    ClearRecentFolders(RecentFoldersServerOf(w));
}

TEST_F(QuarnAppDelegateTest, FilesOpenByKindAndTheFirstFailureOrUnknownKindEndsTheCall) {
    const std::string commands = WriteFile("fetch", "GET ftp://ftp.example.org/pub/file.txt\n");
    const std::string unknown = WriteFile("notes.txt", "nothing to see\n");
    // The extension is in capitals and the text is no mirror document: the file must be recognised
    // by its name and then fail while it is read.
    const std::string mirror = WriteFile("x.QUARNMIRROR", "not a mirror\n");
    {
        // The command file asks first (Cancel), then the unknown file ends the call.
        MessageBoxRecorder boxes;
        // Answers are button positions, counted from 0 in the order the box shows them; 1 is the
        // second button, Cancel in these boxes.
        boxes.answers = {1};
        // The same command file stands before and after the unknown one. If the call went on past
        // the unknown file, a second question would appear, so exactly one box shows that it
        // stopped.
        EXPECT_FALSE(mDelegate.OpenFiles({Url(commands), Url(unknown), Url(commands)}));
        // The question may come up after OpenFiles has returned, so it is waited for. The fixed
        // wait after it gives an unwanted second box the time to appear before the count is
        // asserted again.
        QTRY_COMPARE(boxes.seen.size(), 1u);
        QTest::qWait(50);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, "Run the commands of the command file \"fetch\"?");
        EXPECT_NE(boxes.seen[0].informative.find("ftp.example.org"), std::string::npos)
            << boxes.seen[0].informative;
    }
    {
        // The mirror document, known by its extension, fails with its error, told as damaged at
        // its line; the file after it is not opened.
        MessageBoxRecorder boxes;
        // The result is true although the mirror document failed: a failure the user was told of
        // counts as handled, and false is kept for a file of unknown kind.
        EXPECT_TRUE(mDelegate.OpenFiles({Url(mirror), Url(commands)}));
        QTest::qWait(50);
        ASSERT_EQ(boxes.seen.size(), 1u);
        // A question about the command file here would mean that the call had gone on to the
        // second file.
        EXPECT_EQ(boxes.seen[0].text.find("command file"), std::string::npos) << boxes.seen[0].text;
        EXPECT_EQ(boxes.seen[0].text, "The mirror document “x.QUARNMIRROR” is damaged.");
        // The whole text of the file is one unreadable line, so the line reported is 1.
        EXPECT_EQ(boxes.seen[0].informative, "Line 1 of the document cannot be read.");
    }
    {
        // A file that is not there.
        MessageBoxRecorder boxes;
        // The path lies in a folder made for the test, so the file is surely absent. As with the
        // damaged document, one alert is shown and the result is true.
        EXPECT_TRUE(mDelegate.OpenFile(TestSupport::MakeTemporaryFolder("gone") + "/missing"));
        EXPECT_EQ(boxes.seen.size(), 1u);
    }
}

TEST_F(QuarnAppDelegateTest, LaunchOpensANewConnectionWindowOnlyWithoutATransferWindow) {
    // The launch window depends on this preference, so the test sets it instead of relying on the
    // stored value; it is put back when the test ends.
    ScopedPreference<bool> show(ShowConnectWindow, true);
    // Set by hand so that the check after the call shows that finishing the launch is what clears
    // it.
    app_launching = true;
    mDelegate.ApplicationDidFinishLaunching();
    EXPECT_FALSE(app_launching);
    ASSERT_EQ(new_connection_numbers().size(), 1u);
    // The map goes from a window to its number, and the first New Connection window gets number 1.
    // With the map emptied in SetUp, its first entry is the window just opened.
    EXPECT_EQ(new_connection_numbers().begin()->second, 1u);
    TransferWindow* untitled = new_connection_numbers().begin()->first;
    // Window and number are removed by hand, so the next checks begin with no transfer window and
    // an empty map; otherwise an open window could be the reason that none is added.
    CloseTransferWindowRecord(untitled);
    new_connection_numbers().clear();

    {
        // With the preference off, no window opens even though no transfer window is there. The
        // inner scope ends before the next case, which needs the preference on again.
        ScopedPreference<bool> hidden(ShowConnectWindow, false);
        mDelegate.ApplicationDidFinishLaunching();
        EXPECT_TRUE(new_connection_numbers().empty());
    }
    // With the preference on again, the open window is now the only reason for the map to stay
    // empty.
    OpenQtWindow(151);
    mDelegate.ApplicationDidFinishLaunching();
    EXPECT_TRUE(new_connection_numbers().empty());
    // A visible window: becoming active opens none either.
    mDelegate.ApplicationDidResignActive();
    // The background flag follows the two calls: resigning sets it and becoming active clears it,
    // also when no window is opened.
    EXPECT_TRUE(app_in_background);
    mDelegate.ApplicationDidBecomeActive();
    EXPECT_FALSE(app_in_background);
    EXPECT_TRUE(new_connection_numbers().empty());
}

TEST_F(QuarnAppDelegateTest, BecomingActiveWithNothingVisibleOpensANewConnectionWindow) {
    ScopedPreference<bool> show(ShowConnectWindow, true);
    // No launch comes before this call, so the window must come from the activation itself.
    mDelegate.ApplicationDidBecomeActive();
    EXPECT_EQ(new_connection_numbers().size(), 1u);
}

TEST_F(QuarnAppDelegateTest, QuitEndsAtOnceWhenIdleAndAsksFirstAboutABusyWindow) {
    AppKit::TransferWindowController& window = OpenQtWindow(152);
    {
        MessageBoxRecorder boxes;
        // Empty until the callback runs, which tells a quit not yet decided from one that was
        // refused.
        boost::optional<bool> reply;
        mDelegate.ApplicationShouldTerminate([&](bool quit) { reply = quit; });
        // The decision may reach the callback after ApplicationShouldTerminate has returned, so
        // the test waits for it before reading its value.
        QTRY_VERIFY(reply.has_value());
        EXPECT_TRUE(*reply);
        EXPECT_TRUE(boxes.seen.empty());
    }
    TransferWindow* w = window.Record();
    // The state alone makes the window busy; no real transfer runs. The same window went without a
    // question while it was idle.
    w->quarn_state = ABORTING;
    {
        MessageBoxRecorder boxes;
        boxes.answers = {1}; // Cancel
        boost::optional<bool> reply;
        mDelegate.ApplicationShouldTerminate([&](bool quit) { reply = quit; });
        QTRY_VERIFY(reply.has_value());
        // Cancel must both refuse the quit and leave the window open, which the in_use check below
        // confirms.
        EXPECT_FALSE(*reply);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, "The connection to \"ftp.example.org\" is busy.");
        EXPECT_TRUE(w->in_use);
    }
    MessageBoxRecorder boxes;
    boxes.answers = {0}; // Close
    boost::optional<bool> reply;
    mDelegate.ApplicationShouldTerminate([&](bool quit) { reply = quit; });
    QTRY_VERIFY(reply.has_value());
    // The answer Close agrees to the quit, and by the time the reply comes the record is no longer
    // in use: the windows are closed before the application is told that it may go.
    EXPECT_TRUE(*reply);
    EXPECT_EQ(boxes.seen.size(), 1u);
    EXPECT_FALSE(w->in_use);
    // The quit has already closed the record, so TearDown must not be given it to close again.
    mRecords.clear();
}

// Ctrl+Q begins the quit from every window and sheet that does not take the key itself, whether
// it shows the menus or not; here the quit asks about a busy window and is cancelled there.
TEST_F(QuarnAppDelegateTest, TheQuitKeyBeginsTheQuitFromEveryWindowThatDoesNotTakeTheKeyItself) {
    AppKit::TransferWindowController& busy = OpenQtWindow(155);
    // Kept so that the window can be made idle again at the end, before TearDown closes it.
    const short state = busy.Record()->quarn_state;
    busy.Record()->quarn_state = ABORTING;
    // A second, idle window carries the connect sheet, so the busy window that causes the question
    // is not the one that gets the key.
    AppKit::TransferWindowController& connecting = OpenQtWindow(156);
    int quits = 0;
    // Counts how often the Quit action is triggered, whichever window the key came from, and so
    // separates a quit that began and was cancelled from one that never began.
    QObject::connect(mDelegate.Action(Command::Quit), &QAction::triggered, [&quits] { ++quits; });

    // A window with its own action on the same key. Its counter shows that the key was delivered
    // there, which the unchanged Quit counter alone would not prove.
    QWidget ownKey;
    auto* own = new QAction(&ownKey);
    own->setShortcut(QKeySequence("Ctrl+Q"));
    int ownQuits = 0;
    QObject::connect(own, &QAction::triggered, [&ownQuits] { ++ownQuits; });
    ownKey.addAction(own);
    QDialog modal;
    modal.setWindowModality(Qt::ApplicationModal);

    // Each row opens its window only when its turn comes and gives back the widget to press the
    // key in. The application-modal dialog is last because, while shown, it blocks input to the
    // other windows.
    const struct {
        const char* window;
        std::function<QWidget*()> show; // the widget that has the focus
        bool quits;
    } cases[] = {
        {"the connect sheet",
         [&]() -> QWidget* {
             connecting.ShowConnectWindow([](const ItemAccessSpecPtr&) {});
             // The sheet is shown some time after the request, so both its existence and its
             // visibility are waited for. If it never comes, the null result fails the assertion
             // in the loop.
             if (!QTest::qWaitFor(
                     [&] { return connecting.ConnectSheet() && connecting.ConnectSheet()->isVisible(); }))
                 return nullptr;
             // The focus is put into a text field, which sees the key before its window does, so
             // the quit must also work while the user is typing.
             return connecting.ConnectSheet()->findChild<QLineEdit*>("hostnameTextField");
         },
         true},
        {"the transcript",
         [&]() -> QWidget* {
             mDelegate.Perform(Command::ShowTranscript);
             auto* transcript =
                 dynamic_cast<AppKit::TextWindowController*>(&GetTranscriptWindow().GetWindow());
             // The transcript is reached through a general interface; the cast gives null if it is
             // not the Qt text window, and the loop reports that instead of crashing.
             return transcript ? transcript->window() : nullptr;
         },
         true},
        {"a window with a Ctrl+Q of its own",
         [&]() -> QWidget* {
             ownKey.show();
             return &ownKey;
         },
         false},
        {"an application-modal window",
         [&]() -> QWidget* {
             modal.show();
             return &modal;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        QWidget* focus = c.show();
        ASSERT_NE(focus, nullptr);
        QApplication::setActiveWindow(focus->window());
        focus->setFocus();
        // Which shortcut a key press triggers depends on the active window, so the key is not sent
        // before the activation has taken effect.
        QTRY_VERIFY(focus->window()->isActiveWindow());
        // A fresh recorder for each window, so the count of boxes starts at zero every time.
        MessageBoxRecorder boxes;
        boxes.answers = {1}; // Cancel
        const int before = quits;
        QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier);
        // The key must leave the Quit action alone here. No question is expected either, so the
        // checks of the box are skipped.
        if (!c.quits) {
            EXPECT_EQ(quits, before);
            continue;
        }
        EXPECT_EQ(quits, before + 1);
        QTRY_COMPARE(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, "The connection to \"ftp.example.org\" is busy.");
        // The cancelled quit leaves the busy window open, so the next row meets the same question
        // again.
        EXPECT_TRUE(busy.Record()->in_use);
    }
    // Of the windows shown, only the one with its own action may have received the key in that
    // action, and just once.
    EXPECT_EQ(ownQuits, 1) << "the window's own key is its own";
    modal.hide();
    ownKey.hide();
    GetTranscriptWindow().SetVisible(false);
    // The sheet, the transcript and the two local windows were left open by the loop; they are put
    // away before the locals and the records go.
    connecting.EndAttachedSheet();
    busy.Record()->quarn_state = QuarnState(state);
}

// The shown top-level window of that object name; null when none is shown.
QWidget* ShownWindow(const char* name) {
    // Qt's list also contains hidden top-level widgets, so visibility is checked along with the
    // name.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->objectName() == QLatin1String(name))
            return widget;
    return nullptr;
}

// Makes the window the active one, as a click on it would.
::testing::AssertionResult Activate(QWidget* window) {
    // A null window gives a failed assertion with its own message, so tests can pass on the result
    // of ShownWindow or Show directly and use the pointer afterwards.
    if (!window)
        return ::testing::AssertionFailure() << "the window is not shown";
    QApplication::setActiveWindow(window);
    window->activateWindow();
    // The wait ends as soon as the window is active; the minute is only the limit for a slow
    // window system.
    if (!QTest::qWaitFor([window] { return window->isActiveWindow(); }, 60000))
        return ::testing::AssertionFailure() << "the window did not become active";
    return ::testing::AssertionSuccess();
}

// Shows the window a person names, through the command that shows it; null when it is not shown.
class WindowOpener {
public:
    // The transfer window comes from a function, so each test decides whether every request opens
    // a new window or gets the same one again. The opener keeps the delegate by reference and must
    // not outlive it.
    WindowOpener(QuarnAppDelegate& delegate,
                 std::function<AppKit::TransferWindowController&()> transferWindow)
        : mDelegate(delegate), mTransferWindow(std::move(transferWindow)) {}

    // Compares the name with the special cases first and then with the table of commands. The
    // caller gets a widget to activate, or null, which Activate turns into a failure.
    QWidget* Show(const std::string& which) {
        if (which == "a transfer window")
            return mTransferWindow().Window();
        if (which == "the connect sheet") {
            AppKit::TransferWindowController& window = mTransferWindow();
            window.ShowConnectWindow([](const ItemAccessSpecPtr&) {});
            // The sheet appears after the call has returned; giving up on it yields null instead
            // of a pointer to a sheet that is not shown.
            if (!QTest::qWaitFor([&] { return window.ConnectSheet() && window.ConnectSheet()->isVisible(); }))
                return nullptr;
            return window.ConnectSheet();
        }
        if (which == "View as Text") {
            // Kept in a member because the test goes on using the window after Show has returned.
            // Asking for this window again replaces the one held before.
            mViewAsText = GetSessionInterface().OpenTextWindow("notes.txt");
            if (!mViewAsText)
                return nullptr;
            mViewAsText->Show();
            auto* text = dynamic_cast<AppKit::TextWindowController*>(&mViewAsText->GetWindow());
            return text ? text->window() : nullptr;
        }
        if (which == "the transcript") {
            mDelegate.Perform(Command::ShowTranscript);
            auto* transcript =
                dynamic_cast<AppKit::TextWindowController*>(&GetTranscriptWindow().GetWindow());
            return transcript ? transcript->window() : nullptr;
        }
        // These windows have no accessor used here, so each is shown by performing its command and
        // then found by its object name.
        const struct {
            const char* which;
            Command command;
            const char* objectName;
        } byCommand[] = {
            {"the Mirror window", Command::Mirror, "MirrorWindowController"},
            {"the Shortcuts window", Command::ShowShortcuts, "ShortcutListWindow"},
            {"Preferences", Command::Preferences, "PreferencesWindowController"},
            {"About", Command::About, "AboutWindow"},
            {"Diagnostics", Command::CollectDiagnostics, "DiagnosticsViewController"},
        };
        for (const auto& entry : byCommand)
            if (which == entry.which) {
                mDelegate.Perform(entry.command);
                // Looked up right after the command without a wait, so the command must have shown
                // its window by the time it returns.
                return ShownWindow(entry.objectName);
            }
        // A misspelt name in a test is reported as such, and the null result then stops the test
        // at Activate.
        ADD_FAILURE() << "no window " << which;
        return nullptr;
    }

private:
    QuarnAppDelegate& mDelegate;
    std::function<AppKit::TransferWindowController&()> mTransferWindow;
    boost::optional<Utilities::TextWindowRef> mViewAsText;
};

TEST_F(QuarnAppDelegateTest, CtrlWClosesEveryWindowThatHasACloseButton) {
    // Counts up so that each transfer window asked for would get a free slot, starting at 157.
    int next = 157;
    WindowOpener opener(mDelegate,
                        [&]() -> AppKit::TransferWindowController& { return OpenQtWindow(next++); });
    for (const char* which : {"a transfer window", "View as Text", "the transcript", "the Mirror window",
                              "the Shortcuts window", "Preferences", "About", "Diagnostics"}) {
        SCOPED_TRACE(which);
        QWidget* window = opener.Show(which);
        ASSERT_TRUE(Activate(window));
        // Makes sure that the window really offers a close button, since that is what the key is
        // expected to match.
        ASSERT_TRUE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
        QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
        // The window may close after the key event has been handled, so its disappearance is
        // waited for.
        QTRY_VERIFY(!window->isVisible());
    }
}

TEST_F(QuarnAppDelegateTest, EscapeClosesEveryPanelAndSheetWithACancelOrClose) {
    // One window serves every request for a transfer window here; its part is to carry the connect
    // sheet.
    AppKit::TransferWindowController& connecting = OpenQtWindow(158);
    WindowOpener opener(mDelegate, [&]() -> AppKit::TransferWindowController& { return connecting; });
    for (const char* which : {"the connect sheet", "View as Text", "the transcript", "the Mirror window",
                              "Preferences", "About", "Diagnostics"}) {
        SCOPED_TRACE(which);
        // The panels are opened and closed one after the other, so each key press meets the panel
        // just activated and not an earlier one.
        QWidget* window = opener.Show(which);
        ASSERT_TRUE(Activate(window));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!window->isVisible());
    }
    // Closed by Escape, the transcript is hidden as by its close button, and shown again by its command.
    EXPECT_FALSE(GetTranscriptWindow().IsVisible());
    // The object behind the transcript must still be usable after Escape: the command shows it
    // again and its visibility is reported as true.
    QWidget* transcript = opener.Show("the transcript");
    ASSERT_TRUE(Activate(transcript));
    EXPECT_TRUE(GetTranscriptWindow().IsVisible());
    GetTranscriptWindow().SetVisible(false);
    connecting.EndAttachedSheet();
}

TEST_F(QuarnAppDelegateTest, QuarnHelpAndF1OpenTheHelpAsTheHelpButtonsDo) {
    std::vector<QUrl> opened;
    AppKit::InstallHelpViewer();
    // Addresses are recorded instead of opened, so no browser or viewer starts; the true tells the
    // controller that the opening succeeded.
    AppKit::QuarnController::Shared().SetURLOpener([&opened](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    QMenu* help = mDelegate.Menu("helpMenu");
    ASSERT_NE(help, nullptr);
    // The whole menu is compared, order and separator included, so an added or moved entry fails
    // here.
    EXPECT_EQ(Titles(*help), (std::vector<std::string>{"Quarn Help", "-", "Collect Diagnostics…"}));
    QAction* item = mDelegate.Action(Command::Help);
    EXPECT_EQ(item->objectName().toStdString(), "helpAction");
    // F1 need only be among the keys of the action; others may stand beside it.
    EXPECT_TRUE(item->shortcuts().contains(QKeySequence(Qt::Key_F1)));

    // A Help button: the connect sheet's.
    AppKit::TransferWindowController& window = OpenQtWindow(159);
    window.ShowConnectWindow([](const ItemAccessSpecPtr&) {});
    QTRY_VERIFY(window.ConnectSheet() && window.ConnectSheet()->isVisible());
    auto* button = window.ConnectSheet()->findChild<QAbstractButton*>("helpButton");
    ASSERT_NE(button, nullptr);
    button->click();
    QTRY_COMPARE(opened.size(), 1u);
    window.EndAttachedSheet();
    // If there is no help book the result is an empty URL, which is not a local file, so the
    // assertion below stops the test.
    const QUrl book = AppKit::QuarnController::Shared().HelpURL("").value_or(QUrl());
    ASSERT_TRUE(book.isLocalFile());
    // The button may lead to a place within the book, so the fragment is cut off before the
    // comparison. The menu item is compared whole further down, since it opens the book at its
    // start.
    EXPECT_EQ(opened[0].adjusted(QUrl::RemoveFragment), book) << opened[0].toString().toStdString();

    item->trigger();
    QTRY_COMPARE(opened.size(), 2u);
    EXPECT_EQ(opened[1], book);

    // F1 in a window with the menus and in one without them.
    WindowOpener opener(mDelegate, [&]() -> AppKit::TransferWindowController& { return window; });
    // Begins at 2, the button's and the menu item's openings, so each F1 press must add one to
    // that.
    size_t expected = opened.size();
    for (const char* which : {"a transfer window", "View as Text"}) {
        SCOPED_TRACE(which);
        QWidget* target = opener.Show(which);
        ASSERT_TRUE(Activate(target));
        QTest::keyClick(target, Qt::Key_F1);
        QTRY_COMPARE(opened.size(), ++expected);
        EXPECT_EQ(opened.back(), book);
    }
    // The controller is shared and outlives the test, while the opener refers to a local list, so
    // it must be taken back before the list goes.
    AppKit::QuarnController::Shared().SetURLOpener({});
}

// Writes a rectangle as width x height + x + y for the failure messages: 200 by 150 at (40, 60)
// becomes "200x150+40+60".
std::string Text(const QRect& rect) {
    return std::to_string(rect.width()) + "x" + std::to_string(rect.height()) + "+" +
           std::to_string(rect.x()) + "+" + std::to_string(rect.y());
}

TEST_F(QuarnAppDelegateTest, ANewWindowOpensWithinTheScreensAvailableArea) {
    // The available area leaves out what the desktop reserves, such as panels, so it can be
    // smaller than the screen.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // Sizes and positions are derived from the available area, so the cases hold on a screen of
    // any size. On an area of 1920x1080 the first window asks for 2220x1480, and the second starts
    // 50 pixels before the last column and row, so most of its 200x150 would lie outside.
    const struct {
        const char* window;
        QSize size;
        QPoint position;
        bool moved;
    } cases[] = {
        {"taller and wider than the screen", available.size() + QSize(300, 400), {}, false},
        {"placed past the screen's corner", QSize(200, 150), available.bottomRight() - QPoint(50, 50), true},
        {"one that fits", QSize(200, 150), available.topLeft() + QPoint(40, 60), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window);
        QMainWindow window;
        window.resize(c.size);
        // The oversized window is given no position, so where it opens is left to the window
        // system.
        if (c.moved)
            window.move(c.position);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The frame is included, so a title bar outside the area fails as well as the contents
        // would.
        EXPECT_TRUE(available.contains(window.frameGeometry()))
            << Text(window.frameGeometry()) << " in " << Text(available);
        // The size must be kept only if the window fits as asked, with 32 pixels allowed above for
        // a title bar and 4 on the other sides. The 200x150 window at (40, 60) from the corner
        // then covers 36 to 244 across and 28 to 214 down, so it counts on any area at least that
        // large; the other two never do.
        if (available.contains(QRect(c.position, c.size).marginsAdded(QMargins(4, 32, 4, 4)))) {
            EXPECT_EQ(window.size(), c.size);
        }
    }
}

TEST_F(QuarnAppDelegateTest, QuittingKeepsWhetherTheTranscriptAndTheShortcutsWindowWereVisible) {
    // Both preferences start as false, so a true found later must have been written by
    // ApplicationWillTerminate.
    ScopedPreference<bool> transcript(TranscriptVisible, false);
    ScopedPreference<bool> shortcuts(ShortcutListVisible, false);
    AppKit::ShowBookmarkWindow(AppKit::GetShortcutsBookmarkWindow());
    mDelegate.ApplicationWillTerminate();
    EXPECT_FALSE(TranscriptVisible.Get());
    EXPECT_TRUE(ShortcutListVisible.Get());

    // The second round turns both windows round, which shows that a false is written over an
    // earlier true and not just left standing.
    mDelegate.Perform(Command::ShowTranscript);
    AppKit::GetShortcutsBookmarkWindow()->hide();
    mDelegate.ApplicationWillTerminate();
    EXPECT_TRUE(TranscriptVisible.Get());
    EXPECT_FALSE(ShortcutListVisible.Get());
    GetTranscriptWindow().SetVisible(false);
    // The shortcuts window lives beyond the test unless it is destroyed, and other tests expect to
    // find none.
    AppKit::DestroyShortcutsBookmarkWindow();
}

// The Quit command's quit closes every window before the application says it is about to quit:
// what was shown when the quit began is what the next start shows.
TEST_F(QuarnAppDelegateTest, TheWindowsShownWhenTheQuitBeganAreKeptThoughTheQuitClosesThem) {
    ScopedPreference<bool> transcript(TranscriptVisible, false);
    ScopedPreference<bool> shortcuts(ShortcutListVisible, false);
    AppKit::ShowBookmarkWindow(AppKit::GetShortcutsBookmarkWindow());
    mDelegate.Perform(Command::ShowTranscript);
    // The visibility is noted while both windows are shown. They are then hidden as a quit would
    // do, and ApplicationWillTerminate must write what was noted and not what it finds.
    mDelegate.NoteWindowsForTheNextStart();
    AppKit::GetShortcutsBookmarkWindow()->hide();
    GetTranscriptWindow().SetVisible(false);
    mDelegate.ApplicationWillTerminate();
    // Both preferences began as false and both windows are hidden by now, so true can only come
    // from the note.
    EXPECT_TRUE(TranscriptVisible.Get());
    EXPECT_TRUE(ShortcutListVisible.Get());
    AppKit::DestroyShortcutsBookmarkWindow();
}

// The last window to go, a transfer window whose sheet was cancelled or the transcript, leaves the
// shortcuts window shown; one of several going changes nothing.
TEST_F(QuarnAppDelegateTest, WhenTheLastWindowGoesTheShortcutsWindowIsShown) {
    // Made before the watching begins and hidden, so its being shown later is the work of
    // KeepAWindowShown.
    AppKit::ShortcutListWindowController* shortcuts = AppKit::GetShortcutsBookmarkWindow();
    shortcuts->hide();
    // A visible window left by another test would keep any window here from being the last one.
    // The message names its class and title to help find it; menus are not counted.
    for (QWidget* window : QApplication::topLevelWidgets())
        ASSERT_FALSE(window->isVisible() && window->isWindow() && !qobject_cast<QMenu*>(window))
            << window->metaObject()->className() << " " << window->windowTitle().toStdString();
    mDelegate.KeepAWindowShown();
    // Qt must not end the application when the last window closes, since a window is to be shown
    // in its place.
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());

    AppKit::TransferWindowController& first = OpenQtWindow(153);
    AppKit::TransferWindowController& second = OpenQtWindow(154);
    // The second window is still open, so this is not the last one and the shortcuts window has to
    // stay hidden.
    first.Window()->close();
    QTest::qWait(50);
    EXPECT_FALSE(shortcuts->isVisible());
    // The sheet goes first, then its window, as a Cancel of the sheet does.
    second.ShowConnectWindow([](const ItemAccessSpecPtr&) {});
    QTRY_VERIFY(second.ConnectSheet() && second.ConnectSheet()->isVisible());
    QTest::qWait(50);
    // Between the end of the sheet and the closing of its window the window still counts, and only
    // the close makes it the last to go.
    second.EndAttachedSheet();
    second.Window()->close();
    // The shortcuts window is shown some time after the close, so the test waits, for up to ten
    // seconds.
    QTRY_VERIFY_WITH_TIMEOUT(shortcuts->isVisible(), 10000);

    // The transcript, the only window, closed (the shortcuts window hidden while the transcript
    // shows: hiding it as the last window would be the quit).
    mDelegate.Perform(Command::ShowTranscript);
    QTRY_VERIFY(GetTranscriptWindow().IsVisible());
    shortcuts->hide();
    QTest::qWait(50);
    // The transcript is still shown, so hiding the shortcuts window must not bring it back.
    EXPECT_FALSE(shortcuts->isVisible());
    GetTranscriptWindow().SetVisible(false);
    QTRY_VERIFY_WITH_TIMEOUT(shortcuts->isVisible(), 10000);
    AppKit::DestroyShortcutsBookmarkWindow();
}

TEST_F(QuarnAppDelegateTest, WindowsShowTheApplicationMenusAroundTheirOwn) {
    AppKit::TransferWindowController& window = OpenQtWindow(153);
    std::vector<std::string> menus;
    for (QAction* menu : window.MenuBar()->actions())
        menus.push_back(menu->menu() ? menu->menu()->objectName().toStdString() : "");
    // The comparison is exact: a missing, added or moved menu fails. The window's own menus, those
    // whose names begin with twa, stand together between the File and Shortcuts menus of the
    // application.
    EXPECT_EQ(menus, (std::vector<std::string>{"applicationMenu", "fileMenu", "twaEditMenu",
                                               "twaCommandsMenu", "twaGoMenu", "twaRemoteMenu",
                                               "shortcutsMenu", "windowMenu", "helpMenu", "debugMenu"}));
    // Checked first because the next statement uses the pointer. The submenu is found in the File
    // menu by the action that opens it.
    ASSERT_NE(mDelegate.Menu("recentConnectionsSubmenu"), nullptr);
    EXPECT_TRUE(mDelegate.Menu("fileMenu")
                    ->actions()
                    .contains(mDelegate.Menu("recentConnectionsSubmenu")->menuAction()));
}

} // namespace

namespace {

TEST_F(QuarnAppDelegateTest, AShortcutChosenWithTheEditFlagOpensANewConnectionWindowFilledWithIt) {
    const RemoteItemSpecPtr location(new RemoteItemSpec("ftp://alice@ftp.example.net/pub/docs/",
                                                        Utilities::TextEncodingList(Utilities::encodingUTF8),
                                                        {}, {}));
    const ShortcutPtr shortcut = boost::make_shared<Shortcut>(
        "Docs", boost::make_shared<ItemAccessSpec>(location, SessionOptions()), "ID-1");
    // The second argument is the edit flag: the shortcut is to be shown for changes and not
    // connected to at once.
    mDelegate.ShortcutChosen(shortcut, true);
    ASSERT_EQ(new_connection_numbers().size(), 1u);
    TransferWindow* w = new_connection_numbers().begin()->first;
    // The delegate opened this window through the factory set in SetUp, so the headless type is
    // certain. The controller keeps each connect sheet asked for, with what it was filled with.
    const auto& controller = static_cast<HeadlessTransferWindowController&>(*w->mAnnex->controller);
    ASSERT_EQ(controller.connectSheets.size(), 1u);
    ASSERT_TRUE(controller.connectSheets[0].spec);
    // The address is read back without a password or brackets, so it must equal the one the
    // shortcut was made from, user name and trailing slash included.
    EXPECT_EQ(controller.connectSheets[0].spec->GetLocation()->GetURL(
                  Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword, RemoteItemSpec::kNoBrackets),
              "ftp://alice@ftp.example.net/pub/docs/");
    // The sheet is still waiting for the user, so no connection may have begun.
    EXPECT_EQ(w->quarn_state, NOT_CONNECTED);
}

TEST_F(QuarnAppDelegateTest, TheWindowMenuMarksTheShortcutsWindowWhileItIsActive) {
    AppKit::ShortcutListWindowController* shortcuts = AppKit::GetShortcutsBookmarkWindow();
    QMenu& window = *mDelegate.Menu("windowMenu");
    AppKit::ShowBookmarkWindow(shortcuts);
    // The mark follows the active window and not mere visibility, so the activation must be
    // complete before the menu is opened.
    ASSERT_TRUE(QTest::qWaitForWindowActive(shortcuts));
    emit window.aboutToShow();
    EXPECT_TRUE(mDelegate.Action(Command::ShowShortcuts)->isChecked());
    EXPECT_FALSE(mDelegate.Action(Command::ShowTranscript)->isChecked());
    shortcuts->hide();
    // The mark is brought up to date only when the menu opens, so the signal is sent again after
    // the window was hidden.
    emit window.aboutToShow();
    EXPECT_FALSE(mDelegate.Action(Command::ShowShortcuts)->isChecked());
    AppKit::DestroyShortcutsBookmarkWindow();
}

// The Window menu lists every transfer window after Shortcuts and Transcript, as its title bar
// titles it; the active one is checked, a minimised one listed unchecked, a hidden one left out;
// choosing one makes it the active window.
TEST_F(QuarnAppDelegateTest, TheWindowMenuListsTheTransferWindowsAndBringsTheChosenOneForward) {
    QMenu& menu = *mDelegate.Menu("windowMenu");
    const auto listed = [this] { return ListedWindows(); };
    // Finds an entry of the list by its full title; one title here is the beginning of another, so
    // comparing a part would not do. It is looked up anew for each use because the list is redone
    // whenever the menu opens.
    const auto item = [&menu](const std::string& title) -> QAction* {
        for (QAction* each : menu.actions())
            if (each->objectName() == "windowListItem" && each->text().toStdString() == title)
                return each;
        return nullptr;
    };
    // No transfer window: Shortcuts and Transcript alone, no separator.
    EXPECT_EQ(Titles(menu), (std::vector<std::string>{"Shortcuts", "Transcript"}));
    // Opening the menu with no transfer window must not add a separator with nothing after it.
    emit menu.aboutToShow();
    EXPECT_EQ(Titles(menu), (std::vector<std::string>{"Shortcuts", "Transcript"}));

    AppKit::TransferWindowController& first = OpenQtWindow(160);
    AppKit::TransferWindowController& second = OpenQtWindow(161);
    AppKit::TransferWindowController& third = OpenQtWindow(162);
    first.SetTitle("pub -- ftp.example.org");
    second.SetTitle("pub -- ftp.example.org (2)");
    // Qt reads "[*]" in a window title as the place for its mark of unsaved changes; the list must
    // still show these characters as they were set.
    third.SetTitle("[*] drafts -- ftp.example.org");
    second.Window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(second.Window()));
    // The order is that of the opened windows and not of their activation: the second is active
    // and still listed second.
    EXPECT_EQ(listed(),
              (std::vector<std::string>{"[ ] pub -- ftp.example.org", "[x] pub -- ftp.example.org (2)",
                                        "[ ] [*] drafts -- ftp.example.org"}));
    EXPECT_EQ(Titles(menu).at(2), "-");
    // Opening it again lists each window once.
    EXPECT_EQ(listed().size(), 3u);

    // Chosen, a window comes forward and is the checked one.
    item("pub -- ftp.example.org")->trigger();
    ASSERT_TRUE(QTest::qWaitForWindowActive(first.Window()));
    EXPECT_EQ(listed(),
              (std::vector<std::string>{"[x] pub -- ftp.example.org", "[ ] pub -- ftp.example.org (2)",
                                        "[ ] [*] drafts -- ftp.example.org"}));

    // Minimised: listed, not checked; chosen, it comes back. Hidden: not listed.
    second.Window()->showMinimized();
    third.Window()->hide();
    // The window system minimises in its own time, and the list would still show the window as
    // open if it were read before.
    QTRY_VERIFY_WITH_TIMEOUT(second.Window()->isMinimized(), 5000);
    EXPECT_EQ(listed(),
              (std::vector<std::string>{"[x] pub -- ftp.example.org", "[ ] pub -- ftp.example.org (2)"}));
    item("pub -- ftp.example.org (2)")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!second.Window()->isMinimized() && second.Window()->isVisible(), 5000);
    // Coming back from minimised is not enough: the chosen window must also become the active one,
    // or the mark checked next would be elsewhere.
    ASSERT_TRUE(QTest::qWaitForWindowActive(second.Window()));
    EXPECT_EQ(listed(),
              (std::vector<std::string>{"[ ] pub -- ftp.example.org", "[x] pub -- ftp.example.org (2)"}));
    // Shortcuts and Transcript are not checked while a transfer window is the active one.
    EXPECT_FALSE(mDelegate.Action(Command::ShowShortcuts)->isChecked());
    EXPECT_FALSE(mDelegate.Action(Command::ShowTranscript)->isChecked());
}

// The Mirror window is listed after the transfer windows while it is shown, checked while it is the
// active one; chosen there, it comes forward; hidden (Escape), it is left out.
TEST_F(QuarnAppDelegateTest, TheWindowMenuListsTheMirrorWindowWhileItIsShown) {
    QMenu& menu = *mDelegate.Menu("windowMenu");
    const auto listed = [this] { return ListedWindows(); };
    AppKit::TransferWindowController& transfer = OpenQtWindow(163);
    transfer.SetTitle("pub -- ftp.example.org");
    mDelegate.Perform(Command::Mirror);
    QWidget* mirror = ShownWindow("MirrorWindowController");
    // The window must be active for its mark; Activate also reports it if the command showed no
    // Mirror window.
    ASSERT_TRUE(Activate(mirror));
    EXPECT_EQ(listed(), (std::vector<std::string>{"[ ] pub -- ftp.example.org", "[x] Mirror"}));

    ASSERT_TRUE(Activate(transfer.Window()));
    EXPECT_EQ(listed(), (std::vector<std::string>{"[x] pub -- ftp.example.org", "[ ] Mirror"}));
    // The loop runs over a copy of the menu's action list, so changes to the menu while an entry
    // is triggered do not disturb it.
    for (QAction* item : menu.actions())
        if (item->objectName() == "windowListItem" && item->text() == QLatin1String("Mirror"))
            item->trigger();
    QTRY_VERIFY(mirror->isActiveWindow());
    EXPECT_EQ(listed(), (std::vector<std::string>{"[ ] pub -- ftp.example.org", "[x] Mirror"}));

    // Escape only hides the window. Its entry must go with the visibility, which the next opening
    // of the menu shows.
    QTest::keyClick(mirror, Qt::Key_Escape);
    QTRY_VERIFY(!mirror->isVisible());
    EXPECT_EQ(listed(), (std::vector<std::string>{"[ ] pub -- ftp.example.org"}));
}

} // namespace

namespace {

// The question of a default shortcut list closed without an answer, by the window manager or by
// Escape, is its Cancel: the list opens in a window of its own and the default list stays.
TEST_F(QuarnAppDelegateTest, ADefaultShortcutListWhoseQuestionIsClosedStaysOutOfTheDefaultShortcuts) {
    // Set to the value it already has: nothing changes now, but whatever the test writes is undone
    // at its end.
    ScopedPreference<Utilities::Alias> stored(DefaultShortcutsFile, DefaultShortcutsFile.Get());
    // Resolved beforehand so that it can be compared after each round; it is empty when no default
    // list can be found.
    const boost::optional<Utilities::FileRef> before = DefaultShortcutsFile.Get().Resolve();
    // The recorder is given a way of closing the box in place of a button position, so no button
    // is pressed in either round.
    for (const size_t close : {AppKit::kCloseMessageBox, AppKit::kTypeEscapeInMessageBox}) {
        SCOPED_TRACE(close == AppKit::kCloseMessageBox ? "closed" : "Escape");
        const std::string path = WriteFile("Team.QuarnShortcuts", "");
        ShortcutCollectionSavedData(ShortcutCollectionSavedData::format_QuarnShortcutListXMLFile,
                                    Utilities::FileRef(path, true),
                                    boost::make_shared<ShortcutCollection>("Team"),
                                    boost::make_shared<ShortcutCollectionPreferences>(true))
            .Save();
        MessageBoxRecorder boxes;
        boxes.answers = {close};
        EXPECT_TRUE(mDelegate.OpenFile(path));
        // Counted without waiting: the question has been asked and closed by the time OpenFile
        // returns.
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text,
                  "Do you want to use these shortcuts in your default Quarn shortcuts window?");
        EXPECT_EQ(boxes.seen[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
        const boost::optional<Utilities::FileRef> after = DefaultShortcutsFile.Get().Resolve();
        // First both must be there or both missing; the paths are compared only when there are two
        // to compare.
        EXPECT_EQ(bool(after), bool(before));
        if (after && before) {
            EXPECT_EQ(after->GetPath(), before->GetPath());
        }
        // The list opened in a window of its own, which goes with the test.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (dynamic_cast<AppKit::ShortcutListWindowController*>(widget) &&
                widget != AppKit::ShortcutsBookmarkWindowIfMade())
                widget->close();
    }
}

// An edited droplet opened without files, as the desktop opens it, asks before it connects; the
// question closed without an answer connects nowhere: no window opens.
TEST_F(QuarnAppDelegateTest, AnEditedDropletOpenedWithoutFilesAsksAndAClosedQuestionOpensNoWindow) {
    // The entry is written by the test itself and not saved by the application as a droplet, so it
    // must be treated as one to ask about.
    const std::string droplet = WriteFile("Up.desktop", Platform::DesktopEntryText({
                                                            {"Type", "Application"},
                                                            {"Name", "Up"},
                                                            {"Exec", "quarn --droplet %k %F"},
                                                            {"X-Quarn-Destination", "ftp://127.0.0.1:9/up/"},
                                                        }));
    // True if any record in the table is in use, whichever slot it has, since a droplet would
    // choose its own window.
    const auto windowOpen = [] {
        return FindTransferWindow([](TransferWindow* w) { return w->in_use != 0; });
    };
    for (const size_t close : {AppKit::kCloseMessageBox, AppKit::kTypeEscapeInMessageBox}) {
        SCOPED_TRACE(close == AppKit::kCloseMessageBox ? "closed" : "Escape");
        MessageBoxRecorder boxes;
        boxes.answers = {close};
        // Closing the question is a cancelled opening and not an error, so the result is still
        // noErr.
        EXPECT_EQ(open_droplet(droplet, {}), noErr);
        ASSERT_EQ(boxes.seen.size(), 1u);
        // The question names the folder and the server alone; the full address with its port 9 is
        // left to the informative text.
        EXPECT_EQ(boxes.seen[0].text, "Do you want to open the folder \"up/\" on the server \"127.0.0.1\"?");
        EXPECT_EQ(
            boxes.seen[0].informative,
            "The droplet \"" + droplet +
                "\" was not saved by Quarn for you, or it was changed since. Opening it would connect to "
                "ftp://127.0.0.1:9/up/.");
        EXPECT_EQ(boxes.seen[0].buttons, (std::vector<std::string>{"Connect", "Cancel"}));
        // A window could be opened by work put off until after the call. This job is queued after
        // any such work, so waiting until it has run gives that work its turn before the test
        // looks for a window.
        bool ran = false;
        AppKit::RunLater([&ran] { ran = true; });
        QTRY_VERIFY(ran);
        EXPECT_FALSE(windowOpen());
    }
}

TEST_F(QuarnAppDelegateTest, ADefaultShortcutListChosenAsDefaultFillsTheShortcutsWindow) {
    // Unlike the closed question, this answer does change the stored default, so it has to be put
    // back after the test.
    ScopedPreference<Utilities::Alias> stored(DefaultShortcutsFile, DefaultShortcutsFile.Get());
    const std::string path = WriteFile("Team.QuarnShortcuts", "");
    const RemoteItemSpecPtr location(new RemoteItemSpec(
        "ftp://ftp.example.net/pub/", Utilities::TextEncodingList(Utilities::encodingUTF8), {}, {}));
    // One shortcut is enough to tell the saved list from an empty one when the window's contents
    // are counted.
    const auto collection = boost::make_shared<ShortcutCollection>(
        std::vector<ShortcutPtr>{boost::make_shared<Shortcut>(
            "Team files", boost::make_shared<ItemAccessSpec>(location, SessionOptions()), "ID-7")},
        "Team");
    ShortcutCollectionSavedData(ShortcutCollectionSavedData::format_QuarnShortcutListXMLFile,
                                Utilities::FileRef(path, true), collection,
                                boost::make_shared<ShortcutCollectionPreferences>(true))
        .Save();

    MessageBoxRecorder boxes;
    // The first button agrees, so the file becomes the default list and opens in the shortcuts
    // window itself, not in a window of its own.
    boxes.answers = {0}; // OK
    EXPECT_TRUE(mDelegate.OpenFile(path));
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text,
              "Do you want to use these shortcuts in your default Quarn shortcuts window?");
    EXPECT_EQ(boxes.seen[0].buttons, (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Information);
    const boost::optional<Utilities::FileRef> chosen = DefaultShortcutsFile.Get().Resolve();
    ASSERT_TRUE(chosen);
    // Both sides go through FileRef, so the two paths are compared in the same form.
    EXPECT_EQ(chosen->GetPath(), Utilities::FileRef(path, true).GetPath());
    AppKit::ShortcutListWindowController* window = AppKit::ShortcutsBookmarkWindowIfMade();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // The one shortcut must have come back from the saved file, which shows that the window was
    // filled and not merely shown.
    ASSERT_EQ(window->Model().Shortcuts()->Count(), 1);
    // Destroyed here so that no shortcuts window filled from this test's file is found by later
    // tests.
    AppKit::DestroyShortcutsBookmarkWindow();
}

} // namespace
