// The listing of a transfer window and what the user selected in it. The record's file_list is
// the model; the window's table shows it, row r showing list index r + 1. The engine edits the
// list only through the edits below, which tell the record's controller
// (TransferWindowControllerBase) what changed, so the table follows without being reloaded; a
// record without an annex has its list edited all the same.
//
// The selection: the controller's selected rows, summarised as a TransferWindowSelectionState.
// The record caches one summary (its selection field) for the many reads of menu and toolbar
// validation; the controller calls SelectionDidChange whenever its table's selection changes,
// which keeps the cache current. The record's file_list belongs to whoever made the window; a
// record without one has nothing to edit and nothing selected.
//
// Main thread only.
#pragma once

#include <set>

#include <boost/function.hpp>

#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/UpwardCalls.h"
#include "Protocols/CodedFFname.h"

class CodedFFnameList;

// List edits; indexes are list indexes (1-based). An edit whose index names no entry changes
// neither the list nor the table. The edits that change the number of entries then update the
// item-count line (UpdateItemCountText).
//
// Inserts at the sorted place; an entry equal to one already there (the same name uploaded again)
// replaces it, and the table's row is replaced too.
void InsertCodedNameSorted(const CodedFFname& entry, TransferWindow* w);
// The entries of list that file_list lacks (the merge of a refreshed listing).
void MergeCodedNames(const CodedFFnameList& list, TransferWindow* w);
// Replaces the entry at index and moves it to its sorted place (after a rename), scrolling its
// new row into view when asked.
void MoveCodedNameToSortedPlace(int index, const CodedFFname& entry, bool scroll, TransferWindow* w);
void RemoveCodedName(int index, TransferWindow* w);
// Copies the entry out; out is unchanged when there is none.
void GetCodedName(int index, CodedFFname* out, TransferWindow* w);
// The number that callers which need a row number pass on for a list index: the index itself.
int CodedNameIndexToRow(int index);
// Selects the entry's row alone, or deselects it.
void SetCodedNameSelected(bool select, int index, TransferWindow* w);
// Selects the row of the entry whose raw name is exactly name, alone, and scrolls it into view;
// nothing when there is none.
void SelectCodedNameNamed(const char* name, TransferWindow* w);
// After the kinds of file types changed: every window's list drops its cached kinds, sorts again
// and is shown again whole.
void ReloadAllListings();
// After a preference of the name order changed (FoldersFirstSorting): every window's list sorts
// again by its own descriptors and is shown again, its selection kept.
void ResortAllListings();
// The controller's selected rows; none without a controller.
std::set<int> SelectedRows(TransferWindow* w);
// A listing is (or was) shown, or the first one is being fetched from a known working folder.
bool FileListIsRefreshable(const TransferWindow* w);

// The summary of the entries at those rows (rows past the listing's end count for nothing).
TransferWindowSelectionState ComputeSelectionState(TransferWindow* w, const std::set<int>& rows);
// ComputeSelectionState of the controller's selected rows.
TransferWindowSelectionState CurrentSelectionState(TransferWindow* w);
// Both valid and alike in every other flag.
bool SelectionStatesEqual(const TransferWindowSelectionState& a, const TransferWindowSelectionState& b);
// Fills the record's cache when it is not valid; a valid cache is left alone.
void UpdateSelectionState(TransferWindow* w);
// A shortcut can be made of the selection: nothing selected (the window's folder) or one folder.
bool SelectionAllowsShortcut(TransferWindow* w);

// The controller's call on every change of its selection: updates the item-count line; stores a
// changed summary and then updates the security status (UpdateSecurityStatus); and while the preview panel
// shows and the session is not connected or idle, previews a non-empty selection that holds no folder
// (SetSelectionChangeHandlers, UpwardCalls.h).
void SelectionDidChange(TransferWindow* w);
