// The refresh timer of a transfer window's status pane: stopped, one redraw after a delay, or a
// redraw every 0.125 s. Each request replaces whatever timer was there. The timers are the run
// loop's, in its default mode (held back while a modal run is under way), as the platform's
// scheduled timers are.
//
// Main thread (the loop's thread) only. Owned by its TransferStatusUI, which invalidates it before
// it goes away, so no timer fires for a status object that is gone.
#pragma once

#include "Platform/RunLoop.h"

// What the timed redraws serve (a TransferStatusUI): the redraw, which chooses the next timer.
class TimedRedrawTarget {
public:
    virtual ~TimedRedrawTarget() = default;
    virtual void TimedRedraw() = 0;
};

class TxStatusTimerController {
public:
    enum class TimerState {
        Stopped,  // no timer
        OneShot,  // one timed redraw pending
        Periodic, // a timed redraw every 0.125 s
    };

    static constexpr double kPeriod = 0.125;

    explicit TxStatusTimerController(Platform::RunLoop& loop = Platform::RunLoop::Current());
    ~TxStatusTimerController();
    TxStatusTimerController(const TxStatusTimerController&) = delete;
    TxStatusTimerController& operator=(const TxStatusTimerController&) = delete;

    // The status object the timed redraws serve (not owned).
    void SetTS(TimedRedrawTarget* ts) { mTS = ts; }
    TimedRedrawTarget* GetTS() const { return mTS; }

    // A timed redraw on a later pass of the loop, never at once.
    void UpdateStatusNow() { UpdateStatusIn(0); }
    void UpdateStatusIn(double seconds);
    void UpdateStatusPeriodically();
    void UpdateStatusNever() { Invalidate(); }
    void Invalidate();

    // The timer's action: the timed redraw of the status object, which chooses the next timer.
    void UpdateStatus();

    TimerState GetTimerState() const { return mState; }
    // The interval of the timer in seconds; 0 when stopped.
    double GetInterval() const { return mInterval; }

private:
    void Schedule(double seconds, TimerState state);

    Platform::RunLoop& mLoop;
    TimedRedrawTarget* mTS = nullptr;
    Platform::RunLoop::SourceID mTimer = 0; // 0 when stopped
    TimerState mState = TimerState::Stopped;
    double mInterval = 0;
};
