// The SFTP engine's request bookkeeping: each reply matched to its request by id, the requests the
// running operation awaits and those it gave up, the request routines over their own steps, and
// the next file's OPEN that an upload sends ahead.
#include "Protocols/SFTPPackets.h"
#include "Protocols/SFTPSteps.h"
#include "Utilities/Transcript.h"

// Replies are awaited for one operation at a time. When another operation starts awaiting while
// ids of an earlier one are left, those ids move to unawaited_ids first, so the set never mixes
// two owners and awaits can judge an id by awaited_by.
void SFTP::await_reply(SInt32 id) {
    if (!awaited_ids.empty() && awaited_by != running_operation) {
        unawaited_ids.insert(awaited_ids.begin(), awaited_ids.end());
        awaited_ids.clear();
    }
    awaited_ids.insert(id);
    awaited_by = running_operation;
}

// With its last id gone the set has no owner either; awaited_by goes back to null.
void SFTP::reply_taken(SInt32 id) {
    awaited_ids.erase(id);
    if (awaited_ids.empty())
        awaited_by = nullptr;
}

// An id counts only for the operation that sent it: the same id asked about while another
// operation runs gives false.
bool SFTP::awaits(SInt32 id) const {
    return awaited_by == running_operation && awaited_ids.count(id) != 0;
}

// The id is written and awaited only once the request has gone out; on a failed send *id and the
// awaited set stay as they were.
DomainError SFTP::send_awaited(UInt8 type, const std::string& item, SInt32* id,
                               const SFTPFileAttributes* attributes) {
    const DomainError sent = send_request(type, item, nullptr, attributes);
    if (sent)
        return sent;
    *id = last_request_id;
    await_reply(*id);
    return kNoError;
}

// Returns the position in ids of the request answered, -1 when no reply is here yet, or -2 when
// one of the ids is no longer awaited. A zero id holds a place without matching: with {0, 12} the
// reply to 12 returns 1. On a match the buffer stands just past the id, and the caller must read
// the rest.
int SFTP::next_reply_among(std::initializer_list<SInt32> ids, UInt8* type) {
    // Checked before any packet is taken, so a caller whose ids were given up consumes nobody
    // else's reply.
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
    if (sSFTPLog.IsEnabled())
        tprintf("SFTP reply to request %d, which none awaits\n", int(id));
    read_buff.skiptomark();
    // The ids passed in may still be answered later, so they move to unawaited_ids before the
    // failure leaves the method.
    for (SInt32 awaited : ids)
        if (awaited != 0) {
            reply_taken(awaited);
            unawaited_ids.insert(awaited);
        }
    SFTP_FAIL(kSFTPBadReply);
}

// Expects the reply's id to be read already, as next_reply_among leaves it. Any type but NAME is
// handled as a status.
DomainError SFTP::take_resolved_path(SInt32 id, UInt8 type, std::string* resolved_out) {
    if (type != SSH2_FXP_NAME)
        return take_status(type, false);
    if (sSFTPLog.IsEnabled())
        tprintf("SSH2_FXP_NAME %d\n", int(id));
    return read_resolved_name(resolved_out);
}

// A path resolves to exactly one name; a count of 0 or 2 skips the packet and leaves *resolved_out
// untouched.
DomainError SFTP::read_resolved_name(std::string* resolved_out) {
    if (read_buff.getnet32() != 1) {
        read_buff.skiptomark();
        return kSFTPBadReply;
    }
    *resolved_out = sftp_from_remote(read_buff.getstdstring());
    // The second string and the attributes are unused, but must be read past in this order to
    // reach the end of the reply.
    read_buff.skipstring();
    SFTPFileAttributes ignored;
    read_attrs(&ignored);
    finish_reply();
    tprintf("%s\n", resolved_out->c_str());
    return kNoError;
}

// Sends the request and a STAT of the same path without waiting between them; read_with_stat
// collects both. kSFTPNoPacket in burst_results marks a reply still to come, so both are reset
// before the first send.
DomainError SFTP::send_with_stat(UInt8 type, const std::string& path, const SFTPFileAttributes* attributes) {
    burst_ids[0] = burst_ids[1] = 0;
    burst_results[0] = burst_results[1] = kSFTPNoPacket;
    if (const DomainError sent = send_awaited(type, path, &burst_ids[0], attributes))
        return sent;
    return send_awaited(server_version == 0 ? SSH2_FXP_STAT_VERSION_0 : SSH2_FXP_STAT, path, &burst_ids[1]);
}

// The two replies may come in either order, and results survive a Pending return, so the next call
// resumes with what is missing. Done means that both were answered, not that both succeeded: the
// outcomes are in burst_results.
SFTP::BurstRead SFTP::read_with_stat(const boost::function<DomainError(UInt8)>& take_first) {
    while (burst_results[0] == kSFTPNoPacket || burst_results[1] == kSFTPNoPacket) {
        UInt8 type;
        // An answered request is passed as 0. If the STAT is answered first, the next round passes
        // {burst_ids[0], 0} and the index still tells which is which.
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

// Works from the back and stops at the first id not above the given one, so readdir_ids must be in
// ascending order. With 5, 6, 7 and id 5, first 7 and then 6 are deferred, and 5 stays.
void SFTP::defer_replies_after(SInt32 id) {
    while (!readdir_ids.empty() && readdir_ids.back() > id) {
        reply_taken(readdir_ids.back());
        deferred_ids.insert(readdir_ids.back());
        readdir_ids.pop_back();
    }
}

// For requests answered by a bare status. The caller passes the step that tracks its kind of
// request; path2 is null where there is one path, as in sftp_setstat.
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

DomainError SFTP::sftp_open_file(const std::string& path, UInt32 flags, std::string* handle) {
    return exchange(
        steps.open_file, [&] { return send_open(path, flags); }, [&] { return get_handle(handle); });
}

// Expects the reply's id to be read already. Settles prefetch_result either way, which ends the
// wait in await_prefetched_open.
void SFTP::take_prefetched_handle(UInt8 type) {
    if (type == SSH2_FXP_HANDLE) {
        prefetch_handle = read_buff.getstdstring();
        finish_reply();
        if (sSFTPLog.IsEnabled())
            tprintf("SSH2_FXP_HANDLE %d\n", int(prefetch_id));
        prefetch_result = kNoError;
        return;
    }
    // The open's refusal is the next retrieval's result, should it come.
    prefetch_result = take_status(type, false);
    // A success status brings no handle, so it must not stay as kNoError, which stands for a
    // handle held.
    if (!prefetch_result)
        prefetch_result = kSFTPBadReply;
}

// False means the reply is not here yet; true means only that the OPEN is settled, perhaps by a
// refusal in prefetch_result.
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

void SFTP::give_up_prefetch() {
    if (prefetch_id == 0)
        return;
    // An upload's OPEN made the file (EXCL): it goes again, but only once its handle tells so.
    const std::string made = prefetch_upload ? prefetch_path : std::string();
    // Three cases: unanswered, the id is noted with the path to remove, for when the handle
    // arrives; answered with a handle, it is closed now; refused, there is nothing to undo.
    if (prefetch_result == kSFTPNoPacket)
        closed_on_arrival[prefetch_id] = made;
    else if (!prefetch_result)
        close_unawaited(prefetch_handle, made);
    // A zero id is what marks that no OPEN is ahead, and makes a second call do nothing.
    prefetch_id = 0;
    prefetch_path.clear();
    prefetch_upload = false;
}

// Nobody waits for these replies; their ids go to deferred_ids. The CLOSE goes before the REMOVE.
// With made empty, last_request_id is afterwards that of the CLOSE sent, which the retrieval
// records.
void SFTP::close_unawaited(const std::string& handle, const std::string& made) {
    if (!send_request(SSH2_FXP_CLOSE, handle))
        deferred_ids.insert(last_request_id);
    if (!made.empty() && !send_request(SSH2_FXP_REMOVE, made)) {
        deferred_ids.insert(last_request_id);
        removal_ids.insert(last_request_id);
    }
}

DomainError SFTP::sftp_getfstat(const std::string& handle, SFTPFileAttributes* attributes) {
    return exchange(
        steps.getfstat, [&] { return send_request(SSH2_FXP_FSTAT, handle); },
        [&] { return get_attrs(attributes); });
}

// The end of the file is no error: it returns kNoError with data empty.
DomainError SFTP::sftp_read(const std::string& handle, SInt64 offset, UInt32 length, std::string* data) {
    data->clear();
    return exchange(
        steps.read,
        [&] {
            begin_request(SSH2_FXP_READ);
            put_handle(handle);
            request_buff.putnet64(UInt64(offset));
            request_buff.putnet32(SInt32(length));
            finish_request();
            if (sSFTPLog.IsEnabled())
                tprintf("%s %d, %lld, %u\n", sftp_packet_name(SSH2_FXP_READ), int(last_request_id),
                        (long long)offset, unsigned(length));
            return send_packet();
        },
        [&]() -> DomainError {
            const DomainError header = begin_reply(SSH2_FXP_DATA);
            if (header == SFTP_EOF_ERR)
                return kNoError;
            if (header)
                return header;
            const UInt32 n = UInt32(read_buff.getnet32());
            // The server's count is checked against both the length asked for and the bytes left
            // in the packet before anything is copied. Asked for 1000, a count of 1200 is refused.
            if (n > length || SInt64(n) > read_buff.getmark()) {
                read_buff.skiptomark();
                return kSFTPBadReply;
            }
            data->assign(reinterpret_cast<const char*>(read_buff.data + read_buff.offset), n);
            // The assign above copies straight from the buffer without moving its position, so the
            // bytes are skipped separately.
            read_buff.skipbytes(int(n));
            finish_reply();
            return kNoError;
        });
}

// Only an exception closes the connection; an error that body returns, kPending included, passes
// through with it open.
DomainError SFTP::closing_on_throw(const boost::function<DomainError()>& body) {
    try {
        return body();
    } catch (...) {
        ftp_close();
        throw;
    }
}

// Scans the buffered packets for the reply to prefetch_id without consuming them, so the buffer
// must stand at the start of a packet. If none matches, prefetch_result keeps its value.
void SFTP::take_buffered_prefetch_reply() {
    // The connection is closing: nothing else reads these replies.
    const unsigned char* p = read_buff.data + read_buff.offset;
    long left = read_buff.count();
    auto number = [](const unsigned char* q) {
        return UInt32(q[0]) << 24 | UInt32(q[1]) << 16 | UInt32(q[2]) << 8 | UInt32(q[3]);
    };
    // Nine bytes are the least that hold a length (4), a type (1) and an id (4).
    while (left >= 9) {
        const UInt32 length = number(p);
        // The length counts the type and id but not itself, hence at least 5. A packet not yet
        // wholly here ends the scan.
        if (length < 5 || length > UInt32(left - 4))
            return;
        // VERSION carries no request id, so its bytes there must not be compared.
        if (p[4] != SSH2_FXP_VERSION && SInt32(number(p + 5)) == prefetch_id) {
            // The type, the id and the handle's length before the handle's bytes.
            const UInt32 handle = length >= 9 ? number(p + 9) : 0;
            // The handle must fit in its own packet: with length 13, at most 4 bytes remain for it
            // after type, id and handle length.
            if (p[4] == SSH2_FXP_HANDLE && length >= 9 && handle <= length - 9) {
                prefetch_handle.assign(reinterpret_cast<const char*>(p + 13), handle);
                prefetch_result = kNoError;
            } else {
                prefetch_result = kSFTPBadReply; // refused: it made nothing
            }
            return;
        }
        // The length field adds its own 4 bytes: a length of 13 moves on by 17.
        p += 4 + length;
        left -= 4 + long(length);
    }
}
