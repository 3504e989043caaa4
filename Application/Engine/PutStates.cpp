#include "Application/Engine/StateRoutines.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "Application/Coders/Uploader.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/CommandStart.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/RetryStates.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/CommandPart.h"
#include "Application/TransferWindows/LocationPart.h"
#include "Application/TransferWindows/ProgressPart.h"
#include "Application/TransferWindows/RetryPart.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Platform/MonotonicClock.h"
#include "Protocols/CodedFFname.h"
#include "Protocols/FTPErrors.h"
#include "Protocols/GFTP.h"
#include "Protocols/SFTPErrors.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/Localize.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "Utilities/UserAction.h"
#include "Utilities/utility.h"

namespace PutSteps {

// The states of one file's upload: a single upload's, or those of a file of an upload walk, which
// goes on with the walk's next item when the file is done.
struct UploadStates {
    QuarnState setting_up, sending, closing;
};
constexpr UploadStates kSingleUpload{PUT_SETTING_UP, PUT_SENDING, PUT_CLOSING};
constexpr UploadStates kWalkUpload{RPUT_SETTING_UP, RPUT_SENDING, RPUT_CLOSING};

bool InWalk(const TransferWindow* w) {
    return w->quarn_state == RPUT_SETTING_UP || w->quarn_state == RPUT_SENDING ||
           w->quarn_state == RPUT_CLOSING;
}

const UploadStates& StatesOf(const TransferWindow* w) {
    return InWalk(w) ? kWalkUpload : kSingleUpload;
}
// The connection that had a file handed over ended before the file's end (SFTP's ssh gone).
constexpr DomainError kLostWithTheConnection{2, 24001};

// What every successful end of an upload does: the local file closed (and deleted when it was a
// temporary copy), the item recorded as written, the retry flags cleared.
void EndUploadedFile(TransferWindow* w) {
    if (w->progress.uploader)
        w->progress.uploader->close_file();
    if (w->command.request.DeletesLocal())
        delete_temporary_item(&w->progress.upload_local_item);
    if (w->mAnnex) {
        try {
            w->mAnnex->mUploadedItems.push_back(Deprecated::ItemAccessSpecForTransferWindowPath(
                w, w->command.cur_name.name, RemoteItemSpec::kOmitPassword, false, false));
        } catch (...) {
            LogCurrentException();
        }
    }
    w->retry.retrying_upload = 0;
    w->retry.resume_on_retry = 0;
    w->retry.retry_active = false;
    w->location.upload_done_here = true;
}

// The server has confirmed the file: it goes into the listing (of the folder the window shows:
// a walk's files in subfolders stay out of it) and the command ends, or the walk goes on. Its size
// is the server's where the server told it (a text upload's line ends are the server's), else the
// bytes it has.
void FinishUpload(TransferWindow* w, UInt32 permissions, SInt64 modtime) {
    const bool walk = InWalk(w);
    const SInt64 told = w->connection.gftp ? w->connection.gftp->ftp_stored_size() : -1;
    w->command.cur_name.size = told >= 0 ? told : w->progress.restart_offset + w->progress.upload_bytes_sent;
    w->command.cur_name.code = kCodedFile;
    if (modtime > 0)
        w->command.cur_name.ldate = modtime;
    if (permissions >= kPermissionsKnown)
        w->command.cur_name.permissions = permissions;
    EndUploadedFile(w);
    end_current_transfer(w, kNoError);
    const int redone = std::exchange(w->progress.redo_show_in_list, -1);
    if (redone >= 0 ? redone != 0 : !walk || w->location.dir_stack_top == w->location.dir_stack_base)
        show_item_in_list(w, w->command.cur_name);
    if (walk)
        set_quarn_state(w, RPUT_START);
    else
        command_done(w, true);
}

// An upload that ends with an error, which is not retried: the local file closed, the command
// failed with the server's reply and the transfer stopped.
void EndFailedUpload(TransferWindow* w, const DomainError& error) {
    // No next file comes: one the protocol opened ahead goes again.
    w->connection.gftp->ftp_store_next("");
    end_current_transfer(w, error);
    if (w->progress.uploader)
        w->progress.uploader->close_file();
    command_failed(w, error, protocol_reply_text(w), false, false);
    stop_current_operation(w);
}

bool StillUsable(const DomainError& error) {
    return retrieve_still_usable(error);
}

// The file is encoded again from its start, in the format and modes the command chose, for a retry
// (PUT_SETTING_UP then moves it to the server's size when resuming): 0 or the status of the local
// file. A walk's file starts again from the item the walk planned.
OSErr RestartEncoding(TransferWindow* w) {
    if (!w->progress.uploader)
        return paramErr;
    if (InWalk(w)) {
        if (!w->mAnnex || !w->mAnnex->mCurTransferSpec)
            return paramErr;
        w->progress.uploader->begin_transfer_spec(TransferSpecPtr(w->mAnnex->mCurTransferSpec));
        w->progress.restart_offset = 0;
        w->progress.upload_bytes_sent = 0;
        return noErr;
    }
    const UInt8 binary = w->command.binary_xfer, macbinary = w->command.macbin_xfer;
    const OSErr begun = setup_single_upload(w, w->progress.uploader->upload_format, &w->command.put_file);
    w->command.binary_xfer = binary;
    w->command.macbin_xfer = macbinary;
    w->progress.restart_offset = 0;
    w->progress.upload_bytes_sent = 0;
    return begun;
}

// Whether the failed attempt is retried: the local file ready again and retry_failed_operation
// willing. The retried attempt's transfer display ends with the error.
bool RetryUpload(TransferWindow* w, const DomainError& error, bool cancel, bool progress) {
    if (StillUsable(error) || RestartEncoding(w) != noErr)
        return false;
    if (!retry_failed_operation(w, error, StatesOf(w).setting_up, cancel, false, progress,
                                w->location.upload_done_here))
        return false;
    // Each retry without progress waits one stall time-out longer for the server.
    if (!progress)
        ++w->retry.stall_count;
    end_current_transfer(w, error);
    return true;
}

// A failed store that left the connection unusable is retried from PUT_SETTING_UP: on from the
// server's size where the format allows it, else from the file's start. Bytes beyond the most sent
// before are progress.
bool RetryStore(TransferWindow* w, const DomainError& error, bool progress) {
    const bool closing = w->quarn_state == StatesOf(w).closing;
    const SInt64 sent = w->progress.restart_offset + w->progress.upload_bytes_sent;
    if (!RetryUpload(w, error, true, progress))
        return false;
    w->retry.retrying_upload = 1;
    w->retry.resume_on_retry = upload_can_resume(w) ? 1 : 0;
    if (error == kStalledError)
        tprintf("Upload of %s stalled, retrying\n", w->command.cur_name.name);
    else if (closing)
        tprintf("Upload of %s failed, retrying\n", w->command.cur_name.name);
    else
        tprintf("Upload of %s failed, retrying (bytes_transferred == %lld, made_progress = %d)\n",
                w->command.cur_name.name, (long long)sent, int(progress));
    return true;
}

void StoreFailed(TransferWindow* w, const DomainError& error) {
    const SInt64 sent = w->progress.restart_offset + w->progress.upload_bytes_sent;
    if (error == kStalledError)
        tprintf(
            "Upload of %s stalled with %lld bytes transferred, tw->ftp_store_high_water_mark == %lld (state "
            "== %s)\n",
            w->command.cur_name.name, (long long)sent, (long long)w->retry.ftp_store_high_water_mark,
            quarn_state_name(w->quarn_state));
    else
        tprintf("ftp_store: %d,%d (state == %s)\n", int(error.GetDomain()), int(error.GetCode()),
                quarn_state_name(w->quarn_state));
    // Closing moves no bytes of the file: not progress.
    const bool progress = w->quarn_state != StatesOf(w).closing && sent > w->retry.ftp_store_high_water_mark;
    if (sent > w->retry.ftp_store_high_water_mark)
        w->retry.ftp_store_high_water_mark = sent;
    if (RetryStore(w, error, progress))
        return;
    EndFailedUpload(w, error);
}

// Takes the store's results: a unique name the server chose, the permissions it reported.
void TakeStoreResults(CommandPart& command, const DomainError& result, const char* storedName) {
    if (command.request.UsesStou() && (!result || result.IsPending()) && storedName[0])
        copy_cstring(command.cur_name.name, storedName, sizeof command.cur_name.name);
}

// Before a walk's file closes: the next file of its folder, when the walk goes straight on to
// upload it (a plain walk, not a mirror's date check nor a replayed queue, no unique names), so
// that the protocol may open it with the closing.
void TellNextFile(TransferWindow* w) {
    std::string next;
    if (InWalk(w) && !w->command.request.Mirrors() && !w->command.is_preflight && !w->command.did_preflight &&
        !w->command.request.UsesStou() && w->progress.uploader)
        next = w->progress.uploader->peek_next_file_name();
    w->connection.gftp->ftp_store_next(next.c_str());
}

// The status of a file's transfer from its start.
void ShowFileStart(TransferWindow* w, const char* name, SInt64 offset, SInt64 approxSize, short format) {
    if (!w->progress.status_ui)
        return;
    w->progress.status_ui->SafeStartFileXfer(name, offset, true);
    w->progress.status_ui->SafeSetApproxSize(approxSize);
    w->progress.status_ui->SafeSetFormat(format);
}

void ShowCurrentFileStart(TransferWindow* w) {
    w->progress.upload_status_deferred = false;
    ShowFileStart(w, w->command.cur_name.name, w->progress.restart_offset,
                  SInt64(w->progress.uploader->size_estimate), w->progress.uploader->upload_format);
}

// Whether the walk's next file may be handed over whole: a plain walk's file, with or without the
// counting pass before it, not resumed, in a format that reads it in one block when it is small.
bool MayHandOver(TransferWindow* w, bool resume) {
    const short format = w->progress.uploader->upload_format;
    return InWalk(w) && !resume && !w->progress.hand_over_stopped && !w->command.request.Mirrors() &&
           !w->command.is_preflight && !w->command.request.UsesStou() &&
           (format == BINARY_FORMAT || format == TEXT_FORMAT || format == UNTYPED_TEXT_FORMAT) &&
           w->connection.gftp->ftp_store_hand_over(w->progress.uploader->get_data_fork_size());
}

// The file handed over: the walk goes on, and its end is told later (TellHandedOverEnds).
void HandOver(TransferWindow* w, SInt64 count) {
    HandedOverUpload upload;
    upload.name = w->command.cur_name;
    upload.restart_offset = w->progress.restart_offset;
    upload.bytes_sent = w->progress.upload_bytes_sent + count;
    upload.approx_size = SInt64(w->progress.uploader->size_estimate);
    upload.format = w->progress.uploader->upload_format;
    upload.show_in_list = w->location.dir_stack_top == w->location.dir_stack_base;
    upload.delete_local = w->command.request.DeletesLocal();
    upload.local_item = w->progress.upload_local_item;
    if (w->mAnnex) {
        try {
            upload.uploaded = Deprecated::ItemAccessSpecForTransferWindowPath(
                w, w->command.cur_name.name, RemoteItemSpec::kOmitPassword, false, false);
        } catch (...) {
            LogCurrentException();
        }
    }
    if (w->mAnnex)
        upload.spec = w->mAnnex->mCurTransferSpec;
    upload.folder = w->location.work_dir;
    w->progress.handed_over.push_back(upload);
    w->progress.upload_status_deferred = false;
    w->progress.upload_bytes_sent = 0;
    w->progress.uploader->close_file();
    set_quarn_state(w, RPUT_START);
}

// A file handed over whose connection was lost before its end: nothing of it is told now; it is
// sent again on the next connection, and no other file of the walk is handed over.
void SendAgain(TransferWindow* w, const HandedOverUpload& upload, const DomainError& error) {
    tprintf("Upload of %s lost with its connection, sending it again\n", upload.name.name);
    if (w->progress.redo.empty())
        w->progress.redo_error = error;
    w->progress.redo.push_back(upload);
    w->progress.hand_over_stopped = true;
}

// One file's end, as its own upload's would be told: its status from its start, and on success
// what EndUploadedFile and FinishUpload record. A failure is held for the walk's end.
void TellHandedOverEnd(TransferWindow* w, HandedOverUpload& upload, const GFTP::HandedOverEnd& end) {
    if (end.result && !StillUsable(end.result) && upload.spec) {
        SendAgain(w, upload, end.result);
        return;
    }
    // Named with its end, a file refused in its setup too.
    ShowFileStart(w, upload.name.name, upload.restart_offset, upload.approx_size, upload.format);
    if (!end.in_setup && w->progress.status_ui)
        w->progress.status_ui->SafeIncrementTxferCountAndSetTxferBuffered(upload.bytes_sent, 0);
    if (end.result) {
        tprintf("%s: %d,%d (state == %s)\n", end.in_setup ? "ftp_store_setup" : "ftp_store",
                int(end.result.GetDomain()), int(end.result.GetCode()), quarn_state_name(w->quarn_state));
        end_current_transfer(w, end.result);
        if (!w->progress.handed_over_failed) {
            w->progress.handed_over_failed = boost::make_shared<HandedOverUpload>(upload);
            w->progress.handed_over_error = end.result;
            w->progress.handed_over_text = end.reply_text;
            w->progress.handed_over_failed_in_setup = end.in_setup;
        }
        return;
    }
    upload.name.size = upload.restart_offset + upload.bytes_sent;
    upload.name.code = kCodedFile;
    if (end.modtime > 0)
        upload.name.ldate = end.modtime;
    if (end.permissions >= kPermissionsKnown)
        upload.name.permissions = end.permissions;
    if (upload.delete_local)
        delete_temporary_item(&upload.local_item);
    if (w->mAnnex && upload.uploaded)
        w->mAnnex->mUploadedItems.push_back(upload.uploaded);
    w->retry.retrying_upload = 0;
    w->retry.resume_on_retry = 0;
    w->retry.retry_active = false;
    w->location.upload_done_here = true;
    end_current_transfer(w, kNoError);
    if (upload.show_in_list)
        show_item_in_list(w, upload.name);
}

// A file whose end the walk will not tell: named as not uploaded, with the error that ends it.
void NameUntoldUpload(TransferWindow* w, const HandedOverUpload& upload, const DomainError& error) {
    ShowFileStart(w, upload.name.name, upload.restart_offset, upload.approx_size, upload.format);
    end_current_transfer(w, error);
}

// The failure held: the walk ends with it, on its file, as that file's own upload would have ended
// it, with the server's words for it. The file the walk was on goes with what the connection holds
// of it.
void EndWalkOnHandedOverFailure(TransferWindow* w) {
    const HandedOverUpload failed = *w->progress.handed_over_failed;
    const DomainError error = w->progress.handed_over_error;
    const std::string text = w->progress.handed_over_text;
    const bool inSetup = w->progress.handed_over_failed_in_setup;
    EndUntoldUploads(w, error);
    w->command.cur_name = failed.name;
    // The failure names that file, not the one the walk is on (nor its folder, between files).
    set_state_description(
        w, Format1("Quarn could not put \"%1%\"", "Put failure description; %1% = name", failed.name.name));
    UserActionScope action(w->command_action);
    w->connection.gftp->ftp_store_next("");
    if (w->progress.uploader)
        w->progress.uploader->close_file();
    if (inSetup) {
        if (StillUsable(error))
            clear_dir_stack(w);
        end_step_failure(w, "ftp_store_setup", error, retrieve_still_usable);
        return;
    }
    command_failed(w, error, text.c_str(), false, false);
    stop_current_operation(w);
}

// The check of a resumed upload refused it before anything was sent (the server's copy is longer
// than the file, or not its start): the server's file is as it was and the connection stays, so
// nothing is retried. The command fails with the refusal alone (no server reply: the last one
// answered the read-back), and the person is asked again about the file, without Resume, once it
// has been told.
bool IsResumeRefusal(const DomainError& error) {
    return error == kResumeNotTheStartError || error == kResumeServerHoldsMoreError;
}

void RefuseResume(TransferWindow* w, const DomainError& refusal) {
    RefusedResume refused;
    refused.file = w->progress.uploader->current_item;
    refused.remote_name = w->command.cur_name.name;
    refused.flags = w->command.request.flags;
    w->progress.uploader->close_file();
    end_current_transfer(w, refusal);
    if (InWalk(w))
        clear_dir_stack(w);
    w->progress.refused_resume = refused;
    command_failed(w, refusal, nullptr, false, false);
    // Taken where the refusal was shown; told otherwise (to a script), nothing is asked.
    w->progress.refused_resume.reset();
    log_step_failure(w, "ftp_store_setup", refusal);
    command_done(w, false);
}

} // namespace PutSteps

PutSteps::HandedOver PutSteps::TellHandedOverEnds(TransferWindow* w) {
    std::deque<HandedOverUpload>& queue = w->progress.handed_over;
    GFTP* const gftp = w->connection.gftp;
    if (!gftp || int(queue.size()) != gftp->ftp_stores_handed_over()) {
        // The connection has gone with them: they go again on the next one.
        for (const HandedOverUpload& upload : queue)
            if (upload.spec)
                SendAgain(w, upload, kLostWithTheConnection);
        queue.clear();
        w->progress.handed_over_failed.reset();
        return HandedOver::Go;
    }
    GFTP::HandedOverEnd end;
    while (!queue.empty() && gftp->ftp_store_end(&end)) {
        HandedOverUpload upload = queue.front();
        queue.pop_front();
        TellHandedOverEnd(w, upload, end);
    }
    if (!w->progress.handed_over_failed)
        return HandedOver::Go;
    if (!queue.empty())
        return HandedOver::Wait;
    EndWalkOnHandedOverFailure(w);
    return HandedOver::Ended;
}

void PutSteps::EndUntoldUploads(TransferWindow* w, const DomainError& error) {
    for (const HandedOverUpload& upload : w->progress.handed_over)
        NameUntoldUpload(w, upload, error);
    // The folder to go back to after them names no file.
    for (const HandedOverUpload& upload : w->progress.redo)
        if (upload.spec)
            NameUntoldUpload(w, upload, w->progress.redo_error);
    ForgetHandedOver(w);
}

void PutSteps::ForgetHandedOver(TransferWindow* w) {
    w->progress.handed_over.clear();
    w->progress.handed_over_failed.reset();
    w->progress.handed_over_text.clear();
    w->progress.upload_status_deferred = false;
    w->progress.walk_over_pending = false;
    w->progress.redo.clear();
    w->progress.redoing = false;
    w->progress.hand_over_stopped = false;
    w->progress.redo_show_in_list = -1;
    if (w->connection.gftp)
        w->connection.gftp->ftp_store_forget_handed_over();
}

void PutSteps::EndWalkOnLostUploads(TransferWindow* w) {
    std::deque<HandedOverUpload>& redo = w->progress.redo;
    if (!redo.empty() && redo.front().spec) {
        NameUntoldUpload(w, redo.front(), w->progress.redo_error);
        w->progress.handed_over_failed = boost::make_shared<HandedOverUpload>(redo.front());
        w->progress.handed_over_error = w->progress.redo_error;
        w->progress.handed_over_text.clear();
        w->progress.handed_over_failed_in_setup = false;
        redo.pop_front();
    }
    // The others are named with the walk's end.
    w->progress.redoing = false;
    if (w->progress.handed_over_failed) {
        EndWalkOnHandedOverFailure(w);
        return;
    }
    command_failed(w, w->progress.redo_error, protocol_reply_text(w), false, false);
    stop_current_operation(w);
}

namespace PutSteps {

// PUT_SETTING_UP: the remote file is opened, at the server's size when resuming.
void PutSettingUpStep(TransferWindow* w, PollStep&) {
    if (InWalk(w) && TellHandedOverEnds(w) != HandedOver::Go)
        return;
    if (InWalk(w) && !w->progress.redo.empty() && !w->progress.redoing) {
        // Files before this one were lost with a connection: they go first, this one after them.
        HandedOverUpload current;
        current.name = w->command.cur_name;
        current.show_in_list = w->location.dir_stack_top == w->location.dir_stack_base;
        if (w->mAnnex)
            current.spec = w->mAnnex->mCurTransferSpec;
        current.folder = w->location.work_dir;
        w->progress.redo.push_back(current);
        w->progress.redoing = true;
        if (w->progress.uploader)
            w->progress.uploader->close_file();
        set_quarn_state(w, RPUT_START);
        return;
    }
    const bool resume =
        w->retry.retrying_upload ? w->retry.resume_on_retry != 0 : w->command.request.ResumesUpload();
    if (!w->progress.uploader) {
        EndFailedUpload(w, DomainError::MacOS(paramErr));
        return;
    }
    // The protocol object fills restart_offset during the calls of the setup (the command's start
    // cleared it).
    const bool whole = MayHandOver(w, resume);
    // The bytes the server's copy is checked against: the file's own, as a resumable format sends them.
    const Uploader* const uploader = w->progress.uploader;
    const LocalBytes localBytes = [uploader](SInt64 offset, char* buffer, long length) {
        return uploader->read_data_fork_at(offset, buffer, length);
    };
    StoreRequest request;
    request.path = w->command.cur_name.name;
    request.binary = w->command.binary_xfer != 0;
    request.macbinary = w->command.macbin_xfer != 0;
    request.unique = w->command.request.UsesStou();
    request.resume = resume;
    request.local_size = w->progress.uploader->get_data_fork_size();
    if (resume)
        request.local_bytes = localBytes;
    StoreSetupResult told;
    told.offset = w->progress.restart_offset;
    DomainError result = w->connection.gftp->ftp_store_setup(request, &told);
    w->progress.restart_offset = told.offset;
    if (result.IsPending())
        return;
    if (IsResumeRefusal(result)) {
        w->progress.uploader->forget_data_fork_size();
        RefuseResume(w, result);
        return;
    }
    // The next setup (a retry) reads the file's length again.
    w->progress.uploader->forget_data_fork_size();
    if (!result && resume) {
        const short positioned = w->progress.uploader->set_resume_position(w->progress.restart_offset);
        if (positioned == eofErr)
            result = DomainError::MacOS(kServerHoldsMoreThanFileErr);
        else if (positioned)
            result = DomainError::MacOS(positioned);
    }
    if (result == kFTPUploadCompleteError || result == kSFTPUploadCompleteError) {
        tprintf("Successful upload of %s (declared successful because all %lld bytes are present) at %s\n",
                w->command.cur_name.name, (long long)w->progress.restart_offset,
                MacSecondsISO8601(GetCurrentMacSeconds()).c_str());
        w->progress.upload_bytes_sent = 0;
        FinishUpload(w, 0, 0);
        return;
    }
    if (result) {
        tprintf("ftp_store_setup: %d,%d (state == %s)\n", int(result.GetDomain()), int(result.GetCode()),
                quarn_state_name(w->quarn_state));
        if (RetryUpload(w, result, false, false)) {
            if (!w->retry.retrying_upload)
                w->retry.resume_on_retry = w->command.request.ResumesUpload();
            w->retry.retrying_upload = 1;
            tprintf("Error setting up upload of %s, will retry (attempt #%d)\n", w->command.cur_name.name,
                    int(w->retry.retry_count));
            return;
        }
        if (w->progress.uploader)
            w->progress.uploader->close_file();
        end_current_transfer(w, result);
        if (InWalk(w) && StillUsable(result))
            clear_dir_stack(w);
        end_step_failure(w, "ftp_store_setup", result, retrieve_still_usable);
        return;
    }
    set_quarn_state(w, StatesOf(w).sending);
    w->progress.upload_bytes_sent = 0;
    // A file that may be handed over shows its status with its end.
    if (whole)
        w->progress.upload_status_deferred = true;
    else
        ShowCurrentFileStart(w);
    w->progress.upload_progress_ticks = TickCount();
    w->progress.upload_bytes_in_flight = 0;
}

// PUT_SENDING: one encoded block per poll, while the connection has room for it.
void PutSendingStep(TransferWindow* w, PollStep&) {
    if (InWalk(w) && TellHandedOverEnds(w) != HandedOver::Go)
        return;
    const UInt32 now = TickCount();
    if (!w->connection.gftp->ftp_can_write()) {
        if (const DomainError waited = store_wait(w, now); !waited.IsPending())
            StoreFailed(w, waited);
        return;
    }
    char* buffer = nullptr;
    SInt64 size = 0;
    if (const DomainError made = ensure_send_buffer(w, &buffer, &size)) {
        EndFailedUpload(w, made);
        return;
    }
    UInt64 count = UInt64(size);
    const short encoded = upload(w->progress.uploader, buffer, &count);
    if (encoded < 0) {
        tprintf("upload: %d (state == %s)\n", int(encoded), quarn_state_name(w->quarn_state));
        EndFailedUpload(w, DomainError::MacOS(encoded));
        return;
    }
    if (encoded == 1 && count == 0)
        return;
    const bool last = encoded == 0;
    if (last)
        TellNextFile(w);
    StoreBlock block;
    block.data = buffer;
    block.length = long(count);
    block.final = last;
    block.modtime = store_date(w);
    StoreResult told;
    const DomainError result = w->connection.gftp->ftp_store(block, &told);
    if (result == kStoreHandedOver) {
        HandOver(w, SInt64(count));
        return;
    }
    if (w->progress.upload_status_deferred)
        ShowCurrentFileStart(w);
    if (result && !result.IsPending()) {
        StoreFailed(w, result);
        return;
    }
    w->progress.upload_bytes_sent += SInt64(count);
    w->progress.upload_progress_ticks = now;
    w->progress.upload_bytes_in_flight = w->connection.gftp->ftp_bytes_in_flight();
    if (w->progress.status_ui)
        w->progress.status_ui->SafeIncrementTxferCountAndSetTxferBuffered(SInt64(count),
                                                                          w->progress.upload_bytes_in_flight);
    TakeStoreResults(w->command, result, told.stored_name.c_str());
    if (!last)
        return;
    if (!result) {
        FinishUpload(w, told.permissions, told.modtime);
        return;
    }
    set_quarn_state(w, StatesOf(w).closing);
}

// PUT_CLOSING: the last bytes drain and the server confirms the file.
void PutClosingStep(TransferWindow* w, PollStep&) {
    if (InWalk(w) && TellHandedOverEnds(w) != HandedOver::Go)
        return;
    StoreBlock block;
    block.final = true;
    block.modtime = store_date(w);
    StoreResult told;
    const DomainError result = w->connection.gftp->ftp_store(block, &told);
    TakeStoreResults(w->command, result, told.stored_name.c_str());
    if (result.IsPending()) {
        if (const DomainError waited = store_wait(w, TickCount()); !waited.IsPending())
            StoreFailed(w, waited);
        return;
    }
    if (result) {
        StoreFailed(w, result);
        return;
    }
    FinishUpload(w, told.permissions, told.modtime);
}

} // namespace PutSteps
