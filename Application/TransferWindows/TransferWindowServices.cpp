#include "Application/TransferWindows/TransferWindowServices.h"

#include <boost/current_function.hpp>
#include <boost/make_shared.hpp>

#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SessionOptions.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Application/TransferWindows/TransferWindowControllerBase.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/IProtocol.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/TransferNames.h"

namespace {

SecurityStatusRoutine sSecurityStatusRoutine;
DisconnectRoutine sDisconnectRoutine;

TransferWindowControllerBase* ControllerOf(const TransferWindowAnnex* annex) {
    return annex ? annex->controller.get() : nullptr;
}

TransferWindowControllerBase* ControllerOf(const TransferWindow* w) {
    return w ? ControllerOf(w->mAnnex) : nullptr;
}

TransferWindowControllerBase::SheetKind AttachedSheetOf(const TransferWindowAnnex* annex) {
    const TransferWindowControllerBase* controller = ControllerOf(annex);
    return controller ? controller->AttachedSheet() : TransferWindowControllerBase::SheetKind::None;
}

} // namespace

Utilities::AlertWindowRef GetTransferWindowWindow(TransferWindow* w) {
    const TransferWindowControllerBase* controller = ControllerOf(w);
    return controller ? controller->AlertWindow() : nullptr;
}

Utilities::AlertWindowRef GetSheetParentWindow(TransferWindow* w) {
    return GetTransferWindowWindow(w);
}

bool HasAttachedSheet(TransferWindowAnnex* annex) {
    return AttachedSheetOf(annex) != TransferWindowControllerBase::SheetKind::None;
}

bool AttachedSheetIsConnectSheet(TransferWindowAnnex* annex) {
    return AttachedSheetOf(annex) == TransferWindowControllerBase::SheetKind::ConnectSheet;
}

bool AttachedSheetIsErrorAlert(TransferWindowAnnex* annex) {
    return AttachedSheetOf(annex) == TransferWindowControllerBase::SheetKind::ErrorAlert;
}

bool TransferWindowShowsErrorAlert(TransferWindow* w) {
    return w && AttachedSheetIsErrorAlert(w->mAnnex);
}

bool ConnectSheetIsDirty(TransferWindowAnnex* annex) {
    return AttachedSheetIsConnectSheet(annex) && annex->controller->ConnectSheetIsDirty();
}

void EndAttachedSheet(TransferWindowAnnex* annex) {
    if (HasAttachedSheet(annex))
        annex->controller->EndAttachedSheet();
}

void ShowTransferWindowAlert(TransferWindow* w, const std::string& message,
                             const boost::optional<std::string>& explanation,
                             const std::function<void()>& first, const std::function<void()>& second) {
    Utilities::ShowConfirmAlertSheet(GetTransferWindowWindow(w), message, explanation,
                                     Localize("OK", "OK button"), boost::none, boost::none, first, second);
}

void ShowTransferWindow(TransferWindowAnnex* annex) {
    if (TransferWindowControllerBase* controller = ControllerOf(annex))
        controller->ShowWindow();
}

void BringTransferWindowToFront(TransferWindowAnnex* annex) {
    if (TransferWindowControllerBase* controller = ControllerOf(annex)) {
        controller->ShowWindow();
        controller->ActivateApplication();
    }
}

bool TransferWindowIsMain(TransferWindow* w) {
    const TransferWindowControllerBase* controller = ControllerOf(w);
    return controller && controller->IsMainWindow();
}

TransferWindow* FrontTransferWindow() {
    TransferWindow* main = nullptr;
    TransferWindow* key = nullptr;
    FindTransferWindow([&](TransferWindow* w) {
        const TransferWindowControllerBase* controller = ControllerOf(w);
        if (!controller)
            return false;
        if (controller->IsKeyWindow())
            key = w;
        else if (!main && controller->IsMainWindow())
            main = w;
        return key != nullptr;
    });
    return key ? key : main;
}

void SetDocumentEdited(TransferWindowAnnex* annex, bool edited) {
    if (TransferWindowControllerBase* controller = ControllerOf(annex))
        controller->SetDocumentEdited(edited);
}

void UpdateToolbar(TransferWindowAnnex* annex) {
    if (TransferWindowControllerBase* controller = ControllerOf(annex))
        controller->UpdateToolbar();
}

void ReloadCodedNames(TransferWindowAnnex* annex) {
    if (TransferWindowControllerBase* controller = ControllerOf(annex))
        controller->ReloadCodedNames();
}

void SetSecurityIcon(TransferWindow* w, const IProtocol& protocol,
                     SecurityOptions::AuthenticationType authentication,
                     SecurityOptions::ProtectionType protection) {
    if (TransferWindowControllerBase* controller = ControllerOf(w))
        controller->SetSecurityIcon(protocol, authentication, protection);
}

void SetSecurityStatusRoutine(const SecurityStatusRoutine& routine) {
    sSecurityStatusRoutine = routine;
}

void UpdateSecurityStatus(TransferWindow* w) {
    if (sSecurityStatusRoutine)
        sSecurityStatusRoutine(w);
}

void UpdateAllSecurityStatus() {
    FindTransferWindow([](TransferWindow* w) {
        if (ControllerOf(w))
            UpdateSecurityStatus(w);
        return false;
    });
}

void SetImmediateDisconnectRoutine(const DisconnectRoutine& routine) {
    sDisconnectRoutine = routine;
}

void ShowConnectSheet(TransferWindowAnnex* annex, TransferWindow* w, const ItemAccessSpecConstPtr& spec,
                      const DomainError& error, bool editUsername,
                      const TransferWindowControllerBase::ConnectContinuation& continuation) {
    TransferWindowControllerBase* controller = ControllerOf(annex);
    if (!controller)
        return;
    if (error.GetCode() == 0 && spec) {
        controller->ShowConnectWindowFor(spec, continuation);
    } else if (w) {
        if (w->quarn_state != NOT_CONNECTED && sDisconnectRoutine)
            sDisconnectRoutine(w);
        // What the user had typed, not the shortcut it started from.
        const SecurityOptionsPtr options =
            Deprecated::SecurityOptionsForLegacyAuth(UInt8(w->connection.auth_code), w->connection.encrypt);
        boost::optional<std::string> password;
        if (w->connection.password[0])
            password = std::string(w->connection.password);
        const RemoteItemSpecPtr location = boost::make_shared<RemoteItemSpec>(
            ProtocolForSecurityOptions(*options, IProtocol::FTP), w->connection.hostname, w->connection.port,
            w->connection.user, password, w->location.goto_path, options);
        controller->ShowConnectWindowWithError(boost::make_shared<ItemAccessSpec>(location, SessionOptions()),
                                               error, editUsername, continuation);
    } else if (spec) {
        controller->ShowConnectWindowWithError(spec, error, editUsername, continuation);
    } else {
        controller->ShowConnectWindow(continuation);
    }
}

std::vector<TransferWindowMenuEntry> TransferWindowMenuEntries(const std::vector<TransferWindow*>& windows) {
    std::vector<TransferWindowMenuEntry> entries;
    for (TransferWindow* w : windows) {
        if (!w || w->serial == 0 || !ControllerOf(w))
            continue;
        const ItemAccessSpecPtr location =
            Deprecated::OptionalItemAccessSpecForTransferWindowLocation(w, true);
        if (!location)
            continue;
        entries.push_back(
            {w, location->GetLocation()->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword,
                                                RemoteItemSpec::kNoBrackets)});
    }
    return entries;
}

TransferWindow* TransferWindowForMessagesWindow(const Utilities::TextWindowRef& window) {
    TransferWindow* owner = nullptr;
    FindTransferWindow([&](TransferWindow* w) {
        if (w->connection.messages_window && *w->connection.messages_window == window)
            owner = w;
        return owner != nullptr;
    });
    return owner;
}

OSStatus server_messages_window_closed(const Utilities::TextWindowRef& window) {
    if (TransferWindow* w = TransferWindowForMessagesWindow(window))
        w->connection.messages_window = boost::none;
    return noErr;
}

bool WindowUsesUniqueUploadNames(TransferWindow* w) {
    return use_unique_upload_names(IProtocol::ForLegacyAuthMethod(w->connection.auth_code));
}

bool WindowProtocolIsFTP(TransferWindow* w) {
    return IProtocol::ForLegacyAuthMethod(w->connection.auth_code) == IProtocol::FTP;
}

const int kUploadFormatCodes[10] = {AUTOMATIC_FORMAT, TEXT_FORMAT,        BINARY_FORMAT,    MACBINARY_FORMAT,
                                    BINHEX_FORMAT,    APPLESINGLE_FORMAT, STUFFIT_X_FORMAT, GZIP_FORMAT,
                                    ZIP_FORMAT,       TAR_GZIP_FORMAT};

std::string UploadFormatName(UInt32 code) {
    // By the format code that each format command stands for.
    static const struct {
        int format;
        const char* name;
    } kNames[] = {
        {TEXT_FORMAT, "Text"},
        {MACBINARY_FORMAT, "MacBinary III"},
        {BINARY_FORMAT, "Binary"},
        {BINHEX_FORMAT, "BinHex"},
        {APPLESINGLE_FORMAT, "AppleSingle"},
        {AUTOMATIC_FORMAT, "Automatic"},
        {STUFFIT_X_FORMAT, "StuffIt X Archive"},
        {GZIP_FORMAT, "Gzip"},
        {ZIP_FORMAT, "Zip Archive"},
        {TAR_GZIP_FORMAT, "Gzipped Tar Archive"},
    };
    if (IsValidFormatCommand(code)) {
        const int format = CommandToFormatCode(code);
        for (const auto& entry : kNames)
            if (entry.format == format)
                return Localize(entry.name, "Transfer window toolbar tooltip upload format name");
    }
    Assert("false", BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
}

SInt32 StallTimeoutTicks(TransferWindow* w) {
    return (w->retry.stall_periods * 60 + 60) * SInt32(StallTimeout.Get());
}
