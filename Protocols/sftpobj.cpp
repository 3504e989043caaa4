#include "Protocols/sftpobj.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

#include <boost/current_function.hpp>
#include <boost/format.hpp>

#include "Platform/ApplicationBundle.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/ProxySettings.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/Localize.h"
#include "Utilities/LogStream.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/RemoteNames.h"
#include "Utilities/StringTable.h"
#include "Utilities/TextConversions.h"
#include "Utilities/TextFormatting.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

Utilities::LogStream sLog("SFTP log", GetStandardErrorLogOutput(), false);

constexpr UInt16 kSFTPDefaultPort = 22;
// Beyond this many taken names an upload with a unique name gives up.
constexpr SInt32 kMaxUniqueNameAttempts = 1000;
// The READ or WRITE requests a transfer keeps outstanding: 128 of 32 KiB, twice ssh's own channel
// window of 2 MiB, so that on a long round trip the window is the bound, not the engine (the next
// replies wait at the server, the next WRITEs in ssh, each time the window opens); at 50 ms this
// got more through than 64. A retrieval's replies not yet copied stay within this many pieces.
constexpr SInt32 kMaxOutstanding = 128;
// The READDIR requests a listing keeps outstanding.
constexpr size_t kReadDirsAhead = 2;
constexpr UInt32 kPermissionBits = 07777;
const SFTPFileAttributes kNoAttributes;

enum : UInt8 {
    SSH2_FXP_INIT = 1,
    SSH2_FXP_VERSION = 2,
    SSH2_FXP_OPEN = 3,
    SSH2_FXP_CLOSE = 4,
    SSH2_FXP_READ = 5,
    SSH2_FXP_WRITE = 6,
    SSH2_FXP_STAT_VERSION_0 = 7,
    SSH2_FXP_FSTAT = 8,
    SSH2_FXP_SETSTAT = 9,
    SSH2_FXP_FSETSTAT = 10,
    SSH2_FXP_OPENDIR = 11,
    SSH2_FXP_READDIR = 12,
    SSH2_FXP_REMOVE = 13,
    SSH2_FXP_MKDIR = 14,
    SSH2_FXP_RMDIR = 15,
    SSH2_FXP_REALPATH = 16,
    SSH2_FXP_STAT = 17,
    SSH2_FXP_RENAME = 18,
    SSH2_FXP_STATUS = 101,
    SSH2_FXP_HANDLE = 102,
    SSH2_FXP_DATA = 103,
    SSH2_FXP_NAME = 104,
    SSH2_FXP_ATTRS = 105,
};

enum : UInt32 {
    SSH2_FXF_READ = 1,
    SSH2_FXF_WRITE = 2,
    SSH2_FXF_APPEND = 4,
    SSH2_FXF_CREAT = 8,
    SSH2_FXF_TRUNC = 16,
    SSH2_FXF_EXCL = 32,
};

const char* packet_name(int type) {
    static const char* const names[] = {"SSH2_FXP_UNKNOWN", "SSH2_FXP_INIT",           "SSH2_FXP_UNKNOWN",
                                        "SSH2_FXP_OPEN",    "SSH2_FXP_CLOSE",          "SSH2_FXP_READ",
                                        "SSH2_FXP_WRITE",   "SSH2_FXP_STAT_VERSION_0", "SSH2_FXP_FSTAT",
                                        "SSH2_FXP_SETSTAT", "SSH2_FXP_FSETSTAT",       "SSH2_FXP_OPENDIR",
                                        "SSH2_FXP_READDIR", "SSH2_FXP_REMOVE",         "SSH2_FXP_MKDIR",
                                        "SSH2_FXP_RMDIR",   "SSH2_FXP_REALPATH",       "SSH2_FXP_STAT",
                                        "SSH2_FXP_RENAME",  "SSH2_FXP_READLINK",       "SSH2_FXP_SYMLINK"};
    return type >= 0 && type < int(sizeof names / sizeof names[0]) ? names[type] : "SSH2_FXP_UNKNOWN";
}

const char* status_name(UInt32 code) {
    static const char* const names[] = {"SSH2_FX_OK",
                                        "SSH2_FX_EOF",
                                        "SSH2_FX_NO_SUCH_FILE",
                                        "SSH2_FX_PERMISSION_DENIED",
                                        "SSH2_FX_FAILURE",
                                        "SSH2_FX_BAD_MESSAGE",
                                        "SSH2_FX_NO_CONNECTION",
                                        "SSH2_FX_CONNECTION_LOST",
                                        "SSH2_FX_OP_UNSUPPORTED"};
    return code < sizeof names / sizeof names[0] ? names[code] : "SSH2_FX_UNKNOWN";
}

// A broken expectation of the engine's own: logged with the stack, not fatal.
void report(const char* condition, const char* function) {
    try {
        Assert(condition, function, __FILE__, __LINE__);
    } catch (const std::logic_error&) {
    }
}

// Whether ssh could take the text for an option, or its proxy command's shell for more than a
// name: host names and addresses are letters, digits and ".-_:[]%" only.
bool is_safe_host(const std::string& host) {
    if (host.empty() || host[0] == '-')
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(".-_:[]%", c);
    });
}

std::string auxiliary_executable(const char* name) {
    const std::string path = Platform::Bundle::Main()->AuxiliaryExecutablesPath() + "/" + name;
    if (access(path.c_str(), X_OK) != 0)
        Assert("mObject != nil", BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
    return path;
}

std::string from_remote(const std::string& bytes) {
    return RemoteNameFromBytes(bytes, Utilities::TextEncoding(PreferredEncoding.Get()));
}

// The attributes that set an item's time (Mac seconds).
SFTPFileAttributes upload_times(SInt64 modtime) {
    SFTPFileAttributes attributes;
    attributes.flags = SFTPFileAttributes::kTimes;
    attributes.atime = attributes.mtime = UInt32(modtime - kMacSecondsOfUnixEpoch);
    return attributes;
}

// The FSTAT failures after which a transfer goes on without the attributes.
bool attributes_unavailable(const DomainError& result) {
    return result == SFTP_FAILURE_ERR || result == SFTP_OP_UNSUPPORTED_ERR || result == SFTP_NO_SUCH_FILE_ERR;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The steps, in flow order. The value a step holds is the work its next call does.

enum class OpenStep : UInt8 {
    Start,      // ssh started, its buffers and the steps cleared
    Init,       // INIT sent once ssh takes input
    Version,    // the server's VERSION read
    Folder,     // the login folder: a change to "."
    RedialWait, // a scheduled redial waits for its tick, then Start (set by ftp_schedule_redial)
};
template <> struct StepNames<OpenStep> {
    static constexpr const char* machine = "sftp.open";
    static constexpr const char* names[] = {"Start", "Init", "Version", "Folder", "RedialWait"};
};

enum class CwdStep : UInt8 {
    Start,   // the path joined to the current folder
    Resolve, // REALPATH and STAT of it sent together (the STAT follows links as REALPATH does)
    Stat,    // both replies read: a folder becomes the current one, under its resolved path
};
template <> struct StepNames<CwdStep> {
    static constexpr const char* machine = "sftp.cwd";
    static constexpr const char* names[] = {"Start", "Resolve", "Stat"};
};

enum class MkdirStep : UInt8 {
    Start,  // the permissions cleared, the path joined
    Create, // MKDIR with empty attributes and STAT of the path sent together
    Made,   // both replies read: the new folder's mode, or what already holds the name
};
template <> struct StepNames<MkdirStep> {
    static constexpr const char* machine = "sftp.mkdir";
    static constexpr const char* names[] = {"Start", "Create", "Made"};
};

enum class ListStep : UInt8 {
    Start,   // OPENDIR of the current folder
    ReadDir, // READDIRs sent for the next entries, two outstanding
    Names,   // a NAME reply read, or the end of the folder
    Close,   // CLOSE of the folder's handle, its reply read when it comes
};
template <> struct StepNames<ListStep> {
    static constexpr const char* machine = "sftp.list";
    static constexpr const char* names[] = {"Start", "ReadDir", "Names", "Close"};
};

enum class RetrieveStep : UInt8 {
    Start,      // OPEN of the file for reading
    Attributes, // FSTAT sent (size and time, and no folder), its reply read with the pieces'
    Read,       // the read pipeline (read_pieces), until all bytes and the FSTAT's reply are in
    Close,      // CLOSE sent; the bytes are all in whatever it answers, so nothing waits for it
};
template <> struct StepNames<RetrieveStep> {
    static constexpr const char* machine = "sftp.retrieve";
    static constexpr const char* names[] = {"Start", "Attributes", "Read", "Close"};
};

enum class StoreSetupStep : UInt8 {
    Start,   // the outputs cleared
    Open,    // OPEN for writing, again with a numbered name while a unique one is taken
    Resume,  // FSTAT of the opened file: the size to resume at
    Refused, // STAT of a name the OPEN refused: a folder of that name?
};
template <> struct StepNames<StoreSetupStep> {
    static constexpr const char* machine = "sftp.store_setup";
    static constexpr const char* names[] = {"Start", "Open", "Resume", "Refused"};
};

enum class StoreStep : UInt8 {
    Start,   // the write pipeline: WRITE requests pumped until the final block's are all sent
    Close,   // behind the WRITEs: FSETSTAT of the mode (when one is given), FSTAT, FSETSTAT of the
             // time (when one is given) and CLOSE
    Closing, // their replies and the WRITEs' acknowledgements read, each by its id
    Times,   // SETSTAT of the time after the CLOSE: the time, where the server has no FSETSTAT; or
             // the date the writes gave, put back where a failed upload's FSETSTAT set the time
    Timing,  // its reply read
};
template <> struct StepNames<StoreStep> {
    static constexpr const char* machine = "sftp.store";
    static constexpr const char* names[] = {"Start", "Close", "Closing", "Times", "Timing"};
};

enum class RequestStep : UInt8 {
    Start, // the request built and sent
    Reply, // its reply awaited
};
template <> struct StepNames<RequestStep> {
    static constexpr const char* machine = "sftp.request";
    static constexpr const char* names[] = {"Start", "Reply"};
};

// Each names table names every value.
static_assert(std::size(StepNames<OpenStep>::names) == size_t(OpenStep::RedialWait) + 1);
static_assert(std::size(StepNames<CwdStep>::names) == size_t(CwdStep::Stat) + 1);
static_assert(std::size(StepNames<MkdirStep>::names) == size_t(MkdirStep::Made) + 1);
static_assert(std::size(StepNames<ListStep>::names) == size_t(ListStep::Close) + 1);
static_assert(std::size(StepNames<RetrieveStep>::names) == size_t(RetrieveStep::Close) + 1);
static_assert(std::size(StepNames<StoreSetupStep>::names) == size_t(StoreSetupStep::Refused) + 1);
static_assert(std::size(StepNames<StoreStep>::names) == size_t(StoreStep::Timing) + 1);
static_assert(std::size(StepNames<RequestStep>::names) == size_t(RequestStep::Reply) + 1);

#define SFTP_FAIL(error) fail((error), __LINE__)
#define SFTP_CHECK(expression)                                                                               \
    do {                                                                                                     \
        const DomainError checked_ = (expression);                                                           \
        if (checked_)                                                                                        \
            SFTP_FAIL(checked_);                                                                             \
    } while (0)

SFTP::SFTP()
    : ssh_path("/usr/bin/ssh"), server_version(0), chunk_size(32768), max_outstanding(kMaxOutstanding),
      task_error(kNoError), accept_host_key(false), next_request_id(1), last_request_id(0),
      last_request_type(0), cur_offset(0), file_size(0), last_permissions(0), last_modtime(0),
      unique_counter(0), next_read_offset(0), eof_seen(false), currently_sending(false) {
    server_type = ServerType::SFTP;
    reset_steps();
    task.SetRefCon(this);
    task.SetStdoutCallback(StdoutCallback);
    task.SetStderrCallback(StderrCallback);
    task.SetCanWriteCallback(CanWriteCallback);
    task.SetErrorCallback(ErrorCallback);
    task.SetEndCallback(EndCallback);
}

SFTP::~SFTP() = default;

void SFTP::reset_steps() {
    steps = Steps();
    request_callers.clear();
    unawaited_ids.clear();
    deferred_ids.clear();
    awaited_ids.clear();
    awaited_by = nullptr;
    readdir_ids.clear();
    closed_on_arrival.clear();
    prefetch_id = 0;
    prefetch_path.clear();
    prefetch_upload = false;
    prefetch_attributes_id = prefetch_read_id = 0;
    upload_next_path.clear();
    made_folders.clear();
    in_made_folder = false;
    attributes_id = mode_id = close_id = time_set_id = time_fix_id = 0;
    fsetstat_unsupported = false;
}

void SFTP::fail(const DomainError& error, int line) {
    if (sLog.IsEnabled())
        tprintf("SFTP error %d,%d at %s:%d\n", int(error.domain), int(error.code), __FILE__, line);
    ThrowDomainError(error);
}

// ---------------------------------------------------------------------------------------------
// The ssh process's callbacks

void SFTP::StdoutCallback(CTask*, const void* bytes, long count, void* refcon) {
    SFTP* sftp = static_cast<SFTP*>(refcon);
    if (count <= 0)
        return;
    sftp->read_buff.putbytes(bytes, int(count));
    if (sftp->read_packet() != kSFTPNoPacket)
        sftp->notify_ready();
}

void SFTP::StderrCallback(CTask*, const void* bytes, long count, void* refcon) {
    SFTP* sftp = static_cast<SFTP*>(refcon);
    if (count <= 0)
        return;
    std::cerr.write(static_cast<const char*>(bytes), count);
    std::cerr.flush();
    sftp->error_buff.putbytes(bytes, int(count));
}

void SFTP::CanWriteCallback(CTask*, void* refcon) {
    SFTP* sftp = static_cast<SFTP*>(refcon);
    if (!(sftp->currently_sending || sftp->send_buff.count() == 0))
        report("sftp->currently_sending || (sftp->send_buff.count() == 0)", BOOST_CURRENT_FUNCTION);
    // Also the rest of a WRITE request that the socket did not take.
    if (sftp->currently_sending && (sftp->send_buff.count() > 0 || sftp->request_buff.count() > 0)) {
        const DomainError error = sftp->pump_writes();
        if (error && !sftp->task_error)
            sftp->task_error = error;
    }
    // Room matters only to an upload (the window's next block) and to the INIT; every other
    // request is handed to the task whole, which writes it by itself, so that the room each write
    // leaves does not poll the window for nothing.
    if (sftp->currently_sending || sftp->steps.open == OpenStep::Init)
        sftp->notify_ready();
}

void SFTP::ErrorCallback(CTask* task, const DomainError& error, void* refcon) {
    SFTP* sftp = static_cast<SFTP*>(refcon);
    // ssh closed its end with bytes of ours unread: it has ended, as at the end of its output.
    if (error == DomainError::POSIX(ECONNRESET) || error == DomainError::POSIX(EPIPE)) {
        EndCallback(task, refcon);
        return;
    }
    if (!sftp->task_error)
        sftp->task_error = error;
    sftp->notify_ready();
}

void SFTP::EndCallback(CTask* task, void* refcon) {
    SFTP* sftp = static_cast<SFTP*>(refcon);
    // The replies and the last words still in the sockets, before they close.
    task->DrainOutput();
    const std::string text(reinterpret_cast<const char*>(sftp->error_buff.data + sftp->error_buff.offset),
                           size_t(sftp->error_buff.count()));
    append_cstring(sftp->reply_text, text.c_str(), sizeof sftp->reply_text);
    // ssh is gone: every request from now on fails rather than waiting for a reply.
    task->Stop();
    sftp->notify_ready();
}

// ---------------------------------------------------------------------------------------------
// Packets

void SFTP::begin_request(UInt8 type) {
    // Counted from the read offset, which room-making moves along with the bytes.
    request_start = request_buff.count();
    request_buff.putnet32(0); // the length, written by finish_request
    request_buff.putbyte(type);
    last_request_type = type;
    if (type != SSH2_FXP_INIT) {
        last_request_id = next_request_id++;
        request_buff.putnet32(last_request_id);
    }
}

void SFTP::finish_request() {
    const UInt32 length = UInt32(request_buff.count() - request_start) - 4;
    unsigned char* p = request_buff.data + request_buff.offset + request_start;
    p[0] = UInt8(length >> 24), p[1] = UInt8(length >> 16), p[2] = UInt8(length >> 8), p[3] = UInt8(length);
}

DomainError SFTP::send_packet() {
    // The request leaves the buffer, sent or not; the upload's WRITEs before it stay.
    const char* const request =
        reinterpret_cast<const char*>(request_buff.data + request_buff.offset) + request_start;
    const size_t length = size_t(request_buff.count() - request_start);
    request_buff.end = SInt32(request_buff.offset) + request_start;
    if (task_error)
        return task_error;
    if (!task.IsRunning())
        return kSFTPNotRunning;
    // Held until the operation returns (flush_requests): the requests it sends together reach ssh
    // in one write, and go on in one of its packets.
    unsent_requests.append(request, length);
    return kNoError;
}

void SFTP::note_written(long taken) {
    const unsigned char* const p = request_buff.data + request_buff.offset;
    long at = 0;
    long left = partial_write_rest;
    while (taken > 0) {
        // Every request is whole in the buffer, so the length of the one beginning at is there.
        if (left == 0)
            left =
                4 + long(UInt32(p[at]) << 24 | UInt32(p[at + 1]) << 16 | UInt32(p[at + 2]) << 8 | p[at + 3]);
        const long step = std::min(left, taken);
        at += step;
        taken -= step;
        left -= step;
    }
    partial_write_rest = left;
}

DomainError SFTP::finish_partial_write() {
    if (partial_write_rest == 0)
        return kNoError;
    const long rest = partial_write_rest;
    partial_write_rest = 0;
    const DomainError error = task.Write(request_buff.data + request_buff.offset, rest);
    request_buff.skipbytes(int(rest));
    return error;
}

void SFTP::end_write_pipeline() {
    const DomainError error = finish_partial_write();
    if (error && !task_error)
        task_error = error;
    // The WRITEs that never went out get no reply.
    while (request_buff.count() >= 9) {
        const unsigned char* const p = request_buff.data + request_buff.offset;
        const SInt32 id = SInt32(UInt32(p[5]) << 24 | UInt32(p[6]) << 16 | UInt32(p[7]) << 8 | p[8]);
        outstanding_acks.erase(id);
        unawaited_ids.erase(id);
        request_buff.skipbytes(int(4 + (UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3])));
    }
    request_buff.clear();
}

DomainError SFTP::flush_requests() {
    if (unsent_requests.empty())
        return kNoError;
    // The rest of a WRITE that ssh's socket took in part goes first: nothing may come inside it.
    DomainError error = task_error ? task_error : finish_partial_write();
    if (!error)
        error = task.IsRunning() ? task.Write(unsent_requests.data(), long(unsent_requests.size()))
                                 : kSFTPNotRunning;
    unsent_requests.clear();
    if (error == DomainError::POSIX(EPIPE)) {
        task.Stop();
        error = SFTP_CONNECTION_LOST_ERR;
    }
    if (error && !task_error) {
        task_error = error;
        notify_ready();
    }
    return error;
}

DomainError SFTP::sent(const DomainError& result) {
    if (hold_requests) {
        hold_requests = false;
        if (!result)
            return result;
    }
    const DomainError flushed = flush_requests();
    // An operation that has its answer keeps it (a retrieval whose bytes are all in); one that
    // waits for replies to requests that did not go out fails now.
    return flushed && result.IsPending() ? flushed : result;
}

DomainError SFTP::read_packet() {
    int length;
    while (read_buff.peeknet32(&length)) {
        const UInt64 total = UInt64(UInt32(length)) + 4;
        if (UInt64(read_buff.count()) < total)
            break;
        read_buff.setmark(int(total));
        // Every reply but VERSION names its request's id after its type.
        const unsigned char* const p = read_buff.data + read_buff.offset;
        if (total >= 9 && p[4] != SSH2_FXP_VERSION) {
            const SInt32 id = SInt32(UInt32(p[5]) << 24 | UInt32(p[6]) << 16 | UInt32(p[7]) << 8 | p[8]);
            if (unawaited_ids.erase(id)) {
                if (sLog.IsEnabled())
                    tprintf("reply %d dropped: its request was given up\n", int(id));
                read_buff.skiptomark();
                continue;
            }
            if (deferred_ids.erase(id)) {
                take_deferred_status(p[4], id);
                continue;
            }
            if (const auto closed = closed_on_arrival.find(id); closed != closed_on_arrival.end()) {
                // A file opened for a transfer that did not come: closed as soon as it is open, and
                // an upload's, which its OPEN made, removed.
                const std::string made = closed->second;
                closed_on_arrival.erase(closed);
                if (p[4] == SSH2_FXP_HANDLE) {
                    read_buff.skipbytes(9);
                    const std::string handle = read_buff.getstdstring();
                    read_buff.skiptomark();
                    close_unawaited(handle, made);
                    // Read outside an operation, no operation's end sends it.
                    if (!running_operation)
                        flush_requests();
                } else {
                    take_deferred_status(p[4], id);
                }
                continue;
            }
        }
        return kNoError;
    }
    if (task_error)
        return task_error;
    if (!task.IsRunning())
        return kSFTPNotRunning;
    return kSFTPNoPacket;
}

void SFTP::take_deferred_status(UInt8 type, SInt32 id) {
    // The status code follows the id; the transcript gets the reply where it came on the wire.
    if (type == SSH2_FXP_STATUS && read_buff.getmark() >= 13) {
        const unsigned char* const p = read_buff.data + read_buff.offset + 9;
        const UInt32 code = UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
        tprintf("%s %d\n", status_name(code), int(id));
    } else {
        tprintf("SFTP reply of type %d to request %d, which has only a status\n", int(type), int(id));
    }
    read_buff.skiptomark();
}

void SFTP::finish_reply() {
    if (read_buff.getmark() != 0)
        report("read_buff.getmark() == 0", BOOST_CURRENT_FUNCTION);
    read_buff.skiptomark();
}

DomainError SFTP::get_status(SInt32* id, bool quiet) {
    const DomainError pending = read_packet();
    if (pending)
        return pending;
    const UInt32 length = UInt32(read_buff.getnet32());
    if (length <= 8) {
        if (sLog.IsEnabled()) {
            tprintf("get_status() msg_len = %d msg = ", int(length));
            const int n = std::min(int(length), read_buff.count());
            for (int i = 0; i < n; ++i)
                tprintf("%02x ", read_buff.data[read_buff.offset + i]);
            for (int i = 0; i < n; ++i) {
                const unsigned char c = read_buff.data[read_buff.offset + i];
                tprintf("%c", std::isalnum(c) ? c : '.');
            }
            tprintf("\n");
        }
        read_buff.skiptomark();
        return kSFTPBadReply;
    }
    const int type = read_buff.getbyte();
    if (type != SSH2_FXP_STATUS) {
        if (sLog.IsEnabled())
            tprintf("get_status() code = %d\n", type);
        read_buff.skiptomark();
        return kSFTPBadReply;
    }
    const SInt32 reply_id = read_buff.getnet32();
    if (id)
        *id = reply_id;
    else if (reply_id != last_request_id) {
        if (sLog.IsEnabled())
            tprintf("get_status() id = %d expected_msg_id = %d\n", int(reply_id), int(last_request_id));
        read_buff.skiptomark();
        return kSFTPBadReply;
    }
    const UInt32 code = UInt32(read_buff.getnet32());
    if (server_version >= 3 && read_buff.getmark() > 0) {
        const std::string message = from_remote(read_buff.getstdstring());
        if (message == "Success" || message == "Failure")
            reply_text[0] = 0;
        else
            copy_cstring(reply_text, message.c_str(), sizeof reply_text);
        read_buff.skipstring();
    }
    finish_reply();
    if (code != 0 || (!currently_sending && !quiet) || sLog.IsEnabled())
        tprintf("%s %d\n", status_name(code), int(reply_id));
    return code == 0 ? kNoError : DomainError(2, SInt32(24100 + code));
}

bool SFTP::next_reply(UInt8* type) {
    const DomainError pending = read_packet();
    if (pending == kSFTPNoPacket) {
        notify_waiting();
        return false;
    }
    SFTP_CHECK(pending);
    read_buff.getnet32();
    *type = read_buff.getbyte();
    return true;
}

DomainError SFTP::status_instead(UInt8 type) {
    if (type == SSH2_FXP_STATUS) {
        read_buff.rewind(5);
        return get_status(nullptr);
    }
    read_buff.skiptomark();
    return kSFTPBadReply;
}

DomainError SFTP::take_status(UInt8 type, bool quiet) {
    if (type != SSH2_FXP_STATUS) {
        read_buff.skiptomark();
        return kSFTPBadReply;
    }
    read_buff.rewind(9);
    SInt32 id;
    return get_status(&id, quiet);
}

DomainError SFTP::take_attributes(SInt32 id, UInt8 type, SFTPFileAttributes* attributes) {
    if (type != SSH2_FXP_ATTRS)
        return take_status(type, false);
    read_attrs(attributes);
    finish_reply();
    if (sLog.IsEnabled()) {
        tprintf("SSH2_FXP_ATTRS %d\n", int(id));
        log_attrs(*attributes);
    }
    return kNoError;
}

DomainError SFTP::begin_reply(UInt8 expected) {
    const DomainError pending = read_packet();
    if (pending)
        return pending;
    read_buff.getnet32();
    const UInt8 type = read_buff.getbyte();
    if (type != expected)
        return status_instead(type);
    if (read_buff.getnet32() != last_request_id) {
        read_buff.skiptomark();
        return kSFTPBadReply;
    }
    return kNoError;
}

DomainError SFTP::get_handle(std::string* handle) {
    const DomainError header = begin_reply(SSH2_FXP_HANDLE);
    if (header)
        return header;
    *handle = read_buff.getstdstring();
    finish_reply();
    if (sLog.IsEnabled())
        tprintf("SSH2_FXP_HANDLE %d\n", int(last_request_id));
    return kNoError;
}

DomainError SFTP::get_attrs(SFTPFileAttributes* attributes) {
    const DomainError header = begin_reply(SSH2_FXP_ATTRS);
    if (header)
        return header;
    read_attrs(attributes);
    finish_reply();
    if (sLog.IsEnabled()) {
        tprintf("SSH2_FXP_ATTRS %d\n", int(last_request_id));
        log_attrs(*attributes);
    }
    return kNoError;
}

void SFTP::put_attrs(const SFTPFileAttributes& a) {
    const UInt32 flags = a.flags & ~UInt32(SFTPFileAttributes::kExtended);
    request_buff.putnet32(SInt32(flags));
    if (flags & SFTPFileAttributes::kSize)
        request_buff.putnet64(a.size);
    if (flags & SFTPFileAttributes::kUIDGID) {
        request_buff.putnet32(SInt32(a.uid));
        request_buff.putnet32(SInt32(a.gid));
    }
    if (flags & SFTPFileAttributes::kPermissions)
        request_buff.putnet32(SInt32(a.permissions));
    if (flags & SFTPFileAttributes::kTimes) {
        request_buff.putnet32(SInt32(a.atime));
        request_buff.putnet32(SInt32(a.mtime));
    }
}

void SFTP::read_attrs(SFTPFileAttributes* a) {
    *a = SFTPFileAttributes();
    a->flags = UInt32(read_buff.getnet32());
    if (a->flags & SFTPFileAttributes::kSize)
        a->size = UInt64(read_buff.getnet64());
    if (a->flags & SFTPFileAttributes::kUIDGID) {
        a->uid = UInt32(read_buff.getnet32());
        a->gid = UInt32(read_buff.getnet32());
    }
    if (a->flags & SFTPFileAttributes::kPermissions)
        a->permissions = UInt32(read_buff.getnet32());
    if (a->flags & SFTPFileAttributes::kTimes) {
        a->atime = UInt32(read_buff.getnet32());
        a->mtime = UInt32(read_buff.getnet32());
    }
    if (a->flags & SFTPFileAttributes::kExtended) {
        // Only the packet's own bytes, whatever count it claims.
        const UInt32 count = UInt32(read_buff.getnet32());
        for (UInt32 i = 0; i < count && read_buff.getmark() > 0; ++i) {
            read_buff.skipstring();
            read_buff.skipstring();
        }
    }
}

void SFTP::log_attrs(const SFTPFileAttributes& a) {
    if (a.flags & SFTPFileAttributes::kSize)
        tprintf("   SSH2_FILEXFER_ATTR_SIZE %lld\n", (long long)a.size);
    if (a.flags & SFTPFileAttributes::kUIDGID)
        tprintf("   SSH2_FILEXFER_ATTR_UIDGID %u %u\n", a.uid, a.gid);
    if (a.flags & SFTPFileAttributes::kPermissions)
        tprintf("   SSH2_FILEXFER_ATTR_PERMISSIONS 0x%x\n", a.permissions);
    if (a.flags & SFTPFileAttributes::kTimes)
        tprintf("   SSH2_FILEXFER_ATTR_ACMODTIME %s %s\n",
                iso8601_std_string(SInt64(a.atime) + kMacSecondsOfUnixEpoch).c_str(),
                iso8601_std_string(SInt64(a.mtime) + kMacSecondsOfUnixEpoch).c_str());
}

std::string SFTP::join_path(const char* path) const {
    const std::string text(path ? path : "");
    if (!text.empty() && text[0] == '/')
        return text;
    if (cur_dir.empty() || cur_dir.back() == '/')
        return cur_dir + text;
    return cur_dir + "/" + text;
}

std::string SFTP::remote_path(const std::string& utf8) const {
    return RemoteNameToBytes(utf8, Utilities::TextEncoding(PreferredEncoding.Get()));
}

// ---------------------------------------------------------------------------------------------
// Request routines

namespace {

// The requests whose first field is a handle rather than a path.
bool on_handle(UInt8 type) {
    return type == SSH2_FXP_CLOSE || type == SSH2_FXP_FSTAT || type == SSH2_FXP_FSETSTAT ||
           type == SSH2_FXP_READDIR;
}

} // namespace

void SFTP::put_handle(const std::string& handle) {
    request_buff.putnet32(SInt32(handle.size()));
    request_buff.putbytes(handle.data(), int(handle.size()));
}

DomainError SFTP::send_request(UInt8 type, const std::string& item, const std::string* path2,
                               const SFTPFileAttributes* attributes) {
    begin_request(type);
    if (on_handle(type)) {
        put_handle(item); // opaque bytes
    } else {
        // "." and ".." are the same bytes in every encoding a server may use.
        request_buff.putstring(remote_path(item).c_str());
    }
    if (path2)
        request_buff.putstring(remote_path(*path2).c_str());
    if (attributes)
        put_attrs(*attributes);
    finish_request();
    if (path2)
        tprintf("%s %d, %s, %s\n", packet_name(type), int(last_request_id), item.c_str(), path2->c_str());
    else if (on_handle(type))
        tprintf("%s %d\n", packet_name(type), int(last_request_id));
    else
        tprintf("%s %d, %s\n", packet_name(type), int(last_request_id), item.c_str());
    if (attributes)
        log_attrs(*attributes);
    return send_packet();
}

void SFTP::await_reply(SInt32 id) {
    if (!awaited_ids.empty() && awaited_by != running_operation) {
        unawaited_ids.insert(awaited_ids.begin(), awaited_ids.end());
        awaited_ids.clear();
    }
    awaited_ids.insert(id);
    awaited_by = running_operation;
}

void SFTP::reply_taken(SInt32 id) {
    awaited_ids.erase(id);
    if (awaited_ids.empty())
        awaited_by = nullptr;
}

bool SFTP::awaits(SInt32 id) const {
    return awaited_by == running_operation && awaited_ids.count(id) != 0;
}

DomainError SFTP::send_awaited(UInt8 type, const std::string& item, SInt32* id,
                               const SFTPFileAttributes* attributes) {
    const DomainError sent = send_request(type, item, nullptr, attributes);
    if (sent)
        return sent;
    *id = last_request_id;
    await_reply(*id);
    return kNoError;
}

int SFTP::next_reply_among(std::initializer_list<SInt32> ids, UInt8* type) {
    for (SInt32 id : ids)
        if (id != 0 && !awaits(id))
            return -2;
    if (!next_reply(type))
        return -1;
    const SInt32 id = read_buff.getnet32();
    int index = 0;
    for (SInt32 awaited : ids) {
        if (awaited != 0 && awaited == id) {
            reply_taken(id);
            return index;
        }
        ++index;
    }
    if (sLog.IsEnabled())
        tprintf("SFTP reply to request %d, which none awaits\n", int(id));
    read_buff.skiptomark();
    for (SInt32 awaited : ids)
        if (awaited != 0) {
            reply_taken(awaited);
            unawaited_ids.insert(awaited);
        }
    SFTP_FAIL(kSFTPBadReply);
}

DomainError SFTP::take_resolved_path(SInt32 id, UInt8 type, std::string* resolved_out) {
    if (type != SSH2_FXP_NAME)
        return take_status(type, false);
    if (sLog.IsEnabled())
        tprintf("SSH2_FXP_NAME %d\n", int(id));
    return read_resolved_name(resolved_out);
}

DomainError SFTP::read_resolved_name(std::string* resolved_out) {
    if (read_buff.getnet32() != 1) {
        read_buff.skiptomark();
        return kSFTPBadReply;
    }
    *resolved_out = from_remote(read_buff.getstdstring());
    read_buff.skipstring();
    SFTPFileAttributes ignored;
    read_attrs(&ignored);
    finish_reply();
    tprintf("%s\n", resolved_out->c_str());
    return kNoError;
}

DomainError SFTP::send_with_stat(UInt8 type, const std::string& path, const SFTPFileAttributes* attributes) {
    burst_ids[0] = burst_ids[1] = 0;
    burst_results[0] = burst_results[1] = kSFTPNoPacket;
    if (const DomainError sent = send_awaited(type, path, &burst_ids[0], attributes))
        return sent;
    return send_awaited(server_version == 0 ? SSH2_FXP_STAT_VERSION_0 : SSH2_FXP_STAT, path, &burst_ids[1]);
}

SFTP::BurstRead SFTP::read_with_stat(const boost::function<DomainError(UInt8)>& take_first) {
    while (burst_results[0] == kSFTPNoPacket || burst_results[1] == kSFTPNoPacket) {
        UInt8 type;
        const int which = next_reply_among({burst_results[0] == kSFTPNoPacket ? burst_ids[0] : 0,
                                            burst_results[1] == kSFTPNoPacket ? burst_ids[1] : 0},
                                           &type);
        if (which == -1)
            return BurstRead::Pending;
        if (which == -2)
            return BurstRead::GivenUp;
        burst_results[which] =
            which == 0 ? take_first(type) : take_attributes(burst_ids[1], type, &stat_attrs);
    }
    return BurstRead::Done;
}

void SFTP::defer_replies_after(SInt32 id) {
    while (!readdir_ids.empty() && readdir_ids.back() > id) {
        reply_taken(readdir_ids.back());
        deferred_ids.insert(readdir_ids.back());
        readdir_ids.pop_back();
    }
}

DomainError SFTP::exchange(Step<RequestStep>& step, const boost::function<DomainError()>& send,
                           const boost::function<DomainError()>& read) {
    for (;;)
        switch (step) {
        case RequestStep::Start: {
            const DomainError sent = send();
            if (sent)
                return sent;
            await_reply(last_request_id);
            request_callers[&step] = {running_operation, last_request_id};
            step.Set(RequestStep::Reply);
            continue;
        }
        case RequestStep::Reply: {
            const auto caller = request_callers.find(&step);
            if (caller == request_callers.end() || caller->second.operation != running_operation) {
                // Another operation sent this request and gave it up: this one sends its own, and
                // the other's reply is dropped when it comes.
                step.Set(RequestStep::Start);
                continue;
            }
            const DomainError result = read();
            if (result == kSFTPNoPacket) {
                notify_waiting();
                return kPending;
            }
            reply_taken(caller->second.id);
            request_callers.erase(caller);
            step.Set(RequestStep::Start);
            return result;
        }
        }
}

DomainError SFTP::request_with_status(Step<RequestStep>& step, UInt8 type, const std::string& path,
                                      const std::string* path2, const SFTPFileAttributes* attributes) {
    return exchange(
        step, [&] { return send_request(type, path, path2, attributes); },
        [&] { return get_status(nullptr); });
}

DomainError SFTP::sftp_realpath(const std::string& path, std::string* resolved_out) {
    return exchange(
        steps.realpath, [&] { return send_request(SSH2_FXP_REALPATH, path); },
        [&] {
            const DomainError header = begin_reply(SSH2_FXP_NAME);
            return header ? header : read_resolved_name(resolved_out);
        });
}

DomainError SFTP::sftp_getstat(const std::string& path, SFTPFileAttributes* attributes) {
    return exchange(
        steps.getstat,
        [&] { return send_request(server_version == 0 ? SSH2_FXP_STAT_VERSION_0 : SSH2_FXP_STAT, path); },
        [&] { return get_attrs(attributes); });
}

DomainError SFTP::sftp_setstat(const std::string& path, const SFTPFileAttributes& attributes) {
    return request_with_status(steps.setstat, SSH2_FXP_SETSTAT, path, nullptr, &attributes);
}

DomainError SFTP::sftp_open_dir(const std::string& path, std::string* handle) {
    return exchange(
        steps.open_dir, [&] { return send_request(SSH2_FXP_OPENDIR, path); },
        [&] { return get_handle(handle); });
}

DomainError SFTP::send_open(const std::string& path, UInt32 flags) {
    begin_request(SSH2_FXP_OPEN);
    request_buff.putstring(remote_path(path).c_str());
    request_buff.putnet32(SInt32(flags));
    put_attrs(SFTPFileAttributes());
    finish_request();
    tprintf("%s %d, %s [%s%s%s%s%s%s ]\n", packet_name(SSH2_FXP_OPEN), int(last_request_id), path.c_str(),
            flags & SSH2_FXF_READ ? " SSH2_FXF_READ" : "", flags & SSH2_FXF_WRITE ? " SSH2_FXF_WRITE" : "",
            flags & SSH2_FXF_APPEND ? " SSH2_FXF_APPEND" : "",
            flags & SSH2_FXF_CREAT ? " SSH2_FXF_CREAT" : "", flags & SSH2_FXF_TRUNC ? " SSH2_FXF_TRUNC" : "",
            flags & SSH2_FXF_EXCL ? " SSH2_FXF_EXCL" : "");
    return send_packet();
}

DomainError SFTP::sftp_open_file(const std::string& path, UInt32 flags, std::string* handle) {
    return exchange(
        steps.open_file, [&] { return send_open(path, flags); }, [&] { return get_handle(handle); });
}

void SFTP::take_prefetched_handle(UInt8 type) {
    if (type == SSH2_FXP_HANDLE) {
        prefetch_handle = read_buff.getstdstring();
        finish_reply();
        if (sLog.IsEnabled())
            tprintf("SSH2_FXP_HANDLE %d\n", int(prefetch_id));
        prefetch_result = kNoError;
        return;
    }
    // The open's refusal is the next retrieval's result, should it come.
    prefetch_result = take_status(type, false);
    if (!prefetch_result)
        prefetch_result = kSFTPBadReply;
}

bool SFTP::await_prefetched_open() {
    while (prefetch_result == kSFTPNoPacket) {
        UInt8 type;
        if (!next_reply(&type))
            return false;
        const SInt32 id = read_buff.getnet32();
        if (id != prefetch_id) {
            read_buff.skiptomark();
            ftp_close();
            SFTP_FAIL(kSFTPBadReply);
        }
        take_prefetched_handle(type);
    }
    return true;
}

void SFTP::give_up_prefetched_reads() {
    for (SInt32* id : {&prefetch_attributes_id, &prefetch_read_id}) {
        if (*id != 0)
            unawaited_ids.insert(*id);
        *id = 0;
    }
}

void SFTP::give_up_prefetch() {
    give_up_prefetched_reads();
    if (prefetch_id == 0)
        return;
    // An upload's OPEN made the file (EXCL): it goes again, but only once its handle tells so.
    const std::string made = prefetch_upload ? prefetch_path : std::string();
    if (prefetch_result == kSFTPNoPacket)
        closed_on_arrival[prefetch_id] = made;
    else if (!prefetch_result)
        close_unawaited(prefetch_handle, made);
    prefetch_id = 0;
    prefetch_path.clear();
    prefetch_upload = false;
}

void SFTP::close_unawaited(const std::string& handle, const std::string& made) {
    if (!send_request(SSH2_FXP_CLOSE, handle))
        deferred_ids.insert(last_request_id);
    if (!made.empty() && !send_request(SSH2_FXP_REMOVE, made))
        deferred_ids.insert(last_request_id);
}

DomainError SFTP::sftp_getfstat(const std::string& handle, SFTPFileAttributes* attributes) {
    return exchange(
        steps.getfstat, [&] { return send_request(SSH2_FXP_FSTAT, handle); },
        [&] { return get_attrs(attributes); });
}

// ---------------------------------------------------------------------------------------------
// Connection

int SFTP::ftp_child_pid() {
    return task.GetPID();
}

DomainError SFTP::ftp_resolve(const char*, LegacyAuthMethod, long,
                              boost::optional<Utilities::TextWindowRef>*) {
    // ssh looks the host up itself.
    return kNoError;
}

std::string SFTP::ftp_open_failure_text(const char* host) {
    if (!via_socks_gateway)
        return (LocalizedFormat(Unlocalized("SFTP connection to \"%1%\" could not be opened", ""), host))
            .str();
    return (LocalizedFormat(
                Unlocalized("%1% to \"%2%\" (by way of SOCKS gateway \"%3%\") could not be opened", ""),
                Localize("An SFTP connection", "")) %
            host % SocksGateway.Get())
        .str();
}

std::vector<std::string> SFTP::ssh_arguments(const char* host_text, UInt16 port, const char* user_text) {
    const std::string host(host_text ? host_text : "");
    const std::string user(user_text ? user_text : "");
    if (user.empty() && !AllowEmptySSHUsername.Get())
        ThrowDomainError(kSFTPNoUserName);
    // A host or user that begins with "-" would be one more option of ssh's.
    if (!is_safe_host(host) || (!user.empty() && user[0] == '-'))
        ThrowDomainError(DomainError::MacOS(paramErr));

    std::vector<std::string> arguments = {ssh_path, "-oFallBackToRsh=no", "-oForwardX11=no",
                                          "-oForwardAgent=no", "-oClearAllForwardings=yes"};
    task.ClearEnvironmentVariables();
    via_socks_gateway = false;
    const std::string gateway = SocksGateway.Get();
    if (UseSocksGateway.Get() && !gateway.empty() && !host_in_dont_proxy_list(host.c_str(), nullptr)) {
        // The gateway's name goes into the shell command that ssh runs.
        if (!is_safe_host(gateway))
            ThrowDomainError(DomainError::MacOS(paramErr));
        via_socks_gateway = true;
        UInt16 gateway_port = SocksGatewayPort.Get();
        if (gateway_port == 0)
            gateway_port = kDefaultSOCKSPort;
        arguments.push_back(
            (boost::format("-oProxyCommand \"%s\" %s -S %s:%u %%h %%p") % auxiliary_executable("ProxyDial") %
             (SocksVersion.Get() == kSOCKS5 ? "-5" : "-4") % gateway % gateway_port)
                .str());
        if (!ProxyUsername.Get().empty()) {
            // Only ssh and its proxy command see the gateway's login.
            task.SetEnvironmentVariable("SOCKS5_USER", ProxyUsername.Get());
            task.SetEnvironmentVariable("SOCKS5_PASSWD", ProxyPassword.Get());
        }
    }
    if (sLog.IsEnabled())
        arguments.push_back("-v");
    if (port != kSFTPDefaultPort && port != 0) {
        arguments.push_back("-p");
        arguments.push_back(std::to_string(port));
    }
    arguments.push_back("-s");
    arguments.push_back("--");
    std::string destination = user.empty() ? host : user + "@" + host;
    if (destination.size() > 255)
        destination.resize(255);
    arguments.push_back(destination);
    arguments.push_back("sftp");

    task.SetEnvironmentVariable("QUARN_PID", std::to_string(getpid()));
    task.SetEnvironmentVariable("SSH_ASKPASS", auxiliary_executable("Askpass Relay"));
    task.SetEnvironmentVariable("SSH_ASKPASS_REQUIRE", "force");
    task.SetEnvironmentVariable("DISPLAY", "0");
    return arguments;
}

DomainError SFTP::ftp_open(const char* host, UInt16 port, const char* user, char*, LegacyAuthMethod, bool,
                           bool) {
    return run_and_send(steps.open, [&] { return open_steps(host, port, user); });
}

DomainError SFTP::open_steps(const char* host, UInt16 port, const char* user) {
    for (;;)
        switch (steps.open) {
        case OpenStep::RedialWait:
            if (!RedialDue()) {
                notify_waiting();
                notify_at(redial_tick);
                return kPending;
            }
            steps.open.Set(OpenStep::Start);
            continue;
        case OpenStep::Start: {
            unsent_requests.clear();
            request_buff.clear();
            partial_write_rest = 0;
            hold_requests = false;
            read_buff.clear();
            error_buff.clear();
            send_buff.clear();
            currently_sending = false;
            reset_steps();
            const std::vector<std::string> arguments = ssh_arguments(host, port, user);
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            task.SetPath(ssh_path.c_str());
            task.SetArguments(argv.data());
            if (via_socks_gateway) {
                UInt16 gateway_port = SocksGatewayPort.Get();
                tprintf("Using %s gateway host: %s, port: %u\n", socks_version_name(SocksVersion.Get()),
                        SocksGateway.Get().c_str(),
                        unsigned(gateway_port ? gateway_port : kDefaultSOCKSPort));
            }
            tprintf("Connecting to %s@%s port %u (%s)\n", user ? user : "", host, unsigned(port),
                    iso8601_now_cstring());
            const DomainError started = task.Start();
            if (started)
                return started;
            steps.open.Set(OpenStep::Init);
            continue;
        }
        case OpenStep::Init:
            if (!task.IsWritable()) {
                if (!task.IsRunning())
                    return task_error ? task_error : kSFTPNotRunning;
                notify_waiting();
                return kPending;
            }
            begin_request(SSH2_FXP_INIT);
            request_buff.putnet32(3);
            finish_request();
            tprintf("%s %d\n", packet_name(SSH2_FXP_INIT), 3);
            SFTP_CHECK(send_packet());
            steps.open.Set(OpenStep::Version);
            continue;
        case OpenStep::Version: {
            const DomainError pending = read_packet();
            if (pending == kSFTPNoPacket) {
                notify_waiting();
                return kPending;
            }
            if (pending)
                return pending;
            read_buff.getnet32();
            if (read_buff.getbyte() != SSH2_FXP_VERSION) {
                read_buff.skiptomark();
                return kSFTPBadReply;
            }
            server_version = read_buff.getnet32();
            if (server_version == 0 && chunk_size > 20480)
                chunk_size = 20480;
            if (sLog.IsEnabled())
                tprintf("SFTP server version: %d\n", int(server_version));
            while (read_buff.getmark() > 0) {
                const std::string name = read_buff.getstdstring();
                read_buff.skipstring();
                if (sLog.IsEnabled())
                    tprintf("SSH2_FXP_VERSION extension: %s\n", name.c_str());
            }
            read_buff.skiptomark();
            accept_host_key = false;
            steps.open.Set(OpenStep::Folder);
            continue;
        }
        case OpenStep::Folder:
            return ftp_cwd(".");
        }
}

bool SFTP::ftp_schedule_redial() {
    if (!GFTP::ftp_schedule_redial())
        return false;
    steps.open.Set(OpenStep::RedialWait);
    return true;
}

DomainError SFTP::ftp_check_disconnected(bool* gone) {
    *gone = !task.IsRunning();
    return kNoError;
}

bool SFTP::ftp_connected() {
    return task.IsRunning();
}

DomainError SFTP::ftp_tickle() {
    std::string ignored;
    // One REALPATH, whose own step frames it.
    return run_and_send(steps.realpath, [&] { return sftp_realpath(".", &ignored); });
}

DomainError SFTP::ftp_noop() {
    return ftp_tickle();
}

void SFTP::take_buffered_prefetch_reply() {
    // The connection is closing: nothing else reads these replies.
    const unsigned char* p = read_buff.data + read_buff.offset;
    long left = read_buff.count();
    auto number = [](const unsigned char* q) {
        return UInt32(q[0]) << 24 | UInt32(q[1]) << 16 | UInt32(q[2]) << 8 | UInt32(q[3]);
    };
    while (left >= 9) {
        const UInt32 length = number(p);
        if (length < 5 || length > UInt32(left - 4))
            return;
        if (p[4] != SSH2_FXP_VERSION && SInt32(number(p + 5)) == prefetch_id) {
            // The type, the id and the handle's length before the handle's bytes.
            const UInt32 handle = length >= 9 ? number(p + 9) : 0;
            if (p[4] == SSH2_FXP_HANDLE && length >= 9 && handle <= length - 9) {
                prefetch_handle.assign(reinterpret_cast<const char*>(p + 13), handle);
                prefetch_result = kNoError;
            } else {
                prefetch_result = kSFTPBadReply; // refused: it made nothing
            }
            return;
        }
        p += 4 + length;
        left -= 4 + long(length);
    }
}

DomainError SFTP::ftp_close() {
    // A file an upload opened ahead and will not write goes with the connection's last requests,
    // which ssh still passes on, its handle read among the replies already come; one whose OPEN has
    // no reply yet cannot be told from a file that was there, and stays.
    if (prefetch_upload && prefetch_result == kSFTPNoPacket)
        take_buffered_prefetch_reply();
    if (prefetch_upload && !prefetch_result && task.IsRunning() && !task_error) {
        give_up_prefetch();
        flush_requests();
    }
    task.Stop();
    unsent_requests.clear();
    request_buff.clear();
    partial_write_rest = 0;
    hold_requests = false;
    read_buff.clear();
    error_buff.clear();
    send_buff.clear();
    currently_sending = false;
    reset_steps();
    return kNoError;
}

DomainError SFTP::ftp_quit() {
    ftp_close();
    return kNoError;
}

DomainError SFTP::ftp_abort() {
    ftp_close();
    return kSFTPNotRunning;
}

// ---------------------------------------------------------------------------------------------
// Folders

DomainError SFTP::ftp_cwd(const char* path) {
    return run_and_send(steps.cwd, [&] { return cwd_steps(path); });
}

DomainError SFTP::cwd_steps(const char* path) {
    for (;;)
        switch (steps.cwd) {
        case CwdStep::Start:
            pending_path = join_path(path);
            steps.cwd.Set(CwdStep::Resolve);
            continue;
        case CwdStep::Resolve: {
            // The STAT of the path itself, not of the resolved one: it follows the same links, so
            // it needs no wait for the REALPATH's reply.
            if (const DomainError sent = send_with_stat(SSH2_FXP_REALPATH, pending_path, nullptr))
                return sent;
            steps.cwd.Set(CwdStep::Stat);
            continue;
        }
        case CwdStep::Stat: {
            const BurstRead read = read_with_stat(
                [&](UInt8 type) { return take_resolved_path(burst_ids[0], type, &resolved_path); });
            if (read == BurstRead::Pending)
                return kPending;
            if (read == BurstRead::GivenUp) {
                steps.cwd.Set(CwdStep::Resolve);
                continue;
            }
            // The REALPATH's refusal is the change's, as when the STAT came after it.
            if (burst_results[0])
                return burst_results[0];
            if (burst_results[1])
                return burst_results[1];
            if (!stat_attrs.is_directory())
                return kSFTPNotAFolder;
            cur_dir = resolved_path;
            in_made_folder = made_folders.count(pending_path) != 0 || made_folders.count(resolved_path) != 0;
            return kNoError;
        }
        }
}

DomainError SFTP::ftp_cdup() {
    return ftp_cwd("..");
}

DomainError SFTP::ftp_pwd(char* folder, int length) {
    if (folder && length > 0)
        copy_cstring(folder, cur_dir.c_str(), size_t(length));
    if (task_error)
        return task_error;
    return task.IsRunning() ? kNoError : kSFTPNotRunning;
}

DomainError SFTP::ftp_info(char* folder, int length) {
    return ftp_pwd(folder, length);
}

namespace {

bool looks_like_long_listing(const std::string& long_name) {
    // The NUL that ends a short text passes every test, as strchr finds it in each set.
    const char* sets[] = {"-dlbcsmFDpSBCPAa", "-rx", "-w", "-xSs"};
    for (size_t i = 0; i < 4; ++i) {
        const char c = i < long_name.size() ? long_name[i] : 0;
        if (!std::strchr(sets[i], c))
            return false;
        if (c == 0)
            break;
    }
    return true;
}

CodedFFname listing_record(const std::string& name, const std::string& long_name,
                           const SFTPFileAttributes& a) {
    CodedFFname record;
    const bool blank_first = !long_name.empty() && std::isspace(static_cast<unsigned char>(long_name[0]));
    if (blank_first && long_name.back() == '/') {
        record.code = kCodedFolder;
        record.size = -1;
    } else if (name == long_name && a.getsize() && a.size == 0) {
        // A server without long names: an empty item is a folder only when its mode says so.
        if (a.is_directory()) {
            record.code = kCodedFolder;
            record.size = -1;
        } else {
            record.code = kCodedFile;
            record.size = 0;
        }
    } else if (looks_like_long_listing(long_name)) {
        switch (long_name[0]) {
        case 'd':
        case 'D':
            record.code = kCodedFolder;
            record.size = -1;
            break;
        case 'l':
            record.code = kCodedAlias;
            record.size = -1;
            break;
        default:
            record.code = kCodedFile;
            record.size = a.getsize() ? SInt64(a.size) : -1;
        }
    } else {
        record.code = kCodedUndetermined;
        record.size = -1;
    }
    record.ldate = a.gettimes() ? SInt64(a.mtime) + kMacSecondsOfUnixEpoch : 0;
    record.permissions = a.getpermissions() ? (a.permissions | kPermissionsKnown) : 0;
    record.authentication = UInt8(LegacyAuthMethod::SSH);
    record.encrypt = 1;
    record.kindindex = 0;

    std::vector<std::string> words;
    std::string word;
    for (char c : long_name) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty())
                words.push_back(word), word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    SInt32* indexes[] = {&record.ownerindex, &record.groupindex};
    for (int i = 0; i < 2; ++i) {
        *indexes[i] = 0;
        if (words.size() > size_t(2 + i) && words[2 + i].size() >= 1 && words[2 + i].size() <= 254) {
            try {
                const std::string utf8 = TranscodeFromPreferredEncodingOnly(words[2 + i]);
                *indexes[i] = SInt32(string_table_intern(ListingNamesStringTable(), utf8.c_str()));
            } catch (...) {
            }
        }
    }
    copy_cstring(record.name, name.c_str(), sizeof record.name);
    return record;
}

} // namespace

DomainError SFTP::ftp_list(CodedFFnameList* list) {
    return run_and_send(steps.list, [&] { return sftp_list(list, nullptr); });
}

DomainError SFTP::ftp_verbose_list(const char*, char** text) {
    *text = nullptr;
    list_text.clear();
    const DomainError result = run_and_send(steps.list, [&] { return sftp_list(nullptr, &list_text); });
    if (!list_text.empty()) {
        *text = static_cast<char*>(std::malloc(list_text.size() + 1));
        if (*text)
            std::memcpy(*text, list_text.c_str(), list_text.size() + 1);
    }
    return result;
}

DomainError SFTP::closing_on_throw(const boost::function<DomainError()>& body) {
    try {
        return body();
    } catch (...) {
        ftp_close();
        throw;
    }
}

DomainError SFTP::sftp_list(CodedFFnameList* list, std::string* text) {
    return closing_on_throw([&]() -> DomainError {
        for (;;)
            switch (steps.list) {
            case ListStep::Start: {
                const DomainError result = sftp_open_dir(cur_dir, &cur_handle);
                if (result)
                    return result;
                readdir_ids.clear();
                folder_end_seen = false;
                steps.list.Set(ListStep::ReadDir);
                continue;
            }
            case ListStep::ReadDir:
                // Two READDIRs outstanding: a folder of one reply's entries takes one wait, its
                // end told by the second.
                while (!folder_end_seen && readdir_ids.size() < kReadDirsAhead) {
                    SInt32 id = 0;
                    SFTP_CHECK(send_awaited(SSH2_FXP_READDIR, cur_handle, &id));
                    readdir_ids.push_back(id);
                }
                steps.list.Set(ListStep::Names);
                continue;
            case ListStep::Names: {
                if (readdir_ids.empty()) {
                    steps.list.Set(ListStep::Close);
                    continue;
                }
                UInt8 type;
                if (!next_reply(&type))
                    return kPending;
                const SInt32 id = read_buff.getnet32();
                const auto sent = std::find(readdir_ids.begin(), readdir_ids.end(), id);
                if (sent == readdir_ids.end()) {
                    read_buff.skiptomark();
                    SFTP_FAIL(kSFTPBadReply);
                }
                readdir_ids.erase(sent);
                reply_taken(id);
                // The server takes the READDIRs of one handle in turn: after the end, those sent
                // later end too (their replies are read where they come); the earlier ones still
                // bring entries.
                auto end_of_folder = [&] {
                    folder_end_seen = true;
                    defer_replies_after(id);
                    steps.list.Set(ListStep::Names);
                };
                if (type == SSH2_FXP_STATUS) {
                    read_buff.rewind(9);
                    SInt32 status_id;
                    const DomainError status = get_status(&status_id);
                    if (status == SFTP_EOF_ERR) {
                        end_of_folder();
                        continue;
                    }
                    SFTP_FAIL(status ? status : kSFTPBadReply);
                }
                if (type != SSH2_FXP_NAME) {
                    read_buff.skiptomark();
                    SFTP_FAIL(kSFTPBadReply);
                }
                const UInt32 count = UInt32(read_buff.getnet32());
                if (count == 0 || count > 0x7FFFFFFFu) {
                    read_buff.skiptomark();
                    end_of_folder();
                    continue;
                }
                // Entries only from the packet's own bytes, whatever its count promises.
                for (UInt32 i = 0; i < count && read_buff.getmark() > 0; ++i) {
                    const std::string name = from_remote(read_buff.getstdstring());
                    const std::string long_name = TranscodeFromDefaultEncodings(read_buff.getstdstring());
                    SFTPFileAttributes attributes;
                    read_attrs(&attributes);
                    tprintf("%s\n", long_name.c_str());
                    if (sLog.IsEnabled()) {
                        tprintf("   filename: %s\n", DisplayedRemoteName(name).c_str());
                        log_attrs(attributes);
                    }
                    if (text)
                        *text += long_name + "\n";
                    else if (list)
                        list->Append(listing_record(name, long_name, attributes));
                }
                finish_reply();
                steps.list.Set(ListStep::ReadDir);
                continue;
            }
            case ListStep::Close:
                // Every entry is in; a failure to close the folder changes nothing about them, so
                // the next request goes out without waiting. Its end puts the list back to Start
                // (RunStep).
                close_unawaited(cur_handle);
                return kNoError;
            }
    });
}

// ---------------------------------------------------------------------------------------------
// Retrieving

DomainError SFTP::ftp_retrieve(const RetrieveRequest& request) {
    // Every transfer is binary; there is no other server to send to.
    return run_and_send(
        steps.retrieve,
        [&] {
            return retrieve_steps(request.path, request.next_path, request.buffer, request.offset,
                                  request.count, request.size, request.modtime, request.activity);
        },
        NextOpen::Keep);
}

DomainError SFTP::retrieve_steps(const char* path, const char* next_path, char* buffer, SInt64 offset,
                                 SInt64* count, SInt64* size, SInt64* modtime, bool* activity) {
    const SInt64 room = *count;
    *count = 0;
    if (size)
        *size = 0;
    if (modtime)
        *modtime = 0;
    if (activity)
        *activity = false;
    bool active = false;
    struct ActivityOut {
        bool* out;
        bool& value;
        ~ActivityOut() {
            if (out && value)
                *out = true;
        }
    } activity_out{activity, active};

    for (;;)
        switch (steps.retrieve) {
        case RetrieveStep::Start: {
            const std::string full_path = join_path(path);
            DomainError result;
            if (prefetch_id != 0 && !prefetch_upload && prefetch_path == full_path) {
                // Opened while the last file was read: its reply may still be on its way.
                if (!await_prefetched_open())
                    return kPending;
                result = prefetch_result;
                cur_handle = prefetch_handle;
                prefetch_id = 0;
                prefetch_path.clear();
            } else {
                give_up_prefetch();
                result = sftp_open_file(full_path, SSH2_FXF_READ, &cur_handle);
            }
            if (result)
                return result; // pending, or the open refused: nothing half-read is left
            active = true;
            steps.retrieve.Set(RetrieveStep::Attributes);
            continue;
        }
        case RetrieveStep::Attributes: {
            const DomainError result = closing_on_throw([&] {
                // The FSTAT goes out ahead of the first READ, and nothing waits for its reply:
                // the pipeline reads it by its id, before or between the pieces.
                file_size = 0;
                size_known = false;
                read_failure = kNoError;
                // The FSTAT and first READ sent when the last file closed serve a retrieval from
                // the start; any other sends its own.
                const SInt32 sent_read = offset == 0 ? prefetch_read_id : 0;
                if (sent_read != 0) {
                    attributes_id = prefetch_attributes_id;
                } else {
                    give_up_prefetched_reads();
                    SFTP_CHECK(send_request(SSH2_FXP_FSTAT, cur_handle));
                    attributes_id = last_request_id;
                }
                prefetch_attributes_id = prefetch_read_id = 0;
                // The next file of the command opens while this one is read: its handle is there
                // when its retrieval begins.
                if (next_path && next_path[0]) {
                    SFTP_CHECK(send_open(join_path(next_path), SSH2_FXF_READ));
                    prefetch_id = last_request_id;
                    prefetch_path = join_path(next_path);
                    prefetch_result = kSFTPNoPacket;
                }
                cur_offset = next_read_offset = offset;
                read_queue.clear();
                read_offsets_sent.clear();
                eof_seen = false;
                if (sent_read != 0) {
                    read_queue.push_back({sent_read, 0});
                    read_offsets_sent.push_back(0);
                    next_read_offset = chunk_size;
                }
                active = true;
                steps.retrieve.Set(RetrieveStep::Read);
                return kNoError;
            });
            if (result)
                return result;
            continue;
        }
        case RetrieveStep::Read: {
            const DomainError result = closing_on_throw(
                [&] { return read_pieces(buffer, offset, room, count, size, modtime, &active); });
            if (result)
                return result;
            steps.retrieve.Set(RetrieveStep::Close);
            continue;
        }
        case RetrieveStep::Close:
            // All bytes are here; a failure to close changes nothing about them, so the next
            // request goes out without waiting, and the reply is read when it comes. With the next
            // file's OPEN sent, its retrieval comes next: the CLOSE goes in one write with its
            // requests (or those of whatever operation comes first).
            close_unawaited(cur_handle);
            if (prefetch_id != 0 && !prefetch_upload && !prefetch_result && prefetch_attributes_id == 0) {
                // The next file is open: its FSTAT and first READ go now, with the CLOSE, and the
                // server answers them while this file is finished here.
                if (!send_request(SSH2_FXP_FSTAT, prefetch_handle)) {
                    prefetch_attributes_id = last_request_id;
                    if (!send_read(prefetch_handle, 0))
                        prefetch_read_id = last_request_id;
                }
            } else {
                hold_requests = prefetch_id != 0;
            }
            return kNoError;
        }
}

void SFTP::take_retrieval_attributes(SInt32 id, UInt8 type, SInt64* size, SInt64* modtime) {
    attributes_id = 0;
    SFTPFileAttributes attributes;
    const DomainError status = take_attributes(id, type, &attributes);
    // Without the attributes the pieces go on one at a time, to the end of the file.
    if (status && !attributes_unavailable(status))
        SFTP_FAIL(status);
    if (!status) {
        if (attributes.is_directory())
            SFTP_FAIL(kSFTPIsAFolder);
        if (attributes.getsize()) {
            file_size = SInt64(attributes.size);
            size_known = true;
            if (size)
                *size = file_size;
        }
        if (attributes.gettimes() && modtime)
            *modtime = SInt64(attributes.mtime) + kMacSecondsOfUnixEpoch;
    }
    // A READ refused before the attributes came: a folder is told as one, else the refusal.
    if (read_failure)
        SFTP_FAIL(read_failure);
}

DomainError SFTP::send_read(const std::string& handle, SInt64 offset) {
    begin_request(SSH2_FXP_READ);
    put_handle(handle);
    request_buff.putnet64(UInt64(offset));
    request_buff.putnet32(chunk_size);
    finish_request();
    if (sLog.IsEnabled())
        tprintf("%s %d, %lld, %d\n", packet_name(SSH2_FXP_READ), int(last_request_id), (long long)offset,
                int(chunk_size));
    return send_packet();
}

DomainError SFTP::read_pieces(char* buffer, SInt64 offset, SInt64 room, SInt64* count, SInt64* size,
                              SInt64* modtime, bool* active) {
    for (;;) {
        // With the size known, the bytes up to it are the whole file: no READ is sent past it
        // just to hear the end of the file, unless nothing has come yet.
        const bool all_received = size_known && cur_offset >= file_size && cur_offset > offset;
        if (read_queue.empty() && all_received && attributes_id == 0)
            return kNoError;
        // The first READ goes with the FSTAT; until its reply tells the size (or that there is
        // none), no more: the reply is on its way with the READ's.
        while (!eof_seen && SInt32(read_queue.size()) < max_outstanding &&
               ((read_queue.empty() && !all_received && (attributes_id == 0 || next_read_offset == offset)) ||
                next_read_offset < file_size)) {
            SFTP_CHECK(send_read(cur_handle, next_read_offset));
            read_queue.push_back({last_request_id, next_read_offset});
            read_offsets_sent.push_back(next_read_offset);
            next_read_offset += chunk_size;
            *active = true;
        }
        if (read_queue.empty() && eof_seen && attributes_id == 0)
            return kNoError;
        if (room - *count < chunk_size) {
            if (sLog.IsEnabled())
                tprintf("SFTP no room buffer_len == %d copy_buffer_len == %d\n", int(room - *count),
                        int(chunk_size));
            notify_ready();
            return kPending;
        }
        UInt8 type;
        if (!next_reply(&type))
            return kPending;
        *active = true;
        const SInt32 id = read_buff.getnet32();
        if (id == attributes_id && attributes_id != 0) {
            take_retrieval_attributes(id, type, size, modtime);
            continue;
        }
        if (id == prefetch_id && prefetch_id != 0 && prefetch_result == kSFTPNoPacket) {
            take_prefetched_handle(type);
            continue;
        }
        if (read_failure) {
            // The READs after a refused one, while the attributes are still to come.
            read_buff.skiptomark();
            continue;
        }
        if (read_queue.empty() || id != read_queue.front().id) {
            if (sLog.IsEnabled())
                tprintf("SFTP expected id %d, received id %d\n",
                        int(read_queue.empty() ? 0 : read_queue.front().id), int(id));
            SFTP_FAIL(kSFTPBadReply);
        }
        const ReadRequest cur_cmd = read_queue.front();
        read_queue.pop_front();
        if (type == SSH2_FXP_DATA) {
            const UInt32 n = UInt32(read_buff.getnet32());
            if (n == 0) {
                finish_reply();
                continue;
            }
            if (cur_offset != cur_cmd.offset) {
                if (sLog.IsEnabled())
                    tprintf("SFTP expected offset %lld, received offset %lld\n", (long long)cur_offset,
                            (long long)cur_cmd.offset);
                SFTP_FAIL(kSFTPBadReply);
            }
            // Never more than was asked for, which the room holds.
            if (n > UInt32(chunk_size) || SInt64(n) > read_buff.getmark())
                SFTP_FAIL(kSFTPBadReply);
            if (sLog.IsEnabled())
                tprintf("SSH2_FXP_DATA %d, %lld, %ld\n", int(id), (long long)cur_offset, long(n));
            int copied = int(n);
            read_buff.getbytes(buffer + *count, &copied);
            finish_reply();
            *count += copied;
            cur_offset += copied;
            continue;
        }
        if (type == SSH2_FXP_STATUS) {
            read_buff.rewind(9);
            SInt32 status_id;
            const DomainError status = get_status(&status_id);
            if (status != SFTP_EOF_ERR) {
                if (attributes_id == 0)
                    SFTP_FAIL(status ? status : kSFTPBadReply);
                // The attributes may yet say why: the item is a folder.
                read_failure = status ? status : kSFTPBadReply;
                eof_seen = true;
                continue;
            }
            eof_seen = true;
            continue;
        }
        read_buff.skiptomark();
        SFTP_FAIL(kSFTPBadReply);
    }
}

// ---------------------------------------------------------------------------------------------
// Storing

DomainError SFTP::open_item_attributes(SFTPFileAttributes* attributes, bool* known) {
    const DomainError result = sftp_getfstat(cur_handle, attributes);
    *known = !result;
    if (result && !result.IsPending() && attributes_unavailable(result)) {
        if (sLog.IsEnabled())
            tprintf(result == SFTP_FAILURE_ERR          ? "SFTP_FAILURE_ERR\n"
                    : result == SFTP_OP_UNSUPPORTED_ERR ? "SFTP_OP_UNSUPPORTED_ERR\n"
                                                        : "SFTP_NO_SUCH_FILE_ERR\n");
        return kNoError;
    }
    return result;
}

DomainError SFTP::ftp_store_setup(const char* path, bool, bool, bool store_unique, bool resume_upload, SInt64,
                                  SInt64* offset) {
    // The file's own OPEN may have gone with the last file's close (store_setup_steps).
    return run_and_send(
        steps.store_setup, [&] { return store_setup_steps(path, store_unique, resume_upload, offset); },
        NextOpen::Keep);
}

DomainError SFTP::store_setup_steps(const char* path, bool store_unique, bool resume_upload, SInt64* offset) {
    if (store_unique && resume_upload)
        report("!store_unique or !resume_upload", BOOST_CURRENT_FUNCTION);
    const UInt32 flags = SSH2_FXF_WRITE | SSH2_FXF_CREAT | (resume_upload ? 0u : UInt32(SSH2_FXF_TRUNC)) |
                         (store_unique ? UInt32(SSH2_FXF_EXCL) : 0u);
    auto start_upload = [&] {
        cur_offset = 0;
        write_refusal = kNoError;
        outstanding_acks.clear();
        request_buff.clear();
        send_buff.clear();
    };
    return closing_on_throw([&]() -> DomainError {
        for (;;)
            switch (steps.store_setup) {
            case StoreSetupStep::Start:
                unique_counter = 0;
                *offset = 0;
                last_permissions = 0;
                last_modtime = 0;
                steps.store_setup.Set(StoreSetupStep::Open);
                continue;
            case StoreSetupStep::Open: {
                if (steps.open_file.AtStart()) {
                    upload_name = path;
                    if (store_unique && unique_counter > 0) {
                        const auto extension = FindExtension(upload_name);
                        upload_name.insert(extension.first, " " + std::to_string(unique_counter));
                    }
                    pending_path = join_path(upload_name.c_str());
                    if (prefetch_id != 0 && prefetch_upload && prefetch_path == pending_path &&
                        !store_unique) {
                        // Opened with the last file's close: its reply may still be on its way.
                        if (!await_prefetched_open())
                            return kPending;
                        const DomainError opened = prefetch_result;
                        prefetch_id = 0;
                        prefetch_path.clear();
                        prefetch_upload = false;
                        if (!opened) {
                            // The OPEN made the file: it is empty, nothing to resume from.
                            cur_handle = prefetch_handle;
                            start_upload();
                            return kNoError;
                        }
                        // Something holds the name (or the server refused): the file's own OPEN,
                        // as if none had gone ahead.
                    } else {
                        give_up_prefetch();
                    }
                }
                const DomainError result = sftp_open_file(pending_path, flags, &cur_handle);
                if (result.IsPending())
                    return result;
                if (result == SFTP_FAILURE_ERR && store_unique) {
                    if (++unique_counter > kMaxUniqueNameAttempts)
                        return SFTP_FAILURE_ERR;
                    continue;
                }
                if (result == SFTP_NO_SUCH_FILE_ERR || result == SFTP_PERMISSION_ERR)
                    return result;
                if (result == SFTP_FAILURE_ERR) {
                    steps.store_setup.Set(StoreSetupStep::Refused);
                    continue;
                }
                SFTP_CHECK(result);
                start_upload();
                if (!resume_upload)
                    return kNoError;
                steps.store_setup.Set(StoreSetupStep::Resume);
                continue;
            }
            case StoreSetupStep::Resume: {
                SFTPFileAttributes attributes;
                bool known = false;
                const DomainError result = open_item_attributes(&attributes, &known);
                if (result.IsPending())
                    return result;
                SFTP_CHECK(result);
                start_upload();
                if (!known)
                    return kNoError;
                if (attributes.getsize()) {
                    file_size = cur_offset = *offset = SInt64(attributes.size);
                } else if (sLog.IsEnabled()) {
                    tprintf("ftp_store_setup() sftp_getfstat() !attrs.getsize()\n");
                }
                return kNoError;
            }
            case StoreSetupStep::Refused: {
                const DomainError result = sftp_getstat(pending_path, &stat_attrs);
                if (result.IsPending())
                    return result;
                if (!result && stat_attrs.is_directory())
                    return kSFTPFolderExists;
                return SFTP_FAILURE_ERR;
            }
            }
    });
}

// How many bytes of WRITE requests the pump gathers before it hands them to ssh.
constexpr int kWriteBatchBytes = 256 * 1024;

void SFTP::build_write() {
    const int length = std::min(send_buff.count(), int(chunk_size));
    begin_request(SSH2_FXP_WRITE);
    put_handle(cur_handle);
    request_buff.putnet64(UInt64(cur_offset));
    request_buff.putnet32(length);
    request_buff.putbytes(send_buff.data + send_buff.offset, length);
    send_buff.skipbytes(length);
    finish_request();
    outstanding_acks.insert(last_request_id);
    if (sLog.IsEnabled())
        tprintf("%s %d, %lld, %d\n", packet_name(SSH2_FXP_WRITE), int(last_request_id), (long long)cur_offset,
                length);
    cur_offset += length;
}

DomainError SFTP::pump_writes() {
    // The requests before the WRITEs go first.
    if (const DomainError flushed = flush_requests())
        return flushed;
    auto top_up = [this] {
        if (send_buff.count() == 0 || SInt32(outstanding_acks.size()) >= max_outstanding)
            return false;
        build_write();
        return true;
    };
    while (task.IsWritable()) {
        // Several requests go to ssh in one write: one system call and one wake-up for them all.
        while (request_buff.count() < kWriteBatchBytes && top_up()) {
        }
        if (request_buff.count() > 0) {
            long length = request_buff.count();
            const DomainError error = task.WriteSome(request_buff.data + request_buff.offset, &length);
            // Requests that ssh's socket had no room for wait in the task and go first; the room's
            // next event pumps again.
            if (error == DomainError::POSIX(EAGAIN))
                return kNoError;
            if (error)
                return error;
            if (length == 0)
                return kNoError;
            note_written(length);
            request_buff.skipbytes(int(length));
            if (request_buff.count() > 1499)
                continue;
        }
        if (!top_up())
            return kNoError;
    }
    // Keep a whole request ready for the next room.
    while (request_buff.count() <= 1499 && top_up()) {
    }
    return kNoError;
}

DomainError SFTP::process_write_acknowledgements() {
    for (;;) {
        const DomainError pending = read_packet();
        if (pending == kSFTPNoPacket)
            return kNoError;
        if (pending)
            return pending;
        SInt32 id = 0;
        const DomainError status = get_status(&id);
        if (status)
            return status;
        const auto iter = outstanding_acks.find(id);
        if (iter == outstanding_acks.end()) {
            report("iter != outstanding_acks.end()", BOOST_CURRENT_FUNCTION);
            return kSFTPBadReply;
        }
        outstanding_acks.erase(iter);
    }
}

bool SFTP::ftp_can_write() {
    // A refused WRITE ends the upload, not the connection: the store reports it at its next call,
    // as when it reads the refusal itself, and the replies still owed for the file are dropped.
    if (const DomainError refused = process_write_acknowledgements()) {
        if (!write_refusal)
            write_refusal = refused;
        give_up_store_replies();
        return true;
    }
    if (write_refusal)
        return true;
    DomainError error = kNoError;
    if (send_buff.count() >= chunk_size)
        error = pump_writes();
    if (error) {
        if (!task_error)
            task_error = error;
        return true;
    }
    return send_buff.count() < chunk_size;
}

SInt32 SFTP::requests_outstanding() const {
    return SInt32(read_queue.size() + outstanding_acks.size());
}

long SFTP::ftp_bytes_in_flight() {
    if (!currently_sending)
        return 0;
    const long u = send_buff.count();
    const long r = request_buff.count();
    const long h = long(max_outstanding) * long(cur_handle.size() + 25);
    return h >= r ? u : u + r - h;
}

void SFTP::ftp_store_next(const char* name) {
    upload_next_path = name && *name && in_made_folder ? join_path(name) : std::string();
    // No next file while nothing is being stored: the one opened ahead will not come.
    if (upload_next_path.empty() && prefetch_upload && steps.store.AtStart() && steps.store_setup.AtStart()) {
        give_up_prefetch();
        if (!running_operation)
            flush_requests();
    }
}

DomainError SFTP::ftp_store(char* data, long length, UInt32 permissions, bool final, char* stored_name,
                            int stored_name_length, UInt32* permissions_out, SInt64 modtime,
                            SInt64* modtime_out) {
    if (stored_name && stored_name_length > 0)
        stored_name[0] = 0;
    if (permissions_out)
        *permissions_out = last_permissions;
    if (modtime_out)
        *modtime_out = last_modtime ? last_modtime : GetCurrentMacSeconds();
    // The next file's OPEN, sent by this store's closing, stays for its setup.
    const NextOpen next_open = steps.store.AtStart() ? NextOpen::GiveUp : NextOpen::Keep;
    const DomainError result = run_and_send(
        steps.store,
        [&] {
            if (steps.store.AtStart()) {
                currently_sending = true;
                if (task_error)
                    return task_error;
                if (!task.IsRunning())
                    return kSFTPNotRunning;
                if (data && length > 0)
                    send_buff.putbytes(data, int(length));
            }
            return store_steps(permissions, final, stored_name, stored_name_length, permissions_out, modtime,
                               modtime_out);
        },
        next_open);
    if (!result.IsPending())
        upload_next_path.clear();
    if (result && !result.IsPending()) {
        currently_sending = false;
        end_write_pipeline();
    }
    return result;
}

void SFTP::give_up_store_replies() {
    unawaited_ids.insert(outstanding_acks.begin(), outstanding_acks.end());
    outstanding_acks.clear();
    for (SInt32* id : {&mode_id, &attributes_id, &close_id, &time_set_id, &time_fix_id}) {
        if (*id != 0)
            unawaited_ids.insert(*id);
        *id = 0;
    }
}

DomainError SFTP::store_steps(UInt32 permissions, bool final, char* stored_name, int stored_name_length,
                              UInt32* permissions_out, SInt64 modtime, SInt64* modtime_out) {
    for (;;)
        switch (steps.store) {
        case StoreStep::Start: {
            if (write_refusal) {
                const DomainError refused = write_refusal;
                write_refusal = kNoError;
                SFTP_FAIL(refused);
            }
            if (final && request_buff.count() == 0 && send_buff.count() <= kWriteBatchBytes &&
                SInt32(outstanding_acks.size()) + (send_buff.count() + chunk_size - 1) / chunk_size <=
                    max_outstanding) {
                // The last bytes, when their WRITEs fit in one batch, go in one write with the
                // requests that close the file (the operation's end sends them in order).
                while (send_buff.count() > 0) {
                    build_write();
                    SFTP_CHECK(send_packet());
                }
            } else {
                SFTP_CHECK(pump_writes());
            }
            const DomainError acknowledged = process_write_acknowledgements();
            if (acknowledged) {
                give_up_store_replies();
                SFTP_FAIL(acknowledged);
            }
            // Acknowledgements make room for more WRITE requests, and no other event may come.
            if (request_buff.count() > 0 || send_buff.count() > 0)
                SFTP_CHECK(pump_writes());
            if (!(final && request_buff.count() == 0 && send_buff.count() == 0)) {
                notify_waiting();
                return kPending;
            }
            currently_sending = false;
            steps.store.Set(StoreStep::Close);
            continue;
        }
        case StoreStep::Close: {
            // The server takes the requests on one file in the order they come, so these follow
            // the last WRITE at once, each reply matched by its id: the time is set after every
            // byte is written, and the FSTAT before it tells the date the writes gave.
            store_failure = kNoError;
            closing_attributes = SFTPFileAttributes();
            time_set = false;
            if (permissions >= kPermissionsKnown) {
                // Only the mode bits: the marker bits are ours, not the server's.
                SFTPFileAttributes attributes;
                attributes.flags = SFTPFileAttributes::kPermissions;
                attributes.permissions = permissions & kPermissionBits;
                SFTP_CHECK(send_request(SSH2_FXP_FSETSTAT, cur_handle, nullptr, &attributes));
                mode_id = last_request_id;
            }
            SFTP_CHECK(send_request(SSH2_FXP_FSTAT, cur_handle));
            attributes_id = last_request_id;
            if (modtime != 0 && !fsetstat_unsupported) {
                const SFTPFileAttributes times = upload_times(modtime);
                SFTP_CHECK(send_request(SSH2_FXP_FSETSTAT, cur_handle, nullptr, &times));
                time_set_id = last_request_id;
            }
            SFTP_CHECK(send_request(SSH2_FXP_CLOSE, cur_handle));
            close_id = last_request_id;
            if (!upload_next_path.empty() && prefetch_id == 0) {
                // The walk's next file goes with the close, so that its upload begins without a
                // round trip of its own. Exclusively: where anything holds the name, nothing is
                // touched and the file's own OPEN follows at its turn; what it made goes again if
                // that file's upload does not come (give_up_prefetch).
                SFTP_CHECK(send_open(upload_next_path, SSH2_FXF_WRITE | SSH2_FXF_CREAT | SSH2_FXF_EXCL));
                prefetch_id = last_request_id;
                prefetch_path = upload_next_path;
                prefetch_result = kSFTPNoPacket;
                prefetch_upload = true;
            }
            upload_next_path.clear();
            steps.store.Set(StoreStep::Closing);
            continue;
        }
        case StoreStep::Closing:
            // Every reply of the burst is read, a failure too: whether the time was set decides
            // what a failed upload must undo.
            while (!outstanding_acks.empty() || mode_id != 0 || attributes_id != 0 || time_set_id != 0 ||
                   close_id != 0) {
                UInt8 type;
                if (!next_reply(&type))
                    return kPending;
                const SInt32 id = read_buff.getnet32();
                if (id != 0 && id == prefetch_id && prefetch_result == kSFTPNoPacket) {
                    take_prefetched_handle(type);
                    continue;
                }
                if (id != 0 && id == attributes_id) {
                    attributes_id = 0;
                    const DomainError status = take_attributes(id, type, &closing_attributes);
                    if (status && !attributes_unavailable(status) && !store_failure)
                        store_failure = status;
                    if (status)
                        closing_attributes = SFTPFileAttributes();
                    continue;
                }
                if (id != 0 && id == time_set_id) {
                    time_set_id = 0;
                    const DomainError status = take_status(type, false);
                    time_set = !status;
                    // A server that keeps no dates still has the file; one without FSETSTAT
                    // gets the time by SETSTAT after the CLOSE.
                    if (status == SFTP_OP_UNSUPPORTED_ERR)
                        fsetstat_unsupported = true;
                    continue;
                }
                const bool acknowledgement = outstanding_acks.erase(id) != 0;
                if (!acknowledgement && (id == 0 || (id != mode_id && id != close_id))) {
                    read_buff.skiptomark();
                    give_up_store_replies();
                    SFTP_FAIL(kSFTPBadReply);
                }
                if (id == mode_id)
                    mode_id = 0;
                if (id == close_id)
                    close_id = 0;
                // A refused WRITE, mode or CLOSE fails the upload.
                const DomainError status = take_status(type, acknowledgement);
                if (status && !store_failure)
                    store_failure = status;
            }
            if (closing_attributes.getpermissions()) {
                last_permissions = closing_attributes.permissions | kPermissionsKnown;
                if (permissions_out)
                    *permissions_out = last_permissions;
            }
            last_modtime =
                closing_attributes.gettimes() ? SInt64(closing_attributes.mtime) + kMacSecondsOfUnixEpoch : 0;
            if (store_failure && !time_set)
                return store_failure;
            if (!store_failure && time_set)
                last_modtime = modtime;
            if (!store_failure && (time_set || modtime == 0 || !fsetstat_unsupported)) {
                if (modtime_out)
                    *modtime_out = last_modtime;
                if (stored_name && stored_name_length > 0)
                    copy_cstring(stored_name, upload_name.c_str(), size_t(stored_name_length));
                return kNoError;
            }
            steps.store.Set(StoreStep::Times);
            continue;
        case StoreStep::Times: {
            // A failed upload whose FSETSTAT set the time gets back the date its writes gave (the
            // server's time now where the FSTAT told none): a file cut short keeps no date of the
            // whole, which would make the next mirror pass over it. Else the time of a server
            // without FSETSTAT.
            const std::string path = join_path(upload_name.c_str());
            SFTPFileAttributes attributes = upload_times(modtime);
            if (store_failure) {
                if (closing_attributes.gettimes()) {
                    attributes.atime = closing_attributes.atime;
                    attributes.mtime = closing_attributes.mtime;
                } else {
                    attributes.atime = attributes.mtime =
                        UInt32(GetCurrentMacSeconds() - kMacSecondsOfUnixEpoch);
                }
            }
            SFTP_CHECK(send_request(SSH2_FXP_SETSTAT, path, nullptr, &attributes));
            time_fix_id = last_request_id;
            steps.store.Set(StoreStep::Timing);
            continue;
        }
        case StoreStep::Timing:
            while (time_fix_id != 0) {
                UInt8 type;
                if (!next_reply(&type))
                    return kPending;
                const SInt32 id = read_buff.getnet32();
                if (id == 0 || id != time_fix_id) {
                    read_buff.skiptomark();
                    give_up_store_replies();
                    SFTP_FAIL(kSFTPBadReply);
                }
                time_fix_id = 0;
                if (!take_status(type, false) && !store_failure)
                    last_modtime = modtime;
            }
            if (store_failure)
                return store_failure;
            if (modtime_out)
                *modtime_out = last_modtime;
            if (stored_name && stored_name_length > 0)
                copy_cstring(stored_name, upload_name.c_str(), size_t(stored_name_length));
            return kNoError;
        }
}

// ---------------------------------------------------------------------------------------------
// Items

DomainError SFTP::ftp_delete(const char* path) {
    return run_and_send(steps.remove, [&] {
        return request_with_status(steps.remove, SSH2_FXP_REMOVE, join_path(path), nullptr, nullptr);
    });
}

DomainError SFTP::ftp_rmdir(const char* path) {
    return run_and_send(steps.rmdir, [&] {
        return request_with_status(steps.rmdir, SSH2_FXP_RMDIR, join_path(path), nullptr, nullptr);
    });
}

DomainError SFTP::ftp_rename(const char* from, const char* to) {
    return run_and_send(steps.rename, [&] {
        const std::string target = join_path(to);
        return request_with_status(steps.rename, SSH2_FXP_RENAME, join_path(from), &target, nullptr);
    });
}

DomainError SFTP::ftp_mkdir(const char* path, UInt32* permissions) {
    return run_and_send(steps.mkdir, [&] { return mkdir_steps(path, permissions); });
}

DomainError SFTP::mkdir_steps(const char* path, UInt32* permissions) {
    for (;;)
        switch (steps.mkdir) {
        case MkdirStep::Start:
            if (permissions)
                *permissions = 0;
            pending_path = join_path(path);
            steps.mkdir.Set(MkdirStep::Create);
            continue;
        case MkdirStep::Create: {
            // The STAT goes with the MKDIR: after a new folder it tells its mode, after a refusal
            // what holds the name.
            if (const DomainError sent = send_with_stat(SSH2_FXP_MKDIR, pending_path, &kNoAttributes))
                return sent;
            steps.mkdir.Set(MkdirStep::Made);
            continue;
        }
        case MkdirStep::Made: {
            const BurstRead read = read_with_stat([&](UInt8 type) { return take_status(type, false); });
            if (read == BurstRead::Pending)
                return kPending;
            if (read == BurstRead::GivenUp) {
                // Given up while it waited: whether the folder was made is not known, so the next
                // call asks again; an existing folder then tells as one.
                steps.mkdir.Set(MkdirStep::Create);
                continue;
            }
            if (!burst_results[0]) {
                if (!burst_results[1] && stat_attrs.getpermissions() && permissions)
                    *permissions = stat_attrs.permissions | kPermissionsKnown;
                made_folders.insert(pending_path);
                return kNoError;
            }
            if (!burst_results[1])
                return stat_attrs.is_directory() ? kSFTPFolderExists : kSFTPItemExists;
            return burst_results[0];
        }
        }
}

DomainError SFTP::stat_then(const char* path, const boost::function<DomainError()>& use) {
    // One STAT, whose own step frames it.
    return run_and_send(steps.getstat, [&] {
        const DomainError result = sftp_getstat(join_path(path), &stat_attrs);
        return result ? result : use();
    });
}

DomainError SFTP::ftp_size_and_modtime(const char* path, SInt64* size, SInt64* modtime) {
    return stat_then(path, [&] {
        if (stat_attrs.getsize() && size)
            *size = SInt64(stat_attrs.size);
        if (!stat_attrs.getsize() || !stat_attrs.gettimes())
            return kSFTPBadReply;
        if (modtime)
            *modtime = SInt64(stat_attrs.mtime) + kMacSecondsOfUnixEpoch;
        return kNoError;
    });
}

DomainError SFTP::ftp_size(const char* path, SInt64* size) {
    return stat_then(path, [&] {
        if (!stat_attrs.getsize())
            return kSFTPBadReply;
        *size = SInt64(stat_attrs.size);
        return kNoError;
    });
}

DomainError SFTP::ftp_modtime(const char* path, SInt64* modtime) {
    return stat_then(path, [&] {
        if (!stat_attrs.gettimes())
            return kSFTPBadReply;
        *modtime = SInt64(stat_attrs.mtime) + kMacSecondsOfUnixEpoch;
        return kNoError;
    });
}

DomainError SFTP::ftp_set_modtime(const char* path, SInt64 modtime) {
    return run_and_send(steps.setstat, [&] { return sftp_setstat(join_path(path), upload_times(modtime)); });
}

DomainError SFTP::ftp_chmod(const char* path, UInt32 mode) {
    return run_and_send(steps.setstat, [&] {
        SFTPFileAttributes attributes;
        attributes.flags = SFTPFileAttributes::kPermissions;
        attributes.permissions = mode;
        return sftp_setstat(join_path(path), attributes);
    });
}

// ---------------------------------------------------------------------------------------------
// Protection: ssh's own

DomainError SFTP::ftp_pbsz(unsigned long) {
    return kNoError;
}

DomainError SFTP::ftp_prot(bool, bool) {
    return kNoError;
}
