// What the tests of the command front ends share: the records of the windows the command entry
// opened by itself (found in the table, closed at the end), the names a window's command got,
// and for the tests without a server, windows whose connections never answer, so that a command
// stays where the command entry put it (its code, flags, names and application) and nothing
// reaches a network.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/utility.h"
#include "tests/Application/Engine/SessionTestBase.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/Protocols/TestProtocolObject.h"

// A connection that never answers: a new one's open waits for ever, and so does a change of
// folder of one that is up.
class SilentEngine : public TestEngine {
public:
    DomainError ftp_open(const char*, UInt16, const char*, char*, LegacyAuthMethod, bool, bool) override {
        return kPending;
    }
    bool ftp_connected() override { return true; }
    DomainError ftp_cwd(const char*) override { return kPending; }
    bool ftp_data_protected() override { return dataProtected; }
    bool ftp_full_paths() override { return fullPaths < 0 ? TestEngine::ftp_full_paths() : fullPaths == 1; }

    bool dataProtected = false;
    int fullPaths = -1; // below 0: as the slash rule (slash_override) says
};

inline SilentEngine& SilentEngineOf(TransferWindow* w) {
    return static_cast<SilentEngine&>(*w->connection.gftp);
}

// The windows of the table that the command entry opened (a serial, a window, not in opened).
inline std::vector<TransferWindow*> WindowsOpenedBesides(const std::vector<TransferWindow*>& opened) {
    std::vector<TransferWindow*> found;
    TransferWindow* table = GetTransferWindowTable();
    for (int index = 0; table && index < kTransferWindowCount; ++index) {
        TransferWindow* w = table + index;
        if (w->serial && w->mAnnex && std::find(opened.begin(), opened.end(), w) == opened.end())
            found.push_back(w);
    }
    return found;
}

inline void CloseWindowsOpenedBesides(const std::vector<TransferWindow*>& opened) {
    for (TransferWindow* w : WindowsOpenedBesides(opened))
        CloseTransferWindowRecord(w);
}

inline std::vector<std::string> CommandNames(const TransferWindow* w) {
    std::vector<std::string> names;
    CodedFFname item;
    for (int index = 1; w->command.request.names && w->command.request.names->Get(index, &item); ++index)
        names.push_back(item.name);
    return names;
}

inline HeadlessTransferWindowController& ControllerOf(TransferWindow* w) {
    return static_cast<HeadlessTransferWindowController&>(*w->mAnnex->controller);
}

inline CodedFFname Entry(const std::string& name, SInt16 code) {
    CodedFFname entry;
    copy_cstring(entry.name, name.c_str(), sizeof entry.name);
    entry.code = code;
    entry.size = code == kCodedFile ? 10 : -1;
    return entry;
}

// The front ends without a server: windows as a connected window shows its listing (user u at
// ftp.example.org, listing /home/u/pub, IDLE) whose commands wait for a change into that folder
// that never ends (the working folder is taken as not known), and new windows of the command
// entry made headless, whose connections never answer.
class SilentFrontEndTest : public SessionTestBase {
protected:
    void SetUp() override {
        SessionTestBase::SetUp();
        // The table the command entry takes new windows from, as the program allocates it at start.
        if (!GetTransferWindowTable())
            AllocateTransferWindows();
        SetProtocolObjectFactory([](TransferWindow*) -> GFTP* { return new SilentEngine; });
        SetProtocolTeardownScheduler([](std::function<void()> check) { check(); });
        UseHeadlessControllersForNewWindows();
    }
    void TearDown() override {
        CloseWindowsOpenedBesides(mOpened);
        SetTransferWindowControllerFactory({});
        SessionTestBase::TearDown();
    }

    TransferWindow* ListingWindow(int index, const std::vector<CodedFFname>& entries) {
        TransferWindow* w = OpenHeadlessTransferWindow(index, entries);
        mOpened.push_back(w);
        w->connection.gftp = new SilentEngine;
        w->location.work_dir_valid = 0;
        return w;
    }
    // The rows of the names in the window's table.
    std::set<int> RowsOf(TransferWindow* w, const std::vector<std::string>& names) {
        std::set<int> rows;
        const std::vector<std::string>& table = ControllerOf(w).rowNames;
        for (const std::string& name : names) {
            const auto found = std::find(table.begin(), table.end(), name);
            EXPECT_NE(found, table.end()) << name;
            rows.insert(int(found - table.begin()));
        }
        return rows;
    }
    bool RunUntil(const std::function<bool()>& condition) {
        return Platform::RunLoop::Current().RunUntil(condition, std::chrono::seconds(10));
    }
    // Until what was posted so far has run (the answers of the sheets, and what they post).
    void Settle() {
        for (int round = 0; round < 3; ++round) {
            bool reached = false;
            Platform::RunLoop::Current().Post([&reached] { reached = true; });
            ASSERT_TRUE(RunUntil([&reached] { return reached; }));
        }
    }
    std::string LastAlert() const {
        return mAlerts->Alerts().empty() ? std::string() : mAlerts->Alerts().back().content.message;
    }
};
