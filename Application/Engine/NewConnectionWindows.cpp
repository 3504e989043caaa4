#include "Application/Engine/NewConnectionWindows.h"

#include <algorithm>

#include <boost/make_shared.hpp>

#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/ConnectionSetUp.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Shortcuts/LegacyRecordBridges.h"
#include "Application/Shortcuts/LegacyURLRecord.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/utility.h"

namespace {

unsigned NextNewConnectionNumber() {
    const std::map<TransferWindow*, unsigned>& numbers = new_connection_numbers();
    unsigned largest = 0;
    for (const auto& entry : numbers)
        largest = std::max(largest, entry.second);
    return largest + 1;
}

TransferWindow* MakeNewConnectionWindow() {
    const unsigned number = NextNewConnectionNumber();
    // The key stays as it is: only its translation is looked up.
    const std::string title =
        format_with_int(Unlocalized("New Connection %1%", "New connection window title; %1% = window number"),
                        int(number))
            .str();
    TransferWindow* w = nullptr;
    if (const OSStatus status = NewTransferWindow(title, &w))
        ThrowOSError(OSError(status));
    new_connection_numbers().emplace(w, number);
    return w;
}

} // namespace

std::map<TransferWindow*, unsigned>& new_connection_numbers() {
    static std::map<TransferWindow*, unsigned> numbers;
    return numbers;
}

void forget_new_connection_number(TransferWindow* w) {
    new_connection_numbers().erase(w);
}

void open_new_connection_window(TransferWindow* w, const ItemAccessSpecConstPtr& spec,
                                const DomainError& error, bool edit_user_name) {
    int status = 0;
    try {
        TransferWindow* window = w ? w : MakeNewConnectionWindow();
        const ConnectCancelHandler on_cancel = new_connection_cancel_continuation(window);
        ShowConnectSheet(window->mAnnex, w, spec, error, edit_user_name,
                         make_connect_continuation(window, ConnectHandler(), on_cancel));
    } catch (...) {
        status = ErrorCodeFromCurrentException();
    }
    if (!status)
        return;
    if (!w) {
        report_error_alert(status, nullptr);
        return;
    }
    RunCommandWithPolling(w, SInt16(status), nullptr);
    if (IsValidTransferWindow(w))
        CloseTransferWindowNow(w);
}

void open_new_connection_window(TransferWindow* w, const boost::optional<curl>& record,
                                const DomainError& error, bool edit_user_name) {
    ItemAccessSpecConstPtr spec;
    if (record) {
        try {
            spec = Deprecated::ItemAccessSpecForCurl(*record);
        } catch (...) {
            LogCurrentException();
        }
    }
    open_new_connection_window(w, spec, error, edit_user_name);
}

void connect_to_item(const curl& record) {
    open_new_connection_window(nullptr, boost::optional<curl>(record), DomainError(), false);
}

namespace {

// The shortcut's record; a shortcut that has none (its URL does not fit) is an error alert.
boost::optional<curl> RecordOfShortcut(const ShortcutConstPtr& shortcut) {
    try {
        return CurlFromShortcut(shortcut, RemoteItemSpec::kIncludePassword);
    } catch (...) {
        report_error_alert(ErrorCodeFromCurrentException(), nullptr);
        return boost::none;
    }
}

} // namespace

void open_shortcut_connection(const ShortcutConstPtr& shortcut) {
    if (const boost::optional<curl> record = RecordOfShortcut(shortcut))
        open_new_connection_window(nullptr, record, DomainError(), false);
}

void get_shortcut_item(const ShortcutConstPtr& shortcut) {
    if (const boost::optional<curl> record = RecordOfShortcut(shortcut))
        open_curl_item(*record);
}

void open_curl_item(const curl& record) {
    int status = 0;
    try {
        CodedFFname entry;
        entry.ldate = record.date;
        entry.code = record.kind;
        entry.authentication = record.method;
        entry.encrypt = record.protect;
        copy_cstring(entry.name, record.Name(), sizeof entry.name);
        ItemAccessSpecPtr spec = Deprecated::ItemAccessSpecForCurl(record);
        int cmd = CMD_OPEN_FOLDER;
        if (record.kind == kCodedFolder) {
            entry.name[0] = 0;
        } else {
            const RemoteItemSpecPtr location = spec->GetLocation();
            copy_cstring(entry.name, location->GetName().c_str(), sizeof entry.name);
            if (const RemoteItemSpecPtr parent = location->GetParent())
                spec = boost::make_shared<ItemAccessSpec>(parent, spec->GetOptions());
            cmd = CMD_OPEN_OR_GET;
        }
        CodedFFnameList names;
        names.Append(entry);
        ItemAccessSpecConstOptionalPtr item = spec;
        TransferWindow* chosen = nullptr;
        status = do_command(CommandRequest(cmd).WithItem(item).WithNames(&names), &chosen);
    } catch (...) {
        status = ErrorCodeFromCurrentException();
    }
    if (status)
        report_error_alert(status, nullptr);
}
