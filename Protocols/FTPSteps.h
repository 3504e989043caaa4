// The steps of the FTP engine's resumable operations (FTP::Steps), each in flow order from Start
// (0), with the names that their traced changes show (Protocols/StepMachine.h). Grouped by the
// file that runs them. Internal to the engine's sources and its tests.
#pragma once

#include "Protocols/FTP.h"

// The names of an operation of one command and its reply.
struct FTPCommandStepNames {
    static constexpr const char* names[] = {"Start", "Reply"};
};

// The operations of one command and its reply, each its own machine:
//     Start, // send the command (a form tried again comes back here)
//     Reply, // read its reply
#define FTP_COMMAND_STEP(Enum, name)                                                                         \
    enum class FTP::Enum : UInt8 { Start, Reply };                                                           \
    template <> struct StepNames<FTP::Enum> : FTPCommandStepNames {                                          \
        static constexpr const char* machine = name;                                                         \
    }

// FTP.cpp

// open_control_connection.
enum class FTP::ConnectStep : UInt8 {
    Start,       // connect to the server
    WaitConnect, // wait for the connection
    Greeting,    // read the greeting
};
template <> struct StepNames<FTP::ConnectStep> {
    static constexpr const char* machine = "ftp.connect";
    static constexpr const char* names[] = {"Start", "WaitConnect", "Greeting"};
};

// FTPLogin.cpp

// ftp_resolve.
enum class FTP::ResolveStep : UInt8 {
    Start,         // whether the canonical name is needed; start resolving the host
    Resolve,       // wait for the address
    CanonicalName, // wait for the reverse lookup
    Settings,      // the proxy and the SOCKS gateway for this host
};
template <> struct StepNames<FTP::ResolveStep> {
    static constexpr const char* machine = "ftp.resolve";
    static constexpr const char* names[] = {"Start", "Resolve", "CanonicalName", "Settings"};
};

// ftp_open.
enum class FTP::OpenStep : UInt8 {
    Start,        // connect to the server or the proxy
    WaitConnect,  // wait for the connection
    Greeting,     // read the greeting
    ProxyLogin,   // the proxy's login before the server's (proxy_login)
    Security,     // choose TLS, the probe or neither
    AuthTLS,      // AUTH TLS and its handshake
    Probe,        // the RFC 2228 probe
    Mechanism,    // AUTH with the mechanism
    User,         // the login: USER and PASS (ftp_user's steps)
    ProxyAccount, // the proxy's account after the server's password, for style 7 (proxy_account)
    PBSZ,         // the data connections' protection buffer size
    PROT,         // the data connections' protection level
    RedialWait,   // wait for the redial's tick, then connect again
};
template <> struct StepNames<FTP::OpenStep> {
    static constexpr const char* machine = "ftp.open";
    static constexpr const char* names[] = {
        "Start",     "WaitConnect", "Greeting",     "ProxyLogin", "Security", "AuthTLS",   "Probe",
        "Mechanism", "User",        "ProxyAccount", "PBSZ",       "PROT",     "RedialWait"};
};

// proxy_login: the proxy styles that log in to the proxy before the server (OPEN, USER, SITE).
enum class FTP::ProxyLoginStep : UInt8 {
    Start,     // OPEN host for the OPEN style, else on to User
    OpenReply, // its reply
    User,      // the proxy's own USER
    UserReply, // its reply
    Pass,      // the proxy's PASS
    PassReply, // its reply
    Site,      // SITE host
    SiteReply, // its reply
};
template <> struct StepNames<FTP::ProxyLoginStep> {
    static constexpr const char* machine = "ftp.proxy_login";
    static constexpr const char* names[] = {"Start", "OpenReply", "User", "UserReply",
                                            "Pass",  "PassReply", "Site", "SiteReply"};
};

// proxy_account: ACCT with the proxy's password.
FTP_COMMAND_STEP(ProxyAccountStep, "ftp.proxy_account");

// ftp_info.
enum class FTP::InfoStep : UInt8 {
    Start,     // the server's features (ftp_features)
    Syst,      // SYST
    SystReply, // its reply: the server's type
    Pwd,       // PWD: the login folder
    Macb,      // MACB ENABLE
};
template <> struct StepNames<FTP::InfoStep> {
    static constexpr const char* machine = "ftp.info";
    static constexpr const char* names[] = {"Start", "Syst", "SystReply", "Pwd", "Macb"};
};

// ftp_features.
enum class FTP::FeaturesStep : UInt8 {
    Start,     // FEAT
    FeatReply, // its reply; OPTS UTF8 ON where it lists UTF8
    OptsReply, // its reply: UTF-8 names on this connection
};
template <> struct StepNames<FTP::FeaturesStep> {
    static constexpr const char* machine = "ftp.features";
    static constexpr const char* names[] = {"Start", "FeatReply", "OptsReply"};
};

// ftp_user, and the login of ftp_open (user_steps).
enum class FTP::UserStep : UInt8 {
    Start,         // USER
    UserReply,     // its reply
    PasswordCheck, // ftp_open's: warn about a clear-text password
    Password,      // PASS; for the challenge password, ask for the typed response first
    Challenge,     // wait for the typed response, then back to Password
    PassReply,     // its reply
};
template <> struct StepNames<FTP::UserStep> {
    static constexpr const char* machine = "ftp.user";
    static constexpr const char* names[] = {"Start",    "UserReply", "PasswordCheck",
                                            "Password", "Challenge", "PassReply"};
};

// FTPSecurity.cpp

FTP_COMMAND_STEP(PbszStep, "ftp.pbsz");
FTP_COMMAND_STEP(ProtStep, "ftp.prot");
FTP_COMMAND_STEP(MechanismStep, "ftp.mechanism");

// ftp_auth_tls.
enum class FTP::AuthTLSStep : UInt8 {
    Start,     // AUTH TLS
    Reply,     // its reply; start the handshake
    Handshake, // wait for the handshake's end
};
template <> struct StepNames<FTP::AuthTLSStep> {
    static constexpr const char* machine = "ftp.auth_tls";
    static constexpr const char* names[] = {"Start", "Reply", "Handshake"};
};

// ftp_security_probe.
enum class FTP::ProbeStep : UInt8 {
    Start,     // ADAT with the probe text
    AdatReply, // its reply; AUTH with the probe text
    AuthReply, // its reply
};
template <> struct StepNames<FTP::ProbeStep> {
    static constexpr const char* machine = "ftp.probe";
    static constexpr const char* names[] = {"Start", "AdatReply", "AuthReply"};
};

// FTPCommands.cpp

FTP_COMMAND_STEP(PwdStep, "ftp.pwd");
FTP_COMMAND_STEP(CwdStep, "ftp.cwd");
FTP_COMMAND_STEP(CdupStep, "ftp.cdup");
FTP_COMMAND_STEP(RmdirStep, "ftp.rmdir");
FTP_COMMAND_STEP(DeleteStep, "ftp.delete");
FTP_COMMAND_STEP(SizeStep, "ftp.size");
FTP_COMMAND_STEP(MdtmStep, "ftp.mdtm");
FTP_COMMAND_STEP(SetModtimeStep, "ftp.set_modtime");
FTP_COMMAND_STEP(MlstStep, "ftp.mlst");
FTP_COMMAND_STEP(CmdStep, "ftp.cmd");
FTP_COMMAND_STEP(MacbStep, "ftp.macb");
FTP_COMMAND_STEP(DirstyleStep, "ftp.dirstyle");
FTP_COMMAND_STEP(NoopStep, "ftp.noop");
FTP_COMMAND_STEP(QuitStep, "ftp.quit");
FTP_COMMAND_STEP(AccountStep, "ftp.account");
// SITE INDEX: Reply reads the results, one a call, and then the final reply.
FTP_COMMAND_STEP(IndexStep, "ftp.index");

// ftp_mkdir.
enum class FTP::MkdirStep : UInt8 {
    Start, // MKD
    Reply, // its reply
    Facts, // the new folder's permissions (MLST or STAT)
};
template <> struct StepNames<FTP::MkdirStep> {
    static constexpr const char* machine = "ftp.mkdir";
    static constexpr const char* names[] = {"Start", "Reply", "Facts"};
};

// ftp_rename.
enum class FTP::RenameStep : UInt8 {
    Start,     // RNFR
    FromReply, // its reply; RNTO
    ToReply,   // its reply
};
template <> struct StepNames<FTP::RenameStep> {
    static constexpr const char* machine = "ftp.rename";
    static constexpr const char* names[] = {"Start", "FromReply", "ToReply"};
};

// ftp_size_and_modtime.
enum class FTP::SizeAndMdtmStep : UInt8 {
    Start, // SIZE
    Mdtm,  // MDTM
};
template <> struct StepNames<FTP::SizeAndMdtmStep> {
    static constexpr const char* machine = "ftp.size_and_mdtm";
    static constexpr const char* names[] = {"Start", "Mdtm"};
};

// FTPTransfer.cpp

// ftp_set_mode.
enum class FTP::SetModeStep : UInt8 {
    Start, // TYPE, unless the type is already the one asked for
    Reply, // its reply
    Macb,  // MACB
};
template <> struct StepNames<FTP::SetModeStep> {
    static constexpr const char* machine = "ftp.set_mode";
    static constexpr const char* names[] = {"Start", "Reply", "Macb"};
};

// ftp_list and ftp_verbose_list.
enum class FTP::ListStep : UInt8 {
    Start,     // TYPE A
    Command,   // a new data command for the data-connection logic
    Choose,    // which listing command
    SetUp,     // the data connection
    Send,      // the listing command
    Reply,     // its first reply
    Connected, // wait for the data connection
    Read,      // the listing's lines; a final reply that comes first
    Final,     // the final reply
    Drain,     // after a 550: the data that still comes
    Abort,     // ABOR after a data connection that never came
    Failed,    // after the data connection failed: the listing command's final reply
};
template <> struct StepNames<FTP::ListStep> {
    static constexpr const char* machine = "ftp.list";
    static constexpr const char* names[] = {"Start",     "Command", "Choose", "SetUp", "Send",  "Reply",
                                            "Connected", "Read",    "Final",  "Drain", "Abort", "Failed"};
};

// ftp_retrieve.
enum class FTP::RetrieveStep : UInt8 {
    Start,      // the transfer type (or, between two servers, straight to Partner)
    Modtime,    // MDTM, with SIZE and the data connection's set-up sent behind it
    Size,       // SIZE
    Command,    // a new data command for the data-connection logic
    Prepare,    // RETR's line
    SetUp,      // the data connection
    Rest,       // REST offset
    RestReply,  // its reply
    Send,       // RETR
    Partner,    // between two servers: connect to the other one
    Reply,      // RETR's first reply
    Connected,  // wait for the data connection
    Data,       // the data; a final reply that comes first
    Final,      // the final reply, after the data's end
    AfterFinal, // the final reply is in: the rest of the data
    Abort,      // ABOR after a data connection that never came
    Failed,     // after the data connection failed: RETR's final reply
};
template <> struct StepNames<FTP::RetrieveStep> {
    static constexpr const char* machine = "ftp.retrieve";
    static constexpr const char* names[] = {
        "Start",   "Modtime", "Size",      "Command", "Prepare", "SetUp",      "Rest",  "RestReply", "Send",
        "Partner", "Reply",   "Connected", "Data",    "Final",   "AfterFinal", "Abort", "Failed"};
};

// ftp_xfer.
enum class FTP::XferStep : UInt8 {
    Start, // RETR, STOR or STOU
    Reply, // its preliminary reply
    Final, // the final reply
};
template <> struct StepNames<FTP::XferStep> {
    static constexpr const char* machine = "ftp.xfer";
    static constexpr const char* names[] = {"Start", "Reply", "Final"};
};

// FTPStore.cpp

// ftp_store_setup.
enum class FTP::StoreSetupStep : UInt8 {
    Start,     // the transfer type
    Size,      // SIZE, for a resumed upload
    ReadBack,  // REST and RETR of the server's last bytes, compared with the local file's
    Command,   // a new data command for the data-connection logic
    Prepare,   // STOR's or STOU's line
    SetUp,     // the data connection
    Rest,      // REST at the server's size
    RestReply, // its reply
    Send,      // STOR or STOU
    Reply,     // its first reply
    Connected, // wait for the data connection
    Abort,     // ABOR after a data connection that never came
};
template <> struct StepNames<FTP::StoreSetupStep> {
    static constexpr const char* machine = "ftp.store_setup";
    static constexpr const char* names[] = {"Start",   "Size",  "ReadBack",  "Command",
                                            "Prepare", "SetUp", "Rest",      "RestReply",
                                            "Send",    "Reply", "Connected", "Abort"};
};

// ftp_store.
enum class FTP::StoreStep : UInt8 {
    Start,       // write the data
    FinalReply,  // the final reply, once every byte is out
    Size,        // SIZE, after the connection's first upload whose data went before the first reply
    Permissions, // SITE CHMOD
    Modtime,     // the modification time
    Facts,       // the stored file's facts: MLST, unless the server refused it
    Mdtm,        // where MLST is refused: MDTM, for a time not set
    Failed,      // after the data connection failed: the final reply
    StoredSize,  // a text upload's stored size, where the facts did not tell it: SIZE
};
template <> struct StepNames<FTP::StoreStep> {
    static constexpr const char* machine = "ftp.store";
    static constexpr const char* names[] = {"Start", "FinalReply", "Size",   "Permissions", "Modtime",
                                            "Facts", "Mdtm",       "Failed", "StoredSize"};
};

// ftp_abort.
enum class FTP::AbortStep : UInt8 {
    Start, // drop the data connections; the interrupt
    Send,  // ABOR
    Reply, // the replies outstanding
};
template <> struct StepNames<FTP::AbortStep> {
    static constexpr const char* machine = "ftp.abort";
    static constexpr const char* names[] = {"Start", "Send", "Reply"};
};

// FTPDataConnections.cpp

// PASV and EPSV.
FTP_COMMAND_STEP(PassiveStep, "ftp.passive");
FTP_COMMAND_STEP(PortStep, "ftp.port");

// ftp_setup_dataconn.
enum class FTP::SetupDataconnStep : UInt8 {
    Start,          // pacing, and the TLS session to resume
    Protection,     // PBSZ for a security mechanism's protection
    Mode,           // passive or active
    PassiveCommand, // PASV or EPSV
    PassiveConnect, // connect to the server's port
    PassiveWait,    // wait for the connection
    ActiveListen,   // listen on a port of ours
    ActiveAnnounce, // PORT, once the listening socket is ready
};
template <> struct StepNames<FTP::SetupDataconnStep> {
    static constexpr const char* machine = "ftp.setup_dataconn";
    static constexpr const char* names[] = {"Start",          "Protection",     "Mode",
                                            "PassiveCommand", "PassiveConnect", "PassiveWait",
                                            "ActiveListen",   "ActiveAnnounce"};
};

#undef FTP_COMMAND_STEP

template <class Enum, class Send, class Act>
DomainError FTP::command_reply(Step<Enum>& step, const Send& send, const Act& act) {
    return RunStep(step, [&]() -> DomainError {
        for (;;) {
            switch (step) {
            case Enum::Start:
                if (const DomainError result = send())
                    return result;
                step.Set(Enum::Reply);
                // Sent ahead: the reply is read by the operation's next call (send_ahead).
                if (sending_ahead)
                    return kPending;
                continue;
            case Enum::Reply: {
                if (const DomainError result = await_reply(true))
                    return result;
                bool again = false;
                const DomainError result = act(&again);
                if (!again)
                    return result;
                step.Set(Enum::Start);
                continue;
            }
            default:
                return kFTPStepError;
            }
        }
    });
}

template <class Enum> struct FTP::DataCommand {
    bool listing = false; // a listing's lines on data_conn, else a transfer's data_stream
    bool sending = false; // an upload
    // The step once the data connection is set up: the command, or the REST before it.
    Enum after_set_up = Enum::Send;
    // Where another attempt starts, also after an abort.
    Enum retry = Enum::SetUp;
    // Between two servers: no data connection of ours is awaited while the first reply is.
    bool partner = false;
    // A connect that failed while Connected waits is a failed attempt (else its time-out tells).
    bool connect_failure_is_attempt = false;
    // Sends the command (Send).
    boost::function<DomainError()> send;
    // The reply read at Reply, a preliminary one too: moves the step on (or leaves it at Reply for
    // the next reply), or gives the result to end with.
    boost::function<boost::optional<DomainError>()> reply;
    // The data connection is up and counted (Connected): moves the step on, or gives the result.
    boost::function<boost::optional<DomainError>()> connected;
    // While the first reply has not come: true where the data connection is up and the data goes
    // before that reply (Connected then ends the stages; the transfer reads the reply).
    boost::function<bool()> data_before_reply;
};

template <class Enum>
boost::optional<DomainError> FTP::data_command_stage(Step<Enum>& step, const DataCommand<Enum>& command) {
    // The first reply or the data connection still to come: a wait, or on to the abort once overdue.
    const auto await_connection = [&]() -> boost::optional<DomainError> {
        if (const DomainError waited = wait_for_data_connection(command.listing))
            return waited;
        step.Set(Enum::Abort);
        return boost::none;
    };
    switch (step) {
    case Enum::SetUp: {
        data_connect_pending = false;
        DataAttempt next;
        if (const DomainError result = attempt_data_connection(command.listing, command.sending, &next)) {
            // The command need not wait for the connect (its Reply and Connected watch it).
            if (result.IsPending() && command_alongside_connect(command.listing)) {
                step.Set(command.after_set_up);
                return boost::none;
            }
            return result;
        }
        step.Set(after_attempt(next, command.after_set_up, Enum::Abort, command.retry));
        return boost::none;
    }
    case Enum::Send:
        if (const DomainError result = command.send())
            return result;
        step.Set(Enum::Reply);
        return boost::none;
    case Enum::Reply: {
        const DomainError result = get_reply(true);
        if (result == kNoLineYetError || result.IsPending()) {
            if (connect_alongside_failed(command.listing) ||
                data_tls_refused_after_command(command.listing)) {
                step.Set(Enum::Abort);
                return boost::none;
            }
            if (command.data_before_reply && command.data_before_reply()) {
                step.Set(Enum::Connected);
                return boost::none;
            }
            if (!command.partner)
                return await_connection();
            notify_waiting();
            return DomainError(kPending);
        }
        if (result)
            return result;
        return command.reply();
    }
    case Enum::Connected:
        if (connect_alongside_failed(command.listing) || data_tls_refused_after_command(command.listing)) {
            step.Set(Enum::Abort);
            return boost::none;
        }
        // A TLS begun at once ends its handshake before the data is taken: a server that closes
        // the connection in it is told here (above), where the command can be tried again.
        if (CStream* const stream = command.listing ? data_conn->Stream() : data_stream;
            !stream->Disconnected() && data_tls_handshake_running(stream)) {
            notify_waiting();
            return DomainError(kPending);
        }
        if (command.listing ? data_conn->Connected() : data_stream->Connected()) {
            // A passive connection was counted when it came.
            if (!connection_logic.connected)
                connection_logic.RecordSuccess();
            // The first reply is in: a TLS that waited for it starts.
            if (const DomainError started = start_data_tls_due(command.listing))
                return started;
            return command.connected();
        }
        if (command.connect_failure_is_attempt)
            if (const DomainError error = data_stream->Result())
                return retry_data_command(step, command, error, false);
        return await_connection();
    case Enum::Abort:
        if (data_tls_abort) {
            // The command goes again, its data connection's TLS after its first reply.
            const DomainError result = ftp_abort();
            if (result.IsPending())
                return result;
            data_tls_abort = false;
            if (result)
                return result;
        } else if (const DomainError result = abort_timed_out_command()) {
            return result;
        }
        step.Set(command.retry);
        return boost::none;
    default:
        return DomainError(kFTPStepError);
    }
}

template <class Enum>
boost::optional<DomainError> FTP::retry_data_command(Step<Enum>& step, const DataCommand<Enum>& command,
                                                     DomainError error, bool after_success) {
    if (const DomainError result = data_attempt_failed(error, after_success, command.listing))
        return result;
    step.Set(command.retry);
    return boost::none;
}
