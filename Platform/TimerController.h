// Stands in for the platform's repeating timer owned by a small controller object: a repeating
// timer on a run loop in its default mode (held back while a modal run is under way), running
// one callback at each firing. The loop keeps the controller alive while the timer is scheduled,
// so a caller that never stops it may drop its pointer. Main thread (the loop's thread) only.
#pragma once

#include <functional>
#include <memory>

#include "Platform/RunLoop.h"

namespace Platform {

class TimerController {
public:
    using Callback = std::function<void()>;

    // Schedules a repeating timer with that interval in seconds, first firing one interval from
    // now, on the loop (the current one unless given), default mode only. An interval that is
    // not positive is taken as 0.1 ms, as the platform's timers do; one of 10^9 s or more (an
    // infinite one, 1/0 frames per second) as 10^9 s, so that it never fires. Never fails.
    static std::shared_ptr<TimerController> InitWithInterval(double interval, Callback callback,
                                                             RunLoop& loop = RunLoop::Current());

    // Invalidates the timer, if it still runs.
    ~TimerController();
    TimerController(const TimerController&) = delete;
    TimerController& operator=(const TimerController&) = delete;

    // Invalidates the timer: its callback never runs again. May be called from the callback
    // itself, and more than once. The loop lets go of the controller here, so the caller's
    // pointer may be the last one.
    void Stop();
    bool IsRunning() const { return mTimer != 0; }

private:
    struct Keeper;

    TimerController(RunLoop& loop, Callback callback);

    RunLoop& mLoop;
    Callback mCallback;
    RunLoop::SourceID mTimer = 0; // 0 once invalidated
};

} // namespace Platform
