// The connecting, listing, idle and stopping states against a scripted protocol object, for the
// answers that the tests' own servers do not give: ticket logins with their protection steps, the
// account password, a refused PWD, a data-connection failure after the server closed the
// connection, a stop in the middle of a listing, and the typed response to a challenge.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Platform/RunLoop.h"
#include "Protocols/ChallengePrompt.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTP.h"
#include "Protocols/StepMachine.h"
#include "Utilities/Preferences.h"
#include "tests/Application/Engine/HeadlessSessionInterface.h"
#include "tests/Application/Engine/SessionTestBase.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/Protocols/TestProtocolObject.h"
#include "tests/Utilities/ScopedPreference.h"

using namespace std::chrono_literals;

namespace {

// A protocol object that answers each operation from a script (success when the script has
// nothing more for it) and records the calls. A pending answer waits for a wake, as a real one
// does. The listing gives the entries of the script.
class ScriptedLogin : public TestEngine {
public:
    ScriptedLogin() { server_type = ServerType::Unix; }

    DomainError ftp_open(const char*, UInt16, const char*, char* password, LegacyAuthMethod, bool,
                         bool) override {
        passwords.push_back(password);
        return Next("open");
    }
    bool ftp_connected() override { return true; }
    DomainError ftp_info(char* folder, int length) override {
        std::snprintf(folder, size_t(length), "/home/u");
        return Next("info");
    }
    DomainError ftp_pwd(char* folder, int length) override {
        std::snprintf(folder, size_t(length), "/home/u");
        return Next("pwd");
    }
    DomainError ftp_cwd(const char* path) override { return Next(std::string("cwd ") + path); }
    DomainError ftp_list(CodedFFnameList* list) override {
        if (sHoldListing) {
            notify_waiting();
            return kPending;
        }
        const DomainError result = Next("list");
        if (!result.IsPending())
            for (const std::string& name : entries) {
                CodedFFname entry;
                std::strcpy(entry.name, name.c_str());
                entry.code = 0;
                entry.size = 1;
                list->Append(entry);
            }
        return result;
    }
    DomainError ftp_cmd(const char* command, char* reply) override {
        reply[0] = 0;
        return Next(std::string("cmd ") + command);
    }
    DomainError ftp_account(const char* account) override { return Next(std::string("account ") + account); }
    DomainError ftp_pbsz(unsigned long size) override { return Next("pbsz " + std::to_string(size)); }
    DomainError ftp_prot(bool confidential, bool) override {
        return Next(std::string("prot ") + (confidential ? "on" : "off"));
    }
    DomainError ftp_abort() override { return Next("abort"); }
    DomainError ftp_tickle() override { return Next("tickle"); }
    DomainError ftp_check_disconnected(bool* gone) override {
        *gone = closed;
        return kNoError;
    }

    std::vector<std::string> calls;
    std::vector<std::string> passwords; // the password field at each ftp_open
    std::vector<std::string> entries;
    bool closed = false;

    // The answers of every object made next, by call ("open", "cmd PWD" ...), first to first.
    static std::map<std::string, std::deque<DomainError>> sScript;
    static std::vector<std::string> sEntries;
    static bool sHoldListing; // the listing waits for a server that says nothing

private:
    DomainError Next(const std::string& call) {
        calls.push_back(call);
        std::deque<DomainError>& answers = sScript[call];
        if (answers.empty())
            return kNoError;
        const DomainError answer = answers.front();
        answers.pop_front();
        if (answer.IsPending())
            notify_waiting();
        return answer;
    }
};
std::map<std::string, std::deque<DomainError>> ScriptedLogin::sScript;
std::vector<std::string> ScriptedLogin::sEntries;
bool ScriptedLogin::sHoldListing = false;

class StateTrace : public StepTrace::Sink {
public:
    void StepChanged(const char* machine, const std::string& line) override {
        if (std::string(machine) == "quarn_state") {
            const std::string change = line.substr(0, line.find(" ("));
            states.push_back(change.substr(change.rfind('[') + 1, change.rfind(']') - change.rfind('[') - 1));
        }
    }
    bool Went(const std::vector<std::string>& path) const {
        return std::search(states.begin(), states.end(), path.begin(), path.end()) != states.end();
    }
    std::vector<std::string> states;
};

// A stand-in for the raw-command state, which only sends the command and ends.
void QuoteStep(TransferWindow* w, PollStep& step) {
    if (!w->connection.gftp->ftp_cmd(w->command.cur_name.name, step.text))
        command_done(w, false);
}

class SessionLoginStates : public SessionTestBase {
protected:
    void SetUp() override {
        SessionTestBase::SetUp();
        ScriptedLogin::sScript.clear();
        ScriptedLogin::sEntries.clear();
        ScriptedLogin::sHoldListing = false;
        SetProtocolObjectFactory([](TransferWindow*) -> GFTP* {
            auto* object = new ScriptedLogin;
            object->entries = ScriptedLogin::sEntries;
            return object;
        });
        SetProtocolTeardownScheduler([](std::function<void()> check) { check(); });
        mSavedQuote = SubstituteStateStepRoutine(QUOTE_CMD, QuoteStep);
        StepTrace::SetSink(&trace);
    }
    void TearDown() override {
        StepTrace::SetSink(nullptr);
        SubstituteStateStepRoutine(QUOTE_CMD, mSavedQuote);
        SessionTestBase::TearDown();
    }

    TransferWindow* NewWindow(int index, LegacyAuthMethod method = LegacyAuthMethod::None) {
        return SessionTestBase::NewWindow(index, SInt32(method));
    }

    OSStatus Command(int cmd, TransferWindow* w, const std::string& url,
                     const std::vector<std::string>& names = {}) {
        const RemoteItemSpecPtr location = RemoteItemSpec::TryCreateFromURL(
            url, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
        EXPECT_TRUE(location) << url;
        ItemAccessSpecConstOptionalPtr item = boost::make_shared<ItemAccessSpec>(location, SessionOptions());
        CodedFFnameList list;
        for (const std::string& name : names) {
            CodedFFname entry;
            std::strcpy(entry.name, name.c_str());
            list.Append(entry);
        }
        TransferWindow* chosen = nullptr;
        return do_command(CommandRequest(cmd, w).WithItem(item).WithNames(names.empty() ? nullptr : &list),
                          &chosen);
    }

    bool RunUntilIdle(TransferWindow* w) {
        return Platform::RunLoop::Current().RunUntil(
            [w] { return w->quarn_state == IDLE && !w->command.request.cmd; }, 5s);
    }
    bool RunUntil(const std::function<bool()>& condition) {
        return Platform::RunLoop::Current().RunUntil(condition, 5s);
    }
    static ScriptedLogin& Object(TransferWindow* w) {
        return *static_cast<ScriptedLogin*>(w->connection.gftp);
    }

    StateTrace trace;
    StateStepRoutine mSavedQuote = nullptr;
};

// GSSAPI and Kerberos 4 logins protect the session (PBSZ, PROT) and never keep a password; with
// SendDummyPass a test PWD follows, and a refused one is answered with the dummy password.
TEST_F(SessionLoginStates, TicketLoginsProtectTheSessionAndSendTheDummyPasswordWhenAsked) {
    struct Case {
        bool sendDummy;
        bool pwdRefused;
        std::vector<std::string> protection; // the calls between open and info
    };
    const std::string dummy = "cmd PASS " + DummyPassword.Get();
    const Case cases[] = {
        {true, true, {"pbsz 131072", "prot on", "cmd PWD", dummy}},
        {true, false, {"pbsz 131072", "prot on", "cmd PWD"}},
        {false, true, {"pbsz 131072", "prot on"}},
    };
    int index = 200;
    for (const Case& c : cases) {
        ScopedPreference<bool> sendDummy(SendDummyPass, c.sendDummy);
        ScriptedLogin::sScript.clear();
        if (c.pwdRefused)
            ScriptedLogin::sScript["cmd PWD"] = {DomainError(2, -30000)};
        TransferWindow* w = NewWindow(index++, LegacyAuthMethod::GSSAPI);
        ASSERT_EQ(Command(CMD_REFRESH, w, "ftps://u:secret@ftp.example.org/;auth=gssapi"), noErr);
        ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        std::vector<std::string> expected = {"open"};
        expected.insert(expected.end(), c.protection.begin(), c.protection.end());
        for (const char* call : {"info", "pwd", "list"})
            expected.push_back(call);
        EXPECT_EQ(Object(w).calls, expected);
        // The location's password goes to the login, and is wiped once it is done.
        EXPECT_EQ(Object(w).passwords, std::vector<std::string>{"secret"});
        EXPECT_STREQ(w->connection.password, "");
    }
}

// A server that wants an account: the account password is asked for; a refused one is reported
// and asked again, and the second goes on as the folder's account command; Cancel goes on without.
TEST_F(SessionLoginStates, TheAccountPasswordIsAskedForAndAskedAgainWhenRefused) {
    ScriptedLogin::sScript["open"] = {kFTPAccountRequiredError};
    ScriptedLogin::sScript["account first"] = {DomainError(2, -30003)};
    mInterface->AnswerNext(std::string("first"));
    mInterface->AnswerNext(std::string("second"));
    TransferWindow* w = NewWindow(210);
    ASSERT_EQ(Command(CMD_REFRESH, w, "ftp://u:pw@ftp.example.org/"), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
    EXPECT_EQ(mInterface->Kinds(), (std::vector<std::string>{"password", "error", "password"}));
    EXPECT_FALSE(mInterface->calls[0].request.encrypted); // an account is shown as typed
    EXPECT_EQ(Object(w).calls, (std::vector<std::string>{"open", "account first", "account second", "pwd",
                                                         "info", "pwd", "list"}));
    EXPECT_TRUE(trace.Went({"SENDING_DIR_ACCT_PW_ASK_PASS", "SENDING_DIR_ACCT_PW"}));

    // Cancelled: the login goes on without an account.
    ScriptedLogin::sScript["open"] = {kFTPAccountRequiredError};
    mInterface->calls.clear();
    TransferWindow* other = NewWindow(211);
    ASSERT_EQ(Command(CMD_REFRESH, other, "ftp://u:pw@ftp.example.org/"), noErr);
    ASSERT_TRUE(RunUntilIdle(other)) << quarn_state_name(other->quarn_state);
    EXPECT_EQ(mInterface->Kinds(), std::vector<std::string>{"password"});
    EXPECT_EQ(Object(other).calls, (std::vector<std::string>{"open", "info", "pwd", "list"}));
}

// The server wants a password the login did not give: the password prompt, seeded with the one
// held, hides what is typed; its answer logs in, its Cancel disconnects.
TEST_F(SessionLoginStates, APasswordTheServerInsistsOnIsAskedFor) {
    for (const bool answers : {true, false}) {
        ScriptedLogin::sScript["open"] = {DomainError(2, -30022)};
        mInterface->calls.clear();
        mInterface->AnswerNext(answers ? boost::optional<std::string>("typed") : boost::none);
        TransferWindow* w = NewWindow(answers ? 220 : 221, LegacyAuthMethod::Kerberos4);
        ASSERT_EQ(Command(CMD_REFRESH, w, "ftps://u@ftp.example.org/;auth=kerberos_v4"), noErr);
        if (answers) {
            ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
            EXPECT_EQ(Object(w).passwords, (std::vector<std::string>{"", "typed"}));
            EXPECT_STREQ(w->connection.password, ""); // a ticket login keeps none once logged in
        } else {
            ASSERT_TRUE(RunUntil([w] { return w->quarn_state == NOT_CONNECTED && !w->connection.gftp; }))
                << quarn_state_name(w->quarn_state);
            EXPECT_EQ(w->connection.gftp, nullptr);
        }
        ASSERT_EQ(mInterface->Kinds(), std::vector<std::string>{"password"});
        EXPECT_TRUE(mInterface->calls[0].request.encrypted);
        EXPECT_FALSE(w->ui_param.response.text[0]); // the answer does not stay in the prompt
    }
}

// A raw command other than SITE CHMOD goes to the server right after login, before SYST.
TEST_F(SessionLoginStates, ARawCommandIsSentRightAfterLogin) {
    TransferWindow* w = NewWindow(230);
    ASSERT_EQ(Command(CMD_QUOTE, w, "ftp://u:pw@ftp.example.org/", {"STAT"}), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
    EXPECT_EQ(Object(w).calls, (std::vector<std::string>{"open", "cmd STAT", "info", "pwd", "list"}));
}

// A PWD refused with a plain error reply leaves an empty but valid working folder, which lists.
TEST_F(SessionLoginStates, ARefusedWorkingFolderIsEmptyButValid) {
    ScriptedLogin::sScript["pwd"] = {kFTPReplyError};
    TransferWindow* w = NewWindow(240);
    ASSERT_EQ(Command(CMD_REFRESH, w, "ftp://u:pw@ftp.example.org/"), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
    EXPECT_TRUE(w->location.work_dir_valid);
    EXPECT_STREQ(w->location.work_dir, "");
    EXPECT_TRUE(w->location.file_list_valid);
}

// An open-folder command whose connection fails keeps its folder for the next login.
TEST_F(SessionLoginStates, AFailedConnectionKeepsTheFolderToOpen) {
    ScriptedLogin::sScript["open"] = {kFTPReplyError};
    TransferWindow* w = NewWindow(250);
    ASSERT_EQ(Command(CMD_OPEN_FOLDER, w, "ftp://u:pw@ftp.example.org/", {"pub"}), noErr);
    ASSERT_TRUE(RunUntil([&] { return w->quarn_state == NOT_CONNECTED && !mInterface->calls.empty(); }));
    EXPECT_STREQ(w->location.goto_path, "pub");
    EXPECT_EQ(mInterface->Kinds().front(), "error");
}

// Entries named "." and ".." never show; names beginning with a dot only with OmitDotFiles off.
TEST_F(SessionLoginStates, TheListingLeavesOutTheDotEntries) {
    ScriptedLogin::sEntries = {".", "..", ".hidden", "shown"};
    int index = 252;
    for (const bool omit : {false, true}) {
        ScopedPreference<bool> omitDotFiles(OmitDotFiles, omit);
        TransferWindow* w = NewWindow(index++);
        ASSERT_EQ(Command(CMD_REFRESH, w, "ftp://u:pw@ftp.example.org/"), noErr);
        ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        auto* controller = static_cast<HeadlessTransferWindowController*>(w->mAnnex->controller.get());
        const std::vector<std::string> expected =
            omit ? std::vector<std::string>{"shown"} : std::vector<std::string>{".hidden", "shown"};
        EXPECT_EQ(controller->ListNames(), expected);
    }
}

// A data connection that fails after the server closed the connection: reconnect and list once;
// the second such failure in the same window ends the listing with what was read.
TEST_F(SessionLoginStates, AListingLostWithTheConnectionReconnectsOnce) {
    ScriptedLogin::sScript["list"] = {DomainError(2, -30028)};
    SetProtocolObjectFactory([](TransferWindow*) -> GFTP* {
        auto* object = new ScriptedLogin;
        object->closed = true;
        return object;
    });
    TransferWindow* w = NewWindow(254);
    ASSERT_EQ(Command(CMD_REFRESH, w, "ftp://u:pw@ftp.example.org/"), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
    EXPECT_EQ(Object(w).calls,
              (std::vector<std::string>{"open", "info", "pwd", "list", "open", "info", "pwd", "list"}));
    EXPECT_EQ(w->connection.port_retries, 1);
    EXPECT_TRUE(mInterface->calls.empty());

    // The second time it is reported, and the listing read so far stands.
    ScriptedLogin::sScript["list"] = {DomainError(2, -30028)};
    ASSERT_EQ(Command(CMD_REFRESH, w, "ftp://u:pw@ftp.example.org/"), noErr);
    ASSERT_TRUE(RunUntil([&] { return !mInterface->calls.empty(); }));
    EXPECT_EQ(mInterface->Kinds(), std::vector<std::string>{"error"});
    EXPECT_TRUE(w->location.file_list_valid);
}

// Stop during a listing goes through ABORTING and leaves the window usable.
TEST_F(SessionLoginStates, AStopDuringAListingLeavesTheWindowUsable) {
    ScriptedLogin::sHoldListing = true;
    TransferWindow* w = NewWindow(255);
    ASSERT_EQ(Command(CMD_REFRESH, w, "ftp://u:pw@ftp.example.org/"), noErr);
    ASSERT_TRUE(RunUntil([w] { return w->quarn_state == GETTING_LIST && !w->poll_again; }))
        << quarn_state_name(w->quarn_state) << w->poll_again << ::testing::PrintToString(trace.states);
    stop_current_operation(w);
    ScriptedLogin::sHoldListing = false;
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
    EXPECT_TRUE(trace.Went({"GETTING_LIST", "ABORTING", "IDLE"}));
    EXPECT_EQ(Object(w).calls.back(), "abort");
    EXPECT_TRUE(mInterface->calls.empty()); // a stop is no error to show
    ASSERT_NE(w->connection.gftp, nullptr);
    // Still connected: the next command lists without a new login.
    ASSERT_EQ(Command(CMD_REFRESH, w, "ftp://u:pw@ftp.example.org/"), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
    EXPECT_EQ(std::count(Object(w).calls.begin(), Object(w).calls.end(), "open"), 1);
}

// A connection found closed while idle disconnects quietly.
TEST_F(SessionLoginStates, AConnectionLostWhileIdleDisconnectsQuietly) {
    TransferWindow* w = NewWindow(199);
    ASSERT_EQ(Command(CMD_REFRESH, w, "ftp://u:pw@ftp.example.org/"), noErr);
    ASSERT_TRUE(RunUntilIdle(w));
    Object(w).closed = true;
    PollTransferWindow(w);
    ASSERT_TRUE(RunUntil([w] { return w->quarn_state == IDLE_DISC; }));
    EXPECT_TRUE(mInterface->calls.empty());
}

// The typed response to a challenge: the window asks with the challenge in its prompt, shows what
// is typed, and hands the answer to the login once.
TEST_F(SessionLoginStates, TheChallengePromptAsksTheWindowAndHandsBackTheAnswer) {
    TransferWindow* w = NewWindow(198);
    const std::shared_ptr<ChallengePrompt> prompt = GetChallengePrompt();
    ASSERT_TRUE(prompt);
    for (const bool answers : {true, false}) {
        mInterface->calls.clear();
        mInterface->AnswerNext(answers ? boost::optional<std::string>("ANSWER 42") : boost::none);
        prompt->Ask(long(w->serial), "otp-md5 42 seed ext");
        EXPECT_FALSE(prompt->Answer(long(w->serial)));
        boost::optional<PromptReply> reply;
        ASSERT_TRUE(RunUntil([&] { return bool(reply = prompt->Answer(long(w->serial))); }));
        EXPECT_EQ(reply->error, answers ? kNoError : kPromptCancelledError);
        EXPECT_EQ(reply->text, answers ? "ANSWER 42" : "");
        ASSERT_EQ(mInterface->Kinds(), (std::vector<std::string>{"attention", "password"}));
        const PasswordRequest& request = mInterface->calls[1].request;
        EXPECT_EQ(request.prompt.value_or(""), "Enter response to challenge \"otp-md5 42 seed ext\":");
        EXPECT_FALSE(request.encrypted);
        EXPECT_FALSE(request.allowKeychain);
    }
    // A window that has gone has no answer.
    EXPECT_FALSE(prompt->Answer(0));
}

} // namespace
