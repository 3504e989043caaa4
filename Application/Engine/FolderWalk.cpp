/*
 * Carries out the steps of a walk through remote folders: picking the next item, changing into it,
 * finding out where that led, listing it and climbing back, plus the test of whether a listing can
 * tell strays. The steps are polled: Waiting leaves the outcome to a later poll, and Ended means
 * that one of the caller's endings, give_up or fatal, has already run. They share the window's
 * record, where the top of dir_stack is the level being worked on, request.names its items still
 * to do and cur_name the item in hand. An entered folder has to be compared with its parent by
 * where_walk_entered before its own level is pushed, because that comparison reads the top entry.
 */
#include "Application/Engine/FolderWalk.h"

#include <cstring>

#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/RetryStates.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/CommandPart.h"
#include "Application/TransferWindows/LocationPart.h"
#include "Application/TransferWindows/RemotePaths.h"
#include "Application/TransferWindows/RetryPart.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Platform/MemoryManager.h"
#include "Platform/MonotonicClock.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTPErrors.h"
#include "Protocols/GFTP.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

// Ticks are sixtieths of a second, so one step lists for about three quarters of a second before
// other work gets its turn.
constexpr UInt32 kListingTicksPerStep = 45;

// The level the command itself started from, whose displayed listing a walk keeps aside while it
// is in subfolders. A stray's own level (above a walk's levels) is not.
bool AtCommandBase(const LocationPart& location) {
    return location.dir_stack_top == location.dir_stack_base && location.dir_stack_base == 0;
}

// An emptied listing tells nothing of an error reply any more.
void EmptyListing(CommandPart& command) {
    command.request.names->Clear();
    command.request.names->SetFromErrorReply(false);
}

// The entries of a listing's poll into the top level's list.
void TakeListedEntries(CommandPart& command, CodedFFnameList& entries, bool links) {
    // The mark is only ever set here, so a later batch without it cannot hide that an earlier part
    // of the listing was an error reply.
    if (entries.FromErrorReply())
        command.request.names->SetFromErrorReply(true);
    CodedFFname entry;
    for (SInt32 i = 1; entries.Get(i, &entry); ++i) {
        // List positions count from 1, and Get returning false ends the loop. Links are dropped
        // unless the caller asked for them.
        if (entry.code == kCodedAlias && !links)
            continue;
        if (usable_listed_name(entry.name))
            command.request.names->Append(entry);
    }
    entries.Clear();
}

// A listed folder whose mode bits give no one read permission: its listing cannot hold its items.
bool ShownUnreadable(const CodedFFname& folder) {
    // Permissions that are not fully known prove nothing and give false. With known bits, 0311 &
    // 0444 is 0, so the folder counts as unreadable; 0700 & 0444 leaves 0400, so it does not.
    return folder.code == kCodedFolder && (folder.permissions & kPermissionsKnown) == kPermissionsKnown &&
           (folder.permissions & 0444) == 0;
}

void GiveUp(TransferWindow* w, const char* operation, const DomainError& error) {
    command_failed(w, error, protocol_reply_text(w), false, false);
    log_step_failure(w, operation, error);
}

} // namespace

// The failure is recorded before the stack is freed. clear_dir_stack keeps the working folder if
// work_dir_valid is still set, and forgets it otherwise; GETTING_WD follows in both cases.
void give_up_walk(TransferWindow* w, const char* operation, const DomainError& error) {
    GiveUp(w, operation, error);
    clear_dir_stack(w);
    set_quarn_state(w, GETTING_WD);
}

// Differs from give_up_walk in forgetting the working folder even when work_dir_valid is set, for
// failures that leave the connection's folder in doubt.
void give_up_walk_and_location(TransferWindow* w, const char* operation, const DomainError& error) {
    GiveUp(w, operation, error);
    forget_location(w);
    set_quarn_state(w, GETTING_WD);
}

bool is_permission_refusal(const DomainError& error) {
    return is_kind(error, ErrorKind::PermissionDenied);
}

// The result points into the stack's own handle: use or copy it before the level is popped or its
// path released. A level without a path gives an empty string, never null.
const char* walk_level_path(const LocationPart& location) {
    const Handle path = location.dir_stack[location.dir_stack_top].path;
    return path && GetHandleSize(path) > 0 ? *path : "";
}

// Copies the first item into cur_name but leaves it in the list, so the same item comes back until
// the caller removes it. False means the level has no list or nothing left in it.
bool next_walk_item(TransferWindow* w) {
    for (;;) {
        if (!w->command.request.names || !w->command.request.names->Get(1, &w->command.cur_name))
            return false;
        // On these servers "." and ".." name the folder itself and its parent; walking into them
        // would loop or climb out of the tree.
        if (ServerTakesSlashPaths(w) && (std::strcmp(w->command.cur_name.name, ".") == 0 ||
                                         std::strcmp(w->command.cur_name.name, "..") == 0)) {
            w->command.request.names->Remove(1, nullptr);
            continue;
        }
        return true;
    }
}

// False at the base level, where ending the walk is left to the caller. The pop comes before the
// state change, so the backtrack state finds the parent's path and list at the top.
bool leave_walk_level(TransferWindow* w, QuarnState backtrack) {
    if (w->location.dir_stack_top <= w->location.dir_stack_base)
        return false;
    pop_dir_stack(w);
    set_quarn_state(w, backtrack);
    return true;
}

bool parses_as_url(const char* text) {
    if (!std::strstr(text, "://"))
        return false;
    // An exception from the parser is logged and counts as "not a URL", so an odd name cannot
    // break off the walk.
    try {
        return bool(RemoteItemSpec::TryCreateFromURL(
            text, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {}));
    } catch (...) {
        LogCurrentException();
        return false;
    }
}

// Only names at the walk's base level may be URLs; deeper names came from a server's listing and
// stay plain names.
bool is_url_walk_item(const LocationPart& location, const char* name) {
    return location.dir_stack_top == location.dir_stack_base && parses_as_url(name);
}

// An exception and a returned error take the same path: the failure is recorded, then the command
// is ended. On noErr nothing more is done here, as the item's own command has begun.
void start_url_walk_item(TransferWindow* w, int cmd, bool partner_too) {
    OSStatus started = noErr;
    try {
        started = begin_url_item_command(cmd, w);
    } catch (...) {
        started = ErrorCodeFromCurrentException();
    }
    if (started) {
        command_failed(w, DomainError::MacOS(started), nullptr, false, partner_too);
        command_done(w, false);
    }
}

// An item of undetermined kind follows the MysteryItemsAreFiles preference; when that is off, it
// is not taken as a file.
bool is_file_walk_item(const CodedFFname& item) {
    return item.code == kCodedFile || (item.code == kCodedUndetermined && MysteryItemsAreFiles.Get());
}

bool usable_listed_name(const char* name) {
    // A name such as "a/b" would reach into another folder, and a CR or LF would split an FTP
    // command. "." and ".." are left out without a transcript line because they are ordinary in
    // listings.
    const bool usable = std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
                        !std::strpbrk(name, "/\r\n") && name[0] != 0;
    if (!usable && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
        tprintf("The listing's name \"%s\" is not one of a single item here: it is left out\n", name);
    return usable;
}

WalkOutcome enter_walk_item(TransferWindow* w, bool pass_over_refusals, const WalkEndings& endings) {
    w->location.upload_done_here = false;
    DomainError result = w->connection.gftp->ftp_cwd(w->command.cur_name.name);
    if (result.IsPending())
        return WalkOutcome::Waiting;
    if (!result && w->location.dir_stack_top > kDeepestWalkTop)
        result = kTextTooLongError;
    if (!result) {
        // Saved only when leaving the command's own level, since file_list_valid is cleared just
        // below. Saving it again deeper down would overwrite the kept value with 0.
        // return_to_walk_level puts it back.
        if (AtCommandBase(w->location))
            w->location.file_list_was_valid = w->location.file_list_valid;
        // The connection has moved, so work_dir is out of date until read_entered_folder has asked
        // the server for the new path.
        w->location.work_dir_valid = 0;
        w->location.file_list_valid = 0;
        return WalkOutcome::Done;
    }
    // FTP tells no folder as no such item.
    if ((result == kFTPNoSuchItemError && w->command.cur_name.code != kCodedFolder) ||
        is_kind(result, ErrorKind::NotAFolder))
        return WalkOutcome::NotAFolder;
    // A missing item already known to be a folder gets past the test above and ends in give_up.
    // Only a permission refusal can be passed over, and only if the caller allows it.
    if (pass_over_refusals && is_permission_refusal(result))
        return WalkOutcome::Refused;
    if (is_kind(result, {ErrorKind::Refused, ErrorKind::PermissionDenied, ErrorKind::NoSuchItem}) ||
        result == kTextTooLongError)
        endings.give_up(w, "ftp_cwd", result);
    else
        endings.fatal(w, "ftp_cwd", result);
    return WalkOutcome::Ended;
}

// Fills the caller's buffer and copies it to work_dir only when the whole path fits. On failure
// work_dir_valid is not set, so a give-up through clear_dir_stack also forgets the working folder.
WalkOutcome read_entered_folder(TransferWindow* w, char* path, int size, const WalkEndings& endings) {
    DomainError result = w->connection.gftp->ftp_pwd(path, size);
    if (result.IsPending())
        return WalkOutcome::Waiting;
    // A cut path would name another folder, into which a retry would change.
    if (!result)
        result = remote_folder_fits(path);
    if (!result) {
        copy_cstring(w->location.work_dir, path, sizeof w->location.work_dir);
        w->location.work_dir_valid = 1;
        return WalkOutcome::Done;
    }
    if (is_kind(result, ErrorKind::Refused) || result == kTextTooLongError ||
        result == kRemotePathTooLongError)
        endings.give_up(w, "ftp_pwd", result);
    else
        endings.fatal(w, "ftp_pwd", result);
    return WalkOutcome::Ended;
}

// Call this while the parent is still the top level. With the parent at "/pub" and the item
// "docs", "/pub" is Unchanged, "/pub/docs" is Child, and "/srv/data", as a link might lead to, is
// Elsewhere.
EnteredFolder where_walk_entered(TransferWindow* w, const char* path) {
    const char* level = walk_level_path(w->location);
    const ServerType type = GetServerType(w);
    if (RemotePathsMatch(type, path, level))
        return EnteredFolder::Unchanged;
    // Where paths are not built with slashes, the expected path cannot be joined for comparison,
    // so any move away from the parent counts as Child.
    if (!ServerTakesSlashPaths(w) ||
        RemotePathsMatch(type, path, JoinRemoteSubfolderPath(level, w->command.cur_name.name, type)))
        return EnteredFolder::Child;
    return EnteredFolder::Elsewhere;
}

bool refuse_to_follow(TransferWindow* w, const char* path, const WalkEndings& endings) {
    tprintf("Changing into \"%s\" led to %s, not into the folder's own item: it is not followed\n",
            w->command.cur_name.name, path);
    // True means the level has a path the walk can change back to. Without one there is no way
    // back, so the walk is given up and false tells the caller to stop.
    if (walk_level_path(w->location)[0])
        return true;
    endings.give_up(w, "ftp_cwd", DomainError::MacOS(paramErr));
    return false;
}

WalkOutcome list_walk_folder(TransferWindow* w, PollStep& step, short state, bool links,
                             bool pass_over_refusals, const WalkEndings& endings) {
    const DomainError result = list_for_a_while(w, &step.entries, kListingTicksPerStep);
    // Entries that came with a pending result are taken too, since a long listing arrives over
    // many polls.
    if (!result || result.IsPending())
        TakeListedEntries(w->command, step.entries, links);
    if (result.IsPending()) {
        const UInt32 timeout = stall_timeout_ticks(w);
        // The wait runs from the last progress, not from the start of the listing. Polling pauses
        // until the moment the time-out would fall due.
        if (TicksBetween(w->progress.listing_progress_ticks, TickCount()) < timeout) {
            w->poll_again = 0;
            WakeTransferWindowAt(w, w->progress.listing_progress_ticks + timeout);
            return WalkOutcome::Waiting;
        }
        if (retry_failed_operation(w, kStalledError, state, true, true, false, w->location.listing_done)) {
            // Raised only when a retry is granted, and it lengthens the next wait: with a
            // StallTimeout of 30 seconds, the first wait is 30 and the second 60.
            ++w->retry.stall_count;
            tprintf("Stall getting file list, will retry (attempt #%d)\n", int(w->retry.retry_count));
            // The retry lists the folder from its beginning, so entries kept from this attempt
            // would appear twice.
            EmptyListing(w->command);
            return WalkOutcome::Waiting;
        }
        endings.give_up(w, "ftp_list", kStalledError);
        return WalkOutcome::Ended;
    }
    if (!result) {
        w->retry.retry_active = false;
        w->location.listing_done = 1;
        w->command.request.names->Sort(1);
        // A folder closed to everyone lists as empty on some servers: what came is not all it holds.
        if (ShownUnreadable(w->command.cur_name))
            w->command.request.names->SetFromErrorReply(true);
        return WalkOutcome::Done;
    }
    step.entries.Clear();
    EmptyListing(w->command);
    // Answered before the retry logic is reached: the state stays as it is and the next poll lists
    // again into the emptied list.
    if (result == kFTPUnrecognisedListingError)
        return WalkOutcome::Waiting;
    log_step_failure(w, "ftp_list", result);
    if (pass_over_refusals && is_permission_refusal(result))
        return WalkOutcome::Refused;
    if (retry_failed_operation(w, result, state, true, false, false, w->location.listing_done)) {
        tprintf("Error getting file list, will retry (attempt #%d)\n", int(w->retry.retry_count));
        return WalkOutcome::Waiting;
    }
    // The operation is null because the failure was already logged above.
    endings.give_up(w, nullptr, result);
    return WalkOutcome::Ended;
}

WalkOutcome return_to_walk_level(TransferWindow* w, short state, const WalkEndings& endings,
                                 bool (*gives_up)(const DomainError&)) {
    const char* path = walk_level_path(w->location);
    // Only a base level without a known path skips the change of folder, having nowhere to name;
    // the listing's validity is still restored below.
    if (!(w->location.dir_stack_top == w->location.dir_stack_base && !path[0])) {
        const DomainError result = w->connection.gftp->ftp_cwd(path);
        if (result.IsPending())
            return WalkOutcome::Waiting;
        if (result) {
            // A caller's gives_up replaces the default test altogether. Errors that it does not
            // claim are retried first and are fatal only when no retry is granted.
            if (gives_up ? gives_up(result)
                         : is_kind(result, {ErrorKind::Refused, ErrorKind::PermissionDenied})) {
                endings.give_up(w, "ftp_cwd", result);
                return WalkOutcome::Ended;
            }
            log_step_failure(w, "ftp_cwd", result);
            if (retry_failed_operation(w, result, state, false, false, false, true)) {
                tprintf("Error changing directory, will retry (attempt #%d)\n", int(w->retry.retry_count));
                return WalkOutcome::Waiting;
            }
            endings.fatal(w, nullptr, result);
            return WalkOutcome::Ended;
        }
        copy_cstring(w->location.work_dir, path, sizeof w->location.work_dir);
        w->location.work_dir_valid = 1;
        w->location.file_list_valid = 0;
    }
    // Must follow the clearing of file_list_valid above: back at the command's own level the
    // displayed listing is current again if it was before the walk went down.
    if (AtCommandBase(w->location)) {
        w->location.file_list_valid = w->location.file_list_was_valid;
        w->location.file_list_was_valid = 0;
    }
    return WalkOutcome::Done;
}

void release_walk_base(TransferWindow* w) {
    DirStackEntry& base = w->location.dir_stack[w->location.dir_stack_base];
    if (base.path)
        DisposeHandle(base.path);
    // Cleared so that a later release of the stack does not dispose of the handle twice. The level
    // then reads as having no path, and its list is left alone.
    base.path = nullptr;
}

StrayListing judge_stray_listing(const CommandPart& command, bool other_side_holds_items,
                                 const std::string& where) {
    // The error mark is tested before the count, so a marked listing is Refused even if it holds
    // items. An unmarked empty one is Doubted only when the other side has items; with both sides
    // empty there is nothing to doubt.
    if (!command.request.names || command.request.names->FromErrorReply()) {
        tprintf("No stray is deleted for %s: its listing ended with the server's error reply\n",
                where.c_str());
        return StrayListing::Refused;
    }
    if (command.request.names->Count() == 0 && other_side_holds_items)
        return StrayListing::Doubted;
    return StrayListing::Trusted;
}

// Doubted gives false just as Refused does; a caller that wants to treat the two differently needs
// judge_stray_listing.
bool listing_tells_strays(const CommandPart& command, bool other_side_holds_items, const std::string& where) {
    return judge_stray_listing(command, other_side_holds_items, where) == StrayListing::Trusted;
}
