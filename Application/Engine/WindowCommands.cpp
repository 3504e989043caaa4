#include "Application/Engine/WindowCommands.h"

#include <boost/make_shared.hpp>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Items/SessionOptions.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowSelectionIterator.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/utility.h"

namespace {

// The location of a command its window issues: the folder it lists, else its working folder,
// else its server.
ItemAccessSpecConstOptionalPtr WindowLocation(TransferWindow* tw) {
    ItemAccessSpecConstOptionalPtr item;
    if (tw->location.file_list_valid)
        item = Deprecated::OptionalItemAccessSpecForTransferWindowLocation(tw, false);
    if (!item && tw->location.work_dir_valid)
        item = Deprecated::OptionalItemAccessSpecForTransferWindowCurrentLocation(tw, false);
    if (!item)
        item = Deprecated::ItemAccessSpecForTransferWindowServer(tw, RemoteItemSpec::kIncludePassword, false);
    return item;
}

} // namespace

OSStatus do_window_command(const CommandRequest& request, const char* url, TransferWindow** out_tw) {
    try {
        CommandRequest located = request;
        located.item.reset();
        if (url) {
            const RemoteItemSpecPtr spec = RemoteItemSpec::TryCreateFromURL(
                url, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
            if (spec)
                located.item = boost::make_shared<ItemAccessSpec>(spec, SessionOptions());
        }
        if (!located.item && located.window)
            located.item = WindowLocation(located.window);
        return do_command(located, out_tw);
    } catch (...) {
        return ErrorCodeFromCurrentException();
    }
}

namespace {

void AppendEntries(TransferWindowSelectionIterator& selection, CodedFFnameList* names) {
    names->Clear();
    CodedFFname entry;
    while (selection.Next(nullptr, &entry))
        names->Append(entry);
}

} // namespace

void get_selected_names(TransferWindow* tw, CodedFFnameList* names) {
    TransferWindowSelectionIterator selection(tw, true);
    AppendEntries(selection, names);
}

void get_names_at_indexes(TransferWindow* tw, const std::set<int>& rows, CodedFFnameList* names) {
    TransferWindowSelectionIterator selection(tw, rows);
    AppendEntries(selection, names);
}

namespace {

// The one way a front end reports a refused command.
void ReportRefusal(TransferWindow* tw, OSStatus status) {
    if (status)
        RunCommandWithPolling(tw, SInt16(status), nullptr);
}

OSStatus RunInWindow(int cmd, TransferWindow* tw, CodedFFnameList* names, UInt64 flags, bool new_window) {
    return do_window_command(
        CommandRequest(cmd, tw).WithNames(names).WithFlags(flags).InNewWindow(new_window), nullptr);
}

void ShowGetOther(TransferWindow* tw) {
    try {
        GetSessionInterface().ShowGetOtherSheet(tw);
    } catch (...) {
        LogCurrentException();
    }
}

} // namespace

void toggle_encryption(TransferWindow* tw) {
    OSStatus status = paramErr;
    if (tw->quarn_state == IDLE)
        status = RunInWindow(CMD_ENCRYPTION, tw, nullptr, DataConnectionIsProtected(tw) ? 0 : 1, false);
    ReportRefusal(tw, status);
}

void go_to_parent(TransferWindow* tw) {
    ReportRefusal(tw, RunInWindow(CMD_PARENT, tw, nullptr, 0, false));
}

void do_change_dir(TransferWindow* tw, const char* path, Boolean cd_or_get, Boolean no_record,
                   bool new_window) {
    TransferWindow* window = tw && tw->quarn_state != NOT_CONNECTED ? tw : nullptr;
    OSStatus status = noErr;
    try {
        CodedFFname record;
        std::string location;
        const RemoteItemSpecPtr url = RemoteItemSpec::TryCreateFromURL(
            path, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
        if (url) {
            window = nullptr;
            copy_cstring(record.name, url->GetName().c_str(), sizeof record.name);
            record.authentication = Deprecated::LegacyAuthMethodForSecurityOptions(url->GetSecurityOptions());
            record.encrypt = 1;
            // The whole URL: a cut one would name another folder.
            const RemoteItemSpecPtr parent = url->GetParent();
            location = (parent ? parent : url)
                           ->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword,
                                    RemoteItemSpec::kNoBrackets);
        } else if (window) {
            copy_cstring(record.name, path, sizeof record.name);
            record.authentication = UInt8(window->connection.auth_code);
            record.encrypt = DataConnectionIsProtected(window) ? 1 : 0;
        } else {
            error_alert(0,
                        Localize("Error: the text you entered is not a valid FTP or SFTP Uniform Resource "
                                 "Locator (URL). See the \"Uniform Resource Locators\" topic in Quarn Help.",
                                 "Invalid URL entered in dialog error message")
                            .c_str());
            return;
        }
        record.code = cd_or_get ? -1 : 1;
        CodedFFnameList names;
        names.Append(record);
        status = do_window_command(CommandRequest(cd_or_get ? CMD_OPEN_OR_GET : CMD_OPEN_FOLDER, window)
                                       .WithNames(&names)
                                       .WithFlags(no_record ? kNoRecordingFlag : 0)
                                       .InNewWindow(new_window),
                                   url ? location.c_str() : nullptr);
    } catch (...) {
        status = ErrorCodeFromCurrentException();
    }
    ReportRefusal(window, status);
}

void open_selected_item(TransferWindow* tw, bool new_window) {
    CodedFFnameList names;
    get_selected_names(tw, &names);
    CodedFFname first;
    if (!names.Get(1, &first)) {
        ShowGetOther(tw);
        return;
    }
    if (names.Count() == 1) {
        const bool file =
            first.code == kCodedFile || (first.code == kCodedUndetermined && MysteryItemsAreFiles.Get());
        if (file)
            get_opened_items(tw, &names, new_window);
        else
            do_change_dir(tw, first.name, first.code != kCodedFolder, false, new_window);
        return;
    }
    if (!new_window) {
        get_opened_items(tw, &names, false);
        return;
    }
    CodedFFnameList others;
    CodedFFname item;
    for (int index = 1; names.Get(index, &item); ++index) {
        if (item.code == kCodedFolder)
            do_change_dir(tw, item.name, false, false, true);
        else
            others.Append(item);
    }
    if (others.Count() > 0)
        get_opened_items(tw, &others, true);
}

void get_opened_items(TransferWindow* tw, CodedFFnameList* names, bool new_window) {
    if (names->Count() == 0) {
        ShowGetOther(tw);
        return;
    }
    ReportRefusal(tw, RunInWindow(CMD_GET, tw, names, kDoubleClickDownloadFlag, new_window));
}
