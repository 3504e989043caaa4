// One connection to one server, as the session engine drives it: the abstract protocol object
// that FTP and SFTP implement. A connected transfer window owns exactly one; the engine makes one
// call per poll and never knows which engine it holds.
//
// Every operation is non-blocking and resumable. It returns a DomainError: no error, kPending
// ({2, 1}: not finished, call again with the same arguments once woken) or a failure. An operation
// that has to wait keeps its progress in a step field of its own (0 is "start"), calls
// notify_waiting (and notify_at for a timed wait) and returns kPending; on completion or failure it
// puts its step back to 0, so a later call starts afresh. One that returns kPending without
// notify_waiting is polled again at once (the caller must drain a buffer first). Exceptions never
// leave an operation: RunStep turns them into the operation's result.
//
// The object reaches its window only through the three callbacks and the reference constant of
// set_callbacks (the window's serial), never through a pointer to the record, so a callback for a
// window that has gone finds nothing. The callbacks run synchronously inside the notify call; they
// only post a wake-up or change the window's poll flags and never call back into the object.
//
// Paths are NUL-terminated bytes in the server's syntax and encoding; times are seconds since
// 1904-01-01; ticks are TickCount's (1/60 s, 32 bits, wrapping).
//
// Main thread only.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include <boost/function.hpp>
#include <boost/optional.hpp>

#include "Platform/MacTypes.h"
#include "Protocols/ErrorKinds.h"
#include "Protocols/StepMachine.h"
#include "Utilities/DomainError.h"
#include "Utilities/LegacyAuthMethod.h"
#include "Utilities/ServerTypes.h"
#include "Utilities/TextWindow.h"

class CodedFFnameList;

// What goes into one call of ftp_retrieve: the file, how it is transferred, and where its bytes
// go. The buffer is the caller's, for the call only.
struct RetrieveRequest {
    const char* path = nullptr;
    bool binary = true; // the image type, else ASCII
    bool macbinary = false;
    char* buffer = nullptr;
    SInt64 room = 0;               // the bytes buffer has room for
    SInt64 offset = 0;             // where the file resumes
    bool server_to_server = false; // the data goes to another server: only the command's replies here
    // The files the command retrieves after this one, in its order, as far as it knows them (at most
    // kRetrieveNextPathsMax): an engine may open and read them while this one is read. Only a hint:
    // the next retrieval may name another file, or none may come.
    std::vector<std::string> next_paths;
};

// The most files a command tells ahead of the one it retrieves (RetrieveRequest::next_paths).
constexpr int kRetrieveNextPathsMax = 64;

// What one call of ftp_retrieve tells besides the bytes. count is written on every call; size,
// modtime and activity only when the engine has them to tell (SFTP puts 0, 0 and false in them at
// each call's start), and one it does not write keeps what the caller put there: a caller that
// keeps one result over a retrieval's calls keeps what was told. A caller may ignore any but count.
struct RetrieveResult {
    SInt64 count = 0;      // the bytes delivered into the buffer (also when pending)
    SInt64 size = -1;      // the file's size, once told
    SInt64 modtime = -1;   // its modification time, once told (-1: the server tells none)
    bool activity = false; // set when bytes came
};

// The local file's bytes that a resumed upload's check compares with the server's copy: up to
// length bytes from offset into buffer; the count read (fewer only at the file's end), or -1 when
// the file cannot be read.
typedef boost::function<long(SInt64 offset, char* buffer, long length)> LocalBytes;

// What one upload stores (ftp_store_setup), as one value from the command that chose it.
struct StoreRequest {
    const char* path = nullptr;
    bool binary = true; // the image type, else ASCII
    bool macbinary = false;
    bool unique = false;    // the server names the file (STOU)
    bool resume = false;    // goes on from the server's copy (binary, not unique)
    SInt64 local_size = -1; // the local file's bytes, -1 when not known
    // A resume's check reads the local file through it, only during the setup's calls; empty:
    // nothing is resumed.
    LocalBytes local_bytes;
};

// What ftp_store_setup tells: offset, where the server's copy goes on (0 unless resuming), written
// during the setup's calls; a caller keeps one result over them.
struct StoreSetupResult {
    SInt64 offset = 0;
};

// One call of ftp_store: a block (possibly empty; final: the file's last) and what the stored file
// is to have once its bytes are in.
struct StoreBlock {
    char* data = nullptr;
    long length = 0;
    bool final = false;
    UInt32 permissions = 0; // set with kPermissionsKnown, else left as the server makes them
    SInt64 modtime = 0;     // set when not 0
};

// What one call of ftp_store tells, written on every call: the name a unique store was given (empty
// for another store, or until known), the permissions set or told with kPermissionsKnown (else 0),
// the time set or told (else now).
struct StoreResult {
    std::string stored_name;
    UInt32 permissions = 0;
    SInt64 modtime = 0;
};

// The most bytes of the server's copy that a resumed upload reads back for its check.
constexpr long kResumeCheckBytes = 65536;

// A resumed upload refused before anything is sent, the server's file left as it was: its copy is
// longer than the local file, or its last bytes are not the local file's at the same place (it is
// not the start of this file: resuming would join two different files).
constexpr DomainError kResumeServerHoldsMoreError{2, -21022};
constexpr DomainError kResumeNotTheStartError{2, -21028};

// The result of an operation of one engine that the other alone has.
constexpr DomainError kUnsupportedOperationError{2, 24004};
// A walk's file taken whole by the engine, its end told later (ftp_store_end).
constexpr DomainError kStoreHandedOver{2, 24014};

class GFTP {
public:
    typedef void (*ReadyCallback)(GFTP* object, long refcon);
    typedef void (*AtCallback)(GFTP* object, UInt32 tick, long refcon);
    typedef void (*WaitingCallback)(GFTP* object, long refcon);

    GFTP();
    virtual ~GFTP();
    GFTP(const GFTP&) = delete;
    GFTP& operator=(const GFTP&) = delete;

    // The engine gives the window's wake functions and serial right after construction.
    void set_callbacks(ReadyCallback ready, AtCallback at, WaitingCallback waiting, long refcon);
    // Each calls its callback with refcon when it is set; a null callback does nothing.
    void notify_ready();
    void notify_at(UInt32 tick);
    void notify_waiting();

    // The process id of the engine's child process, -1 when it has none.
    virtual int ftp_child_pid() = 0;
    void set_redial_count(SInt32 count) { redial_count = count; }

    virtual DomainError ftp_resolve(const char* host, LegacyAuthMethod auth_type, long window_serial,
                                    boost::optional<Utilities::TextWindowRef>* messages_window) = 0;
    // The localized sentence for a connection that could not be opened.
    virtual std::string ftp_open_failure_text(const char* host) = 0;
    // With redials left: uses one, sets redial_tick RetryDelay seconds from now, waits for that
    // tick (notify_waiting, notify_at) and answers true; the subclass then puts ftp_open into its
    // redial wait (RedialDue tells when it is over). With none left: false, the count stays 0.
    virtual bool ftp_schedule_redial();
    // encrypt and validate: the window's security settings (validate checks TLS certificates).
    // password: the window's field of 100 bytes, which the login may write (a typed response to a
    // challenge).
    virtual DomainError ftp_open(const char* host, UInt16 port, const char* user, char* password,
                                 LegacyAuthMethod auth_type, bool encrypt, bool validate) = 0;
    virtual DomainError ftp_check_disconnected(bool* gone) = 0;
    virtual bool ftp_connected() = 0;
    virtual DomainError ftp_tickle() = 0;
    virtual DomainError ftp_noop() = 0;
    // The first call after login; the login folder into folder (at most length - 1 bytes).
    virtual DomainError ftp_info(char* folder, int length) = 0;
    virtual DomainError ftp_cwd(const char* path) = 0;
    virtual DomainError ftp_cdup() = 0;
    virtual DomainError ftp_pwd(char* folder, int length) = 0;
    virtual DomainError ftp_list(CodedFFnameList* list) = 0;
    // On every call, pending or not, *text is a malloc'd block of the lines this call produced
    // (each ended by LF), or null; the caller frees it.
    virtual DomainError ftp_verbose_list(const char* command, char** text) = 0;
    // result: the caller's, never null.
    virtual DomainError ftp_retrieve(const RetrieveRequest& request, RetrieveResult* result) = 0;
    // Opens the remote file for ftp_store; result->offset: where the server's copy goes on (0
    // unless resuming). With request.resume (binary, not unique), before anything is sent the
    // engine reads back the last bytes of the server's copy (up to kResumeCheckBytes, from where
    // they stand) and compares them with local_bytes at the same place: a copy longer than
    // local_size gives kResumeServerHoldsMoreError, one whose bytes differ kResumeNotTheStartError;
    // one as long as the file whose bytes match is complete (FTP: kFTPUploadCompleteError, offset
    // its size). An empty local_bytes, or local_size -1, resumes nothing: the whole file goes.
    virtual DomainError ftp_store_setup(const StoreRequest& request, StoreSetupResult* result) = 0;
    virtual bool ftp_can_write() = 0;
    virtual long ftp_bytes_in_flight() = 0;
    // The name, in the current folder, of the file a walk stores next with a plain setup (no unique
    // name), told before the store's final call; empty: none known. An engine may open that file
    // while the current one closes, where nothing holds the name; a walk that stores anything else
    // next has it given up, with what it made, as does an empty name told between two stores (the
    // walk has ended).
    virtual void ftp_store_next(const char* name) { (void)name; }
    // Takes the block (possibly empty) on every call; pending means taken, store not finished.
    virtual DomainError ftp_store(const StoreBlock& block, StoreResult* result) = 0;
    // The size of the file the last ftp_store completed as the server told it after the upload
    // (it may differ from the bytes sent: a text upload's line ends are the server's), -1 when it
    // told none.
    virtual SInt64 ftp_stored_size() { return -1; }
    // Several files of a walk in flight; an engine without them keeps the defaults (one file at a
    // time). Before the plain setup (no unique name, no resume) of a walk's file of local_size
    // bytes that the walk reads in one block, the walk asks whether the engine takes it whole: with
    // true, ftp_store_setup sends the file's opening and returns without waiting for the server
    // (kPending while the window of files in flight is full), and the final ftp_store of a file
    // given in that one block returns kStoreHandedOver: the file is the engine's, and its end is
    // told by ftp_store_end, in the order handed over, once the server's replies are in.
    // Any other setup first waits until every file handed over has had its end told.
    struct HandedOverEnd {
        DomainError result;     // the upload's, as ftp_store's or, with in_setup, ftp_store_setup's
        bool in_setup = false;  // the server refused the file's opening
        UInt32 permissions = 0; // as ftp_store's permissions_out and modtime_out
        SInt64 modtime = 0;
        // A failure's ftp_reply_text, taken when the server told it: later replies replace it.
        std::string reply_text;
    };
    virtual bool ftp_store_hand_over(SInt64 local_size) {
        (void)local_size;
        return false;
    }
    // The end of the first file handed over whose end is not told yet: false (a wake-up asked
    // for) while its replies are due or none is handed over.
    virtual bool ftp_store_end(HandedOverEnd* end) {
        (void)end;
        return false;
    }
    // The files handed over whose ends are not told yet.
    virtual int ftp_stores_handed_over() { return 0; }
    // Those ends are told to no one (the walk has ended): the files still finish on the server.
    virtual void ftp_store_forget_handed_over() {}
    virtual DomainError ftp_delete(const char* path) = 0;
    virtual DomainError ftp_rename(const char* from, const char* to) = 0;
    virtual DomainError ftp_mkdir(const char* path, UInt32* permissions) = 0;
    virtual DomainError ftp_rmdir(const char* path) = 0;
    virtual DomainError ftp_size_and_modtime(const char* path, SInt64* size, SInt64* modtime) = 0;
    virtual DomainError ftp_size(const char* path, SInt64* size) = 0;
    virtual DomainError ftp_modtime(const char* path, SInt64* modtime) = 0;
    virtual DomainError ftp_set_modtime(const char* path, SInt64 modtime) = 0;
    virtual DomainError ftp_chmod(const char* path, UInt32 mode) = 0;
    virtual DomainError ftp_abort() = 0;
    virtual DomainError ftp_quit() = 0;
    // Drops the connection without a command and resets every step field.
    virtual DomainError ftp_close() = 0;
    virtual bool ftp_data_protected() = 0;
    virtual bool ftp_control_protected() = 0;
    // Whether the server's paths are "/"-separated (the type's slashPaths): false for VMS, VM/CMS,
    // DCTS, MVS and OS/400, and for every code outside the table.
    virtual bool ftp_slash_paths();
    // Whether the server takes full paths in commands: ftp_slash_paths, as the object answers it.
    virtual bool ftp_full_paths();
    // Text for an error message.
    virtual const char* ftp_reply_text() = 0;

    // The FTP-only operations: unsupported unless an engine has them.
    virtual DomainError ftp_account(const char* account);
    virtual DomainError ftp_set_macb(bool enable);
    // *dos_style: the server now lists in the DOS style.
    virtual DomainError ftp_toggle_dirstyle(bool* dos_style);
    virtual DomainError ftp_set_mode(bool binary, bool macbinary);
    virtual DomainError ftp_set_port(unsigned long address, unsigned short port);
    virtual DomainError ftp_pasv(uint32_t* address, unsigned short* port);
    // The address of the server at the other end of the control connection (host order); 0 when
    // the object does not know it (no connection, SFTP, a gateway's far end).
    virtual uint32_t ftp_peer_address();
    virtual DomainError ftp_epsv(uint32_t* address, unsigned short* port);
    // The data connection of the data command (its line) about to be sent: for a listing or a
    // transfer, sending or receiving; buffer_size is the transfer's block.
    virtual DomainError ftp_setup_dataconn(long buffer_size, bool listing, bool sending, const char* command);
    // The graceful close of a listing's data connection (listing) or a transfer's.
    virtual DomainError ftp_disconnect_dataconn(bool listing);
    // The data command alone (RETR, or STOR or STOU for unique) of path, for a transfer between two
    // servers; a unique store's name into name (length bytes).
    virtual DomainError ftp_xfer(bool retrieve, const char* path, bool unique, char* name, size_t length);
    virtual DomainError ftp_cmd(const char* command, char* reply);
    virtual DomainError ftp_user(const char* user, char* password);
    virtual DomainError ftp_index(const char* pattern, char* result);

    virtual DomainError ftp_pbsz(unsigned long size) = 0;
    virtual DomainError ftp_prot(bool confidential, bool integrity) = 0;
    virtual int ftp_protection_buffer_size() = 0;
    // The control connection's peer certificate in DER form; empty when there is none.
    virtual std::vector<UInt8> ftp_ssl_certificate() = 0;
    virtual void ftp_reset_data_connection_logic() = 0;
    // Whether ssh may accept a host key it has not seen: nothing to store, and true, by default.
    virtual void ftp_set_accept_host_key(bool accept);
    virtual bool ftp_accept_host_key();
    // The certificates the user accepted for this host, as SHA-256 digests of their DER form
    // (ftp_ssl_certificate of a connection that failed on its certificate): a TLS peer whose
    // certificate is one of them is taken although its chain does not validate; validation itself
    // stays on. Stored in accepted_certificates, in place of the earlier ones; an engine with TLS
    // gives them to every stream it connects from then on (FTP: the control connection, implicit
    // TLS too, and the data connections), before its handshake. SFTP has no use for them.
    virtual void ftp_set_accepted_certificates(const std::vector<std::vector<UInt8>>& digests);

    ReadyCallback ready_callback;
    AtCallback at_callback;
    WaitingCallback waiting_callback;
    long refcon;            // the owning window's serial
    ServerType server_type; // Unclassified until the login classifies the server
    char reply_text[4096];  // the last reply, or the ssh error output
    bool macb_enabled;      // the server accepted MacBinary mode
    // The server can send or take a file directly to or from another server (FTP; cleared for
    // the object's life by a refusal of that).
    bool can_transfer_server_to_server;
    bool via_socks_gateway;
    // The data address and port of the data command under way (passive: what the server named;
    // active: our own), or in a server-to-server transfer those a retrieve continues from (the
    // port is taken on the control connection's peer, the address only compared with it).
    UInt32 partner_address;
    UInt16 partner_port;
    SInt32 redial_count; // automatic reconnection attempts left
    UInt32 redial_tick;  // a scheduled redial may start at this tick

protected:
    // What ftp_set_accepted_certificates was last given.
    std::vector<std::vector<UInt8>> accepted_certificates;

    // Whether the tick of a scheduled redial has come, across a wrap of the count too.
    bool RedialDue() const;

    // The frame of a resumable operation: runs one call of body with its step field; a result
    // other than kPending, or an exception (turned into its DomainError), puts the step back to 0.
    DomainError RunStep(int& step, const boost::function<DomainError()>& body);
    // The same for a traced step (Protocols/StepMachine.h): the step goes back to its start.
    template <class Enum> DomainError RunStep(Step<Enum>& step, const boost::function<DomainError()>& body) {
        bool finished = false;
        const DomainError result = RunBody(&step, body, &finished);
        if (finished)
            step.Reset();
        return result;
    }

    // One call of body for the operation whose step field is at operation: its result, or the
    // DomainError of an exception it threw; *finished tells whether the operation ended (anything
    // but kPending).
    DomainError RunBody(const void* operation, const boost::function<DomainError()>& body, bool* finished);

    // The operation being called now: the step field of the outermost RunStep under way, null
    // outside one. A request that one operation sent and another finds still unanswered was given
    // up by the first.
    const void* running_operation = nullptr;

    // A resumed upload's check: length bytes of the server's copy from at, as read back (server),
    // against local_bytes there; kResumeNotTheStartError (a transcript line says why) when they
    // differ or fewer came, a file error when the local file cannot be read.
    static DomainError check_resumed_copy(const char* path, SInt64 at, const std::string& server, long length,
                                          const LocalBytes& local_bytes);

    // The unsupported form: reports the assertion "false" (logged) and answers kUnsupportedOperationError.
    static DomainError Unsupported(const char* function);
};
