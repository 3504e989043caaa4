// The copy between two servers: the reading window (the source, command 18) walks its tree with
// the XFER_GET states and gives its partner, the writing window (command 19), each step to do by
// setting the partner's state; then it waits in XFER_GET_SYNC_WAIT until the partner is back in
// XFER_PUT_WAITING. A file goes directly from server to server (PASV on the source's, PORT on the
// destination's, RETR and STOR at once) or block by block through the two windows (the block's
// buffer handed from one to the other). A mirror compares dates first, and a destructive one
// deletes the destination's strays.
//
// The names the source lists go into the destination's commands: only names of one item of the
// folder are taken (usable_listed_name), and an item of the command's own with a line break in its
// name stops the transfer before any command is sent for it. Only the command's own items at its
// base level may be URLs; a mirror's base level is a listing.
#include "Application/Engine/StateRoutines.h"
#include "Application/Items/LaunchValues.h"

#include <strings.h>

#include <cstring>
#include <set>
#include <string>

#include "Application/Engine/CommandCodes.h"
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
#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Items/TransferMode.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/CommandPart.h"
#include "Application/TransferWindows/PartnerPart.h"
#include "Application/TransferWindows/ProgressPart.h"
#include "Application/TransferWindows/RetryPart.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowSettings.h"
#include "Platform/MemoryManager.h"
#include "Platform/MonotonicClock.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTPErrors.h"
#include "Protocols/GFTP.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/LegacyAuthMethod.h"
#include "Utilities/LineEndings.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextFormatting.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace ServerToServerSteps {

// A transfer between two servers that failed in its direct form.
constexpr DomainError kServerToServerError{2, -21016};

// ---- The two windows

// The source goes on with state once its partner is waiting; within this poll when it is.
void ContinueWith(TransferWindow* w, PollStep& step, short state) {
    w->partner.xfer_resume_state = state;
    set_quarn_state(w, XFER_GET_SYNC_WAIT);
    step.dispatch_again = true;
}

// A step that both windows have (each in a state of its own) is done in this one: the source goes
// on with next once its partner waits, the destination waits.
void SideDone(TransferWindow* w, PollStep& step, bool source, short next) {
    if (source)
        ContinueWith(w, step, next);
    else
        set_quarn_state(w, XFER_PUT_WAITING);
}

// The window's partner. When the partner's command has ended (it finished, failed or
// disconnected) there is none: this window ends its own command at once, without the end-of-task
// notification, and the answer is null.
TransferWindow* PartnerOrEnd(TransferWindow* w) {
    if (!w->partner.xfer_partner) {
        clear_dir_stack(w);
        command_done(w, false);
    }
    return w->partner.xfer_partner;
}

// Both windows' commands fail: the window's, and the request the partner's answers.
void FailBoth(TransferWindow* w, const DomainError& error) {
    command_failed(w, error, protocol_reply_text(w), false, true);
}

// Both commands fail and end (operation, when given, names the failed call in the transcript).
void AbortBoth(TransferWindow* w, const char* operation, const DomainError& error) {
    FailBoth(w, error);
    log_step_failure(w, operation, error);
    abort_command_chain(w, false, error);
}

// A failure that leaves the connection usable: both commands end, the window lists its folder.
void GiveUpBoth(TransferWindow* w, const char* operation, const DomainError& error, QuarnState next) {
    AbortBoth(w, operation, error);
    set_quarn_state(w, next);
}

// A failure that ends the connection (and the partner's, see do_disconnect); logged already.
void DisconnectBoth(TransferWindow* w, const DomainError& error) {
    FailBoth(w, error);
    do_disconnect(w, 0, 0, false);
}

// The walks' endings (WalkEndings): both commands end, the window reads its folder (GETTING_WD)
// or, when the folder entered could not be read, its listing (GETTING_LIST); or the connection
// ends.
void GiveUpBothWalk(TransferWindow* w, const char* operation, const DomainError& error) {
    GiveUpBoth(w, operation, error, GETTING_WD);
}
void GiveUpBothToListing(TransferWindow* w, const char* operation, const DomainError& error) {
    GiveUpBoth(w, operation, error, GETTING_LIST);
}
void DisconnectBothWalk(TransferWindow* w, const char* operation, const DomainError& error) {
    log_step_failure(w, operation, error);
    DisconnectBoth(w, error);
}

// A failure that is offered to the automatic retry, which resumes at resume; not retried, both
// commands fail and the connection ends. Logs the failure and the retry's line.
void RetryOrDisconnect(TransferWindow* w, const char* operation, const DomainError& error, short resume,
                       bool early_reconnect, const char* retry_line) {
    log_step_failure(w, operation, error);
    if (retry_failed_operation(w, error, resume, false, false, false, early_reconnect)) {
        tprintf(retry_line, int(w->retry.retry_count));
        return;
    }
    DisconnectBoth(w, error);
}

// The destination's folder entered could not be read: the retry enters it again.
void RetryEnteringOrDisconnect(TransferWindow* w, const char* operation, const DomainError& error) {
    RetryOrDisconnect(w, operation, error, XFER_PUT_ENTERING_DIR, true,
                      "Error getting working directory, will retry (attempt #%d)\n");
}

// Entering a folder item of the source: a failure of the connection ends the source's command
// alone (the partner then ends its own).
constexpr WalkEndings kEnteringEndings{GiveUpBothWalk, end_step_fatal};
// Reading the source's folder entered.
constexpr WalkEndings kSourceFolderEndings{GiveUpBothToListing, DisconnectBothWalk};
// Reading the destination's folder entered.
constexpr WalkEndings kDestinationFolderEndings{GiveUpBothWalk, RetryEnteringOrDisconnect};
// Listing, returning to a level and deleting strays.
constexpr WalkEndings kWalkEndings{GiveUpBothWalk, DisconnectBothWalk};

bool Protected(const ConnectionPart& connection) {
    return connection.auth_code != 0 && connection.encrypt;
}

bool SameHost(const ConnectionPart& a, const ConnectionPart& b) {
    return strcasecmp(a.hostname, b.hostname) == 0;
}

// The file goes directly from server to server: allowed for the run, both connections able, and
// both windows on one host or neither protected.
bool GoesDirect(const ConnectionPart& source, const ConnectionPart& destination) {
    return direct_transfers_allowed() && source.gftp && destination.gftp &&
           source.gftp->can_transfer_server_to_server && destination.gftp->can_transfer_server_to_server &&
           (SameHost(source, destination) || (!Protected(source) && !Protected(destination)));
}

// Both windows show one folder of one server.
bool SameFolder(const TransferWindow* a, const TransferWindow* b) {
    return a->connection.auth_code == b->connection.auth_code && SameHost(a->connection, b->connection) &&
           a->connection.port == b->connection.port &&
           std::strcmp(a->connection.user, b->connection.user) == 0 && a->location.work_dir_valid &&
           b->location.work_dir_valid && std::strcmp(a->location.work_dir, b->location.work_dir) == 0;
}

bool ViaSSH(const ConnectionPart& connection) {
    return connection.auth_code == SInt32(LegacyAuthMethod::SSH);
}

// ---- The walk of the source

// A file of the source's walk: a mirror compares both dates first, else the copy starts.
void FileItem(TransferWindow* w, TransferWindow* partner, PollStep& step) {
    if (w->command.request.Mirrors()) {
        set_quarn_state(partner, XFER_PUT_CHECKING_DATE);
        set_quarn_state(w, XFER_GET_CHECKING_DATE);
        return;
    }
    ContinueWith(w, step, XFER_GET_FILE_START);
}

// XFER_GET_SYNC_WAIT: the source waits until its partner is back in XFER_PUT_WAITING. The state
// before the wait stays the last state, for the state it goes on with.
void SyncWaitStep(TransferWindow* w, PollStep& step) {
    TransferWindow* partner = PartnerOrEnd(w);
    if (!partner)
        return;
    if (partner->quarn_state != XFER_PUT_WAITING) {
        w->poll_again = 0;
        return;
    }
    const QuarnState before = w->last_state;
    // The time spent waiting for the partner is not the source's server stalling.
    if (w->partner.xfer_resume_state == XFER_GET_RETRIEVING)
        w->progress.stall_tick = TickCount();
    set_quarn_state(w, QuarnState(w->partner.xfer_resume_state));
    w->last_state = before;
    step.dispatch_again = true;
}

// XFER_PUT_WAITING: the destination rests between steps and tells the source so.
void PutWaitingStep(TransferWindow* w, PollStep&) {
    TransferWindow* partner = PartnerOrEnd(w);
    if (!partner)
        return;
    WakeTransferWindow(partner);
    w->poll_again = 0;
}

// XFER_GET_START: the next item of the source's level, or the level's end.
void GetStartStep(TransferWindow* w, PollStep& step) {
    TransferWindow* partner = PartnerOrEnd(w);
    if (!partner)
        return;
    if (!next_walk_item(w)) {
        if (w->location.dir_stack_top > w->location.dir_stack_base) {
            pop_dir_stack(w);
            ContinueWith(w, step, XFER_GET_BACKTRACK);
            return;
        }
        release_walk_base(w);
        ContinueWith(w, step, XFER_GET_DONE);
        return;
    }
    const bool topFolder = !w->command.cur_name.name[0] && w->command.request.Mirrors() &&
                           w->location.dir_stack_top == w->location.dir_stack_base;
    // Every other item involves the partner, which must be resting (a mirror starts both windows
    // at once, the destination listing its folder).
    if (!topFolder && partner->quarn_state != XFER_PUT_WAITING) {
        ContinueWith(w, step, XFER_GET_START);
        return;
    }
    if (const DomainError refused = refuse_unsendable_name(w, w->command.cur_name.name)) {
        // The name would end the partner's command early and start another: nothing is sent for
        // it, and the transfer stops.
        w->command.request.names->Remove(1, nullptr);
        tprintf("An item's name holds a line break, which no command can carry: the transfer stops\n");
        GiveUpBoth(w, nullptr, refused, GETTING_WD);
        return;
    }
    if (!w->command.request.Mirrors() && is_url_walk_item(w->location, w->command.cur_name.name)) {
        start_url_walk_item(w, CMD_XFER_SOURCE, true);
        return;
    }
    w->command.request.names->Remove(1, nullptr);
    if (topFolder) {
        set_quarn_state(w, XFER_GET_GET_LIST);
        return;
    }
    if (w->command.cur_name.name[0])
        partner->command.cur_name = w->command.cur_name;
    partner->partner.direct_stored = 0;
    if (is_file_walk_item(w->command.cur_name)) {
        FileItem(w, partner, step);
        return;
    }
    ContinueWith(w, step, XFER_GET_TRY_CWD);
}

// XFER_GET_TRY_CWD: into an item that may be a folder.
void TryFolderStep(TransferWindow* w, PollStep& step) {
    TransferWindow* partner = PartnerOrEnd(w);
    if (!partner)
        return;
    switch (enter_walk_item(w, false, kEnteringEndings)) {
    case WalkOutcome::Done:
        set_quarn_state(w, XFER_GET_GETTING_WD);
        return;
    case WalkOutcome::NotAFolder:
        FileItem(w, partner, step);
        return;
    case WalkOutcome::Refused:
    case WalkOutcome::Waiting:
    case WalkOutcome::Ended:
        return;
    }
}

// XFER_GET_GETTING_WD: the folder entered, pushed; the destination enters its counterpart.
void GettingFolderStep(TransferWindow* w, PollStep& step) {
    TransferWindow* partner = PartnerOrEnd(w);
    if (!partner)
        return;
    char path[4096] = {};
    if (read_entered_folder(w, path, int(sizeof path), kSourceFolderEndings) != WalkOutcome::Done)
        return;
    if (where_walk_entered(w, path) == EnteredFolder::Unchanged) {
        // The change of folder did not happen: a link to a file. A mirror asks the destination for
        // its date as for any other file.
        FileItem(w, partner, step);
        return;
    }
    try {
        push_dir_stack(w, path);
    } catch (...) {
        GiveUpBoth(w, "push_dir_stack", DomainError::MacOS(ErrorCodeFromCurrentException()), GETTING_WD);
        return;
    }
    set_quarn_state(partner, XFER_PUT_ENTERING_DIR);
    set_quarn_state(w, XFER_GET_GET_LIST);
}

// XFER_GET_GET_LIST and XFER_PUT_GET_LIST: the entered folder's listing into its level.
void ListingStep(TransferWindow* w, PollStep& step) {
    const bool source = w->quarn_state == XFER_GET_GET_LIST;
    if (list_walk_folder(w, step, w->quarn_state, false, false, kWalkEndings) != WalkOutcome::Done)
        return;
    SideDone(w, step, source,
             w->command.request.Mirrors() && w->command.request.Destructive() ? XFER_GET_DELETE_STRAYS
                                                                              : XFER_GET_START);
}

// XFER_GET_BACKTRACK: back in the folder of the (popped) level; the destination follows.
void BacktrackStep(TransferWindow* w, PollStep& step) {
    TransferWindow* partner = PartnerOrEnd(w);
    if (!partner)
        return;
    if (return_to_walk_level(w, XFER_GET_BACKTRACK, kWalkEndings) != WalkOutcome::Done)
        return;
    set_quarn_state(partner, XFER_PUT_BACKTRACK);
    ContinueWith(w, step, XFER_GET_START);
}

// ---- A destructive mirror's strays

// XFER_GET_DELETE_STRAYS: the destination's listing of the level becomes its strays, the items the
// source's listing lacks (names compared exactly). A file both have is not copied either when the
// destination's listing date is at least 23 hours after the source's. Only two complete listings
// tell strays: when the destination's came from the server's error reply, or the source's is not
// one to trust (judge_stray_listing), nothing is deleted there; when the source's is empty, the
// destination keeps them for the run's question (StrayDoubts.h).
void DeleteStraysStep(TransferWindow* w, PollStep& step) {
    TransferWindow* partner = PartnerOrEnd(w);
    if (!partner)
        return;
    CodedFFnameList* strays = partner->command.request.names;
    CodedFFnameList* own = w->command.request.names;
    if (strays && own && strays->FromErrorReply()) {
        tprintf("A listing of %s came from an error reply: no stray is deleted there\n",
                walk_level_path(partner->location));
        strays->Clear();
    }
    // The destination walks by the source's entries: only the source's own listing tells how far its
    // listing may be trusted.
    if (strays && own) {
        switch (judge_stray_listing(w->command, strays->Count() > 0, walk_level_path(w->location))) {
        case StrayListing::Doubted:
            // The destination's strays wait for the user's answer at the run's end.
            doubt_remote_strays(partner, walk_level_path(partner->location), *strays);
            strays->Clear();
            break;
        case StrayListing::Refused:
            strays->Clear();
            break;
        case StrayListing::Trusted:
            break;
        }
    }
    for (int i = strays && own ? strays->Count() : 0; i >= 1; --i) {
        CodedFFname item;
        if (!strays->Get(i, &item) || parses_as_url(item.name)) {
            strays->Remove(i, nullptr);
            continue;
        }
        const int found = own->Find(item.name, true);
        CodedFFname counterpart;
        if (found < 1 || !own->Get(found, &counterpart))
            continue;
        strays->Remove(i, nullptr);
        if (item.code == kCodedFile && counterpart.code == kCodedFile &&
            SInt64(item.ldate) >= SInt64(counterpart.ldate) + kListingDateSlack)
            own->Remove(found, nullptr);
    }
    set_quarn_state(partner, XFER_PUT_DELETE_STRAYS);
    ContinueWith(w, step, XFER_GET_START);
}

// XFER_PUT_DELETE_STRAYS: the next stray of the level is deleted, a folder with everything in it;
// a link is kept (the listing leaves links out already; one that came in otherwise is passed over).
void PutDeleteStraysStep(TransferWindow* w, PollStep&) {
    if (!w->command.request.names || !w->command.request.names->Remove(1, &w->command.cur_name)) {
        set_quarn_state(w, XFER_PUT_WAITING);
        return;
    }
    if (w->command.cur_name.code == kCodedAlias)
        return;
    try {
        begin_stray_deletion(w, XFER_PUT_RDEL_START);
    } catch (...) {
        GiveUpBothWalk(w, "begin_stray_deletion", DomainError::MacOS(ErrorCodeFromCurrentException()));
    }
}

// The stray's deletion is over: the next one.
void StrayDeleted(TransferWindow* w) {
    end_stray_deletion(w);
    if (!next_doubted_folder(w))
        set_quarn_state(w, XFER_PUT_DELETE_STRAYS);
}

// The destination's question about the strays of folders the source listed as empty is answered
// (and what it asked deleted): the source ends both commands.
void DestinationAnswered(TransferWindow* destination) {
    TransferWindow* source = destination->partner.xfer_partner;
    if (!source) {
        command_done(destination, true);
        return;
    }
    set_quarn_state(source, XFER_GET_DONE);
    WakeTransferWindow(source);
}

// XFER_GET_DONE: both commands end; the first end clears the link. Strays the destination keeps
// for the user are asked about first, the source waiting meanwhile.
void DoneStep(TransferWindow* w, PollStep&) {
    if (TransferWindow* partner = w->partner.xfer_partner)
        if (ask_about_doubted_strays(partner, XFER_PUT_RDEL_START, DestinationAnswered)) {
            set_quarn_state(w, MIRROR_ASK_STRAYS);
            return;
        }
    if (TransferWindow* partner = w->partner.xfer_partner)
        command_done(partner, true);
    command_done(w, true);
}

// ---- The destination's folders

// XFER_PUT_ENTERING_DIR: into the counterpart of the source's folder, made when missing.
void EnteringFolderStep(TransferWindow* w, PollStep&) {
    bool missing = false;
    if (enter_upload_walk_folder(w, XFER_PUT_ENTERING_DIR, kWalkEndings, &missing) == WalkOutcome::Done)
        set_quarn_state(w, missing ? XFER_PUT_MAKING_DIR : XFER_PUT_GETTING_WD);
}

// XFER_PUT_MAKING_DIR: the missing folder is made, then entered.
void MakingFolderStep(TransferWindow* w, PollStep&) {
    if (make_upload_walk_folder(w, kWalkEndings) == WalkOutcome::Done)
        set_quarn_state(w, XFER_PUT_ENTERING_DIR);
}

// XFER_PUT_GETTING_WD: the entered folder's path, pushed; a mirror lists it.
void PutGettingFolderStep(TransferWindow* w, PollStep&) {
    char path[4096] = {};
    if (read_entered_folder(w, path, int(sizeof path), kDestinationFolderEndings) != WalkOutcome::Done)
        return;
    try {
        push_dir_stack(w, path);
    } catch (...) {
        GiveUpBoth(w, "push_dir_stack", DomainError::MacOS(ErrorCodeFromCurrentException()), GETTING_WD);
        return;
    }
    w->retry.retry_active = false;
    set_quarn_state(w, w->command.request.Mirrors() ? XFER_PUT_GET_LIST : XFER_PUT_WAITING);
}

// XFER_PUT_BACKTRACK: the destination leaves its level as the source has.
void PutBacktrackStep(TransferWindow* w, PollStep& step) {
    pop_dir_stack(w);
    set_quarn_state(w, XFER_PUT_LEAVING_DIR);
    step.dispatch_again = true;
}

// XFER_PUT_LEAVING_DIR: back in the folder of the (popped) level.
void LeavingFolderStep(TransferWindow* w, PollStep&) {
    if (return_to_walk_level(w, XFER_PUT_LEAVING_DIR, kWalkEndings, upload_way_back_gives_up) !=
        WalkOutcome::Done)
        return;
    w->retry.retry_active = false;
    set_quarn_state(w, XFER_PUT_WAITING);
}

// ---- Mirror dates

// XFER_GET_CHECKING_DATE and XFER_PUT_CHECKING_DATE: each window's date of the file, into its
// cur_name. Without the server's own date the listing's is taken, 23 hours later at the source
// and 23 hours earlier at the destination: the rule then favours copying.
void CheckingDateStep(TransferWindow* w, PollStep& step) {
    const bool source = w->quarn_state == XFER_GET_CHECKING_DATE;
    SInt64 date = 0;
    const DomainError result = ask_mirror_date(w, &date);
    if (result.IsPending())
        return;
    if (result) {
        log_step_failure(w, "ftp_modtime", result);
        FailBoth(w, result);
        stop_current_operation(w);
        return;
    }
    if (date <= 0) {
        CodedFFname listed = w->command.cur_name;
        if (!source && !listed_file(w, w->command.cur_name.name, &listed))
            listed.ldate = 0;
        date = listed.ldate <= 0 ? 0
               : source          ? listed.ldate + kListingDateSlack
                                 : listed.ldate - kListingDateSlack;
    }
    w->command.cur_name.ldate = date;
    SideDone(w, step, source, XFER_GET_COMPARE_DATES);
}

// XFER_GET_COMPARE_DATES: the file is copied unless both dates are known and the source's is not
// the later one.
void CompareDatesStep(TransferWindow* w, PollStep& step) {
    TransferWindow* partner = PartnerOrEnd(w);
    if (!partner)
        return;
    if (w->progress.status_ui)
        w->progress.status_ui->SetFilename(w->command.cur_name.name);
    const SInt64 source = w->command.cur_name.ldate, destination = partner->command.cur_name.ldate;
    tprintf("XFER_GET_COMPARE_DATES: src file %s on %s modified %s vs. dest file on %s modified %s\n",
            w->command.cur_name.name, w->connection.hostname, MacSecondsISO8601(source).c_str(),
            partner->connection.hostname, MacSecondsISO8601(destination).c_str());
    const bool skip = source != 0 && destination != 0 && source <= destination;
    ContinueWith(w, step, skip ? XFER_GET_START : XFER_GET_FILE_START);
}

// ---- A file

// Binary or text: in the window's download mode "Automatic", binary between two servers of one
// known type, else as the file's type says.
bool ChooseBinary(TransferWindow* w, TransferWindow* partner) {
    const TransferMode mode = GetDownloadMode(w);
    if (mode != TransferMode::Automatic)
        return mode == TransferMode::Binary;
    const ServerType type = GetServerType(w);
    if (type == GetServerType(partner) && type != ServerType::Unclassified && type != ServerType::VMS &&
        type != ServerType::NetWare)
        return true;
    try {
        return AbstractType::ForFileName(w->command.cur_name.name, kDataType).GetTransferMode() ==
               TransferMode::Binary;
    } catch (...) {
        LogCurrentException();
        return unknown_file_type_is_binary();
    }
}

void StartFileStatus(const CommandPart& command, const ProgressPart& progress) {
    if (!progress.status_ui)
        return;
    progress.status_ui->SafeStartFileXfer(command.cur_name.name, 0, false);
    progress.status_ui->SafeSetFormat(command.binary_xfer ? 4 : 1);
    if (command.cur_name.size >= 0)
        progress.status_ui->SafeSetApproxSize(command.cur_name.size);
}

// XFER_GET_FILE_START: the mode, both windows' status, and the direct or the relayed copy.
void FileStartStep(TransferWindow* w, PollStep& step) {
    TransferWindow* partner = PartnerOrEnd(w);
    if (!partner)
        return;
    // The record the destination writes: the source's, with the date a mirror compared, which
    // the relayed copy gives the file it stores.
    partner->command.cur_name = w->command.cur_name;
    w->command.binary_xfer = ChooseBinary(w, partner) ? 1 : 0;
    w->command.macbin_xfer = 0;
    partner->command.binary_xfer = w->command.binary_xfer;
    partner->command.macbin_xfer = 0;
    StartFileStatus(w->command, w->progress);
    StartFileStatus(partner->command, partner->progress);
    if (!w->command.request.Mirrors() && SameFolder(w, partner)) {
        partner->command.request.SetFlag(kUniqueNameUploadFlag, true);
        // The copy's name is "name N.ext", made once: an FTP server's own unique name may hide the
        // extension ("a.txt.1", and with it the kind) or be any name at all, so the first such
        // name the listing does not hold is asked for, which STOU keeps when the server has no
        // item of that name and never stores over one. SFTP's store makes the same name itself,
        // trying each until one is free.
        if (!ViaSSH(partner->connection)) {
            std::set<std::string> taken;
            copy_cstring(partner->command.cur_name.name,
                         free_listed_name(partner, w->command.cur_name.name, taken).c_str(),
                         sizeof partner->command.cur_name.name);
        }
    }
    w->progress.stall_tick = TickCount();
    w->partner.xfer_retrieve_sent = 0;
    if (GoesDirect(w->connection, partner->connection)) {
        set_quarn_state(partner, XFER_PUT_SETMODE);
        set_quarn_state(w, XFER_GET_SETMODE);
        return;
    }
    set_quarn_state(partner, XFER_PUT_SETTING_UP);
    ContinueWith(w, step, XFER_GET_RETRIEVING);
}

// ---- The direct copy

// XFER_GET_SETMODE and XFER_PUT_SETMODE: the transfer type on each server.
void SetModeStep(TransferWindow* w, PollStep& step) {
    const bool source = w->quarn_state == XFER_GET_SETMODE;
    const DomainError result =
        w->connection.gftp->ftp_set_mode(w->command.binary_xfer != 0, w->command.macbin_xfer != 0);
    if (result.IsPending())
        return;
    if (result) {
        AbortBoth(w, "ftp_set_mode", result);
        return;
    }
    SideDone(w, step, source, XFER_GET_PASV);
}

// XFER_GET_PASV: the source's server opens a passive port, which the destination's server is to
// connect to. Only the source's server itself is named to the destination: a passive reply that
// names another host is not followed, so that a server cannot aim the other at a third host.
void PasvStep(TransferWindow* w, PollStep& step) {
    TransferWindow* partner = PartnerOrEnd(w);
    if (!partner)
        return;
    uint32_t address = 0;
    unsigned short port = 0;
    const DomainError result = w->connection.gftp->ftp_pasv(&address, &port);
    if (result.IsPending())
        return;
    if (result == kFTPReplyError) {
        w->connection.gftp->can_transfer_server_to_server = false;
        ContinueWith(w, step, XFER_GET_START_XFER);
        return;
    }
    if (result) {
        AbortBoth(w, "ftp_pasv", result);
        return;
    }
    const uint32_t peer = w->connection.gftp->ftp_peer_address();
    if (!peer) {
        tprintf("The source's server is not known by its address here: the file is relayed\n");
        w->connection.gftp->can_transfer_server_to_server = false;
        ContinueWith(w, step, XFER_GET_START_XFER);
        return;
    }
    if (address != peer)
        tprintf("The server named the data address %s; the other server is sent to the server, %s.\n",
                ip_address_text(address).c_str(), ip_address_text(peer).c_str());
    w->partner.pasv_address = partner->partner.pasv_address = peer;
    w->partner.pasv_port = partner->partner.pasv_port = port;
    set_quarn_state(partner, XFER_PUT_PORT);
    ContinueWith(w, step, XFER_GET_START_XFER);
}

// XFER_PUT_PORT: the destination's server is told the source's passive port.
void PortStep(TransferWindow* w, PollStep&) {
    const DomainError result =
        w->connection.gftp->ftp_set_port(w->partner.pasv_address, w->partner.pasv_port);
    if (result.IsPending())
        return;
    if (result == kFTPReplyError) {
        w->connection.gftp->can_transfer_server_to_server = false;
    } else if (result) {
        AbortBoth(w, "ftp_set_port", result);
        return;
    }
    set_quarn_state(w, XFER_PUT_WAITING);
}

// XFER_GET_START_XFER: both sides of the direct copy start at once, unless a side refused its
// part: then the file is relayed.
void StartXferStep(TransferWindow* w, PollStep& step) {
    TransferWindow* partner = PartnerOrEnd(w);
    if (!partner)
        return;
    if (GoesDirect(w->connection, partner->connection)) {
        set_quarn_state(partner, XFER_PUT_STORING);
        set_quarn_state(w, XFER_GET_TRANSMITTING);
        return;
    }
    set_quarn_state(partner, XFER_PUT_SETTING_UP);
    ContinueWith(w, step, XFER_GET_RETRIEVING);
}

// The direct copy failed: no more of them in this run.
void DirectCopyFailed(TransferWindow* w, const DomainError& error) {
    set_direct_transfers_allowed(false);
    command_failed(w, kServerToServerError, protocol_reply_text(w), false, true);
    log_step_failure(w, "ftp_xfer", error);
    abort_command_chain(w, true, error);
}

// The stored file goes into the destination's listing (at the base level), and into the
// source's when it shows the same folder of the same server.
void ShowStoredFile(TransferWindow* w, SInt64 date) {
    if (w->location.dir_stack_top != w->location.dir_stack_base)
        return;
    CodedFFname& item = w->command.cur_name;
    item.code = kCodedFile;
    item.ldate = date;
    item.kindindex = 0;
    item.authentication = UInt8(w->connection.auth_code);
    item.encrypt = w->connection.encrypt;
    show_item_in_list(w, item);
    TransferWindow* partner = w->partner.xfer_partner;
    if (partner && SameHost(w->connection, partner->connection) &&
        partner->location.dir_stack_top == partner->location.dir_stack_base && w->location.file_list_valid &&
        partner->location.file_list_valid &&
        std::strcmp(w->location.list_dir, partner->location.list_dir) == 0) {
        CodedFFname shown = item;
        shown.authentication = UInt8(partner->connection.auth_code);
        shown.encrypt = partner->connection.encrypt;
        show_item_in_list(partner, shown);
    }
}

// XFER_GET_TRANSMITTING: the source's server sends the file to the destination's.
void TransmittingStep(TransferWindow* w, PollStep& step) {
    char name[4096] = "";
    const DomainError result =
        w->connection.gftp->ftp_xfer(true, w->command.cur_name.name, false, name, sizeof name);
    w->partner.xfer_retrieve_sent = 1;
    if (result.IsPending())
        return;
    if (result) {
        DirectCopyFailed(w, result);
        return;
    }
    if (w->progress.status_ui) {
        if (w->command.cur_name.size >= 0)
            w->progress.status_ui->SafeIncrementTxferCount(w->command.cur_name.size);
        w->progress.status_ui->SafeEndFileXfer(kNoError);
    }
    ContinueWith(w, step, XFER_GET_START);
}

// A refusal of the direct store that the relay can take over: the destination's server could not
// make the data connection. 425 says so whatever its text ("Failed to establish connection." from
// vsftpd names neither a refusal nor the data connection).
bool StoreRefusedConnection(TransferWindow* w, const DomainError& error) {
    const char* reply = protocol_reply_text(w);
    return error == kFTPReplyError && reply &&
           (std::strncmp(reply, "425", 3) == 0 || search_cstring("refused", reply, false, false) >= 0 ||
            search_cstring("data connection", reply, false, false) >= 0);
}

// The stored file of a direct copy takes the source's date, as a relayed copy's does: its server
// dated it when it arrived, so a source file dated later than that (in the future) would be newer
// at every mirror run and copied again each time. False while the server has not answered; a
// server that cannot set dates keeps its own, and the transcript says so.
bool DateDirectStore(TransferWindow* w, SInt64* stored) {
    *stored = GetCurrentMacSeconds();
    const SInt64 date = store_date(w);
    if (date <= 0)
        return true;
    const DomainError result = w->connection.gftp->ftp_set_modtime(w->command.cur_name.name, date);
    if (result.IsPending())
        return false;
    if (result)
        log_step_failure(w, "ftp_set_modtime", result);
    else
        *stored = date;
    return true;
}

// The direct store is done: its date, the status, the listings.
void StoredDirectly(TransferWindow* w) {
    SInt64 date = 0;
    if (!DateDirectStore(w, &date))
        return;
    w->partner.direct_stored = 0;
    if (w->progress.status_ui) {
        if (w->command.cur_name.size >= 0)
            w->progress.status_ui->SafeIncrementTxferCount(w->command.cur_name.size);
        w->progress.status_ui->SafeEndFileXfer(kNoError);
    }
    ShowStoredFile(w, date);
    set_quarn_state(w, XFER_PUT_WAITING);
}

// XFER_PUT_STORING: the destination's server takes the file from the source's.
void StoringStep(TransferWindow* w, PollStep&) {
    if (w->partner.direct_stored) {
        StoredDirectly(w);
        return;
    }
    char name[4096] = "";
    const DomainError result = w->connection.gftp->ftp_xfer(false, w->command.cur_name.name,
                                                            w->command.request.UsesStou(), name, sizeof name);
    if (w->command.request.UsesStou() && (!result || result.IsPending()) && name[0])
        copy_cstring(w->command.cur_name.name, name, sizeof w->command.cur_name.name);
    if (result.IsPending())
        return;
    TransferWindow* partner = w->partner.xfer_partner;
    if (result && partner && partner->quarn_state == XFER_GET_TRANSMITTING &&
        StoreRefusedConnection(w, result)) {
        // The source's server waits on its passive port with the file: the source takes the file
        // from there and relays it, and every later file of the run is relayed.
        tprintf("The direct transfer of %s was refused: it is relayed\n", w->command.cur_name.name);
        set_direct_transfers_allowed(false);
        partner->connection.gftp->can_transfer_server_to_server = false;
        partner->connection.gftp->partner_address = partner->partner.pasv_address;
        partner->connection.gftp->partner_port = partner->partner.pasv_port;
        set_quarn_state(w, XFER_PUT_SETTING_UP);
        partner->partner.xfer_resume_state = XFER_GET_RETRIEVING;
        set_quarn_state(partner, XFER_GET_SYNC_WAIT);
        return;
    }
    if (result) {
        DirectCopyFailed(w, result);
        return;
    }
    tprintf("Transfer complete at %s\n", MacSecondsISO8601(GetCurrentMacSeconds()).c_str());
    w->partner.direct_stored = 1;
    StoredDirectly(w);
}

// ---- The relayed copy

// XFER_PUT_SETTING_UP: the destination's store begins.
void SettingUpStep(TransferWindow* w, PollStep&) {
    w->partner.relay_pending_cr = 0;
    StoreRequest request;
    request.path = w->command.cur_name.name;
    request.binary = w->command.binary_xfer != 0;
    request.macbinary = w->command.macbin_xfer != 0;
    request.unique = w->command.request.UsesStou();
    request.resume = w->command.request.ResumesUpload();
    StoreSetupResult told;
    told.offset = w->progress.restart_offset;
    const DomainError result = w->connection.gftp->ftp_store_setup(request, &told);
    w->progress.restart_offset = told.offset;
    if (result.IsPending())
        return;
    if (result) {
        FailBoth(w, w->last_state == XFER_PUT_STORING ? kServerToServerError : result);
        log_step_failure(w, "ftp_store_setup", result);
        abort_command_chain(w, true, result);
        return;
    }
    w->progress.upload_bytes_sent = 0;
    w->progress.upload_bytes_in_flight = 0;
    w->progress.upload_progress_ticks = TickCount();
    set_quarn_state(w, XFER_PUT_WAITING);
}

// The files of a Windows server's FTP that it lists inside a subfolder but cannot send: the
// Finder's own.
bool UnreadableFinderFile(TransferWindow* w, const DomainError& error) {
    if (GetServerType(w) != ServerType::WindowsNT || ViaSSH(w->connection) ||
        w->location.dir_stack_top <= w->location.dir_stack_base || error != kFTPDataTransferError)
        return false;
    const char* reply = protocol_reply_text(w);
    const char* name = w->command.cur_name.name;
    const bool finderFile = (name[0] == '.' && name[1] == '_') || std::strcmp(name, ".DS_Store") == 0;
    return finderFile && reply && std::strstr(reply, "The system cannot find the file specified.");
}

// The destination is to send the block handed over (its buffer already the destination's).
void HandBlock(TransferWindow* partner, SInt32 length, bool last) {
    partner->partner.relay_length = length;
    partner->partner.relay_last = last;
    // The time it waited for the block is not its server stalling.
    partner->progress.upload_progress_ticks = TickCount();
    set_quarn_state(partner, XFER_PUT_SENDING);
}

// XFER_GET_RETRIEVING: one block of the file from the source's server, handed to the destination
// with its buffer.
void RetrievingStep(TransferWindow* w, PollStep& step) {
    TransferWindow* partner = PartnerOrEnd(w);
    if (!partner)
        return;
    if (w->last_state != XFER_GET_RETRIEVING)
        w->partner.relay_continues = w->last_state == XFER_GET_TRANSMITTING && w->partner.xfer_retrieve_sent;
    char* buffer = nullptr;
    SInt64 size = 0;
    SInt64 count = 0;
    SInt64 modtime = -1;
    DomainError result = ensure_send_buffer(w, &buffer, &size, partner);
    if (!result) {
        count = size;
        result = retrieve_block(w, buffer, &count, &modtime, w->partner.relay_continues != 0);
    }
    if (result.IsPending() && count == 0) {
        await_retrieve(w);
        return;
    }
    if (result && !result.IsPending()) {
        if (UnreadableFinderFile(w, result)) {
            // The destination's store is open: the file is made there, empty.
            HandBlock(partner, 0, true);
            if (w->progress.status_ui)
                w->progress.status_ui->SafeEndFileXfer(result);
            ContinueWith(w, step, XFER_GET_START);
            return;
        }
        set_direct_transfers_allowed(false);
        end_current_transfer(w, result);
        FailBoth(w, w->last_state == XFER_GET_TRANSMITTING ? kServerToServerError : result);
        log_step_failure(w, "ftp_retrieve", result);
        abort_command_chain(w, true, result);
        if (!retrieve_still_usable(result))
            do_disconnect(w, 0, 0, false);
        return;
    }
    if (partner->command.xfer_text)
        DisposeHandle(partner->command.xfer_text);
    partner->command.xfer_text = w->command.xfer_text;
    w->command.xfer_text = nullptr;
    HandBlock(partner, SInt32(count), !result);
    if (!result) {
        w->partner.relay_continues = 0;
        if (w->progress.status_ui)
            w->progress.status_ui->SafeEndFileXfer(kNoError);
        ContinueWith(w, step, XFER_GET_START);
        return;
    }
    ContinueWith(w, step, XFER_GET_RETRIEVING);
}

// The line-end style a text block takes between the two connections when exactly one of them is
// reached by SSH: CR LF from an SSH source, the SFTP upload style (or NewLineStyle for the
// server's own) to an SSH destination; 0 for none.
short RelayedLineEnds(const TransferWindow* w, const TransferWindow* source) {
    if (w->command.binary_xfer || ViaSSH(w->connection) == ViaSSH(source->connection))
        return 0;
    if (ViaSSH(source->connection))
        return kLineEndingsCRLF;
    const short style = sftp_text_eol_style(w);
    return style ? style : NewLineStyle.Get();
}

// A failed store of the relay: both commands end.
void StoreFailed(TransferWindow* w, const DomainError& error) {
    end_current_transfer(w, error);
    FailBoth(w, error);
    log_step_failure(w, "ftp_store", error);
    abort_command_chain(w, true, error);
}

// The store's results: the buffer back to the source when it has none, a unique name, the
// permissions and the bytes.
void TakeRelayStoreResults(TransferWindow* w, const DomainError& result, const char* stored,
                           UInt32 permissions) {
    TransferWindow* partner = w->partner.xfer_partner;
    if (partner && !partner->command.xfer_text) {
        partner->command.xfer_text = w->command.xfer_text;
        w->command.xfer_text = nullptr;
    }
    if (w->command.request.UsesStou() && (!result || result.IsPending()) && stored[0])
        copy_cstring(w->command.cur_name.name, stored, sizeof w->command.cur_name.name);
    if (permissions >= kPermissionsKnown)
        w->command.cur_name.permissions = permissions;
}

// The end of a relayed file: the status, the stored file's size and date, the listings.
void EndRelayedFile(TransferWindow* w, SInt64 modtime) {
    if (w->progress.status_ui)
        w->progress.status_ui->SafeEndFileXfer(kNoError);
    w->command.cur_name.size = w->progress.upload_bytes_sent;
    ShowStoredFile(w, modtime > 0 ? modtime : GetCurrentMacSeconds());
    set_quarn_state(w, XFER_PUT_WAITING);
}

// XFER_PUT_SENDING: the block handed over goes to the destination's server, its line ends
// converted where one side speaks SSH.
void SendingStep(TransferWindow* w, PollStep&) {
    const UInt32 now = TickCount();
    if (!w->connection.gftp->ftp_can_write()) {
        if (const DomainError waited = store_wait(w, now); !waited.IsPending())
            StoreFailed(w, waited);
        return;
    }
    char* block = w->command.xfer_text ? *w->command.xfer_text : nullptr;
    long length = w->partner.relay_length;
    Handle converted = nullptr;
    const TransferWindow* source = w->partner.xfer_partner ? w->partner.xfer_partner : w;
    const short style = RelayedLineEnds(w, source);
    // An empty last block still ends the text: a CR held back goes out with it.
    if (style && (length > 0 || (w->partner.relay_last && w->partner.relay_pending_cr))) {
        converted = NewHandle(length);
        if (!converted) {
            StoreFailed(w, DomainError::MacOS(memFullErr));
            return;
        }
        if (length > 0)
            std::memcpy(*converted, block, size_t(length));
        Boolean pending = w->partner.relay_pending_cr;
        if (const OSErr status = convert_line_endings(converted, style, &pending, w->partner.relay_last)) {
            DisposeHandle(converted);
            StoreFailed(w, DomainError::MacOS(status));
            return;
        }
        w->partner.relay_pending_cr = pending;
        block = *converted;
        length = long(GetHandleSize(converted));
    }
    StoreBlock data;
    data.data = block;
    data.length = length;
    data.final = w->partner.relay_last != 0;
    data.modtime = store_date(w);
    StoreResult told;
    const DomainError result = w->connection.gftp->ftp_store(data, &told);
    if (converted)
        DisposeHandle(converted);
    if (result && !result.IsPending()) {
        StoreFailed(w, result);
        return;
    }
    w->progress.upload_bytes_sent += length;
    w->progress.upload_progress_ticks = now;
    w->progress.upload_bytes_in_flight = w->connection.gftp->ftp_bytes_in_flight();
    if (w->progress.status_ui)
        w->progress.status_ui->SafeIncrementTxferCountAndSetTxferBuffered(length,
                                                                          w->progress.upload_bytes_in_flight);
    TakeRelayStoreResults(w, result, told.stored_name.c_str(), told.permissions);
    if (!w->partner.relay_last) {
        set_quarn_state(w, XFER_PUT_WAITING);
        return;
    }
    if (result.IsPending()) {
        set_quarn_state(w, XFER_PUT_CLOSING);
        return;
    }
    EndRelayedFile(w, told.modtime);
}

// XFER_PUT_CLOSING: the last bytes drain and the destination's server confirms the file.
void ClosingStep(TransferWindow* w, PollStep&) {
    StoreBlock data;
    data.final = true;
    data.modtime = store_date(w);
    StoreResult told;
    const DomainError result = w->connection.gftp->ftp_store(data, &told);
    TakeRelayStoreResults(w, result, told.stored_name.c_str(), told.permissions);
    if (result.IsPending()) {
        if (const DomainError waited = store_wait(w, TickCount()); !waited.IsPending())
            StoreFailed(w, waited);
        return;
    }
    if (result) {
        StoreFailed(w, result);
        return;
    }
    tprintf("Transfer complete at %s\n", MacSecondsISO8601(GetCurrentMacSeconds()).c_str());
    EndRelayedFile(w, told.modtime);
}

// The deletion of one stray at the destination, folders with their contents (DeleteWalk.h).
constexpr DeleteWalkFamily kStrayDeletion{XFER_PUT_RDEL_START,
                                          XFER_PUT_RDEL_TRY_CWD,
                                          XFER_PUT_RDEL_GETTING_WD,
                                          XFER_PUT_RDEL_GET_LIST,
                                          XFER_PUT_RDEL_DELETING,
                                          XFER_PUT_RDEL_BACKTRACK,
                                          false,
                                          StrayDeleted,
                                          GiveUpBothWalk,
                                          DisconnectBothWalk};

} // namespace ServerToServerSteps

const DeleteWalkFamily kServerToServerStrayWalk = ServerToServerSteps::kStrayDeletion;
