#include "Application/Status/TransferPreflight.h"

#include "Utilities/Exceptions64.h"

void TransferPreflight::InsertBeforeLast(const TransferSpecPtr& item) {
    try {
        QUARN_ASSERT(!mItems.empty());
        mItems.insert(mItems.end() - 1, item);
    } catch (...) {
        LogCurrentException();
    }
}

boost::shared_ptr<TransferSpec> TransferPreflight::PopFront() {
    if (mItems.empty())
        return boost::shared_ptr<TransferSpec>();
    boost::shared_ptr<TransferSpec> front = mItems.front().get_shared();
    mItems.pop_front();
    return front;
}

boost::shared_ptr<TransferSpec> TransferPreflight::Back() const {
    return mItems.empty() ? boost::shared_ptr<TransferSpec>() : mItems.back().get_shared();
}

boost::shared_ptr<TransferSpec> TransferPreflight::At(int index) const {
    return index >= 0 && size_t(index) < mItems.size() ? mItems[size_t(index)].get_shared()
                                                       : boost::shared_ptr<TransferSpec>();
}

void TransferPreflight::Recount() {
    mFileCount = mFolderCount = mStrayFileCount = mStrayFolderCount = 0;
    mByteCount = 0;
    for (const TransferSpecPtr& item : mItems) {
        if (item->IsStrayFile())
            ++mStrayFileCount;
        else if (item->IsStrayFolder())
            ++mStrayFolderCount;
        else if (item->IsFolderStart())
            ++mFolderCount;
        else if (item->IsFolderEnd() || item->IsUpToDateFile())
            continue;
        else {
            ++mFileCount;
            mByteCount += item->GetSize();
        }
    }
}

void TransferPreflight::PruneEmptyFolders() {
    std::deque<TransferSpecPtr> result;
    for (const TransferSpecPtr& item : mItems) {
        if (!item->IsFolderEnd()) {
            result.push_back(item);
            continue;
        }
        // The last entry that is not an up-to-date file: when it opens this folder unmarked, the
        // folder holds nothing to do.
        auto last = result.end();
        while (last != result.begin() && (*(last - 1))->IsUpToDateFile())
            --last;
        if (last != result.begin()) {
            const TransferSpec& opening = **(last - 1);
            if (opening.IsFolderStart() && !opening.IsFolderStartToCreate() &&
                !opening.IsFolderStartToKeep()) {
                result.erase(last - 1, result.end());
                continue;
            }
        }
        result.push_back(item);
    }
    mItems.swap(result);
}
