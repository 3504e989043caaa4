#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "AppKit/DebugMenu.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Utilities/BacktraceLog.h"
#include "Utilities/ExceptionLogging.h"
#include "Utilities/Transcript.h"
#include "tests/AppKit/GuiTestWait.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/Utilities/TraceFileReading.h"
#include "tests/support/TestSupport.h"

namespace {

std::vector<std::string> TraceFiles() {
    return TraceFileReading::TraceFiles(QuarnLogFileManager::DefaultLogsDirectory());
}

std::vector<std::vector<std::string>> NewTraceFiles(const std::vector<std::string>& before) {
    return TraceFileReading::ReadTraceFiles(QuarnLogFileManager::DefaultLogsDirectory(), before);
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// A window whose menu bar carries the debug menu.
class DebugMenuTest : public testing::Test {
protected:
    void SetUp() override {
        mMenu = mWindow.menuBar()->addMenu(QStringLiteral("placeholder"));
        mHandler = AppKit::FillDebugMenu(*mMenu);
        mWindow.addAction(mHandler->ToggleAction());
    }

    QMainWindow mWindow;
    QMenu* mMenu = nullptr;
    AppKit::DebugMenuHandler* mHandler = nullptr;
};

TEST_F(DebugMenuTest, TheMenuStartsHiddenWithItsItemsAndTheToggleShowsAndHidesIt) {
    EXPECT_EQ(mMenu->title().toStdString(), "Debug");
    EXPECT_EQ(mHandler->Menu(), mMenu);
    EXPECT_EQ(mHandler->MenuItem(), mMenu->menuAction());
    std::vector<std::string> names;
    for (QAction* action : mMenu->actions())
        names.push_back(action->isSeparator() ? "-" : action->objectName().toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"crashNow", "debugCaughtException", "debugUncaughtException",
                                               "debugExit", "debugTerminate", "-",
                                               "debugResumeAllTransferWindows", "-", "toggleDebugMenu"}));
    EXPECT_EQ(mHandler->ToggleAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+Shift+D")));

    EXPECT_FALSE(mMenu->menuAction()->isVisible());
    mHandler->ToggleAction()->trigger();
    EXPECT_TRUE(mMenu->menuAction()->isVisible());
    mHandler->ToggleAction()->trigger();
    EXPECT_FALSE(mMenu->menuAction()->isVisible()); // twice: as it was
}

TEST_F(DebugMenuTest, TheToggleKeyWorksInAWindowItWasAddedToWhileTheMenuIsHidden) {
    mWindow.show();
    mWindow.activateWindow();
    if (!QTest::qWaitForWindowActive(&mWindow))
        GTEST_SKIP() << "this platform activates no window";
    QTest::keyClick(&mWindow, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_TRUE(mMenu->menuAction()->isVisible());
}

TEST_F(DebugMenuTest, ResumeAllTransferWindowsWakesEachWindowInUseWithATranscriptLine) {
    TransferWindow* w = OpenHeadlessTransferWindow(7, {});
    const std::string before = GetTranscriptWindow().Text();
    mMenu->findChild<QAction*>("debugResumeAllTransferWindows")->trigger();
    const std::string written = GetTranscriptWindow().Text().substr(before.size());
    CloseHeadlessTransferWindow(w);
    EXPECT_EQ(written.rfind("twinds[7] = ", 0), 0u) << written;
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n') +
                  std::count(written.begin(), written.end(), '\r'),
              1)
        << written;
}

TEST_F(DebugMenuTest, TheCaughtExceptionItemLeavesTheProgramRunningWithOneTraceFileOfTheThrow) {
    const auto before = TraceFiles();
    mMenu->findChild<QAction*>("debugCaughtException")->trigger();
    // The file is written on the backtrace queue: complete once its image list is there.
    QTRY_VERIFY(NewTraceFiles(before).size() == 1 && Contains(NewTraceFiles(before)[0], "Binary Images:"));
    const auto lines = NewTraceFiles(before)[0];
    // The trace file writes the text's UTF-16 units as escapes.
    EXPECT_TRUE(Contains(lines, "Explanation:           \\ud83d\\udca5")) << testing::PrintToString(lines);
    EXPECT_TRUE(Contains(lines, "AppKit::DebugMenuHandler::DebugCaughtException()"))
        << "the stack recorded at the throw";
}

// The item of a debug menu made in the child. An exit there ends the child once the exit handlers
// have run, with the status given to exit: the test program's static objects (its application among
// them) are not torn down behind its back.
void TriggerInChild(const char* item) {
    on_exit([](int status, void*) { _exit(status); }, nullptr); // runs after the handlers made below
    InitializeExceptionLogging();
    auto* menu = new QMenu;
    AppKit::FillDebugMenu(*menu);
    menu->findChild<QAction*>(item)->trigger();
}

// The trace files the children write go when the test ends: a crash recorded in the logs folder
// would be offered by the next start of the program in this home (a later test's), whose question
// would then hold up what that test asks of it.
class DebugMenuDeathTest : public testing::Test {
protected:
    void TearDown() override {
        const std::string folder = QuarnLogFileManager::DefaultLogsDirectory();
        for (const std::string& name : TraceFiles()) {
            if (std::find(mBefore.begin(), mBefore.end(), name) == mBefore.end()) {
                EXPECT_EQ(std::remove((folder + "/" + name).c_str()), 0) << name;
            }
        }
    }

    const std::vector<std::string> mBefore = TraceFiles();
};

TEST_F(DebugMenuDeathTest, ExitEndsWithStatus70ThroughTheExitHandler) {
    const auto before = TraceFiles();
    EXPECT_EXIT(TriggerInChild("debugExit"), testing::ExitedWithCode(70), "");
    const auto files = NewTraceFiles(before);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(Contains(files[0], "Exiting due to exit()"));
}

// The trace file of an end on the terminate path; whether its stacks hold the throw's frame.
void ExpectTerminatePath(const char* item, bool thrown) {
    const auto before = TraceFiles();
    EXPECT_EXIT(TriggerInChild(item), testing::KilledBySignal(SIGABRT), "");
    const auto files = NewTraceFiles(before);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(Contains(files[0], "Exiting due to terminate()"));
    EXPECT_EQ(Contains(files[0], "AppKit::DebugMenuHandler::DebugUncaughtException()"), thrown);
}

TEST_F(DebugMenuDeathTest, TheUncaughtExceptionEndsOnTheTerminatePathWithTheStackOfItsThrow) {
    ExpectTerminatePath("debugUncaughtException", true);
}

TEST_F(DebugMenuDeathTest, TerminateEndsOnTheTerminatePath) {
    ExpectTerminatePath("debugTerminate", false);
}

} // namespace
