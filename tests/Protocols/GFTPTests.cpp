/*
 * Checks the behaviour engines share, driven through TestEngine: notifications, path rules,
 * redials, the restart of a stepped open, the answers for operations an engine lacks, and the
 * sorting of error codes into kinds. The window's callbacks are replaced by functions that write
 * to one static log, which the fixture empties before each of its tests. Tests that go through
 * several rounds empty it again between them, because they compare the whole log, order and number
 * of calls included. The error kinds need neither an engine nor the log and are tested without the
 * fixture.
 */
#include "Protocols/GFTP.h"

#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Protocols/FTP.h"
#include "Protocols/sftpobj.h"
#include "Utilities/Preferences.h"
#include "tests/Protocols/TestProtocolObject.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestTicks.h"

namespace {

// What the window's three callbacks were called with.
struct Calls {
    std::vector<std::string> log;
    // The callbacks are plain functions with no object of their own, so they reach the log through
    // this one static instance.
    static Calls& Of() {
        static Calls calls;
        return calls;
    }
};

// The refcon goes into the entry so that a test can tell which set_callbacks call was in force: 17
// and then 18 in the first test.
void Ready(GFTP*, long refcon) {
    Calls::Of().log.push_back("ready " + std::to_string(refcon));
}
void At(GFTP*, UInt32 tick, long refcon) {
    Calls::Of().log.push_back("at " + std::to_string(tick) + " " + std::to_string(refcon));
}
void Waiting(GFTP*, long refcon) {
    Calls::Of().log.push_back("waiting " + std::to_string(refcon));
}

class GFTPTest : public testing::Test {
protected:
    // The log is static and outlives each test; without this, entries of an earlier test would be
    // compared too.
    void SetUp() override { Calls::Of().log.clear(); }
    std::vector<std::string>& Log() { return Calls::Of().log; }
};

TEST_F(GFTPTest, NotificationsReachOnlyTheCallbacksGiven) {
    TestEngine engine;
    // A fresh object has none: every notification does nothing.
    engine.notify_ready();
    engine.notify_at(5);
    engine.notify_waiting();
    EXPECT_TRUE(Log().empty());

    engine.set_callbacks(Ready, At, Waiting, 17);
    engine.notify_ready();
    engine.notify_at(300);
    engine.notify_waiting();
    EXPECT_EQ(Log(), (std::vector<std::string>{"ready 17", "at 300 17", "waiting 17"}));

    Log().clear();
    // A second call replaces the whole set: the null callbacks silence ready and waiting, which
    // were set before, and the refcon changes from 17 to 18.
    engine.set_callbacks(nullptr, At, nullptr, 18);
    engine.notify_ready();
    engine.notify_at(1);
    engine.notify_waiting();
    EXPECT_EQ(Log(), (std::vector<std::string>{"at 1 18"}));
}

TEST_F(GFTPTest, SlashPathsByServerType) {
    TestEngine engine;
    // The range runs past both ends of the types that use slashes, so values such as -1 and 19 to
    // 25 must give false rather than fall into a default of true.
    for (SInt32 type = -1; type <= 25; ++type) {
        engine.server_type = ServerType(type);
        const bool slash = type >= 0 && type <= 18 && type != 2 && type != 4 && type != 5 && type != 15;
        EXPECT_EQ(engine.ftp_slash_paths(), slash) << "server type " << type;
        EXPECT_EQ(engine.ftp_full_paths(), slash) << "server type " << type;
    }
    // Full paths follow the object's own slash rule.
    engine.server_type = ServerType::VMS;
    // The override, not the server type, has to decide here: true with VMS, then false with Unix.
    // A ftp_full_paths that looked at server_type by itself would miss it.
    engine.slash_override = 1;
    EXPECT_TRUE(engine.ftp_full_paths());
    engine.server_type = ServerType::Unix;
    engine.slash_override = 0;
    EXPECT_FALSE(engine.ftp_full_paths());
}

TEST_F(GFTPTest, RedialsWaitRetryDelaySecondsAndRunOut) {
    ScopedPreference<int> delay(RetryDelay, 7);
    // Near the end of the count, so that the redial tick lies past a wrap.
    TestTicks ticks(0xFFFFFF00u);
    TestEngine engine;
    engine.set_callbacks(Ready, At, Waiting, 3);
    engine.set_redial_count(2);

    for (int redial = 0; redial < 2; ++redial) {
        SCOPED_TRACE(redial);
        Log().clear();
        // The delay is 7 seconds of 60 ticks, 420 in all. The first round starts 256 ticks before
        // the count wraps, so its due tick is 420 - 256 = 164; the second starts at 264 and is due
        // at 684.
        const UInt32 due = UInt32(ticks.Now() + 7 * 60);
        ASSERT_TRUE(engine.ftp_schedule_redial());
        // One redial is used up when it is scheduled, not when it is made: 2 becomes 1, then 0.
        EXPECT_EQ(engine.redial_count, 1 - redial);
        EXPECT_EQ(engine.redial_tick, due);
        EXPECT_EQ(Log(), (std::vector<std::string>{"waiting 3", "at " + std::to_string(due) + " 3"}));
        // Stops one tick short, at 419 of 420, to pin the exact tick at which the redial falls
        // due; after that it stays due however late it is asked for.
        ticks.Advance(7 * 60 - 1);
        EXPECT_FALSE(engine.RedialDue());
        ticks.Advance(1);
        EXPECT_TRUE(engine.RedialDue());
        ticks.Advance(100);
        EXPECT_TRUE(engine.RedialDue());
    }

    Log().clear();
    // Asked twice, because a refused call must leave the count at 0 rather than take it below, and
    // must notify nobody.
    for (int call = 0; call < 2; ++call) {
        EXPECT_FALSE(engine.ftp_schedule_redial());
        EXPECT_EQ(engine.redial_count, 0);
    }
    EXPECT_TRUE(Log().empty());
}

// Each case makes three calls: the first is pending, the second ends with the case's answer, and
// the third must be pending again. Exceptions have to come back as returned errors, and the step
// has to return to 0 whichever way the operation ended, success included.
TEST_F(GFTPTest, AnOperationEndedByAFailureOrAnExceptionStartsAgainFromItsFirstStep) {
    struct Case {
        TestEngine::Answer answer;
        DomainError result;
    };
    const Case cases[] = {
        {TestEngine::Answer::Success, kNoError},
        {TestEngine::Answer::Failure, kFTPServerClosingError},
        {TestEngine::Answer::Throw, DomainError(1, 61)},
        {TestEngine::Answer::OutOfMemory, DomainError::MacOS(memFullErr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.GetCode());
        // A new engine for each case, so that steps_seen holds this case's calls alone.
        TestEngine engine;
        engine.set_callbacks(Ready, At, Waiting, 9);
        engine.answer = c.answer;
        char password[100] = "secret";

        Log().clear();
        EXPECT_EQ(engine.ftp_open("h", 21, "u", password, LegacyAuthMethod::None, false, true), kPending);
        EXPECT_EQ(Log(), (std::vector<std::string>{"waiting 9"}));
        const DomainError result =
            engine.ftp_open("h", 21, "u", password, LegacyAuthMethod::None, false, true);
        // Domain and code are compared separately, since a code has its meaning only within its
        // domain.
        EXPECT_EQ(result.GetDomain(), c.result.GetDomain());
        EXPECT_EQ(result.GetCode(), c.result.GetCode());
        EXPECT_EQ(engine.open_step, 0);

        // The next call sends again.
        EXPECT_EQ(engine.ftp_open("h", 21, "u", password, LegacyAuthMethod::None, false, true), kPending);
        // The step each call found: 0 for the first, 1 for the one that finished, and 0 again for
        // the new start. A step left at 1 would make the last entry 1.
        EXPECT_EQ(engine.steps_seen, (std::vector<int>{0, 1, 0}));
    }
}

TEST_F(GFTPTest, OperationsAnEngineLacksAreUnsupported) {
    TestEngine engine;
    // These only give the pointer parameters below somewhere valid to point.
    char text[256] = {};
    bool flag = false;
    uint32_t address = 0;
    unsigned short port = 0;
    const DomainError results[] = {
        engine.ftp_account("acct"),
        engine.ftp_set_macb(true),
        engine.ftp_toggle_dirstyle(&flag),
        engine.ftp_set_mode(true, false),
        engine.ftp_set_port(0x7F000001, 2121),
        engine.ftp_pasv(&address, &port),
        engine.ftp_epsv(&address, &port),
        engine.ftp_setup_dataconn(1, true, false, "LIST"),
        engine.ftp_disconnect_dataconn(false),
        engine.ftp_xfer(true, "RETR f", true, text, sizeof text),
        engine.ftp_cmd("SITE HELP", text),
        engine.ftp_user("u", text),
        engine.ftp_index("*.txt", text),
    };
    // Every call must give the same pair, domain 2 and code 24004, whatever its arguments.
    for (const DomainError& result : results) {
        EXPECT_EQ(result.GetDomain(), 2);
        EXPECT_EQ(result.GetCode(), 24004);
    }
    // Host keys: nothing stored, always accepted.
    engine.ftp_set_accept_host_key(false);
    EXPECT_TRUE(engine.ftp_accept_host_key());
}

} // namespace

// The session asks one question of either engine's failure: the same kind for FTP's and SFTP's
// codes of one meaning, and none for a code that neither table names.
TEST(GFTPErrorKinds, EachEnginesCodesMeanTheSameKinds) {
    // The last two rows hold the fallback: success and a code without a kind of its own both come
    // out as Other.
    const struct {
        DomainError error;
        ErrorKind kind;
    } cases[] = {
        {kFTPReplyError, ErrorKind::Refused},
        {kSFTPBadReply, ErrorKind::Refused},
        {kFTPNoSuchItemError, ErrorKind::NoSuchItem},
        {SFTP_NO_SUCH_FILE_ERR, ErrorKind::NoSuchItem},
        {kFTPPermissionError, ErrorKind::PermissionDenied},
        {SFTP_PERMISSION_ERR, ErrorKind::PermissionDenied},
        {kSFTPNotAFolder, ErrorKind::NotAFolder},
        {kSFTPFolderExists, ErrorKind::AlreadyExists},
        {kSFTPItemExists, ErrorKind::AlreadyExists},
        {kFTPDataTransferError, ErrorKind::TransferFailed},
        {kFTPMoreThanSizeError, ErrorKind::TransferFailed},
        {SFTP_FAILURE_ERR, ErrorKind::TransferFailed},
        {kFTPConnectionClosedError, ErrorKind::ConnectionLost},
        {SFTP_CONNECTION_LOST_ERR, ErrorKind::ConnectionLost},
        {kSFTPNotRunning, ErrorKind::ConnectionLost},
        {kNoError, ErrorKind::Other},
        {kFTPPassiveFailedError, ErrorKind::Other},
    };
    for (const auto& c : cases)
        EXPECT_EQ(int(error_kind(c.error)), int(c.kind)) << c.error.GetDomain() << "," << c.error.GetCode();
    // The kind asked about is second in the list, so a match with any entry has to count; the next
    // line's code belongs to neither kind.
    EXPECT_TRUE(is_kind(SFTP_NO_SUCH_FILE_ERR, {ErrorKind::Refused, ErrorKind::NoSuchItem}));
    EXPECT_FALSE(is_kind(kFTPFileTooLargeError, {ErrorKind::Refused, ErrorKind::NoSuchItem}));
}
