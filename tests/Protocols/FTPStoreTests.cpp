// FTP uploads and aborts: against a vsftpd of the test's own with a writable folder (plain and
// over TLS), and against the scripted server for the replies that vsftpd never gives.
#include "tests/Protocols/FTPTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <sstream>

#include "Protocols/CodedFFname.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "tests/Protocols/StoreCalls.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTicks.h"

using namespace FTPTest;

namespace {

constexpr SInt64 kGibibyte = SInt64(1) << 30;

SInt64 FileSize(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? SInt64(status.st_size) : -1;
}

std::string RandomBytes(size_t count, uint64_t seed) {
    std::string bytes(count, '\0');
    ByteSource(seed).Fill(&bytes[0], count);
    return bytes;
}

DomainError StoreBytes(Engine& engine, const std::string& bytes, Stored* stored, UInt32 permissions = 0,
                       SInt64 modtime = 0) {
    size_t at = 0;
    return Store(
        engine, SInt64(bytes.size()),
        [&](char* out, size_t count) {
            std::memcpy(out, bytes.data() + at, count);
            at += count;
        },
        stored, permissions, modtime);
}

// An empty file and one of a gibibyte stored and compared with what the server wrote; the engine
// never holds more than two blocks, whatever the size.
void StoresEmptyAndLargeFiles(Engine& engine, const std::string& root) {
    for (const SInt64 size : {SInt64(0), kGibibyte}) {
        const std::string name = "upload-" + std::to_string(size) + ".bin";
        SInt64 offset = -1;
        ASSERT_EQ(StoreSetup(engine, name.c_str(), false, false, size, &offset), kNoError)
            << engine.ftp.reply_text;
        EXPECT_EQ(offset, 0);
        ByteSource source(uint64_t(size) + 7);
        Sha256 sent;
        Stored stored;
        ASSERT_EQ(Store(
                      engine, size,
                      [&](char* out, size_t count) {
                          source.Fill(out, count);
                          sent.Add(out, count);
                      },
                      &stored, 0, 0, 120s),
                  kNoError)
            << engine.ftp.reply_text;
        EXPECT_EQ(FileSize(root + "/" + name), size);
        EXPECT_EQ(FileSha256(root + "/" + name), sent.Hex());
        EXPECT_LE(stored.most_in_flight, long(2 * kBlock));
        unlink((root + "/" + name).c_str());
    }
}

class PassiveGuard {
public:
    PassiveGuard() { PreferPassiveMode.Set(true); }
    ~PassiveGuard() { PreferPassiveMode.Set(true); }
};

// A connected engine of the scripted server, passive without EPSV and without a history.
void Prepare(Engine& engine, ScriptedServer& server) {
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    engine.ftp.ftp_reset_data_connection_logic();
    engine.ftp.use_epsv = false;
}

// The far end of one data connection, keeping all it receives.
class DataSink {
public:
    // reset: nothing is read, and the connection is reset once Reset() is called.
    explicit DataSink(bool reset = false)
        : mResetAsked(mReset.get_future().share()), mPeer([this, reset](int socket) {
              if (reset) {
                  mResetAsked.wait();
                  const linger abort{1, 0};
                  setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
              }
              const std::vector<uint8_t> bytes = reset ? std::vector<uint8_t>{} : StreamTest::ReadAll(socket);
              mReceived.assign(bytes.begin(), bytes.end());
              mDone = true;
              StreamTest::Loop().Post([] {}); // wakes a test waiting for the end
          }) {}
    uint16_t Port() const { return mPeer.Port(); }
    // What came, once the connection has ended.
    std::string Received() {
        EXPECT_TRUE(StreamTest::RunUntil([&] { return mDone.load(); }));
        return mDone ? mReceived : "<unfinished>";
    }
    // Resets the accepted connection, and returns once the reset has gone.
    bool Reset() {
        Ask();
        return StreamTest::RunUntil([&] { return mPeer.Finished(); });
    }
    ~DataSink() { Ask(); }

private:
    void Ask() {
        if (!mAsked.exchange(true))
            mReset.set_value();
    }
    std::string mReceived;
    std::atomic<bool> mDone{false}, mAsked{false};
    std::promise<void> mReset;
    std::shared_future<void> mResetAsked;
    StreamTest::ThreadPeer mPeer;
};

std::vector<std::string> WritableTLSArguments(const std::string& certificate, const std::string& key) {
    return {certificate,
            key,
            "require_ssl_reuse=YES",
            "force_anon_logins_ssl=YES",
            "force_anon_data_ssl=YES",
            "write_enable=YES",
            "anon_upload_enable=YES",
            "anon_other_write_enable=YES",
            "anon_umask=022",
            "allow_writeable_chroot=YES"};
}

// A vsftpd with a writable folder of the test's own (root) and an engine logged in to it.
class FTPStoreOnVsftpd : public ::testing::Test {
protected:
    void SetUp() override {
        root = TestSupport::MakeTemporaryFolder("ftp-store");
        server.reset(new Vsftpd(root));
        if (server->Missing())
            GTEST_SKIP() << "vsftpd is not installed";
        ASSERT_NE(server->Port(), 0) << server->Problem();
        ASSERT_EQ(OpenAnonymous(engine, server->Port()), kNoError);
    }

    std::string root;
    std::unique_ptr<Vsftpd> server;
    Engine engine;
};

} // namespace

TEST_F(FTPStoreOnVsftpd, StoresEmptyAndLargeFilesByteIdentical) {
    StoresEmptyAndLargeFiles(engine, root);
}

TEST(FTPStore, StoresEmptyAndLargeFilesByteIdenticalOverTLS) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftps-store-large");
    std::string certificate, key;
    if (!MakeTestCertificate(&certificate, &key))
        GTEST_SKIP() << "openssl could not make the test certificate";
    TrustTestCertificate(certificate);
    Vsftpd server(root, "vsftpd-tls.py", WritableTLSArguments(certificate, key));
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;
    ASSERT_EQ(OpenAnonymous(engine, server.Port(), LegacyAuthMethod::TLS), kNoError);
    ASSERT_TRUE(engine.ftp.ftp_data_protected());
    StoresEmptyAndLargeFiles(engine, root);
}

// A resumed upload sends from the server's size on (REST) and completes the partial file; asked
// again, the server's whole file ends the set-up at once.
TEST_F(FTPStoreOnVsftpd, AResumedUploadCompletesThePartialFile) {
    const std::string contents = RandomBytes(3 * 1024 * 1024 + 5, 99);
    const SInt64 partial = 1234567;
    TestSupport::WriteWholeFile(root + "/part.bin", contents.substr(0, size_t(partial)));
    SInt64 offset = -1;
    ASSERT_EQ(
        StoreSetup(engine, "part.bin", false, true, SInt64(contents.size()), &offset, BytesOf(contents)),
        kNoError)
        << engine.ftp.reply_text;
    ASSERT_EQ(offset, partial);
    Stored stored;
    ASSERT_EQ(StoreBytes(engine, contents.substr(size_t(offset)), &stored), kNoError)
        << engine.ftp.reply_text;
    EXPECT_TRUE(TestSupport::ReadWholeFile(root + "/part.bin") == contents);
    EXPECT_NE(TranscriptText().find("REST 1234567\n"), std::string::npos);

    EXPECT_EQ(
        StoreSetup(engine, "part.bin", false, true, SInt64(contents.size()), &offset, BytesOf(contents)),
        kFTPUploadCompleteError);
    EXPECT_EQ(offset, SInt64(contents.size()));
}

// A resume goes on only where the server's copy is the start of the local file, which the engine
// reads back (REST and RETR of its last bytes) before it sends anything: a copy that differs, or
// holds more than the file, is refused without a STOR and stays as it was; one as long as the file
// and the same is complete.
TEST_F(FTPStoreOnVsftpd, AResumeGoesOnOnlyWhereTheServersCopyIsTheStartOfTheFile) {
    for (const ResumeCheckCase& c : ResumeCheckCases(kFTPUploadCompleteError)) {
        SCOPED_TRACE(c.name);
        TestSupport::WriteWholeFile(root + "/resume-test.txt", c.server);
        const size_t before = TranscriptText().size();
        SInt64 offset = -1;
        EXPECT_EQ(StoreSetup(engine, "resume-test.txt", false, true, SInt64(c.local.size()), &offset,
                             BytesOf(c.local)),
                  c.result)
            << engine.ftp.reply_text;
        EXPECT_EQ(offset, c.result == kFTPUploadCompleteError ? SInt64(c.local.size()) : 0);
        const std::string said = TranscriptText().substr(before);
        // A longer copy needs no reading back.
        EXPECT_EQ(said.find("RETR resume-test.txt\n") != std::string::npos,
                  c.result != kResumeServerHoldsMoreError)
            << said;
        EXPECT_EQ(said.find("STOR "), std::string::npos) << said;
        EXPECT_TRUE(TestSupport::ReadWholeFile(root + "/resume-test.txt") == c.server);
    }
    // The connection goes on.
    SInt64 size = -1;
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_size("resume-test.txt", &size); }), kNoError);
    EXPECT_EQ(size, 100);
}

// STOU: the name that vsftpd gives in its "150 FILE:" reply is the stored name, and the file
// asked for stays as it was.
TEST_F(FTPStoreOnVsftpd, AUniqueUploadReportsTheServersName) {
    TestSupport::WriteWholeFile(root + "/up.bin", "old");
    SInt64 offset = -1;
    ASSERT_EQ(StoreSetup(engine, "up.bin", true, false, 1000, &offset), kNoError) << engine.ftp.reply_text;
    const std::string contents = RandomBytes(1000, 5);
    Stored stored;
    ASSERT_EQ(StoreBytes(engine, contents, &stored), kNoError) << engine.ftp.reply_text;
    EXPECT_EQ(stored.name, "up.bin.1");
    EXPECT_TRUE(TestSupport::ReadWholeFile(root + "/up.bin.1") == contents);
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/up.bin"), "old");
}

// After the store the file's time is set and reported; its permissions are reported unknown:
// vsftpd refuses SITE CHMOD to anonymous users, which does not fail the upload, and SIZE and MDTM,
// which give the facts where MLST is missing, do not tell them.
TEST_F(FTPStoreOnVsftpd, SetsAndReportsTheStoredFilesTimeAndPermissions) {
    SInt64 offset = -1;
    ASSERT_EQ(StoreSetup(engine, "dated.txt", false, false, 5, &offset), kNoError) << engine.ftp.reply_text;
    const SInt64 unix_time = 1600000000; // 2020-09-13 12:26:40 UTC
    Stored stored;
    ASSERT_EQ(
        StoreBytes(engine, "hello", &stored, kPermissionsKnown | 0600, kMacSecondsOfUnixEpoch + unix_time),
        kNoError)
        << engine.ftp.reply_text;
    struct stat status;
    ASSERT_EQ(stat((root + "/dated.txt").c_str(), &status), 0);
    EXPECT_EQ(SInt64(status.st_mtime), unix_time);
    EXPECT_EQ(stored.modtime, kMacSecondsOfUnixEpoch + unix_time);
    EXPECT_EQ(stored.permissions, 0u);
}

// The commands that the transcript shows after the last "STOR name": the time's and the facts'.
std::vector<std::string> CommandsAfterStore(const std::string& name) {
    const std::string text = TranscriptText();
    const std::string marker = "STOR " + name + "\n";
    const std::string::size_type at = text.rfind(marker);
    if (at == std::string::npos)
        return {"no " + marker};
    std::vector<std::string> commands;
    std::istringstream lines(text.substr(at + marker.size()));
    for (std::string line; std::getline(lines, line);)
        for (const char* word : {"MLST ", "STAT ", "SIZE ", "MDTM ", "MFMT ", "SITE "})
            if (line.compare(0, std::strlen(word), word) == 0)
                commands.push_back(line);
    return commands;
}

// Where MLST is missing (vsftpd's features leave it out, and it answers STAT by reading the whole
// folder, ever slower as it fills), the stored file's time comes from MDTM, asked only when the
// upload did not set it: MLST, STAT and SIZE never, nor MFMT, which its features leave out too.
// The time reported is the one set, else the file's on the server's disk.
TEST_F(FTPStoreOnVsftpd, TheStoredFilesTimeComesFromMdtmWhenNotSet) {
    const SInt64 set = kMacSecondsOfUnixEpoch + 1600000000; // 2020-09-13 12:26:40 UTC
    struct Case {
        const char* name;
        SInt64 modtime;
        std::vector<std::string> commands;
    } const cases[] = {
        {"first.txt", 0, {"MDTM first.txt"}},
        {"second.txt", 0, {"MDTM second.txt"}},
        {"dated.txt", set, {"MDTM 20200913122640 dated.txt"}},
        {"dated2.txt", set, {"MDTM 20200913122640 dated2.txt"}},
    };
    // The data after STOR's first reply: whether it went before it (and is then checked by SIZE,
    // once) depends on whether the data connection was seen up before that reply came.
    engine.ftp.test_server_shown().store_early_refused = true;
    for (const Case& c : cases) {
        SInt64 offset = -1;
        ASSERT_EQ(StoreSetup(engine, c.name, false, false, 7, &offset), kNoError) << engine.ftp.reply_text;
        Stored stored;
        ASSERT_EQ(StoreBytes(engine, "seven b", &stored, 0, c.modtime), kNoError) << engine.ftp.reply_text;
        // A time set once its form is known is answered to the next command.
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_noop(); }), kNoError) << c.name;
        EXPECT_EQ(CommandsAfterStore(c.name), c.commands) << c.name;
        struct stat status;
        ASSERT_EQ(stat((root + "/" + c.name).c_str(), &status), 0);
        EXPECT_EQ(stored.modtime, kMacSecondsOfUnixEpoch + SInt64(status.st_mtime)) << c.name;
        if (c.modtime) {
            EXPECT_EQ(stored.modtime, c.modtime) << c.name;
        }
        EXPECT_EQ(stored.permissions, 0u) << c.name;
        EXPECT_EQ(FileSize(root + "/" + c.name), 7) << c.name;
    }
}

// ABOR ends a retrieval and an upload that are under way, and the connection goes on with the
// next command.
TEST_F(FTPStoreOnVsftpd, AbortEndsARunningRetrievalAndUpload) {
    {
        const int file = open((root + "/big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0);
        ASSERT_EQ(ftruncate(file, kGibibyte), 0);
        close(file);
    }

    std::vector<char> buffer(65536);
    SInt64 received = 0;
    RetrieveRequest request;
    request.path = "big.bin";
    request.buffer = buffer.data();
    request.room = SInt64(buffer.size());
    ASSERT_EQ(engine.Run([&] {
        RetrieveResult told;
        const DomainError result = engine.ftp.ftp_retrieve(request, &told);
        received += told.count;
        // Stopped as soon as data flows.
        return result.IsPending() && received > 0 ? kNoError : result;
    }),
              kNoError);
    ASSERT_GT(received, 0);
    ASSERT_LT(received, kGibibyte);
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_abort(); }), kNoError) << engine.ftp.reply_text;
    SInt64 size = -1;
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_size("big.bin", &size); }), kNoError);
    EXPECT_EQ(size, kGibibyte);

    SInt64 offset = -1;
    ASSERT_EQ(StoreSetup(engine, "cut.bin", false, false, kGibibyte, &offset), kNoError)
        << engine.ftp.reply_text;
    ByteSource source(3);
    int blocks = 0;
    ASSERT_EQ(engine.Run([&] {
        if (!engine.ftp.ftp_can_write())
            return kPending;
        std::vector<char> block(kBlock);
        source.Fill(block.data(), block.size());
        UInt32 permissions = 0;
        SInt64 modtime = 0;
        char name[256];
        const DomainError result = StoreCalls::Store(engine.ftp, block.data(), long(block.size()), 0, false,
                                                     name, sizeof name, &permissions, 0, &modtime);
        return result.IsPending() && ++blocks == 3 ? kNoError : result;
    }),
              kNoError);
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_abort(); }), kNoError) << engine.ftp.reply_text;
    size = -1;
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_size("cut.bin", &size); }), kNoError);
    EXPECT_LE(size, SInt64(3 * kBlock));
}

// An ABOR that no reply answers within 15 seconds ends with the connection taken for closed; the
// interrupt sequence goes before it.
TEST(FTPStore, AnAbortWithoutAReplyGivesUpAfterFifteenSeconds) {
    ScriptedServer server("220 ready\r\n", {ScriptedServer::kSilent});
    Engine engine;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    TestTicks ticks(5000);
    EXPECT_EQ(engine.ftp.ftp_abort(), kPending);
    ASSERT_TRUE(server.WaitForCommands(1));
    const std::string command = server.Commands()[0];
    EXPECT_EQ(command.substr(0, 2), "\xff\xf4");
    EXPECT_EQ(command.substr(command.size() - 4), "ABOR");
    ticks.Set(5000 + 899);
    EXPECT_EQ(engine.ftp.ftp_abort(), kPending);
    ticks.Set(5000 + 900);
    EXPECT_EQ(engine.ftp.ftp_abort(), kFTPConnectionClosedError);
    server.Hangup();
}

// Unique names and resuming exclude each other, and a resume needs a plain binary transfer:
// refused before anything is sent.
TEST(FTPStore, RefusesAUniqueOrNonBinaryResume) {
    ScriptedServer server("220 ready\r\n", {});
    Engine engine;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    struct Case {
        bool binary, macbinary, unique;
    } const cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    for (const Case& c : cases) {
        SInt64 offset = -1;
        EXPECT_EQ(StoreCalls::SetUp(engine.ftp, "f", c.binary, c.macbinary, c.unique, true, 10,
                                    BytesOf("0123456789"), &offset),
                  DomainError::MacOS(paramErr));
    }
    EXPECT_TRUE(server.Commands().empty());
}

// The replies to STOR that end the upload, in the set-up or as the final reply.
TEST(FTPStore, RefusalsOfTheUploadGiveTheirErrors) {
    PassiveGuard guard;
    struct Case {
        const char* reply;
        DomainError setup;
        DomainError store;
    } const cases[] = {
        {"552 Quota exceeded\r\n", kFTPFileTooLargeError, kNoError},
        {"553 Filename (accept) refused\r\n", kFTPNameRefusedError, kNoError},
        {"553 Could not create file.\r\n", kFTPReplyError, kNoError},
        {"553 Not allowed\r\n", kFTPPermissionError, kNoError},
        {"532 Need account for storing files\r\n", kFTPPermissionError, kNoError},
        {"452 Insufficient storage\r\n", kFTPDataTransferError, kNoError},
        {"150 Go ahead\r\n552 Exceeded storage allocation\r\n", kNoError, kFTPFileTooLargeError},
        {"150 Go ahead\r\n451 Local error\r\n", kNoError, kFTPReplyError},
    };
    for (const Case& c : cases) {
        DataSink sink;
        ScriptedServer server("220 ready\r\n", {"200 Type set\r\n", PassiveReply(sink.Port()), c.reply});
        Engine engine;
        Prepare(engine, server);
        SInt64 offset = -1;
        EXPECT_EQ(StoreSetup(engine, "f", false, false, 4, &offset), c.setup) << c.reply;
        if (c.setup)
            continue;
        Stored stored;
        EXPECT_EQ(StoreBytes(engine, "data", &stored), c.store) << c.reply;
        EXPECT_EQ(sink.Received(), "data");
    }
}

// The name of a unique upload from the final reply where the preliminary one did not tell it;
// the permissions are then set on that name.
TEST(FTPStore, TheStoredNameOfAUniqueUploadComesFromTheReplies) {
    PassiveGuard guard;
    struct Case {
        const char* replies;
        const char* name;
    } const cases[] = {
        {"150 Opening\r\n226 Transfer complete (unique file name: up.3)\r\n", "up.3"},
        {"150 Opening\r\n226 Transfer complete (unique file name:up up.4)\r\n", "up.4"},
        {"150 Opening\r\n226 Stored as \"/pub/files/up.5\"\r\n", "up.5"},
        {"150 Opening\r\n226 up.6-2 stored\r\n", "up.6-2"},
        {"150 FILE: up.7\r\n226 Transfer complete.\r\n", "up.7"},
        {"150 Opening\r\n226 Transfer complete.\r\n", ""},
    };
    for (const Case& c : cases) {
        const std::string target = c.name[0] ? c.name : "up";
        DataSink sink;
        ScriptedServer server("220 ready\r\n", {"200 Type set\r\n", PassiveReply(sink.Port()), c.replies,
                                                "200 SITE CHMOD command ok.\r\n", "500 Unknown command\r\n",
                                                "213 20200913122640\r\n"});
        Engine engine;
        Prepare(engine, server);
        SInt64 offset = -1;
        ASSERT_EQ(StoreSetup(engine, "up", true, false, 4, &offset), kNoError) << c.replies;
        Stored stored;
        ASSERT_EQ(StoreBytes(engine, "data", &stored, kPermissionsKnown | 0640), kNoError) << c.replies;
        EXPECT_EQ(stored.name, c.name) << c.replies;
        EXPECT_EQ(stored.permissions, kPermissionsKnown | 0640);
        EXPECT_EQ(sink.Received(), "data");
        const std::vector<std::string> expected{
            "TYPE I", "PASV", "STOU up", "SITE CHMOD 640 " + target, "MLST " + target, "MDTM " + target};
        EXPECT_EQ(server.Commands(), expected) << c.replies;
    }
}

// Once the server has accepted a form of setting a file's time, an upload's time goes without a
// wait for its reply: the upload ends at once, and the next command reads that reply first and then
// its own. The server here answers the second file's time only when the next command has come, in
// one write with that command's reply; a refusal of the time fails nothing.
TEST(FTPStore, AnUploadsTimeGoesAheadAndItsReplyIsReadBeforeTheNextCommands) {
    PassiveGuard guard;
    const SInt64 date = kMacSecondsOfUnixEpoch + 1600000000; // 2020-09-13 12:26:40 UTC
    for (const char* time_reply : {"213 Modify=20200913122640; b\r\n", "550 Not allowed\r\n"}) {
        DataSink a, b;
        ScriptedServer server("220 ready\r\n",
                              {"200 Type set\r\n", PassiveReply(a.Port()),
                               "150 Go ahead\r\n226 Transfer complete\r\n", "500 MFMT unknown\r\n",
                               "213 Modify=20200913122640; a\r\n", "500 MLST unknown\r\n",
                               PassiveReply(b.Port()), "150 Go ahead\r\n226 Transfer complete\r\n", "",
                               std::string(time_reply) + "257 \"/\"\r\n"});
        Engine engine;
        Prepare(engine, server);
        // The data after STOR's first reply: whether it would go before it (and be checked by
        // SIZE, once) depends on whether the data connection was seen up before that reply came.
        engine.ftp.test_server_shown().store_early_refused = true;
        for (const char* name : {"a", "b"}) {
            SInt64 offset = -1;
            ASSERT_EQ(StoreSetup(engine, name, false, false, 4, &offset), kNoError) << name << time_reply;
            Stored stored;
            ASSERT_EQ(StoreBytes(engine, name[0] == 'a' ? "aaaa" : "bbbb", &stored, 0, date), kNoError)
                << name << time_reply;
            // The first time's reply was awaited: it was set.
            if (name[0] == 'a') {
                EXPECT_EQ(stored.modtime, date);
            }
        }
        EXPECT_EQ(a.Received(), "aaaa");
        EXPECT_EQ(b.Received(), "bbbb");
        // The second time's reply is still due: the next command reads it, then its own.
        EXPECT_EQ(engine.ftp.replies_ahead(), 1u);
        char folder[256];
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_pwd(folder, sizeof folder); }), kNoError)
            << time_reply;
        EXPECT_STREQ(folder, "/");
        EXPECT_EQ(engine.ftp.replies_ahead(), 0u);
        const std::vector<std::string> expected{
            "TYPE I", "PASV", "STOR a", "MFMT 20200913122640 a", "MDTM 20200913122640 a",
            "MLST a", "PASV", "STOR b", "MDTM 20200913122640 b", "PWD"};
        EXPECT_EQ(server.Commands(), expected) << time_reply;
    }
}

// An upload walk's next data connection and the file's time are asked for behind the upload, once
// the time's form is known, and the stored file's MLST with them where MLST worked before (nothing
// else then comes between the passive command and the next STOR): they go once the data is all
// sent and the server has closed the data connection, before the final reply, which the server
// here sends only once they have come (a client that waited for it first would wait for ever). The
// stored file's facts come from the MLST's reply behind. The next upload takes the passive reply
// that came and sends its STOR alone; the walk's last file asks for none.
TEST(FTPStore, AWalksNextDataConnectionAndTheTimeGoBehindTheUpload) {
    PassiveGuard guard;
    const SInt64 date = kMacSecondsOfUnixEpoch + 1600000000; // 2020-09-13 12:26:40 UTC
    const auto facts = [](const char* name, const char* mode) {
        return std::string("250-Start\r\n type=file;size=4;modify=20200913122640;UNIX.mode=") + mode + "; " +
               name + "\r\n250 End\r\n";
    };
    for (const bool mlst : {false, true}) {
        SCOPED_TRACE(mlst ? "MLST known" : "MLST refused");
        DataSink a, b, c;
        // MLST refused: TYPE I, PASV, STOR a, MFMT a, MLST a, PASV, STOR b, MFMT b, PASV, STOR c,
        // MFMT c, PWD. MLST known: each MFMT followed by its MLST.
        std::vector<std::string> replies{"200 Type set\r\n",
                                         PassiveReply(a.Port()),
                                         "150 Go ahead\r\n226 Transfer complete\r\n",
                                         "213 Modify=20200913122640; a\r\n",
                                         mlst ? facts("a", "0600") : "500 MLST unknown\r\n",
                                         PassiveReply(b.Port())};
        if (mlst)
            replies.insert(replies.end(), {"150 Go ahead\r\n226 Transfer complete\r\n", "", "",
                                           "213 Modify=20200913122640; b\r\n" + facts("b", "0640") +
                                               PassiveReply(c.Port())});
        else
            replies.insert(replies.end(), {"150 Go ahead\r\n", "",
                                           "226 Transfer complete\r\n213 Modify=20200913122640; b\r\n" +
                                               PassiveReply(c.Port())});
        replies.insert(replies.end(), {"150 Go ahead\r\n226 Transfer complete\r\n", ""});
        if (mlst)
            replies.insert(replies.end(),
                           {"213 Modify=20200913122640; c\r\n" + facts("c", "0604"), "257 \"/\"\r\n"});
        else
            replies.push_back("213 Modify=20200913122640; c\r\n257 \"/\"\r\n");
        ScriptedServer server("220 ready\r\n", replies);
        Engine engine;
        Prepare(engine, server);
        // The data after STOR's first reply, whatever the race between it and the connect.
        engine.ftp.test_server_shown().store_early_refused = true;
        const char* const names[] = {"a", "b", "c"};
        const UInt32 modes[] = {0600, 0640, 0604};
        for (size_t at = 0; at < 3; ++at) {
            SCOPED_TRACE(names[at]);
            SInt64 offset = -1;
            ASSERT_EQ(StoreSetup(engine, names[at], false, false, 4, &offset), kNoError)
                << engine.ftp.reply_text;
            engine.ftp.ftp_store_next(at + 1 < 3 ? names[at + 1] : "");
            Stored stored;
            ASSERT_EQ(StoreBytes(engine, std::string(4, names[at][0]), &stored, 0, date), kNoError)
                << engine.ftp.reply_text;
            EXPECT_EQ(stored.modtime, date);
            if (mlst) {
                EXPECT_GE(stored.permissions, kPermissionsKnown);
                EXPECT_EQ(stored.permissions & 0777, modes[at]);
            }
        }
        EXPECT_EQ(a.Received(), "aaaa");
        EXPECT_EQ(b.Received(), "bbbb");
        EXPECT_EQ(c.Received(), "cccc");
        char folder[256];
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_pwd(folder, sizeof folder); }), kNoError);
        EXPECT_STREQ(folder, "/");
        EXPECT_EQ(engine.ftp.replies_outstanding(), 0);
        std::vector<std::string> expected{"TYPE I", "PASV", "STOR a", "MFMT 20200913122640 a",
                                          "MLST a", "PASV", "STOR b", "MFMT 20200913122640 b"};
        if (mlst)
            expected.push_back("MLST b");
        expected.insert(expected.end(), {"PASV", "STOR c", "MFMT 20200913122640 c"});
        if (mlst)
            expected.push_back("MLST c");
        expected.push_back("PWD");
        EXPECT_EQ(server.Commands(), expected);
    }
}

// Once the server has taken an upload on the connection, a small file's data goes as soon as its
// data connection is up, before STOR's first reply: the setup ends while the server still holds
// that reply (a client that waited for it would wait for ever), and the upload reads it before
// the final one. The connection's first such upload is checked by its size: a server that kept
// fewer bytes fails it, and later uploads wait for the first reply. A refusal of the file in that
// reply's place fails that file alone, with a refusal's own error, also where the server reset the
// data connection the data went on; a failure of the transfer there (which the setup would have
// tried again) also sends later files' data after the reply. The connection goes on. The first upload waits
// for its first reply, as does a file of a size not known.
TEST(FTPStore, ASmallFilesDataGoesBeforeTheFirstReplyOnceTheServerTookAnUpload) {
    PassiveGuard guard;
    const std::string stored = "150 Go ahead\r\n226 Transfer complete\r\n";
    struct Case {
        std::string second_reply; // to the second STOR, held until the setup has ended when early
        const char* size_reply;   // to the SIZE that checks it, if any
        DomainError store;
        SInt64 size;        // the second file's, as the setup is told
        bool early;         // its data goes before the first reply
        bool refused_after; // later files' data waits for the first reply
        bool reset = false; // the server resets the second data connection at once
    } const cases[] = {
        {stored, "213 4\r\n", kNoError, 4, true, false},
        {stored, "213 2\r\n", kFTPDataTransferError, 4, true, true},
        {"553 Could not create file.\r\n", nullptr, kFTPReplyError, 4, true, false},
        {"553 Permission denied.\r\n", nullptr, kFTPPermissionError, 4, true, false},
        {"553 Permission denied.\r\n", nullptr, kFTPPermissionError, 4, true, false, true},
        {"425 Can't open data connection.\r\n", nullptr, kFTPReplyError, 4, true, true},
        {stored, nullptr, kNoError, -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.second_reply + (c.size_reply ? c.size_reply : "") + std::to_string(c.size) +
                     (c.reset ? " reset" : ""));
        DataSink a, b(c.reset);
        std::vector<std::string> replies{"200 Type set\r\n",
                                         PassiveReply(a.Port()),
                                         stored,
                                         "500 MLST unknown\r\n",
                                         "213 20200913122640\r\n",
                                         PassiveReply(b.Port()),
                                         (c.early ? ScriptedServer::kHold : "") + c.second_reply};
        std::vector<std::string> expected{"TYPE I", "PASV", "STOR a", "MLST a", "MDTM a", "PASV", "STOR b"};
        if (c.size_reply) {
            replies.push_back(c.size_reply);
            expected.push_back("SIZE b");
        }
        if (!c.store) {
            replies.push_back("213 20200913122640\r\n");
            expected.push_back("MDTM b");
        }
        replies.push_back("257 \"/\"\r\n");
        expected.push_back("PWD");
        ScriptedServer server("220 ready\r\n", replies);
        Engine engine;
        Prepare(engine, server);
        SInt64 offset = -1;
        ASSERT_EQ(StoreSetup(engine, "a", false, false, 4, &offset), kNoError) << engine.ftp.reply_text;
        EXPECT_FALSE(engine.ftp.test_transfer_shown().first_reply_due);
        Stored stored_file;
        ASSERT_EQ(StoreBytes(engine, "aaaa", &stored_file), kNoError) << engine.ftp.reply_text;
        ASSERT_EQ(StoreSetup(engine, "b", false, false, c.size, &offset), kNoError) << engine.ftp.reply_text;
        EXPECT_EQ(engine.ftp.test_transfer_shown().first_reply_due, c.early);
        // The data connection reset before the data goes: its write fails before the first
        // reply is read.
        if (c.reset) {
            ASSERT_TRUE(b.Reset());
        }
        server.Release();
        EXPECT_EQ(StoreBytes(engine, "bbbb", &stored_file), c.store) << engine.ftp.reply_text;
        EXPECT_EQ(a.Received(), "aaaa");
        if (!c.store || c.size_reply) {
            EXPECT_EQ(b.Received(), "bbbb");
        }
        char folder[256];
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_pwd(folder, sizeof folder); }), kNoError);
        EXPECT_STREQ(folder, "/");
        EXPECT_EQ(server.Commands(), expected);
        EXPECT_EQ(engine.ftp.test_server_shown().store_early_refused, c.refused_after);
    }
}

// Every upload of a walk whose data went before STOR's first reply is checked against the size
// the server then tells, from the facts asked behind it: MLST where it works, else SIZE in its
// place. A server that kept 10 bytes less of the walk's third such upload (and says so) fails that
// file, and the next upload's data waits for STOR's first reply. The check costs no round trip.
TEST(FTPStore, EveryUploadWhoseDataWentEarlyIsCheckedByTheSizeTheServerTells) {
    PassiveGuard guard;
    // The engine's clock stands still: a passive reply that came ahead serves the next upload
    // however slowly a busy machine runs the test.
    TestTicks ticks(5000);
    const SInt64 date = kMacSecondsOfUnixEpoch + 1600000000; // 2020-09-13 12:26:40 UTC
    const std::string names[] = {"a", "b", "c", "d", "e"};
    const std::string stored = "150 Go ahead\r\n226 Transfer complete\r\n";
    const auto kept = [](const std::string& name) { return std::to_string(name == "d" ? 10 : 20); };
    const auto time = [](const std::string& name) { return "213 Modify=20200913122640; " + name + "\r\n"; };
    for (const bool mlst : {true, false}) {
        SCOPED_TRACE(mlst ? "MLST" : "SIZE");
        const auto facts = [&](const std::string& name) {
            return mlst ? "250-Start\r\n type=file;size=" + kept(name) +
                              ";modify=20200913122640;UNIX.mode=0644; " + name + "\r\n250 End\r\n"
                        : "213 " + kept(name) + "\r\n";
        };
        const std::string facts_command = mlst ? "MLST " : "SIZE ";
        DataSink sinks[5];
        // a: the connection's first upload, its data after the first reply; b, c and d: data early,
        // their STOR's reply held until it has come, and their time, facts and the next passive
        // command behind them; e: data after the first reply again.
        std::vector<std::string> replies{"200 Type set\r\n",
                                         PassiveReply(sinks[0].Port()),
                                         stored,
                                         time("a"),
                                         mlst ? facts("a") : "500 MLST unknown\r\n",
                                         PassiveReply(sinks[1].Port())};
        std::vector<std::string> expected{"TYPE I", "PASV", "STOR a", "MFMT 20200913122640 a",
                                          "MLST a", "PASV"};
        for (size_t at = 1; at < 4; ++at) {
            const std::string& name = names[at];
            replies.insert(replies.end(), {ScriptedServer::kHold + stored, time(name), facts(name),
                                           PassiveReply(sinks[at + 1].Port())});
            expected.insert(expected.end(),
                            {"STOR " + name, "MFMT 20200913122640 " + name, facts_command + name, "PASV"});
        }
        replies.insert(replies.end(), {stored, time("e")});
        expected.insert(expected.end(), {"STOR e", "MFMT 20200913122640 e"});
        if (mlst) {
            replies.push_back(facts("e"));
            expected.push_back("MLST e");
        }
        replies.push_back("257 \"/\"\r\n");
        expected.push_back("PWD");
        ScriptedServer server("220 ready\r\n", replies);
        Engine engine;
        Prepare(engine, server);
        EmptyTranscript();
        for (size_t at = 0; at < 5; ++at) {
            const std::string& name = names[at];
            SCOPED_TRACE(name);
            SInt64 offset = -1;
            ASSERT_EQ(StoreSetup(engine, name.c_str(), false, false, 20, &offset), kNoError)
                << engine.ftp.reply_text;
            const bool early = at >= 1 && at <= 3;
            EXPECT_EQ(engine.ftp.test_transfer_shown().first_reply_due, early);
            if (early)
                server.Release();
            engine.ftp.ftp_store_next(at + 1 < 5 ? names[at + 1].c_str() : "");
            Stored stored_file;
            EXPECT_EQ(StoreBytes(engine, std::string(20, name[0]), &stored_file, 0, date),
                      name == "d" ? kFTPDataTransferError : kNoError)
                << engine.ftp.reply_text;
            EXPECT_EQ(sinks[at].Received(), std::string(20, name[0]));
        }
        EXPECT_NE(TranscriptText().find("The server kept 10 of the 20 bytes sent before its first reply"),
                  std::string::npos);
        char folder[256];
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_pwd(folder, sizeof folder); }), kNoError);
        EXPECT_STREQ(folder, "/");
        EXPECT_EQ(server.Commands(), expected);
        EXPECT_EQ(engine.ftp.replies_outstanding(), 0);
    }
}

// A reply too many after the time set's (a server that answers MFMT twice) is taken by the next
// command due, the stored file's MLST, whose answer it cannot be: the replies are out of step, the
// connection is closed for the session to retry, the server is sent one command at a time, and no
// later command takes another's reply. The upload itself is whole (its final reply and its time
// came): the next command finds the connection closed, as with an upload alone whose facts are
// asked after it, so with a walk's whose facts are asked behind it.
TEST(FTPStore, AStrayReplyAfterTheTimeSetIsOutOfStepForTheFactsCommand) {
    PassiveGuard guard;
    TestTicks ticks(5000);                                   // the engine's clock stands still, as above
    const SInt64 date = kMacSecondsOfUnixEpoch + 1600000000; // 2020-09-13 12:26:40 UTC
    const std::string stored = "150 Go ahead\r\n226 Transfer complete\r\n";
    const auto time = [](const std::string& name) { return "213 Modify=20200913122640; " + name + "\r\n"; };
    const auto facts = [](const std::string& name) {
        return "250-Start\r\n type=file;size=4;modify=20200913122640;UNIX.mode=0644; " + name +
               "\r\n250 End\r\n";
    };
    for (const bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "behind a walk's upload" : "an upload alone");
        DataSink a, b;
        std::vector<std::string> replies{"200 Type set\r\n", PassiveReply(a.Port()), stored};
        std::vector<std::string> expected{"TYPE I", "PASV", "STOR a", "MFMT 20200913122640 a", "MLST a"};
        if (walk) {
            replies.insert(replies.end(), {time("a"), facts("a"), PassiveReply(b.Port()), stored,
                                           time("b") + "213 20200913122640\r\n", facts("b"),
                                           "227 Entering Passive Mode (127,0,0,1,1,1)\r\n"});
            expected.insert(expected.end(), {"PASV", "STOR b", "MFMT 20200913122640 b", "MLST b", "PASV"});
        } else {
            replies.insert(replies.end(), {time("a") + "213 20200913122640\r\n", facts("a")});
        }
        replies.push_back("257 \"/\" is the current folder\r\n");
        ScriptedServer server("220 ready\r\n", replies);
        Engine engine;
        Prepare(engine, server);
        // The data after STOR's first reply, whatever the race between it and the connect.
        engine.ftp.test_server_shown().store_early_refused = true;
        const std::vector<std::string> names =
            walk ? std::vector<std::string>{"a", "b"} : std::vector<std::string>{"a"};
        const std::vector<std::string> lines = TranscriptLinesWritten([&] {
            for (size_t at = 0; at < names.size(); ++at) {
                const std::string& name = names[at];
                SInt64 offset = -1;
                ASSERT_EQ(StoreSetup(engine, name.c_str(), false, false, 4, &offset), kNoError)
                    << engine.ftp.reply_text;
                // The walk goes on after b: its commands go behind b's upload.
                engine.ftp.ftp_store_next(!walk ? "" : at + 1 < names.size() ? names[at + 1].c_str() : "c");
                Stored stored_file;
                EXPECT_EQ(StoreBytes(engine, std::string(4, name[0]), &stored_file, 0, date), kNoError)
                    << engine.ftp.reply_text;
                EXPECT_EQ(stored_file.modtime, date);
            }
            // The command after the uploads: no folder named from the facts' reply.
            char folder[256] = "";
            EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_pwd(folder, sizeof folder); }),
                      kFTPConnectionClosedError);
            EXPECT_STREQ(folder, "");
        });
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "The reply 213 cannot answer MLST: the server's replies are out of step with the "
                            "commands, and the connection is closed."),
                  lines.end())
            << ::testing::PrintToString(lines);
        EXPECT_EQ(a.Received(), "aaaa");
        if (walk) {
            EXPECT_EQ(b.Received(), "bbbb");
        }
        EXPECT_FALSE(engine.ftp.ftp_connected());
        EXPECT_FALSE(engine.ftp.sends_ahead());
        FTP::forget_servers_sent_one_at_a_time();
        // The commands behind the upload went in one write, which the server may still be reading.
        EXPECT_TRUE(server.WaitForCommands(expected.size()));
        EXPECT_EQ(server.Commands(), expected);
    }
}

// The data connection of a resumed upload's read-back: the server's copy from the offset asked.
class DataSource {
public:
    explicit DataSource(std::string bytes)
        : mPeer([bytes](int socket) {
              StreamTest::SendAll(socket, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
          }) {}
    uint16_t Port() const { return mPeer.Port(); }

private:
    StreamTest::ThreadPeer mPeer;
};

// The replies to a resumed upload's read-back of a server's copy of size bytes (which it reads
// from 0, without REST): the facts, the passive reply of source, RETR's.
std::vector<std::string> ReadBackReplies(int size, const DataSource& source) {
    return {"213 20200913122640\r\n", "213 " + std::to_string(size) + "\r\n", PassiveReply(source.Port()),
            "150 Opening\r\n226 Transfer complete\r\n"};
}
const std::vector<std::string> kReadBackCommands{"MDTM f", "SIZE f", "PASV", "RETR f"};

// A server without REST (502) takes the whole file: the offset goes back to 0.
TEST(FTPStore, AResumeThatTheServerCannotRestartSendsTheWholeFile) {
    PassiveGuard guard;
    DataSink sink;
    DataSource source("01234");
    std::vector<std::string> replies{"200 Type set\r\n", "213 5\r\n"};
    for (const std::string& reply : ReadBackReplies(5, source))
        replies.push_back(reply);
    for (const char* reply : {"", "502 REST not implemented\r\n", "150 Go ahead\r\n226 Transfer complete\r\n",
                              "500 Unknown command\r\n", "213 20200913122640\r\n"})
        replies.push_back(*reply ? std::string(reply) : PassiveReply(sink.Port()));
    ScriptedServer server("220 ready\r\n", replies);
    Engine engine;
    Prepare(engine, server);
    SInt64 offset = -1;
    ASSERT_EQ(StoreSetup(engine, "f", false, true, 10, &offset, BytesOf("0123456789")), kNoError)
        << engine.ftp.reply_text;
    EXPECT_EQ(offset, 0);
    Stored stored;
    ASSERT_EQ(StoreBytes(engine, "0123456789", &stored), kNoError) << engine.ftp.reply_text;
    EXPECT_EQ(sink.Received(), "0123456789");
    std::vector<std::string> expected{"TYPE I", "SIZE f"};
    expected.insert(expected.end(), kReadBackCommands.begin(), kReadBackCommands.end());
    expected.insert(expected.end(), {"PASV", "REST 5", "STOR f", "MLST f", "MDTM f"});
    EXPECT_EQ(server.Commands(), expected);
}

// A server that keeps answering a resumed upload that it only appends (its size changing each
// time it is asked) is asked again twice, then the upload ends with its refusal.
TEST(FTPStore, AServerThatOnlyAppendsIsAskedAgainAFewTimes) {
    PassiveGuard guard;
    StreamTest::Listener data;
    const std::string append = "553 Sorry, you can only append to (RESTart at the end of) this file.\r\n";
    const std::string local = RandomBytes(100, 3);
    std::vector<std::unique_ptr<DataSource>> sources;
    std::vector<std::string> replies{"200 Type set\r\n"};
    for (int size = 10; size < 13; ++size) {
        // Each size is checked again: the server's copy is still the start of the file.
        sources.push_back(std::make_unique<DataSource>(local.substr(0, size_t(size))));
        replies.push_back("213 " + std::to_string(size) + "\r\n");
        for (const std::string& reply : ReadBackReplies(size, *sources.back()))
            replies.push_back(reply);
        for (const std::string& reply :
             {PassiveReply(data.Port()), std::string("350 Restarting\r\n"), append})
            replies.push_back(reply);
    }
    ScriptedServer server("220 ready\r\n", replies);
    Engine engine;
    Prepare(engine, server);
    SInt64 offset = -1;
    EXPECT_EQ(StoreSetup(engine, "f", false, true, 100, &offset, BytesOf(local)), kFTPPermissionError);
    ASSERT_TRUE(server.WaitForCommands(replies.size()));
    const std::vector<std::string> commands = server.Commands();
    EXPECT_EQ(commands.size(), replies.size());
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "STOR f"), 3);
    EXPECT_EQ(commands.back(), "STOR f");
    EXPECT_EQ(commands[commands.size() - 2], "REST 12");
}

// A data command that no reply answers within the data connection's time limit is aborted
// (interrupt and ABOR, both replies read) and tried again; when that fails too, the upload ends
// with the time-out of the first attempt.
TEST(FTPStore, AnUploadWhoseCommandIsNotAnsweredInTimeIsAbortedAndTriedAgain) {
    PassiveGuard guard;
    StreamTest::Listener data;
    ScriptedServer server("220 ready\r\n", {"200 Type set\r\n", PassiveReply(data.Port()), "",
                                            "426 Transfer aborted\r\n226 ABOR command successful\r\n",
                                            std::string("421 Closing\r\n") + ScriptedServer::kClose});
    Engine engine;
    Prepare(engine, server);
    TestTicks ticks(1000);
    SInt64 offset = -1;
    DomainError result = kPending;
    ASSERT_TRUE(StreamTest::RunUntil([&] {
        result = StoreCalls::SetUp(engine.ftp, "f", true, false, false, false, 4, LocalBytes(), &offset);
        return !result.IsPending() || server.Commands().size() >= 3;
    }));
    ASSERT_EQ(result, kPending);
    EXPECT_EQ(StoreCalls::SetUp(engine.ftp, "f", true, false, false, false, 4, LocalBytes(), &offset),
              kPending);
    ticks.Advance(60u * UInt32(PasvTimeout.Get()) + 1);
    EXPECT_EQ(engine.Run([&] {
        return StoreCalls::SetUp(engine.ftp, "f", true, false, false, false, 4, LocalBytes(), &offset);
    }),
              kFTPPassiveFirstFailureError)
        << TranscriptText();
    const std::vector<std::string> commands = server.Commands();
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(commands[2], "STOR f");
    EXPECT_EQ(commands[3].substr(commands[3].size() - 4), "ABOR");
    EXPECT_EQ(commands.size(), 5u); // the second attempt's first command
}

// A passive upload's data connection is one success of passive mode, as a retrieval's is: the
// history that chooses the next mode counts it once.
TEST(FTPStore, APassiveUploadCountsItsDataConnectionOnce) {
    PassiveGuard guard;
    DataSink sink;
    ScriptedServer server("220 ready\r\n",
                          {"200 Type set\r\n", PassiveReply(sink.Port()), "150 Go ahead\r\n"});
    Engine engine;
    Prepare(engine, server);
    const DataConnectionLogic::Totals before = DataConnectionLogic::ProcessTotals();
    SInt64 offset = -1;
    ASSERT_EQ(StoreSetup(engine, "f", false, false, 4, &offset), kNoError) << engine.ftp.reply_text;
    EXPECT_EQ(engine.ftp.connection_logic.pasv_successes, 1);
    EXPECT_EQ(DataConnectionLogic::ProcessTotals().pasv_successes, before.pasv_successes + 1);
}

// An abort that comes while the stored file's time is being set reads that command's reply too;
// the next setting of a time then sends its own command rather than waiting for a reply to one
// never sent.
TEST(FTPStore, AnAbortWhileTheTimeIsSetLeavesTheNextSettingWhole) {
    PassiveGuard guard;
    DataSink sink;
    ScriptedServer server("220 ready\r\n", {"200 Type set\r\n", PassiveReply(sink.Port()),
                                            "150 Go ahead\r\n226 Transfer complete\r\n", "",
                                            "213 Modify=20200913122640; f\r\n225 ABOR command successful\r\n",
                                            "213 Modify=20200913122640; f\r\n"});
    Engine engine;
    Prepare(engine, server);
    TestTicks ticks(1000);
    SInt64 offset = -1;
    ASSERT_EQ(StoreSetup(engine, "f", false, false, 4, &offset), kNoError) << engine.ftp.reply_text;
    const SInt64 modtime = kMacSecondsOfUnixEpoch + 1600000000;
    char data[] = "data";
    ASSERT_EQ(engine.Run([&] {
        char name[64];
        UInt32 permissions = 0;
        SInt64 modtime_out = 0;
        const DomainError result = StoreCalls::Store(engine.ftp, data, 4, 0, true, name, sizeof name,
                                                     &permissions, modtime, &modtime_out);
        // Stopped once the time's command is out.
        return result.IsPending() && !engine.ftp.steps.set_modtime.AtStart() ? kNoError : result;
    }),
              kNoError);
    EXPECT_EQ(sink.Received(), "data");
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_abort(); }), kNoError);
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_set_modtime("f", modtime); }), kNoError);
    const std::vector<std::string> commands = server.Commands();
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(commands[3].substr(0, 5), "MFMT ");
    EXPECT_EQ(commands[5], commands[3]);
}

// An upload whose data connection the server resets reads the final reply before it tells the
// failure, so that the next command reads its own reply.
TEST(FTPStore, AnUploadWhoseDataConnectionFailsReadsItsFinalReply) {
    PassiveGuard guard;
    // Takes a little of the upload, then resets the connection. Reset before the close, so that
    // the engine's call that sees the reset sees it set (the peer's own end comes after the close).
    std::atomic<bool> reset{false};
    StreamTest::ThreadPeer sink([&reset](int socket) {
        char chunk[65536];
        for (size_t got = 0; got < 100000;) {
            const ssize_t count = recv(socket, chunk, sizeof chunk, 0);
            if (count <= 0)
                break;
            got += size_t(count);
        }
        const linger abrupt{1, 0};
        setsockopt(socket, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
        reset = true;
    });
    ScriptedServer server("220 ready\r\n", {"200 Type set\r\n", PassiveReply(sink.Port()),
                                            std::string("150 Go ahead\r\n") + ScriptedServer::kHold +
                                                "426 Connection closed; transfer aborted.\r\n",
                                            "213 42\r\n"});
    Engine engine;
    Prepare(engine, server);
    SInt64 offset = -1;
    ASSERT_EQ(StoreSetup(engine, "f", false, false, 64 * kMebibyte, &offset), kNoError);
    std::vector<char> block(kBlock, 'u');
    const DomainError result = engine.Run([&] {
        if (!engine.ftp.ftp_can_write())
            return kPending;
        char name[256] = "";
        UInt32 permissions = 0;
        SInt64 modtime = 0;
        const DomainError step = StoreCalls::Store(engine.ftp, block.data(), long(block.size()), 0, false,
                                                   name, sizeof name, &permissions, 0, &modtime);
        // The final reply comes only once the engine has seen the data connection's end.
        CStream* const stream = engine.ftp.data_stream;
        if (step.IsPending() && reset && (!stream || stream->Disconnected()))
            server.Release();
        return step;
    });
    server.Release();
    EXPECT_NE(result, kNoError);
    EXPECT_NE(result, kStillPending);
    EXPECT_FALSE(result.IsPending());
    EXPECT_EQ(engine.ftp.replies_outstanding(), 0);
    SInt64 size = -1;
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_size("g", &size); }), kNoError);
    EXPECT_EQ(size, 42);
}

// Once a passive connection has come up on the connection, STOR goes as soon as PASV's reply is
// in, while its data connection's connect runs; a refusal of the early STOR, and a connect that
// fails after it went (ABOR reads what the server owes, then the upload is tried again), keep
// each reply with its own command, and the command after the upload reads its own.
TEST(FTPStore, AStorGoesWithTheDataConnectionsConnectAndItsRepliesStayMatched) {
    PassiveGuard guard;
    struct Case {
        const char* name;
        bool refused_connect;
        std::vector<std::string> replies;  // from the second STOR on; "<pasv>" names the sink
        std::vector<std::string> commands; // after the second PASV
        DomainError setup;
    };
    const std::string stored = "150 Go ahead\r\n226 Transfer complete\r\n";
    const Case cases[] = {
        {"accepted", false, {stored}, {"STOR b", "MDTM b", "PWD"}, kNoError},
        {"150 held until the data has come",
         false,
         {"<hold>" + stored},
         {"STOR b", "MDTM b", "PWD"},
         kNoError},
        {"553 to the early STOR",
         false,
         {"553 Could not create file.\r\n"},
         {"STOR b", "PWD"},
         kFTPReplyError},
        {"a connect refused after STOR went: ABOR, then tried again",
         true,
         {"", "425 Failed to establish connection.\r\n225 No transfer to ABOR.\r\n", "<pasv>", stored},
         {"STOR b", "ABOR", "PASV", "STOR b", "MDTM b", "PWD"},
         kNoError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataSink a, b;
        const StreamTest::Listener refusing(false);
        // Without MLST the stored file's time is asked with MDTM.
        const std::string time = "213 20200913122640\r\n";
        std::vector<std::string> replies = {"200 Type set\r\n",
                                            PassiveReply(a.Port()),
                                            stored,
                                            "500 Unknown command\r\n",
                                            time,
                                            PassiveReply(c.refused_connect ? refusing.Port() : b.Port())};
        for (const std::string& reply : c.replies)
            replies.push_back(reply == "<pasv>"               ? PassiveReply(b.Port())
                              : reply.rfind("<hold>", 0) == 0 ? ScriptedServer::kHold + reply.substr(6)
                                                              : reply);
        if (!c.setup)
            replies.push_back(time);
        replies.push_back("257 \"/\"\r\n");
        ScriptedServer server("220 ready\r\n", replies);
        Engine engine;
        Prepare(engine, server);
        // The data after the first reply, as for a server that lost data sent before it: the
        // setup then tells a refusal of the STOR.
        engine.ftp.test_server_shown().store_early_refused = true;
        SInt64 offset = -1;
        ASSERT_EQ(StoreSetup(engine, "a", false, false, 4, &offset), kNoError);
        Stored first;
        ASSERT_EQ(StoreBytes(engine, "aaaa", &first), kNoError);
        EXPECT_EQ(a.Received(), "aaaa");
        // A held 150 goes once the server has the second STOR.
        engine.watch = [&server] {
            const std::vector<std::string> commands = server.Commands();
            if (!commands.empty() && commands.back() == "STOR b")
                server.Release();
        };
        const DomainError setup = engine.Run([&] {
            return StoreCalls::SetUp(engine.ftp, "b", true, false, false, false, 4, LocalBytes(), &offset);
        });
        engine.watch = nullptr;
        server.Release();
        EXPECT_EQ(setup, c.setup);
        if (!setup) {
            Stored second;
            EXPECT_EQ(StoreBytes(engine, "bbbb", &second), kNoError);
            EXPECT_EQ(b.Received(), "bbbb");
        }
        EXPECT_EQ(engine.ftp.replies_outstanding(), 0);
        char folder[256];
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_pwd(folder, sizeof folder); }), kNoError);
        EXPECT_STREQ(folder, "/");
        std::vector<std::string> commands = server.Commands();
        ASSERT_GE(commands.size(), 6u);
        EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 6),
                  (std::vector<std::string>{"TYPE I", "PASV", "STOR a", "MLST a", "MDTM a", "PASV"}));
        commands.erase(commands.begin(), commands.begin() + 6);
        for (std::string& command : commands)
            if (command.size() > 4 && command.compare(command.size() - 4, 4, "ABOR") == 0)
                command = "ABOR";
        EXPECT_EQ(commands, c.commands);
    }
}
