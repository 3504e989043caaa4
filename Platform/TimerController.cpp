#include "Platform/TimerController.h"

#include <chrono>
#include <utility>

namespace Platform {

// What the loop's timer holds: the controller, kept alive while scheduled. It is destroyed with
// the loop's last copy of the timer callback, whether Stop removed the timer or the loop itself
// went away; either way the controller must not remove the timer again.
struct TimerController::Keeper {
    explicit Keeper(std::shared_ptr<TimerController> controller) : controller(std::move(controller)) {}
    ~Keeper() { controller->mTimer = 0; }
    Keeper(const Keeper&) = delete;
    Keeper& operator=(const Keeper&) = delete;

    std::shared_ptr<TimerController> controller;
};

TimerController::TimerController(RunLoop& loop, Callback callback)
    : mLoop(loop), mCallback(std::move(callback)) {}

std::shared_ptr<TimerController> TimerController::InitWithInterval(double interval, Callback callback,
                                                                   RunLoop& loop) {
    constexpr double kShortestInterval = 0.0001;
    // About 31 years: longer intervals, an infinite one included, would overflow the clock.
    constexpr double kLongestInterval = 1e9;
    if (!(interval > 0))
        interval = kShortestInterval;
    else if (!(interval < kLongestInterval))
        interval = kLongestInterval;
    const auto period =
        std::chrono::duration_cast<RunLoop::Clock::duration>(std::chrono::duration<double>(interval));

    std::shared_ptr<TimerController> controller(new TimerController(loop, std::move(callback)));
    auto keeper = std::make_shared<Keeper>(controller);
    // The timer holds the controller only through the keeper, so the callback reaches it without
    // holding a second reference of its own.
    TimerController* const self = controller.get();
    controller->mTimer = loop.AddTimer(
        period, period,
        [keeper, self] {
            if (self->mCallback)
                self->mCallback();
        },
        RunLoop::Modes::DefaultOnly);
    return controller;
}

TimerController::~TimerController() {
    Stop();
}

void TimerController::Stop() {
    const RunLoop::SourceID timer = mTimer;
    if (timer == 0)
        return;
    mTimer = 0;
    // Last: removing the timer may destroy this controller, when the loop held the last reference.
    mLoop.RemoveSource(timer);
}

} // namespace Platform
