// Stands in for a serial operation queue (an operation queue of width 1): one thread of its own
// that runs the operations added to it, one at a time, in the order they were added.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Platform {

class OperationQueue {
public:
    using Operation = std::function<void()>;

    // The thread starts with the first operation. A queue made with a name gives its thread
    // that name, for the debugger.
    explicit OperationQueue(std::string name = std::string());
    // Waits for the operations already added, then ends the thread.
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    // Any thread. An exception that leaves an operation is dropped: operations catch their own.
    void AddOperation(Operation operation);

    // Blocks until every operation added so far has finished. Called on the queue's own thread
    // (from inside an operation) it returns at once, since it could never finish waiting.
    void WaitUntilAllOperationsAreFinished();

    // True on the queue's own thread.
    bool IsCurrent() const;

private:
    void Main();

    std::string mName;
    mutable std::mutex mMutex;
    std::condition_variable mWake;
    std::condition_variable mIdle;
    std::deque<Operation> mOperations;
    bool mRunning = false; // an operation is being run
    bool mStopping = false;
    std::thread mThread;
    std::thread::id mThreadID;
};

} // namespace Platform
