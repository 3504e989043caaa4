// The engine's run loop runs inside Qt's: its timers and descriptors fire while Qt's loop runs,
// and inside a modal dialog only its common-mode sources do. A download from the tests' vsftpd
// keeps moving while a modal alert waits for the user.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <QDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "AppKit/QtAlertPresenter.h"
#include "AppKit/RunLoopBridge.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Alerts.h"
#include "Utilities/Alias.h"
#include "Utilities/Preferences.h"
#include "tests/AppKit/GuiTestWait.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

TEST(RunLoopBridge, TimersAndDescriptorsOfTheRunLoopFireWhileQtRuns) {
    AppKit::RunLoopBridge bridge;
    Platform::RunLoop& loop = Platform::RunLoop::Main();
    int fired = 0;
    // No loop has turned yet, so this timer can fire only once the wait below runs Qt's loop.
    loop.RunAfter(30ms, [&] { ++fired; });
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    bool readable = false;
    const Platform::RunLoop::SourceID source =
        loop.AddFileDescriptor(ends[0], Platform::RunLoop::Readable, [&](unsigned) {
            // Reading the byte empties the pipe again, so the descriptor has nothing left to
            // report.
            char byte;
            readable = read(ends[0], &byte, 1) == 1;
        });
    // The byte is written from a Qt timer, so the descriptor becomes readable only while Qt's loop
    // is already running, not before it starts.
    QTimer::singleShot(10, [&] { ASSERT_EQ(write(ends[1], "x", 1), 1); });
    // Asking for exactly 1 means that a timer firing twice before the byte arrives fails the test.
    QTRY_VERIFY(fired == 1 && readable);
    // The source goes before its descriptor is closed, or the loop would watch a number the system
    // may hand out again.
    loop.RemoveSource(source);
    close(ends[0]);
    close(ends[1]);
}

TEST(RunLoopBridge, InsideAModalDialogOnlyCommonModeSourcesRun) {
    AppKit::RunLoopBridge bridge;
    Platform::RunLoop& loop = Platform::RunLoop::Main();
    bool common = false;
    bool defaultOnly = false;
    loop.RunAfter(10ms, [&] { common = true; });
    // Both timers have the same delay, so only the mode can explain one running without the other.
    loop.RunAfter(
        10ms, [&] { defaultOnly = true; }, Platform::RunLoop::Modes::DefaultOnly);
    QDialog dialog;
    bool seenInside = false;
    // Nothing turns an event loop before RunModalDialog, so this zero-delay call runs inside the
    // dialog's own loop.
    QTimer::singleShot(0, &dialog, [&] {
        // Long enough for both timers, inside the dialog's loop.
        QTRY_VERIFY(common);
        // Recorded before accept(), since the default-only timer is free to run once the dialog
        // has ended.
        seenInside = !defaultOnly;
        dialog.accept();
    });
    EXPECT_EQ(AppKit::RunModalDialog(dialog), int(QDialog::Accepted));
    EXPECT_TRUE(seenInside);
    // Once the dialog has ended, the held-back timer runs.
    QTRY_VERIFY(defaultOnly);
}

class ModalAlertDuringTransfer : public ServerSessionTestBase {
protected:
    void TearDown() override {
        ServerSessionTestBase::TearDown();
        // The window tests' own presenter again.
        AppKit::InstallAlertPresenter();
        // Replacing the answerer also drops the test's own, which holds references to locals of a
        // test body that has returned. An unexpected alert now fails the test with its text, and
        // the 0 returned lets the run go on.
        AppKit::SetMessageBoxAnswerer([](QMessageBox& box) -> size_t {
            ADD_FAILURE() << "an unanswered alert: " << box.text().toStdString();
            return 0;
        });
    }

    // What has arrived in the download folder so far.
    long long Downloaded() const {
        long long total = 0;
        for (const std::string& name : TestSupport::FolderEntries(mDownloads)) {
            struct stat info {};
            // A name that vanishes between the listing and stat counts as nothing. Every regular
            // file counts, whatever it is called while the download is unfinished.
            if (stat((mDownloads + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode))
                total += info.st_size;
        }
        return total;
    }

    // Must stay declared before mFolder, whose initializer reads it.
    const std::string mDownloads = TestSupport::MakeTemporaryFolder("modal-downloads");
    ScopedPreference<Utilities::Alias> mFolder{DownloadFolder,
                                               Utilities::Alias(Utilities::FileRef(mDownloads, true))};
};

TEST_F(ModalAlertDuringTransfer, ADownloadKeepsMovingWhileAModalAlertWaits) {
    const std::string root = TestSupport::MakeTemporaryFolder("modal-root");
    constexpr size_t kSize = 3 * 1024 * 1024;
    TestSupport::WriteWholeFile(root + "/big.bin", TestSupport::RandomBytes(kSize, 7));
    // A slow server, so that the download is under way for seconds.
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(), {"anon_max_rate=600000"});
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    AppKit::RunLoopBridge bridge;
    AppKit::InstallAlertPresenter();

    TransferWindow* w = NewWindow(60, server.AuthCode());
    CodedFFnameList names;
    CodedFFname item;
    std::strcpy(item.name, "big.bin");
    item.code = kCodedFile;
    names.Append(item);
    ASSERT_EQ(Command(CMD_GET, w, server.Location(), &names), noErr);
    // Command returns with the download still to come, so the alert is held until the first bytes
    // are on disk.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Downloaded() > 0; }, 20000)) << quarn_state_name(w->quarn_state);

    // Both start equal, so the EXPECT_GT below also fails if the answerer is never called.
    long long atStart = -1;
    long long atAnswer = -1;
    AppKit::SetMessageBoxAnswerer([&](QMessageBox& box) -> size_t {
        EXPECT_TRUE(box.isVisible());
        atStart = Downloaded();
        // The user reads the alert while the download goes on.
        (void)QTest::qWaitFor(
            [&] { return Downloaded() >= atStart + 300000 || Downloaded() >= (long long)kSize; }, 20000);
        atAnswer = Downloaded();
        return 0;
    });
    Utilities::RunModalAlert("The download goes on.", std::string("Meanwhile"), boost::none);
    EXPECT_GT(atAnswer, atStart);
    // The cap covers a download nearly done when the alert appears: from 1,000,000 bytes it must
    // reach 1,300,000, but from 3,000,000 only the full 3,145,728.
    EXPECT_GE(atAnswer, std::min(atStart + 300000, (long long)kSize));

    ASSERT_TRUE(QTest::qWaitFor([&] { return Resting(w); }, 30000)) << quarn_state_name(w->quarn_state);
    EXPECT_TRUE(mInterface->errors.empty());
    // The same size and seed give the same bytes again, so this compares the whole file with what
    // the server held.
    EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/big.bin"), TestSupport::RandomBytes(kSize, 7));
}

} // namespace
