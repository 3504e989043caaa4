// Stands in for the platform's run loop (its sources, timers, common and default modes) and for
// dispatch to the main queue. On Linux a loop is one epoll set holding a timerfd (CLOCK_MONOTONIC,
// armed to the earliest timer that may run now), an eventfd (written by Post) and the callers' file
// descriptors; a timer already due when armed wakes the loop through the eventfd instead of the
// timerfd. Tests and Askpass Relay run it directly (Run, RunUntil, Stop); a GUI toolkit embeds
// it by watching FileDescriptor() for readability and calling ProcessPendingEvents() when it is
// readable. An idle loop sleeps in epoll_wait; nothing polls.
//
// Threads. A loop belongs to one thread and runs every callback on it. Post, Current, Main and
// SetCallbackExceptionHandler may be called from any thread; everything else only on the loop's
// own thread (from its callbacks too). A loop must outlive every Post made to it, and must not be
// destroyed from inside one of its own callbacks.
//
// Modes. A source is added to the common modes or to the default mode only. A run runs in the
// default mode or in the modal mode; while the innermost run (or ModalSession) is modal,
// default-mode-only sources are held back: their descriptors are taken out of the epoll set, so a
// ready one never wakes the loop, and their due timers wait. When the modal run ends they run as
// usual. Posted callbacks run in the common modes. Runs nest: Run or RunUntil may be called from
// inside a callback.
//
// Removal. RemoveSource may be called from any callback, the source's own included, also for a
// source that is ready in the same batch: once removed, a source's callback never runs again. Its
// callback object is destroyed at once, or when it returns if it is the one running. The
// descriptors are the caller's and are never closed here; remove a source before closing its
// descriptor.
//
// Exceptions. Every callback runs inside try/catch(...). An exception that leaves one goes to the
// handler set with SetCallbackExceptionHandler, called inside the catch block so that
// std::current_exception() names it; with no handler a one-line note goes to stderr. Either way the
// exception is dropped and the loop goes on. The condition of RunUntil is not a callback: its
// exceptions reach the caller of RunUntil.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/optional.hpp>

namespace Platform {

class RunLoop {
public:
    // libstdc++'s steady_clock reads CLOCK_MONOTONIC, the timerfd's clock.
    using Clock = std::chrono::steady_clock;
    // Names a source; never 0, never used twice by one loop.
    using SourceID = std::uint64_t;
    using Callback = std::function<void()>;
    // Called with the ready events (Readable, Writable), never 0. An error or a hang-up on the
    // descriptor is reported as every event watched, so that the next read or write sees it.
    using FileDescriptorCallback = std::function<void(unsigned readyEvents)>;

    // The events of a file-descriptor source, as bit flags.
    enum Event : unsigned { Readable = 1u << 0, Writable = 1u << 1 };

    // Where a source is added.
    enum class Modes {
        Common,      // runs in every run, modal ones included
        DefaultOnly, // held back while a modal run or session is the innermost
    };

    // The mode a run runs in.
    enum class RunMode { Default, Modal };

    // Holds the loop in the modal mode while it lives, for an embedding toolkit whose own modal
    // loop calls ProcessPendingEvents: default-mode-only sources are held back meanwhile. Sessions
    // and nested runs end in the reverse order of their start.
    class ModalSession {
    public:
        explicit ModalSession(RunLoop& loop);
        ~ModalSession();
        ModalSession(const ModalSession&) = delete;
        ModalSession& operator=(const ModalSession&) = delete;

    private:
        RunLoop& mLoop;
    };

    // Loops made directly belong to the thread that runs them (tests make their own).
    RunLoop();
    // Closes the loop's own descriptors; sources and posts not yet run are dropped unrun.
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The calling thread's loop, made on first use; on the process's main thread, Main().
    static RunLoop& Current();
    // The loop of the process's main thread (the thread whose id is the process id), whichever
    // thread asks first. It is never destroyed, so objects destroyed at exit may still use it.
    static RunLoop& Main();

    // Watches a descriptor for events (Readable | Writable; 0 watches nothing for now). Level
    // triggered: the callback is called again while the descriptor stays ready and watched. Make
    // the descriptor non-blocking and take EAGAIN in stride. One source per descriptor; a second
    // one throws std::invalid_argument, and a descriptor epoll cannot watch (a regular file)
    // throws std::system_error.
    SourceID AddFileDescriptor(int fd, unsigned events, FileDescriptorCallback callback,
                               Modes modes = Modes::Common);
    // Changes the events watched (the stream layer turns Writable on and off). False when id names
    // no file-descriptor source.
    bool SetFileDescriptorEvents(SourceID id, unsigned events);

    // A timer firing after delay, or at deadline; interval zero makes it one-shot. A repeating
    // timer's next deadline counts from the previous one, so it does not drift; intervals missed
    // while the loop was busy are skipped, never fired in a burst. A one-shot timer stays after it
    // fires, disarmed, until SetTimerDeadline re-arms it or RemoveSource removes it: remove it
    // when done with it, since it keeps its callback. Due timers fire in deadline order, equal
    // deadlines in the order the timers were added.
    SourceID AddTimer(Clock::duration delay, Clock::duration interval, Callback callback,
                      Modes modes = Modes::Common);
    SourceID AddTimer(Clock::time_point deadline, Clock::duration interval, Callback callback,
                      Modes modes = Modes::Common);
    // Arms a timer, fired or not, for deadline (a repeating one goes on from there). False when
    // id names no timer.
    bool SetTimerDeadline(SourceID id, Clock::time_point deadline);
    // Disarms a timer until SetTimerDeadline. False when id names no timer.
    bool DisarmTimer(SourceID id);

    // Removes a source of either kind. False when id names none (removed already).
    bool RemoveSource(SourceID id);

    // Runs callback once, after delay, from a one-shot timer that removes itself as it fires.
    void RunAfter(Clock::duration delay, Callback callback, Modes modes = Modes::Common);

    // Any thread. Runs callback on the loop's thread, in the common modes, after the callbacks
    // posted before it, and wakes the loop if it sleeps.
    void Post(Callback callback);

    // Runs until Stop, in the given mode.
    void Run(RunMode mode = RunMode::Default);
    // Runs until condition is true (checked first, then after each batch of callbacks): true; or
    // until limit has passed, or Stop, with the condition still false: false.
    bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                  RunMode mode = RunMode::Default);
    // Ends the innermost Run or RunUntil at the end of the batch of callbacks under way; from
    // another thread, Post it. Does nothing when no run is under way.
    void Stop();

    // For embedding: the epoll descriptor, readable while something is ready to run.
    int FileDescriptor() const { return mEpoll; }
    // The earliest deadline of the timers that may fire in the current mode; none without one.
    boost::optional<Clock::time_point> NextDeadline() const;
    // Runs what is ready now, in the current mode (modal inside a ModalSession), without blocking.
    void ProcessPendingEvents();

    // Any thread. The handler called for an exception that leaves a callback (null: none); set
    // from Utilities, one of the upward calls listed in UpwardCalls.h.
    static void SetCallbackExceptionHandler(void (*handler)());

private:
    struct Source;
    struct FrameScope;
    struct Frame {
        RunMode mode;
        bool isRun; // a Run or RunUntil, rather than a ModalSession
        bool stopped;
    };

    // Inside, std::optional: boost::optional's accessors call the assertion handler, which lives
    // above this layer (BOOST_ENABLE_ASSERT_HANDLER).
    SourceID Insert(std::shared_ptr<Source> source);
    bool RunFrame(const std::function<bool()>* condition, std::optional<Clock::time_point> end, RunMode mode);
    void WaitAndDispatch(int timeoutMilliseconds);
    void DispatchFileDescriptor(SourceID id, std::uint32_t epollEvents);
    std::vector<SourceID> DueTimers(Clock::time_point now) const;
    // Those of due still due at now, in order; then the timerfd set for the next.
    void FireTimers(const std::vector<SourceID>& due, Clock::time_point now);
    void DispatchPosts();

    void PushFrame(RunMode mode, bool isRun);
    void PopFrame();
    void ApplyMode();
    bool HeldBack(const Source& source) const;
    bool UpdateRegistration(Source& source);
    void ArmTimer(Source& timer, std::optional<Clock::time_point> deadline);
    std::optional<Clock::time_point> EarliestDeadline() const;
    bool TimerDue() const; // one that may fire in the current mode
    void UpdateTimerFd(bool exact = false);
    // Under mPostsMutex: the eventfd made readable (once), and read again (on the loop's thread,
    // once no post and no due timer waits).
    void SignalWakeFd();
    void DrainWakeFd();

    int mEpoll = -1;
    int mTimerFd = -1;
    int mWakeFd = -1;

    SourceID mNextID = 1;
    std::unordered_map<SourceID, std::shared_ptr<Source>> mSources;
    // The armed timers, earliest first; ties by id, that is in the order added.
    std::set<std::pair<Clock::time_point, SourceID>> mTimers;
    std::optional<Clock::time_point> mTimerFdDeadline; // what the timerfd is armed for

    std::vector<Frame> mFrames; // the runs and sessions under way, innermost last
    bool mHoldingBack = false;  // default-mode-only sources are held back now
    std::uint64_t mWaits = 0;   // epoll_wait calls made, so a batch sees a nested run

    std::mutex mPostsMutex;
    std::deque<Callback> mPosts; // guarded by mPostsMutex
    // Guarded by mPostsMutex: the eventfd is readable, while posts wait or for a timer due when
    // it was armed.
    bool mWakeFdSignalled = false;
};

} // namespace Platform
