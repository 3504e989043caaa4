#include "Application/Engine/StateRoutines.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Application/Coders/Downloader.h"
#include "Application/Coders/Uploader.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatus.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/CommandPart.h"
#include "Application/TransferWindows/FolderHistory.h"
#include "Application/TransferWindows/LocationPart.h"
#include "Application/TransferWindows/RecentConnections.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowListing.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowTitles.h"
#include "Platform/MonotonicClock.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/DataConnectionLogic.h"
#include "Protocols/FTPErrors.h"
#include "Protocols/GFTP.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace ListingSteps {

constexpr UInt32 kListingTicksPerStep = 15;
constexpr UInt32 kKeepAliveTicks = 3300;
constexpr UInt32 kIdleDisconnectTicks = 18000;
constexpr UInt32 kIdleWakeTicks = 3600;

bool ActiveDataFailure(const DomainError& e) {
    return error_in(e, {kFTPActiveFailedError, kFTPDataFailureError, kFTPActiveBlockedError,
                        kFTPActiveFirstFailurePassivePreferredError, kFTPDataFailurePassivePreferredError,
                        kFTPActiveBlockedPassivePreferredError});
}
bool PassiveDataFailure(const DomainError& e) {
    return error_in(e, {kFTPPassiveFailedError, kFTPPassiveFirstFailureError,
                        kFTPPassiveFirstFailureActivePreferredError, kFTPPassiveFailedActivePreferredError});
}

// The entries a listing never shows: "." and "..", and with OmitDotFiles every name that begins
// with a dot.
void DropHiddenEntries(CodedFFnameList& entries) {
    const bool omitDotFiles = OmitDotFiles.Get();
    CodedFFnameList kept;
    CodedFFname entry;
    for (SInt32 i = 1; entries.Get(i, &entry); ++i) {
        const bool dots = std::strcmp(entry.name, ".") == 0 || std::strcmp(entry.name, "..") == 0;
        if (!dots && !(omitDotFiles && entry.name[0] == '.'))
            kept.Append(entry);
    }
    entries = kept;
}

// A path without the slashes that end it; "/" stays.
std::string WithoutEndSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Back from a subfolder: its row in the listed folder is selected and shown.
void SelectFolderComingFrom(TransferWindow* w) {
    try {
        const FolderHistory* history = BackHistory(w);
        if (!history || !folder_history_has_entries(*history))
            return;
        const std::string child = WithoutEndSlashes(folder_history_front(*history));
        const std::string::size_type slash = child.rfind('/');
        if (slash == std::string::npos || slash + 1 >= child.size())
            return;
        const std::string parent = slash == 0 ? "/" : child.substr(0, slash);
        if (parent == WithoutEndSlashes(w->location.list_dir))
            SelectCodedNameNamed(child.substr(slash + 1).c_str(), w);
    } catch (...) {
        LogCurrentException();
    }
}

// A data-connection failure after the server closed the control connection: reconnect once per
// record and kind, and list again.
bool ReconnectForListing(TransferWindow* w, const DomainError& result) {
    const bool active = ActiveDataFailure(result);
    if (!active && !PassiveDataFailure(result))
        return false;
    SInt32& retries = active ? w->connection.port_retries : w->connection.pasv_retries;
    bool gone = false;
    if (retries != 0 || w->connection.gftp->ftp_check_disconnected(&gone) || !gone)
        return false;
    tprintf(active ? "ftp_list: tw->port_retries == %d, retrying file list\n"
                   : "ftp_list: tw->pasv_retries == %d, retrying file list\n",
            int(retries));
    retries = 1;
    set_quarn_state(w, CONNECTING);
    return true;
}

void ListingStep(TransferWindow* w, PollStep& step) {
    const DomainError result = list_for_a_while(w, &step.entries, kListingTicksPerStep);
    DropHiddenEntries(step.entries);
    if (step.entries.Count() > 0 && w->location.file_list)
        MergeCodedNames(step.entries, w);
    if (!result) {
        w->location.listing_done = 1;
        SetListingDate(w, 0);
        w->location.file_list_valid = 1;
        copy_cstring(w->location.list_dir, w->location.work_dir, sizeof w->location.list_dir);
        AddRecentConnection(w);
        SelectFolderComingFrom(w);
        command_done(w, true);
        return;
    }
    if (result == kFTPUnrecognisedListingError) {
        invalidate_file_list(w);
        return;
    }
    if (result.IsPending())
        return;
    log_step_failure(w, "ftp_list", result);
    if (ReconnectForListing(w, result))
        return;
    command_failed(w, result, protocol_reply_text(w), false, false);
    // What was read stays as this folder's listing.
    w->location.file_list_valid = 1;
    copy_cstring(w->location.list_dir, w->location.work_dir, sizeof w->location.list_dir);
    command_done(w, false);
}

void IdleStep(TransferWindow* w, PollStep&) {
    if (w->command.scratch_list)
        w->command.scratch_list->Clear();
    w->poll_again = 0;
    RunQueuedCommand(w);
    if (!ftp_idle(w))
        return;
    const UInt32 now = TickCount();
    const UInt32 sinceActivity = TicksBetween(w->progress.idle_user_tick, now);
    const UInt32 sinceIdle = TicksBetween(w->progress.idle_tick, now);
    const bool disconnects = !TickleServer.Get();
    if (disconnects && sinceActivity >= kIdleDisconnectTicks) {
        do_disconnect(w, 0, 0, false);
        return;
    }
    if (IdleTickle.Get() && sinceIdle >= kKeepAliveTicks) {
        set_quarn_state(w, TICKLING);
        return;
    }
    UInt32 wait = kIdleWakeTicks;
    if (disconnects)
        wait = std::min(wait, kIdleDisconnectTicks - sinceActivity);
    if (IdleTickle.Get())
        wait = std::min(wait, kKeepAliveTicks - sinceIdle);
    WakeTransferWindowAt(w, now + wait);
}

void TicklingStep(TransferWindow* w, PollStep&) {
    const DomainError result = w->connection.gftp->ftp_tickle();
    if (result.IsPending())
        return;
    if (!result) {
        command_done(w, false);
        return;
    }
    log_step_failure(w, "ftp_tickle", result);
    do_disconnect(w, 0, 0, false);
}

bool Among(short state, std::initializer_list<short> states) {
    return std::find(states.begin(), states.end(), state) != states.end();
}

// What the end of a stop does for the state it interrupted: the table's stop column.
enum class StopEnd {
    End,              // the command just ends
    FolderChange,     // a change of folder: the working folder is forgotten and read again
    WorkingFolder,    // reading the working folder: it stays unknown, and the listing is read
    Listing,          // a listing: what arrived stands as the folder's listing
    Upload,           // sending a file: the listing no longer holds
    WalkUpload,       // sending a walk's file: so too at the walk's base, and the folder stack goes
    WalkFile,         // a walk's file: its partial download stays for a resume, the folder stack goes
    Walk,             // the recursive transfers: the folder stack goes
    DeleteOrInfoWalk, // recursive delete and information: the location is forgotten
    Download,         // a single download: its partial file stays for a resume when its record saves
    EditCopy,         // an edit copy: its partial file does not stay
    ServerToServer,   // a copy between two servers: both windows' commands end
};

// The words of the table's columns, as values.
constexpr bool yes = true;
constexpr bool no = false;

// The table's stop and upload columns, read here on their own as the engine reads the routines.
struct StopColumns {
    StopEnd end;
    bool upload_open; // the state may hold an upload's local file open
};
constexpr StopColumns StopColumnsOf(short state) {
    switch (state) {
#define QUARN_STATE_STOP(name, number, activity, idle, checkpoint, clock, routine, stop, upload, ...)        \
    case name:                                                                                               \
        return {StopEnd::stop, upload};
        QUARN_SESSION_STATES(QUARN_STATE_STOP)
#undef QUARN_STATE_STOP
    default:
        return {StopEnd::End, false};
    }
}

// The end of a stop, by the state it interrupted.
// Whether the stopped download's partial file stays for a resume (its record could be saved); the
// status then says where it is.
bool KeepStoppedDownload(TransferWindow* w) {
    FSRef partial;
    const bool known = w->progress.downloader && !w->progress.downloader->get_output_file(&partial);
    const bool keep = SaveRestartInfo(w, false);
    if (keep && known && w->progress.status_ui) {
        try {
            const Utilities::FileRef file(partial, false);
            w->progress.status_ui->SafeSetPartialKept(file.GetParent().GetPath(), file.GetName());
        } catch (...) {
            LogCurrentException();
        }
    }
    return keep;
}

void FinishStop(TransferWindow* w) {
    const StopColumns interrupted = StopColumnsOf(w->last_state);
    // An upload's local file is closed, whatever the upload state.
    if (w->progress.uploader && interrupted.upload_open)
        w->progress.uploader->close_file();
    switch (interrupted.end) {
    case StopEnd::FolderChange:
        w->location.work_dir[0] = 0;
        UpdateTransferWindowTitle(w);
        invalidate_file_list(w);
        set_quarn_state(w, GETTING_WD);
        return;
    case StopEnd::WorkingFolder:
        w->location.work_dir[0] = 0;
        w->location.work_dir_valid = 1;
        UpdateTransferWindowTitle(w);
        invalidate_file_list(w);
        set_quarn_state(w, GETTING_LIST);
        return;
    case StopEnd::Listing:
        w->location.file_list_valid = 1;
        copy_cstring(w->location.list_dir, w->location.work_dir, sizeof w->location.list_dir);
        command_done(w, false);
        return;
    case StopEnd::Upload:
        w->location.file_list_valid = 0;
        command_done(w, false);
        return;
    case StopEnd::WalkUpload:
        if (w->location.dir_stack_top == w->location.dir_stack_base)
            w->location.file_list_valid = 0;
        clear_dir_stack(w);
        command_done(w, false);
        return;
    case StopEnd::WalkFile:
        // A walk's file keeps its partial download for a resume as a single get does.
        close_download(w, KeepStoppedDownload(w));
        clear_dir_stack(w);
        command_done(w, false);
        return;
    case StopEnd::Walk:
        clear_dir_stack(w);
        command_done(w, false);
        return;
    case StopEnd::DeleteOrInfoWalk:
        forget_location(w);
        command_done(w, false);
        return;
    case StopEnd::Download:
        // A partial download stays for a resume when its record could be saved.
        close_download(w, KeepStoppedDownload(w));
        command_done(w, false);
        return;
    case StopEnd::EditCopy:
        close_download(w, false);
        command_done(w, false);
        return;
    case StopEnd::ServerToServer:
        abort_command_chain(w, false, kUserCanceledError);
        return;
    case StopEnd::End:
        command_done(w, false);
        return;
    }
}

void AbortingStep(TransferWindow* w, PollStep&) {
    run_failure_callback(w);
    w->command.request.cmd = 0;
    w->command.view_text_window = boost::none;
    if (Among(w->last_state, {CONNECTING, CONNECTING_CONTINUED, GETTING_INFO})) {
        do_disconnect(w, 0, 0, false);
        return;
    }
    end_current_transfer(w, kUserCanceledError);
    end_current_transfer(w->partner.xfer_partner, kUserCanceledError);
    if (w->mAnnex)
        ClearCommandQueue(w);
    const DomainError result = w->connection.gftp ? w->connection.gftp->ftp_abort() : kNoError;
    if (result.IsPending())
        return;
    command_failed(w, kUserCanceledError, nullptr, false, false);
    if (result) {
        do_disconnect(w, 0, 0, false);
        return;
    }
    if (w->command.request.names)
        w->command.request.names->Clear();
    FinishStop(w);
}

} // namespace ListingSteps
