// The FTP data connections: PASV, EPSV and PORT, and making the connection in the mode that the
// data-connection logic chooses.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Platform/MonotonicClock.h"
#include "Protocols/FTP.h"
#include "Protocols/FTPSteps.h"
#include "Transports/CStreamCF.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

// Sets up a data connection in steps that can return kPending and be resumed, with
// ftp_setup_dataconn moving from one to the next. In passive mode the reply fills partner_address
// and partner_port before the stream connects; in active mode the stream listens first, and the
// same fields hold our own address and port for PORT. A refused EPSV clears use_epsv and a
// handshake closed early sets data_tls_after_reply, which changes the attempts that follow. TLS
// starts with the connection or, when data_tls_due is set, in start_data_tls_due.
constexpr int kMostPortPicks = 100;

// The decimal number at text[*at], *at moved past it; -1 when there is none (or it is too big).
long read_number(const char* text, size_t* at) {
    if (!std::isdigit(UInt8(text[*at])))
        return -1;
    long value = 0;
    while (std::isdigit(UInt8(text[*at]))) {
        value = value * 10 + (text[*at] - '0');
        // Checked at each digit, so a long run of digits cannot overflow value: 65535 passes,
        // 65536 gives -1.
        if (value > 0xFFFF)
            return -1;
        ++*at;
    }
    return value;
}

// The six numbers of a 227 reply, each after any other characters.
bool parse_pasv_reply(const char* text, uint32_t* address, unsigned short* port) {
    long numbers[6];
    size_t at = 0;
    for (long& number : numbers) {
        while (text[at] && !std::isdigit(UInt8(text[at])))
            ++at;
        number = read_number(text, &at);
        if (number < 0 || number > 255)
            return false;
    }
    *address = uint32_t(numbers[0]) << 24 | uint32_t(numbers[1]) << 16 | uint32_t(numbers[2]) << 8 |
               uint32_t(numbers[3]);
    *port = (unsigned short)(numbers[4] << 8 | numbers[5]);
    return true;
}

// An extended passive reply (RFC 2428): "(d<protocol>d<address>d<port>d)", the protocol and the
// address may be empty; control_peer stands for an empty address.
bool parse_epsv_reply(const char* text, uint32_t control_peer, uint32_t* address, unsigned short* port) {
    // The character after the parenthesis is the delimiter, whatever it is. In "(|||6446|)"
    // field[1] and field[2] are delimiters too, so the protocol is skipped, control_peer is taken
    // and the port is read from field[3].
    const char* open = std::strchr(text, '(');
    const char* field = open ? open + 1 : text;
    const char d = *field;
    if (!d)
        return false;
    size_t at = 1;
    if (field[at] != d) {
        // Only protocol 1, IPv4, is taken, as the address below is read as four decimal parts.
        if (read_number(field, &at) != 1)
            return false;
        if (field[at] != d)
            return false;
    }
    ++at;
    if (field[at] == d) {
        *address = control_peer;
        ++at;
    } else {
        uint32_t value = 0;
        for (int part = 0; part < 4; ++part) {
            // The first part has no dot before it: the test of part stops at's increment there.
            if (part && field[at++] != '.')
                return false;
            const long number = read_number(field, &at);
            if (number < 0 || number > 255)
                return false;
            value = value << 8 | uint32_t(number);
        }
        if (field[at++] != d)
            return false;
        *address = value;
    }
    // A missing port, port 0 and one above 65535 are all refused. *address may already be written
    // by then, so callers must use the outputs only on success.
    const long number = read_number(field, &at);
    if (number <= 0)
        return false;
    *port = (unsigned short)number;
    return true;
}

// The listening port for an active data connection: 0 lets the system choose.
UInt16 pick_random_port(UInt16 min_data_port, UInt16 max_data_port) {
    // The whole unprivileged range is no real restriction, so the choice is left to the system, as
    // it is for a range that is reversed or reaches below 1024.
    if ((min_data_port == 1024 || min_data_port == 1025) && max_data_port == 65535)
        return 0;
    if (max_data_port < min_data_port || min_data_port < 1024 || max_data_port < 1024)
        return 0;
    if (min_data_port == max_data_port)
        return min_data_port;
    // The 1 added makes the upper bound a possible pick: 50000 to 50009 is a range of 10, with
    // offsets 0 to 9.
    const UInt32 range = UInt32(max_data_port) - min_data_port + 1;
    return UInt16(min_data_port + UInt32(random()) % range);
}

// A data connection's options: read only for a retrieval or a listing, write only for a store.
CStream::ConnectOptions data_connect_options(bool tls, bool validate_certificates, const char* host,
                                             bool sending) {
    // Certificates are checked against the host name, since the connection itself is usually made
    // to a numeric address from data_peer.
    return CStream::ConnectOptions()
        .TLS(tls)
        .ValidateCertificates(validate_certificates)
        .HostnameToValidate(host)
        .ReadOnly(!sending)
        .WriteOnly(sending);
}

} // namespace

DomainError FTP::ftp_pasv(uint32_t* address, unsigned short* data_port) {
    return passive_request(steps.pasv, "PASV", address, data_port);
}

DomainError FTP::ftp_epsv(uint32_t* address, unsigned short* data_port) {
    return passive_request(steps.epsv, "EPSV", address, data_port);
}

DomainError FTP::passive_request(Step<PassiveStep>& step, const char* command, uint32_t* address,
                                 unsigned short* data_port) {
    return command_reply(
        step, [&] { return send_cmd_text(command, nullptr); },
        [&](bool*) -> DomainError {
            // A refusal and a reply that cannot be parsed both give kFTPReplyError, which makes
            // passive_command turn from EPSV to PASV. A 421 has its own error and so causes no
            // second command.
            if (reply_code / 100 != 2)
                return reply_code == 421 ? kFTPServerClosingError : kFTPReplyError;
            return parse_passive_reply(command, address, data_port) ? kNoError : kFTPReplyError;
        });
}

bool FTP::parse_passive_reply(const char* command, uint32_t* address, unsigned short* data_port) {
    if (reply_code / 100 != 2 || !con_conn)
        return false;
    // Some servers answer PASV in the extended form.
    return reply_code == 229 || std::strcmp(command, "EPSV") == 0
               ? parse_epsv_reply(reply_text, con_conn->RemoteAddr(), address, data_port)
               : parse_pasv_reply(reply_text, address, data_port);
}

DomainError FTP::ftp_set_port(unsigned long address, unsigned short data_port) {
    return command_reply(
        steps.port,
        [&] {
            char line[8 + kPortArgumentSize] = "PORT ";
            // The argument starts at offset 5, over the NUL that ends "PORT ".
            format_port_argument(line + 5, UInt32(address), data_port);
            return send_cmd_text(line, nullptr);
        },
        [&](bool*) -> DomainError {
            if (reply_code / 100 == 2)
                return kNoError;
            return reply_code == 421 ? kFTPServerClosingError : kFTPReplyError;
        });
}

DomainError FTP::ftp_setup_dataconn(long buffer_size, bool listing, bool sending, const char*) {
    // A step that returns kPending leaves its own step set, so the next call resumes there;
    // continue goes on to the next step at once.
    return RunStep(steps.setup_dataconn, [&]() -> DomainError {
        for (;;) {
            // Fetched anew on each turn, because make_streams runs in the Start step. Before that
            // data_conn may still be null, which is why Start fetches its own pointer after the
            // call.
            CStream* const stream = listing && data_conn ? data_conn->Stream() : data_stream;
            switch (steps.setup_dataconn) {
            case SetupDataconnStep::Start: {
                const short delay = DelayBetweenTransfers.Get();
                // Only delays of 1 to 20 seconds count, and a zero tick means no earlier data
                // connection. With a delay of 3 and a last tick of 1000, the set-up waits until
                // tick 1180.
                if (delay > 0 && delay < 21 && last_dataconn_tick != 0 &&
                    TicksBetween(last_dataconn_tick, TickCount()) < UInt32(delay) * 60u) {
                    notify_waiting();
                    notify_at(last_dataconn_tick + UInt32(delay) * 60u);
                    return kPending;
                }
                if (!con_conn)
                    return kFTPConnectionClosedError;
                make_streams();
                CStream* const data = listing ? data_conn->Stream() : data_stream;
                // The data stream takes over the control connection's peer ID, so that its TLS
                // handshake can resume that session. Without an ID the set-up simply goes on.
                if (auth_type == LegacyAuthMethod::TLS) {
                    CStreamCF* const control = dynamic_cast<CStreamCF*>(con_conn->Stream());
                    CStreamCF* const target = dynamic_cast<CStreamCF*>(data);
                    void* peerID = nullptr;
                    unsigned long length = 0;
                    if (control && target && !control->GetSSLPeerID(&peerID, &length))
                        target->SetSSLPeerID(peerID, length);
                }
                // Noted as the set-up starts, so the pause is measured from start to start, not
                // from the end of a transfer.
                last_dataconn_tick = TickCount();
                steps.setup_dataconn.Set(SetupDataconnStep::Protection);
                continue;
            }
            case SetupDataconnStep::Protection:
                if ((auth_type == LegacyAuthMethod::GSSAPI || auth_type == LegacyAuthMethod::Kerberos4) &&
                    encrypt_data)
                    if (const DomainError result = ftp_pbsz(UInt32(buffer_size)))
                        return result;
                steps.setup_dataconn.Set(SetupDataconnStep::Mode);
                continue;
            case SetupDataconnStep::Mode: {
                const bool force = ftp_data_protected() && auth_type == LegacyAuthMethod::TLS &&
                                   port == 990 && server_type == ServerType::MacOther;
                // The logic is told of the command before it is sent, since
                // wait_for_data_connection relies on its record of the last command to know that a
                // connection is awaited.
                if (connection_logic.ChoosePassive(force)) {
                    connection_logic.SendingPASVCommand();
                    steps.setup_dataconn.Set(SetupDataconnStep::PassiveCommand);
                } else {
                    connection_logic.SendingPORTCommand();
                    steps.setup_dataconn.Set(SetupDataconnStep::ActiveListen);
                }
                continue;
            }
            case SetupDataconnStep::PassiveCommand:
                if (const DomainError result = passive_command())
                    return result;
                steps.setup_dataconn.Set(SetupDataconnStep::PassiveConnect);
                continue;
            case SetupDataconnStep::PassiveConnect:
                if (const DomainError result = passive_connect(listing, sending))
                    return result;
                steps.setup_dataconn.Set(SetupDataconnStep::PassiveWait);
                continue;
            case SetupDataconnStep::PassiveWait:
                if (stream->Disconnected()) {
                    const DomainError result = stream->Result();
                    tprintf("ftp_setup_dataconn() passive mode dataconn failed, result = %d,%d\n",
                            int(result.GetDomain()), int(result.GetCode()));
                    // Tested before use_epsv, so that a server which only wants TLS later does not
                    // lose EPSV as well. Both ways back ask for a new passive port, and each
                    // changes the flag that led to it, so the retries come to an end.
                    if (data_tls_refused(stream)) {
                        steps.setup_dataconn.Set(SetupDataconnStep::PassiveCommand);
                        continue;
                    }
                    if (use_epsv) {
                        use_epsv = false;
                        steps.setup_dataconn.Set(SetupDataconnStep::PassiveCommand);
                        continue;
                    }
                    return result ? result : kDataConnectionFailedError;
                }
                if (stream->Connected()) {
                    connection_logic.RecordSuccess();
                    return kNoError;
                }
                notify_waiting();
                return kPending;
            case SetupDataconnStep::ActiveListen:
                if (const DomainError result = active_listen(listing, sending))
                    return result;
                steps.setup_dataconn.Set(SetupDataconnStep::ActiveAnnounce);
                continue;
            case SetupDataconnStep::ActiveAnnounce: {
                if (stream->Disconnected()) {
                    const DomainError result = stream->Result();
                    return result ? result : kDataConnectionFailedError;
                }
                // The server is told the local address of the control connection, which it already
                // reaches. The port is read from the stream because the system may have chosen it;
                // until it is known the step waits.
                partner_address = con_conn->LocalAddr();
                partner_port = stream->LocalPort();
                if (partner_address == 0 || partner_port == 0) {
                    notify_waiting();
                    return kPending;
                }
                // Success here means only that PORT was accepted: the stream is still listening.
                // While the reply is pending, later calls pass through this step again.
                return ftp_set_port(partner_address, partner_port);
            }
            default:
                return kFTPStepError;
            }
        }
    });
}

DomainError FTP::passive_command() {
    // A passive reply asked for behind the last transfer may be among the replies still due.
    if (replies_ahead() != 0 && !sending_ahead)
        if (const DomainError result = finish_replies_ahead()) {
            if (result.IsPending())
                notify_waiting();
            return result;
        }
    if (connection_shown.passive_ahead.in) {
        // Cleared before its age is checked: a passive port serves one connection, and one that is
        // too old is dropped in favour of a new command.
        connection_shown.passive_ahead.in = false;
        if (TicksBetween(connection_shown.passive_ahead.tick, TickCount()) < kPassiveAheadTicks) {
            partner_address = connection_shown.passive_ahead.address;
            partner_port = connection_shown.passive_ahead.port;
            return kNoError;
        }
    }
    // At most two turns: after a refused EPSV use_epsv is false, so a second kFTPReplyError is
    // returned. A call resumed after kPending goes on with the command that use_epsv names.
    for (;;) {
        uint32_t address = 0;
        unsigned short data_port = 0;
        const DomainError result = use_epsv ? ftp_epsv(&address, &data_port) : ftp_pasv(&address, &data_port);
        if (result == kFTPReplyError && use_epsv) {
            // The server does not know EPSV: PASV from now on.
            use_epsv = false;
            continue;
        }
        if (!result) {
            partner_address = address;
            partner_port = data_port;
        }
        return result;
    }
}

std::string FTP::data_peer(uint32_t named) {
    // Only the server we are talking to gets our data connection: the address that the reply
    // names is not followed, so that a server cannot aim the connection at another host. Through
    // a SOCKS gateway the control connection knows no peer address: the data connection goes by
    // way of the gateway to the host that the control connection was made to.
    if (via_socks_gateway || !con_conn)
        return host;
    const uint32_t peer = con_conn->RemoteAddr();
    const std::string address = ip_address_text(peer);
    if (named != peer)
        tprintf("The server named the data address %s; the data connection goes to the server, %s.\n",
                ip_address_text(named).c_str(), address.c_str());
    return address;
}

uint32_t FTP::ftp_peer_address() {
    // 0 means that no peer address is known.
    return via_socks_gateway || !con_conn ? 0 : con_conn->RemoteAddr();
}

// Returns whether TLS starts with the connection and sets data_tls_due when it must wait instead.
// Protected active connections always wait; passive ones do so once data_tls_after_reply is set.
// It must run for each new connection, so that no due flag is left from the last one.
bool FTP::data_tls_at_once(bool passive) {
    const bool protect = auth_type == LegacyAuthMethod::TLS && ftp_data_protected();
    const bool after_reply = data_tls_after_reply || !passive;
    data_tls_due = protect && after_reply;
    return protect && !after_reply;
}

bool FTP::data_tls_handshake_running(CStream* stream) {
    const CStreamCF* const connection = dynamic_cast<CStreamCF*>(stream);
    return connection && connection->TLSHandshakeUnfinished();
}

// True when the server closed the stream with the TLS handshake unfinished. The flag it then sets
// is also its first test, so a later closed handshake counts as an ordinary failure and is not
// retried on this ground.
bool FTP::data_tls_refused(CStream* stream) {
    // A certificate refused is our end of the handshake, not the server's.
    if (data_tls_after_reply || data_tls_due || !stream || !stream->Disconnected() ||
        !data_tls_handshake_running(stream) || stream->Result().IsSSLCertificateError())
        return false;
    data_tls_after_reply = true;
    tprintf(
        "The server closed the data connection in its TLS handshake, before taking the data command: TLS on "
        "the data connections of this connection starts after the command's first reply.\n");
    return true;
}

bool FTP::data_tls_refused_after_command(bool listing) {
    CStream* const stream = listing ? (data_conn ? data_conn->Stream() : nullptr) : data_stream;
    if (!data_tls_refused(stream))
        return false;
    // The data command has already gone out here, unlike in PassiveWait, so data_tls_abort is set
    // as well as the connection ended.
    data_tls_abort = true;
    end_data(listing);
    return true;
}

// Can be called repeatedly: until the stream is connected it returns kNoError and leaves TLS due.
// The flag is cleared before EnableSSL, so TLS is started once.
DomainError FTP::start_data_tls_due(bool listing) {
    CStream* const stream = listing ? (data_conn ? data_conn->Stream() : nullptr) : data_stream;
    if (!data_tls_due || !stream || !stream->Connected())
        return kNoError;
    data_tls_due = false;
    return stream->EnableSSL();
}

DomainError FTP::passive_connect(bool listing, bool sending) {
    // Of the server's reply only the port is followed; the address it named goes to data_peer for
    // comparison.
    const std::string address = data_peer(partner_address);
    tprintf("Making data connection to %s port %u\n", address.c_str(), unsigned(partner_port));
    const bool tls = data_tls_at_once(true);
    if (listing)
        return data_conn->Connect(address.c_str(), partner_port,
                                  data_connect_options(tls, validate_certificates, host, sending));
    return data_stream->Connect(address.c_str(), partner_port,
                                data_connect_options(tls, validate_certificates, host, sending));
}

DomainError FTP::active_listen(bool listing, bool sending) {
    char host_text[99];
    copy_cstring(host_text, host, sizeof host_text);
    CStream* const stream = listing ? data_conn->Stream() : data_stream;
    // Only the server we are talking to may connect.
    if (CStreamCF* const listener = dynamic_cast<CStreamCF*>(stream))
        listener->SetAcceptFrom(con_conn->RemoteAddr());
    const bool tls = data_tls_at_once(false);
    DomainError result;
    for (int pick = 0; pick < kMostPortPicks; ++pick) {
        const UInt16 data_port = pick_random_port(DataPortMin.Get(), DataPortMax.Get());
        result = listing ? data_conn->Connect(
                               host_text, data_port,
                               data_connect_options(tls, validate_certificates, host, sending).Listening())
                         : data_stream->Connect(
                               host_text, data_port,
                               data_connect_options(tls, validate_certificates, host, sending).Listening());
        // Only a port already in use leads to another pick; success or any other error ends the
        // loop. After kMostPortPicks tries the EADDRINUSE error itself is returned.
        if (result != DomainError::POSIX(EADDRINUSE))
            break;
    }
    return result;
}

DomainError FTP::ftp_disconnect_dataconn(bool listing) {
    // Without a stream there is nothing to do, and the result is kNoError either way.
    if (listing ? data_conn != nullptr : data_stream != nullptr)
        listing ? data_conn->Disconnect() : data_stream->Disconnect();
    return kNoError;
}
