// The session tests whose commands open windows of their own, as drops, shortcuts, mirror
// documents and droplets do, against the tests' servers: the table the command entry takes the
// windows from, as the program allocates it at start, and new windows made headless, each closed
// at the end, so that no later test of the process finds it in the table; for the documents and
// droplets, every window opened closed at the end as its user would close it.
#pragma once

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Platform/MacTypes.h"
#include "Platform/RunLoop.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"

class HeadlessWindowsSessionTest : public ServerSessionTestBase {
protected:
    void SetUp() override {
        ServerSessionTestBase::SetUp();
        if (!GetTransferWindowTable())
            AllocateTransferWindows();
        UseHeadlessControllersForNewWindows();
    }
    void TearDown() override {
        // The test's own windows go with the base's teardown.
        FindTransferWindow([this](TransferWindow* w) {
            if (w->in_use && w->mAnnex && std::find(mOpened.begin(), mOpened.end(), w) == mOpened.end())
                CloseTransferWindowRecord(w);
            return false;
        });
        ServerSessionTestBase::TearDown();
        SetTransferWindowControllerFactory({});
    }
};

class WindowOpeningSessionTest : public HeadlessWindowsSessionTest {
protected:
    void TearDown() override {
        FindTransferWindow([](TransferWindow* w) {
            if (w->in_use && w->mAnnex)
                CloseTransferWindowRecord(w);
            return false;
        });
        HeadlessWindowsSessionTest::TearDown();
    }

    // The window in use on the server's port, the one a command opened on it; none before.
    static TransferWindow* WindowOn(UInt16 port) {
        TransferWindow* found = nullptr;
        FindTransferWindow([&](TransferWindow* w) {
            if (w->in_use && w->connection.port == port)
                found = w;
            return found != nullptr;
        });
        return found;
    }

    // Until what was posted so far has run (the answers to questions, and what they post).
    void Settle() {
        for (int round = 0; round < 3; ++round) {
            bool reached = false;
            Platform::RunLoop::Current().Post([&reached] { reached = true; });
            ASSERT_TRUE(RunUntil([&reached] { return reached; }));
        }
    }
};
