#include "Application/Engine/StateRoutines.h"

#include <cstring>
#include <vector>

#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/FolderWalk.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/LocationPart.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Protocols/FTPErrors.h"
#include "Protocols/GFTP.h"
#include "Utilities/utility.h"

namespace FolderChangeSteps {

// The failures after which the connection is still usable: the folder was refused or is missing,
// or (not for the login folder) is no folder.
bool LoginFolderRefusal(const DomainError& error) {
    return is_kind(error, {ErrorKind::Refused, ErrorKind::NoSuchItem, ErrorKind::PermissionDenied});
}
bool FolderRefusal(const DomainError& error) {
    return LoginFolderRefusal(error) || is_kind(error, ErrorKind::NotAFolder);
}

// CHANGING_DIR, CHANGING_DIR_UP and GET_CHGING_DIR.
void FolderChangeStep(TransferWindow* w, PollStep&) {
    w->location.upload_done_here = false;
    const bool up = w->quarn_state == CHANGING_DIR_UP;
    const bool named = w->command.cur_name.name[0] != 0;
    DomainError result;
    if (up)
        result = w->connection.gftp->ftp_cdup();
    else if (named)
        result = w->connection.gftp->ftp_cwd(w->command.cur_name.name);
    if (result.IsPending())
        return;
    if (!result) {
        if (up || named)
            w->location.work_dir_valid = 0;
        command_done(w, true);
        return;
    }
    if (result == kFTPAccountRequiredError) {
        w->location.work_dir_valid = 0;
        await_account_text(w, GET_CHGING_DIR_ASK_PASS);
        return;
    }
    if (w->quarn_state == GET_CHGING_DIR &&
        is_kind(result, {ErrorKind::NoSuchItem, ErrorKind::Refused, ErrorKind::NotAFolder})) {
        // Not a folder: the get takes it as a file.
        set_quarn_state(w, GET_NO_CHNG_DIR);
        return;
    }
    end_step_failure(w, up ? "ftp_cdup" : "ftp_cwd", result, FolderRefusal);
}

// The states that return to the login folder first, so that the name in cur_name is found from
// there: each one's plain form, and whether a still-usable failure forgets the working folder (the
// recursive walks, whose stack goes with it) or just ends the command.
struct LoginRelativeState {
    QuarnState state;
    QuarnState plain;
    bool forgets_location;
};
constexpr LoginRelativeState kLoginRelativeStates[] = {
    {CHANGING_DIR_HOMEREL, CHANGING_DIR, false},  {GET_CHGING_DIR_HOMEREL, GET_CHGING_DIR, false},
    {RDEL_TRY_CWD_HOMEREL, RDEL_TRY_CWD, true},   {RDEL_DELETING_HOMEREL, RDEL_DELETING, false},
    {RINFO_TRY_CWD_HOMEREL, RINFO_TRY_CWD, true},
};

const LoginRelativeState& LoginRelative(short state) {
    for (const LoginRelativeState& entry : kLoginRelativeStates)
        if (entry.state == state)
            return entry;
    return kLoginRelativeStates[0];
}

void LoginFolderChangeStep(TransferWindow* w, PollStep&) {
    const LoginRelativeState& relative = LoginRelative(w->quarn_state);
    w->location.upload_done_here = false;
    DomainError result;
    if (w->location.home_dir[0] && std::strcmp(w->location.home_dir, w->location.work_dir) != 0)
        result = w->connection.gftp->ftp_cwd(w->location.home_dir);
    if (result.IsPending())
        return;
    if (!result) {
        copy_cstring(w->location.work_dir, w->location.home_dir, sizeof w->location.work_dir);
        w->location.work_dir_valid = 1;
        set_quarn_state(w, relative.plain);
        return;
    }
    if (relative.forgets_location && LoginFolderRefusal(result)) {
        give_up_walk_and_location(w, "ftp_cwd", result);
        return;
    }
    end_step_failure(w, "ftp_cwd", result, LoginFolderRefusal);
}

} // namespace FolderChangeSteps
