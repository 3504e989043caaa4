// The transcript of two windows working at once on one vsftpd: the lines of their connections
// interleave in the one transcript, and each connection's still read command, its reply, next
// command, though an upload's time goes without a wait for its reply.
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Protocols/CodedFFnameList.h"
#include "tests/Application/Engine/PutCommandSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Protocols/FTPTestSupport.h"
#include "tests/Protocols/WritableVsftpd.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// The transcript lines that each window's steps write while it lives: every state's routine runs
// under it.
class LinesOfEachWindow {
public:
    LinesOfEachWindow() {
#define QUARN_RECORD_STATE(name, ...) Originals()[name] = SubstituteStateStepRoutine(name, &Step);
        QUARN_SESSION_STATES(QUARN_RECORD_STATE)
#undef QUARN_RECORD_STATE
    }
    ~LinesOfEachWindow() {
        for (const auto& [state, routine] : Originals())
            SubstituteStateStepRoutine(state, routine);
        Originals().clear();
        Lines().clear();
    }
    LinesOfEachWindow(const LinesOfEachWindow&) = delete;
    LinesOfEachWindow& operator=(const LinesOfEachWindow&) = delete;

    const std::vector<std::string>& Of(const TransferWindow* w) const {
        return Lines()[w];
    }

private:
    static std::map<short, StateStepRoutine>& Originals() {
        static std::map<short, StateStepRoutine> originals;
        return originals;
    }
    static std::map<const TransferWindow*, std::vector<std::string>>& Lines() {
        static std::map<const TransferWindow*, std::vector<std::string>> lines;
        return lines;
    }
    static void Step(TransferWindow* w, PollStep& step) {
        const StateStepRoutine routine = Originals()[w->quarn_state];
        if (!routine)
            return;
        std::vector<std::string>& lines = Lines()[w];
        for (std::string& line : FTPTest::TranscriptLinesWritten([&] { routine(w, step); }))
            lines.push_back(std::move(line));
    }
};

class TranscriptOrderOnVsftpd : public ServerSessionTestBase {
protected:
    OSStatus MakeFolder(TransferWindow* w, const Server& server, const char* name) {
        CodedFFnameList names;
        CodedFFname folder;
        std::snprintf(folder.name, sizeof folder.name, "%s", name);
        folder.code = kCodedFolder;
        names.Append(folder);
        return Command(CMD_MAKE_FOLDER, w, server.Location(), &names);
    }
};

} // namespace

// One window uploads two files, the second while the other window makes a folder: the second
// file's time is set without a wait (the first upload found the form vsftpd takes), and its reply
// is read by the window's next command, a new folder, while the other window lists its folder.
// Each window's lines still read command, reply, next command.
TEST_F(TranscriptOrderOnVsftpd, TwoWindowsWorkingAtOnceEachShowRepliesAfterTheirCommands) {
    const std::string root = TestSupport::MakeTemporaryFolder("transcript-order-root");
    const std::string local = TestSupport::MakeTemporaryFolder("transcript-order-local");
    for (const char* name : {"p1.txt", "p2.txt"}) {
        TestSupport::WriteWholeFile(local + "/" + name, name);
        ASSERT_NO_FATAL_FAILURE(FTPTest::SetModificationTime(local + "/" + name, 1600000000));
    }
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(), WritableVsftpdOptions());
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();

    LinesOfEachWindow lines;
    TransferWindow* uploading = NewWindow(190);
    TransferWindow* making = NewWindow(191);
    for (TransferWindow* w : {uploading, making})
        ASSERT_TRUE(Command(CMD_REFRESH, w, server.Location()) == noErr && RunUntilIdle(w))
            << quarn_state_name(w->quarn_state);
    const auto location = boost::make_shared<ItemAccessSpec>(server.Location(), SessionOptions());
    const auto done = [](const TransferWindow* w) {
        return w->quarn_state == IDLE && !w->command.request.cmd;
    };

    ASSERT_EQ(PutOne(uploading, location, local + "/p1.txt", "p1.txt", Formats(kRaw, kRaw)), noErr);
    ASSERT_TRUE(RunUntil([&] { return done(uploading); }, 60s)) << quarn_state_name(uploading->quarn_state);
    ASSERT_EQ(PutOne(uploading, location, local + "/p2.txt", "p2.txt", Formats(kRaw, kRaw)), noErr);
    ASSERT_EQ(MakeFolder(making, server, "b-folder"), noErr);
    ASSERT_TRUE(RunUntil([&] { return done(uploading) && done(making); }, 60s))
        << quarn_state_name(uploading->quarn_state) << " " << quarn_state_name(making->quarn_state);
    // The time's reply is read by the window's next command, while the other lists its folder.
    ASSERT_EQ(MakeFolder(uploading, server, "a-folder"), noErr);
    ASSERT_EQ(Command(CMD_REFRESH, making, server.Location()), noErr);
    ASSERT_TRUE(RunUntil([&] { return done(uploading) && done(making); }, 60s))
        << quarn_state_name(uploading->quarn_state) << " " << quarn_state_name(making->quarn_state);
    EXPECT_TRUE(mInterface->errors.empty());
    struct stat made;
    EXPECT_EQ(stat((root + "/a-folder").c_str(), &made), 0);
    EXPECT_EQ(stat((root + "/b-folder").c_str(), &made), 0);

    FTPTest::ExpectEachReplyAfterItsCommand(lines.Of(uploading));
    FTPTest::ExpectEachReplyAfterItsCommand(lines.Of(making));
    const std::vector<std::string> uploaded =
        FTPTest::WithoutEarlyDataCheck(FTPTest::DialogueFrom(lines.Of(uploading), "STOR p2.txt"));
    ASSERT_GE(uploaded.size(), 7u);
    const std::vector<std::string> expected{"STOR p2.txt",
                                            "150 Ok to send data.",
                                            "226 Transfer complete.",
                                            "MDTM 20200913122640 p2.txt",
                                            "213 File modification time set.",
                                            "MKD a-folder"};
    EXPECT_EQ(std::vector<std::string>(uploaded.begin(), uploaded.begin() + 6), expected);
    EXPECT_EQ(uploaded[6].substr(0, 4), "257 ");
    const std::vector<std::string> made_folder = FTPTest::DialogueFrom(lines.Of(making), "MKD b-folder");
    ASSERT_GE(made_folder.size(), 2u);
    EXPECT_EQ(made_folder[1].substr(0, 4), "257 ");
}
