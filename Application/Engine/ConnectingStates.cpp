/*
 * Takes a window's connection from the host lookup to a known working folder, as step routines of
 * a polled state machine. A routine makes a protocol call, returns with the state unchanged while
 * the result is pending, and otherwise picks the next state with set_quarn_state. The plain path
 * is ftp_resolve, ftp_open, ftp_info, then a folder change or ftp_pwd, after which command_done
 * ends the login; ticket logins put PBSZ, PROT and an optional test command before ftp_info.
 * Questions to the user park the window in a prompt state, and PromptStep turns the answer into
 * the state to go on with. Passwords travel through connection.password, command.cur_name.name and
 * step.text, so these are overwritten once used.
 */
#include "Application/Engine/StateRoutines.h"

#include <algorithm>
#include <cstring>

#include "Application/Engine/AcceptedCertificates.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/CommandStart.h"
#include "Application/Engine/ConnectionErrors.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Engine/RetryStates.h"
#include "Application/Engine/SessionEngine.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatus.h"
#include "Application/TransferWindows/CommandPart.h"
#include "Application/TransferWindows/ConnectionPart.h"
#include "Application/TransferWindows/LocationPart.h"
#include "Application/TransferWindows/RecentFolders.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Application/TransferWindows/TransferWindowTitles.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTPErrors.h"
#include "Protocols/GFTP.h"
#include "Protocols/SFTPErrors.h"
#include "Utilities/ErrorAlerts.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Preferences.h"
#include "Utilities/ProtocolErrors.h"
#include "Utilities/SHA256.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace ConnectingSteps {

// The FTP login's results that the engine answers itself.
constexpr DomainError kPasswordNeeded{2, -30022}; // the server wants a password that was not given
// The protection buffer size sent with PBSZ: the engine's transfer buffer.
constexpr unsigned long kTransferBufferSize = 131072;

// True for the two methods that log in with a ticket. They decide the route after ftp_open: the
// password is wiped and SENDING_PBSZ comes next, where other methods go straight to GETTING_INFO.
bool UsesTicketLogin(const ConnectionPart& connection) {
    return connection.auth_code == SInt32(LegacyAuthMethod::GSSAPI) ||
           connection.auth_code == SInt32(LegacyAuthMethod::Kerberos4);
}

void WipePassword(ConnectionPart& connection) {
    std::memset(connection.password, 0, sizeof connection.password);
}

// A secret into a field of the record: what the field held before goes, to its last byte.
template <size_t N> void CopySecret(char (&field)[N], const char* text) {
    // Clearing first matters when the new text is shorter: "abc" copied over "longpassword" would
    // end at its terminator and leave "password" in the bytes behind it. N is deduced from the
    // array, so a plain pointer does not compile here.
    std::memset(field, 0, N);
    copy_cstring(field, text, N);
}

// After login, or after the protection steps of a ticket login: the server's facts come next.
void AfterProtection(TransferWindow* w) {
    // The test command is sent only when the preference asks for it and the login used a ticket.
    // TestCommandStep then finds out whether the server still wants a PASS.
    set_quarn_state(w,
                    SendDummyPass.Get() && UsesTicketLogin(w->connection) ? SENDING_TEST_PWD : GETTING_INFO);
}

// The end of a login that cannot go on: the error with the server's reply, without a log line, and
// the connection closed.
void EndLogin(TransferWindow* w, const DomainError& result) {
    command_failed(w, result, protocol_reply_text(w), false, false);
    do_disconnect(w, 0, 0, false);
}

// The trust sheet for the certificate the server presented, answered through the window's serial.
void AskAboutCertificate(TransferWindow* w, const DomainError& error, const std::vector<UInt8>& certificate) {
    // The sheet is answered later, when the window may be gone, so the callbacks keep the serial
    // and look the window up again instead of holding w. The certificate is captured by value for
    // the same reason: the caller's vector ends with its step.
    const UInt32 serial = w->serial;
    reset_prompt(w);
    // Nothing is left to poll until the user answers; the sheet's callbacks carry the connection
    // on.
    w->poll_again = 0;
    set_quarn_state(w, CONNECTING_ASK_SSL_CERT_ERROR);
    CertificateQuestion question;
    question.error = error;
    question.certificate = certificate;
    // Tells the sheet whether a different certificate was trusted for this host and port before,
    // so the question can differ from that for a first contact.
    question.changed = trusted_certificate_changed(certificate, w->connection.hostname, w->connection.port);
    GetSessionInterface().ShowCertificateTrustSheet(
        w, question,
        [serial, certificate](bool always) {
            if (TransferWindow* window = TransferWindowFromSerial(serial))
                certificate_accept_continuation(window, certificate, always);
        },
        [serial] {
            if (TransferWindow* window = TransferWindowFromSerial(serial))
                certificate_cancel_continuation(window);
        });
}

// An open-folder command whose connection failed keeps its folder for the next login.
void KeepRequestedFolder(CommandPart& command, LocationPart& location) {
    // The tests run in order, and Remove takes the item out of the list into cur_name, so this
    // works once per command. Another command, a missing or empty list, or an empty name leaves
    // goto_path untouched.
    if (command.request.cmd != CMD_OPEN_FOLDER || !command.request.names ||
        !command.request.names->Remove(1, &command.cur_name) || !command.cur_name.name[0])
        return;
    const char* name = command.cur_name.name;
    // An absolute name replaces the stored folder, a relative one is joined to it. With goto_path
    // "/pub", the name "/etc" gives "/etc" and "docs" gives "/pub/docs".
    if (name[0] == '/' || !location.goto_path[0]) {
        copy_cstring(location.goto_path, name, sizeof location.goto_path);
        return;
    }
    // The index is valid because an empty goto_path has already returned above. With "/pub/" no
    // second slash is added.
    if (location.goto_path[std::strlen(location.goto_path) - 1] != '/')
        append_cstring(location.goto_path, "/", sizeof location.goto_path);
    append_cstring(location.goto_path, name, sizeof location.goto_path);
}

void ConnectingStep(TransferWindow* w, PollStep&) {
    w->location.upload_done_here = false;
    w->location.listing_done = 0;
    // Without a protocol object there is nothing to call, so the attempt ends as a parameter error
    // through the common failure state.
    if (!w->connection.gftp) {
        w->last_error = DomainError::MacOS(paramErr);
        set_quarn_state(w, CONNECTING_FAILED);
        return;
    }
    // Called again on later polls until the lookup is no longer pending. Failures are left in
    // last_error for ConnectingFailedStep to report.
    const DomainError result =
        w->connection.gftp->ftp_resolve(w->connection.hostname, LegacyAuthMethod(w->connection.auth_code),
                                        long(w->serial), &w->connection.messages_window);
    if (result.IsPending())
        return;
    if (result) {
        w->last_error = result;
        set_quarn_state(w, CONNECTING_FAILED);
        return;
    }
    // The certificates the user accepted for this host, or trusts for its port, are pinned for the
    // login.
    w->connection.gftp->ftp_set_accepted_certificates(
        accepted_certificate_digests(w->connection.hostname, w->connection.port));
    set_quarn_state(w, CONNECTING_CONTINUED);
}

void ConnectingContinuedStep(TransferWindow* w, PollStep&) {
    GFTP* object = w->connection.gftp;
    // The tests below sort the outcomes: questions to the user first, then success, then a pending
    // call, and last real failures. Whatever returns without a new state makes the next poll call
    // ftp_open again.
    const DomainError result =
        object->ftp_open(w->connection.hostname, w->connection.port, w->connection.user,
                         w->connection.password, LegacyAuthMethod(w->connection.auth_code),
                         w->connection.encrypt != 0, w->connection.validate_certs != 0);
    // PromptStep stores the answer in connection.password and returns to CONNECTING_CONTINUED, so
    // ftp_open is called again with it.
    if (result == kPasswordNeeded) {
        await_secure_text(w, w->connection.password, CONNECTING_ASK_SECURE_PASS);
        return;
    }
    if (result == kPasswordInClearError || result == kPasswordInClearToSecureServerError) {
        // Going on stays here: the next call of ftp_open goes on past the warning.
        if (security_alert(result, ""))
            CloseTransferWindowNow(w);
        return;
    }
    if (result.IsSSLCertificateError()) {
        const std::vector<UInt8> certificate = object->ftp_ssl_certificate();
        // One the object already took as pinned failed for another reason: the user is asked.
        const std::vector<std::vector<UInt8>> pinned =
            accepted_certificate_digests(w->connection.hostname, w->connection.port);
        // An empty certificate never counts as pinned, which also avoids looking up the digest of
        // nothing.
        const bool wasPinned = !certificate.empty() && std::find(pinned.begin(), pinned.end(),
                                                                 sha256_digest(certificate)) != pinned.end();
        // A certificate accepted earlier but not among the pinned digests is accepted again
        // without a question. The wasPinned test keeps one that fails although pinned from being
        // accepted silently over and over.
        if (certificate_is_accepted(certificate, w->connection.hostname) && !wasPinned) {
            // The continuation is entered from the same state as when the sheet calls it.
            set_quarn_state(w, CONNECTING_ASK_SSL_CERT_ERROR);
            certificate_accept_continuation(w, certificate);
            return;
        }
        AskAboutCertificate(w, result, certificate);
        return;
    }
    // Three results count as logged in: plain success, a server that also wants an account, and
    // one that refused to protect the data connection.
    if (!result || result == kFTPAccountRequiredError || result == kFTPDataProtectionRefusedError) {
        if (result == kFTPDataProtectionRefusedError) {
            // A true answer from security_alert means the user stops, and the window closes.
            // Otherwise encryption is switched off for this connection and the login goes on.
            if (security_alert(kServerCannotEncryptError, "")) {
                CloseTransferWindowNow(w);
                return;
            }
            w->connection.encrypt = 0;
        }
        // From here a ticket login no longer needs the password, so it does not stay in memory.
        if (UsesTicketLogin(w->connection))
            WipePassword(w->connection);
        // Cancelling the account prompt leads to the same state as the other branch, so the
        // account can be declined here.
        if (result == kFTPAccountRequiredError)
            await_account_text(w, CONNECTING_ASK_PASS);
        else
            set_quarn_state(w, UsesTicketLogin(w->connection) ? SENDING_PBSZ : GETTING_INFO);
        return;
    }
    if (result == kDataReceivedUnprotectedError) {
        EndLogin(w, result);
        return;
    }
    if (result.IsPending())
        return;
    // Must stay below the pending test: it removes the item from the command's list, which a mere
    // poll must not do.
    KeepRequestedFolder(w->command, w->location);
    if (w->connection.auth_code == SInt32(LegacyAuthMethod::SSH)) {
        // ssh's end can reach the object before the child's end reaches the relay: its last words
        // (a changed host key, authentication given up) are read here just as there, and the end
        // is told as the relay tells it.
        do_poll_connect_error(w, result == kSFTPNotRunning ? SFTP_CONNECTION_LOST_ERR : result);
        return;
    }
    w->last_error = result;
    set_quarn_state(w, CONNECTING_FAILED);
}

// Ends a failed attempt in one of two ways: during a retry it reconnects while the count is at
// most 2, so a count of 3 gives up; otherwise it reports last_error to the user.
void ConnectingFailedStep(TransferWindow* w, PollStep&) {
    const bool retrying = w->retry.retry_active;
    if (retrying && w->retry.retry_reconnect_count <= 2) {
        tprintf(
            "Error %d,%d attempting to reconnect to retry failed command, tw->retry_reconnect_count == %d, "
            "trying again\n",
            int(w->last_error.GetDomain()), int(w->last_error.GetCode()),
            int(w->retry.retry_reconnect_count));
        retry_reconnect(w);
        return;
    }
    // Read before the report, because w may no longer be valid afterwards and only the serial can
    // tell.
    const UInt32 serial = w->serial;
    if (!retrying)
        set_quarn_state(w, NOT_CONNECTED);
    command_failed(w, w->last_error, protocol_reply_text(w), true, false);
    // The report may have closed the window.
    if (retrying && TransferWindowFromSerial(serial) == w)
        do_disconnect(w, 0, 0, true);
}

// The prompt states: nothing until the answer is present; then cancelled or answered. The answer
// is taken out of the prompt at once, so that neither it nor a stale answer stays behind.
void PromptStep(TransferWindow* w, PollStep& step) {
    // Polling stops until an answer arrives.
    if (!w->ui_param.response.present) {
        w->poll_again = 0;
        return;
    }
    // The error and the text are both read before reset_prompt clears the prompt. step.text must
    // be at least as large as response.text, since the copy is bounded by the latter's size.
    const bool cancelled = w->ui_param.error != kNoError;
    char* answer = step.text;
    copy_cstring(answer, w->ui_param.response.text, sizeof w->ui_param.response.text);
    reset_prompt(w);
    switch (w->quarn_state) {
    case CONNECTING_ASK_SECURE_PASS:
    case CONNECTING_ASK_PASS_FIRST:
        if (cancelled) {
            end_current_transfer(w, kUserCanceledError);
            // Two states share this case: a cancelled first prompt closes the window, while one
            // raised during the login only disconnects it.
            if (w->quarn_state == CONNECTING_ASK_PASS_FIRST)
                CloseTransferWindowNow(w);
            else
                do_disconnect(w, 0, 0, false);
            break;
        }
        CopySecret(w->connection.password, answer);
        w->connection.ssh_password_sent = false;
        // The old state is read as an argument before set_quarn_state replaces it. A password
        // asked for first still needs the host lookup, so it starts at CONNECTING; one asked for
        // by ftp_open resumes there.
        set_quarn_state(w, w->quarn_state == CONNECTING_ASK_PASS_FIRST ? CONNECTING : CONNECTING_CONTINUED);
        break;
    case CONNECTING_ASK_PASS:
        if (cancelled) {
            set_quarn_state(w, UsesTicketLogin(w->connection) ? SENDING_PBSZ : GETTING_INFO);
            break;
        }
        // cur_name.name carries the account password to AccountStep, which sends it and clears the
        // field on success.
        CopySecret(w->command.cur_name.name, answer);
        set_quarn_state(w, SENDING_ACCT_PW);
        break;
    case CONNECTING_ASK_SSL_CERT_ERROR:
        if (cancelled) {
            end_current_transfer(w, kUserCanceledError);
            do_disconnect(w, 0, 0, false);
            break;
        }
        // Starting at CONNECTING rather than CONNECTING_CONTINUED makes ConnectingStep hand the
        // accepted digests to the protocol object again before ftp_open.
        set_quarn_state(w, CONNECTING);
        break;
    case GET_CHGING_DIR_ASK_PASS:
    case SENDING_DIR_ACCT_PW_ASK_PASS:
        if (cancelled) {
            // Without the account password the folder change is given up, and ftp_pwd finds out
            // where the server really is.
            set_quarn_state(w, GETTING_WD);
            break;
        }
        CopySecret(w->command.cur_name.name, answer);
        set_quarn_state(w, SENDING_DIR_ACCT_PW);
        break;
    default:
        break;
    }
    // Done on the cancelled paths too, so the shared step buffer does not keep an answer.
    std::memset(step.text, 0, sizeof step.text);
}

// Serves both account states. After login the server's facts come next; after a folder change the
// new working folder is read.
void AccountStep(TransferWindow* w, PollStep&) {
    const DomainError result = w->connection.gftp->ftp_account(w->command.cur_name.name);
    if (!result) {
        std::memset(w->command.cur_name.name, 0, sizeof w->command.cur_name.name); // the account password
        set_quarn_state(w, w->quarn_state == SENDING_ACCT_PW ? GETTING_INFO : GETTING_WD);
        return;
    }
    if (result == kFTPPasswordRefusedError) { // the account password
        command_failed(w, result, protocol_reply_text(w), false, false);
        await_account_text(w, SENDING_DIR_ACCT_PW_ASK_PASS);
        return;
    }
    if (!result.IsPending())
        end_step_fatal(w, "ftp_account", result);
}

// A raw command other than SITE CHMOD goes to the server right after login, before SYST.
bool SendsRawCommandFirst(const CommandPart& command) {
    if (command.request.cmd != CMD_QUOTE)
        return false;
    CodedFFname first;
    // A missing list or one without a first item counts as a raw command. Only the first 10
    // characters are compared, ignoring case, so "site chmod 644 a" gives false and waits for the
    // normal login steps.
    return !command.request.names || !command.request.names->Get(1, &first) ||
           compare_nocase_n(first.name, "SITE CHMOD", 10) != 0;
}

void InfoStep(TransferWindow* w, PollStep&) {
    if (SendsRawCommandFirst(w->command)) {
        w->connection.info_valid = 0;
        // On a non-zero status do_command_now has already ended the command, so only the report is
        // left to do.
        if (const OSStatus status = do_command_now(w))
            command_failed(w, DomainError::MacOS(status), nullptr, false, false);
        return;
    }
    const DomainError result =
        w->connection.gftp->ftp_info(w->location.home_dir, int(sizeof w->location.home_dir));
    if (result.IsPending())
        return;
    if (result) {
        end_step_fatal(w, "ftp_info", result);
        return;
    }
    w->connection.info_valid = 1;
    CacheServerFacts(w);
    // goto_path may hold a whole URL, which is cut down to its path. When no item can be made from
    // it, the text stays as it was.
    try {
        if (w->location.goto_path[0]) {
            const RemoteItemSpecPtr url = RemoteItemSpec::TryCreateFromURL(
                w->location.goto_path, Utilities::TextEncodingList(Utilities::encodingUTF8),
                SecurityOptionsOptionalPtr(), {});
            if (url)
                copy_cstring(w->location.goto_path, url->GetPath().c_str(), sizeof w->location.goto_path);
        }
    } catch (...) {
        // The login goes on with the folder as it was given.
    }
    // A retry takes precedence over a requested folder; with neither, the server is asked where
    // the login landed.
    if (w->retry.retry_active) {
        set_quarn_state(w, RETRY_CHANGING_DIR);
    } else if (w->location.goto_path[0]) {
        copy_cstring(w->command.cur_name.name, w->location.goto_path, sizeof w->command.cur_name.name);
        set_quarn_state(w, CHANGING_DIR);
    } else {
        set_quarn_state(w, GETTING_WD);
    }
}

void WorkingFolderStep(TransferWindow* w, PollStep& step) {
    DomainError result = w->connection.gftp->ftp_pwd(step.text, int(sizeof step.text));
    // The server is in a folder the window cannot name: the connection ends rather than go on
    // under another folder's name.
    if (!result)
        result = remote_folder_fits(step.text);
    // Must run before work_dir is overwritten below, as it compares the old folder with the new.
    // If work_dir is "/pub" and the server still answers "/pub" after trying to enter "a.txt", the
    // item is fetched as a file. "." is left out because entering it never changes the folder.
    if (w->last_state == GET_CHGING_DIR && !result && std::strcmp(step.text, w->location.work_dir) == 0 &&
        w->command.cur_name.code != 4 && std::strcmp(w->command.cur_name.name, ".") != 0) {
        // The folder did not change: the item is a file after all.
        set_quarn_state(w, GET_NO_CHNG_DIR);
        return;
    }
    // A server that cannot answer does not end the connection: work_dir becomes empty but is still
    // marked valid, and no recent folder is remembered. Other errors, including a path that does
    // not fit, are fatal.
    if (!result || result == kFTPReplyError || result == kSFTPBadReply) {
        invalidate_file_list(w);
        copy_cstring(w->location.work_dir, result ? "" : step.text, sizeof w->location.work_dir);
        w->location.work_dir_valid = 1;
        UpdateTransferWindowTitle(w);
        if (!result)
            RememberRecentFolder(w, w->location.work_dir);
        // The login is complete here, and a command that was waiting for it can now start.
        command_done(w, true);
        return;
    }
    if (!result.IsPending())
        end_step_fatal(w, "ftp_pwd", result);
}

void ProtectionBufferStep(TransferWindow* w, PollStep&) {
    const DomainError result = w->connection.gftp->ftp_pbsz(kTransferBufferSize);
    if (!result) {
        set_quarn_state(w, SENDING_PROT);
        return;
    }
    if (result == kServerCannotEncryptError) {
        // The user is asked only if encryption was wanted; otherwise nothing is lost and the login
        // goes on.
        if (!w->connection.encrypt) {
            tprintf("Server does not support encryption -- encryption will be disabled.\n");
            set_quarn_state(w, GETTING_INFO);
            return;
        }
        if (security_alert(kServerCannotEncryptError, "")) {
            CloseTransferWindowNow(w);
            return;
        }
        // With encryption off there is no protection level to set, so SENDING_PROT is skipped.
        w->connection.encrypt = 0;
        AfterProtection(w);
        return;
    }
    if (!result.IsPending())
        EndLogin(w, result);
}

void ProtectionLevelStep(TransferWindow* w, PollStep&) {
    // One setting drives both arguments, so they are switched on or off together.
    const DomainError result =
        w->connection.gftp->ftp_prot(w->connection.encrypt != 0, w->connection.encrypt != 0);
    if (!result)
        AfterProtection(w);
    else if (!result.IsPending())
        EndLogin(w, result);
}

void TestCommandStep(TransferWindow* w, PollStep& step) {
    const DomainError result = w->connection.gftp->ftp_cmd("PWD", step.text);
    if (result.IsPending())
        return;
    // A refused PWD is taken as a sign that the server still expects a password, so the dummy one
    // is sent; if PWD works, that step is skipped.
    set_quarn_state(w, result ? SENDING_DUMMY_PASSWORD : GETTING_INFO);
}

void DummyPasswordStep(TransferWindow* w, PollStep& step) {
    std::string command = "PASS " + DummyPassword.Get();
    const DomainError result = w->connection.gftp->ftp_cmd(command.c_str(), step.text);
    // The command text is rebuilt on each poll and overwritten right after the call, before the
    // result is looked at.
    std::fill(command.begin(), command.end(), '\0');
    if (!result)
        set_quarn_state(w, GETTING_INFO);
    else if (!result.IsPending()) {
        // The server's own words go into the report when there are any; an empty buffer is passed
        // as null.
        command_failed(w, result, step.text[0] ? step.text : nullptr, false, false);
        do_disconnect(w, 0, 0, false);
    }
}

// Serves the switching on and off of encryption on a connected window. A refusal is reported, but
// the command ends normally either way and this step does not disconnect.
void EncryptionStep(TransferWindow* w, PollStep&) {
    const bool on = w->quarn_state == ENABLING_ENCRYPTION;
    const DomainError result = w->connection.gftp->ftp_prot(on, on);
    if (result.IsPending())
        return;
    if (result)
        command_failed(w, result, nullptr, false, false);
    command_done(w, false);
}

} // namespace ConnectingSteps
