#include "Application/TransferWindows/TransferWindowListing.h"

#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindowControllerBase.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Application/TransferWindows/TransferWindowTitles.h"
#include "Protocols/CodedFFnameList.h"

namespace {

SelectionChangeHandlers sSelectionChangeHandlers;

TransferWindowControllerBase* ControllerOf(const TransferWindow* w) {
    return w->mAnnex ? w->mAnnex->controller.get() : nullptr;
}

} // namespace

void InsertCodedNameSorted(const CodedFFname& entry, TransferWindow* w) {
    if (!w->location.file_list)
        return;
    CodedFFnameList& list = *w->location.file_list;
    const int countBefore = list.Count();
    const int index = list.InsertSorted(entry);
    if (TransferWindowControllerBase* controller = ControllerOf(w)) {
        if (list.Count() == countBefore) {
            // It replaced the equal entry at index: the row stays, with new contents.
            controller->RemoveCodedNameAtIndex(index - 1);
            controller->InsertCodedNameAtIndex(index - 1);
        } else {
            controller->InsertCodedNamesAtIndexes({index - 1});
        }
    }
    UpdateItemCountText(w);
}

void MergeCodedNames(const CodedFFnameList& other, TransferWindow* w) {
    if (!w->location.file_list)
        return;
    const std::set<int> rows = w->location.file_list->Merge(other);
    if (TransferWindowControllerBase* controller = ControllerOf(w))
        controller->InsertCodedNamesAtIndexes(rows);
    UpdateItemCountText(w);
}

void MoveCodedNameToSortedPlace(int index, const CodedFFname& entry, bool scroll, TransferWindow* w) {
    if (!w->location.file_list)
        return;
    const int moved = w->location.file_list->Replace(index, entry);
    if (moved < 1)
        return;
    if (TransferWindowControllerBase* controller = ControllerOf(w)) {
        controller->RemoveCodedNameAtIndex(index - 1);
        controller->InsertCodedNameAtIndex(moved - 1);
        if (scroll)
            controller->ScrollCodedNameToVisible(moved - 1);
    }
}

void RemoveCodedName(int index, TransferWindow* w) {
    if (!w->location.file_list || !w->location.file_list->Remove(index, nullptr))
        return;
    if (TransferWindowControllerBase* controller = ControllerOf(w))
        controller->RemoveCodedNameAtIndex(index - 1);
    UpdateItemCountText(w);
}

void GetCodedName(int index, CodedFFname* out, TransferWindow* w) {
    if (w->location.file_list)
        w->location.file_list->Get(index, out);
}

int CodedNameIndexToRow(int index) {
    return index;
}

void SetCodedNameSelected(bool select, int index, TransferWindow* w) {
    TransferWindowControllerBase* controller = ControllerOf(w);
    if (!controller)
        return;
    if (select)
        controller->SelectCodedNameAtIndex(index - 1, false);
    else
        controller->DeselectCodedNameAtIndex(index - 1);
}

void SelectCodedNameNamed(const char* name, TransferWindow* w) {
    TransferWindowControllerBase* controller = ControllerOf(w);
    if (!controller || !w->location.file_list)
        return;
    const int index = w->location.file_list->Find(name, true);
    if (index <= 0)
        return;
    controller->SelectCodedNameAtIndex(index - 1, false);
    controller->ScrollCodedNameToVisible(index - 1);
}

void ReloadAllListings() {
    FindTransferWindow([](TransferWindow* w) {
        if (TransferWindowControllerBase* controller = ControllerOf(w)) {
            if (w->location.file_list)
                w->location.file_list->ResetKinds();
            controller->ReloadCodedNames();
        }
        return false;
    });
}

void ResortAllListings() {
    FindTransferWindow([](TransferWindow* w) {
        if (TransferWindowControllerBase* controller = ControllerOf(w)) {
            if (w->location.file_list)
                w->location.file_list->SetSortDescriptors(
                    CodedItemSortDescriptors(w->location.file_list->SortDescriptors()));
            controller->ReloadCodedNames();
        }
        return false;
    });
}

std::set<int> SelectedRows(TransferWindow* w) {
    const TransferWindowControllerBase* controller = ControllerOf(w);
    return controller ? controller->SelectedCodedNameIndexes() : std::set<int>();
}

bool FileListIsRefreshable(const TransferWindow* w) {
    return w->location.file_list_valid || w->location.file_list_was_valid ||
           (w->quarn_state == GETTING_LIST && w->location.work_dir_valid);
}

TransferWindowSelectionState ComputeSelectionState(TransferWindow* w, const std::set<int>& rows) {
    TransferWindowSelectionState state;
    state.valid = true;
    int count = 0;
    CodedFFname entry;
    for (int row : rows) {
        if (!w->location.file_list || !w->location.file_list->Get(row + 1, &entry))
            continue;
        ++count;
        state.has_folder |= entry.code == kCodedFolder;
        state.has_file |= entry.code == kCodedFile;
        state.has_alias |= entry.code == kCodedAlias;
        state.has_non_folder |= entry.code != kCodedFolder;
        state.has_non_file |= entry.code != kCodedFile;
    }
    state.no_folder = !state.has_folder;
    state.no_file = !state.has_file;
    state.non_empty = count > 0;
    state.several = count > 1;
    return state;
}

TransferWindowSelectionState CurrentSelectionState(TransferWindow* w) {
    return ComputeSelectionState(w, SelectedRows(w));
}

bool SelectionStatesEqual(const TransferWindowSelectionState& a, const TransferWindowSelectionState& b) {
    return a.valid && b.valid && a.has_folder == b.has_folder && a.has_file == b.has_file &&
           a.has_alias == b.has_alias && a.has_non_folder == b.has_non_folder &&
           a.has_non_file == b.has_non_file && a.no_folder == b.no_folder && a.no_file == b.no_file &&
           a.non_empty == b.non_empty && a.several == b.several;
}

void UpdateSelectionState(TransferWindow* w) {
    if (!w->location.selection.valid)
        w->location.selection = CurrentSelectionState(w);
}

bool SelectionAllowsShortcut(TransferWindow* w) {
    UpdateSelectionState(w);
    if (!w->location.selection.non_empty)
        return true;
    if (w->location.selection.several)
        return false;
    return w->location.selection.has_folder;
}

void SetSelectionChangeHandlers(const SelectionChangeHandlers& handlers) {
    sSelectionChangeHandlers = handlers;
}

void SelectionDidChange(TransferWindow* w) {
    UpdateItemCountText(w);
    const TransferWindowSelectionState current = CurrentSelectionState(w);
    if (!SelectionStatesEqual(current, w->location.selection)) {
        w->location.selection = current;
        UpdateSecurityStatus(w);
    }
    const SelectionChangeHandlers& handlers = sSelectionChangeHandlers;
    const bool quiet =
        w->quarn_state == NOT_CONNECTED || w->quarn_state == IDLE_DISC || w->quarn_state == IDLE;
    if (handlers.previewPanelShowing && handlers.previewSelection && handlers.previewPanelShowing() &&
        quiet && current.non_empty && current.no_folder)
        handlers.previewSelection(w);
}
