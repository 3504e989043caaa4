/*
 * Holds the steps that the engine's command states share, working on the state kept in a
 * TransferWindow: prompts, the transfer buffer, block retrieval, listings and the folder stack. A
 * prompt clears the old answer, hands out callbacks and parks the window; the callback stores the
 * answer and wakes it. Retrieving and storing share one stall limit: progress restarts a tick
 * count, and a window that waits is woken when the limit runs out. Listing helpers change the file
 * list together with the rows, date and item count shown. The folder stack lends its top list to
 * the command's request, so pushes, pops and clean-up must agree on who owns which list.
 */
#include "Application/Engine/EngineSupport.h"

#include <cstring>
#include <memory>

#include "Application/Coders/Downloader.h"
#include "Application/Coders/Uploader.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/FolderWalk.h"
#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Items/TransferMode.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferSpec.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/RecentFolders.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowListing.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Application/TransferWindows/TransferWindowTitles.h"
#include "Platform/FileManagerTypes.h"
#include "Platform/MemoryManager.h"
#include "Platform/MonotonicClock.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTPErrors.h"
#include "Protocols/GFTP.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/Handle.h"
#include "Utilities/LegacyAuthMethod.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextFormatting.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

// Worked out from the array itself, so the bounds checked by push_dir_stack and pop_dir_stack
// follow its declaration.
constexpr int kDirStackSize = int(sizeof(LocationPart::dir_stack) / sizeof(DirStackEntry));

void AskForPromptText(TransferWindow* w, const std::string& text, bool encrypted,
                      SessionInterface::TextHandler ok, SessionInterface::Handler cancel) {
    PasswordRequest request;
    request.initialText = text;
    request.tryKeychain = false;
    request.allowKeychain = false;
    request.encrypted = encrypted;
    GetSessionInterface().AskForTransferWindowPassword(w, request, std::move(ok), std::move(cancel));
}

// The path is cleared before the title and list are refreshed, so both refreshes see the empty
// path. work_dir_valid is left to the callers: forget_location clears it first, and
// clear_dir_stack comes here when it is already 0.
void ForgetWorkingFolder(TransferWindow* w) {
    std::memset(w->location.work_dir, 0, sizeof w->location.work_dir);
    UpdateTransferWindowTitle(w);
    invalidate_file_list(w);
}

// The name of a URL's item: the text after its last slash.
std::string ItemName(const std::string& name) {
    if (name.find("://") == std::string::npos)
        return name;
    return name.substr(name.rfind('/') + 1);
}

} // namespace

// A cancelled prompt passes through here too, so "present" means that the prompt is over, not that
// text was given; the error tells the two apart. The wake comes last, when the answer is complete.
void mark_prompt_answered(TransferWindow* w, const DomainError& result) {
    w->ui_param.response.present = true;
    w->prompt_answered = true;
    w->ui_param.error = result;
    WakeTransferWindow(w);
}

// The whole text buffer is zeroed, not just its first byte, so no tail of a longer earlier answer,
// perhaps a password, stays in memory.
void reset_prompt(TransferWindow* w) {
    std::memset(w->ui_param.response.text, 0, sizeof w->ui_param.response.text);
    w->ui_param.response.present = false;
    w->prompt_answered = false;
    w->ui_param.error = kNoError;
}

void prompt_answered(TransferWindow* w, const std::string& text) {
    copy_cstring(w->ui_param.response.text, text.c_str(), sizeof w->ui_param.response.text);
    mark_prompt_answered(w, kNoError);
}

// The text stays as reset_prompt left it; a reader must look at the error before using it.
void prompt_cancelled(TransferWindow* w) {
    mark_prompt_answered(w, DomainError::MacOS(userCanceledErr));
}

// The callbacks hold the window's serial rather than its pointer, because the window may close
// while the prompt is up. The look-up then finds no window and the late answer is dropped.
PromptContinuations prompt_continuations(TransferWindow* w) {
    const UInt32 serial = w->serial;
    PromptContinuations continuations;
    continuations.ok = [serial](const std::string& text) {
        if (TransferWindow* window = TransferWindowFromSerial(serial))
            prompt_answered(window, text);
    };
    continuations.cancel = [serial] {
        if (TransferWindow* window = TransferWindowFromSerial(serial))
            prompt_cancelled(window);
    };
    return continuations;
}

void ask_for_secure_text(TransferWindow* w, const std::string& text, SessionInterface::TextHandler ok,
                         SessionInterface::Handler cancel) {
    AskForPromptText(w, text, true, std::move(ok), std::move(cancel));
}

void ask_for_text(TransferWindow* w, const std::string& text, SessionInterface::TextHandler ok,
                  SessionInterface::Handler cancel) {
    AskForPromptText(w, text, false, std::move(ok), std::move(cancel));
}

// The reset must come before the question, or an answer left from an earlier prompt would pass for
// this one. With poll_again at 0 the window rests in the given state until mark_prompt_answered
// wakes it.
void await_secure_text(TransferWindow* w, const char* text, QuarnState state) {
    reset_prompt(w);
    const PromptContinuations continuations = prompt_continuations(w);
    ask_for_secure_text(w, text, continuations.ok, continuations.cancel);
    w->poll_again = 0;
    set_quarn_state(w, state);
}

// Works as await_secure_text does, but the text is asked for unencrypted and starts out as the
// command's current name.
void await_account_text(TransferWindow* w, QuarnState state) {
    reset_prompt(w);
    const PromptContinuations continuations = prompt_continuations(w);
    ask_for_text(w, w->command.cur_name.name, continuations.ok, continuations.cancel);
    w->poll_again = 0;
    set_quarn_state(w, state);
}

namespace {

// Keeps one handle per window and changes its size only when the wanted size differs. On failure
// the caller's buffer and size are left untouched.
DomainError ResizeTransferBuffer(TransferWindow* w, Size wanted, char** buffer, SInt64* size) {
    if (!w->command.xfer_text) {
        w->command.xfer_text = NewHandle(wanted);
        if (!w->command.xfer_text)
            return DomainError::MacOS(memFullErr);
    } else if (GetHandleSize(w->command.xfer_text) != wanted) {
        // SetHandleSize returns nothing, so success is judged by reading the size back. Resizing
        // can move the block, which is why the pointer is taken afresh from the handle below; a
        // pointer from an earlier call must not be used again.
        SetHandleSize(w->command.xfer_text, wanted);
        if (GetHandleSize(w->command.xfer_text) != wanted)
            return DomainError::MacOS(memFullErr);
    }
    *buffer = *w->command.xfer_text;
    *size = wanted;
    return kNoError;
}

} // namespace

DomainError ensure_transfer_buffer(TransferWindow* w, char** buffer, SInt64* size) {
    return ResizeTransferBuffer(w, Size(transfer_block_size(kRetrieveBufferRequest, 0)), buffer, size);
}

// The size follows the connection that does the sending, which is the writer's when one is given.
// A protection size between 1 and the usual block is taken as it is; 0, a larger one or no
// connection gives the usual block.
DomainError ensure_send_buffer(TransferWindow* w, char** buffer, SInt64* size, const TransferWindow* writer) {
    GFTP* const sender = (writer ? writer : w)->connection.gftp;
    const int protection = sender ? sender->ftp_protection_buffer_size() : 0;
    const Size block = Size(kRetrieveBufferRequest);
    const Size wanted = protection > 0 && Size(protection) <= block ? Size(protection) : block;
    return ResizeTransferBuffer(w, wanted, buffer, size);
}

// There are 60 ticks to a second, and each stall already counted adds one more full timeout. With
// a preference of 30 and a stall_count of 2, the limit is 3 * 60 * 30 = 5400 ticks, or 90 seconds.
UInt32 stall_timeout_ticks(const TransferWindow* w) {
    return UInt32(w->retry.stall_count + 1) * 60 * UInt32(StallTimeout.Get());
}

// Reaching the limit exactly counts as stalled. await_retrieve sets its wake for that very tick,
// so a strict comparison could wake the window and find nothing wrong.
bool retrieve_stalled(const TransferWindow* w, UInt32 now) {
    return TicksBetween(w->progress.stall_tick, now) >= stall_timeout_ticks(w);
}

// A restart uses the saved offset unconditionally, the three ordinary retrieving states only when
// they resume after a retry. In other states the offset is 0, whatever restart_offset still holds.
SInt64 retrieve_offset(const TransferWindow* w) {
    switch (w->quarn_state) {
    case RESTART_RETRIEVING:
        return w->progress.restart_offset;
    case GET_RETRIEVING:
    case EDIT_RETRIEVING:
    case RGET_RETRIEVING:
        return w->retry.resume_after_retry ? w->progress.restart_offset : 0;
    default:
        return 0;
    }
}

namespace {

// The files a walk's download goes on with, in its order, up to the first item that is no file of
// this folder to download: in the transferring pass after the counting one, the queued files (those
// up to date passed over, as the walk passes them over; a stray, a folder's entry or end stops
// them); else the items listed after the current one, which the walk downloads in turn without
// comparing dates first (so not in a mirror, which compares each file's date as it comes to it).
std::vector<std::string> NextWalkFiles(const TransferWindow* w) {
    std::vector<std::string> paths;
    if (w->quarn_state != RGET_RETRIEVING || w->command.is_preflight)
        return paths;
    if (w->command.did_preflight) {
        for (int i = 0; w->mAnnex && paths.size() < size_t(kRetrieveNextPathsMax); ++i) {
            const boost::shared_ptr<TransferSpec> spec = w->mAnnex->preflight.At(i);
            // Tested before the stopping conditions, so a file that is up to date neither ends the
            // list nor uses up one of its places.
            if (spec && spec->IsUpToDateFile())
                continue;
            if (!spec || !spec->IsFileToTransfer() || spec->IsStray())
                break;
            paths.emplace_back(spec->ToCodedFFname().name);
        }
        return paths;
    }
    if (w->command.request.Mirrors() || !w->command.request.names)
        return paths;
    CodedFFname next;
    // Index 0 is the current item, so the look ahead starts at 1; the limit is inclusive, which
    // still gives at most kRetrieveNextPathsMax names.
    for (int i = 1; i <= kRetrieveNextPathsMax && w->command.request.names->Get(i, &next) &&
                    is_file_walk_item(next) && !is_url_walk_item(w->location, next.name);
         ++i)
        paths.emplace_back(next.name);
    return paths;
}

} // namespace

// count goes in as the room in the buffer and comes out as the bytes received. A real failure
// makes it 0, but a pending result keeps its count, so callers must take the bytes before they
// wait. Received bytes are added to the status display here; a caller that added them again would
// count them twice.
DomainError retrieve_block(TransferWindow* w, char* buffer, SInt64* count, SInt64* modtime, bool continuing) {
    RetrieveRequest request;
    request.path = w->command.cur_name.name;
    request.binary = w->command.binary_xfer != 0;
    request.macbinary = w->command.macbin_xfer != 0;
    request.buffer = buffer;
    request.room = *count;
    request.offset = retrieve_offset(w);
    request.server_to_server = continuing;
    request.next_paths = NextWalkFiles(w);
    RetrieveResult told; // no size or time until the server tells them
    DomainError result = w->connection.gftp->ftp_retrieve(request, &told);
    const SInt64 approximate = told.size;
    *modtime = told.modtime;
    *count = result && !result.IsPending() ? 0 : told.count;
    // Activity reported by the connection restarts the stall clock even when no bytes came with
    // it. Only a pending result can turn into a stall; a finished or failed one is passed on
    // however late it is.
    const UInt32 now = TickCount();
    if (told.activity)
        w->progress.stall_tick = now;
    else if (result.IsPending() && retrieve_stalled(w, now)) {
        tprintf("Download of %s stalled with %lld bytes transferred (state == %s)\n",
                w->command.cur_name.name,
                (long long)(w->progress.status_ui ? w->progress.status_ui->GetNetBytes() : 0),
                quarn_state_name(w->quarn_state));
        result = kStalledError;
    }
    // The size comes once, with the server's answer to the retrieve, often before any data.
    if (w->progress.status_ui && approximate > 0)
        w->progress.status_ui->SafeSetApproxSize(approximate);
    if (w->progress.status_ui && *count > 0)
        w->progress.status_ui->SafeIncrementTxferCount(*count);
    return result;
}

// Goes on only while the listing is pending, the last call added entries and time is left. A call
// that adds nothing returns at once, so the loop does not spin on a quiet server. A pending return
// leaves the entries so far in the list, and the time limit is checked after a call, so at least
// one is made.
DomainError list_for_a_while(TransferWindow* w, CodedFFnameList* entries, UInt32 ticks) {
    const UInt32 start = TickCount();
    for (;;) {
        const SInt32 before = entries->Count();
        const DomainError result = w->connection.gftp->ftp_list(entries);
        if (entries->Count() > before)
            w->progress.listing_progress_ticks = TickCount();
        if (!result.IsPending() || entries->Count() <= before || TicksBetween(start, TickCount()) >= ticks)
            return result;
    }
}

// Without an annex the files go into a shared scrap list that is emptied at every call, so a
// reference to it must not be kept across calls.
FSRefList& downloaded_files(TransferWindow* w) {
    static FSRefList unkept;
    unkept.clear();
    return w->mAnnex ? w->mAnnex->mDownloadedFiles : unkept;
}

// keep is handed on inverted. A failed close goes to the transcript and is not returned, so
// callers cannot act on it.
void close_download(TransferWindow* w, bool keep) {
    if (!w->progress.downloader)
        return;
    const OSErr closed = w->progress.downloader->close_output_files(!keep, false, downloaded_files(w));
    if (closed)
        tprintf("close_output_files: %d\n", int(closed));
}

void RemoveRestartInfo(TransferWindow* w) {
    FSRef file;
    // get_output_file returns 0 on success, so the restart information is removed only when the
    // file is known.
    if (w->progress.downloader && !w->progress.downloader->get_output_file(&file))
        RemoveRestartInfo(&file);
}

// False only when viewing as text is asked for without the editor flag, and the media flag is off
// or the name is not a media file's. With both the text and media flags set, an image still takes
// the preview path.
bool view_takes_preview_path(const TransferWindow* w) {
    // The preview is always there (the desktop's previewer, else Quarn's own window).
    return (w->command.request.flags & kViewThroughEditorFlag) ||
           !(w->command.request.flags & kViewAsTextFlag) ||
           ((w->command.request.flags & kViewMediaFlag) && is_media_file(w->command.cur_name.name));
}

// No polling in between: the timed wake lets a silent server be noticed. It counts from
// stall_tick, which retrieve_block moves on with each activity, so this belongs after that call.
void await_retrieve(TransferWindow* w) {
    w->poll_again = 0;
    WakeTransferWindowAt(w, w->progress.stall_tick + stall_timeout_ticks(w));
}

// These four kinds are answers a server can give about one item while the session itself stands.
bool retrieve_still_usable(const DomainError& error) {
    return is_kind(error, {ErrorKind::Refused, ErrorKind::TransferFailed, ErrorKind::PermissionDenied,
                           ErrorKind::NoSuchItem});
}

SInt64 store_date(const TransferWindow* w) {
    return DontPreserveDates.Get() ? 0 : w->command.cur_name.ldate;
}

// Progress is any change in the bytes in flight, up or down. With a limit of 1800 ticks and the
// same figure since tick 1000, the window is woken at tick 2800, and the call made then returns
// the stall.
DomainError store_wait(TransferWindow* w, UInt32 now) {
    const SInt64 inFlight = w->connection.gftp->ftp_bytes_in_flight();
    if (w->progress.status_ui)
        w->progress.status_ui->SafeSetTxferBuffered(inFlight);
    if (inFlight != w->progress.upload_bytes_in_flight) {
        w->progress.upload_progress_ticks = now;
        w->progress.upload_bytes_in_flight = inFlight;
    }
    if (TicksBetween(w->progress.upload_progress_ticks, now) >= stall_timeout_ticks(w))
        return kStalledError;
    w->poll_again = 0;
    WakeTransferWindowAt(w, w->progress.upload_progress_ticks + stall_timeout_ticks(w));
    return kPending;
}

// When the type cannot be read the answer is binary, which sends the bytes unaltered.
bool unknown_file_type_is_binary() {
    try {
        return kUnknownFileType->GetTransferMode() != TransferMode::Text;
    } catch (...) {
        LogCurrentException();
        return true;
    }
}

// Accepts a null window. The current file is ended before the transfer as a whole, both with the
// same error.
void end_current_transfer(TransferWindow* w, const DomainError& err) {
    if (w && w->progress.status_ui) {
        w->progress.status_ui->SafeEndFileXfer(err);
        w->progress.status_ui->FinishTransfer(err);
    }
}

// The list object stays and is only emptied, so pointers to it hold. The rows are reloaded after
// the clearing so that they do not show entries that are gone. list_dir keeps its old path, which
// is why shows_working_folder looks at file_list_valid first.
void invalidate_file_list(TransferWindow* w) {
    if (w->location.file_list)
        w->location.file_list->Clear();
    ReloadCodedNames(w->mAnnex);
    SetListingDate(w, 0);
    w->location.file_list_valid = 0;
    UpdateItemCountText(w);
}

// The sort descriptors are saved across the assignment, so a new listing keeps the order chosen in
// the window. file_list_valid and list_dir are not set here.
void replace_file_list(TransferWindow* w, const CodedFFnameList& list, UInt64 date) {
    if (w->location.file_list) {
        const CodedItemSortDescriptors descriptors = w->location.file_list->SortDescriptors();
        *w->location.file_list = list;
        w->location.file_list->SetSortDescriptors(descriptors);
    }
    ReloadCodedNames(w->mAnnex);
    SetListingDate(w, date);
    UpdateItemCountText(w);
}

// An item already listed under that name is updated and moved, not inserted a second time; an
// index above 0 means found.
void show_item_in_list(TransferWindow* w, const CodedFFname& item) {
    if (!w->location.file_list)
        return;
    const int index = w->location.file_list->Find(item.name, true);
    if (index > 0)
        MoveCodedNameToSortedPlace(index, item, false, w);
    else
        InsertCodedNameSorted(item, w);
}

// One missing fact is enough; an owner or group index of 0 counts as missing.
bool lacks_listed_facts(const CodedFFname& item) {
    return item.permissions < kPermissionsKnown || item.ownerindex == 0 || item.groupindex == 0;
}

int row_of_item(TransferWindow* w, const CodedFFname& item) {
    const int index = w->location.file_list ? w->location.file_list->Find(item.name, true) : -1;
    return index > 0 ? CodedNameIndexToRow(index) : -1;
}

// The paths are compared byte for byte, so "/pub" and "/pub/" count as different folders.
bool shows_working_folder(const TransferWindow* w) {
    return w->location.file_list_valid &&
           std::strncmp(w->location.list_dir, w->location.work_dir, sizeof w->location.work_dir) == 0;
}

// A number is added even when the plain name is free. "report.txt" gives "report 1.txt", or
// "report 2.txt" if the first is listed or taken. The result is put in taken, so later calls with
// the same set cannot return it again.
std::string free_listed_name(const TransferWindow* w, const std::string& name, std::set<std::string>& taken) {
    const auto extension = FindExtension(name);
    for (unsigned n = 1;; ++n) {
        std::string candidate = name;
        candidate.insert(extension.first, " " + std::to_string(n));
        const bool listed = w->location.file_list && w->location.file_list->Find(candidate.c_str(), true) > 0;
        if (!listed && taken.insert(candidate).second)
            return candidate;
    }
}

DomainError refuse_unsendable_name(TransferWindow* w, const char* name, NameUse use) {
    return NameIsSendable(name, use, GetServerType(w)) ? kNoError : kCommandArgumentError;
}

DomainError delete_current_item(TransferWindow* w, bool folder) {
    if (w->progress.status_ui)
        w->progress.status_ui->SetFilename(w->command.cur_name.name);
    // Checked before either command is chosen, so a refused name does not reach the server.
    if (const DomainError refused = refuse_unsendable_name(w, w->command.cur_name.name))
        return refused;
    return folder ? w->connection.gftp->ftp_rmdir(w->command.cur_name.name)
                  : w->connection.gftp->ftp_delete(w->command.cur_name.name);
}

// The recent folder is forgotten whatever the window shows, but rows are touched only when the
// list is that of the working folder; elsewhere the same name could be another item.
void forget_deleted_item(TransferWindow* w) {
    ForgetRecentFolder(w, w->command.cur_name.name);
    if (!shows_working_folder(w))
        return;
    const int row = row_of_item(w, w->command.cur_name);
    if (row > 0)
        RemoveCodedName(row, w);
}

// Unlike clear_dir_stack, this drops the working folder even when it was valid.
void forget_location(TransferWindow* w) {
    free_dir_stack(w);
    w->location.work_dir_valid = 0;
    ForgetWorkingFolder(w);
}

DomainError remote_folder_fits(const char* path) {
    const size_t length = std::strlen(path);
    // Strictly less, because the terminating zero needs a byte too: the longest path accepted has
    // kRemotePathSize - 1 bytes.
    if (length < kRemotePathSize)
        return kNoError;
    tprintf("The server's folder path is %zu bytes long; a window holds paths of up to %zu bytes.\n", length,
            kRemotePathSize - 1);
    return kRemotePathTooLongError;
}

void push_dir_stack(TransferWindow* w, const char* path) {
    // The top may be at most the last index but one, since it is raised below: with 10 entries, a
    // top of 8 becomes 9, and a top of 9 is refused.
    QUARN_ASSERT(w->location.dir_stack_top >= 0 && w->location.dir_stack_top < kDirStackSize - 1);
    // Both allocations are made before the top moves, so an exception from either leaves the stack
    // as it was. The entry then owns the path and the new empty list, and the request merely
    // points at that list.
    Utilities::Handle copy(path, Size(std::strlen(path) + 1));
    std::unique_ptr<CodedFFnameList> list(new CodedFFnameList);
    DirStackEntry& entry = w->location.dir_stack[++w->location.dir_stack_top];
    entry.path = copy.Release();
    entry.list = list.release();
    w->command.request.names = entry.list;
}

// Entry 0 shares the list the request already has instead of making its own, so that list has two
// pointers to it and must be deleted once. The new path is copied before the old one is disposed
// of.
void set_dir_stack_entry0(TransferWindow* w) {
    Utilities::Handle copy(w->location.work_dir, Size(std::strlen(w->location.work_dir) + 1));
    DirStackEntry& entry = w->location.dir_stack[0];
    if (entry.path)
        DisposeHandle(entry.path);
    entry.path = copy.Release();
    entry.list = w->command.request.names;
    w->location.dir_stack_top = 0;
}

void pop_dir_stack(TransferWindow* w) {
    QUARN_ASSERT(w->location.dir_stack_top >= 0 && w->location.dir_stack_top < kDirStackSize);
    // A pop below the base is only written to the transcript; it still goes ahead.
    if (w->location.dir_stack_top < w->location.dir_stack_base)
        tprintf("pop_dir_stack tw->dir_stack_top < dir_stack_base!!!!\n");
    DirStackEntry& top = w->location.dir_stack[w->location.dir_stack_top];
    if (top.path) {
        DisposeHandle(top.path);
        top.path = nullptr;
    }
    // The bottom entry loses its path but keeps its list, and the top stays at 0. Above it the
    // list is deleted, and request.names must be moved to the entry below at once, since it
    // pointed at the deleted one.
    if (w->location.dir_stack_top > 0) {
        delete top.list;
        top.list = nullptr;
        --w->location.dir_stack_top;
        w->command.request.names = w->location.dir_stack[w->location.dir_stack_top].list;
    }
}

// Goes through the whole array, not just up to the top. The one list spared is the one
// request.names points at, which remains the request's after its entry lets go. Cleared pointers
// make a second call harmless. dir_stack_top is not changed; set_dir_stack_entry0 puts it back to
// 0.
void free_dir_stack(TransferWindow* w) {
    for (DirStackEntry& entry : w->location.dir_stack) {
        if (entry.list != w->command.request.names)
            delete entry.list;
        entry.list = nullptr;
        if (entry.path) {
            DisposeHandle(entry.path);
            entry.path = nullptr;
        }
    }
}

void clear_dir_stack(TransferWindow* w) {
    free_dir_stack(w);
    if (!w->location.work_dir_valid)
        ForgetWorkingFolder(w);
}

// polling is raised while the uploader starts and then put back to its former value, not to 0, so
// a caller that had already set it keeps it. The uploader may change both format flags, and they
// are stored back whatever the status.
OSErr setup_single_upload(TransferWindow* w, short format, const FSRef* file) {
    if (!w->progress.uploader)
        w->progress.uploader = new Uploader;
    const UInt8 polling = w->polling;
    w->polling = 1;
    char binary = char(w->command.binary_xfer), macbinary = char(w->command.macbin_xfer);
    const short status = w->progress.uploader->begin_single_upload(
        file, &binary, &macbinary, format, w->command.request.UsesStou(), sftp_text_eol_style(w),
        short(GetServerType(w)));
    w->polling = polling;
    w->command.binary_xfer = UInt8(binary);
    w->command.macbin_xfer = UInt8(macbinary);
    return status;
}

// With STOU the server picks a fresh name, so there is no earlier file to go on with. Format 1
// also needs line-end style 0; off SSH the style is 3, so there only format 4 can resume.
bool upload_can_resume(const TransferWindow* w) {
    if (!w->progress.uploader || w->command.request.UsesStou())
        return false;
    const short format = w->progress.uploader->upload_format;
    return format == 4 || (format == 1 && sftp_text_eol_style(w) == 0);
}

SInt16 sftp_text_eol_style(const TransferWindow* w) {
    if (w->connection.auth_code != SInt32(LegacyAuthMethod::SSH))
        return 3;
    // A preference outside 0 to 3 falls back to 0: a stored 7 gives 0.
    const short style = SFTPUploadTextEOLStyle.Get();
    return style >= 0 && style <= 3 ? style : 0;
}

bool is_media_file(const std::string& name) {
    try {
        const AbstractType type = AbstractType::ForFileName(ItemName(name), kDataType);
        // Text is ruled out first, so a type that is both text and image is not media, nor is one
        // that is not transferred as binary.
        if (type.ConformsTo(*kTextType) || type.GetTransferMode() != TransferMode::Binary)
            return false;
        return type.ConformsTo(*kAudioType) || type.ConformsTo(*kVideoType) || type.ConformsTo(*kImageType);
    } catch (...) {
        LogCurrentException();
        return false;
    }
}
