#include "Application/Engine/CommandEnd.h"

#include <cstring>
#include <utility>

#include <boost/format.hpp>

#include "Application/Coders/Downloader.h"
#include "Application/Coders/Uploader.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/CommandStart.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/StateRoutines.h"
#include "Application/Engine/TaskNotification.h"
#include "Application/Engine/TransferWindowDrops.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/FolderHistory.h"
#include "Application/TransferWindows/ProgressPart.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Application/TransferWindows/TransferWindowTitles.h"
#include "Platform/FileManager.h"
#include "Protocols/FTPErrors.h"
#include "Protocols/GFTP.h"
#include "Utilities/Alerts.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "Utilities/TransferWindowError.h"

namespace {

constexpr DomainError kUserCanceled = DomainError::MacOS(userCanceledErr);
// Treated like a cancel: never shown.
constexpr DomainError kQuietFailure{2, 19476};

bool IsQuietFailure(const DomainError& err) {
    return err == kUserCanceled || err == kQuietFailure;
}

// The states that open a folder by changing into it.
bool OpensFolder(short state) {
    switch (state) {
    case CHANGING_DIR:
    case CHANGING_DIR_UP:
    case CHANGING_DIR_HOMEREL:
    case RGET_TRY_CWD:
    case RDEL_TRY_CWD:
    case RDEL_TRY_CWD_HOMEREL:
    case RINFO_TRY_CWD:
    case RINFO_TRY_CWD_HOMEREL:
    case RPUT_RDEL_TRY_CWD:
    case XFER_GET_TRY_CWD:
    case XFER_PUT_RDEL_TRY_CWD:
    case RETRY_CHANGING_DIR:
        return true;
    default:
        return false;
    }
}

// The error as the person is told it. FTP's 550 to a change of folder is "no such file or folder"
// whether the folder is missing or the server will not open it to this user (vsftpd says "Failed
// to change directory." for both): the text says either may be so. The code itself is kept.
DomainError ToldError(const TransferWindow* w, const DomainError& err) {
    return err == kFTPNoSuchItemError && OpensFolder(w->quarn_state) ? kFolderNotOpenedError : err;
}

void FinishStatus(TransferWindow* w, const DomainError& err) {
    if (w->progress.status_ui)
        w->progress.status_ui->FinishTransfer(err);
}

// Throws the failure as the window's TransferWindowError and hands it to the current error
// handler at once (the window's own while the engine runs on it).
void ReportFailure(TransferWindow* w, const DomainError& err, const char* reply_text, bool disconnect) {
    try {
        ThrowTransferWindowError(TransferWindowError(err, reply_text ? reply_text : "", disconnect, w));
    } catch (...) {
        HandleCurrentException();
    }
}

std::string FileURL(const FSRef& file) {
    std::string path;
    try {
        path = Utilities::FileRef(file, false).GetPath();
    } catch (...) {
        LogCurrentException();
        return std::string();
    }
    return "file://" + PercentEncode(path, false);
}

} // namespace

SuspendedAppleEvent::SuspendedAppleEvent(bool expectsReply,
                                         std::function<void(const SuspendedAppleEvent&)> resumed,
                                         OSType eventClass)
    : mExpectsReply(expectsReply), mResumedCallback(std::move(resumed)), mEventClass(eventClass) {}

void SuspendedAppleEvent::Resume(OSStatus result) {
    if (mResumed)
        return;
    mResumed = true;
    mResult = result;
    if (mResumedCallback)
        mResumedCallback(*this);
}

SuspendedAppleEvent* SuspendedRequest(TransferWindow* w) {
    return w->command.request.event;
}

namespace {

// Both callbacks leave the request before the chosen one runs, so that each runs at most once.
void RunCallback(TransferWindow* w, bool success) {
    if (!w->mAnnex)
        return;
    CommandRequest& request = w->command.request;
    CommandCallback callback = success ? request.success_callback : request.failure_callback;
    request.success_callback.clear();
    request.failure_callback.clear();
    if (callback)
        callback(w);
}

} // namespace

void run_success_callback(TransferWindow* w) {
    RunCallback(w, true);
}

void run_failure_callback(TransferWindow* w) {
    RunCallback(w, false);
}

void answer_apple_event(TransferWindow* w, DomainError err) {
    SuspendedAppleEvent* request = SuspendedRequest(w);
    if (!request)
        return;
    if (err && !err.IsPending() && request->ExpectsReply()) {
        char text[512];
        error_text(ToldError(w, err), nullptr, text, sizeof text);
        request->SetErrorText(text);
        // The failure answers the request at once, whoever else waits for it.
        ForgetSharedAppleEventSuspension(w);
    }
    if (!AppleEventSuspensionIsShared(w))
        request->Resume(err.GetCode());
    w->command.request.event = nullptr;
}

void reply_downloaded_files(TransferWindow* w) {
    SuspendedAppleEvent* request = SuspendedRequest(w);
    if (request && request->ExpectsReply() && w->mAnnex) {
        std::vector<std::string> urls;
        for (const FSRef& file : w->mAnnex->mDownloadedFiles)
            urls.push_back(FileURL(file));
        request->SetDownloadedFiles(urls);
        return;
    }
    run_success_callback(w);
}

namespace {

// No file the command finished is left without its final name once it ends; the paths that
// report a download's success have waited for this already and failed on its error.
void FinishDownloadedFiles(TransferWindow* w) {
    if (w->progress.downloader)
        if (const OSErr status = w->progress.downloader->end_command())
            tprintf("end_command: %d\n", int(status));
}

} // namespace

void command_done(TransferWindow* w, bool notify) {
    FinishDownloadedFiles(w);
    if (w->command.request.cmd == 0)
        FinishStatus(w, kNoError);
    clear_command_description(w);
    notify = notify && !Utilities::GetAlertPresenter().ApplicationIsActive() && w->mAnnex &&
             w->mAnnex->command_queue.empty() && !w->command.request.event;
    if (!w->connection.info_valid) {
        set_quarn_state(w, GETTING_INFO);
        return;
    }
    if (!w->location.work_dir_valid) {
        set_quarn_state(w, GETTING_WD);
        return;
    }
    UpdateTransferWindowTitle(w);
    const bool startsWithoutListing =
        w->command.request.cmd == CMD_OPEN_FOLDER ||
        (w->command.request.cmd == CMD_PUT && w->command.request.flags == 0x1000);
    if (!startsWithoutListing &&
        (!w->location.file_list_valid ||
         std::strncmp(w->location.list_dir, w->location.work_dir, sizeof w->location.work_dir) != 0)) {
        invalidate_file_list(w);
        set_quarn_state(w, GETTING_LIST);
        return;
    }
    if (w->command.request.cmd == 0) {
        answer_apple_event(w, kNoError);
        if (TransferWindow* partner = w->partner.xfer_partner) {
            WakeTransferWindow(partner);
            partner->partner.xfer_partner = nullptr;
            w->partner.xfer_partner = nullptr;
        }
        if (w->location.work_dir_valid) {
            try {
                folder_history_push_unless_same(w, w->location.work_dir);
                UpdateFolderPopUp(w);
            } catch (...) {
                LogCurrentException();
            }
        }
        set_quarn_state(w, IDLE);
        if (notify)
            do_notif(NotifyOptions.Get(), NotifySound.Get().c_str(), false);
        return;
    }
    if (const OSStatus status = do_command_now(w))
        command_failed(w, DomainError::MacOS(status), nullptr, false, false);
}

void command_failed(TransferWindow* w, DomainError err, const char* reply_text, bool disconnect,
                    bool partner) {
    FinishDownloadedFiles(w);
    // An upload walk that ends with files in flight or waiting to be sent again names each one.
    if (!w->progress.handed_over.empty() || !w->progress.redo.empty())
        PutSteps::EndUntoldUploads(w, err);
    run_failure_callback(w);
    // A put that sends copies made for it leaves none of them behind when it fails.
    if ((w->command.request.cmd == CMD_PUT || w->command.request.cmd == CMD_PUT_ONE) &&
        w->command.request.DeletesLocal())
        delete_temporary_item(&w->progress.upload_local_item);
    if (w->retry.retry_active) {
        // The failure ends a series of automatic retries: the series' first error is the one told.
        if (err != kUserCanceled) {
            err = w->retry.retry_error;
            reply_text = w->retry.retry_reply;
            w->failure_action = w->retry.retry_failure_action;
            w->command_action = w->retry.retry_command_action;
            disconnect = false;
        }
        // An upload the series interrupted while sending kept its local file open for the retry.
        if (w->progress.uploader &&
            (w->retry.retry_failed_state == PUT_SENDING || w->retry.retry_failed_state == RPUT_SENDING))
            w->progress.uploader->close_file();
        w->retry.retry_active = false;
        w->retry.retry_work_dir_valid = false;
    }
    FinishStatus(w, err);

    TransferWindow* answering = w;
    SuspendedAppleEvent* request = SuspendedRequest(w);
    if (!request && partner && w->partner.xfer_partner) {
        answering = w->partner.xfer_partner;
        request = SuspendedRequest(answering);
    }
    if (request) {
        answer_apple_event(answering, err);
        if (partner && w->partner.xfer_partner && answering == w)
            answer_apple_event(w->partner.xfer_partner, err);
        w->command.request.cmd = 0;
        if (disconnect) {
            do_disconnect(w, 0, 0, false);
            CloseTransferWindowNow(w);
            return;
        }
        // A script reads the error in its reply; an outside editor's upload is still shown.
        if (request->EventClass() != SuspendedAppleEvent::kEditorEventClass || IsQuietFailure(err))
            return;
        ReportFailure(w, ToldError(w, err), reply_text, disconnect);
        return;
    }
    w->command.request.cmd = 0;
    if (IsQuietFailure(err)) {
        if (disconnect) {
            do_disconnect(w, 0, 0, false);
            GetSessionInterface().OpenNewConnectionWindow(w, ItemAccessSpecConstPtr(), err, false);
        }
        return;
    }
    ReportFailure(w, ToldError(w, err), reply_text, disconnect);
}

void abort_command_chain(TransferWindow* w, bool to_aborting, DomainError err) {
    end_current_transfer(w, err);
    forget_location(w);
    if (TransferWindow* partner = w->partner.xfer_partner) {
        partner->partner.xfer_partner = nullptr;
        w->partner.xfer_partner = nullptr;
        abort_command_chain(partner, true, err);
    }
    if (to_aborting)
        set_quarn_state(w, ABORTING);
    else
        command_done(w, false);
}

namespace {

ErrorDescription Describe(const DomainError& err) {
    try {
        throw err;
    } catch (...) {
        return DescribeCurrentException();
    }
}

std::string WithReply(const std::string& text, const std::string& reply) {
    return (boost::format(Localize("%1%\rServer responded: \"%2%\"",
                                   "Error with the server's reply; %1% = error message, %2% = reply")) %
            text % reply)
        .str();
}

} // namespace

std::string TransferWindowErrorText(const DomainError& err, const std::string& reply) {
    const std::string text = Describe(err).message;
    return reply.empty() ? text : WithReply(text, reply);
}

ErrorDescription TransferWindowErrorDescription(const DomainError& err, const std::string& reply) {
    ErrorDescription description{boost::optional<std::string>()};
    if (err.GetCode() != 0)
        description = Describe(err);
    if (!reply.empty())
        description.explanation =
            description.explanation ? WithReply(*description.explanation, reply) : reply;
    return description;
}

void ShowTransferWindowFailure(TransferWindow* w, const TransferWindowError& error) {
    const std::string text = TransferWindowErrorText(error.error, error.text);
    // The transcript has what the sheet shows: its message, and its explanation in parentheses.
    const ErrorDescription description = TransferWindowErrorDescription(error.error, error.text);
    tprintf("%s (%s)\n", description.message.c_str(),
            description.explanation.value_or(std::string()).c_str());
    BringTransferWindowToFront(w->mAnnex);
    const UInt32 serial = w->serial;
    const bool disconnect = error.disconnect;
    const DomainError err = error.error;
    // A refused resume asks again, once told, what becomes of the file.
    boost::optional<RefusedResume> refused;
    if (err == kResumeNotTheStartError || err == kResumeServerHoldsMoreError)
        refused = std::exchange(w->progress.refused_resume, boost::none);
    GetSessionInterface().ShowTransferWindowError(w, error, text, [serial, disconnect, err, refused] {
        TransferWindow* window = TransferWindowFromSerial(serial);
        if (window && refused)
            AskAgainWithoutResume(window, *refused);
        if (!window || !disconnect)
            return;
        do_disconnect(window, 0, 0, false);
        GetSessionInterface().OpenNewConnectionWindow(window, ItemAccessSpecConstPtr(), err, false);
    });
}
