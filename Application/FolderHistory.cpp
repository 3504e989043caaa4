#include "Application/FolderHistory.h"

#include "Application/TransferWindow.h"

void folder_history_push_unless_same(TransferWindow* w, const std::string& path) {
    if (!w->mAnnex)
        return;
    std::deque<std::string>& history = w->mAnnex->back_history;
    if (history.empty() || history.back() != path)
        history.push_back(path);
}

void folder_history_clear(TransferWindow* w) {
    if (w->mAnnex)
        w->mAnnex->back_history.clear();
}

bool folder_history_has_previous(TransferWindow* w) {
    return w->mAnnex && w->mAnnex->back_history.size() > 1;
}

boost::optional<std::string> folder_history_pop(TransferWindow* w) {
    if (!folder_history_has_previous(w))
        return boost::none;
    std::deque<std::string>& history = w->mAnnex->back_history;
    history.pop_back();
    std::string previous = history.back();
    history.pop_back();
    return previous;
}
