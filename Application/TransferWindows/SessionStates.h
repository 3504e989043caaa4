// What a session state means and the one operation that changes it. Each state's value, name,
// activity class, idle class, retry checkpoint, listing clock and whether it comes before login are
// one row of the table of states (SessionStateTable.h); this gives the rows and what is read from
// them, and set_quarn_state, the one state setter. The table's step routine, stop and upload columns
// are the engine's: it reads them on its own (SessionEngine.h, ListingStates.cpp), so that the
// record and its setter link without the engine.
//
// Every change is traced as the step machines' changes are (StepMachine.h): machine
// "quarn_state", line "[OLD] -> [NEW] (File.cpp:NN)" with the state names and the caller's line.
//
// Main thread only.
#pragma once

#include <cstddef>

#include "Application/Status/QuarnState.h"

struct LocationPart;
struct RetryPart;
struct TransferWindow;
struct TransferWindowSessionHooks;

// What menus and the status code derive from a state. The values are fixed (state_activity_class
// gives them as numbers).
enum class ActivityClass : int {
    NotConnected = 0,     // NOT_CONNECTED
    IdleDisconnected = 1, // IDLE_DISC
    Idle = 2,             // IDLE
    Stopping = 3,         // ABORTING and the CANCELING states
    Transferring = 4,     // transferring or retrying
    KeepAlive = 5,        // TICKLING
    OtherWork = 6,        // every other state, unlisted values included
};

// What entering a state does to the listing's clocks.
enum class ListingClock {
    None,
    Stall,        // starts the stall clock (listing_progress_ticks)
    TimedListing, // stamps list_start_tick and starts the stall clock with it
};

// One row of the table of states.
struct SessionStateRow {
    QuarnState state;
    const char* name;
    ActivityClass activity;
    bool idle;
    bool checkpoint;
    ListingClock listing_clock;
    bool prelogin;
};

// The rows in ascending order of value.
extern const SessionStateRow kSessionStates[];
extern const size_t kSessionStateCount;

// The row of a state; null for a value not listed.
const SessionStateRow* FindSessionState(short state);

// The activity class of a state, and as its number; OtherWork for an unlisted value.
ActivityClass StateActivityClass(int state);
int state_activity_class(int state);

// The idle class: NOT_CONNECTED, IDLE_DISC, IDLE and TICKLING (the keep-alive). The state setter
// refreshes the busy cursor and the sleep prevention when a change enters or leaves it. It is
// narrower than what the busy test of a window counts as not busy.
bool IsIdleClassState(int state);

// The retry checkpoints: reaching one outside a retry resets the retry record.
bool IsRetryCheckpointState(int state);

// The window is not logged in yet: not connected (or disconnected while idle), or opening its
// connection, its prompts and its failure included. False for an unlisted value.
bool IsPreLoginState(int state);

// The one state setter, in this order: keeps the old state in last_state and stores the new one;
// entering IDLE stamps idle_tick, and idle_user_tick unless it came from TICKLING; a change of
// activity class refreshes the security status; the status display is told the state; a change
// into or out of the idle class refreshes the busy cursor; the state's failure description is set
// (set_state_failure_description); the record is woken, so
// the new state runs on the next poll; a change between the idle class and the busy states
// switches sleep prevention; outside a retry (retry_active) a checkpoint state runs
// retry_initialize; the state's listing clock starts. Setting the state it already has is not
// traced but has the other effects.
void set_quarn_state(TransferWindow* w, QuarnState state, const char* file = __builtin_FILE(),
                     int line = __builtin_LINE());

// The action a failure in the window's current state is told as (command_action, the current user
// action of the next polls, composed "%1% because %2%."), from one table of states: in the states
// that open the connection, the protocol object's connect-failure text ("An FTP connection to "host"
// could not be opened"; without an object "Connection to "host" could not be opened"); in the others
// of the table the state's own text ("Quarn could not get the file list", "Quarn could not create
// the folder "name"", an upload's "Quarn could not resume uploading "name"" when it resumes an
// earlier one, the edit states' "Quarn could not view "name"" for View, a raw command with its
// secret left out); in any other state, the command's own description (failure_action). Deleting
// local strays names the local folder's path and leaves the description as it was when the path
// cannot be had; so does an exception while composing the text, which is logged.
void set_state_failure_description(TransferWindow* w);

// Only the change itself, traced as set_quarn_state traces it, without any of its effects: for
// the window layer, which stores states so while no engine is installed, and which marks a record
// NOT_CONNECTED_RECYCLING for a moment while it reuses it (keep_last_state: last_state is left as
// it is, else it takes the old state). Every write of quarn_state goes through here.
void store_quarn_state(TransferWindow* w, QuarnState state, bool keep_last_state,
                       const char* file = __builtin_FILE(), int line = __builtin_LINE());

// The retry record back to its start: the counts of retries, stalls and reconnections and the
// upload's high-water mark are cleared, and the working folder (with its validity) is copied as
// the folder to go back to. An invalid working folder is noted in the transcript, with the state
// the window is in.
void retry_initialize(RetryPart& retry, const LocationPart& location, short state);

// Puts set_quarn_state into the hooks as their state setter. The change is traced at the
// StepTrace::Site in force, which the window layer opens at each of its state changes.
void InstallSessionStateSetter(TransferWindowSessionHooks& hooks);
