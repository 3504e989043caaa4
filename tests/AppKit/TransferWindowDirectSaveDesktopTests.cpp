// A row of a transfer window dragged onto a file manager's folder (Thunar, on Xvfb with openbox)
// is downloaded into that folder by the X Direct Save protocol: the pointer is moved by xdotool as
// a person drags, the file manager names the folder, and the file arrives there from the tests'
// vsftpd.
//
// The outer test starts the display and runs this program again on it, with only the inner test.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QMainWindow>
#include <QProcess>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include "AppKit/IconResolver.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/RunLoopBridge.h"
#include "AppKit/TransferWindowController.h"
#include "Application/Engine/WindowCommands.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Protocols/CodedFFnameList.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Application/SessionServers.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* kOnDesktop = "QUARN_TRANSFER_WINDOW_DIRECT_SAVE_DESKTOP";

class DirectSaveOnTheDesktop : public DesktopTransferWindowTest {
protected:
    DirectSaveOnTheDesktop()
        : DesktopTransferWindowTest(kOnDesktop, "DirectSaveUnderXvfb.ARowDraggedOntoThunarDownloadsThere") {}
    void TearDown() override {
        if (OnTheDisplay())
            for (QProcess* process : {mFileManager.get(), mBus.get()})
                if (process) {
                    process->kill();
                    process->waitForFinished(5000);
                }
        DesktopTransferWindowTest::TearDown();
    }

    // The X window of the file manager showing the folder, placed at the right of the screen. It
    // runs on a session bus of its own, without the accessibility bus, and neither writes to this
    // program's output, so that nothing it leaves behind holds the outer test's pipe open.
    std::string ShowFileManager(const std::string& folder) {
        mBus = std::make_unique<QProcess>();
        mBus->start("dbus-daemon", {"--session", "--nofork", "--print-address"});
        EXPECT_TRUE(mBus->waitForStarted(10000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return mBus->canReadLine(); }, kDesktopWindowWait));
        const QString address = QString::fromUtf8(mBus->readLine()).trimmed();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
        environment.insert("NO_AT_BRIDGE", "1");
        environment.insert("GTK_A11Y", "none");
        mFileManager = std::make_unique<QProcess>();
        mFileManager->setProcessEnvironment(environment);
        mFileManager->setStandardOutputFile(QProcess::nullDevice());
        mFileManager->setStandardErrorFile(QProcess::nullDevice());
        mFileManager->start("thunar", {QString::fromStdString(folder)});
        EXPECT_TRUE(mFileManager->waitForStarted(10000));
        const std::string name = folder.substr(folder.rfind('/') + 1);
        // Until its window is shown, then until it has the place and size asked for.
        std::string window;
        const bool shown = QTest::qWaitFor(
            [&] {
                window = Output({"search", "--onlyvisible", "--name", name});
                window = window.substr(0, window.find('\n'));
                return !window.empty();
            },
            kDesktopWindowWait);
        if (!shown)
            return std::string();
        Xdotool({"windowmove", "--sync", window, "620", "40"});
        Xdotool({"windowsize", "--sync", window, "560", "460"});
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const std::string geometry = Output({"getwindowgeometry", "--shell", window});
                return geometry.find("WIDTH=560\n") != std::string::npos &&
                       geometry.find("HEIGHT=460\n") != std::string::npos;
            },
            kDesktopWindowWait))
            << Output({"getwindowgeometry", "--shell", window});
        return window;
    }
    // What xdotool prints.
    static std::string Output(const std::vector<std::string>& arguments) {
        QStringList list;
        for (const std::string& argument : arguments)
            list << QString::fromStdString(argument);
        QProcess xdotool;
        xdotool.start("xdotool", list);
        xdotool.waitForFinished(10000);
        return xdotool.readAllStandardOutput().trimmed().toStdString();
    }
    static void Xdotool(const std::vector<std::string>& arguments) {
        QStringList list;
        for (const std::string& argument : arguments)
            list << QString::fromStdString(argument);
        QProcess xdotool;
        xdotool.start("xdotool", list);
        EXPECT_TRUE(xdotool.waitForFinished(10000));
    }

    std::unique_ptr<QProcess> mBus;
    std::unique_ptr<QProcess> mFileManager;
};

TEST_F(DirectSaveOnTheDesktop, ARowDraggedOntoThunarDownloadsThere) {
    const std::string root = TestSupport::MakeTemporaryFolder("direct-save-root");
    const std::string bytes = TestSupport::RandomBytes(200000, 5);
    TestSupport::WriteWholeFile(root + "/report.bin", bytes);
    TestSupport::WriteWholeFile(root + "/other.txt", "other\n");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    AppKit::TransferWindowController* window =
        OpenWindow("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/");
    ASSERT_NE(window, nullptr);
    window->Window()->move(20, 40);
    window->Window()->resize(560, 460);
    const std::string saved = TestSupport::MakeTemporaryFolder("direct-save-target");
    const std::string fileManager = ShowFileManager(saved);
    ASSERT_FALSE(fileManager.empty()) << "the file manager's window did not show";
    window->Window()->activateWindow();

    QTableView* table = window->FileListTableView();
    int row = -1;
    for (int r = 0; r < table->model()->rowCount(); ++r)
        if (table->model()->index(r, 0).data().toString() == "report.bin")
            row = r;
    ASSERT_GE(row, 0);
    const QPoint from =
        table->viewport()->mapToGlobal(table->visualRect(table->model()->index(row, 0)).center());
    const QPoint to(620 + 280, 40 + 300);
    // The whole drag in one program that runs on its own, so that this one serves the drag.
    QProcess drag;
    const QString x0 = QString::number(from.x()), y0 = QString::number(from.y());
    drag.start("sh",
               {"-c", QString("xdotool mousemove --sync %1 %2 click 1 && sleep 0.5 && "
                              "xdotool mousedown 1 && sleep 0.3 && "
                              "xdotool mousemove --sync %3 %4 && sleep 0.3 && "
                              "xdotool mousemove --sync %5 %6 && sleep 0.3 && "
                              "xdotool mousemove --sync %7 %8 && sleep 0.5 && "
                              "xdotool mousemove --sync %9 %10 && sleep 0.5 && xdotool mouseup 1")
                          .arg(x0, y0, QString::number(from.x() + 30), y0, QString::number(from.x() + 200),
                               QString::number(from.y() + 20), QString::number(to.x() - 20),
                               QString::number(to.y()), QString::number(to.x()))
                          .arg(to.y())});
    ASSERT_TRUE(drag.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return drag.state() == QProcess::NotRunning; }, kDesktopWindowWait));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return TestSupport::FolderEntries(saved).size() == 1; }, kDesktopWindowWait))
        << "entries: " << TestSupport::FolderEntries(saved).size();
    EXPECT_TRUE(QTest::qWaitFor([&] { return TestSupport::ReadWholeFile(saved + "/report.bin") == bytes; },
                                kDesktopWindowWait));
    EXPECT_EQ(TestSupport::FolderEntries(saved), std::vector<std::string>{"report.bin"});
}

TEST(DirectSaveUnderXvfb, ARowDraggedOntoThunarDownloadsThere) {
    RunTestsOnADisplay(kOnDesktop, "DirectSaveOnTheDesktop.*", {"xdotool", "thunar", "dbus-daemon"}, 1);
}

} // namespace
