// The FTP engine: the protocol connection of GFTP for FTP and FTP over TLS. One object serves one
// transfer window. It owns its control connection (con_conn), which sends every command as one
// line and reads every reply, single- or multi-line, shows the dialogue in the transcript (the
// argument of PASS, ACCT and ADAT never), and shows long server messages in the window's server
// messages window when DisplayMessages is on.
//
// Text: arguments of the user (names, paths, passwords) are UTF-8 here and travel in the encoding
// of the connection (wire_encoding): UTF-8 once the server has agreed to speak UTF-8 names (FEAT
// and OPTS UTF8 ON, which ftp_info asks first), else PreferredEncoding; replies and listings are
// decoded from it. No command may carry CR, LF or NUL: an
// argument that holds one (a name from a listing or a URL) is refused with kCommandArgumentError
// before anything is sent or written to the transcript, so that it can never become a second
// command.
//
// Every operation is resumable (GFTP): its Start step sends, the next reads the reply; kPending
// while the reply has not come (the control stream's callbacks reach notify_ready and
// notify_waiting, so the window is woken when bytes arrive). A reply that never comes keeps the
// operation pending until the connection ends (kFTPConnectionClosedError) or the engine closes it.
//
// Main thread only.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Protocols/CLineStream.h"
#include "Protocols/CommandTranscript.h"
#include "Protocols/DataConnectionLogic.h"
#include "Protocols/FTPErrors.h"
#include "Protocols/GFTP.h"
#include "Protocols/ListingParser.h"
#include "Protocols/ProxySettings.h"
#include "Protocols/UpwardCalls.h"

class ChallengePrompt;
class CStream;

// Whether a refusal's text speaks of permissions rather than of a missing item; path: the path
// that the command named ("" for none).
bool is_permission_error(ServerType server_type, const char* reply_text, const char* path);
// Whether a refusal of a data command's text tells that the data connection failed: passive
// mode (active false): "Could not accept passive data connection - timed out." or "The
// connection couldn't be accepted: Software caused connection abort"; active mode: "Cannot
// connect to" (each a whole-word match, ignoring case).
bool data_failure_reply(bool active, const char* reply_text);

class FTP;
// The common end of an operation on an item, from the reply read: 2xx succeeds, 501 and 550 are a
// missing item or a permission problem by the reply's text, 421 the server closing, anything else
// a refusal.
DomainError item_result(FTP& ftp, const char* path);

// Whether a data command's final reply tells that the transfer completed: 200, 226 or 250.
bool transfer_completed(SInt16 reply_code);

// The name a unique store (STOU) was given, empty when the reply does not tell it: from a
// preliminary reply's "FILE: name", or from the final reply's text (requested: the name asked for).
std::string unique_name_in_preliminary_reply(const char* reply);
std::string unique_name_in_reply(const char* reply, const std::string& requested);

// Whether a 213 reply's text is an MDTM date (fourteen digits, perhaps with fractions of a second,
// of a time since 1970) rather than a size.
bool is_timestamp_reply(const char* text);

// A reply line that carries a code: the first digit 1 to 5, two more digits, then '-' (more lines
// follow) or ' '.
bool is_reply_code_line(const std::string& line);

class FTP : public GFTP {
public:
    // The object, its streams and its connection's state (FTP.cpp).
    FTP();
    ~FTP() override;
    int ftp_child_pid() override { return -1; }
    DomainError ftp_check_disconnected(bool* gone) override;
    bool ftp_connected() override;
    DomainError ftp_close() override;
    bool ftp_data_protected() override { return data_protection & 2; }
    bool ftp_control_protected() override { return control_protection & 2; }
    const char* ftp_reply_text() override;
    int ftp_protection_buffer_size() override { return int(protection_buffer_size); }
    std::vector<UInt8> ftp_ssl_certificate() override;
    // Also gives the digests to the streams the object holds now.
    void ftp_set_accepted_certificates(const std::vector<std::vector<UInt8>>& digests) override;
    void ftp_reset_data_connection_logic() override;
    // Connecting: creates the control connection when there is none, connects to host and port
    // and reads the greeting (220; 1xx replies are read past). 421 gives kFTPServerClosingError,
    // any other reply kFTPReplyError. The login and security exchanges build on it.
    // messages_window: the window record's slot for the server messages window, or null.
    DomainError open_control_connection(const char* host, UInt16 port,
                                        boost::optional<Utilities::TextWindowRef>* messages_window);
    // A data-connection failure told for the PreferPassiveMode setting: kFTPPassiveFailedError
    // stays when passive is preferred and becomes kFTPPassiveFailedActivePreferredError when it is
    // not; kFTPDataFailureError becomes kFTPDataFailurePassivePreferredError when passive is
    // preferred. Anything else is returned as it is.
    static DomainError data_failure_error(DomainError error);

    // Reaching the server and logging in (FTPLogin.cpp).
    DomainError ftp_resolve(const char* host, LegacyAuthMethod auth_type, long window_serial,
                            boost::optional<Utilities::TextWindowRef>* messages_window) override;
    std::string ftp_open_failure_text(const char* host) override;
    // The password the login sends (ftp_open, and ftp_user below): for an empty one, DummyPassword
    // where GSSAPI or Kerberos 4 vouched for the user, else the anonymous password for the
    // anonymous user; for the password "***CHALLENGE***", the response the user types: the
    // process's ChallengePrompt is asked with the reply to USER (kPending until it is answered, its
    // error, such as kPromptCancelledError, when it is not), and the response goes with PASS as it
    // is; password keeps "***CHALLENGE***", so that each login, a redial's too, asks for the
    // response to its own challenge. From any other password ftp_open makes the
    // response to an RFC 2289 or S/Key challenge in the reply to USER, where there is one; else,
    // and always in ftp_user, it goes as it is.
    // While WarnInsecurePassword is on, ftp_open ends with kPasswordInClearError, before PASS, when
    // a named user's password would cross to a host other than 127.0.0.1 and localhost without
    // security.
    // Every wait of ftp_open and ftp_info for the server (the connection, the greeting, each
    // reply, the handshake after AUTH TLS; not a typed response or a redial's tick) ends once the
    // control connection has been still for login_timeout_ticks: nothing sent or received since
    // the connect began, the connection came up or the last line went or came. The connection is
    // then closed, the transcript says so, and the operation ends with kFTPConnectTimeoutError
    // while connecting, kFTPNoGreetingError while a connection without TLS awaits its greeting,
    // else kFTPLoginTimeoutError. While it waits, the window is woken at that tick.
    DomainError ftp_open(const char* host, UInt16 port, const char* user, char* password,
                         LegacyAuthMethod auth_type, bool encrypt, bool validate) override;
    // The server's features first (ftp_features), then SYST and PWD classify the server, and
    // MACB ENABLE where it is wanted. Its waits are bounded as ftp_open's.
    DomainError ftp_info(char* folder, int length) override;
    // The login's time-out: StallTimeout seconds, the transfers' stall time-out, in ticks.
    static UInt32 login_timeout_ticks();
    DomainError ftp_user(const char* user, char* password) override;
    // FEAT, once a connection (no error at once after that): where the features list UTF8, OPTS
    // UTF8 ON, whose acceptance (2xx) sets utf8_names. A refused FEAT or OPTS changes nothing; 421
    // gives kFTPServerClosingError.
    DomainError ftp_features();

    // The security exchanges that the login runs, on the control connection, auth_type saying
    // which (FTPSecurity.cpp).
    //
    // Before connecting: kFTPKerberos4UnavailableError for Kerberos 4, kFTPLocationNotSetError for
    // GSSAPI while the computer's location is not set, else no error.
    static DomainError security_refusal(LegacyAuthMethod auth_type);
    // TLS from the first byte: TLS asked for on the implicit-TLS port.
    static bool implicit_tls(LegacyAuthMethod auth_type, UInt16 port);
    // Explicit TLS: sends AUTH TLS; a 2xx reply protects the control connection (security_done,
    // control_protection 2) and starts the handshake, and the operation ends once the stream can
    // write: no error, or the handshake's failure (the stream's error, certificate errors
    // included). Any other reply: kFTPAuthTLSRefusedError, which the login may redial on.
    DomainError ftp_auth_tls();
    // Whether the login sends the RFC 2228 probe now; false also clears probe_sent, so that a
    // probe skipped once because it was sent is sent again on the next connection.
    bool security_probe_wanted();
    // The RFC 2228 probe: ADAT and AUTH with the probe text; server_knows_rfc2228 tells whether
    // the server answered 503 to ADAT and then 504 to AUTH. A failure with probe_reconnect_due()
    // true means that the server dropped the connection over the probe: the login connects again
    // and skips the probe there.
    DomainError ftp_security_probe();
    bool probe_reconnect_due();
    // AUTH with the mechanism of auth_type (GSSAPI, KERBEROS_V4). 234 protects the control
    // connection and the login goes on with USER. 334 asks for mechanism data, which no library
    // here can give: kGSSAPIFailedError. Refusals as their codes say; *may_redial tells the
    // failures that a redial may mend (421, 503 and the unexpected replies).
    DomainError ftp_auth_mechanism(bool* may_redial);
    // PBSZ size: 200 agrees on the size the reply offers ("PBSZ=n" on its last line) but never on
    // more than was asked; it goes into pbsz_value, and with TLS into protection_buffer_size.
    // 500 (PBSZ unknown) clears encrypt_data and gives kServerCannotEncryptError.
    DomainError ftp_pbsz(unsigned long size) override;
    // PROT with the level letter of the two flags (P both, E confidential, S integrity, C
    // neither); any 2xx sets data_protection to that level; a refusal gives kFTPProtRefusedError.
    DomainError ftp_prot(bool confidential, bool integrity) override;

    // The operations of one command or two on the control connection (FTPCommands.cpp).
    DomainError ftp_tickle() override;
    DomainError ftp_noop() override;
    DomainError ftp_cwd(const char* path) override;
    DomainError ftp_cdup() override;
    DomainError ftp_pwd(char* folder, int length) override;
    DomainError ftp_delete(const char* path) override;
    DomainError ftp_rename(const char* from, const char* to) override;
    // *permissions: the new folder's mode with kPermissionsKnown when MLST or STAT tells it, else 0.
    DomainError ftp_mkdir(const char* path, UInt32* permissions) override;
    DomainError ftp_rmdir(const char* path) override;
    DomainError ftp_size_and_modtime(const char* path, SInt64* size, SInt64* modtime) override;
    DomainError ftp_size(const char* path, SInt64* size) override;
    DomainError ftp_modtime(const char* path, SInt64* modtime) override;
    DomainError ftp_set_modtime(const char* path, SInt64 modtime) override;
    // Sends the form of ftp_set_modtime that this server accepted, when one is known and the
    // server takes commands sent ahead (sends_ahead), and leaves its reply to a handler among the
    // replies due (leave_reply; behind: sent behind the upload under way): true when sent (the
    // reply then only logs a refusal), false when nothing was sent and ftp_set_modtime is to run.
    bool set_modtime_ahead(const char* path, SInt64 modtime, bool behind = false);
    // An upload walk's next file (empty: none, the walk ends): the next upload's data connection
    // is asked for behind this one's final reply.
    void ftp_store_next(const char* name) override;
    DomainError ftp_chmod(const char* path, UInt32 mode) override;
    DomainError ftp_quit() override;
    DomainError ftp_account(const char* account) override;
    DomainError ftp_set_macb(bool enable) override;
    // *dos_style: the server now lists in the DOS style.
    DomainError ftp_toggle_dirstyle(bool* dos_style) override;
    // A raw command, sent unchanged; reply (4096 bytes or null) gets the reply's text. No error for
    // replies 200 to 399.
    DomainError ftp_cmd(const char* command, char* reply) override;
    // One result of SITE INDEX per call (into result, 4096 bytes); an empty one and no error at the end.
    DomainError ftp_index(const char* pattern, char* result) override;
    // The facts of one item (MLST, else STAT unless mlst_only): record's name gets the reply's
    // second line and the record is parsed from it. A reply to MLST without facts before MLST ever
    // worked sets mlst_refused; with mlst_only the operation then ends there (kFTPReplyError).
    DomainError ftp_mlst(const char* path, CodedFFname* record, bool mlst_only = false);

    // The transfer type, the listings and the retrieval (FTPTransfer.cpp).
    // TYPE A, TYPE I or TYPE L 8 when the transfer type is not already the one asked for, then
    // MACB when MacBinary has to change.
    DomainError ftp_set_mode(bool binary, bool macbinary) override;
    // NLST, or LIST (with "-al" on Unix and Windows NT servers until refused) when long_listing.
    // A 550 (within 20 seconds and without "timeout") or 501 refusal is an empty folder: no error,
    // the list marked FromErrorReply. A long listing whose style the parser does not recognise
    // gives kFTPUnrecognisedListingError with long_listing cleared, so the next one uses NLST.
    DomainError ftp_list(CodedFFnameList* list) override;
    // The command given, as it is; each data line comes back alone, LF-ended, with kPending.
    DomainError ftp_verbose_list(const char* command, char** text) override;
    // MDTM and SIZE first, sent back to back, and their replies read in turn; from the start of
    // the file the data connection's PASV, EPSV or PORT goes behind them, and that connection is
    // then used for an empty file too; a resumption whose SIZE equals its offset is done with
    // no data connection. Then REST and RETR. A date where SIZE's reply is due after a refused
    // MDTM tells replies out of step (replies_out_of_step). In
    // binary mode without MacBinary a transfer that ends short of the size told by SIZE or the
    // 150 reply fails with kFTPDataTransferError, whatever the final reply says.
    DomainError ftp_retrieve(const RetrieveRequest& request, RetrieveResult* result) override;
    // RETR, STOR or STOU (unique) alone, for a transfer between two servers: its 1xx and final
    // replies. name (length bytes) gets the name a unique store was given, as soon as a reply
    // tells it (pending or done); else it stays empty.
    DomainError ftp_xfer(bool retrieve, const char* path, bool unique, char* name, size_t length) override;
    // The buffer size that ftp_setup_dataconn asks for with PBSZ (GSSAPI or Kerberos 4 with
    // encrypted data): 65536, or 16384 when TransferBufferSize is not above that.
    static long data_buffer_size();

    // The upload and the abort (FTPStore.cpp).
    DomainError ftp_store_setup(const StoreRequest& request, StoreSetupResult* result) override;
    // Also true once the upload's data connection has failed: the next ftp_store tells it.
    bool ftp_can_write() override;
    long ftp_bytes_in_flight() override;
    // After the final reply: SITE CHMOD when permissions has kPermissionsKnown, the time set when
    // modtime is given (once the server's form of it is known, without a wait for its reply,
    // which the next command reads first: replies_ahead(); a refusal is logged), then the stored
    // file's facts: MLST, or where the server refused MLST, MDTM when the time was not set
    // (never STAT, nor SIZE: the final reply has told that the bytes arrived, but for data sent
    // before STOR's first reply, which check_early_data checks). The result's permissions: the
    // mode that SITE CHMOD set or MLST told, with kPermissionsKnown, else 0 (unknown); its
    // modtime: the time set (or sent to be set), else the one that MLST or MDTM told, else now.
    DomainError ftp_store(const StoreBlock& block, StoreResult* result) override;
    // The stored file's size: its facts' (MLST), else after a text upload SIZE's, read once the
    // facts are in; after a binary upload without facts none (the final reply has told that the
    // bytes arrived).
    SInt64 ftp_stored_size() override { return stored_size; }
    DomainError ftp_abort() override;

    // Data connections (FTPDataConnections.cpp). ftp_pasv and ftp_epsv give the data address and
    // port that the server names (host order; EPSV's empty address is the control connection's
    // peer); ftp_set_port announces ours. ftp_setup_dataconn makes the data connection in the
    // mode that connection_logic chooses: no error once a passive connection is up, or once PORT
    // was accepted with our listening socket ready. A passive connection always goes to the control
    // connection's peer, whatever address the server names (only the port is taken), and an
    // active one is taken only from that peer. listing: data_conn (lines), else data_stream;
    // sending: write-only, else read-only; command: the data command the caller sends (unused).
    // With TLS the data connection resumes the control connection's TLS session.
    DomainError ftp_pasv(uint32_t* address, unsigned short* port) override;
    DomainError ftp_epsv(uint32_t* address, unsigned short* port) override;
    DomainError ftp_set_port(unsigned long address, unsigned short port) override;
    // The control connection's peer; 0 through a SOCKS gateway, whose far end is not known here.
    uint32_t ftp_peer_address() override;
    DomainError ftp_setup_dataconn(long buffer_size, bool listing, bool sending,
                                   const char* command) override;
    // The graceful close of data_conn (listing) or data_stream.
    DomainError ftp_disconnect_dataconn(bool listing) override;

    // The control channel (FTPControl.cpp): the command and reply primitives. send_cmd sends one
    // line (at most 4095 bytes); the two others build it from a command word (with its trailing
    // space) and an optional argument, converted to the connection's encoding (wire_encoding;
    // send_cmd_converted) or as it is (send_cmd_text). These two show the line in the transcript
    // once it is accepted for sending, where the arguments of PASS, ACCT and ADAT are masked (a
    // line refused for its characters, length or encoding shows only the refusal's line); a line
    // sent while earlier replies are due is written once they have been (command_lines). Each
    // puts the reply it awaits at the end of the replies due (replies_due).
    DomainError send_cmd(const char* line);
    DomainError send_cmd_converted(const char* command, const char* argument);
    DomainError send_cmd_text(const char* command, const char* argument);
    // The line that send_cmd_converted would send, into out (4096 bytes), unsent.
    DomainError prepare_data_command(const char* command, const char* argument, char* out);
    // One complete reply: no error (reply_code, reply_text and line_buffer hold it),
    // kNoLineYetError while none has come, kFTPConnectionClosedError (also once a reply out of
    // step or one missing has closed the connection: replies_out_of_step, reply_overdue), or a
    // stream or text error.
    // The replies still due to commands sent ahead by operations that have ended (replies_ahead())
    // are read and handled first.
    DomainError get_reply(bool show_messages);
    // Questions asked of the replies due (replies_due), so that no count of them can get out of
    // step with it. Replies due: the final replies of the commands sent on this connection, and
    // its greeting, not yet read; none once it is closed. Of them, the replies ahead: those at
    // their head that handlers of operations already ended take, which get_reply reads first; the
    // replies behind: those sent behind the transfer under way that still wait for the replies
    // before them (leave_reply).
    SInt16 replies_outstanding() const;
    size_t replies_ahead() const;
    size_t replies_behind() const;

    SInt32 control_protection;
    SInt32 data_protection;
    bool use_epsv;
    SInt64 remote_modtime;
    CLineStream* con_conn;
    CLineStream* data_conn;
    CStream* data_stream;
    char host[256];
    UInt16 port;
    boost::optional<Utilities::TextWindowRef>* messages_window;
    SInt16 reply_code;
    char line_buffer[4096];
    SInt16 multiline_digit;
    // What a final reply must be to answer its command, besides a refusal (4xx, 5xx), which
    // answers any (reply_check_of gives each command's).
    enum class ReplyCheck : UInt8 {
        None,     // not checked: the greeting, the login's commands, SITE and STAT
        Success,  // 2xx: CWD, CDUP, the time set, TYPE, PORT, EPRT, DELE, RMD, RNTO, NOOP
        Size,     // 213: SIZE and MDTM's query
        Passive,  // 227 or 229: PASV, EPSV
        Folder,   // 257 or 251: PWD
        Made,     // 257: MKD
        Facts,    // 250 whose facts line names the item asked for: MLST
        Pending,  // 350: REST, RNFR
        Transfer, // a data command's: with commands behind it, 200, 225, 226 or 250 for a success
    };
    // A reply that cannot answer the command it is paired with (command: its word, "" for none),
    // or one that came when no reply was due (but 421, the server closing): the replies are out
    // of step with the commands, and none read from now on can be trusted. The transcript says
    // so, the connection is closed (ftp_close) and the operation ends with
    // kFTPConnectionClosedError, which the session takes as a lost connection: it connects again
    // and retries.
    DomainError replies_out_of_step(const char* command);
    // Commands go ahead of the replies still due (MDTM, SIZE and the data connection's set-up in
    // one write, an upload's time with what follows it) only to a server that has not mishandled
    // them: one whose replies came out of step (replies_out_of_step), or one that let a reply to a
    // command sent ahead go missing, is sent one command at a time, each after the reply before
    // it, on this connection and on every later one to the same host and port (the session's
    // retry connects again), for the process's life (FTPAhead.cpp keeps them, per host and port).
    bool sends_ahead() const;
    void send_one_at_a_time();
    // Every server is sent commands ahead again (a process that starts its sessions afresh).
    static void forget_servers_sent_one_at_a_time();
    // A reply to a command sent ahead has not come for kMissingReplyTicks since the reply before
    // it (or the last line): the transcript says so, the server is sent one command at a time
    // from now on, and the connection is closed as replies_out_of_step closes it.
    DomainError reply_missing(const char* command);
    static constexpr UInt32 kMissingReplyTicks = 600;
    // get_reply's answer when no reply has come: kNoLineYetError, with a wake-up at the tick when
    // the reply due next, if its command went ahead, is missing (outside the login); once that
    // tick has passed, reply_missing.
    DomainError reply_overdue();
    // The transcript lines of the commands, each written after the replies before it.
    CommandTranscript command_lines;
    char data_command[4096];
    bool type_unknown, type_binary, macb_resend, macb_on;
    bool use_xpwd, use_xcwd, use_xcup, use_xmkd, use_xrmd, type_l8_refused;
    bool long_listing;
    bool validate_certificates;
    std::unique_ptr<ListingContext> listing_context;
    bool type_from_pwd;
    bool index_header_seen;
    bool use_proxy;
    bool user_resent;
    char canonical_host[256];
    DataConnectionLogic connection_logic;
    UInt32 last_dataconn_tick;
    UInt32 pbsz_value;
    UInt32 protection_buffer_size;
    // The security of this connection: auth_type None, GSSAPI, Kerberos4 or TLS; whether
    // the window wants its data encrypted; whether AUTH TLS or a mechanism was accepted; what the
    // probe found and whether it was sent on this connection; the FTP proxy's type.
    LegacyAuthMethod auth_type;
    bool encrypt_data;
    bool security_done;
    bool server_knows_rfc2228;
    bool probe_sent;
    ProxyStyle proxy_type; // ProxyType, as ftp_resolve read it
    // This connection's FEAT exchange: whether it was had, whether the server listed its features
    // (feature_lines, FEAT's reply), and whether it speaks UTF-8 names here (UTF8 among its
    // features and OPTS UTF8 ON accepted).
    bool features_asked = false, features_listed = false, utf8_names = false;
    std::string feature_lines;
    // Whether an extension command may go to this server: one its features list, where it listed
    // them; where FEAT gave no list, any, which the command's fall-back then finds out once and
    // remembers. MFMT, the set form of MDTM and MLST ask; commands of the base protocol (STAT,
    // SITE) go everywhere.
    bool offers(const char* command) const;
    // MLST is known to be missing here: not among the listed features, or refused before it ever
    // worked (mlst_refused).
    bool mlst_missing() const;

    // The steps of the resumable operations: an enum each, in flow order from Start (0), defined
    // with its names in Protocols/FTPSteps.h. Each changes only through its Step's Set, traced.
    enum class ConnectStep : UInt8;
    enum class ResolveStep : UInt8;
    enum class OpenStep : UInt8;
    enum class ProxyLoginStep : UInt8;
    enum class ProxyAccountStep : UInt8;
    enum class InfoStep : UInt8;
    enum class UserStep : UInt8;
    enum class FeaturesStep : UInt8;
    enum class PbszStep : UInt8;
    enum class ProtStep : UInt8;
    enum class AuthTLSStep : UInt8;
    enum class ProbeStep : UInt8;
    enum class MechanismStep : UInt8;
    enum class PwdStep : UInt8;
    enum class CwdStep : UInt8;
    enum class CdupStep : UInt8;
    enum class MkdirStep : UInt8;
    enum class RmdirStep : UInt8;
    enum class DeleteStep : UInt8;
    enum class RenameStep : UInt8;
    enum class SizeStep : UInt8;
    enum class MdtmStep : UInt8;
    enum class SizeAndMdtmStep : UInt8;
    enum class SetModtimeStep : UInt8;
    enum class MlstStep : UInt8;
    enum class CmdStep : UInt8;
    enum class MacbStep : UInt8;
    enum class DirstyleStep : UInt8;
    enum class NoopStep : UInt8;
    enum class QuitStep : UInt8;
    enum class AccountStep : UInt8;
    enum class IndexStep : UInt8;
    enum class SetModeStep : UInt8;
    enum class ListStep : UInt8;
    enum class RetrieveStep : UInt8;
    enum class XferStep : UInt8;
    enum class StoreSetupStep : UInt8;
    enum class StoreStep : UInt8;
    enum class AbortStep : UInt8;
    enum class PassiveStep : UInt8;
    enum class PortStep : UInt8;
    enum class SetupDataconnStep : UInt8;
    // Every operation's step; a new connection or a completed abort puts them all back to Start
    // at once (reset_steps).
    struct Steps {
        Step<ConnectStep> connect;
        Step<ResolveStep> resolve;
        Step<OpenStep> open;
        Step<ProxyLoginStep> proxy_login;
        Step<ProxyAccountStep> proxy_account;
        Step<InfoStep> info;
        Step<UserStep> user;
        Step<FeaturesStep> features;
        Step<PbszStep> pbsz;
        Step<ProtStep> prot;
        Step<AuthTLSStep> auth_tls;
        Step<ProbeStep> probe;
        Step<MechanismStep> mechanism;
        Step<PwdStep> pwd;
        Step<CwdStep> cwd;
        Step<CdupStep> cdup;
        Step<MkdirStep> mkdir;
        Step<RmdirStep> rmdir;
        Step<DeleteStep> delete_file;
        Step<RenameStep> rename;
        Step<SizeStep> size;
        Step<MdtmStep> mdtm;
        Step<SizeAndMdtmStep> size_and_mdtm;
        Step<SetModtimeStep> set_modtime;
        Step<MlstStep> mlst;
        Step<CmdStep> cmd;
        Step<MacbStep> macb;
        Step<DirstyleStep> dirstyle;
        Step<NoopStep> noop;
        Step<QuitStep> quit;
        Step<AccountStep> account;
        Step<IndexStep> index;
        Step<SetModeStep> set_mode;
        Step<ListStep> list;
        Step<ListStep> verbose_list;
        Step<RetrieveStep> retrieve;
        Step<XferStep> xfer;
        Step<StoreSetupStep> store_setup;
        Step<StoreStep> store;
        Step<AbortStep> abort;
        Step<PassiveStep> pasv;
        Step<PassiveStep> epsv;
        Step<PortStep> port;
        Step<SetupDataconnStep> setup_dataconn;
    } steps;

    // Listing: the "-al" option of LIST (list_dash_al lasts for the connection), whether this
    // listing asked for it, was refused it or got lines with it.
    bool list_dash_al = true, listing_with_al = false, dash_al_refused = false, dash_al_worked = false;
    // The transfer in progress: whether SIZE was answered (size_rounded: the size came in
    // kilobytes instead), what the stored file is called and was given, and the ticks and sizes of
    // its progress (expected_size -1: none).
    bool size_known = false, size_rounded = false, store_closing = false, store_unique = false;
    char stored_name[4096] = "", target_name[4096] = "";
    UInt32 stored_permissions = 0;
    SInt64 stored_modtime = 0;
    SInt64 stored_size = -1; // -1: not told
    bool store_text = false; // the upload is in the text type, whose line ends the server makes its own
    UInt32 last_listing_line_tick = 0, final_reply_tick = 0, last_data_tick = 0, abort_start_tick = 0;
    SInt64 expected_size = -1, bytes_received = 0, server_size = 0;
    // How often this upload went back to SIZE because the server only appends.
    int append_retries = 0;
    // A resumed upload's check: the server's last bytes as RETR reads them back from their offset.
    std::string resume_check_read;

    // The variant of a command with several forms that this server accepted (its number, 0 none)
    // and how often all of them were refused (ServerShown).
    struct CommandVariants {
        int worked = 0;
        int failures = 0;
    };
    // An upload's data went as soon as its data connection was up, before STOR's first reply,
    // which the upload reads before the final one: one round trip less per file. Only for a file
    // of a known size of at most kDataBeforeReplyMost bytes, sent as it is (image type, no
    // MacBinary), neither resumed nor unique, over a plain passive data connection, to a server
    // that takes commands sent ahead and has taken an upload on this control connection. A server
    // that refuses the STOR never accepts the connection: the data goes nowhere.
    static constexpr SInt64 kDataBeforeReplyMost = 64 * 1024;

private:
    // The replies due (FTPControl.cpp). Each: the word its command is named by in the transcript
    // ("" for the greeting), its check, the item asked for (MLST's, as the reply would show it),
    // whether the command went ahead, behind replies still due then (ABOR and QUIT never count
    // so), whether it waits behind the transfer under way, and the handler that takes the reply
    // where the operation that sent the command has ended before it came (empty: the operation
    // under way reads it; reply_code and reply_text hold the reply when it runs).
    struct DueReply {
        std::string command;
        ReplyCheck check = ReplyCheck::None;
        std::string item;
        bool ahead = false;
        // Sent behind the transfer under way (the next file's commands, sent once its data came):
        // its handler waits until the replies that were due when it was sent have been read
        // (final_reply_came), and is then one of the replies ahead.
        bool behind = false;
        boost::function<void()> handler;
    };
    // The replies due, oldest first: one for each command sent on this connection and for its
    // greeting. A new connection's dialogue (dialogue_begins) and a closed one (drop_asked_ahead)
    // start it afresh, handlers and all.
    std::deque<DueReply> replies_due;
    // A connection's dialogue begins: its greeting is the one reply due.
    void dialogue_begins();
    // A final reply was read: the reply due first leaves the queue and is given (its check:
    // reply_answers), its command's line is answered in the transcript, and the replies behind
    // become replies ahead once none is due before them.
    DueReply final_reply_came();
    // The command of a line as its reply is checked (item: MLST's argument, decoded as the reply
    // will be).
    DueReply reply_check_of(const std::string& line) const;
    // Whether a final reply (its code and text) can answer the command due, by the command's check;
    // commands_behind: commands went behind it (replies_behind()).
    static bool reply_answers(const DueReply& due, SInt16 code, const char* text,
                              bool commands_behind = false);
    // The reply to the command just sent (the last one due) left to handler, for the case that
    // the operation that sent it ends before it comes; behind: sent behind the transfer under
    // way, whose final reply and any due before it come first (with none due before it, it is not
    // behind).
    void leave_reply(boost::function<void()> handler, bool behind);
    // The replies ahead, each read and handed to its handler: kPending until all have come, or the
    // read's failure.
    DomainError finish_replies_ahead();
    // A 225 read by ftp_abort: where ABOR went, it answered ABOR alone (the command ABOR
    // interrupted had no transfer, and its final reply never comes), and ABOR's reply due goes
    // too. The replies that handlers take stay due: they are those sent behind a transfer, which
    // an abort sends no ABOR after, so the 225 was the transfer's own and they still come.
    void abort_answered();

    // The streams and the steps (FTP.cpp).
    // A stream direct or through the SOCKS gateway, as via_socks_gateway says (the gateway's
    // version from the preferences); raw_stream's is not yet initialised, new_stream's callbacks
    // wake this object.
    CStream* raw_stream();
    CStream* new_stream();
    // con_conn, data_conn and data_stream, made when missing.
    void make_streams();
    // The accepted certificates (accepted_certificates) pinned on every stream the object holds:
    // each stream keeps them across its connections, so a stream pinned when it is made or when
    // they change has them before any handshake.
    void pin_accepted_certificates();
    // New streams of the kind that via_socks_gateway now asks for, in place of the old ones.
    void remake_streams();
    // Every step back to Start in one statement, each change traced at the caller's line.
    void reset_steps(const char* file = __builtin_FILE(), int line = __builtin_LINE());

    // The control channel (FTPControl.cpp). The final reply to the command sent: kPending while it
    // has not come, the read's failure, or no error with reply_code set (1xx replies are read past).
    DomainError await_reply(bool show_messages);
    // The next reply on the control connection, as get_reply tells it, whoever's it is; answered
    // (when given) gets the reply due that a final reply answered.
    DomainError read_reply(bool show_messages, DueReply* answered = nullptr);
    // A final reply read (reply_code, reply_text): it answers the reply due first (final_reply_came),
    // given in answered, or it cannot (reply_answers) or came when none was due, and the replies
    // are out of step (replies_out_of_step).
    DomainError final_reply_answers(DueReply* answered);
    // send_cmd for a line already in the wire's encoding: refuses CR, LF and NUL. shown is the
    // line's transcript text, which command_lines writes in the dialogue's order.
    DomainError send_line(const std::string& line, const std::string& shown);
    // The encoding of names, commands and replies on this connection: UTF-8 where the server
    // speaks UTF-8 names (utf8_names), else PreferredEncoding.
    UInt32 wire_encoding() const;
    // A reply line from the connection's encoding to UTF-8, written to the transcript; bytes the
    // encoding cannot read are kept as Utilities/RemoteNames.h says (a PWD in a folder of such a
    // name), and shown there as U+FFFD.
    DomainError decode_reply_line(const char* raw, std::string* line);
    // A line of a reply in the server messages window, which is made when missing.
    void show_message_line(const std::string& line, bool last_of_reply);
    // The transcript lines of a command refused before sending: for its characters, for its
    // length. A refused command is never shown as sent.
    static DomainError refuse_argument();
    static DomainError refuse_length();

    // The login (FTPLogin.cpp).
    // The login to an FTP proxy before the server's, for the styles that have one (SITE host, USER
    // after logon, proxy OPEN, transparent, USER fireID@remoteHost): no error once ftp_open may go
    // on with the server's login.
    DomainError proxy_login();
    // The proxy's account (ACCT with its password) that the style "USER remoteID@remoteHost
    // fireID" sends when the server asks for an account: its success completes the login.
    DomainError proxy_account();
    // ftp_open's redial when one is left (pending, at the redial wait), else error.
    DomainError redial_or_fail(DomainError error);
    // The steps of ftp_open and ftp_info, whose waits those two bound.
    DomainError login_steps(const char* host, UInt16 port, const char* user, char* password,
                            LegacyAuthMethod auth_type, bool encrypt, bool validate);
    DomainError info_steps(char* folder, int length);
    // ftp_open's connect (Start): the session's state afresh and the connect begun, to the server
    // or its proxy; and its greeting (Greeting): no error when it welcomes, *proxy_login_next when
    // the proxy's own login comes first.
    DomainError login_connect(const char* host, UInt16 port, LegacyAuthMethod auth_type, bool encrypt,
                              bool validate);
    DomainError read_greeting(bool* proxy_login_next);
    // ftp_open's choice of security and its exchanges (Security, AuthTLS, Probe, Mechanism): none
    // when the step moved on, else the result to end with.
    boost::optional<DomainError> login_security();
    // A pending wait of the login for the server, bounded (ftp_open): result as it is while the
    // connection has moved within the time-out (the window to be woken when it runs out), else
    // the connection closed and timeout. Any other result as it is.
    DomainError bound_login_wait(DomainError result, DomainError timeout);
    // The tick the control connection last moved at: its connect began or came up, a line went
    // out or came in.
    UInt32 last_control_tick = 0;
    // The password step of a login: the response to send for password (Algorithms of the login).
    DomainError password_response(const char* user, const char* password, std::string* response);
    // ftp_user's: password as it is, or for an empty one DummyPassword or the anonymous password.
    DomainError plain_password_response(const char* user, const char* password, std::string* response);
    // How the login's USER and PASS ended, for ftp_open to go on from.
    enum class LoginEnd : UInt8 {
        Other,      // done, or an error of its own kind
        Connection, // USER or its reply failed on the connection (a dropped probe may want a reconnect)
        Refused,    // a reply refused the login (a redial may try again)
        Account,    // 332: the server asks for an account
    };
    // The steps of ftp_user, which ftp_open runs as its login (opening: with the proxy's forms of
    // the user's name, the clear-text password's warning, the responses to RFC 2289 and S/Key
    // challenges, and a probe's late reply read past); *end tells how an error came.
    DomainError user_steps(const char* user, char* password, bool opening, LoginEnd* end);
    // Before ftp_open's PASS: the clear-text password's warning that the preferences ask for
    // (kPasswordInClearError, kPasswordInClearToSecureServerError), or none. None for a server on
    // this machine, a challenge or an RFC 2289 or S/Key prompt in the reply, or a secured login.
    DomainError clear_password_warning(const char* user, const char* password) const;
    // USER's argument in ftp_open: the user's name in the proxy's style.
    std::string login_user_name(const char* user);
    // The typed response to a challenge (Protocols/ChallengePrompt.h). ask_challenge puts the
    // reply to USER to the process's prompt and gives kPending, having asked to wait; without a
    // prompt, kFTPNotYetError. challenge_answer, on every call after: kPending (having asked to
    // wait) while unanswered, the prompt's error, or no error with the response kept in
    // typed_response (cut to 99 bytes on a whole UTF-8 character).
    DomainError ask_challenge();
    DomainError challenge_answer();
    // The prompt asked, while the login waits for its answer; whether typed_response holds this
    // login's response, which PASS sends as it is (no RFC 2289 or S/Key response is made from it)
    // and which is wiped once sent.
    std::shared_ptr<ChallengePrompt> challenge_prompt;
    bool challenge_typed = false;
    std::string typed_response;

    // The security exchanges (FTPSecurity.cpp).
    // The size that a PBSZ reply offers ("PBSZ=n" at the start of its last line), if any.
    bool offered_pbsz(UInt32* size) const;

    // The commands (FTPCommands.cpp; command_reply in FTPSteps.h).
    // An operation of one command and its reply (a machine of Start and Reply): send() sends the
    // command; act(&again) gives the operation's result from the reply read, or sets again to
    // send the command once more (another form of it).
    template <class Enum, class Send, class Act>
    DomainError command_reply(Step<Enum>& step, const Send& send, const Act& act);
    // Pipelining: runs operation (a call of an operation of one command, at its start) only as far
    // as sending its command, and leaves it waiting at its reply, which its next call reads. Replies
    // come in the order their commands went, so commands sent ahead back to back are then finished
    // in that order, each reading its own reply; nothing else may read a reply in between. No
    // error once sent (kPending from the operation), else the operation's result (nothing sent).
    template <class Operation> DomainError send_ahead(const Operation& operation) {
        sending_ahead = true;
        const DomainError result = operation();
        sending_ahead = false;
        return result.IsPending() ? kNoError : result;
    }
    bool sending_ahead = false;
    // ftp_cmd and ftp_chmod: the command, with an argument of the user's converted when given.
    DomainError run_cmd(const char* command, const char* argument, char* reply);

    // The data commands (FTPSteps.h): the stages that every data command (listing, retrieval,
    // upload) runs alike, on the command's own step, so that its trace keeps its machine's name:
    // SetUp (an attempt at the
    // data connection), Send (the command), Reply (its first reply: kPending waits for the data
    // connection, and one overdue goes to Abort), Connected (the data connection comes) and Abort
    // (ABOR after a time-out, then another attempt). DataCommand holds what differs: the direction,
    // where each stage goes on, how the command is sent and what a reply means.
    template <class Enum> struct DataCommand;
    // Runs the stage that step is at: none when the step moved on (the caller runs its next step),
    // else the result that the command ends with, kPending included.
    template <class Enum>
    boost::optional<DomainError> data_command_stage(Step<Enum>& step, const DataCommand<Enum>& command);
    // A failed attempt of the command (data_attempt_failed): on at the command's retry step, or the
    // error to end with.
    template <class Enum>
    boost::optional<DomainError> retry_data_command(Step<Enum>& step, const DataCommand<Enum>& command,
                                                    DomainError error, bool after_success);

    // The listings and the retrieval (FTPTransfer.cpp).
    // Our close of data_conn (listing) or data_stream, and its release.
    void end_data(bool listing);
    // ftp_list (list) and ftp_verbose_list (verbose: command, *line) on their step field.
    DomainError listing_steps(Step<ListStep>& step, CodedFFnameList* list, bool verbose, const char* command,
                              char** line);
    // The listing's first reply (a DataCommand's reply) and its end: the final reply (Final) and
    // after a 550 the data that still comes (Drain); none when the step moved on.
    boost::optional<DomainError> listing_first_reply(Step<ListStep>& step, const DataCommand<ListStep>& data,
                                                     CodedFFnameList* list);
    boost::optional<DomainError> listing_end(Step<ListStep>& step, CodedFFnameList* list, bool verbose,
                                             char** line);
    // The listing lines that have come (the data connection's end read: *ended): each decoded,
    // written to the transcript and parsed into list, or for a verbose listing handed back in
    // *line with kPending.
    DomainError read_listing_lines(CodedFFnameList* list, bool verbose, char** line, bool* ended);
    // The end of a listing whose final reply was a success (or a 550 after the data): kNoError,
    // kFTPUnrecognisedListingError, or *again when LIST is to be sent without "-al".
    DomainError listing_complete(bool* again);
    // ftp_retrieve's steps, which tell the bytes, size, time and activity in *out.
    DomainError retrieve_steps(const RetrieveRequest& request, RetrieveResult* out);
    // The file's time and size before RETR (Modtime, Size); none when the step moved on.
    boost::optional<DomainError> retrieve_facts(const RetrieveRequest& request, RetrieveResult* out);
    // MDTM and SIZE went with the data connection's set-up sent behind them (PASV, EPSV or
    // PORT), which the retrieval then goes on with.
    bool retrieve_set_up_ahead = false;
    // The next file of a walk asked for before this one's final reply: once its data has ended
    // (the server is done with the transfer, so a server that reads commands during one takes
    // them after it too), the first of request.next_paths gets its MDTM, SIZE and passive command
    // in one write, behind RETR (leave_reply). A server answers them right after RETR's final
    // reply, so the next retrieval finds its file's facts and its data connection's address
    // already in, and spends no round trip on them. Only for an image-type transfer, where a
    // passive command may go behind (passive_may_go_behind).
    void ask_next_file_ahead(const RetrieveRequest& request);
    // What came of the commands ask_next_file_ahead sent, for the file of path (empty: none asked,
    // or the next retrieval named another file). Each handler fills its part as its reply comes;
    // they are all in once no reply behind or ahead is due.
    struct FactsAhead {
        std::string path;
        SInt64 modtime = -1, size = -1; // -1: refused or not told
        bool size_is_date = false;      // a date came where SIZE's reply was due
    };
    // A passive reply that came before its data command: the next passive data connection goes
    // to its address and port, without a passive command of its own, when it starts within
    // kPassiveAheadTicks of the reply (a server gives up a passive port nobody connects to).
    struct PassiveAhead {
        bool in = false;
        uint32_t address = 0;
        unsigned short port = 0;
        UInt32 tick = 0;
    };
    // The data connection set-ups sent (PASV, EPSV, PORT, EPRT): a passive reply that came ahead
    // is the server's port only while no other set-up went after it.
    UInt32 data_set_ups_sent = 0;
    static constexpr UInt32 kPassiveAheadTicks = 300;
    // The retrieval's Modtime step with its facts asked ahead: kPending until their replies are
    // in, then none with the facts taken (the step moved on), or the failure.
    boost::optional<DomainError> take_facts_ahead(const RetrieveRequest& request, RetrieveResult* out);
    // What a reply to SIZE or MDTM (reply_code, reply_text) tells: kFTPReplyError when it tells none.
    DomainError size_reply(SInt64* size) const;
    DomainError modtime_reply(SInt64* modtime) const;
    // Sending ahead (FTPAhead.cpp; FTPAhead.h tells which path asks which): one predicate per path
    // that sends commands or data ahead of the replies still due, each only for a server that
    // takes commands sent ahead (sends_ahead).
    // MDTM and SIZE back to back before RETR, where neither operation is under way.
    bool retrieve_facts_may_go_ahead() const;
    // RETR's data connection set-up behind them: not for a resumption, whose file may be whole.
    bool retrieve_set_up_may_go_ahead(const RetrieveRequest& request) const;
    // The next file's MDTM, SIZE and passive command behind RETR (ask_next_file_ahead).
    bool next_file_may_be_asked(const RetrieveRequest& request) const;
    // Whether a passive command may go behind the transfer under way for the next data command:
    // to a server that takes commands sent ahead, whose data connections are passive and need
    // nothing before their passive command (no pause between transfers, no PBSZ of their own).
    bool passive_may_go_behind() const;
    // A data command sent while its passive data connection's connect runs, once a passive
    // connection has come up on the connection and none failed.
    bool command_may_go_alongside_connect() const;
    // A small upload's data before STOR's first reply (transfer_shown.first_reply_due): a file of a known
    // size of at most kDataBeforeReplyMost bytes sent as it is, neither resumed nor unique, over
    // a plain passive data connection that is up, once the server took an upload on the
    // connection and never lost early data (store_early_refused).
    bool data_may_go_before_reply(const StoreRequest& request, bool resuming) const;
    // An upload's time set, facts and the next passive command behind it (send_store_behind), and
    // whether they go before its final reply (where MLST is missing, once the data connection is
    // closed).
    bool store_behind_may_go(UInt32 permissions, SInt64 modtime) const;
    bool store_behind_before_final_reply() const;
    // A time set in the form this server took, without a wait for its reply (set_modtime_ahead).
    bool time_set_may_go_ahead() const;
    // MLST behind an upload, once MLST worked here (send_mlst_behind).
    bool mlst_may_go_behind() const;
    // Sends passive_command's command (PASV or EPSV) behind the transfer under way, its reply kept
    // in passive_ahead.
    void send_passive_behind();
    // An upload whose data went early has its size on the server checked, from the facts asked
    // behind it (MLST, else SIZE in its place) or else by SIZE after its final reply.
    // The check of an upload whose data went early against the size the server tells (-1: none
    // told, no proof of a loss): kFTPDataTransferError, with store_early_refused set, when the
    // server kept other than what went; else no error.
    DomainError check_early_data(SInt64 size);
    // What a refusal of STOR or STOU (reply_code, reply_text) tells; whether a reply of the code
    // refuses the file itself (its name, rights, room), not the transfer.
    DomainError store_refusal() const;
    // STOR's first reply (reply_code, reply_text), read after its data went: a refusal's error
    // (the data connection ended, and store_early_refused set where the refusal is not the
    // file's), else none: transfer_shown.first_reply_due stays set after a 1xx other than 125 and 150.
    boost::optional<DomainError> early_first_reply();
    static bool store_refused_file(SInt16 code);
    // An upload's time (in the form the server took before), the stored file's MLST (where it
    // worked before) and the next upload's passive command, in one write, where the walk has a
    // next file and no other command would come between that one and the next STOR (no SITE
    // CHMOD, no time set or facts' command in a form still to find). Where MLST is refused they go
    // behind the upload once its data connection is closed, before the final reply (a server that
    // refuses MLST here, such as vsftpd, reads no command before it); where MLST works, after the
    // final reply (proftpd and pyftpdlib answer commands before the final reply over TLS).
    void send_store_behind(UInt32 permissions, SInt64 modtime);
    // The facts that a reply to MLST or STAT (reply_code, reply_text) holds, parsed into record
    // (which form worked is kept): false when it holds none.
    bool mlst_reply_facts(CodedFFname* record);
    // Sends MLST for path behind the upload under way, once MLST is known to work here, its reply
    // parsed into facts_behind when it comes: true when sent.
    bool send_mlst_behind(const char* path);
    // Sends SIZE for path behind the upload under way, where MLST is missing and the upload's data
    // went early, its answer kept in facts_behind.size: true when sent.
    bool send_size_behind(const char* path);
    // The stored file's facts asked for behind its upload (send_store_behind): sent, whether the
    // MLST reply held them (record), and SIZE's answer where SIZE went in MLST's place (-1: none).
    struct FactsBehind {
        bool sent = false, in = false;
        CodedFFname record;
        SInt64 size = -1;
    };

    // What the server, the control connection and the transfer under way have shown, each record
    // kept as long as what it remembers holds, and made afresh in one place. (Which servers take
    // commands sent ahead at all: FTPAhead.cpp, per host and port for the process's life.)
    //
    // The server, for the object's life (across its connections and the session's retries).
    struct ServerShown {
        // The forms of the time set and of MLST this server took.
        CommandVariants set_modtime_variants, mlst_variants;
        // MLST was refused before it ever worked: the stored file's time after an upload comes
        // from MDTM, which every server answers in constant time, rather than from STAT, which
        // some (vsftpd) answer by reading the whole folder.
        bool mlst_refused = false;
        // Every upload whose data went early is checked by its size on the server
        // (check_early_data): one that kept other than what went fails, and every upload's data
        // goes after the first reply from then on; so too after a first reply that fails the
        // transfer rather than refusing the file (store_refused_file), which the setup would have
        // tried again.
        bool store_early_refused = false;
    };
    ServerShown server_shown;
    // The control connection: made afresh as it closes and as a new one's dialogue begins
    // (drop_asked_ahead).
    struct ConnectionShown {
        // The server has taken an upload on this connection, which data before STOR's first reply
        // asks for (a refusal then is the file's, not the data connection mode's).
        bool store_taken = false;
        FactsAhead facts_ahead;
        PassiveAhead passive_ahead;
    };
    ConnectionShown connection_shown;
    // The upload under way: what it has sent ahead and has still to read or check; each setup
    // starts it afresh (store_setup_start).
    struct TransferShown {
        bool first_reply_due = false; // the data went before STOR's first reply, still to read
        bool data_went_early = false; // its size on the server is to be checked (check_early_data)
        bool next_known = false;      // the walk's next file is known (ftp_store_next)
        // The commands behind the upload went (send_store_behind), its time among them.
        bool behind_sent = false, time_sent_behind = false;
        SInt64 bytes_written = 0; // the data given to the data connection
        // The stored file's facts asked behind it (dropped too with the connection).
        FactsBehind facts_behind;
    };
    TransferShown transfer_shown;

public:
    // For tests that set up or observe what the engine remembers.
    ServerShown& test_server_shown() { return server_shown; }
    const TransferShown& test_transfer_shown() const { return transfer_shown; }

private:
    // The stored file's date (where none was set), permissions and size, from its facts.
    void take_stored_facts(const CodedFFname& record);
    // Runs send, which sends commands, with the reply read before (reply_code, reply_text) kept
    // for the caller (sending clears its text).
    void keeping_reply(const boost::function<void()>& send);
    // Whatever was asked ahead, dropped with every reply due (a new connection, a closed one).
    void drop_asked_ahead();
    // RETR's first reply (a DataCommand's reply), and the data and the final reply that may come
    // before its end (Data, AfterFinal); none when the step moved on.
    boost::optional<DomainError> retrieve_first_reply(const RetrieveRequest& request,
                                                      const DataCommand<RetrieveStep>& data,
                                                      RetrieveResult* out);
    boost::optional<DomainError> retrieve_data(const RetrieveRequest& request, RetrieveResult* out);
    // A retrieval ending: kFTPDataTransferError when fewer bytes came than the size told,
    // kFTPMoreThanSizeError when more came than an exact size told.
    DomainError retrieve_result(bool binary, bool macbinary, bool server_to_server);
    // ftp_store_setup's parts (FTPStore.cpp): a request it refuses (kStoreParameterError: unique
    // and resumed, or resumed other than binary); the upload's record made afresh (Start); the resume's
    // SIZE and read-back of the server's copy (Size, ReadBack) and its REST (Rest, RestReply):
    // none when the step moved on.
    DomainError store_request_refused(const StoreRequest& request) const;
    void store_setup_start(const StoreRequest& request, StoreSetupResult* told);
    boost::optional<DomainError> store_resume_check(const StoreRequest& request, StoreSetupResult* told);
    boost::optional<DomainError> store_rest(StoreSetupResult* told);
    // ftp_store's parts: what the result tells of the stored file; a failure of the data
    // connection (its final reply read first, else the failure); the block written (Start); the
    // final reply and the commands behind it (FinalReply); the early data's SIZE check, the
    // permissions and the time (Size, Permissions, Modtime); the end after a failure (Failed):
    // none when the step moved on.
    void report_stored(StoreResult* told) const;
    DomainError store_data_failed(const DomainError& failure);
    boost::optional<DomainError> store_block(const StoreBlock& block);
    boost::optional<DomainError> store_final_reply(const StoreBlock& block);
    boost::optional<DomainError> store_checks_and_settings(const StoreBlock& block);
    DomainError store_failed();
    // The first reply to STOR or STOU (FTPStore.cpp; a DataCommand's reply): none when the step
    // moved on.
    boost::optional<DomainError> store_first_reply(const DataCommand<StoreSetupStep>& data, bool unique,
                                                   bool resume_upload, SInt64* offset);
    // The stored file's facts after its upload (ftp_store's Facts, Size and Mdtm): none when the
    // step moved on.
    boost::optional<DomainError> stored_file_facts();

    // The attempts of a data command, a listing or a transfer (FTPDataAttempts.cpp).
    //
    // While the set-up or the first 1xx reply is pending: kPending with a wake-up at the mode's
    // deadline, or, once that has passed, the data connection closed, the time-out recorded and
    // no error (the caller goes on at its abort step). Before PASV, EPSV or PORT is sent (the set-up pacing
    // its data connections) nothing is awaited yet: kPending, and the set-up's own wake-up stands.
    DomainError wait_for_data_connection(bool listing);
    // The abort step after a time-out: ABOR, then the retry decision (no error: try again). A
    // failed abort closes the connection and gives the first error recorded.
    DomainError abort_timed_out_command();
    // A failure of the data connection recorded (the reply text and, in active mode, our port).
    void record_data_failure(DomainError error, const char* text);
    // A failed attempt of a data command: its data connection closed, the failure recorded with
    // reply_text, and the retry decision (no error: try again).
    DomainError data_attempt_failed(DomainError error, bool after_success, bool listing);
    // Where a data command goes on after an attempt at its data connection.
    enum class DataAttempt { Up, Overdue, Retry };
    // One attempt at the data connection of the command in data_command (ftp_setup_dataconn):
    // kPending while it comes; else no error and *next: Up once it is there, Overdue once it is
    // overdue (the caller's abort step), Retry when a failure was recorded and decided for
    // another attempt; or the error to end with.
    DomainError attempt_data_connection(bool listing, bool sending, DataAttempt* next);
    // The data command goes once PASV's or EPSV's reply is in, while its data connection's connect
    // runs (the server takes the command before the connection comes): one round trip fewer a
    // command. Only once a passive connection has come up on this control connection and none of
    // this command's attempts failed, so that the first one, and every retry, finds the mode and
    // the form of the passive command before anything waits on the server. True when it may go:
    // the set-up's step is then done with (data_connect_pending set); false while the attempt
    // goes on as before. listing: data_conn's stream, else data_stream.
    bool command_alongside_connect(bool listing);
    // Whether the connect of a command sent alongside it has failed: the failure is recorded and
    // the data connection closed; the caller aborts the command (ABOR reads its replies, which
    // the server still owes) before another attempt. False while it runs or once it is up.
    bool connect_alongside_failed(bool listing);
    // The data command went while its passive connection's connect was still running.
    bool data_connect_pending = false;
    // The step that each outcome of an attempt leads to.
    template <class Enum> static Enum after_attempt(DataAttempt next, Enum up, Enum overdue, Enum retry) {
        return next == DataAttempt::Up ? up : next == DataAttempt::Overdue ? overdue : retry;
    }
    // How long the data of a data command may still be waited for once its final reply is in (or
    // its final reply once its data connection failed): 30 seconds, 10 from a Windows NT server.
    UInt32 data_wait_ticks() const;
    // A data command whose data connection failed (failure) while its final reply is still to
    // come: with a control connection that stays, the data connection closed, the failure kept
    // and true; the caller goes on at its step that reads that reply (final_reply_after_failure),
    // so that the next command reads its own. False (nothing done) when the control connection is
    // gone or the failure is kPending.
    bool data_failed_before_final(const DomainError& failure, bool listing);
    // That step: kPending while the final reply may still come (data_wait_ticks); then the data
    // connection's failure, the control connection closed when the reply never came.
    DomainError final_reply_after_failure();
    // A reply after the data connection's failure that has not come: kPending while it may still
    // come, then the failure, the control connection closed.
    DomainError reply_after_failure_due();
    // The failure that the final reply of a data command tells when it is no completion.
    // Downloads (upload false): 425 no data connection in the mode used (mode_failure_error), 426
    // and 451 a failed transfer. Uploads: 421 the server closing, 450 and 452 a failed transfer,
    // 552 no room. Anything else: kFTPReplyError.
    DomainError final_reply_error(bool upload) const;
    // No data connection in the mode of this attempt: passive's or active's failure as
    // data_failure_error tells it.
    DomainError mode_failure_error() const;
    // No error when the command is to be tried again in the mode chosen next; else the error to
    // report (its text into reply_text). after_success: also after a data connection was made.
    DomainError retry_decision(bool after_success);

    // The data connections (FTPDataConnections.cpp).
    // Whether the next data connection starts TLS as soon as it is up: data_tls_due is set instead
    // when its TLS is to start after the data command's first reply. A passive connection's TLS
    // starts at once until a server refused that (data_tls_after_reply). An active one's always
    // waits for the reply: the server connects when it takes PORT (pyftpdlib, whose TLS handler
    // then closes a connection whose handshake comes before the data command) or the data command,
    // and sends its 1xx as soon as its connect is done, which comes when our accept does.
    bool data_tls_at_once(bool passive);
    // The data connection ended in the middle of a TLS handshake that began at once: a server
    // that takes no TLS before the data command (pyftpdlib's TLS handler closes such a
    // connection). From then on the control connection's data connections start TLS after the
    // first reply (logged once), and true. False for any other end (or none yet), or once the
    // order was changed. Before the command was sent (passive_connect's connection), the set-up
    // asks for another connection.
    bool data_tls_refused(CStream* stream);
    // The same once the data command was sent (data_command_stage): its data connection is ended
    // and data_tls_abort set, and the command is aborted and tried again.
    bool data_tls_refused_after_command(bool listing);
    // The abort of a command whose data connection's TLS came too early: not a failed attempt.
    bool data_tls_abort = false;
    // The data connection's TLS handshake was begun and has not finished (it runs, or the
    // connection ended in it).
    static bool data_tls_handshake_running(CStream* stream);
    // Starts the TLS of a data connection whose TLS is due after the first reply, once it is up.
    DomainError start_data_tls_due(bool listing);
    // Set by data_tls_refused, until the control connection closes.
    bool data_tls_after_reply = false;
    // The data connection is up, or coming, without the TLS that its protection asks for: it
    // starts at start_data_tls_due.
    bool data_tls_due = false;
    // PASV or EPSV and its reply's address and port.
    DomainError passive_request(Step<PassiveStep>& step, const char* command, uint32_t* address,
                                unsigned short* port);
    // The address and port that a passive reply (reply_code, reply_text) to command names.
    bool parse_passive_reply(const char* command, uint32_t* address, unsigned short* data_port);
    // The mode's command of ftp_setup_dataconn (or the passive reply that came ahead of it,
    // passive_ahead), and its passive connect and active listen.
    DomainError passive_command();
    DomainError passive_connect(bool listing, bool sending);
    // The address a data connection to the server goes to, for the data address the server named
    // (logged when it names another host).
    std::string data_peer(uint32_t named);
    DomainError active_listen(bool listing, bool sending);

    ListingLineSplitter list_splitter;
    // The lines cut from the last read of the listing and whether the data had ended before it.
    std::deque<std::string> list_lines;
    bool list_lines_after_end = false;
    bool list_first_line = true;
    // The listing's final reply came while its data was still coming.
    bool list_final_reply_in = false;
    // A data command whose data connection failed after its first reply: the failure, told once
    // the final reply is read (data_failed_before_final), and when it came.
    DomainError data_failure = kNoError;
    UInt32 data_failure_tick = 0;
    // The TYPE command in flight is "TYPE L 8".
    bool type_l8_sent = false;

    int set_modtime_variant = 0; // the variant being tried
    // The first variant after the one given (0: before the first) that the server offers.
    int next_modtime_variant(int after) const;
    // ftp_set_modtime's command line of a variant, sent.
    DomainError send_modtime_variant(int variant, const char* path, SInt64 modtime);
    // ftp_xfer's unique store: the name a preliminary reply told.
    std::string xfer_unique_name;
    // A retrieve that goes on with a transfer between two servers: the RETR's preliminary reply
    // had come before it took over.
    bool partner_reply_in = false;
    int mlst_variant = 0;
};
