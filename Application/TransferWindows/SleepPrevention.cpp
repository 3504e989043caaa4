#include "Application/TransferWindows/SleepPrevention.h"

#include "Application/TransferWindows/SessionStates.h"
#include "Platform/RunLoop.h"

void UpdateSleepPrevention(PowerNotificationFields& w, int16_t last_state, int16_t quarn_state) {
    const bool wasIdle = IsIdleClassState(last_state);
    const bool isIdle = IsIdleClassState(quarn_state);
    if (wasIdle == isIdle)
        return;
    if (!w.power_notify_port) {
        w.power_root_port =
            IORegisterForSystemPower(&w, &w.power_notify_port, &system_power_callback, &w.power_notifier);
        if (w.power_notify_port)
            AddNotificationSource(Platform::RunLoop::Current(),
                                  IONotificationPortGetRunLoopSource(w.power_notify_port),
                                  Platform::RunLoop::Modes::Common);
    }
    w.deny_sleep = !isIdle;
    // Nothing here asks the system's question again on its own: the answer has just changed.
    if (w.power_notify_port)
        AskCanSystemSleepAgain(w.power_root_port);
}

void system_power_callback(void* refcon, io_service_t, natural_t messageType, void* messageArgument) {
    const PowerNotificationFields& w = *static_cast<const PowerNotificationFields*>(refcon);
    const intptr_t notification = reinterpret_cast<intptr_t>(messageArgument);
    switch (messageType) {
    case kIOMessageCanSystemSleep:
        if (w.deny_sleep)
            IOCancelPowerChange(w.power_root_port, notification);
        else
            IOAllowPowerChange(w.power_root_port, notification);
        break;
    case kIOMessageSystemWillSleep:
        // A sleep that goes ahead cannot be refused.
        IOAllowPowerChange(w.power_root_port, notification);
        break;
    default:
        break;
    }
}

void DeregisterSystemPower(PowerNotificationFields& w) {
    if (!w.power_notify_port)
        return;
    RemoveNotificationSource(Platform::RunLoop::Current(),
                             IONotificationPortGetRunLoopSource(w.power_notify_port));
    IODeregisterForSystemPower(&w.power_notifier);
    IOServiceClose(w.power_root_port);
    IONotificationPortDestroy(w.power_notify_port);
    w.power_notifier = 0;
    w.deny_sleep = false;
    w.power_notify_port = nullptr;
    w.power_root_port = 0;
}
