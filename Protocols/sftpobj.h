// The protocol object of SFTP connections. It does not speak SSH itself: each connection runs the
// system's ssh as a child process (CTask) in SFTP subsystem mode and exchanges SFTP version 3
// packets with it over the child's standard input and output, READ and WRITE requests pipelined.
// Requests whose replies nothing waits on go out without waiting for each reply in turn (the
// server takes the requests on one file in the order they come): a change of folder's REALPATH
// and STAT together; a listing's READDIRs two at a time and its CLOSE with the next operation's
// request; a new folder's MKDIR and the STAT that tells its mode (or what holds the name); a
// retrieval's FSTAT with its first READ, its CLOSE with the next operation's request, and a walk's
// next files opened and read while it is on an earlier one; an upload's FSTAT, the FSETSTAT of its
// time and its CLOSE behind its last WRITE. Each reply is matched to its request by id, whatever
// order the server answers in.
// Passwords, pass phrases and host-key questions never pass through here: ssh asks them through
// the askpass program, whose environment (QUARN_PID, SSH_ASKPASS, DISPLAY) is put into ssh's own
// environment at each start, as are the SOCKS gateway's login variables for the proxy command.
//
// Every public operation is resumable (GFTP.h): it keeps a step of its own, asks to be woken and
// returns kPending while a reply is missing. The ssh process's callbacks only append to buffers,
// store the stream error, pump upload data and wake the window.
//
// The end of ssh (its output ends, or the child-signal relay reports it through CTask::ChildEnded)
// stops the process here, takes its last standard-error text as the reply text and wakes the
// window; every later request fails with kSFTPNotRunning (or the stream error that ended it).
//
// Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "Protocols/GFTP.h"
#include "Protocols/SFTPErrors.h"
#include "Protocols/mem_buff.h"
#include "Transports/CTask.h"

// The steps of the engine's operations, defined with their names tables in Protocols/SFTPSteps.h.
enum class OpenStep : UInt8;
enum class CwdStep : UInt8;
enum class MkdirStep : UInt8;
enum class ListStep : UInt8;
enum class RetrieveStep : UInt8;
enum class StoreSetupStep : UInt8;
enum class StoreStep : UInt8;
enum class RequestStep : UInt8;

// The attributes of SFTP version 3; times in seconds since 1970.
struct SFTPFileAttributes {
    enum : UInt32 { kSize = 1, kUIDGID = 2, kPermissions = 4, kTimes = 8, kExtended = 0x80000000u };

    UInt32 flags = 0;
    UInt64 size = 0;
    UInt32 uid = 0;
    UInt32 gid = 0;
    UInt32 permissions = 0;
    UInt32 atime = 0;
    UInt32 mtime = 0;

    bool getsize() const { return flags & kSize; }
    bool getpermissions() const { return flags & kPermissions; }
    bool gettimes() const { return flags & kTimes; }
    bool is_directory() const { return getpermissions() && (permissions & 0xF000) == 0x4000; }
};

class SFTP : public GFTP {
public:
    // The object, ssh's process and the connection (sftpobj.cpp).
    SFTP();
    ~SFTP() override;

    // The program ssh runs as: /usr/bin/ssh, unless a test brings a program of its own that
    // takes the same arguments.
    std::string ssh_path;

    int ftp_child_pid() override;
    DomainError ftp_resolve(const char* host, LegacyAuthMethod auth_type, long window_serial,
                            boost::optional<Utilities::TextWindowRef>* messages_window) override;
    std::string ftp_open_failure_text(const char* host) override;
    bool ftp_schedule_redial() override;
    DomainError ftp_open(const char* host, UInt16 port, const char* user, char* password,
                         LegacyAuthMethod auth_type, bool encrypt, bool validate) override;
    DomainError ftp_check_disconnected(bool* gone) override;
    bool ftp_connected() override;
    DomainError ftp_tickle() override;
    DomainError ftp_noop() override;
    DomainError ftp_abort() override;
    DomainError ftp_quit() override;
    DomainError ftp_close() override;
    bool ftp_data_protected() override { return true; }
    bool ftp_control_protected() override { return true; }
    const char* ftp_reply_text() override { return reply_text; }
    DomainError ftp_pbsz(unsigned long size) override;
    DomainError ftp_prot(bool confidential, bool integrity) override;
    int ftp_protection_buffer_size() override { return 0; }
    std::vector<UInt8> ftp_ssl_certificate() override { return {}; }
    void ftp_reset_data_connection_logic() override {}
    void ftp_set_accept_host_key(bool accept) override { accept_host_key = accept; }
    bool ftp_accept_host_key() override { return accept_host_key; }

    // The ssh command line for a connection (the executable first), and the variables of ssh's
    // environment. Throws DomainError: kSFTPNoUserName; kSFTPUserNameRefused for a user name that
    // begins with "-" or holds a character OpenSSH refuses in one (a quote, a shell character,
    // white space, a control character); kSFTPDestinationTooLong when user@host is longer than
    // 255 bytes (nothing is cut); paramErr for a host that ssh could take for an option.
    std::vector<std::string> ssh_arguments(const char* host, UInt16 port, const char* user);

    // Read by the tests and by the engine's progress.
    SInt32 server_version;
    SInt32 chunk_size;
    SInt32 max_outstanding;
    // The READ or WRITE requests a transfer keeps in flight: as many as cover the connection's
    // round trip at kWindowRate, at least kLeastWindow and at most max_outstanding; max_outstanding
    // until a round trip has been measured. Past what the link needs, more requests only fill
    // ssh's buffers and the caches with bytes waiting.
    SInt32 requests_window() const;
    // 32 requests of 32 KiB cover a round trip of 1.3 ms at kWindowRate; loopback's through ssh
    // take about 0.3 ms. The rate is twice what one ssh connection carries on a fast machine (about
    // 400 MB/s): beyond 5 ms the window is max_outstanding, which over a long link measured faster
    // than the 2 MiB of ssh's own channel window.
    static constexpr SInt32 kLeastWindow = 32;
    static constexpr double kWindowRate = 800e6; // bytes per second
    // The shortest round trip of a request measured on this connection: from the write that sent
    // it to ssh to its reply read; one request at a time, the last of a write when none is being
    // measured. Tests may set it.
    std::optional<std::chrono::microseconds> round_trip_floor;

    // The folders and the items (SFTPFolders.cpp).
    DomainError ftp_info(char* folder, int length) override;
    DomainError ftp_cwd(const char* path) override;
    DomainError ftp_cdup() override;
    DomainError ftp_pwd(char* folder, int length) override;
    DomainError ftp_list(CodedFFnameList* list) override;
    DomainError ftp_verbose_list(const char* command, char** text) override;
    DomainError ftp_delete(const char* path) override;
    DomainError ftp_rename(const char* from, const char* to) override;
    DomainError ftp_mkdir(const char* path, UInt32* permissions) override;
    DomainError ftp_rmdir(const char* path) override;
    DomainError ftp_size_and_modtime(const char* path, SInt64* size, SInt64* modtime) override;
    DomainError ftp_size(const char* path, SInt64* size) override;
    DomainError ftp_modtime(const char* path, SInt64* modtime) override;
    DomainError ftp_set_modtime(const char* path, SInt64 modtime) override;
    DomainError ftp_chmod(const char* path, UInt32 mode) override;

    // The retrieval (SFTPRetrieve.cpp).
    DomainError ftp_retrieve(const RetrieveRequest& request, RetrieveResult* result) override;
    // The offsets of the READ requests sent by the transfer under way, in order (tests).
    std::vector<SInt64> read_offsets_sent;

    // The upload (SFTPStore.cpp): the request's and block's parts as arguments of their own, which
    // the interface's forms (sftpobj.cpp) hand on.
    DomainError ftp_store_setup(const StoreRequest& request, StoreSetupResult* result) override;
    DomainError ftp_store(const StoreBlock& block, StoreResult* result) override;
    DomainError ftp_store_setup(const char* path, bool binary_xfer, bool macbin_xfer, bool store_unique,
                                bool resume_upload, SInt64 local_size, const LocalBytes& local_bytes,
                                SInt64* offset);
    bool ftp_can_write() override;
    long ftp_bytes_in_flight() override;
    void ftp_store_next(const char* name) override;
    DomainError ftp_store(char* data, long length, UInt32 permissions, bool final, char* stored_name,
                          int stored_name_length, UInt32* permissions_out, SInt64 modtime,
                          SInt64* modtime_out);
    // The READ or WRITE requests of the transfer under way that have had no reply yet (tests): at
    // most max_outstanding.
    SInt32 requests_outstanding() const;
    // Several files of a walk in flight (SFTPStore.cpp): GFTP.h tells the contract.
    bool ftp_store_hand_over(SInt64 local_size) override;
    bool ftp_store_end(HandedOverEnd* end) override;
    int ftp_stores_handed_over() override;
    void ftp_store_forget_handed_over() override;
    // The handles of files in flight that are open, or also asked for (tests): at most
    // kMaxFlights, and after a server refused an OPEN for its handles, at most as many as were
    // open then.
    int flight_handles(bool asked = true) const;
    int flight_handle_limit() const { return flight_limit; }

private:
    // The object, the frames of the steps, ssh's process and the connection (sftpobj.cpp).
    static void StdoutCallback(CTask*, const void* bytes, long count, void* refcon);
    static void StderrCallback(CTask*, const void* bytes, long count, void* refcon);
    static void CanWriteCallback(CTask*, void* refcon);
    static void ErrorCallback(CTask*, const DomainError& error, void* refcon);
    static void EndCallback(CTask*, void* refcon);
    DomainError open_steps(const char* host, UInt16 port, const char* user);
    void reset_steps();
    // The connection's buffers emptied (the requests unsent, the replies and ssh's words unread,
    // the upload's bytes) and the steps reset: at each start of ssh and at each close.
    void reset_connection();
    // Raises a failure inside a step (logged with the "SFTP log" on; SFTP_FAIL in
    // Protocols/SFTPSteps.h).
    [[noreturn]] void fail(const DomainError& error, const char* file, int line);
    // The one shape of the request routines, each over a step of its own that the operations
    // calling it share (the routines are in SFTPRequests.cpp): send at Start, then read once a
    // whole reply is in, which puts the step back to Start and is the result (kPending, a wake-up
    // asked for, while none is).
    DomainError exchange(Step<RequestStep>& step, const boost::function<DomainError()>& send,
                         const boost::function<DomainError()>& read);

    // Every step of the engine (Protocols/StepMachine.h; the enums and their names tables are in
    // Protocols/SFTPSteps.h). reset_steps puts them all back to Start at once, untraced: at each
    // start of ssh and at each close.
    struct Steps {
        Step<OpenStep> open;
        Step<CwdStep> cwd;
        Step<MkdirStep> mkdir;
        Step<ListStep> list; // ftp_list's and ftp_verbose_list's
        Step<RetrieveStep> retrieve;
        Step<StoreSetupStep> store_setup;
        Step<StoreStep> store;
        // The request routines' own; realpath is also ftp_tickle's, getstat that of the STAT of
        // stat_then, setstat that of ftp_set_modtime and ftp_chmod.
        Step<RequestStep> realpath, getstat, setstat, open_dir, open_file, getfstat, read;
        // The operations of one request each, and mkdir's MKDIR.
        Step<RequestStep> rename, remove, rmdir;
    } steps;
    DomainError task_error;
    bool accept_host_key;
    CTask task;
    // ssh's standard error, whose last text is the reply text once it ends.
    mem_buff error_buff;

    // The packet layer (SFTPPackets.cpp).
    void begin_request(UInt8 type); // appends room for the length, the type and (but for INIT) a new id
    void finish_request();          // writes the length
    void put_handle(const std::string& handle); // a handle's length and bytes
    // The request begun last (begin_request) into unsent_requests, out of request_buff, where the
    // upload's WRITEs before it stay.
    DomainError send_packet();
    // Writes unsent_requests to ssh in one write, after the rest of a WRITE that ssh's socket took
    // in part; a failure is also the stream's (task_error).
    DomainError flush_requests();
    // The upload's WRITE pipeline (request_buff): taken bytes from its front went to ssh, and
    // partial_write_rest becomes what is still to go of the request they end in.
    void note_written(long taken);
    // The rest of a WRITE that ssh's socket took in part, handed to the task, which writes it before
    // anything else: a request is never cut.
    DomainError finish_partial_write();
    // The end of a failed upload: the rest of a WRITE taken in part goes, the WRITEs that did not go
    // out are dropped and no reply is awaited for them.
    void end_write_pipeline();
    // Every operation's end: its requests sent (flush_requests), so that none waits for the next
    // operation (a file's CLOSE included); a failure to send is the result of an operation still
    // waiting.
    DomainError sent(const DomainError& result);
    // What an operation does with the next file's OPEN that a walk's download sent ahead: a
    // retrieval goes on to that file and keeps it; any other operation gives it up.
    enum class NextOpen { GiveUp, Keep };
    // Only a retrieval keeps the files read ahead of it.
    template <class Enum>
    DomainError run_and_send(Step<Enum>& step, const boost::function<DomainError()>& body,
                             NextOpen next_open = NextOpen::GiveUp) {
        if (next_open == NextOpen::GiveUp)
            give_up_prefetch();
        if constexpr (!std::is_same_v<Enum, RetrieveStep>)
            give_up_ahead(0);
        return sent(RunStep(step, body));
    }
    // A request of one path (converted for the server) or, for the requests on a handle, one
    // handle, then a second path and attributes when given: built, logged and sent.
    DomainError send_request(UInt8 type, const std::string& item, const std::string* path2 = nullptr,
                             const SFTPFileAttributes* attributes = nullptr);
    DomainError send_open(const std::string& path, UInt32 flags);
    // The next whole reply buffered, its mark set: kSFTPNoPacket while none is. The replies to
    // requests given up (unawaited_ids) are dropped here, those in deferred_ids read (their status
    // to the transcript) and a file opened for nothing (closed_on_arrival) closed.
    DomainError read_packet();
    // The next whole reply, its length and type read; false, a wake-up asked for, while none is
    // buffered. Throws the stream's failure.
    bool next_reply(UInt8* type);
    // quiet: a success goes to the transcript only with the "SFTP log" on (a WRITE's).
    DomainError get_status(SInt32* id, bool quiet = false);
    // The same of the reply read_packet has just marked.
    DomainError parse_status(SInt32* id, bool quiet);
    // The reply just begun by next_reply and its id, to a request that expects a STATUS, or
    // ATTRS (a STATUS in its place gives its result).
    DomainError take_status(UInt8 type, bool quiet);
    DomainError take_attributes(SInt32 id, UInt8 type, SFTPFileAttributes* attributes);
    // The reply to a request in deferred_ids, read where it comes: its status to the transcript.
    void take_deferred_status(UInt8 type, SInt32 id);
    // The reply to timed_request_id has come: its round trip into round_trip_floor.
    void take_round_trip();
    // The header of a reply of the expected type to the last request; no error when its body
    // follows. A STATUS in its place goes to get_status.
    DomainError begin_reply(UInt8 expected);
    DomainError get_handle(std::string* handle);
    DomainError get_attrs(SFTPFileAttributes* attributes);
    // Hands a STATUS reply in place of the expected one to get_status; else kSFTPBadReply.
    DomainError status_instead(UInt8 type);
    void finish_reply();
    void put_attrs(const SFTPFileAttributes& attributes);
    void read_attrs(SFTPFileAttributes* attributes);
    void log_attrs(const SFTPFileAttributes& attributes);
    std::string join_path(const char* path) const;
    std::string remote_path(const std::string& utf8) const;

    // The upload's WRITE requests not yet taken by ssh's socket, each whole but for the first when
    // partial_write_rest is not 0 (the bytes still to go of one taken in part); other requests are
    // built behind them and leave at once (send_packet).
    mem_buff request_buff;
    long partial_write_rest = 0;
    // ssh's standard output: the replies, each read once it is whole.
    mem_buff read_buff;
    // The send queue: the requests built, written to ssh in one write at the operation's end.
    std::string unsent_requests;
    // The last request in unsent_requests, and the request whose round trip is being measured
    // (round_trip_floor) with the time of the write that sent it; 0: none.
    SInt32 unsent_last_id = 0;
    SInt32 timed_request_id = 0;
    std::chrono::steady_clock::time_point timed_request_sent;
    // The ids: the next to give, and the id and type of the request built last.
    SInt32 next_request_id;
    SInt32 last_request_id;
    UInt8 last_request_type;
    int request_start = 0; // where the request being built begins, from request_buff's offset

    // The request bookkeeping (SFTPRequests.cpp).
    // Each request routine's reply is matched to its request by id. The requests the running
    // operation sent are the ones whose replies are awaited: those that another operation left
    // unanswered (the operation was given up while it waited) have their replies read and dropped
    // when they come (read_packet), and a routine whose step another operation left waiting sends
    // its own.
    void await_reply(SInt32 id);
    // The awaited reply to id has been read.
    void reply_taken(SInt32 id);
    // Whether the running operation still awaits the reply to id (no other operation gave it up).
    bool awaits(SInt32 id) const;
    // The next reply to one of the running operation's requests in ids (0: none): its index, the
    // reply begun (its type in *type, its id read); -1, a wake-up asked for, while none is
    // buffered; -2 when another operation gave them up (the caller sends its own again). A reply to
    // none of them fails with kSFTPBadReply, the others given up. Throws the stream's failure.
    int next_reply_among(std::initializer_list<SInt32> ids, UInt8* type);
    // The reply just begun by next_reply_among: a REALPATH's one name (a STATUS in its place
    // gives its result).
    DomainError take_resolved_path(SInt32 id, UInt8 type, std::string* resolved);
    // The rest of a NAME reply of one name (its count on): the name, to the transcript.
    DomainError read_resolved_name(std::string* resolved);
    // Sends a request (send_request) whose reply the running operation awaits: its id in *id.
    DomainError send_awaited(UInt8 type, const std::string& item, SInt32* id,
                             const SFTPFileAttributes* attributes = nullptr);
    // A request and the STAT of the same path sent together (a change of folder's REALPATH, a new
    // folder's MKDIR), into burst_ids; then their replies read as they come, the first one's by
    // take_first, the STAT's into stat_attrs, each result into burst_results.
    enum class BurstRead { Done, Pending, GivenUp };
    DomainError send_with_stat(UInt8 type, const std::string& path, const SFTPFileAttributes* attributes);
    BurstRead read_with_stat(const boost::function<DomainError(UInt8)>& take_first);
    // The requests sent behind a listing's READDIR replies in ids from after that one on: their
    // replies, the end again, are read where they come.
    void defer_replies_after(SInt32 id);
    // A request answered by a STATUS alone.
    DomainError request_with_status(Step<RequestStep>& step, UInt8 type, const std::string& path,
                                    const std::string* path2, const SFTPFileAttributes* attributes);
    DomainError sftp_realpath(const std::string& path, std::string* resolved);
    DomainError sftp_getstat(const std::string& path, SFTPFileAttributes* attributes);
    DomainError sftp_setstat(const std::string& path, const SFTPFileAttributes& attributes);
    DomainError sftp_open_dir(const std::string& path, std::string* handle);
    DomainError sftp_open_file(const std::string& path, UInt32 flags, std::string* handle);
    DomainError sftp_getfstat(const std::string& handle, SFTPFileAttributes* attributes);
    // One READ of up to length bytes at offset of the file open as handle: what came into *data
    // (empty at the file's end).
    DomainError sftp_read(const std::string& handle, SInt64 offset, UInt32 length, std::string* data);
    // Runs body; an exception it throws closes the connection before it goes on.
    DomainError closing_on_throw(const boost::function<DomainError()>& body);
    // The OPEN of the file an upload goes on with (ftp_store_next), sent with the CLOSE of the one
    // under way: its reply (the HANDLE, or the refusal) is read by its id among the closing replies
    // or when that upload begins. Given up (another file, another operation), its handle is closed,
    // once it is there (closed_on_arrival).
    void take_prefetched_handle(UInt8 type);
    // The reply to the next file's OPEN, waited for where the transfer of that file begins: false,
    // a wake-up asked for, while it has not come. A reply to any other request there closes the
    // connection (kSFTPBadReply, thrown).
    bool await_prefetched_open();
    // At the connection's close: the reply to the next file's OPEN of an upload, when it is among
    // the replies buffered and not read yet.
    void take_buffered_prefetch_reply();
    void give_up_prefetch();
    // A CLOSE whose reply is read where it comes; then, given a path, the REMOVE of the file an
    // upload's OPEN made for nothing.
    void close_unawaited(const std::string& handle, const std::string& made = std::string());
    // The REMOVEs of files opened for nothing (close_unawaited) whose replies have not come.
    std::set<SInt32> removal_ids;
    // A file opened for an upload that will not come is still to be removed: a REMOVE unanswered,
    // or an OPEN that made it (EXCL) whose handle has not come.
    bool removals_owed() const;
    // The abort waits (from abort_start_tick, kAbortRemovalTicks at most) until none is owed.
    bool abort_waiting = false;
    UInt32 abort_start_tick = 0;
    static constexpr UInt32 kAbortRemovalTicks = 900;

    // The request whose reply is awaited (0: none) and the operation that sent it; the requests
    // given up, whose replies are dropped; the operation that sent each request routine's request.
    std::set<SInt32> awaited_ids;
    const void* awaited_by = nullptr;
    std::set<SInt32> unawaited_ids;
    struct RequestCaller {
        const void* operation;
        SInt32 id;
    };
    std::map<const Step<RequestStep>*, RequestCaller> request_callers;
    // The requests of a change of folder (REALPATH, STAT) and of a new folder (MKDIR, STAT) sent
    // together, and their results as they come (kSFTPNoPacket: not yet).
    SInt32 burst_ids[2] = {0, 0};
    DomainError burst_results[2];
    // Requests whose replies nothing waits for (a retrieval's CLOSE): read where they come.
    std::set<SInt32> deferred_ids;
    // The next file's OPEN (0: none), its path, its reply's result (kSFTPNoPacket: not come) and
    // handle, and whether it is an upload's, which made the file (EXCL); the OPENs given up before
    // their replies came, each with the path to remove after the close (an upload's; else empty).
    SInt32 prefetch_id = 0;
    std::string prefetch_path;
    DomainError prefetch_result;
    std::string prefetch_handle;
    bool prefetch_upload = false;
    std::map<SInt32, std::string> closed_on_arrival;

    // The folders and the items (SFTPFolders.cpp).
    DomainError cwd_steps(const char* path);
    DomainError sftp_list(CodedFFnameList* list, std::string* text);
    DomainError mkdir_steps(const char* path, UInt32* permissions);
    // One STAT of the joined path into stat_attrs, then use (on success only).
    DomainError stat_then(const char* path, const boost::function<DomainError()>& use);

    std::string cur_dir;
    // The path joined for a change of folder, a new folder or an upload, and where it resolved to.
    std::string pending_path;
    std::string resolved_path;
    // A listing's READDIR requests without a reply yet, in the order sent, and whether its end
    // has come; a verbose listing's text.
    std::deque<SInt32> readdir_ids;
    bool folder_end_seen = false;
    std::string list_text;
    // The folders this connection made (MKDIR), and whether the current one is one of them.
    std::set<std::string> made_folders;
    bool in_made_folder = false;
    // The attributes the last STAT told.
    SFTPFileAttributes stat_attrs;

    // The retrieval (SFTPRetrieve.cpp).
    struct ReadRequest {
        SInt32 id;
        SInt64 offset;
    };
    DomainError retrieve_steps(const RetrieveRequest& request, RetrieveResult* out);
    // A READ of chunk_size bytes at offset of the file open as handle.
    DomainError send_read(const std::string& handle, SInt64 offset);
    // The read pipeline of the retrieval: READ requests kept going and their pieces copied into
    // request.buffer + out->count. kNoError once all bytes are in, kPending while the room or a
    // reply is missing; throws on a failure.
    // The FSTAT's reply, read by its id among the pieces, gives out->size and out->modtime.
    DomainError read_pieces(const RetrieveRequest& request, RetrieveResult* out, bool* active);
    // The retrieval's FSTAT reply (attributes_id): the size, the time (into *out), and no folder;
    // throws.
    void take_retrieval_attributes(SInt32 id, UInt8 type, RetrieveResult* out);
    // The attributes an FSTAT told (status: its result) made the retrieval's; throws.
    void use_retrieval_attributes(const DomainError& status, const SFTPFileAttributes& attributes,
                                  RetrieveResult* out);

    // The file a transfer has open, the offset of its next byte, and its size.
    std::string cur_handle;
    SInt64 cur_offset;
    SInt64 file_size;
    bool size_known = false; // the retrieval's FSTAT gave a size
    SInt64 next_read_offset;
    // A READ refused while the retrieval's FSTAT reply is still to come.
    DomainError read_failure;
    std::deque<ReadRequest> read_queue;
    bool eof_seen;

    // The files read ahead (SFTPRetrieve.cpp). A walk's download names the files that follow the
    // one it retrieves (RetrieveRequest::next_paths): they are opened, told and read here while the
    // walk is on an earlier one, in its order, and each retrieval takes its file from the front, the
    // file under way first while it opens. At most kAheadFiles files; at most ahead_handle_limit
    // handles of ours open at once (the retrieval's own included), where a server that refuses an
    // OPEN while others of ours are open (as sftp-server does once it is out of descriptors) lowers
    // the limit and has that OPEN sent again once one closes; their bytes held here within
    // kAheadBytes. A file's CLOSE goes as soon as its bytes are all in. What a file ahead meets (its
    // OPEN refused, its FSTAT or a READ failed) is kept and told when its retrieval comes, as if it
    // had been fetched alone. A retrieval of another file, or any other operation, gives the rest up:
    // each handle closed (or closed as it comes) and every other reply to them dropped.
    struct AheadFile {
        AheadFile(const std::string& joined, SInt64 from) : path(joined), start(from), next_offset(from) {}
        std::string path;       // joined
        SInt64 start = 0;       // where its bytes begin
        SInt64 next_offset = 0; // of its next READ, from start on
        SInt32 open_id = 0;     // its OPEN, while its reply has not come
        bool again = false;     // refused for the server's limit: to be sent again
        bool open = false;      // handle is the server's (closed once close_id is not 0)
        std::string handle;
        SInt32 close_id = 0;
        DomainError open_failure; // the refusal of its OPEN, with the reply text that came with it
        std::string failure_text;
        bool attributes_sent = false;
        SInt32 attributes_id = 0; // its FSTAT, while the reply has not come
        bool attributes_told = false;
        DomainError attributes_status;
        SFTPFileAttributes attributes;
        DomainError read_failure; // a READ refused
        std::deque<ReadRequest> reads;
        std::vector<SInt64> offsets_sent;
        std::string data; // its bytes from start on, in order
        bool eof = false;
    };
    // The front made the file of path from offset: the files before it given up (the walk passed
    // them over), and all of them when it is not among them; then the next files appended in
    // order, and those ahead that are not the next ones given up.
    void line_up_ahead(const std::string& path, SInt64 offset, const std::vector<std::string>& next);
    // The OPENs, FSTATs and READs the files ahead may have now, in the walk's order, within the
    // bounds.
    void top_up_ahead();
    // The reply just begun (its type, its id read) when it is to a request of a file ahead: taken
    // into that file, its CLOSE sent once its bytes are all in; false for any other. Throws on a
    // reply out of order.
    bool take_ahead_reply(SInt32 id, UInt8 type);
    // The files ahead from index from on given up (the handles closed, the replies dropped).
    void give_up_ahead(size_t from);
    void close_ahead_file(AheadFile& file);
    // The handles of ours the server holds, as it held them when it answered the OPEN of id (0: now).
    int ahead_handles_held(SInt32 id) const;
    // The front taken as the retrieval's file: its handle, what came of its FSTAT and READs.
    void take_front_file(RetrieveResult* out);
    // The bytes of the retrieval's file that came ahead of it and are not delivered yet.
    std::string ahead_held;
    size_t ahead_held_at = 0;
    static constexpr size_t kAheadFiles = 64;
    static constexpr int kAheadHandles = 32;
    static constexpr SInt64 kAheadBytes = SInt64(2) << 20;
    static constexpr size_t kAheadReadsPerFile = 4;
    std::deque<AheadFile> ahead;
    int ahead_handle_limit = kAheadHandles;
    // The retrieval's own file is open, and the CLOSE of the last one.
    bool retrieval_open = false;
    SInt32 retrieval_close_id = 0;

    // The upload (SFTPStore.cpp).
    // The replies an upload still waits for, moved to unawaited_ids once it has failed.
    void give_up_store_replies();
    // A failed upload's file, when its closing requests had not gone yet: its CLOSE sent at once.
    void close_failed_upload();
    // The FSTAT of the upload's open handle (cur_handle) for a resume: kPending while it waits;
    // no error with *known, and *known false where the server tells no attributes (a failure, an
    // unsupported operation or no such file); else the error.
    DomainError open_item_attributes(SFTPFileAttributes* attributes, bool* known);
    // What ftp_store_setup was asked, kept while its steps run: the path, a unique name or a resume
    // (never both), the local file's size and bytes, and where the offset to send from goes.
    struct StoreSetup {
        const char* path;
        bool store_unique;
        bool resume_upload;
        SInt64 local_size;
        const LocalBytes& local_bytes;
        SInt64* offset;
    };
    // The setup's steps (StoreSetupStep), one stage each below: none when the step moved on (or,
    // at Open, a unique name is tried with the next number), else the setup's result, kPending
    // included; throws on a failure.
    DomainError store_setup_steps(const StoreSetup& setup);
    boost::optional<DomainError> store_open(const StoreSetup& setup);
    boost::optional<DomainError> store_resume_size(const StoreSetup& setup);
    boost::optional<DomainError> store_read_back(const StoreSetup& setup);
    boost::optional<DomainError> store_refused();
    // The OPEN that went ahead with the last file's CLOSE, when it was for this name (pending_path)
    // and no unique name is asked: the upload begun on the handle it gave, or kPending while its
    // reply is on its way; none where the file's own OPEN goes: none went ahead for this name (any
    // other one ahead is given up), or the server refused it (something holds the name).
    boost::optional<DomainError> take_prefetched_upload_open(bool store_unique);
    // The opened handle's upload begun: no bytes sent, no WRITE waiting, no refusal kept.
    void start_upload();
    // A resumed upload refused before anything was written: the handle closed, the refusal.
    DomainError refuse_resume(const DomainError& refusal);
    // A resumed upload's check: the size of the server's copy, and its last bytes as READ gives them.
    SInt64 resume_size = 0;
    std::string resume_check_read;
    // What the upload's closing takes of ftp_store's arguments and where it gives back what it
    // learns: the mode to set (kPermissionsKnown and above: one is given) and the time (0: none),
    // and the stored name, the mode and the time the server tells.
    struct StoreEnd {
        UInt32 permissions;
        SInt64 modtime;
        char* stored_name;
        int stored_name_length;
        UInt32* permissions_out;
        SInt64* modtime_out;
    };
    DomainError store_steps(bool final, const StoreEnd& end);
    // The write pipeline (Start): WRITE requests pumped as ssh takes them and their
    // acknowledgements read; none once the final block's WRITEs are all sent (the step at Close),
    // else kPending; throws on a failure.
    boost::optional<DomainError> store_writes(bool final);
    // The closing stage (Close, Closing, Times, Timing): none when the step moved on or is the
    // write pipeline's, else the upload's result, kPending included; throws on a failure.
    boost::optional<DomainError> store_closing(const StoreEnd& end);
    // Close: behind the last WRITE, FSETSTAT of the mode, FSTAT, FSETSTAT of the time, CLOSE, and
    // the OPEN of the walk's next file.
    void send_closing_requests(UInt32 permissions, SInt64 modtime);
    // Closing: the replies of that burst and the WRITEs' acknowledgements read, each by its id, into
    // store_failure, closing_attributes and time_set; false, a wake-up asked for, while one is
    // missing.
    bool read_closing_replies();
    // The upload's success: the stored name and the time given back.
    DomainError store_succeeded(const StoreEnd& end);
    // The closing's first failure, with the server's words for it, and the store's end with it.
    void fail_store(const DomainError& status);
    DomainError store_failed();
    // One WRITE of the next bytes of send_buff (at most chunk_size), appended to request_buff.
    void build_write();
    // A WRITE of length bytes at offset on handle, built into request_buff and logged.
    void begin_write(const std::string& handle, SInt64 offset, const void* bytes, int length);
    // Behind the last WRITE on handle: FSETSTAT of the mode (kPermissionsKnown and above), FSTAT,
    // FSETSTAT of the time (0: none), CLOSE, their ids into ids (mode, attributes, time, close; 0:
    // not sent).
    void send_closing_burst(const std::string& handle, UInt32 permissions, SInt64 modtime,
                            SInt32* const ids[4]);
    // What the closing replies make of an upload (told: its FSTAT's attributes): the mode and time
    // it gives back, and done (its result in *result) or its time still to set by SETSTAT.
    bool closing_outcome(const SFTPFileAttributes& told, const DomainError& failure, bool time_set,
                         SInt64 modtime, UInt32* permissions, SInt64* modtime_out, DomainError* result) const;
    DomainError pump_writes();
    DomainError process_write_acknowledgements();

    // The bytes the window gave the upload, not yet in WRITE requests; whether an upload is under
    // way.
    mem_buff send_buff;
    bool currently_sending;
    std::string upload_name; // the name the upload under way is stored as
    // The upload's file is open (cur_handle) and its CLOSE has not been sent.
    bool upload_handle_open = false;
    UInt32 last_permissions;
    SInt64 last_modtime;
    SInt32 unique_counter;
    std::set<SInt32> outstanding_acks;
    // A WRITE refused while the window asked whether it may write more: the upload's failure,
    // reported by the next call of the store (the connection goes on).
    DomainError write_refusal;
    // The upload walk's next file (ftp_store_next), joined, opened with the current one's CLOSE;
    // only in a folder this connection made (MKDIR), where no name is expected to be taken.
    std::string upload_next_path;
    // The requests sent behind a transfer's data, each reply matched by its id (0: none awaited):
    // the FSTAT (retrieval and upload), the upload's FSETSTAT of the mode, FSETSTAT of the time,
    // CLOSE, and the SETSTAT of the time after it (a server without FSETSTAT; or putting back the
    // date a failed upload's FSETSTAT gave).
    SInt32 attributes_id = 0;
    SInt32 mode_id = 0;
    SInt32 close_id = 0;
    SInt32 time_set_id = 0;
    SInt32 time_fix_id = 0;
    // The upload's first failure among the replies to its last burst, what its FSTAT told (the
    // date its writes gave), and whether its FSETSTAT of the time was taken.
    DomainError store_failure;
    std::string store_failure_text; // its reply_text: the closing's later replies replace it
    SFTPFileAttributes closing_attributes;
    bool time_set = false;
    // The server refused FSETSTAT of a time as unsupported: the time goes by SETSTAT after the
    // CLOSE (for the connection).
    bool fsetstat_unsupported = false;

    // Several files of a walk in flight (SFTPStore.cpp). A walk's small file is set up by its OPEN
    // alone (flight_setup) and handed over whole by its final store: its WRITEs and closing burst
    // go out as soon as its handle comes, and its end waits in flights, in the order handed over,
    // until the walk takes it (ftp_store_end). Every reply to a flight's request is taken where it
    // comes (read_packet, take_flight_reply), whichever operation reads, and the requests it leads
    // to (the burst, an OPEN again, the STAT of a refused name, a SETSTAT of the time) go with the
    // reading operation's end or at once outside one. A refused OPEN while other handles of ours
    // are open is the server's handle limit: the window shrinks to what it held and the OPEN goes
    // again once one of them closes.
    struct Flight {
        std::string name;   // as the walk stores it
        std::string path;   // joined
        std::string handle; // once the OPEN's reply has come
        std::string data;   // the whole file, once handed over
        UInt32 permissions = 0;
        SInt64 modtime = 0;
        bool handed_over = false;
        bool exclusive = false; // its OPEN made the file (EXCL): anything holding the name, it OPENs again
        bool reopen = false;    // refused for the server's handles: OPEN again once one closes
        bool open = false;      // its handle is the server's until the CLOSE's reply
        bool closing = false;   // its burst went
        SInt32 open_id = 0;     // the OPEN awaited
        SInt32 check_id = 0;    // the STAT of a refused name
        std::set<SInt32> acks;  // its WRITEs
        SInt32 mode_id = 0, attributes_id = 0, time_set_id = 0, close_id = 0, time_fix_id = 0;
        DomainError failure;
        SFTPFileAttributes attributes;
        bool time_set = false;
        bool ended = false;
        bool forgotten = false; // its end is told to no one
        HandedOverEnd end;
    };
    static constexpr int kMaxFlights = 32;
    // The biggest file a walk may hand over whole, and the bytes that all those in flight may hold.
    static constexpr SInt64 kMaxFlightFile = 64 * 1024;
    static constexpr size_t kMaxFlightBytes = 4u << 20;
    // The setup of the walk's next file may be a flight's (ftp_store_hand_over).
    bool hand_over_next = false;
    // The current store is the last flight's, not yet handed over.
    bool flight_current = false;
    int flight_limit = kMaxFlights;
    std::deque<Flight> flights;
    DomainError flight_setup(const std::string& name);
    // The current flight's data handed over (final), or its store turned into the write pipeline
    // (a file bigger than it looked): false while earlier flights or its handle are still due.
    void hand_over_current(char* data, long length, UInt32 permissions, SInt64 modtime);
    bool resolve_current_flight();
    bool take_flight_reply(SInt32 id);
    void take_flight_open(Flight& flight, UInt8 type);
    void take_flight_check(Flight& flight, UInt8 type);
    void take_flight_closing(Flight& flight, SInt32 id, UInt8 type);
    void send_flight_open(Flight& flight, UInt32 flags);
    void send_flight_burst(Flight& flight);
    void end_flight(Flight& flight, const DomainError& result);
    void reopen_flights();
    // Reads what is buffered for the flights and sends what it leads to: outside an operation at
    // once.
    void pump_flights();
    // At the connection's close: the files whose handles are open and whose CLOSE has not gone are
    // closed with the connection's last requests (one the walk's last close opened ahead, which
    // made it, also removed); those whose OPEN has no reply yet the server closes as it ends.
    // True when requests went.
    bool close_flights();
};
