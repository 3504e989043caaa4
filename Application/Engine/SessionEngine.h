// The session engine's poll step: do_poll advances one window's session by one bounded,
// non-blocking step. It reads quarn_state, runs that state's step routine (normally one resumable
// protocol call on the window's protocol object) and returns; the routine decides from the call's
// DomainError whether to stay (pending), move on (set_quarn_state), end the command (command_done,
// command_failed), retry or disconnect.
//
// The frame, in order: the window's error handler and its current failure description are
// installed for the step; a window that is already polling, has serial 0, or a step of any window
// already running (a modal alert inside a step runs a nested loop) makes the step return at once
// (the poll tick then notes poll_pending, or polls again because poll_again stays set); otherwise
// the process-wide step flag and polling are set and the window becomes the current one; the
// state's routine runs (a state without one, and an unlisted value, do nothing); on the way out
// polling is cleared, a poll_pending asks for one more poll, and the current window and the flag
// are cleared. An exception from a routine is handed to the window's error handler, so the window
// stays pollable; the frame is undone on every exit.
//
// Each state's routine is the one its row of the table of states names (SessionStateTable.h,
// StateRoutines.h); none is registered at run time. A routine that skips an item without a server
// call may ask for the dispatch to run again within the same step (PollStep::dispatch_again),
// reading quarn_state afresh.
//
// The resting states NOT_CONNECTED and IDLE_DISC only stop polling and start the next queued
// command; IDLE does the same before its keep-alive checks (StateRoutines.h).
//
// Main thread only.
#pragma once

#include <initializer_list>
#include <vector>

#include "Application/TransferWindows/SessionStates.h"
#include "Protocols/CodedFFname.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/DomainError.h"

struct TransferWindow;

// The scratch values of one step; nothing of it is kept between steps.
struct PollStep {
    CodedFFnameList entries; // listing entries read during this step
    CodedFFname item;        // a work item
    DomainError result;      // the state's protocol call
    char text[4096] = {};    // texts the protocol object returns (a folder, a reply)
    bool dispatch_again = false;
};

// The routine that runs one step of the session in a state.
typedef void (*StateStepRoutine)(TransferWindow* w, PollStep& step);

// The routine that the table of states names for the state; null for none or an unlisted value.
StateStepRoutine SessionStateStepRoutine(short state);

// For tests that drive the engine with steps of their own: routine runs in the state instead of
// the table's until substituted again; substituting the table's routine ends the substitution.
// Returns the routine that ran in the state until now. InstallSessionEngine ends every
// substitution. The program never calls it.
StateStepRoutine SubstituteStateStepRoutine(short state, StateStepRoutine routine);

// One step of the window's session; the poll routine that PollTransferWindow calls.
void do_poll(TransferWindow* w);

// The engine's diagnostic line after a failed protocol call: "<operation>: <domain>,<code>
// (state == <state name>)" into the transcript. A null operation writes nothing: its line was
// written already.
void log_step_failure(TransferWindow* w, const char* operation, const DomainError& error);

// Whether the error is one of the set: a failed step whose error is in the step's still-usable set
// leaves the connection usable.
bool error_in(const DomainError& error, std::initializer_list<DomainError> set);

// The two endings of a failed step that is not retried. Both end the command with the error and
// the server's last reply (command_failed), then write the diagnostic line. Fatal disconnects the
// window; recoverable leaves the connection up and lets the window read its folder again
// (command_done).
void end_step_fatal(TransferWindow* w, const char* operation, const DomainError& error);
void end_step_recoverable(TransferWindow* w, const char* operation, const DomainError& error);
// The usual result handling of a step's call after success and the state's own failures are
// handled: pending does nothing; an error that still_usable accepts ends recoverably; any other
// error ends fatally.
void end_step_failure(TransferWindow* w, const char* operation, const DomainError& error,
                      bool (*still_usable)(const DomainError&));

// The server's last reply as the protocol object keeps it, or null when there is no object or no
// reply.
const char* protocol_reply_text(TransferWindow* w);

// Installs the engine: the poll routine of the window records, the state setter, protocol object
// and disconnection hooks of the window choice, the security-status refresh and the close action of
// the server-messages windows. The program's entry calls it once; tests call it in their set-up.
void InstallSessionEngine();
