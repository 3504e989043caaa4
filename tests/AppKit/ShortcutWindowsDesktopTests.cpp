// The shortcuts windows on a real X server (Xvfb with openbox), as a person sees them: the default
// Shortcuts window and a shortcut list document side by side, each with its shortcuts, and the
// shortcut editor over them. The editor is used by the keyboard alone: Tab goes through its
// controls as the eye reads them, Escape cancels and Return is OK; no label or button is narrower
// than its text. The outer test runs it three times: at the default scale, at QT_SCALE_FACTOR=2 and
// in a dark palette, keeping screenshots in the build tree's test-artifacts/shortcut-windows/.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStyleFactory>
#include <QTableView>
#include <QTest>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "AppKit/ShortcutEditorWindowController.h"
#include "AppKit/ShortcutListWindowController.h"
#include "Application/Shortcuts/ShortcutCollection.h"
#include "Application/Shortcuts/ShortcutCollectionSavedData.h"
#include "Utilities/Preferences.h"
#include "tests/AppKit/GuiTestWait.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Application/Shortcuts/ShortcutListFixtures.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace {

constexpr const char* kOnDesktop = "QUARN_SHORTCUT_WINDOWS_DESKTOP";
constexpr const char* kLook = "QUARN_SHORTCUT_WINDOWS_LOOK"; // the screenshots' suffix; "dark" darkens
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/shortcut-windows";

// Every label, button and check box is at least as wide as its text needs.
void ExpectNothingClipped(QWidget& window) {
    for (QWidget* control : window.findChildren<QWidget*>()) {
        if (!control->isVisible() ||
            !(qobject_cast<QLabel*>(control) || qobject_cast<QAbstractButton*>(control)))
            continue;
        EXPECT_GE(control->width(), control->minimumSizeHint().width())
            << control->objectName().toStdString();
        EXPECT_GE(control->height(), control->minimumSizeHint().height())
            << control->objectName().toStdString();
    }
}

TEST(ShortcutWindowsOnTheDesktop, TheWindowsAndTheEditorReadWellAndTheEditorWorksByKeyboard) {
    if (!std::getenv(kOnDesktop))
        GTEST_SKIP() << "runs on the display of ShortcutWindowsUnderXvfb.LookRight";
    const std::string look = std::getenv(kLook) ? std::getenv(kLook) : "default";
    if (look == "dark") {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(DarkPalette());
    }
    ScopedPreference<Utilities::Alias> stored(DefaultShortcutsFile, DefaultShortcutsFile.Get());
    const std::string mine = WriteShortcutList(
        "Mine.quarnShortcuts",
        {MakeShortcut("Releases", "ftp://ftp.example.org/pub/releases/", "ID-1"),
         MakeShortcut("Build notes", "sftp://bob@build.example.net/srv/notes.txt", "ID-2"),
         MakeShortcut("Web site", "ftps://deploy@www.example.com:2121/www/;type=d", "ID-3")});
    DefaultShortcutsFile.Set(Utilities::Alias(Utilities::FileRef(mine, true)));
    AppKit::ShortcutListWindowController* shortcuts = AppKit::GetShortcutsBookmarkWindow();
    shortcuts->move(20, 20);
    AppKit::ShowBookmarkWindow(shortcuts);
    const std::string team = WriteShortcutList(
        "Team.quarnShortcuts", {MakeShortcut("Team share", "ftp://anna@files.example.org/team/", "ID-4"),
                                MakeShortcut("Archive", "sftp://archive.example.org/old/", "ID-5")});
    AppKit::ShortcutListWindowController* document = AppKit::OpenShortcutListDocument(
        ShortcutCollectionSavedData::FromFile(Utilities::FileRef(team, true)));
    document->move(200, 360);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shortcuts, kDesktopWindowWait));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(document, kDesktopWindowWait));
    shortcuts->findChild<QTableView*>("shortcutsTableView")->selectRow(1);
    ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/shortcut-windows-" + look + ".png"));
    ExpectNothingClipped(*shortcuts);

    // The editor of a shortcut, over the windows.
    auto* editorOwned = new AppKit::ShortcutEditorWindowController(shortcuts);
    AppKit::ShortcutEditorWindowController& editor = *editorOwned;
    editor.SeedWithShortcut(shortcuts->ShortcutsInRowOrder()[2]);
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor, kDesktopWindowWait));
    ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/shortcut-editor-" + look + ".png"));
    ExpectNothingClipped(editor);
    // Tab from the name goes as the eye reads.
    std::vector<std::string> order;
    QWidget* first = editor.findChild<QWidget*>("nameTextField");
    first->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(first->hasFocus(), 10000);
    for (int i = 0; i < 10; ++i) {
        order.push_back(QApplication::focusWidget()->objectName().toStdString());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"nameTextField", "kindPopUpButton", "hostnameTextField",
                                               "usernameTextField", "passwordTextField",
                                               "connectUsingPopUpButton", "enableEncryptionCheckbox",
                                               "pathTextField", "portTextField", "cancelButton"}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!editor.isVisible(), 10000);
    EXPECT_EQ(editor.result(), QDialog::Rejected);
    delete editorOwned;

    delete document;
    AppKit::DestroyShortcutsBookmarkWindow();
}

constexpr const char* kDragOnDesktop = "QUARN_SHORTCUT_DRAG_DESKTOP";

// A shortcut dragged from the Shortcuts window onto the file manager's folder window (Thunar) leaves
// a desktop link there: a Type=Link entry named after the shortcut whose URL is the shortcut's
// without its password, so that opening it hands the server's URL to Quarn.
TEST(ShortcutWindowsOnTheDesktop, AShortcutDraggedOntoTheFileManagersFolderMakesALinkThere) {
    if (!std::getenv(kDragOnDesktop))
        GTEST_SKIP() << "runs on the display of ShortcutWindowsUnderXvfb.DragToTheFileManager";
    const std::string folder = TestSupport::MakeTemporaryFolder("dropped-links");
    pid_t thunar = -1;
    std::vector<std::string> command = {"thunar", folder};
    std::vector<char*> argv;
    for (std::string& word : command)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&thunar, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    const auto stopThunar = [&] {
        kill(thunar, SIGTERM);
        waitpid(thunar, nullptr, 0);
    };

    ScopedPreference<Utilities::Alias> stored(DefaultShortcutsFile, DefaultShortcutsFile.Get());
    const std::string mine =
        WriteShortcutList("Mine.quarnShortcuts",
                          {MakeShortcut("Drop box", "ftp://anna:pw-in-memory@127.0.0.1:2121/drop/", "ID-1")});
    DefaultShortcutsFile.Set(Utilities::Alias(Utilities::FileRef(mine, true)));
    AppKit::ShortcutListWindowController* shortcuts = AppKit::GetShortcutsBookmarkWindow();
    shortcuts->setGeometry(20, 40, 560, 300);
    AppKit::ShowBookmarkWindow(shortcuts);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shortcuts, kDesktopWindowWait));
    ASSERT_TRUE(PlacedOnTheScreen(*shortcuts));

    // Thunar's window, moved beside the Shortcuts window.
    std::string window;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            int status = -1;
            window = TestSupport::RunProgram({"xdotool", "search", "--onlyvisible", "--class", "Thunar"}, "",
                                             &status);
            return status == 0 && !window.empty();
        },
        60000))
        << "Thunar did not show a window";
    window = window.substr(0, window.find('\n'));
    int status = -1;
    TestSupport::RunProgram({"xdotool", "windowmove", "--sync", window, "640", "40"}, "", &status);
    TestSupport::RunProgram({"xdotool", "windowsize", "--sync", window, "600", "500"}, "", &status);
    QTest::qWait(1000);

    QTableView* table = shortcuts->findChild<QTableView*>("shortcutsTableView");
    const QRect cell = table->visualRect(table->model()->index(0, 0));
    const QPoint from = table->viewport()->mapToGlobal(cell.center());
    // The drag runs in the window's own loop: the pointer is moved from another thread meanwhile.
    std::thread person([from] {
        const auto xdotool = [](const std::vector<std::string>& arguments) {
            std::vector<std::string> command = {"xdotool"};
            command.insert(command.end(), arguments.begin(), arguments.end());
            int ignored = -1;
            TestSupport::RunProgram(command, "", &ignored);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        };
        xdotool({"mousemove", std::to_string(from.x()), std::to_string(from.y())});
        xdotool({"mousedown", "1"});
        for (int step = 1; step <= 12; ++step)
            xdotool(
                {"mousemove", std::to_string(from.x() + step * 60), std::to_string(from.y() + step * 10)});
        xdotool({"mousemove", "940", "300"});
        xdotool({"mousemove", "945", "305"});
        xdotool({"mouseup", "1"});
    });
    const std::string link = folder + "/Drop box.desktop";
    const bool dropped = QTest::qWaitFor([&] { return !TestSupport::ReadWholeFile(link).empty(); }, 60000);
    person.join();
    ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/shortcut-dropped-on-thunar.png"));
    stopThunar();
    ASSERT_TRUE(dropped)
        << "no link in " << folder << ": "
        << QDir(QString::fromStdString(folder)).entryList().join(QStringLiteral(", ")).toStdString();
    const std::string entry = TestSupport::ReadWholeFile(link);
    EXPECT_NE(entry.find("Type=Link\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("URL=ftp://anna:@127.0.0.1:2121/drop/\n"), std::string::npos) << entry;
    EXPECT_EQ(entry.find("pw-in-memory"), std::string::npos) << entry;
    AppKit::DestroyShortcutsBookmarkWindow();
}

TEST(ShortcutWindowsUnderXvfb, DragToTheFileManager) {
    ASSERT_EQ(std::system(("mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestsOnADisplay(kDragOnDesktop,
                       "ShortcutWindowsOnTheDesktop.AShortcutDraggedOntoTheFileManagersFolderMakesALinkThere",
                       {"xdotool", "thunar"}, 1);
}

TEST(ShortcutWindowsUnderXvfb, LookRight) {
    ASSERT_EQ(std::system(("mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestsInEachLook(
        kOnDesktop, kLook,
        "ShortcutWindowsOnTheDesktop.TheWindowsAndTheEditorReadWellAndTheEditorWorksByKeyboard", {}, 1,
        ScreenshotKept(
            [](const std::string& look) { return kArtifacts + "/shortcut-editor-" + look + ".png"; }));
}

} // namespace
