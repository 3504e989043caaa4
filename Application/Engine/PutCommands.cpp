#include "Application/Engine/PutCommands.h"

#include <boost/bind/bind.hpp>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/WindowCommands.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/TransferWindows/BookmarkWindow.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Application/TransferWindows/TransferWindowSettings.h"
#include "Platform/MemoryManager.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Handle.h"
#include "Utilities/TransferNames.h"

namespace {

// The flag word of a put from the sheet: its two formats and its two options, nothing else.
UInt64 PutSheetFlags(const PutSheetResult& answer) {
    UploadArgs args;
    args.text_format = answer.textFormat;
    args.binary_format = answer.binaryFormat;
    args.use_stou = answer.useStou;
    args.resume = answer.resume;
    // The single file's remote name is the one typed in the sheet.
    return encode_upload_args(args) | (answer.asOneName ? kTypedNamesFlag : 0);
}

// The chosen items as a handle of FSRefs, which the receiver disposes of.
Handle FilesHandle(const PutSheetResult& result) {
    return Utilities::Handle(result.files.data(), Size(result.files.size() * sizeof(FSRef))).Release();
}

// The handler of errors raised for the shortcuts window: a sheet on it, or an alert.
ErrorHandler ShortcutsWindowErrorHandler(BookmarkWindow* bw) {
    return ErrorHandler(boost::bind(exception_alert_for_window, bw->GetWindow()));
}

// A status the command entry gave that ends the command as failed: neither success nor a cancel.
bool IsFailure(OSStatus status) {
    return status != noErr && status != userCanceledErr;
}

// Ends the window's command as failed with the status; the report goes to the window's own error
// handler, as it does inside the window's polls.
void FailWindowCommand(TransferWindow* tw, OSStatus status) {
    ScopedErrorHandler scope(tw->error_handler);
    command_failed(tw, DomainError::MacOS(status), nullptr, false, false);
}

} // namespace

PutSheetRequest PutSheetRequestForWindow(TransferWindow* tw) {
    PutSheetRequest request;
    request.host = tw->connection.hostname;
    request.storeUniqueSupported = WindowUsesUniqueUploadNames(tw);
    request.serverAcceptsMacBinary = ServerSupportsMacBinary(tw);
    request.serverType = GetServerType(tw);
    request.serverTypeIs9 = request.serverType == ServerType(9);
    request.security = Deprecated::SecurityOptionsForLegacyAuth(UInt8(tw->connection.auth_code),
                                                                DataConnectionIsProtected(tw) ? 1 : 0);
    request.uploadFormat = GetUploadFormat(tw);
    return request;
}

PutSheetRequest PutSheetRequestForShortcut(const ItemAccessSpecConstPtr& spec) {
    PutSheetRequest request;
    const boost::shared_ptr<RemoteItemSpec> location = spec->GetLocation();
    request.host = location->GetHost();
    request.storeUniqueSupported = use_unique_upload_names(location->GetProtocol());
    UInt8 method = 0;
    UInt8 protect = 0;
    Deprecated::LegacyAuthForSecurityOptions(location->GetSecurityOptions(), method, protect);
    request.security = Deprecated::SecurityOptionsForLegacyAuth(method, protect);
    request.uploadFormat = FormatCodeToCommand(AUTOMATIC_FORMAT);
    return request;
}

void show_put_sheet(Utilities::AlertWindowRef parent, const PutSheetRequest& request,
                    const PutSheetCompletion& completion) {
    GetSessionInterface().RunPutSheet(parent, request, completion, SessionInterface::Handler());
}

void show_put_sheet_for_window(TransferWindow* tw, const PutSheetCompletion& completion) {
    show_put_sheet(GetSheetParentWindow(tw), PutSheetRequestForWindow(tw), completion);
}

void show_put_sheet_for_shortcut(BookmarkWindow* bw, const ItemAccessSpecConstPtr& spec,
                                 const PutSheetCompletion& completion) {
    show_put_sheet(bw->GetWindow(), PutSheetRequestForShortcut(spec), completion);
}

void put_items(TransferWindow* tw) {
    ScopedErrorHandler scope(tw->error_handler);
    try {
        const UInt32 serial = tw->serial;
        show_put_sheet_for_window(tw, [serial](const PutSheetResult& result) {
            if (TransferWindow* w = TransferWindowFromSerial(serial))
                put_sheet_done(w, result);
        });
    } catch (...) {
        HandleCurrentException();
    }
}

void put_sheet_done(TransferWindow* tw, const PutSheetResult& answer) {
    const UInt64 flags = PutSheetFlags(answer);
    Handle files = FilesHandle(answer);
    OSStatus status;
    if (answer.asOneName) {
        CodedFFnameList names;
        names.Append(answer.name);
        status = do_window_command(
            CommandRequest(CMD_PUT_ONE, tw).WithNames(&names).WithFiles(files).WithFlags(flags), nullptr);
    } else {
        status = do_window_command(CommandRequest(CMD_PUT, tw).WithFiles(files).WithFlags(flags), nullptr);
    }
    DisposeHandle(files);
    if (IsFailure(status))
        FailWindowCommand(tw, status);
}

void put_to_shortcut(BookmarkWindow* bw, const ItemAccessSpecConstPtr& spec) {
    ScopedErrorHandler scope(ShortcutsWindowErrorHandler(bw));
    try {
        show_put_sheet_for_shortcut(
            bw, spec, [bw, spec](const PutSheetResult& result) { put_to_shortcut_done(bw, spec, result); });
    } catch (...) {
        HandleCurrentException();
    }
}

void put_to_shortcut_done(BookmarkWindow* bw, const ItemAccessSpecConstPtr& spec,
                          const PutSheetResult& answer) {
    const UInt64 flags = PutSheetFlags(answer);
    Handle files = FilesHandle(answer);
    ItemAccessSpecConstOptionalPtr item = spec;
    TransferWindow* chosen = nullptr;
    OSStatus status;
    if (answer.asOneName) {
        CodedFFnameList names;
        names.Append(answer.name);
        status = do_command(
            CommandRequest(CMD_PUT_ONE).WithItem(item).WithNames(&names).WithFiles(files).WithFlags(flags),
            &chosen);
    } else {
        status =
            do_command(CommandRequest(CMD_PUT).WithItem(item).WithFiles(files).WithFlags(flags), &chosen);
    }
    DisposeHandle(files);
    if (!IsFailure(status))
        return;
    if (chosen && IsValidTransferWindow(chosen)) {
        FailWindowCommand(chosen, status);
        return;
    }
    // Refused before any window took the command: there is no command to end, and the shortcuts
    // window, where the put was asked for, shows why.
    ScopedErrorHandler scope(ShortcutsWindowErrorHandler(bw));
    try {
        ThrowOSError(OSError(status));
    } catch (...) {
        HandleCurrentException();
    }
}

OSStatus run_shortcut_command(const ItemAccessSpecConstPtr& spec, Handle files) {
    ItemAccessSpecConstOptionalPtr item = spec;
    return do_command(CommandRequest(CMD_PUT).WithItem(item).WithFiles(files));
}

void duplicate_items(TransferWindow* tw, const std::set<int>& rows) {
    CodedFFnameList names;
    get_names_at_indexes(tw, rows, &names);
    CodedFFnameList none;
    TransferWindow* destination = nullptr;
    OSStatus status =
        do_window_command(CommandRequest(CMD_XFER_DESTINATION, tw).WithNames(&none), nullptr, &destination);
    TransferWindow* source = nullptr;
    // The sending side's connection is the copy's means, not a window the user asked for: it
    // stays hidden, as a pasted copy's does.
    if (status == noErr)
        status =
            do_window_command(CommandRequest(CMD_XFER_SOURCE, tw).WithNames(&names).WithFlags(kDoNotShowFlag),
                              nullptr, &source);
    if (status != noErr) {
        RunCommandWithPolling(tw, SInt16(status), nullptr);
        return;
    }
    if (!source || !destination)
        return;
    source->partner.xfer_partner = destination;
    destination->partner.xfer_partner = source;
}
