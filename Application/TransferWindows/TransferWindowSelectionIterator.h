// Walks the entries of a transfer window's listing that were selected when the iterator was made.
// The iterator copies those entries and their list indexes at construction, so entries inserted
// into or removed from the record's file_list afterwards change nothing it hands out. Table row r
// is list index r + 1; rows past the end of the listing are skipped.
//
// Main thread only: the constructors ask the record's controller for its selected rows.
#pragma once

#include <set>
#include <vector>

#include "Protocols/CodedFFnameList.h"

struct TransferWindow;

class TransferWindowSelectionIterator {
public:
    // selectedOnly: the controller's selected rows (none without a controller); else every
    // entry of file_list, list indexes 1 to its count.
    TransferWindowSelectionIterator(TransferWindow* w, bool selectedOnly);
    // The given rows.
    TransferWindowSelectionIterator(TransferWindow* w, const std::set<int>& rows);

    // False once every entry was handed out; else fills whichever of index (the entry's list
    // index when the iterator was made) and entry are given, and moves on.
    bool Next(int* index, CodedFFname* entry);

private:
    void TakeRows(TransferWindow* w, const std::set<int>& rows);

    CodedFFnameList mEntries;
    std::vector<int> mIndexes; // mIndexes[i - 1] is the list index of entry i
    int mNext = 1;
};
