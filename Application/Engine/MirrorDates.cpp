#include "Application/Engine/MirrorDates.h"

#include <cstring>

#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/RetryStates.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/GFTP.h"
#include "Utilities/Transcript.h"

DomainError ask_mirror_date(TransferWindow* w, SInt64* date) {
    *date = 0;
    if (w->progress.status_ui)
        w->progress.status_ui->SetFilename(w->command.cur_name.name);
    const DomainError result = w->connection.gftp->ftp_modtime(w->command.cur_name.name, date);
    if (result.IsPending())
        return result;
    if (result)
        *date = 0;
    if (is_kind(result, {ErrorKind::Refused, ErrorKind::NoSuchItem}))
        return kNoError;
    return result;
}

bool listed_file(const TransferWindow* w, const char* name, CodedFFname* found) {
    CodedFFname entry;
    for (SInt32 i = 1; w->command.request.names && w->command.request.names->Get(i, &entry); ++i)
        if (entry.code == kCodedFile && std::strcmp(entry.name, name) == 0) {
            *found = entry;
            return true;
        }
    return false;
}

WalkOutcome look_up_mirror_date(TransferWindow* w, const char* retrying, SInt64* date) {
    const DomainError result = ask_mirror_date(w, date);
    if (result.IsPending())
        return WalkOutcome::Waiting;
    if (!result)
        return WalkOutcome::Done;
    log_step_failure(w, "ftp_modtime", result);
    if (retry_failed_operation(w, result, w->quarn_state, false, false, false, true)) {
        tprintf("Error %s, will retry (attempt #%d)\n", retrying, int(w->retry.retry_count));
        return WalkOutcome::Waiting;
    }
    command_failed(w, result, protocol_reply_text(w), false, false);
    stop_current_operation(w);
    return WalkOutcome::Ended;
}
