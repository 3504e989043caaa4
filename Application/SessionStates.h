// What a session state means and the one operation that changes it. The state values and their
// names are in QuarnState.h; this adds the activity class that menus and the status code derive
// from a state, the retry checkpoints, and set_quarn_state, the only writer of a record's
// quarn_state besides the window layer (which creates records in NOT_CONNECTED and marks a record
// NOT_CONNECTED_RECYCLING for a moment while it reuses it).
//
// Every change is traced as the step machines' changes are (StepMachine.h): machine
// "quarn_state", line "[OLD] -> [NEW] (File.cpp:NN)" with the state names and the caller's line.
//
// Main thread only.
#pragma once

#include "Application/IdleStates.h"

struct TransferWindow;
struct TransferWindowSessionHooks;

// The activity class of a state: 0 not connected (NOT_CONNECTED), 1 idle and disconnected
// (IDLE_DISC), 2 idle (IDLE), 3 stopping (ABORTING and the three CANCELING states), 4 transferring
// or retrying, 5 keep-alive (TICKLING), 6 other work (every other value, -1 and unlisted ones
// included).
int state_activity_class(int state);

// The retry checkpoints: reaching one outside a retry resets the retry record.
bool IsRetryCheckpointState(int state);

// The one state setter, in this order: keeps the old state in last_state and stores the new one;
// entering IDLE stamps idle_tick, and idle_user_tick unless it came from TICKLING; a change of
// activity class refreshes the security status; the status display is told the state; a change
// into or out of the idle class (IdleStates.h) refreshes the busy cursor; the record is woken, so
// the new state runs on the next poll; a change between the idle class and the busy states
// switches sleep prevention; outside a retry (retry_active) a checkpoint state runs
// retry_initialize; the listing states of the recursive commands stamp list_start_tick, and they,
// the listings of a copy between two servers and the stray deletion's listing start the listing's
// stall clock (listing_progress_ticks). Setting the state it already has is not traced but has
// the other effects.
void set_quarn_state(TransferWindow* w, short state, const char* file = __builtin_FILE(),
                     int line = __builtin_LINE());

// The retry record back to its start: the counts of retries, stalls and reconnections and the
// upload's high-water mark are cleared, and the working folder (with its validity) is copied as
// the folder to go back to. An invalid working folder is noted in the transcript.
void retry_initialize(TransferWindow* w);

// Puts set_quarn_state into the hooks as their state setter. The change is traced at the
// StepTrace::Site in force, which the window layer opens at each of its state changes.
void InstallSessionStateSetter(TransferWindowSessionHooks& hooks);
