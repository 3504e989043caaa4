/*
 * Keeps one record for each local copy of a remote file that is open in an editor, and sends the
 * copy back to its server when it has changed. open_copy_for_editing watches the copy, starts the
 * editor and then makes the record. A monitor event passes through edited_file_changed and a
 * delayed check to UploadEditedCopy, which compares size and date with the record and issues a
 * CMD_PUT_ONE for a second temporary copy. The record list and the list of upload requests are
 * shared by these functions without a lock, so they must be used from one thread. Forget ends an
 * edit and deletes its copy.
 */
#include "Application/Engine/EditedFiles.h"

#include <algorithm>
#include <boost/format.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "Application/Coders/PostDownload.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/WindowCommands.h"
#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Application/TransferWindows/TransferWindowSettings.h"
#include "Platform/FileManagerTypes.h"
#include "Platform/LaunchServices.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/ChildSignalRelay.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/Handle.h"
#include "Utilities/IProtocol.h"
#include "Utilities/KQueueController.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/Localize.h"
#include "Utilities/OutsideApplications.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/Transcript.h"
#include "Utilities/TransferNames.h"
#include "Utilities/utility.h"

namespace {

// Returned when no record matches; CheckAndReport stays silent on it, since an edit may end
// between the event and its check.
constexpr OSStatus kNoSuchEditedFileErr = -1728; // errAENoSuchObject
constexpr OSStatus kOpenFailedErr = -10814;

// A list, because find_edited_file and its siblings hand out pointers into it: they stay valid
// while other records are added or erased, until their own record is forgotten.
std::list<EditedFile>& EditedFiles() {
    static std::list<EditedFile> files;
    return files;
}

// While empty, ScheduleCheck uses the current run loop instead.
EditedFileCheckScheduler sScheduler;

// The requests of the uploads sent from the watcher's path, each kept until it has been answered
// (and then dropped at the next upload or forgetting, never inside its own answer).
std::list<std::unique_ptr<SuspendedAppleEvent>>& UploadRequests() {
    // Held by pointer because the command is given the raw address of its request, which must not
    // move or vanish before the answer.
    static std::list<std::unique_ptr<SuspendedAppleEvent>> requests;
    return requests;
}

void DropAnsweredRequests() {
    UploadRequests().remove_if([](const std::unique_ptr<SuspendedAppleEvent>& r) { return r->Resumed(); });
}

void ScheduleCheck(std::function<void()> check) {
    if (sScheduler) {
        sScheduler(std::move(check));
        return;
    }
    // The check runs a second later rather than inside the monitor's callback, because the upload
    // stops and restarts that very monitor.
    Platform::RunLoop::Current().RunAfter(std::chrono::seconds(1), std::move(check));
}

// Compares the text of the path exactly, so callers must pass the spelling stored in local_path.
// Gives end() when there is no such record.
std::list<EditedFile>::iterator FindByPath(const std::string& path) {
    return std::find_if(EditedFiles().begin(), EditedFiles().end(),
                        [&path](const EditedFile& file) { return file.local_path == path; });
}

// The copy's size and modification time; the file system's status when it cannot be read.
OSErr ReadSizeAndDate(const std::string& path, UInt64* size, timespec* date) {
    // On failure neither output is written, so the caller's values stay as they were.
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return FSStatusFromErrno(errno);
    *size = UInt64(st.st_size);
    *date = st.st_mtim;
    return noErr;
}

// The callback holds a copy of the path, not the record: an event that comes after the edit was
// forgotten then simply finds nothing.
void Watch(const std::string& path) {
    KQueueController::Instance()->StartMonitoring(Utilities::FileRef(path, false),
                                                  [path] { edited_file_changed(path); });
}

void Unwatch(const std::string& path) {
    KQueueController::Instance()->StopMonitoring(path);
}

// Unlinks the record, stops watching the copy and its editor, and deletes the copy.
void Forget(std::list<EditedFile>::iterator record) {
    // Both values are copied first, since erasing the record invalidates the iterator.
    const std::string path = record->local_path;
    const pid_t editor = record->editor_process;
    // Erased before the other steps, so that an event or an editor's end arriving during them
    // finds no record and starts no upload.
    EditedFiles().erase(record);
    Unwatch(path);
    if (editor > 0)
        UnwatchChildProcess(editor);
    DropAnsweredRequests();
    // A copy that cannot be deleted is only logged; the edit is over in either case.
    try {
        const Utilities::FileRef copy(path, false);
        delete_temporary_item(copy.Get());
    } catch (...) {
        LogCurrentException();
    }
}

// The alert of a failed upload from the watcher's path.
void ReportUploadFailure(const std::string& path, OSStatus status) {
    // "/tmp/x/notes.txt" gives "notes.txt". Without a slash, npos + 1 wraps to 0 and the whole
    // path is taken.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const std::string message = MessageWithStatusText(
        (boost::format(Localize("The edited file \"%1%\" could not be uploaded again.  ",
                                "Edited file upload error message; %1% = name of file")) %
         name)
            .str(),
        status);
    error_alert(0, message.c_str());
}

void CheckAndReport(const std::string& path) {
    // noErr covers both an unchanged copy and a command that was accepted. A put that fails later
    // is handled by its request's answer, not here.
    const OSStatus status = UploadEditedCopy(path, nullptr);
    if (status == noErr)
        return;
    tprintf("UploadFileBeingEditedIgnoreErrors(%s) UploadFileBeingEdited returns %d\n", path.c_str(),
            int(status));
    // A copy forgotten meanwhile has nothing left to tell.
    if (status != kNoSuchEditedFileErr)
        ReportUploadFailure(path, status);
}

// The process started on the copy has ended: what it saved last is sent, and the edit goes on.
// Most editors hand the file to an instance already running and exit at once; that instance's
// saves are seen by the monitor like any other.
void EditorEnded(const std::string& path) {
    const auto record = FindByPath(path);
    if (record == EditedFiles().end())
        return;
    // Cleared before the upload, so that a Forget during it does not try to unwatch a process that
    // has already ended.
    record->editor_process = 0;
    CheckAndReport(path);
}

// A copy of the edited file in a new temporary folder, for the put to send and delete.
OSErr MakeUploadCopy(const std::string& path, FSRef* copy) {
    // The put deletes what it sends, so it must never be given the edited copy itself. A fresh
    // folder lets the second copy keep the same file name.
    FSRef folder;
    if (const OSErr made = create_temporary_folder(nullptr, &folder))
        return made;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const std::string target = Utilities::FileRef(folder, false).GetPath() + "/" + name;
    std::error_code error;
    std::filesystem::copy_file(path, target, error);
    if (error) {
        // The folder goes too, with whatever part of the copy was written; the output is set only
        // on success.
        delete_temporary_item(&folder);
        return FSStatusFromErrno(error.value());
    }
    *copy = *Utilities::FileRef(target, false).Get();
    return noErr;
}

} // namespace

// The first rule that applies wins: the binary flag, then a file opened with kEditFlag whose name
// is of no text type, and last the preference with the protocol. A text file opened with kEditFlag
// while TextModeEditTransfers is on gets the text word over FTP, but the binary word over SFTP.
UInt64 EditedFileUploadWord(const EditedFile& record) {
    if (record.cmd_flags & kEditInBinaryFlag)
        return kEditedFileBinaryUploadWord;
    if ((record.cmd_flags & kEditFlag) &&
        !AbstractType::ForFileName(record.entry.name, kDataType).ConformsTo(*kTextType))
        return kEditedFileBinaryUploadWord;
    const RemoteItemSpecPtr location = RemoteItemSpec::TryCreateFromURL(
        record.folder_url, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(),
        {});
    // A folder URL that does not parse throws, so a caller needs a handler; UploadEditedCopy turns
    // it into its status.
    if (!location)
        ThrowOSError(OSError(paramErr));
    const IProtocol& protocol = location->GetProtocol();
    const bool sftp = protocol.IsSFTP();
    return TextModeEditTransfers.Get() && !sftp ? kEditedFileTextUploadWord : kEditedFileBinaryUploadWord;
}

// The record is filled completely before it joins the list, so a failure leaves the list
// unchanged. Null strings are stored as empty ones. An existing record of the same path is not
// looked for; the new one goes to the front and is found first.
OSStatus save_edit_info(const CodedFFname& entry, const char* folder_url, const FSRef& local_file,
                        UInt64 cmd_flags, const char* editor_path, const std::string& token,
                        pid_t editor_process) {
    try {
        EditedFile record;
        record.entry = entry;
        record.folder_url = folder_url ? folder_url : "";
        record.local_path = Utilities::FileRef(local_file, true).GetPath();
        record.editor_path = editor_path ? editor_path : "";
        record.cmd_flags = cmd_flags;
        record.token = token;
        record.editor_process = editor_process;
        // These values are the baseline: the next check uploads only if the copy differs from
        // them.
        if (const OSErr read = ReadSizeAndDate(record.local_path, &record.data_size, &record.mod_date))
            return read;
        EditedFiles().push_front(std::move(record));
        return noErr;
    } catch (...) {
        return ErrorCodeFromCurrentException();
    }
}

EditedFile* find_edited_file(const std::string& path) {
    const auto record = FindByPath(path);
    return record == EditedFiles().end() ? nullptr : &*record;
}

EditedFile* find_edited_file_by_token(const std::string& token) {
    // Records can be saved with an empty token, and an empty one must not match them.
    if (token.empty())
        return nullptr;
    for (EditedFile& file : EditedFiles())
        if (file.token == token)
            return &file;
    return nullptr;
}

// All three must match exactly and none may be null. A record saved with a null folder or editor
// is found with an empty string.
EditedFile* find_edit_info(const char* folder_url, const char* name, const char* editor_path) {
    for (EditedFile& file : EditedFiles())
        if (file.folder_url == folder_url && std::strcmp(file.entry.name, name) == 0 &&
            file.editor_path == editor_path)
            return &file;
    return nullptr;
}

std::string new_edit_token() {
    unsigned char bytes[16];
    size_t filled = 0;
    // getrandom may be interrupted or deliver fewer bytes than asked for, so the loop continues
    // from what is already filled.
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        QUARN_ASSERT(got > 0);
        filled += size_t(got);
    }
    std::string token;
    // Two digits and the terminating null. The padding keeps the token at 32 characters: byte 10
    // becomes "0a", not "a".
    char digits[3];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        token += digits;
    }
    return token;
}

// On failure the copy is left in place; deleting it is up to the caller, as
// open_new_file_for_editing does.
OSStatus open_copy_for_editing(const CodedFFname& entry, const std::string& folder_url, const FSRef& copy,
                               UInt64 cmd_flags, const boost::optional<Utilities::ApplicationRef>& editor,
                               UInt32 window_serial) {
    // Refused before the watch begins, so there is nothing to undo.
    if (!editor)
        return kOpenFailedErr;
    try {
        const Utilities::FileRef file(copy, true);
        const std::string path = file.GetPath();
        // The copy as it was before the editor could touch it: an editor that saves at once, before
        // its record is made, still saves a change that is sent.
        UInt64 size = 0;
        timespec date = {};
        if (const OSErr read = ReadSizeAndDate(path, &size, &date))
            return read;
        Watch(path);
        const bool editorEvent = UseExternalEditorProtocol.Get() && is_configured_editor(*editor);
        pid_t process = 0;
        if (const OSStatus opened = openFileWithApp64(*editor, editorEvent, nullptr, file, &process)) {
            tprintf("openFileWithApp returns %d\n", int(opened));
            Unwatch(path);
            return opened;
        }
        const std::string editorPath = editor->GetFile().GetPath();
        if (const OSStatus saved = save_edit_info(entry, folder_url.c_str(), copy, cmd_flags,
                                                  editorPath.c_str(), new_edit_token(), process)) {
            tprintf("save_edit_info returns %d,%d\n", 2, int(saved));
            Unwatch(path);
            // No record will carry this process, so it is handed to RegisterChildProcess instead
            // of being watched with EditorEnded.
            if (process > 0)
                RegisterChildProcess(process);
            return saved;
        }
        // save_edit_info measured the copy after the editor had started, so the earlier values
        // replace its own. If the copy had 120 bytes before and 150 by then, the record keeps 120
        // and the next check sees a change.
        EditedFile* const record = find_edited_file(path);
        record->window_serial = window_serial;
        record->data_size = size;
        record->mod_date = date;
        // When no watch could be set up, the 0 keeps Forget from ending one that does not exist.
        if (process > 0 && !WatchChildProcess(process, [path](int) { EditorEnded(path); }))
            find_edited_file(path)->editor_process = 0;
        return noErr;
    } catch (...) {
        return ErrorCodeFromCurrentException();
    }
}

OSStatus open_new_file_for_editing(TransferWindow* tw, const char* location, const CodedFFnameList& names,
                                   UInt64 cmd_flags) {
    const ServerType serverType = tw ? GetServerType(tw) : ServerType::Unclassified;
    // The list counts from 1. The first failure ends the loop, and files opened before it stay
    // open with their records.
    for (int i = 1; i <= names.Count(); ++i) {
        CodedFFname entry;
        names.Get(i, &entry);
        // Only the local name is adapted; entry keeps the remote name, under which the file is
        // uploaded later.
        char localName[sizeof entry.name];
        copy_cstring(localName, entry.name, sizeof localName);
        make_local_name_c(localName, sizeof localName, serverType);
        FSRef folder, copy;
        if (const OSErr made = create_temporary_folder(localName, &folder))
            return made;
        if (const OSErr made = create_file_in_folder(&folder, localName, 0, 0, false, &copy)) {
            delete_temporary_item(&folder);
            return made;
        }
        OSStatus status = noErr;
        try {
            // With a window, its current location replaces the given one. That URL includes the
            // password, because a later upload gets its server and login from the record's
            // folder_url alone.
            std::string folderURL = location ? location : "";
            if (tw)
                folderURL = Deprecated::ItemAccessSpecForTransferWindowCurrentLocation(tw, true)
                                ->GetLocation()
                                ->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword,
                                         RemoteItemSpec::kNoBrackets);
            // An application chosen for the command comes before the editor of the file's type; if
            // neither exists, open_copy_for_editing refuses.
            boost::optional<Utilities::ApplicationRef> editor;
            if (tw && tw->command.request.app)
                editor = tw->command.request.app;
            else
                editor = AbstractType::ForFileName(entry.name, kDataType).GetEditor();
            status = open_copy_for_editing(entry, folderURL, copy, cmd_flags, editor, tw ? tw->serial : 0);
        } catch (...) {
            status = ErrorCodeFromCurrentException();
        }
        if (status) {
            delete_temporary_item(&copy);
            return status;
        }
    }
    return noErr;
}

void edited_file_changed(const std::string& path) {
    // Events for files without a record schedule nothing. The record is looked up again when the
    // check runs, as it may be forgotten during the delay.
    if (!find_edited_file(path))
        return;
    ScheduleCheck([path] { UploadFileBeingEditedIgnoreErrors(path); });
}

void UploadFileBeingEditedIgnoreErrors(const std::string& path) {
    CheckAndReport(path);
}

// A null event marks the watcher's path, for which a request is made here; otherwise the command
// answers the caller's event. An unchanged copy also gives noErr, without any command.
OSStatus UploadEditedCopy(const std::string& path, SuspendedAppleEvent* event) {
    EditedFile* record = find_edited_file(path);
    if (!record)
        return kNoSuchEditedFileErr;
    DropAnsweredRequests();
    FSRef sent = {};
    bool made = false;
    OSStatus status = noErr;
    try {
        const Utilities::FileRef file(path, true);
        // An editor may save by renaming a new file over the old one, which leaves the monitor on
        // the replaced file; starting again by path attaches it to the current one.
        if (!event) {
            // The watch of whatever file now has the copy's name.
            Unwatch(path);
            Watch(path);
        }
        UInt64 size = 0;
        timespec date = {};
        if (const OSErr read = ReadSizeAndDate(file.GetPath(), &size, &date))
            return read;
        // A copy of the same size still counts as changed if only the nanoseconds of its date
        // differ, and an unsent one goes out even when nothing differs.
        if (!record->unsent && size == record->data_size && date.tv_sec == record->mod_date.tv_sec &&
            date.tv_nsec == record->mod_date.tv_nsec) {
            tprintf("UploadFileBeingEdited() -- temp file size and mod date unchanged, will not upload\n");
            return noErr;
        }
        // Stored before the copy is made, so a save that lands during the copying differs from the
        // record and is sent by the next check.
        record->data_size = size;
        record->mod_date = date;
        record->unsent = true; // until the command has taken the copy
        if (const OSErr copied = MakeUploadCopy(file.GetPath(), &sent))
            return copied;
        // From here on sent names a real file that has to be deleted if the command does not
        // start.
        made = true;
        Utilities::Handle files(&sent, sizeof sent);
        CodedFFnameList names;
        names.Append(record->entry);
        const UInt64 word = EditedFileUploadWord(*record);
        SuspendedAppleEvent* request = event;
        // The answer may come after this function has returned, so the handler owns copies of the
        // path and the file reference and looks the record up afresh.
        if (!event) {
            // The command's end tells whether the copy arrived; its failure is shown on its window.
            UploadRequests().push_back(std::make_unique<SuspendedAppleEvent>(
                false,
                [path, sent](const SuspendedAppleEvent& answered) {
                    if (answered.Result() == noErr)
                        return;
                    // The put failed, perhaps before it took the copy made for it.
                    delete_temporary_item(&sent);
                    if (EditedFile* failed = find_edited_file(path))
                        failed->unsent = true;
                },
                SuspendedAppleEvent::kEditorEventClass));
            request = UploadRequests().back().get();
        }
        // Under the name of the remote file opened, whatever name the copy has here.
        status = do_window_command(CommandRequest(CMD_PUT_ONE)
                                       .WithNames(&names)
                                       .WithFiles(files.Get())
                                       .WithFlags(word)
                                       .WithEvent(request),
                                   record->folder_url.c_str());
    } catch (...) {
        status = ErrorCodeFromCurrentException();
    }
    // The record may be gone: a command run at once can end the editor's wait.
    record = find_edited_file(path);
    if (status == noErr) {
        if (record)
            record->unsent = false;
        return noErr;
    }
    // Before MakeUploadCopy has succeeded, sent is still zeroed and there is nothing to delete.
    if (made)
        delete_temporary_item(&sent);
    // The new size and date are already in the record; without this mark the next check would find
    // no change and the save would stay unsent.
    if (record)
        record->unsent = true;
    return status;
}

// The token only selects the record; the upload is the same as the watcher's. An unknown or empty
// token gives kNoSuchEditedFileErr.
OSStatus UploadFileBeingEdited(const std::string& token, SuspendedAppleEvent* event) {
    const EditedFile* record = find_edited_file_by_token(token);
    if (!record)
        return kNoSuchEditedFileErr;
    return UploadEditedCopy(record->local_path, event);
}

void end_edits_of_window(UInt32 window_serial) {
    for (auto record = EditedFiles().begin(); record != EditedFiles().end();) {
        // Taken before Forget erases the record and invalidates its iterator. Serial 0 stands for
        // files opened without a window, so it matches none.
        const auto next = std::next(record);
        if (window_serial != 0 && record->window_serial == window_serial)
            Forget(record);
        record = next;
    }
}

void forget_edited_file(const std::string& token) {
    for (auto record = EditedFiles().begin(); record != EditedFiles().end(); ++record) {
        if (!token.empty() && record->token == token) {
            // Returning at once is required, since the loop's iterator is no longer valid after
            // Forget.
            Forget(record);
            return;
        }
    }
}

// An empty scheduler restores the one-second delay on the run loop.
void SetEditedFileCheckScheduler(EditedFileCheckScheduler scheduler) {
    sScheduler = std::move(scheduler);
}

void ForgetEditedFilesForTesting() {
    while (!EditedFiles().empty())
        Forget(EditedFiles().begin());
    // Unlike DropAnsweredRequests, this also discards requests still waiting for an answer, so no
    // command may be using one.
    UploadRequests().clear();
}
