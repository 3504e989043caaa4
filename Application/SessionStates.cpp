#include "Application/SessionStates.h"

#include <cstring>
#include <string>

#include "Application/BusyCursor.h"
#include "Application/QuarnState.h"
#include "Application/SleepPrevention.h"
#include "Application/TransferStatusUI.h"
#include "Application/TransferWindow.h"
#include "Application/TransferWindowChoice.h"
#include "Application/TransferWindowPolling.h"
#include "Application/TransferWindowServices.h"
#include "Platform/MonotonicClock.h"
#include "Protocols/StepMachine.h"
#include "Utilities/Transcript.h"

int state_activity_class(int state) {
    switch (state) {
    case NOT_CONNECTED:
        return 0;
    case IDLE_DISC:
        return 1;
    case IDLE:
        return 2;
    case ABORTING:
    case GET_CANCELING:
    case EDIT_CANCELING:
    case RGET_CANCELING:
        return 3;
    case GET_NO_CHNG_DIR:
    case GET_RETRIEVING:
    case VIEW_FILE_START:
    case VIEW_FILE_RETRIEVING:
    case RGET_TRY_CWD_HOMEREL:
    case RGET_FILE_START_HOMEREL:
    case RESTART_START:
    case RESTART_RETRIEVING:
        return 4;
    case TICKLING:
        return 5;
    default:
        break;
    }
    if ((state >= EDIT_START && state <= RGET_BACKTRACK) ||
        (state >= GET_NO_CHNG_DIR_RETRY && state <= RGET_FILE_START_RETRY) ||
        (state >= RGET_DELETE_STRAYS && state <= XFER_PUT_CLOSING) ||
        (state >= RETRY_TICKLING && state <= RETRY_WAITING_TO_RECONNECT))
        return 4;
    return 6;
}

bool IsRetryCheckpointState(int state) {
    switch (state) {
    case GET_RETRIEVING:
    case PUT_SETTING_UP:
    case EDIT_RETRIEVING:
    case RGET_GET_LIST:
    case RGET_RETRIEVING:
    case RGET_BACKTRACK:
    case RPUT_SETTING_UP:
    case RPUT_ENTERING_DIR:
    case RPUT_LEAVING_DIR:
    case RDEL_GET_LIST:
    case RDEL_DELETING:
    case RDEL_BACKTRACK:
    case RESTART_RETRIEVING:
    case RINFO_GET_LIST:
    case RINFO_BACKTRACK:
    case RPUT_CHECKING_DATE:
    case RPUT_GET_LIST:
    case RPUT_RDEL_DELETING:
    case RPUT_RDEL_BACKTRACK:
    case RPUT_RDEL_GET_LIST:
    case RGET_CHECKING_DATE:
    case XFER_GET_BACKTRACK:
    case XFER_GET_GET_LIST:
    case XFER_PUT_ENTERING_DIR:
    case XFER_PUT_GET_LIST:
    case XFER_PUT_LEAVING_DIR:
    case XFER_PUT_RDEL_BACKTRACK:
    case XFER_PUT_RDEL_DELETING:
    case XFER_PUT_RDEL_GET_LIST:
        return true;
    default:
        return false;
    }
}

void set_quarn_state(TransferWindow* w, short state, const char* file, int line) {
    const short old = w->quarn_state;
    if (state != old)
        StepTrace::Changed("quarn_state", quarn_state_name(old), quarn_state_name(state), file, line);
    w->last_state = old;
    w->quarn_state = state;

    if (state == IDLE) {
        const UInt32 now = TickCount();
        w->idle_tick = now;
        if (old != TICKLING)
            w->idle_user_tick = now;
    }
    if (state_activity_class(old) != state_activity_class(state))
        UpdateSecurityStatus(w);
    if (w->status_ui)
        w->status_ui->SetState(state);
    if (IsIdleClassState(old) || IsIdleClassState(state))
        RefreshBusyCursor(w);
    WakeTransferWindow(w);
    UpdateSleepPrevention(*w, old, state);
    if (!w->retry_active && IsRetryCheckpointState(state))
        retry_initialize(w);
    switch (state) {
    case RGET_GET_LIST:
    case RDEL_GET_LIST:
    case RINFO_GET_LIST:
    case RPUT_GET_LIST:
    case RPUT_RDEL_GET_LIST:
        w->list_start_tick = TickCount();
        w->listing_progress_ticks = w->list_start_tick;
        break;
    case XFER_GET_GET_LIST:
    case XFER_PUT_GET_LIST:
    case XFER_PUT_RDEL_GET_LIST:
        // The listings of a copy between two servers, and the delete walk's in every family,
        // time their stall from here.
        w->listing_progress_ticks = TickCount();
        break;
    default:
        break;
    }
}

void retry_initialize(TransferWindow* w) {
    w->retry_count = 0;
    w->stall_count = 0;
    w->retry_reconnect_count = 0;
    w->ftp_store_high_water_mark = 0;
    w->retrying_upload = 0;
    w->resume_on_retry = 0;
    w->bytes_high_water = 0;
    w->resume_after_retry = false;
    w->retry_local_file = FSRef();
    w->retry_work_dir_valid = w->work_dir_valid != 0;
    if (!w->work_dir_valid)
        tprintf("retry_initialize() !tw->work_dir_valid %s\n", quarn_state_name(w->quarn_state));
    std::memcpy(w->retry_work_dir, w->work_dir, sizeof w->retry_work_dir);
}

void InstallSessionStateSetter(TransferWindowSessionHooks& hooks) {
    hooks.set_state = [](TransferWindow* w, short state) {
        set_quarn_state(w, state, StepTrace::Site::File(), StepTrace::Site::Line());
    };
}
