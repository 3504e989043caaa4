#include "Application/Status/TxStatusTimerController.h"

#include <chrono>

TxStatusTimerController::TxStatusTimerController(Platform::RunLoop& loop) : mLoop(loop) {}

TxStatusTimerController::~TxStatusTimerController() {
    Invalidate();
}

namespace {

Platform::RunLoop::Clock::duration Delay(double seconds) {
    return std::chrono::duration_cast<Platform::RunLoop::Clock::duration>(
        std::chrono::duration<double>(seconds > 0 ? seconds : 0));
}

} // namespace

void TxStatusTimerController::UpdateStatusIn(double seconds) {
    // A one-shot timer still waiting moves to the new time, with no new timer: a pane holding its
    // texts back asks again at each update.
    if (mState == TimerState::OneShot && mTimer != 0 &&
        mLoop.SetTimerDeadline(mTimer, Platform::RunLoop::Clock::now() + Delay(seconds))) {
        mInterval = seconds;
        return;
    }
    Schedule(seconds, TimerState::OneShot);
}

void TxStatusTimerController::UpdateStatusPeriodically() {
    Schedule(kPeriod, TimerState::Periodic);
}

void TxStatusTimerController::Invalidate() {
    const Platform::RunLoop::SourceID timer = mTimer;
    mTimer = 0;
    mState = TimerState::Stopped;
    mInterval = 0;
    if (timer != 0)
        mLoop.RemoveSource(timer);
}

void TxStatusTimerController::Schedule(double seconds, TimerState state) {
    Invalidate();
    const auto delay = Delay(seconds);
    const bool repeats = state == TimerState::Periodic;
    mTimer = mLoop.AddTimer(
        delay, repeats ? delay : Platform::RunLoop::Clock::duration::zero(),
        [this, repeats] {
            // A one-shot timer is done once it fires; the redraw may schedule the next one.
            if (!repeats)
                Invalidate();
            UpdateStatus();
        },
        Platform::RunLoop::Modes::DefaultOnly);
    mState = state;
    mInterval = seconds;
}

void TxStatusTimerController::UpdateStatus() {
    if (mTS)
        mTS->TimedRedraw();
}
