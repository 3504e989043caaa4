#include "Platform/FileSyncer.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Platform {

namespace {

// How long and to how many descriptors a batch may gather before its flush starts: each flush
// commits the file system's journal, which holds up the writers meanwhile, so few and big.
constexpr std::chrono::milliseconds kGatherTime(100);
constexpr size_t kBatchSize = 256;

} // namespace

FileSyncer& FileSyncer::Shared() {
    static FileSyncer syncer;
    return syncer;
}

FileSyncer::FileSyncer() = default;

FileSyncer::~FileSyncer() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mWork.notify_all();
    if (mThread.joinable())
        mThread.join();
}

FileSyncer::Ticket FileSyncer::Submit(FileDescriptor fd, bool folder) {
    Ticket ticket;
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        ticket = mNextTicket++;
        mQueue.push_back(Job{ticket, std::move(fd), folder});
        wake = mQueue.size() == 1 || mQueue.size() == kBatchSize;
        if (!mThread.joinable())
            mThread = std::thread([this] { Run(); });
    }
    // Only the first of a batch and the one that fills it wake the thread; the rest join the
    // batch it gathers.
    if (wake)
        mWork.notify_one();
    return ticket;
}

boost::optional<int> FileSyncer::Take(Ticket ticket) {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mAnswers.find(ticket);
    if (found == mAnswers.end())
        return boost::none;
    const int answer = found->second;
    mAnswers.erase(found);
    return answer;
}

int FileSyncer::Wait(Ticket ticket) {
    std::unique_lock<std::mutex> lock(mMutex);
    ++mWaiting;
    mWork.notify_all();
    mDone.wait(lock, [&] { return mAnswers.count(ticket) != 0; });
    --mWaiting;
    const int answer = mAnswers[ticket];
    mAnswers.erase(ticket);
    return answer;
}

void FileSyncer::SetSyncFunction(const SyncFunction& sync) {
    std::lock_guard<std::mutex> lock(mMutex);
    mSync = sync;
}

void FileSyncer::Run() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mWork.wait(lock, [&] { return mStopping || !mQueue.empty(); });
        if (mQueue.empty())
            return;
        // A batch gathers for a moment, so that the files of a walk share one flush, unless
        // someone waits for it.
        const auto gathered = std::chrono::steady_clock::now() + kGatherTime;
        mWork.wait_until(lock, gathered,
                         [&] { return mStopping || mWaiting > 0 || mQueue.size() >= kBatchSize; });
        std::vector<Job> batch(std::make_move_iterator(mQueue.begin()),
                               std::make_move_iterator(mQueue.end()));
        mQueue.clear();
        const SyncFunction sync = mSync;
        lock.unlock();
        std::vector<std::pair<Ticket, int>> answers;
        answers.reserve(batch.size());
        if (sync) {
            for (const Job& job : batch)
                answers.emplace_back(job.ticket, job.fd.Valid() ? sync(job.fd.Get(), job.folder) : EBADF);
        } else {
            // One flush of each volume the batch touches: its files' bytes and its folders' names
            // are all on disk when it returns. A flush of each file instead would cost a flush of
            // the disk's cache each, even with nothing left to write.
            std::map<dev_t, int> flushed;
            for (const Job& job : batch) {
                struct stat st;
                if (!job.fd.Valid() || fstat(job.fd.Get(), &st) != 0) {
                    answers.emplace_back(job.ticket, job.fd.Valid() ? errno : EBADF);
                    continue;
                }
                auto found = flushed.find(st.st_dev);
                if (found == flushed.end())
                    found = flushed.emplace(st.st_dev, syncfs(job.fd.Get()) == 0 ? 0 : errno).first;
                answers.emplace_back(job.ticket, found->second);
            }
        }
        batch.clear();
        lock.lock();
        for (const auto& answer : answers)
            mAnswers[answer.first] = answer.second;
        mDone.notify_all();
    }
}

} // namespace Platform
