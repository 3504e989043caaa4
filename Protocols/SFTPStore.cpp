// The SFTP engine's upload: the file opened for writing (a unique name numbered, a resume at the
// size the server has), WRITE requests pumped as ssh takes them, and the closing requests behind
// the last WRITE (mode, FSTAT, time, CLOSE) with their replies matched by id, and the CLOSE of an
// upload that failed before them.
#include <algorithm>
#include <utility>

#include <boost/current_function.hpp>
#include <boost/optional.hpp>

#include "Protocols/CodedFFname.h"
#include "Protocols/SFTPPackets.h"
#include "Protocols/SFTPSteps.h"
#include "Utilities/FileRef.h"
#include "Utilities/MacTime.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

// Beyond this many taken names an upload with a unique name gives up.
constexpr SInt32 kMaxUniqueNameAttempts = 1000;
constexpr UInt32 kPermissionBits = 07777;
// How many bytes of WRITE requests the pump gathers before it hands them to ssh.
constexpr int kWriteBatchBytes = 256 * 1024;

} // namespace

DomainError SFTP::open_item_attributes(SFTPFileAttributes* attributes, bool* known) {
    const DomainError result = sftp_getfstat(cur_handle, attributes);
    *known = !result;
    if (result && !result.IsPending() && sftp_attributes_unavailable(result)) {
        if (sSFTPLog.IsEnabled())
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
        sftp_report("!store_unique or !resume_upload", BOOST_CURRENT_FUNCTION);
    const UInt32 flags = SSH2_FXF_WRITE | SSH2_FXF_CREAT | (resume_upload ? 0u : UInt32(SSH2_FXF_TRUNC)) |
                         (store_unique ? UInt32(SSH2_FXF_EXCL) : 0u);
    auto start_upload = [&] {
        upload_handle_open = true;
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
                } else if (sSFTPLog.IsEnabled()) {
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
    if (sSFTPLog.IsEnabled())
        tprintf("%s %d, %lld, %d\n", sftp_packet_name(SSH2_FXP_WRITE), int(last_request_id),
                (long long)cur_offset, length);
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
            sftp_report("iter != outstanding_acks.end()", BOOST_CURRENT_FUNCTION);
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
            return store_steps(
                final, {permissions, modtime, stored_name, stored_name_length, permissions_out, modtime_out});
        },
        next_open);
    if (!result.IsPending())
        upload_next_path.clear();
    if (result && !result.IsPending()) {
        currently_sending = false;
        end_write_pipeline();
        close_failed_upload();
    }
    return result;
}

void SFTP::close_failed_upload() {
    const bool open = std::exchange(upload_handle_open, false);
    // Without the connection the server holds nothing of it.
    if (!open || task_error || !task.IsRunning())
        return;
    // Behind the WRITEs that went out; the reply is read where it comes, and the connection goes on.
    close_unawaited(cur_handle);
    flush_requests();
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

DomainError SFTP::store_steps(bool final, const StoreEnd& end) {
    for (;;) {
        const boost::optional<DomainError> result =
            steps.store.AtStart() ? store_writes(final) : store_closing(end);
        if (result)
            return *result;
    }
}

boost::optional<DomainError> SFTP::store_writes(bool final) {
    if (write_refusal) {
        const DomainError refused = write_refusal;
        write_refusal = kNoError;
        SFTP_FAIL(refused);
    }
    if (final && request_buff.count() == 0 && send_buff.count() <= kWriteBatchBytes &&
        SInt32(outstanding_acks.size()) + (send_buff.count() + chunk_size - 1) / chunk_size <=
            max_outstanding) {
        // The last bytes, when their WRITEs fit in one batch, go in one write with the requests
        // that close the file (the operation's end sends them in order).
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
        return DomainError(kPending);
    }
    currently_sending = false;
    steps.store.Set(StoreStep::Close);
    return boost::none;
}

boost::optional<DomainError> SFTP::store_closing(const StoreEnd& end) {
    switch (steps.store) {
    case StoreStep::Start:
        break; // the write pipeline's (store_writes)
    case StoreStep::Close:
        send_closing_requests(end.permissions, end.modtime);
        steps.store.Set(StoreStep::Closing);
        break;
    case StoreStep::Closing:
        // Every reply of the burst is read, a failure too: whether the time was set decides what
        // a failed upload must undo.
        if (!read_closing_replies())
            return DomainError(kPending);
        if (closing_attributes.getpermissions()) {
            last_permissions = closing_attributes.permissions | kPermissionsKnown;
            if (end.permissions_out)
                *end.permissions_out = last_permissions;
        }
        last_modtime =
            closing_attributes.gettimes() ? SInt64(closing_attributes.mtime) + kMacSecondsOfUnixEpoch : 0;
        if (store_failure && !time_set)
            return store_failure;
        if (!store_failure && time_set)
            last_modtime = end.modtime;
        if (!store_failure && (time_set || end.modtime == 0 || !fsetstat_unsupported))
            return store_succeeded(end);
        steps.store.Set(StoreStep::Times);
        break;
    case StoreStep::Times: {
        // A failed upload whose FSETSTAT set the time gets back the date its writes gave (the
        // server's time now where the FSTAT told none): a file cut short keeps no date of the
        // whole, which would make the next mirror pass over it. Else the time of a server without
        // FSETSTAT.
        const std::string path = join_path(upload_name.c_str());
        SFTPFileAttributes attributes = sftp_upload_times(end.modtime);
        if (store_failure) {
            if (closing_attributes.gettimes()) {
                attributes.atime = closing_attributes.atime;
                attributes.mtime = closing_attributes.mtime;
            } else {
                attributes.atime = attributes.mtime = UInt32(GetCurrentMacSeconds() - kMacSecondsOfUnixEpoch);
            }
        }
        SFTP_CHECK(send_request(SSH2_FXP_SETSTAT, path, nullptr, &attributes));
        time_fix_id = last_request_id;
        steps.store.Set(StoreStep::Timing);
        break;
    }
    case StoreStep::Timing:
        while (time_fix_id != 0) {
            UInt8 type;
            if (!next_reply(&type))
                return DomainError(kPending);
            const SInt32 id = read_buff.getnet32();
            if (id == 0 || id != time_fix_id) {
                read_buff.skiptomark();
                give_up_store_replies();
                SFTP_FAIL(kSFTPBadReply);
            }
            time_fix_id = 0;
            if (!take_status(type, false) && !store_failure)
                last_modtime = end.modtime;
        }
        if (store_failure)
            return store_failure;
        return store_succeeded(end);
    }
    return boost::none;
}

void SFTP::send_closing_requests(UInt32 permissions, SInt64 modtime) {
    // The server takes the requests on one file in the order they come, so these follow the last
    // WRITE at once, each reply matched by its id: the time is set after every byte is written,
    // and the FSTAT before it tells the date the writes gave.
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
        const SFTPFileAttributes times = sftp_upload_times(modtime);
        SFTP_CHECK(send_request(SSH2_FXP_FSETSTAT, cur_handle, nullptr, &times));
        time_set_id = last_request_id;
    }
    SFTP_CHECK(send_request(SSH2_FXP_CLOSE, cur_handle));
    close_id = last_request_id;
    upload_handle_open = false;
    if (!upload_next_path.empty() && prefetch_id == 0) {
        // The walk's next file goes with the close, so that its upload begins without a round
        // trip of its own. Exclusively: where anything holds the name, nothing is touched and the
        // file's own OPEN follows at its turn; what it made goes again if that file's upload does
        // not come (give_up_prefetch).
        SFTP_CHECK(send_open(upload_next_path, SSH2_FXF_WRITE | SSH2_FXF_CREAT | SSH2_FXF_EXCL));
        prefetch_id = last_request_id;
        prefetch_path = upload_next_path;
        prefetch_result = kSFTPNoPacket;
        prefetch_upload = true;
    }
    upload_next_path.clear();
}

bool SFTP::read_closing_replies() {
    while (!outstanding_acks.empty() || mode_id != 0 || attributes_id != 0 || time_set_id != 0 ||
           close_id != 0) {
        UInt8 type;
        if (!next_reply(&type))
            return false;
        const SInt32 id = read_buff.getnet32();
        if (id != 0 && id == prefetch_id && prefetch_result == kSFTPNoPacket) {
            take_prefetched_handle(type);
            continue;
        }
        if (id != 0 && id == attributes_id) {
            attributes_id = 0;
            const DomainError status = take_attributes(id, type, &closing_attributes);
            if (status && !sftp_attributes_unavailable(status) && !store_failure)
                store_failure = status;
            if (status)
                closing_attributes = SFTPFileAttributes();
            continue;
        }
        if (id != 0 && id == time_set_id) {
            time_set_id = 0;
            const DomainError status = take_status(type, false);
            time_set = !status;
            // A server that keeps no dates still has the file; one without FSETSTAT gets the time
            // by SETSTAT after the CLOSE.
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
    return true;
}

DomainError SFTP::store_succeeded(const StoreEnd& end) {
    if (end.modtime_out)
        *end.modtime_out = last_modtime;
    if (end.stored_name && end.stored_name_length > 0)
        copy_cstring(end.stored_name, upload_name.c_str(), size_t(end.stored_name_length));
    return kNoError;
}
