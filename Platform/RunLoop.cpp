#include "Platform/RunLoop.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <system_error>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace Platform {

namespace {

// The epoll data of the loop's own descriptors. Source ids start at 1 and never reach ~0.
constexpr std::uint64_t kWakeToken = 0;
constexpr std::uint64_t kTimerToken = ~std::uint64_t(0);

std::atomic<void (*)()> sExceptionHandler{nullptr};

[[noreturn]] void ThrowSystemError(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

template <class Function> void Guarded(Function&& function) noexcept {
    try {
        function();
    } catch (...) {
        if (auto handler = sExceptionHandler.load()) {
            try {
                handler();
            } catch (...) {
            }
        } else {
            try {
                throw;
            } catch (const std::exception& exception) {
                std::fprintf(stderr, "Platform::RunLoop: a callback threw (%s); dropped\n", exception.what());
            } catch (...) {
                std::fprintf(stderr, "Platform::RunLoop: a callback threw; dropped\n");
            }
        }
    }
}

} // namespace

struct RunLoop::Source {
    SourceID id = 0;
    Modes modes = Modes::Common;
    bool isTimer = false;

    // A file-descriptor source.
    int fd = -1;
    unsigned events = 0;          // what the caller watches
    std::uint32_t registered = 0; // what the epoll set holds for it (0: not in the set)
    FileDescriptorCallback onReady;

    // A timer.
    std::optional<Clock::time_point> deadline; // none: disarmed
    Clock::duration interval{0};
    Callback onFire;
};

// Pushes a frame and pops it on every way out, exceptions from a condition included.
struct RunLoop::FrameScope {
    FrameScope(RunLoop& loop, RunMode mode, bool isRun) : mLoop(loop) { mLoop.PushFrame(mode, isRun); }
    ~FrameScope() { mLoop.PopFrame(); }
    FrameScope(const FrameScope&) = delete;
    FrameScope& operator=(const FrameScope&) = delete;
    RunLoop& mLoop;
};

RunLoop::ModalSession::ModalSession(RunLoop& loop) : mLoop(loop) {
    mLoop.PushFrame(RunMode::Modal, false);
}

RunLoop::ModalSession::~ModalSession() {
    mLoop.PopFrame();
}

RunLoop::RunLoop() {
    mEpoll = epoll_create1(EPOLL_CLOEXEC);
    mTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    mWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int error = mEpoll < 0 || mTimerFd < 0 || mWakeFd < 0 ? errno : 0;
    for (auto [fd, token] : {std::make_pair(mTimerFd, kTimerToken), std::make_pair(mWakeFd, kWakeToken)}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = token;
        if (!error && epoll_ctl(mEpoll, EPOLL_CTL_ADD, fd, &event) < 0)
            error = errno;
    }
    if (error) {
        for (int fd : {mEpoll, mTimerFd, mWakeFd})
            if (fd >= 0)
                close(fd);
        ThrowSystemError(error, "Platform::RunLoop: cannot make the epoll set");
    }
}

RunLoop::~RunLoop() {
    close(mEpoll);
    close(mTimerFd);
    close(mWakeFd);
}

RunLoop& RunLoop::Current() {
    // Asked for at every event: each thread works its answer out once.
    thread_local std::unique_ptr<RunLoop> own;
    thread_local RunLoop* current = nullptr;
    if (!current) {
        if (gettid() == getpid()) {
            current = &Main();
        } else {
            own.reset(new RunLoop);
            current = own.get();
        }
    }
    return *current;
}

RunLoop& RunLoop::Main() {
    // Never deleted: static objects destroyed at exit may still remove their sources from it.
    static RunLoop* const loop = new RunLoop;
    return *loop;
}

RunLoop::SourceID RunLoop::Insert(std::shared_ptr<Source> source) {
    source->id = mNextID++;
    return mSources.emplace(source->id, std::move(source)).first->first;
}

RunLoop::SourceID RunLoop::AddFileDescriptor(int fd, unsigned events, FileDescriptorCallback callback,
                                             Modes modes) {
    if (fd < 0 || !callback)
        throw std::invalid_argument("Platform::RunLoop: no descriptor or no callback");
    for (auto& entry : mSources)
        if (!entry.second->isTimer && entry.second->fd == fd)
            throw std::invalid_argument("Platform::RunLoop: the descriptor has a source already");
    auto source = std::make_shared<Source>();
    source->modes = modes;
    source->fd = fd;
    source->events = events & (Readable | Writable);
    source->onReady = std::move(callback);
    const SourceID id = Insert(source);
    if (!UpdateRegistration(*source)) {
        const int error = errno;
        mSources.erase(id);
        ThrowSystemError(error, "Platform::RunLoop: cannot watch the descriptor");
    }
    return id;
}

bool RunLoop::SetFileDescriptorEvents(SourceID id, unsigned events) {
    auto found = mSources.find(id);
    if (found == mSources.end() || found->second->isTimer)
        return false;
    found->second->events = events & (Readable | Writable);
    if (!UpdateRegistration(*found->second))
        ThrowSystemError(errno, "Platform::RunLoop: cannot change the watched events");
    return true;
}

RunLoop::SourceID RunLoop::AddTimer(Clock::duration delay, Clock::duration interval, Callback callback,
                                    Modes modes) {
    return AddTimer(Clock::now() + delay, interval, std::move(callback), modes);
}

RunLoop::SourceID RunLoop::AddTimer(Clock::time_point deadline, Clock::duration interval, Callback callback,
                                    Modes modes) {
    if (!callback || interval < Clock::duration::zero())
        throw std::invalid_argument("Platform::RunLoop: no callback or a negative interval");
    auto timer = std::make_shared<Source>();
    timer->isTimer = true;
    timer->modes = modes;
    timer->interval = interval;
    timer->onFire = std::move(callback);
    const SourceID id = Insert(timer);
    ArmTimer(*timer, deadline);
    return id;
}

bool RunLoop::SetTimerDeadline(SourceID id, Clock::time_point deadline) {
    auto found = mSources.find(id);
    if (found == mSources.end() || !found->second->isTimer)
        return false;
    ArmTimer(*found->second, deadline);
    return true;
}

bool RunLoop::DisarmTimer(SourceID id) {
    auto found = mSources.find(id);
    if (found == mSources.end() || !found->second->isTimer)
        return false;
    ArmTimer(*found->second, std::nullopt);
    return true;
}

void RunLoop::RunAfter(Clock::duration delay, Callback callback, Modes modes) {
    auto id = std::make_shared<SourceID>(0);
    *id = AddTimer(
        delay, Clock::duration::zero(),
        [this, id, callback = std::move(callback)] {
            RemoveSource(*id);
            callback();
        },
        modes);
}

bool RunLoop::RemoveSource(SourceID id) {
    auto found = mSources.find(id);
    if (found == mSources.end())
        return false;
    Source& source = *found->second;
    if (source.isTimer) {
        ArmTimer(source, std::nullopt);
    } else {
        source.events = 0;
        UpdateRegistration(source); // a descriptor closed too early has left the set already
    }
    // A callback that is running holds its own reference, so it lives until it returns.
    mSources.erase(found);
    return true;
}

void RunLoop::Post(Callback callback) {
    if (!callback)
        throw std::invalid_argument("Platform::RunLoop: no callback to post");
    std::lock_guard<std::mutex> lock(mPostsMutex);
    mPosts.push_back(std::move(callback));
    SignalWakeFd();
}

void RunLoop::Run(RunMode mode) {
    RunFrame(nullptr, std::nullopt, mode);
}

bool RunLoop::RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
                       RunMode mode) {
    return RunFrame(&condition, Clock::now() + limit, mode);
}

void RunLoop::Stop() {
    for (auto frame = mFrames.rbegin(); frame != mFrames.rend(); ++frame)
        if (frame->isRun) {
            frame->stopped = true;
            return;
        }
}

boost::optional<RunLoop::Clock::time_point> RunLoop::NextDeadline() const {
    if (const auto next = EarliestDeadline())
        return *next;
    return boost::none;
}

void RunLoop::ProcessPendingEvents() {
    WaitAndDispatch(0);
}

void RunLoop::SetCallbackExceptionHandler(void (*handler)()) {
    sExceptionHandler.store(handler);
}

bool RunLoop::RunFrame(const std::function<bool()>* condition, std::optional<Clock::time_point> end,
                       RunMode mode) {
    FrameScope scope(*this, mode, true);
    const size_t frame = mFrames.size() - 1; // frames above it come and go within a callback
    for (;;) {
        if (condition && (*condition)())
            return true;
        if (mFrames[frame].stopped)
            return false;
        // The timerfd wakes epoll for the timers, so the limit alone bounds the wait.
        int timeout = -1;
        if (end) {
            const auto now = Clock::now();
            if (now >= *end)
                return false;
            // Rounded up: a wait rounded down to 0 ms would spin through the last millisecond.
            const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(*end - now).count();
            timeout = int(std::min<decltype(milliseconds)>(milliseconds, INT_MAX));
        }
        WaitAndDispatch(timeout);
    }
}

void RunLoop::WaitAndDispatch(int timeoutMilliseconds) {
    epoll_event events[64]; // on the stack: nested runs wait with batches of their own
    const int count = epoll_wait(mEpoll, events, 64, timeoutMilliseconds);
    if (count < 0) {
        if (errno == EINTR)
            return;
        ThrowSystemError(errno, "Platform::RunLoop: epoll_wait");
    }
    const std::uint64_t wait = ++mWaits;
    // When a callback runs a nested loop, that loop has waited on the set itself: what is left of
    // this batch may be stale, and the level-triggered set reports what is still ready next time.
    for (int i = 0; i < count && mWaits == wait; ++i) {
        if (events[i].data.u64 == kWakeToken) {
            // The eventfd also wakes the loop for the timers that were due when armed: those due
            // as the batch began fire after the posts; what the posts arm waits for the next.
            const auto now = Clock::now();
            const std::vector<SourceID> due = DueTimers(now);
            DispatchPosts();
            FireTimers(due, now);
        } else if (events[i].data.u64 == kTimerToken) {
            std::uint64_t expirations;
            const ssize_t got = read(mTimerFd, &expirations, sizeof expirations);
            (void)got;                       // EAGAIN when it was re-armed since the wait: harmless
            mTimerFdDeadline = std::nullopt; // an expired timerfd is disarmed
            const auto now = Clock::now();
            FireTimers(DueTimers(now), now);
        } else
            DispatchFileDescriptor(events[i].data.u64, events[i].events);
    }
}

void RunLoop::DispatchFileDescriptor(SourceID id, std::uint32_t epollEvents) {
    auto found = mSources.find(id);
    if (found == mSources.end())
        return; // removed by an earlier callback of this batch
    std::shared_ptr<Source> source = found->second;
    if (HeldBack(*source))
        return; // a modal session began earlier in this batch
    unsigned ready = 0;
    if (epollEvents & (EPOLLIN | EPOLLERR | EPOLLHUP))
        ready |= Readable;
    if (epollEvents & (EPOLLOUT | EPOLLERR | EPOLLHUP))
        ready |= Writable;
    ready &= source->events; // events turned off earlier in this batch are not reported
    if (ready)
        Guarded([&] { source->onReady(ready); });
}

// The timers due at now, and only those: one re-armed for the past by its callback fires in the
// next batch, after the descriptors and posts have had their turn.
std::vector<RunLoop::SourceID> RunLoop::DueTimers(Clock::time_point now) const {
    std::vector<SourceID> due;
    for (auto& [deadline, id] : mTimers) {
        if (deadline > now)
            break;
        if (!HeldBack(*mSources.at(id)))
            due.push_back(id);
    }
    return due;
}

void RunLoop::FireTimers(const std::vector<SourceID>& due, Clock::time_point now) {
    for (SourceID id : due) {
        auto found = mSources.find(id);
        if (found == mSources.end())
            continue; // removed by an earlier callback
        std::shared_ptr<Source> timer = found->second;
        if (!timer->deadline || *timer->deadline > now || HeldBack(*timer))
            continue; // disarmed, re-armed or held back by an earlier callback
        std::optional<Clock::time_point> next;
        if (timer->interval > Clock::duration::zero()) {
            // The first deadline after now on the timer's own grid: no drift, no burst.
            const auto missed = (now - *timer->deadline) / timer->interval;
            next = *timer->deadline + (missed + 1) * timer->interval;
        }
        // Armed before the callback, so that a nested run inside it finds the timerfd set for
        // the timers still due.
        ArmTimer(*timer, next);
        Guarded(timer->onFire);
    }
    UpdateTimerFd();
    std::lock_guard<std::mutex> lock(mPostsMutex);
    if (mPosts.empty())
        DrainWakeFd();
}

void RunLoop::DispatchPosts() {
    // The posts waiting now, in order; those they post wait for the next batch. Each is taken from
    // the shared queue just before it runs, so a nested run inside one runs the ones after it.
    size_t count;
    {
        std::lock_guard<std::mutex> lock(mPostsMutex);
        count = mPosts.size();
        if (count == 0)
            DrainWakeFd(); // woken for a due timer
    }
    while (count-- > 0) {
        Callback callback;
        {
            std::lock_guard<std::mutex> lock(mPostsMutex);
            if (mPosts.empty())
                return;
            callback = std::move(mPosts.front());
            mPosts.pop_front();
            if (mPosts.empty())
                DrainWakeFd();
        }
        Guarded([&] {
            callback();
            callback = nullptr; // its captures go inside the guard too
        });
    }
}

void RunLoop::PushFrame(RunMode mode, bool isRun) {
    mFrames.push_back(Frame{mode, isRun, false});
    ApplyMode();
}

void RunLoop::PopFrame() {
    mFrames.pop_back();
    ApplyMode();
}

void RunLoop::ApplyMode() {
    const bool holdBack = !mFrames.empty() && mFrames.back().mode == RunMode::Modal;
    if (holdBack == mHoldingBack)
        return;
    mHoldingBack = holdBack;
    for (auto& entry : mSources)
        if (!entry.second->isTimer && entry.second->modes == Modes::DefaultOnly)
            UpdateRegistration(*entry.second); // fails only for a descriptor closed too early
    UpdateTimerFd(true);
}

bool RunLoop::HeldBack(const Source& source) const {
    return mHoldingBack && source.modes == Modes::DefaultOnly;
}

// A held-back descriptor, or one watched for nothing, leaves the epoll set rather than staying
// with no events: epoll reports EPOLLHUP and EPOLLERR whatever is asked, so a hung-up pipe would
// wake the loop again and again.
bool RunLoop::UpdateRegistration(Source& source) {
    std::uint32_t wanted = 0;
    if (!HeldBack(source)) {
        if (source.events & Readable)
            wanted |= EPOLLIN;
        if (source.events & Writable)
            wanted |= EPOLLOUT;
    }
    if (wanted == source.registered)
        return true;
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = source.id;
    const int operation = wanted == 0              ? EPOLL_CTL_DEL
                          : source.registered == 0 ? EPOLL_CTL_ADD
                                                   : EPOLL_CTL_MOD;
    const bool done = epoll_ctl(mEpoll, operation, source.fd, &event) == 0;
    if (done || operation == EPOLL_CTL_DEL)
        source.registered = wanted;
    return done;
}

void RunLoop::ArmTimer(Source& timer, std::optional<Clock::time_point> deadline) {
    if (timer.deadline)
        mTimers.erase({*timer.deadline, timer.id});
    timer.deadline = deadline;
    if (deadline)
        mTimers.emplace(*deadline, timer.id);
    UpdateTimerFd();
}

bool RunLoop::TimerDue() const {
    const auto next = EarliestDeadline();
    return next && *next <= Clock::now();
}

std::optional<RunLoop::Clock::time_point> RunLoop::EarliestDeadline() const {
    for (auto& [deadline, id] : mTimers)
        if (!HeldBack(*mSources.at(id)))
            return deadline;
    return std::nullopt;
}

// Arms the timerfd for the earliest timer that may fire in the current mode; a system call only
// when that comes sooner than the time the timerfd is set for, since the engine and the status
// panes remove and add their timers all the time (each call reprograms a kernel timer, dear in a
// virtual machine). A timer due already (a wake-up at a time reached, which the engine asks for
// after most of its steps) leaves the timerfd as it is and wakes the loop through the eventfd:
// setting the timerfd for it would cost that call twice, once for it and once more for the next
// timer after it has fired. A timerfd left set for a timer since removed or moved later wakes the
// loop once for nothing: FireTimers then finds nothing due and sets it for the next one.
// exact: set for the earliest timer, or disarmed without one (a change of mode, whose held-back
// timers must not wake a modal run).
void RunLoop::UpdateTimerFd(bool exact) {
    const auto next = EarliestDeadline();
    if (next == mTimerFdDeadline)
        return;
    if (!exact) {
        if (!next || (mTimerFdDeadline && *mTimerFdDeadline <= *next))
            return;
        if (*next <= Clock::now()) {
            std::lock_guard<std::mutex> lock(mPostsMutex);
            SignalWakeFd();
            return;
        }
    }
    itimerspec spec{};
    if (next) {
        // At least 1 ns: an all-zero time disarms the timerfd. A time in the past fires at once.
        const long long nanoseconds = std::max<long long>(
            1, std::chrono::duration_cast<std::chrono::nanoseconds>(next->time_since_epoch()).count());
        spec.it_value.tv_sec = time_t(nanoseconds / 1000000000);
        spec.it_value.tv_nsec = long(nanoseconds % 1000000000);
    }
    // Fails only on an invalid time, which the clamp above rules out.
    timerfd_settime(mTimerFd, TFD_TIMER_ABSTIME, &spec, nullptr);
    mTimerFdDeadline = next;
}

void RunLoop::SignalWakeFd() {
    if (mWakeFdSignalled)
        return;
    const std::uint64_t one = 1;
    const ssize_t written = write(mWakeFd, &one, sizeof one);
    (void)written; // cannot fail short of a counter overflow, which one write per wait rules out
    mWakeFdSignalled = true;
}

void RunLoop::DrainWakeFd() {
    // A due timer keeps it readable, also when the last post is taken: a nested run inside that
    // post must still find the timer.
    if (!mWakeFdSignalled || TimerDue())
        return;
    std::uint64_t value;
    const ssize_t got = read(mWakeFd, &value, sizeof value);
    (void)got;
    mWakeFdSignalled = false;
}

} // namespace Platform
