// The session engine as its tests run it: installed, with the headless window interface and the
// headless alert presenter, and the windows a test opens, each as New Connection leaves it. TearDown
// releases what the windows still hold and restores the engine's hooks and the type registry as
// the process started (a test may install the program's); a fixture that detaches
// connections of real servers lets their teardown finish before it calls this TearDown.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Coders/Downloader.h"
#include "Application/Coders/Uploader.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/QuickLookCache.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/FileTypes/TypeStore.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Platform/MemoryManager.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/GFTP.h"
#include "Utilities/Alerts.h"
#include "tests/Application/Engine/HeadlessSessionInterface.h"
#include "tests/Application/FileTypes/TypeRegistryTestSupport.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"

class SessionTestBase : public ::testing::Test {
protected:
    void SetUp() override {
        mPendingTeardowns = PendingProtocolTeardowns();
        InstallSessionEngine();
        ForgetResumeRecords();
        mInterface = std::make_shared<HeadlessSessionInterface>();
        SetSessionInterface(mInterface);
        mAlerts = std::make_shared<Utilities::HeadlessAlertPresenter>();
        Utilities::SetAlertPresenter(mAlerts);
    }
    void TearDown() override {
        for (TransferWindow* w : mOpened) {
            free_dir_stack(w);
            delete w->connection.gftp;
            delete w->command.request.names;
            delete w->command.scratch_list;
            delete w->progress.downloader;
            w->progress.downloader = nullptr;
            delete w->progress.uploader;
            w->progress.uploader = nullptr;
            if (w->command.xfer_text)
                DisposeHandle(w->command.xfer_text);
            w->command.xfer_text = nullptr;
            if (w->command.request.files)
                DisposeHandle(w->command.request.files);
            w->command.request.files = nullptr;
            w->connection.gftp = nullptr;
            w->command.request.names = w->command.scratch_list = nullptr;
            // The status pane of a window the engine opened (a test that lends a window one of its
            // own takes it back first).
            delete w->progress.status_ui;
            w->progress.status_ui = nullptr;
            if (w->mAnnex)
                CloseHeadlessTransferWindow(w);
        }
        mOpened.clear();
        // The connections the test detached end here, on the loop that ends them in the program,
        // so that no later test of the process finds one still ending: a check comes each second,
        // and one with no end in sight (a QUIT never answered) is given up after a few.
        for (int lastEnded = PendingProtocolTeardowns(), quiet = 0;
             PendingProtocolTeardowns() > mPendingTeardowns && quiet < 3; ++quiet) {
            Platform::RunLoop::Current().RunUntil(
                [lastEnded] { return PendingProtocolTeardowns() < lastEnded; }, std::chrono::seconds(2));
            if (PendingProtocolTeardowns() < lastEnded) {
                lastEnded = PendingProtocolTeardowns();
                quiet = -1;
            }
        }
        // The types as the process started, for a test that installed the program's registry.
        UninstallTypeStore();
        ResetTypeRegistry();
        // The preview copies of the test's views go, as at quit.
        QuickLookCacheController::Shared()->Clear();
        ForgetResumeRecords();
        SetProtocolTeardownScheduler(nullptr);
        SetProtocolObjectFactory(nullptr);
        SetSecurityStatusRoutine(SecurityStatusRoutine());
        SetSessionInterface(nullptr);
        Utilities::SetAlertPresenter(nullptr);
    }

    // The resume records of earlier tests, in memory and stored.
    static void ForgetResumeRecords() {
        ForgetRestartInfosForTesting();
        RemoveStoredResumeRecordsForTesting();
    }

    // A window with no connection, login or folder yet; method is the window's LegacyAuthMethod.
    TransferWindow* NewWindow(int index, SInt32 method = 0) {
        TransferWindow* w = OpenHeadlessTransferWindow(index, {});
        mOpened.push_back(w);
        w->quarn_state = NOT_CONNECTED;
        w->location.work_dir_valid = w->location.file_list_valid = w->connection.info_valid = 0;
        w->connection.hostname[0] = w->connection.user[0] = w->connection.password[0] = 0;
        w->location.home_dir[0] = w->location.work_dir[0] = w->location.list_dir[0] =
            w->location.goto_path[0] = 0;
        w->connection.auth_code = method;
        w->connection.encrypt = method ? 1 : 0;
        return w;
    }

    std::vector<std::string> Kinds() const { return mInterface->Kinds(); }

    std::shared_ptr<HeadlessSessionInterface> mInterface;
    std::shared_ptr<Utilities::HeadlessAlertPresenter> mAlerts;
    std::vector<TransferWindow*> mOpened;
    // The detached connections still ending when the test started.
    int mPendingTeardowns = 0;
};
