/*
 * Callers push operations under mMutex, and one worker thread, started by the first push, pops and
 * runs them with the mutex released. mWake tells the worker of new work or of stopping; mIdle
 * tells waiters that the queue is empty and nothing runs.
 */
#include "Platform/OperationQueue.h"

#include <pthread.h>

namespace Platform {

OperationQueue::OperationQueue(std::string name) : mName(std::move(name)) {}

OperationQueue::~OperationQueue() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStopping = true;
    }
    mWake.notify_all();
    if (mThread.joinable()) {
        if (IsCurrent())
            mThread.detach();
        else
            mThread.join();
    }
}

void OperationQueue::AddOperation(Operation operation) {
    std::lock_guard<std::mutex> lock(mMutex);
    mOperations.push_back(std::move(operation));
    if (!mThread.joinable()) {
        // The new thread blocks on mMutex until this call returns, so mThreadID is set before an
        // operation can ask IsCurrent.
        mThread = std::thread([this] { Main(); });
        mThreadID = mThread.get_id();
    }
    mWake.notify_one();
}

void OperationQueue::WaitUntilAllOperationsAreFinished() {
    if (IsCurrent())
        return;
    std::unique_lock<std::mutex> lock(mMutex);
    mIdle.wait(lock, [this] { return mOperations.empty() && !mRunning; });
}

bool OperationQueue::IsCurrent() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mThread.joinable() && std::this_thread::get_id() == mThreadID;
}

void OperationQueue::Main() {
    if (!mName.empty())
        pthread_setname_np(pthread_self(), mName.substr(0, 15).c_str());
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mWake.wait(lock, [this] { return mStopping || !mOperations.empty(); });
        // Empty here means stopping: operations still queued are run first.
        if (mOperations.empty())
            return;
        Operation operation = std::move(mOperations.front());
        mOperations.pop_front();
        mRunning = true;
        lock.unlock();
        try {
            operation();
        } catch (...) {
        }
        // Captured objects are destroyed with the mutex released, and before waiters are told the
        // work is done.
        operation = nullptr;
        lock.lock();
        mRunning = false;
        if (mOperations.empty())
            mIdle.notify_all();
    }
}

} // namespace Platform
