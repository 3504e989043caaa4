#include "Application/Engine/StateRoutines.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Application/Coders/Downloader.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/CommandStart.h"
#include "Application/Engine/EditedFiles.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/QuickLookCache.h"
#include "Application/Engine/RestartRecords.h"
#include "Application/Engine/RetryStates.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Engine/TaskNotification.h"
#include "Application/Engine/TopLevelDownloads.h"
#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Items/TransferMode.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/CommandPart.h"
#include "Application/TransferWindows/ProgressPart.h"
#include "Application/TransferWindows/RetryPart.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Application/TransferWindows/TransferWindowSettings.h"
#include "Platform/MemoryManager.h"
#include "Platform/MonotonicClock.h"
#include "Platform/SystemFolders.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTPErrors.h"
#include "Protocols/GFTP.h"
#include "Utilities/Alias.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/LegacyAuthMethod.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/Transcript.h"

namespace GetSteps {

constexpr UInt32 kResumeSaveTicks = 3600;

// Binary or text, and whether BinHex is expected, for a get of cur_name in the window's download
// mode: "Automatic" goes by the file's type (AppleSingle first, on a MachTen server, for names that
// fit its 31 bytes), the others are what they say.
void ChooseGetMode(TransferWindow* w, bool* binhex) {
    bool binary = false;
    *binhex = false;
    const TransferMode mode = GetDownloadMode(w);
    if (mode == TransferMode::Automatic) {
        try {
            if (kAppleSingleType->GetAutoDecode() && DecodingEnabled.Get() &&
                GetServerType(w) == ServerType::MachTen && std::strlen(w->command.cur_name.name) <= 31) {
                binary = *binhex = true;
            } else {
                const AbstractType type = AbstractType::ForFileName(w->command.cur_name.name, kDataType);
                binary = type.GetTransferMode() == TransferMode::Binary;
                *binhex = type.ConformsTo(*kBinHexType);
            }
        } catch (...) {
            LogCurrentException();
            binary = unknown_file_type_is_binary();
        }
    }
    w->command.binary_xfer = binary ? 1 : mode == TransferMode::Binary ? 1 : 0;
    w->command.macbin_xfer = 0;
}

// A get that a request from outside named (a get-URL) is never opened: what a URL from another
// program downloads is the user's to open.
bool AnyOpenAfter(const CommandPart& command) {
    return command.request.OpenedFromListing() || command.request.FromGetCommand();
}

void BeginDownload(TransferWindow* w, const FSRef& folder, bool binhex) {
    if (!w->progress.downloader)
        w->progress.downloader = new Downloader;
    w->progress.downloader->begin_download(w->command.cur_name.name, w->progress.status_ui, &folder,
                                           GetServerType(w),
                                           {w->command.binary_xfer != 0, !w->command.binary_xfer && binhex,
                                            OverwriteFiles.Get() || w->command.request.Mirrors(),
                                            AnyOpenAfter(w->command), w->command.download_decode != 0});
}

void StartRetrieving(TransferWindow* w, UInt32 startTicks, QuarnState next) {
    w->progress.transfer_start_tick = startTicks;
    if (w->progress.status_ui)
        w->progress.status_ui->SafeStartFileXfer(w->command.cur_name.name, 0, false);
    w->progress.stall_tick = TickCount();
    w->progress.download_bytes = 0;
    set_quarn_state(w, next);
}

// Whether a get decodes the file: not in a mirror, nor after the file's format proved bad, nor
// when the file's type is opened by what the command does with it afterwards.
bool DecodesDownload(const CommandPart& command, const ProgressPart& progress) {
    if (command.request.Mirrors() || progress.restart_undecoded)
        return false;
    try {
        const AbstractType type = AbstractType::ForFileName(command.cur_name.name, kDataType);
        const AbstractType::ETransferAction action = type.GetTransferAction();
        if ((action == AbstractType::kTransferActionEdit && command.request.OpenedFromListing()) ||
            (action == AbstractType::kTransferActionSaveAndOpen && AnyOpenAfter(command)))
            return false;
    } catch (...) {
        LogCurrentException();
    }
    return true;
}

OSErr ReopenPartialFile(TransferWindow* w, RestartInfo* record, const FSRef& file);

// A get of an item whose stopped download left its partial file in the folder goes on in that
// file from the bytes it holds, instead of starting again beside it. False when there is none to
// go on in, or it could not be reopened.
bool ResumeStoppedDownload(TransferWindow* w, const FSRef& folder, QuarnState next) {
    RestartInfo* record = FindStoppedDownload(w, folder);
    if (!record)
        return false;
    const FSRef file = record->local_file;
    if (ReopenPartialFile(w, record, file))
        return false;
    tprintf("The download of %s goes on from byte %lld of its partial file\n", w->command.cur_name.name,
            (long long)w->progress.restart_offset);
    set_quarn_state(w, next);
    // After the state, whose start begins a new retry series and would forget it.
    w->retry.resume_after_retry = true;
    return true;
}

// GET_NO_CHNG_DIR, GET_NO_CHNG_DIR_RETRY, and the walk's RGET_FILE_START and
// RGET_FILE_START_RETRY: the mode, the folder, the local file.
void GetStartStep(TransferWindow* w, PollStep&) {
    const bool walk = w->quarn_state == RGET_FILE_START || w->quarn_state == RGET_FILE_START_RETRY;
    const QuarnState next = walk ? RGET_RETRIEVING : GET_RETRIEVING;
    bool binhex = false;
    ChooseGetMode(w, &binhex);
    FSRef folder;
    if (w->retry.retry_active && w->progress.downloader &&
        !IsNullFSRef(&w->progress.downloader->destination_folder())) {
        // A retry goes into the folder the first attempt used, with the same decoding.
        folder = w->progress.downloader->destination_folder();
        BeginDownload(w, folder, binhex);
        StartRetrieving(w, TickCount(), next);
        return;
    }
    // The command's own destination (the folder a request named) comes before the preferences'.
    const bool destination = !walk && !IsNullFSRef(&w->command.request.destination);
    if (destination)
        folder = w->command.request.destination;
    const bool known = walk          ? !IsNullFSRef(&w->command.local_folder)
                       : destination ? true
                                     : UseDownloadFolder.Get() && ResolveDownloadFolder(&folder);
    if (known) {
        if (walk)
            folder = w->command.local_folder;
        if (ResumeStoppedDownload(w, folder, next))
            return;
        w->command.download_decode = DecodesDownload(w->command, w->progress) ? 1 : 0;
        w->progress.restart_undecoded = false;
        BeginDownload(w, folder, binhex);
        StartRetrieving(w, TickCount(), next);
        return;
    }
    get_user_attention(w);
    const UInt32 serial = w->serial;
    GetSessionInterface().ChooseDownloadFolder(
        w,
        walk ? Localize("Save the downloaded items in:",
                        "Choose download folder navigation services sheet for multiple items: prompt text")
             : Localize("Save the downloaded item in:",
                        "Choose download folder navigation services sheet for one item: prompt text"),
        Localize("Save", "Download folder prompt button title"),
        [serial, binhex, walk, next](const FSRef& chosen) {
            TransferWindow* window = TransferWindowFromSerial(serial);
            if (!window || window->quarn_state != GET_NO_CHNG_DIR_ASK_FOLDER)
                return;
            if (walk)
                window->command.local_folder = chosen;
            if (ResumeStoppedDownload(window, chosen, next))
                return;
            window->command.download_decode = DecodesDownload(window->command, window->progress) ? 1 : 0;
            BeginDownload(window, chosen, binhex);
            // The first block saves a resume record: the user chose where this file goes.
            StartRetrieving(window, TickCount() - kResumeSaveTicks, next);
        },
        [serial] {
            TransferWindow* window = TransferWindowFromSerial(serial);
            if (window && window->quarn_state == GET_NO_CHNG_DIR_ASK_FOLDER) {
                clear_dir_stack(window);
                command_done(window, false);
            }
        });
    set_quarn_state(w, GET_NO_CHNG_DIR_ASK_FOLDER);
}

void AskFolderStep(TransferWindow* w, PollStep&) {
    w->poll_again = 0;
}

// The end of a file that the decoder refused or that was cancelled: not retried.
void EndDecoding(TransferWindow* w, long status) {
    const DomainError error = DomainError::MacOS(OSStatus(status));
    end_current_transfer(w, error);
    post_download_notification(w, error);
    close_download(w, false);
    if (status != userCanceledErr)
        command_failed(w, error, nullptr, false, false);
    tprintf("download: %d (state == %s)\n", int(status), quarn_state_name(w->quarn_state));
    stop_current_operation(w);
}

// An edit's copy is finished: it is the command's, and the next name starts. A view's copies
// are shown in the preview once the last is there.
void EndEditCopy(TransferWindow* w) {
    if (w->command.request.names && w->command.request.names->Remove(1, &w->command.cur_name)) {
        set_quarn_state(w, EDIT_START);
        return;
    }
    if (w->command.saved_cmd == CMD_VIEW)
        GetSessionInterface().OpenQuickLookPanelForFiles(downloaded_files(w).ToVector());
    command_done(w, true);
}

// A view of the item as the preview shows it (Quick Look's, or through the preview path) keeps
// its copy for the next preview of the unchanged item.
bool KeepsPreviewCopy(const CommandPart& command) {
    return command.saved_cmd == CMD_VIEW &&
           (command.request.flags & (kViewThroughEditorFlag | kViewMediaFlag));
}

// The remote item of cur_name, as the preview copies are kept by; none (logged) when it cannot be
// made, and the copy is then downloaded and not kept.
RemoteItemSpecPtr PreviewedItem(TransferWindow* w) {
    try {
        return Deprecated::ItemAccessSpecForCurrentTransferWindowItem(w, true)->GetLocation();
    } catch (...) {
        LogCurrentException();
        return RemoteItemSpecPtr();
    }
}

// A copy of the unchanged item from an earlier preview is shown again, downloading nothing.
bool UseKeptPreviewCopy(TransferWindow* w) {
    if (!KeepsPreviewCopy(w->command))
        return false;
    const RemoteItemSpecPtr item = PreviewedItem(w);
    if (!item)
        return false;
    boost::optional<FSRef> copy;
    try {
        copy = QuickLookCacheController::Shared()->Find(item, w->command.cur_name.ldate,
                                                        w->command.cur_name.size);
    } catch (...) {
        LogCurrentException();
    }
    // A copy deleted meanwhile is downloaded again.
    if (!copy || FSGetCatalogInfo(&*copy, 0, nullptr, nullptr, nullptr, nullptr) != noErr)
        return false;
    downloaded_files(w).push_back(*copy);
    EndEditCopy(w);
    return true;
}

void KeepPreviewCopy(TransferWindow* w) {
    const FSRefList& copies = downloaded_files(w);
    if (!KeepsPreviewCopy(w->command) || copies.empty())
        return;
    if (const RemoteItemSpecPtr item = PreviewedItem(w)) {
        try {
            QuickLookCacheController::Shared()->Add(item, w->command.cur_name.ldate, w->command.cur_name.size,
                                                    copies.back());
        } catch (...) {
            LogCurrentException();
        }
    }
}

// The editor of the command's copies: the application the command was given, else the type's.
boost::optional<Utilities::ApplicationRef> EditorOfCopy(TransferWindow* w) {
    if (w->command.request.app)
        return w->command.request.app;
    return AbstractType::ForFileName(w->command.cur_name.name, kDataType).GetEditor();
}

// The copy is in place: it opens in its editor and each save of it goes back to the working
// folder. A copy that cannot be opened ends the command with that failure.
void OpenEditCopy(TransferWindow* w) {
    const FSRefList& copies = downloaded_files(w);
    OSStatus status = paramErr;
    if (!copies.empty()) {
        try {
            const std::string folder =
                Deprecated::ItemAccessSpecForTransferWindowCurrentLocation(w, true)->GetLocation()->GetURL(
                    Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword, RemoteItemSpec::kNoBrackets);
            status = open_copy_for_editing(w->command.cur_name, folder, copies.back(),
                                           w->command.request.flags, EditorOfCopy(w), w->serial);
        } catch (...) {
            status = ErrorCodeFromCurrentException();
        }
    }
    if (status != noErr) {
        command_failed(w, DomainError::MacOS(status), nullptr, false, false);
        command_done(w, false);
        return;
    }
    EndEditCopy(w);
}

// The finished status of a download names the folder it is kept in and the name it takes there,
// and says once that Quarn made the folder.
void NoteSavedPlace(TransferWindow* w) {
    if (!w->progress.status_ui || !w->progress.downloader)
        return;
    const std::string saved = w->progress.downloader->saved_name();
    const FSRef& folder = w->progress.downloader->destination_folder();
    if (saved.empty() || IsNullFSRef(&folder))
        return;
    try {
        const std::string path = Utilities::FileRef(folder, true).GetPath();
        w->progress.status_ui->SafeSetSavedPlace(path, saved, Platform::TakeMadeFolderNote(folder));
    } catch (...) {
        LogCurrentException();
    }
}

// A file's transfer ends; a walk's transfer goes on to its next file.
void EndFile(TransferWindow* w, bool walk, const DomainError& error) {
    if (!walk)
        end_current_transfer(w, error);
    else if (w->progress.status_ui)
        w->progress.status_ui->SafeEndFileXfer(error);
}

// The decoder's answers that the data is not in the format its decoding expects.
bool BadFormat(long decoded) {
    return decoded == kAppleSingleEndedEarlyErr || decoded == kMacBinaryIEndedEarlyErr ||
           decoded == kBinHexCRCErr || decoded == kMacBinaryIIEndedEarlyErr ||
           decoded == kMacHostEndedEarlyErr;
}

// The files a walk passes over: a mirror's file that is gone from the server, a file refused for
// its permissions while those refusals are ignored, and inside a subfolder of a Windows server's
// FTP the Finder's own files that it lists but cannot send.
bool SkippedInWalk(TransferWindow* w, const DomainError& error) {
    if (w->command.request.Mirrors() && is_kind(error, ErrorKind::NoSuchItem)) {
        tprintf("No-such-file error, skipping mirror download of file: %s\n", w->command.cur_name.name);
        return true;
    }
    if (IgnoreDownloadPermissionErrors.Get() && is_kind(error, ErrorKind::PermissionDenied)) {
        tprintf("Permission error, skipping download of file: %s\n", w->command.cur_name.name);
        return true;
    }
    if (GetServerType(w) == ServerType::WindowsNT &&
        w->connection.auth_code != SInt32(LegacyAuthMethod::SSH) &&
        w->location.dir_stack_top > w->location.dir_stack_base &&
        is_kind(error, {ErrorKind::TransferFailed, ErrorKind::NoSuchItem})) {
        const char* reply = protocol_reply_text(w);
        const char* name = w->command.cur_name.name;
        const bool finderFile = (name[0] == '.' && name[1] == '_') || std::strcmp(name, ".DS_Store") == 0;
        return finderFile && reply && std::strstr(reply, "The system cannot find the file specified.");
    }
    return false;
}

// A failed retrieve that left the connection unusable is tried again from the file's start; an
// attempt that got further into the file than any before it is progress, which is not counted
// against the retries.
bool RetryDownload(TransferWindow* w, const DomainError& error, short restart) {
    if (retrieve_still_usable(error))
        return false;
    const bool progress = w->progress.download_bytes > w->retry.bytes_high_water;
    if (progress)
        w->retry.bytes_high_water = w->progress.download_bytes;
    if (!retry_failed_operation(w, error, restart, true, false, progress, true))
        return false;
    // Each retry without progress waits one stall time-out longer for data.
    if (!progress)
        ++w->retry.stall_count;
    tprintf("Error retrieving file, will retry (attempt #%d)\n", int(w->retry.retry_count));
    return true;
}

// The retrieve's answers that the file is not on the server.
bool MissingOnServer(const DomainError& error) {
    // An FTP server's refusal of RETR for a missing file may read as a permission refusal.
    return is_kind(error, {ErrorKind::Refused, ErrorKind::TransferFailed, ErrorKind::NoSuchItem}) ||
           error == kFTPPermissionError;
}

// An edit of a file the server does not have, asked to make a new one: an empty copy opens instead.
void OpenNewEditCopy(TransferWindow* w) {
    close_download(w, false);
    CodedFFnameList one;
    one.Append(w->command.cur_name);
    if (const OSStatus status = open_new_file_for_editing(w, nullptr, one, w->command.request.flags)) {
        command_failed(w, DomainError::MacOS(status), nullptr, false, false);
        command_done(w, false);
        return;
    }
    EndEditCopy(w);
}

// GET_RETRIEVING, EDIT_RETRIEVING: blocks into the decoder until the retrieve ends.
void RetrievingStep(TransferWindow* w, PollStep&) {
    const bool edit = w->quarn_state == EDIT_RETRIEVING;
    const bool walk = w->quarn_state == RGET_RETRIEVING;
    char* buffer = nullptr;
    SInt64 size = 0;
    SInt64 count = 0;
    SInt64 modtime = -1;
    DomainError result = ensure_transfer_buffer(w, &buffer, &size);
    if (!result) {
        count = size;
        result = retrieve_block(w, buffer, &count, &modtime);
    }
    if (!w->progress.downloader)
        result = DomainError::MacOS(paramErr);
    if (!result || result.IsPending()) {
        // The server's own date of the file, which its retrieve tells once; until then (or
        // without it) the listing's. An edit's private copy takes none.
        UInt64 date = 0;
        if (!edit && modtime > 0)
            date = UInt64(modtime);
        else if (!edit && w->progress.downloader->GetState().modificationDate == 0 &&
                 w->command.cur_name.ldate > 0)
            date = UInt64(w->command.cur_name.ldate);
        const long decoded = w->progress.downloader->decode_block(
            reinterpret_cast<const UInt8*>(buffer), long(count), date, !result, downloaded_files(w));
        w->progress.last_decode_result = decoded < 0 ? SInt32(decoded) : 0;
        if (decoded < 0 && walk && BadFormat(decoded)) {
            // The walk asks nothing: the file starts again without decoding.
            EndFile(w, walk, DomainError::MacOS(OSErr(decoded)));
            set_quarn_state(w, RGET_CANCELING);
            return;
        }
        if (decoded < 0) {
            EndDecoding(w, decoded);
            return;
        }
        w->progress.download_bytes += count;
        const UInt32 now = TickCount();
        if (!edit && result.IsPending() &&
            TicksBetween(w->progress.transfer_start_tick, now) > kResumeSaveTicks)
            w->progress.transfer_start_tick = SaveRestartInfo(w, true) ? now : now - (kResumeSaveTicks - 60);
    }
    if (result.IsPending()) {
        await_retrieve(w);
        return;
    }
    if (!result) {
        w->retry.retry_active = false;
        w->retry.resume_after_retry = false;
        if (!edit)
            NoteSavedPlace(w);
        EndFile(w, walk, kNoError);
        RemoveRestartInfo(w);
        OSErr closed = w->progress.downloader->close_output_files(false, true, downloaded_files(w));
        // A file the user is told of or that opens now is on disk under its final name first; a
        // walk's files are all made so at its end.
        if (closed == noErr && (!walk || w->location.dir_stack_base >= w->location.dir_stack_top))
            closed = w->progress.downloader->end_command();
        if (!edit)
            post_download_notification(w, DomainError::MacOS(closed));
        if (closed) {
            command_failed(w, DomainError::MacOS(closed), nullptr, false, false);
            if (walk)
                clear_dir_stack(w);
            command_done(w, false);
            return;
        }
        if (edit) {
            // A view's copy is a preview's, for no editor.
            if (w->command.saved_cmd == CMD_VIEW) {
                KeepPreviewCopy(w);
                EndEditCopy(w);
            } else
                OpenEditCopy(w);
            return;
        }
        if (walk) {
            set_quarn_state(w, RGET_START);
            return;
        }
        reply_downloaded_files(w);
        command_done(w, true);
        return;
    }
    tprintf("Download of %s failed (err = %d,%d) with %lld bytes transferred (state == %s)\n",
            w->command.cur_name.name, int(result.GetDomain()), int(result.GetCode()),
            (long long)(w->progress.status_ui ? w->progress.status_ui->GetNetBytes() : 0),
            quarn_state_name(w->quarn_state));
    EndFile(w, walk, result);
    if (edit && w->command.saved_cmd != CMD_VIEW && (w->command.request.flags & kNewTextFileFlag) &&
        MissingOnServer(result)) {
        OpenNewEditCopy(w);
        return;
    }
    // With a record of the partial file the retry goes on from it; without one it starts the file
    // again. An edit's private copy always starts again.
    const bool restart = !edit && SaveRestartInfo(w, false);
    FSRef partial = {};
    const bool kept = restart && !w->progress.downloader->get_output_file(&partial);
    const short failed = w->quarn_state;
    if (walk && SkippedInWalk(w, result)) {
        close_download(w, false);
        RemoveRestartInfo(w);
        set_quarn_state(w, RGET_START);
        return;
    }
    const short again = kept   ? RETRY_RETRIEVING_START
                        : edit ? EDIT_START_RETRY
                        : walk ? RGET_FILE_START_RETRY
                               : GET_NO_CHNG_DIR_RETRY;
    if (RetryDownload(w, result, again)) {
        if (kept) {
            w->retry.retry_local_file = partial;
            w->retry.retry_resume_state = failed;
        } else {
            RemoveRestartInfo(w);
        }
        close_download(w, kept);
        w->retry.resume_after_retry = kept;
        return;
    }
    close_download(w, restart);
    post_download_notification(w, result);
    if (walk && retrieve_still_usable(result)) {
        command_failed(w, result, protocol_reply_text(w), false, false);
        log_step_failure(w, "ftp_retrieve", result);
        clear_dir_stack(w);
        set_quarn_state(w, GETTING_WD);
        return;
    }
    end_step_failure(w, "ftp_retrieve", result, retrieve_still_usable);
}

// RGET_CANCELING: the transfer of a file whose format was not what its decoding expects is
// aborted and its partial file deleted; it starts again undecoded.
void WalkCancelingStep(TransferWindow* w, PollStep&) {
    const DomainError result = w->connection.gftp->ftp_abort();
    if (result.IsPending())
        return;
    if (result) {
        end_step_fatal(w, "ftp_abort", result);
        return;
    }
    RemoveRestartInfo(w);
    close_download(w, false);
    w->progress.restart_undecoded = true;
    set_quarn_state(w, RGET_FILE_START_RETRY);
}

// The record is given back: its download no longer runs in a window.
void GiveBackRecord(RestartInfo* record) {
    record->in_progress = 0;
    record->window_serial = 0;
    ResumeRecordsChanged();
}

// The window's download goes on in the record's partial file from the bytes it already holds;
// when the file is no longer the one recorded, the record goes and the file starts again beside
// it, which stays as it is. 0, or the status that fails the command.
OSErr ReopenPartialFile(TransferWindow* w, RestartInfo* record, const FSRef& file) {
    FSRef parent;
    if (const OSErr read = FSGetCatalogInfo(&file, kFSCatInfoNone, nullptr, nullptr, nullptr, &parent))
        return read;
    w->command.binary_xfer = record->binary_mode;
    w->command.macbin_xfer = record->macbinary_mode;
    w->command.download_decode = 1;
    if (!w->progress.downloader)
        w->progress.downloader = new Downloader;
    const bool binhex = !w->command.binary_xfer && record->is_binhex;
    if (const char* mismatch = PartialFileMismatch(*record)) {
        tprintf("The download of %s starts again: %s\n", w->command.cur_name.name, mismatch);
        RemoveRestartInfo(&file);
        w->progress.downloader->begin_download(
            w->command.cur_name.name, w->progress.status_ui, &parent, GetServerType(w),
            {w->command.binary_xfer != 0, binhex, false, AnyOpenAfter(w->command), true});
        w->progress.restart_offset = 0;
        w->retry.resume_after_retry = false;
        w->progress.transfer_start_tick = TickCount();
        if (w->progress.status_ui)
            w->progress.status_ui->SafeStartFileXfer(w->command.cur_name.name, 0, false);
        w->progress.stall_tick = TickCount();
        w->progress.download_bytes = 0;
        return noErr;
    }
    record->in_progress = 1;
    record->window_serial = w->serial;
    ResumeRecordsChanged();
    w->progress.downloader->begin_download(
        w->command.cur_name.name, w->progress.status_ui, &parent, GetServerType(w),
        {w->command.binary_xfer != 0, binhex, false, AnyOpenAfter(w->command), true});
    // The first block saves a fresh record.
    w->progress.transfer_start_tick = TickCount() - kResumeSaveTicks;
    if (const OSErr restored = w->progress.downloader->restore_restart_state(record->downloader_state)) {
        // What the restore opened stays as it is for a later attempt.
        close_download(w, true);
        GiveBackRecord(record);
        return restored;
    }
    if (w->progress.status_ui) {
        w->progress.status_ui->SafeStartFileXfer(w->command.cur_name.name, record->bytes_received, false);
        w->progress.status_ui->SafeSetFormat(short(record->format_code));
    }
    w->progress.restart_offset = record->bytes_received;
    w->progress.download_bytes = record->bytes_received;
    w->progress.stall_tick = TickCount();
    return noErr;
}

void FailResume(TransferWindow* w, OSErr status) {
    command_failed(w, DomainError::MacOS(status), nullptr, false, false);
    command_done(w, false);
}

// RETRY_RETRIEVING_START: a retried download goes on from the partial file its failure recorded.
void RetryRetrievingStartStep(TransferWindow* w, PollStep&) {
    RestartInfo* record = FindRestartInfo(&w->retry.retry_local_file);
    if (!record || record->in_progress) {
        FailResume(w, paramErr);
        return;
    }
    if (const OSErr reopened = ReopenPartialFile(w, record, w->retry.retry_local_file)) {
        FailResume(w, reopened);
        return;
    }
    set_quarn_state(w, QuarnState(w->retry.retry_resume_state));
}

// RESTART_START: the resume-get command's partial file, under the remote name of item 1.
void RestartStartStep(TransferWindow* w, PollStep&) {
    FSRef file;
    if (!w->command.request.files || GetHandleSize(w->command.request.files) < Size(sizeof file) ||
        !take_first_item(w) || !w->command.cur_name.name[0]) {
        if (w->command.request.files && GetHandleSize(w->command.request.files) >= Size(sizeof file)) {
            std::memcpy(&file, *w->command.request.files, sizeof file);
            if (RestartInfo* record = FindRestartInfo(&file))
                GiveBackRecord(record);
        }
        FailResume(w, paramErr);
        return;
    }
    std::memcpy(&file, *w->command.request.files, sizeof file);
    RestartInfo* record = FindRestartInfo(&file);
    if (!record) {
        FailResume(w, paramErr);
        return;
    }
    if (const OSErr reopened = ReopenPartialFile(w, record, file)) {
        GiveBackRecord(record);
        FailResume(w, reopened);
        return;
    }
    set_quarn_state(w, RESTART_RETRIEVING);
}

// Binary or text for an edit's copy: binary when asked for, and for a get turned into an edit of
// a file that is not text; else text when the preference asks for text transfers of edits, except
// over SFTP. A view's preview copy is binary.
void ChooseEditMode(CommandPart& command, const ConnectionPart& connection) {
    bool binary = false;
    if (command.saved_cmd == CMD_VIEW || (command.request.flags & kEditInBinaryFlag)) {
        binary = true;
    } else {
        bool text = true;
        if (command.request.flags & kEditFlag) {
            try {
                text = AbstractType::ForFileName(command.cur_name.name, kDataType).ConformsTo(*kTextType);
            } catch (...) {
                LogCurrentException();
                text = false;
            }
        }
        binary =
            !text || !TextModeEditTransfers.Get() || connection.auth_code == SInt32(LegacyAuthMethod::SSH);
    }
    command.binary_xfer = binary ? 1 : 0;
    command.macbin_xfer = 0;
}

// EDIT_START, EDIT_START_RETRY: the copy of cur_name in a new private temporary folder.
void EditStartStep(TransferWindow* w, PollStep&) {
    if (w->command.saved_cmd == CMD_VIEW && !view_takes_preview_path(w)) {
        set_quarn_state(w, VIEW_FILE_START);
        return;
    }
    if (UseKeptPreviewCopy(w))
        return;
    ChooseEditMode(w->command, w->connection);
    FSRef folder;
    if (const OSErr made = create_temporary_folder(w->command.cur_name.name, &folder)) {
        command_failed(w, DomainError::MacOS(made), nullptr, false, false);
        command_done(w, false);
        return;
    }
    w->command.local_folder = folder;
    if (!w->progress.downloader)
        w->progress.downloader = new Downloader;
    w->command.download_decode = 0;
    w->progress.downloader->begin_download(
        w->command.cur_name.name, w->progress.status_ui, &folder, GetServerType(w),
        {w->command.binary_xfer != 0, false, OverwriteFiles.Get() || w->command.request.Mirrors(), false,
         false});
    StartRetrieving(w, TickCount(), EDIT_RETRIEVING);
}

} // namespace GetSteps

bool ResolveDownloadFolder(FSRef* folder) {
    const Utilities::Alias alias = DownloadFolder.Get();
    if (alias.Get()) {
        const boost::optional<Utilities::FileRef> resolved = alias.Resolve();
        if (!resolved)
            return false;
        *folder = *resolved->Get();
        return true;
    }
    return FSFindFolder(kUserDomain, kDownloadsFolderType, true, folder) == noErr;
}
