#include "Application/Engine/RetryStates.h"

#include <cstring>

#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Engine/StateRoutines.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/ConnectionPart.h"
#include "Application/TransferWindows/LocationPart.h"
#include "Application/TransferWindows/RetryPart.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Platform/MonotonicClock.h"
#include "Protocols/GFTP.h"
#include "Protocols/SFTPErrors.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace RetrySteps {

// A keep-alive that gets no answer in this time means the connection is gone.
constexpr UInt32 kTickleAnswerTicks = 600;
// A command that failed this soon after its start reconnects by time only when the caller says so.
constexpr UInt32 kEarlyFailureTicks = 1201;

bool Connected(const ConnectionPart& connection) {
    return connection.gftp && connection.gftp->ftp_connected();
}

// RETRY_TICKLING: a keep-alive proves that the connection still works.
void TicklingStep(TransferWindow* w, PollStep&) {
    if (!Connected(w->connection)) {
        tprintf("%s not connected\n", quarn_state_name(w->quarn_state));
        retry_reconnect(w);
        return;
    }
    const DomainError result = w->connection.gftp->ftp_tickle();
    if (!result) {
        set_quarn_state(w, QuarnState(w->retry.retry_state));
    } else if (result.IsPending()) {
        if (TicksBetween(w->retry.tickle_start_tick, TickCount()) > kTickleAnswerTicks) {
            tprintf("%s timeout waiting for ftp_tickle() response, reconnecting\n",
                    quarn_state_name(w->quarn_state));
            retry_reconnect(w);
            return;
        }
        // The answer wakes the window; the time limit does if none comes.
        w->poll_again = 0;
        WakeTransferWindowAt(w, w->retry.tickle_start_tick + kTickleAnswerTicks + 1);
    } else {
        log_step_failure(w, "ftp_tickle", result);
        retry_reconnect(w);
    }
}

// RETRY_CANCELING: the transfer in flight is aborted.
void CancelingStep(TransferWindow* w, PollStep&) {
    const DomainError result =
        w->connection.gftp ? w->connection.gftp->ftp_abort() : DomainError::MacOS(paramErr);
    if (!result) {
        set_quarn_state(w, QuarnState(w->retry.retry_state));
    } else if (!result.IsPending()) {
        log_step_failure(w, "ftp_abort", result);
        retry_reconnect(w);
    }
}

// RETRY_CHANGING_DIR: back into the folder of the last checkpoint, after a new login.
void ChangingDirStep(TransferWindow* w, PollStep&) {
    w->location.upload_done_here = false;
    const DomainError result = w->connection.gftp->ftp_cwd(w->retry.retry_work_dir);
    if (!result) {
        set_quarn_state(w, QuarnState(w->retry.retry_state));
    } else if (!result.IsPending()) {
        command_failed(w, result, protocol_reply_text(w), false, false);
        log_step_failure(w, "ftp_cwd", result);
        do_disconnect(w, 0, 0, false);
    }
}

// RETRY_WAITING_TO_RECONNECT: the new connection is made once RetryDelay has passed.
void WaitingToReconnectStep(TransferWindow* w, PollStep&) {
    // Signed: a reconnect_tick still ahead is less than half the count's range away.
    if (SInt32(TicksBetween(w->retry.reconnect_tick, TickCount())) >= 0) {
        set_quarn_state(w, CONNECTING);
        return;
    }
    w->poll_again = 0;
    WakeTransferWindowAt(w, w->retry.reconnect_tick);
}

} // namespace RetrySteps

bool retry_failed_operation(TransferWindow* w, DomainError error, int resume_state, bool cancel_cur_cmd,
                            bool force_reconnect, bool making_progress, bool early_reconnect) {
    tprintf("retry_failed_operation derr = %d, %d retry_state = %s cancel_cur_cmd = %d force_reconnect = %d "
            "tw->retry_reconnect_count = %d making_progress = %d, tw->retry_count = %d\n",
            int(error.GetDomain()), int(error.GetCode()), quarn_state_name(resume_state), int(cancel_cur_cmd),
            int(force_reconnect), int(w->retry.retry_reconnect_count), int(making_progress),
            int(w->retry.retry_count));
    if (DisableAutoRetry.Get()) {
        tprintf("retry_failed_operation() auto-retry is disabled\n");
        return false;
    }
    const UInt32 now = TickCount();
    if (w->retry.retry_count == 0)
        w->retry.retry_first_tick = now;
    // How long the command ran before its first failure.
    const UInt32 ran = TicksBetween(w->command.cmd_start_tick, w->retry.retry_first_tick);
    if (!w->retry.retry_work_dir_valid) {
        tprintf("retry_failed_operation() not tw->retry_work_dir_valid\n");
        return false;
    }
    const SInt32 max_retries = 3 + (ran > 600) + (ran > 6000) + (ran > 60000);
    if (w->retry.retry_count >= max_retries && !making_progress) {
        tprintf(
            "retry_failed_operation() (tw->retry_count (%d) >= max_retries (%d)) and not making_progress\n",
            int(w->retry.retry_count), int(max_retries));
        return false;
    }
    if (error == SFTP_PERMISSION_ERR) {
        tprintf("retry_failed_operation() derr == SFTP_PERMISSION_ERR\n");
        return false;
    }
    if (!making_progress)
        w->retry.retry_count += 1;

    w->retry.retry_active = true;
    w->retry.retry_error = error;
    const char* reply = w->connection.gftp ? w->connection.gftp->ftp_reply_text() : nullptr;
    copy_cstring(w->retry.retry_reply, reply ? reply : "", sizeof w->retry.retry_reply);
    w->retry.retry_command_action = w->command_action;
    w->retry.retry_failure_action = w->failure_action;
    w->retry.retry_failed_state = w->quarn_state;
    w->retry.retry_state = resume_state;

    // A series reconnects by time once it has retried twice: at its first chance, and then while
    // it has lasted less than a fifth of the time the command ran well.
    bool reconnect_by_time = false;
    if ((ran >= RetrySteps::kEarlyFailureTicks || early_reconnect) && w->retry.retry_count >= 2)
        reconnect_by_time = w->retry.retry_reconnect_count == 0 ||
                            5 * UInt64(TicksBetween(w->retry.retry_first_tick, now)) < ran;

    if (reconnect_by_time || !RetrySteps::Connected(w->connection) || force_reconnect) {
        retry_reconnect(w);
    } else if (cancel_cur_cmd) {
        set_quarn_state(w, RETRY_CANCELING);
    } else {
        w->retry.tickle_start_tick = now;
        set_quarn_state(w, RETRY_TICKLING);
    }
    return true;
}

void retry_reconnect(TransferWindow* w) {
    w->retry.retry_reconnect_count += 1;
    w->connection.ssh_password_sent = false;
    if (const OSStatus made = create_protocol_object(w)) {
        // Without a protocol object there is nothing to connect with.
        command_failed(w, DomainError::MacOS(made), nullptr, false, false);
        do_disconnect(w, 0, 0, true);
        return;
    }
    w->retry.reconnect_tick = TickCount() + UInt32(RetryDelay.Get()) * 60u;
    set_quarn_state(w, RETRY_WAITING_TO_RECONNECT);
}
