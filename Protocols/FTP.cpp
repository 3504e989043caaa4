#include "Protocols/FTP.h"

#include <boost/current_function.hpp>
#include <cstring>

#include "Transports/CStreamCF.h"
#include "Transports/CStreamCFSOCKS.h"
#include "Transports/CStreamCFSOCKS5.h"
#include "Transports/SOCKSSettings.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextConversions.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

constexpr size_t kLineSize = 4096;
const std::string kForbiddenInCommands("\r\n\0", 3);

void ControlReady(CStream*, void* refCon) {
    static_cast<FTP*>(refCon)->notify_ready();
}

void ControlWaiting(CStream*, void* refCon) {
    static_cast<FTP*>(refCon)->notify_waiting();
}

void append_reply_text(char* reply_text, const std::string& text, bool new_line) {
    if (new_line)
        append_cstring(reply_text, "\n", kLineSize);
    append_cstring(reply_text, text.c_str(), kLineSize);
}

} // namespace

bool is_reply_code_line(const std::string& line) {
    return line.size() >= 4 && line[0] >= '1' && line[0] <= '5' && isdigit(UInt8(line[1])) &&
           isdigit(UInt8(line[2])) && (line[3] == '-' || line[3] == ' ');
}

FTP::FTP()
    : control_protection(0), data_protection(0), use_epsv(PreferEpsv.Get()), remote_modtime(0),
      con_conn(nullptr), data_conn(nullptr), data_stream(nullptr), port(0), messages_window(nullptr),
      reply_code(0), multiline_digit(0), replies_outstanding(0), type_unknown(false), type_binary(false),
      macb_resend(false), macb_on(false), use_xpwd(false), use_xcwd(false), use_xcup(false), use_xmkd(false),
      use_xrmd(false), type_l8_refused(false), long_listing(false), validate_certificates(true),
      type_from_pwd(false), index_header_seen(false), use_proxy(false), user_resent(false),
      last_dataconn_tick(0), pbsz_value(0), protection_buffer_size(0), auth_type(LegacyAuthMethod::None),
      encrypt_data(false), security_done(false), server_knows_rfc2228(false), probe_sent(false),
      proxy_type(ProxyStyle::None) {
    std::memset(host, 0, sizeof host);
    std::memset(canonical_host, 0, sizeof canonical_host);
    std::memset(line_buffer, 0, sizeof line_buffer);
    std::memset(data_command, 0, sizeof data_command);
    reset_steps();
    set_modtime_step = mlst_step = 0;
    list_dash_al = UnixListDashAL.Get();
    can_transfer_server_to_server = true;
    try {
        listing_context.reset(new ListingContext);
        listing_context->string_table = &ListingNamesStringTable();
        listing_context->get_server_type = [this] { return server_type; };
        listing_context->set_server_type = [this](ServerType type) { server_type = type; };
        listing_context->server_type_known = [this] { return server_type != ServerType::Unclassified; };
        listing_context->set_type_from_pwd = [this](bool value) { type_from_pwd = value; };
    } catch (const std::bad_alloc&) {
        listing_context.reset();
    }
}

FTP::~FTP() {
    if (con_conn)
        con_conn->Dispose();
    if (data_conn)
        data_conn->Dispose();
    if (data_stream)
        data_stream->Dispose();
}

void FTP::reset_steps() {
    open_step = noop_step = pwd_step = cdup_step = cwd_step = rename_step = delete_step = mkdir_step =
        rmdir_step = macb_step = dirstyle_step = size_step = mdtm_step = size_and_mdtm_step = cmd_step =
            index_step = quit_step = account_step = pasv_step = epsv_step = port_step = setup_dataconn_step =
                resolve_step = info_step = user_step = pbsz_step = prot_step = auth_tls_step = probe_step =
                    mechanism_step = list_step = retrieve_step = set_mode_step =
                        verbose_list_step = store_setup_step = store_step = xfer_step = abort_step = 0;
}

DomainError FTP::open_control_connection(const char* inHost, UInt16 inPort,
                                         boost::optional<Utilities::TextWindowRef>* inMessagesWindow) {
    return RunStep(open_step, [&]() -> DomainError {
        switch (open_step) {
        case 0: {
            if (!con_conn)
                con_conn = (new CLineStream(new CStreamCF))->Init(&ControlReady, &ControlWaiting, this);
            connection_logic = DataConnectionLogic();
            copy_cstring(host, inHost, sizeof host);
            port = inPort;
            messages_window = inMessagesWindow;
            reply_code = 0;
            multiline_digit = 0;
            replies_outstanding = 1; // the greeting
            type_unknown = true;
            if (const DomainError result = con_conn->Connect(host, port, 0, true, 65536, false,
                                                             validate_certificates, host, false, false))
                return result;
            open_step = 1;
        }
            [[fallthrough]];
        case 1:
            if (!con_conn->Connected()) {
                if (const DomainError result = con_conn->Result())
                    return result;
                notify_waiting(); // the stream calls back once connected
                return kPending;
            }
            open_step = 2;
            [[fallthrough]];
        case 2: {
            if (const DomainError result = await_reply(true))
                return result;
            if (reply_code / 100 == 2)
                return kNoError;
            return reply_code == 421 ? kFTPServerClosingError : kFTPReplyError;
        }
        default:
            return kFTPStepError;
        }
    });
}

DomainError FTP::refuse_argument() {
    tprintf("The command was not sent: its argument holds a line end or a NUL character.\n");
    return kCommandArgumentError;
}

DomainError FTP::send_line(const std::string& line) {
    reply_text[0] = 0;
    if (line.find_first_of(kForbiddenInCommands) != std::string::npos)
        return refuse_argument();
    if (!con_conn)
        return kFTPConnectionClosedError;
    const DomainError result = con_conn->Putline(line.c_str());
    if (result) {
        tprintf("send_cmd():con_conn->Putline() returns %d,%d\n", int(result.GetDomain()),
                int(result.GetCode()));
        return con_conn->Disconnected() ? kFTPConnectionClosedError : result;
    }
    ++replies_outstanding;
    return kNoError;
}

DomainError FTP::send_cmd(const char* line) {
    return send_line(std::string(line, strnlen(line, kLineSize - 1)));
}

DomainError FTP::prepare_data_command(const char* command, const char* argument, char* out) {
    try {
        std::string line(command);
        if (argument) {
            if (std::strpbrk(argument, "\r\n"))
                return refuse_argument();
            line += TranscodeToPreferredEncoding(argument);
        }
        if (line.find_first_of(kForbiddenInCommands) != std::string::npos)
            return refuse_argument();
        // A path cut to fit would name another item: refused rather than cut.
        if (line.size() >= kLineSize)
            return kTextTooLongError;
        std::memcpy(out, line.c_str(), line.size() + 1);
        return kNoError;
    } catch (...) {
        return DomainErrorFromCurrentException();
    }
}

DomainError FTP::send_cmd_converted(const char* command, const char* argument) {
    if (argument && std::strpbrk(argument, "\r\n")) {
        reply_text[0] = 0;
        return refuse_argument();
    }
    tprintf("%s%s\n", command, argument ? argument : "");
    char line[kLineSize];
    if (const DomainError result = prepare_data_command(command, argument, line)) {
        reply_text[0] = 0;
        return result;
    }
    return send_cmd(line);
}

DomainError FTP::send_cmd_text(const char* command, const char* argument) {
    std::string line(command);
    if (argument)
        line += argument;
    if (line.find_first_of(kForbiddenInCommands) != std::string::npos) {
        reply_text[0] = 0;
        return refuse_argument();
    }
    if (line.size() >= kLineSize) {
        reply_text[0] = 0;
        return kTextTooLongError;
    }
    tprintf("%s\n", line.c_str());
    return send_line(line);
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

void FTP::show_message_line(const std::string& line, bool last_of_reply) {
    try {
        if (!*messages_window) {
            const std::string title =
                LocalizedFormat(Unlocalized("%1% messages", "Server messages window name, %1% is hostname"),
                                host)
                    .str();
            *messages_window = Utilities::TextWindowRef(title.c_str(), TextWindowPosition.Get(), true, false);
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

DomainError FTP::get_reply(bool show_messages) {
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

        std::string line;
        if (const DomainError error = decode_reply_line(raw, &line))
            return error;

        const bool code_line = is_reply_code_line(line);
        const bool ends_multiline =
            code_line && line[3] == ' ' && multiline_digit != 0 && line[0] - '0' == multiline_digit;
        if (DisplayMessages.Get() && messages_window && show_messages &&
            (!code_line || line[0] - '0' == multiline_digit || line[3] == '-'))
            show_message_line(line, ends_multiline);

        if (!code_line) {
            if (multiline_digit == 0 && server_type == ServerType::TCPConnectSlash && line[0] == '"') {
                // This server answers PWD with the quoted folder alone.
                reply_code = 257;
                --replies_outstanding;
                copy_cstring(reply_text, line.c_str(), kLineSize);
                return kNoError;
            }
            append_reply_text(reply_text, line, true);
            continue;
        }
        const std::string text = line.substr(4);
        if (multiline_digit == 2 && line.compare(0, 16, "211- End of STAT") == 0) {
            reply_code = 211;
            append_reply_text(reply_text, text, true);
            multiline_digit = 0;
            return kNoError;
        }
        if (line[3] == '-' || (multiline_digit != 0 && line[0] - '0' != multiline_digit)) {
            if (multiline_digit == 0) {
                multiline_digit = SInt16(line[0] - '0');
                copy_cstring(reply_text, text.c_str(), kLineSize);
            } else {
                append_reply_text(reply_text, text, true);
            }
            // The gathered text keeps the line without its code.
            std::memmove(raw, raw + 4, strlen(raw + 4) + 1);
            append_cstring(line_buffer, "\n", kLineSize);
            continue;
        }
        reply_code = SInt16(std::stoi(line.substr(0, 3)));
        if (line[0] != '1')
            --replies_outstanding;
        if (multiline_digit == 0)
            copy_cstring(reply_text, text.c_str(), kLineSize);
        else
            append_reply_text(reply_text, text, true);
        multiline_digit = 0;
        std::memmove(line_buffer, raw + 4, strlen(raw + 4) + 1);
        return kNoError;
    }
}

DomainError FTP::decode_reply_line(const char* raw, std::string* line) {
    try {
        *line = TranscodeFromPreferredEncoding(raw);
    } catch (...) {
        const DomainError error = DomainErrorFromCurrentException();
        ftp_close();
        return error;
    }
    tprintf("%s\n", line->c_str());
    return kNoError;
}

DomainError FTP::data_failure_error(DomainError error) {
    const bool passive = PreferPassiveMode.Get();
    if (error == kFTPPassiveFailedError)
        return passive ? error : kFTPPassiveFailedActivePreferredError;
    if (error == kFTPDataFailureError)
        return passive ? kFTPDataFailurePassivePreferredError : error;
    return error;
}

DomainError FTP::ftp_check_disconnected(bool* gone) {
    *gone = con_conn && con_conn->Disconnected();
    if (*gone)
        con_conn->Disconnect();
    return kNoError;
}

bool FTP::ftp_connected() {
    return con_conn && con_conn->Connected();
}

DomainError FTP::ftp_close() {
    if (con_conn)
        con_conn->Release();
    if (data_conn)
        data_conn->Release();
    if (data_stream)
        data_stream->Release();
    control_protection = 0;
    data_protection = 0;
    security_done = user_resent = probe_sent = false;
    multiline_digit = 0;
    // Every step starts again, PBSZ's and PROT's too: on a new connection a step past the first
    // would take another command's reply for theirs.
    reset_steps();
    // These two keep what they learned of the server's command forms, but not a step: on a new
    // connection a step past the first would wait for a reply to a command never sent there.
    set_modtime_step = mlst_step = 0;
    return kNoError;
}

const char* FTP::ftp_reply_text() {
    return reply_code >= 100 && reply_code <= 299 ? "" : reply_text;
}

std::vector<UInt8> FTP::ftp_ssl_certificate() {
    if (CStreamCF* stream = con_conn ? dynamic_cast<CStreamCF*>(con_conn->Stream()) : nullptr)
        return stream->GetSSLCertificate();
    return {};
}

void FTP::ftp_reset_data_connection_logic() {
    connection_logic.ResetHistory();
}

CStream* FTP::raw_stream() {
    if (!via_socks_gateway)
        return new CStreamCF;
    if (SocksVersion.Get() == kSOCKS5)
        return new CStreamCFSOCKS5;
    return new CStreamCFSOCKS;
}

CStream* FTP::new_stream() {
    return raw_stream()->Init(&ControlReady, &ControlWaiting, this);
}

void FTP::make_streams() {
    if (!con_conn)
        con_conn = (new CLineStream(raw_stream()))->Init(&ControlReady, &ControlWaiting, this);
    if (!data_conn)
        data_conn = (new CLineStream(raw_stream()))->Init(&ControlReady, &ControlWaiting, this);
    if (!data_stream)
        data_stream = new_stream();
}

void FTP::remake_streams() {
    if (con_conn)
        con_conn->Dispose();
    if (data_conn)
        data_conn->Dispose();
    if (data_stream)
        data_stream->Dispose();
    con_conn = data_conn = nullptr;
    data_stream = nullptr;
    make_streams();
}

