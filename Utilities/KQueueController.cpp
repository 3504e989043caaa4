#include "Utilities/KQueueController.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "Platform/TimerController.h"
#include "Utilities/Exceptions64.h"

namespace {

constexpr uint32_t kFileEvents = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// A file that takes the watched name: how editors that save by renaming a new file over the old
// one are seen, and the cue to move the file watch to it.
constexpr uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

KQueueMonitoredItem::KQueueMonitoredItem(int fd, const std::string& path, std::function<void()> callback)
    : mFD(fd), mPath(path), mCallback(std::move(callback)), mName(NameOf(path)) {}

bool KQueueMonitoredItem::TakeChanges() {
    bool changed = false;
    bool rearm = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t length = read(mFD, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR)
            continue;
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= length;) {
            inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof event);
            const char* name = buffer + offset + sizeof(inotify_event);
            offset += sizeof(inotify_event) + event.len;
            if (event.mask & IN_Q_OVERFLOW) {
                // Events were lost: assume the worst.
                changed = rearm = true;
            } else if (event.wd == mFolderWatch && mFolderWatch >= 0) {
                if (event.mask & IN_IGNORED)
                    mFolderWatch = -1;
                else if (event.len > 0 && mName == name && (event.mask & (IN_CREATE | IN_MOVED_TO)))
                    changed = rearm = true;
            } else if (event.mask & kFileEvents) {
                // From the current file watch, or a replaced file's last words.
                changed = true;
            }
        }
    }
    if (rearm) {
        const int watch = inotify_add_watch(mFD, mPath.c_str(), kFileEvents);
        if (watch >= 0 && watch != mFileWatch) {
            // The replaced file may still exist under another name; it is no longer ours.
            if (mFileWatch >= 0)
                inotify_rm_watch(mFD, mFileWatch);
            mFileWatch = watch;
        }
    }
    return changed;
}

Utilities::required_ptr<KQueueController> KQueueController::Instance() {
    // Never destroyed: the main run loop's timer polls it for as long as the process runs.
    static const auto* const instance = new Utilities::required_ptr<KQueueController>(new KQueueController);
    return *instance;
}

KQueueController::KQueueController() : mQueueFD(epoll_create1(EPOLL_CLOEXEC)) {
    QUARN_ASSERT(mQueueFD != -1);
    mTimer = Platform::TimerController::InitWithInterval(1.0, [this] { Poll(); });
}

KQueueController::~KQueueController() {
    if (mTimer)
        mTimer->Stop();
    for (const auto& item : mItems)
        close(item->mFD);
    close(mQueueFD);
}

void KQueueController::StartMonitoring(const Utilities::FileRef& file, std::function<void()> callback) {
    const std::string path = file.GetPath();
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const int fileWatch = fd >= 0 ? inotify_add_watch(fd, path.c_str(), kFileEvents) : -1;
    if (fileWatch < 0 && fd >= 0) {
        close(fd);
        fd = -1;
    }
    QUARN_ASSERT(fd >= 0);

    Utilities::required_ptr<KQueueMonitoredItem> item(new KQueueMonitoredItem(fd, path, std::move(callback)));
    item->mFileWatch = fileWatch;
    // Without the folder (one that cannot be read) the file is still watched; only a new file
    // taking its name goes unseen.
    if (!item->mName.empty())
        item->mFolderWatch = inotify_add_watch(fd, FolderOf(path).c_str(), kFolderEvents);
    mItems.push_back(item);

    epoll_event registration{};
    registration.events = EPOLLIN;
    registration.data.fd = fd;
    epoll_ctl(mQueueFD, EPOLL_CTL_ADD, fd, &registration);
}

void KQueueController::StopMonitoring(const Utilities::FileRef& file) {
    StopMonitoring(file.GetPath());
}

void KQueueController::StopMonitoring(const std::string& path) {
    const auto iter =
        std::find_if(mItems.begin(), mItems.end(), [&](const auto& item) { return item->mPath == path; });
    if (iter == mItems.end())
        return;
    // Closing the descriptor takes it out of the queue as well.
    QUARN_ASSERT(close((*iter)->mFD) == 0);
    mItems.erase(iter);
}

void KQueueController::Poll() {
    // One take per poll, of every descriptor ready now: a file written without pause must not
    // hold the main thread here; what comes later is taken a second later.
    std::vector<epoll_event> events(std::max<size_t>(mItems.size(), 1));
    int count;
    do
        count = epoll_wait(mQueueFD, events.data(), int(events.size()), 0);
    while (count < 0 && errno == EINTR);
    for (int i = 0; i < count; ++i) {
        // Afresh for each event: an earlier callback may have changed the list. A descriptor
        // closed since is gone; one reused by a new item has nothing to read yet, or its own.
        const int fd = events[i].data.fd;
        const auto iter =
            std::find_if(mItems.begin(), mItems.end(), [&](const auto& item) { return item->mFD == fd; });
        if (iter == mItems.end())
            continue;
        const Utilities::required_ptr<KQueueMonitoredItem> item = *iter; // alive while its callback runs
        if (item->TakeChanges() && item->mCallback)
            item->mCallback();
    }
}
