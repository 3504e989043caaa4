// A window's queue of transfer items (TransferSpec.h), first to be done at the front, with the
// counters that the progress display reads. The counters change only by Recount; adding,
// removing and pruning leave them as they are. Main thread only.
#pragma once

#include <deque>

#include <boost/shared_ptr.hpp>

#include "Application/Status/TransferSpec.h"

class TransferPreflight {
public:
    TransferPreflight() = default;

    void PushBack(const TransferSpecPtr& item) { mItems.push_back(item); }
    // Just before the last item, which stays last. The queue must not be empty: on an empty queue
    // the failed assertion is logged and nothing changes.
    void InsertBeforeLast(const TransferSpecPtr& item);
    // The first item, removed; empty when the queue is.
    boost::shared_ptr<TransferSpec> PopFront();
    // The last item, left in place; empty when the queue is.
    boost::shared_ptr<TransferSpec> Back() const;
    // The item index places from the front (0: the one PopFront gives next), left in place; empty
    // when there is none.
    boost::shared_ptr<TransferSpec> At(int index) const;

    int GetItemCount() const { return int(mItems.size()); }
    SInt32 GetFileCount() const { return mFileCount; }
    SInt64 GetByteCount() const { return mByteCount; }
    SInt32 GetFolderCount() const { return mFolderCount; }
    SInt32 GetStrayFileCount() const { return mStrayFileCount; }
    SInt32 GetStrayFolderCount() const { return mStrayFolderCount; }

    // Counts every queued item afresh: files still to transfer and their bytes, opening folder
    // entries, stray files and stray folders.
    void Recount();
    // Removes each folder that holds nothing to transfer (only up-to-date files, or folders
    // removed this way) unless its opening entry is marked to be made or kept.
    void PruneEmptyFolders();

private:
    std::deque<TransferSpecPtr> mItems;
    SInt32 mFileCount = 0;
    SInt32 mFolderCount = 0;
    SInt64 mByteCount = 0;
    SInt32 mStrayFileCount = 0;
    SInt32 mStrayFolderCount = 0;
};
