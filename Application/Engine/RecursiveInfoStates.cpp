// The walk of get info: the files, folders and bytes of the command's items, folders with all
// they hold, each counted item's address collected for whoever reads the totals. Folders it may
// not enter are passed over; links are never followed (listed aliases are left out, and a folder
// reached through one is left at once).
#include "Application/Engine/StateRoutines.h"

#include <string>

#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/FolderWalk.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/CommandPart.h"
#include "Application/TransferWindows/RemotePaths.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Exceptions64.h"

namespace RecursiveInfoSteps {

constexpr WalkEndings kInfoEndings{give_up_walk_and_location, end_step_fatal};

// A counted item's address, without the password.
void CollectAddress(TransferWindow* w, const std::string& path, bool folder) {
    if (!w->mAnnex)
        return;
    try {
        w->mAnnex->mUploadedItems.push_back(Deprecated::ItemAccessSpecForTransferWindowPath(
            w, path, RemoteItemSpec::kOmitPassword, folder, false));
    } catch (...) {
        LogCurrentException();
    }
}

// cur_name is a file of the level's folder. A size the listing did not give counts nothing.
void CountFile(TransferWindow* w) {
    ++w->command.info_file_count;
    if (w->command.cur_name.size > 0)
        w->command.info_byte_count += w->command.cur_name.size;
    CollectAddress(
        w, JoinRemotePath(walk_level_path(w->location), w->command.cur_name.name, GetServerType(w)), false);
}

// The totals are read by the success callback; a request that already holds a reply keeps it.
void EndOfInfo(TransferWindow* w) {
    release_walk_base(w);
    const SuspendedAppleEvent* request = SuspendedRequest(w);
    if (!request || !request->DownloadedFiles())
        run_success_callback(w);
    command_done(w, true);
}

// RINFO_START: the level's files are counted in one step; the first item that may be a folder is
// tried.
void StartStep(TransferWindow* w, PollStep&) {
    for (;;) {
        if (!next_walk_item(w)) {
            if (!leave_walk_level(w, RINFO_BACKTRACK))
                EndOfInfo(w);
            return;
        }
        if (is_url_walk_item(w->location, w->command.cur_name.name)) {
            start_url_walk_item(w, CMD_GET_INFO);
            return;
        }
        w->command.request.names->Remove(1, nullptr);
        if (!is_file_walk_item(w->command.cur_name))
            break;
        CountFile(w);
    }
    set_quarn_state(w, RINFO_TRY_CWD);
}

// RINFO_TRY_CWD: into an item that may be a folder; one closed to the user is passed over.
void TryFolderStep(TransferWindow* w, PollStep&) {
    switch (enter_walk_item(w, true, kInfoEndings)) {
    case WalkOutcome::Done:
        set_quarn_state(w, RINFO_GETTING_WD);
        return;
    case WalkOutcome::NotAFolder:
        CountFile(w);
        set_quarn_state(w, RINFO_START);
        return;
    case WalkOutcome::Refused:
        set_quarn_state(w, RINFO_START);
        return;
    case WalkOutcome::Waiting:
    case WalkOutcome::Ended:
        return;
    }
}

// RINFO_GETTING_WD: where the change led; a folder of its own is pushed and counted.
void GettingFolderStep(TransferWindow* w, PollStep& step) {
    if (read_entered_folder(w, step.text, int(sizeof step.text), kInfoEndings) != WalkOutcome::Done)
        return;
    switch (where_walk_entered(w, step.text)) {
    case EnteredFolder::Unchanged:
        CountFile(w);
        set_quarn_state(w, RINFO_START);
        return;
    case EnteredFolder::Elsewhere:
        if (refuse_to_follow(w, step.text, kInfoEndings))
            set_quarn_state(w, RINFO_BACKTRACK);
        return;
    case EnteredFolder::Child:
        break;
    }
    try {
        push_dir_stack(w, step.text);
    } catch (...) {
        give_up_walk_and_location(w, "push_dir_stack", DomainError::MacOS(ErrorCodeFromCurrentException()));
        return;
    }
    w->command.cur_name.code = kCodedFolder;
    ++w->command.info_folder_count;
    CollectAddress(w, step.text, true);
    set_quarn_state(w, RINFO_GET_LIST);
}

// RINFO_GET_LIST: the folder's items without its aliases.
void ListingStep(TransferWindow* w, PollStep& step) {
    if (list_walk_folder(w, step, RINFO_GET_LIST, false, false, kInfoEndings) == WalkOutcome::Done)
        set_quarn_state(w, RINFO_START);
}

// RINFO_BACKTRACK: back in the parent level.
void BacktrackStep(TransferWindow* w, PollStep&) {
    if (return_to_walk_level(w, RINFO_BACKTRACK, kInfoEndings) == WalkOutcome::Done)
        set_quarn_state(w, RINFO_START);
}

} // namespace RecursiveInfoSteps
