// FTP listings and retrievals against a vsftpd of the test's own, after an anonymous login as the
// session engine makes it.
#include "tests/Protocols/FTPTestSupport.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>

#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTPSteps.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextFormatting.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTicks.h"

using namespace FTPTest;

namespace {

std::string RandomBytes(size_t count) {
    std::mt19937 generator(20261217);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = char(generator());
    return bytes;
}

// RETR from offset into a small buffer, call after call: what was delivered, or the error.
DomainError Retrieve(Engine& engine, const char* path, SInt64 offset, std::string* got) {
    char buffer[16384];
    RetrieveRequest request;
    request.path = path;
    request.buffer = buffer;
    request.room = sizeof buffer;
    request.offset = offset;
    return engine.Run(
        [&] {
            RetrieveResult told;
            const DomainError result = engine.ftp.ftp_retrieve(request, &told);
            got->append(buffer, size_t(told.count));
            return result;
        },
        30s);
}

} // namespace

// A folder of a few hundred items lists into one record each, with its kind and size; the folder
// stays usable for a second listing on the same connection.
TEST(FTPTransfer, AFolderOfHundredsOfItemsListsIntoItsRecords) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-list");
    std::map<std::string, SInt64> files;
    for (int i = 0; i < 300; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, i % 10 == 0 ? "with space %03d.txt" : "file-%03d.bin", i);
        files[name] = i * 7;
        TestSupport::WriteWholeFile(root + "/" + name, std::string(size_t(i * 7), 'x'));
    }
    ASSERT_EQ(::mkdir((root + "/sub folder").c_str(), 0755), 0);
    Vsftpd server(root);
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;
    ASSERT_EQ(OpenAnonymous(engine, server.Port()), kNoError);
    ASSERT_TRUE(engine.ftp.long_listing);
    for (int round = 0; round < 2; ++round) {
        CodedFFnameList list;
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&list); }, 30s), kNoError)
            << engine.ftp.reply_text;
        ASSERT_EQ(list.Count(), int(files.size()) + 1);
        std::map<std::string, SInt64> listed;
        bool folder_seen = false;
        for (int index = 1; index <= list.Count(); ++index) {
            CodedFFname record;
            ASSERT_TRUE(list.Get(index, &record));
            if (std::string(record.name) == "sub folder") {
                folder_seen = true;
                EXPECT_EQ(record.code, kCodedFolder);
                continue;
            }
            EXPECT_EQ(record.code, kCodedFile) << record.name;
            listed[record.name] = record.size;
        }
        EXPECT_TRUE(folder_seen);
        EXPECT_EQ(listed, files);
    }
}

// A file retrieves byte-identical, whole and resumed from an offset; a missing one is told as not
// available and leaves the connection usable.
TEST(FTPTransfer, RetrievesByteIdenticalWholeAndResumed) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-retrieve");
    const std::string contents = RandomBytes(3 * 1024 * 1024 + 17);
    TestSupport::WriteWholeFile(root + "/data.bin", contents);
    Vsftpd server(root);
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;
    ASSERT_EQ(OpenAnonymous(engine, server.Port()), kNoError);

    std::string got;
    ASSERT_EQ(Retrieve(engine, "data.bin", 0, &got), kNoError) << engine.ftp.reply_text;
    EXPECT_EQ(got.size(), contents.size());
    EXPECT_TRUE(got == contents);

    const SInt64 offset = 1000003;
    got.clear();
    ASSERT_EQ(Retrieve(engine, "data.bin", offset, &got), kNoError) << engine.ftp.reply_text;
    EXPECT_EQ(got.size(), contents.size() - size_t(offset));
    EXPECT_TRUE(got == contents.substr(size_t(offset)));

    got.clear();
    // vsftpd's "550 Failed to open file.": the file is not available.
    EXPECT_EQ(Retrieve(engine, "missing.bin", 0, &got), kFTPDataTransferError);
    EXPECT_TRUE(got.empty());

    got.clear();
    ASSERT_EQ(Retrieve(engine, "data.bin", SInt64(contents.size()) - 5, &got), kNoError);
    EXPECT_EQ(got, contents.substr(contents.size() - 5));
}

// Over TLS the server's close alert ends the listing although its TCP connection stays open until
// ours: the listing ends with every entry, and a retrieval over TLS with every byte.
TEST(FTPTransfer, ListsAndRetrievesOverTLS) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftps-transfer");
    for (int i = 0; i < 50; ++i)
        TestSupport::WriteWholeFile(root + "/item-" + std::to_string(i), "x");
    const std::string contents = RandomBytes(512 * 1024 + 3);
    TestSupport::WriteWholeFile(root + "/data.bin", contents);
    std::string certificate, key;
    if (!MakeTestCertificate(&certificate, &key))
        GTEST_SKIP() << "openssl could not make the test certificate";
    TrustTestCertificate(certificate);
    Vsftpd server(
        root, "vsftpd-tls.py",
        {certificate, key, "require_ssl_reuse=YES", "force_anon_logins_ssl=YES", "force_anon_data_ssl=YES"});
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;
    ASSERT_EQ(OpenAnonymous(engine, server.Port(), LegacyAuthMethod::TLS), kNoError);
    ASSERT_TRUE(engine.ftp.ftp_data_protected());
    CodedFFnameList list;
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&list); }, 30s), kNoError) << engine.ftp.reply_text;
    EXPECT_EQ(list.Count(), 51);
    std::string got;
    ASSERT_EQ(Retrieve(engine, "data.bin", 0, &got), kNoError) << engine.ftp.reply_text;
    EXPECT_TRUE(got == contents);
}

namespace {

// The data connections of a scripted server: the listener that its passive replies name. Each
// connection accepted gets the next part: its bytes (once its condition holds, when it has one),
// then its end (closed; reset, as a server that drops it does; or held open until the client
// closes or the test ends). On a thread of its own.
class ScriptedData {
public:
    struct Part {
        Part(std::string part_bytes, bool part_reset = false, std::function<bool()> part_when = {},
             bool part_hold = false)
            : bytes(std::move(part_bytes)), reset(part_reset), when(std::move(part_when)), hold(part_hold) {}
        std::string bytes;
        bool reset;
        std::function<bool()> when;
        bool hold;
    };

    explicit ScriptedData(std::vector<Part> parts) : mThread([this, parts] { Serve(parts); }) {}
    ~ScriptedData() {
        mStop = true;
        mThread.join();
    }

    uint16_t Port() const { return mListener.Port(); }
    std::string PasvReply() const { return PassiveReply(Port()); }
    size_t Accepted() const { return mAccepted; }
    // The parts whose connection has ended (closed or reset).
    size_t Ended() const { return mEnded; }

private:
    void Serve(const std::vector<Part>& parts) {
        for (const Part& part : parts) {
            int socket = -1;
            while (socket < 0 && !mStop) {
                pollfd entry{mListener.Socket(), POLLIN, 0};
                if (poll(&entry, 1, 20) > 0)
                    socket = mListener.Accept();
            }
            if (socket < 0)
                return;
            ++mAccepted;
            while (part.when && !part.when() && !mStop) {
                pollfd entry{socket, POLLIN, 0};
                poll(&entry, 1, 20);
            }
            StreamTest::SendAll(socket, reinterpret_cast<const uint8_t*>(part.bytes.data()),
                                part.bytes.size());
            while (part.hold && !mStop) {
                pollfd entry{socket, POLLIN, 0};
                char byte;
                if (poll(&entry, 1, 20) > 0 && recv(socket, &byte, 1, 0) <= 0)
                    break;
            }
            if (part.reset) {
                const linger abrupt{1, 0};
                setsockopt(socket, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
            }
            close(socket);
            ++mEnded;
            // A test watching for the end sees it at once.
            mLoop.Post([] {});
        }
    }

    Platform::RunLoop& mLoop = StreamTest::Loop();
    StreamTest::Listener mListener;
    std::atomic<bool> mStop{false};
    std::atomic<size_t> mAccepted{0};
    std::atomic<size_t> mEnded{0};
    std::thread mThread;
};

// 20 seconds: a refusal that comes this long after the data connection's set-up is late.
constexpr UInt32 kLateTicks = 1201;

// Passive mode, whose data connection may be awaited for a minute, so that a test can move the
// clock 20 seconds on without the wait for the data connection timing out.
class PassiveModeGuard {
public:
    PassiveModeGuard() {
        PreferPassiveMode.Set(true);
        PasvTimeout.Set(60);
    }
    ~PassiveModeGuard() {
        PreferPassiveMode.Set(true);
        PasvTimeout.Set(20);
    }
};

// Connected to the scripted server as a Unix server whose listings are long, with PASV and no
// history of other tests.
DomainError ConnectScripted(Engine& engine, uint16_t port) {
    if (const DomainError result = engine.Connect(port))
        return result;
    FTP& ftp = engine.ftp;
    ftp.ftp_reset_data_connection_logic();
    ftp.use_epsv = false;
    ftp.server_type = ServerType::Unix;
    ftp.long_listing = true;
    return kNoError;
}

const std::string kUnixLines = "drwxr-xr-x 2 user group 4096 Jan  1  2026 sub\r\n"
                               "-rw-r--r-- 1 user group    5 Jan  1  2026 a.txt\r\n";

} // namespace

// "LIST -al" refused at once is followed by plain LIST in the same listing; once plain LIST has
// brought lines, "-al" is not asked for again on the connection.
TEST(FTPTransferScripted, ListDashAlRefusedFallsBackToListForTheConnection) {
    PassiveModeGuard guard;
    TestTicks ticks(5000);
    ScriptedData data({{""}, {kUnixLines}, {kUnixLines}});
    ScriptedServer server("220 ready\r\n",
                          {"200 Type set to A\r\n", data.PasvReply(), "500 Unknown option -al\r\n",
                           data.PasvReply(), "150 Here it comes\r\n226 Done\r\n", data.PasvReply(),
                           "150 Here it comes\r\n226 Done\r\n"});
    Engine engine;
    ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
    engine.ftp.list_dash_al = true;
    for (int round = 0; round < 2; ++round) {
        CodedFFnameList list;
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&list); }), kNoError) << round;
        EXPECT_EQ(list.Count(), 2) << round;
        EXPECT_FALSE(list.FromErrorReply());
    }
    EXPECT_EQ(server.Commands(),
              (std::vector<std::string>{"TYPE A", "PASV", "LIST -al", "PASV", "LIST", "PASV", "LIST"}));
    EXPECT_FALSE(engine.ftp.list_dash_al);
}

// How a refusal of LIST ends the listing: within 20 seconds of the data connection's set-up a 550
// that names no time-out, or a 501, is an empty folder, marked as told by an error reply; a 550
// naming a time-out, or coming later, is a failure of the data connection; a 550 telling that
// the passive connection was not accepted is tried again; a 550 after lines keeps them.
TEST(FTPTransferScripted, RefusalsOfListAreEmptyFoldersOrFailures) {
    PassiveModeGuard guard;
    struct Case {
        const char* refusal;
        bool late; // 20 seconds after the set-up
        bool dash_al;
        DomainError result;
        bool from_error_reply;
        int entries;
        int pasv_failures;
    } const cases[] = {
        {"550 No files found\r\n", false, false, kNoError, true, 0, 0},
        {"501 No files found\r\n", false, false, kNoError, true, 0, 0},
        {"550 Data connection timeout\r\n", false, false, kFTPReplyError, false, 0, 1},
        {"550 No files found\r\n", true, false, kFTPReplyError, false, 0, 1},
        {"500 Unknown option -al\r\n", true, true, kFTPReplyError, false, 0, 1},
        {"550 Could not accept passive data connection - timed out.\r\n", false, false, kNoError, false, 2,
         1},
        {"150 Here it comes\r\n550 Cut short\r\n", false, false, kNoError, true, 2, 0},
        {"550 %RMS-E-FNF, file not found\r\n", true, false, kNoError, true, 0, 0},
    };
    for (const Case& c : cases) {
        const bool retried = std::strstr(c.refusal, "passive");
        const bool with_data = std::strncmp(c.refusal, "150", 3) == 0;
        TestTicks ticks(5000);
        ScriptedData data({{with_data ? kUnixLines : ""}, {kUnixLines}});
        std::vector<std::string> replies{"200 Type set to A\r\n", data.PasvReply(), c.refusal};
        if (retried) {
            replies.push_back(data.PasvReply());
            replies.push_back("150 Here it comes\r\n226 Done\r\n");
        }
        ScriptedServer server("220 ready\r\n", replies);
        Engine engine;
        ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
        engine.ftp.list_dash_al = c.dash_al;
        CodedFFnameList list;
        bool moved = false;
        const DomainError result = engine.Run([&] {
            // The clock moves on once the command is out, before its reply is read.
            if (c.late && !moved && server.Commands().size() >= 3) {
                moved = true;
                ticks.Advance(kLateTicks);
            }
            return engine.ftp.ftp_list(&list);
        });
        EXPECT_EQ(result, c.result) << c.refusal;
        EXPECT_EQ(list.FromErrorReply(), c.from_error_reply) << c.refusal;
        EXPECT_EQ(list.Count(), c.entries) << c.refusal;
        EXPECT_EQ(engine.ftp.connection_logic.mPASVFailures, c.pasv_failures) << c.refusal;
        EXPECT_EQ(server.Commands().size(), retried ? 5u : 3u) << c.refusal;
    }
}

// An active data connection that the server never makes: once its time is up the listing gives
// it up, records the failure of active mode and aborts the command; a server that then goes
// away ends the listing with that first failure.
TEST(FTPTransferScripted, ADataConnectionThatNeverComesTimesOutAndAborts) {
    PassiveModeGuard guard;
    PreferPassiveMode.Set(false);
    TestTicks ticks(5000);
    ScriptedServer server("220 ready\r\n", {"200 Type set to A\r\n", "200 PORT command successful\r\n",
                                            "150 Opening data connection\r\n", ScriptedServer::kClose});
    Engine engine;
    ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
    engine.ftp.list_dash_al = false;
    CodedFFnameList list;
    bool moved = false;
    const DomainError result = engine.Run([&] {
        // Once LIST is out, the 20 seconds of a never-working active mode pass.
        if (!moved && server.Commands().size() >= 3) {
            moved = true;
            ticks.Advance(20 * 60);
        }
        return engine.ftp.ftp_list(&list);
    });
    EXPECT_EQ(result, kFTPActiveFailedError);
    ASSERT_GE(server.Commands().size(), 3u);
    EXPECT_EQ(server.Commands()[2], "LIST");
    EXPECT_EQ(engine.ftp.connection_logic.mPORTFailures, 1);
    EXPECT_EQ(engine.ftp.connection_logic.mPASVFailures, 0);
    EXPECT_NE(TranscriptText().find("The data connection did not come in time."), std::string::npos);
    EXPECT_EQ(list.Count(), 0);
}

// A verbose listing sends its command as it is given and hands back one line per call, each
// ended by LF; the last line needs no line end of its own.
TEST(FTPTransferScripted, AVerboseListingGivesOneLinePerCall) {
    PassiveModeGuard guard;
    ScriptedData data({{"total 2\r\n-rw-r--r-- 1 u g 5 Jan  1  2026 a b.txt\nlast"}});
    ScriptedServer server("220 ready\r\n",
                          {"200 Type set to A\r\n", data.PasvReply(), "150 Here it comes\r\n226 Done\r\n"});
    Engine engine;
    ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
    std::vector<std::string> lines;
    bool two_in_one_call = false;
    const DomainError result = engine.Run([&] {
        char* text = nullptr;
        const DomainError step = engine.ftp.ftp_verbose_list("LIST -l /some folder", &text);
        if (text) {
            const std::string line(text);
            std::free(text);
            two_in_one_call |= line.find('\n') != line.size() - 1;
            lines.push_back(line);
        }
        return step;
    });
    EXPECT_EQ(result, kNoError);
    EXPECT_FALSE(two_in_one_call);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"total 2\n", "-rw-r--r-- 1 u g 5 Jan  1  2026 a b.txt\n", "last\n"}));
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{"TYPE A", "PASV", "LIST -l /some folder"}));
}

// An abort while a verbose listing hands back its lines, its final reply already come with the
// preliminary one: that reply still counts, so the abort ends with the reply to ABOR and the
// next command gets its own reply.
TEST(FTPTransferScripted, AnAbortTakesTheFinalReplyThatCameWithThePreliminaryOne) {
    PassiveModeGuard guard;
    TestTicks ticks(5000);
    ScriptedData data({ScriptedData::Part(kUnixLines, false, {}, true)});
    ScriptedServer server("220 ready\r\n",
                          {"200 Type set to A\r\n", data.PasvReply(), "150 Here it comes\r\n226 Done\r\n",
                           "225 ABOR command successful\r\n", "213 42\r\n"});
    Engine engine;
    ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
    bool line_seen = false;
    ASSERT_EQ(engine.Run([&] {
        char* text = nullptr;
        const DomainError step = engine.ftp.ftp_verbose_list("LIST", &text);
        line_seen |= text != nullptr;
        std::free(text);
        return step.IsPending() && line_seen ? kNoError : step;
    }),
              kNoError);
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_abort(); }), kNoError);
    EXPECT_EQ(engine.ftp.replies_outstanding(), 0);
    SInt64 size = -1;
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_size("f", &size); }), kNoError);
    EXPECT_EQ(size, 42);
}

// A listing whose lines the parser does not take for a long listing is told once, and the next
// one asks for NLST.
TEST(FTPTransferScripted, AnUnrecognisedLongListingIsListedAgainWithNLST) {
    PassiveModeGuard guard;
    std::string odd;
    for (int i = 0; i < 8; ++i)
        odd += "entry number " + std::to_string(i) + " of the folder\r\n";
    ScriptedData data({{odd}, {"a.txt\r\nb.txt\r\n"}});
    ScriptedServer server("220 ready\r\n",
                          {"200 Type set to A\r\n", data.PasvReply(), "150 Here\r\n226 Done\r\n",
                           data.PasvReply(), "150 Here\r\n226 Done\r\n"});
    Engine engine;
    ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
    engine.ftp.list_dash_al = false;
    CodedFFnameList list;
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&list); }), kFTPUnrecognisedListingError);
    EXPECT_FALSE(engine.ftp.long_listing);
    CodedFFnameList names;
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&names); }), kNoError);
    EXPECT_EQ(names.Count(), 2);
    EXPECT_EQ(server.Commands().back(), "NLST");
}

namespace {

// A retrieval from offset into a buffer of the test's, call after call.
struct Retrieval {
    DomainError result;
    std::string bytes;
    SInt64 size = -1;
    SInt64 modtime = 0;
};

// next: the file retrieved after it, as a walk names it.
Retrieval RetrieveScripted(Engine& engine, const char* path, SInt64 offset, const char* next = nullptr) {
    Retrieval retrieval;
    char buffer[4096];
    RetrieveRequest request;
    request.path = path;
    request.buffer = buffer;
    request.room = sizeof buffer;
    request.offset = offset;
    if (next)
        request.next_paths.push_back(next);
    // Kept over the calls: the size and time as last told.
    RetrieveResult told;
    told.size = retrieval.size;
    told.modtime = retrieval.modtime;
    retrieval.result = engine.Run([&] {
        const DomainError result = engine.ftp.ftp_retrieve(request, &told);
        retrieval.bytes.append(buffer, size_t(told.count));
        return result;
    });
    retrieval.size = told.size;
    retrieval.modtime = told.modtime;
    return retrieval;
}

} // namespace

// A file whose size tells it whole uses only the data connection asked for with its facts. One
// whose size equals the offset to resume from is already complete: a resumption asks for no data
// connection before the size is known, and nothing follows MDTM and SIZE. An empty one from its
// start is retrieved over the data connection asked for behind them: a server that announced a
// passive connection waits for it (Twisted's answers one never made with a late 550, before the
// replies still due). Either way the next command reads its own reply.
TEST(FTPTransferScripted, AFileWholeByItsSizeUsesOnlyTheDataConnectionAskedFor) {
    PassiveModeGuard guard;
    struct Case {
        const char* name;
        SInt64 offset;
        bool asked; // a data connection went with the facts
    } const cases[] = {{"resumed at its end", 1000, false}, {"empty", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedData data({ScriptedData::Part("")});
        const std::string size = "213 " + std::to_string(c.offset) + "\r\n";
        std::vector<std::string> replies = {"200 Type set to I\r\n", "213 20260102030405\r\n", size};
        std::vector<std::string> commands = {"TYPE I", "MDTM f.bin", "SIZE f.bin"};
        if (c.asked) {
            replies.insert(replies.end(),
                           {data.PasvReply(), "150 Opening BINARY mode data connection\r\n226 Done\r\n"});
            commands.insert(commands.end(), {"PASV", "RETR f.bin"});
        }
        replies.push_back("213 77\r\n");
        commands.push_back("SIZE g.bin");
        ScriptedServer server("220 ready\r\n", replies);
        Engine engine;
        ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
        const Retrieval retrieval = RetrieveScripted(engine, "f.bin", c.offset);
        EXPECT_EQ(retrieval.result, kNoError);
        EXPECT_TRUE(retrieval.bytes.empty());
        EXPECT_EQ(retrieval.size, c.offset);
        EXPECT_EQ(retrieval.modtime, parse_ftp_timestamp("20260102030405"));
        SInt64 other = -1;
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_size("g.bin", &other); }), kNoError);
        EXPECT_EQ(other, 77);
        EXPECT_EQ(server.Commands(), commands);
        EXPECT_EQ(data.Accepted(), c.asked ? 1u : 0u);
    }
}

// A reply missing behind a command sent ahead (a server that loses what comes behind the first
// command of a read): once no line has come for ten seconds of the engine's ticks since the reply
// before it, the transcript says so, the connection is closed as lost, and this server is sent one
// command at a time from then on; a reply out of step does the same.
TEST(FTPTransferScripted, AReplyMissingOrOutOfStepSendsTheServerOneCommandAtATime) {
    PassiveModeGuard guard;
    struct Case {
        const char* name;
        std::string size_reply; // what the server sends for SIZE
        const char* line;
    } const cases[] = {
        {"missing", ScriptedServer::kSilent,
         "No reply to SIZE came, sent ahead of the reply before it: the connection is closed."},
        {"out of step", "227 Entering Passive Mode (127,0,0,1,1,1)\r\n",
         "The reply 227 cannot answer SIZE: the server's replies are out of step with the commands, and the "
         "connection is closed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestTicks ticks(5000);
        ScriptedServer server("220 ready\r\n",
                              {"200 Type set to I\r\n", "213 20260102030405\r\n", c.size_reply});
        Engine engine;
        ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
        ASSERT_TRUE(engine.ftp.sends_ahead());
        // Time passes while the engine waits for a reply that never comes; else none does.
        const bool silent = c.size_reply == ScriptedServer::kSilent;
        if (silent)
            engine.jump_clock = &ticks;
        Retrieval retrieval;
        const std::vector<std::string> lines =
            TranscriptLinesWritten([&] { retrieval = RetrieveScripted(engine, "f.bin", 0); });
        EXPECT_EQ(retrieval.result, kFTPConnectionClosedError);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
            << ::testing::PrintToString(lines);
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "Commands go to this server one at a time from now on, each after the reply "
                            "before it."),
                  lines.end());
        // The missing reply was waited for as long as that, and no longer.
        EXPECT_EQ(ticks.Now(), silent ? 5000 + FTP::kMissingReplyTicks : 5000);
        EXPECT_FALSE(engine.ftp.ftp_connected());
        EXPECT_FALSE(engine.ftp.sends_ahead());
        FTP::forget_servers_sent_one_at_a_time();
        EXPECT_TRUE(engine.ftp.sends_ahead());
    }
}

// A reply that cannot answer the command it is paired with tells that the replies are out of
// step (here the server sends one reply too many, as Twisted's late 550 for a passive connection
// never made): the transcript says so, the connection is closed, and the retrieval ends as a lost
// connection, which the session retries on a new one, with no size told from another command's
// reply and no data connection made.
TEST(FTPTransferScripted, RepliesOutOfStepCloseTheConnectionAndTellNoWrongSize) {
    PassiveModeGuard guard;
    struct Case {
        const char* name;
        std::vector<std::string> facts; // the replies to MDTM, SIZE and PASV, as the server sends them
        const char* line;               // the transcript's line
    } const cases[] = {
        // MDTM takes the extra refusal, SIZE MDTM's date: a date where a size is due.
        {"an extra 550 before MDTM's reply",
         {"550 Requested action not taken: internal server error\r\n213 20261224181019\r\n", "213 5\r\n", ""},
         "The reply 213 cannot answer SIZE: the server's replies are out of step with the commands, and the "
         "connection is closed."},
        // SIZE's extra reply goes to PASV, whose reply it cannot be.
        {"an extra 213 after SIZE's reply",
         {"213 20261224181019\r\n", "213 5\r\n213 5\r\n", ""},
         "The reply 213 cannot answer PASV: the server's replies are out of step with the commands, and the "
         "connection is closed."},
        // A 227 where MDTM's reply is due.
        {"PASV's reply first",
         {"227 Entering Passive Mode (127,0,0,1,1,1)\r\n", "213 5\r\n", ""},
         "The reply 227 cannot answer MDTM: the server's replies are out of step with the commands, and the "
         "connection is closed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedData data({ScriptedData::Part("hello")});
        std::vector<std::string> replies = {"200 Type set to I\r\n"};
        replies.insert(replies.end(), c.facts.begin(), c.facts.end());
        replies.back() += data.PasvReply();
        ScriptedServer server("220 ready\r\n", replies);
        Engine engine;
        ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
        Retrieval retrieval;
        const std::vector<std::string> lines =
            TranscriptLinesWritten([&] { retrieval = RetrieveScripted(engine, "f.bin", 0); });
        EXPECT_EQ(retrieval.result, kFTPConnectionClosedError);
        EXPECT_TRUE(retrieval.bytes.empty());
        EXPECT_NE(retrieval.size, 20261224181019);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end());
        EXPECT_FALSE(engine.ftp.ftp_connected());
        EXPECT_EQ(data.Accepted(), 0u);
    }
}

// Every reply is checked against the command it answers, not only those of commands sent ahead:
// a server that sends one reply too many after a listing's end has the next command take it, which
// fits none of them. The transcript says so, the connection is closed for the session to retry,
// the server is sent one command at a time, and nothing is named from that reply (no folder
// "CWD" to change into later).
TEST(FTPTransferScripted, AStrayReplyAfterAListingIsOutOfStepForTheCommandThatMeetsIt) {
    PassiveModeGuard guard;
    const std::string stray = "250 CWD command successful\r\n";
    struct Case {
        const char* name;
        std::function<DomainError(FTP&)> command; // the command after the listing
        const char* line;
    } const cases[] = {
        {"PWD",
         [](FTP& ftp) {
             char folder[256] = "";
             const DomainError result = ftp.ftp_pwd(folder, sizeof folder);
             EXPECT_STRNE(folder, "CWD");
             return result;
         },
         "The reply 250 cannot answer PWD: the server's replies are out of step with the commands, and the "
         "connection is closed."},
        {"MKD",
         [](FTP& ftp) {
             UInt32 permissions = 0;
             return ftp.ftp_mkdir("new", &permissions);
         },
         "The reply 250 cannot answer MKD: the server's replies are out of step with the commands, and the "
         "connection is closed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedData data({ScriptedData::Part(kUnixLines)});
        ScriptedServer server("220 ready\r\n", {"200 Type set to A\r\n", data.PasvReply(),
                                                "150 Here it comes\r\n226 Done\r\n" + stray,
                                                "257 \"/home/u\" is the current directory\r\n"});
        Engine engine;
        ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
        engine.ftp.list_dash_al = false;
        CodedFFnameList list;
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&list); }), kNoError);
        EXPECT_EQ(list.Count(), 2);
        std::vector<std::string> lines;
        DomainError result = kNoError;
        lines = TranscriptLinesWritten([&] { result = engine.Run([&] { return c.command(engine.ftp); }); });
        EXPECT_EQ(result, kFTPConnectionClosedError);
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
            << ::testing::PrintToString(lines);
        EXPECT_FALSE(engine.ftp.ftp_connected());
        // The session's retry connects again and sends one command at a time.
        EXPECT_FALSE(engine.ftp.sends_ahead());
        FTP::forget_servers_sent_one_at_a_time();
        for (const std::string& command : server.Commands())
            EXPECT_EQ(command.find("CWD"), std::string::npos) << command;
    }
}

// A walk's next file is asked for behind the one it retrieves: once a.bin's data has ended, b.bin's
// MDTM, SIZE and PASV go before a.bin's final reply has come. The server here sends that reply only
// once it has b.bin's MDTM (a client that waited for it first would wait for ever). The next
// retrieval of b.bin takes its facts and data connection from those replies and sends RETR alone;
// one of another file drops the facts asked for b.bin and asks for its own.
TEST(FTPTransferScripted, TheNextFilesFactsAndDataConnectionAreAskedBehindTheRetrieval) {
    PassiveModeGuard guard;
    struct Case {
        const char* name;
        const char* second; // the file retrieved after a.bin (b.bin was named as the next)
        bool own_facts;     // the second file's MDTM, SIZE and PASV are sent for it
    } const cases[] = {
        {"the next file as named", "b.bin", false},
        {"another file", "c.bin", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedData first({ScriptedData::Part("hello")}), ahead({ScriptedData::Part("world")}),
            own({ScriptedData::Part("abc")});
        std::vector<std::string> replies = {"200 Type set to I\r\n",
                                            "213 20260102030405\r\n",
                                            "213 5\r\n",
                                            first.PasvReply(),
                                            "150 Opening BINARY mode data connection\r\n",
                                            "226 Done\r\n213 20260203040506\r\n",
                                            "213 5\r\n",
                                            ahead.PasvReply()};
        std::vector<std::string> commands = {"TYPE I",     "MDTM a.bin", "SIZE a.bin", "PASV",
                                             "RETR a.bin", "MDTM b.bin", "SIZE b.bin", "PASV"};
        if (c.own_facts) {
            replies.insert(replies.end(), {"213 20260304050607\r\n", "213 3\r\n", own.PasvReply()});
            commands.insert(commands.end(), {"MDTM c.bin", "SIZE c.bin", "PASV"});
        }
        replies.push_back("150 Opening BINARY mode data connection\r\n226 Done\r\n");
        commands.push_back(std::string("RETR ") + c.second);
        ScriptedServer server("220 ready\r\n", replies);
        Engine engine;
        ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
        const Retrieval a = RetrieveScripted(engine, "a.bin", 0, "b.bin");
        ASSERT_EQ(a.result, kNoError) << engine.ftp.reply_text;
        EXPECT_EQ(a.bytes, "hello");
        EXPECT_EQ(a.size, 5);
        const Retrieval second = RetrieveScripted(engine, c.second, 0);
        ASSERT_EQ(second.result, kNoError) << engine.ftp.reply_text;
        EXPECT_EQ(second.bytes, c.own_facts ? "abc" : "world");
        EXPECT_EQ(second.size, c.own_facts ? 3 : 5);
        EXPECT_EQ(second.modtime, parse_ftp_timestamp(c.own_facts ? "20260304050607" : "20260203040506"));
        EXPECT_EQ(server.Commands(), commands);
        EXPECT_EQ(engine.ftp.replies_outstanding(), 0);
    }
}

// A server that answers the commands sent behind a transfer before the transfer's own final reply
// (one that reads commands while it sends data) is caught: the transfer's success cannot be a 213,
// the connection is closed for the session to retry, and the server is sent one command at a time.
TEST(FTPTransferScripted, AServerAnsweringCommandsBehindATransferFirstIsSentOneAtATime) {
    PassiveModeGuard guard;
    ScriptedData first({ScriptedData::Part("hello")}), ahead({ScriptedData::Part("world")});
    ScriptedServer server("220 ready\r\n",
                          {"200 Type set to I\r\n", "213 20260102030405\r\n", "213 5\r\n", first.PasvReply(),
                           "150 Opening BINARY mode data connection\r\n",
                           "213 20260203040506\r\n226 Done\r\n", "213 5\r\n", ahead.PasvReply()});
    Engine engine;
    ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
    Retrieval a;
    const std::vector<std::string> lines =
        TranscriptLinesWritten([&] { a = RetrieveScripted(engine, "a.bin", 0, "b.bin"); });
    EXPECT_EQ(a.result, kFTPConnectionClosedError);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "The reply 213 cannot answer RETR: the server's replies are out of step with the "
                        "commands, and the connection is closed."),
              lines.end());
    EXPECT_FALSE(engine.ftp.ftp_connected());
    EXPECT_FALSE(engine.ftp.sends_ahead());
    FTP::forget_servers_sent_one_at_a_time();
}

// A Stop between a transfer's data and its final reply, with the next file's commands behind it,
// sends no ABOR (a server that looks for one at the urgent data would read one of them for it):
// the replies are read in turn, and the next command reads its own. A transfer that ends in 225
// (as some servers end one) is answered by it: with no ABOR sent, it answers no ABOR.
TEST(FTPTransferScripted, AStopWithCommandsBehindTheTransferReadsTheirRepliesAndSendsNoAbort) {
    PassiveModeGuard guard;
    for (const char* final_reply : {"226 Done\r\n", "225 Data connection closed\r\n"}) {
        SCOPED_TRACE(final_reply);
        ScriptedData first({ScriptedData::Part("hello")});
        ScriptedServer server("220 ready\r\n",
                              {"200 Type set to I\r\n", "213 20260102030405\r\n", "213 5\r\n",
                               first.PasvReply(), "150 Opening BINARY mode data connection\r\n",
                               std::string(ScriptedServer::kHold) + final_reply + "213 20260203040506\r\n",
                               "213 5\r\n", "227 Entering Passive Mode (127,0,0,1,1,1)\r\n", "213 77\r\n"});
        Engine engine;
        ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
        char buffer[4096];
        RetrieveRequest request;
        request.path = "a.bin";
        request.buffer = buffer;
        request.room = sizeof buffer;
        request.next_paths = {"b.bin"};
        std::string got;
        // The retrieval runs until the next file's commands have gone behind it (the call that
        // sends them waits for the final reply, which is held), and the server has read the first
        // of them.
        EXPECT_EQ(engine.Run([&] {
            RetrieveResult told;
            const DomainError result = engine.ftp.ftp_retrieve(request, &told);
            got.append(buffer, size_t(told.count));
            return result.IsPending() && engine.ftp.replies_behind() != 0 ? DomainError(kNoError) : result;
        }),
                  kNoError);
        EXPECT_EQ(engine.ftp.replies_behind(), 3u);
        ASSERT_TRUE(server.WaitForCommands(6));
        EXPECT_EQ(got, "hello");
        server.Release();
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_abort(); }), kNoError);
        SInt64 other = -1;
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_size("g.bin", &other); }), kNoError);
        EXPECT_EQ(other, 77);
        EXPECT_EQ(server.Commands(),
                  (std::vector<std::string>{"TYPE I", "MDTM a.bin", "SIZE a.bin", "PASV", "RETR a.bin",
                                            "MDTM b.bin", "SIZE b.bin", "PASV", "SIZE g.bin"}));
        EXPECT_TRUE(engine.ftp.ftp_connected());
        EXPECT_TRUE(engine.ftp.sends_ahead());
    }
}

// MDTM and SIZE go out back to back: the server here answers neither until both have come (a
// client that waited for MDTM's reply would wait for ever), then both at once, in one write or with
// the second reply cut across writes; each reply still goes to its own command, a refusal included,
// and the command after the retrieval reads its own reply.
TEST(FTPTransferScripted, MdtmAndSizeGoBackToBackAndEachReadsItsOwnReply) {
    PassiveModeGuard guard;
    struct Case {
        const char* name;
        std::vector<std::string> facts; // the replies to MDTM and to SIZE, as the server sends them
        SInt64 size;
        bool dated;
    } const cases[] = {
        {"both in one write", {"", "213 20260102030405\r\n213 5\r\n"}, 5, true},
        {"MDTM refused", {"", "550 No MDTM here\r\n213 5\r\n"}, 5, false},
        {"a multi-line refusal first", {"", "550-No MDTM\r\n550 here\r\n213 5\r\n"}, 5, false},
        // The opening reply tells no size: none.
        {"SIZE refused", {"", "213 20260102030405\r\n550 No SIZE here\r\n"}, 0, true},
    };
    for (const Case& c : cases) {
        ScriptedData data({ScriptedData::Part("hello")});
        std::vector<std::string> replies = {"200 Type set to I\r\n"};
        replies.insert(replies.end(), c.facts.begin(), c.facts.end());
        replies.push_back(data.PasvReply());
        replies.push_back("150 Opening BINARY mode data connection\r\n226 Done\r\n");
        replies.push_back("213 77\r\n");
        ScriptedServer server("220 ready\r\n", replies);
        Engine engine;
        ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
        const Retrieval retrieval = RetrieveScripted(engine, "f.bin", 0);
        EXPECT_EQ(retrieval.result, kNoError) << c.name;
        EXPECT_EQ(retrieval.bytes, "hello") << c.name;
        EXPECT_EQ(retrieval.size, c.size) << c.name;
        EXPECT_EQ(retrieval.modtime, c.dated ? parse_ftp_timestamp("20260102030405") : -1) << c.name;
        SInt64 other = -1;
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_size("g.bin", &other); }), kNoError) << c.name;
        EXPECT_EQ(other, 77) << c.name;
        EXPECT_EQ(server.Commands(), (std::vector<std::string>{"TYPE I", "MDTM f.bin", "SIZE f.bin", "PASV",
                                                               "RETR f.bin", "SIZE g.bin"}))
            << c.name;
    }
}

// The size that the 150 reply tells, in bytes or in kilobytes, when SIZE is refused; one beyond
// any file's is none.
TEST(FTPTransferScripted, TheSizeOfTheOpeningReplyServesWhenSizeIsRefused) {
    PassiveModeGuard guard;
    struct Case {
        const char* opening;
        SInt64 size;
    } const cases[] = {
        {"150 Opening BINARY mode data connection for f.bin (1234 bytes).\r\n", 1234},
        {"150 Opening BINARY mode data connection for f.bin (12k)\r\n", 12288},
        {"150 Opening BINARY mode data connection for f.bin\r\n", 0},
        // Too many kilobytes for any file: no size.
        {"150 Opening BINARY mode data connection for f.bin (99999999999999999k)\r\n", 0},
    };
    for (const Case& c : cases) {
        const std::string contents(size_t(c.size ? c.size : 77), 'x');
        ScriptedData data({ScriptedData::Part(contents)});
        ScriptedServer server("220 ready\r\n",
                              {"200 Type set to I\r\n", "550 No MDTM here\r\n", "550 No SIZE here\r\n",
                               data.PasvReply(), std::string(c.opening) + "226 Done\r\n"});
        Engine engine;
        ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
        const Retrieval retrieval = RetrieveScripted(engine, "f.bin", 0);
        EXPECT_EQ(retrieval.result, kNoError) << c.opening;
        EXPECT_EQ(retrieval.size, c.size) << c.opening;
        EXPECT_EQ(retrieval.modtime, -1) << c.opening;
        EXPECT_TRUE(retrieval.bytes == contents) << c.opening;
    }
}

// A retrieval that gets fewer bytes than the size that SIZE or the 150 reply told never counts
// as complete, whatever the final reply says, nor one that gets more than an exact size (the file
// changed on the server, or its size is wrong); without a size told, or with one in kilobytes
// (rounded), the final reply decides.
TEST(FTPTransferScripted, ATransferOfAnotherSizeThanToldIsNeverComplete) {
    PassiveModeGuard guard;
    struct Case {
        const char* size_reply;
        const char* opening;
        const char* final_reply;
        size_t sent;
        bool reset;
        DomainError result;
    } const cases[] = {
        {"213 5000\r\n", "150 Opening\r\n", "226 Transfer complete\r\n", 3000, false, kFTPDataTransferError},
        {"550 No SIZE\r\n", "150 Opening (5000 bytes)\r\n", "226 Transfer complete\r\n", 3000, false,
         kFTPDataTransferError},
        {"213 5000\r\n", "150 Opening\r\n", "426 Connection closed; transfer aborted.\r\n", 3000, false,
         kFTPDataTransferError},
        {"213 5000\r\n", "150 Opening\r\n", "226 Transfer complete\r\n", 3000, true, kStillPending},
        {"213 5000\r\n", "150 Opening\r\n", "226 Transfer complete\r\n", 5000, false, kNoError},
        {"550 No SIZE\r\n", "150 Opening\r\n", "226 Transfer complete\r\n", 3000, false, kNoError},
        {"213 5000\r\n", "150 Opening\r\n", "226 Transfer complete\r\n", 5020, false, kFTPMoreThanSizeError},
        {"550 No SIZE\r\n", "150 Opening (5000 bytes)\r\n", "226 Transfer complete\r\n", 5020, false,
         kFTPMoreThanSizeError},
        {"550 No SIZE\r\n", "150 Opening (4k)\r\n", "226 Transfer complete\r\n", 4100, false, kNoError},
    };
    const std::string contents(5020, 'y');
    for (const Case& c : cases) {
        // The data goes once RETR is out, so that the connection has come up whole first.
        std::atomic<ScriptedServer*> control{nullptr};
        const auto retrieving = [&control] {
            ScriptedServer* const server = control.load();
            return server && server->Commands().size() >= 5;
        };
        // The server outlives the data connections' thread, which asks it for its commands.
        std::unique_ptr<ScriptedServer> owner;
        ScriptedData data({{contents.substr(0, c.sent), c.reset, retrieving}});
        owner.reset(new ScriptedServer("220 ready\r\n",
                                       {"200 Type set to I\r\n", "213 20260102030405\r\n", c.size_reply,
                                        data.PasvReply(), std::string(c.opening) + c.final_reply}));
        ScriptedServer& server = *owner;
        control = &server;
        Engine engine;
        ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
        const Retrieval retrieval = RetrieveScripted(engine, "f.bin", 0);
        if (c.reset) {
            // A connection dropped in the middle: an error, whichever the stream reports.
            EXPECT_NE(retrieval.result, kNoError);
            EXPECT_FALSE(retrieval.result.IsPending());
            EXPECT_NE(retrieval.result, kStillPending);
        } else {
            EXPECT_EQ(retrieval.result, c.result) << c.final_reply << " after " << c.sent;
            // A refusal may be read before all of the data.
            if (!c.result) {
                EXPECT_TRUE(retrieval.bytes == contents.substr(0, c.sent))
                    << c.size_reply << " " << c.opening;
            }
        }
    }
}

// A retrieval whose data connection is reset before its final reply comes reads that reply
// before it tells the failure, so that the next command reads its own; a final reply that never
// comes closes the control connection, so that no later command takes it for its own.
TEST(FTPTransferScripted, ARetrievalWhoseDataConnectionFailsReadsItsFinalReply) {
    PassiveModeGuard guard;
    for (const bool replied : {true, false}) {
        SCOPED_TRACE(replied ? "the final reply comes" : "no final reply");
        TestTicks ticks(5000);
        std::atomic<ScriptedServer*> control{nullptr};
        const auto retrieving = [&control] {
            ScriptedServer* const server = control.load();
            return server && server->Commands().size() >= 5;
        };
        std::unique_ptr<ScriptedServer> owner;
        ScriptedData data({{std::string(3000, 'z'), true, retrieving}});
        owner.reset(new ScriptedServer("220 ready\r\n",
                                       {"200 Type set to I\r\n", "213 20260102030405\r\n", "213 5000\r\n",
                                        data.PasvReply(),
                                        std::string("150 Opening\r\n") + ScriptedServer::kHold +
                                            (replied ? "426 Connection reset; transfer aborted.\r\n" : ""),
                                        "213 42\r\n"}));
        ScriptedServer& server = *owner;
        control = &server;
        Engine engine;
        ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
        char buffer[4096];
        bool moved = false;
        RetrieveRequest request;
        request.path = "f.bin";
        request.buffer = buffer;
        request.room = sizeof buffer;
        const auto retrieve = [&] {
            RetrieveResult told;
            return engine.ftp.ftp_retrieve(request, &told);
        };
        const DomainError result = engine.Run([&] {
            DomainError step = retrieve();
            // The final reply comes only once the engine has seen the data connection's end; or,
            // with none, the 30 seconds that it is waited for pass. Once the connection is
            // accepted, the engine's stream is there until it has seen that end (the server's
            // count of ended connections may come after the engine's last call).
            CStream* const stream = engine.ftp.data_stream;
            if (step.IsPending() && data.Accepted() >= 1 && (!stream || stream->Disconnected())) {
                if (replied) {
                    server.Release();
                } else if (!moved) {
                    moved = true;
                    ticks.Advance(1800);
                    step = retrieve();
                }
            }
            return step;
        });
        server.Release();
        EXPECT_NE(result, kNoError);
        EXPECT_NE(result, kStillPending);
        EXPECT_FALSE(result.IsPending());
        // The reply was read, or the connection that owed it closed: none is due either way.
        EXPECT_EQ(engine.ftp.replies_outstanding(), 0);
        EXPECT_EQ(engine.ftp.ftp_connected(), replied);
        SInt64 size = -1;
        const DomainError next = engine.Run([&] { return engine.ftp.ftp_size("g", &size); });
        if (replied) {
            EXPECT_EQ(next, kNoError);
            EXPECT_EQ(size, 42);
        } else {
            EXPECT_EQ(next, kFTPConnectionClosedError);
        }
    }
}

// After a 550 that ends a listing, its data connection is read until it ends or stays silent for
// 30 seconds (10 from a Windows NT server); the listing then counts as it came, marked as told by
// an error reply.
TEST(FTPTransferScripted, ASilentDataConnectionAfterA550IsDroppedInTime) {
    PassiveModeGuard guard;
    struct Case {
        ServerType server_type;
        UInt32 silence;
        const char* transcript;
    } const cases[] = {
        {ServerType::Unix, 1800, "Timeout: waited 30 sec for server reply, dropping data conn"},
        {ServerType::WindowsNT, 600,
         "Timeout: waited 10 sec for Windows NT server reply, dropping data conn"},
    };
    for (const Case& c : cases) {
        TestTicks ticks(5000);
        // The data connection stays open and silent until the test ends.
        ScriptedData data({ScriptedData::Part("", false, [] { return false; })});
        ScriptedServer server("220 ready\r\n", {"200 Type set to A\r\n", data.PasvReply(),
                                                "150 Here it comes\r\n550 Broken\r\n"});
        Engine engine;
        ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
        engine.ftp.server_type = c.server_type;
        engine.ftp.list_dash_al = false;
        CodedFFnameList list;
        int moved = 0;
        const DomainError result = engine.Run([&] {
            DomainError step = engine.ftp.ftp_list(&list);
            // Waiting on the silent connection: one tick short of the limit, then the limit.
            while (step.IsPending() && engine.ftp.steps.list == FTP::ListStep::Drain && moved < 2) {
                ticks.Advance(moved++ == 0 ? c.silence - 1 : 1);
                step = engine.ftp.ftp_list(&list);
                if (moved == 1) {
                    EXPECT_TRUE(step.IsPending()) << c.server_type;
                }
            }
            return step;
        });
        EXPECT_EQ(result, kNoError) << c.server_type;
        EXPECT_EQ(moved, 2) << c.server_type;
        EXPECT_TRUE(list.FromErrorReply()) << c.server_type;
        EXPECT_NE(TranscriptText().find(c.transcript), std::string::npos) << c.server_type;
    }
}

// The transfer type: TYPE L 8 where TYPE I is not preferred, TYPE I once the server refuses it;
// a 504 "unsupported argument" to TYPE A still sets it; nothing is sent for the type in force.
TEST(FTPTransferScripted, TheTransferTypeFallsBackAndIsNotSentAgain) {
    struct Case {
        bool binary;
        std::vector<std::string> replies;
        std::vector<std::string> commands;
    } const cases[] = {
        {true, {"500 TYPE L 8 unknown\r\n", "200 Type set to I\r\n"}, {"TYPE L 8", "TYPE I"}},
        {true, {"200 Type set to L 8\r\n"}, {"TYPE L 8"}},
        {false, {"504 unsupported argument\r\n"}, {"TYPE A"}},
    };
    struct TypeImageGuard {
        TypeImageGuard() { UseTypeImage.Set(false); }
        ~TypeImageGuard() { UseTypeImage.Set(true); }
    } guard;
    for (const Case& c : cases) {
        ScriptedServer server("220 ready\r\n", c.replies);
        Engine engine;
        ASSERT_EQ(engine.Connect(server.Port()), kNoError);
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_set_mode(c.binary, false); }), kNoError);
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_set_mode(c.binary, false); }), kNoError);
        EXPECT_EQ(server.Commands(), c.commands);
        EXPECT_EQ(engine.ftp.type_binary, c.binary);
        EXPECT_FALSE(engine.ftp.type_unknown);
    }
}

// The data command alone, as a transfer between two servers sends it: a unique store tells the
// name the server gave the file, from the preliminary reply's "FILE: " or the final reply, and
// nothing when neither names it; the other commands tell no name.
TEST(FTPTransferScripted, TheDataCommandAloneGivesTheNameOfAUniqueStoreOnly) {
    struct Case {
        bool retrieve, unique;
        const char* preliminary;
        const char* final_reply;
        const char* command;
        DomainError result;
        const char* name;
    } const cases[] = {
        {false, true, "150 FILE: f.bin.1\r\n", "226 Transfer complete.\r\n", "STOU f.bin", kNoError,
         "f.bin.1"},
        {false, true, "150 Opening\r\n", "226 Transfer complete (unique file name:f.bin.2).\r\n",
         "STOU f.bin", kNoError, "f.bin.2"},
        {false, true, "150 Opening\r\n", "226 Transfer complete.\r\n", "STOU f.bin", kNoError, ""},
        {false, false, "150 Opening\r\n", "226 Transfer complete.\r\n", "STOR f.bin", kNoError, ""},
        {false, false, "150 Opening\r\n", "226 File receive OK.\r\n", "STOR f.bin", kNoError, ""},
        {true, false, "150 Opening\r\n", "426 Connection closed; transfer aborted.\r\n", "RETR f.bin",
         kFTPReplyError, ""},
        {true, false, "150 Opening\r\n", "452 No room\r\n", "RETR f.bin", kFTPDataTransferError, ""},
    };
    for (const Case& c : cases) {
        ScriptedServer server("220 ready\r\n", {std::string(c.preliminary) + c.final_reply});
        Engine engine;
        ASSERT_EQ(engine.Connect(server.Port()), kNoError);
        char name[64] = "unchanged";
        EXPECT_EQ(
            engine.Run([&] { return engine.ftp.ftp_xfer(c.retrieve, "f.bin", c.unique, name, sizeof name); }),
            c.result)
            << c.final_reply;
        EXPECT_STREQ(name, c.name) << c.final_reply;
        EXPECT_EQ(server.Commands(), std::vector<std::string>{c.command});
    }
}

// A final reply that comes before the data connection ends: with every byte of the size that
// SIZE told, the retrieval is complete once the data connection has been silent for 30 seconds
// after that reply (10 for a Windows NT server), though the server never closes it.
TEST(FTPTransferScripted, AllTheDataAfterAnEarlyFinalReplyCompletesOnASilentConnection) {
    PassiveModeGuard guard;
    for (const auto& [server_type, quiet] :
         {std::pair<ServerType, UInt32>{ServerType::Unix, 1800}, {ServerType::WindowsNT, 600}}) {
        TestTicks ticks(5000);
        std::atomic<ScriptedServer*> control{nullptr};
        const auto retrieving = [&control] {
            ScriptedServer* const server = control.load();
            return server && server->Commands().size() >= 5;
        };
        const std::string contents(3000, 'z');
        // The server outlives the data connections' thread, which asks it for its commands.
        std::unique_ptr<ScriptedServer> owner;
        ScriptedData data({ScriptedData::Part(contents, false, retrieving, true)});
        owner.reset(new ScriptedServer("220 ready\r\n",
                                       {"200 Type set to I\r\n", "213 20260102030405\r\n", "213 3000\r\n",
                                        data.PasvReply(), "150 Opening\r\n226 Transfer complete\r\n"}));
        ScriptedServer& server = *owner;
        control = &server;
        Engine engine;
        ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
        engine.ftp.server_type = server_type;
        std::string got;
        char buffer[4096];
        int moved = 0;
        RetrieveRequest request;
        request.path = "f.bin";
        request.buffer = buffer;
        request.room = sizeof buffer;
        const DomainError result = engine.Run([&] {
            const auto call = [&] {
                RetrieveResult told;
                const DomainError step = engine.ftp.ftp_retrieve(request, &told);
                got.append(buffer, size_t(told.count));
                return step;
            };
            DomainError step = call();
            // Everything is in after the final reply: one tick short of the quiet time, then it.
            while (step.IsPending() && engine.ftp.steps.retrieve == FTP::RetrieveStep::AfterFinal &&
                   got.size() == contents.size() && moved < 2) {
                ticks.Advance(moved++ == 0 ? quiet - 1 : 1);
                step = call();
                if (moved == 1) {
                    EXPECT_TRUE(step.IsPending()) << server_type;
                }
            }
            return step;
        });
        EXPECT_EQ(result, kNoError) << server_type;
        EXPECT_EQ(moved, 2) << server_type;
        EXPECT_TRUE(got == contents) << server_type;
    }
}

// Once a passive connection has come up on the connection, RETR goes as soon as PASV's reply is
// in, while its data connection's connect runs; whatever the rhythm of the server's replies (the
// 150 with the data or after it, a 425 or 550 to the early RETR, a connect that fails after RETR
// went), each reply goes to its own command and the command after the retrieval reads its own.
TEST(FTPTransferScripted, ARetrGoesWithTheDataConnectionsConnectAndItsRepliesStayMatched) {
    PassiveModeGuard guard;
    struct Case {
        const char* name;
        bool refused_connect;              // the second PASV names a port that refuses
        std::vector<std::string> replies;  // the server's replies from the second RETR on
        std::vector<std::string> commands; // the commands after the second file's PASV
        DomainError result;
        const char* bytes; // the second file's bytes that arrive
    };
    const std::string opened = "150 Opening BINARY mode data connection\r\n";
    const std::string done = "226 Transfer complete\r\n";
    const std::vector<std::string> again = {"RETR g.bin", "SIZE h.bin"};
    const Case cases[] = {
        {"150 and 226 at once", false, {opened + done}, again, kNoError, "world"},
        {"226 held until the data has ended",
         false,
         {opened + ScriptedServer::kHold + done},
         again,
         kNoError,
         "world"},
        {"150 only after the data has ended",
         false,
         {ScriptedServer::kHold + opened + done},
         again,
         kNoError,
         "world"},
        {"550 to the early RETR", false, {"550 Failed to open file.\r\n"}, again, kFTPDataTransferError, ""},
        {"425 to the early RETR: tried again",
         false,
         {"425 Failed to establish connection.\r\n", "<pasv>", opened + done},
         {"RETR g.bin", "PASV", "RETR g.bin", "SIZE h.bin"},
         kNoError,
         "world"},
        {"a connect refused after RETR went: ABOR, then tried again",
         true,
         {"", "425 Failed to establish connection.\r\n225 No transfer to ABOR.\r\n", "<pasv>", opened + done},
         {"RETR g.bin", "ABOR", "PASV", "RETR g.bin", "SIZE h.bin"},
         kNoError,
         "world"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<ScriptedServer*> control{nullptr};
        // The second file's data goes once its RETR is in (the first retrieval's five commands
        // and its MDTM, SIZE, PASV and RETR).
        const auto retrieving = [&control] {
            ScriptedServer* const server = control.load();
            return server && server->Commands().size() >= 9;
        };
        const bool retried = c.commands.size() > 2;
        std::vector<ScriptedData::Part> parts = {{"hello"}};
        if (!c.refused_connect)
            parts.push_back(retried ? ScriptedData::Part("", false, {}, true)
                                    : ScriptedData::Part(c.bytes, false, retrieving));
        if (retried)
            parts.push_back({c.bytes});
        std::unique_ptr<ScriptedServer> owner;
        ScriptedData data(parts);
        const StreamTest::Listener refusing(false);
        std::vector<std::string> replies = {"200 Type set to I\r\n",
                                            "213 20260102030405\r\n",
                                            "213 5\r\n",
                                            data.PasvReply(),
                                            opened + done,
                                            "213 20260102030405\r\n",
                                            "213 5\r\n",
                                            PassiveReply(c.refused_connect ? refusing.Port() : data.Port())};
        for (const std::string& reply : c.replies)
            replies.push_back(reply == "<pasv>" ? data.PasvReply() : reply);
        replies.push_back("213 77\r\n");
        owner.reset(new ScriptedServer("220 ready\r\n", replies));
        ScriptedServer& server = *owner;
        control = &server;
        Engine engine;
        ASSERT_EQ(ConnectScripted(engine, server.Port()), kNoError);
        const Retrieval first = RetrieveScripted(engine, "f.bin", 0);
        ASSERT_EQ(first.result, kNoError);
        EXPECT_EQ(first.bytes, "hello");

        Retrieval second;
        char buffer[4096];
        RetrieveRequest request;
        request.path = "g.bin";
        request.buffer = buffer;
        request.room = sizeof buffer;
        RetrieveResult told;
        told.size = second.size;
        told.modtime = second.modtime;
        // A held reply goes once the second file's data has ended.
        engine.watch = [&] {
            if (data.Ended() >= 2)
                server.Release();
        };
        second.result = engine.Run([&] {
            const DomainError result = engine.ftp.ftp_retrieve(request, &told);
            second.bytes.append(buffer, size_t(told.count));
            return result;
        });
        second.size = told.size;
        second.modtime = told.modtime;
        engine.watch = nullptr;
        server.Release();
        EXPECT_EQ(second.result, c.result);
        EXPECT_EQ(second.bytes, c.bytes);
        EXPECT_EQ(engine.ftp.replies_outstanding(), 0);
        SInt64 other = -1;
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_size("h.bin", &other); }), kNoError);
        EXPECT_EQ(other, 77);
        std::vector<std::string> commands = server.Commands();
        ASSERT_GE(commands.size(), 8u);
        EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 8),
                  (std::vector<std::string>{"TYPE I", "MDTM f.bin", "SIZE f.bin", "PASV", "RETR f.bin",
                                            "MDTM g.bin", "SIZE g.bin", "PASV"}));
        commands.erase(commands.begin(), commands.begin() + 8);
        // ABOR goes with the Telnet interrupt in front of it.
        for (std::string& command : commands)
            if (command.size() > 4 && command.compare(command.size() - 4, 4, "ABOR") == 0)
                command = "ABOR";
        EXPECT_EQ(commands, c.commands);
    }
}
