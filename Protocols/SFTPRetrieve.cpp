// The SFTP engine's retrieval: the file opened (or its OPEN sent ahead taken), its FSTAT sent with
// the first READ, READ requests pipelined and their pieces copied in order, and the CLOSE sent
// at the retrieval's end, with the next file's requests when its OPEN has been answered.
#include "Protocols/SFTPPackets.h"
#include "Protocols/SFTPSteps.h"
#include "Utilities/MacTime.h"
#include "Utilities/Transcript.h"

DomainError SFTP::ftp_retrieve(const RetrieveRequest& request, RetrieveResult* result) {
    // Every transfer is binary; there is no other server to send to.
    return run_and_send(
        steps.retrieve, [&] { return retrieve_steps(request, result); }, NextOpen::Keep);
}

DomainError SFTP::retrieve_steps(const RetrieveRequest& request, RetrieveResult* out) {
    const char* const path = request.path;
    const char* const next_path = request.next_path;
    const SInt64 offset = request.offset;
    out->count = 0;
    out->size = 0;
    out->modtime = 0;
    out->activity = false;
    bool active = false;
    struct ActivityOut {
        bool& out;
        bool& value;
        ~ActivityOut() {
            if (value)
                out = true;
        }
    } activity_out{out->activity, active};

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
            const DomainError result = closing_on_throw([&] { return read_pieces(request, out, &active); });
            if (result)
                return result;
            steps.retrieve.Set(RetrieveStep::Close);
            continue;
        }
        case RetrieveStep::Close:
            // All bytes are here; a failure to close changes nothing about them, so the next
            // request goes out without waiting, and the reply is read when it comes. The CLOSE
            // leaves with the retrieval's end, whatever became of the next file's OPEN: the server
            // keeps no handle for a next retrieval that may never come.
            close_unawaited(cur_handle);
            if (prefetch_id != 0 && !prefetch_upload && !prefetch_result && prefetch_attributes_id == 0) {
                // The next file is open: its FSTAT and first READ go now, in one write with the
                // CLOSE, and the server answers them while this file is finished here.
                if (!send_request(SSH2_FXP_FSTAT, prefetch_handle)) {
                    prefetch_attributes_id = last_request_id;
                    if (!send_read(prefetch_handle, 0))
                        prefetch_read_id = last_request_id;
                }
            }
            return kNoError;
        }
}

void SFTP::take_retrieval_attributes(SInt32 id, UInt8 type, RetrieveResult* out) {
    attributes_id = 0;
    SFTPFileAttributes attributes;
    const DomainError status = take_attributes(id, type, &attributes);
    // Without the attributes the pieces go on one at a time, to the end of the file.
    if (status && !sftp_attributes_unavailable(status))
        SFTP_FAIL(status);
    if (!status) {
        if (attributes.is_directory())
            SFTP_FAIL(kSFTPIsAFolder);
        if (attributes.getsize()) {
            file_size = SInt64(attributes.size);
            size_known = true;
            out->size = file_size;
        }
        if (attributes.gettimes())
            out->modtime = SInt64(attributes.mtime) + kMacSecondsOfUnixEpoch;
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
    if (sSFTPLog.IsEnabled())
        tprintf("%s %d, %lld, %d\n", sftp_packet_name(SSH2_FXP_READ), int(last_request_id), (long long)offset,
                int(chunk_size));
    return send_packet();
}

DomainError SFTP::read_pieces(const RetrieveRequest& request, RetrieveResult* out, bool* active) {
    const SInt64 offset = request.offset, room = request.room;
    SInt64* const count = &out->count;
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
            if (sSFTPLog.IsEnabled())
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
            take_retrieval_attributes(id, type, out);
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
            if (sSFTPLog.IsEnabled())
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
                if (sSFTPLog.IsEnabled())
                    tprintf("SFTP expected offset %lld, received offset %lld\n", (long long)cur_offset,
                            (long long)cur_cmd.offset);
                SFTP_FAIL(kSFTPBadReply);
            }
            // Never more than was asked for, which the room holds.
            if (n > UInt32(chunk_size) || SInt64(n) > read_buff.getmark())
                SFTP_FAIL(kSFTPBadReply);
            if (sSFTPLog.IsEnabled())
                tprintf("SSH2_FXP_DATA %d, %lld, %ld\n", int(id), (long long)cur_offset, long(n));
            int copied = int(n);
            read_buff.getbytes(request.buffer + *count, &copied);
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
