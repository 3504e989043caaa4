#include "Application/TransferWindows/TransferWindowChoice.h"

#include <cstring>
#include <utility>

#include <boost/make_shared.hpp>

#include "Application/Coders/Downloader.h"
#include "Application/Coders/Uploader.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Items/TransferMode.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatus.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Application/TransferWindows/TransferWindowControllerBase.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Application/TransferWindows/TransferWindowSettings.h"
#include "Application/TransferWindows/TransferWindowTitles.h"
#include "Platform/FileManagerTypes.h"
#include "Platform/MemoryManager.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/GFTP.h"
#include "Protocols/StepMachine.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Preferences.h"

namespace {

TransferWindowSessionHooks& Hooks() {
    static TransferWindowSessionHooks hooks;
    return hooks;
}

TransferWindowControllerFactory& ControllerFactory() {
    static TransferWindowControllerFactory factory;
    return factory;
}

TransferWindowOrderRoutine& OrderRoutine() {
    static TransferWindowOrderRoutine routine;
    return routine;
}

bool KeepAlive(TransferWindow* w) {
    return Hooks().keep_alive && Hooks().keep_alive(w);
}

// The installed setter traces the change at the caller's line.
void SetState(TransferWindow* w, QuarnState state, const char* file = __builtin_FILE(),
              int line = __builtin_LINE()) {
    if (Hooks().set_state) {
        const StepTrace::Site site(file, line);
        Hooks().set_state(w, state);
        return;
    }
    store_quarn_state(w, state, false, file, line);
}

bool HasRecord(const TransferWindow* w) {
    return w && w->serial != 0;
}

bool RunsOrHoldsQueuedCommands(const TransferWindow* w) {
    return w->mAnnex && (w->mAnnex->current_queued_command || !w->mAnnex->command_queue.empty());
}

RemoteItemSpecPtr ServerSpecOf(TransferWindow* w) {
    return Deprecated::ItemAccessSpecForTransferWindowServer(w, RemoteItemSpec::kOmitPassword, false)
        ->GetLocation()
        ->GetServerSpec();
}

RemoteItemSpecPtr FolderOf(TransferWindow* w, const std::string& path) {
    return Deprecated::ItemAccessSpecForTransferWindowPath(w, path, RemoteItemSpec::kOmitPassword, true, true)
        ->GetLocation();
}

template <size_t N> void CopyText(char (&to)[N], const char (&from)[N]) {
    std::memcpy(to, from, N);
    to[N - 1] = 0;
}

// Runs one step of a close; its exception is logged and the close goes on.
template <class Step> void CloseStep(Step step) {
    try {
        step();
    } catch (...) {
        LogCurrentException();
    }
}

// The item with the security options of the legacy method and protection flag, as windows on its
// server are compared with it.
ItemAccessSpec WithLegacyAuth(const ItemAccessSpec& spec, UInt8 legacyAuthMethod, UInt8 protect) {
    const RemoteItemSpecPtr location = boost::make_shared<RemoteItemSpec>(*spec.GetLocation());
    location->SetSecurityOptions(Deprecated::SecurityOptionsForLegacyAuth(legacyAuthMethod, protect));
    return ItemAccessSpec(location, spec.GetOptions());
}

TransferWindow* NewWindowOrThrow(const std::string& title, bool shown) {
    TransferWindow* w = nullptr;
    const OSStatus status = NewTransferWindow(title, &w, shown);
    if (status != noErr)
        ThrowOSError(OSError(status));
    return w;
}

} // namespace

void SetTransferWindowSessionHooks(TransferWindowSessionHooks hooks) {
    Hooks() = std::move(hooks);
}

void SetTransferWindowControllerFactory(TransferWindowControllerFactory factory) {
    ControllerFactory() = std::move(factory);
}

void SetTransferWindowOrderRoutine(TransferWindowOrderRoutine routine) {
    OrderRoutine() = std::move(routine);
}

std::vector<TransferWindow*> TransferWindowsInWindowOrder() {
    if (OrderRoutine())
        return OrderRoutine()();
    std::vector<TransferWindow*> windows;
    int count = 0;
    TransferWindow* table = ConstructedTransferWindows(&count);
    for (int i = 0; i < count; ++i)
        if (TransferWindowHasWindow(table + i))
            windows.push_back(table + i);
    return windows;
}

bool TransferWindowHasSheet(TransferWindow* w) {
    return HasRecord(w) && HasAttachedSheet(w->mAnnex);
}

bool IsIdleConnectedWindow(TransferWindow* w) {
    return HasRecord(w) && !TransferWindowHasSheet(w) && (KeepAlive(w) || w->quarn_state == IDLE_DISC) &&
           w->command.request.cmd == 0;
}

bool IsLiveWindow(TransferWindow* w) {
    return HasRecord(w) && !TransferWindowHasSheet(w) && (KeepAlive(w) || w->quarn_state != IDLE_DISC);
}

bool IsOnSameServer(TransferWindow* w, const ItemAccessSpec& spec) {
    if (!HasRecord(w) || w->quarn_state == NOT_CONNECTED)
        return false;
    return *ServerSpecOf(w) == *spec.GetLocation()->GetServerSpec();
}

bool IsAtSameFolder(TransferWindow* w, const ItemAccessSpec& spec) {
    if (!IsOnSameServer(w, spec) || !w->location.work_dir_valid)
        return false;
    return *FolderOf(w, spec.GetLocation()->GetPath()) == *FolderOf(w, w->location.work_dir);
}

bool IsReusableEmptyWindow(TransferWindow* w) {
    if (!HasRecord(w) || w->quarn_state != NOT_CONNECTED || w->command.request.cmd != 0)
        return false;
    return !HasAttachedSheet(w->mAnnex) ||
           (AttachedSheetIsConnectSheet(w->mAnnex) && !ConnectSheetIsDirty(w->mAnnex));
}

OSStatus NewTransferWindow(const std::string& title, TransferWindow** outWindow, bool shown) {
    int count = 0;
    TransferWindow* table = ConstructedTransferWindows(&count);
    TransferWindow* w = nullptr;
    for (int i = 0; i < count && !w; ++i)
        if (!TransferWindowHasWindow(table + i))
            w = table + i;
    if (!w) {
        try {
            w = ConstructNextTransferWindow();
        } catch (...) {
            const OSStatus status = ErrorCodeFromCurrentException();
            LogCurrentException();
            return status;
        }
    }
    if (!w)
        return memFullErr;

    try {
        ResetTransferWindow(w);
        ScopedErrorHandler reporter(w->error_handler);
        w->location.file_list = new CodedFFnameList;
        w->command.request.names = new CodedFFnameList;
        w->command.request.names->Sort(0);
        // The download decoder and upload encoder come with the coders' subsystem; until then a
        // record holds none.

        if (!ControllerFactory())
            ThrowOSError(OSError(paramErr));
        NewTransferWindowController made = ControllerFactory()();
        made.controller->SetTw(w);
        made.controller->SetTwSerial(w->serial);
        w->mAnnex = new TransferWindowAnnex(std::move(made.controller));
        // From here the record has a window: marked in use, a failure below can close it again.
        w->in_use = 1;

        SetTransferWindowTitle(w->mAnnex, title.c_str());
        SetUploadFormat(w, FormatCodeToCommand(DefaultBinaryUploadFormat.Get()));
        SetDownloadMode(w, TransferMode::WithCode(UInt32(DefaultDownloadMode.Get())));
        SetListingDate(w, 0);
        if (!made.statusText)
            made.statusText = std::make_shared<HeadlessStatusTextField>();
        if (!made.status2Text)
            made.status2Text = std::make_shared<HeadlessStatusTextField>();
        if (!made.progressIndicator)
            made.progressIndicator = std::make_shared<HeadlessStatusProgressBar>();
        w->progress.status_ui = new TransferStatusUI(w->quarn_state, made.statusText, made.status2Text,
                                                     made.progressIndicator, SInt32(w->serial));
        UpdateItemCountText(w);
        SetState(w, NOT_CONNECTED);
        if (shown)
            ShowTransferWindow(w->mAnnex);
        w->command.request.cmd = 0;
    } catch (...) {
        const OSStatus status = ErrorCodeFromCurrentException();
        LogCurrentException();
        // A half-made window would hold its record for good: what was made goes again.
        if (w->in_use)
            CloseTransferWindowRecord(w);
        else {
            CloseStep([w] {
                delete w->location.file_list;
                delete w->command.request.names;
                w->location.file_list = nullptr;
                w->command.request.names = nullptr;
                ResetTransferWindow(w);
            });
        }
        return status;
    }
    *outWindow = w;
    return noErr;
}

void WindowForAccessSpec(const ItemAccessSpec& spec, UInt8 legacyAuthMethod, UInt8 protect,
                         TransferWindow* issuingWindow, TransferWindow** outWindow, bool forceNew,
                         bool queueMode, bool hidden) {
    const std::string host = spec.GetLocation()->GetHost();
    if (forceNew) {
        *outWindow = NewWindowOrThrow(host, !hidden);
        return;
    }

    const ItemAccessSpec wanted = WithLegacyAuth(spec, legacyAuthMethod, protect);
    if (issuingWindow && (IsReusableEmptyWindow(issuingWindow) ||
                          (IsOnSameServer(issuingWindow, wanted) && IsIdleConnectedWindow(issuingWindow)))) {
        *outWindow = issuingWindow;
        return;
    }

    const std::function<bool(TransferWindow*)> searches[] = {
        [&](TransferWindow* w) { return IsLiveWindow(w) && IsAtSameFolder(w, wanted); },
        [&](TransferWindow* w) { return IsLiveWindow(w) && IsOnSameServer(w, wanted); },
        [&](TransferWindow* w) { return IsOnSameServer(w, wanted); },
    };
    for (const auto& predicate : searches) {
        if (TransferWindow* found = SearchOpenTransferWindows(predicate, queueMode)) {
            *outWindow = found;
            return;
        }
    }
    if (TransferWindow* found = SearchOpenTransferWindows(IsReusableEmptyWindow, queueMode)) {
        // Recycling tells the sheet's end that the window stays.
        const QuarnState state = found->quarn_state;
        store_quarn_state(found, NOT_CONNECTED_RECYCLING, true);
        try {
            if (AttachedSheetIsConnectSheet(found->mAnnex))
                EndAttachedSheet(found->mAnnex);
        } catch (...) {
            store_quarn_state(found, state, true);
            throw;
        }
        store_quarn_state(found, state, true);
        *outWindow = found;
        return;
    }
    *outWindow = NewWindowOrThrow(host, !hidden);
}

TransferWindow* IdleWindowAtFolder(const ItemAccessSpec& spec, UInt8 legacyAuthMethod, UInt8 protect) {
    const ItemAccessSpec wanted = WithLegacyAuth(spec, legacyAuthMethod, protect);
    return SearchOpenTransferWindows([&](TransferWindow* w) { return IsAtSameFolder(w, wanted); }, false);
}

TransferWindow* SearchOpenTransferWindows(const std::function<bool(TransferWindow*)>& predicate,
                                          bool queueMode) {
    TransferWindow* answer = nullptr;
    for (TransferWindow* w : TransferWindowsInWindowOrder()) {
        if (!HasRecord(w) || !predicate(w))
            continue;
        if (!queueMode) {
            if ((IsIdleConnectedWindow(w) && !RunsOrHoldsQueuedCommands(w)) || IsReusableEmptyWindow(w))
                return w;
        } else if (RunsOrHoldsQueuedCommands(w) || IsIdleConnectedWindow(w) || IsReusableEmptyWindow(w)) {
            answer = w;
        }
    }
    return answer;
}

void CopyTransferWindowSettings(const TransferWindow* from, TransferWindow* to) {
    to->connection.auth_code = from->connection.auth_code;
    to->connection.encrypt = from->connection.encrypt;
    SetDownloadMode(to, GetDownloadMode(from));
    SetUploadFormat(to, GetUploadFormat(from));
}

OSStatus CloneTransferWindow(TransferWindow* source, TransferWindow** outWindow) {
    if (source->quarn_state == NOT_CONNECTED)
        return paramErr;
    TransferWindow* clone = nullptr;
    OSStatus status = NewTransferWindow(source->connection.hostname, &clone);
    if (status != noErr)
        return status;
    try {
        CopyTransferWindowSettings(source, clone);
        CopyText(clone->connection.hostname, source->connection.hostname);
        clone->connection.port = source->connection.port;
        CopyText(clone->connection.user, source->connection.user);
        CopyText(clone->connection.password, source->connection.password);
        clone->connection.auth_code = source->connection.auth_code;
        clone->connection.encrypt = source->connection.encrypt;
        CopyText(clone->location.goto_path, source->location.work_dir);
        if (Hooks().create_protocol_object)
            status = Hooks().create_protocol_object(clone);
        if (status == noErr) {
            SetState(clone, CONNECTING);
            ShowTransferWindow(clone->mAnnex);
        }
    } catch (...) {
        status = ErrorCodeFromCurrentException();
        LogCurrentException();
    }
    if (status != noErr) {
        CloseTransferWindowNow(clone);
        return status;
    }
    if (outWindow)
        *outWindow = clone;
    return noErr;
}

void CloseTransferWindowNow(TransferWindow* w) {
    while (w && w->in_use && w->serial != 0) {
        UInt32 partnerSerial = 0;
        EndAttachedSheet(w->mAnnex);
        if (IsValidTransferWindow(w->partner.xfer_partner) &&
            IsPreLoginState(w->partner.xfer_partner->quarn_state))
            partnerSerial = w->partner.xfer_partner->serial;
        CloseTransferWindowRecord(w);
        w = TransferWindowFromSerial(partnerSerial);
    }
}

void CloseTransferWindowRecord(TransferWindow* w) {
    if (!w->in_use || w->serial == 0)
        return;
    if (Hooks().end_edits)
        Hooks().end_edits(w->serial);
    w->in_use = 0;
    w->serial = 0;

    CloseStep([w] {
        if (w->progress.status_ui) {
            w->progress.status_ui->SafeEndFileXfer(kUserCanceledError);
            w->progress.status_ui->FinishTransfer(kUserCanceledError);
        }
    });
    CloseStep([w] {
        if (Hooks().disconnect)
            Hooks().disconnect(w, true, true);
    });
    CloseStep([w] {
        TransferWindowAnnex* annex = w->mAnnex;
        w->mAnnex = nullptr;
        delete annex;
    });
    CloseStep([w] {
        Downloader* downloader = w->progress.downloader;
        w->progress.downloader = nullptr;
        delete downloader;
    });
    CloseStep([w] {
        Uploader* uploader = w->progress.uploader;
        w->progress.uploader = nullptr;
        delete uploader;
    });
    CloseStep([w] {
        GFTP* object = w->connection.gftp;
        w->connection.gftp = nullptr;
        delete object;
    });
    CloseStep([w] {
        delete w->location.file_list;
        w->location.file_list = nullptr;
        delete w->command.request.names;
        w->command.request.names = nullptr;
        // The walk list of get info.
        delete w->command.scratch_list;
        w->command.scratch_list = nullptr;
        TransferStatusUI* status = w->progress.status_ui;
        w->progress.status_ui = nullptr;
        delete status;
    });
    CloseStep([w] {
        void* suspension = w->command.request.event;
        w->command.request.event = nullptr;
        if (suspension && Hooks().resume_apple_event)
            Hooks().resume_apple_event(suspension, userCanceledErr);
    });
    CloseStep([w] {
        Handle refs = w->command.request.files;
        w->command.request.files = nullptr;
        if (refs)
            DisposeHandle(refs);
    });
    CloseStep([w] { DeregisterSystemPower(w->power); });
    CloseStep([w] { ResetTransferWindow(w); });
}
