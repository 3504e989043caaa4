#include "Application/Engine/SessionEngine.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/StepMachine.h"
#include "Utilities/Transcript.h"
#include "Utilities/TransferWindowError.h"
#include "tests/Application/Engine/HeadlessSessionInterface.h"
#include "tests/Application/Engine/SessionTestBase.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/Protocols/FTPTestSupport.h"
#include "tests/Protocols/TestProtocolObject.h"
#include "tests/support/TestTicks.h"

using namespace std::chrono_literals;

namespace {

// A protocol object whose folder commands answer from a script and are recorded.
class ScriptedObject : public TestEngine {
public:
    ScriptedObject() { server_type = ServerType::Unix; }
    DomainError ftp_open(const char*, UInt16, const char*, char*, LegacyAuthMethod, bool, bool) override {
        calls.push_back("open");
        return kNoError;
    }
    // Reports a connection whether or not ftp_open was called, and like ftp_check_disconnected it
    // leaves no entry in calls, so the expected lists hold only the opening and folder commands.
    bool ftp_connected() override { return true; }
    DomainError ftp_info(char* folder, int length) override {
        calls.push_back("info");
        std::snprintf(folder, size_t(length), "/home/u");
        return kNoError;
    }
    DomainError ftp_pwd(char* folder, int length) override {
        calls.push_back("pwd");
        std::snprintf(folder, size_t(length), "/home/u");
        return kNoError;
    }
    DomainError ftp_list(CodedFFnameList*) override {
        calls.push_back("list");
        return kNoError;
    }
    // Each call takes the next result off mkdirResults; once the list is empty every further
    // folder succeeds. A failure scripted once therefore hits the first folder only.
    DomainError ftp_mkdir(const char* path, UInt32*) override {
        calls.push_back(std::string("mkdir ") + path);
        if (mkdirResults.empty())
            return kNoError;
        // Copied, not referenced: the erase on the next line destroys the element.
        const DomainError result = mkdirResults.front();
        mkdirResults.erase(mkdirResults.begin());
        // A pending result is not an answer yet, so only a finished failure leaves reply text.
        // This text is what the error sheet later quotes after "Server responded".
        if (result && !result.IsPending())
            std::snprintf(reply_text, sizeof reply_text, "550 Not here.");
        return result;
    }
    DomainError ftp_check_disconnected(bool*) override { return kNoError; }

    std::vector<std::string> calls;
    // Filled when the object is constructed, which happens inside the first do_command on a
    // window. A test must set sNextMkdirResults before that command and clear it afterwards, or
    // later windows inherit the failure.
    std::vector<DomainError> mkdirResults = sNextMkdirResults;
    static std::vector<DomainError> sNextMkdirResults;
};
std::vector<DomainError> ScriptedObject::sNextMkdirResults;

// The cast is unchecked: it holds only while the window has a connection made by the fixture's
// factory. After a failure that drops the connection gftp is null and this must not be called.
ScriptedObject& Object(TransferWindow* w) {
    return *static_cast<ScriptedObject*>(w->connection.gftp);
}

// Stand-ins for the connecting and listing states, one protocol call each, ending as those states
// end: in command_done.
void ConnectingStep(TransferWindow* w, PollStep&) {
    char password[100] = {};
    const DomainError result =
        w->connection.gftp->ftp_open(w->connection.hostname, w->connection.port, w->connection.user, password,
                                     LegacyAuthMethod::None, false, false);
    // The states on the way to the command pass false to command_done; MakingFolderStep, which
    // carries out the command itself, passes true.
    if (!result)
        command_done(w, false);
    else
        end_step_failure(w, "ftp_open", result, {});
}
// A result other than success would leave the window in its state with nothing reported. The
// scripted object's info, pwd and list calls have no failing answer, so these three steps need no
// error branch.
void InfoStep(TransferWindow* w, PollStep& step) {
    if (!w->connection.gftp->ftp_info(step.text, sizeof step.text)) {
        std::strcpy(w->location.home_dir, step.text);
        w->connection.info_valid = 1;
        command_done(w, false);
    }
}
void WorkingFolderStep(TransferWindow* w, PollStep& step) {
    if (!w->connection.gftp->ftp_pwd(step.text, sizeof step.text)) {
        // Must be filled before the listing state runs, because ListingStep takes the listed
        // folder's path from here.
        std::strcpy(w->location.work_dir, step.text);
        w->location.work_dir_valid = 1;
        command_done(w, false);
    }
}
void ListingStep(TransferWindow* w, PollStep& step) {
    if (!w->connection.gftp->ftp_list(&step.entries)) {
        std::strcpy(w->location.list_dir, w->location.work_dir);
        w->location.file_list_valid = 1;
        command_done(w, false);
    }
}
void MakingFolderStep(TransferWindow* w, PollStep&) {
    const DomainError result = w->connection.gftp->ftp_mkdir(w->command.cur_name.name, nullptr);
    if (!result) {
        command_done(w, true);
        return;
    }
    // The predicate picks out errors that concern the folder rather than the connection. The
    // failure test below shows both outcomes: after -30006 the window rests at IDLE with its
    // object, after -30000 at IDLE_DISC without one.
    end_step_failure(w, "ftp_mkdir", result, [](const DomainError& error) {
        return is_kind(error, {ErrorKind::NoSuchItem, ErrorKind::PermissionDenied});
    });
}

// Keeps the window state changes only, dropping what other step machines report. Each line is cut
// at the first " (", so "[A] -> [B] (detail)" is stored as "[A] -> [B]"; a line without a
// parenthesis is kept whole.
class TraceSink : public StepTrace::Sink {
public:
    void StepChanged(const char* machine, const std::string& line) override {
        if (std::string(machine) == "quarn_state")
            lines.push_back(line.substr(0, line.find(" (")));
    }
    std::vector<std::string> lines;
};

class SessionEngineTest : public SessionTestBase {
protected:
    void SetUp() override {
        SessionTestBase::SetUp();
        SetProtocolObjectFactory([](TransferWindow*) -> GFTP* { return new ScriptedObject; });
        // SubstituteStateStepRoutine returns the routine it displaces, which is kept beside its
        // state for TearDown.
        for (auto [state, routine] : {std::pair<short, StateStepRoutine>{CONNECTING, ConnectingStep},
                                      {GETTING_INFO, InfoStep},
                                      {GETTING_WD, WorkingFolderStep},
                                      {GETTING_LIST, ListingStep},
                                      {MAKING_DIR, MakingFolderStep}})
            mSaved.push_back({state, SubstituteStateStepRoutine(state, routine)});
        StepTrace::SetSink(&trace);
        SetProtocolTeardownScheduler(
            [this](std::function<void()> check) { checks.push_back(std::move(check)); });
    }
    // The sink goes first, since it points into this fixture and the teardown below may still
    // change states.
    void TearDown() override {
        StepTrace::SetSink(nullptr);
        for (auto [state, routine] : mSaved)
            SubstituteStateStepRoutine(state, routine);
        // Detached objects end at once here: their QUIT is answered at once.
        while (!checks.empty()) {
            // Copied out and removed before it runs: a check may schedule another, and that
            // push_back could move the very function being called.
            const std::function<void()> check = checks.front();
            checks.erase(checks.begin());
            check();
        }
        SessionTestBase::TearDown();
    }

    ItemAccessSpecConstOptionalPtr Item(const std::string& url) {
        RemoteItemSpecPtr location = RemoteItemSpec::TryCreateFromURL(
            url, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
        // Only an EXPECT is possible in a function that returns a value, so a URL that does not
        // parse is reported and the helper still goes on with an empty location.
        EXPECT_TRUE(location) << url;
        return boost::make_shared<ItemAccessSpec>(location, SessionOptions());
    }

    // Returns whether the command was accepted, not whether the folder was made; that comes later,
    // from the run loop. The name must fit the fixed array in CodedFFname, and a request passed in
    // must outlive the command, as only its address is handed over.
    OSStatus MakeFolder(TransferWindow* w, const std::string& name, bool queue = false,
                        SuspendedAppleEvent* request = nullptr) {
        CodedFFnameList names;
        CodedFFname item;
        std::strcpy(item.name, name.c_str());
        names.Append(item);
        ItemAccessSpecConstOptionalPtr item_spec = Item("ftp://u:pw@ftp.example.org/");
        TransferWindow* chosen = nullptr;
        return do_command(CommandRequest(CMD_MAKE_FOLDER, w)
                              .WithItem(item_spec)
                              .WithNames(&names)
                              .WithEvent(request)
                              .Queued(queue),
                          &chosen);
    }

    // IDLE alone is not enough, because a command may still be set on the window. A window that
    // ends at IDLE_DISC does not satisfy this, so the wait then gives up after 5 s and returns
    // false.
    bool RunUntilIdle(TransferWindow* w) {
        return Platform::RunLoop::Current().RunUntil(
            [w] { return w->quarn_state == IDLE && !w->command.request.cmd; }, 5s);
    }

    // Teardown checks not yet run, oldest first.
    std::vector<std::function<void()>> checks;
    TraceSink trace;
    std::vector<std::pair<short, StateStepRoutine>> mSaved;
};

TEST_F(SessionEngineTest, ACommandOnANewWindowConnectsListsRunsAndRestsIdle) {
    TransferWindow* w = NewWindow(10);
    ASSERT_EQ(MakeFolder(w, "new"), noErr);
    ASSERT_TRUE(RunUntilIdle(w));
    // Six changes for five protocol calls: each call ends one state, and the first change only
    // starts the connecting.
    EXPECT_EQ(trace.lines,
              (std::vector<std::string>{"[NOT_CONNECTED] -> [CONNECTING]", "[CONNECTING] -> [GETTING_INFO]",
                                        "[GETTING_INFO] -> [GETTING_WD]", "[GETTING_WD] -> [GETTING_LIST]",
                                        "[GETTING_LIST] -> [MAKING_DIR]", "[MAKING_DIR] -> [IDLE]"}));
    EXPECT_EQ(Object(w).calls, (std::vector<std::string>{"open", "info", "pwd", "list", "mkdir new"}));
    // Comes from the item's URL, "u:pw@"; ConnectingStep passes an empty buffer of its own to
    // ftp_open.
    EXPECT_STREQ(w->connection.password, "pw");
    // RunUntilIdle waited for request.cmd to become 0, so the finished command can be read only
    // from saved_cmd.
    EXPECT_EQ(w->command.saved_cmd, CMD_MAKE_FOLDER);
    EXPECT_TRUE(mInterface->calls.empty());
}

TEST_F(SessionEngineTest, AFailedStepWritesOneLineAndEndsAsItsErrorSays) {
    struct Case {
        DomainError error;
        bool stillUsable;
    };
    const Case cases[] = {{DomainError(2, -30006), true}, {DomainError(2, -30000), false}};
    int index = 20;
    for (const Case& c : cases) {
        TransferWindow* w = NewWindow(index++);
        // Set before MakeFolder, which creates the object that copies it. A fresh window for each
        // case, 20 and then 21, makes sure a new object is built.
        ScriptedObject::sNextMkdirResults = {c.error};
        mInterface->calls.clear();
        const size_t before = GetTranscriptWindow().Text().size();
        ASSERT_EQ(MakeFolder(w, "a"), noErr);
        ScriptedObject::sNextMkdirResults.clear();
        const int expected = c.stillUsable ? IDLE : IDLE_DISC;
        // Waits for the sheet as well as the state, so the checks below do not depend on which of
        // them comes first.
        ASSERT_TRUE(Platform::RunLoop::Current().RunUntil(
            [&] { return w->quarn_state == expected && !mInterface->calls.empty(); }, 5s))
            << quarn_state_name(w->quarn_state) << " " << mInterface->calls.size();
        // For the first case this is "ftp_mkdir: 2,-30006 (state == MAKING_DIR)" with a carriage
        // return. The count below must be exactly 1, so a failure logged twice fails the test too.
        const std::string line =
            "ftp_mkdir: 2," + std::to_string(c.error.GetCode()) + " (state == MAKING_DIR)\r";
        const std::string text = GetTranscriptWindow().Text().substr(before);
        int lines = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++lines;
        EXPECT_EQ(lines, 1) << text;
        EXPECT_EQ(w->connection.gftp != nullptr, c.stillUsable);
        ASSERT_EQ(mInterface->Kinds(), std::vector<std::string>{"error"});
        // In the second case the protocol object is already gone here, so its reply text must have
        // been taken before it was released.
        EXPECT_NE(mInterface->calls[0].text.find("Server responded: \"550 Not here.\""), std::string::npos)
            << mInterface->calls[0].text;
        EXPECT_NE(mInterface->calls[0].text.find("Quarn could not create the folder \"a\""),
                  std::string::npos)
            << mInterface->calls[0].text;
    }
}

// The transcript has what the error sheet shows, the explanation in parentheses: empty parentheses
// for an error with nothing to say, the server's reply alone, or the explanation and the reply.
TEST_F(SessionEngineTest, AFailuresTranscriptLineIsTheSheetsMessageAndExplanation) {
    TransferWindow* w = NewWindow(30);
    const DomainError tooLong = DomainError::MacOS(-21018);
    // Described with an empty reply, so that the table can add the reply itself and does not
    // depend on the wording of the explanation.
    const ErrorDescription described = TransferWindowErrorDescription(tooLong, "");
    ASSERT_TRUE(described.explanation);
    const struct {
        DomainError error;
        std::string reply;
        std::string line;
    } cases[] = {
        {DomainError(), "", " ()\r"},
        {DomainError(), "550 No such file", " (550 No such file)\r"},
        {tooLong, "501 Too long",
         described.message + " (" + *described.explanation + "\rServer responded: \"501 Too long\")\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        // Only what is written from here on is compared, and as a whole, so an additional
        // transcript line would fail the case.
        const size_t before = GetTranscriptWindow().Text().size();
        ShowTransferWindowFailure(w, TransferWindowError(c.error, c.reply, false, w));
        EXPECT_TRUE(Platform::RunLoop::Current().RunUntil(
            [&] { return GetTranscriptWindow().Text().substr(before) == c.line; }, 5s))
            << GetTranscriptWindow().Text().substr(before);
    }
}

// A step that throws is not run again and again: what it was doing stops, through the stop's
// own state, and the window is usable for the next command.
int sThrowingSteps = 0;
void ThrowingStep(TransferWindow*, PollStep&) {
    ++sThrowingSteps;
    throw std::runtime_error("the step could not go on");
}

TEST_F(SessionEngineTest, AStepThatThrowsStopsItsCommandOnce) {
    sThrowingSteps = 0;
    mSaved.push_back({MAKING_DIR, SubstituteStateStepRoutine(MAKING_DIR, ThrowingStep)});
    TransferWindow* w = NewWindow(14);
    ASSERT_EQ(MakeFolder(w, "new"), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
    // Counted after the window has come to rest, so a repeated poll of the throwing state would
    // show as 2 or more.
    EXPECT_EQ(sThrowingSteps, 1);
    EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), "[MAKING_DIR] -> [ABORTING]"),
              trace.lines.end());
    // The window goes on.
    SubstituteStateStepRoutine(MAKING_DIR, MakingFolderStep);
    ASSERT_EQ(MakeFolder(w, "other"), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
    // The object survived the stop. The first command left no mkdir entry in it, because
    // ThrowingStep throws before making any call.
    EXPECT_EQ(Object(w).calls.back(), "mkdir other");
}

TEST_F(SessionEngineTest, AScriptsRequestGetsTheErrorTextAndNoSheet) {
    TransferWindow* w = NewWindow(30);
    std::vector<OSStatus> answers;
    // The event reports its answer through this callback; the list shows both the code and that it
    // was answered once.
    SuspendedAppleEvent request(true, [&](const SuspendedAppleEvent& r) { answers.push_back(r.Result()); });
    ScriptedObject::sNextMkdirResults = {DomainError(2, -30006)};
    ASSERT_EQ(MakeFolder(w, "a", false, &request), noErr);
    ScriptedObject::sNextMkdirResults.clear();
    ASSERT_TRUE(Platform::RunLoop::Current().RunUntil([&] { return !answers.empty(); }, 5s));
    EXPECT_EQ(answers, std::vector<OSStatus>{-30006});
    ASSERT_TRUE(request.ErrorText());
    EXPECT_FALSE(request.ErrorText()->empty());
    // The event is a local of this test, so the window must have let go of its address.
    EXPECT_EQ(w->command.request.event, nullptr);
    // The condition is always false, so this simply runs the loop for 50 ms, giving a late sheet
    // the chance to appear.
    Platform::RunLoop::Current().RunUntil([] { return false; }, 50ms);
    EXPECT_TRUE(mInterface->calls.empty());
}

TEST_F(SessionEngineTest, QueuedCommandsRunOneAfterAnotherInTheirOrder) {
    TransferWindow* w = NewWindow(40);
    ASSERT_EQ(MakeFolder(w, "first", true), noErr);
    ASSERT_EQ(MakeFolder(w, "second", true), noErr);
    ASSERT_EQ(MakeFolder(w, "third", true), noErr);
    // An empty queue alone would be too early: the last command leaves the queue before it has
    // run.
    ASSERT_TRUE(Platform::RunLoop::Current().RunUntil(
        [w] { return w->mAnnex->command_queue.empty() && w->quarn_state == IDLE && !w->command.request.cmd; },
        5s))
        << ::testing::PrintToString(trace.lines);
    // Seven is four calls to connect and list plus three folders, so the connection is opened once
    // for all of them. The wait's result is ignored because the comparison below reports a
    // shortfall.
    Platform::RunLoop::Current().RunUntil([w] { return Object(w).calls.size() >= 7; }, 5s);
    EXPECT_EQ(Object(w).calls, (std::vector<std::string>{"open", "info", "pwd", "list", "mkdir first",
                                                         "mkdir second", "mkdir third"}));
}

TEST_F(SessionEngineTest, CommandsTheConnectionCannotRunAreRefused) {
    TransferWindow* w = NewWindow(50);
    ItemAccessSpecConstOptionalPtr none;
    EXPECT_EQ(do_command(CommandRequest(CMD_REFRESH).WithItem(none)), paramErr);
    for (int cmd : {CMD_QUOTE, CMD_SEARCH, CMD_ENCRYPTION}) {
        ItemAccessSpecConstOptionalPtr sftp = Item("sftp://u@host.example.org/");
        TransferWindow* chosen = nullptr;
        EXPECT_EQ(do_command(CommandRequest(cmd, w).WithItem(sftp), &chosen), paramErr) << cmd;
        EXPECT_EQ(chosen, nullptr);
    }
    // A refusal must leave the window as it was: no connecting started and no command set.
    EXPECT_EQ(w->quarn_state, NOT_CONNECTED);
    EXPECT_EQ(w->command.request.cmd, 0);
}

// The poll frame: a routine that wakes its own window during the step is polled exactly once
// more; a poll asked for from inside another window's step runs after that step.
int sPolls = 0;
TransferWindow* sOther = nullptr;
int sOtherPolls = 0;
void WakingStep(TransferWindow* w, PollStep&) {
    ++sPolls;
    // Cleared so that the step asks for no poll of its own; any further poll then comes from the
    // wakes below.
    w->poll_again = 0;
    // Only the first poll wakes the window. Without this condition each poll would cause the next
    // one and the count would not settle.
    if (sPolls == 1) {
        // Wakes delivered inside the step (a nested loop) are only noted.
        PollTransferWindow(w);
        // The second wake is there to show that wakes merge: the test expects sPolls to end at 2,
        // not 3.
        PollTransferWindow(w);
        if (sOther)
            PollTransferWindow(sOther);
    }
}
void CountingStep(TransferWindow* w, PollStep&) {
    ++sOtherPolls;
    w->poll_again = 0;
}

TEST_F(SessionEngineTest, WakesDuringAStepGiveOneMorePollAndNestedStepsWait) {
    TransferWindow* a = NewWindow(60);
    TransferWindow* b = NewWindow(61);
    // The states are set by hand and polled without any connection, which works because neither
    // substitute routine touches the protocol object.
    a->quarn_state = MAKING_DIR;
    b->quarn_state = GETTING_LIST;
    SubstituteStateStepRoutine(MAKING_DIR, WakingStep);
    SubstituteStateStepRoutine(GETTING_LIST, CountingStep);
    sPolls = sOtherPolls = 0;
    sOther = b;
    PollTransferWindow(a);
    EXPECT_EQ(sPolls, 1);
    EXPECT_EQ(sOtherPolls, 0); // refused inside a's step, asked again at once
    Platform::RunLoop::Current().RunUntil([] { return false; }, 100ms);
    EXPECT_EQ(sPolls, 2);
    EXPECT_EQ(sOtherPolls, 1);
    // The pointer is global while the window belongs to this test.
    sOther = nullptr;
}

// Teardown against a scripted server: QUIT is sent once, looked at every second of test ticks,
// and the object is closed after 30 seconds when the server never answers; at once when it does.
TEST_F(SessionEngineTest, ADetachedConnectionEndsItsQuitWithinThirtySeconds) {
    // Drops the scripted factory, so create_protocol_object makes a real object; the cast to FTP
    // below relies on that and on auth_code 0.
    SetProtocolObjectFactory(nullptr);
    TestTicks ticks(1000);
    for (const bool answers : {false, true}) {
        FTPTest::ScriptedServer server("220 Scripted.\r\n",
                                       {answers ? "221 Bye.\r\n" : FTPTest::ScriptedServer::kSilent});
        TransferWindow* w = NewWindow(answers ? 71 : 70);
        w->connection.auth_code = 0;
        ASSERT_EQ(create_protocol_object(w), noErr);
        auto* ftp = static_cast<FTP*>(w->connection.gftp);
        // The open is called again on each turn until it is no longer pending. That also ends the
        // wait on an error, hence the separate ftp_connected check.
        ASSERT_TRUE(StreamTest::RunUntil([&] {
            const DomainError result = ftp->open_control_connection("127.0.0.1", server.Port(), nullptr);
            return !result.IsPending();
        }));
        ASSERT_TRUE(ftp->ftp_connected());
        w->quarn_state = IDLE;
        do_disconnect(w, 0, 0, false);
        EXPECT_EQ(w->connection.gftp, nullptr); // detached at once
        EXPECT_EQ(w->quarn_state, IDLE_DISC);
        EXPECT_EQ(PendingProtocolTeardowns(), 1);
        EXPECT_EQ(checks.size(), 1u); // the first look, one second after the detach
        int ran = 0;
        // The limit of 40 lies above the 31 checks allowed below, so a teardown that keeps
        // rescheduling itself ends in a failed expectation instead of an endless loop.
        while (!checks.empty() && ran < 40) {
            const std::function<void()> check = checks.front();
            checks.erase(checks.begin());
            check();
            ++ran;
            if (ran == 1) {
                // Waits until the server has really received QUIT before test time moves on.
                ASSERT_TRUE(server.WaitForCommands(1));
            }
            // Real time for the socket to deliver an answer; the advance after it is test time, 60
            // ticks to the second, so 30 seconds pass in about 30 turns.
            StreamTest::RunUntil([] { return false; }, 20ms);
            ticks.Advance(60);
        }
        EXPECT_EQ(PendingProtocolTeardowns(), 0);
        EXPECT_EQ(server.Commands(), std::vector<std::string>{"QUIT"});
        if (answers) {
            // With an answer, one check may still find the reply outstanding and the next one
            // closes the object.
            EXPECT_LE(ran, 2);
        } else {
            EXPECT_TRUE(ran >= 30 && ran <= 31) << ran;
        }
    }
}

} // namespace
