// Stop, then Get, in the transfer window on a real X server (Xvfb with openbox) against the tests'
// vsftpd, as a person does it: Go > Get of a big file, Go > Stop once a few megabytes have come,
// and Go > Get again. The status line says what was stopped and where its partial file is kept;
// the partial file keeps its record (the Resume Downloads list has it), the second Get goes on
// from the bytes it holds (REST) and its status pane counts from there (the bar at the whole
// file's fraction, the time left at this run's pace), and the file ends whole with no second
// partial file beside it, the status line saying where it is. The server sends at most
// 8 MB a second, so that the resumed transfer is caught halfway.
// Screenshots of the window are kept in the build tree's test-artifacts/resume-desktop/.
//
// The outer test starts the display and runs this program again on it, with only the inner test.
#include <regex>
#include <string>
#include <vector>

#include <QAction>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QProgressBar>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include "AppKit/ResumeDownloadWindowController.h"
#include "AppKit/TransferWindowController.h"
#include "Application/Engine/RestartRecords.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Utilities/Alias.h"
#include "Utilities/FileRef.h"
#include "Utilities/Preferences.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Application/Coders/UploaderTestSupport.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* kOnDesktop = "QUARN_RESUME_DESKTOP";
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/resume-desktop";
constexpr size_t kFileSize = 48 << 20;
constexpr SInt64 kStopAfter = 24 << 20;

class ResumeOnTheDesktop : public DesktopTransferWindowTest {
protected:
    ResumeOnTheDesktop() : DesktopTransferWindowTest(kOnDesktop, "ResumeUnderXvfb.StopThenGet") {}

    static void Trigger(const AppKit::TransferWindowController& window, const char* name) {
        QAction* action = MenuBarAction(window, name);
        ASSERT_NE(action, nullptr) << name;
        ASSERT_TRUE(QTest::qWaitFor([&] { return action->isEnabled(); }, kDesktopWindowWait)) << name;
        action->trigger();
    }
    static void KeepWindow(const AppKit::TransferWindowController& window, const std::string& name) {
        ASSERT_TRUE(window.Window()->grab().save(QString::fromStdString(kArtifacts + "/" + name)));
    }
    static std::string Progress(const AppKit::TransferWindowController& window) {
        return window.Status2TextField()->text().toStdString();
    }

    const std::string mDownloads = TestSupport::MakeTemporaryFolder("resume-desktop-downloads");
    ScopedPreference<Utilities::Alias> mFolder{DownloadFolder,
                                               Utilities::Alias(Utilities::FileRef(mDownloads, true))};
    ScopedPreference<bool> mNoRetry{DisableAutoRetry, true};
};

TEST_F(ResumeOnTheDesktop, StopThenGetGoesOnFromThePartialFile) {
    const std::string root = TestSupport::MakeTemporaryFolder("resume-desktop-root");
    const std::string bytes = TestSupport::RandomBytes(kFileSize, 51);
    TestSupport::WriteWholeFile(root + "/big.bin", bytes);
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(), {"anon_max_rate=8000000"});
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    AppKit::TransferWindowController* window =
        OpenWindow("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/");
    ASSERT_NE(window, nullptr);
    TransferWindow* w = window->Record();

    // Go > Get, and Go > Stop a few megabytes in.
    SelectRow(*window, "big.bin");
    Trigger(*window, "twaGet");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w->quarn_state == RGET_RETRIEVING && w->progress.download_bytes >= kStopAfter; }, 60000))
        << quarn_state_name(w->quarn_state);
    Trigger(*window, "twaStopRemoteOperation");
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle(w); }, kDesktopWindowWait))
        << quarn_state_name(w->quarn_state);
    // The status line says what was stopped and where the partial file waits for a resume.
    const std::string stopped = "Stopped getting big.bin; its partial file is kept in " +
                                TestSupport::AsShownFromHome(mDownloads) + " for a resume.";
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->StatusTextField()->text().toStdString() == stopped; },
                                kDesktopWindowWait))
        << window->StatusTextField()->text().toStdString();
    KeepWindow(*window, "stopped.png");
    const std::string partial = mDownloads + "/big.bin.part";
    const FSRef ref = RefOf(partial);
    const RestartInfo* record = FindRestartInfo(&ref);
    ASSERT_NE(record, nullptr);
    // File > Resume Downloads… is offered, and its window lists the download.
    EXPECT_TRUE(AppKit::HasResumableDownloads());
    AppKit::ShowResumeDownloadWindow();
    AppKit::ResumeDownloadWindowController& list = AppKit::ResumeDownloadWindowController::Shared();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list.Window(), kDesktopWindowWait));
    QAbstractItemModel& rows = *list.TableView()->model();
    ASSERT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(rows.data(rows.index(0, 0)).toString().toStdString(), "big.bin");
    ASSERT_TRUE(list.Window()->grab().save(QString::fromStdString(kArtifacts + "/resume-downloads.png")));
    list.Window()->hide();
    const SInt64 held = record->bytes_received;
    EXPECT_GE(held, kStopAfter);
    EXPECT_LT(held, SInt64(kFileSize));

    // Go > Get again: the pane's first figures are the bytes the partial file holds; halfway, a
    // time left beside the rate and the bar past the partial file's part.
    std::string first, timed;
    int bar = -1, barMaximum = 0;
    static const std::regex withTimeLeft(
        "([0-9.]+) of ([0-9.]+)MB, ([0-9.]+)MB/s, ([0-9]+):([0-9][0-9]) remaining");
    const std::string said = TranscriptOf([&] {
        SelectRow(*window, "big.bin");
        Trigger(*window, "twaGet");
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (first.empty() && w->quarn_state == RGET_RETRIEVING && !Progress(*window).empty())
                    first = Progress(*window);
                std::smatch m;
                const std::string now = Progress(*window);
                if (timed.empty() && w->quarn_state == RGET_RETRIEVING &&
                    std::regex_match(now, m, withTimeLeft) && std::stod(m[1]) * 1e6 > double(held) + 4e6) {
                    timed = now;
                    bar = window->ProgressIndicator()->value();
                    barMaximum = window->ProgressIndicator()->maximum();
                    KeepWindow(*window, "resumed.png");
                }
                return Idle(w) &&
                       TestSupport::FolderEntries(mDownloads) == std::vector<std::string>{"big.bin"};
            },
            60000))
            << quarn_state_name(w->quarn_state);
    });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->StatusTextField()->text().startsWith("Transfer of big.bin to "); },
        kDesktopWindowWait))
        << window->StatusTextField()->text().toStdString();
    KeepWindow(*window, "finished.png");
    EXPECT_EQ(window->StatusTextField()->text().toStdString(),
              "Transfer of big.bin to " + TestSupport::AsShownFromHome(mDownloads) + " complete.");
    EXPECT_NE(said.find("REST " + std::to_string(held)), std::string::npos) << said;
    EXPECT_TRUE(TestSupport::ReadWholeFile(mDownloads + "/big.bin") == bytes);
    EXPECT_EQ(RestartInfoList(), nullptr);
    ASSERT_FALSE(first.empty());
    // "4.2 of 50.3MB", say: never less than what the partial file held.
    EXPECT_GE(std::stod(first) * 1e6, double(held) - 1e5) << first;
    // Halfway: the time left is what is still to come at the rate shown, and the bar stands past
    // the partial file's part of the whole.
    ASSERT_FALSE(timed.empty());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(timed, m, withTimeLeft)) << timed;
    const double expected = (std::stod(m[2]) - std::stod(m[1])) / std::stod(m[3]);
    const double left = std::stod(m[4]) * 60 + std::stod(m[5]);
    EXPECT_NEAR(left, expected, 1.5 + expected * 0.15) << timed;
    ASSERT_GT(barMaximum, 0);
    EXPECT_GE(double(bar) / barMaximum, double(held) / double(kFileSize)) << bar << " of " << barMaximum;
}

TEST(ResumeUnderXvfb, StopThenGet) {
    ASSERT_EQ(std::system(("rm -rf '" + kArtifacts + "' && mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestsOnADisplay(kOnDesktop, "ResumeOnTheDesktop.StopThenGetGoesOnFromThePartialFile", {}, 1);
    EXPECT_GT(TestSupport::ReadWholeFile(kArtifacts + "/resumed.png").size(), 1000u);
}

} // namespace
