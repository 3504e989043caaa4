#include "Application/TransferWindows/TransferWindowPolling.h"

#include <chrono>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include <boost/current_function.hpp>

#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowControllerBase.h"
#include "Platform/LocalMessagePort.h"
#include "Platform/MonotonicClock.h"
#include "Platform/RunLoop.h"
#include "Protocols/GFTP.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Transcript.h"

namespace {

// What a port message carries: a call to make on the port's receiver.
class PortCall : public Platform::LocalMessagePort::Message {
public:
    virtual void Run(void* receiver) = 0;
};

class PollCall : public PortCall {
public:
    void Run(void* receiver) override { PollTransferWindow(static_cast<TransferWindow*>(receiver)); }
};

// Holds its reference until the message has been delivered (or dropped) and destroyed.
class ReleaseCall : public PortCall {
public:
    explicit ReleaseCall(const boost::shared_ptr<const void>& reference) : mReference(reference) {}
    void Run(void*) override { mReference.reset(); }

private:
    boost::shared_ptr<const void> mReference;
};

// Exceptions of the call are dropped: the engine reports its own errors through the record's
// error handler.
void PortCallback(void* receiver, std::unique_ptr<Platform::LocalMessagePort::Message> message) {
    try {
        if (auto* call = dynamic_cast<PortCall*>(message.get()))
            call->Run(receiver);
    } catch (...) {
    }
}

SInt32 SendCall(const std::shared_ptr<Platform::LocalMessagePort>& port, std::unique_ptr<PortCall> call) {
    if (!port)
        return -1;
    std::unique_ptr<Platform::LocalMessagePort::Message> message = std::move(call);
    return Platform::LocalMessagePort::Send(port->Name(), 0, message);
}

void SendWakeMessage(TransferWindow* w) {
    SendCall(w->wake_port, std::make_unique<PollCall>());
}

TransferWindowPollRoutine sPollRoutine = nullptr;
bool sPolling = false; // some record is being polled

// Ticks from now until tick, or none when tick is already past. Half the count's range ahead
// counts as the future, so a tick just past a wrap of the count is not taken for the past.
boost::optional<UInt32> TicksUntil(UInt32 tick) {
    const UInt32 ahead = TicksBetween(TickCount(), tick);
    if (ahead >= 0x80000000u)
        return boost::none;
    return ahead;
}

void ReadyCallback(GFTP*, long refcon) {
    WakeTransferWindowWithSerial(UInt32(refcon));
}

void AtCallback(GFTP*, UInt32 tick, long refcon) {
    WakeTransferWindowAtWithSerial(UInt32(refcon), tick);
}

void WaitingCallback(GFTP*, long refcon) {
    StopPollingTransferWindowWithSerial(UInt32(refcon));
}

} // namespace

std::string TransferWindowPortName(const void* address) {
    std::ostringstream name;
    name << "com.ostrel.Quarn." << getpid() << address;
    return name.str();
}

std::shared_ptr<Platform::LocalMessagePort> NewTransferWindowWakePort(TransferWindow* w) {
    return Platform::LocalMessagePort::Create(
        TransferWindowPortName(w),
        [w](SInt32, std::unique_ptr<Platform::LocalMessagePort::Message> message) {
            PortCallback(w, std::move(message));
        },
        Platform::RunLoop::Current());
}

void WakeTransferWindow(TransferWindow* w) {
    SendWakeMessage(w);
}

void WakeTransferWindowWithSerial(UInt32 serial) {
    if (TransferWindow* w = TransferWindowFromSerial(serial))
        WakeTransferWindow(w);
}

void WakeTransferWindowAt(TransferWindow* w, UInt32 tick) {
    const boost::optional<UInt32> ticks = TicksUntil(tick);
    if (!ticks) {
        SendWakeMessage(w);
        return;
    }
    if (!w->mAnnex || !w->mAnnex->controller)
        return; // no window: it would not be polled
    const auto delay = std::chrono::duration<double>(*ticks / 60.0);
    const auto date = Platform::RunLoop::Clock::now() +
                      std::chrono::duration_cast<Platform::RunLoop::Clock::duration>(delay);
    w->mAnnex->controller->WakeUpAt(date, WakeTransferWindowWithSerial);
}

void WakeTransferWindowAtWithSerial(UInt32 serial, UInt32 tick) {
    if (TransferWindow* w = TransferWindowFromSerial(serial))
        WakeTransferWindowAt(w, tick);
}

void StopPollingTransferWindowWithSerial(UInt32 serial) {
    if (TransferWindow* w = TransferWindowFromSerial(serial))
        w->poll_again = 0;
}

void SetTransferWindowCallbacks(GFTP* object, UInt32 serial) {
    object->set_callbacks(ReadyCallback, AtCallback, WaitingCallback, long(serial));
}

void SetTransferWindowPollRoutine(TransferWindowPollRoutine routine) {
    sPollRoutine = routine;
}

void PollTransferWindow(TransferWindow* w) {
    if (w->polling) {
        w->poll_pending = true;
        return;
    }
    if (!TransferWindowHasWindow(w) || w->serial == 0 || !sPollRoutine)
        return;
    w->poll_again = 1;
    sPollRoutine(w);
    if (w->poll_again)
        WakeTransferWindowAt(w, TickCount());
}

TransferWindowPollScope::TransferWindowPollScope(TransferWindow* w) : mWindow(w) {
    if (w->polling || w->serial == 0 || sPolling)
        return;
    sPolling = true;
    w->polling = 1;
    SetCurrentTransferWindow(w);
    mErrorHandler.emplace(w->error_handler);
    mAction.emplace(w->command_action);
    mEntered = true;
}

TransferWindowPollScope::~TransferWindowPollScope() {
    if (!mEntered)
        return;
    mAction = boost::none;
    mErrorHandler = boost::none;
    mWindow->polling = 0;
    if (mWindow->poll_pending) {
        mWindow->poll_pending = false;
        try {
            WakeTransferWindowAt(mWindow, TickCount());
        } catch (...) {
            LogCurrentException();
        }
    }
    SetCurrentTransferWindow(nullptr);
    sPolling = false;
}

void RunCommandWithPolling(TransferWindow* w, SInt16 code, const char* message) {
    if (!w) {
        report_error_alert(code, message);
        return;
    }
    // Put back however the alert ends: a record left polling would never be polled again.
    class PollHold {
    public:
        explicit PollHold(TransferWindow* inWindow) : mWindow(inWindow), mSaved(inWindow->polling) {
            mWindow->polling = 1;
        }
        ~PollHold() {
            mWindow->polling = mSaved;
            if (!mSaved)
                mWindow->poll_pending = false; // the wake below serves them
            try {
                WakeTransferWindowAt(mWindow, TickCount());
            } catch (...) {
                LogCurrentException();
            }
        }
        PollHold(const PollHold&) = delete;
        PollHold& operator=(const PollHold&) = delete;

    private:
        TransferWindow* mWindow;
        UInt8 mSaved;
    };
    PollHold hold(w);
    report_error_alert(code, message);
}

void EnqueueCommand(TransferWindow* w, const boost::function<void(TransferWindow*, SInt32)>& runner) {
    QUARN_ASSERT(w->mAnnex);
    QueuedCommand entry;
    entry.runner = runner;
    entry.operation_serial = TransferStatusUI::PreallocateQueuedOperation(SInt32(w->serial));
    w->mAnnex->command_queue.push_back(entry);
    WakeTransferWindow(w);
}

void RunQueuedCommand(TransferWindow* w) {
    QUARN_ASSERT(w->mAnnex);
    TransferWindowAnnex& annex = *w->mAnnex;
    annex.current_queued_command = boost::none;
    if (!annex.command_queue.empty()) {
        annex.current_queued_command = annex.command_queue.front();
        annex.command_queue.pop_front();
        // A copy: the runner may replace the current entry.
        const QueuedCommand current = *annex.current_queued_command;
        current.runner(w, current.operation_serial);
    }
    // The runner may have closed the window.
    if (w->mAnnex && w->mAnnex->controller)
        w->mAnnex->controller->SetDocumentEdited(TransferWindowIsBusy(w));
}

void ClearCommandQueue(TransferWindow* w) {
    if (w->mAnnex)
        w->mAnnex->command_queue.clear();
}

void DumpTransferWindows() {
    int count = 0;
    TransferWindow* table = ConstructedTransferWindows(&count);
    for (int i = 0; i < count; ++i) {
        TransferWindow* w = table + i;
        if (w->serial == 0 || !TransferWindowHasWindow(w))
            continue;
        tprintf("twinds[%d] = %p, tw->polling = %d, tw->quarn_state = %s, tw->last_state = %s\n", i,
                static_cast<void*>(w), int(w->polling), quarn_state_name(w->quarn_state),
                quarn_state_name(w->last_state));
        WakeTransferWindow(w);
    }
}

void PostDeferredRelease(const boost::shared_ptr<const void>& reference) {
    // Made on first use; the holder's address names it.
    static std::shared_ptr<Platform::LocalMessagePort> sDeferralPort;
    if (!sDeferralPort)
        sDeferralPort = Platform::LocalMessagePort::Create(
            TransferWindowPortName(&sDeferralPort),
            [](SInt32, std::unique_ptr<Platform::LocalMessagePort::Message> message) {
                PortCallback(nullptr, std::move(message));
            },
            Platform::RunLoop::Main());
    SendCall(sDeferralPort, std::make_unique<ReleaseCall>(reference));
}
