// A protocol object for the engine's download tests: it logs in at once in a folder /home/u, every
// name is a file, and its retrieve hands out the blocks of a script, one a call, then ends as the
// script says: with success, with an error, or never (a stalled server).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Status/QuarnState.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "tests/Application/Engine/SessionTestBase.h"
#include "tests/Protocols/TestProtocolObject.h"

class ScriptedRetrieve : public TestEngine {
public:
    ScriptedRetrieve() { server_type = sServerType; }
    DomainError ftp_open(const char*, UInt16, const char*, char*, LegacyAuthMethod, bool, bool) override {
        return kNoError;
    }
    bool ftp_connected() override { return true; }
    // Every name is a file: changing into it is refused.
    DomainError ftp_cwd(const char*) override {
        std::snprintf(reply_text, sizeof reply_text, "550 Failed to change directory.");
        return DomainError(2, -30006);
    }
    DomainError ftp_pwd(char* folder, int length) override {
        std::snprintf(folder, size_t(length), "/home/u");
        return kNoError;
    }
    DomainError ftp_retrieve(const RetrieveRequest& request, RetrieveResult* result) override {
        const char* const name = request.path;
        const bool binary = request.binary;
        char* const buffer = request.buffer;
        SInt64* const length = &result->count;
        bool* const activity = &result->activity;
        // Each file from the script's start.
        if (retrieved.empty() || retrieved.back() != name)
            next = 0;
        retrieved.push_back(name);
        binaries.push_back(binary);
        if (next == sBlocks.size()) {
            *length = 0;
            *activity = false;
            if (sStalls)
                return kPending;
            if (sEnd)
                std::snprintf(reply_text, sizeof reply_text, "426 Connection closed; transfer aborted.");
            return sEnd;
        }
        const std::string& block = sBlocks[next++];
        EXPECT_LE(SInt64(block.size()), request.room);
        std::memcpy(buffer, block.data(), block.size());
        *length = SInt64(block.size());
        *activity = true;
        notify_ready();
        return kPending;
    }

    static inline std::vector<std::string> sBlocks;
    static inline bool sStalls = false;
    // After the blocks: the retrieve fails with this (no error: it ends).
    static inline DomainError sEnd = kNoError;
    static inline ServerType sServerType = ServerType::Unix;
    size_t next = 0;
    std::vector<std::string> retrieved;
    std::vector<bool> binaries; // each call's transfer mode
};

// Windows whose connections are ScriptedRetrieve objects, the script reset, and commands given as
// the windows give them: on the named items of ftp://u:pw@ftp.example.org/.
class ScriptedRetrieveTest : public SessionTestBase {
protected:
    void SetUp() override {
        SessionTestBase::SetUp();
        SetProtocolObjectFactory([](TransferWindow*) -> GFTP* { return new ScriptedRetrieve; });
        SetProtocolTeardownScheduler([](std::function<void()> check) { check(); });
        ScriptedRetrieve::sBlocks.clear();
        ScriptedRetrieve::sStalls = false;
        ScriptedRetrieve::sEnd = kNoError;
        ScriptedRetrieve::sServerType = ServerType::Unix;
    }

    OSStatus Command(int cmd, TransferWindow* w, const std::vector<std::string>& names, UInt64 flags = 0,
                     const boost::optional<Utilities::ApplicationRef>& app = boost::none) {
        CodedFFnameList list;
        for (const std::string& name : names) {
            CodedFFname item;
            std::snprintf(item.name, sizeof item.name, "%s", name.c_str());
            list.Append(item);
        }
        ItemAccessSpecConstOptionalPtr item = boost::make_shared<ItemAccessSpec>(
            RemoteItemSpec::TryCreateFromURL("ftp://u:pw@ftp.example.org/",
                                             Utilities::TextEncodingList(Utilities::encodingUTF8),
                                             SecurityOptionsOptionalPtr(), {}),
            SessionOptions());
        TransferWindow* chosen = nullptr;
        return do_command(
            CommandRequest(cmd, w).WithItem(item).WithNames(&list).WithFlags(flags).WithApp(app), &chosen);
    }
    bool RunUntil(const std::function<bool()>& condition) {
        return Platform::RunLoop::Current().RunUntil(condition, std::chrono::seconds(10));
    }
    bool RunUntilDone(TransferWindow* w) {
        return RunUntil([w] { return w->quarn_state == IDLE && !w->command.request.cmd; });
    }
};
