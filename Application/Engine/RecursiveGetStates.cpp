// The walk of a recursive get: folders are entered depth first with the folder stack, their local
// folders made (or, in a mirror, found), their listings read into the stack, and each file handed
// to the file states (GetStates.cpp). With the counting pass on, the walk runs first without
// downloading anything and queues every item, and the queue is then replayed.
#include "Application/Engine/StateRoutines.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "Application/Coders/Downloader.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/CommandStart.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/FolderWalk.h"
#include "Application/Engine/LocalStrays.h"
#include "Application/Engine/MirrorDates.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/RetryStates.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Engine/SheetResults.h"
#include "Application/Engine/StrayDoubts.h"
#include "Application/Engine/TaskNotification.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferPreflight.h"
#include "Application/Status/TransferSpec.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/CommandPart.h"
#include "Application/TransferWindows/LocationPart.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Platform/MemoryManager.h"
#include "Platform/MonotonicClock.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/GFTP.h"
#include "Utilities/Alias.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/Localize.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/RemoteNames.h"
#include "Utilities/Transcript.h"
#include "Utilities/TransferNames.h"
#include "Utilities/utility.h"

namespace RecursiveGetSteps {

constexpr WalkEndings kGetEndings{give_up_walk, end_step_fatal};

TransferPreflight* Queue(TransferWindow* w) {
    return w->mAnnex ? &w->mAnnex->preflight : nullptr;
}

void Enqueue(TransferWindow* w, const TransferSpecPtr& spec) {
    if (TransferPreflight* queue = Queue(w))
        queue->PushBack(spec);
}

void FinishGet(TransferWindow* w) {
    // The walk succeeds only once every file it downloaded is on disk under its final name.
    if (const OSErr status = w->progress.downloader ? w->progress.downloader->end_command() : OSErr(noErr)) {
        release_walk_base(w);
        command_failed(w, DomainError::MacOS(status), nullptr, false, false);
        command_done(w, false);
        return;
    }
    reply_downloaded_files(w);
    release_walk_base(w);
    command_done(w, true);
}

// The whole walk is done at the base level: after the counting pass the transferring pass starts
// at once, after that (or without counting) the command ends.
void EndOfBaseLevel(TransferWindow* w) {
    if (w->command.is_preflight) {
        w->command.did_preflight = true;
        w->command.is_preflight = false;
        if (TransferPreflight* queue = Queue(w)) {
            queue->Recount();
            if (w->progress.status_ui) {
                w->progress.status_ui->SetBatchTotals(queue->GetFileCount(), queue->GetByteCount());
                w->progress.status_ui->BeginBatch();
            }
        }
        w->location.local_depth = 0;
        w->location.missing_local_depth = 0;
        w->poll_again = 1;
        return;
    }
    if (w->command.did_preflight && w->command.request.names && w->command.request.names->Count() > 0) {
        // The counting pass stopped at an item named by URL (below): it counts again from there.
        w->command.did_preflight = false;
        w->command.is_preflight = true;
        w->poll_again = 1;
        return;
    }
    // Strays of folders that listed nothing go only when the user agrees.
    if (ask_about_doubted_strays(w, NOT_CONNECTED, FinishGet))
        return;
    FinishGet(w);
}

// The local name of a remote item of the walk.
std::string LocalNameOf(TransferWindow* w, const char* remote) {
    return local_name_in_buffer(remote, sizeof w->command.cur_name.name, GetServerType(w));
}

// An item whose local item could not be named for its name's length is passed over before anything
// is done for it (so in the counting pass nothing of it is queued), and named in the transcript.
void PassOverLongName(TransferWindow* w, const char* kind) {
    tprintf("Name-too-long error, skipping download of %s: %s\n", kind,
            DisplayedRemoteName(w->command.cur_name.name).c_str());
    set_quarn_state(w, RGET_START);
}

// A file of the walk: queued in the counting pass, else downloaded (a mirror compares dates
// first); passed over when its local file's name would be too long.
void FileItem(TransferWindow* w) {
    if (!Downloader::can_name_output(w->command.cur_name.name, GetServerType(w))) {
        PassOverLongName(w, "file");
        return;
    }
    if (w->command.is_preflight) {
        if (w->command.request.Mirrors() && w->location.missing_local_depth == 0) {
            set_quarn_state(w, RGET_CHECKING_DATE);
            return;
        }
        Enqueue(w, TransferSpec::NewDownloadFile(w->command.cur_name));
        if (w->progress.status_ui && Queue(w))
            w->progress.status_ui->SetPreparedCount(Queue(w)->GetItemCount());
        set_quarn_state(w, RGET_START);
        return;
    }
    set_quarn_state(w, w->command.request.Mirrors() ? RGET_CHECKING_DATE : RGET_FILE_START);
}

// RGET_START in the transferring pass: the next queued item.
void ReplayStep(TransferWindow* w) {
    TransferPreflight* queue = Queue(w);
    for (;;) {
        const boost::shared_ptr<TransferSpec> spec =
            queue ? queue->PopFront() : boost::shared_ptr<TransferSpec>();
        if (w->mAnnex)
            w->mAnnex->mCurTransferSpec = spec;
        if (!spec) {
            EndOfBaseLevel(w);
            return;
        }
        if (spec->IsUpToDateFile())
            continue;
        if (spec->IsStray()) {
            if (const OSErr deleted = delete_local_strays(w))
                tprintf("RGET_START delete_local_strays error: %d,%d\n", 2, int(deleted));
            continue;
        }
        w->command.cur_name = spec->ToCodedFFname();
        if (spec->IsFileToTransfer()) {
            set_quarn_state(w, RGET_FILE_START);
        } else if (spec->IsFolderEnd()) {
            pop_dir_stack(w);
            set_quarn_state(w, RGET_BACKTRACK);
        } else if (spec->GetSecondName().empty() && w->command.request.Mirrors()) {
            w->location.file_list_was_valid = w->location.file_list_valid;
            set_quarn_state(w, RGET_GETTING_WD);
        } else {
            set_quarn_state(w, RGET_TRY_CWD);
        }
        return;
    }
}

// RGET_START: the next item of the current folder, or the folder's end.
void StartStep(TransferWindow* w, PollStep&) {
    if (w->command.did_preflight) {
        ReplayStep(w);
        return;
    }
    if (!next_walk_item(w)) {
        if (!leave_walk_level(w, RGET_BACKTRACK))
            EndOfBaseLevel(w);
        else if (w->command.is_preflight)
            Enqueue(w, TransferSpec::NewFolderEnd());
        return;
    }
    if (is_url_walk_item(w->location, w->command.cur_name.name)) {
        // The item takes the window to its own folder, perhaps on another server: what the counting
        // pass queued here is fetched first.
        if (w->command.is_preflight && Queue(w) && Queue(w)->GetItemCount() > 0)
            EndOfBaseLevel(w);
        else
            start_url_walk_item(w, CMD_GET);
        return;
    }
    w->command.request.names->Remove(1, nullptr);
    if (!w->command.cur_name.name[0] && w->command.request.Mirrors() &&
        w->location.dir_stack_top == w->location.dir_stack_base) {
        w->location.file_list_was_valid = w->location.file_list_valid;
        set_quarn_state(w, RGET_GETTING_WD);
        return;
    }
    if (is_file_walk_item(w->command.cur_name)) {
        FileItem(w);
        return;
    }
    set_quarn_state(w, RGET_TRY_CWD);
}

// RGET_TRY_CWD: into a folder item, unless its local folder's name would be too long.
void TryFolderStep(TransferWindow* w, PollStep&) {
    if (!local_name_fits(LocalNameOf(w, w->command.cur_name.name))) {
        PassOverLongName(w, w->command.cur_name.code == kCodedFolder ? "folder" : "file");
        return;
    }
    switch (enter_walk_item(w, IgnoreDownloadPermissionErrors.Get(), kGetEndings)) {
    case WalkOutcome::Done:
        set_quarn_state(w, RGET_GETTING_WD);
        return;
    case WalkOutcome::NotAFolder:
        FileItem(w);
        return;
    case WalkOutcome::Refused:
        tprintf("Permission error, skipping download of folder: %s\n", w->command.cur_name.name);
        set_quarn_state(w, RGET_START);
        return;
    case WalkOutcome::Waiting:
    case WalkOutcome::Ended:
        return;
    }
}

void EnterLocalFolder(TransferWindow* w, bool replay);

// The local copy of the remote folder named name inside local_folder, which then names it: made,
// or in a mirror the existing one.
OSErr MakeNamedLocalFolder(TransferWindow* w, const char* remote) {
    const std::string name = LocalNameOf(w, remote);
    FSRef made;
    if (w->command.request.Mirrors() && find_subfolder(&w->command.local_folder, name.c_str(), &made)) {
        w->command.local_folder = made;
        return noErr;
    }
    const OSErr status = create_folder_in_folder(&w->command.local_folder, name.c_str(), &made,
                                                 OverwriteFiles.Get() && !w->command.request.Mirrors());
    if (!status)
        w->command.local_folder = made;
    return status;
}

// The walk goes on inside the local folder just entered.
void WalkIntoLocalFolder(TransferWindow* w, bool replay) {
    ++w->location.local_depth;
    set_quarn_state(w, replay ? RGET_START : RGET_GET_LIST);
}

// The local folder of the entered remote folder: made, or in a mirror the existing one. 0 or the
// status that ends the command; false in *asked when the user is asked for the folder first.
OSErr MakeLocalFolder(TransferWindow* w, bool* asked) {
    *asked = false;
    if (IsNullFSRef(&w->command.local_folder)) {
        if (!UseDownloadFolder.Get()) {
            *asked = true;
            get_user_attention(w);
            const UInt32 serial = w->serial;
            GetSessionInterface().ChooseDownloadFolder(
                w, Localize("Save the downloaded items in:", "Download make folder Nav Services prompt"),
                Localize("Save", "Download folder prompt button title"),
                [serial](const FSRef& chosen) {
                    TransferWindow* window = TransferWindowFromSerial(serial);
                    if (!window || window->quarn_state != RGET_GETTING_WD_ASK_FOLDER)
                        return;
                    // The remote folder is entered and pushed already: its local folder now. A
                    // folder that cannot be made has ended the command already.
                    create_dir(window, window->command.cur_name.name, Utilities::FileRef(chosen, false));
                    WakeTransferWindow(window);
                },
                [serial] {
                    TransferWindow* window = TransferWindowFromSerial(serial);
                    if (window && window->quarn_state == RGET_GETTING_WD_ASK_FOLDER)
                        create_dir_cancelled(window);
                });
            set_quarn_state(w, RGET_GETTING_WD_ASK_FOLDER);
            return noErr;
        }
        const boost::optional<Utilities::FileRef> folder = DownloadFolder.Get().Resolve();
        if (!folder)
            return fnfErr;
        w->command.local_folder = *folder->Get();
    }
    return MakeNamedLocalFolder(w, w->command.cur_name.name);
}

// The walk leaves the local folder for its parent; false when that cannot be read (the command
// has then failed).
bool ParentOfLocalFolder(TransferWindow* w) {
    FSRef parent;
    if (const OSErr read =
            FSGetCatalogInfo(&w->command.local_folder, kFSCatInfoNone, nullptr, nullptr, nullptr, &parent)) {
        command_failed(w, DomainError::MacOS(read), nullptr, false, false);
        tprintf("FSGetCatalogInfo: %d,%d (state == %s)\n", 2, int(read), quarn_state_name(w->quarn_state));
        clear_dir_stack(w);
        set_quarn_state(w, GETTING_WD);
        return false;
    }
    w->command.local_folder = parent;
    return true;
}

// The entered folder's local folder, then its listing (or, replaying the queue, the next item).
void EnterLocalFolder(TransferWindow* w, bool replay) {
    bool asked = false;
    if (const OSErr made = MakeLocalFolder(w, &asked)) {
        if (made == fnfErr && IsNullFSRef(&w->command.local_folder))
            report_download_folder_missing(w);
        else
            tprintf("create_dir_longname: %d,%d (state == %s)\n", 2, int(made),
                    quarn_state_name(w->quarn_state));
        command_failed(w, DomainError::MacOS(made), nullptr, false, false);
        clear_dir_stack(w);
        command_done(w, false);
        return;
    }
    if (asked)
        return;
    WalkIntoLocalFolder(w, replay);
}

// RGET_GETTING_WD: the entered folder's path, pushed on the stack, and its local side.
void GettingFolderStep(TransferWindow* w, PollStep&) {
    char path[4096] = {};
    const bool replay = w->command.did_preflight && w->mAnnex && w->mAnnex->mCurTransferSpec;
    if (replay) {
        copy_cstring(path, w->mAnnex->mCurTransferSpec->GetSecondName().c_str(), sizeof path);
    } else {
        const DomainError result = w->connection.gftp->ftp_pwd(path, int(sizeof path));
        if (result.IsPending())
            return;
        if (result) {
            if (is_kind(result, ErrorKind::Refused)) {
                command_failed(w, result, protocol_reply_text(w), false, false);
                log_step_failure(w, "ftp_pwd", result);
                clear_dir_stack(w);
                set_quarn_state(w, GETTING_LIST);
                return;
            }
            end_step_fatal(w, "ftp_pwd", result);
            return;
        }
    }
    // A folder the window cannot name is given up, never walked under a cut path.
    if (const DomainError fits = remote_folder_fits(path)) {
        give_up_walk(w, "ftp_pwd", fits);
        return;
    }
    copy_cstring(w->location.work_dir, path, sizeof w->location.work_dir);
    w->location.work_dir_valid = 1;
    const bool topFolder =
        !w->command.cur_name.name[0] && w->location.dir_stack_top == w->location.dir_stack_base;
    if (!topFolder && std::strcmp(path, walk_level_path(w->location)) == 0) {
        // The change of folder did not happen: a link to a file.
        FileItem(w);
        return;
    }
    try {
        if (!topFolder)
            push_dir_stack(w, path);
    } catch (...) {
        give_up_walk(w, "push_dir_stack", DomainError::MacOS(ErrorCodeFromCurrentException()));
        return;
    }
    if (w->command.is_preflight) {
        const TransferSpecPtr entry =
            TransferSpec::NewDownloadFolder(w->command.cur_name, topFolder ? "" : path);
        if (w->command.request.Mirrors()) {
            FSRef found;
            const std::string name = LocalNameOf(w, w->command.cur_name.name);
            if (w->location.missing_local_depth > 0) {
                ++w->location.missing_local_depth;
                entry->MarkFolderToCreate();
            } else if (topFolder || find_subfolder(&w->command.local_folder, name.c_str(), &found)) {
                if (!topFolder)
                    w->command.local_folder = found;
                ++w->location.local_depth;
            } else {
                w->location.missing_local_depth = 1;
                entry->MarkFolderToCreate();
            }
        }
        Enqueue(w, entry);
        set_quarn_state(w, RGET_GET_LIST);
        return;
    }
    if (!topFolder) {
        EnterLocalFolder(w, replay);
        return;
    }
    set_quarn_state(w, replay ? RGET_START : RGET_GET_LIST);
}

// RGET_GET_LIST: the entered folder's listing into its stack entry.
void ListingStep(TransferWindow* w, PollStep& step) {
    switch (list_walk_folder(w, step, RGET_GET_LIST, DownloadLinksInFolders.Get(),
                             IgnoreDownloadPermissionErrors.Get(), kGetEndings)) {
    case WalkOutcome::Done:
        set_quarn_state(w, w->command.request.Mirrors() && w->command.request.Destructive()
                               ? RGET_DELETE_STRAYS
                               : RGET_START);
        return;
    case WalkOutcome::Refused:
        // The folder was entered and pushed: its end pops it once, and leaves its local folder
        // once.
        tprintf("Permission error, skipping download of contents of folder: %s\n", w->command.cur_name.name);
        set_quarn_state(w, RGET_START);
        return;
    case WalkOutcome::NotAFolder:
    case WalkOutcome::Waiting:
    case WalkOutcome::Ended:
        return;
    }
}

// RGET_BACKTRACK: back in the folder of the (popped) top entry, remotely and locally.
void BacktrackStep(TransferWindow* w, PollStep&) {
    if (return_to_walk_level(w, RGET_BACKTRACK, kGetEndings) != WalkOutcome::Done)
        return;
    if (w->command.is_preflight && w->command.request.Mirrors()) {
        if (w->location.missing_local_depth > 0)
            --w->location.missing_local_depth;
        else if (w->location.local_depth > 0 && ParentOfLocalFolder(w))
            --w->location.local_depth;
    } else if (w->location.local_depth > 0) {
        if (!ParentOfLocalFolder(w))
            return;
        --w->location.local_depth;
    }
    set_quarn_state(w, RGET_START);
}

void AskFolderStep(TransferWindow* w, PollStep&) {
    w->poll_again = 0;
}

// The local copy a mirror compares with: the file of the local name, or for a name ending in
// ".bin" (a MacBinary file kept decoded) the file without it.
bool FindLocalCopy(TransferWindow* w, FSRef* file, std::string* name) {
    char local[sizeof w->command.cur_name.name];
    copy_cstring(local, w->command.cur_name.name, sizeof local);
    make_local_name_c(local, sizeof local, GetServerType(w));
    *name = local;
    if (find_file_in_folder(&w->command.local_folder, local, file))
        return true;
    const size_t length = std::strlen(local);
    if (length > 4 && strcasecmp(local + length - 4, ".bin") == 0) {
        local[length - 4] = 0;
        if (find_file_in_folder(&w->command.local_folder, local, file)) {
            *name = local;
            return true;
        }
    }
    return false;
}

// RGET_CHECKING_DATE: a mirror downloads a file only when the server's copy is newer. Without
// the server's own date the listing's date is taken, 23 hours later, for a listing's time zone is
// not known: the rule then favours copying.
void CheckingDateStep(TransferWindow* w, PollStep&) {
    SInt64 remote = 0;
    if (look_up_mirror_date(w, "checking modification date/time", &remote) != WalkOutcome::Done)
        return;
    bool unsure = false;
    if (remote == 0) {
        remote = SInt64(w->command.cur_name.ldate) + kListingDateSlack;
        unsure = true;
    }
    FSRef file;
    std::string localName;
    bool download = true;
    SInt64 local = 0;
    if (FindLocalCopy(w, &file, &localName)) {
        OSType type = 0, creator = 0;
        if (get_type_creator(&file, &type, &creator) == noErr && type == kPartialFileType &&
            creator == kPartialFileCreator) {
            tprintf("Local file %s is partial download, need to download again\n", localName.c_str());
        } else {
            local = get_mod_date(&file);
            const char* zone = unsure ? ", unsure of time zone" : "";
            if (local >= remote || (unsure && local == remote - kListingDateSlack)) {
                download = false;
                tprintf("Remote file %s modified %s, local file %s modified %s%s, will not download\n",
                        w->command.cur_name.name, MacSecondsISO8601(remote).c_str(), localName.c_str(),
                        MacSecondsISO8601(local).c_str(), zone);
            } else {
                tprintf("Remote file %s modified %s, local file %s modified %s%s\n", w->command.cur_name.name,
                        MacSecondsISO8601(remote).c_str(), localName.c_str(),
                        MacSecondsISO8601(local).c_str(), zone);
            }
        }
    }
    if (w->command.is_preflight) {
        const TransferSpecPtr spec = TransferSpec::NewDownloadFile(w->command.cur_name);
        if (!download)
            spec->SetDateCheck(true, local, unsure);
        Enqueue(w, spec);
        set_quarn_state(w, RGET_START);
        return;
    }
    set_quarn_state(w, download ? RGET_FILE_START : RGET_START);
}

// RGET_DELETE_STRAYS: a destructive mirror's local items that the level's listing lacks.
void DeleteStraysStep(TransferWindow* w, PollStep&) {
    if (const OSErr deleted = delete_local_strays(w))
        tprintf("RGET_DELETE_STRAYS delete_local_strays error: %d,%d\n", 2, int(deleted));
    set_quarn_state(w, RGET_START);
}

} // namespace RecursiveGetSteps

OSErr enter_local_folder_named(TransferWindow* w, const char* name, bool replay) {
    if (const OSErr made = RecursiveGetSteps::MakeNamedLocalFolder(w, name))
        return made;
    RecursiveGetSteps::WalkIntoLocalFolder(w, replay);
    return noErr;
}
