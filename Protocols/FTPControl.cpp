// The FTP control channel: commands sent as one line each (CR, LF and NUL refused, the line shown
// in the transcript, where the arguments of PASS, ACCT and ADAT are masked), and replies read and
// gathered, single- or multi-line, preliminary ones read past when the final one is awaited, long
// server messages shown in the server messages window.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "Platform/MonotonicClock.h"
#include "Protocols/FTP.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/RemoteNames.h"
#include "Utilities/TextConversions.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

constexpr size_t kLineSize = 4096;
// Whether the line holds a CR, LF or NUL, which would end or cut a command line.
bool HoldsForbiddenInCommands(const std::string& line) {
    return std::memchr(line.data(), '\r', line.size()) || std::memchr(line.data(), '\n', line.size()) ||
           std::memchr(line.data(), '\0', line.size());
}

// Whether a line is the form of MDTM that sets a time ("MDTM 20260102030405 name"), whose replies
// differ from a query's.
bool sets_time(const std::string& line) {
    return line.compare(0, 5, "MDTM ") == 0 && line.size() > 20 && line[19] == ' ' &&
           std::all_of(line.begin() + 5, line.begin() + 19, [](char c) { return isdigit(UInt8(c)); });
}

// The check of each command's reply; commands not named are not checked.
struct CheckRow {
    const char* command;
    FTP::ReplyCheck check;
};
constexpr CheckRow kReplyChecks[] = {
    {"MDTM", FTP::ReplyCheck::Size},     {"SIZE", FTP::ReplyCheck::Size},
    {"PASV", FTP::ReplyCheck::Passive},  {"EPSV", FTP::ReplyCheck::Passive},
    {"PORT", FTP::ReplyCheck::Success},  {"EPRT", FTP::ReplyCheck::Success},
    {"PWD", FTP::ReplyCheck::Folder},    {"XPWD", FTP::ReplyCheck::Folder},
    {"CWD", FTP::ReplyCheck::Success},   {"XCWD", FTP::ReplyCheck::Success},
    {"CDUP", FTP::ReplyCheck::Success},  {"XCUP", FTP::ReplyCheck::Success},
    {"MKD", FTP::ReplyCheck::Made},      {"XMKD", FTP::ReplyCheck::Made},
    {"RMD", FTP::ReplyCheck::Success},   {"XRMD", FTP::ReplyCheck::Success},
    {"DELE", FTP::ReplyCheck::Success},  {"RNTO", FTP::ReplyCheck::Success},
    {"RNFR", FTP::ReplyCheck::Pending},  {"REST", FTP::ReplyCheck::Pending},
    {"MFMT", FTP::ReplyCheck::Success},  {"TYPE", FTP::ReplyCheck::Success},
    {"NOOP", FTP::ReplyCheck::Success},  {"MLST", FTP::ReplyCheck::Facts},
    {"RETR", FTP::ReplyCheck::Transfer}, {"STOR", FTP::ReplyCheck::Transfer},
    {"STOU", FTP::ReplyCheck::Transfer}, {"APPE", FTP::ReplyCheck::Transfer},
    {"LIST", FTP::ReplyCheck::Transfer}, {"NLST", FTP::ReplyCheck::Transfer},
    {"MLSD", FTP::ReplyCheck::Transfer},
};

// The last part of a path ('/' or '\\' apart), without a separator at its end.
std::string last_part(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
        path.pop_back();
    const std::string::size_type at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(UInt8(x)) == std::tolower(UInt8(y));
           });
}

// Whether an MLST reply's text (its first line, then the facts line) names the item asked for: the
// name after the facts, as the server gives it (often a whole path), ends in the item's name.
bool facts_name(const char* text, const std::string& item) {
    const char* const second = std::strpbrk(text, "\r\n");
    if (!second)
        return false;
    std::string line(second + std::strspn(second, "\r\n"));
    line = line.substr(0, line.find_first_of("\r\n"));
    line.erase(0, line.find_first_not_of(' '));
    const std::string::size_type space = line.find(' ');
    if (line.empty() || space == std::string::npos)
        return false;
    // The folder itself, asked as "." or "/", may be named in any form.
    const std::string asked = last_part(item);
    if (asked.empty() || asked == "." || asked == ".." || asked == "/")
        return true;
    return same_name(last_part(line.substr(space + 1)), asked);
}

void append_reply_text(char* reply_text, const char* text, bool new_line) {
    if (new_line)
        append_cstring(reply_text, "\n", kLineSize);
    append_cstring(reply_text, text, kLineSize);
}

} // namespace

bool is_reply_code_line(const std::string& line) {
    return line.size() >= 4 && line[0] >= '1' && line[0] <= '5' && isdigit(UInt8(line[1])) &&
           isdigit(UInt8(line[2])) && (line[3] == '-' || line[3] == ' ');
}

DomainError FTP::refuse_argument() {
    tprintf("The command was not sent: its argument holds a line end or a NUL character.\n");
    return kCommandArgumentError;
}

DomainError FTP::refuse_length() {
    tprintf("The command was not sent: it is longer than a command line may be.\n");
    return kTextTooLongError;
}

DomainError FTP::send_line(const std::string& line, const std::string& shown) {
    reply_text[0] = 0;
    if (HoldsForbiddenInCommands(line))
        return refuse_argument();
    command_lines.Sent(shown);
    if (!con_conn) {
        command_lines.WriteHeld();
        return kFTPConnectionClosedError;
    }
    const DomainError result = con_conn->Putline(line.c_str());
    if (result) {
        command_lines.WriteHeld();
        tprintf("send_cmd():con_conn->Putline() returns %d,%d\n", int(result.GetDomain()),
                int(result.GetCode()));
        return con_conn->Disconnected() ? kFTPConnectionClosedError : result;
    }
    // Sent ahead: behind replies still due (an interruption or a farewell is not).
    const std::string word = line.substr(0, line.find(' '));
    if (word == "PASV" || word == "EPSV" || word == "PORT" || word == "EPRT") {
        // The server's passive port of a reply that came ahead is given up for this one.
        ++data_set_ups_sent;
        connection_shown.passive_ahead.in = false;
    }
    DueReply due = reply_check_of(line);
    due.ahead = !replies_due.empty() && word != "ABOR" && word != "QUIT";
    replies_due.push_back(std::move(due));
    last_control_tick = TickCount();
    return kNoError;
}

FTP::DueReply FTP::reply_check_of(const std::string& line) const {
    DueReply due;
    due.command = line.substr(0, line.find(' '));
    if (sets_time(line) || line.compare(0, 11, "SITE UTIME ") == 0) {
        due.check = ReplyCheck::Success;
        return due;
    }
    for (const CheckRow& row : kReplyChecks)
        if (due.command == row.command)
            due.check = row.check;
    if (due.check == ReplyCheck::Facts && line.size() > 5) {
        try {
            due.item = RemoteNameFromBytes(line.substr(5), Utilities::TextEncoding(wire_encoding()));
        } catch (...) {
            due.check = ReplyCheck::None; // a name that no reply can show as it was sent
        }
    }
    return due;
}

FTP::DueReply FTP::final_reply_came() {
    DueReply due;
    if (!replies_due.empty()) {
        due = std::move(replies_due.front());
        replies_due.pop_front();
    }
    command_lines.Answered();
    // The replies behind the transfer come next: they are ahead now.
    if (!replies_due.empty() && replies_due.front().behind)
        for (DueReply& reply : replies_due)
            reply.behind = false;
    return due;
}

void FTP::dialogue_begins() {
    drop_asked_ahead();
    replies_due.emplace_back(); // the greeting
}

SInt16 FTP::replies_outstanding() const {
    return SInt16(replies_due.size());
}

size_t FTP::replies_ahead() const {
    const auto ahead = [](const DueReply& due) { return !due.handler.empty() && !due.behind; };
    return size_t(std::find_if_not(replies_due.begin(), replies_due.end(), ahead) - replies_due.begin());
}

size_t FTP::replies_behind() const {
    return size_t(std::count_if(replies_due.begin(), replies_due.end(),
                                [](const DueReply& due) { return due.behind; }));
}

void FTP::leave_reply(boost::function<void()> handler, bool behind) {
    if (replies_due.empty())
        return; // nothing was sent
    DueReply& sent = replies_due.back();
    sent.behind = behind && (replies_behind() != 0 || replies_due.size() > 1);
    sent.handler = std::move(handler);
}

void FTP::abort_answered() {
    replies_due.erase(std::remove_if(replies_due.begin(), replies_due.end(),
                                     [](const DueReply& due) { return due.handler.empty(); }),
                      replies_due.end());
}

DomainError FTP::replies_out_of_step(const char* command) {
    tprintf("The reply %d cannot answer %s: the server's replies are out of step with the commands, "
            "and the connection is closed.\n",
            int(reply_code), command && *command ? command : "any command sent");
    send_one_at_a_time();
    ftp_close();
    return kFTPConnectionClosedError;
}

DomainError FTP::reply_missing(const char* command) {
    tprintf("No reply to %s came, sent ahead of the reply before it: the connection is closed.\n", command);
    send_one_at_a_time();
    ftp_close();
    return kFTPConnectionClosedError;
}

bool FTP::reply_answers(const DueReply& due, SInt16 code, const char* text, bool commands_behind) {
    // Refusals and the server closing answer any command.
    if (code >= 400)
        return true;
    switch (due.check) {
    case ReplyCheck::None:
        return true;
    case ReplyCheck::Success:
        return code / 100 == 2;
    case ReplyCheck::Size:
        return code == 213;
    case ReplyCheck::Passive:
        // A passive reply of the other form is a malformed answer, refused as such.
        return code == 227 || code == 229;
    case ReplyCheck::Folder:
        return code == 257 || code == 251;
    case ReplyCheck::Made:
        return code == 257;
    case ReplyCheck::Facts:
        return code == 250 && facts_name(text, due.item);
    case ReplyCheck::Pending:
        return code == 350;
    case ReplyCheck::Transfer:
        // A transfer ends in 226 or 250 (200, 225 from some): with commands behind it, a 213 or
        // a 227 answers one of them.
        return !commands_behind || code / 100 != 2 || code == 200 || code == 225 || code == 226 ||
               code == 250;
    }
    return true;
}

DomainError FTP::send_cmd(const char* line) {
    return send_line(std::string(line, strnlen(line, kLineSize - 1)), std::string());
}

DomainError FTP::prepare_data_command(const char* command, const char* argument, char* out) {
    try {
        std::string line(command);
        if (argument) {
            if (std::strpbrk(argument, "\r\n"))
                return refuse_argument();
            line += RemoteNameToBytes(argument, Utilities::TextEncoding(wire_encoding()));
        }
        if (HoldsForbiddenInCommands(line))
            return refuse_argument();
        // A path cut to fit would name another item: refused rather than cut.
        if (line.size() >= kLineSize)
            return refuse_length();
        std::memcpy(out, line.c_str(), line.size() + 1);
        return kNoError;
    } catch (const Utilities::TextEncodingError&) {
        tprintf("The command was not sent: its argument cannot be written in the server's encoding.\n");
        return DomainErrorFromCurrentException();
    } catch (...) {
        return DomainErrorFromCurrentException();
    }
}

DomainError FTP::send_cmd_converted(const char* command, const char* argument) {
    if (argument && std::strpbrk(argument, "\r\n")) {
        reply_text[0] = 0;
        return refuse_argument();
    }
    char line[kLineSize];
    if (const DomainError result = prepare_data_command(command, argument, line)) {
        reply_text[0] = 0;
        return result;
    }
    // Shown once it is sure to go out as it stands.
    return send_line(line, std::string(command) + (argument ? DisplayedRemoteName(argument) : "") + "\n");
}

DomainError FTP::send_cmd_text(const char* command, const char* argument) {
    std::string line(command);
    if (argument)
        line += argument;
    if (HoldsForbiddenInCommands(line)) {
        reply_text[0] = 0;
        return refuse_argument();
    }
    if (line.size() >= kLineSize) {
        reply_text[0] = 0;
        return refuse_length();
    }
    return send_line(line, line + "\n");
}

DomainError FTP::await_reply(bool show_messages) {
    for (;;) {
        const DomainError result = get_reply(show_messages);
        if (result == kNoLineYetError)
            return kPending;
        if (result)
            return result;
        if (reply_code / 100 != 1)
            return kNoError;
    }
}

namespace {

Utilities::TextWindowCloseAction& MessagesWindowCloseAction() {
    static Utilities::TextWindowCloseAction action;
    return action;
}

} // namespace

void SetServerMessagesWindowCloseAction(Utilities::TextWindowCloseAction action) {
    MessagesWindowCloseAction() = std::move(action);
}

void FTP::show_message_line(const std::string& line, bool last_of_reply) {
    try {
        if (!*messages_window) {
            const std::string title =
                LocalizedFormat(Unlocalized("%1% messages", "Server messages window name, %1% is hostname"),
                                host)
                    .str();
            *messages_window = Utilities::TextWindowRef(title.c_str(), TextWindowPosition.Get(), true, false);
            (*messages_window)->SetCloseAction(MessagesWindowCloseAction());
        }
        Utilities::TextWindowRef& window = **messages_window;
        window.SetVisible(true);
        std::string text = line + "\r";
        if (last_of_reply)
            text += "\r";
        window.Append(text.data(), text.size());
        window.ScrollToEnd();
    } catch (...) {
        LogCurrentException();
    }
}

DomainError FTP::finish_replies_ahead() {
    while (replies_ahead() != 0) {
        DueReply answered;
        const DomainError result = read_reply(true, &answered);
        if (result == kNoLineYetError)
            return kPending;
        if (result)
            return result;
        if (reply_code / 100 != 1 && !answered.handler.empty())
            answered.handler();
    }
    return kNoError;
}

DomainError FTP::get_reply(bool show_messages) {
    DomainError result = finish_replies_ahead();
    if (result.IsPending())
        result = kNoLineYetError;
    else if (!result)
        result = read_reply(show_messages);
    return result == kNoLineYetError ? reply_overdue() : result;
}

DomainError FTP::reply_overdue() {
    // The login reads past a probe's late reply, and bounds its own waits.
    if (replies_due.empty() || !replies_due.front().ahead || !steps.user.AtStart())
        return kNoLineYetError;
    const UInt32 now = TickCount();
    if (TicksBetween(last_control_tick, now) >= kMissingReplyTicks) {
        const std::string command = replies_due.front().command;
        return reply_missing(command.empty() ? "a command" : command.c_str());
    }
    notify_at(last_control_tick + kMissingReplyTicks);
    return kNoLineYetError;
}

DomainError FTP::read_reply(bool show_messages, DueReply* answered) {
    if (!con_conn)
        return kFTPConnectionClosedError;
    for (;;) {
        const bool gone = con_conn->Disconnected();
        // Inside a multi-line reply the line goes after the text already gathered, when a whole
        // line of the line stream still fits there; else at the start.
        size_t used = multiline_digit ? strnlen(line_buffer, kLineSize - 1) : 0;
        if (kLineSize - used < size_t(CLineStream::kBufferSize) + 1)
            used = 0;
        char* const raw = line_buffer + used;
        DomainError result = con_conn->Getline(raw, int(kLineSize - used));
        if (result == kLineCutError) {
            tprintf("get_reply(): a reply line too long for its buffer was cut\n");
            result = kNoError;
        }
        if (result == kNoLineYetError && gone) {
            const DomainError stream = con_conn->Result();
            if (stream) {
                tprintf("get_reply():con_conn->Result() returns %d,%d\n", int(stream.GetDomain()),
                        int(stream.GetCode()));
                return stream;
            }
            return kFTPConnectionClosedError;
        }
        if (result) {
            if (result != kNoLineYetError)
                tprintf("get_reply():con_conn->Getline() returns %d,%d\n", int(result.GetDomain()),
                        int(result.GetCode()));
            if (gone && result != kNoLineYetError && !result.IsSSLCertificateError())
                return kFTPConnectionClosedError;
            return result;
        }

        last_control_tick = TickCount();
        std::string line;
        if (const DomainError error = decode_reply_line(raw, &line))
            return error;

        const bool code_line = is_reply_code_line(line);
        const bool ends_multiline =
            code_line && line[3] == ' ' && multiline_digit != 0 && line[0] - '0' == multiline_digit;
        if (DisplayMessages.Get() && messages_window && show_messages &&
            (!code_line || line[0] - '0' == multiline_digit || line[3] == '-'))
            show_message_line(DisplayedRemoteName(line), ends_multiline);

        if (!code_line) {
            if (multiline_digit == 0 && server_type == ServerType::TCPConnectSlash && line[0] == '"') {
                // This server answers PWD with the quoted folder alone.
                reply_code = 257;
                copy_cstring(reply_text, line.c_str(), kLineSize);
                return final_reply_answers(answered);
            }
            append_reply_text(reply_text, line.c_str(), true);
            continue;
        }
        // The text after the code; multi-line replies gather it.
        const char* const text = line.c_str() + 4;
        if (multiline_digit == 2 && line.compare(0, 16, "211- End of STAT") == 0) {
            // The reply ends here, and answers its command as any final reply does: the next
            // reply is the next command's.
            reply_code = 211;
            append_reply_text(reply_text, text, true);
            multiline_digit = 0;
            return final_reply_answers(answered);
        }
        if (line[3] == '-' || (multiline_digit != 0 && line[0] - '0' != multiline_digit)) {
            if (multiline_digit == 0) {
                multiline_digit = SInt16(line[0] - '0');
                copy_cstring(reply_text, text, kLineSize);
            } else {
                append_reply_text(reply_text, text, true);
            }
            // The gathered text keeps the line without its code.
            std::memmove(raw, raw + 4, strlen(raw + 4) + 1);
            append_cstring(line_buffer, "\n", kLineSize);
            continue;
        }
        // A code line starts with three digits.
        reply_code = SInt16((line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'));
        if (multiline_digit == 0)
            copy_cstring(reply_text, text, kLineSize);
        else
            append_reply_text(reply_text, text, true);
        multiline_digit = 0;
        std::memmove(line_buffer, raw + 4, strlen(raw + 4) + 1);
        return line[0] != '1' ? final_reply_answers(answered) : kNoError;
    }
}

DomainError FTP::final_reply_answers(DueReply* answered) {
    // A reply that comes when none is due answers no command of ours (the login reads past a
    // probe's late one; a server closing may say so at any time).
    const bool unasked = reply_code != 421 && replies_due.empty() && steps.user.AtStart();
    // Commands went behind this reply's: a transfer's success must be its own.
    const bool commands_behind = replies_behind() != 0;
    DueReply due = final_reply_came();
    if (unasked || !reply_answers(due, reply_code, reply_text, commands_behind))
        return replies_out_of_step(due.command.c_str());
    if (answered)
        *answered = std::move(due);
    return kNoError;
}

UInt32 FTP::wire_encoding() const {
    return utf8_names ? Utilities::encodingUTF8.Get() : PreferredEncoding.Get();
}

DomainError FTP::decode_reply_line(const char* raw, std::string* line) {
    try {
        // A reply naming an item whose name is not valid in the encoding (PWD in such a folder)
        // keeps the name's bytes.
        *line = RemoteNameFromBytes(raw, Utilities::TextEncoding(wire_encoding()));
    } catch (...) {
        const DomainError error = DomainErrorFromCurrentException();
        ftp_close();
        return error;
    }
    tprintf("%s\n", IsDisplayedAsItIs(*line) ? line->c_str() : DisplayedRemoteName(*line).c_str());
    return kNoError;
}
