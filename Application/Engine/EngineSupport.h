// Small operations of the session engine that the state machine and the command code call from
// many states: the continuations of the prompt sheets, the upkeep of the displayed listing, the
// deletion of one remote item, the folder stack of recursive commands, the SFTP text line-end style and the
// media-file test.
//
// The folder stack: dir_stack[dir_stack_top] is the folder a recursive command is in, its path
// a handle holding a C string (with its NUL) and its list the folder's items still to do, which
// request.names always points to while the command runs. Entry 0's list is the command's own request.names
// (owned by the record), which no operation here deletes; entries above the top are empty.
//
// Main thread only.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "Application/Engine/RestartRecords.h"
#include "Application/Items/ItemNames.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Platform/FSRefList.h"
#include "Platform/MacTypes.h"

class CodedFFnameList;
struct CodedFFname;
struct TransferWindow;

// Prompts. The asking state resets ui_param; the waiting state reads it on each poll. Both
// continuations mark the answer present (response.present and the record's prompt_answered) and
// wake the window, never poll it themselves.
//
// OK: the text goes into response.text, cut to 99 bytes on a whole UTF-8 character; result {2, 0}.
void prompt_answered(TransferWindow* w, const std::string& text);
// Cancel: response.text keeps what it held; result userCanceled {2, -128}.
void prompt_cancelled(TransferWindow* w);

// Marks the answer present with result and no new text, and wakes the window: how a question
// without text (a certificate's trust) is answered.
void mark_prompt_answered(TransferWindow* w, const DomainError& result);
// Before a question: no answer yet, result {2, 0}, the text empty.
void reset_prompt(TransferWindow* w);

// prompt_answered and prompt_cancelled bound to the record by its serial: a sheet that ends after
// its window has closed (or been reused) does nothing.
struct PromptContinuations {
    SessionInterface::TextHandler ok;
    SessionInterface::Handler cancel;
};
PromptContinuations prompt_continuations(TransferWindow* w);

// The window's password sheet (SessionInterface::AskForTransferWindowPassword) seeded with text,
// with neither keyring look-up nor keyring offer and the sheet's own prompt; the secure form says
// the text travels encrypted (the sheet hides what is typed in both). Returns at once; exactly one
// continuation runs later. Nothing is logged.
void ask_for_secure_text(TransferWindow* w, const std::string& text, SessionInterface::TextHandler ok,
                         SessionInterface::Handler cancel);
void ask_for_text(TransferWindow* w, const std::string& text, SessionInterface::TextHandler ok,
                  SessionInterface::Handler cancel);
// The engine's questions that a prompt state waits for: the prompt is reset, the question asked
// with prompt_continuations, polling stopped and the window set to state, which reads the answer.
// The secure form asks for the login password seeded with text; the account form for the account
// password seeded with the name in cur_name.
void await_secure_text(TransferWindow* w, const char* text, QuarnState state);
void await_account_text(TransferWindow* w, QuarnState state);

// Retrieving. The receive buffer is the record's transfer buffer, kept between polls and made (or
// resized) to the block size of 131072 bytes; the memory error when it cannot be. A retrieve that
// receives nothing for the stall time-out, (stall_count + 1) x StallTimeout seconds since data last
// arrived (stall_tick), has stalled.
constexpr UInt32 kRetrieveBufferRequest = 131072;
DomainError ensure_transfer_buffer(TransferWindow* w, char** buffer, SInt64* size);
UInt32 stall_timeout_ticks(const TransferWindow* w);
// Sending: the same buffer, the size of the connection's protection buffer when it has one no
// larger than a block, else a block. The connection is the window's own, or the one of writer
// that will send the block (a relay between two servers).
DomainError ensure_send_buffer(TransferWindow* w, char** buffer, SInt64* size,
                               const TransferWindow* writer = nullptr);
bool retrieve_stalled(const TransferWindow* w, UInt32 now);
// Where the running retrieve starts in the remote file: at the bytes a resumed download already
// holds (a resume, or a retry that went on from the partial file), else at its start.
SInt64 retrieve_offset(const TransferWindow* w);
// One retrieve call for cur_name into buffer, whose room is *count bytes; *count becomes what
// arrived and *modtime the file's modification date in seconds since 1904 when this call learnt
// it from the server (the retrieve tells it once), else -1 or 0. Data arriving moves
// stall_tick; a pending retrieve that has stalled becomes {2,-30036} with its line in the
// transcript. The approximate size and the bytes go to the status. continuing: the retrieve goes
// on with a transfer between two servers that is already under way (GFTP::ftp_retrieve).
DomainError retrieve_block(TransferWindow* w, char* buffer, SInt64* count, SInt64* modtime,
                           bool continuing = false);
// Lists into entries for up to ticks within one step: the protocol object's listing is called
// while it is pending, keeps giving entries and the time lasts. The listing's result; when
// entries arrived, listing_progress_ticks is now.
DomainError list_for_a_while(TransferWindow* w, CodedFFnameList* entries, UInt32 ticks);
// The local files the running command has downloaded (the window's own list; a record without its
// window has an empty one of its own).
FSRefList& downloaded_files(TransferWindow* w);
// The end of a download that did not finish: the decoder's files are closed, kept under their
// partial names when a resume record holds them, else deleted.
void close_download(TransferWindow* w, bool keep);
// Drops the resume record of the window's download (its Downloader's output file), if any.
void RemoveRestartInfo(TransferWindow* w);
// Whether a view goes the edit path, as a preview: asked for, or any view not asked for as text
// (the preview is always available).
bool view_takes_preview_path(const TransferWindow* w);
// A pending retrieve waits for its data, or for the stall time-out.
void await_retrieve(TransferWindow* w);
// The failures of a retrieve after which the connection is still usable.
bool retrieve_still_usable(const DomainError& error);

// The date a store gives the file it writes: cur_name's, or none (0) while DontPreserveDates is on.
SInt64 store_date(const TransferWindow* w);

// A transfer that has stalled: nothing moved for the stall time-out.
constexpr DomainError kStalledError{2, -30036};

// A store that cannot go on yet: the bytes the connection holds and has not yet sent go to the
// status, and a change of them is progress (upload_progress_ticks). Pending while it waits for the
// connection to take more; kStalledError once the upload's bytes have not moved for the stall
// time-out.
DomainError store_wait(TransferWindow* w, UInt32 now);

// The binary-or-text choice for a file whose type cannot be read: the unknown-file type's mode,
// binary unless it is text; binary when even that type cannot be read.
bool unknown_file_type_is_binary();

// The running file transfer ends with err, and so does the window's transfer record.
void end_current_transfer(TransferWindow* w, const DomainError& err);

// The displayed listing. A record without a file_list has no listing to change; its window's
// texts are still updated.
//
// Empties file_list and the table, hides the listing date, clears file_list_valid and updates the
// item-count text.
void invalidate_file_list(TransferWindow* w);
// file_list becomes a copy of list sorted by file_list's own sort descriptors; the table is
// reloaded, date (Mac seconds, 0 none) becomes the listing date and the item-count text is
// updated. file_list_valid is the caller's business.
void replace_file_list(TransferWindow* w, const CodedFFnameList& list, UInt64 date);
// After the item changed on the server: the entry of the same raw name moves to the sorted place
// of the item's data (without scrolling), or the item is inserted at its sorted place; the table
// follows either way.
void show_item_in_list(TransferWindow* w, const CodedFFname& item);
// Whether the entry lacks what a listing tells of an item (its permissions, owner or group): so
// are the entries that an upload, a rename or a new folder enter from what the command learnt.
// Get Info reads the folder again before it shows one (the cost of a listing is paid only when a
// person asks, not after every upload of a long run).
bool lacks_listed_facts(const CodedFFname& item);
// The row number (CodedNameIndexToRow) of the entry of the same raw name; -1 when there is none.
int row_of_item(TransferWindow* w, const CodedFFname& item);
// Whether the window shows a current listing of its working folder.
bool shows_working_folder(const TransferWindow* w);
// The first "name N.ext" (N from 1, the extension kept at the end) that neither the window's
// listing nor taken holds; it is added to taken.
std::string free_listed_name(const TransferWindow* w, const std::string& name, std::set<std::string>& taken);

// Deleting items. A name that NameIsSendable refuses for its use on the window's server (ItemNames.h:
// a CR or LF would end an FTP command early and start another, SFTP would pass it on as part of the
// name; a typed name's "/", or "\" where it separates folders too, would make it a path) is refused
// with kCommandArgumentError without a call, whatever the protocol.
DomainError refuse_unsendable_name(TransferWindow* w, const char* name, NameUse use = NameUse::kPath);
// One call deleting cur_name: ftp_rmdir for a folder, else ftp_delete; the status shows the name.
DomainError delete_current_item(TransferWindow* w, bool folder);
// After cur_name was deleted on the server: it leaves the recent folders with every folder below
// it, and when the window shows its working folder, the item's row leaves the listing and the
// item-count text follows.
void forget_deleted_item(TransferWindow* w);

// free_dir_stack, then the working folder is forgotten (work_dir empty, work_dir_valid clear),
// the title updated and the listing invalidated.
void forget_location(TransferWindow* w);

// No error when a folder path the server gave fits the record's path fields whole
// (kRemotePathSize, NUL included); else kRemotePathTooLongError, with the path's length in the
// transcript.
DomainError remote_folder_fits(const char* path);

// The folder stack.
//
// Enters a subfolder: the top moves up one; its entry holds a copy of path and a new empty list,
// which becomes request.names. Pushing past entry 63 is an assertion failure (std::logic_error) that
// leaves the stack as it was; the recursive states stop descending long before. Throws when no
// handle can be had, also leaving the stack as it was.
void push_dir_stack(TransferWindow* w, const char* path);
// Leaves the top folder: its path handle is disposed; above entry 0 its list is deleted, the top
// moves down one and request.names becomes the new top's list. A top below dir_stack_base writes
// "pop_dir_stack tw->dir_stack_top < dir_stack_base!!!!" to the transcript, and the pop goes on.
void pop_dir_stack(TransferWindow* w);
// Disposes of every entry's path handle and deletes every entry's list but request.names, clearing
// both; dir_stack_top and request.names are left as they are.
void free_dir_stack(TransferWindow* w);
// Entry 0 at the top: a copy of the working folder with request.names, a recursive command's start.
void set_dir_stack_entry0(TransferWindow* w);
// free_dir_stack; while work_dir_valid is clear also empties work_dir, updates the title and
// invalidates the listing.
void clear_dir_stack(TransferWindow* w);

// Prepares the window's Uploader (made when missing) for one local file in format, with the
// window's transfer flags, the unique-name option, the line-end style and the server type; the
// window is not polled meanwhile. The Uploader's status.
OSErr setup_single_upload(TransferWindow* w, short format, const FSRef* file);
// A failed upload may go on from the server's bytes on a retry: raw data, or text sent as it is,
// and not under a unique name.
bool upload_can_resume(const TransferWindow* w);

// The line-end style of text uploads: 3 (CR LF) unless the window speaks SSH (auth_code 3); for
// SSH the preference SFTPUploadTextEOLStyle, 0 (the server's own) when that lies outside 0 to 3.
SInt16 sftp_text_eol_style(const TransferWindow* w);

// Whether the item is audio, video or an image by its type (by name, falling back to public.data):
// a type that conforms to public.text or is not sent in Binary mode is not. name is an item's
// name, or a URL ("scheme://...") whose last path component is taken as the name. A failure to
// find the type is logged and gives false.
bool is_media_file(const std::string& name);
