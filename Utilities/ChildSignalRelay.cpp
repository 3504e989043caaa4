#include "Utilities/ChildSignalRelay.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <map>
#include <sys/wait.h>
#include <utility>

#include "Utilities/Exceptions64.h"
#include "Utilities/SocketMessageDepot.h"

namespace {

// The registry: 0 marks a free slot. Lock-free, since the signal handler reads and clears it.
std::atomic<pid_t> gChildren[kMaxChildProcesses];
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler uses the registry");

std::atomic<SocketMessageDepot*> gDepot{nullptr};
struct sigaction gPreviousAction;

std::function<void(int)>& Handler() {
    static std::function<void(int)> handler;
    return handler;
}

// The watchers of single children, main thread only.
std::map<pid_t, std::function<void(int)>>& Watchers() {
    static std::map<pid_t, std::function<void(int)>> watchers;
    return watchers;
}

// Async-signal-safe. waitpid settles races with another caller: only one of them gets the child.
void ReapRegisteredChildren(SocketMessageDepot& depot) {
    for (std::atomic<pid_t>& slot : gChildren) {
        const pid_t pid = slot.load();
        if (pid <= 0)
            continue;
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid_t expected = pid;
            slot.compare_exchange_strong(expected, 0);
            depot.Send(pid);
        }
    }
}

void ChildSignalHandler(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    if (SocketMessageDepot* depot = gDepot.load())
        ReapRegisteredChildren(*depot);
    errno = savedErrno;
    if (gPreviousAction.sa_flags & SA_SIGINFO) {
        if (gPreviousAction.sa_sigaction)
            gPreviousAction.sa_sigaction(signal, info, context);
    } else if (gPreviousAction.sa_handler != SIG_DFL && gPreviousAction.sa_handler != SIG_IGN) {
        gPreviousAction.sa_handler(signal);
    }
}

} // namespace

void InstallChildDiedSignalHandler() {
    if (gDepot.load())
        return;
    gDepot.store(new SocketMessageDepot(ChildDiedHandler));
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_sigaction = ChildSignalHandler;
    // Restarting: on Linux an interrupted blocking call would otherwise fail with EINTR wherever
    // the signal happens to land.
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    try {
        const int err = sigaction(SIGCHLD, &action, &gPreviousAction);
        QUARN_ASSERT(err == 0);
    } catch (...) {
        LogCurrentException();
        return;
    }
    // Children registered before now may have ended unseen.
    ReapRegisteredChildren(*gDepot.load());
}

bool RegisterChildProcess(pid_t pid) {
    if (pid <= 0)
        return false;
    // Once only: a second slot would outlive the child, and could reap another that takes its id.
    for (const std::atomic<pid_t>& slot : gChildren)
        if (slot.load() == pid)
            return true;
    for (std::atomic<pid_t>& slot : gChildren) {
        pid_t expected = 0;
        if (slot.compare_exchange_strong(expected, pid)) {
            // Its SIGCHLD may have come and gone before it was registered.
            if (SocketMessageDepot* depot = gDepot.load())
                ReapRegisteredChildren(*depot);
            return true;
        }
    }
    return false;
}

void ForgetChildProcess(pid_t pid) {
    if (pid <= 0)
        return;
    for (std::atomic<pid_t>& slot : gChildren) {
        pid_t expected = pid;
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
}

void ChildDiedHandler(int processID) {
    const auto watched = Watchers().find(pid_t(processID));
    if (watched != Watchers().end()) {
        const std::function<void(int)> watcher = std::move(watched->second);
        Watchers().erase(watched);
        if (watcher)
            watcher(processID);
    }
    if (Handler())
        Handler()(processID);
}

bool WatchChildProcess(pid_t pid, std::function<void(int processID)> watcher) {
    if (pid <= 0)
        return false;
    // Set first: registering may reap a child that has already ended, and its id then comes
    // through the depot on a later turn of the run loop.
    Watchers()[pid] = std::move(watcher);
    if (!RegisterChildProcess(pid)) {
        Watchers().erase(pid);
        return false;
    }
    return true;
}

void UnwatchChildProcess(pid_t pid) {
    Watchers().erase(pid);
}

void SetChildDiedHandler(std::function<void(int processID)> handler) {
    Handler() = std::move(handler);
}
