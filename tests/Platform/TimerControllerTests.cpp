/*
 * Runs TimerController on real run loops, checking how long a timer lives, when it fires and what
 * ends it. Each test builds a RunLoop of its own and spins it with RunUntil until a counter raised
 * by a callback reaches a target. The 10 s limits turn a timer that never fires into a failed
 * expectation instead of a hang.
 */
#include "Platform/TimerController.h"

#include <chrono>
#include <limits>
#include <memory>

#include <gtest/gtest.h>

#include "Platform/RunLoop.h"

using namespace std::chrono_literals;
using Platform::RunLoop;
using Platform::TimerController;

namespace {

constexpr double kInterval = 0.005;

TEST(TimerController, RepeatsWhileOnlyTheLoopHoldsIt) {
    RunLoop loop;
    auto count = std::make_shared<int>(0);
    std::weak_ptr<TimerController> weak = TimerController::InitWithInterval(
        kInterval, [count] { ++*count; }, loop);
    // The caller's pointer is gone; the loop keeps the controller and its timer.
    ASSERT_FALSE(weak.expired());
    EXPECT_TRUE(loop.RunUntil([&] { return *count >= 3; }, 10s));
    EXPECT_TRUE(weak.lock()->IsRunning());
}

TEST(TimerController, StopEndsTheFiringsFromOutsideOrFromItsOwnCallback) {
    RunLoop loop;
    int outside = 0, inside = 0, sentinel = 0;
    auto stoppedOutside = TimerController::InitWithInterval(
        kInterval, [&] { ++outside; }, loop);
    // Declared before it is assigned so that the callback can capture it by reference. It is weak
    // because an owning pointer here would keep the controller alive and spoil the expired()
    // check.
    std::weak_ptr<TimerController> stoppedInside;
    stoppedInside = TimerController::InitWithInterval(
        kInterval,
        [&] {
            if (++inside == 2)
                stoppedInside.lock()->Stop();
        },
        loop);
    ASSERT_TRUE(loop.RunUntil([&] { return outside >= 2 && inside >= 2; }, 10s));
    stoppedOutside->Stop();
    // Stopping twice must be harmless.
    stoppedOutside->Stop();
    EXPECT_FALSE(stoppedOutside->IsRunning());
    // Stopped inside its callback, with only the loop holding it: released.
    EXPECT_TRUE(stoppedInside.expired());

    // A third timer with the same interval serves as the clock: its five firings give the stopped
    // timers time to show themselves if they still ran.
    const int outsideAtStop = outside;
    auto keepsGoing = TimerController::InitWithInterval(
        kInterval, [&] { ++sentinel; }, loop);
    ASSERT_TRUE(loop.RunUntil([&] { return sentinel >= 5; }, 10s));
    EXPECT_EQ(outside, outsideAtStop);
    EXPECT_EQ(inside, 2);
    keepsGoing.reset();
    // Dropping the last outside pointer does not stop a running timer.
    ASSERT_TRUE(loop.RunUntil([&] { return sentinel >= 6; }, 10s));
}

TEST(TimerController, IsHeldBackWhileAModalRunIsUnderWay) {
    RunLoop loop;
    int fired = 0, ticks = 0;
    auto timer = TimerController::InitWithInterval(
        kInterval, [&] { ++fired; }, loop);
    // This timer does fire in a modal run. Its five ticks show that the loop was working, so zero
    // firings mean held back, not too early.
    const auto common = loop.AddTimer(5ms, 5ms, [&] { ++ticks; });
    EXPECT_TRUE(loop.RunUntil([&] { return ticks >= 5; }, 10s, RunLoop::RunMode::Modal));
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(loop.RunUntil([&] { return fired >= 1; }, 10s));
    loop.RemoveSource(common);
    timer->Stop();
}

TEST(TimerController, AnEndlessIntervalNeverFires) {
    RunLoop loop;
    int fired = 0, ticks = 0;
    auto timer = TimerController::InitWithInterval(
        std::numeric_limits<double>::infinity(), [&] { ++fired; }, loop);
    const auto common = loop.AddTimer(1ms, 1ms, [&] { ++ticks; });
    EXPECT_TRUE(loop.RunUntil([&] { return ticks >= 5; }, 10s));
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer->IsRunning());
    loop.RemoveSource(common);
    timer->Stop();
}

TEST(TimerController, MayOutliveItsLoop) {
    std::shared_ptr<TimerController> timer;
    {
        RunLoop loop;
        timer = TimerController::InitWithInterval(
            kInterval, [] {}, loop);
    }
    // The loop's end stops the timer, and a later Stop must cope with the loop being gone.
    EXPECT_FALSE(timer->IsRunning());
    timer->Stop();
}

} // namespace
