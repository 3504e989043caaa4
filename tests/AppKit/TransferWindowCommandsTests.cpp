// The transfer window's commands as a person gives them, against the tests' own servers: View as
// Text and View Verbose File List show their text windows, WebView… shows its sheet, F2 and the
// Rename item open the name's editor with the base name selected, the Delete key asks what the
// Delete button asks and deletes on the server, each menu lists each command once, Copy Quarn
// Address copies an address that reopens the same connection, the questions show addresses as a
// person reads them, the status bar's item count keeps its place, Duplicate makes the copy on the
// server without showing another window, Sort folders before files reorders an open window's
// rows at once, and F2's editor refuses a name with a "/".
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "AppKit/PreferencesWindowController.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/QuarnController.h"
#include "AppKit/TransferWindowController.h"
#include "AppKit/WebViewSheetController.h"
#include "Application/Items/LaunchValues.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Shortcuts/WebViewMappingsController.h"
#include "Application/TransferWindows/TransferWindowWebView.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/LaunchServices.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/IProtocol.h"
#include "Utilities/LegacyAuthMethod.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"
#include "tests/AppKit/GuiTestWait.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/AppKit/ShownAddressCases.h"
#include "tests/AppKit/TypedNameCases.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using AppKit::TransferWindowCommand;
using AppKit::TransferWindowController;

namespace {

CodedFFname Entry(const std::string& name, bool folder = false) {
    CodedFFname entry;
    copy_cstring(entry.name, name.c_str(), sizeof entry.name);
    entry.code = folder ? kCodedFolder : kCodedFile;
    return entry;
}

class TransferWindowCommands : public QtTransferWindowTest {
protected:
    void SetUp() override {
        QtTransferWindowTest::SetUp();
        // The window's questions and sheets are the Qt ones, their boxes answered by the recorder.
        SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
        AppKit::InstallAlertPresenter();
    }
    void TearDown() override {
        QtTransferWindowTest::TearDown();
        AppKit::InstallAlertPresenter();
    }

    // A vsftpd serving mRoot, and a window on its login folder; null (and the test skipped) when
    // vsftpd cannot run here.
    TransferWindowController* OpenOnVsftpd() {
        mServer = std::make_unique<Server>(Kind::Vsftpd, mRoot);
        if (!Runs(*mServer, Kind::Vsftpd))
            return nullptr;
        EXPECT_NE(mServer->Port(), 0) << mServer->Problem();
        return OpenWindow("ftp://127.0.0.1:" + std::to_string(mServer->Port()) + "/");
    }

    static QTableView& Table(const TransferWindowController& window) {
        return *window.Window()->findChild<QTableView*>("fileListTableView");
    }
    static int IndexNamed(const TransferWindowController& window, const std::string& name) {
        return window.Record()->location.file_list->Find(name.c_str(), true) - 1;
    }
    static void Select(TransferWindowController& window, const std::string& name) {
        window.SelectCodedNamesAtIndexes({IndexNamed(window, name)}, false);
    }
    // The visible top-level text windows, by title.
    static QWidget* TextWindowTitled(const std::string& title) {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "TextWindowController" && widget->isVisible() &&
                widget->windowTitle().toStdString() == title)
                return widget;
        return nullptr;
    }

    // The last name of the served folder, which names the window's folder.
    std::string Folder() const { return mRoot.substr(mRoot.find_last_of('/') + 1); }
    static std::string VisibleTextWindows() {
        std::string titles;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "TextWindowController" && widget->isVisible())
                titles += "\n\"" + widget->windowTitle().toStdString() + "\"";
        return titles;
    }

    const std::string mRoot = TestSupport::MakeTemporaryFolder("window-commands");
    std::unique_ptr<Server> mServer;
    MessageBoxRecorder mBoxes;
};

TEST_F(TransferWindowCommands, ViewAsTextShowsTheFilesTextUntilItsWindowIsClosed) {
    TestSupport::WriteWholeFile(mRoot + "/notes.txt", "first line\nsecond line\n");
    TransferWindowController* window = OpenOnVsftpd();
    if (!window)
        GTEST_SKIP() << mServer->Skip();
    Select(*window, "notes.txt");
    window->Actions().Action(TransferWindowCommand::ViewAsText)->trigger();
    QWidget* shown = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (shown = TextWindowTitled("notes.txt")) != nullptr; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(window->Record()); }, 20000));
    // The engine has let it go; it stays for the user to read.
    QTest::qWait(100);
    ASSERT_EQ(TextWindowTitled("notes.txt"), shown);
    EXPECT_EQ(shown->findChild<QPlainTextEdit*>("textView")->toPlainText().toStdString(),
              "first line\nsecond line");
    const QPointer<QWidget> closed(shown);
    shown->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed.isNull(); }, 5000));
}

TEST_F(TransferWindowCommands, ViewVerboseFileListShowsTheListing) {
    TestSupport::WriteWholeFile(mRoot + "/listed-file.dat", "x");
    TransferWindowController* window = OpenOnVsftpd();
    if (!window)
        GTEST_SKIP() << mServer->Skip();
    QAction* verbose = window->Actions().Action(TransferWindowCommand::ViewVerboseFileList);
    ASSERT_TRUE(verbose->isEnabled());
    verbose->trigger();
    QWidget* shown = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (shown = TextWindowTitled("127.0.0.1 -- " + Folder() + " file list")) != nullptr; },
        20000))
        << VisibleTextWindows();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(window->Record()); }, 20000));
    const std::string text = shown->findChild<QPlainTextEdit*>("textView")->toPlainText().toStdString();
    EXPECT_NE(text.find("listed-file.dat"), std::string::npos) << text;
    shown->close();
}

TEST_F(TransferWindowCommands, WebViewWithoutAMappingShowsItsSheetAndOKViewsThePage) {
    TestSupport::WriteWholeFile(mRoot + "/page.html", "<p>hi</p>");
    TransferWindowController* window = OpenOnVsftpd();
    if (!window)
        GTEST_SKIP() << mServer->Skip();
    std::vector<std::string> opened;
    SetWebAddressOpener([&](const std::string& url) { opened.push_back(url); });
    Select(*window, "page.html");
    window->Actions().Action(TransferWindowCommand::WebView)->trigger();
    AppKit::WebViewSheetController* sheet =
        ShownChild<AppKit::WebViewSheetController>(window->Window(), "WebViewSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel*>("promptTextField")->text().toStdString(),
              "WebView setup for 127.0.0.1");
    auto* ok = sheet->findChild<QPushButton*>("okButton");
    EXPECT_FALSE(ok->isEnabled());
    QLineEdit* web = sheet->findChild<QLineEdit*>("webURLTextField");
    QTest::keyClicks(web, "www.example.com/");
    EXPECT_FALSE(ok->isEnabled()); // the placeholder's host
    web->clear();
    QTest::keyClicks(web, "web.test.invalid/site/");
    EXPECT_TRUE(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 5000));
    EXPECT_EQ(opened, std::vector<std::string>{"http://web.test.invalid/site/page.html"});
    // Mapped now: with no browser to open the page, an alert says so and what to install.
    SetWebAddressOpener([](const std::string&) { ThrowOSError(OSError(Platform::kApplicationNotFoundErr)); });
    window->Actions().Validate();
    EXPECT_EQ(window->Actions().Action(TransferWindowCommand::WebView)->text().toStdString(), "WebView");
    window->Actions().Action(TransferWindowCommand::WebView)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mBoxes.seen.size() == 1; }, 5000));
    EXPECT_EQ(mBoxes.seen[0].text, "Quarn could not open the web address.");
    EXPECT_NE(mBoxes.seen[0].informative.find("No web browser is installed"), std::string::npos);
    SetWebAddressOpener(nullptr);
}

// The in-place rename: F2 and the Rename item open the Name cell's editor on the old name, its
// base name selected as the file managers select it.
TEST_F(TransferWindowCommands, F2AndRenameOpenTheEditorOnTheOldNameWithItsBaseNameSelected) {
    const struct {
        const char* name;
        bool folder;
        const char* selected;
    } cases[] = {
        {"a.txt", false, "a"},
        {"archive.tar.gz", false, "archive"},
        {".hidden", false, ".hidden"},
        {"noext", false, "noext"},
        {"dir.d", true, "dir.d"},
        {"two words.md", false, "two words"},
        {"odd. name", false, "odd. name"},
    };
    std::vector<CodedFFname> entries;
    for (const auto& c : cases) {
        entries.push_back(Entry(c.name, c.folder));
        EXPECT_EQ(AppKit::RenameSelectionLength(c.name, c.folder), int(std::string(c.selected).size()))
            << c.name;
    }
    std::vector<TransferWindow*> records;
    TransferWindowController& window = OpenQtTransferWindow(entries, 121, records);
    window.Window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.Window()));
    QTableView& table = Table(window);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Select(window, c.name);
        table.setFocus();
        QTest::keyClick(&table, Qt::Key_F2);
        QLineEdit* editor = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                editor = table.findChild<QLineEdit*>("nameEditor");
                return editor && editor->isVisible() &&
                       editor->selectedText() == QString::fromUtf8(c.selected);
            },
            5000));
        EXPECT_EQ(editor->text().toStdString(), c.name);
        // Delete in the editor deletes the selected text, never the item.
        QTest::keyClick(editor, Qt::Key_Delete);
        EXPECT_EQ(editor->text().toStdString(), std::string(c.name).substr(std::string(c.selected).size()));
        EXPECT_TRUE(mBoxes.seen.empty());
        QTest::keyClick(editor, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !table.findChild<QLineEdit*>("nameEditor"); }, 5000));
    }
    // The Commands menu's Rename does the same, and the editor's Return renames.
    std::vector<std::string> sent;
    TransferWindowController::SetRenameRoutine([&](TransferWindow*, CodedFFnameList& oldAndNew) -> OSStatus {
        CodedFFname first, second;
        oldAndNew.Get(1, &first);
        oldAndNew.Get(2, &second);
        sent = {first.name, second.name};
        return noErr;
    });
    Select(window, "a.txt");
    QAction* rename = window.Actions().Action(TransferWindowCommand::Rename);
    EXPECT_EQ(rename->text().toStdString(), "Rename");
    EXPECT_EQ(rename->shortcut(), QKeySequence(Qt::Key_F2));
    ASSERT_TRUE(rename->isEnabled());
    bool inCommands = false;
    for (QAction* menu : window.MenuBar()->actions())
        if (menu->menu() && menu->menu()->objectName() == "twaCommandsMenu")
            inCommands = menu->menu()->actions().contains(rename);
    EXPECT_TRUE(inCommands);
    rename->trigger();
    QLineEdit* editor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            editor = table.findChild<QLineEdit*>("nameEditor");
            return editor && editor->isVisible() && editor->selectedText() == "a";
        },
        5000));
    QTest::keyClicks(editor, "b");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sent.empty(); }, 5000));
    EXPECT_EQ(sent, (std::vector<std::string>{"a.txt", "b.txt"}));
    TransferWindowController::SetRenameRoutine(nullptr);
    for (TransferWindow* w : records)
        CloseHeadlessTransferWindow(w);
}

// F2's editor takes a name: one with a "/" is refused when Return ends the edit, with the reason,
// and nothing is renamed, and so is one with a "\" on a server whose type separates folders with
// it; the others are renamed as typed.
TEST_F(TransferWindowCommands, F2RefusesANameWithTheServersSeparators) {
    std::vector<TransferWindow*> records;
    TransferWindowController& window =
        OpenQtTransferWindow({Entry("moved.txt"), Entry("inner", true)}, 124, records);
    window.Window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.Window()));
    std::vector<std::vector<std::string>> sent;
    TransferWindowController::SetRenameRoutine([&](TransferWindow*, CodedFFnameList& oldAndNew) -> OSStatus {
        CodedFFname first, second;
        oldAndNew.Get(1, &first);
        oldAndNew.Get(2, &second);
        sent.push_back({first.name, second.name});
        return noErr;
    });
    QTableView& table = Table(window);
    const auto rename = [&](const char* text, bool taken, const char* refusal) {
        mBoxes.seen.clear();
        sent.clear();
        // Back from the last case's alert.
        window.Window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.Window()));
        Select(window, "moved.txt");
        table.setFocus();
        QTest::keyClick(&table, Qt::Key_F2);
        QLineEdit* editor = nullptr;
        QTRY_VERIFY((editor = table.findChild<QLineEdit*>("nameEditor")) && editor->isVisible());
        editor->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        if (taken) {
            QTRY_COMPARE(sent.size(), size_t(1));
            EXPECT_EQ(sent[0], (std::vector<std::string>{"moved.txt", text}));
            EXPECT_TRUE(mBoxes.seen.empty());
        } else {
            QTRY_COMPARE(mBoxes.seen.size(), size_t(1));
            EXPECT_EQ(mBoxes.seen[0].text, refusal);
            EXPECT_EQ(mBoxes.seen[0].modality, Qt::WindowModal);
            EXPECT_TRUE(sent.empty());
        }
        QTRY_VERIFY(!table.findChild<QLineEdit*>("nameEditor"));
    };
    for (const TypedNameCase& c : TypedNameCases()) {
        SCOPED_TRACE(c.text);
        rename(c.text, c.taken, kSlashRefusal);
    }
    TransferWindow* const shown = records.back();
    for (const BackslashNameCase& c : BackslashNameCases()) {
        SCOPED_TRACE(testing::Message() << c.text << " on type " << c.server);
        // As the connection learnt it.
        shown->connection.server_type = c.server;
        if (shown->connection.gftp)
            shown->connection.gftp->server_type = c.server;
        rename(c.text, c.taken, kBackslashRefusal);
    }
    TransferWindowController::SetRenameRoutine(nullptr);
    for (TransferWindow* w : records)
        CloseHeadlessTransferWindow(w);
}

TEST_F(TransferWindowCommands, TheDeleteKeyAsksWhatTheDeleteButtonAsksAndDeletesOnTheServer) {
    TestSupport::WriteWholeFile(mRoot + "/doomed.txt", "bye");
    TransferWindowController* window = OpenOnVsftpd();
    if (!window)
        GTEST_SKIP() << mServer->Skip();
    window->Window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->Window()));
    Select(*window, "doomed.txt");
    // The toolbar's Delete, answered Cancel.
    mBoxes.answers = {1};
    QAction* button = window->Actions().ToolbarAction(TransferWindowCommand::DeleteSelected);
    ASSERT_TRUE(button->isEnabled());
    button->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mBoxes.seen.size() == 1 && Idle(window->Record()); }, 5000))
        << mBoxes.seen.size() << " " << quarn_state_name(window->Record()->quarn_state);
    // The Delete key, answered Delete.
    mBoxes.answers = {0};
    Table(*window).setFocus();
    QTest::keyClick(&Table(*window), Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return mBoxes.seen.size() == 2; }, 5000));
    EXPECT_EQ(mBoxes.seen[1].text, mBoxes.seen[0].text);
    EXPECT_NE(mBoxes.seen[1].text.find("delete the file"), std::string::npos) << mBoxes.seen[1].text;
    EXPECT_NE(mBoxes.seen[1].text.find("doomed.txt"), std::string::npos) << mBoxes.seen[1].text;
    EXPECT_EQ(mBoxes.seen[1].buttons, (std::vector<std::string>{"Delete", "Cancel"}));
    struct stat info {};
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Idle(window->Record()) && stat((mRoot + "/doomed.txt").c_str(), &info) != 0; }, 20000));
    EXPECT_LT(IndexNamed(*window, "doomed.txt"), 0);
}

// Each menu of the window lists each command once, with Alt up and with Alt down.
TEST_F(TransferWindowCommands, EachMenuListsEachCommandOnce) {
    TestSupport::WriteWholeFile(mRoot + "/one.txt", "1");
    TransferWindowController* window = OpenOnVsftpd();
    if (!window)
        GTEST_SKIP() << mServer->Skip();
    for (bool alt : {false, true})
        for (QAction* bar : window->MenuBar()->actions()) {
            QMenu* menu = bar->menu();
            if (!menu)
                continue;
            SCOPED_TRACE(menu->title().toStdString() + (alt ? " with Alt" : ""));
            emit menu->aboutToShow();
            if (alt)
                QTest::keyPress(menu, Qt::Key_Alt, Qt::AltModifier);
            std::set<std::string> titles;
            for (QAction* item : menu->actions()) {
                if (item->isVisible() && !item->isSeparator()) {
                    EXPECT_TRUE(titles.insert(item->text().toStdString()).second)
                        << item->text().toStdString();
                }
            }
            if (alt)
                QTest::keyRelease(menu, Qt::Key_Alt, Qt::NoModifier);
        }
    // With Alt the Edit menu's copy is the alternate, the Remote menu's WebView… the mapping's.
    QMenu* edit = window->Window()->findChild<QMenu*>("twaEditMenu");
    QMenu* remote = window->Window()->findChild<QMenu*>("twaRemoteMenu");
    ASSERT_TRUE(edit && remote);
    const auto holds = [&](QMenu* menu, TransferWindowCommand command) {
        return menu->actions().contains(window->Actions().Action(command));
    };
    window->Actions().ShowMenuBarAlternates(true);
    EXPECT_FALSE(holds(edit, TransferWindowCommand::Copy));
    EXPECT_TRUE(holds(edit, TransferWindowCommand::CopyAlternative));
    EXPECT_TRUE(holds(remote, TransferWindowCommand::WebViewEdit));
    EXPECT_FALSE(holds(remote, TransferWindowCommand::WebView));
    window->Actions().ShowMenuBarAlternates(false);
    EXPECT_TRUE(holds(edit, TransferWindowCommand::Copy));
    EXPECT_FALSE(holds(edit, TransferWindowCommand::CopyAlternative));
    EXPECT_TRUE(holds(remote, TransferWindowCommand::WebView));
    EXPECT_FALSE(holds(remote, TransferWindowCommand::WebViewEdit));
}

// Copy Quarn Address of the window's folder copies an address that parses back to the window's
// connection, and opening it opens a window of the same security.
TEST_F(TransferWindowCommands, CopyQuarnAddressReopensTheSameConnection) {
    // The SFTP case's ssh comes with a bundle of its own; the others' windows need the program's.
    const std::shared_ptr<const Platform::Bundle> bundle = Platform::Bundle::Main();
    const auto kinds = {Kind::Vsftpd, Kind::VsftpdExplicitTLS13, Kind::VsftpdImplicitTLS, Kind::SFTP};
    ForEachServer(kinds, mRoot, [&](Kind kind, const Server& server) {
        if (kind == Kind::SFTP)
            UseSSHOf(server);
        const std::string url = server.Location(false)->GetURL(
            Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword, RemoteItemSpec::kNoBrackets);
        TransferWindowController* window = OpenWindow(url);
        ASSERT_NE(window, nullptr);
        const TransferWindow* w = window->Record();
        QApplication::clipboard()->clear();
        window->Actions().Action(TransferWindowCommand::Copy)->trigger();
        const std::string copied = QApplication::clipboard()->text().toStdString();
        const RemoteItemSpecPtr parsed = RemoteItemSpec::TryCreateFromURL(
            copied, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
        ASSERT_TRUE(parsed) << copied;
        EXPECT_EQ(&parsed->GetProtocol(), &IProtocol::ForLegacyAuthMethod(w->connection.auth_code)) << copied;
        EXPECT_EQ(parsed->GetHost(), "127.0.0.1");
        EXPECT_EQ(parsed->GetPort(), server.Port()) << copied;
        EXPECT_EQ(parsed->GetSecurityOptions()->GetAuthType(), kind == Kind::SFTP ? SecurityOptions::auth_SSH
                                                               : server.Secure()
                                                                   ? SecurityOptions::auth_TLS
                                                                   : SecurityOptions::auth_Plain);
        EXPECT_EQ(parsed->GetUser(), server.User());
        // Reopened, it is the same connection: the same security on the same port, listed.
        TransferWindowController* again = OpenWindow(copied);
        ASSERT_NE(again, nullptr) << copied;
        EXPECT_EQ(again->Record()->connection.auth_code, w->connection.auth_code);
        EXPECT_EQ(again->Record()->connection.port, w->connection.port);
        for (TransferWindowController* each : {window, again})
            each->Window()->close();
    });
    Platform::Bundle::SetMain(bundle);
}

// Help where no browser opens its page says so, what to install and where the page is.
TEST_F(TransferWindowCommands, HelpWithoutABrowserSaysSo) {
    std::vector<TransferWindow*> records;
    TransferWindowController& window = OpenQtTransferWindow({Entry("x.txt")}, 123, records);
    std::vector<std::string> asked;
    AppKit::QuarnController::Shared().SetURLOpener([&](const QUrl& url) {
        asked.push_back(url.toString().toStdString());
        return false; // as when the desktop has no browser
    });
    window.Actions().Action(TransferWindowCommand::Help)->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mBoxes.seen.size() == 1; }, 5000));
    AppKit::QuarnController::Shared().SetURLOpener(nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(mBoxes.seen[0].text, "Quarn could not show its help.");
    EXPECT_NE(mBoxes.seen[0].informative.find("No web browser is installed"), std::string::npos);
    EXPECT_NE(
        mBoxes.seen[0].informative.find(QUrl(QString::fromStdString(asked[0])).toLocalFile().toStdString()),
        std::string::npos)
        << mBoxes.seen[0].informative;
    EXPECT_FALSE(mBoxes.seen[0].help); // no help about the help
    for (TransferWindow* w : records)
        CloseHeadlessTransferWindow(w);
}

TEST(TransferWindowQuestions, ShowAddressesAsAPersonReadsThem) {
    for (const ShownAddressCase& c : ShownAddressCases()) {
        const RemoteItemSpec spec(c.protocol, "host", c.port, c.user, c.password, c.path, c.options);
        EXPECT_EQ(spec.GetDisplayURL(), c.shown) << c.shown;
    }
}

// The item count stays where it is whatever the rest of the status bar shows.
TEST_F(TransferWindowCommands, TheItemCountKeepsItsPlace) {
    std::vector<TransferWindow*> records;
    TransferWindowController& window = OpenQtTransferWindow({Entry("x.txt")}, 122, records);
    QMainWindow& main = *window.Window();
    QLabel* count = main.findChild<QLabel*>("itemCountTextField");
    const auto place = [&] {
        main.layout()->activate();
        QApplication::processEvents();
        return count->mapTo(&main, QPoint(0, 0)).x();
    };
    window.SetItemCountText("1 item");
    const int first = place();
    const std::vector<std::function<void()>> changes = {
        [&] { window.StatusTextField()->setText("Getting a file with a rather long name.txt (1 of 3)"); },
        [&] { window.Status2TextField()->setText("1.2 MB of 3.4 MB, 450 KB/s"); },
        [&] { window.ProgressIndicator()->show(); },
        [&] { window.SetAsOfText("As of 12:00"); },
        [&] { window.SetAsOfTextHidden(true); },
        [&] {
            window.SetSecurityIcon(IProtocol::FTPS, SecurityOptions::auth_TLS, SecurityOptions::prot_Private);
        },
        [&] { window.StatusTextField()->setText(""); },
        [&] { window.Status2TextField()->setText(""); },
        [&] { window.ProgressIndicator()->hide(); },
        [&] { window.SetItemCountText("1 of 1 item selected"); },
        [&] {
            window.SetSecurityIcon(IProtocol::FTP, SecurityOptions::auth_Plain, SecurityOptions::prot_Clear);
        },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        changes[i]();
        EXPECT_EQ(place(), first) << "after change " << i;
    }
    for (TransferWindow* w : records)
        CloseHeadlessTransferWindow(w);
}

// The transfer windows a person sees.
int ShownTransferWindows() {
    int shown = 0;
    for (int index = 0; index < kTransferWindowCount; ++index) {
        TransferWindow* w = GetTransferWindowTable() + index;
        if (!TransferWindowHasWindow(w) || !w->mAnnex)
            continue;
        auto* controller = dynamic_cast<TransferWindowController*>(w->mAnnex->controller.get());
        shown += controller && controller->Window()->isVisible();
    }
    return shown;
}

// Duplicate copies the selected file into the window's folder on the server, through a second
// connection that no window of the user's shows: the windows on the screen stay as they were.
TEST_F(TransferWindowCommands, DuplicateMakesTheCopyOnTheServerAndShowsNoOtherWindow) {
    TestSupport::WriteWholeFile(mRoot + "/a.txt", "the text");
    // Both sides on one vsftpd, whose one passive port serves one data connection at a time: the
    // copy goes directly.
    mServer =
        std::make_unique<Server>(Kind::Vsftpd, mRoot, true, SSHServer::Options(),
                                 std::vector<std::string>{"pasv_promiscuous=YES", "port_promiscuous=YES"});
    if (!Runs(*mServer, Kind::Vsftpd))
        GTEST_SKIP() << mServer->Skip();
    set_direct_transfers_allowed(true);
    TransferWindowController* window = OpenWindow(mServer->Location()->GetURL(
        Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword, RemoteItemSpec::kNoBrackets));
    ASSERT_NE(window, nullptr);
    const int shown = ShownTransferWindows();
    ASSERT_GE(shown, 1);
    // One item is counted in the singular.
    QLabel* count = window->Window()->findChild<QLabel*>("itemCountTextField");
    ASSERT_NE(count, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return count->text() == "1 item"; }, 10000))
        << count->text().toStdString();

    Select(*window, "a.txt");
    window->Actions().Validate();
    QAction* duplicate = window->Actions().Action(TransferWindowCommand::Duplicate);
    ASSERT_TRUE(duplicate->isEnabled());
    duplicate->trigger();
    TransferWindow* source = window->Record()->partner.xfer_partner;
    ASSERT_NE(source, nullptr) << "the copy has its sending side";
    mWindows.push_back(source);
    EXPECT_EQ(ShownTransferWindows(), shown);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Idle(window->Record()) && source->quarn_state == IDLE && !source->command.request.cmd &&
                   window->Record()->location.file_list->Find("a 1.txt", true) > 0;
        },
        60000))
        << GetTranscriptWindow().Text();
    EXPECT_EQ(ShownTransferWindows(), shown);
    EXPECT_TRUE(mBoxes.seen.empty());
    EXPECT_EQ(TestSupport::FolderEntries(mRoot), (std::vector<std::string>{"a 1.txt", "a.txt"}));
    EXPECT_EQ(TestSupport::ReadWholeFile(mRoot + "/a 1.txt"), "the text");
    // The copy's row reads the original's kind.
    const QAbstractItemModel& rows = *Table(*window).model();
    std::map<std::string, std::string> kinds;
    for (int row = 0; row < rows.rowCount(); ++row)
        kinds[rows.data(rows.index(row, 0)).toString().toStdString()] =
            rows.data(rows.index(row, 1)).toString().toStdString();
    ASSERT_EQ(kinds.count("a 1.txt"), 1u);
    EXPECT_EQ(kinds["a 1.txt"], kinds["a.txt"]);
    EXPECT_FALSE(kinds["a.txt"].empty());
    set_direct_transfers_allowed(false);
}

// Sort folders before files, ticked in Preferences, reorders the rows of an open window at once,
// without reading its folder again; the selection stays on its entry. Unticked, the names' order
// comes back.
TEST_F(TransferWindowCommands, SortFoldersBeforeFilesReordersAnOpenWindowAtOnce) {
    const ScopedPreference<bool> foldersFirst(FoldersFirstSorting, false);
    for (const char* file : {"a.txt", "m.txt"})
        TestSupport::WriteWholeFile(mRoot + "/" + file, file);
    ASSERT_EQ(system(("mkdir '" + mRoot + "/k' '" + mRoot + "/z'").c_str()), 0);
    TransferWindowController* window = OpenOnVsftpd();
    if (!window)
        GTEST_SKIP() << mServer->Skip();
    const auto rows = [&] {
        std::vector<std::string> names;
        const QAbstractItemModel& model = *Table(*window).model();
        for (int row = 0; row < model.rowCount(); ++row)
            names.push_back(model.data(model.index(row, 0)).toString().toStdString());
        return names;
    };
    const auto selected = [&] {
        std::vector<std::string> names;
        CodedFFname entry;
        for (int index : window->SelectedCodedNameIndexes())
            if (window->Record()->location.file_list->Get(index + 1, &entry))
                names.push_back(entry.name);
        return names;
    };
    const std::vector<std::string> byName = {"a.txt", "k", "m.txt", "z"};
    ASSERT_EQ(rows(), byName);
    Select(*window, "m.txt");
    const std::string transcript = GetTranscriptWindow().Text();

    AppKit::ShowPreferencesWindow();
    AppKit::PreferencesWindowController* preferences = AppKit::PreferencesWindowController::Instance();
    ASSERT_NE(preferences, nullptr);
    auto* box = preferences->findChild<QCheckBox*>("sortFoldersBeforeFilesCheckbox");
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(box->isChecked());
    box->click();
    EXPECT_TRUE(FoldersFirstSorting.Get());
    EXPECT_EQ(rows(), (std::vector<std::string>{"k", "z", "a.txt", "m.txt"}));
    EXPECT_EQ(selected(), std::vector<std::string>{"m.txt"});
    box->click();
    EXPECT_EQ(rows(), byName);
    EXPECT_EQ(selected(), std::vector<std::string>{"m.txt"});
    preferences->close();
    EXPECT_TRUE(Idle(window->Record()));
    EXPECT_EQ(GetTranscriptWindow().Text(), transcript) << "nothing was sent to the server";
}

} // namespace
