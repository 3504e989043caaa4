// Sending one local file through do_command as the windows give the command (put one file under
// a remote name): to the tests' own servers byte for byte with flat memory, resumed after a stop,
// many files one command after another over protected data connections that must reuse their TLS
// session, text with the line ends the server wants, names the server makes unique; and to a
// scripted object for the stalled server, the server that already holds the file, and the resume
// that finds more on the server than the file has.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Coders/Uploader.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Platform/MemoryManager.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTP.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "tests/Application/Engine/PutCommandSupport.h"
#include "tests/Application/Engine/ScriptedRetrieve.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Protocols/FTPTestSupport.h"
#include "tests/Protocols/WritableVsftpd.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTicks.h"

using namespace std::chrono_literals;

namespace {

class SessionPut : public ServerSessionTestBase {
protected:
    OSStatus Put(TransferWindow* w, const Server& server, const std::string& local, const std::string& remote,
                 UInt64 flags = Formats(kText, kRaw)) {
        return PutOne(w, boost::make_shared<ItemAccessSpec>(server.Location(), SessionOptions()), local,
                      remote, flags);
    }
    bool RunUntilDone(TransferWindow* w, std::chrono::milliseconds limit = 60s) {
        return RunUntil([w] { return w->quarn_state == IDLE && !w->command.request.cmd; }, limit);
    }
    // The folder the server keeps the uploads in.
    static std::string Served(const Server& server, const std::string& root) {
        return server.SSH() ? server.SSH()->Root() : root;
    }
    // A connected window on the server, or none with the reason in skip.
    TransferWindow* Connected(const Server& server, int index) {
        if (server.SSH())
            UseSSHOf(server);
        TransferWindow* w = NewWindow(index, server.AuthCode());
        if (Command(CMD_REFRESH, w, server.Location()) != noErr || !RunUntilIdle(w))
            ADD_FAILURE() << "no connection: " << quarn_state_name(w->quarn_state);
        return w;
    }
    // The one listing entry of that name, or an entry with an empty name.
    static CodedFFname Listed(TransferWindow* w, const std::string& name) {
        CodedFFname entry;
        for (int i = 1; w->location.file_list && w->location.file_list->Get(i, &entry); ++i)
            if (name == entry.name)
                return entry;
        return CodedFFname();
    }
};

const std::vector<std::string>& kWritableTLS = WritableVsftpdOptions();

TEST_F(SessionPut, FilesArriveByteForByteWithFlatMemory) {
    const std::string local = TestSupport::MakeTemporaryFolder("put-local");
    const std::vector<std::pair<std::string, SInt64>> files = {{"empty", 0}, {"large.bin", SInt64(1) << 30}};
    for (const auto& [name, size] : files)
        ASSERT_NO_FATAL_FAILURE(FTPTest::MakeFile(local + "/" + name, size));
    int index = 120;
    // A new folder for each kind: the two vsftpds' uploads must not meet.
    std::string root;
    const auto serving = [&root](Kind kind) {
        root = TestSupport::MakeTemporaryFolder("put-root");
        return Server(kind, root, true, SSHServer::Options(), kWritableTLS);
    };
    const auto kinds = {Kind::Vsftpd, Kind::VsftpdExplicitTLS13, Kind::SFTP};
    ForEachServer(kinds, serving, [&](Kind kind, const Server& server) {
        TransferWindow* w = Connected(server, index++);
        for (const auto& [name, size] : files) {
            SCOPED_TRACE(name);
            FTPTest::PeakMemory memory;
            const auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(Put(w, server, local + "/" + name, name), noErr);
            ASSERT_TRUE(RunUntil(
                [&] {
                    memory.Sample();
                    return w->quarn_state == IDLE && !w->command.request.cmd;
                },
                300s))
                << quarn_state_name(w->quarn_state);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("%s: %s of %lld bytes in %.1f s, %s\n", KindLabel(kind), name.c_str(),
                        (long long)size, seconds, memory.Text().c_str());
            ASSERT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
            EXPECT_EQ(FTPTest::FileSha256(Served(server, root) + "/" + name),
                      FTPTest::FileSha256(local + "/" + name));
            EXPECT_LT(memory.GrowthMiB(), 16.0) << memory.Text();
            // The listing shows the file as the server has it.
            EXPECT_EQ(Listed(w, name).size, size);
            // Checked, the server's copy goes: one gibibyte at a time is on the disk, also in a run of
            // the whole program.
            ::unlink((Served(server, root) + "/" + name).c_str());
        }
    });
}

TEST_F(SessionPut, AStoppedUploadResumesIntoTheSameFile) {
    const std::string local = TestSupport::MakeTemporaryFolder("resume-local");
    const std::string bytes = TestSupport::RandomBytes(48 << 20, 7);
    TestSupport::WriteWholeFile(local + "/random.bin", bytes);
    int index = 124;
    // Only vsftpd serves it; sshd serves a folder of its own.
    const std::string root = TestSupport::MakeTemporaryFolder("resume-root");
    ForEachServer({Kind::Vsftpd, Kind::SFTP}, root, [&](Kind, const Server& server) {
        TransferWindow* w = Connected(server, index++);
        ASSERT_EQ(Put(w, server, local + "/random.bin", "random.bin"), noErr);
        // Stopped once a good part has gone out.
        ASSERT_TRUE(RunUntil([w] { return w->progress.upload_bytes_sent > (16 << 20); }, 60s))
            << quarn_state_name(w->quarn_state) << " " << w->progress.upload_bytes_sent << " "
            << ::testing::PrintToString(Kinds());
        stop_current_operation(w);
        // SFTP cannot take back what it has sent: its connection ends.
        ASSERT_TRUE(RunUntil([w] {
            return !w->command.request.cmd && (w->quarn_state == IDLE || w->quarn_state == IDLE_DISC);
        })) << quarn_state_name(w->quarn_state);
        const std::string remote = Served(server, root) + "/random.bin";
        struct stat st = {};
        ASSERT_EQ(stat(remote.c_str(), &st), 0);
        ASSERT_GT(st.st_size, 0);
        ASSERT_LT(st.st_size, off_t(bytes.size()));
        mInterface->errors.clear();
        ASSERT_EQ(Put(w, server, local + "/random.bin", "random.bin", Formats(kText, kRaw, false, true)),
                  noErr);
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        EXPECT_TRUE(mInterface->errors.empty());
        // The server may still have been writing what it had received when the size was read.
        EXPECT_GE(w->progress.restart_offset, SInt64(st.st_size));
        EXPECT_LT(w->progress.restart_offset, SInt64(bytes.size()));
        EXPECT_TRUE(TestSupport::ReadWholeFile(remote) == bytes);
    });
}

TEST_F(SessionPut, ManyFilesOneCommandAfterAnotherAllArriveOverReusedTLSSessions) {
    const std::string local = TestSupport::MakeTemporaryFolder("many-local");
    const std::string root = TestSupport::MakeTemporaryFolder("many-root");
    const Server server(Kind::VsftpdExplicitTLS13, root, true, SSHServer::Options(), kWritableTLS);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    constexpr int kFiles = 2000;
    for (int i = 0; i < kFiles; ++i)
        TestSupport::WriteWholeFile(local + "/f" + std::to_string(i), TestSupport::RandomBytes(4096, i));
    TransferWindow* w = Connected(server, 126);
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        ASSERT_EQ(Put(w, server, local + "/" + name, name), noErr) << name;
        ASSERT_TRUE(RunUntilDone(w)) << name << " " << quarn_state_name(w->quarn_state);
        ASSERT_TRUE(mInterface->errors.empty()) << name << " " << mInterface->errors[0].GetCode();
    }
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "/f" + std::to_string(i);
        ASSERT_TRUE(TestSupport::ReadWholeFile(root + name) == TestSupport::ReadWholeFile(local + name))
            << name;
    }
}

TEST_F(SessionPut, TextGoesWithTheLineEndsTheServerWants) {
    const std::string local = TestSupport::MakeTemporaryFolder("text-local");
    TestSupport::WriteWholeFile(local + "/notes.txt", "a\r\nb\rc\nd\r");
    struct Case {
        Kind kind;
        short style; // SFTPUploadTextEOLStyle
        const char* stored;
    };
    const std::vector<Case> cases = {
        // FTP sends CR LF; vsftpd stores what it receives.
        {Kind::Vsftpd, 0, "a\r\nb\r\nc\r\nd\r\n"}, {Kind::SFTP, 0, "a\r\nb\rc\nd\r"},
        {Kind::SFTP, 1, "a\rb\rc\rd\r"},           {Kind::SFTP, 2, "a\nb\nc\nd\n"},
        {Kind::SFTP, 3, "a\r\nb\r\nc\r\nd\r\n"},
    };
    int index = 127;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(KindLabel(c.kind)) + " style " + std::to_string(c.style));
        ScopedPreference<short> style(SFTPUploadTextEOLStyle, c.style);
        const std::string root = TestSupport::MakeTemporaryFolder("text-root");
        const Server server(c.kind, root);
        if (!server.Skip().empty())
            GTEST_SKIP() << server.Skip();
        TransferWindow* w = Connected(server, index++);
        ASSERT_EQ(Put(w, server, local + "/notes.txt", "notes.txt", Formats(kText, kText)), noErr);
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        ASSERT_TRUE(mInterface->errors.empty());
        EXPECT_EQ(TestSupport::ReadWholeFile(Served(server, root) + "/notes.txt"), c.stored);
    }
}

// An upload sends a server only the commands its features list: vsftpd, which lists neither MFMT
// nor MLST, gets its time set with MDTM and no command it answers "500 Unknown command."; proftpd
// and pure-ftpd, which list both, get the time with MFMT and the stored file's facts with MLST.
TEST_F(SessionPut, AnUploadSendsOnlyTheCommandsTheServerOffers) {
    const std::string local = TestSupport::MakeTemporaryFolder("offered-local");
    TestSupport::WriteWholeFile(local + "/dated.txt", "dated\n");
    ASSERT_NO_FATAL_FAILURE(FTPTest::SetModificationTime(local + "/dated.txt", 1600000000));
    struct Case {
        Kind kind;
        bool listsBoth; // FEAT lists MFMT and MLST
    };
    const Case cases[] = {{Kind::Vsftpd, false}, {Kind::Proftpd, true}, {Kind::PureFtpd, true}};
    int index = 230;
    for (const Case& c : cases) {
        SCOPED_TRACE(KindLabel(c.kind));
        const std::string root = TestSupport::MakeTemporaryFolder("offered-root");
        // pure-ftpd's login is nobody's when the tests run as root.
        ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
        const Server server(c.kind, root);
        if (!Runs(server, c.kind))
            continue;
        ASSERT_NE(server.Port(), 0) << server.Problem();
        TransferWindow* w = Connected(server, index++);
        const std::vector<std::string> lines = FTPTest::TranscriptLinesWritten([&] {
            ASSERT_EQ(Put(w, server, local + "/dated.txt", "dated.txt", Formats(kRaw, kRaw)), noErr);
            ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        });
        ASSERT_TRUE(mInterface->errors.empty());
        const auto count = [&lines](const std::string& start) {
            return std::count_if(lines.begin(), lines.end(), [&start](const std::string& line) {
                return line.compare(0, start.size(), start) == 0;
            });
        };
        EXPECT_EQ(count("MFMT "), c.listsBoth ? 1 : 0);
        EXPECT_EQ(count("MLST "), c.listsBoth ? 1 : 0);
        EXPECT_EQ(count("500 "), 0);
        EXPECT_EQ(count("MDTM 20200913122640 dated.txt"), c.listsBoth ? 0 : 1);
        struct stat stored;
        ASSERT_EQ(stat((root + "/dated.txt").c_str(), &stored), 0);
        EXPECT_EQ(stored.st_mtime, 1600000000);
    }
}

// After a text upload the listed item is the server's file, its size and date as the server keeps
// them, not the bytes sent: the servers keep the lines with LF, proftpd and pure-ftpd telling it by
// MLST, vsftpd (converting text uploads here) by SIZE.
TEST_F(SessionPut, AfterATextUploadTheListedItemIsTheServersFile) {
    ScopedPreference<bool> dates(DontPreserveDates, true);
    const std::string local = TestSupport::MakeTemporaryFolder("stored-size-local");
    const std::string text = "Lines that the server\r\nmay keep with LF\r\n";
    TestSupport::WriteWholeFile(local + "/notes.txt", text);
    int index = 240;
    for (const Kind kind : {Kind::Proftpd, Kind::PureFtpd, Kind::Vsftpd}) {
        SCOPED_TRACE(KindLabel(kind));
        const std::string root = TestSupport::MakeTemporaryFolder("stored-size-root");
        // pure-ftpd's login is nobody's when the tests run as root.
        ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
        const Server server(kind, root, true, SSHServer::Options(), {"ascii_upload_enable=YES"});
        if (!Runs(server, kind))
            continue;
        ASSERT_NE(server.Port(), 0) << server.Problem();
        TransferWindow* w = Connected(server, index++);
        ASSERT_EQ(Put(w, server, local + "/notes.txt", "notes.txt", Formats(kText, kText)), noErr);
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        ASSERT_TRUE(mInterface->errors.empty());
        struct stat stored;
        ASSERT_EQ(stat((root + "/notes.txt").c_str(), &stored), 0);
        EXPECT_EQ(SInt64(stored.st_size), SInt64(text.size()) - 2); // the CRs went
        const CodedFFname listed = Listed(w, "notes.txt");
        EXPECT_EQ(listed.size, SInt64(stored.st_size));
        EXPECT_EQ(listed.ldate, SInt64(stored.st_mtime) + kMacSecondsOfUnixEpoch);
    }
}

TEST_F(SessionPut, UniqueNamesAreTheServersAndANameWithALineEndGoesNowhere) {
    const std::string local = TestSupport::MakeTemporaryFolder("names-local");
    TestSupport::WriteWholeFile(local + "/report.txt", "first");
    int index = 132;
    // Only vsftpd serves it; sshd serves a folder of its own.
    const std::string root = TestSupport::MakeTemporaryFolder("names-root");
    ForEachServer({Kind::Vsftpd, Kind::SFTP}, root, [&](Kind, const Server& server) {
        TransferWindow* w = Connected(server, index++);
        const std::string served = Served(server, root);
        TestSupport::WriteWholeFile(served + "/report.txt", "kept");
        ASSERT_EQ(Put(w, server, local + "/report.txt", "report.txt", Formats(kText, kRaw, true)), noErr);
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        ASSERT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        // The file that was there stays; the upload went under the name the server chose, which the
        // window reports and lists.
        EXPECT_EQ(TestSupport::ReadWholeFile(served + "/report.txt"), "kept");
        const std::string chosen = w->command.cur_name.name;
        EXPECT_NE(chosen, "report.txt");
        EXPECT_EQ(TestSupport::ReadWholeFile(served + "/" + chosen), "first");
        EXPECT_EQ(std::string(Listed(w, chosen).name), chosen);

        // A remote name with a line end in it would end the command early: nothing is sent.
        const std::vector<std::string> before = TestSupport::FolderEntries(served);
        EXPECT_EQ(Put(w, server, local + "/report.txt", "x\r\nDELE report.txt"), kNameHoldsLineBreakErr);
        EXPECT_EQ(Put(w, server, local + "/report.txt", "x\ny"), kNameHoldsLineBreakErr);
        // A name typed in the Put panel is the file's name: its "/" would put it in another folder.
        EXPECT_EQ(Put(w, server, local + "/report.txt", "elsewhere/report.txt",
                      Formats(kText, kRaw) | kTypedNamesFlag),
                  kNameHoldsLineBreakErr);
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        EXPECT_EQ(TestSupport::FolderEntries(served), before);
    });
}

// The scripted connection: it takes blocks while it has room; a stalled one has none after the
// first, and a full one says at once that the server has the whole file.
class ScriptedStore : public ScriptedRetrieve {
public:
    DomainError ftp_store_setup(const StoreRequest& request, StoreSetupResult* result) override {
        stored.clear();
        setups.push_back(request.path);
        result->offset = request.resume ? sServerHolds : 0;
        if (sComplete) {
            result->offset = sServerHolds;
            return kFTPUploadCompleteError;
        }
        return kNoError;
    }
    bool ftp_can_write() override { return !sStalls || stored.empty(); }
    long ftp_bytes_in_flight() override { return sStalls ? 65536 : 0; }
    DomainError ftp_store(const StoreBlock& block, StoreResult* result) override {
        stored.append(block.data ? block.data : "", size_t(block.length));
        result->stored_name.clear();
        if (sStalls)
            return kPending;
        return block.final ? kNoError : kPending;
    }
    std::string stored;
    std::vector<std::string> setups;
    static inline bool sComplete = false;
    static inline SInt64 sServerHolds = 0;
};

class SessionPutScripted : public ScriptedRetrieveTest {
protected:
    void SetUp() override {
        ScriptedRetrieveTest::SetUp();
        SetProtocolObjectFactory([](TransferWindow*) -> GFTP* { return new ScriptedStore; });
        ScriptedStore::sComplete = false;
        ScriptedStore::sServerHolds = 0;
        mLocal = TestSupport::MakeTemporaryFolder("scripted-put");
        TestSupport::WriteWholeFile(mLocal + "/data.bin", std::string(300000, 'q'));
    }
    OSStatus Put(TransferWindow* w, UInt64 flags = Formats(kText, kRaw)) {
        // Connected first, as the windows are when they put.
        if (Command(CMD_REFRESH, w, {}) != noErr || !RunUntilDone(w))
            return -1;
        ItemAccessSpecConstOptionalPtr location = boost::make_shared<ItemAccessSpec>(
            RemoteItemSpec::TryCreateFromURL("ftp://u:pw@ftp.example.org/",
                                             Utilities::TextEncodingList(Utilities::encodingUTF8),
                                             SecurityOptionsOptionalPtr(), {}),
            SessionOptions());
        return PutOne(w, location, mLocal + "/data.bin", "data.bin", flags);
    }
    static ScriptedStore& Object(TransferWindow* w) {
        return *static_cast<ScriptedStore*>(w->connection.gftp);
    }
    std::string mLocal;
};

TEST_F(SessionPutScripted, AStalledServerFailsAfterTheStallTimeOut) {
    ScopedPreference<unsigned int> stall(StallTimeout, 30u);
    // Without the automatic retry, which would try the stalled server again.
    ScopedPreference<bool> noRetry(DisableAutoRetry, true);
    ScriptedRetrieve::sStalls = true;
    TestTicks ticks(1000);
    TransferWindow* w = NewWindow(140);
    ASSERT_EQ(Put(w), noErr);
    ASSERT_TRUE(RunUntil([w] { return w->quarn_state == PUT_SENDING && !Object(w).stored.empty(); }));
    ticks.Advance(30 * 60 - 1);
    PollTransferWindow(w);
    EXPECT_EQ(w->quarn_state, PUT_SENDING);
    EXPECT_TRUE(mInterface->errors.empty());
    ticks.Advance(1);
    PollTransferWindow(w);
    ASSERT_TRUE(RunUntil([this] { return !mInterface->errors.empty(); }));
    EXPECT_EQ(mInterface->errors[0], DomainError(2, -30036));
    ASSERT_TRUE(RunUntil([w] { return !w->command.request.cmd && w->quarn_state == IDLE; }))
        << quarn_state_name(w->quarn_state);
    // The local file was closed: the uploader holds no fork.
    ASSERT_NE(w->progress.uploader, nullptr);
    EXPECT_EQ(w->progress.uploader->fork, 0);
}

TEST_F(SessionPutScripted, AServerHoldingTheWholeFileEndsTheUploadAsDone) {
    ScriptedStore::sComplete = true;
    ScriptedStore::sServerHolds = 300000;
    TransferWindow* w = NewWindow(141);
    const size_t before = GetTranscriptWindow().Text().size();
    ASSERT_EQ(Put(w, Formats(kText, kRaw, false, true)), noErr);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    EXPECT_TRUE(mInterface->errors.empty());
    EXPECT_TRUE(Object(w).stored.empty());
    EXPECT_EQ(w->command.cur_name.size, 300000);
    EXPECT_NE(GetTranscriptWindow().Text().find(
                  "Successful upload of data.bin (declared successful because all 300000 bytes are present)",
                  before),
              std::string::npos);
}

TEST_F(SessionPutScripted, AResumeThatFindsMoreOnTheServerFails) {
    ScriptedStore::sServerHolds = 400000;
    TransferWindow* w = NewWindow(142);
    ASSERT_EQ(Put(w, Formats(kText, kRaw, false, true)), noErr);
    ASSERT_TRUE(RunUntil([this] { return !mInterface->errors.empty(); }));
    EXPECT_EQ(mInterface->errors[0], DomainError::MacOS(kServerHoldsMoreThanFileErr));
    // The store was opened for the resume and is not to be trusted further: the connection goes.
    ASSERT_TRUE(RunUntil([w] { return !w->command.request.cmd && w->quarn_state == IDLE_DISC; }))
        << quarn_state_name(w->quarn_state);
    EXPECT_EQ(w->progress.uploader->fork, 0);
}

TEST_F(SessionPutScripted, ARawFileGoesWholeAndIsListed) {
    TransferWindow* w = NewWindow(143);
    ASSERT_EQ(Put(w), noErr);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    EXPECT_TRUE(mInterface->errors.empty());
    EXPECT_EQ(Object(w).setups, std::vector<std::string>{"data.bin"});
    EXPECT_TRUE(Object(w).stored == std::string(300000, 'q'));
    EXPECT_EQ(w->command.cur_name.size, 300000);
    EXPECT_EQ(w->progress.uploader->fork, 0);
}

} // namespace
