// Automatic retry of a long operation that failed: whether to try again, and the states that get
// the connection usable once more and then go back to the state the caller asked for.
//
// A retry series runs from the first retry after a checkpoint (SessionStates.h) until the
// operation succeeds (its state clears retry_active) or the command fails (command_failed reports
// the error that started the series). Main thread only.
#pragma once

#include "Utilities/DomainError.h"

struct TransferWindow;

// Asked by a failing state whose error does not leave the connection usable. True when a retry is
// under way (the window's state has changed; the caller writes its own line with retry_count as
// the attempt number and ends its step); false when the caller must fail as it would without
// retries: DisableAutoRetry on, no valid folder to go back to, the retries without progress spent
// (3, and one more each after 10 s, 1 min and 10 min of running before the first failure), or an
// SFTP permission error.
//
// resume_state is where the operation goes on; cancel_cur_cmd aborts the transfer in flight first;
// force_reconnect asks for a new connection in any case; making_progress says that the operation
// moved forward since its last failure (such a retry is not counted); early_reconnect lets a
// series reconnect by time even when the command ran 20 s or less before its first failure. A
// connection that is down is always made again; otherwise the transfer is aborted
// (RETRY_CANCELING) or the server checked with a keep-alive (RETRY_TICKLING).
bool retry_failed_operation(TransferWindow* w, DomainError error, int resume_state, bool cancel_cur_cmd,
                            bool force_reconnect, bool making_progress, bool early_reconnect);

// A new connection for the retry: counted, with a new protocol object (the old one is destroyed),
// made after RetryDelay seconds in RETRY_WAITING_TO_RECONNECT. The login then goes back to
// retry_work_dir (RETRY_CHANGING_DIR) and on to retry_state.
void retry_reconnect(TransferWindow* w);
