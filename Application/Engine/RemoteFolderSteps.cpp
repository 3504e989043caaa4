/*
 * Moves an upload walk into remote folders and creates those that are missing, one resumable
 * protocol call at a time. enter_upload_walk_folder turns the result of enter_upload_folder into a
 * walk outcome: entered, missing, given up, retried or fatal. When it reports the folder missing,
 * the walk goes on to make_upload_walk_folder, which calls ftp_mkdir and, at the base level, adds
 * the new folder to the window's listing. The steps share the window's cur_name and location
 * fields, so these must stay the same between repeats of a pending call.
 */
#include "Application/Engine/RemoteFolderSteps.h"

#include <cstring>
#include <string>

#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/RetryStates.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/CommandPart.h"
#include "Application/TransferWindows/LocationPart.h"
#include "Application/TransferWindows/RemotePaths.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowListing.h"
#include "Protocols/CodedFFname.h"
#include "Protocols/FTPErrors.h"
#include "Protocols/GFTP.h"
#include "Protocols/SFTPErrors.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"

DomainError enter_upload_folder(TransferWindow* w) {
    DomainError result;
    if (CheckForFolderBeingUploadedUsingAbsolutePath.Get() && w->location.work_dir_valid &&
        w->location.work_dir[0] && ServerTakesSlashPaths(w)) {
        const std::string path =
            JoinRemoteSubfolderPath(w->location.work_dir, w->command.cur_name.name, GetServerType(w));
        result = w->connection.gftp->ftp_cwd(path.c_str());
    } else {
        result = w->connection.gftp->ftp_cwd(w->command.cur_name.name);
    }
    // Leaves before any window state changes: the caller repeats the call, and work_dir_valid must
    // still hold for the same absolute path to be built again.
    if (result.IsPending())
        return result;
    if (!result && w->location.dir_stack_top > kDeepestWalkTop)
        return kTextTooLongError;
    if (is_kind(result, ErrorKind::NotAFolder))
        return kSFTPItemExists;
    if (!result) {
        // The flag is saved on the step off the base level alone. Further down, file_list_valid
        // has already been cleared below, and saving it again would lose the base level's value.
        if (w->location.dir_stack_top == w->location.dir_stack_base)
            w->location.file_list_was_valid = w->location.file_list_valid;
        w->location.work_dir_valid = 0;
        w->location.file_list_valid = 0;
    }
    return result;
}

bool upload_folder_missing(const DomainError& error) {
    return is_kind(error, {ErrorKind::Refused, ErrorKind::NoSuchItem, ErrorKind::PermissionDenied});
}

bool upload_way_back_gives_up(const DomainError& error) {
    return upload_folder_missing(error) || error == kTextTooLongError || error == kSFTPItemExists;
}

WalkOutcome enter_upload_walk_folder(TransferWindow* w, short state, const WalkEndings& endings,
                                     bool* missing) {
    *missing = false;
    const DomainError result = enter_upload_folder(w);
    if (result.IsPending())
        return WalkOutcome::Waiting;
    if (!result)
        return WalkOutcome::Done;
    if (upload_folder_missing(result)) {
        *missing = true;
        // Done covers two cases here, so the caller must test *missing before it treats the folder
        // as entered.
        return WalkOutcome::Done;
    }
    if (result == kTextTooLongError || result == kSFTPItemExists) {
        endings.give_up(w, "ftp_cwd", result);
        return WalkOutcome::Ended;
    }
    log_step_failure(w, "ftp_cwd", result);
    // A scheduled retry reports Waiting, just like a pending call, so the walk stays in its state;
    // a refused retry falls through to the fatal ending.
    if (retry_failed_operation(w, result, state, false, false, false, false)) {
        tprintf("Error changing directory, will retry (attempt #%d)\n", int(w->retry.retry_count));
        return WalkOutcome::Waiting;
    }
    endings.fatal(w, nullptr, result);
    return WalkOutcome::Ended;
}

WalkOutcome make_upload_walk_folder(TransferWindow* w, const WalkEndings& endings) {
    if (w->progress.status_ui)
        w->progress.status_ui->SetFilename(w->command.cur_name.name);
    const DomainError result = make_upload_folder(w);
    if (result.IsPending())
        return WalkOutcome::Waiting;
    if (result) {
        endings.give_up(w, "ftp_mkdir", result);
        return WalkOutcome::Ended;
    }
    return WalkOutcome::Done;
}

DomainError make_upload_folder(TransferWindow* w) {
    UInt32 permissions = 0;
    const DomainError result = w->connection.gftp->ftp_mkdir(w->command.cur_name.name, &permissions);
    // permissions starts at zero, so when the server reports nothing usable the value already in
    // cur_name is kept.
    if (permissions >= kPermissionsKnown)
        w->command.cur_name.permissions = permissions;
    if (!result && w->location.dir_stack_top == w->location.dir_stack_base)
        show_made_folder(w, false);
    return result;
}

void show_made_folder(TransferWindow* w, bool select) {
    const bool full_paths = ServerTakesFullPaths(w);
    const std::string path = w->command.cur_name.name;
    const std::string::size_type slash = path.find('/');
    // With full paths, "a/b" has its slash at 1 and 2 < 3, so it lies elsewhere; "DIR/" has its
    // slash at 3 and 4 < 4 fails, so it is shown here.
    const bool elsewhere = (ServerTakesSlashPaths(w) && path.find("../") != std::string::npos) ||
                           (full_paths && slash != std::string::npos && slash + 1 < path.size());
    if (elsewhere)
        return;
    // Works on a copy, so that cutting a trailing slash below leaves the name in cur_name as the
    // command gave it.
    CodedFFname item = w->command.cur_name;
    item.code = kCodedFolder;
    item.ldate = GetCurrentMacSeconds();
    item.size = -1;
    item.ownerindex = item.groupindex = 0;
    item.ClearKind();
    item.authentication = UInt8(w->connection.auth_code);
    item.encrypt = w->connection.encrypt;
    const size_t length = std::strlen(item.name);
    if (full_paths && length > 0 && item.name[length - 1] == '/')
        item.name[length - 1] = 0;
    show_item_in_list(w, item);
    // Selects by the trimmed name, the one the list entry was just given.
    if (select)
        SelectCodedNameNamed(item.name, w);
}
