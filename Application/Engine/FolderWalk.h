// What the recursive walks over the folder stack share (EngineSupport.h has the stack itself): the
// folder get, the delete walk of the delete command and of the mirrors' remote strays, and the
// count of get info. Each walk takes the items of its top level one by one, changes into the items
// that may be folders, reads where that led, lists the entered folder into its new stack level and
// changes back to the parent level when a level is done.
//
// The step functions here make at most one protocol call and tell their caller by a WalkOutcome
// how the call went; a failure that ends the walk has already run one of the family's endings. The
// walks' still-usable sets, retry arguments and transcript lines live here, once.
//
// Main thread only.
#pragma once

#include <string>

#include "Application/Status/QuarnState.h"
#include "Platform/MacTypes.h"
#include "Utilities/DomainError.h"

class CodedFFnameList;
struct CodedFFname;
struct CommandPart;
struct LocationPart;
struct PollStep;
struct TransferWindow;

// Folders are entered while the stack's top is at most this: 62 levels below the start. A deeper
// one fails its walk with kTextTooLongError: its path would no longer fit.
constexpr SInt16 kDeepestWalkTop = 61;

// How a walk's failure ends the command. operation names the failed call for the diagnostic line
// (log_step_failure), or is null when the walk has written that line already.
struct WalkEndings {
    // A failure that leaves the connection usable: the command fails, the window reads its folder
    // again.
    void (*give_up)(TransferWindow* w, const char* operation, const DomainError& error);
    // A failure that ends the connection.
    void (*fatal)(TransferWindow* w, const char* operation, const DomainError& error);
};

// Ready endings. Both fail the command with the server's last reply and write the diagnostic line;
// then the stack is cleared (clear_dir_stack) or the working folder forgotten with it
// (forget_location), and the window goes to GETTING_WD.
void give_up_walk(TransferWindow* w, const char* operation, const DomainError& error);
void give_up_walk_and_location(TransferWindow* w, const char* operation, const DomainError& error);

enum class WalkOutcome {
    Waiting,    // the step is over: pending, listing again, or an automatic retry under way
    Done,       // the call succeeded
    NotAFolder, // entering: the item is no folder after all (a file, or a link to one)
    Refused,    // with refusals passed over: the server refused the user (a permission error)
    Ended,      // the failure ended the walk: an ending has run
};

// ErrorKind::PermissionDenied: the server refuses this user.
bool is_permission_refusal(const DomainError& error);

// The path of the top level's folder; empty when the level has none.
const char* walk_level_path(const LocationPart& location);

// The top level's next item into cur_name, left in request.names; "." and ".." are dropped on the way on
// servers that take slash paths. False when the level has no item left.
bool next_walk_item(TransferWindow* w);
// The top level has no item left (next_walk_item was false). Above the base its level is popped and
// the walk goes to its backtrack state: true. At the base the walk is over, for the caller to end:
// false.
bool leave_walk_level(TransferWindow* w, QuarnState backtrack);
// Whether the text reads as a URL ("scheme://..."); a failure of the parser counts as no.
bool parses_as_url(const char* text);
// Whether name, an item of the base level, is a URL: only the names the command was given may be;
// a listed name never is.
bool is_url_walk_item(const LocationPart& location, const char* name);
// The base level's next item is a URL: the command cmd moves to it (begin_url_item_command); a
// failure to do so ends the command (failing the linked window's request too, with partner_too).
void start_url_walk_item(TransferWindow* w, int cmd, bool partner_too = false);
// Files: kind 3, or -1 (not known) while MysteryItemsAreFiles is on.
bool is_file_walk_item(const CodedFFname& item);

// A listed name the walk may use: one item of the folder listed, so never empty, ".", "..", nor a
// name with "/", CR or LF, which would lead out of the folder or end a command early. Each name
// dropped for being no single item is logged.
bool usable_listed_name(const char* name);

// Into cur_name (ftp_cwd). Done: entered, work_dir_valid and file_list_valid cleared (the level the
// command started from keeps file_list_valid in file_list_was_valid), unless the nesting limit
// failed the walk. NotAFolder: FTP's no such item for an item not listed as a folder, or
// ErrorKind::NotAFolder. Refused (only with pass_over_refusals): a permission refusal. The
// still-usable failures (the kinds Refused, PermissionDenied and NoSuchItem, and the nesting
// limit) give up; any other is fatal.
WalkOutcome enter_walk_item(TransferWindow* w, bool pass_over_refusals, const WalkEndings& endings);

// The folder entered (ftp_pwd) into path, a buffer of size bytes: Done sets work_dir to it. The
// still-usable failures (ErrorKind::Refused, a path too long) give up; any other is fatal.
WalkOutcome read_entered_folder(TransferWindow* w, char* path, int size, const WalkEndings& endings);

// Where entering cur_name led, from the level's folder.
enum class EnteredFolder {
    Unchanged, // the same folder: cur_name is no folder (a link to a file on some servers)
    Child,     // cur_name's own folder in the level's folder
    Elsewhere, // another folder: cur_name is a link to a folder, or leads out of the level's folder
};
// On servers whose paths can be taken apart (slash paths), a folder whose path is not the level's
// folder joined with cur_name is Elsewhere; on the others every changed folder counts as a child.
EnteredFolder where_walk_entered(TransferWindow* w, const char* path);

// Entering cur_name led Elsewhere (where_walk_entered): the walk does not follow it, but changes back
// to the level's folder with its backtrack state, which the caller sets. False when the level has no
// path to change back to: the walk has given up.
bool refuse_to_follow(TransferWindow* w, const char* path, const WalkEndings& endings);

// One step of listing the entered folder into request.names (the top level's list), state being the
// walk's listing state: at most 45 ticks of entries. links keeps the aliases (kind 4); listed names
// that are no single item are left out (usable_listed_name). Done: the listing is complete (though
// request.names->FromErrorReply() tells one taken from an error reply), sorted, the retry markers
// cleared, listing_done set; when cur_name, the folder's entry in its parent's listing, gives no one
// read permission, the listing counts as one taken from an error reply. A listing that moves no entry for the
// stall time-out, or fails, is retried (the partial list emptied) with its transcript line; {2,-30011} lists
// again. Refused (only with pass_over_refusals): a permission refusal. Not retried, the walk gives up (the
// diagnostic line is written).
WalkOutcome list_walk_folder(TransferWindow* w, PollStep& step, short state, bool links,
                             bool pass_over_refusals, const WalkEndings& endings);

// Back in the top level's folder (ftp_cwd), after a pop or a folder that was not followed; state is
// the walk's backtrack state. Done: work_dir is that folder, file_list_valid is cleared, or at the
// level the command started from restored from file_list_was_valid. The base level without a path
// needs no call. The still-usable failures, ErrorKind Refused and PermissionDenied (or those
// that gives_up accepts, for a walk that names its own) give up; any other is retried ("Error
// changing directory, will retry") or fatal.
WalkOutcome return_to_walk_level(TransferWindow* w, short state, const WalkEndings& endings,
                                 bool (*gives_up)(const DomainError&) = nullptr);

// The command's walk is over: the base level's path handle is disposed and cleared.
void release_walk_base(TransferWindow* w);

// Whether what the top level's listing (request.names) lacks may be taken for strays and deleted on the
// other side. Refused when the listing ended with the server's error reply, or its folder's entry
// in its parent's listing lets no one read it (list_walk_folder marks it so): the transcript says
// why, with where, the folder's description. Doubted when the listing is empty while the other
// side's folder holds items (other_side_holds_items): vsftpd answers the listing of a folder the
// user may not read with 226 and no entries, exactly as for an empty folder, so only the user may
// say that those strays go (StrayDoubts.h). Trusted otherwise.
enum class StrayListing { Trusted, Refused, Doubted };
StrayListing judge_stray_listing(const CommandPart& command, bool other_side_holds_items,
                                 const std::string& where);
// judge_stray_listing is Trusted.
bool listing_tells_strays(const CommandPart& command, bool other_side_holds_items, const std::string& where);
