/*
 * Takes a request for work, settles its location and security, has a window picked for it, and
 * either hands it to that window's queue or begins it at once. begin_command keeps the request in
 * the window and then takes one of three paths: start now, change folder first, or log in first.
 * The kept request is what carries the command across those waits, so it must be complete before a
 * folder change or login begins. begin_url_item_command joins the same three paths for an item
 * named by URL, after rewriting the kept request. The begin functions report some errors by
 * throwing, so do_command and run_queued_command catch around them.
 */
#include "Application/Engine/CommandEntry.h"

#include <algorithm>
#include <cstring>

#include <boost/current_function.hpp>
#include <boost/make_shared.hpp>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/CommandStart.h"
#include "Application/Engine/ConnectionSetUp.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/RemotePathSize.h"
#include "Application/TransferWindows/RemotePaths.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Platform/MemoryManager.h"
#include "Platform/MonotonicClock.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/GFTP.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Handle.h"
#include "Utilities/Keychain.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

constexpr size_t kFSRefSize = sizeof(FSRef);

// N is deduced from the array itself, so the limit of the copy follows the field's real size; a
// plain pointer does not compile here.
template <size_t N> void CopyField(char (&field)[N], const std::string& text) {
    copy_cstring(field, text.c_str(), N);
}

// The command waits for a folder change first: cur_name names the folder, and the change is made
// from the working folder when that is the login folder, else from the login folder. A path longer
// than cur_name holds fails the command: cut, it would name another folder.
void ChangeFolderFirst(TransferWindow* w, const std::string& path) {
    // The comparison is >= because the terminating zero needs a byte too: in a field of 256 bytes
    // a path of 255 would pass and one of 256 would fail.
    if (path.size() >= sizeof w->command.cur_name.name) {
        tprintf("The folder path of %zu bytes is longer than a window holds\n", path.size());
        // Told on the window whoever asked for the command.
        ScopedErrorHandler scope(w->error_handler);
        // The failure arises before anything is sent, so there is no server reply to pass on and
        // the window is not asked to disconnect.
        command_failed(w, kRemotePathTooLongError, nullptr, false, false);
        return;
    }
    CopyField(w->command.cur_name.name, path);
    w->command.cur_name.code = 1;
    // work_dir is compared only when work_dir_valid says it holds something; with an unknown
    // working folder the change is made from the login folder.
    set_quarn_state(w,
                    w->location.work_dir_valid && std::strcmp(w->location.work_dir, w->location.home_dir) == 0
                        ? CHANGING_DIR
                        : CHANGING_DIR_HOMEREL);
}

// A copy of the whole 80-byte references of the local items in one handle; none for none.
boost::shared_ptr<Utilities::Handle> CopyOfFiles(Handle files) {
    // Dividing and multiplying again drops an incomplete reference at the end: 170 bytes give 2 *
    // 80 = 160, and 79 bytes give 0, which counts as no items.
    const Size size = files ? Size(size_t(GetHandleSize(files)) / kFSRefSize * kFSRefSize) : 0;
    if (size == 0)
        return nullptr;
    return boost::make_shared<Utilities::Handle>(*files, size);
}

} // namespace

bool ftp_idle(TransferWindow* w) {
    if (w->serial == 0 || w->quarn_state != IDLE)
        return false;
    if (!w->connection.gftp)
        return false;
    bool gone = false;
    const DomainError result = w->connection.gftp->ftp_check_disconnected(&gone);
    // A pending result is not an error: the window still counts as connected unless gone was set.
    if (result && !result.IsPending()) {
        // The command is ended with its error before the disconnection, and with disconnect false,
        // because do_disconnect is called separately just below.
        command_failed(w, result, nullptr, false, false);
        log_step_failure(w, "ftp_idle", result);
        do_disconnect(w, 0, 0, false);
        return false;
    }
    if (gone) {
        do_disconnect(w, 0, 0, false);
        return false;
    }
    return true;
}

// The order matters: security is settled first because the window is chosen by it, and the window
// must be known before the request can be queued or begun. One try block around it all turns
// exceptions into the returned status.
OSStatus do_command(const CommandRequest& request, TransferWindow** out_tw) {
    const int cmd = request.cmd;
    TransferWindow* const tw = request.window;
    ItemAccessSpecConstOptionalPtr item = request.item;
    CodedFFnameList* const names_given = request.names;
    try {
        if (!item)
            return paramErr;
        boost::shared_ptr<RemoteItemSpec> location = item->GetLocation();

        UInt8 method = 0;
        UInt8 protect = 0;
        Deprecated::LegacyAuthForSecurityOptions(location->GetSecurityOptions(), method, protect);
        CodedFFname first;
        // The first case that applies decides the security: SFTP fixes it, then an existing
        // window's connection, then the legacy code of the first name. When none applies, the
        // values read from the location's own options stand.
        if (location->GetProtocol().IsSFTP()) {
            method = UInt8(LegacyAuthMethod::SSH);
            protect = 1;
        } else if (tw) {
            method = UInt8(tw->connection.auth_code);
            protect = DataConnectionIsProtected(tw) ? 1 : 0;
        } else if (names_given && names_given->Get(1, &first)) {
            method = first.authentication;
            protect = first.encrypt;
            // A copy: the caller's item is shared.
            auto copy = boost::make_shared<RemoteItemSpec>(*location);
            // The item is rebuilt around the changed copy, keeping its options, because the window
            // choice and the kept request below take item and not location.
            copy->SetSecurityOptions(Deprecated::SecurityOptionsForLegacyAuth(method, protect));
            location = copy;
            item = boost::make_shared<ItemAccessSpec>(location, item->GetOptions());
        }
        // Protocols are compared by address. A mismatch is asserted, and anything thrown on the
        // way is only logged, so the command goes on.
        try {
            if (&IProtocol::ForLegacyAuthMethod(method) != &location->GetProtocol())
                Assert("Deprecated::ProtocolFromAuthCode(auth) == item->GetProtocol()",
                       BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
        } catch (...) {
            LogCurrentException();
        }
        // Refused before a window is chosen, so that no window is opened for a command SFTP cannot
        // run.
        if (location->GetProtocol().IsSFTP() &&
            (cmd == CMD_QUOTE || cmd == CMD_SEARCH || cmd == CMD_ENCRYPTION))
            return paramErr;

        TransferWindow* chosen = nullptr;
        WindowForAccessSpec(*item, method, protect, tw, &chosen, request.new_window, request.queue,
                            (request.flags & kDoNotShowFlag) != 0);
        // Filled in before the later steps that can fail, so the caller learns the window even
        // when the start returns an error. The earlier returns leave out_tw untouched.
        if (out_tw)
            *out_tw = chosen;
        // When another window was chosen than the one named, it takes over that window's settings.
        // Without a named window it gets the method and protection settled above. When tw itself
        // was chosen, its own values stand.
        if (tw && tw != chosen) {
            CopyTransferWindowSettings(tw, chosen);
        } else if (!tw) {
            chosen->connection.auth_code = method;
            chosen->connection.encrypt = protect;
        }

        // The request travels on with its location as completed here.
        CommandRequest located = request;
        located.item = item;
        if (request.queue) {
            // The queue keeps the request with its own copies of the names and the local items
            // until the command begins.
            CommandRequest queued = located;
            queued.event = nullptr;
            const boost::shared_ptr<CodedFFnameList> names =
                names_given ? boost::make_shared<CodedFFnameList>(*names_given) : nullptr;
            const boost::shared_ptr<Utilities::Handle> files = CopyOfFiles(request.files);
            queued.names = names.get();
            queued.files = files ? files->Get() : nullptr;
            // queued holds plain pointers to the names and files, so the lambda also captures
            // their shared owners; without them the pointers would dangle once do_command returns.
            EnqueueCommand(chosen, [queued, names, files](TransferWindow* w, SInt32 slot) {
                run_queued_command(w, slot, queued);
            });
            // This says only that the command was queued; an exception when it later begins is
            // logged by run_queued_command.
            return noErr;
        }
        if (request.start_callback)
            request.start_callback(chosen);
        return begin_command(located, chosen);
    } catch (...) {
        return ErrorCodeFromCurrentException();
    }
}

void run_queued_command(TransferWindow* tw, SInt32 slot, const CommandRequest& request) {
    try {
        if (request.start_callback)
            request.start_callback(tw);
        if (tw->progress.status_ui)
            tw->progress.status_ui->BeginQueuedOperation(slot);
        begin_command(request, tw);
    } catch (...) {
        LogCurrentException();
    }
}

namespace {

// The window keeps the request until the command ends, with its own copies of the names (in the
// list it already has) and of the local items.
void KeepRequest(CommandRequest& kept, const CommandRequest& request) {
    // The list object is reused, so the window's names pointer stays the same from request to
    // request and is not null after this call.
    CodedFFnameList* names = kept.names ? kept.names : new CodedFFnameList;
    if (request.names)
        *names = *request.names;
    else
        names->Clear();
    Handle files = nullptr;
    // Release hands the new handle to the window. It is made before the old one is disposed, so a
    // request that refers to the window's own handle can still be copied.
    if (request.files)
        files = Utilities::Handle(*request.files, GetHandleSize(request.files)).Release();
    if (kept.files)
        DisposeHandle(kept.files);
    // The assignment overwrites both pointers with the caller's, so the window's own copies must
    // be put back after it.
    kept = request;
    kept.names = names;
    kept.files = files;
}

} // namespace

OSStatus begin_command(const CommandRequest& request, TransferWindow* tw) {
    // The request must have an item here; do_command has already refused one without.
    const boost::shared_ptr<const RemoteItemSpec> location = request.item->GetLocation();
    // kDoNotShowFlag outranks kBringToFrontFlag: with both set, the window is left as it is.
    if (!(request.flags & kDoNotShowFlag)) {
        if (request.flags & kBringToFrontFlag)
            BringTransferWindowToFront(tw->mAnnex);
        else
            ShowTransferWindow(tw->mAnnex);
    }
    if (tw->mAnnex) {
        // What a command downloaded and wrote is gathered over all its restarts (after a login, a
        // change of folder, an item named by URL) and told once at its end.
        tw->mAnnex->mDownloadedFiles.clear();
        tw->mAnnex->mUploadedItems.clear();
    }

    // The password stays in this buffer and the record only.
    std::string password = location->GetPassword().value_or(std::string());
    bool askPassword = false;
    // Read before do_disconnect below can change the state, because the choice of keepPassword
    // depends on what the window was on entry.
    const bool wasNotConnected = tw->quarn_state == NOT_CONNECTED;
    if (wasNotConnected && !location->GetUser().empty() && !location->GetPassword() &&
        !IsOneTimeTicketMethod(tw->connection.auth_code)) {
        askPassword = asks_password_first(password_missing_after_keyring(*location, &password),
                                          tw->connection.auth_code == SInt32(LegacyAuthMethod::SSH));
    }

    // Any state but these two, NOT_CONNECTED included, goes through do_disconnect. It runs before
    // KeepRequest, so it meets the window's old request and not the new one.
    if (tw->quarn_state != IDLE_DISC && tw->quarn_state != IDLE)
        do_disconnect(tw, 1, 0, false);

    KeepRequest(tw->command.request, request);
    tw->command.cmd_start_tick = TickCount();

    // When the server has closed the connection, ftp_idle disconnects the window and returns
    // false, and the kept request goes on below with a new login.
    if (ftp_idle(tw)) {
        if (tw->location.work_dir_valid &&
            RemotePathsEqualFromHome(tw, location->GetPath(), tw->location.work_dir))
            return do_command_now(tw);
        tprintf("work_dir_valid: %d work_dir: %s item.GetPath(): %s\n", tw->location.work_dir_valid ? 1 : 0,
                tw->location.work_dir, location->GetPath().c_str());
        ChangeFolderFirst(tw, location->GetPath());
        // A path too long to change to has already been reported by ChangeFolderFirst, so the
        // return value is the same in both cases.
        return noErr;
    }

    // A window that was connected keeps its password when the location names none.
    const bool keepPassword = !wasNotConnected && !location->GetPassword();
    const OSStatus status = prepare_connection(tw, *location, keepPassword ? nullptr : &password);
    std::fill(password.begin(), password.end(), '\0');
    if (status) {
        CloseTransferWindowNow(tw);
        ThrowOSError(OSError(status));
    }
    start_connecting(tw, askPassword, location->GetProtocol());
    return noErr;
}

OSStatus begin_url_item_command(int cmd, TransferWindow* tw) {
    CodedFFname first;
    if (!tw->command.request.names || !tw->command.request.names->Get(1, &first))
        ThrowOSError(OSError(paramErr));
    // The checks that can refuse the URL come before the kept request is changed, so a throw from
    // them leaves it as it was.
    const RemoteItemSpecPtr url = RemoteItemSpec::TryCreateFromURL(
        first.name, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
    if (!url)
        ThrowOSError(OSError(paramErr));
    const RemoteItemSpecPtr parent = url->GetParent();
    if (!parent)
        ThrowOSError(OSError(paramErr));

    // Protocol, host, port and user must all match. The same host on port 2121 instead of 21, or
    // under another user, needs a login of its own.
    const bool sameServer =
        &IProtocol::ForLegacyAuthMethod(tw->connection.auth_code) == &url->GetProtocol() &&
        url->GetHost() == tw->connection.hostname && url->GetPort() == tw->connection.port &&
        url->GetUser() == tw->connection.user;
    std::string password = parent->GetPassword().value_or(std::string());
    bool askPassword = false;
    if (!sameServer && !url->GetUser().empty() && !url->GetPassword() &&
        !IsOneTimeTicketMethod(tw->connection.auth_code)) {
        askPassword = password_missing_after_keyring(*url, &password) != MissingPassword::No;
    }

    // do_command_now cleared request.cmd when the command first started; it is set again so that
    // the restart finds a command to run.
    tw->command.request.cmd = cmd;
    // Item 1 keeps its other fields and only its name changes, from the full URL to its last part:
    // a URL ending in /pub/a.txt leaves a.txt, to be found in the folder /pub.
    CodedFFname named = first;
    CopyField(named.name, url->GetName());
    tw->command.request.names->Remove(1, &first);
    tw->command.request.names->Insert(1, named);

    if (sameServer) {
        if (tw->location.work_dir_valid &&
            RemotePathsEqualFromHome(tw, parent->GetPath(), tw->location.work_dir))
            return do_command_now(tw);
        char relative[kRemotePathSize] = {};
        RemotePathRelativeToHome(tw, tw->location.work_dir, relative);
        tprintf("cur_relpath: %s work_dir: %s parent.GetPath(): %s\n", relative, tw->location.work_dir,
                parent->GetPath().c_str());
        ChangeFolderFirst(tw, parent->GetPath());
        return noErr;
    }

    // Another server: the command survives the disconnection and runs after the new login.
    do_disconnect(tw, 1, 0, false);
    // Set again after the disconnection, so that the command is there for command_done whatever
    // do_disconnect did to the field.
    tw->command.request.cmd = cmd;
    free_dir_stack(tw);
    // A failure here throws and leaves the window open, unlike in begin_command, which closes it
    // first.
    if (const OSStatus status = prepare_connection(tw, *parent, &password))
        ThrowOSError(OSError(status));
    start_connecting(tw, askPassword, url->GetProtocol());
    return noErr;
}
