// Put on a real X server (Xvfb with openbox) against the tests' vsftpd, by keyboard alone: the
// person opens a window on the server, goes to Commands ▸ Put… from the menu bar with the keys,
// types the folder of the file into the panel's name field and Return (which opens it), the file's
// name (the put-as field follows), then Return again (Put), and the file arrives on the server
// byte for byte. The outer test runs it three times: at the default scale, at QT_SCALE_FACTOR=2 and
// in a dark palette, keeping a screenshot of the panel each time in the build tree's
// test-artifacts/put-panel-desktop/.
#include <cstdlib>
#include <string>
#include <vector>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <gtest/gtest.h>

#include "AppKit/QtSessionInterface.h"
#include "AppKit/TransferWindowController.h"
#include "Application/FileTypes/FileTypeRegistry.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* kOnDesktop = "QUARN_PUT_PANEL_DESKTOP";
constexpr const char* kLook = "QUARN_PUT_PANEL_LOOK"; // the screenshot's name; "dark" darkens
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/put-panel-desktop";

class PutPanelOnTheDesktop : public DesktopTransferWindowTest {
protected:
    PutPanelOnTheDesktop() : DesktopTransferWindowTest(kOnDesktop, "PutPanelUnderXvfb.PutsAFileByKeyboard") {}

    static void Keys(const std::vector<std::string>& keys) { ASSERT_TRUE(PressKeys(keys)); }
    static void Type(const std::string& text) { ASSERT_TRUE(TypeText(text)); }
    static std::string Title(const QAction* action) {
        return action ? action->text().remove('&').toStdString() : std::string();
    }

    static void KeepScreenshot(const std::string& name) {
        ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/" + name)) << "the screen did not settle: " << name;
    }
};

TEST_F(PutPanelOnTheDesktop, AFileChosenByKeyboardArrivesOnTheServer) {
    const std::string look = ApplyLook(kLook);
    InstallFileTypeRegistry();
    const std::string root = TestSupport::MakeTemporaryFolder("put-desktop-root");
    const std::string local = TestSupport::MakeTemporaryFolder("put-desktop-local");
    const std::string bytes = TestSupport::RandomBytes(300000, 7);
    TestSupport::WriteWholeFile(local + "/upload-me.dat", bytes);
    TestSupport::WriteWholeFile(local + "/another.txt", "not this one\n");

    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
    AppKit::TransferWindowController* window =
        OpenWindow("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/");
    ASSERT_NE(window, nullptr);
    TransferWindow* w = window->Record();
    window->Window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->Window(), kDesktopWindowWait));

    // Alt, then along the menu bar to Commands, down its menu to Put…, and Return.
    QMenuBar* bar = window->MenuBar();
    Keys({"alt"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->activeAction() != nullptr; }, kDesktopWindowWait))
        << "Alt does not reach the menu bar";
    for (int step = 0; step < 10 && Title(bar->activeAction()) != "Commands"; ++step) {
        const QAction* before = bar->activeAction();
        Keys({"Right"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar->activeAction() != before; }, kDesktopWindowWait));
    }
    ASSERT_EQ(Title(bar->activeAction()), "Commands");
    QMenu* commands = bar->activeAction()->menu();
    ASSERT_NE(commands, nullptr);
    Keys({"Down"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return commands->isVisible(); }, kDesktopWindowWait));
    for (int step = 0; step < 20 && Title(commands->activeAction()) != "Put…"; ++step) {
        const QAction* before = commands->activeAction();
        Keys({"Down"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return commands->activeAction() != before; }, kDesktopWindowWait));
    }
    ASSERT_EQ(Title(commands->activeAction()), "Put…");
    Keys({"Return"});

    QFileDialog* panel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            panel = window->Window()->findChild<QFileDialog*>("putPanel");
            return panel && panel->isVisible() && panel->isActiveWindow();
        },
        kDesktopWindowWait));
    QLineEdit* name = panel->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->hasFocus(); }, kDesktopWindowWait));

    // The folder's path and Return open it; then the file's name.
    Type(local);
    Keys({"Return"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->directory().absolutePath().toStdString() == local; },
                                kDesktopWindowWait))
        << panel->directory().absolutePath().toStdString();
    // Once the folder is listed, the completion of the path typed is not shown over it.
    QListView* list = panel->findChild<QListView*>("listView");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 2; }, kDesktopWindowWait));
    QWidget* completion = name->completer() ? name->completer()->popup() : nullptr;
    EXPECT_FALSE(completion && completion->isVisible());
    Type("upload-me.dat");
    QLineEdit* putAs = panel->findChild<QLineEdit*>("putAsTextField");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return putAs->text() == QStringLiteral("upload-me.dat"); }, kDesktopWindowWait))
        << putAs->text().toStdString();
    EXPECT_TRUE(putAs->isEnabled());
    // The name field's completion goes away with Escape, and the panel stays.
    if (completion && QTest::qWaitFor([&] { return completion->isVisible(); }, 2000)) {
        Keys({"Escape"});
        ASSERT_TRUE(QTest::qWaitFor([&] { return !completion->isVisible(); }, kDesktopWindowWait));
    }
    ASSERT_TRUE(panel->isVisible());
    // The whole panel is on the screen, its buttons too.
    const QRect screen = panel->screen()->geometry();
    for (const char* part : {"putButton", "putCancelButton", "showHiddenFilesCheckBox"}) {
        QWidget* widget = panel->findChild<QWidget*>(part);
        ASSERT_NE(widget, nullptr) << part;
        const QRect at(widget->mapToGlobal(QPoint()), widget->size());
        EXPECT_TRUE(screen.contains(at)) << part;
    }
    KeepScreenshot("put-panel-" + look + ".png");

    Keys({"Return"});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !window->Window()->findChild<QFileDialog*>("putPanel") || !panel->isVisible(); },
        kDesktopWindowWait));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Idle(w) && TestSupport::ReadWholeFile(root + "/upload-me.dat") == bytes; },
        kDesktopWindowWait))
        << TestSupport::ReadWholeFile(root + "/upload-me.dat").size();
    EXPECT_EQ(TestSupport::FolderEntries(root), std::vector<std::string>{"upload-me.dat"});
    SetSessionInterface(mInterface);
}

TEST(PutPanelUnderXvfb, PutsAFileByKeyboard) {
    ASSERT_EQ(std::system(("rm -rf '" + kArtifacts + "' && mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestInEachLook(
        kOnDesktop, kLook, "PutPanelOnTheDesktop.AFileChosenByKeyboardArrivesOnTheServer",
        [](const std::string& look) {
            EXPECT_GT(TestSupport::ReadWholeFile(kArtifacts + "/put-panel-" + look + ".png").size(), 1000u);
        });
}

} // namespace
