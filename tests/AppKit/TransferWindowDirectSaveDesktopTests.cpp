// A row of a transfer window dragged onto a file manager's folder (Thunar, on Xvfb with openbox)
// is downloaded into that folder by the X Direct Save protocol: the pointer is moved by xdotool as
// a person drags, the file manager names the folder, and the file arrives there from the tests'
// vsftpd.
//
// The outer test starts the display and runs this program again on it, with only the inner test.
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QDrag>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QTableView>
#include <QTest>
#include <QTimer>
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
#include "tests/Application/Engine/SessionServers.h"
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
        mBus->start("dbus-daemon", {"--session", "--nofork", "--print-address",
                                    QString::fromStdString("--address=" + TestSupport::BusListenAddress())});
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
    ASSERT_TRUE(PlacedOnTheScreen(*window->Window()));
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
    // The drag as a person makes it, each move once this program has seen what the last one did:
    // the row chosen, the button down, the drag begun, the file manager taking the drop. The steps
    // run from a timer, which goes on inside the drag's own event loop.
    const auto move = [](const QPoint& at) {
        return std::vector<std::string>{"mousemove", "--sync", std::to_string(at.x()),
                                        std::to_string(at.y())};
    };
    // The moves the list has seen with the button down.
    struct Moves : QObject {
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::MouseMove &&
                (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton))
                ++seen;
            return false;
        }
        int seen = 0;
    } moves;
    table->viewport()->installEventFilter(&moves);
    bool accepted = false;
    QElapsedTimer sinceClick;
    QPointer<QDrag> started;
    const auto dragStarted = [&] {
        if (!started && (started = table->findChild<QDrag*>()))
            QObject::connect(started, &QDrag::actionChanged, started,
                             [&accepted](Qt::DropAction action) { accepted = action != Qt::IgnoreAction; });
        return bool(started);
    };
    const struct {
        std::function<bool()> ready;
        std::vector<std::string> action;
    } steps[] = {
        {[] { return true; },
         {"mousemove", "--sync", std::to_string(from.x()), std::to_string(from.y()), "click", "1"}},
        // A press within the double-click time of the click would open the row instead.
        {[&] {
             return table->selectionModel()->isRowSelected(row, QModelIndex()) &&
                    sinceClick.elapsed() > 2 * QApplication::doubleClickInterval();
         },
         {"mousedown", "1"}},
        {[] { return bool(QGuiApplication::mouseButtons() & Qt::LeftButton); }, move(from + QPoint(30, 0))},
        // The view takes the first move for the drag's start, the next one begins it (once the
        // first is seen: moves that wait together are taken as one).
        {[&] { return moves.seen > 0; }, move(from + QPoint(200, 20))},
        {dragStarted, move(to - QPoint(20, 0))},
        {[] { return true; }, move(to)},
        {[&] { return accepted; }, {"mouseup", "1"}},
    };
    size_t next = 0;
    QTimer stepper;
    QObject::connect(&stepper, &QTimer::timeout, [&] {
        if (next < std::size(steps) && steps[next].ready()) {
            Xdotool(steps[next].action);
            if (next == 0)
                sinceClick.start();
            ++next;
        }
    });
    stepper.start(50);
    EXPECT_TRUE(QTest::qWaitFor([&] { return next == std::size(steps); }, kDesktopWindowWait))
        << "the drag stopped before step " << next;
    stepper.stop();
    table->viewport()->removeEventFilter(&moves);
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
