#include "Application/TransferWindows/SessionStates.h"

#include <cstring>
#include <map>
#include <string>

#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/BusyCursor.h"
#include "Application/TransferWindows/LocationPart.h"
#include "Application/TransferWindows/ProgressPart.h"
#include "Application/TransferWindows/RetryPart.h"
#include "Application/TransferWindows/SleepPrevention.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowServices.h"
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

#define QUARN_STATE_ROW(name, number, activity, idle, checkpoint, clock, routine, stop, upload, prelogin)    \
    SessionStateRow{name, #name, ActivityClass::activity, idle, checkpoint, ListingClock::clock, prelogin},
constexpr SessionStateRow kSessionStates[] = {QUARN_SESSION_STATES(QUARN_STATE_ROW)};
#undef QUARN_STATE_ROW
constexpr size_t kSessionStateCount = sizeof kSessionStates / sizeof kSessionStates[0];

namespace {

// Each row's place in the table, for the look-up by value.
#define QUARN_STATE_ROW_INDEX(name, ...) kRowOf_##name,
enum RowIndex : size_t { QUARN_SESSION_STATES(QUARN_STATE_ROW_INDEX) };
#undef QUARN_STATE_ROW_INDEX

constexpr bool Ascending() {
    for (size_t i = 1; i < kSessionStateCount; ++i)
        if (kSessionStates[i - 1].state >= kSessionStates[i].state)
            return false;
    return true;
}
static_assert(Ascending(), "the rows of the table of states go in ascending order of value");

} // namespace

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

const char* quarn_state_name(short state) {
    if (const SessionStateRow* row = FindSessionState(state))
        return row->name;
    // Kept per state, so that every answer stays valid for the whole run.
    static std::map<short, std::string> sUnknown;
    std::string& text = sUnknown[state];
    if (text.empty())
        text = "UNKNOWN_STATE_" + std::to_string(state);
    return text.c_str();
}

namespace {
// The row of a value of any width; null for a value not listed.
const SessionStateRow* RowOf(int state) {
    return state == short(state) ? FindSessionState(short(state)) : nullptr;
}
} // namespace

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

void store_quarn_state(TransferWindow* w, QuarnState state, bool keep_last_state, const char* file,
                       int line) {
    const QuarnState old = w->quarn_state;
    if (state != old)
        StepTrace::Changed("quarn_state", quarn_state_name(old), quarn_state_name(state), file, line);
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
    if (clock == ListingClock::TimedListing)
        progress.list_start_tick = now;
    progress.listing_progress_ticks = now;
}

// The states in which a failure is the connection's: opening it, its prompts and its failure, the
// login's protection and test steps, and the wait to reconnect.
bool IsConnectionOpeningState(short state) {
    switch (state) {
    case CONNECTING_ASK_SECURE_PASS:
    case CONNECTING_ASK_PASS:
    case CONNECTING_ASK_PASS_FIRST:
    case CONNECTING_ASK_SSL_CERT_ERROR:
    case CONNECTING_FAILED:
    case CONNECTING:
    case CONNECTING_CONTINUED:
    case GETTING_INFO:
    case SENDING_ACCT_PW:
    case SENDING_PBSZ:
    case SENDING_PROT:
    case SENDING_TEST_PWD:
    case SENDING_DUMMY_PASSWORD:
    case RETRY_WAITING_TO_RECONNECT:
        return true;
    default:
        return false;
    }
}

} // namespace

void set_state_failure_description(TransferWindow* w, short old) {
    try {
        if (IsConnectionOpeningState(w->quarn_state)) {
            const std::string text =
                w->connection.gftp
                    ? w->connection.gftp->ftp_open_failure_text(w->connection.hostname)
                    : (LocalizedFormat(Unlocalized("Connection to \"%1%\" could not be opened",
                                                   "Connecting state specific failure description; %1% = "
                                                   "hostname"),
                                       std::string(w->connection.hostname)))
                          .str();
            w->command_action = UserAction(text);
        } else if (IsConnectionOpeningState(old)) {
            w->command_action = w->failure_action;
        }
    } catch (...) {
        LogCurrentException();
    }
}

void set_quarn_state(TransferWindow* w, QuarnState state, const char* file, int line) {
    const QuarnState old = w->quarn_state;
    store_quarn_state(w, state, false, file, line);

    StampIdleClocks(w->progress, old, state);
    if (StateActivityClass(old) != StateActivityClass(state))
        UpdateSecurityStatus(w);
    if (w->progress.status_ui)
        w->progress.status_ui->SetState(state);
    set_state_failure_description(w, old);
    if (IsIdleClassState(old) || IsIdleClassState(state))
        RefreshBusyCursor(w);
    WakeTransferWindow(w);
    UpdateSleepPrevention(w->power, old, state);
    if (!w->retry.retry_active && IsRetryCheckpointState(state))
        retry_initialize(w->retry, w->location, state);
    StartListingClock(w->progress, state);
}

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
    std::memcpy(retry.retry_work_dir, location.work_dir, sizeof retry.retry_work_dir);
}

void InstallSessionStateSetter(TransferWindowSessionHooks& hooks) {
    hooks.set_state = [](TransferWindow* w, QuarnState state) {
        set_quarn_state(w, state, StepTrace::Site::File(), StepTrace::Site::Line());
    };
}
