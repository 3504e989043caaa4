#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "AppKit/DiagnosticsViewController.h"
#include "AppKit/RunLoopBridge.h"
#include "tests/AppKit/GuiTestWait.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/support/TestSupport.h"

namespace {

using TestSupport::ReadWholeFile;
using TestSupport::WriteWholeFile;

// A logs folder and a journal tool of the test's own.
class DiagnosticsWindowTest : public testing::Test {
protected:
    void SetUp() override {
        mRoot = TestSupport::MakeTemporaryFolder("diagnostics-window");
        mkdir((mRoot + "/Logs").c_str(), 0700);
        WriteWholeFile(mRoot + "/Logs/Quarn 2026-12-19--07-00-00-000 trace.txt",
                       TestSupport::RandomBytes(5000, 3));
        mSources.collectionsFolder = mRoot + "/Diagnostics";
        mSources.logFolders = {mRoot + "/Logs"};
        mSources.applicationName = "Quarn";
        mSources.useJournal = true;
        mSources.journalTool = mRoot + "/journalctl";
        mSources.identifier = "quarn";
        mSources.userID = getuid();
        UseJournal("echo 'host quarn[1]: entry'\n");
    }

    void UseJournal(const std::string& body) {
        WriteWholeFile(mSources.journalTool, "#!/bin/sh\n" + body);
        chmod(mSources.journalTool.c_str(), 0755);
    }

    template <class T> static T* Child(QWidget& window, const char* name) {
        return window.findChild<T*>(QString::fromLatin1(name));
    }
    static std::string Text(QWidget& window, const char* name) {
        return Child<QLabel>(window, name)->text().toStdString();
    }

    // Saves the window's archive through its save panel as name in folder.
    static void SaveAs(AppKit::DiagnosticsViewController& window, const std::string& folder,
                       const std::string& name) {
        Child<QPushButton>(window, "saveButton")->click();
        QFileDialog* panel = nullptr;
        QTRY_VERIFY((panel = window.findChild<QFileDialog*>("savePanel")) && panel->isVisible());
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        EXPECT_EQ(panel->selectedFiles().value(0).section('/', -1).toStdString(),
                  "Quarn Diagnostics " + Today() + ".zip");
        panel->setDirectory(QString::fromStdString(folder));
        panel->selectFile(QString::fromStdString(name));
        QMetaObject::invokeMethod(panel, "accept", Qt::DirectConnection);
    }

    static std::string Today() {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &local);
        return text;
    }

    AppKit::RunLoopBridge mBridge;
    std::string mRoot;
    Utilities::DiagnosticsSources mSources;
};

TEST_F(DiagnosticsWindowTest, ShowsTheCollectionUnderWayThenTheArchiveWhichSaveCopies) {
    AppKit::DiagnosticsViewController window(mSources);
    window.show();
    EXPECT_EQ(Text(window, "statusTextField"), "Collecting Quarn diagnostic information.");
    EXPECT_TRUE(Child<QProgressBar>(window, "progressIndicator")->isVisible());
    EXPECT_TRUE(Child<QPushButton>(window, "stopButton")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(window, "saveButton")->isEnabled());

    QTRY_COMPARE(Text(window, "statusTextField"), std::string("Quarn diagnostic information collected."));
    EXPECT_FALSE(Child<QProgressBar>(window, "progressIndicator")->isVisible());
    EXPECT_FALSE(Child<QPushButton>(window, "stopButton")->isEnabled());
    EXPECT_TRUE(Child<QPushButton>(window, "saveButton")->isEnabled());
    const boost::optional<std::string> archive = window.RepresentedObject().ArchivePath();
    ASSERT_TRUE(archive);
    EXPECT_EQ(Text(window, "archivePathField"), *archive);

    const std::string saved = TestSupport::MakeTemporaryFolder("saved");
    SaveAs(window, saved, "for-support.zip");
    QTRY_VERIFY(access((saved + "/for-support.zip").c_str(), F_OK) == 0);
    EXPECT_TRUE(ReadWholeFile(saved + "/for-support.zip") == ReadWholeFile(*archive));
}

TEST_F(DiagnosticsWindowTest, SavingOverAFileAsksFirstAndAFailedCopyIsReported) {
    AppKit::DiagnosticsViewController window(mSources);
    window.show();
    QTRY_VERIFY(Child<QPushButton>(window, "saveButton")->isEnabled());
    const std::string saved = TestSupport::MakeTemporaryFolder("saved-over");
    WriteWholeFile(saved + "/old.zip", "old");
    {
        MessageBoxRecorder boxes;
        boxes.answers = {1}; // Cancel
        SaveAs(window, saved, "old.zip");
        QTRY_COMPARE(boxes.seen.size(), size_t(1));
        EXPECT_EQ(boxes.seen[0].text, "“old.zip” already exists. Do you want to replace it?");
        EXPECT_EQ(boxes.seen[0].buttons, (std::vector<std::string>{"Replace", "Cancel"}));
        EXPECT_EQ(boxes.seen[0].parent, &window);
    }
    EXPECT_EQ(ReadWholeFile(saved + "/old.zip"), "old");
    {
        MessageBoxRecorder boxes;
        boxes.answers = {0}; // Replace
        SaveAs(window, saved, "old.zip");
        QTRY_COMPARE(boxes.seen.size(), size_t(1));
    }
    QTRY_VERIFY(ReadWholeFile(saved + "/old.zip") ==
                ReadWholeFile(*window.RepresentedObject().ArchivePath()));

    // A place that takes no bytes: the user is told, not left to believe it was saved.
    MessageBoxRecorder boxes;
    boxes.answers = {0, 0}; // Replace, then OK
    SaveAs(window, "/dev", "full");
    QTRY_COMPARE(boxes.seen.size(), size_t(2));
    EXPECT_EQ(boxes.seen[1].text, "The diagnostic information could not be saved.");
    EXPECT_FALSE(boxes.seen[1].informative.empty());
    EXPECT_EQ(boxes.seen[1].parent, &window);
}

TEST_F(DiagnosticsWindowTest, StopEndsTheCollectionAndOffersNothingToSave) {
    const std::string started = mRoot + "/started";
    UseJournal(": > '" + started + "'\nexec sleep 600\n");
    AppKit::DiagnosticsViewController window(mSources);
    window.show();
    QTRY_VERIFY(access(started.c_str(), F_OK) == 0);
    Child<QPushButton>(window, "stopButton")->click();
    QTRY_COMPARE(Text(window, "statusTextField"), std::string("Stopped."));
    EXPECT_FALSE(Child<QPushButton>(window, "saveButton")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(window, "stopButton")->isEnabled());
    EXPECT_EQ(Text(window, "archivePathField"), "");
}

TEST_F(DiagnosticsWindowTest, ClosingTheWindowWhileItCollectsStopsTheCollection) {
    const std::string started = mRoot + "/started";
    UseJournal(": > '" + started + "'\nexec sleep 600\n");
    auto window = std::make_unique<AppKit::DiagnosticsViewController>(mSources);
    window->show();
    QTRY_VERIFY(access(started.c_str(), F_OK) == 0);
    const auto closing = std::chrono::steady_clock::now();
    window.reset(); // its collector stops and waits for the tool's end
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(60));
}

TEST_F(DiagnosticsWindowTest, AQuitWhileItCollectsStopsTheCollectionBeforeTheRunEnds) {
    const std::string started = mRoot + "/started";
    UseJournal(": > '" + started + "'\nexec sleep 600\n");
    const QPointer<AppKit::DiagnosticsViewController> window = AppKit::ShowDiagnosticsWindow(mSources);
    QTRY_VERIFY(access(started.c_str(), F_OK) == 0);
    const auto quitting = std::chrono::steady_clock::now();
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QApplication::exec();
    // A quit closes every window: this one is gone when the loop has ended, and with it the
    // collection's thread.
    EXPECT_TRUE(window.isNull());
    EXPECT_LT(std::chrono::steady_clock::now() - quitting, std::chrono::seconds(60));
}

TEST_F(DiagnosticsWindowTest, TheArchiveHoldsTheNewestTraceFilesOnly) {
    // Eleven trace files newer than the one of the set-up: the ten newest are gathered.
    std::vector<std::string> newer;
    for (int i = 0; i <= 10; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "Quarn 2026-12-20--07-00-%02d-000 trace.txt", i);
        newer.push_back(name);
        WriteWholeFile(mRoot + "/Logs/" + newer.back(), "Message:               The file is gone.\n");
    }
    AppKit::DiagnosticsViewController window(mSources);
    window.show();
    QTRY_COMPARE(Text(window, "statusTextField"), std::string("Quarn diagnostic information collected."));
    const boost::optional<std::string> archive = window.RepresentedObject().ArchivePath();
    ASSERT_TRUE(archive);
    EXPECT_EQ(Text(window, "archivePathField"), *archive);
    if (TestSupport::FindProgram("unzip").empty())
        GTEST_SKIP() << "unzip is not installed";
    int status = -1;
    const std::string listing = TestSupport::RunProgram({"unzip", "-Z1", *archive}, "", &status);
    ASSERT_EQ(status, 0) << listing;
    const std::string top = "Quarn Diagnostics " + Today() + "/";
    std::string expected = top + "\n" + top + "Diagnostics.log\n";
    for (size_t i = 1; i < newer.size(); ++i)
        expected += top + newer[i] + "\n";
    expected += top + "Quarn.log\n";
    EXPECT_EQ(listing, expected);
}

} // namespace
