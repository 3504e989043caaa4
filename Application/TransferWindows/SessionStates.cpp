/*
 * Changes a transfer window's session state and brings everything that depends on the state up to
 * date. The macro table QUARN_SESSION_STATES expands here into an array of rows, a look-up by
 * value and the small predicates that read a row's columns. set_quarn_state is the full change: it
 * stores the state, then stamps clocks, refreshes status, failure text and cursor, wakes the
 * window and may reset the retry record. The failure text comes from a second table, which is
 * searched by the state already stored in the window, so storing has to come first. The session
 * engine gets in through the hook that InstallSessionStateSetter sets.
 */
#include "Application/TransferWindows/SessionStates.h"

#include <cstring>
#include <map>
#include <string>

#include <boost/optional.hpp>

#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/BusyCursor.h"
#include "Application/TransferWindows/CommandPart.h"
#include "Application/TransferWindows/ConnectionPart.h"
#include "Application/TransferWindows/LocationPart.h"
#include "Application/TransferWindows/ProgressPart.h"
#include "Application/TransferWindows/RemotePathSize.h"
#include "Application/TransferWindows/RetryPart.h"
#include "Application/TransferWindows/SleepPrevention.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Platform/FileManager.h"
#include "Platform/MonotonicClock.h"
#include "Protocols/GFTP.h"
#include "Protocols/StepMachine.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/Transcript.h"

// The words of the table's columns, as values.
namespace {
constexpr bool yes = true;
constexpr bool no = false;
} // namespace

// Builds one row from one table entry: #name turns the state's identifier into its printed name,
// and the activity and clock words are completed with their enum's name. The routine, stop and
// upload columns are accepted but not kept in the row.
#define QUARN_STATE_ROW(name, number, activity, idle, checkpoint, clock, routine, stop, upload, prelogin)    \
    SessionStateRow{name, #name, ActivityClass::activity, idle, checkpoint, ListingClock::clock, prelogin},
constexpr SessionStateRow kSessionStates[] = {QUARN_SESSION_STATES(QUARN_STATE_ROW)};
#undef QUARN_STATE_ROW
// Taken from the array itself, so a state added to the table is counted without a change here.
constexpr size_t kSessionStateCount = sizeof kSessionStates / sizeof kSessionStates[0];

namespace {

// Each row's place in the table, for the look-up by value.
#define QUARN_STATE_ROW_INDEX(name, ...) kRowOf_##name,
// Expands the same table in the same order as kSessionStates, so the enumerators count 0, 1, 2 and
// so on in step with the rows, and kRowOf_X is the index of X's row.
enum RowIndex : size_t { QUARN_SESSION_STATES(QUARN_STATE_ROW_INDEX) };
#undef QUARN_STATE_ROW_INDEX

// Compares neighbours at compile time. Equal values fail as well as falling ones: 3, 5, 5 is
// refused at the second 5, so no two rows can share a value.
constexpr bool Ascending() {
    for (size_t i = 1; i < kSessionStateCount; ++i)
        if (kSessionStates[i - 1].state >= kSessionStates[i].state)
            return false;
    return true;
}
static_assert(Ascending(), "the rows of the table of states go in ascending order of value");

} // namespace

// The switch has one case per table entry, so gaps between the values cost no empty rows. The
// pointer leads into the constant array and stays valid for the whole run; a value not in the
// table gives null, which callers must check.
const SessionStateRow* FindSessionState(short state) {
    switch (state) {
#define QUARN_STATE_CASE(name, ...)                                                                          \
    case name:                                                                                               \
        return &kSessionStates[kRowOf_##name];
        QUARN_SESSION_STATES(QUARN_STATE_CASE)
#undef QUARN_STATE_CASE
    default:
        return nullptr;
    }
}

// The name of a state for traces and logs, never null. An unlisted 999, for example, gives
// "UNKNOWN_STATE_999".
const char* quarn_state_name(short state) {
    if (const SessionStateRow* row = FindSessionState(state))
        return row->name;
    // Kept per state, so that every answer stays valid for the whole run.
    static std::map<short, std::string> sUnknown;
    // Inserting into a std::map does not move its other entries, and a text is written only while
    // still empty, so pointers returned earlier keep pointing at unchanged characters.
    std::string& text = sUnknown[state];
    if (text.empty())
        text = "UNKNOWN_STATE_" + std::to_string(state);
    return text.c_str();
}

namespace {
// The row of a value of any width; null for a value not listed.
const SessionStateRow* RowOf(int state) {
    // Refuses a value that does not survive narrowing. With a 16-bit short, 65537 would become 1
    // and find the row of another state; comparing it with its narrowed self gives null instead.
    return state == short(state) ? FindSessionState(short(state)) : nullptr;
}
} // namespace

// An unlisted state counts as OtherWork, whereas the three yes-or-no questions below answer false
// for it.
ActivityClass StateActivityClass(int state) {
    const SessionStateRow* row = RowOf(state);
    return row ? row->activity : ActivityClass::OtherWork;
}

int state_activity_class(int state) {
    return int(StateActivityClass(state));
}

bool IsIdleClassState(int state) {
    const SessionStateRow* row = RowOf(state);
    return row && row->idle;
}

bool IsRetryCheckpointState(int state) {
    const SessionStateRow* row = RowOf(state);
    return row && row->checkpoint;
}

bool IsPreLoginState(int state) {
    const SessionStateRow* row = RowOf(state);
    return row && row->prelogin;
}

// Only stores and traces the change; the clocks, status, failure text and wake-up belong to
// set_quarn_state. keep_last_state leaves last_state as it was, so that a passing state does not
// hide the one before it. file and line name the place that asked for the change.
void store_quarn_state(TransferWindow* w, QuarnState state, bool keep_last_state, const char* file,
                       int line) {
    const QuarnState old = w->quarn_state;
    if (state != old)
        StepTrace::Changed("quarn_state", quarn_state_name(old), quarn_state_name(state), file, line);
    // This runs even when state equals old, so storing the same state twice leaves last_state
    // equal to quarn_state.
    if (!keep_last_state)
        w->last_state = old;
    w->quarn_state = state;
}

namespace {

// Entering IDLE stamps the idle clocks; the user's only when the keep-alive did not lead there.
void StampIdleClocks(ProgressPart& progress, short old, short state) {
    if (state != IDLE)
        return;
    const UInt32 now = TickCount();
    progress.idle_tick = now;
    // Coming from TICKLING only idle_tick moves on, so idle_user_tick goes on measuring the time
    // since real work ended, however often the keep-alive runs in between.
    if (old != TICKLING)
        progress.idle_user_tick = now;
}

// The listings of the recursive commands are timed from here; they, the listings of a copy
// between two servers and the delete walk's in every family time their stall from here.
void StartListingClock(ProgressPart& progress, short state) {
    const SessionStateRow* row = FindSessionState(state);
    const ListingClock clock = row ? row->listing_clock : ListingClock::None;
    if (clock == ListingClock::None)
        return;
    const UInt32 now = TickCount();
    // A TimedListing starts both clocks from the same tick; the other kinds that are not None
    // start only the stall clock and leave list_start_tick alone. States without a clock have
    // returned above, so the earlier ticks survive them.
    if (clock == ListingClock::TimedListing)
        progress.list_start_tick = now;
    progress.listing_progress_ticks = now;
}

// The command code of View: its edit states tell a failure as a view's.
constexpr SInt32 kViewCommand = 5;

// What fills a placeholder of a failure description.
enum class Fill {
    None,
    CurName,      // the item the command works on
    ShownCommand, // the item as a raw command, its secret left out
    NewName,      // the target of a rename or move
    Host,         // the host name
    RetryWorkDir, // the working folder the retry goes back to
    LocalFolder,  // the path of the command's local folder
};

// Which of two rows for the same states holds.
enum class When {
    Always,
    ResumingUpload, // the upload resumes an earlier one
    Uploading,      // any other upload
    Viewing,        // the running command is View
    Editing,        // any other
};

// The length of the longest row, the connecting one with its 14 states. A row with more would not
// compile, so raise this number along with it.
constexpr size_t kMostStatesInARow = 14;

// The failure description of a group of states: the text with its translator's comment and what
// fills %1% and %2%. The connecting row prefers the protocol object's own text.
struct FailureDescriptionRow {
    // Shorter rows are padded with zeros: a row that names 1 state has 13 unused places, which the
    // search has to skip.
    QuarnState states[kMostStatesInARow];
    When when;
    const char* text;
    const char* comment;
    Fill first;
    Fill second;
    bool connect_failure;
};

// clang-format off
constexpr FailureDescriptionRow kFailureDescriptions[] = {
    {{CONNECTING_ASK_SECURE_PASS, CONNECTING_ASK_PASS, CONNECTING_ASK_PASS_FIRST, CONNECTING_ASK_SSL_CERT_ERROR,
      CONNECTING_FAILED, CONNECTING, CONNECTING_CONTINUED, GETTING_INFO, SENDING_ACCT_PW, SENDING_PBSZ, SENDING_PROT,
      SENDING_TEST_PWD, SENDING_DUMMY_PASSWORD, RETRY_WAITING_TO_RECONNECT}, When::Always,
     "Connection to \"%1%\" could not be opened", "Connecting state specific failure description; %1% = hostname",
     Fill::Host, Fill::None, true},
    {{GETTING_WD}, When::Always,
     "Quarn could not get the current folder", "Getting current folder state specific failure description",
     Fill::None, Fill::None, false},
    {{GETTING_LIST, RGET_GET_LIST, RDEL_GET_LIST, RPUT_GET_LIST, RPUT_RDEL_GET_LIST, XFER_GET_GET_LIST,
      XFER_PUT_GET_LIST, XFER_PUT_RDEL_GET_LIST}, When::Always,
     "Quarn could not get the file list", "Getting file list state specific failure description",
     Fill::None, Fill::None, false},
    {{ABORTING, GET_CANCELING, EDIT_CANCELING, RGET_CANCELING, RETRY_CANCELING}, When::Always,
     "Quarn could not recover from stopping the current action", "Stopping state specific failure description",
     Fill::None, Fill::None, false},
    {{CHANGING_DIR, RGET_TRY_CWD, RDEL_TRY_CWD, RPUT_RDEL_TRY_CWD, XFER_GET_TRY_CWD, XFER_PUT_RDEL_TRY_CWD},
     When::Always,
     "Quarn could not open the folder \"%1%\"", "Opening folder state specific failure description; %1% = name",
     Fill::CurName, Fill::None, false},
    {{CHANGING_DIR_UP}, When::Always,
     "Quarn could not open the parent folder", "Opening parent folder state specific failure description",
     Fill::None, Fill::None, false},
    {{GET_CHGING_DIR}, When::Always,
     "Quarn could not open or get \"%1%\"", "Opening or getting state specific failure description; %1% = name",
     Fill::CurName, Fill::None, false},
    {{GET_NO_CHNG_DIR, GET_RETRIEVING, RGET_FILE_START, RGET_RETRIEVING, GET_NO_CHNG_DIR_RETRY,
      RGET_FILE_START_RETRY, RESTART_RETRIEVING}, When::Always,
     "Quarn could not get \"%1%\"", "Getting state specific failure description; %1% = name",
     Fill::CurName, Fill::None, false},
    {{PUT_SETTING_UP, PUT_SENDING, PUT_CLOSING, RPUT_SETTING_UP, RPUT_SENDING, RPUT_CLOSING}, When::ResumingUpload,
     "Quarn could not resume uploading \"%1%\"", "Resuming upload state specific failure description; %1% = name",
     Fill::CurName, Fill::None, false},
    {{PUT_SETTING_UP, PUT_SENDING, PUT_CLOSING, RPUT_SETTING_UP, RPUT_SENDING, RPUT_CLOSING}, When::Uploading,
     "Quarn could not put \"%1%\"", "Putting state specific failure description; %1% = name",
     Fill::CurName, Fill::None, false},
    {{DELETING_FILE}, When::Always,
     "Quarn could not delete the file \"%1%\"", "Deleting file state specific failure description; %1% = name",
     Fill::CurName, Fill::None, false},
    {{DELETING_DIR}, When::Always,
     "Quarn could not delete the folder \"%1%\"", "Deleting folder state specific failure description; %1% = name",
     Fill::CurName, Fill::None, false},
    {{RENAMING_FILE}, When::Always,
     "Quarn could not rename \"%1%\" to \"%2%\"",
     "Renaming state specific failure description; %1% = old name, %2% = new name",
     Fill::CurName, Fill::NewName, false},
    {{MAKING_DIR, RPUT_MAKING_DIR, RPUT_ENTERING_DIR, XFER_PUT_ENTERING_DIR, XFER_PUT_MAKING_DIR}, When::Always,
     "Quarn could not create the folder \"%1%\"", "Creating folder state specific failure description; %1% = name",
     Fill::CurName, Fill::None, false},
    {{EDIT_START, EDIT_RETRIEVING, EDIT_START_RETRY}, When::Viewing,
     "Quarn could not view \"%1%\"", "Viewing state specific failure description; %1% = name",
     Fill::CurName, Fill::None, false},
    {{EDIT_START, EDIT_RETRIEVING, EDIT_START_RETRY}, When::Editing,
     "Quarn could not edit \"%1%\"", "Editing state specific failure description; %1% = name",
     Fill::CurName, Fill::None, false},
    {{TICKLING, RETRY_TICKLING}, When::Always,
     "Quarn could not check in with the server", "Keep-alive state specific failure description",
     Fill::None, Fill::None, false},
    {{QUOTE_CMD}, When::Always,
     "Quarn could not send the command \"%1%\"", "Raw command state specific failure description; %1% = command",
     Fill::ShownCommand, Fill::None, false},
    {{VIEW_FILE_START, VIEW_FILE_RETRIEVING}, When::Always,
     "Quarn could not view \"%1%\"", "Viewing state specific failure description; %1% = name",
     Fill::CurName, Fill::None, false},
    {{SITE_INDEX_CMD}, When::Always,
     "Quarn could not search for \"%1%\"", "Searching state specific failure description; %1% = text",
     Fill::CurName, Fill::None, false},
    {{RINFO_TRY_CWD, RINFO_GET_LIST}, When::Always,
     "Quarn could not calculate size of \"%1%\"", "Calculating size state specific failure description; %1% = name",
     Fill::CurName, Fill::None, false},
    {{RPUT_CHECKING_DATE, RGET_CHECKING_DATE, XFER_GET_CHECKING_DATE, XFER_PUT_CHECKING_DATE}, When::Always,
     "Quarn could not check the modification date of file \"%1%\"",
     "Checking date state specific failure description; %1% = name",
     Fill::CurName, Fill::None, false},
    {{RPUT_DELETE_STRAYS, RPUT_RDEL_START, RPUT_RDEL_DELETING, RPUT_RDEL_BACKTRACK, RPUT_RDEL_GETTING_WD,
      XFER_PUT_DELETE_STRAYS, XFER_PUT_RDEL_BACKTRACK, XFER_PUT_RDEL_DELETING, XFER_PUT_RDEL_GETTING_WD,
      XFER_PUT_RDEL_START}, When::Always,
     "Quarn could not delete stray items on the server", "Deleting remote strays state specific failure description",
     Fill::None, Fill::None, false},
    {{RGET_DELETE_STRAYS}, When::Always,
     "Quarn could not delete stray items in the local folder \"%1%\"",
     "Deleting local strays state specific failure description; %1% = folder path",
     Fill::LocalFolder, Fill::None, false},
    {{XFER_GET_FILE_START, XFER_GET_PASV, XFER_GET_TRANSMITTING, XFER_GET_SETMODE, XFER_GET_START_XFER,
      XFER_PUT_PORT, XFER_PUT_SETMODE, XFER_PUT_STORING, XFER_GET_RETRIEVING, XFER_PUT_SETTING_UP,
      XFER_PUT_SENDING, XFER_PUT_CLOSING}, When::Always,
     "The file \"%1%\" could not be transferred", "Server to server state specific failure description; %1% = name",
     Fill::CurName, Fill::None, false},
    {{SETTING_PERMS}, When::Always,
     "Quarn could not set permissions for \"%1%\"", "Setting permissions state specific failure description; %1% = name",
     Fill::CurName, Fill::None, false},
    {{MOVING_FILE}, When::Always,
     "Quarn could not move \"%1%\" to \"%2%\"",
     "Moving state specific failure description; %1% = old name, %2% = new path",
     Fill::CurName, Fill::NewName, false},
    {{ENABLING_ENCRYPTION}, When::Always,
     "Quarn could not enable encryption", "Enabling encryption state specific failure description",
     Fill::None, Fill::None, false},
    {{DISABLING_ENCRYPTION}, When::Always,
     "Quarn could not disable encryption", "Disabling encryption state specific failure description",
     Fill::None, Fill::None, false},
    {{RETRY_CHANGING_DIR}, When::Always,
     "Quarn could not open the folder \"%1%\"",
     "Retry opening folder state specific failure description; %1% = folder path",
     Fill::RetryWorkDir, Fill::None, false},
};
// clang-format on

bool Holds(When when, const TransferWindow* w) {
    // The conditions come in opposite pairs, so of two rows for the same states exactly one holds.
    // EDIT_RETRIEVING with saved_cmd 5 gives the "could not view" text, with any other command
    // "could not edit".
    switch (when) {
    case When::Always:
        return true;
    case When::ResumingUpload:
        return w->command.request.ResumesUpload();
    case When::Uploading:
        return !w->command.request.ResumesUpload();
    case When::Viewing:
        return w->command.saved_cmd == kViewCommand;
    case When::Editing:
        return w->command.saved_cmd != kViewCommand;
    }
    return false;
}

// The row for the window's current state; null for a state without one. Unused places of a row's
// states are zero, NOT_CONNECTED, which no row lists.
const FailureDescriptionRow* FailureDescriptionOf(const TransferWindow* w) {
    // The first matching row wins. Without the NOT_CONNECTED test, a window in that state would
    // match the zero padding of the GETTING_WD row and be told that the current folder could not
    // be read.
    for (const FailureDescriptionRow& row : kFailureDescriptions)
        for (QuarnState state : row.states)
            if (state == w->quarn_state && state != NOT_CONNECTED && Holds(row.when, w))
                return &row;
    return nullptr;
}

// The text of a placeholder; none when it cannot be had.
boost::optional<std::string> FillText(const TransferWindow* w, Fill fill) {
    // An unused placeholder gives an empty string, not none, because DescriptionText takes none as
    // a failure and gives up the whole description.
    switch (fill) {
    case Fill::None:
        return std::string();
    case Fill::CurName:
        return std::string(w->command.cur_name.name);
    case Fill::ShownCommand:
        return TranscriptMasked(w->command.cur_name.name);
    case Fill::NewName:
        return std::string(w->command.new_name);
    case Fill::Host:
        return std::string(w->connection.hostname);
    case Fill::RetryWorkDir:
        return std::string(w->retry.retry_work_dir);
    case Fill::LocalFolder: {
        // FSRefMakePath can fail, for instance when the folder is gone. The result is then none,
        // and no sentence with an empty folder name is built.
        UInt8 path[kRemotePathSize * 2] = {};
        if (FSRefMakePath(&w->command.local_folder, path, sizeof path) != noErr)
            return boost::none;
        return std::string(reinterpret_cast<const char*>(path));
    }
    }
    return boost::none;
}

// The row's description for the window; none when a placeholder's text cannot be had.
boost::optional<std::string> DescriptionText(const TransferWindow* w, const FailureDescriptionRow& row) {
    // Once there is a protocol object, it words the connection failure itself. Before that, the
    // row's own text with the host name is used.
    if (row.connect_failure && w->connection.gftp)
        return w->connection.gftp->ftp_open_failure_text(w->connection.hostname);
    const boost::optional<std::string> first = FillText(w, row.first);
    const boost::optional<std::string> second = FillText(w, row.second);
    if (!first || !second)
        return boost::none;
    // The second placeholder is tested first, because a row that uses %2% uses %1% too and would
    // otherwise be formatted with one text only.
    if (row.second != Fill::None)
        return Format2(row.text, row.comment, *first, *second);
    if (row.first != Fill::None)
        return (LocalizedFormat(Unlocalized(row.text, row.comment), *first)).str();
    return Localize(row.text, row.comment);
}

} // namespace

// Prepares the wording in advance, while the state is entered, so that a later failure finds it in
// command_action. It reads the window's stored state, so call it after store_quarn_state.
void set_state_failure_description(TransferWindow* w) {
    try {
        const FailureDescriptionRow* row = FailureDescriptionOf(w);
        if (!row) {
            // States without a row, IDLE among them, fall back to the failure action held by the
            // window.
            w->command_action = w->failure_action;
            return;
        }
        // When a placeholder has no text, command_action keeps what it held before.
        if (const boost::optional<std::string> text = DescriptionText(w, *row))
            w->command_action = UserAction(*text);
    } catch (...) {
        // The exception stops here because the state is already stored: letting it out would skip
        // the wake-up and the other steps that follow in set_quarn_state.
        LogCurrentException();
    }
}

// The full change of state. There is no early return for an unchanged state, so setting the same
// one again still restarts its clocks, rebuilds the failure text and wakes the window.
void set_quarn_state(TransferWindow* w, QuarnState state, const char* file, int line) {
    // Kept before the store overwrites it, since the steps below compare the old state with the
    // new one.
    const QuarnState old = w->quarn_state;
    store_quarn_state(w, state, false, file, line);

    StampIdleClocks(w->progress, old, state);
    // The security display is refreshed only when the kind of activity changes, not on each step
    // within one kind.
    if (StateActivityClass(old) != StateActivityClass(state))
        UpdateSecurityStatus(w);
    if (w->progress.status_ui)
        w->progress.status_ui->SetState(state);
    set_state_failure_description(w);
    // Either side counts: leaving an idle state and entering one both can change the cursor, while
    // a step between two busy states cannot.
    if (IsIdleClassState(old) || IsIdleClassState(state))
        RefreshBusyCursor(w);
    WakeTransferWindow(w);
    UpdateSleepPrevention(w->power, old, state);
    // A checkpoint starts a fresh retry record for the work that follows. While a retry is running
    // this is skipped, as its own way through such states would otherwise zero the counts and the
    // marks it depends on.
    if (!w->retry.retry_active && IsRetryCheckpointState(state))
        retry_initialize(w->retry, w->location, state);
    StartListingClock(w->progress, state);
}

// Forgets earlier attempts and notes the folder a retry has to return to. retry_active is not
// touched; the caller has already tested it. state serves only for the log line.
void retry_initialize(RetryPart& retry, const LocationPart& location, short state) {
    retry.retry_count = 0;
    retry.stall_count = 0;
    retry.retry_reconnect_count = 0;
    retry.ftp_store_high_water_mark = 0;
    retry.retrying_upload = 0;
    retry.resume_on_retry = 0;
    retry.bytes_high_water = 0;
    retry.resume_after_retry = false;
    retry.retry_local_file = FSRef();
    retry.retry_work_dir_valid = location.work_dir_valid != 0;
    if (!location.work_dir_valid)
        tprintf("retry_initialize() !tw->work_dir_valid %s\n", quarn_state_name(state));
    // Copies as many bytes as the destination holds, so location.work_dir must be at least that
    // large. The copy is made for an invalid folder too, so read retry_work_dir_valid before using
    // the path.
    std::memcpy(retry.retry_work_dir, location.work_dir, sizeof retry.retry_work_dir);
}

// Call this before the engine changes state through these hooks.
void InstallSessionStateSetter(TransferWindowSessionHooks& hooks) {
    // The hook carries no source position, so the one recorded in StepTrace::Site is passed on,
    // and the trace names the step that asked rather than this lambda.
    hooks.set_state = [](TransferWindow* w, QuarnState state) {
        set_quarn_state(w, state, StepTrace::Site::File(), StepTrace::Site::Line());
    };
}
