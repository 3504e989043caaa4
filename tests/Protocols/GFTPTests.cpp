#include "Protocols/GFTP.h"

#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Utilities/Preferences.h"
#include "tests/Application/TestTicks.h"
#include "tests/Utilities/ScopedPreference.h"

namespace {

// An engine whose open is a three-step resumable operation (send, wait, read the answer) with a
// scripted answer, and whose slash rule can be overridden; everything else answers no error.
class TestEngine : public GFTP {
public:
    enum class Answer { Success, Failure, Throw, OutOfMemory };

    DomainError ftp_open(const char*, UInt16, const char*, char*, UInt8, bool, bool) override {
        return RunStep(open_step, [this]() -> DomainError {
            steps_seen.push_back(open_step);
            switch (open_step) {
            case 0: // send
                open_step = 1;
                notify_waiting();
                return kPending;
            case 1: // the reply came
                open_step = 2;
                switch (answer) {
                case Answer::Success:
                    return kNoError;
                case Answer::Failure:
                    return DomainError(2, -30001);
                case Answer::Throw:
                    ThrowDomainError(DomainError(1, 61));
                case Answer::OutOfMemory:
                    throw std::bad_alloc();
                }
            }
            return DomainError(2, -1);
        });
    }
    bool ftp_slash_paths() override {
        return slash_override < 0 ? GFTP::ftp_slash_paths() : slash_override == 1;
    }

    int ftp_child_pid() override { return -1; }
    DomainError ftp_resolve(const char*, UInt8, long, boost::optional<Utilities::TextWindowRef>*) override {
        return kNoError;
    }
    std::string ftp_open_failure_text(const char*) override { return std::string(); }
    DomainError ftp_check_disconnected(bool*) override { return kNoError; }
    bool ftp_connected() override { return false; }
    DomainError ftp_tickle() override { return kNoError; }
    DomainError ftp_noop() override { return kNoError; }
    DomainError ftp_info(char*, int) override { return kNoError; }
    DomainError ftp_cwd(const char*) override { return kNoError; }
    DomainError ftp_cdup() override { return kNoError; }
    DomainError ftp_pwd(char*, int) override { return kNoError; }
    DomainError ftp_list(CodedFFnameList*) override { return kNoError; }
    DomainError ftp_verbose_list(const char*, char**) override { return kNoError; }
    DomainError ftp_retrieve(const char*, bool, bool, char*, SInt64, SInt64*, SInt64*, SInt64*, bool*,
                             bool) override {
        return kNoError;
    }
    DomainError ftp_store_setup(const char*, bool, bool, bool, bool, SInt64, SInt64*) override {
        return kNoError;
    }
    bool ftp_can_write() override { return true; }
    long ftp_bytes_in_flight() override { return 0; }
    DomainError ftp_store(char*, long, UInt32, bool, char*, int, UInt32*, SInt64, SInt64*) override {
        return kNoError;
    }
    DomainError ftp_delete(const char*) override { return kNoError; }
    DomainError ftp_rename(const char*, const char*) override { return kNoError; }
    DomainError ftp_mkdir(const char*, UInt32*) override { return kNoError; }
    DomainError ftp_rmdir(const char*) override { return kNoError; }
    DomainError ftp_size_and_modtime(const char*, SInt64*, SInt64*) override { return kNoError; }
    DomainError ftp_size(const char*, SInt64*) override { return kNoError; }
    DomainError ftp_modtime(const char*, SInt64*) override { return kNoError; }
    DomainError ftp_set_modtime(const char*, SInt64) override { return kNoError; }
    DomainError ftp_chmod(const char*, UInt32) override { return kNoError; }
    DomainError ftp_abort() override { return kNoError; }
    DomainError ftp_quit() override { return kNoError; }
    DomainError ftp_close() override { return kNoError; }
    bool ftp_data_protected() override { return false; }
    bool ftp_control_protected() override { return false; }
    const char* ftp_reply_text() override { return reply_text; }
    DomainError ftp_pbsz(unsigned long) override { return kNoError; }
    DomainError ftp_prot(bool, bool) override { return kNoError; }
    int ftp_protection_buffer_size() override { return 0; }
    std::vector<UInt8> ftp_ssl_certificate() override { return {}; }
    void ftp_reset_data_connection_logic() override {}

    using GFTP::RedialDue;

    int open_step = 0;
    Answer answer = Answer::Success;
    int slash_override = -1;
    std::vector<int> steps_seen;
};

// What the window's three callbacks were called with.
struct Calls {
    std::vector<std::string> log;
    static Calls& Of() {
        static Calls calls;
        return calls;
    }
};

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
    engine.set_callbacks(nullptr, At, nullptr, 18);
    engine.notify_ready();
    engine.notify_at(1);
    engine.notify_waiting();
    EXPECT_EQ(Log(), (std::vector<std::string>{"at 1 18"}));
}

TEST_F(GFTPTest, SlashPathsByServerType) {
    TestEngine engine;
    for (SInt32 type = -1; type <= 25; ++type) {
        engine.server_type = type;
        const bool slash = type >= 0 && type <= 18 && type != 2 && type != 4 && type != 5 && type != 15;
        EXPECT_EQ(engine.ftp_slash_paths(), slash) << "server type " << type;
        EXPECT_EQ(engine.ftp_full_paths(), slash) << "server type " << type;
    }
    // Full paths follow the object's own slash rule.
    engine.server_type = 2;
    engine.slash_override = 1;
    EXPECT_TRUE(engine.ftp_full_paths());
    engine.server_type = 1;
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
        const UInt32 due = UInt32(ticks.Now() + 7 * 60);
        ASSERT_TRUE(engine.ftp_schedule_redial());
        EXPECT_EQ(engine.redial_count, 1 - redial);
        EXPECT_EQ(engine.redial_tick, due);
        EXPECT_EQ(Log(), (std::vector<std::string>{"waiting 3", "at " + std::to_string(due) + " 3"}));
        ticks.Advance(7 * 60 - 1);
        EXPECT_FALSE(engine.RedialDue());
        ticks.Advance(1);
        EXPECT_TRUE(engine.RedialDue());
        ticks.Advance(100);
        EXPECT_TRUE(engine.RedialDue());
    }

    Log().clear();
    for (int call = 0; call < 2; ++call) {
        EXPECT_FALSE(engine.ftp_schedule_redial());
        EXPECT_EQ(engine.redial_count, 0);
    }
    EXPECT_TRUE(Log().empty());
}

TEST_F(GFTPTest, AnOperationEndedByAFailureOrAnExceptionStartsAgainFromItsFirstStep) {
    struct Case {
        TestEngine::Answer answer;
        DomainError result;
    };
    const Case cases[] = {
        {TestEngine::Answer::Success, kNoError},
        {TestEngine::Answer::Failure, DomainError(2, -30001)},
        {TestEngine::Answer::Throw, DomainError(1, 61)},
        {TestEngine::Answer::OutOfMemory, DomainError(2, -108)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result.GetCode());
        TestEngine engine;
        engine.set_callbacks(Ready, At, Waiting, 9);
        engine.answer = c.answer;
        char password[100] = "secret";

        Log().clear();
        EXPECT_EQ(engine.ftp_open("h", 21, "u", password, 0, false, true), kPending);
        EXPECT_EQ(Log(), (std::vector<std::string>{"waiting 9"}));
        const DomainError result = engine.ftp_open("h", 21, "u", password, 0, false, true);
        EXPECT_EQ(result.GetDomain(), c.result.GetDomain());
        EXPECT_EQ(result.GetCode(), c.result.GetCode());
        EXPECT_EQ(engine.open_step, 0);

        // The next call sends again.
        EXPECT_EQ(engine.ftp_open("h", 21, "u", password, 0, false, true), kPending);
        EXPECT_EQ(engine.steps_seen, (std::vector<int>{0, 1, 0}));
    }
}

TEST_F(GFTPTest, OperationsAnEngineLacksAreUnsupported) {
    TestEngine engine;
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
    for (const DomainError& result : results) {
        EXPECT_EQ(result.GetDomain(), 2);
        EXPECT_EQ(result.GetCode(), 24004);
    }
    // Host keys: nothing stored, always accepted.
    engine.ftp_set_accept_host_key(false);
    EXPECT_TRUE(engine.ftp_accept_host_key());
}

} // namespace
