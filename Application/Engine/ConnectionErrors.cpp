#include "Application/Engine/ConnectionErrors.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <boost/current_function.hpp>

#include "Application/Engine/ProtocolObject.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatus.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Platform/RunLoop.h"
#include "Protocols/GFTP.h"
#include "Transports/CTask.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/TextPieces.h"
#include "Utilities/Transcript.h"

namespace {

constexpr DomainError kUnknownServerResponse{2, 24010};

std::string& KeygenPath() {
    static std::string path = "/usr/bin/ssh-keygen";
    return path;
}

// The frame that opens ssh's warning, up to where the two wordings part.
const std::string kFrame =
    std::string(59, '@') + "\r\n" + "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\r\n" +
    std::string(59, '@') + "\r\n" + "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\r\n" +
    "Someone could be eavesdropping on you right now (man-in-the-middle attack)!\r\n" +
    "It is also possible that ";

void ClearReplyText(TransferWindow* w) {
    if (w->connection.gftp)
        w->connection.gftp->reply_text[0] = 0;
}

void CancelHostKeyChange(UInt32 serial) {
    if (TransferWindow* w = TransferWindowFromSerial(serial)) {
        w->last_error = kUserCanceledError;
        set_quarn_state(w, CONNECTING_FAILED);
        WakeTransferWindow(w);
    }
}

void ReconnectAcceptingHostKey(UInt32 serial, const std::string& fingerprint) {
    TransferWindow* w = TransferWindowFromSerial(serial);
    if (!w)
        return;
    if (w->connection.gftp) {
        w->connection.gftp->ftp_close();
        w->connection.gftp->ftp_set_accept_host_key(true);
    }
    // Only the key the user was shown is taken.
    w->connection.accepted_host_key_fingerprint = fingerprint;
    set_quarn_state(w, CONNECTING);
    WakeTransferWindow(w);
}

void ShowChangedHostKeySheet(TransferWindow* w, const ChangedHostKey& key) {
    const std::string message = Format1("Quarn can not verify the identity of server \"%1%\".",
                                        "SFTP changed host key alert message; %1% = host", key.host);
    const std::string explanation =
        Format1("The host key for this server doesn't match the host key previously used by the same server. "
                "You might be connecting to a server that is pretending to be \"%1%\", which could put your "
                "confidential information at risk.",
                "SFTP changed host key alert explanation, first paragraph; %1% = host", key.host) +
        "\r\r" +
        Format2(
            "The new %2% host key is %1%",
            "SFTP changed host key alert explanation, second paragraph; %1% = fingerprint, %2% = key type",
            key.fingerprint, key.keyType) +
        "\r\r" +
        Format1("Would you like to replace the key for \"%1%\" and connect to the server now?",
                "SFTP changed host key alert explanation, third paragraph; %1% = host", key.host);
    const UInt32 serial = w->serial;
    ShowHostKeySheet(
        w, message, explanation,
        [serial, key] {
            RemoveKnownHostKey(key.host, key.knownHostsFile,
                               [serial, key] { ReconnectAcceptingHostKey(serial, key.fingerprint); });
        },
        [serial] { CancelHostKeyChange(serial); });
}

void EndWithChangedHostKey(TransferWindow* w, const std::string& text) {
    const boost::optional<ChangedHostKey> key = ParseChangedHostKeyWarning(text);
    ClearReplyText(w);
    if (!key) {
        w->last_error = kUnknownServerResponse;
        tprintf("Unknown server response: %s\n", text.c_str());
        set_quarn_state(w, CONNECTING_FAILED);
        return;
    }
    ShowChangedHostKeySheet(w, *key);
    w->last_error = kUserCanceledError;
    set_quarn_state(w, NOT_CONNECTED);
}

} // namespace

boost::optional<ChangedHostKey> ParseChangedHostKeyWarning(const std::string& text) {
    const size_t frame = text.find(kFrame);
    if (frame == std::string::npos)
        return boost::none;
    size_t at = frame + kFrame.size();
    ChangedHostKey key;
    std::string ignored;
    if (!Utilities::TextBetween(text, &at, "host key has just been changed.\r\n", "The fingerprint for the ",
                                &ignored) ||
        !Utilities::TextBetween(text, &at, "", " key sent by the remote host is\n", &key.keyType) ||
        !Utilities::TextBetween(text, &at, "", ".\r\nPlease contact your system administrator.\r\n",
                                &key.fingerprint) ||
        !Utilities::TextBetween(text, &at, "Add correct host key in ", " to get rid of this message.\r\n",
                                &key.knownHostsFile))
        return boost::none;
    // ssh cuts that file's path at 100 bytes; the "Offending ... key in FILE:LINE" line after it
    // names the file whole, the same one when it starts with the cut path.
    const size_t kCutPath = 100;
    std::string offending;
    size_t offendingAt = at;
    if (key.knownHostsFile.size() == kCutPath &&
        Utilities::TextBetween(text, &offendingAt, "Offending ", "\r\n", &offending)) {
        const size_t in = offending.find("key in ");
        const size_t colon = offending.rfind(':');
        if (in != std::string::npos && colon != std::string::npos && colon > in &&
            offending.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
            const std::string file = offending.substr(in + 7, colon - in - 7);
            if (file.compare(0, kCutPath, key.knownHostsFile) == 0)
                key.knownHostsFile = file;
        }
    }
    // "RSA host key for HOST has changed" (older) or "Host key for HOST has changed".
    const std::string end = " has changed and you have requested strict checking.";
    size_t tail = at;
    std::string hostLine;
    if (!Utilities::TextBetween(text, &tail, "\r\n", end, &hostLine))
        return boost::none;
    // The last line before the end marker names the host.
    const size_t lineStart = text.rfind('\n', text.find(end, at));
    const std::string line = text.substr(lineStart + 1, text.find(end, at) - lineStart - 1);
    const std::string hostMark = "ost key for ";
    const size_t mark = line.find(hostMark);
    if (mark == std::string::npos || mark == 0 || (line[mark - 1] != 'h' && line[mark - 1] != 'H'))
        return boost::none;
    key.host = line.substr(mark + hostMark.size());
    if (key.keyType.empty() || key.fingerprint.empty() || key.host.empty())
        return boost::none;
    return key;
}

void RemoveKnownHostKey(const std::string& name, const std::string& knownHostsFile,
                        std::function<void()> completion) {
    struct Removal {
        CTask task;
        std::function<void()> completion;
    };
    auto* removal = new Removal;
    removal->completion = std::move(completion);
    std::vector<std::string> words = {KeygenPath()};
    if (!knownHostsFile.empty()) {
        words.push_back("-f");
        words.push_back(knownHostsFile);
    }
    words.push_back("-R");
    words.push_back(name);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    removal->task.SetPath(KeygenPath().c_str());
    removal->task.SetArguments(argv.data());
    removal->task.SetRefCon(removal);
    removal->task.SetStdoutCallback([](CTask*, const void*, long, void*) {});
    removal->task.SetStderrCallback([](CTask*, const void*, long, void*) {});
    removal->task.SetEndCallback([](CTask*, void* refcon) {
        auto* ended = static_cast<Removal*>(refcon);
        // The task goes once the run loop has left its callback.
        Platform::RunLoop::Current().Post([ended] {
            if (ended->completion)
                ended->completion();
            delete ended;
        });
    });
    if (const DomainError started = removal->task.Start()) {
        tprintf("ssh-keygen -R could not be started: %d,%d\n", int(started.GetDomain()),
                int(started.GetCode()));
        std::function<void()> done = std::move(removal->completion);
        delete removal;
        if (done)
            done();
    }
}

void ShowHostKeySheet(TransferWindow* w, const std::string& message,
                      const boost::optional<std::string>& explanation, std::function<void()> ok,
                      std::function<void()> cancel) {
    GetSessionInterface().ShowConfirmAlertSheet(
        w, message, explanation, Localize("Connect", "SFTP host key alert OK button"),
        Localize("Cancel", "SFTP host key alert Cancel button"), std::string("Messages:SFTPHostIdentity"),
        std::move(ok), std::move(cancel));
}

void SetSSHKeygenPath(const std::string& path) {
    KeygenPath() = path.empty() ? "/usr/bin/ssh-keygen" : path;
}

void do_poll_connect_error(TransferWindow* w, const DomainError& error) {
    switch (w->quarn_state) {
    case CONNECTING:
    case CONNECTING_CONTINUED:
    case GETTING_INFO:
    case CONNECTING_ASK_SECURE_PASS:
    case CONNECTING_ASK_PASS:
    case CONNECTING_ASK_PASS_FIRST:
    case CONNECTING_ASK_SSL_CERT_ERROR:
        break;
    default:
        // Reported and logged; the attempt still ends.
        try {
            Assert("connecting state", BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
        } catch (...) {
            LogCurrentException();
        }
        break;
    }
    std::string text;
    if (w->connection.gftp) {
        const char* reply = w->connection.gftp->ftp_reply_text();
        if (reply && *reply) {
            std::fputs(reply, stderr);
            text = reply;
        }
    }
    if (text.find("REMOTE HOST IDENTIFICATION HAS CHANGED") != std::string::npos) {
        EndWithChangedHostKey(w, text);
        return;
    }
    if (w->connection.ssh_password_sent && w->connection.password[0] == 0 &&
        text.find("Too many authentication failures") != std::string::npos) {
        // ssh gave up before asking: the next attempt's question goes to the user.
        create_protocol_object(w);
        set_quarn_state(w, CONNECTING);
        return;
    }
    w->last_error = error;
    set_quarn_state(w, CONNECTING_FAILED);
}
