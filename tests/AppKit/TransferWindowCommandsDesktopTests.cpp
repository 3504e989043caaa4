// The transfer window's commands on a real X server (Xvfb with openbox), connected to the tests'
// vsftpd, on a desktop where no application is installed (empty desktop folders): the menus, each
// command listed once (the Edit menu also with Alt held), F2's editor on the old name with its base
// name selected, View as Text's window, the WebView sheet, Edit's question of the application that
// says there is none and what to do, and Help's alert that there is no browser. Screenshots of each are kept
// in the build tree's test-artifacts/transfer-window-commands/.
//
// The outer test makes the empty desktop folders, starts the display and runs this program again
// on it, with only the inner test.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include "AppKit/EditorPickerWindowController.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/TransferWindowController.h"
#include "AppKit/WebViewSheetController.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Transcript.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Platform/DesktopFolders.h"
#include "tests/support/TestSupport.h"

namespace {

using AppKit::TransferWindowCommand;

constexpr const char* kOnDesktop = "QUARN_WINDOW_COMMANDS_DESKTOP";
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/transfer-window-commands";

class WindowCommandsOnTheDesktop : public DesktopTransferWindowTest {
protected:
    WindowCommandsOnTheDesktop()
        : DesktopTransferWindowTest(kOnDesktop, "TransferWindowCommandsUnderXvfb.ShowWhatTheyDoOrSayWhy") {}

    static void Keep(const std::string& name) {
        ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/" + name)) << name << ": the screen did not settle";
    }
    static void Key(const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {"xdotool"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        int status = -1;
        const std::string output = TestSupport::RunProgram(command, "", &status);
        ASSERT_EQ(status, 0) << output;
    }
    static QMenu* MenuNamed(AppKit::TransferWindowController& window, const char* name) {
        return window.Window()->findChild<QMenu*>(name);
    }
    // Opens the menu bar's menu as a click on its title does, keeps its picture, and closes it.
    static void KeepMenu(AppKit::TransferWindowController& window, const char* name,
                         const std::string& file) {
        QMenu* menu = MenuNamed(window, name);
        ASSERT_NE(menu, nullptr) << name;
        window.MenuBar()->setActiveAction(menu->menuAction());
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, kDesktopWindowWait)) << name;
        Keep(file);
        std::set<std::string> titles;
        for (QAction* item : menu->actions())
            if (item->isVisible() && !item->isSeparator()) {
                EXPECT_TRUE(titles.insert(item->text().toStdString()).second) << item->text().toStdString();
            }
        menu->hide();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, kDesktopWindowWait));
    }
    // Runs the command and waits for its alert, whose picture is kept; the alert as it was seen.
    SeenBox AlertOf(AppKit::TransferWindowController& window, TransferWindowCommand command,
                    const std::string& file) {
        const size_t before = mBoxes.seen.size();
        mBoxes.whileOpen = [file](QMessageBox& box) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(&box, kDesktopWindowWait));
            Keep(file);
        };
        // As the menu does when it opens.
        window.Actions().Validate();
        EXPECT_TRUE(window.Actions().Action(command)->isEnabled()) << file;
        window.Actions().Action(command)->trigger();
        EXPECT_TRUE(QTest::qWaitFor([&] { return mBoxes.seen.size() > before; }, kDesktopWindowWait))
            << file << "\n"
            << GetTranscriptWindow().Text();
        mBoxes.whileOpen = nullptr;
        return mBoxes.seen.size() > before ? mBoxes.seen.back() : SeenBox();
    }

    MessageBoxRecorder mBoxes;
};

TEST_F(WindowCommandsOnTheDesktop, ShowWhatTheyDoOrSayWhy) {
    const std::string root = TestSupport::MakeTemporaryFolder("commands-desktop");
    TestSupport::WriteWholeFile(root + "/notes.txt", "What the file says.\nIts second line.\n");
    TestSupport::WriteWholeFile(root + "/archive.tar.gz", std::string(2048, 'z'));
    ASSERT_EQ(system(("mkdir '" + root + "/dir.d'").c_str()), 0);
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
    AppKit::InstallAlertPresenter();
    // As the program does: a failure no one else handles is shown in its alert.
    const ScopedErrorHandler errors{ErrorHandler([] {
        exception_alert();
        LogCurrentException();
    })};
    AppKit::TransferWindowController* window =
        OpenWindow("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/");
    ASSERT_NE(window, nullptr);
    TransferWindow* w = window->Record();
    window->Window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->Window(), kDesktopWindowWait));
    const auto select = [&](const char* name) {
        window->SelectCodedNamesAtIndexes({w->location.file_list->Find(name, true) - 1}, false);
    };

    // The menus, each command once; the Edit menu with Alt held shows the alternate in Copy's place.
    select("notes.txt");
    KeepMenu(*window, "twaCommandsMenu", "commands-menu.png");
    KeepMenu(*window, "twaRemoteMenu", "remote-menu.png");
    KeepMenu(*window, "twaEditMenu", "edit-menu.png");
    QMenu* edit = MenuNamed(*window, "twaEditMenu");
    window->MenuBar()->setActiveAction(edit->menuAction());
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->isVisible(); }, kDesktopWindowWait));
    Key({"keydown", "alt"});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return edit->actions().contains(window->Actions().Action(TransferWindowCommand::CopyAlternative));
        },
        kDesktopWindowWait));
    EXPECT_TRUE(edit->isVisible());
    EXPECT_FALSE(edit->actions().contains(window->Actions().Action(TransferWindowCommand::Copy)));
    Keep("edit-menu-alt.png");
    Key({"keyup", "alt"});
    edit->hide();

    // F2 opens the editor on the old name, its base name selected.
    select("archive.tar.gz");
    QTableView* table = window->FileListTableView();
    table->setFocus();
    Key({"key", "F2"});
    QLineEdit* editor = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            editor = table->findChild<QLineEdit*>("nameEditor");
            return editor && editor->isVisible() && editor->selectedText() == "archive";
        },
        kDesktopWindowWait));
    EXPECT_EQ(editor->text().toStdString(), "archive.tar.gz");
    Keep("rename-editor.png");
    Key({"key", "Escape"});
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !table->findChild<QLineEdit*>("nameEditor"); }, kDesktopWindowWait));

    // View as Text shows the file's text in a window that stays.
    select("notes.txt");
    window->Actions().Action(TransferWindowCommand::ViewAsText)->trigger();
    QWidget* text = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->objectName() == "TextWindowController" && widget->isVisible() &&
                    widget->windowTitle() == "notes.txt")
                    text = widget;
            return text && Idle(w);
        },
        kDesktopWindowWait));
    EXPECT_EQ(text->findChild<QPlainTextEdit*>("textView")->toPlainText().toStdString(),
              "What the file says.\nIts second line.");
    Keep("view-as-text.png");
    text->close();

    // WebView… with no mapping shows its sheet.
    window->Window()->activateWindow();
    window->Actions().Action(TransferWindowCommand::WebView)->trigger();
    AppKit::WebViewSheetController* sheet =
        ShownChild<AppKit::WebViewSheetController>(window->Window(), "WebViewSheet");
    ASSERT_NE(sheet, nullptr);
    Keep("webview-sheet.png");
    sheet->reject();

    // Edit with no editor installed asks which application, and says there is none and what to do.
    select("notes.txt");
    window->Actions().Validate();
    window->Actions().Action(TransferWindowCommand::Edit)->trigger();
    AppKit::EditorPickerWindowController* picker =
        ShownChild<AppKit::EditorPickerWindowController>(window->Window(), "EditorPickerSheet");
    ASSERT_NE(picker, nullptr);
    QLabel* none = picker->findChild<QLabel*>("noEditorTextField");
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->isVisible());
    EXPECT_NE(none->text().toStdString().find("Other"), std::string::npos);
    EXPECT_FALSE(picker->findChild<QPushButton*>("editButton")->isEnabled());
    Keep("edit-without-an-editor.png");
    picker->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(w); }, kDesktopWindowWait));

    // Help with no browser says to install one, and where the page is.
    const SeenBox noBrowser = AlertOf(*window, TransferWindowCommand::Help, "help-without-a-browser.png");
    EXPECT_EQ(noBrowser.text, "Quarn could not show its help.");
    EXPECT_NE(noBrowser.informative.find("No web browser is installed"), std::string::npos)
        << noBrowser.informative;
    EXPECT_NE(noBrowser.informative.find(".html"), std::string::npos) << noBrowser.informative;
}

TEST(TransferWindowCommandsUnderXvfb, ShowWhatTheyDoOrSayWhy) {
    ASSERT_EQ(std::system(("rm -rf '" + kArtifacts + "' && mkdir -p '" + kArtifacts + "'").c_str()), 0);
    // A desktop with no application at all: no editor, no browser.
    DesktopFolders folders;
    ASSERT_TRUE(MakeDesktopFolders(TestSupport::MakeTemporaryFolder("commands-desktop-folders"), folders));
    RunTestsOnADisplay(kOnDesktop, "WindowCommandsOnTheDesktop.ShowWhatTheyDoOrSayWhy", {"xdotool"}, 1);
    EXPECT_GT(TestSupport::ReadWholeFile(kArtifacts + "/rename-editor.png").size(), 1000u);
}

} // namespace
