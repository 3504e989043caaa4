// The Window menu, the titles and the recent folders of transfer windows on a real X server (Xvfb
// with openbox), against two of the tests' vsftpd on two ports of 127.0.0.1, as a person meets
// them: two windows onto the same folder of one server and a third onto a folder of the same name
// on the other are told apart in their title bars; the Window menu, opened from the menu bar with
// the pointer, lists all three with the active one checked, and the window chosen there comes
// forward; the third window's Recent pop-up offers its own server's folders only, and Recent
// Connections lists each server once, told apart by its port.
// Screenshots are kept in the build tree's test-artifacts/window-menu-desktop/.
//
// The outer test starts the display and runs this program again on it, with only the inner test.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <gtest/gtest.h>

#include "AppKit/MenuExtensions.h"
#include "AppKit/QuarnAppDelegate.h"
#include "AppKit/TransferWindowController.h"
#include "Application/TransferWindows/RecentConnections.h"
#include "Application/TransferWindows/RecentFolders.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* kOnDesktop = "QUARN_WINDOW_MENU_DESKTOP";
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/window-menu-desktop";

class WindowMenuOnTheDesktop : public DesktopTransferWindowTest {
protected:
    WindowMenuOnTheDesktop()
        : DesktopTransferWindowTest(kOnDesktop, "WindowMenuUnderXvfb.ListsTellsApartAndBringsForward") {}
    void SetUp() override {
        DesktopTransferWindowTest::SetUp();
        if (IsSkipped())
            return;
        mDelegate = std::make_unique<AppKit::QuarnAppDelegate>();
        LoadRecentFolders();
        ClearRecentConnections();
    }
    void TearDown() override {
        DesktopTransferWindowTest::TearDown();
        mDelegate.reset();
    }

    // A click of the pointer through the X server, at a point of the widget.
    static void Click(QWidget& widget, const QPoint& at) {
        const QPoint global = widget.mapToGlobal(at);
        int status = -1;
        const std::string output =
            TestSupport::RunProgram({"xdotool", "mousemove", "--sync", std::to_string(global.x()),
                                     std::to_string(global.y()), "click", "1"},
                                    "", &status);
        ASSERT_EQ(status, 0) << output;
    }
    // Opens the window's menu of the menu bar with the pointer, as a person does.
    static void OpenMenu(AppKit::TransferWindowController& window, QMenu& menu) {
        QMenuBar& bar = *window.Window()->menuBar();
        QAction* title = menu.menuAction();
        ASSERT_TRUE(bar.actions().contains(title));
        Click(bar, bar.actionGeometry(title).center());
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, kDesktopWindowWait));
    }
    static void Activate(AppKit::TransferWindowController& window) {
        window.Window()->raise();
        window.Window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.Window(), 10000));
    }
    // The window list of the menu: "[x] " before the checked item's title.
    static std::vector<std::string> Listed(QMenu& menu) {
        std::vector<std::string> items;
        for (QAction* item : menu.actions())
            if (item->objectName() == "windowListItem")
                items.push_back((item->isChecked() ? "[x] " : "[ ] ") + item->text().toStdString());
        return items;
    }
    static std::string Title(const AppKit::TransferWindowController& window) {
        return AppKit::ShownWindowTitle(*window.Window()).toStdString();
    }

    // The whole screen once it has settled.
    static void KeepScreenshot(const std::string& name) {
        ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/" + name)) << "the screen did not settle: " << name;
    }

    std::unique_ptr<AppKit::QuarnAppDelegate> mDelegate;
};

TEST_F(WindowMenuOnTheDesktop, TwoWindowsOntoOnePlaceAreToldApartListedAndBroughtForward) {
    const std::string first = TestSupport::MakeTemporaryFolder("window-menu-one");
    const std::string second = TestSupport::MakeTemporaryFolder("window-menu-two");
    for (const std::string& root : {first, second})
        ASSERT_EQ(mkdir((root + "/pub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((first + "/pub/only-on-the-first").c_str(), 0755), 0);
    const Server one(Kind::Vsftpd, first);
    const Server two(Kind::Vsftpd, second);
    if (!Runs(one, Kind::Vsftpd) || !Runs(two, Kind::Vsftpd))
        GTEST_SKIP() << one.Skip() << two.Skip();
    const std::string portOne = std::to_string(one.Port());
    const std::string portTwo = std::to_string(two.Port());

    AppKit::TransferWindowController* a = OpenWindow("ftp://127.0.0.1:" + portOne + "/pub/");
    AppKit::TransferWindowController* b = OpenWindow("ftp://127.0.0.1:" + portOne + "/pub/");
    AppKit::TransferWindowController* c = OpenWindow("ftp://127.0.0.1:" + portTwo + "/pub/");
    ASSERT_TRUE(a && b && c);
    ASSERT_NE(a, b);
    ASSERT_NE(b, c);
    // Side by side, and the third below them, so that every title bar shows its title.
    a->Window()->setGeometry(10, 30, 610, 330);
    b->Window()->setGeometry(650, 30, 610, 330);
    c->Window()->setGeometry(330, 430, 610, 330);
    for (AppKit::TransferWindowController* window : {a, b, c})
        ASSERT_TRUE(PlacedOnTheScreen(*window->Window()));
    // The first window also went one folder further down and back.
    do_change_dir(a->Record(), (first + "/pub/only-on-the-first").c_str(), false, false, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(a->Record()) && Title(*a).rfind("only-on", 0) == 0; },
                                kDesktopWindowWait));
    do_change_dir(a->Record(), (first + "/pub").c_str(), false, false, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(a->Record()) && Title(*a).rfind("pub", 0) == 0; },
                                kDesktopWindowWait));

    // Three windows onto a folder "pub" of 127.0.0.1: the ports tell the servers apart, a number
    // the two windows onto the same one.
    const std::string titleA = "pub -- 127.0.0.1:" + portOne;
    const std::string titleB = "pub -- 127.0.0.1:" + portOne + " (2)";
    const std::string titleC = "pub -- 127.0.0.1:" + portTwo;
    EXPECT_TRUE(QTest::qWaitFor([&] { return Title(*a) == titleA; }, kDesktopWindowWait)) << Title(*a);
    EXPECT_EQ(Title(*b), titleB);
    EXPECT_EQ(Title(*c), titleC);

    // The Window menu from the first window's menu bar: every window, the first one checked.
    QMenu& menu = *mDelegate->Menu("windowMenu");
    Activate(*a);
    OpenMenu(*a, menu);
    EXPECT_EQ(Listed(menu), (std::vector<std::string>{"[x] " + titleA, "[ ] " + titleB, "[ ] " + titleC}));
    KeepScreenshot("window-menu.png");

    // Chosen there, the third window comes forward and is the checked one.
    QAction* third = nullptr;
    for (QAction* item : menu.actions())
        if (item->objectName() == "windowListItem" && item->text().toStdString() == titleC)
            third = item;
    ASSERT_NE(third, nullptr);
    Click(menu, menu.actionGeometry(third).center());
    ASSERT_TRUE(QTest::qWaitForWindowActive(c->Window(), 10000));
    EXPECT_FALSE(menu.isVisible());
    OpenMenu(*c, menu);
    EXPECT_EQ(Listed(menu), (std::vector<std::string>{"[ ] " + titleA, "[ ] " + titleB, "[x] " + titleC}));
    KeepScreenshot("window-menu-after-choosing.png");
    QTest::keyClick(&menu, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu.isVisible(); }, kDesktopWindowWait));

    // The third window's Recent pop-up: its own server's folders, none of the first server's. The
    // button runs the pop-up in a loop of its own: what it shows is read, kept and closed from
    // there.
    // Wide enough for the whole toolbar.
    c->Window()->setGeometry(100, 430, 1170, 330);
    ASSERT_TRUE(PlacedOnTheScreen(*c->Window()));
    QToolBar* toolbar = c->Window()->findChild<QToolBar*>("toolBar");
    ASSERT_NE(toolbar, nullptr);
    QAction* recentItem = nullptr;
    for (QAction* item : toolbar->actions())
        if (item->objectName() == "twaRecentFoldersMenuItem")
            recentItem = item;
    ASSERT_NE(recentItem, nullptr);
    QWidget* recentButton = toolbar->widgetForAction(recentItem);
    ASSERT_NE(recentButton, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recentButton->isVisible(); }, kDesktopWindowWait));
    QMenu& recent = *recentItem->menu();
    std::string offered;
    bool kept = false;
    QTimer reader;
    reader.setInterval(200);
    QObject::connect(&reader, &QTimer::timeout, [&] {
        if (!recent.isVisible() || !WindowsShownAndFramed())
            return;
        kept = KeepSettledScreenshot(kArtifacts + "/recent-folders-of-the-third-window.png");
        for (QAction* item : recent.actions())
            offered += item->text().trimmed().toStdString() + "\n";
        reader.stop();
        recent.close();
    });
    reader.start();
    Click(*recentButton, recentButton->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !offered.empty() && !recent.isVisible(); }, kDesktopWindowWait));
    EXPECT_TRUE(kept);
    EXPECT_NE(offered.find("pub\n"), std::string::npos) << offered;
    EXPECT_EQ(offered.find("only-on-the-first"), std::string::npos) << offered;
    std::vector<std::string> ownFolders = GetRecentFolders(RecentFoldersServerOf(c->Record()));
    EXPECT_EQ(ownFolders, (std::vector<std::string>{second, second + "/pub"}));

    // Recent Connections: each server once, told apart by its port; the first server's newest, as
    // its first window listed pub last.
    QMenu& connections = *mDelegate->Menu("recentConnectionsSubmenu");
    emit connections.aboutToShow();
    std::vector<std::string> titles;
    for (QAction* item : connections.actions())
        if (!item->isSeparator() && item->isVisible())
            titles.push_back(item->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"127.0.0.1:" + portOne + " -- pub (FTP)",
                                                "127.0.0.1:" + portTwo + " -- pub (FTP)", "Clear Menu"}));
}

TEST(WindowMenuUnderXvfb, ListsTellsApartAndBringsForward) {
    ASSERT_EQ(std::system(("rm -rf '" + kArtifacts + "' && mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestsOnADisplay(kOnDesktop, "WindowMenuOnTheDesktop.*");
    EXPECT_GT(TestSupport::ReadWholeFile(kArtifacts + "/window-menu.png").size(), 1000u);
}

} // namespace
