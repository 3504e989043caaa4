// The SFTP engine's packet layer: requests built into the send queue and sent together at each
// operation's end, the upload's WRITE pipeline, replies read whole, those given up dropped and
// those nothing waits for read where they come, and the attributes of SFTP version 3.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

#include <boost/current_function.hpp>

#include "Protocols/SFTPPackets.h"
#include "Protocols/SFTPSteps.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/RemoteNames.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/TextFormatting.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

// The packet type is the index, so the order of the table is fixed: entry 12 is SSH2_FXP_READDIR.
// The filler entries hold the places of 0 and 2, and types past the end, the numbers of replies
// among them, give the unknown name.
const char* sftp_packet_name(int type) {
    static const char* const names[] = {"SSH2_FXP_UNKNOWN", "SSH2_FXP_INIT",           "SSH2_FXP_UNKNOWN",
                                        "SSH2_FXP_OPEN",    "SSH2_FXP_CLOSE",          "SSH2_FXP_READ",
                                        "SSH2_FXP_WRITE",   "SSH2_FXP_STAT_VERSION_0", "SSH2_FXP_FSTAT",
                                        "SSH2_FXP_SETSTAT", "SSH2_FXP_FSETSTAT",       "SSH2_FXP_OPENDIR",
                                        "SSH2_FXP_READDIR", "SSH2_FXP_REMOVE",         "SSH2_FXP_MKDIR",
                                        "SSH2_FXP_RMDIR",   "SSH2_FXP_REALPATH",       "SSH2_FXP_STAT",
                                        "SSH2_FXP_RENAME",  "SSH2_FXP_READLINK",       "SSH2_FXP_SYMLINK"};
    return type >= 0 && type < int(sizeof names / sizeof names[0]) ? names[type] : "SSH2_FXP_UNKNOWN";
}

// Indexed by the status code, 0 to 8. The code is unsigned, so the one upper bound covers every
// value outside the table.
const char* sftp_status_name(UInt32 code) {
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

// Reports a broken expectation and lets the caller go on: a logic_error that Assert throws ends
// here, while other exceptions pass through.
void sftp_report(const char* condition, const char* function) {
    try {
        Assert(condition, function, __FILE__, __LINE__);
    } catch (const std::logic_error&) {
    }
}

// The preference is read on each call, so a changed encoding applies from the next name on.
// remote_path uses the same preference for the way back.
std::string sftp_from_remote(const std::string& bytes) {
    return RemoteNameFromBytes(bytes, Utilities::TextEncoding(PreferredEncoding.Get()));
}

// Version 3 has one flag for both times, so a modification time cannot go alone and the access
// time gets the same value. The wire field is 32 bits of seconds from 1970, so modtime must lie in
// that range.
SFTPFileAttributes sftp_upload_times(SInt64 modtime) {
    SFTPFileAttributes attributes;
    attributes.flags = SFTPFileAttributes::kTimes;
    attributes.atime = attributes.mtime = UInt32(modtime - kMacSecondsOfUnixEpoch);
    return attributes;
}

// Tells a server that cannot give or set attributes (24104, 24108 or 24102) from other failures,
// such as 24103 for permission or a lost connection, which return false.
bool sftp_attributes_unavailable(const DomainError& result) {
    return result == SFTP_FAILURE_ERR || result == SFTP_OP_UNSUPPORTED_ERR || result == SFTP_NO_SUCH_FILE_ERR;
}

// ---------------------------------------------------------------------------------------------
// Packets

void SFTP::begin_request(UInt8 type) {
    // Counted from the read offset, which room-making moves along with the bytes.
    request_start = request_buff.count();
    request_buff.putnet32(0); // the length, written by finish_request
    request_buff.putbyte(type);
    last_request_type = type;
    // INIT has a version number where other requests have their id, so it uses up none.
    if (type != SSH2_FXP_INIT) {
        // Kept as last_request_id too, because begin_reply and parse_status compare a reply's id
        // with it.
        last_request_id = next_request_id++;
        request_buff.putnet32(last_request_id);
    }
}

// The length field does not count itself, hence the 4 taken off. A CLOSE with a 4-byte handle is 4
// + 1 + 4 + 4 + 4 = 17 bytes, so the field holds 13, written high byte first.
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
    // Cutting the buffer back leaves the bytes in place, and request still points at them. Nothing
    // may be put into request_buff before the append below copies them.
    request_buff.end = SInt32(request_buff.offset) + request_start;
    if (task_error)
        return task_error;
    if (!task.IsRunning())
        return kSFTPNotRunning;
    // Held until the operation returns (flush_requests): the requests it sends together reach ssh
    // in one write, and go on in one of its packets.
    unsent_requests.append(request, length);
    // Byte 4 is the type, after the length. INIT has no id for flush_requests to time a reply by.
    if (request[4] != SSH2_FXP_INIT)
        unsent_last_id = last_request_id;
    return kNoError;
}

// Works out how much of a request is still unwritten after ssh took the given number of bytes from
// the front of request_buff; those bytes must still be there. With two requests of 100 bytes and
// 150 taken, the first is whole, the second lacks 50, and partial_write_rest becomes 50.
void SFTP::note_written(long taken) {
    const unsigned char* const p = request_buff.data + request_buff.offset;
    long at = 0;
    long left = partial_write_rest;
    while (taken > 0) {
        // Every request is whole in the buffer, so the length of the one beginning at is there.
        if (left == 0)
            left =
                4 + long(UInt32(p[at]) << 24 | UInt32(p[at + 1]) << 16 | UInt32(p[at + 2]) << 8 | p[at + 3]);
        // A rest left over from an earlier write is used up first; only when it reaches 0 does a
        // new length field begin at this position.
        const long step = std::min(left, taken);
        at += step;
        taken -= step;
        left -= step;
    }
    partial_write_rest = left;
}

// Writes the unsent tail of a request that ssh has in part. The tail must stand at the front of
// request_buff.
DomainError SFTP::finish_partial_write() {
    if (partial_write_rest == 0)
        return kNoError;
    const long rest = partial_write_rest;
    // Cleared before the write, and the bytes are skipped whatever its outcome, so a failed tail
    // is not tried again.
    partial_write_rest = 0;
    const DomainError error = task.Write(request_buff.data + request_buff.offset, rest);
    request_buff.skipbytes(int(rest));
    return error;
}

// Ends the upload's queue: the request begun is completed, and those not begun are dropped
// together with their ids.
void SFTP::end_write_pipeline() {
    const DomainError error = finish_partial_write();
    // Only the first error is kept, as it is the one that tells why the connection failed.
    if (error && !task_error)
        task_error = error;
    // The WRITEs that never went out get no reply.
    while (request_buff.count() >= 9) {
        // With the partial request finished, the buffer begins at a request's first byte. Nine
        // bytes hold the length, the type and the id, so p[5] to p[8] are the id.
        const unsigned char* const p = request_buff.data + request_buff.offset;
        const SInt32 id = SInt32(UInt32(p[5]) << 24 | UInt32(p[6]) << 16 | UInt32(p[7]) << 8 | p[8]);
        // An id left in either set would stand for a reply that cannot come.
        outstanding_acks.erase(id);
        unawaited_ids.erase(id);
        // The field leaves out its own 4 bytes: one that reads 40 means a step of 44 to the next
        // request.
        request_buff.skipbytes(int(4 + (UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3])));
    }
    request_buff.clear();
}

DomainError SFTP::flush_requests() {
    if (unsent_requests.empty())
        return kNoError;
    // The rest of a WRITE that ssh's socket took in part goes first: nothing may come inside it.
    DomainError error = task_error ? task_error : finish_partial_write();
    // Timed from before the write: a reply cannot come before its request went, so a pause of this
    // process between the write and the clock's reading cannot make a round trip look shorter.
    const bool timed = timed_request_id == 0 && unsent_last_id != 0;
    // One request is timed at a time, the last of the batch. A timer already running, or a batch
    // with INIT alone, starts none.
    if (timed)
        timed_request_sent = std::chrono::steady_clock::now();
    if (!error)
        error = task.IsRunning() ? task.Write(unsent_requests.data(), long(unsent_requests.size()))
                                 : kSFTPNotRunning;
    // Emptied after a failure as well, so no later flush sends these requests again.
    unsent_requests.clear();
    // Set only once the write has succeeded; the id of a request that never went out would block
    // every later measurement.
    if (!error && timed)
        timed_request_id = unsent_last_id;
    unsent_last_id = 0;
    // EPIPE means that ssh has closed its end of the connection. The process is stopped, and the
    // error becomes the one that kSFTPErrorKinds lists as a lost connection.
    if (error == DomainError::POSIX(EPIPE)) {
        task.Stop();
        error = SFTP_CONNECTION_LOST_ERR;
    }
    // The first error stays in task_error, and later sends fail with it. notify_ready lets whoever
    // waits for a reply come back and find it.
    if (error && !task_error) {
        task_error = error;
        notify_ready();
    }
    return error;
}

DomainError SFTP::sent(const DomainError& result) {
    const DomainError flushed = flush_requests();
    // An operation that has its answer keeps it (a retrieval whose bytes are all in); one that
    // waits for replies to requests that did not go out fails now.
    return flushed && result.IsPending() ? flushed : result;
}

// Brings the next reply that an operation has to read to the front of read_buff, with the mark at
// its end and nothing consumed. Replies to requests given up, deferred, in flight or closed on
// arrival are dealt with in the loop. Otherwise the result is an error, or kSFTPNoPacket until
// more bytes come.
DomainError SFTP::read_packet() {
    int length;
    while (read_buff.peeknet32(&length)) {
        // Added in 64 bits, since a length of 0xFFFFFFFF plus 4 would wrap to 3 in 32 bits and
        // pass for a complete packet.
        const UInt64 total = UInt64(UInt32(length)) + 4;
        if (UInt64(read_buff.count()) < total)
            break;
        // From here getmark tells how many of the packet's bytes are unread, which the parsers use
        // to stay within it.
        read_buff.setmark(int(total));
        // Every reply but VERSION names its request's id after its type.
        const unsigned char* const p = read_buff.data + read_buff.offset;
        if (total >= 9 && p[4] != SSH2_FXP_VERSION) {
            const SInt32 id = SInt32(UInt32(p[5]) << 24 | UInt32(p[6]) << 16 | UInt32(p[7]) << 8 | p[8]);
            // Checked before the id is sorted, so a reply that is then dropped still gives its
            // round trip.
            if (id == timed_request_id)
                take_round_trip();
            // erase returns how many ids it removed, so the lookup and the removal are one step
            // and each id is matched once.
            if (unawaited_ids.erase(id)) {
                if (sSFTPLog.IsEnabled())
                    tprintf("reply %d dropped: its request was given up\n", int(id));
                read_buff.skiptomark();
                continue;
            }
            if (deferred_ids.erase(id)) {
                removal_ids.erase(id);
                take_deferred_status(p[4], id);
                continue;
            }
            if (take_flight_reply(id)) {
                // Read outside an operation (ssh's output as it comes), no operation's end sends
                // what it led to.
                if (!running_operation)
                    flush_requests();
                continue;
            }
            if (const auto closed = closed_on_arrival.find(id); closed != closed_on_arrival.end()) {
                // A file opened for a transfer that did not come: closed as soon as it is open, and
                // an upload's, which its OPEN made, removed.
                const std::string made = closed->second;
                // The text is copied first because erasing the entry destroys it.
                closed_on_arrival.erase(closed);
                if (p[4] == SSH2_FXP_HANDLE) {
                    // The 9 bytes are the length, the type and the id; the handle follows them.
                    read_buff.skipbytes(9);
                    const std::string handle = read_buff.getstdstring();
                    read_buff.skiptomark();
                    // The operation reading matches its own reply to the request it sent last.
                    const SInt32 last_id = last_request_id;
                    const UInt8 last_type = last_request_type;
                    // This sends a request of its own and so overwrites last_request_id and
                    // last_request_type. Without putting them back, the waiting operation would
                    // reject its own reply as one with a foreign id.
                    close_unawaited(handle, made);
                    last_request_id = last_id;
                    last_request_type = last_type;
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
    // Reached only when no whole reply is left, so replies that arrived before the connection
    // failed are still delivered.
    if (task_error)
        return task_error;
    if (!task.IsRunning())
        return kSFTPNotRunning;
    return kSFTPNoPacket;
}

// Keeps the shortest time seen: a busy server or a late read can only lengthen a measurement.
// Clearing the id lets the next flush time another request.
void SFTP::take_round_trip() {
    const auto taken = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - timed_request_sent);
    timed_request_id = 0;
    if (!round_trip_floor || taken < *round_trip_floor)
        round_trip_floor = taken;
}

// Gives the number of requests to keep under way so that data flows for a whole round trip at
// kWindowRate. If that covers 100000 bytes and chunk_size is 32768, the quotient is about 3.05,
// plus 1 and cut to a whole number 4. With no round trip measured yet, the maximum applies.
SInt32 SFTP::requests_window() const {
    if (!round_trip_floor)
        return max_outstanding;
    const double covered = double(round_trip_floor->count()) * 1e-6 * kWindowRate;
    // The upper limit is applied while the value is still a double, as converting one too large
    // for SInt32 is undefined. The inner max keeps a chunk_size of 0 from dividing.
    const SInt32 needed = SInt32(std::min(covered / std::max(chunk_size, 1) + 1, double(max_outstanding)));
    // clamp needs a lower bound no higher than the upper one, so kLeastWindow gives way when
    // max_outstanding is smaller.
    return std::clamp(needed, std::min(kLeastWindow, max_outstanding), max_outstanding);
}

// Handles a reply that no operation waits for: its status goes to the transcript and nowhere else,
// so a failure here does not become an error. The 13 bytes are length, type, id and code, 4 + 1 +
// 4 + 4.
void SFTP::take_deferred_status(UInt8 type, SInt32 id) {
    // The status code follows the id; the transcript gets the reply where it came on the wire.
    if (type == SSH2_FXP_STATUS && read_buff.getmark() >= 13) {
        const unsigned char* const p = read_buff.data + read_buff.offset + 9;
        const UInt32 code = UInt32(p[0]) << 24 | UInt32(p[1]) << 16 | UInt32(p[2]) << 8 | p[3];
        tprintf("%s %d\n", sftp_status_name(code), int(id));
    } else {
        tprintf("SFTP reply of type %d to request %d, which has only a status\n", int(type), int(id));
    }
    read_buff.skiptomark();
}

// Bytes left in the packet mean that the parser and the server disagree about its layout. That is
// reported but does not fail the operation, and the skip puts the buffer at the next packet.
void SFTP::finish_reply() {
    if (read_buff.getmark() != 0)
        sftp_report("read_buff.getmark() == 0", BOOST_CURRENT_FUNCTION);
    read_buff.skiptomark();
}

// Expects the buffer at a packet's first byte, so callers that have read part of the header rewind
// first. With a null id the reply must answer the last request; otherwise its id is stored without
// a check.
DomainError SFTP::get_status(SInt32* id, bool quiet) {
    const DomainError pending = read_packet();
    if (pending)
        return pending;
    return parse_status(id, quiet);
}

DomainError SFTP::parse_status(SInt32* id, bool quiet) {
    const UInt32 length = UInt32(read_buff.getnet32());
    // A status needs at least type, id and code, 1 + 4 + 4 = 9 bytes, so 8 or fewer cannot be one.
    if (length <= 8) {
        if (sSFTPLog.IsEnabled()) {
            tprintf("get_status() msg_len = %d msg = ", int(length));
            // Bounded by the bytes buffered as well as by the length that the packet claims.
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
        if (sSFTPLog.IsEnabled())
            tprintf("get_status() code = %d\n", type);
        // Each refusal skips the rest of the packet, so the next read starts at a packet's
        // beginning.
        read_buff.skiptomark();
        return kSFTPBadReply;
    }
    const SInt32 reply_id = read_buff.getnet32();
    if (id)
        *id = reply_id;
    else if (reply_id != last_request_id) {
        if (sSFTPLog.IsEnabled())
            tprintf("get_status() id = %d expected_msg_id = %d\n", int(reply_id), int(last_request_id));
        read_buff.skiptomark();
        return kSFTPBadReply;
    }
    const UInt32 code = UInt32(read_buff.getnet32());
    // The text came with version 3 of the protocol, and the mark allows for a server that leaves
    // it out.
    if (server_version >= 3 && read_buff.getmark() > 0) {
        const std::string message = sftp_from_remote(read_buff.getstdstring());
        // These two words add nothing to the code, so reply_text is emptied instead of holding
        // them.
        if (message == "Success" || message == "Failure")
            reply_text[0] = 0;
        else
            copy_cstring(reply_text, message.c_str(), sizeof reply_text);
        // A language tag follows the message and has to be consumed, or finish_reply would report
        // unread bytes.
        read_buff.skipstring();
    }
    finish_reply();
    // An OK is left out while a file is being sent or when the caller asks for quiet; a failure is
    // written regardless.
    if (code != 0 || (!currently_sending && !quiet) || sSFTPLog.IsEnabled())
        tprintf("%s %d\n", sftp_status_name(code), int(reply_id));
    // Code 2 becomes 24102, which is SFTP_NO_SUCH_FILE_ERR.
    return code == 0 ? kNoError : DomainError(2, SInt32(24100 + code));
}

// False means that no whole reply is there yet and the caller should return kPending. On true the
// length and type have been read, and the id is the next field.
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

// For callers that have read the length and type only, hence the 5 bytes. The null id makes
// get_status insist on the last request.
DomainError SFTP::status_instead(UInt8 type) {
    if (type == SSH2_FXP_STATUS) {
        read_buff.rewind(5);
        return get_status(nullptr);
    }
    read_buff.skiptomark();
    return kSFTPBadReply;
}

// For callers that have read the id as well and matched it themselves: 9 bytes go back, and the id
// taken here only keeps get_status from comparing it with last_request_id.
DomainError SFTP::take_status(UInt8 type, bool quiet) {
    if (type != SSH2_FXP_STATUS) {
        read_buff.skiptomark();
        return kSFTPBadReply;
    }
    read_buff.rewind(9);
    SInt32 id;
    return get_status(&id, quiet);
}

// Starts just after the id. A reply of another type goes to take_status, which turns the server's
// refusal into its error and leaves the attributes as they were.
DomainError SFTP::take_attributes(SInt32 id, UInt8 type, SFTPFileAttributes* attributes) {
    if (type != SSH2_FXP_ATTRS)
        return take_status(type, false);
    read_attrs(attributes);
    finish_reply();
    if (sSFTPLog.IsEnabled()) {
        tprintf("SSH2_FXP_ATTRS %d\n", int(id));
        log_attrs(*attributes);
    }
    return kNoError;
}

// Reads the length, type and id of a reply to the last request, so that the caller goes on with
// its first own field. A status in place of the expected type is parsed by status_instead.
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
    if (sSFTPLog.IsEnabled())
        tprintf("SSH2_FXP_HANDLE %d\n", int(last_request_id));
    return kNoError;
}

DomainError SFTP::get_attrs(SFTPFileAttributes* attributes) {
    const DomainError header = begin_reply(SSH2_FXP_ATTRS);
    return header ? header : take_attributes(last_request_id, SSH2_FXP_ATTRS, attributes);
}

// The flags word tells the server which fields follow, in this fixed order. The extended flag is
// masked out because no extended fields are written, and the server would look for them in the
// bytes after.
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

// The reset makes sure that fields the server did not send hold defaults, not values from an
// earlier reply. The order mirrors put_attrs.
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
            // An extended attribute is a pair of strings, its type and its data; both are passed
            // over to reach what follows.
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

// An absolute path stays as it is, and a null one counts as empty. In /home/ann, "a" gives
// /home/ann/a; in / it gives /a, without a doubled slash. While cur_dir is empty the text goes out
// relative, for the server to resolve.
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

namespace {

// The requests whose first field is a handle rather than a path.
bool on_handle(UInt8 type) {
    // Decides in send_request between raw bytes and an encoded path. READ and WRITE carry handles
    // too but are not listed, so send_request does not suit them.
    return type == SSH2_FXP_CLOSE || type == SSH2_FXP_FSTAT || type == SSH2_FXP_FSETSTAT ||
           type == SSH2_FXP_READDIR;
}

} // namespace

// Written by size, as a handle is arbitrary bytes and may hold a NUL, at which a C string would
// end.
void SFTP::put_handle(const std::string& handle) {
    request_buff.putnet32(SInt32(handle.size()));
    request_buff.putbytes(handle.data(), int(handle.size()));
}

// Builds a request whose fields are an item, then an optional second path, then optional
// attributes, in the order the protocol wants. kNoError means that the request is queued; it
// leaves with the next flush_requests.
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
    // Written before send_packet, so the transcript shows the request even when the connection
    // refuses it. Handles are left out, as their bytes need not be readable.
    if (path2)
        tprintf("%s %d, %s, %s\n", sftp_packet_name(type), int(last_request_id), item.c_str(),
                path2->c_str());
    else if (on_handle(type))
        tprintf("%s %d\n", sftp_packet_name(type), int(last_request_id));
    else
        tprintf("%s %d, %s\n", sftp_packet_name(type), int(last_request_id), item.c_str());
    if (attributes)
        log_attrs(*attributes);
    return send_packet();
}

DomainError SFTP::send_open(const std::string& path, UInt32 flags) {
    begin_request(SSH2_FXP_OPEN);
    request_buff.putstring(remote_path(path).c_str());
    request_buff.putnet32(SInt32(flags));
    // OPEN always carries an attributes field, so a default one is written; without it the request
    // would end too early.
    put_attrs(SFTPFileAttributes());
    finish_request();
    tprintf(
        "%s %d, %s [%s%s%s%s%s%s ]\n", sftp_packet_name(SSH2_FXP_OPEN), int(last_request_id), path.c_str(),
        flags & SSH2_FXF_READ ? " SSH2_FXF_READ" : "", flags & SSH2_FXF_WRITE ? " SSH2_FXF_WRITE" : "",
        flags & SSH2_FXF_APPEND ? " SSH2_FXF_APPEND" : "", flags & SSH2_FXF_CREAT ? " SSH2_FXF_CREAT" : "",
        flags & SSH2_FXF_TRUNC ? " SSH2_FXF_TRUNC" : "", flags & SSH2_FXF_EXCL ? " SSH2_FXF_EXCL" : "");
    return send_packet();
}
