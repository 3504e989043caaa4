/*
 * Holds the FTP object's life cycle: its streams, the opening of the control connection and the
 * close that makes the object ready for another. open_control_connection is a step machine that is
 * called again after kPending and resumes at the step it had reached. The streams call back
 * through ControlReady and ControlWaiting with the object as refCon. ftp_close releases the
 * streams but keeps the pointers for reuse, while the destructor and remake_streams dispose of
 * them. Accepted certificates are pinned whenever streams are made or the digests change.
 */
#include "Protocols/FTP.h"

#include <cstring>

#include "Protocols/FTPSteps.h"
#include "Transports/CStreamCF.h"
#include "Transports/CStreamCFSOCKS.h"
#include "Transports/CStreamCFSOCKS5.h"
#include "Transports/SOCKSSettings.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/utility.h"

namespace {

// refCon is the FTP pointer given to Init, so the object must outlive its streams' callbacks. The
// data streams use the same two functions.
void ControlReady(CStream*, void* refCon) {
    static_cast<FTP*>(refCon)->notify_ready();
}

void ControlWaiting(CStream*, void* refCon) {
    static_cast<FTP*>(refCon)->notify_waiting();
}

} // namespace

// No stream exists yet: the three pointers stay null until open_control_connection or make_streams
// fills them.
FTP::FTP()
    : control_protection(0), data_protection(0), use_epsv(PreferEpsv.Get()), remote_modtime(0),
      con_conn(nullptr), data_conn(nullptr), data_stream(nullptr), port(0), messages_window(nullptr),
      reply_code(0), multiline_digit(0), type_unknown(false), type_binary(false), macb_resend(false),
      macb_on(false), use_xpwd(false), use_xcwd(false), use_xcup(false), use_xmkd(false), use_xrmd(false),
      type_l8_refused(false), long_listing(false), validate_certificates(true), type_from_pwd(false),
      index_header_seen(false), use_proxy(false), user_resent(false), last_dataconn_tick(0), pbsz_value(0),
      protection_buffer_size(0), auth_type(LegacyAuthMethod::None), encrypt_data(false), security_done(false),
      server_knows_rfc2228(false), probe_sent(false), proxy_type(ProxyStyle::None) {
    std::memset(host, 0, sizeof host);
    std::memset(canonical_host, 0, sizeof canonical_host);
    std::memset(line_buffer, 0, sizeof line_buffer);
    std::memset(data_command, 0, sizeof data_command);
    list_dash_al = UnixListDashAL.Get();
    can_transfer_server_to_server = true;
    try {
        // The callbacks capture this, so the context is tied to this very object. When memory runs
        // out the context stays null and construction still succeeds.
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

void FTP::reset_steps(const char* file, int line) {
    // The site has to be in scope during the assignment, so that the changes are traced at the
    // caller's line.
    const StepTrace::Site site(file, line);
    steps = Steps();
}

DomainError FTP::open_control_connection(const char* inHost, UInt16 inPort,
                                         boost::optional<Utilities::TextWindowRef>* inMessagesWindow) {
    return RunStep(steps.connect, [&]() -> DomainError {
        // A continue runs the next step in the same call; a return of kPending leaves the step
        // where it is for the next call.
        for (;;) {
            switch (steps.connect) {
            case ConnectStep::Start: {
                // A stream already there is reused, of whatever kind. One made here is direct, so
                // a connection through the SOCKS gateway needs make_streams first.
                if (!con_conn) {
                    con_conn = (new CLineStream(new CStreamCF))->Init(&ControlReady, &ControlWaiting, this);
                    pin_accepted_certificates();
                }
                // The former connection's history goes, but the counters shared by the run stay.
                connection_logic = DataConnectionLogic();
                copy_cstring(host, inHost, sizeof host);
                port = inPort;
                messages_window = inMessagesWindow;
                reply_code = 0;
                multiline_digit = 0;
                dialogue_begins(); // the greeting
                command_lines.Connecting();
                // The new connection's transfer type is not known, whatever was set on the one
                // before.
                type_unknown = true;
                features_asked = features_listed = utf8_names = false;
                if (const DomainError result =
                        con_conn->Connect(host, port,
                                          CStream::ConnectOptions()
                                              .ValidateCertificates(validate_certificates)
                                              .HostnameToValidate(host)))
                    return result;
                steps.connect.Set(ConnectStep::WaitConnect);
                continue;
            }
            case ConnectStep::WaitConnect:
                if (!con_conn->Connected()) {
                    // No error here means that the connect is still running.
                    if (const DomainError result = con_conn->Result())
                        return result;
                    notify_waiting(); // the stream calls back once connected
                    return kPending;
                }
                steps.connect.Set(ConnectStep::Greeting);
                continue;
            case ConnectStep::Greeting:
                if (const DomainError result = await_reply(true))
                    return result;
                // Any 2xx welcomes, not just 220.
                if (reply_code / 100 == 2)
                    return kNoError;
                return reply_code == 421 ? kFTPServerClosingError : kFTPReplyError;
            default:
                return kFTPStepError;
            }
        }
    });
}

DomainError FTP::data_failure_error(DomainError error) {
    const bool passive = PreferPassiveMode.Get();
    if (error == kFTPPassiveFailedError)
        return passive ? error : kFTPPassiveFailedActivePreferredError;
    if (error == kFTPDataFailureError)
        return passive ? kFTPDataFailurePassivePreferredError : error;
    return error;
}

// The answer is in *gone, not in the result; without a control connection it is false. A
// connection the other end has closed is closed on our side too.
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
    // Protection belongs to the connection that ended, so the next one must negotiate its own.
    security_done = user_resent = probe_sent = false;
    data_tls_after_reply = data_tls_due = data_tls_abort = false;
    features_asked = features_listed = utf8_names = false;
    multiline_digit = 0;
    drop_asked_ahead();
    // Their replies will not come: the lines of the commands that went out are written as they went.
    command_lines.WriteHeld();
    // Every step starts again, PBSZ's and PROT's too: on a new connection a step past the first
    // would take another command's reply for theirs. The time's and the facts' commands keep
    // what they learned of the server's command forms (their variants), but not a step.
    reset_steps();
    return kNoError;
}

const char* FTP::ftp_reply_text() {
    // A 226 gives an empty text, while a 331 or a 550 gives its own; so does a code below 100,
    // such as the 0 set before the greeting.
    return reply_code >= 100 && reply_code <= 299 ? "" : reply_text;
}

std::vector<UInt8> FTP::ftp_ssl_certificate() {
    if (CStreamCF* stream = con_conn ? dynamic_cast<CStreamCF*>(con_conn->Stream()) : nullptr)
        return stream->GetSSLCertificate();
    return {};
}

void FTP::ftp_set_accepted_certificates(const std::vector<std::vector<UInt8>>& digests) {
    // The base class goes first, because pin_accepted_certificates reads accepted_certificates.
    GFTP::ftp_set_accepted_certificates(digests);
    pin_accepted_certificates();
}

void FTP::pin_accepted_certificates() {
    for (CStream* stream :
         {con_conn ? con_conn->Stream() : nullptr, data_conn ? data_conn->Stream() : nullptr, data_stream})
        if (CStreamCF* tls = dynamic_cast<CStreamCF*>(stream))
            tls->SetPinnedCertificates(accepted_certificates);
}

void FTP::ftp_reset_data_connection_logic() {
    connection_logic.ResetHistory();
}

CStream* FTP::raw_stream() {
    if (!via_socks_gateway)
        return new CStreamCF;
    // Any version setting other than kSOCKS5 gives CStreamCFSOCKS.
    if (SocksVersion.Get() == kSOCKS5)
        return new CStreamCFSOCKS5;
    return new CStreamCFSOCKS;
}

CStream* FTP::new_stream() {
    return raw_stream()->Init(&ControlReady, &ControlWaiting, this);
}

// Fills in only what is missing and leaves existing streams of either kind alone, so a change of
// via_socks_gateway needs remake_streams.
void FTP::make_streams() {
    // The raw stream goes in without its own Init, as the line stream around it is given the
    // callbacks.
    if (!con_conn)
        con_conn = (new CLineStream(raw_stream()))->Init(&ControlReady, &ControlWaiting, this);
    if (!data_conn)
        data_conn = (new CLineStream(raw_stream()))->Init(&ControlReady, &ControlWaiting, this);
    if (!data_stream)
        data_stream = new_stream();
    pin_accepted_certificates();
}

void FTP::remake_streams() {
    if (con_conn)
        con_conn->Dispose();
    if (data_conn)
        data_conn->Dispose();
    if (data_stream)
        data_stream->Dispose();
    // Without the nulls, make_streams would take the disposed streams for live ones and keep them.
    con_conn = data_conn = nullptr;
    data_stream = nullptr;
    make_streams();
}
