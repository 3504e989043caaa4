// Remote files edited in an outside editor: the edit command downloads a file into a private
// copy and opens it in its editor; from then on every save of the copy is uploaded again, by a
// put of one file under the remote file's own name (its listing entry, whatever name the copy has
// here) through do_window_command, to the folder the file came from, until the editor ends.
//
// Each copy has a record, in a process-wide list, newest first. A save is seen by the file-change
// monitor (Utilities/KQueueController.h): its one item for the copy watches the copy and its
// folder and follows an editor's atomic save (a new file renamed over the copy), so the copy stays
// under edit however the editor writes it. Each change schedules a check one second later (the
// edited-file check scheduler); the check uploads when the copy's size or modification time
// (to the nanosecond) differs from what was last sent, so the second report of one save uploads
// nothing. An edit lasts while the window that opened it is open (or until the application quits,
// or an outside notice ends it), whatever the process started on the copy does: most editors hand
// the file to an instance already running and exit at once, and one started through D-Bus has no
// process of its own. That process ending only runs a check at once (a save made just before it
// ended is sent). When the window closes, the record is forgotten and the copy deleted.
//
// A failed upload is never dropped: the record is left unsent, so the next change or check sends
// the copy whatever its size and date; the copy made for the failed put is deleted. A failure the put command
// meets on its way is reported on its window's error sheet (the engine's report of a failed command); one met
// before the command starts (the copy cannot be made, the command is refused) is reported by an error alert
// from the watcher's path, and returned to the caller of UploadFileBeingEdited.
//
// Outside notices about an edited file (UploadFileBeingEdited, forget_edited_file) name it by the
// token issued when its copy was opened, random and not to be guessed, never by a path: nothing
// but a copy this program made is ever uploaded. The watcher's own callbacks are bound to the
// copy's path.
//
// Main thread only: the monitor, the scheduled checks and the child-exit relay all call back on
// the main run loop.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <time.h>

#include <boost/optional.hpp>

#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"
#include "Protocols/CodedFFname.h"
#include "Utilities/ApplicationRef.h"

class CodedFFnameList;
class SuspendedAppleEvent;
struct TransferWindow;

// The upload words of an edited file: text and binary format both raw (4), or both text (1);
// delete_local (the put sends a copy made for it) and bit 16.
constexpr UInt64 kEditedFileBinaryUploadWord = 0x21010800;
constexpr UInt64 kEditedFileTextUploadWord = 0x8410800;

struct EditedFile {
    std::string folder_url;   // the remote folder, with the password
    std::string local_path;   // the copy
    CodedFFname entry;        // the remote file's listing entry
    std::string editor_path;  // the editor's desktop file; empty when none was known
    UInt64 cmd_flags = 0;     // the edit command's flags
    UInt64 data_size = 0;     // the copy's size when last downloaded or sent
    timespec mod_date = {};   // the copy's modification time then
    std::string token;        // names the copy to outside notices
    pid_t editor_process = 0; // 0 when the editor has no process of its own, or it has ended
    UInt32 window_serial = 0; // the window whose edit it is; 0: none, it lasts until the quit
    bool unsent = false;      // the last upload failed: the next check sends whatever the date
};

// Records the copy at the head of the list with its present size and date: 0, or the file
// system's status (the list is then unchanged).
OSStatus save_edit_info(const CodedFFname& entry, const char* folder_url, const FSRef& local_file,
                        UInt64 cmd_flags, const char* editor_path, const std::string& token,
                        pid_t editor_process);
// The first record, from the head, whose copy has the path / that has the token / whose folder
// URL, entry name and editor path are those, byte for byte; null when there is none.
EditedFile* find_edited_file(const std::string& path);
EditedFile* find_edited_file_by_token(const std::string& token);
EditedFile* find_edit_info(const char* folder_url, const char* name, const char* editor_path);

// The put's word for the copy: binary when the edit asked for binary, or when a get turned into
// an edit of a file whose type is not text; else text when TextModeEditTransfers is on and the
// folder is not on an SFTP server, otherwise binary. An unparsable folder URL throws OSError -50.
UInt64 EditedFileUploadWord(const EditedFile& record);

// A new token: 32 hexadecimal digits of the system's random source.
std::string new_edit_token();

// The copy as the edit command leaves it: watched (the monitor item of the copy with
// edited_file_changed bound to its path), opened in the editor (openFileWithApp64), its editor
// process watched, recorded with a new token and the serial of the window whose edit it is. editor none:
// -10814 and nothing is watched or recorded. The opening's failure is written to the transcript
// ("openFileWithApp returns %d\n") and returned, the copy unwatched and unrecorded; save_edit_info's failure
// is returned likewise.
OSStatus open_copy_for_editing(const CodedFFname& entry, const std::string& folder_url, const FSRef& copy,
                               UInt64 cmd_flags, const boost::optional<Utilities::ApplicationRef>& editor,
                               UInt32 window_serial);

// The edit of a file missing on the server, whose command asked for a new file (kNewTextFileFlag):
// for each name, an empty copy in a new private folder, opened and recorded as above with the
// window's working folder (or, without a window, the location given) as its remote folder. The
// editor is the one the window's command chose, else the type's. Ends at the first failure and
// returns it; 0 when every copy was opened.
OSStatus open_new_file_for_editing(TransferWindow* tw, const char* location, const CodedFFnameList& names,
                                   UInt64 cmd_flags);

// The monitor's callback for the copy: schedules UploadFileBeingEditedIgnoreErrors for the path
// when it has a record; each call schedules its own check.
void edited_file_changed(const std::string& path);
// The scheduled check: UploadEditedCopy without a request; a failure is written to the transcript
// ("UploadFileBeingEditedIgnoreErrors(%s) UploadFileBeingEdited returns %d\n") and shown in an
// error alert.
void UploadFileBeingEditedIgnoreErrors(const std::string& path);

// Uploads the copy when it changed (or its last upload failed). Without a request (event null)
// the copy's watch is renewed first. -1728 when nothing is recorded; 0 when the copy is
// unchanged (transcript: "UploadFileBeingEdited() -- temp file size and mod date unchanged, will
// not upload\n") or the put was started or queued; else the status of the copy or of the
// command, the record left unsent. With a request the command answers it when it ends.
OSStatus UploadEditedCopy(const std::string& path, SuspendedAppleEvent* event);
// The outside notices' entries, by token: as UploadEditedCopy for the token's copy (-1728 for a
// token never issued, or forgotten), and the file closed: the record forgotten, the copy's watch
// stopped and the copy deleted (an unknown token does nothing).
OSStatus UploadFileBeingEdited(const std::string& token, SuspendedAppleEvent* event);
void forget_edited_file(const std::string& token);
// The window of the serial is closing: its edits end as forget_edited_file ends one.
void end_edits_of_window(UInt32 window_serial);

// How a check is put off by a second: the default is a one-shot timer of one second on the
// current run loop; tests install one that runs the checks when they say. Null restores it.
typedef std::function<void(std::function<void()> check)> EditedFileCheckScheduler;
void SetEditedFileCheckScheduler(EditedFileCheckScheduler scheduler);

// Tests: forgets every record, stopping their watches and deleting their copies.
void ForgetEditedFilesForTesting();
