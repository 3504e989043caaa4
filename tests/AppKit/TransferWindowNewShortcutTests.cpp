// New Shortcut from a connected transfer window: the shortcut editor opens seeded from the window,
// never with its password, and a confirmed shortcut joins the shortcuts window.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "AppKit/OpenPanels.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/ShortcutEditorWindowController.h"
#include "AppKit/ShortcutListWindowController.h"
#include "AppKit/TransferWindowController.h"
#include "Application/Documents/CommandFiles.h"
#include "Application/Shortcuts/Shortcut.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Utilities/FileRef.h"
#include "Utilities/Handle.h"
#include "tests/AppKit/GuiTestWait.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/AppKit/ShortcutEditorWatch.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/support/TestSupport.h"

namespace {

using AppKit::TransferWindowCommand;
using AppKit::TransferWindowController;

// What the editor showed when it opened; Cancel or OK closes it then.
struct EditorSeen {
    // Stays false if the editor never came up, which four empty strings could not tell from an
    // editor with blank fields.
    bool opened = false;
    std::string host, user, password, path;
};

// Closes the editor with OK or Cancel once it opens, keeping what it showed.
std::unique_ptr<QTimer> WhenTheEditorOpens(EditorSeen& seen, bool confirm) {
    // The caller has to keep the returned timer until the editor has opened, since destroying it
    // ends the watch. seen is captured by reference and must live at least as long.
    return WatchForTheShortcutEditor([&seen, confirm](AppKit::ShortcutEditorWindowController& editor) {
        const auto text = [&editor](const char* name) {
            // A field that cannot be found reads as "<missing>", not as empty. Otherwise the check
            // for a blank password would also pass if the password field were gone or renamed.
            auto* field = editor.findChild<QLineEdit*>(name);
            return field ? field->text().toStdString() : std::string("<missing>");
        };
        // Read before the key below closes the editor.
        seen = {true, text("hostnameTextField"), text("usernameTextField"), text("passwordTextField"),
                text("pathTextField")};
        QTest::keyClick(editor.findChild<QLineEdit*>("hostnameTextField"),
                        confirm ? Qt::Key_Return : Qt::Key_Escape);
    });
}

// Runs New Shortcut and Save Shortcut against a real FTP server that serves mRoot. The base
// fixture opens the windows; this one adds the session interface, the editor and the two files
// that make up the listing.
class TransferWindowNewShortcut : public QtTransferWindowTest {
protected:
    void SetUp() override {
        QtTransferWindowTest::SetUp();
        SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
        AppKit::InstallShortcutEditorRunner();
        mRoot = TestSupport::MakeTemporaryFolder("new-shortcut-root");
        // Two files, each holding its own name, give the listing the rows 0 and 1 that the tests
        // select.
        for (const char* name : {"a.txt", "b.txt"})
            std::ofstream(mRoot + "/" + name) << name;
    }
    // The shortcuts window is shared and outlives a single test, so it is destroyed here and the
    // next test starts with a new one, before the base fixture takes down the rest.
    void TearDown() override {
        AppKit::DestroyShortcutsBookmarkWindow();
        QtTransferWindowTest::TearDown();
    }
    // The password is put into the URL so that the window can log in by itself. It also gives the
    // window a password to leak, which the tests then look for in the shortcuts.
    TransferWindowController* Open(const Server& server) {
        return OpenWindow(server.Location(true)->GetURL(
            Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword, RemoteItemSpec::kNoBrackets));
    }
    // Validate comes first because it brings the action's enabled state and its text up to date
    // with the selection. A failed ASSERT leaves just this helper and not the test, so callers
    // check for themselves that the editor opened.
    static void Trigger(TransferWindowController& window) {
        window.Actions().Validate();
        QAction* action = window.Actions().Action(TransferWindowCommand::NewShortcut);
        ASSERT_TRUE(action->isEnabled());
        action->trigger();
    }
    std::string mRoot;
};

TEST_F(TransferWindowNewShortcut, TwoSelectedRowsSeedTheEditorWithTheFolderAndNoPasswordIsKept) {
    const Server server(Kind::Proftpd, mRoot);
    if (!Runs(server, Kind::Proftpd))
        GTEST_SKIP() << server.Skip();
    // With an empty password the checks that none is kept would pass without proving anything.
    ASSERT_FALSE(server.Password().empty());
    TransferWindowController* window = Open(server);
    ASSERT_NE(window, nullptr);
    // The listing has to be complete before the rows are selected and the folder is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(window->Record()); }, kDesktopWindowWait));
    AppKit::ShortcutListWindowController* shortcuts = AppKit::GetShortcutsBookmarkWindow();
    // The shortcuts window may already hold shortcuts, so the test compares with this count and
    // not with a fixed number.
    const size_t before = shortcuts->ShortcutsInRowOrder().size();
    const ItemAccessSpecPtr location =
        Deprecated::OptionalItemAccessSpecForTransferWindowLocation(window->Record(), false);
    ASSERT_TRUE(location);
    // The folder as the window reports it, so the test need not know how the server presents mRoot
    // to the user.
    const std::string folder = location->GetLocation()->GetPath();
    window->SelectCodedNamesAtIndexes({0, 1}, false);

    // Cancelled, nothing is added.
    EditorSeen cancelled;
    const auto cancelWatch = WhenTheEditorOpens(cancelled, false);
    Trigger(*window);
    // No wait is needed: trigger does not return until the editor has closed, and the watch does
    // its work in the editor's event loop.
    ASSERT_TRUE(cancelled.opened);
    EXPECT_EQ(shortcuts->ShortcutsInRowOrder().size(), before);

    EditorSeen seen;
    const auto okWatch = WhenTheEditorOpens(seen, true);
    Trigger(*window);
    ASSERT_TRUE(seen.opened);
    EXPECT_EQ(seen.host, "127.0.0.1");
    EXPECT_EQ(seen.user, server.Location(false)->GetUser());
    EXPECT_EQ(seen.password, "");
    EXPECT_EQ(seen.path, folder);
    const std::vector<ShortcutPtr> after = shortcuts->ShortcutsInRowOrder();
    ASSERT_EQ(after.size(), before + 1);
    bool found = false;
    // Looks through all rows for the host and folder, since nothing here says where a new shortcut
    // is placed.
    for (const ShortcutPtr& shortcut : after) {
        const RemoteItemSpec& location = *shortcut->AccessSpec()->GetLocation();
        if (location.GetHost() != "127.0.0.1" || location.GetPath() != folder)
            continue;
        found = true;
        // A password that is absent and one that is present but empty both count as none.
        EXPECT_FALSE(location.GetPassword() && !location.GetPassword()->empty());
    }
    EXPECT_TRUE(found);
}

// The panels that save shortcuts start on the desktop until a shortcut is saved, then where it was
// saved, whatever folder another panel (the application chooser's) was last in.
TEST_F(TransferWindowNewShortcut, SaveShortcutWritesTheItemsURLFileWithoutThePassword) {
    const Server server(Kind::Proftpd, mRoot);
    if (!Runs(server, Kind::Proftpd))
        GTEST_SKIP() << server.Skip();
    TransferWindowController* window = Open(server);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(window->Record()); }, kDesktopWindowWait));
    // An empty folder clears the memory of the last save, so the first panel below has to fall
    // back on the desktop.
    AppKit::NoteShortcutSavedIn(std::string()); // what the cases before saved is not this run's
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // The desktop folder may not exist for a test account. canonicalFilePath gives an empty string
    // for a missing folder, so the comparison below needs a real one.
    ASSERT_TRUE(QDir().mkpath(desktop));
    {
        // Another chooser in another folder first, as the application chooser is in its own.
        QFileDialog chooser(window->Window());
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        chooser.setDirectory(QString::fromStdString(TestSupport::MakeTemporaryFolder("applications")));
    }
    // Both sides are compared in canonical form, since a link on the way to a folder can give it
    // two spellings.
    const auto startFolder = [](const QFileDialog& shown) {
        return QFileInfo(shown.directory().absolutePath()).canonicalFilePath().toStdString();
    };
    const auto canonical = [](const QString& folder) {
        return QFileInfo(folder).canonicalFilePath().toStdString();
    };
    SelectRow(*window, "a.txt");
    window->Actions().Validate();
    QAction* action = window->Actions().Action(TransferWindowCommand::SaveShortcut);
    ASSERT_TRUE(action->isEnabled());
    EXPECT_EQ(action->text().toStdString(), "Save Shortcut…");
    action->trigger();
    QFileDialog* panel = nullptr;
    // Unlike the shortcut editor, this panel does not hold up trigger, so the test runs the event
    // loop until the panel exists and is visible.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (panel = window->Window()->findChild<QFileDialog*>("saveShortcutPanel")) &&
                   panel->isVisible();
        },
        kDesktopWindowWait));
    // The name Qt gives to the name field of its own file dialog; a native dialog would have no
    // such child.
    auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text().toStdString(), "a.txt shortcut");
    EXPECT_EQ(startFolder(*panel), canonical(desktop));
    const std::string saved = TestSupport::MakeTemporaryFolder("saved-shortcut");
    panel->setDirectory(QString::fromStdString(saved));
    // Set again after the change of folder, so the saved name does not depend on what that change
    // does to the field.
    name->setText("a.txt shortcut");
    QTest::keyClick(name, Qt::Key_Return);
    const std::string path = saved + "/a.txt shortcut";
    // Waits for content and not just for the file, which may exist for a moment before anything is
    // written to it.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !TestSupport::ReadWholeFile(path).empty(); }, kDesktopWindowWait));
    const std::string text = TestSupport::ReadWholeFile(path);
    // The mode word says how the file is fetched: as text or as it is.
    EXPECT_TRUE(text.rfind("TXT ftp://", 0) == 0 || text.rfind("GET ftp://", 0) == 0) << text;
    EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("a.txt"), std::string::npos) << text;
    EXPECT_EQ(text.find(server.Password()), std::string::npos) << text;
    const Utilities::FileRef file(path, false);
    EXPECT_EQ(file.GetType(), MakeFourCharCode("AURL"));
    EXPECT_EQ(file.GetCreator(), MakeFourCharCode("QRNh"));
    // The file is read back, by this program and by others, so its URL is the stored form: the
    // colon of the password it leaves out, the escaped first slash of the absolute path.
    const ItemAccessSpecPtr listed =
        Deprecated::OptionalItemAccessSpecForTransferWindowLocation(window->Record(), true);
    ASSERT_TRUE(listed);
    const std::string folder = listed->GetLocation()->GetPath();
    // The expected URL below replaces the first character of the folder, which is right only if
    // that character is a slash.
    ASSERT_EQ(folder.rfind('/', 0), 0u) << folder;
    // substr(4) skips the mode word and its space, "TXT " or "GET ". A folder /srv gives
    // "/%2Fsrv/a.txt": its slash becomes %2F and one is added before the name. The root folder
    // already ends in a slash, so it gives "/%2Fa.txt" and not a doubled one.
    EXPECT_EQ(text.substr(4), "ftp://" + server.User() + ":@127.0.0.1:" + std::to_string(server.Port()) +
                                  "/%2F" + folder.substr(1) + (folder.back() == '/' ? "" : "/") + "a.txt")
        << text;
    Utilities::Handle bytes;
    ASSERT_EQ(read_command_file(file.Get(), bytes.Get()), noErr);
    // The size is passed along because the bytes in a handle do not end in a zero.
    const CommandFilePlan plan =
        plan_command_file(file.Get(), std::string(*bytes.Get(), size_t(bytes.GetSize())));
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].kind, CommandFileStep::kDownload);
    EXPECT_EQ(plan[0].item->GetLocation()->GetHost(), "127.0.0.1");
    EXPECT_EQ(plan[0].item->GetLocation()->GetPort(), server.Port());
    EXPECT_EQ(plan[0].item->GetLocation()->GetUser(), server.User());
    CodedFFname entry;
    // The URL is split again when read back: host, port and user are in the item, and the file is
    // the first entry of the names, which count from 1.
    ASSERT_TRUE(plan[0].names.Get(1, &entry));
    EXPECT_STREQ(entry.name, "a.txt");

    // Several items: the host name names the file; Escape cancels and writes nothing.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !window->Window()->findChild<QFileDialog*>("saveShortcutPanel"); }, kDesktopWindowWait));
    // The panel of the first save has to be gone by now, or the search by name below could find
    // the old one.
    window->SelectCodedNamesAtIndexes({0, 1}, false);
    window->Actions().Validate();
    EXPECT_EQ(action->text().toStdString(), "Save Shortcut…");
    action->trigger();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (panel = window->Window()->findChild<QFileDialog*>("saveShortcutPanel")) &&
                   panel->isVisible();
        },
        kDesktopWindowWait));
    name = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text().toStdString(), "127.0.0.1 shortcut");
    // The earlier save moved the start from the desktop to the folder it saved in.
    EXPECT_EQ(startFolder(*panel), canonical(QString::fromStdString(saved)));
    QTest::keyClick(name, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !window->Window()->findChild<QFileDialog*>("saveShortcutPanel"); }, kDesktopWindowWait));
    // access returns 0 for a file that exists, so any other result means that Escape left nothing
    // behind.
    EXPECT_NE(::access((saved + "/127.0.0.1 shortcut").c_str(), F_OK), 0);

    // Nothing selected: a droplet for the window's folder, asked where by the droplet sheet.
    window->SelectCodedNamesAtIndexes({}, false);
    window->Actions().Validate();
    // The action is the same one throughout; its text follows the selection each time it is
    // validated, and so does the panel it opens.
    EXPECT_EQ(action->text().toStdString(), "Save Droplet Shortcut…");
    action->trigger();
    QFileDialog* droplet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (droplet = window->Window()->findChild<QFileDialog*>("saveDropletPanel")) &&
                   droplet->isVisible();
        },
        kDesktopWindowWait));
    auto* dropletName = droplet->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(dropletName, nullptr);
    // Compares just the beginning, so the droplet's name may go on after the usual shortcut name.
    EXPECT_EQ(dropletName->text().toStdString().rfind("127.0.0.1 shortcut", 0), 0u)
        << dropletName->text().toStdString();
    // Escape in the panel before did not change the remembered folder.
    EXPECT_EQ(startFolder(*droplet), canonical(QString::fromStdString(saved)));
    QTest::keyClick(dropletName, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !window->Window()->findChild<QFileDialog*>("saveDropletPanel"); }, kDesktopWindowWait));
}

// The switch between the two halves of the desktop test: ByKeyboard hands this name to the run it
// starts on a display, and the test below skips itself where the variable is not set.
constexpr const char* kOnDesktop = "QUARN_NEW_SHORTCUT_DESKTOP";
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/transfer-window-shortcuts";

// On a real X server: New Shortcut from the window's menu, then the seeded editor by keyboard alone
// (a name typed, Return for OK), with a screenshot of the editor over the transfer window.
TEST_F(TransferWindowNewShortcut, OnTheDesktopTheSeededEditorWorksByKeyboard) {
    if (!std::getenv(kOnDesktop))
        GTEST_SKIP() << "runs on the display of TransferWindowNewShortcutUnderXvfb.ByKeyboard";
    const Server server(Kind::Proftpd, mRoot);
    if (!Runs(server, Kind::Proftpd))
        GTEST_SKIP() << server.Skip();
    TransferWindowController* window = Open(server);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->Window(), kDesktopWindowWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(window->Record()); }, kDesktopWindowWait));
    window->Window()->move(20, 20);
    AppKit::ShortcutListWindowController* shortcuts = AppKit::GetShortcutsBookmarkWindow();
    const size_t before = shortcuts->ShortcutsInRowOrder().size();
    window->Window()->activateWindow();
    // The window has to be active before keys are typed, as Qt reports no focus widget while the
    // program has no active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->Window(), kDesktopWindowWait));
    // Both rows, by keyboard.
    auto* table = window->Window()->findChild<QTableView*>("fileListTableView");
    table->setFocus();
    QTest::keyClick(table, Qt::Key_A, Qt::ControlModifier);
    // Two rows are the whole listing, a.txt and b.txt, so this also waits until Select All has
    // taken effect.
    QTRY_VERIFY_WITH_TIMEOUT(table->selectionModel()->selectedRows().size() == 2, 10000);

    bool shot = false;
    std::string host;
    // Everything the editor needs is done in this callback, since the trigger below is held up
    // until the editor closes.
    const auto watch = WatchForTheShortcutEditor(
        [&shot, &host](AppKit::ShortcutEditorWindowController& editor) {
            host = editor.findChild<QLineEdit*>("hostnameTextField")->text().toStdString();
            QWidget* name = editor.findChild<QWidget*>("nameTextField");
            name->setFocus();
            QTest::keyClicks(name, "Served folder");
            // Taken before Return is pressed, while the editor is still up and shows the typed
            // name.
            shot = KeepSettledScreenshot(kArtifacts + "/new-shortcut-editor.png");
            // Goes to whatever has the focus, as a real key press would, so Return has to work as
            // OK from the name field.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        },
        true, 50);
    QAction* item = MenuBarAction(*window, "twaNewShortcut");
    ASSERT_NE(item, nullptr);
    window->Actions().Validate();
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    // Still false if the editor never opened or the screenshot failed, so it covers both.
    EXPECT_TRUE(shot);
    EXPECT_EQ(host, "127.0.0.1");
    const std::vector<ShortcutPtr> after = shortcuts->ShortcutsInRowOrder();
    ASSERT_EQ(after.size(), before + 1);
    bool named = false;
    // The name was typed in the editor and nowhere else, so finding it shows that the typed text
    // reached the saved shortcut.
    for (const ShortcutPtr& shortcut : after)
        if (shortcut->Name() == "Served folder") {
            named = true;
            const auto password = shortcut->AccessSpec()->GetLocation()->GetPassword();
            EXPECT_FALSE(password && !password->empty());
        }
    EXPECT_TRUE(named);
}

// The outer half, which needs no display of its own. It starts the test above by its full name, so
// that string has to be changed along with the fixture's or the test's name.
TEST(TransferWindowNewShortcutUnderXvfb, ByKeyboard) {
    // The folder has to exist before the inner run saves its screenshot. The quotes keep a path
    // with spaces in one piece for the shell.
    ASSERT_EQ(std::system(("mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestsOnADisplay(kOnDesktop, "TransferWindowNewShortcut.OnTheDesktopTheSeededEditorWorksByKeyboard",
                       {"xdotool"}, 1);
}

} // namespace
