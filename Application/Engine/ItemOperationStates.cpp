#include "Application/Engine/StateRoutines.h"

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/CommandStart.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/RemoteFolderSteps.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Shortcuts/LegacyRecordBridges.h"
#include "Application/Shortcuts/LegacyURLRecord.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/CommandPart.h"
#include "Application/TransferWindows/ConnectionPart.h"
#include "Application/TransferWindows/LocationPart.h"
#include "Application/TransferWindows/PartnerPart.h"
#include "Application/TransferWindows/RecentFolders.h"
#include "Application/TransferWindows/RemotePaths.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Application/TransferWindows/TransferWindowListing.h"
#include "Platform/MonotonicClock.h"
#include "Protocols/CodedFFname.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTPErrors.h"
#include "Protocols/GFTP.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/MacTime.h"
#include "Utilities/Transcript.h"
#include "Utilities/UserAction.h"
#include "Utilities/utility.h"

namespace ItemOperationSteps {

constexpr UInt32 kSearchTicksPerStep = 15;
constexpr UInt32 kPermissionBits = 0xFFF;

void ShowItemName(const CommandPart& command, const ProgressPart& progress) {
    if (progress.status_ui)
        progress.status_ui->SetFilename(command.cur_name.name);
}

bool IsVMS(TransferWindow* w) {
    return GetServerType(w) == ServerType::VMS;
}

// The name is a path that leads out of the folder the window lists.
bool LeavesFolder(TransferWindow* w, const char* name) {
    return std::strchr(name, '/') || (IsVMS(w) && std::strchr(name, '['));
}

// The name an item is listed under: a VMS folder in its bracketed form.
std::string ListedName(TransferWindow* w, const CodedFFname& item, const std::string& name) {
    return IsVMS(w) && item.code == kCodedFolder ? VMSSubfolderSpec(name) : name;
}

// A typed name is the name of one item; other commands may name a path.
NameUse NewNameUse(const CommandPart& command) {
    return command.request.flags & kTypedNamesFlag ? NameUse::kTypedName : NameUse::kPath;
}

// The entry of a renamed item: the new name, the kind looked up again, the window's connection.
void Rename(TransferWindow* w, CodedFFname& entry, const char* new_name) {
    copy_cstring(entry.name, ListedName(w, entry, new_name).c_str(), sizeof entry.name);
    entry.ClearKind();
    entry.authentication = UInt8(w->connection.auth_code);
    entry.encrypt = w->connection.encrypt;
}

// DELETING_FILE and DELETING_DIR: one item per step; the first failure ends the command and leaves
// the items after it alone.
void DeleteStep(TransferWindow* w, PollStep&) {
    const bool folder = w->quarn_state == DELETING_DIR;
    const DomainError result = delete_current_item(w, folder);
    if (result.IsPending())
        return;
    if (result) {
        end_step_recoverable(w, folder ? "ftp_rmdir" : "ftp_delete", result);
        return;
    }
    forget_deleted_item(w);
    if (take_first_item(w))
        return;
    command_done(w, true);
}

// MAKING_DIR: the new folder is listed at once, unless its name puts it in another folder.
void MakeFolderStep(TransferWindow* w, PollStep&) {
    ShowItemName(w->command, w->progress);
    char name[sizeof w->command.cur_name.name];
    std::memcpy(name, w->command.cur_name.name, sizeof name);
    UInt32 permissions = 0;
    DomainError result = refuse_unsendable_name(w, name, NewNameUse(w->command));
    if (!result)
        result = w->connection.gftp->ftp_mkdir(name, &permissions);
    if (permissions >= kPermissionsKnown)
        w->command.cur_name.permissions = permissions;
    if (result.IsPending())
        return;
    if (result) {
        end_step_recoverable(w, "ftp_mkdir", result);
        return;
    }
    show_made_folder(w, true);
    command_done(w, true);
}

// A moved item that this window does not list came from the window it was dragged from: its row
// there goes.
void ClearDragSource(const CommandPart& command, const PartnerPart& partner) {
    TransferWindow* source = partner.source_window;
    if (!source)
        return;
    if (!IsValidTransferWindow(source)) {
        tprintf("clear_drag_source -- tw not found\n");
        return;
    }
    std::string leaf = command.cur_name.name;
    if (IsVMS(source)) {
        const std::string::size_type bracket = leaf.rfind(']');
        if (bracket != std::string::npos)
            leaf.erase(0, bracket + 1);
        leaf = ListedName(source, command.cur_name, leaf);
    } else {
        while (!leaf.empty() && (leaf.back() == '/' || leaf.back() == '\\'))
            leaf.pop_back();
        const std::string::size_type separator = leaf.find_last_of("/\\");
        if (separator != std::string::npos)
            leaf.erase(0, separator + 1);
    }
    const int index = source->location.file_list ? source->location.file_list->Find(leaf.c_str(), true) : -1;
    if (index > 0)
        RemoveCodedName(index, source);
    else
        tprintf("clear_drag_source %s not found\n", leaf.c_str());
}

// The listing after a rename of cur_name to new_name.
void ShowRenamedItem(TransferWindow* w) {
    const bool leaves = LeavesFolder(w, w->command.new_name);
    const std::string listed = ListedName(w, w->command.cur_name, w->command.cur_name.name);
    const int index = w->location.file_list ? w->location.file_list->Find(listed.c_str(), true) : -1;
    if (index > 0) {
        if (leaves) {
            RemoveCodedName(index, w);
            return;
        }
        CodedFFname entry;
        GetCodedName(index, &entry, w);
        Rename(w, entry, w->command.new_name);
        MoveCodedNameToSortedPlace(index, entry, true, w);
        return;
    }
    ClearDragSource(w->command, w->partner);
    if (leaves)
        return;
    CodedFFname entry = w->command.cur_name;
    Rename(w, entry, w->command.new_name);
    show_item_in_list(w, entry);
}

// RENAMING_FILE and MOVING_FILE: request.names holds the pairs (old name, new name) still to do.
void RenameStep(TransferWindow* w, PollStep&) {
    ShowItemName(w->command, w->progress);
    DomainError result = refuse_unsendable_name(w, w->command.cur_name.name);
    if (!result)
        result = refuse_unsendable_name(
            w, w->command.new_name, w->quarn_state == MOVING_FILE ? NameUse::kPath : NewNameUse(w->command));
    if (!result)
        result = w->connection.gftp->ftp_rename(w->command.cur_name.name, w->command.new_name);
    if (result.IsPending())
        return;
    if (result) {
        w->partner.source_window = nullptr;
        end_step_recoverable(w, "ftp_rename", result);
        return;
    }
    tprintf("ftp_rename(%s, %s)\n", w->command.cur_name.name, w->command.new_name);
    ForgetRecentFolder(w, w->command.cur_name.name);
    ShowRenamedItem(w);
    const bool move = w->quarn_state == MOVING_FILE;
    if (take_rename_pair(w)) {
        set_state_description(w, rename_failure_description(w, move));
        return;
    }
    w->partner.source_window = nullptr;
    command_done(w, true);
    run_success_callback(w);
}

// Whether the command's text begins with the word, in any letter case; with whole, the word must
// end there.
bool BeginsWith(const char* command, const char* word, bool whole = false) {
    const size_t length = std::strlen(word);
    if (strncasecmp(command, word, length) != 0)
        return false;
    return !whole || command[length] == 0 || std::isspace(static_cast<unsigned char>(command[length]));
}

// A raw command as error messages show it: the secret of PASS, ACCT and ADAT left out, as the
// transcript leaves it out.
std::string ShownCommand(const char* command) {
    const char* word = command + std::strspn(command, " \t");
    for (const char* secret : {"PASS", "ACCT", "ADAT"})
        if (BeginsWith(word, secret, true))
            return std::string(command, word + 4);
    return command;
}

// The raw command to send: what cur_name holds up to its first line end (CR, LF or CR LF). The
// lines after it go back to the front of request.names, each to be sent as a command of its own, so
// that no line reaches the server inside another command and each shows in the transcript as the
// command it is. Empty lines are dropped. False when no command is left.
bool NextCommandLine(TransferWindow* w) {
    for (;;) {
        char* text = w->command.cur_name.name;
        const size_t end = std::strcspn(text, "\r\n");
        if (text[end]) {
            size_t rest = end + 1;
            if (text[end] == '\r' && text[rest] == '\n')
                ++rest;
            if (text[rest]) {
                CodedFFname following;
                copy_cstring(following.name, text + rest, sizeof following.name);
                w->command.request.names->Insert(1, following);
            }
            text[end] = 0;
        }
        if (text[0])
            return true;
        if (!take_first_item(w))
            return false;
    }
}

// QUOTE_CMD: each item of the command, each line of an item, is one raw command.
void RawCommandStep(TransferWindow* w, PollStep& step) {
    if (!NextCommandLine(w)) {
        command_done(w, false);
        return;
    }
    const char* command = w->command.cur_name.name;
    set_state_description(w,
                          Format1("Quarn could not send the command \"%1%\"",
                                  "Raw command failure description; %1% = command", ShownCommand(command)));
    // This step's failure already speaks of this line.
    UserActionScope action(w->command_action);
    if ((!BeginsWith(command, "HELP") && !BeginsWith(command, "SITE") && !BeginsWith(command, "QUIT")) ||
        BeginsWith(command, "SITE CHMOD"))
        w->location.work_dir_valid = 0;
    if (BeginsWith(command, "USER "))
        w->connection.info_valid = 0;
    if (BeginsWith(command, "QUIT", true)) {
        const DomainError result = w->connection.gftp->ftp_quit();
        if (result.IsPending())
            return;
        if (result) {
            end_step_fatal(w, "ftp_quit", result);
            return;
        }
        answer_apple_event(w, kNoError);
        do_disconnect(w, 0, 0, false);
        return;
    }
    const DomainError result = w->connection.gftp->ftp_cmd(command, step.text);
    if (result.IsPending())
        return;
    if (result) {
        end_step_recoverable(w, "ftp_cmd/ftp_user", result);
        return;
    }
    if (take_first_item(w))
        return;
    command_done(w, false);
}

// The found items as shortcut records of this server, without the password.
void OpenSearchResults(TransferWindow* w) {
    char title[256];
    copy_cstring(title, (std::string(w->connection.hostname) + ":" + w->command.cur_name.name).c_str(),
                 sizeof title);
    CodedURLList records;
    CodedFFname item;
    for (int index = 1; w->command.request.names && w->command.request.names->Get(index, &item); ++index) {
        try {
            const ItemAccessSpecPtr spec = Deprecated::ItemAccessSpecForTransferWindowPath(
                w, JoinRemotePath(w->location.work_dir, item.name, GetServerType(w)),
                RemoteItemSpec::kOmitPassword, item.code == kCodedFolder, false);
            records.Append(Deprecated::CurlForItemAccessSpec(*spec, RemoteItemSpec::kOmitPassword));
        } catch (...) {
            LogCurrentException();
        }
    }
    GetSessionInterface().OpenShortcutListDocument(title, records);
}

// SITE_INDEX_CMD: the results of the search collect in request.names, at most 15 ticks of them a step.
// The protocol object hands out one result a call and an empty one at the end.
void SearchStep(TransferWindow* w, PollStep& step) {
    const UInt32 start = TickCount();
    DomainError result;
    bool found = false;
    for (;;) {
        step.text[0] = 0;
        result = w->connection.gftp->ftp_index(w->command.cur_name.name, step.text);
        found = step.text[0] && (!result || result.IsPending());
        if (found) {
            CodedFFname entry;
            copy_cstring(entry.name, step.text, sizeof entry.name);
            w->command.request.names->Append(entry);
        }
        if (!found || TicksBetween(start, TickCount()) >= kSearchTicksPerStep)
            break;
    }
    // After a result there may be more: the next step reads on.
    if (found || result.IsPending())
        return;
    if (result) {
        end_step_recoverable(w, "ftp_index", result);
        return;
    }
    OpenSearchResults(w);
    command_done(w, true);
}

// SETTING_PERMS: the permissions to set are in each item's permissions field.
void SetPermissionsStep(TransferWindow* w, PollStep&) {
    DomainError result = refuse_unsendable_name(w, w->command.cur_name.name);
    if (!result)
        result = w->connection.gftp->ftp_chmod(w->command.cur_name.name,
                                               w->command.cur_name.permissions & kPermissionBits);
    if (result.IsPending())
        return;
    if (result) {
        end_step_recoverable(w, "ftp_cmd/ftp_user", result);
        return;
    }
    if (w->location.file_list_valid && w->location.file_list) {
        const int index = w->location.file_list->Find(w->command.cur_name.name, true);
        if (index > 0) {
            const UInt32 permissions = w->command.cur_name.permissions | kPermissionsKnown;
            GetCodedName(index, &w->command.cur_name, w);
            w->command.cur_name.permissions = permissions;
            MoveCodedNameToSortedPlace(index, w->command.cur_name, true, w);
        }
    }
    if (take_first_item(w))
        return;
    command_done(w, false);
    run_success_callback(w);
}

} // namespace ItemOperationSteps
