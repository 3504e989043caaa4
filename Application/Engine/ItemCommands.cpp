#include "Application/Engine/ItemCommands.h"

#include <string>
#include <vector>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/SheetResults.h"
#include "Application/Engine/WindowCommands.h"
#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Shortcuts/LegacyRecordBridges.h"
#include "Application/Shortcuts/LegacyURLRecord.h"
#include "Application/TransferWindows/BookmarkWindow.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowListing.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/IProtocol.h"
#include "Utilities/Localize.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/utility.h"

namespace {

AbstractType TypeOfName(const char* name) {
    return AbstractType::ForFileName(name, kDataType);
}

// The window a sheet goes on: the transfer window's sheet window, else the shortcuts window's.
Utilities::AlertWindowRef SheetParent(TransferWindow* tw, BookmarkWindow* bw) {
    if (tw)
        return GetSheetParentWindow(tw);
    return bw ? bw->GetWindow() : nullptr;
}

// The window a sheet was shown for, when its handler runs: null when there was none; false when
// it has gone since.
bool WindowStillThere(UInt32 serial, TransferWindow** window) {
    *window = serial ? TransferWindowFromSerial(serial) : nullptr;
    return !serial || *window;
}

// A name sheet whose OK runs the command on the entered text; a refusal is reported.
void ShowNameSheet(int cmd, TransferWindow* tw, BookmarkWindow* bw, UInt64 flags, const std::string& prompt) {
    const UInt32 serial = tw ? tw->serial : 0;
    const SessionInterface::TextHandler ok = [cmd, serial, flags](const std::string& text) {
        TransferWindow* window;
        if (!WindowStillThere(serial, &window))
            return;
        try {
            other_name_entered(cmd, window, flags, text, boost::none);
        } catch (...) {
            report_entered_item_error(window);
        }
    };
    if (tw)
        GetSessionInterface().RunTransferWindowNameSheet(tw, "", prompt, ok, [] {});
    else
        GetSessionInterface().RunEnterLongNameSheet(SheetParent(tw, bw),
                                                    {prompt, "", 0, 0, boost::none, boost::none}, ok, [] {});
}

void ShowDeleteConfirmation(TransferWindow* tw, BookmarkWindow* bw, const std::set<int>& rows,
                            CodedFFnameList* names) {
    std::string message, explanation;
    CodedFFname first;
    if (names->Count() == 1 && names->Get(1, &first) && first.code == kCodedFolder) {
        message = Format1("Are you sure you want to delete the folder \"%1%\" and all its contents?",
                          "Delete confirmation sheet: one folder; %1% = name", first.name);
        explanation =
            Localize("This action cannot be undone. The folder and its contents will be permanently "
                     "deleted from the server.",
                     "Delete confirmation sheet: one folder explanation");
    } else if (names->Count() == 1 && names->Get(1, &first)) {
        message = Format1("Are you sure you want to delete the file \"%1%\"?",
                          "Delete confirmation sheet: one file; %1% = name", first.name);
        explanation = Localize("This action cannot be undone. The file will be permanently deleted from the "
                               "server.",
                               "Delete confirmation sheet: one file explanation");
    } else {
        message = Localize("Are you sure you want to delete the selected items?",
                           "Delete confirmation sheet: several items");
        explanation = Localize("This action cannot be undone. The selected items and their contents will be "
                               "permanently deleted from the server.",
                               "Delete confirmation sheet: several items explanation");
    }
    const std::string okTitle = Localize("Delete", "Delete confirmation sheet: delete button");
    const UInt32 serial = tw ? tw->serial : 0;
    const SessionInterface::Handler ok = [serial, bw, rows] {
        TransferWindow* window;
        if (WindowStillThere(serial, &window))
            delete_confirmed(window, bw, rows);
    };
    if (tw)
        GetSessionInterface().ShowConfirmAlertSheet(tw, message, explanation, okTitle, boost::none,
                                                    boost::none, ok, [] {});
    else
        GetSessionInterface().ShowConfirmAlertOnWindow(SheetParent(tw, bw), message, explanation, okTitle,
                                                       boost::none, boost::none, ok, [] {});
}

void ShowEditorPicker(TransferWindow* tw, BookmarkWindow* bw, CodedFFnameList* names) {
    if (names->Count() <= 0)
        Assert("names->NumNames() > 0", __func__, __FILE__, __LINE__);
    std::vector<AbstractType> types;
    bool singleType = true;
    boost::optional<Utilities::ApplicationRef> defaultEditor;
    CodedFFname item;
    for (int index = 1; names->Get(index, &item); ++index) {
        const AbstractType type = TypeOfName(item.name);
        const boost::optional<Utilities::ApplicationRef> editor = type.GetEditor();
        if (types.empty()) {
            defaultEditor = editor;
        } else {
            singleType = singleType && type == types.back();
            if (!editor || !defaultEditor || !(*editor == *defaultEditor))
                defaultEditor = boost::none;
        }
        types.push_back(type);
    }
    const UInt32 serial = tw ? tw->serial : 0;
    GetSessionInterface().ShowEditorPickerSheet(
        SheetParent(tw, bw), types, singleType, defaultEditor,
        [serial, bw](const Utilities::ApplicationRef& application) {
            TransferWindow* window;
            if (WindowStillThere(serial, &window))
                do_other_command(CommandRequest(CMD_EDIT, window).WithFlags(kEditFlag).WithApp(application),
                                 bw, false);
        },
        [] {});
}

void ShowEditFileSheet(TransferWindow* tw, BookmarkWindow* bw, UInt64 flags) {
    const bool newFile = (flags & kNewTextFileFlag) != 0;
    const std::string prompt = newFile
                                   ? Localize("Edit new text file:", "Edit new text file sheet: prompt text")
                                   : Localize("Edit file:", "Edit Other sheet: prompt text");
    const UInt32 serial = tw ? tw->serial : 0;
    GetSessionInterface().RunEnterLongNameSheet(
        SheetParent(tw, bw),
        {prompt, "", 0, 0x7FFF, Localize("Edit", "Edit Other sheet: OK button title"),
         std::string(newFile ? "Commands:EditFile" : "Commands:EditOther")},
        [serial, flags](const std::string& text) {
            TransferWindow* window;
            if (!WindowStillThere(serial, &window))
                return;
            try {
                edit_file_entered(window, text, flags);
            } catch (...) {
                report_entered_item_error(window);
            }
        },
        [] {});
}

} // namespace

void do_selection_command(const CommandRequest& request, BookmarkWindow* bw, const std::set<int>& rows,
                          bool ask) {
    if (request.window)
        do_window_selection_command(request, rows, ask);
    else if (bw)
        do_shortcut_selection_command(request, bw, rows, ask);
}

void do_other_command(const CommandRequest& request, BookmarkWindow* bw, bool ask) {
    if (request.window) {
        do_window_selection_command(request, SelectedRows(request.window), ask);
    } else if (!bw) {
        CodedFFnameList names;
        do_fname_command_dlog(request.cmd, nullptr, nullptr, std::set<int>(), request.flags, &names);
    } else {
        do_shortcut_selection_command(request, bw, bw->GetSelectedRows(), ask);
    }
}

void do_window_selection_command(const CommandRequest& request, const std::set<int>& rows, bool ask) {
    CodedFFnameList names;
    get_names_at_indexes(request.window, rows, &names);
    do_names_command(CommandRequest(request).WithNames(&names), nullptr, rows, ask);
}

void do_shortcut_selection_command(const CommandRequest& request, BookmarkWindow* bw,
                                   const std::set<int>& rows, bool ask) {
    const int cmd = request.cmd;
    CodedFFnameList names;
    bool ran = false;
    for (const ShortcutConstPtr& shortcut : bw->ShortcutsAtRows(rows)) {
        try {
            const curl record = CurlFromShortcut(shortcut, RemoteItemSpec::kIncludePassword);
            RemoteItemSpecPtr item = Deprecated::RemoteItemSpecForCurl(record);
            CodedFFname entry;
            copy_cstring(entry.name, item->GetName().c_str(), sizeof entry.name);
            entry.ldate = record.date;
            entry.size = record.size;
            entry.code = record.kind;
            entry.authentication = record.method;
            entry.encrypt = record.protect;
            if (!entry.name[0] && command_needs_file_name(cmd)) {
                no_file_name_alert();
                return;
            }
            if (!ask)
                names.Clear();
            names.Append(entry);
            if (const RemoteItemSpecPtr parent = item->GetParent())
                item = parent;
            if (!ask) {
                ran = true;
                const std::string url = item->GetURL(
                    Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword, RemoteItemSpec::kNoBrackets);
                const OSStatus status = do_window_command(
                    CommandRequest(cmd).WithNames(&names).WithFlags(request.flags).WithApp(request.app),
                    url.c_str());
                if (status)
                    ThrowOSError(OSError(int(status)));
            }
        } catch (...) {
            if (const int32_t status = ErrorCodeFromCurrentException()) {
                report_error_alert(status, nullptr);
                return;
            }
        }
    }
    if (!ran)
        do_names_command(CommandRequest(request).WithNames(&names), bw, rows, ask);
}

void do_names_command(const CommandRequest& request, BookmarkWindow* bw, const std::set<int>& rows,
                      bool ask) {
    const int cmd = request.cmd;
    TransferWindow* const tw = request.window;
    CodedFFnameList* const names = request.names;
    const UInt64 flags = request.flags;
    try {
        if (cmd == CMD_EDIT && (flags & kEditFlag) && !request.app) {
            CodedFFname item;
            for (int index = 1; !ask && names->Get(index, &item); ++index)
                ask = !TypeOfName(item.name).GetEditor();
        }
        const bool empty = names->Count() == 0;
        if (ask || empty || (cmd == CMD_DELETE && !(flags & kConfirmedFlag))) {
            do_fname_command_dlog(cmd, tw, bw, rows, flags | (empty ? kOtherFlag : 0), names);
            return;
        }
        const OSStatus status = do_window_command(request, nullptr);
        if (status)
            ThrowOSError(OSError(int(status)));
    } catch (...) {
        if (const int32_t status = ErrorCodeFromCurrentException())
            report_error_alert(status, nullptr);
    }
}

void do_fname_command_dlog(int cmd, TransferWindow* tw, BookmarkWindow* bw, const std::set<int>& rows,
                           UInt64 flags, CodedFFnameList* names) {
    switch (cmd) {
    case CMD_GET:
        if (tw) {
            ShowNameSheet(cmd, tw, bw, flags, Localize("Get item named:", "Get Other... sheet: prompt text"));
            return;
        }
        GetSessionInterface().RunEnterLongNameDialog(
            Localize("Get items at URL:", "Get items URL prompt"),
            [flags](const std::string& text) {
                try {
                    return other_item_entered(CMD_GET, nullptr, flags, text, boost::none);
                } catch (...) {
                    // Told, and the dialogue stays open for another try or Cancel.
                    report_entered_item_error(nullptr);
                    return false;
                }
            },
            [] {});
        return;
    case CMD_DELETE:
        if (flags & kOtherFlag)
            ShowNameSheet(cmd, tw, bw, flags,
                          Localize("Delete the file named:", "Delete Other... sheet: prompt text"));
        else
            ShowDeleteConfirmation(tw, bw, rows, names);
        return;
    case CMD_EDIT:
        if (flags & kOtherFlag)
            ShowEditFileSheet(tw, bw, flags);
        else
            ShowEditorPicker(tw, bw, names);
        return;
    case CMD_GET_INFO:
        ShowNameSheet(cmd, tw, bw, flags,
                      Localize("Get info for:", "Get Info for Other... sheet: prompt text"));
        return;
    default:
        return;
    }
}

void delete_confirmed(TransferWindow* tw, BookmarkWindow* bw, const std::set<int>& rows) {
    do_selection_command(CommandRequest(CMD_DELETE, tw).WithFlags(kConfirmedFlag), bw, rows, false);
}

void confirm_delete(TransferWindow* tw, short count, short kind, const char* name, std::function<void()> ok) {
    try {
        std::string message;
        if (count > 1)
            message = Localize("Are you sure you want to delete the selected items?",
                               "Confirm deleting multiple items");
        else if (kind == 2 || kind == kCodedFile)
            message = Format1("Are you sure you want to delete the file \"%1%\"?",
                              "Confirm deleting a file; %1% = name", name);
        else if (kind == kCodedFolder)
            message = Format1("Are you sure you want to delete the folder \"%1%\"?",
                              "Confirm deleting a folder; %1% = name", name);
        else {
            // This message's placeholder is the printf kind.
            message =
                Localize("Are you sure you want to delete \"%s\"?", "Confirm deleting an item; %s = name");
            const size_t placeholder = message.find("%s");
            if (placeholder != std::string::npos)
                message.replace(placeholder, 2, name);
        }
        GetSessionInterface().ShowConfirmAlertSheet(
            tw, message, boost::none, Localize("Delete", "Confirm deleting: delete button"),
            std::string(Localize("Cancel", "Confirm deleting: cancel button")), boost::none, std::move(ok),
            [] {});
    } catch (...) {
        LogCurrentException();
    }
}

void choose_edit_application(TransferWindow* tw, BookmarkWindow* bw, const std::set<int>& rows) {
    const UInt32 serial = tw ? tw->serial : 0;
    GetSessionInterface().ChooseApplicationSheet(
        SheetParent(tw, bw),
        Localize("Choose the application to edit with:",
                 "Navigation services dialog to pick one-off editing application: prompt"),
        [serial, bw, rows](const Utilities::ApplicationRef& application) {
            TransferWindow* window;
            if (WindowStillThere(serial, &window))
                edit_with_chosen_application(window, bw, rows, *application.GetFile().Get());
        },
        [] {});
}

void edit_with_chosen_application(TransferWindow* tw, BookmarkWindow* bw, const std::set<int>& rows,
                                  const FSRef& application) {
    do_selection_command(
        CommandRequest(CMD_EDIT, tw).WithFlags(kEditFlag).WithApp(Utilities::ApplicationRef(application)), bw,
        rows, false);
}

bool selection_is_nonempty(TransferWindow* tw) {
    UpdateSelectionState(tw);
    return tw->location.selection.non_empty;
}

bool selection_is_multiple(TransferWindow* tw) {
    UpdateSelectionState(tw);
    return tw->location.selection.several;
}

bool selection_has_folder(TransferWindow* tw) {
    UpdateSelectionState(tw);
    return tw->location.selection.has_folder;
}

bool indexes_include_folder(TransferWindow* tw, const std::set<int>& rows) {
    return ComputeSelectionState(tw, rows).has_folder;
}

bool index_set_has_several(const std::set<int>& rows) {
    return rows.size() > 1;
}

void update_security_status(TransferWindow* tw) {
    tw->location.webview_cache_on = true;
    tw->location.webview_cache_valid = false;
    try {
        UpdateToolbar(tw->mAnnex);
        const SecurityOptionsPtr options = Deprecated::SecurityOptionsForLegacyAuth(
            UInt8(tw->connection.auth_code), DataConnectionIsProtected(tw) ? 1 : 0);
        SetSecurityIcon(tw, IProtocol::ForLegacyAuthMethod(tw->connection.auth_code), options->GetAuthType(),
                        options->GetProtectionLevel());
    } catch (...) {
        LogCurrentException();
    }
    tw->location.webview_cache_on = false;
}
