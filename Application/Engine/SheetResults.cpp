#include "Application/Engine/SheetResults.h"

#include <boost/make_shared.hpp>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/CommandStart.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/WindowCommands.h"
#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

RemoteItemSpecPtr ParentOrSelf(const RemoteItemSpecPtr& item) {
    const RemoteItemSpecPtr parent = item->GetParent();
    return parent ? parent : item;
}

} // namespace

bool command_needs_file_name(int cmd) {
    return cmd != CMD_OPEN_FOLDER && cmd != CMD_GET && cmd != CMD_GET_INFO;
}

void no_file_name_alert() {
    error_alert(
        0, Localize("Error: the Uniform Resource Locator (URL) you provided does not include a filename, "
                    "and this action requires a filename.",
                    "URL with no filename entered in dialog error message")
               .c_str());
}

bool other_item_entered(int cmd, TransferWindow* tw, UInt64 flags, const std::string& text,
                        const boost::optional<Utilities::ApplicationRef>& app) {
    CodedFFname record;
    record.code = kCodedUndetermined;
    record.size = -1;
    TransferWindow* window = tw && tw->quarn_state != NOT_CONNECTED ? tw : nullptr;

    const Utilities::TextEncodingList utf8(Utilities::encodingUTF8);
    RemoteItemSpecPtr item = RemoteItemSpec::TryCreateFromURL(text, utf8, SecurityOptionsOptionalPtr(), {});
    if (item) {
        record.authentication = Deprecated::LegacyAuthMethodForSecurityOptions(item->GetSecurityOptions());
        record.encrypt = 1;
    } else if (window) {
        record.authentication = UInt8(window->connection.auth_code);
        record.encrypt = window->connection.encrypt;
        if (ServerTakesSlashPaths(window) && cmd == CMD_GET && (text == "." || text == "..")) {
            item = Deprecated::ItemAccessSpecForTransferWindowLocation(window,
                                                                       RemoteItemSpec::kIncludePassword, true)
                       ->GetLocation();
            if (text == "..") {
                item = item->GetParent();
                if (!item) {
                    const std::string message =
                        Localize("Error: the current folder does not have a parent folder.",
                                 ".. entered in Get Other dialog when no parent exists error message.");
                    RunCommandWithPolling(window, 0, message.c_str());
                    return false;
                }
            }
        }
        if (!item && ServerTakesFullPaths(window)) {
            if (cmd == CMD_GET && text == "/")
                item = Deprecated::ItemAccessSpecForTransferWindowPath(
                           window, "/", RemoteItemSpec::kIncludePassword, true, false)
                           ->GetLocation();
            else if (cmd == CMD_EDIT && text.find('/') != std::string::npos)
                item = Deprecated::ItemAccessSpecForTransferWindowPath(
                           window, text, RemoteItemSpec::kIncludePassword, false, false)
                           ->GetLocation();
        }
    }

    // The whole URL: a cut one would name another item.
    std::string location;
    if (!item && window) {
        copy_cstring(record.name, text.c_str(), sizeof record.name);
    } else {
        window = nullptr;
        if (!item)
            item = boost::make_shared<RemoteItemSpec>(text, utf8, SecurityOptionsOptionalPtr(),
                                                      std::vector<const IProtocol*>());
        copy_cstring(record.name, item->GetName().c_str(), sizeof record.name);
        if (!record.name[0] && command_needs_file_name(cmd)) {
            no_file_name_alert();
            return false;
        }
        location = ParentOrSelf(item)->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword,
                                              RemoteItemSpec::kNoBrackets);
    }

    CodedFFnameList names;
    names.Append(record);
    const OSStatus status =
        do_window_command(CommandRequest(cmd, window).WithNames(&names).WithFlags(flags).WithApp(app),
                          window ? nullptr : location.c_str());
    if (status)
        ThrowOSError(OSError(int(status)));
    return true;
}

void other_name_entered(int cmd, TransferWindow* tw, UInt64 flags, std::string text,
                        boost::optional<Utilities::ApplicationRef> app) {
    other_item_entered(cmd, tw, flags, text, app);
}

void report_entered_item_error(TransferWindow* tw) {
    std::string message;
    try {
        throw;
    } catch (const RemoteItemSpec::URLParseError& error) {
        message = error.message;
    } catch (...) {
    }
    const int32_t status = ErrorCodeFromCurrentException();
    RunCommandWithPolling(tw, SInt16(status), message.empty() ? nullptr : message.c_str());
}

void edit_file_entered(TransferWindow* tw, const std::string& name, UInt64 flags) {
    const AbstractType type = AbstractType::ForFileName(name, kDataType);
    boost::optional<Utilities::ApplicationRef> editor;
    if (!(flags & kNewTextFileFlag) || type.ConformsTo(*kTextType))
        editor = type.GetEditor();
    else
        editor = AbstractType::ForExtension("txt", kDataType).GetEditor();
    const UInt64 editFlags = flags | kEditFlag;
    if (editor) {
        other_name_entered(CMD_EDIT, tw, editFlags, name, editor);
        return;
    }
    const UInt32 serial = tw ? tw->serial : 0;
    GetSessionInterface().ShowEditorPickerSheetForType(
        tw ? GetSheetParentWindow(tw) : nullptr, type,
        [serial, name, editFlags](const Utilities::ApplicationRef& application) {
            TransferWindow* window = serial ? TransferWindowFromSerial(serial) : nullptr;
            if (serial && !window)
                return;
            try {
                other_name_entered(CMD_EDIT, window, editFlags, name, application);
            } catch (...) {
                report_entered_item_error(window);
            }
        },
        [] {});
}

void get_folder_chosen(TransferWindow* tw, const Utilities::FileRef& folder) {
    tw->command.local_folder = *folder.Get();
    start_recursive_get(tw);
}

void get_folder_cancelled(TransferWindow* tw) {
    command_done(tw, false);
}

OSStatus create_dir(TransferWindow* tw, const std::string& name, const Utilities::FileRef& parent) {
    DomainError failure;
    try {
        tw->command.local_folder = *parent.Get();
        const OSErr made = enter_local_folder_named(tw, name.c_str(), tw->command.did_preflight);
        if (!made)
            return noErr;
        failure = DomainError::MacOS(made);
        tprintf("create_dir: %d,%d (state == %s)\n", int(failure.GetDomain()), int(failure.GetCode()),
                quarn_state_name(tw->quarn_state));
    } catch (const DomainError& error) {
        failure = error;
        tprintf("create_dir: %d,%d (state == %s)\n", int(failure.GetDomain()), int(failure.GetCode()),
                quarn_state_name(tw->quarn_state));
    } catch (const NumericError& error) {
        failure = DomainError::MacOS(error.GetNumber());
        tprintf("create_dir: %d (state == %s)\n", error.GetNumber(), quarn_state_name(tw->quarn_state));
    } catch (...) {
        LogCurrentException();
        failure = DomainError::MacOS(paramErr);
        tprintf("create_dir: %d (state == %s)\n", int(paramErr), quarn_state_name(tw->quarn_state));
    }
    command_failed(tw, failure, nullptr, false, false);
    clear_dir_stack(tw);
    set_quarn_state(tw, GETTING_WD);
    return OSStatus(failure.GetCode());
}

void create_dir_cancelled(TransferWindow* tw) {
    clear_dir_stack(tw);
    set_quarn_state(tw, GETTING_WD);
}
