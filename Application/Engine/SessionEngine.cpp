#include "Application/Engine/SessionEngine.h"

#include <algorithm>
#include <map>

#include "Application/Coders/Downloader.h"
#include "Application/Coders/PostDownload.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/ConnectionSetUp.h"
#include "Application/Engine/EditedFiles.h"
#include "Application/Engine/ItemCommands.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/StateRoutines.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Application/TransferWindows/UpwardCalls.h"
#include "Protocols/FTP.h"
#include "Protocols/GFTP.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Transcript.h"

namespace {

// The table's word for a state in which a poll does nothing.
constexpr StateStepRoutine NoStep = nullptr;

// The routines that tests stand in for the table's.
std::map<short, StateStepRoutine>& Substitutes() {
    static std::map<short, StateStepRoutine> substitutes;
    return substitutes;
}

StateStepRoutine RoutineOf(short state) {
    if (!Substitutes().empty()) {
        const auto found = Substitutes().find(state);
        if (found != Substitutes().end())
            return found->second;
    }
    return SessionStateStepRoutine(state);
}

void Dispatch(TransferWindow* w, PollStep& step) {
    do {
        step.dispatch_again = false;
        const StateStepRoutine routine = RoutineOf(w->quarn_state);
        if (!routine)
            return;
        routine(w, step);
    } while (step.dispatch_again && w->serial != 0);
}

void EndThrowingStep(TransferWindow* w) {
    w->poll_again = 0;
    try {
        if (w->quarn_state == ABORTING)
            do_disconnect(w, 0, 0, false);
        else
            stop_current_operation(w);
    } catch (...) {
        LogCurrentException();
    }
}

} // namespace

void EngineSteps::RestingStep(TransferWindow* w, PollStep&) {
    w->poll_again = 0;
    RunQueuedCommand(w);
}

StateStepRoutine SessionStateStepRoutine(short state) {
    switch (state) {
#define QUARN_STATE_ROUTINE(name, number, activity, idle, checkpoint, clock, routine, ...)                   \
    case name:                                                                                               \
        return routine;
        QUARN_SESSION_STATES(QUARN_STATE_ROUTINE)
#undef QUARN_STATE_ROUTINE
    default:
        return nullptr;
    }
}

StateStepRoutine SubstituteStateStepRoutine(short state, StateStepRoutine routine) {
    const StateStepRoutine previous = RoutineOf(state);
    if (routine == SessionStateStepRoutine(state))
        Substitutes().erase(state);
    else
        Substitutes()[state] = routine;
    return previous;
}

void do_poll(TransferWindow* w) {
    TransferWindowPollScope scope(w);
    if (!scope.Entered())
        return;
    PollStep step;
    const short state = w->quarn_state;
    try {
        Dispatch(w, step);
    } catch (...) {
        // The window's own handler reports it; the scope's end leaves the window pollable.
        HandleCurrentException();
        // The same step would only throw again, poll after poll: what it was doing stops (a stop
        // that itself throws ends the connection), and the window stays usable.
        if (w->serial != 0 && w->quarn_state == state)
            EndThrowingStep(w);
    }
}

void log_step_failure(TransferWindow* w, const char* operation, const DomainError& error) {
    if (!operation)
        return;
    tprintf("%s: %d,%d (state == %s)\n", operation, int(error.GetDomain()), int(error.GetCode()),
            quarn_state_name(w->quarn_state));
}

bool error_in(const DomainError& error, std::initializer_list<DomainError> set) {
    for (const DomainError& member : set)
        if (error == member)
            return true;
    return false;
}

const char* protocol_reply_text(TransferWindow* w) {
    if (!w->connection.gftp)
        return nullptr;
    const char* text = w->connection.gftp->ftp_reply_text();
    return text && *text ? text : nullptr;
}

void end_step_fatal(TransferWindow* w, const char* operation, const DomainError& error) {
    command_failed(w, error, protocol_reply_text(w), false, false);
    log_step_failure(w, operation, error);
    do_disconnect(w, 0, 0, false);
}

void end_step_recoverable(TransferWindow* w, const char* operation, const DomainError& error) {
    command_failed(w, error, protocol_reply_text(w), false, false);
    log_step_failure(w, operation, error);
    command_done(w, false);
}

void end_step_failure(TransferWindow* w, const char* operation, const DomainError& error,
                      bool (*still_usable)(const DomainError&)) {
    if (error.IsPending() || !error)
        return;
    if (still_usable(error))
        end_step_recoverable(w, operation, error);
    else
        end_step_fatal(w, operation, error);
}

void InstallSessionEngine() {
    Substitutes().clear();
    SetTransferWindowPollRoutine(do_poll);
    SetTransferWindowFailureRoutine(ShowTransferWindowFailure);
    TransferWindowSessionHooks hooks;
    InstallSessionStateSetter(hooks);
    hooks.keep_alive = ftp_idle;
    hooks.create_protocol_object = create_protocol_object;
    hooks.disconnect = [](TransferWindow* w, bool now, bool final) { do_disconnect(w, now, final, false); };
    hooks.end_edits = end_edits_of_window;
    hooks.resume_apple_event = [](void* suspension, OSStatus result) {
        static_cast<SuspendedAppleEvent*>(suspension)->Resume(result);
    };
    SetTransferWindowSessionHooks(hooks);
    SetImmediateDisconnectRoutine([](TransferWindow* w) { do_disconnect(w, 1, 0, false); });
    SetSecurityStatusRoutine(update_security_status);
    InstallChallengePrompt();
    SetServerMessagesWindowCloseAction(server_messages_window_closed);
    Downloader::SetDefaultPostProcessor(post_process_download);
}
