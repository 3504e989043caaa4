// This stand-in's own: makes files and folders durable on a thread of its own, so that a caller
// that writes many files does not wait for the disk after each one. A caller hands over an open
// descriptor (a finished file, or a folder whose names changed) and gets a ticket; the syncer
// takes what was handed over within a few milliseconds (at once when a caller waits) as one batch
// and flushes each of its descriptors, and nothing else: the batch's files' writes all start
// before any is waited for, so that they reach the disk together, then each file is flushed
// (its bytes and size) and each folder (its names), a few at once, so that the file system
// commits them together. Other programs' unwritten data is never waited for. The caller polls its tickets
// where it has time (Take) and waits for them where it must (Wait): what was handed over is on disk once its
// ticket says 0.
//
// One process-wide syncer (Shared), its thread started with the first descriptor and ended when
// the program ends (after every handed-over descriptor is flushed). Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/optional.hpp>

#include "Platform/FileDescriptor.h"

namespace Platform {

class FileSyncer {
public:
    typedef std::uint64_t Ticket;
    // What a flush of one handed-over descriptor does: 0 when its contents are durable, else an
    // errno; folder: the descriptor is a folder's.
    typedef std::function<int(int fd, bool folder)> SyncFunction;

    static FileSyncer& Shared();

    FileSyncer();
    // Flushes what is still handed over, then ends the thread.
    ~FileSyncer();
    FileSyncer(const FileSyncer&) = delete;
    FileSyncer& operator=(const FileSyncer&) = delete;

    // Hands the descriptor over (closed once flushed); an invalid one answers EBADF.
    Ticket Submit(FileDescriptor fd, bool folder);
    // The ticket's answer once its flush is done (0 or an errno), which is then forgotten; none
    // while it is still waiting.
    boost::optional<int> Take(Ticket ticket);
    // Blocks until the ticket's flush is done; its answer, then forgotten.
    int Wait(Ticket ticket);

    // Tests: run on the syncer's thread for each descriptor of a batch in place of its
    // flush (empty: that flush).
    void SetSyncFunction(const SyncFunction& sync);

private:
    struct Job {
        Ticket ticket;
        FileDescriptor fd;
        bool folder;
    };
    void Run();
    // The flush of a batch: each descriptor's answer, in the batch's order.
    static std::vector<int> Flush(const std::vector<Job>& batch);

    std::mutex mMutex;
    std::condition_variable mWork;
    std::condition_variable mDone;
    std::deque<Job> mQueue;
    std::map<Ticket, int> mAnswers;
    Ticket mNextTicket = 1;
    bool mStopping = false;
    int mWaiting = 0; // callers in Wait: the batch goes at once
    SyncFunction mSync;
    std::thread mThread;
};

} // namespace Platform
