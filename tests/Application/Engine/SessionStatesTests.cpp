/*
 * Checks the session's state table and the setter that writes a window's state. The table tests
 * hold a list of expected rows against the program's own table, its lookup functions and the
 * routine column, and one test scans the program's sources for writes that go round the setter.
 * The setter tests change the state of a headless window and look at what follows from it: trace
 * lines, tick stamps, security updates, sleep refusal, wakes and the retry record. Their counters,
 * trace sink and hooks are global, so each test must leave them cleared for the next one.
 */
#include "Application/TransferWindows/SessionStates.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/SessionEngine.h"
#include "Application/Engine/StateRoutines.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatus.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/SleepPrevention.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Platform/RunLoop.h"
#include "Protocols/StepMachine.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTicks.h"

using namespace std::chrono_literals;

namespace {

// An expected row, kept apart from the program's table so that a change there shows as a
// difference. The rows must stand in the order of kSessionStates, since
// EveryRowsValueNameAndRoutineAgree compares the two by index.
struct StateRow {
    int value;
    const char* name;
    // Classes 0, 1, 2 and 5 belong to one state each: NOT_CONNECTED, IDLE_DISC, IDLE and TICKLING.
    // Class 6 is also the answer for a value that is in no row.
    int activityClass;
    // Whether entering the state outside a retry starts the retry record afresh, as
    // ACheckpointOutsideARetryResetsTheRetryRecord shows.
    bool checkpoint;
};

// Every state the machine has, with its name, activity class and whether it is a retry checkpoint.
const StateRow kStates[] = {
    {-1, "NOT_CONNECTED_RECYCLING", 6, false},
    {0, "NOT_CONNECTED", 0, false},
    {1, "IDLE_DISC", 1, false},
    {2, "CONNECTING_ASK_SECURE_PASS", 6, false},
    {3, "CONNECTING_ASK_PASS", 6, false},
    {4, "CONNECTING_ASK_PASS_FIRST", 6, false},
    {5, "CONNECTING_ASK_SSL_CERT_ERROR", 6, false},
    {6, "CONNECTING_FAILED", 6, false},
    {7, "CONNECTING", 6, false},
    {8, "CONNECTING_CONTINUED", 6, false},
    {103, "GETTING_INFO", 6, false},
    {104, "GETTING_WD", 6, false},
    {105, "GETTING_LIST", 6, false},
    {106, "IDLE", 2, false},
    {107, "ABORTING", 3, false},
    {108, "CHANGING_DIR", 6, false},
    {109, "CHANGING_DIR_UP", 6, false},
    {110, "GET_CHGING_DIR", 6, false},
    {111, "GET_NO_CHNG_DIR", 4, false},
    {112, "GET_RETRIEVING", 4, true},
    {113, "PUT_SETTING_UP", 6, true},
    {114, "PUT_SENDING", 6, false},
    {115, "PUT_CLOSING", 6, false},
    {116, "DELETING_FILE", 6, false},
    {117, "DELETING_DIR", 6, false},
    {118, "RENAMING_FILE", 6, false},
    {119, "MAKING_DIR", 6, false},
    {120, "EDIT_START", 4, false},
    {121, "EDIT_RETRIEVING", 4, true},
    {122, "RGET_START", 4, false},
    {123, "RGET_TRY_CWD", 4, false},
    {124, "RGET_GETTING_WD", 4, false},
    {125, "RGET_GET_LIST", 4, true},
    {126, "RGET_FILE_START", 4, false},
    {127, "RGET_RETRIEVING", 4, true},
    {128, "RGET_BACKTRACK", 4, true},
    {129, "RPUT_START", 6, false},
    {130, "RPUT_SETTING_UP", 6, true},
    {131, "RPUT_MAKING_DIR", 6, false},
    {132, "RPUT_ENTERING_DIR", 6, true},
    {133, "RPUT_LEAVING_DIR", 6, true},
    {134, "RPUT_GETTING_WD", 6, false},
    {135, "RPUT_SENDING", 6, false},
    {136, "RPUT_CLOSING", 6, false},
    {137, "TICKLING", 5, false},
    {138, "QUOTE_CMD", 6, false},
    {139, "VIEW_FILE_START", 4, false},
    {140, "VIEW_FILE_RETRIEVING", 4, false},
    {141, "VIEW_GETTING_LIST", 6, false},
    {142, "RDEL_START", 6, false},
    {143, "RDEL_TRY_CWD", 6, false},
    {144, "RDEL_GETTING_WD", 6, false},
    {145, "RDEL_GET_LIST", 6, true},
    {146, "RDEL_DELETING", 6, true},
    {147, "RDEL_BACKTRACK", 6, true},
    {148, "SENDING_ACCT_PW", 6, false},
    {149, "SENDING_DIR_ACCT_PW", 6, false},
    {150, "GET_CANCELING", 3, false},
    {151, "EDIT_CANCELING", 3, false},
    {152, "RGET_CANCELING", 3, false},
    {153, "GET_NO_CHNG_DIR_RETRY", 4, false},
    {154, "EDIT_START_RETRY", 4, false},
    {155, "RGET_FILE_START_RETRY", 4, false},
    {156, "CHANGING_DIR_HOMEREL", 6, false},
    {157, "GET_CHGING_DIR_HOMEREL", 6, false},
    {158, "RGET_TRY_CWD_HOMEREL", 4, false},
    {159, "RDEL_TRY_CWD_HOMEREL", 6, false},
    {160, "RGET_FILE_START_HOMEREL", 4, false},
    {161, "RDEL_DELETING_HOMEREL", 6, false},
    {162, "SITE_INDEX_CMD", 6, false},
    {163, "RESTART_START", 4, false},
    {164, "RESTART_RETRIEVING", 4, true},
    {165, "RINFO_START", 6, false},
    {166, "RINFO_TRY_CWD", 6, false},
    {167, "RINFO_TRY_CWD_HOMEREL", 6, false},
    {168, "RINFO_GETTING_WD", 6, false},
    {169, "RINFO_GET_LIST", 6, true},
    {170, "RINFO_BACKTRACK", 6, true},
    {171, "RPUT_CHECKING_DATE", 6, true},
    {172, "RPUT_GET_LIST", 6, true},
    {173, "RPUT_DELETE_STRAYS", 6, false},
    {174, "RPUT_RDEL_START", 6, false},
    {175, "RPUT_RDEL_DELETING", 6, true},
    {176, "RPUT_RDEL_TRY_CWD", 6, false},
    {177, "RPUT_RDEL_BACKTRACK", 6, true},
    {178, "RPUT_RDEL_GETTING_WD", 6, false},
    {179, "RPUT_RDEL_GET_LIST", 6, true},
    {180, "RGET_DELETE_STRAYS", 4, false},
    {181, "RGET_CHECKING_DATE", 4, true},
    {182, "XFER_GET_BACKTRACK", 4, true},
    {183, "XFER_GET_CHECKING_DATE", 4, false},
    {184, "XFER_GET_COMPARE_DATES", 4, false},
    {185, "XFER_GET_DELETE_STRAYS", 4, false},
    {186, "XFER_GET_DONE", 4, false},
    {187, "XFER_GET_FILE_START", 4, false},
    {188, "XFER_GET_GETTING_WD", 4, false},
    {189, "XFER_GET_GET_LIST", 4, true},
    {190, "XFER_GET_PASV", 4, false},
    {191, "XFER_GET_TRANSMITTING", 4, false},
    {192, "XFER_GET_SETMODE", 4, false},
    {193, "XFER_GET_START", 4, false},
    {194, "XFER_GET_START_XFER", 4, false},
    {195, "XFER_GET_SYNC_WAIT", 4, false},
    {196, "XFER_GET_TRY_CWD", 4, false},
    {197, "XFER_PUT_BACKTRACK", 4, false},
    {198, "XFER_PUT_CHECKING_DATE", 4, false},
    {199, "XFER_PUT_DELETE_STRAYS", 4, false},
    {200, "XFER_PUT_ENTERING_DIR", 4, true},
    {201, "XFER_PUT_GETTING_WD", 4, false},
    {202, "XFER_PUT_GET_LIST", 4, true},
    {203, "XFER_PUT_LEAVING_DIR", 4, true},
    {204, "XFER_PUT_MAKING_DIR", 4, false},
    {205, "XFER_PUT_PORT", 4, false},
    {206, "XFER_PUT_RDEL_BACKTRACK", 4, true},
    {207, "XFER_PUT_RDEL_DELETING", 4, true},
    {208, "XFER_PUT_RDEL_GETTING_WD", 4, false},
    {209, "XFER_PUT_RDEL_GET_LIST", 4, true},
    {210, "XFER_PUT_RDEL_START", 4, false},
    {211, "XFER_PUT_RDEL_TRY_CWD", 4, false},
    {212, "XFER_PUT_SETMODE", 4, false},
    {213, "XFER_PUT_STORING", 4, false},
    {214, "XFER_PUT_WAITING", 4, false},
    {215, "XFER_GET_RETRIEVING", 4, false},
    {216, "XFER_PUT_SETTING_UP", 4, false},
    {217, "XFER_PUT_SENDING", 4, false},
    {218, "XFER_PUT_CLOSING", 4, false},
    {219, "SETTING_PERMS", 6, false},
    {220, "MOVING_FILE", 6, false},
    {300, "SENDING_PBSZ", 6, false},
    {301, "SENDING_PROT", 6, false},
    {302, "ENABLING_ENCRYPTION", 6, false},
    {303, "DISABLING_ENCRYPTION", 6, false},
    {304, "SENDING_TEST_PWD", 6, false},
    {305, "SENDING_DUMMY_PASSWORD", 6, false},
    {306, "GET_CHGING_DIR_ASK_PASS", 6, false},
    {307, "SENDING_DIR_ACCT_PW_ASK_PASS", 6, false},
    {308, "RGET_GETTING_WD_ASK_FOLDER", 6, false},
    {309, "GET_NO_CHNG_DIR_ASK_FOLDER", 6, false},
    {310, "MIRROR_ASK_STRAYS", 6, false},
    {311, "MIRROR_STRAYS_FOLDER", 4, false},
    {400, "RETRY_TICKLING", 4, false},
    {401, "RETRY_CANCELING", 4, false},
    {402, "RETRY_CHANGING_DIR", 4, false},
    {403, "RETRY_RETRIEVING_START", 4, false},
    {404, "RETRY_WAITING_TO_RECONNECT", 4, false},
};

TEST(SessionStateTable, EveryStateHasItsNameClassAndCheckpoint) {
    for (const StateRow& row : kStates) {
        SCOPED_TRACE(row.value);
        EXPECT_STREQ(quarn_state_name(short(row.value)), row.name);
        EXPECT_EQ(state_activity_class(row.value), row.activityClass);
        EXPECT_EQ(IsRetryCheckpointState(row.value), row.checkpoint);
    }
}

// The values lie just outside the listed ranges or within their gaps: -2 is below the first state,
// 9, 42 and 102 fall between 8 and 103, 221 and 299 between 220 and 300, 312 and 399 between 311
// and 400, and 405 is past the last. A new state that takes one of these numbers needs another
// value here.
TEST(SessionStateTable, UnlistedValuesAreUnknownOtherWorkAndNoCheckpoint) {
    for (int value : {-2, 9, 42, 102, 221, 299, 312, 399, 405}) {
        SCOPED_TRACE(value);
        // The number becomes part of the name, so 42 gives "UNKNOWN_STATE_42" and -2 gives
        // "UNKNOWN_STATE_-2".
        EXPECT_EQ(quarn_state_name(short(value)), "UNKNOWN_STATE_" + std::to_string(value));
        EXPECT_EQ(state_activity_class(value), 6);
        EXPECT_FALSE(IsRetryCheckpointState(value));
    }
}

// The one table of states: each row's value is its enumerator's, the name printed for the value is
// the row's, the engine runs the row's routine in it, and the idle class is the four resting
// states. The states without a routine are those a poll only waits in.
TEST(SessionStateTable, EveryRowsValueNameAndRoutineAgree) {
    // The table's routine column, read here on its own as the engine reads it.
    constexpr StateStepRoutine NoStep = nullptr;
// Picks the first and the seventh column of each row and drops the rest, so a row turns into one
// {state, routine} entry of the map below. A column added before the routine shifts the pick and
// must be added here too.
#define ROUTINE_OF(name, number, activity, idle, checkpoint, clock, routine, ...) {name, routine},
    const std::map<short, StateStepRoutine> routines = {QUARN_SESSION_STATES(ROUTINE_OF)};
#undef ROUTINE_OF
    // A map keeps one entry for a key, so two rows with the same value would make it smaller than
    // the table.
    ASSERT_EQ(routines.size(), kSessionStateCount);
    // Must hold before the loop, which reads kStates by the table's index and would otherwise run
    // past the end of the shorter list.
    ASSERT_EQ(kSessionStateCount, sizeof kStates / sizeof kStates[0]);
    const std::set<short> idle = {NOT_CONNECTED, IDLE_DISC, IDLE, TICKLING};
    // The states that have no routine. The check in the loop works both ways: a state listed here
    // must have none, and a state left out must have one.
    const std::set<short> waiting = {NOT_CONNECTED_RECYCLING, GET_CANCELING, EDIT_CANCELING,
                                     RGET_TRY_CWD_HOMEREL, RGET_FILE_START_HOMEREL};
    for (size_t i = 0; i < kSessionStateCount; ++i) {
        const SessionStateRow& row = kSessionStates[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(int(row.state), kStates[i].value);
        EXPECT_STREQ(row.name, kStates[i].name);
        // Compares addresses, not contents: the lookup has to return the table's own row, and a
        // second row with the same value would fail here because one lookup cannot give both.
        EXPECT_EQ(FindSessionState(row.state), &row);
        EXPECT_STREQ(quarn_state_name(row.state), row.name);
        EXPECT_EQ(SessionStateStepRoutine(row.state), routines.at(row.state));
        EXPECT_EQ(routines.at(row.state) == nullptr, waiting.count(row.state) == 1);
        EXPECT_EQ(IsIdleClassState(row.state), idle.count(row.state) == 1);
    }
    // Outside the table the lookups answer with null or false, so callers can pass a value that is
    // no state, but must check the row or routine they get back.
    for (int value : {-2, 9, 102, 221, 312, 405}) {
        EXPECT_EQ(FindSessionState(short(value)), nullptr) << value;
        EXPECT_EQ(SessionStateStepRoutine(short(value)), nullptr) << value;
        EXPECT_FALSE(IsIdleClassState(value)) << value;
    }
}

// The sources of the program, tests left out: the lines that hold the word and whose code, without
// its texts and comments, matches.
std::vector<std::string> ProgramLinesMatching(const std::string& word, const std::regex& pattern) {
    std::vector<std::string> found;
    // The tests' folder is left out on purpose of the scan: tests may write the state directly, as
    // SecurityStatusFollowsChangesOfActivityClass does. A new top-level source folder has to be
    // added here to be searched.
    for (const char* folder : {"Platform", "Utilities", "Transports", "Protocols", "Application", "AppKit",
                               "askpass", "Libraries"}) {
        const std::filesystem::path root = std::filesystem::path(QUARN_SOURCE_DIR) / folder;
        if (!std::filesystem::exists(root))
            continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h"))
                continue;
            std::istringstream text(TestSupport::ReadWholeFile(entry.path().string()));
            // Relative to the source root, so that a result reads like
            // "Application/Coders/Downloader.h:12" and callers can compare its beginning.
            const std::string name = entry.path().lexically_relative(QUARN_SOURCE_DIR).string();
            // Matches a string literal, with its escaped quotes, or a comment from // to the end
            // of the line. The leftmost match wins, so a // inside a literal goes with the literal
            // and does not cut off the code behind it.
            const std::regex textOrComment(R"("([^"\\]|\\.)*"|//.*)");
            std::string line;
            // Lines are counted from 1 and judged one at a time, so a pattern has to fit on one
            // line. The plain search for the word comes first and spares most lines the costlier
            // regular expressions; the pattern then sees each literal or comment as an empty pair
            // of quotes.
            for (int number = 1; std::getline(text, line); ++number)
                if (line.find(word) != std::string::npos &&
                    std::regex_search(std::regex_replace(line, textOrComment, "\"\""), pattern))
                    found.push_back(name + ":" + std::to_string(number));
        }
    }
    return found;
}

// Every write of the state goes through the traced store, and no step routine is put in at run
// time: the table names them all.
TEST(SessionStateTable, TheStatesAreWrittenOnlyByTheirTracedSetters) {
    // The first half finds assignments, += and -=, and a ++ or -- behind the member; "= followed
    // by something other than =" keeps comparisons out. The second half finds the member's address
    // being taken, through which it could be written elsewhere. The character before that & must
    // not be another &, so "a &&w->quarn_state" does not count.
    const std::vector<std::string> writes = ProgramLinesMatching(
        "quarn_state",
        std::regex(
            R"((->|\.)\s*quarn_state\s*(=[^=]|\+=|-=|\+\+|--)|(^|[^&])&\w+\s*(->|\.)\s*quarn_state\b)"));
    // Has to stop the test when it fails, because the next line reads the first element. The
    // message lists the file and line of each write found.
    ASSERT_EQ(writes.size(), 1u) << testing::PrintToString(writes);
    // Cuts the line number off at the colon, so the write may move within its file but not to
    // another one.
    EXPECT_EQ(writes[0].substr(0, writes[0].find(':')), "Application/TransferWindows/SessionStates.cpp");
    // The decoders' step too has one writer (the encoders' is a Step, whose writes are traced).
    const std::vector<std::string> decoderWrites = ProgramLinesMatching(
        "decoderState", std::regex(R"((->|\.)\s*decoderState\s*(=[^=]|\+=|-=|\+\+|--))"));
    ASSERT_EQ(decoderWrites.size(), 1u) << testing::PrintToString(decoderWrites);
    EXPECT_EQ(decoderWrites[0].substr(0, decoderWrites[0].find(':')), "Application/Coders/Downloader.h");

    std::vector<std::string> substitutions =
        ProgramLinesMatching("SubstituteStateStepRoutine", std::regex(R"(\bSubstituteStateStepRoutine\b)"));
    // Drops the mentions in the engine's own header and source. The prefix ends in a dot, so
    // SessionEngine.h and SessionEngine.cpp are excused, but a file such as
    // SessionEngineExtras.cpp would not be.
    substitutions.erase(std::remove_if(substitutions.begin(), substitutions.end(),
                                       [](const std::string& at) {
                                           return at.rfind("Application/Engine/SessionEngine.", 0) == 0;
                                       }),
                        substitutions.end());
    EXPECT_TRUE(substitutions.empty()) << testing::PrintToString(substitutions);
}

// Collects the traced changes of the state machine only.
class StateTrace : public StepTrace::Sink {
public:
    // The sink is held as a bare pointer to this object, so the destructor has to clear it before
    // the object is gone. It sets null and does not bring back an earlier sink, so two of these
    // must not overlap.
    StateTrace() { StepTrace::SetSink(this); }
    ~StateTrace() override { StepTrace::SetSink(nullptr); }
    void StepChanged(const char* machine, const std::string& line) override {
        // Compares the text of the machine's name, not the pointer; lines of other step machines
        // are dropped, so that tests can compare the whole list.
        if (std::string(machine) == "quarn_state")
            lines.push_back(line);
    }
    std::vector<std::string> lines;
};

int sPolls = 0;
// Counts a poll and then ends the window's polling, so that the count follows the wakes sent and
// does not grow by repeated polls. It finds the window by its serial.
void CountPoll(TransferWindow* w) {
    ++sPolls;
    StopPollingTransferWindowWithSerial(w->serial);
}

int sSecurityUpdates = 0;

// Gives each test a headless window that starts out IDLE with the working folder "/home/u/pub", a
// tick count that starts at 1000, and a trace of state changes. The trace outlives TearDown, as
// members are destroyed after it, so the sink is still in place while the window closes.
class SessionStateSetterTest : public testing::Test {
protected:
    void SetUp() override {
        mWindow = OpenHeadlessTransferWindow(11, {});
        // The counters are shared by all tests of the process and would otherwise start with what
        // the test before left in them.
        sPolls = 0;
        sSecurityUpdates = 0;
        SetTransferWindowPollRoutine(CountPoll);
        SetSecurityStatusRoutine([](TransferWindow*) { ++sSecurityUpdates; });
    }
    void TearDown() override {
        // Works on the window's own power record, so it must come before the window is closed. The
        // two routines are taken out first as well, so closing does not reach the counters.
        DeregisterSystemPower(mWindow->power);
        SetSecurityStatusRoutine({});
        SetTransferWindowPollRoutine(nullptr);
        CloseHeadlessTransferWindow(mWindow);
    }

    // Runs the loop until everything posted so far has run (a wake is delivered a pass after it
    // is sent).
    static void RunPending() {
        // Each pass posts a marker and runs the loop until the marker has run. One pass would not
        // be enough, since a wake arrives only in a later pass than the one it was sent in.
        for (int pass = 0; pass < 3; ++pass) {
            bool ran = false;
            Platform::RunLoop::Current().Post([&] { ran = true; });
            ASSERT_TRUE(Platform::RunLoop::Current().RunUntil([&] { return ran; }, 5s));
        }
    }

    TransferWindow* mWindow = nullptr;
    TestTicks mTicks{1000};
    StateTrace mTrace;
};

TEST_F(SessionStateSetterTest, TracesEachChangeAtTheCallersLineAndKeepsThePreviousState) {
    // Stands for the line of the next statement, so the two must stay directly next to each other:
    // anything put between them, even a comment, makes the expected line number wrong.
    const int line = __LINE__ + 1;
    set_quarn_state(mWindow, GETTING_LIST);
    EXPECT_EQ(mWindow->quarn_state, GETTING_LIST);
    EXPECT_EQ(mWindow->last_state, IDLE);
    set_quarn_state(mWindow, GETTING_LIST); // not a change: not traced
    // Setting the same state again still moves last_state: it was IDLE after the first call and is
    // GETTING_LIST after the second, although no line is traced.
    EXPECT_EQ(mWindow->last_state, GETTING_LIST);
    // Passes the place explicitly. The trace keeps only the last part of the path, and a value
    // without a row is printed by its unknown name.
    set_quarn_state(mWindow, QuarnState(42), "Engine/Elsewhere.cpp", 7);

    const std::vector<std::string> expected = {
        "[IDLE] -> [GETTING_LIST] (SessionStatesTests.cpp:" + std::to_string(line) + ")",
        "[GETTING_LIST] -> [UNKNOWN_STATE_42] (Elsewhere.cpp:7)",
    };
    EXPECT_EQ(mTrace.lines, expected);
}

// Entering IDLE stamps idle_tick, but idle_user_tick only when the state left was not TICKLING.
// Coming from GETTING_LIST at 2000 sets both to 2000; after the keep-alive, the return at 3100
// moves idle_tick to 3100 and leaves idle_user_tick at 2000, so a keep-alive does not pass for
// activity.
TEST_F(SessionStateSetterTest, EnteringIdleFromTheKeepAliveKeepsTheLastActivity) {
    set_quarn_state(mWindow, GETTING_LIST);
    mTicks.Set(2000);
    set_quarn_state(mWindow, IDLE);
    EXPECT_EQ(mWindow->progress.idle_tick, 2000u);
    EXPECT_EQ(mWindow->progress.idle_user_tick, 2000u);

    mTicks.Set(3000);
    set_quarn_state(mWindow, TICKLING);
    EXPECT_EQ(mWindow->progress.idle_tick, 2000u);
    mTicks.Set(3100);
    set_quarn_state(mWindow, IDLE);
    EXPECT_EQ(mWindow->progress.idle_tick, 3100u);
    EXPECT_EQ(mWindow->progress.idle_user_tick, 2000u);
}

TEST_F(SessionStateSetterTest, TheRecursiveListingStatesStampTheirStart) {
    const short stamping[] = {RGET_GET_LIST, RDEL_GET_LIST, RINFO_GET_LIST, RPUT_GET_LIST,
                              RPUT_RDEL_GET_LIST};
    UInt32 tick = 2000;
    for (short state : stamping) {
        SCOPED_TRACE(quarn_state_name(state));
        // Every state gets a tick of its own, 2001 to 2005, so a stamp left by the state before
        // cannot pass for a new one.
        mTicks.Set(++tick);
        set_quarn_state(mWindow, QuarnState(state));
        EXPECT_EQ(mWindow->progress.list_start_tick, tick);
    }
    // These leave the stamp at 2005 although the tick is 9000. Three of them fetch a list too, by
    // their names, so the stamp depends on the particular state and not on listing as such.
    for (short state : {GETTING_LIST, XFER_GET_GET_LIST, VIEW_GETTING_LIST, RGET_START}) {
        SCOPED_TRACE(quarn_state_name(state));
        mTicks.Set(9000);
        set_quarn_state(mWindow, QuarnState(state));
        EXPECT_EQ(mWindow->progress.list_start_tick, tick);
    }
}

TEST_F(SessionStateSetterTest, SecurityStatusFollowsChangesOfActivityClass) {
    struct Case {
        short from, to;
        int updates;
    };
    // An update is due when the class changes, not when the state does: GETTING_LIST to
    // CHANGING_DIR stays within class 6 and gives none.
    const Case cases[] = {
        {IDLE, GETTING_LIST, 1},            // 2 -> 6
        {GETTING_LIST, CHANGING_DIR, 0},    // 6 -> 6
        {GET_RETRIEVING, RGET_START, 0},    // 4 -> 4
        {GET_RETRIEVING, GET_CANCELING, 1}, // 4 -> 3
        {IDLE, TICKLING, 1},                // 2 -> 5
        {NOT_CONNECTED, IDLE_DISC, 1},      // 0 -> 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(quarn_state_name(c.from)) + " -> " + quarn_state_name(c.to));
        // Written directly and not through the setter, so that reaching the starting state has no
        // effects of its own; the counter then holds only what the one change below causes.
        mWindow->quarn_state = QuarnState(c.from);
        sSecurityUpdates = 0;
        set_quarn_state(mWindow, QuarnState(c.to));
        EXPECT_EQ(sSecurityUpdates, c.updates);
    }
}

// The order of the rows matters, since each starts where the last ended and the first starts from
// IDLE. Two busy states in a row show that the refusal is kept between them, and
// NOT_CONNECTED_RECYCLING, of class 6, counts as busy where NOT_CONNECTED does not.
TEST_F(SessionStateSetterTest, SleepIsRefusedOnlyWhileBusy) {
    struct Case {
        short to;
        bool denied;
    };
    // Each change from the state of the row before.
    const Case cases[] = {
        {TICKLING, false},  {GETTING_LIST, true},   {CHANGING_DIR, true},
        {IDLE, false},      {NOT_CONNECTED, false}, {NOT_CONNECTED_RECYCLING, true},
        {IDLE_DISC, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(quarn_state_name(c.to));
        set_quarn_state(mWindow, QuarnState(c.to));
        EXPECT_EQ(mWindow->power.deny_sleep, c.denied);
    }
}

TEST_F(SessionStateSetterTest, EveryChangeWakesTheWindowOnce) {
    set_quarn_state(mWindow, GETTING_LIST);
    RunPending();
    EXPECT_EQ(sPolls, 1);
    // Both changes are made before the loop runs again, and their wakes are not merged: the count
    // goes from 1 to 3.
    set_quarn_state(mWindow, IDLE);
    set_quarn_state(mWindow, TICKLING);
    RunPending();
    EXPECT_EQ(sPolls, 3);
}

TEST_F(SessionStateSetterTest, ACheckpointOutsideARetryResetsTheRetryRecord) {
    // Fills the record with values that differ from those a reset leaves, so each field shows
    // whether the reset reached it.
    const auto dirty = [this] {
        mWindow->retry.retry_count = 3;
        mWindow->retry.stall_count = 2;
        mWindow->retry.retry_reconnect_count = 1;
        mWindow->retry.ftp_store_high_water_mark = 4096;
        std::strcpy(mWindow->retry.retry_work_dir, "/old");
        mWindow->retry.retry_work_dir_valid = false;
    };

    // During a retry the record is left as it is.
    dirty();
    mWindow->retry.retry_active = true;
    // RGET_GET_LIST is a checkpoint, so only the active retry keeps the counts here. Without that
    // rule, a retry that passes a checkpoint would lose its own count and never reach a limit on
    // it.
    set_quarn_state(mWindow, RGET_GET_LIST);
    EXPECT_EQ(mWindow->retry.retry_count, 3);
    EXPECT_STREQ(mWindow->retry.retry_work_dir, "/old");

    // A state that is not a checkpoint leaves it too.
    mWindow->retry.retry_active = false;
    set_quarn_state(mWindow, RGET_START);
    EXPECT_EQ(mWindow->retry.retry_count, 3);

    // The same checkpoint with no retry active: the counts and the high-water mark go to zero, and
    // the window's current working folder replaces "/old" as the one to come back to.
    set_quarn_state(mWindow, RGET_GET_LIST);
    EXPECT_EQ(mWindow->retry.retry_count, 0);
    EXPECT_EQ(mWindow->retry.stall_count, 0u);
    EXPECT_EQ(mWindow->retry.retry_reconnect_count, 0);
    EXPECT_EQ(mWindow->retry.ftp_store_high_water_mark, 0);
    EXPECT_TRUE(mWindow->retry.retry_work_dir_valid);
    EXPECT_STREQ(mWindow->retry.retry_work_dir, "/home/u/pub");

    // An unknown working folder is copied as not valid.
    dirty();
    mWindow->location.work_dir_valid = 0;
    set_quarn_state(mWindow, GET_RETRIEVING);
    EXPECT_EQ(mWindow->retry.retry_count, 0);
    EXPECT_FALSE(mWindow->retry.retry_work_dir_valid);
    // The path is copied even when the window's folder is not valid, so the text alone proves
    // nothing; code that uses it has to look at retry_work_dir_valid first.
    EXPECT_STREQ(mWindow->retry.retry_work_dir, "/home/u/pub");
}

// Cloning a window sets its state through the session hooks, so the clone should show the same
// effects as a direct call of the setter: the previous state, the sleep refusal, the status and a
// trace line.
TEST_F(SessionStateSetterTest, TheWindowLayersChangesGoThroughTheInstalledSetter) {
    TransferWindowSessionHooks hooks;
    InstallSessionStateSetter(hooks);
    SetTransferWindowSessionHooks(hooks);
    // The clone gets its controller from the factory, so this has to be in place before the clone
    // is made.
    UseHeadlessControllersForNewWindows();

    TransferWindow* clone = nullptr;
    ASSERT_EQ(CloneTransferWindow(mWindow, &clone), noErr);
    EXPECT_EQ(clone->quarn_state, CONNECTING);
    // The clone starts from NOT_CONNECTED and does not take over the IDLE of the window it was
    // made from.
    EXPECT_EQ(clone->last_state, NOT_CONNECTED);
    EXPECT_TRUE(clone->power.deny_sleep);
    ASSERT_TRUE(clone->progress.status_ui);
    EXPECT_EQ(clone->progress.status_ui->GetStatus().GetState(), CONNECTING);
    // Guards the call of back() below, which is undefined on an empty vector.
    ASSERT_FALSE(mTrace.lines.empty());
    // Only the beginning is compared, up to the colon after the file name, so the call may move
    // within that file.
    EXPECT_EQ(mTrace.lines.back().rfind("[NOT_CONNECTED] -> [CONNECTING] (TransferWindowChoice.cpp:", 0), 0u)
        << mTrace.lines.back();

    // The test opened the clone itself, and the fixture closes only mWindow. The factory and the
    // hooks are global and are emptied after the close, so later tests do not inherit them.
    CloseTransferWindowRecord(clone);
    SetTransferWindowControllerFactory({});
    SetTransferWindowSessionHooks({});
}

} // namespace
