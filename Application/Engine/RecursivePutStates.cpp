// The walk of an upload of local items (files and whole folders) and of a mirror upload. The
// order comes from the local side: the window's Uploader walks the local items and gives one item
// at a time (a file, a folder to enter, a folder to leave), and the folder stack follows it on the
// server, making the folders that are missing. A mirror lists each remote folder it enters,
// uploads a file only when the server's copy is older, and, when it deletes strays, removes what
// the server has and the local folder lacks. With the counting pass on, the walk runs first
// without uploading and queues every item (a mirror also lists and compares), and the queue is
// then replayed. A file's upload itself is the single upload's (PutStates.cpp) in the walk's own
// states.
#include "Application/Engine/StateRoutines.h"

#include <strings.h>

#include <cstring>
#include <string>
#include <utility>

#include "Application/Coders/Uploader.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/DeleteWalk.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/FolderWalk.h"
#include "Application/Engine/MirrorDates.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/RemoteFolderSteps.h"
#include "Application/Engine/RetryStates.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Engine/StrayDoubts.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferPreflight.h"
#include "Application/Status/TransferSpec.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/CommandPart.h"
#include "Application/TransferWindows/LocationPart.h"
#include "Application/TransferWindows/ProgressPart.h"
#include "Application/TransferWindows/RetryPart.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Platform/FileManager.h"
#include "Platform/MemoryManager.h"
#include "Protocols/CodedFFname.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/GFTP.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/MacTime.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace RecursivePutSteps {

// A plain upload's counting pass takes at most this many files in one poll.
constexpr int kFilesCountedPerPoll = 10;
// The walk's failures end the command with the folder stack cleared; or the connection.
constexpr WalkEndings kEndings{give_up_walk, end_step_fatal};

TransferPreflight* Queue(TransferWindow* w) {
    return w->mAnnex ? &w->mAnnex->preflight : nullptr;
}

// The counting pass, the transferring pass after it, or neither (no counting).
bool Counting(const TransferWindow* w) {
    return w->command.is_preflight;
}
bool Replaying(const TransferWindow* w) {
    return w->command.did_preflight;
}

void SetCurrentSpec(TransferWindow* w, const boost::shared_ptr<TransferSpec>& spec) {
    if (w->mAnnex)
        w->mAnnex->mCurTransferSpec = spec;
}

boost::shared_ptr<TransferSpec> LastQueued(TransferWindow* w) {
    TransferPreflight* queue = Queue(w);
    return queue ? queue->Back() : boost::shared_ptr<TransferSpec>();
}

void Enqueue(TransferWindow* w, const TransferSpecPtr& spec) {
    if (TransferPreflight* queue = Queue(w)) {
        queue->PushBack(spec);
        if (w->progress.status_ui)
            w->progress.status_ui->SetPreparedCount(queue->GetItemCount());
    }
}

// A failure that the automatic retry may take from the checkpoint; when it does not, the command
// fails and the window disconnects.
void RetryOrDisconnect(TransferWindow* w, const char* operation, const DomainError& error, short checkpoint,
                       bool earlyReconnect, const char* retrying) {
    log_step_failure(w, operation, error);
    if (retry_failed_operation(w, error, checkpoint, false, false, false, earlyReconnect)) {
        tprintf(retrying, int(w->retry.retry_count));
        return;
    }
    command_failed(w, error, protocol_reply_text(w), false, false);
    do_disconnect(w, 0, 0, false);
}

// The walk is over: the window ends in the parent folder (up_after), the application may end
// after the last upload (quit_after), or the command simply ends.
void FinishWalk(TransferWindow* w) {
    DirStackEntry& base = w->location.dir_stack[0];
    if (base.path)
        DisposeHandle(base.path);
    base.path = nullptr;
    w->location.dir_stack_top = 0;
    if (w->command.request.UpAfter()) {
        set_quarn_state(w, CHANGING_DIR_UP);
        return;
    }
    command_done(w, true);
    if (w->command.request.QuitsAfter()) {
        // The upload that asked for the quit has ended: its own place in the window's queue (a
        // droplet's upload is queued) no longer makes the window busy. Others still queued do.
        if (w->mAnnex)
            w->mAnnex->current_queued_command = boost::none;
        SessionInterface& windows = GetSessionInterface();
        if (!windows.QuitRequiresInteraction())
            windows.TerminateApplication();
    }
}

// The strays of folders whose local counterpart was empty go only when the user agrees; then the
// walk ends.
void EndOfWalk(TransferWindow* w) {
    if (!ask_about_doubted_strays(w, RPUT_RDEL_START, FinishWalk))
        FinishWalk(w);
}

// The remote stray cur_name is deleted, folders with their contents.
void StartStrayDeletion(TransferWindow* w) {
    try {
        begin_stray_deletion(w, RPUT_RDEL_START);
    } catch (...) {
        give_up_walk(w, "begin_stray_deletion", DomainError::MacOS(ErrorCodeFromCurrentException()));
    }
}

// The counting pass has queued everything: the transferring pass replays the queue from the next
// poll on, with the overall progress of its totals.
void EndCounting(TransferWindow* w) {
    w->command.did_preflight = true;
    w->command.is_preflight = false;
    w->location.missing_local_depth = 0;
    if (TransferPreflight* queue = Queue(w)) {
        queue->Recount();
        if (w->progress.status_ui) {
            w->progress.status_ui->SetBatchTotals(queue->GetFileCount(), queue->GetByteCount());
            w->progress.status_ui->BeginBatch();
        }
    }
    w->poll_again = 1;
}

// The next item of the walk: from the queue when replaying, else from the Uploader (queued in the
// counting pass). Empty when the walk is over or has failed (the command has then ended).
boost::shared_ptr<TransferSpec> NextSpec(TransferWindow* w, bool* over) {
    *over = false;
    if (Replaying(w)) {
        TransferPreflight* queue = Queue(w);
        const boost::shared_ptr<TransferSpec> spec =
            queue ? queue->PopFront() : boost::shared_ptr<TransferSpec>();
        *over = !spec;
        return spec;
    }
    short result = 0;
    boost::shared_ptr<TransferSpec> next;
    {
        const UInt8 polling = w->polling;
        w->polling = 1;
        try {
            if (w->progress.uploader)
                if (const boost::optional<TransferSpecPtr> given =
                        w->progress.uploader->next_transfer_spec(&result))
                    next = given->get_shared();
        } catch (...) {
            result = short(ErrorCodeFromCurrentException());
            if (result > 0)
                result = -result;
        }
        w->polling = polling;
    }
    if (result < 0 || (result == 0 && !w->progress.uploader)) {
        // The walk ends here: a next file the protocol opened ahead goes again.
        w->connection.gftp->ftp_store_next("");
        const DomainError error = DomainError::MacOS(w->progress.uploader ? short(result) : short(paramErr));
        command_failed(w, error, nullptr, false, false);
        tprintf("next_upload: %d,%d (state == %s)\n", int(error.GetDomain()), int(error.GetCode()),
                quarn_state_name(w->quarn_state));
        clear_dir_stack(w);
        set_quarn_state(w, GETTING_WD);
        return boost::shared_ptr<TransferSpec>();
    }
    if (result == 0 || !next) {
        *over = true;
        return boost::shared_ptr<TransferSpec>();
    }
    if (Counting(w))
        Enqueue(w, TransferSpecPtr(next));
    return next;
}

// The current item from its spec: cur_name, the local item and, for a file, its transfer modes.
void TakeSpec(TransferWindow* w, const TransferSpec& spec) {
    w->command.cur_name = spec.ToCodedFFname();
    if (const FSRef* local = spec.GetLocalRef(0))
        w->progress.upload_local_item = *local;
    if (spec.IsFile()) {
        w->command.binary_xfer = spec.GetOptionFlag(0);
        w->command.macbin_xfer =
            spec.GetOptionFlag(1) && w->command.binary_xfer && ServerSupportsMacBinary(w);
        w->command.request.SetFlag(kUniqueNameUploadFlag, spec.GetOptionFlag(2));
        w->command.put_file = w->progress.upload_local_item;
    }
}

// A folder's end: the strays of a destructive mirror first, then back to the parent folder. The
// mirror's own folder (the window's working folder, the base level) is not left.
void FolderEnd(TransferWindow* w) {
    if (Counting(w) && w->command.request.Mirrors() && w->location.missing_local_depth > 0) {
        --w->location.missing_local_depth;
        return;
    }
    if (w->command.request.Mirrors() && w->command.request.DeletesStrays()) {
        set_quarn_state(w, RPUT_DELETE_STRAYS);
        return;
    }
    if (w->location.dir_stack_top > w->location.dir_stack_base) {
        pop_dir_stack(w);
        set_quarn_state(w, RPUT_LEAVING_DIR);
    }
}

// A file: its date compared in a mirror, else uploaded (in the counting pass only queued).
void FileItem(TransferWindow* w, const boost::shared_ptr<TransferSpec>& spec) {
    if (Counting(w)) {
        if (w->command.request.Mirrors() && w->location.missing_local_depth == 0)
            set_quarn_state(w, RPUT_CHECKING_DATE);
        return;
    }
    if (Replaying(w)) {
        if (spec->IsUpToDateFile())
            return;
        if (w->progress.uploader)
            w->progress.uploader->begin_transfer_spec(TransferSpecPtr(spec));
        set_quarn_state(w, RPUT_SETTING_UP);
        return;
    }
    set_quarn_state(w, w->command.request.Mirrors() ? RPUT_CHECKING_DATE : RPUT_SETTING_UP);
}

// The next of the files lost with a connection, sent alone from its start into its own folder,
// on a connection made again for them; after the last, the walk goes on in its folder.
void SendLostFileAgain(TransferWindow* w) {
    ProgressPart& progress = w->progress;
    if (!w->connection.gftp || !w->connection.gftp->ftp_connected()) {
        if (!retry_failed_operation(w, progress.redo_error, RPUT_START, false, true, false, true))
            PutSteps::EndWalkOnLostUploads(w);
        return;
    }
    if (!progress.redoing) {
        // Between two items of the walk: back into its folder after them.
        HandedOverUpload back;
        back.folder = w->location.work_dir;
        progress.redo.push_back(back);
        progress.redoing = true;
    }
    const HandedOverUpload next = progress.redo.front();
    progress.redo.pop_front();
    if (progress.redo.empty())
        progress.redoing = false;
    QuarnState then = RPUT_START;
    if (next.spec) {
        SetCurrentSpec(w, next.spec);
        TakeSpec(w, *next.spec);
        if (w->progress.uploader)
            w->progress.uploader->begin_transfer_spec(TransferSpecPtr(next.spec));
        progress.restart_offset = 0;
        progress.upload_bytes_sent = 0;
        progress.redo_show_in_list = next.show_in_list ? 1 : 0;
        then = RPUT_SETTING_UP;
    }
    copy_cstring(w->location.work_dir, next.folder.c_str(), sizeof w->location.work_dir);
    copy_cstring(w->retry.retry_work_dir, next.folder.c_str(), sizeof w->retry.retry_work_dir);
    w->retry.retry_state = then;
    set_quarn_state(w, RETRY_CHANGING_DIR);
}

// RPUT_START: the next item, until one needs the server.
void StartStep(TransferWindow* w, PollStep&) {
    // The files handed over to the connection have their ends told in order; the walk ends after
    // the last.
    if (PutSteps::TellHandedOverEnds(w) != PutSteps::HandedOver::Go ||
        (w->progress.walk_over_pending && !w->progress.handed_over.empty()))
        return;
    if (!w->progress.redo.empty()) {
        SendLostFileAgain(w);
        return;
    }
    if (std::exchange(w->progress.walk_over_pending, false)) {
        EndOfWalk(w);
        return;
    }
    for (int counted = 0; w->quarn_state == RPUT_START; ++counted) {
        bool over = false;
        const boost::shared_ptr<TransferSpec> spec = NextSpec(w, &over);
        SetCurrentSpec(w, spec);
        if (over) {
            if (Counting(w)) {
                EndCounting(w);
            } else if (!w->progress.handed_over.empty()) {
                w->progress.walk_over_pending = true;
                // Woken by the replies that end the files.
                w->poll_again = 0;
            } else {
                EndOfWalk(w);
            }
            return;
        }
        if (!spec)
            return;
        TakeSpec(w, *spec);
        if (spec->IsStray()) {
            StartStrayDeletion(w);
            return;
        }
        if (spec->IsFolderStart()) {
            if (Counting(w) && !w->command.request.Mirrors()) {
                spec->MarkFolderToKeep();
            } else if (Counting(w) && w->location.missing_local_depth > 0) {
                spec->MarkFolderToCreate();
                ++w->location.missing_local_depth;
            } else {
                set_quarn_state(w, spec->IsFolderStartToCreate() ? RPUT_MAKING_DIR : RPUT_ENTERING_DIR);
                return;
            }
        } else if (spec->IsFolderEnd()) {
            if (Counting(w) && !w->command.request.Mirrors())
                continue;
            FolderEnd(w);
        } else {
            FileItem(w, spec);
        }
        // A plain upload counts a few files per poll; everything else takes one item per poll.
        if (w->quarn_state == RPUT_START &&
            !(Counting(w) && !w->command.request.Mirrors() && counted + 1 < kFilesCountedPerPoll)) {
            set_quarn_state(w, RPUT_START);
            return;
        }
    }
}

// RPUT_MAKING_DIR: the missing remote folder is made, then entered.
void MakingFolderStep(TransferWindow* w, PollStep&) {
    if (make_upload_walk_folder(w, kEndings) == WalkOutcome::Done)
        set_quarn_state(w, RPUT_ENTERING_DIR);
}

// RPUT_ENTERING_DIR: into the remote folder of a local one; a missing one is made (or, counting a
// mirror, noted as to be made).
void EnteringFolderStep(TransferWindow* w, PollStep&) {
    bool missing = false;
    if (enter_upload_walk_folder(w, RPUT_ENTERING_DIR, kEndings, &missing) != WalkOutcome::Done)
        return;
    if (!missing) {
        set_quarn_state(w, RPUT_GETTING_WD);
        return;
    }
    if (Counting(w)) {
        ++w->location.missing_local_depth;
        if (const boost::shared_ptr<TransferSpec> last = LastQueued(w))
            last->MarkFolderToCreate();
        set_quarn_state(w, RPUT_START);
        return;
    }
    set_quarn_state(w, RPUT_MAKING_DIR);
}

// RPUT_GETTING_WD: the entered folder's path, pushed on the stack; a mirror lists it.
void GettingFolderStep(TransferWindow* w, PollStep& step) {
    const DomainError result = w->connection.gftp->ftp_pwd(step.text, int(sizeof step.text));
    if (result.IsPending())
        return;
    if (result) {
        if (is_kind(result, ErrorKind::Refused)) {
            give_up_walk(w, "ftp_pwd", result);
            return;
        }
        RetryOrDisconnect(w, "ftp_pwd", result, RPUT_GETTING_WD, false,
                          "Error getting working directory, will retry (attempt #%d)\n");
        return;
    }
    w->retry.retry_active = false;
    // A folder the window cannot name is given up, never walked under a cut path.
    if (const DomainError fits = remote_folder_fits(step.text)) {
        give_up_walk(w, "ftp_pwd", fits);
        return;
    }
    try {
        push_dir_stack(w, step.text);
    } catch (...) {
        give_up_walk(w, "push_dir_stack", DomainError::MacOS(ErrorCodeFromCurrentException()));
        return;
    }
    copy_cstring(w->location.work_dir, step.text, sizeof w->location.work_dir);
    w->location.work_dir_valid = 1;
    set_quarn_state(w, w->command.request.Mirrors() && !Replaying(w) ? RPUT_GET_LIST : RPUT_START);
}

// RPUT_GET_LIST: a mirror's remote folder, listed into its stack entry for the date look-ups and
// the strays.
void ListingStep(TransferWindow* w, PollStep& step) {
    if (list_walk_folder(w, step, RPUT_GET_LIST, false, false, kEndings) == WalkOutcome::Done)
        set_quarn_state(w, RPUT_START);
}

// RPUT_CHECKING_DATE: a mirror uploads a file only when the server has no copy or an older one.
// Without the server's own date the listing's date is taken, 23 hours earlier, for a listing's
// time zone is not known: the rule then favours copying.
void CheckingDateStep(TransferWindow* w, PollStep&) {
    SInt64 remote = 0;
    if (look_up_mirror_date(w, "getting modification date", &remote) != WalkOutcome::Done)
        return;
    bool unsure = false;
    if (remote == 0) {
        CodedFFname listed;
        if (listed_file(w, w->command.cur_name.name, &listed)) {
            remote = SInt64(listed.ldate) - kListingDateSlack;
            unsure = true;
        } else {
            tprintf("[no file or date found]\n");
        }
    }
    const SInt64 local = SInt64(w->command.cur_name.ldate);
    const bool upload = remote == 0 || remote < local;
    if (remote != 0)
        tprintf("RPUT_CHECKING_DATE: Local file %s modified %s Remote file %s modified %s%s\n",
                w->command.cur_name.name, MacSecondsISO8601(local).c_str(), w->command.cur_name.name,
                MacSecondsISO8601(remote).c_str(),
                upload ? (unsure ? ", unsure of time zone, will upload" : ", will upload")
                       : (unsure ? ", unsure of time zone, no need to upload" : ", no need to upload"));
    if (Counting(w)) {
        if (const boost::shared_ptr<TransferSpec> last = LastQueued(w))
            last->SetDateCheck(!upload, remote, unsure);
        set_quarn_state(w, RPUT_START);
        return;
    }
    if (!upload) {
        set_quarn_state(w, RPUT_START);
        return;
    }
    set_quarn_state(w, RPUT_SETTING_UP);
}

// Whether the local folder can be opened for reading.
bool CanBeRead(const FSRef* folder) {
    FSIterator iterator = nullptr;
    if (FSOpenIterator(folder, kFSIterateFlat, &iterator) != noErr)
        return false;
    FSCloseIterator(iterator);
    return true;
}

// Whether the remote listing of the folder being left may tell its strays (judge_stray_listing),
// against a local folder that was read. A local folder that cannot be read tells none; an empty one
// (a folder emptied by mistake, a file system not mounted) makes a stray of every remote item: the
// user says at the run's end whether they go.
StrayListing JudgeStrays(TransferWindow* w) {
    const StrayListing listing = judge_stray_listing(w->command, false, walk_level_path(w->location));
    if (listing != StrayListing::Trusted || w->command.request.names->Count() == 0 || !w->progress.uploader ||
        folder_holds_items(&w->progress.uploader->local_folder))
        return listing;
    if (CanBeRead(&w->progress.uploader->local_folder))
        return StrayListing::Doubted;
    tprintf("No stray is deleted for %s: the local folder %s cannot be read\n", walk_level_path(w->location),
            describe_fsref(&w->progress.uploader->local_folder).c_str());
    return StrayListing::Refused;
}

// RPUT_DELETE_STRAYS: the next remote item of the folder being left that has no local counterpart.
// Only a listing to trust against a local folder that was read tells strays (JudgeStrays).
void DeleteStraysStep(TransferWindow* w, PollStep&) {
    const StrayListing listing = w->command.request.names ? JudgeStrays(w) : StrayListing::Refused;
    if (listing == StrayListing::Doubted && !Replaying(w))
        doubt_remote_strays(w, walk_level_path(w->location), *w->command.request.names);
    const bool trusted = listing == StrayListing::Trusted;
    while (trusted && w->command.request.names->Remove(1, &w->command.cur_name)) {
        if (w->command.cur_name.code == kCodedAlias)
            continue;
        if (w->progress.uploader &&
            local_counterpart_exists(w->progress.uploader, &w->command.cur_name, short(GetServerType(w))))
            continue;
        if (Counting(w)) {
            if (TransferPreflight* queue = Queue(w))
                queue->InsertBeforeLast(TransferSpec::NewRemoteStray(w->command.cur_name.name,
                                                                     w->command.cur_name.code == kCodedFolder,
                                                                     SInt64(w->command.cur_name.ldate)));
            continue;
        }
        StartStrayDeletion(w);
        return;
    }
    if (w->command.request.names && !trusted)
        w->command.request.names->Clear();
    if (w->location.dir_stack_top > w->location.dir_stack_base) {
        pop_dir_stack(w);
        set_quarn_state(w, RPUT_LEAVING_DIR);
        return;
    }
    set_quarn_state(w, RPUT_START);
}

// RPUT_LEAVING_DIR: back in the parent folder of the one just done.
void LeavingFolderStep(TransferWindow* w, PollStep&) {
    if (return_to_walk_level(w, RPUT_LEAVING_DIR, kEndings, upload_way_back_gives_up) != WalkOutcome::Done)
        return;
    w->retry.retry_active = false;
    set_quarn_state(w, RPUT_START);
}

// The stray's deletion is over: the walk goes on with the next item, or counting, the next stray;
// after the run's question, with the next doubted folder.
void StrayDeleted(TransferWindow* w) {
    end_stray_deletion(w);
    if (next_doubted_folder(w))
        return;
    set_quarn_state(w, Replaying(w) ? RPUT_START : RPUT_DELETE_STRAYS);
}

// The deletion of one stray, folders with their contents (DeleteWalk.h).
constexpr DeleteWalkFamily kStrayDeletion{RPUT_RDEL_START,
                                          RPUT_RDEL_TRY_CWD,
                                          RPUT_RDEL_GETTING_WD,
                                          RPUT_RDEL_GET_LIST,
                                          RPUT_RDEL_DELETING,
                                          RPUT_RDEL_BACKTRACK,
                                          false,
                                          StrayDeleted,
                                          give_up_walk,
                                          end_step_fatal};

} // namespace RecursivePutSteps

const DeleteWalkFamily kUploadStrayWalk = RecursivePutSteps::kStrayDeletion;
