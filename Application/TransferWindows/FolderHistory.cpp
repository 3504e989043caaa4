#include "Application/TransferWindows/FolderHistory.h"

#include "Application/TransferWindows/TransferWindow.h"
#include "Utilities/Exceptions64.h"

void folder_history_push_unless_same(FolderHistory& history, const std::string& path) {
    if (history.empty() || history.front() != path)
        folder_history_push(history, path);
}

void folder_history_push(FolderHistory& history, const std::string& path) {
    history.push_front(path);
}

bool folder_history_has_entries(const FolderHistory& history) {
    return !history.empty();
}

std::string folder_history_front(const FolderHistory& history) {
    QUARN_ASSERT(!history.empty());
    return history.front();
}

std::string folder_history_previous(const FolderHistory& history) {
    QUARN_ASSERT(history.size() > 1);
    return history[1];
}

std::string folder_history_pop(FolderHistory& history) {
    QUARN_ASSERT(history.size() > 1);
    history.pop_front();
    std::string previous = history.front();
    history.pop_front();
    return previous;
}

void folder_history_clear(FolderHistory& history) {
    history.clear();
}

FolderHistory* BackHistory(TransferWindow* w) {
    return w && w->mAnnex ? &w->mAnnex->back_history : nullptr;
}

void folder_history_push_unless_same(TransferWindow* w, const std::string& path) {
    if (FolderHistory* history = BackHistory(w))
        folder_history_push_unless_same(*history, path);
}

void folder_history_clear(TransferWindow* w) {
    if (FolderHistory* history = BackHistory(w))
        folder_history_clear(*history);
}

bool CanGoBack(TransferWindow* w) {
    const FolderHistory* history = BackHistory(w);
    return history && history->size() > 1;
}

void UpdateFolderPopUp(TransferWindow*) {}

void UpdateParentFolderItem(TransferWindow*) {}
