#include "Platform/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Platform::RunLoop;

namespace {

// A non-blocking pipe, closed when the test ends (after the loop, which is declared later).
struct Pipe {
    Pipe() {
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
    }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0)
                close(fd);
    }
    void Write() { ASSERT_EQ(write(fds[1], "x", 1), 1); }
    void Drain() {
        char buffer[64];
        while (read(fds[0], buffer, sizeof buffer) > 0) {
        }
    }
    void CloseWriteEnd() {
        close(fds[1]);
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

// True when the loop's pollable descriptor says something is ready.
bool Readable(const RunLoop& loop) {
    pollfd entry{loop.FileDescriptor(), POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}

// The next deadline, read without boost::optional's asserting accessors (their handler lives in
// Utilities, above this layer).
RunLoop::Clock::time_point Deadline(const RunLoop& loop) {
    const auto next = loop.NextDeadline();
    return next ? *next.get_ptr() : RunLoop::Clock::time_point::min();
}

std::chrono::microseconds ThreadCPUTime() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

} // namespace

TEST(RunLoopTimers, FireInDeadlineOrderAndTiesInTheOrderAdded) {
    RunLoop loop;
    std::vector<std::string> fired;
    const auto base = RunLoop::Clock::now();
    loop.AddTimer(base + 30ms, 0ms, [&] { fired.push_back("30"); });
    loop.AddTimer(base + 10ms, 0ms, [&] { fired.push_back("10a"); });
    loop.AddTimer(base + 20ms, 0ms, [&] { fired.push_back("20"); });
    loop.AddTimer(base + 10ms, 0ms, [&] { fired.push_back("10b"); });
    EXPECT_EQ(Deadline(loop), base + 10ms);

    ASSERT_TRUE(loop.RunUntil([&] { return fired.size() == 4; }, 5s));
    EXPECT_EQ(fired, (std::vector<std::string>{"10a", "10b", "20", "30"}));
    EXPECT_GE(RunLoop::Clock::now(), base + 30ms);
    EXPECT_FALSE(loop.NextDeadline()); // fired one-shots are disarmed
}

TEST(RunLoopTimers, AFiredOneShotTimerCanBeReArmed) {
    RunLoop loop;
    int fired = 0;
    const auto id = loop.AddTimer(1ms, 0ms, [&] { ++fired; });
    ASSERT_TRUE(loop.RunUntil([&] { return fired == 1; }, 5s));
    EXPECT_TRUE(loop.SetTimerDeadline(id, RunLoop::Clock::now() + 1ms));
    ASSERT_TRUE(loop.RunUntil([&] { return fired == 2; }, 5s));
    EXPECT_TRUE(loop.DisarmTimer(id));
    EXPECT_FALSE(loop.RunUntil([&] { return fired > 2; }, 20ms));
    EXPECT_TRUE(loop.RemoveSource(id));
    EXPECT_FALSE(loop.SetTimerDeadline(id, RunLoop::Clock::now()));
}

// The timerfd is set again only for a sooner deadline: a timer removed (or moved later) leaves it
// set, which wakes the loop once for nothing; the later timer still fires at its time, never early.
TEST(RunLoopTimers, ARemovedTimerFiresNothingAndALaterOneFiresOnTime) {
    RunLoop loop;
    bool removedFired = false;
    int fired = 0;
    const auto start = RunLoop::Clock::now();
    const auto removed = loop.AddTimer(10ms, 0ms, [&] { removedFired = true; });
    const auto moved = loop.AddTimer(5ms, 0ms, [&] { fired += 10; });
    loop.AddTimer(40ms, 0ms, [&] { ++fired; });
    EXPECT_TRUE(loop.RemoveSource(removed));
    EXPECT_TRUE(loop.SetTimerDeadline(moved, start + 60ms));
    int checks = 0;
    ASSERT_TRUE(loop.RunUntil(
        [&] {
            ++checks;
            return fired > 0;
        },
        5s));
    EXPECT_GE(RunLoop::Clock::now() - start, 40ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(removedFired);
    EXPECT_LE(checks, 6);
    ASSERT_TRUE(loop.RunUntil([&] { return fired == 11; }, 5s));
    EXPECT_GE(RunLoop::Clock::now() - start, 60ms);
    EXPECT_FALSE(removedFired);
}

// A timer due when it is armed (a wake-up at a time already reached) wakes the loop at once, as an
// embedding toolkit sees it through the loop's descriptor, and fires on the next pass; the timers
// after it keep their times. A default-mode one armed due inside a modal session waits for its end.
TEST(RunLoopTimers, ATimerDueWhenArmedWakesTheLoopAtOnceAndLaterOnesKeepTheirTimes) {
    RunLoop loop;
    std::vector<std::string> fired;
    const auto start = RunLoop::Clock::now();
    loop.AddTimer(40ms, 0ms, [&] { fired.push_back("later"); });
    EXPECT_FALSE(Readable(loop));
    const auto due = loop.AddTimer(start - 1ms, 0ms, [&] { fired.push_back("due"); });
    EXPECT_TRUE(Readable(loop));
    loop.ProcessPendingEvents();
    EXPECT_EQ(fired, (std::vector<std::string>{"due"}));
    EXPECT_FALSE(Readable(loop));

    const auto held = loop.AddTimer(
        1h, 0ms, [&] { fired.push_back("held"); }, RunLoop::Modes::DefaultOnly);
    {
        RunLoop::ModalSession session(loop);
        EXPECT_TRUE(loop.SetTimerDeadline(held, RunLoop::Clock::now()));
        EXPECT_TRUE(loop.SetTimerDeadline(due, RunLoop::Clock::now()));
        EXPECT_TRUE(Readable(loop));
        loop.ProcessPendingEvents();
        EXPECT_EQ(fired, (std::vector<std::string>{"due", "due"}));
        EXPECT_FALSE(Readable(loop));
    }
    EXPECT_TRUE(Readable(loop));
    loop.ProcessPendingEvents();
    EXPECT_EQ(fired, (std::vector<std::string>{"due", "due", "held"}));

    ASSERT_TRUE(loop.RunUntil([&] { return fired.size() == 4; }, 5s));
    EXPECT_EQ(fired.back(), "later");
    EXPECT_GE(RunLoop::Clock::now() - start, 40ms);
    EXPECT_FALSE(loop.NextDeadline());
}

// A timer due when armed, beside a post: a run nested in the post still finds the timer.
TEST(RunLoopTimers, ARunNestedInAPostFindsATimerDueWhenArmed) {
    RunLoop loop;
    bool fired = false;
    bool nested = false;
    loop.AddTimer(RunLoop::Clock::now(), 0ms, [&] { fired = true; });
    loop.Post([&] { nested = loop.RunUntil([&] { return fired; }, 5s); });
    ASSERT_TRUE(loop.RunUntil([&] { return nested; }, 10s));
    EXPECT_TRUE(fired);
    EXPECT_FALSE(Readable(loop));
}

TEST(RunLoopTimers, ARunAfterFiresOnceAndLeavesNothingBehind) {
    RunLoop loop;
    int fired = 0;
    auto held = std::make_shared<int>(0);
    loop.RunAfter(1ms, [&fired, held] { ++fired; });
    EXPECT_TRUE(loop.NextDeadline());
    ASSERT_TRUE(loop.RunUntil([&] { return fired == 1; }, 5s));
    // The timer is gone with its callback, and what the callback held is let go.
    EXPECT_FALSE(loop.NextDeadline());
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_FALSE(loop.RunUntil([&] { return fired > 1; }, 20ms));
}

TEST(RunLoopTimers, ARepeatingTimerFiresUntilRemoved) {
    RunLoop loop;
    int fired = 0;
    RunLoop::SourceID id = loop.AddTimer(1ms, 2ms, [&] { ++fired; });
    ASSERT_TRUE(loop.RunUntil([&] { return fired == 5; }, 5s));
    EXPECT_TRUE(loop.RemoveSource(id));
    EXPECT_FALSE(loop.RunUntil([&] { return fired > 5; }, 30ms));
    EXPECT_EQ(fired, 5);
}

TEST(RunLoopTimers, ARepeatingTimerSkipsMissedIntervalsOnItsOwnGrid) {
    RunLoop loop;
    const auto first = RunLoop::Clock::now() + 5ms;
    const auto interval = 10ms;
    int fired = 0;
    RunLoop::Clock::time_point firedAt;
    loop.AddTimer(first, interval, [&] {
        ++fired;
        firedAt = RunLoop::Clock::now();
    });
    // Nothing runs the loop for several intervals.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(loop.RunUntil([&] { return fired == 1; }, 5s));
    // One firing for all the missed intervals; the next is the first grid point after it.
    ASSERT_TRUE(loop.NextDeadline());
    const auto next = Deadline(loop);
    EXPECT_EQ((next - first) % interval, RunLoop::Clock::duration::zero());
    EXPECT_LE(next - firedAt, interval);
    EXPECT_GE(next - first, 5 * interval);
}

TEST(RunLoopPosts, APostFromAnotherThreadWakesASleepingLoopAndPostsRunInOrder) {
    RunLoop loop;
    std::vector<int> received;
    std::thread poster;
    // The thread starts once the loop runs, and posts while the loop sleeps with a long limit.
    loop.Post([&] {
        poster = std::thread([&] {
            for (int i = 0; i < 100; ++i)
                loop.Post([&received, i] { received.push_back(i); });
        });
    });
    const auto start = RunLoop::Clock::now();
    const bool done = loop.RunUntil([&] { return received.size() == 100; }, 60s);
    const auto elapsed = RunLoop::Clock::now() - start;
    poster.join();
    ASSERT_TRUE(done);
    EXPECT_LT(elapsed, 5s);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(received[i], i);
}

TEST(RunLoopRuns, RunUntilSleepsUntilTheLimitWhenIdle) {
    RunLoop loop;
    int checks = 0;
    const auto cpuBefore = ThreadCPUTime();
    const auto start = RunLoop::Clock::now();
    EXPECT_FALSE(loop.RunUntil([&] { return ++checks < 0; }, 50ms));
    EXPECT_GE(RunLoop::Clock::now() - start, 50ms);
    // One wait in epoll, not a spin: the condition is checked a handful of times, and the thread
    // used little processor time.
    EXPECT_LE(checks, 4);
    EXPECT_LT(ThreadCPUTime() - cpuBefore, 25ms);
}

TEST(RunLoopRuns, StopEndsTheInnermostRunAndWorksThroughPost) {
    RunLoop loop;
    std::vector<std::string> steps;
    std::thread stopper;
    loop.Post([&] {
        steps.push_back("outer");
        loop.Post([&] {
            steps.push_back("inner");
            loop.Stop();
        });
        loop.Run(); // nested; the post above stops this one only
        steps.push_back("nested ended");
        stopper = std::thread([&] { loop.Post([&] { loop.Stop(); }); });
    });
    loop.Run();
    stopper.join();
    EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner", "nested ended"}));
}

TEST(RunLoopRuns, CurrentIsPerThreadAndMainIsTheMainThreads) {
    EXPECT_EQ(&RunLoop::Current(), &RunLoop::Main());
    RunLoop* other = nullptr;
    RunLoop* mainSeenThere = nullptr;
    std::thread([&] {
        other = &RunLoop::Current();
        EXPECT_EQ(other, &RunLoop::Current());
        mainSeenThere = &RunLoop::Main();
    }).join();
    EXPECT_NE(other, &RunLoop::Main());
    EXPECT_EQ(mainSeenThere, &RunLoop::Main());
}

TEST(RunLoopSources, WritableInterestSwitchesOnAndOff) {
    Pipe pipe;
    RunLoop loop;
    std::vector<unsigned> ready;
    RunLoop::SourceID id = 0;
    id = loop.AddFileDescriptor(pipe.fds[1], 0, [&](unsigned events) {
        ready.push_back(events);
        loop.SetFileDescriptorEvents(id, 0);
    });
    EXPECT_FALSE(loop.RunUntil([&] { return !ready.empty(); }, 20ms));
    EXPECT_TRUE(loop.SetFileDescriptorEvents(id, RunLoop::Writable));
    ASSERT_TRUE(loop.RunUntil([&] { return !ready.empty(); }, 5s));
    EXPECT_FALSE(loop.RunUntil([&] { return ready.size() > 1; }, 20ms));
    EXPECT_EQ(ready, (std::vector<unsigned>{RunLoop::Writable}));
    EXPECT_THROW(loop.AddFileDescriptor(pipe.fds[1], RunLoop::Readable, [](unsigned) {}),
                 std::invalid_argument);
}

TEST(RunLoopSources, ASourceRemovedInTheSameBatchNeverRuns) {
    Pipe first, second;
    RunLoop loop;
    int calls = 0;
    RunLoop::SourceID a = 0, b = 0;
    // Each removes the other and itself; both are ready in the one batch, so exactly one runs.
    auto callback = [&](unsigned) {
        ++calls;
        loop.RemoveSource(a);
        loop.RemoveSource(b);
    };
    a = loop.AddFileDescriptor(first.fds[0], RunLoop::Readable, callback);
    b = loop.AddFileDescriptor(second.fds[0], RunLoop::Readable, callback);
    first.Write();
    second.Write();
    loop.ProcessPendingEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(loop.RunUntil([&] { return calls > 1; }, 20ms)); // the data is still there

    // Timers due together, likewise.
    std::vector<int> fired;
    RunLoop::SourceID later = 0;
    const auto when = RunLoop::Clock::now() + 1ms;
    loop.AddTimer(when, 0ms, [&] {
        fired.push_back(1);
        loop.RemoveSource(later);
    });
    later = loop.AddTimer(when, 0ms, [&] { fired.push_back(2); });
    loop.AddTimer(when + 5ms, 0ms, [&] { fired.push_back(3); });
    ASSERT_TRUE(loop.RunUntil([&] { return fired.size() == 2; }, 5s));
    EXPECT_EQ(fired, (std::vector<int>{1, 3}));
}

TEST(RunLoopModes, DefaultModeSourcesWaitForTheModalRunAndCommonOnesRunInIt) {
    Pipe defaultPipe, commonPipe, hungUp;
    RunLoop loop;
    std::vector<std::string> ran;
    loop.AddFileDescriptor(
        defaultPipe.fds[0], RunLoop::Readable,
        [&](unsigned) {
            defaultPipe.Drain();
            ran.push_back("default fd");
        },
        RunLoop::Modes::DefaultOnly);
    loop.AddFileDescriptor(commonPipe.fds[0], RunLoop::Readable, [&](unsigned) {
        commonPipe.Drain();
        ran.push_back("common fd");
    });
    // Ready for good (the writer has gone): it must not keep waking the modal run.
    RunLoop::SourceID hungUpID = 0;
    hungUpID = loop.AddFileDescriptor(
        hungUp.fds[0], RunLoop::Readable,
        [&](unsigned) {
            ran.push_back("hung up");
            loop.RemoveSource(hungUpID);
        },
        RunLoop::Modes::DefaultOnly);

    bool modalRan = false;
    loop.Post([&] {
        modalRan = true;
        defaultPipe.Write();
        commonPipe.Write();
        hungUp.CloseWriteEnd();
        loop.AddTimer(
            0ms, 0ms, [&] { ran.push_back("default timer"); }, RunLoop::Modes::DefaultOnly);
        loop.AddTimer(1ms, 0ms, [&] { ran.push_back("common timer"); });

        ASSERT_TRUE(loop.RunUntil([&] { return ran.size() == 2; }, 5s, RunLoop::RunMode::Modal));
        std::sort(ran.begin(), ran.end());
        EXPECT_EQ(ran, (std::vector<std::string>{"common fd", "common timer"}));
        // In a modal run with nothing else to do, the held-back sources neither wake the loop nor
        // offer a deadline, and it sleeps rather than spins.
        int checks = 0;
        bool woken = false, deadline = false;
        EXPECT_FALSE(loop.RunUntil(
            [&] {
                ++checks;
                woken = woken || Readable(loop);
                deadline = deadline || loop.NextDeadline();
                return false;
            },
            30ms, RunLoop::RunMode::Modal));
        EXPECT_FALSE(woken);
        EXPECT_FALSE(deadline);
        EXPECT_LE(checks, 4);
        EXPECT_EQ(ran.size(), 2u);
    });
    // Back in the default mode the held-back sources run.
    ASSERT_TRUE(loop.RunUntil([&] { return ran.size() >= 5; }, 5s));
    EXPECT_TRUE(modalRan);
    EXPECT_FALSE(loop.RunUntil([&] { return ran.size() > 5; }, 20ms));
    std::sort(ran.begin() + 2, ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"common fd", "common timer", "default fd", "default timer",
                                             "hung up"}));
}

TEST(RunLoopModes, AModalSessionHoldsBackForAnEmbeddingLoop) {
    Pipe pipe;
    RunLoop loop;
    int ran = 0;
    loop.AddFileDescriptor(
        pipe.fds[0], RunLoop::Readable,
        [&](unsigned) {
            pipe.Drain();
            ++ran;
        },
        RunLoop::Modes::DefaultOnly);
    pipe.Write();
    {
        RunLoop::ModalSession session(loop);
        EXPECT_FALSE(Readable(loop));
        loop.ProcessPendingEvents();
        EXPECT_EQ(ran, 0);
    }
    EXPECT_TRUE(Readable(loop));
    loop.ProcessPendingEvents();
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(Readable(loop));
}

namespace {

std::vector<std::string> sHandled;

void RecordingHandler() {
    try {
        std::rethrow_exception(std::current_exception());
    } catch (const std::exception& exception) {
        sHandled.push_back(exception.what());
    }
}

void ThrowingHandler() {
    RecordingHandler();
    throw std::runtime_error("from the handler");
}

} // namespace

TEST(RunLoopExceptions, AThrowingCallbackReachesTheHandlerAndTheLoopGoesOn) {
    RunLoop loop;
    sHandled.clear();
    std::vector<std::string> ran;
    RunLoop::SetCallbackExceptionHandler(RecordingHandler);
    loop.Post([] { throw std::runtime_error("posted"); });
    loop.AddTimer(0ms, 0ms, [] { throw std::runtime_error("timer"); });
    loop.Post([&] { ran.push_back("after the post"); });
    EXPECT_TRUE(loop.RunUntil([&] { return sHandled.size() == 2 && ran.size() == 1; }, 5s));
    EXPECT_NE(std::find(sHandled.begin(), sHandled.end(), "posted"), sHandled.end());
    EXPECT_NE(std::find(sHandled.begin(), sHandled.end(), "timer"), sHandled.end());

    // A handler that throws itself is dropped too.
    RunLoop::SetCallbackExceptionHandler(ThrowingHandler);
    loop.Post([] { throw std::runtime_error("again"); });
    loop.Post([&] { ran.push_back("after the throwing handler"); });
    EXPECT_TRUE(loop.RunUntil([&] { return ran.size() == 2; }, 5s));
    EXPECT_EQ(sHandled.back(), "again");

    // With no handler, a note on stderr.
    RunLoop::SetCallbackExceptionHandler(nullptr);
    testing::internal::CaptureStderr();
    loop.Post([] { throw std::runtime_error("unhandled"); });
    loop.Post([&] { ran.push_back("after the note"); });
    EXPECT_TRUE(loop.RunUntil([&] { return ran.size() == 3; }, 5s));
    const std::string note = testing::internal::GetCapturedStderr();
    EXPECT_NE(note.find("unhandled"), std::string::npos) << note;
}
