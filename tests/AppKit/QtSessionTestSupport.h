// What the GUI tests of the engine's questions share: records of the tests' servers whose
// questions the Qt window interface asks on a window of the test's own (the New Connection sheet
// of a refused login only recorded), and the run of a program's own tests on a display of their
// own (Xvfb with a window manager).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>
#include <gtest/gtest.h>

#include "AppKit/QtAlertPresenter.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/RunLoopBridge.h"
#include "Application/TransferWindow.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/Application/HeadlessTransferWindowController.h"
#include "tests/Application/SessionServers.h"
#include "tests/support/TestSupport.h"

class QtSessionServerTest : public ServerSessionTestBase {
protected:
    // The Qt interface, with the New Connection sheet of a refused login recorded.
    class Interface : public AppKit::QtSessionInterface {
    public:
        void OpenNewConnectionWindow(TransferWindow*, const ItemAccessSpecConstPtr&, const DomainError& error,
                                     bool) override {
            connectSheets.push_back(error);
        }
        std::vector<DomainError> connectSheets;
    };

    void SetUp() override {
        ServerSessionTestBase::SetUp();
        mQt = std::make_shared<Interface>();
        SetSessionInterface(mQt);
        AppKit::InstallAlertPresenter();
        mWindow.show();
    }
    void TearDown() override {
        ServerSessionTestBase::TearDown();
        AppKit::InstallAlertPresenter();
    }
    // A record whose sheets show on the test's window.
    TransferWindow* Window(int index, SInt32 method = 0) {
        TransferWindow* w = NewWindow(index, method);
        static_cast<HeadlessTransferWindowController&>(*w->mAnnex->controller).alertWindow =
            AppKit::AlertWindowOf(&mWindow);
        return w;
    }

    AppKit::RunLoopBridge mBridge;
    std::shared_ptr<Interface> mQt;
    QWidget mWindow;
    MessageBoxRecorder mBoxes;
};

// Runs this test program again on a display of its own (scripts/fixtures/desktop-session.py), with
// the variable set and only the tests of the filter; they must all pass.
inline void RunTestsOnADisplay(const char* variable, const std::string& filter) {
    for (const char* program : {"Xvfb", "openbox", "xdotool"})
        if (TestSupport::FindProgram(program).empty())
            GTEST_SKIP() << program << " is not installed (scripts/install-deps installs it)";
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    int status = -1;
    const std::string output = TestSupport::RunProgram(
        {"python3", std::string(QUARN_SOURCE_DIR) + "/scripts/fixtures/desktop-session.py", "--display", "--",
         "env", std::string(variable) + "=1", self, "--gtest_filter=" + filter},
        "", &status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("[  FAILED  ]"), std::string::npos) << output;
    EXPECT_NE(output.find("[  PASSED  ]"), std::string::npos) << output;
}
