// The machine that every data command shares (FTP::data_command_stage, Protocols/FTPSteps.h), at
// each stage where a listing, a retrieval or an upload can fail or be aborted: the error the
// engine gives, the control connection left in step (the next command gets its own reply, or the
// connection is closed), and the steps that the command's machine took. Against vsftpd where a
// real server shows the stage, against the scripted server for the replies vsftpd never gives.
#include "tests/Protocols/FTPTestSupport.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

#include "Protocols/CLineStream.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/StepMachine.h"
#include "Utilities/Preferences.h"
#include "tests/Protocols/StoreCalls.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTicks.h"

using namespace FTPTest;

namespace {

enum class Op { List, Retrieve, Store };
enum class Server { Vsftpd, Scripted };

// What the data connection's far end does on the scripted server: close it at once, or once the
// data command has come, the whole of the data then the close, or a part of it then a reset (for
// an upload: takes the data, or a little of it before the reset).
enum class Peer { None, Whole, Dropped };

// What the test does once the command's machine is at the case's stage: nothing, the user's
// abort (ftp_abort), or the clock moved past the wait for the data connection.
enum class Act { None, Abort, TimeOut };

// A stage that no machine names: the data is moving (two mebibytes retrieved or given, a
// listing's lines being read).
constexpr const char* kMoving = "moving";
// In a scripted reply, the data connection's passive reply.
const std::string kPasv = "<pasv>";

// What one command gives at a stage.
struct Outcome {
    DomainError result; // of the command, or of the abort
    ErrorKind kind;
    // The steps the command's machines entered after its own first ones (the data connection's
    // set-up on), each machine's name before its first when it is not the command's first one.
    const char* trace;
};

// A stage of every data command and what each gives there.
struct Stage {
    const char* name;
    Server server;
    // vsftpd's settings, or the scripted server's replies from the data connection's set-up on
    // (after the command's own first commands), the next command's last.
    std::vector<std::string> script;
    Peer peer;
    bool active;
    Act act;
    const char* at; // where the act comes: a step of the command's machine, or kMoving
    bool closed;    // the next command finds the control connection closed
    // What the scripted server received from the data connection's set-up on, the data command
    // as "%", PORT without its address.
    const char* commands;
    std::array<Outcome, 3> outcome; // of a listing, a retrieval, an upload
};

// The same outcome for every command.
std::array<Outcome, 3> Each(const Outcome& outcome) {
    return {outcome, outcome, outcome};
}

// One command at one stage.
struct Case {
    Op op;
    Stage stage;
    const Outcome& outcome() const { return stage.outcome[size_t(op)]; }
};

// The steps each command's machine enters before its data connection's set-up.
const char* OpeningSteps(Op op) {
    return op == Op::List       ? "ftp.list: Command Choose"
           : op == Op::Retrieve ? "ftp.retrieve: Modtime Size"
                                : "ftp.store_setup: Command Prepare";
}

// The data command that the scripted server receives.
const char* DataCommandOf(Op op) {
    return op == Op::List ? "LIST" : op == Op::Retrieve ? "RETR f.bin" : "STOR f.bin";
}

std::string MachineOf(Op op) {
    return op == Op::List ? "ftp.list" : op == Op::Retrieve ? "ftp.retrieve" : "ftp.store_setup";
}

// The steps that the command's machines enter, as "machine: Step Step other: Step".
class Trace : public StepTrace::Sink {
public:
    explicit Trace(Op op) : mMachines{MachineOf(op)} {
        if (op == Op::Store)
            mMachines.push_back("ftp.store");
        StepTrace::SetSink(this);
    }
    ~Trace() override { StepTrace::SetSink(nullptr); }

    void StepChanged(const char* machine, const std::string& line) override {
        if (std::find(mMachines.begin(), mMachines.end(), machine) == mMachines.end())
            return;
        const std::string::size_type arrow = line.find("-> [");
        const std::string step = line.substr(arrow + 4, line.find(']', arrow) - arrow - 4);
        if (machine != mLast)
            text += std::string(text.empty() ? "" : " ") + machine + ":";
        text += " " + step;
        mLast = machine;
        at = step;
    }

    std::string text;
    std::string at; // the step entered last

private:
    std::vector<std::string> mMachines;
    std::string mLast;
};

const std::string kLines = "-rw-r--r-- 1 user group 5 Jan  1  2026 a.txt\r\n"
                           "-rw-r--r-- 1 user group 7 Jan  1  2026 b.txt\r\n";
constexpr size_t kScriptedSize = 5000;
constexpr SInt64 kLargeSize = 64 * kMebibyte;

// The scripted server's data connection: one, on a thread of its own.
class ScriptedPeer {
public:
    // commanded: whether the data command has come, which a server waits for before it moves the
    // data (a connection that failed before it would be a failure of another stage).
    ScriptedPeer(Op op, Peer peer, std::function<bool()> commanded)
        : mPeer([this, op, peer, commanded](int socket) {
              if (peer == Peer::None)
                  return;
              while (!commanded() && !mStop)
                  poll(nullptr, 0, 10);
              if (op == Op::Store) {
                  // Takes the upload, or a little of it before the reset.
                  char chunk[65536];
                  for (size_t got = 0; peer == Peer::Whole || got < 100000;) {
                      const ssize_t count = recv(socket, chunk, sizeof chunk, 0);
                      if (count <= 0)
                          break;
                      got += size_t(count);
                  }
              } else {
                  const std::string bytes = op == Op::List ? kLines : std::string(kScriptedSize, 'd');
                  const size_t sent = peer == Peer::Whole ? bytes.size() : bytes.size() / 2;
                  StreamTest::SendAll(socket, reinterpret_cast<const uint8_t*>(bytes.data()), sent);
              }
              if (peer == Peer::Dropped) {
                  const linger abrupt{1, 0};
                  setsockopt(socket, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
              }
              // Before the close, so that the engine's next call, which sees the close, sees this.
              mDone = true;
          }) {}

    std::string PasvReply() const { return PassiveReply(mPeer.Port()); }
    // The peer is done but for the close.
    bool Finished() const { return mDone; }
    ~ScriptedPeer() { mStop = true; }

private:
    std::atomic<bool> mStop{false};
    std::atomic<bool> mDone{false};
    StreamTest::ThreadPeer mPeer;
};

// The command's own first commands on the scripted server, before its data connection, and their
// replies.
std::vector<std::string> Opening(Op op) {
    switch (op) {
    case Op::List:
        return {"200 Type set to A\r\n"};
    case Op::Retrieve:
        return {"200 Type set to I\r\n", "213 20260102030405\r\n",
                "213 " + std::to_string(kScriptedSize) + "\r\n"};
    case Op::Store:
        return {"200 Type set to I\r\n"};
    }
    return {};
}

// One call after another of a listing, a retrieval or an upload (its set-up, then its blocks).
class Command {
public:
    Command(Engine& engine, Op op, const char* path, SInt64 size)
        : mEngine(engine), mOp(op), mPath(path), mSize(size), mBlock(op == Op::Store ? kBlock : 16384, 'u') {}

    DomainError Call() {
        FTP& ftp = mEngine.ftp;
        switch (mOp) {
        case Op::List:
            return ftp.ftp_list(&mList);
        case Op::Retrieve: {
            RetrieveRequest request;
            request.path = mPath;
            request.buffer = mBlock.data();
            request.room = SInt64(mBlock.size());
            RetrieveResult told;
            const DomainError result = ftp.ftp_retrieve(request, &told);
            moved += told.count;
            return result;
        }
        case Op::Store:
            if (!mSetUp) {
                SInt64 offset = -1;
                const DomainError result =
                    StoreCalls::SetUp(ftp, mPath, true, false, false, false, mSize, LocalBytes(), &offset);
                mSetUp = !result;
                return result ? result : DomainError(kPending);
            }
            long length = 0;
            if (!mFinal) {
                if (!ftp.ftp_can_write())
                    return kPending;
                length = long(std::min<SInt64>(mSize - moved, SInt64(mBlock.size())));
                moved += length;
                mFinal = moved == mSize;
            }
            char name[256] = "";
            UInt32 permissions = 0;
            SInt64 modtime = 0;
            return StoreCalls::Store(ftp, mBlock.data(), length, 0, mFinal, name, sizeof name, &permissions,
                                     0, &modtime);
        }
        return kFTPStepError;
    }

    bool Moving(const Trace& trace) const {
        return mOp == Op::List ? trace.at == "Read" : moved >= SInt64(2 * kBlock);
    }

    // Whether the engine has seen its data connection end.
    bool DataEnded() const {
        const FTP& ftp = mEngine.ftp;
        return mOp == Op::List ? !ftp.data_conn || ftp.data_conn->Disconnected()
                               : !ftp.data_stream || ftp.data_stream->Disconnected();
    }

    SInt64 moved = 0;

private:
    Engine& mEngine;
    Op mOp;
    const char* mPath;
    SInt64 mSize;
    std::vector<char> mBlock;
    CodedFFnameList mList;
    bool mSetUp = false;
    bool mFinal = false;
};

// A result that ends the run at the stage of the case's act.
constexpr DomainError kAtStage{98, 98};

// The commands from the one at from on, with the Telnet interrupt before ABOR left out.
std::string Joined(const std::vector<std::string>& commands, size_t from) {
    std::string text;
    for (size_t i = from; i < commands.size(); ++i) {
        std::string command = commands[i];
        command.erase(std::remove_if(command.begin(), command.end(), [](char byte) { return byte & 0x80; }),
                      command.end());
        if (command.compare(0, 5, "PORT ") == 0)
            command = "PORT";
        text += (text.empty() ? "" : " ") + command;
    }
    return text;
}

// The case's name, not its bytes, in the test's messages.
void PrintTo(const Stage& c, std::ostream* out) {
    *out << c.name;
}

class FTPDataCommand : public ::testing::TestWithParam<std::tuple<Op, Stage>> {};

TEST_P(FTPDataCommand, FailsOrIsAbortedAtItsStageAndLeavesTheControlConnectionInStep) {
    const Case whole{std::get<0>(GetParam()), std::get<1>(GetParam())};
    const Stage& c = whole.stage;
    const Outcome& expected = whole.outcome();
    const Op op = whole.op;
    ScopedPreference<bool> passive(PreferPassiveMode, !c.active);
    Engine engine;
    std::unique_ptr<Vsftpd> vsftpd;
    // The server outlives its data peer's thread, which asks it for its commands.
    std::unique_ptr<ScriptedServer> scripted;
    std::atomic<ScriptedServer*> control{nullptr};
    std::unique_ptr<ScriptedPeer> peer;
    std::unique_ptr<TestTicks> ticks;
    const char* path = "f.bin";
    // An upload larger than what the scripted data peer takes before a reset.
    SInt64 size = op == Op::Store ? 8 * kMebibyte : SInt64(kScriptedSize);
    if (c.server == Server::Vsftpd) {
        const std::string root = TestSupport::MakeTemporaryFolder("ftp-data-command");
        TestSupport::WriteWholeFile(root + "/next.txt", std::string(42, 'n'));
        // A large folder and a large file for the abort in the middle, a locked file for the
        // refusals.
        if (c.act == Act::Abort) {
            for (int i = 0; i < 200; ++i)
                TestSupport::WriteWholeFile(root + "/item-" + std::to_string(i), "i");
            MakeFile(root + "/large.bin", kLargeSize);
        } else {
            TestSupport::WriteWholeFile(root + "/locked.bin", "locked");
            ASSERT_EQ(::chmod((root + "/locked.bin").c_str(), 0), 0);
        }
        std::vector<std::string> settings = c.script;
        // The locked file is locked for root too.
        settings.push_back("without_root_reads=YES");
        vsftpd.reset(new Vsftpd(root, "vsftpd-writable.py", settings));
        if (vsftpd->Missing())
            GTEST_SKIP() << "vsftpd is not installed";
        ASSERT_NE(vsftpd->Port(), 0) << vsftpd->Problem();
        ASSERT_EQ(OpenAnonymous(engine, vsftpd->Port()), kNoError) << engine.ftp.reply_text;
        path = op == Op::Store ? "sent.bin" : c.act == Act::Abort ? "large.bin" : "locked.bin";
        size = kLargeSize;
    } else {
        ticks.reset(new TestTicks(5000));
        // The data command is the one after the data connection's set-up.
        const size_t command_count = Opening(op).size() + 2;
        peer.reset(new ScriptedPeer(op, c.peer, [&control, command_count] {
            ScriptedServer* const server = control.load();
            return server && server->Commands().size() >= command_count;
        }));
        std::vector<std::string> replies = Opening(op);
        for (std::string reply : c.script) {
            const std::string::size_type at = reply.find(kPasv);
            if (at != std::string::npos)
                reply.replace(at, kPasv.size(), peer->PasvReply());
            replies.push_back(reply);
        }
        scripted.reset(new ScriptedServer("220 ready\r\n", replies));
        control = scripted.get();
        ASSERT_EQ(engine.Connect(scripted->Port()), kNoError);
        engine.ftp.use_epsv = false;
    }
    engine.ftp.server_type = ServerType::Unix;
    engine.ftp.long_listing = true;
    engine.ftp.list_dash_al = false;
    // No history of other tests' data connections.
    engine.ftp.ftp_reset_data_connection_logic();

    Trace trace(op);
    Command command(engine, op, path, size);
    bool acted = false;
    DomainError result = engine.Run(
        [&] {
            DomainError step = command.Call();
            if (!step.IsPending())
                return step;
            // A held final reply comes once the engine has seen its data connection's end.
            if (scripted && peer->Finished() && command.DataEnded())
                scripted->Release();
            const bool at = c.at == kMoving ? command.Moving(trace) : trace.at == c.at;
            if (c.act == Act::None || acted || !at)
                return step;
            acted = true;
            if (c.act == Act::Abort)
                return kAtStage;
            ticks->Advance(61 * 60);
            return command.Call();
        },
        30s);
    if (c.act == Act::Abort) {
        ASSERT_EQ(result, kAtStage) << "never at " << c.at << "; " << trace.text;
        if (scripted)
            scripted->Release();
        result = engine.Run([&] { return engine.ftp.ftp_abort(); });
    }
    if (scripted)
        scripted->Release();
    EXPECT_EQ(result, expected.result)
        << result.GetDomain() << "," << result.GetCode() << " " << engine.ftp.reply_text;
    EXPECT_EQ(error_kind(result), expected.kind);
    EXPECT_EQ(trace.text, std::string(OpeningSteps(op)) + expected.trace);

    SInt64 next_size = -1;
    const DomainError next = engine.Run([&] { return engine.ftp.ftp_size("next.txt", &next_size); });
    if (c.closed) {
        EXPECT_EQ(next, kFTPConnectionClosedError) << next.GetDomain() << "," << next.GetCode();
    } else {
        EXPECT_EQ(engine.ftp.replies_outstanding(), 0);
        EXPECT_EQ(next, kNoError) << engine.ftp.reply_text;
        EXPECT_EQ(next_size, 42);
    }
    if (scripted) {
        const std::vector<std::string> received = scripted->Commands();
        std::string commands = c.commands;
        const std::string::size_type at = commands.find('%');
        if (at != std::string::npos)
            commands.replace(at, 1, DataCommandOf(op));
        EXPECT_EQ(Joined(received, Opening(op).size()), commands);
    }
}

const std::string kHold = ScriptedServer::kHold;
const std::string kClose = ScriptedServer::kClose;
const std::string kNext = "213 42\r\n";
// Active mode's replies: to PORT, to the command, to ABOR (the command's, then ABOR's own).
const std::string kPort = "200 PORT command successful.\r\n";
const std::string kOpening = "150 Opening data connection.\r\n";
const std::string kAborted = "426 Aborted.\r\n226 ABOR ok.\r\n";
// ABOR's reply where the command's replies have all come.
const std::string kAbortDone = "225 ABOR command successful.\r\n";
// A data connection reset by its far end, as the stream reports it.
constexpr DomainError kReset{1, ECONNRESET};

// The stages of every data command, in the order it meets them: the server and its script, the
// data peer, active mode, the act and where it comes, whether the connection is closed after, the
// commands received, and each command's outcome.
// clang-format off
const Stage kStages[] = {
    // The data connection's set-up refused: vsftpd without passive and without active mode.
    {"SetUpRefused", Server::Vsftpd, {"pasv_enable=NO", "port_enable=NO"}, Peer::None, false,
     Act::None, "", false, "",
     Each({kFTPReplyError, ErrorKind::Refused, " SetUp Start"})},
    // The control connection closed as the command comes.
    {"ClosedAtTheCommand", Server::Scripted, {kPasv, kClose}, Peer::None, false,
     Act::None, "", true, "PASV %",
     Each({kFTPConnectionClosedError, ErrorKind::ConnectionLost, " SetUp Send Reply Start"})},
    // The command refused by vsftpd: no listings, a file it may not read, no writing. A refused
    // listing is an empty folder.
    {"CommandRefused", Server::Vsftpd, {"dirlist_enable=NO", "write_enable=NO"}, Peer::None, false,
     Act::None, "", false, "",
     {{{kNoError, ErrorKind::Other, " SetUp Send Reply Start"},
       {kFTPDataTransferError, ErrorKind::TransferFailed, " SetUp Send Reply Start"},
       {kFTPDataTransferError, ErrorKind::TransferFailed, " SetUp Send Reply Start"}}}},
    // A preliminary reply that vsftpd gives only without PASV or PORT.
    {"PreliminaryReplyRefused", Server::Scripted, {kPasv, "425 Can't open data connection.\r\n", kNext},
     Peer::None, false, Act::None, "", false, "PASV % SIZE next.txt",
     Each({kFTPReplyError, ErrorKind::Refused, " SetUp Send Reply Start"})},
    // An active data connection that the server never makes: once its time is up, ABOR, and the
    // other mode tried, where the server has gone.
    {"DataConnectionNeverComes", Server::Scripted, {kPort, kOpening, kAborted, kClose}, Peer::None, true,
     Act::TimeOut, "Connected", true, "PORT % ABOR PASV",
     {{{kFTPActiveFailedError, ErrorKind::Other,
        " SetUp Send Reply Connected Abort Start Choose SetUp Start"},
       {kFTPActiveFailedError, ErrorKind::Other, " SetUp Send Reply Connected Abort Start SetUp Start"},
       {kFTPActiveFailedError, ErrorKind::Other, " SetUp Send Reply Connected Abort Start SetUp Start"}}}},
    // The data connection reset in the middle, its final reply once the engine has seen that.
    {"DroppedInTheMiddle", Server::Scripted,
     {kPasv, "150 Opening\r\n" + kHold + "426 Connection reset; transfer aborted.\r\n", kNext},
     Peer::Dropped, false, Act::None, "", false, "PASV % SIZE next.txt",
     {{{kReset, ErrorKind::Other, " SetUp Send Reply Connected Read Failed Start"},
       {kReset, ErrorKind::Other, " SetUp Send Reply Connected Data Failed Start"},
       {kReset, ErrorKind::Other, " SetUp Send Reply Connected Start ftp.store: Failed Start"}}}},
    // All the data, then a negative final reply once the engine has seen the data's end.
    {"FinalReplyNegative", Server::Scripted,
     {kPasv, "150 Opening\r\n" + kHold + "451 Local error in processing.\r\n", kNext}, Peer::Whole, false,
     Act::None, "", false, "PASV % SIZE next.txt",
     {{{kFTPDataTransferError, ErrorKind::TransferFailed, " SetUp Send Reply Connected Read Final Start"},
       {kFTPDataTransferError, ErrorKind::TransferFailed, " SetUp Send Reply Connected Data Final Start"},
       {kFTPReplyError, ErrorKind::Refused,
        " SetUp Send Reply Connected Start ftp.store: FinalReply Start"}}}},
    // The user's abort while the reply to PASV is still to come: ABOR's reply follows it.
    {"AbortedAtSetUp", Server::Scripted, {kHold + kPasv, kAbortDone, kNext}, Peer::None, false,
     Act::Abort, "SetUp", false, "PASV ABOR SIZE next.txt",
     Each({kNoError, ErrorKind::Other, " SetUp Start"})},
    // The user's abort while the command's replies are still to come.
    {"AbortedAtTheReply", Server::Scripted,
     {kPasv, kHold + "150 Opening\r\n226 Done\r\n", kAbortDone, kNext}, Peer::Whole, false,
     Act::Abort, "Reply", false, "PASV % ABOR SIZE next.txt",
     Each({kNoError, ErrorKind::Other, " SetUp Send Reply Start"})},
    // The user's abort while an active data connection is awaited.
    {"AbortedBeforeTheDataConnection", Server::Scripted, {kPort, kOpening, kAborted, kNext}, Peer::None, true,
     Act::Abort, "Connected", false, "PORT % ABOR SIZE next.txt",
     Each({kNoError, ErrorKind::Other, " SetUp Send Reply Connected Start"})},
    // The user's abort in the middle of a large folder's listing, a large file's retrieval or upload.
    {"AbortedInTheMiddle", Server::Vsftpd, {}, Peer::None, false,
     Act::Abort, kMoving, false, "",
     {{{kNoError, ErrorKind::Other, " SetUp Send Reply Connected Read Start"},
       {kNoError, ErrorKind::Other, " SetUp Send Reply Connected Data Start"},
       {kNoError, ErrorKind::Other, " SetUp Send Reply Connected Start"}}}},
};
// clang-format on

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Op, Stage>>& info) {
    const Op op = std::get<0>(info.param);
    return std::string(op == Op::List       ? "List"
                       : op == Op::Retrieve ? "Retrieve"
                                            : "Store") +
           "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Stages, FTPDataCommand,
                         ::testing::Combine(::testing::Values(Op::List, Op::Retrieve, Op::Store),
                                            ::testing::ValuesIn(kStages)),
                         CaseName);

} // namespace
