// The automatic retry: how many retries a failure gets and how the connection is made usable again
// (a scripted connection, on ticks the test moves), and downloads and uploads through a relay that
// drops the whole connection mid-transfer, which end byte for byte as the server has them.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/RestartRecords.h"
#include "Application/Engine/RetryStates.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Alias.h"
#include "Utilities/FileRef.h"
#include "Utilities/IProtocol.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "tests/Application/Coders/UploaderTestSupport.h"
#include "tests/Application/Engine/CuttingRelay.h"
#include "tests/Application/Engine/PutCommandSupport.h"
#include "tests/Application/Engine/ScriptedRetrieve.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Protocols/FTPTestSupport.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTicks.h"

using namespace std::chrono_literals;

namespace {

constexpr DomainError kDropped{1, 104};

// The scripted connection of the retry: up or down, and what the keep-alive and the abort answer.
// It changes only into its login folder.
class RetryScript : public ScriptedRetrieve {
public:
    RetryScript() : made(++sMade) {}
    bool ftp_connected() override { return sConnected; }
    DomainError ftp_tickle() override {
        ++sTickles;
        return sTickle;
    }
    DomainError ftp_abort() override { return sAbort; }
    DomainError ftp_cwd(const char* folder) override {
        cwds.push_back(folder);
        return std::strcmp(folder, "/home/u") == 0 ? kNoError : DomainError(2, -30006);
    }
    static inline bool sConnected = true;
    static inline DomainError sTickle = kNoError;
    static inline DomainError sAbort = kNoError;
    static inline int sTickles = 0;
    // Objects made so far; an object's number tells a new one from the old one even where the
    // allocator hands out the freed address again.
    static inline int sMade = 0;
    const int made;
    std::vector<std::string> cwds;
};

class SessionRetry : public ScriptedRetrieveTest {
protected:
    void SetUp() override {
        ScriptedRetrieveTest::SetUp();
        SetProtocolObjectFactory([](TransferWindow*) -> GFTP* { return new RetryScript; });
        RetryScript::sConnected = true;
        RetryScript::sTickle = kNoError;
        RetryScript::sAbort = kNoError;
        RetryScript::sTickles = 0;
        // Numbered from the test's own first connection (DropsOnce drops only that one).
        RetryScript::sMade = 0;
    }
    // A window in the middle of a download that began ran ticks ago, at the last checkpoint in
    // /home/u.
    TransferWindow* Failing(int index, UInt32 ran) {
        TransferWindow* w = NewWindow(index);
        w->connection.gftp = new RetryScript;
        w->quarn_state = GET_RETRIEVING;
        std::snprintf(w->retry.retry_work_dir, sizeof w->retry.retry_work_dir, "/home/u");
        w->retry.retry_work_dir_valid = true;
        w->command.cmd_start_tick = mTicks.Now();
        mTicks.Advance(ran);
        return w;
    }
    bool Retry(TransferWindow* w, bool cancel = true, bool force = false, bool progress = false,
               bool early = false, DomainError error = kDropped) {
        return retry_failed_operation(w, error, GET_NO_CHNG_DIR_RETRY, cancel, force, progress, early);
    }
    TestTicks mTicks{5000};
    const std::string mDownloads = TestSupport::MakeTemporaryFolder("retry-scripted");
    ScopedPreference<Utilities::Alias> mFolder{DownloadFolder,
                                               Utilities::Alias(Utilities::FileRef(mDownloads, true))};
};

// How many times a failure is retried before the caller must fail.
TEST_F(SessionRetry, TheRetriesAFailureGets) {
    struct Case {
        const char* name;
        UInt32 ran; // ticks from the command's start to the first failure
        bool progress;
        DomainError error;
        bool disabled;
        bool folder_valid;
        int granted; // retries before the first refusal (20: all tried)
    };
    const std::vector<Case> cases = {
        {"failing 5 s in", 300, false, kDropped, false, true, 3},
        {"failing after 11 s", 660, false, kDropped, false, true, 4},
        {"failing after 2 minutes", 7200, false, kDropped, false, true, 5},
        {"failing after 20 minutes", 72000, false, kDropped, false, true, 6},
        {"making progress", 300, true, kDropped, false, true, 20},
        {"auto-retry disabled", 7200, false, kDropped, true, true, 0},
        {"no folder to go back to", 7200, false, kDropped, false, false, 0},
        {"SFTP permission error", 7200, false, DomainError(2, 24103), false, true, 0},
    };
    int index = 150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedPreference<bool> disabled(DisableAutoRetry, c.disabled);
        TransferWindow* w = Failing(index++, c.ran);
        w->retry.retry_work_dir_valid = c.folder_valid;
        int granted = 0;
        for (; granted < 20; ++granted) {
            w->quarn_state = GET_RETRIEVING;
            if (!Retry(w, true, false, c.progress, false, c.error))
                break;
            EXPECT_TRUE(w->retry.retry_active);
            EXPECT_GE(w->quarn_state, RETRY_TICKLING);
            EXPECT_LE(w->quarn_state, RETRY_WAITING_TO_RECONNECT);
            EXPECT_EQ(w->retry.retry_state, GET_NO_CHNG_DIR_RETRY);
            EXPECT_EQ(w->retry.retry_failed_state, GET_RETRIEVING);
            EXPECT_EQ(w->retry.retry_error, c.error);
            mTicks.Advance(60);
        }
        EXPECT_EQ(granted, c.granted);
        // A refusal leaves the state to the caller, and retries with progress are not counted.
        if (c.granted < 20) {
            EXPECT_EQ(w->quarn_state, GET_RETRIEVING);
        }
        EXPECT_EQ(w->retry.retry_count, c.progress ? 0 : c.granted);
        if (c.granted == 0) {
            EXPECT_FALSE(w->retry.retry_active);
        }
    }
}

// Where a retry goes: a keep-alive, an abort of the transfer or a new connection.
TEST_F(SessionRetry, AKeepAliveAnAbortOrANewConnection) {
    struct Case {
        const char* name;
        UInt32 ran;
        SInt32 retries;    // made before this failure
        SInt32 reconnects; // made before this failure
        UInt32 series;     // ticks since the series' first failure
        bool connected, cancel, force, early;
        short next;
    };
    const std::vector<Case> cases = {
        {"a first failure keeps the connection", 100000, 0, 0, 0, true, false, false, true, RETRY_TICKLING},
        {"a first failure aborts the transfer", 100000, 0, 0, 0, true, true, false, true, RETRY_CANCELING},
        {"a connection that is down", 300, 0, 0, 0, false, true, false, false, RETRY_WAITING_TO_RECONNECT},
        {"a new connection asked for", 300, 0, 0, 0, true, true, true, false, RETRY_WAITING_TO_RECONNECT},
        {"a second failure after a long run", 7200, 1, 0, 600, true, true, false, false,
         RETRY_WAITING_TO_RECONNECT},
        {"a second failure 10 s in", 600, 1, 0, 600, true, true, false, false, RETRY_CANCELING},
        {"a second failure 10 s in, early reconnect", 600, 1, 0, 600, true, true, false, true,
         RETRY_WAITING_TO_RECONNECT},
        {"reconnected, series short against the run", 60000, 2, 1, 11999, true, false, false, false,
         RETRY_WAITING_TO_RECONNECT},
        {"reconnected, series long against the run", 60000, 2, 1, 12000, true, false, false, false,
         RETRY_TICKLING},
    };
    int index = 160;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferWindow* w = Failing(index++, c.ran);
        w->retry.retry_count = c.retries;
        w->retry.retry_reconnect_count = c.reconnects;
        w->retry.retry_first_tick = mTicks.Now();
        mTicks.Advance(c.series);
        RetryScript::sConnected = c.connected;
        const int before = static_cast<RetryScript*>(w->connection.gftp)->made;
        ASSERT_TRUE(Retry(w, c.cancel, c.force, false, c.early));
        EXPECT_EQ(w->quarn_state, c.next) << quarn_state_name(w->quarn_state);
        const bool reconnected = c.next == RETRY_WAITING_TO_RECONNECT;
        EXPECT_EQ(w->retry.retry_reconnect_count, c.reconnects + (reconnected ? 1 : 0));
        // A new connection has a new protocol object.
        EXPECT_EQ(static_cast<RetryScript*>(w->connection.gftp)->made != before, reconnected);
    }
}

// The wait before the new connection is RetryDelay seconds of ticks, on the wake-up timer.
TEST_F(SessionRetry, TheNewConnectionWaitsRetryDelay) {
    for (const int delay : {0, 5}) {
        SCOPED_TRACE(delay);
        ScopedPreference<int> retryDelay(RetryDelay, delay);
        RetryScript::sConnected = false;
        TransferWindow* w = Failing(170 + delay, 300);
        ASSERT_TRUE(Retry(w));
        ASSERT_EQ(w->quarn_state, RETRY_WAITING_TO_RECONNECT);
        if (delay > 0) {
            PollTransferWindow(w);
            EXPECT_EQ(w->quarn_state, RETRY_WAITING_TO_RECONNECT);
            EXPECT_EQ(w->poll_again, 0);
            mTicks.Advance(UInt32(delay) * 60 - 1);
            PollTransferWindow(w);
            EXPECT_EQ(w->quarn_state, RETRY_WAITING_TO_RECONNECT);
            mTicks.Advance(1);
        }
        PollTransferWindow(w);
        EXPECT_EQ(w->quarn_state, CONNECTING) << quarn_state_name(w->quarn_state);
    }
}

// A keep-alive: its answer goes on to the state to resume; none for more than 600 ticks, or a
// failure, makes a new connection. An abort likewise.
TEST_F(SessionRetry, TheKeepAliveAndTheAbort) {
    struct Case {
        const char* name;
        bool cancel;
        DomainError answer;
        UInt32 wait; // ticks before the poll that decides
        short next;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"keep-alive answered", false, kNoError, 0, GET_NO_CHNG_DIR_RETRY, nullptr},
        {"keep-alive unanswered for 600 ticks", false, kPending, 600, RETRY_TICKLING, nullptr},
        {"keep-alive unanswered for 601 ticks", false, kPending, 601, RETRY_WAITING_TO_RECONNECT,
         "RETRY_TICKLING timeout waiting for ftp_tickle() response, reconnecting"},
        {"keep-alive refused", false, kDropped, 0, RETRY_WAITING_TO_RECONNECT,
         "ftp_tickle: 1,104 (state == RETRY_TICKLING)"},
        {"abort done", true, kNoError, 0, GET_NO_CHNG_DIR_RETRY, nullptr},
        {"abort waiting", true, kPending, 6000, RETRY_CANCELING, nullptr},
        {"abort failed", true, kDropped, 0, RETRY_WAITING_TO_RECONNECT,
         "ftp_abort: 1,104 (state == RETRY_CANCELING)"},
    };
    ScopedPreference<int> retryDelay(RetryDelay, 5);
    int index = 180;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RetryScript::sTickle = RetryScript::sAbort = c.answer;
        TransferWindow* w = Failing(index++, 300);
        ASSERT_TRUE(Retry(w, c.cancel));
        ASSERT_EQ(w->quarn_state, c.cancel ? RETRY_CANCELING : RETRY_TICKLING);
        mTicks.Advance(c.wait);
        const size_t before = GetTranscriptWindow().Text().size();
        PollTransferWindow(w);
        EXPECT_EQ(w->quarn_state, c.next) << quarn_state_name(w->quarn_state);
        // The transcript takes its lines on the loop, each without its line end.
        if (c.line) {
            EXPECT_TRUE(RunUntil([&] {
                return GetTranscriptWindow().Text().find(c.line, before) != std::string::npos;
            })) << GetTranscriptWindow().Text().substr(before);
        }
    }
}

// With the retry off, a download whose connection drops fails at once and no retry state is
// entered; with it on, the same download goes through the abort and back into its folder after a
// new connection, and a login that keeps failing gives up after the third new connection.
TEST_F(SessionRetry, ADroppedDownloadIsRetriedOnlyWhenAllowed) {
    ScopedPreference<int> retryDelay(RetryDelay, 0);
    ScriptedRetrieve::sBlocks = {std::string(1000, 'a')};
    ScriptedRetrieve::sEnd = kDropped;
    std::vector<std::string> states;
    for (const bool disabled : {true, false}) {
        SCOPED_TRACE(disabled);
        ScopedPreference<bool> noRetry(DisableAutoRetry, disabled);
        mInterface->errors.clear();
        TransferWindow* w = NewWindow(disabled ? 190 : 191);
        ASSERT_EQ(Command(CMD_OPEN_OR_GET, w, {"report.pdf"}), noErr);
        bool entered = false;
        ASSERT_TRUE(RunUntil([&] {
            entered =
                entered || (w->quarn_state >= RETRY_TICKLING && w->quarn_state <= RETRY_WAITING_TO_RECONNECT);
            return !mInterface->errors.empty() && !w->command.request.cmd;
        })) << quarn_state_name(w->quarn_state);
        EXPECT_EQ(mInterface->errors[0], kDropped);
        EXPECT_EQ(entered, !disabled);
        if (!disabled) {
            // Each attempt after the first got no further: three counted retries, then the failure.
            EXPECT_EQ(w->retry.retry_count, 3);
            EXPECT_FALSE(w->retry.retry_active);
        }
    }
}

// The first connection drops after a block that is not a whole number of the write buffer's
// blocks; later ones end the file. The retry goes on in the same partial file: the buffered rest
// that closing the file wrote is the download's own, not a change to the file.
class DropsOnce : public RetryScript {
public:
    DomainError ftp_retrieve(const RetrieveRequest& request, RetrieveResult* told) override {
        const DomainError result = RetryScript::ftp_retrieve(request, told);
        return result == kDropped && made > 1 ? kNoError : result;
    }
};

TEST_F(SessionRetry, ARetryGoesOnInThePartialFileWhoseLastBytesWereStillBuffered) {
    ScopedPreference<int> retryDelay(RetryDelay, 0);
    SetProtocolObjectFactory([](TransferWindow*) -> GFTP* { return new DropsOnce; });
    ScriptedRetrieve::sBlocks = {std::string(1000, 'a')};
    ScriptedRetrieve::sEnd = kDropped;
    TransferWindow* w = NewWindow(192);
    const std::string said = TranscriptOf([&] {
        ASSERT_EQ(Command(CMD_OPEN_OR_GET, w, {"report.bin"}), noErr);
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    });
    EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
    EXPECT_EQ(said.find("starts again"), std::string::npos) << said;
    EXPECT_EQ(TestSupport::FolderEntries(mDownloads), std::vector<std::string>{"report.bin"});
    // The script sends its block again from the offset asked for: the first 1000 bytes came from
    // the partial file.
    EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/report.bin"), std::string(2000, 'a'));
}

// The way back after a new connection: the login's GETTING_INFO goes to the checkpoint's folder
// and then to the state to resume; a folder that cannot be entered ends the command and the
// connection.
TEST_F(SessionRetry, ANewConnectionGoesBackIntoTheFolder) {
    ScopedPreference<int> retryDelay(RetryDelay, 0);
    for (const char* folder : {"/home/u", "/gone"}) {
        SCOPED_TRACE(folder);
        mInterface->errors.clear();
        RetryScript::sConnected = false;
        TransferWindow* w = Failing(std::strcmp(folder, "/gone") ? 195 : 196, 300);
        std::snprintf(w->retry.retry_work_dir, sizeof w->retry.retry_work_dir, "%s", folder);
        w->command.request.cmd = CMD_OPEN_OR_GET;
        ASSERT_TRUE(Retry(w));
        RetryScript::sConnected = true;
        // The resumed state is left alone here: the test stops when the window reaches it.
        const bool found = std::strcmp(folder, "/home/u") == 0;
        ASSERT_TRUE(RunUntil([&] {
            return found ? w->quarn_state == GET_NO_CHNG_DIR_RETRY || w->quarn_state == GET_RETRIEVING
                         : !mInterface->errors.empty();
        })) << quarn_state_name(w->quarn_state);
        if (found) {
            ASSERT_NE(w->connection.gftp, nullptr);
            EXPECT_EQ(static_cast<RetryScript*>(w->connection.gftp)->cwds,
                      std::vector<std::string>{"/home/u"});
            stop_current_operation(w);
            RunUntilDone(w);
        } else {
            // The error of the failure that started the retry is the one told.
            EXPECT_EQ(mInterface->errors[0], kDropped);
            ASSERT_TRUE(RunUntil([w] { return w->quarn_state == IDLE_DISC; }))
                << quarn_state_name(w->quarn_state);
        }
    }
}

// A server that sends the first sSent bytes of its file, in blocks from the offset each retrieve
// asks for, and then nothing more on any connection: a retry that goes on from them gets no byte.
class StallsAfter : public RetryScript {
public:
    DomainError ftp_retrieve(const RetrieveRequest& request, RetrieveResult* told) override {
        if (at < 0) {
            at = request.offset;
            sOffsets.push_back(request.offset);
        }
        told->count = std::min<SInt64>({SInt64(1000), sSent - at, request.room});
        told->activity = told->count > 0;
        if (told->count > 0) {
            std::memset(request.buffer, 'a', size_t(told->count));
            at += told->count;
            notify_ready();
        }
        return kPending;
    }
    DomainError ftp_abort() override {
        at = -1;
        return RetryScript::ftp_abort();
    }
    SInt64 at = -1; // where the running retrieve is in the file; -1 between retrieves
    static inline SInt64 sSent = 0;
    static inline std::vector<SInt64> sOffsets; // each retrieve's offset, on any connection
};

// A download whose server stalls again after every retry: each attempt waits one stall time-out
// from its last byte (or, with none, from its start) before the next retry, never two. An attempt
// that brought bytes (the first; the one after the new connection, whose block comes late) is
// progress: the next waits as long as it did. Each other attempt waits a time-out longer than the
// one before it, the one after the new connection too; then the command fails.
TEST_F(SessionRetry, EachRetryOfAStalledDownloadComesAfterOneWait) {
    ScopedPreference<unsigned int> stall(StallTimeout, 60u);
    ScopedPreference<int> retryDelay(RetryDelay, 0);
    SetProtocolObjectFactory([](TransferWindow*) -> GFTP* { return new StallsAfter; });
    StallsAfter::sSent = 2000;
    StallsAfter::sOffsets.clear();
    TransferWindow* w = NewWindow(197);
    const auto server = [w] { return static_cast<StallsAfter*>(w->connection.gftp); };
    const auto waiting = [&](size_t attempts) {
        return w->quarn_state == GET_RETRIEVING && w->connection.gftp &&
               StallsAfter::sOffsets.size() == attempts && server()->at == StallsAfter::sSent;
    };
    ASSERT_EQ(Command(CMD_OPEN_OR_GET, w, {"report.bin"}), noErr);
    ASSERT_TRUE(RunUntil([&] { return waiting(1); })) << quarn_state_name(w->quarn_state);
    struct Attempt {
        UInt32 late;      // seconds into the attempt when one more block comes (0: none)
        UInt32 wait;      // seconds from its last byte, or its start, to the stall
        bool reconnected; // the retry after it makes a new connection
    };
    const Attempt attempts[] = {{50, 60, false}, {0, 60, false},  {0, 120, true},  {100, 180, false},
                                {0, 180, false}, {0, 240, false}, {0, 300, false}, {0, 360, false}};
    const size_t kAttempts = sizeof attempts / sizeof attempts[0];
    for (size_t i = 0; i < kAttempts; ++i) {
        SCOPED_TRACE(i + 1);
        const int made = server()->made;
        if (attempts[i].late) {
            mTicks.Advance(attempts[i].late * 60);
            StallsAfter::sSent += 1000;
            PollTransferWindow(w);
            ASSERT_TRUE(RunUntil([&] { return waiting(i + 1); })) << quarn_state_name(w->quarn_state);
        }
        mTicks.Advance(attempts[i].wait * 60 - 1);
        PollTransferWindow(w);
        ASSERT_TRUE(waiting(i + 1)) << quarn_state_name(w->quarn_state);
        mTicks.Advance(1);
        PollTransferWindow(w);
        if (i + 1 == kAttempts)
            break;
        ASSERT_TRUE(RunUntil([&] { return waiting(i + 2); })) << quarn_state_name(w->quarn_state);
        // Each retry goes on from the bytes the partial file holds.
        EXPECT_EQ(StallsAfter::sOffsets.back(), StallsAfter::sSent);
        EXPECT_EQ(server()->made != made, attempts[i].reconnected);
    }
    // No retry is left: the stall is told, and the partial file kept for a resume.
    ASSERT_TRUE(RunUntil([&] { return !mInterface->errors.empty() && !w->command.request.cmd; }))
        << quarn_state_name(w->quarn_state);
    EXPECT_EQ(mInterface->errors[0], DomainError(2, -30036));
    EXPECT_EQ(StallsAfter::sOffsets.size(), kAttempts);
    EXPECT_EQ(TestSupport::FolderEntries(mDownloads), std::vector<std::string>{"report.bin.part"});
    EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/report.bin.part"), std::string(4000, 'a'));
}

constexpr size_t kFileSize = 6 << 20;
constexpr SInt64 kCutAfter = 1 << 20;
constexpr int kCuts = 2;

// The real servers, through the relay that drops the connection mid-transfer.
class SessionRetryServer : public ServerSessionTestBase {
protected:
    static RemoteItemSpecPtr Through(const CuttingRelay& relay) {
        return boost::make_shared<RemoteItemSpec>(IProtocol::FTP, "127.0.0.1", relay.Port(), "",
                                                  boost::optional<std::string>(), "",
                                                  SecurityOptionsOptionalPtr());
    }
    bool RunUntilDone(TransferWindow* w) {
        return RunUntil([w] { return w->quarn_state == IDLE && !w->command.request.cmd; }, 60s);
    }
    // A window logged in through the relay.
    TransferWindow* Connected(const RemoteItemSpecPtr& location, int index) {
        TransferWindow* w = NewWindow(index);
        if (Command(CMD_REFRESH, w, location) != noErr || !RunUntilIdle(w))
            ADD_FAILURE() << "no connection: " << quarn_state_name(w->quarn_state);
        return w;
    }
    // The item name (a file or, with folder, a folder) of the server got into downloads through a
    // relay that cuts cuts times once cutAfter bytes have come: the command's transcript, once it
    // has ended with no error after the cuts, each one retried. *window: the window used.
    std::string GetThroughCuts(UInt16 port, const std::string& downloads, const char* name, bool folder,
                               int cuts, int index, TransferWindow** window) {
        ScopedPreference<Utilities::Alias> downloadFolder(
            DownloadFolder, Utilities::Alias(Utilities::FileRef(downloads, true)));
        ScopedPreference<int> retryDelay(RetryDelay, 0);
        CuttingRelay relay(port, kCutAfter, cuts);
        EXPECT_NE(relay.Port(), 0);
        const RemoteItemSpecPtr location = Through(relay);
        TransferWindow* w = *window = Connected(location, index);
        CodedFFnameList names;
        CodedFFname item;
        std::snprintf(item.name, sizeof item.name, "%s", name);
        item.code = folder ? kCodedFolder : kCodedFile;
        names.Append(item);
        const std::string said = TranscriptOf([&] {
            ASSERT_EQ(Command(folder ? CMD_GET : CMD_OPEN_OR_GET, w, location, &names), noErr);
            ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        });
        EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode() << "\n" << said;
        EXPECT_EQ(relay.Cuts(), cuts);
        EXPECT_EQ(Count(said, "Error retrieving file, will retry (attempt #"), cuts) << said;
        return said;
    }
    static SInt32 Count(const std::string& text, const std::string& line) {
        SInt32 count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++count;
        return count;
    }
};

// Each new connection's retrieve goes on from the partial file: it asks the server for the rest
// of the file from the bytes the file holds, never less than the cut connection had carried
// before.
TEST_F(SessionRetryServer, ADownloadCutThreeTimesGoesOnFromThePartialFile) {
    constexpr size_t kBigFile = 50 << 20;
    constexpr int kThreeCuts = 3;
    const std::string root = TestSupport::MakeTemporaryFolder("retry-get");
    const std::string bytes = TestSupport::RandomBytes(kBigFile, 11);
    TestSupport::WriteWholeFile(root + "/big.bin", bytes);
    const Server server(Kind::Vsftpd, root, true);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    const std::string downloads = TestSupport::MakeTemporaryFolder("retry-downloads");
    TransferWindow* w = nullptr;
    const std::string said = GetThroughCuts(server.Port(), downloads, "big.bin", false, kThreeCuts, 200, &w);
    EXPECT_EQ(Count(said, "retry_failed_operation derr = "), kThreeCuts);
    // The restart commands, none behind the one before. (An attempt that was cut before any of
    // its bytes were read starts where the last one did, and one cut before the file's format
    // was known has no record to go on from.)
    std::vector<long long> offsets;
    for (size_t at = said.find("REST "); at != std::string::npos; at = said.find("REST ", at + 1))
        if (std::isdigit(static_cast<unsigned char>(said[at + 5])))
            offsets.push_back(std::atoll(said.c_str() + at + 5));
    ASSERT_GE(offsets.size(), size_t(1)) << said;
    EXPECT_LE(offsets.size(), size_t(kThreeCuts));
    EXPECT_GT(offsets[0], 0);
    for (size_t cut = 1; cut < offsets.size(); ++cut)
        EXPECT_GE(offsets[cut], offsets[cut - 1]) << cut;
    // The whole file under its name, and no partial file or record left.
    EXPECT_EQ(TestSupport::FolderEntries(downloads), std::vector<std::string>{"big.bin"});
    EXPECT_TRUE(TestSupport::ReadWholeFile(downloads + "/big.bin") == bytes);
    EXPECT_EQ(RestartInfoList(), nullptr);
    EXPECT_FALSE(w->retry.retry_active);
}

// A tree whose download is cut twice in a file deep in it: each new connection goes back into
// the folder and on from the partial file, the walk then goes on with the files after it, and
// every file arrives whole with the server's own date (MDTM's, to the second), the files before the
// cut too.
TEST_F(SessionRetryServer, ATreeDownloadCutMidTreeGoesOnFromThePartialFile) {
    const std::string root = TestSupport::MakeTemporaryFolder("retry-tree");
    const std::string bytes = TestSupport::RandomBytes(kFileSize, 13);
    ASSERT_EQ(std::system(("mkdir -p '" + root + "/tree/sub'").c_str()), 0);
    const time_t dated = 1600000007; // 2020-09-13 12:26:47 UTC: seconds a listing does not tell
    std::vector<std::string> files;
    for (const char* name : {"a.txt", "sub/b.txt", "sub/big.bin", "sub/c.txt", "z.txt"}) {
        const std::string path = root + "/tree/" + name;
        TestSupport::WriteWholeFile(path, std::strcmp(name, "sub/big.bin") == 0 ? bytes : std::string(name));
        FTPTest::SetModificationTime(path, dated);
        files.push_back(name);
    }
    const Server server(Kind::Vsftpd, root, true);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    const std::string downloads = TestSupport::MakeTemporaryFolder("retry-tree-downloads");
    TransferWindow* w = nullptr;
    const std::string said = GetThroughCuts(server.Port(), downloads, "tree", true, kCuts, 202, &w);
    EXPECT_GE(Count(said, "REST "), 1) << said;
    const std::string diff = "diff -r '" + root + "/tree' '" + downloads + "/tree' >&2";
    EXPECT_EQ(std::system(diff.c_str()), 0);
    for (const std::string& name : files) {
        struct stat status;
        ASSERT_EQ(stat((downloads + "/tree/" + name).c_str(), &status), 0) << name;
        EXPECT_EQ(status.st_mtime, dated) << name;
    }
    EXPECT_EQ(TestSupport::FolderEntries(downloads + "/tree/sub"),
              (std::vector<std::string>{"b.txt", "big.bin", "c.txt"}));
    EXPECT_EQ(RestartInfoList(), nullptr);
    EXPECT_FALSE(w->retry.retry_active);
}

TEST_F(SessionRetryServer, AnUploadCutTwiceResumesFromTheServersBytes) {
    const std::string local = TestSupport::MakeTemporaryFolder("retry-put-local");
    const std::string root = TestSupport::MakeTemporaryFolder("retry-put-root");
    const std::string bytes = TestSupport::RandomBytes(kFileSize, 12);
    TestSupport::WriteWholeFile(local + "/big.bin", bytes);
    const Server server(Kind::Vsftpd, root, true);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    ScopedPreference<int> retryDelay(RetryDelay, 0);
    CuttingRelay relay(server.Port(), kCutAfter, kCuts);
    ASSERT_NE(relay.Port(), 0);
    const RemoteItemSpecPtr location = Through(relay);
    TransferWindow* w = Connected(location, 201);
    const std::string said = TranscriptOf([&] {
        ASSERT_EQ(PutOne(w, boost::make_shared<ItemAccessSpec>(location, SessionOptions()),
                         local + "/big.bin", "big.bin", Formats(kText, kRaw)),
                  noErr);
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    });
    EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
    EXPECT_EQ(relay.Cuts(), kCuts);
    // A cut that finds the whole file written and the server's answer awaited says so without a
    // byte count.
    EXPECT_EQ(Count(said, "Upload of big.bin failed, retrying"), kCuts) << said;
    // The last attempt went on from what the server held. (That can be less than the relay
    // carried: the cut resets the server's end, which drops what vsftpd had not read yet.)
    EXPECT_GT(w->progress.restart_offset, 0);
    EXPECT_LT(w->progress.restart_offset, SInt64(kFileSize));
    EXPECT_TRUE(TestSupport::ReadWholeFile(root + "/big.bin") == bytes);
    EXPECT_FALSE(w->retry.retry_active);
}

// A file the server does not have is no case for a retry: the command fails at once.
TEST_F(SessionRetryServer, AMissingFileFailsAtOnce) {
    const std::string root = TestSupport::MakeTemporaryFolder("retry-missing");
    const Server server(Kind::Vsftpd, root);
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    const std::string downloads = TestSupport::MakeTemporaryFolder("retry-missing-downloads");
    ScopedPreference<Utilities::Alias> folder(DownloadFolder,
                                              Utilities::Alias(Utilities::FileRef(downloads, true)));
    TransferWindow* w = Connected(server.Location(), 202);
    CodedFFnameList names;
    CodedFFname item;
    std::snprintf(item.name, sizeof item.name, "missing.bin");
    item.code = kCodedFile;
    names.Append(item);
    const std::string said = TranscriptOf([&] {
        ASSERT_EQ(Command(CMD_OPEN_OR_GET, w, server.Location(), &names), noErr);
        ASSERT_TRUE(RunUntil([this] { return !mInterface->errors.empty(); }));
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    });
    EXPECT_EQ(said.find("retry_failed_operation"), std::string::npos) << said;
    EXPECT_FALSE(w->retry.retry_active);
    EXPECT_TRUE(TestSupport::FolderEntries(downloads).empty());
}

} // namespace
