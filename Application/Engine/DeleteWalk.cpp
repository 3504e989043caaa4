#include "Application/Engine/DeleteWalk.h"

#include <stdexcept>
#include <string>

#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/FolderWalk.h"
#include "Application/Engine/RetryStates.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Engine/StateRoutines.h"
#include "Application/TransferWindows/CommandPart.h"
#include "Application/TransferWindows/LocationPart.h"
#include "Application/TransferWindows/RetryPart.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTPErrors.h"
#include "Protocols/SFTPErrors.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Transcript.h"

namespace DeleteWalkSteps {

const DeleteWalkFamily* const kFamilies[] = {&kDeleteCommandWalk, &kUploadStrayWalk,
                                             &kServerToServerStrayWalk};

bool IsStateOf(const DeleteWalkFamily& family, short state) {
    for (const QuarnState own : {family.start, family.try_cwd, family.getting_wd, family.get_list,
                                 family.deleting, family.backtrack})
        if (own == state)
            return true;
    return false;
}

// The family whose state the window is in: the steps below run only in those states.
const DeleteWalkFamily& FamilyOf(const TransferWindow* w) {
    for (const DeleteWalkFamily* family : kFamilies)
        if (IsStateOf(*family, w->quarn_state))
            return *family;
    throw std::logic_error("the delete walk runs in a state of no family");
}

WalkEndings EndingsOf(const DeleteWalkFamily& family) {
    return WalkEndings{family.give_up, family.fatal};
}

// cur_name is no folder after all: it goes as a file.
void DeleteAsItem(TransferWindow* w, const DeleteWalkFamily& family) {
    if (w->command.cur_name.code == kCodedFolder)
        w->command.cur_name.code = kCodedFile;
    set_quarn_state(w, family.deleting);
}

// START: the level's next item; at the level's end the walk goes back up, at the base's end it is
// over.
void StartStep(TransferWindow* w, PollStep&) {
    const DeleteWalkFamily& family = FamilyOf(w);
    if (!next_walk_item(w)) {
        if (!leave_walk_level(w, family.backtrack))
            family.walk_done(w);
        return;
    }
    if (family.url_items && is_url_walk_item(w->location, w->command.cur_name.name)) {
        start_url_walk_item(w, CMD_DELETE);
        return;
    }
    w->command.request.names->Remove(1, nullptr);
    const bool item = is_file_walk_item(w->command.cur_name) || w->command.cur_name.code == kCodedAlias;
    set_quarn_state(w, item ? family.deleting : family.try_cwd);
}

// TRY_CWD: into an item that may be a folder.
void TryFolderStep(TransferWindow* w, PollStep&) {
    const DeleteWalkFamily& family = FamilyOf(w);
    switch (enter_walk_item(w, false, EndingsOf(family))) {
    case WalkOutcome::Done:
        set_quarn_state(w, family.getting_wd);
        return;
    case WalkOutcome::NotAFolder:
        DeleteAsItem(w, family);
        return;
    case WalkOutcome::Refused:
    case WalkOutcome::Waiting:
    case WalkOutcome::Ended:
        return;
    }
}

// GETTING_WD: where the change led. The folder's own level is pushed and the folder kept as item
// 1 of its parent's list, to be removed once emptied.
void GettingFolderStep(TransferWindow* w, PollStep& step) {
    const DeleteWalkFamily& family = FamilyOf(w);
    if (read_entered_folder(w, step.text, int(sizeof step.text), EndingsOf(family)) != WalkOutcome::Done)
        return;
    switch (where_walk_entered(w, step.text)) {
    case EnteredFolder::Unchanged:
        DeleteAsItem(w, family);
        return;
    case EnteredFolder::Elsewhere:
        // Deleted as the link it is, from the level's folder.
        if (!refuse_to_follow(w, step.text, EndingsOf(family)))
            return;
        w->command.cur_name.code = kCodedAlias;
        w->command.request.names->Insert(1, w->command.cur_name);
        set_quarn_state(w, family.backtrack);
        return;
    case EnteredFolder::Child:
        break;
    }
    try {
        push_dir_stack(w, step.text);
        w->command.cur_name.code = kCodedFolder;
        w->location.dir_stack[w->location.dir_stack_top - 1].list->Insert(1, w->command.cur_name);
    } catch (...) {
        family.give_up(w, "push_dir_stack", DomainError::MacOS(ErrorCodeFromCurrentException()));
        return;
    }
    set_quarn_state(w, family.get_list);
}

// GET_LIST: the folder's items, aliases among them (they are deleted as items). A listing taken
// from the server's error reply may not hold everything in the folder, which could then not be
// removed as emptied: the walk deletes nothing of it.
void ListingStep(TransferWindow* w, PollStep& step) {
    const DeleteWalkFamily& family = FamilyOf(w);
    if (list_walk_folder(w, step, family.get_list, true, false, EndingsOf(family)) != WalkOutcome::Done)
        return;
    if (w->command.request.names->FromErrorReply()) {
        tprintf("The listing of %s ended with the server's error reply: what the folder holds is not known, "
                "so nothing of it is deleted\n",
                walk_level_path(w->location));
        family.give_up(w, "ftp_list", kFTPReplyError);
        return;
    }
    set_quarn_state(w, family.start);
}

bool NoSuchItem(const DomainError& result) {
    return is_kind(result, ErrorKind::NoSuchItem);
}

// DELETING: one item, or one emptied folder. An item missing while a retry of its deletion is under
// way was deleted by the attempt that failed. Missing at the first attempt, it is missing: trying
// again would only tell the same, and the retry would count it as deleted.
void DeletingStep(TransferWindow* w, PollStep&) {
    const DeleteWalkFamily& family = FamilyOf(w);
    DomainError result = delete_current_item(w, w->command.cur_name.code == kCodedFolder);
    if (result.IsPending())
        return;
    const bool retrying =
        w->retry.retry_active && w->retry.retry_count > 0 && w->retry.retry_state == family.deleting;
    if (NoSuchItem(result) && retrying) {
        tprintf("%s is gone: the attempt that failed deleted it\n", w->command.cur_name.name);
        result = kNoError;
    }
    if (!result) {
        w->retry.retry_active = false;
        forget_deleted_item(w);
        set_quarn_state(w, family.start);
        return;
    }
    log_step_failure(w, "ftp_delete or ftp_rmdir", result);
    // A name refused before any call is refused again on every try.
    if (!NoSuchItem(result) && result != kCommandArgumentError &&
        retry_failed_operation(w, result, family.deleting, false, false, false, false)) {
        tprintf("Error deleting, will retry (attempt #%d)\n", int(w->retry.retry_count));
        return;
    }
    family.give_up(w, nullptr, result);
}

// BACKTRACK: back in the parent level, whose item 1 is the folder just emptied (or the link not
// followed), deleted next.
void BacktrackStep(TransferWindow* w, PollStep&) {
    const DeleteWalkFamily& family = FamilyOf(w);
    if (return_to_walk_level(w, family.backtrack, EndingsOf(family)) != WalkOutcome::Done)
        return;
    if (!w->command.request.names->Remove(1, &w->command.cur_name)) {
        set_quarn_state(w, family.start);
        return;
    }
    set_quarn_state(w, family.deleting);
}

} // namespace DeleteWalkSteps

void begin_stray_deletion(TransferWindow* w, QuarnState start) {
    const std::string path = walk_level_path(w->location);
    push_dir_stack(w, path.c_str());
    try {
        w->command.request.names->Append(w->command.cur_name);
    } catch (...) {
        pop_dir_stack(w);
        throw;
    }
    w->location.dir_stack_base = w->location.dir_stack_top;
    set_quarn_state(w, start);
}

void end_stray_deletion(TransferWindow* w) {
    pop_dir_stack(w);
    w->location.dir_stack_base = 0;
}
