#include "Platform/FileSyncer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Platform {

namespace {

// How long and to how many descriptors a batch may gather before its flush starts: each flush
// commits the file system's journal, which holds up the writers meanwhile, so few and big.
constexpr std::chrono::milliseconds kGatherTime(100);
constexpr size_t kBatchSize = 256;
// How many of a batch's flushes wait at once (this thread among them).
constexpr size_t kFlushThreads = 16;

} // namespace

std::vector<int> FileSyncer::Flush(const std::vector<Job>& batch) {
    // Each file's writes are started before any is waited for, so that the disk takes the batch's
    // bytes together; then each file waits for its own bytes and size (fdatasync), and each folder
    // for its names (fsync). Only what was handed over is written: another program's data that
    // waits for the disk is not waited for, as a flush of the whole volume would.
    for (const Job& job : batch)
        if (job.fd.Valid() && !job.folder)
            sync_file_range(job.fd.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    // The waits run side by side on a few threads: the file system answers waits that come
    // together with one commit of its journal and one flush of the disk's cache, where waits one
    // after another would cost one each.
    std::vector<int> answers(batch.size(), 0);
    std::atomic<size_t> next(0);
    const auto flush = [&] {
        for (size_t i; (i = next++) < batch.size();) {
            const Job& job = batch[i];
            if (!job.fd.Valid())
                answers[i] = EBADF;
            else if ((job.folder ? fsync(job.fd.Get()) : fdatasync(job.fd.Get())) != 0)
                answers[i] = errno;
        }
    };
    std::vector<std::thread> helpers;
    try {
        while (helpers.size() + 1 < std::min(kFlushThreads, batch.size()))
            helpers.emplace_back(flush);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the flushes wait longer, nothing more.
    }
    flush();
    for (std::thread& helper : helpers)
        helper.join();
    return answers;
}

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
            const std::vector<int> flushed = Flush(batch);
            for (size_t i = 0; i < batch.size(); ++i)
                answers.emplace_back(batch[i].ticket, flushed[i]);
        }
        batch.clear();
        lock.lock();
        for (const auto& answer : answers)
            mAnswers[answer.first] = answer.second;
        mDone.notify_all();
    }
}

} // namespace Platform
