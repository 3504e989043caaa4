#include "Application/Engine/SSHPromptHandling.h"

#include <cstdio>
#include <functional>

#include "Application/Engine/ConnectionErrors.h"
#include "Application/Engine/ConnectionSetUp.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/SSHPromptHelper.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatus.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Platform/ProcessAncestry.h"
#include "Protocols/FTPErrors.h"
#include "Protocols/GFTP.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextPieces.h"
#include "Utilities/Transcript.h"

namespace {

using Utilities::TextBetween;
using Utilities::TextEndsWith;
using Utilities::TextStartsWith;

bool Contains(const std::string& text, const char* piece) {
    return text.find(piece) != std::string::npos;
}

void ReplaceFirst(std::string* text, const std::string& what, const std::string& with) {
    const size_t at = text->find(what);
    if (at != std::string::npos)
        text->replace(at, what.size(), with);
}

// The two ways ssh ends a yes-or-no host-key question: the older and today's.
const char* const kContinueQuestions[] = {
    "Are you sure you want to continue connecting (yes/no)? ",
    "Are you sure you want to continue connecting (yes/no/[fingerprint])? "};

bool EndsWithContinueQuestion(const std::string& text, size_t* questionStart) {
    for (const char* question : kContinueQuestions) {
        if (TextEndsWith(text, question)) {
            *questionStart = text.size() - std::string(question).size();
            return true;
        }
    }
    return false;
}

// The window that asked, while it still waits for the same ssh: a sheet answered after the
// attempt ended (or after a new one began) changes nothing of the window.
TransferWindow* WaitingWindow(UInt32 serial, int sshPid) {
    TransferWindow* w = TransferWindowFromSerial(serial);
    if (!w || w->quarn_state != CONNECTING_CONTINUED || !w->connection.gftp ||
        w->connection.gftp->ftp_child_pid() != sshPid)
        return nullptr;
    return w;
}

// The handlers of a request's answers; each holds its own copy of the sender.
struct Answers {
    MessageSender sender;
    UInt32 serial;
    int sshPid;

    std::function<void()> Yes() const {
        MessageSender reply = sender;
        return [reply]() mutable { reply.Send("yes"); };
    }
    SessionInterface::TextHandler TypedText() const {
        MessageSender reply = sender;
        return [reply](const std::string& text) mutable { reply.Send(text); };
    }
    std::function<void()> Empty() const {
        MessageSender reply = sender;
        return [reply]() mutable { reply.Send(std::string()); };
    }
    std::function<void()> DeclineHostKey() const {
        MessageSender reply = sender;
        const UInt32 serial_ = serial;
        const int pid = sshPid;
        return [reply, serial_, pid]() mutable {
            reply.Send("no");
            if (TransferWindow* w = WaitingWindow(serial_, pid))
                do_poll_connect_error(w, kUserCanceledError);
        };
    }
    std::function<void()> AcceptNewAddressKey(const AddressMismatchQuestion& question) const {
        MessageSender reply = sender;
        const UInt32 serial_ = serial;
        const int pid = sshPid;
        return [reply, serial_, pid, question]() mutable {
            if (TransferWindow* w = WaitingWindow(serial_, pid)) {
                w->connection.gftp->ftp_set_accept_host_key(true);
                // The key of the host's name was recorded already; nothing new was shown.
                w->connection.accepted_host_key_fingerprint.clear();
            }
            RemoveKnownHostKey(question.address, question.knownHostsFile, nullptr);
            reply.Send("yes");
        };
    }
    SessionInterface::TextHandler PasswordAnswered() const {
        MessageSender reply = sender;
        const UInt32 serial_ = serial;
        return [reply, serial_](const std::string& text) mutable {
            TransferWindow* w = TransferWindowFromSerial(serial_);
            if (w) {
                prompt_answered(w, text);
                w->connection.ssh_password_sent = true;
            }
            reply.Send(text);
        };
    }
    std::function<void()> PasswordCancelled() const {
        MessageSender reply = sender;
        const UInt32 serial_ = serial;
        const int pid = sshPid;
        return [reply, serial_, pid]() mutable {
            if (TransferWindow* w = TransferWindowFromSerial(serial_))
                prompt_cancelled(w);
            if (TransferWindow* w = WaitingWindow(serial_, pid))
                do_poll_connect_error(w, kUserCanceledError);
            reply.Send(std::string());
        };
    }
};

void AnswerPassword(TransferWindow* w, const Answers& answers) {
    if (!w->connection.ssh_password_sent) {
        w->connection.ssh_password_sent = true;
        MessageSender reply = answers.sender;
        reply.Send(std::string(w->connection.password));
        return;
    }
    if (w->connection.password[0] != 0) {
        // ssh asks again after the stored password: it was refused.
        do_poll_connect_error(w, kFTPPasswordRefusedError);
        MessageSender reply = answers.sender;
        reply.Send(std::string());
        return;
    }
    const ItemAccessSpecPtr server =
        Deprecated::ItemAccessSpecForTransferWindowServer(w, RemoteItemSpec::kOmitPassword, false);
    const RemoteItemSpecPtr location = server->GetLocation();
    ask_password(w, location->GetProtocol(), location->GetHost().c_str(), location->GetPort(),
                 location->GetUser().c_str(), "", answers.PasswordAnswered(), answers.PasswordCancelled());
}

void AnswerPassPhrase(TransferWindow* w, const std::string& prompt, const Answers& answers) {
    PasswordRequest request;
    request.initialText = "";
    request.tryKeychain = false;
    request.allowKeychain = false;
    request.encrypted = true;
    request.prompt = prompt;
    GetSessionInterface().AskForTransferWindowPassword(w, request, answers.TypedText(), answers.Empty());
}

std::string IdentityMessage(const std::string& host) {
    return Format1("Quarn can not verify the identity of server \"%1%\".",
                   "SFTP host identity alert message; %1% = host", host);
}

void AnswerUnknownHostKey(TransferWindow* w, const std::string& prompt, const Answers& answers) {
    std::fputs(prompt.c_str(), stderr);
    const boost::optional<UnknownHostKeyQuestion> key = ParseUnknownHostKeyQuestion(prompt);
    // The key the user accepted in a changed-key report, and only that key, is taken without a
    // second question.
    const bool acceptedAlready = w->connection.gftp && w->connection.gftp->ftp_accept_host_key() && key &&
                                 !w->connection.accepted_host_key_fingerprint.empty() &&
                                 key->fingerprint == w->connection.accepted_host_key_fingerprint;
    if (!AskAboutUnknownHosts.Get() || acceptedAlready) {
        MessageSender reply = answers.sender;
        reply.Send("yes");
        return;
    }
    if (!key) {
        ShowHostKeySheet(w, RewordUnknownHostKeyQuestion(prompt), boost::none, answers.Yes(),
                         answers.DeclineHostKey());
        return;
    }
    const std::string explanation =
        Format1("The host key for this server is unknown. You might be connecting to a server that is "
                "pretending to be \"%1%\", which could put your confidential information at risk.",
                "SFTP unknown host key alert explanation, first paragraph; %1% = host", key->host) +
        "\r\r" +
        Format2(
            "The %2% host key is %1%",
            "SFTP unknown host key alert explanation, second paragraph; %1% = fingerprint, %2% = key type",
            key->fingerprint, key->keyType) +
        "\r\r" +
        Format1("Would you like to always trust this host key when connecting to \"%1%\" and connect to the "
                "server now?",
                "SFTP unknown host key alert explanation, third paragraph; %1% = host", key->host);
    ShowHostKeySheet(w, IdentityMessage(key->host), explanation, answers.Yes(), answers.DeclineHostKey());
}

void AnswerAddressMismatch(TransferWindow* w, const std::string& prompt, const Answers& answers) {
    std::fputs(prompt.c_str(), stderr);
    const boost::optional<AddressMismatchQuestion> question = ParseAddressMismatchQuestion(prompt);
    if (!question) {
        std::string message = prompt;
        ReplaceFirst(&message, " (yes/no)", "");
        ShowHostKeySheet(w, message, boost::none, answers.Yes(), answers.DeclineHostKey());
        return;
    }
    const std::string explanation =
        Format2("The host key for this server doesn't match the host key previously used by the server at IP "
                "address %2%. You might be connecting to a server that is pretending to be \"%1%\", which "
                "could put your confidential information at risk.",
                "SFTP address mismatch alert explanation, first paragraph; %1% = host, %2% = address",
                question->host, question->address) +
        "\r\r" +
        Format1("Would you like to replace the host key for IP address %1% and connect to the server now?",
                "SFTP address mismatch alert explanation, second paragraph; %1% = address",
                question->address);
    ShowHostKeySheet(w, IdentityMessage(question->host), explanation, answers.AcceptNewAddressKey(*question),
                     answers.DeclineHostKey());
}

void AnswerOther(TransferWindow* w, const std::string& prompt, const Answers& answers) {
    tprintf("SSH prompt: %s\n", prompt.c_str());
    GetSessionInterface().RunTransferWindowNameSheet(w, "", prompt, answers.TypedText(), answers.Empty());
}

} // namespace

SSHPromptKind ClassifySSHPrompt(const std::string& prompt) {
    if (Contains(prompt, "assword:") || TextStartsWith(prompt, "Password for "))
        return SSHPromptKind::Password;
    if (Contains(prompt, "Enter passphrase for key") || Contains(prompt, "Enter PASSCODE"))
        return SSHPromptKind::PassPhrase;
    if (Contains(prompt, "The authenticity of host"))
        return SSHPromptKind::UnknownHostKey;
    if (Contains(prompt, "differs from the key for the IP address"))
        return SSHPromptKind::AddressMismatch;
    return SSHPromptKind::Other;
}

boost::optional<UnknownHostKeyQuestion> ParseUnknownHostKeyQuestion(const std::string& prompt) {
    // "The authenticity of host 'HOST (ADDRESS)' can't be established.\n" (or "...established\nbut
    // keys of different type are already known for this host.\n"), "TYPE key fingerprint is FP.\n",
    // in today's wording lines on the key's other names, then the question.
    const std::string start = "The authenticity of host '";
    size_t question = 0;
    if (!TextStartsWith(prompt, start) || !EndsWithContinueQuestion(prompt, &question))
        return boost::none;
    UnknownHostKeyQuestion key;
    size_t at = 0;
    std::string address;
    if (!TextBetween(prompt, &at, start, " (", &key.host) ||
        !TextBetween(prompt, &at, "", ")' can't be established", &address))
        return boost::none;
    const std::string fingerprintMark = " key fingerprint is ";
    const size_t mark = prompt.find(fingerprintMark, at);
    if (mark == std::string::npos || mark > question)
        return boost::none;
    const size_t lineStart = prompt.rfind('\n', mark);
    if (lineStart == std::string::npos || lineStart < at)
        return boost::none;
    key.keyType = prompt.substr(lineStart + 1, mark - lineStart - 1);
    at = mark;
    if (!TextBetween(prompt, &at, fingerprintMark, ".\n", &key.fingerprint) || at > question)
        return boost::none;
    if (key.host.empty() || key.keyType.empty() || key.fingerprint.empty())
        return boost::none;
    return key;
}

std::string RewordUnknownHostKeyQuestion(const std::string& prompt) {
    std::string message = prompt;
    ReplaceFirst(&message, " (yes/no/[fingerprint])", "");
    ReplaceFirst(&message, " (yes/no)", "");
    ReplaceFirst(&message, "Are you sure you want to continue connecting?",
                 "Are you sure you want to accept the host key, and continue connecting?");
    for (size_t at = message.find(".\n"); at != std::string::npos; at = message.find(".\n", at + 3))
        message.replace(at, 2, ".  ");
    return message;
}

boost::optional<AddressMismatchQuestion> ParseAddressMismatchQuestion(const std::string& prompt) {
    // "Warning: the TYPE host key for 'HOST' differs from the key for the IP address 'ADDRESS'\n"
    // "Offending key for IP in FILE:LINE\n" (and "Matching host key in FILE:LINE\n"), the question.
    const std::string end = "\nAre you sure you want to continue connecting (yes/no)? ";
    if (!TextStartsWith(prompt, "Warning: the ") || !TextEndsWith(prompt, end))
        return boost::none;
    AddressMismatchQuestion question;
    size_t at = 0;
    std::string type;
    std::string location;
    if (!TextBetween(prompt, &at, "Warning: the ", " host key for '", &type) ||
        !TextBetween(prompt, &at, "", "' differs from the key for the IP address '", &question.host) ||
        !TextBetween(prompt, &at, "", "'\nOffending key for IP in ", &question.address) ||
        !TextBetween(prompt, &at, "", "\n", &location))
        return boost::none;
    // FILE:LINE, the file's own name may hold colons.
    const size_t colon = location.rfind(':');
    if (colon != std::string::npos)
        question.knownHostsFile = location.substr(0, colon);
    if (type.empty() || question.host.empty() || question.address.empty())
        return boost::none;
    return question;
}

void handle_ssh_prompt(MessageSender& sender, const std::string& prompt, int sshPid) {
    // Only the askpass of the ssh it names may ask; anything else learns nothing, not even an
    // empty answer.
    if (!Platform::ProcessDescendsFrom(sender.PeerPid(), sshPid)) {
        sender.Drop();
        return;
    }
    TransferWindow* w = TransferWindowForSSHProcess(sshPid);
    if (!w || w->quarn_state != CONNECTING_CONTINUED) {
        sender.Send(std::string());
        return;
    }
    const Answers answers{sender, w->serial, sshPid};
    try {
        switch (ClassifySSHPrompt(prompt)) {
        case SSHPromptKind::Password:
            AnswerPassword(w, answers);
            break;
        case SSHPromptKind::PassPhrase:
            AnswerPassPhrase(w, prompt, answers);
            break;
        case SSHPromptKind::UnknownHostKey:
            AnswerUnknownHostKey(w, prompt, answers);
            break;
        case SSHPromptKind::AddressMismatch:
            AnswerAddressMismatch(w, prompt, answers);
            break;
        case SSHPromptKind::Other:
            AnswerOther(w, prompt, answers);
            break;
        }
    } catch (...) {
        // The handlers made so far go with their copies of the sender; the last one answers empty.
        LogCurrentException();
    }
}
