#include "Application/Engine/StrayDoubts.h"

#include <algorithm>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/FolderWalk.h"
#include "Application/Engine/LocalStrays.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Engine/StateRoutines.h"
#include "Application/Engine/TaskNotification.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/GFTP.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/Localize.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

StrayDoubts* DoubtsOf(const TransferWindow* w) {
    return w->mAnnex ? w->mAnnex->mStrayDoubts.get() : nullptr;
}

void Forget(TransferWindow* w) {
    if (w->mAnnex)
        w->mAnnex->mStrayDoubts.reset();
}

// A new doubted folder of the run; null without an annex, where nothing can wait for the user and
// the strays are simply kept.
StrayDoubts::Folder* NewFolder(TransferWindow* w, const std::string& where) {
    if (!w->mAnnex) {
        tprintf("The strays of %s are kept: one side lists nothing there while the other holds items\n",
                where.c_str());
        return nullptr;
    }
    if (!w->mAnnex->mStrayDoubts)
        w->mAnnex->mStrayDoubts = std::make_shared<StrayDoubts>();
    StrayDoubts& doubts = *w->mAnnex->mStrayDoubts;
    // A folder listed again (a retry, a counting pass that resumes) is named once, with its last
    // strays.
    doubts.folders.erase(
        std::remove_if(doubts.folders.begin(), doubts.folders.end(),
                       [&](const StrayDoubts::Folder& folder) { return folder.where == where; }),
        doubts.folders.end());
    doubts.folders.emplace_back();
    doubts.folders.back().where = where;
    tprintf("The strays of %s wait for the user's answer at the end of the run: one side lists nothing there "
            "while the other holds items\n",
            where.c_str());
    return &doubts.folders.back();
}

std::string FolderList(const StrayDoubts& doubts) {
    std::string list;
    for (const StrayDoubts::Folder& folder : doubts.folders)
        list += (list.empty() ? "" : "\n") + folder.where;
    return list;
}

void Keep(const StrayDoubts& doubts, const char* why) {
    for (const StrayDoubts::Folder& folder : doubts.folders)
        tprintf("The strays of %s are kept: %s\n", folder.where.c_str(), why);
}

void TrashLocalStrays(const StrayDoubts& doubts) {
    for (const StrayDoubts::Folder& folder : doubts.folders)
        for (const FSRef& item : folder.local) {
            const std::string path = Utilities::FileRef(item, false).GetPath();
            tprintf("Deleting local stray %s\n", path.c_str());
            if (const OSErr status = trash_local_stray(&item))
                tprintf("TrashItem error %d deleting %s\n", status, path.c_str());
        }
}

void Finish(TransferWindow* w, void (*finish)(TransferWindow*)) {
    Forget(w);
    if (finish)
        finish(w);
    WakeTransferWindow(w);
}

void Answered(UInt32 serial, bool remove) {
    TransferWindow* w = TransferWindowFromSerial(serial);
    if (!w || w->quarn_state != MIRROR_ASK_STRAYS)
        return;
    StrayDoubts* doubts = DoubtsOf(w);
    if (!doubts)
        return;
    if (!remove) {
        Keep(*doubts, "the user chose not to delete them");
        Finish(w, doubts->finish);
        return;
    }
    tprintf("The user chose to delete the strays of those folders\n");
    TrashLocalStrays(*doubts);
    std::vector<StrayDoubts::Folder> remote;
    for (StrayDoubts::Folder& folder : doubts->folders)
        if (!folder.remote.empty())
            remote.push_back(folder);
    if (remote.empty()) {
        Finish(w, doubts->finish);
        return;
    }
    doubts->folders = remote;
    doubts->deleting = true;
    doubts->returnTo = w->location.work_dir_valid ? w->location.work_dir : "";
    set_quarn_state(w, MIRROR_STRAYS_FOLDER);
    WakeTransferWindow(w);
}

} // namespace

void doubt_local_strays(TransferWindow* w, const FSRef& folder, const std::vector<FSRef>& strays) {
    if (StrayDoubts::Folder* doubted = NewFolder(w, Utilities::FileRef(folder, false).GetPath()))
        doubted->local = strays;
}

void doubt_remote_strays(TransferWindow* w, const std::string& level, const CodedFFnameList& strays) {
    // The walk's own folder has no path in its level: it is the window's working folder.
    const std::string path =
        level.empty() && w->location.work_dir_valid ? std::string(w->location.work_dir) : level;
    if (path.empty()) {
        tprintf("No stray is deleted for a folder without a path: one side lists nothing there\n");
        return;
    }
    StrayDoubts::Folder* doubted = NewFolder(w, path);
    if (!doubted)
        return;
    doubted->path = path;
    for (int index = 1; index <= strays.Count(); ++index) {
        CodedFFname item;
        // Links are never deleted as strays; listed names stay names of this folder.
        if (strays.Get(index, &item) && item.code != kCodedAlias && usable_listed_name(item.name) &&
            !parses_as_url(item.name))
            doubted->remote.push_back(item);
    }
}

bool ask_about_doubted_strays(TransferWindow* w, QuarnState start, void (*finish)(TransferWindow* w)) {
    StrayDoubts* doubts = DoubtsOf(w);
    if (!doubts || doubts->deleting)
        return false;
    if (doubts->folders.empty()) {
        Forget(w);
        return false;
    }
    const std::string folders = FolderList(*doubts);
    SessionInterface& windows = GetSessionInterface();
    if (w->command.request.flags & kNoQuestionsFlag) {
        Keep(*doubts, "the mirror runs without questions");
        Forget(w);
        windows.ShowConfirmAlertSheet(
            w, Localize("Some stray items were not deleted.", "Stray deletion notice: message"),
            Format1("Their counterparts at the source listed nothing, so a mirror that runs without "
                    "questions kept everything in:\n\n%1%",
                    "Stray deletion notice: explanation; %1% = the folders, one a line", folders),
            Localize("OK", "OK button"), boost::none, boost::none, [] {}, [] {});
        return false;
    }
    doubts->start = start;
    doubts->finish = finish;
    const UInt32 serial = w->serial;
    set_quarn_state(w, MIRROR_ASK_STRAYS);
    get_user_attention(w);
    windows.ConfirmStrayDeletion(
        w, Localize("Delete the items missing from these empty folders?", "Stray deletion question: message"),
        Format1("Their counterparts at the source listed nothing, as a folder you may not read does too, so "
                "Delete deletes everything in:\n\n%1%",
                "Stray deletion question: explanation; %1% = the folders, one a line", folders),
        [serial] { Answered(serial, true); }, [serial] { Answered(serial, false); });
    return true;
}

bool next_doubted_folder(TransferWindow* w) {
    const StrayDoubts* doubts = DoubtsOf(w);
    if (!doubts || !doubts->deleting)
        return false;
    set_quarn_state(w, MIRROR_STRAYS_FOLDER);
    return true;
}

void forget_stray_doubts(TransferWindow* w) {
    Forget(w);
}

namespace StrayDoubtSteps {

void AskingStep(TransferWindow* w, PollStep&) {
    w->poll_again = 0;
}

// MIRROR_STRAYS_FOLDER: into the next doubted folder, whose strays the delete walk then takes as
// its base level; after the last one, back in the folder the deletions began in.
void FolderStep(TransferWindow* w, PollStep&) {
    StrayDoubts* doubts = DoubtsOf(w);
    if (!doubts || !w->connection.gftp) {
        give_up_walk(w, nullptr, DomainError::MacOS(paramErr));
        return;
    }
    if (doubts->folders.empty() || doubts->returning) {
        if (!doubts->returnTo.empty()) {
            doubts->returning = true;
            const DomainError result = w->connection.gftp->ftp_cwd(doubts->returnTo.c_str());
            if (result.IsPending())
                return;
            if (result) {
                log_step_failure(w, "ftp_cwd", result);
                // The window reads where it is before it lists.
                w->location.work_dir_valid = 0;
            } else {
                copy_cstring(w->location.work_dir, doubts->returnTo.c_str(), sizeof w->location.work_dir);
                w->location.work_dir_valid = 1;
            }
            w->location.file_list_valid = 0;
        }
        Finish(w, doubts->finish);
        return;
    }
    const StrayDoubts::Folder folder = doubts->folders.front();
    const DomainError result = w->connection.gftp->ftp_cwd(folder.path.c_str());
    if (result.IsPending())
        return;
    doubts->folders.erase(doubts->folders.begin());
    if (result) {
        log_step_failure(w, "ftp_cwd", result);
        tprintf("The strays of %s are kept: the folder could not be entered again\n", folder.where.c_str());
        w->poll_again = 1;
        return;
    }
    copy_cstring(w->location.work_dir, folder.path.c_str(), sizeof w->location.work_dir);
    w->location.work_dir_valid = 1;
    w->location.file_list_valid = 0;
    try {
        push_dir_stack(w, folder.path.c_str());
        for (const CodedFFname& item : folder.remote)
            w->command.request.names->Append(item);
    } catch (...) {
        give_up_walk(w, "push_dir_stack", DomainError::MacOS(ErrorCodeFromCurrentException()));
        return;
    }
    w->location.dir_stack_base = w->location.dir_stack_top;
    set_quarn_state(w, doubts->start);
}

} // namespace StrayDoubtSteps
