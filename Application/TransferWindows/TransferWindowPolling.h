// Waking and polling the transfer-window records. A window's session advances only when its
// record is polled: the engine's poll routine makes one bounded step and returns. A poll is asked
// for through the record's own wake-up port (a message delivered on a later pass of the run loop,
// so a wake never re-enters the engine), at a tick through the window controller's one-shot timer,
// or by a poll that leaves poll_again set. The ports carry call records of this process only.
//
// The rules: a record without a window or serial is never polled; a wake for a stale serial does
// nothing; a wake that arrives while the record is being polled (inside a nested run loop of that
// poll, a modal alert) sets poll_pending, and however many arrive, the poll that returns asks for
// exactly one more; no poll ever runs inside another, on any window.
//
// Main thread only.
#pragma once

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>

#include "Application/TransferWindows/UpwardCalls.h"
#include "Platform/MacTypes.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/ErrorHandler.h"

namespace Platform {
class LocalMessagePort;
}

class GFTP;
struct TransferWindow;

// The name of a wake-up or deferral port: "com.ostrel.Quarn.", the process id in decimal and the
// address (as a stream writes a pointer), with no separators.
std::string TransferWindowPortName(const void* address);
// The record's wake-up port on the current run loop; a live port of the same name is handed back.
std::shared_ptr<Platform::LocalMessagePort> NewTransferWindowWakePort(TransferWindow* w);

// Sends a wake message to the record's port. A failed send loses the wake (the engine's next state
// change or timer wakes the record again).
void WakeTransferWindow(TransferWindow* w);
void WakeTransferWindowWithSerial(UInt32 serial);
// A poll at the tick: through the controller's timer for the current tick or a later one (across a
// wrap of the count too), at once through the port for a tick already past.
void WakeTransferWindowAt(TransferWindow* w, UInt32 tick);
void WakeTransferWindowAtWithSerial(UInt32 serial, UInt32 tick);
// Clears poll_again: the protocol object waits for a wake.
void StopPollingTransferWindowWithSerial(UInt32 serial);

// The protocol object's three callbacks, with the window's serial as the reference constant.
void SetTransferWindowCallbacks(GFTP* object, UInt32 serial);

// The poll entry, the only caller of the engine's poll routine (SetTransferWindowPollRoutine,
// UpwardCalls.h): with a poll of the record running further up the stack, notes poll_pending;
// without a window or serial, nothing; otherwise sets poll_again, polls, and when poll_again is
// still set asks for a poll at the current tick.
void PollTransferWindow(TransferWindow* w);

// The frame of one poll, for the poll routine. Entered unless the record is polling, has no serial,
// or some record is being polled: then it makes the record current with its error handler and
// command action installed, and sets polling. Its end clears polling, asks for a poll at the
// current tick when poll_pending was set (and clears it), and clears the current record.
class TransferWindowPollScope {
public:
    explicit TransferWindowPollScope(TransferWindow* w);
    ~TransferWindowPollScope();
    TransferWindowPollScope(const TransferWindowPollScope&) = delete;
    TransferWindowPollScope& operator=(const TransferWindowPollScope&) = delete;

    bool Entered() const { return mEntered; }

private:
    TransferWindow* mWindow;
    bool mEntered = false;
    boost::optional<ScopedErrorHandler> mErrorHandler;
    boost::optional<UserActionScope> mAction;
};

// Shows the report alert for the status and message (report_error_alert) while holding the record's
// poll: wakes that arrive inside the alert's loop only set poll_pending. Afterwards polling is
// restored and the record is woken at the current tick, so that those wakes give one poll; outside
// a poll that wake serves them and poll_pending is cleared. With no record, only the alert.
void RunCommandWithPolling(TransferWindow* w, SInt16 code, const char* message);

// The queue of commands that wait for a busy window (the record must have an annex). Enqueueing
// prepares the command's progress slot and wakes the record; running takes the front entry into
// the current slot and calls its runner, then sets the window's edited mark to whether it is
// still busy; clearing destroys the entries without running them.
void EnqueueCommand(TransferWindow* w, const boost::function<void(TransferWindow*, SInt32)>& runner);
void RunQueuedCommand(TransferWindow* w);
void ClearCommandQueue(TransferWindow* w);

// The debug dump: one transcript line for each record with a serial and a window, which it then
// wakes, so that it also restarts a record that stopped polling.
void DumpTransferWindows();

// Keeps the object alive until a later pass of the run loop, through the process-wide deferral
// port; when it cannot be sent, the reference is dropped at once.
void PostDeferredRelease(const boost::shared_ptr<const void>& reference);
