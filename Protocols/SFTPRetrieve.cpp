// The SFTP engine's retrieval: the file opened (or taken from the files read ahead), its FSTAT sent
// with the first READ, READ requests pipelined and their pieces copied in order, and the CLOSE sent
// at the retrieval's end; meanwhile the walk's next files are opened and read ahead, within bounds.
#include <algorithm>
#include <cstring>

#include "Protocols/SFTPPackets.h"
#include "Protocols/SFTPSteps.h"
#include "Utilities/MacTime.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

DomainError SFTP::ftp_retrieve(const RetrieveRequest& request, RetrieveResult* result) {
    // Every transfer is binary; there is no other server to send to.
    return run_and_send(
        steps.retrieve, [&] { return retrieve_steps(request, result); }, NextOpen::Keep);
}

DomainError SFTP::retrieve_steps(const RetrieveRequest& request, RetrieveResult* out) {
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
            // An upload's next file is no retrieval's.
            give_up_prefetch();
            const DomainError result = closing_on_throw([&]() -> DomainError {
                line_up_ahead(join_path(request.path), offset, request.next_paths);
                for (;;) {
                    AheadFile& front = ahead.front();
                    if (front.again && std::none_of(ahead.begin(), ahead.end(), [](const AheadFile& file) {
                            return file.open_id != 0;
                        })) {
                        // Refused for the server's limit: the files behind it make room for it.
                        for (size_t i = ahead.size(); i-- > 1 && ahead_handles_held(0) >= ahead_handle_limit;)
                            if (ahead[i].open && ahead[i].close_id == 0) {
                                close_ahead_file(ahead[i]);
                                ahead[i] = AheadFile(ahead[i].path, ahead[i].start);
                            }
                    }
                    top_up_ahead();
                    if (front.open || front.open_failure)
                        return kNoError;
                    UInt8 type;
                    if (!next_reply(&type))
                        return kPending;
                    const SInt32 id = read_buff.getnet32();
                    if (!take_ahead_reply(id, type)) {
                        read_buff.skiptomark();
                        SFTP_FAIL(kSFTPBadReply);
                    }
                }
            });
            if (result)
                return result;
            if (const DomainError refused = ahead.front().open_failure) {
                // Nothing half-read is left; the reply text is the refusal's, wherever it came.
                copy_cstring(reply_text, ahead.front().failure_text.c_str(), sizeof reply_text);
                ahead.pop_front();
                return refused;
            }
            active = true;
            steps.retrieve.Set(RetrieveStep::Attributes);
            continue;
        }
        case RetrieveStep::Attributes: {
            const DomainError result = closing_on_throw([&] {
                take_front_file(out);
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
            // leaves with the retrieval's end: the server keeps no handle for a next retrieval
            // that may never come, and one more of the files ahead may open.
            if (retrieval_open) {
                close_unawaited(cur_handle);
                retrieval_close_id = last_request_id;
                retrieval_open = false;
            }
            closing_on_throw([&] {
                top_up_ahead();
                return kNoError;
            });
            return kNoError;
        }
}

void SFTP::line_up_ahead(const std::string& path, SInt64 offset, const std::vector<std::string>& next) {
    const auto found = std::find_if(ahead.begin(), ahead.end(), [&](const AheadFile& file) {
        return file.path == path && file.start == offset;
    });
    if (found == ahead.end()) {
        give_up_ahead(0);
        ahead.push_back(AheadFile(path, offset));
    } else {
        const size_t passed = size_t(found - ahead.begin());
        for (size_t i = 0; i < passed; ++i)
            close_ahead_file(ahead[i]);
        ahead.erase(ahead.begin(), ahead.begin() + long(passed));
    }
    size_t at = 1;
    for (const std::string& name : next) {
        if (at >= kAheadFiles || name.empty())
            break;
        const std::string joined = join_path(name.c_str());
        if (at < ahead.size() && (ahead[at].path != joined || ahead[at].start != 0))
            give_up_ahead(at);
        if (at == ahead.size())
            ahead.push_back(AheadFile(joined, 0));
        ++at;
    }
    give_up_ahead(at);
}

int SFTP::ahead_handles_held(SInt32 id) const {
    int held = retrieval_open || (id != 0 && retrieval_close_id > id) ? 1 : 0;
    for (const AheadFile& file : ahead)
        if ((file.open && (file.close_id == 0 || (id != 0 && file.close_id > id))) ||
            (id == 0 && file.open_id != 0))
            ++held;
    return held;
}

void SFTP::top_up_ahead() {
    int held = ahead_handles_held(0);
    SInt64 bytes = 0;
    for (const AheadFile& file : ahead)
        bytes += SInt64(file.data.size()) + SInt64(file.reads.size()) * chunk_size;
    for (AheadFile& file : ahead) {
        if (!file.open && file.open_id == 0 && !file.open_failure && file.close_id == 0) {
            // In the walk's order: none opens before the files ahead of it.
            if (held >= ahead_handle_limit)
                break;
            SFTP_CHECK(send_open(file.path, SSH2_FXF_READ));
            file.open_id = last_request_id;
            file.again = false;
            ++held;
            continue;
        }
        if (!file.open || file.close_id != 0 || file.read_failure)
            continue;
        if (!file.attributes_sent) {
            // The FSTAT goes out ahead of the first READ: size and time, and no folder.
            SFTP_CHECK(send_request(SSH2_FXP_FSTAT, file.handle));
            file.attributes_id = last_request_id;
            file.attributes_sent = true;
        }
        const bool size_known = file.attributes_told && !file.attributes_status && file.attributes.getsize();
        const SInt64 end = size_known ? SInt64(file.attributes.size) : 0;
        // As for the file under way: one READ until the size is told, then READs up to it (one at a
        // time to the end where none is told).
        while (
            !file.eof && file.reads.size() < kAheadReadsPerFile && bytes < kAheadBytes &&
            ((file.reads.empty() && (file.attributes_told ? !size_known : file.next_offset == file.start)) ||
             (size_known && file.next_offset < end))) {
            SFTP_CHECK(send_read(file.handle, file.next_offset));
            file.reads.push_back({last_request_id, file.next_offset});
            file.offsets_sent.push_back(file.next_offset);
            file.next_offset += chunk_size;
            bytes += chunk_size;
        }
    }
}

bool SFTP::take_ahead_reply(SInt32 id, UInt8 type) {
    for (AheadFile& file : ahead) {
        if (file.open_id == id) {
            file.open_id = 0;
            if (type == SSH2_FXP_HANDLE) {
                file.handle = read_buff.getstdstring();
                finish_reply();
                file.open = true;
                if (sSFTPLog.IsEnabled())
                    tprintf("SSH2_FXP_HANDLE %d\n", int(id));
                return true;
            }
            DomainError refused = take_status(type, false);
            if (!refused)
                refused = kSFTPBadReply;
            const int held = ahead_handles_held(id);
            if (refused == SFTP_FAILURE_ERR && held > 0) {
                // The server's limit, not the file's: fewer at once, and this one again once one
                // of ours closes.
                ahead_handle_limit = std::max(1, std::min(ahead_handle_limit, held));
                file.again = true;
                tprintf("SFTP files open at once: %d\n", ahead_handle_limit);
                return true;
            }
            file.open_failure = refused;
            file.failure_text = reply_text;
            return true;
        }
        if (file.attributes_id == id && id != 0) {
            file.attributes_id = 0;
            file.attributes_status = take_attributes(id, type, &file.attributes);
            file.attributes_told = true;
        } else if (!file.reads.empty() &&
                   std::any_of(file.reads.begin(), file.reads.end(),
                               [&](const ReadRequest& read) { return read.id == id; })) {
            const ReadRequest read = file.reads.front();
            file.reads.pop_front();
            if (read.id != id) {
                read_buff.skiptomark();
                SFTP_FAIL(kSFTPBadReply);
            }
            if (file.read_failure) {
                read_buff.skiptomark(); // the READs after a refused one
            } else if (type == SSH2_FXP_DATA) {
                const UInt32 n = UInt32(read_buff.getnet32());
                if (n > 0 && (read.offset != file.start + SInt64(file.data.size()) ||
                              n > UInt32(chunk_size) || SInt64(n) > read_buff.getmark())) {
                    read_buff.skiptomark();
                    SFTP_FAIL(kSFTPBadReply);
                }
                if (sSFTPLog.IsEnabled())
                    tprintf("SSH2_FXP_DATA %d, %lld, %ld\n", int(id), (long long)read.offset, long(n));
                file.data.append(reinterpret_cast<const char*>(read_buff.data + read_buff.offset), n);
                read_buff.skipbytes(int(n));
                finish_reply();
            } else if (type == SSH2_FXP_STATUS) {
                read_buff.rewind(9);
                SInt32 status_id;
                const DomainError status = get_status(&status_id);
                if (status != SFTP_EOF_ERR)
                    file.read_failure = status ? status : kSFTPBadReply;
                file.eof = true;
            } else {
                read_buff.skiptomark();
                SFTP_FAIL(kSFTPBadReply);
            }
        } else {
            continue;
        }
        const bool failed =
            file.read_failure ||
            (file.attributes_told && file.attributes_status &&
             !sftp_attributes_unavailable(file.attributes_status)) ||
            (file.attributes_told && !file.attributes_status && file.attributes.is_directory());
        const bool whole = file.attributes_told && !file.attributes_status && file.attributes.getsize() &&
                           file.start + SInt64(file.data.size()) >= SInt64(file.attributes.size) &&
                           (file.attributes.size > 0 || file.eof);
        if (file.reads.empty() && file.attributes_id == 0 && (failed || file.eof || whole))
            close_ahead_file(file);
        return true;
    }
    return false;
}

void SFTP::close_ahead_file(AheadFile& file) {
    if (file.open_id != 0)
        closed_on_arrival[file.open_id] = std::string();
    file.open_id = 0;
    if (file.attributes_id != 0)
        unawaited_ids.insert(file.attributes_id);
    file.attributes_id = 0;
    for (const ReadRequest& read : file.reads)
        unawaited_ids.insert(read.id);
    file.reads.clear();
    if (file.open && file.close_id == 0) {
        close_unawaited(file.handle);
        file.close_id = last_request_id;
    }
}

void SFTP::give_up_ahead(size_t from) {
    for (size_t i = from; i < ahead.size(); ++i)
        close_ahead_file(ahead[i]);
    if (from < ahead.size())
        ahead.erase(ahead.begin() + long(from), ahead.end());
}

void SFTP::take_front_file(RetrieveResult* out) {
    AheadFile file = std::move(ahead.front());
    ahead.pop_front();
    cur_handle = file.handle;
    file_size = 0;
    size_known = false;
    read_failure = file.read_failure;
    read_queue = std::move(file.reads);
    read_offsets_sent = std::move(file.offsets_sent);
    next_read_offset = file.attributes_sent ? file.next_offset : file.start;
    cur_offset = file.start + SInt64(file.data.size());
    eof_seen = file.eof;
    ahead_held = std::move(file.data);
    ahead_held_at = 0;
    // Open until its own CLOSE, which the end of its bytes does not send here.
    retrieval_open = file.close_id == 0;
    if (!file.attributes_sent) {
        SFTP_CHECK(send_request(SSH2_FXP_FSTAT, cur_handle));
        attributes_id = last_request_id;
    } else {
        attributes_id = file.attributes_id;
    }
    if (file.attributes_told)
        use_retrieval_attributes(file.attributes_status, file.attributes, out);
}

void SFTP::take_retrieval_attributes(SInt32 id, UInt8 type, RetrieveResult* out) {
    attributes_id = 0;
    SFTPFileAttributes attributes;
    const DomainError status = take_attributes(id, type, &attributes);
    use_retrieval_attributes(status, attributes, out);
}

void SFTP::use_retrieval_attributes(const DomainError& status, const SFTPFileAttributes& attributes,
                                    RetrieveResult* out) {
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
        // The bytes that came while the file was ahead go first.
        if (ahead_held_at < ahead_held.size()) {
            const size_t n = std::min(size_t(room - *count), ahead_held.size() - ahead_held_at);
            std::memcpy(request.buffer + *count, ahead_held.data() + ahead_held_at, n);
            *count += SInt64(n);
            ahead_held_at += n;
            *active = true;
            if (ahead_held_at < ahead_held.size()) {
                notify_ready();
                return kPending;
            }
        }
        ahead_held.clear();
        ahead_held_at = 0;
        // With the size known, the bytes up to it are the whole file: no READ is sent past it
        // just to hear the end of the file, unless nothing has come yet.
        const bool all_received = size_known && cur_offset >= file_size && cur_offset > offset;
        if (read_queue.empty() && all_received && attributes_id == 0)
            return kNoError;
        // The first READ goes with the FSTAT; until its reply tells the size (or that there is
        // none), no more: the reply is on its way with the READ's.
        while (!eof_seen && SInt32(read_queue.size()) < requests_window() &&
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
        if (take_ahead_reply(id, type)) {
            top_up_ahead();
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
