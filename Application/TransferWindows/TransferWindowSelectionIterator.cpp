#include "Application/TransferWindows/TransferWindowSelectionIterator.h"

#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowControllerBase.h"

TransferWindowSelectionIterator::TransferWindowSelectionIterator(TransferWindow* w, bool selectedOnly) {
    if (selectedOnly) {
        if (w->mAnnex && w->mAnnex->controller)
            TakeRows(w, w->mAnnex->controller->SelectedCodedNameIndexes());
        return;
    }
    if (!w->location.file_list)
        return;
    CodedFFname entry;
    for (int index = 1; index <= w->location.file_list->Count(); ++index)
        if (w->location.file_list->Get(index, &entry)) {
            mEntries.Append(entry);
            mIndexes.push_back(index);
        }
}

TransferWindowSelectionIterator::TransferWindowSelectionIterator(TransferWindow* w,
                                                                 const std::set<int>& rows) {
    TakeRows(w, rows);
}

void TransferWindowSelectionIterator::TakeRows(TransferWindow* w, const std::set<int>& rows) {
    if (!w->location.file_list)
        return;
    CodedFFname entry;
    for (int row : rows)
        if (w->location.file_list->Get(row + 1, &entry)) {
            mEntries.Append(entry);
            mIndexes.push_back(row + 1);
        }
}

bool TransferWindowSelectionIterator::Next(int* index, CodedFFname* entry) {
    if (mNext > mEntries.Count())
        return false;
    if (index)
        *index = mIndexes[size_t(mNext - 1)];
    if (entry)
        mEntries.Get(mNext, entry);
    ++mNext;
    return true;
}
