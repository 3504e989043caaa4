/*
 * Asks the user, in a sheet on a transfer window, for a folder to go to, a new folder's name or an
 * item to get, and starts the command for the text entered. Each sheet is given a callback that
 * holds the window's serial number, not its pointer, and looks the window up again once text
 * arrives; cancelling does nothing. Going to a folder calls do_change_dir, while making a folder
 * and getting an item build a one-entry name list for do_window_command. A nonzero status from
 * do_window_command is thrown as an OSError, out through the sheet's callback when the call came
 * from there.
 */
#include "Application/Engine/TransferWindowNameSheets.h"

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/WindowCommands.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/utility.h"

namespace {

// The whole text selected.
constexpr int kWholeText = 32767;

struct InitialText {
    std::string text;
    int start = 0;
    int length = kWholeText;
};

// A VMS server's folders are "[...]": the field starts with the current one, the cursor inside.
InitialText FolderSheetText(TransferWindow* w) {
    // Other server types start with an empty field.
    if (GetServerType(w) != ServerType::VMS)
        return InitialText();
    return {Localize("[.]", "Go to folder sheet: initial directory name for VMS servers"), 2, 2};
}

// Zero means the command was accepted; other values leave as an exception, so callers need no
// status check of their own.
void ThrowIfRefused(OSStatus status) {
    if (status)
        ThrowOSError(OSError(status));
}

// With oneName the text names one new folder; else it is a path to go to.
void ShowFolderSheet(TransferWindow* w, const std::string& prompt, bool oneName,
                     const std::function<void(TransferWindow*, const std::string&)>& entered) {
    const InitialText initial = FolderSheetText(w);
    // The window can close while the sheet is open, so a captured pointer could dangle.
    const UInt32 serial = w->serial;
    GetSessionInterface().RunEnterLongNameSheet(
        GetSheetParentWindow(w),
        {prompt, initial.text, initial.start, initial.length, boost::none, boost::none, oneName,
         GetServerType(w)},
        [serial, entered](const std::string& text) {
            if (TransferWindow* window = TransferWindowFromSerial(serial))
                entered(window, text);
        },
        [] {});
}

} // namespace

void ShowGoToFolderSheet(TransferWindow* w) {
    ShowFolderSheet(w, Localize("Go to the folder:", "Go to folder sheet: sheet caption"), false,
                    [](TransferWindow* window, const std::string& text) {
                        do_change_dir(window, text.c_str(), false, false, false);
                    });
}

void ShowNewFolderSheet(TransferWindow* w) {
    ShowFolderSheet(w, Localize("Enter a name for the new folder:", "Create folder sheet: sheet caption"),
                    true, &MakeFolderNamed);
}

// Callable without the sheet: the name goes to the server's folder command as one entry marked as
// a folder, with the connection's authentication and data protection.
void MakeFolderNamed(TransferWindow* w, const std::string& name) {
    CodedFFname folder;
    copy_cstring(folder.name, name.c_str(), sizeof folder.name);
    folder.code = kCodedFolder;
    folder.authentication = UInt8(w->connection.auth_code);
    folder.encrypt = DataConnectionIsProtected(w) ? 1 : 0;
    CodedFFnameList names;
    names.Append(folder);
    ThrowIfRefused(do_window_command(
        CommandRequest(CMD_MAKE_FOLDER, w).WithNames(&names).WithFlags(kTypedNamesFlag), nullptr));
}

void RunGetOtherSheet(TransferWindow* w) {
    CodedFFnameList selected;
    get_selected_names(w, &selected);
    CodedFFname only;
    // The field is prefilled only for a selection of exactly one item; none or several leave it
    // empty. The list counts from 1.
    const std::string initial = selected.Count() == 1 && selected.Get(1, &only) ? only.name : "";
    const UInt32 serial = w->serial;
    GetSessionInterface().RunTransferWindowNameSheet(
        w, initial,
        Localize("Enter the name or URL of the file or folder to get:",
                 "Transfer window Get command sheet: prompt text"),
        [serial](const std::string& text) {
            if (TransferWindow* window = TransferWindowFromSerial(serial))
                GetOtherWithText(window, text);
        },
        [] {});
}

void GetOtherWithText(TransferWindow* w, const std::string& text) {
    CodedFFname item;
    // Typed text does not tell a file from a folder, and the size is not known either, hence -1.
    item.code = kCodedUndetermined;
    item.size = -1;
    item.encrypt = 0;
    std::string location;
    TransferWindow* window = w;
    const RemoteItemSpecPtr url = RemoteItemSpec::TryCreateFromURL(
        text, Utilities::TextEncodingList(Utilities::TextEncoding(PreferredEncoding.Get())),
        SecurityOptionsOptionalPtr(), {});
    // Text that parses as a URL is split into folder and name: a path pub/a.txt gives the location
    // pub and the item a.txt. Any other text is taken whole as a name on this window's connection.
    if (url) {
        const RemoteItemSpecPtr parent = url->GetParent();
        // A URL without a parent serves as its own location. The password is kept because the
        // request below names no window whose connection could supply it.
        location = (parent ? parent : url)
                       ->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword,
                                RemoteItemSpec::kNoBrackets);
        copy_cstring(item.name, url->GetName().c_str(), sizeof item.name);
        item.authentication = Deprecated::LegacyAuthMethodForSecurityOptions(url->GetSecurityOptions());
        window = nullptr;
    } else {
        copy_cstring(item.name, text.c_str(), sizeof item.name);
        item.authentication = UInt8(w->connection.auth_code);
    }
    CodedFFnameList names;
    names.Append(item);
    ThrowIfRefused(
        do_window_command(CommandRequest(CMD_GET, window).WithNames(&names).WithFlags(kGetDownloadFlag),
                          url ? location.c_str() : nullptr));
}
