#include "Application/Engine/ProtocolObject.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "Application/Coders/Uploader.h"
#include "Application/Engine/ConnectionErrors.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/FolderHistory.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Application/TransferWindows/TransferWindowTitles.h"
#include "Platform/MemoryManager.h"
#include "Platform/MonotonicClock.h"
#include "Platform/RunLoop.h"
#include "Protocols/FTP.h"
#include "Protocols/GFTP.h"
#include "Protocols/sftpobj.h"
#include "Utilities/Exceptions64.h"

namespace {

constexpr UInt32 kQuitTicks = 30 * 60; // how long a detached object may take to end its QUIT

TeardownScheduler sScheduler;
ProtocolObjectFactory sFactory;
int sPendingTeardowns = 0;

void ScheduleCheck(std::function<void()> check) {
    if (sScheduler) {
        sScheduler(std::move(check));
        return;
    }
    Platform::RunLoop::Current().RunAfter(std::chrono::seconds(1), std::move(check));
}

// A detached object on its way out.
struct Teardown {
    GFTP* object;
    bool sendQuit;
    bool started = false;
    UInt32 start = 0;
};

void CheckTeardown(const std::shared_ptr<Teardown>& teardown) {
    GFTP* object = teardown->object;
    if (!teardown->started) {
        teardown->started = true;
        teardown->start = TickCount();
    }
    // Its signals reach no window any more.
    SetTransferWindowCallbacks(object, 0);
    try {
        if (teardown->sendQuit && object->ftp_connected()) {
            const DomainError result = object->ftp_quit();
            if (result.IsPending() && TicksBetween(teardown->start, TickCount()) < kQuitTicks) {
                ScheduleCheck([teardown] { CheckTeardown(teardown); });
                return;
            }
        }
        object->ftp_close();
    } catch (...) {
        LogCurrentException();
    }
    delete object;
    --sPendingTeardowns;
}

bool IsDownloadState(int state) {
    switch (state) {
    case GET_NO_CHNG_DIR:
    case GET_RETRIEVING:
    case EDIT_START:
    case EDIT_RETRIEVING:
    case RGET_FILE_START:
    case RGET_RETRIEVING:
    case GET_NO_CHNG_DIR_RETRY:
    case EDIT_START_RETRY:
    case RGET_FILE_START_RETRY:
    case RESTART_START:
    case RESTART_RETRIEVING:
        return true;
    default:
        return false;
    }
}

bool IsUploadState(int state) {
    return state == PUT_SENDING || state == RPUT_SENDING;
}

bool IsTransferState(int state) {
    return IsDownloadState(state) || IsUploadState(state);
}

void ScheduleProtocolTeardown(GFTP* object, bool sendQuit) {
    auto teardown = std::make_shared<Teardown>();
    teardown->object = object;
    teardown->sendQuit = sendQuit;
    ++sPendingTeardowns;
    ScheduleCheck([teardown] { CheckTeardown(teardown); });
}

} // namespace

OSStatus create_protocol_object(TransferWindow* w) {
    if (w->connection.gftp) {
        delete w->connection.gftp;
        w->connection.gftp = nullptr;
    }
    if (sFactory)
        w->connection.gftp = sFactory(w);
    else if (w->connection.auth_code == SInt32(LegacyAuthMethod::SSH))
        w->connection.gftp = new (std::nothrow) SFTP;
    else
        w->connection.gftp = new (std::nothrow) FTP;
    if (!w->connection.gftp)
        return memFullErr;
    SetTransferWindowCallbacks(w->connection.gftp, w->serial);
    return noErr;
}

void do_disconnect(TransferWindow* w, int full, int forget_password, bool use_retry_state) {
    CacheServerFacts(w);
    const QuarnState state = use_retry_state ? QuarnState(w->retry.retry_state) : w->quarn_state;
    if (IsDownloadState(state == ABORTING ? w->last_state : state))
        close_download(w, SaveRestartInfo(w, false));
    if (w->progress.uploader)
        w->progress.uploader->close_file();
    if (GFTP* object = w->connection.gftp) {
        w->connection.gftp = nullptr;
        const QuarnState judged = state == ABORTING ? w->last_state : state;
        ScheduleProtocolTeardown(object, !IsTransferState(judged));
    }
    std::memset(w->command.cur_name.name, 0, sizeof w->command.cur_name.name);
    w->command.cur_name.code = -1;
    w->connection.messages_window = boost::none;
    if (w->progress.status_ui)
        w->progress.status_ui->UpdateStatus();
    free_dir_stack(w);
    if (w->command.xfer_text) {
        DisposeHandle(w->command.xfer_text);
        w->command.xfer_text = nullptr;
    }
    w->command.request.cmd = 0;

    if (full || (!use_retry_state && IsPreLoginState(w->quarn_state))) {
        set_quarn_state(w, NOT_CONNECTED);
        invalidate_file_list(w);
        std::memset(w->location.work_dir, 0, sizeof w->location.work_dir);
        w->location.work_dir_valid = 0;
        w->location.file_list_valid = 0;
        UpdateTransferWindowTitle(w);
        try {
            folder_history_clear(w);
            UpdateFolderPopUp(w);
        } catch (...) {
            LogCurrentException();
        }
        if (forget_password)
            std::memset(w->connection.password, 0, sizeof w->connection.password);
    } else {
        set_quarn_state(w, IDLE_DISC);
    }
    w->retry.retry_active = false;
    w->retry.retry_work_dir_valid = false;
    if (IsOneTimeTicketMethod(w->connection.auth_code))
        std::memset(w->connection.password, 0, sizeof w->connection.password);
    if (TransferWindow* partner = w->partner.xfer_partner) {
        w->partner.xfer_partner = nullptr;
        partner->partner.xfer_partner = nullptr;
        do_disconnect(partner, 0, 0, false);
    }
}

void stop_current_operation(TransferWindow* w) {
    switch (w->quarn_state) {
    case CONNECTING_ASK_SECURE_PASS:
    case CONNECTING_ASK_PASS:
    case CONNECTING_ASK_PASS_FIRST:
    case CONNECTING_ASK_SSL_CERT_ERROR:
        EndAttachedSheet(w->mAnnex);
        do_poll_connect_error(w, DomainError::MacOS(userCanceledErr));
        break;
    case CONNECTING:
    case CONNECTING_CONTINUED:
    case GETTING_INFO:
        do_poll_connect_error(w, DomainError::MacOS(userCanceledErr));
        break;
    case NOT_CONNECTED:
    case IDLE_DISC:
    case IDLE:
        break;
    default:
        set_quarn_state(w, ABORTING);
        WakeTransferWindow(w);
        break;
    }
}

void SetProtocolTeardownScheduler(TeardownScheduler scheduler) {
    sScheduler = std::move(scheduler);
}

void SetProtocolObjectFactory(ProtocolObjectFactory factory) {
    sFactory = std::move(factory);
}

int PendingProtocolTeardowns() {
    return sPendingTeardowns;
}
