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
#include "Utilities/Exceptions64.h"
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

// A resumed file is opened for reading too: its last bytes are read back for the check.
UInt32 UploadOpenFlags(bool store_unique, bool resume_upload) {
    return SSH2_FXF_WRITE | SSH2_FXF_CREAT |
           (resume_upload ? UInt32(SSH2_FXF_READ) : UInt32(SSH2_FXF_TRUNC)) |
           (store_unique ? UInt32(SSH2_FXF_EXCL) : 0u);
}

// The SETSTAT of the time after the CLOSE. A failed upload whose FSETSTAT set the time gets back
// the date its writes gave (the server's time now where the FSTAT told none): a file cut short
// keeps no date of the whole, which would make the next mirror pass over it. Else the time of a
// server without FSETSTAT.
SFTPFileAttributes TimesAfterClose(const SFTPFileAttributes& told, bool failed, SInt64 modtime) {
    SFTPFileAttributes attributes = sftp_upload_times(modtime);
    if (failed) {
        if (told.gettimes()) {
            attributes.atime = told.atime;
            attributes.mtime = told.mtime;
        } else {
            attributes.atime = attributes.mtime = UInt32(GetCurrentMacSeconds() - kMacSecondsOfUnixEpoch);
        }
    }
    return attributes;
}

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

DomainError SFTP::ftp_store_setup(const char* path, bool, bool, bool store_unique, bool resume_upload,
                                  SInt64 local_size, const LocalBytes& local_bytes, SInt64* offset) {
    // Without the local bytes to check the server's copy against, nothing is resumed.
    resume_upload = resume_upload && local_bytes && local_size >= 0;
    if (std::exchange(hand_over_next, false) && !store_unique && !resume_upload) {
        *offset = 0;
        return run_and_send(
            steps.store_setup, [&] { return flight_setup(path); }, NextOpen::Keep);
    }
    flight_current = false;
    if (!flights.empty()) {
        // Any other setup waits until every end handed over has been told.
        pump_flights();
        if (!flights.empty()) {
            notify_waiting();
            return kPending;
        }
    }
    // The file's own OPEN may have gone with the last file's close (store_setup_steps).
    return run_and_send(
        steps.store_setup,
        [&] {
            return store_setup_steps({path, store_unique, resume_upload, local_size, local_bytes, offset});
        },
        NextOpen::Keep);
}

DomainError SFTP::refuse_resume(const DomainError& refusal) {
    close_unawaited(cur_handle);
    upload_handle_open = false;
    return refusal;
}

DomainError SFTP::store_setup_steps(const StoreSetup& setup) {
    if (setup.store_unique && setup.resume_upload)
        sftp_report("!store_unique or !resume_upload", BOOST_CURRENT_FUNCTION);
    return closing_on_throw([&]() -> DomainError {
        for (;;) {
            boost::optional<DomainError> result;
            switch (steps.store_setup) {
            case StoreSetupStep::Start:
                unique_counter = 0;
                *setup.offset = 0;
                last_permissions = 0;
                last_modtime = 0;
                steps.store_setup.Set(StoreSetupStep::Open);
                continue;
            case StoreSetupStep::Open:
                result = store_open(setup);
                break;
            case StoreSetupStep::Resume:
                result = store_resume_size(setup);
                break;
            case StoreSetupStep::ReadBack:
                result = store_read_back(setup);
                break;
            case StoreSetupStep::Refused:
                result = store_refused();
                break;
            }
            if (result)
                return *result;
        }
    });
}

void SFTP::start_upload() {
    upload_handle_open = true;
    cur_offset = 0;
    write_refusal = kNoError;
    outstanding_acks.clear();
    request_buff.clear();
    send_buff.clear();
}

boost::optional<DomainError> SFTP::take_prefetched_upload_open(bool store_unique) {
    if (!(prefetch_id != 0 && prefetch_upload && prefetch_path == pending_path && !store_unique)) {
        give_up_prefetch();
        return boost::none;
    }
    // Opened with the last file's close: its reply may still be on its way.
    if (!await_prefetched_open())
        return kPending;
    const DomainError opened = prefetch_result;
    prefetch_id = 0;
    prefetch_path.clear();
    prefetch_upload = false;
    if (opened) {
        // Something holds the name (or the server refused): the file's own OPEN, as if none had
        // gone ahead.
        return boost::none;
    }
    // The OPEN made the file: it is empty, nothing to resume from.
    cur_handle = prefetch_handle;
    start_upload();
    return kNoError;
}

boost::optional<DomainError> SFTP::store_open(const StoreSetup& setup) {
    if (steps.open_file.AtStart()) {
        upload_name = setup.path;
        if (setup.store_unique && unique_counter > 0) {
            const auto extension = FindExtension(upload_name);
            upload_name.insert(extension.first, " " + std::to_string(unique_counter));
        }
        pending_path = join_path(upload_name.c_str());
        if (const boost::optional<DomainError> prefetched = take_prefetched_upload_open(setup.store_unique))
            return prefetched;
    }
    const DomainError result =
        sftp_open_file(pending_path, UploadOpenFlags(setup.store_unique, setup.resume_upload), &cur_handle);
    if (result.IsPending())
        return result;
    if (result == SFTP_FAILURE_ERR && setup.store_unique) {
        // The name is taken: the next number.
        if (++unique_counter > kMaxUniqueNameAttempts)
            return SFTP_FAILURE_ERR;
        return boost::none;
    }
    if (result == SFTP_NO_SUCH_FILE_ERR || result == SFTP_PERMISSION_ERR)
        return result;
    if (result == SFTP_FAILURE_ERR) {
        steps.store_setup.Set(StoreSetupStep::Refused);
        return boost::none;
    }
    SFTP_CHECK(result);
    start_upload();
    if (!setup.resume_upload)
        return kNoError;
    steps.store_setup.Set(StoreSetupStep::Resume);
    return boost::none;
}

boost::optional<DomainError> SFTP::store_resume_size(const StoreSetup& setup) {
    SFTPFileAttributes attributes;
    bool known = false;
    const DomainError result = open_item_attributes(&attributes, &known);
    if (result.IsPending())
        return result;
    SFTP_CHECK(result);
    start_upload();
    if (!known)
        return kNoError;
    if (!attributes.getsize()) {
        if (sSFTPLog.IsEnabled())
            tprintf("ftp_store_setup() sftp_getfstat() !attrs.getsize()\n");
        return kNoError;
    }
    resume_size = SInt64(attributes.size);
    if (resume_size == 0)
        return kNoError;
    // A server's file longer than ours is not a part of it.
    if (resume_size > setup.local_size) {
        tprintf("The server's %s holds %lld bytes, the local file %lld: nothing is resumed.\n", setup.path,
                (long long)resume_size, (long long)setup.local_size);
        return refuse_resume(kResumeServerHoldsMoreError);
    }
    resume_check_read.clear();
    steps.store_setup.Set(StoreSetupStep::ReadBack);
    return boost::none;
}

boost::optional<DomainError> SFTP::store_read_back(const StoreSetup& setup) {
    const long wanted = long(std::min<SInt64>(kResumeCheckBytes, resume_size));
    const SInt64 at = resume_size - wanted;
    // A server may answer a READ with fewer bytes than asked: the rest is asked again.
    while (resume_check_read.size() < size_t(wanted)) {
        std::string piece;
        const DomainError result = sftp_read(cur_handle, at + SInt64(resume_check_read.size()),
                                             UInt32(wanted - long(resume_check_read.size())), &piece);
        if (result.IsPending())
            return result;
        if (result)
            return refuse_resume(result);
        if (piece.empty())
            break;
        resume_check_read += piece;
    }
    if (const DomainError checked =
            check_resumed_copy(setup.path, at, resume_check_read, wanted, setup.local_bytes))
        return refuse_resume(checked);
    *setup.offset = resume_size;
    if (resume_size == setup.local_size)
        return refuse_resume(kSFTPUploadCompleteError);
    file_size = cur_offset = resume_size;
    return kNoError;
}

boost::optional<DomainError> SFTP::store_refused() {
    const DomainError result = sftp_getstat(pending_path, &stat_attrs);
    if (result.IsPending())
        return result;
    if (!result && stat_attrs.is_directory())
        return kSFTPFolderExists;
    return SFTP_FAILURE_ERR;
}

void SFTP::begin_write(const std::string& handle, SInt64 offset, const void* bytes, int length) {
    begin_request(SSH2_FXP_WRITE);
    put_handle(handle);
    request_buff.putnet64(UInt64(offset));
    request_buff.putnet32(length);
    request_buff.putbytes(bytes, length);
    finish_request();
    if (sSFTPLog.IsEnabled())
        tprintf("%s %d, %lld, %d\n", sftp_packet_name(SSH2_FXP_WRITE), int(last_request_id),
                (long long)offset, length);
}

void SFTP::build_write() {
    const int length = std::min(send_buff.count(), int(chunk_size));
    begin_write(cur_handle, cur_offset, send_buff.data + send_buff.offset, length);
    send_buff.skipbytes(length);
    outstanding_acks.insert(last_request_id);
    cur_offset += length;
}

DomainError SFTP::pump_writes() {
    // The requests before the WRITEs go first.
    if (const DomainError flushed = flush_requests())
        return flushed;
    auto top_up = [this] {
        if (send_buff.count() == 0 || SInt32(outstanding_acks.size()) >= requests_window())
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
    // A file that may be handed over takes its first block at once.
    if (flight_current) {
        if (send_buff.count() == 0)
            return true;
        if (!resolve_current_flight())
            return false;
    }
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
    const long h = long(requests_window()) * long(cur_handle.size() + 25);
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
    if (flight_current && final && steps.store.AtStart() && send_buff.count() == 0) {
        // The whole file in one block: the engine's from here on.
        const DomainError result = run_and_send(
            steps.store,
            [&] {
                hand_over_current(data, length, permissions, modtime);
                return kStoreHandedOver;
            },
            NextOpen::Keep);
        upload_next_path.clear();
        flight_current = false;
        return result;
    }
    if (flight_current && !resolve_current_flight()) {
        // Taken, sent once it goes through the write pipeline.
        if (data && length > 0)
            send_buff.putbytes(data, int(length));
        return kPending;
    }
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
            requests_window()) {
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
    case StoreStep::Closing: {
        // Every reply of the burst is read, a failure too: whether the time was set decides what
        // a failed upload must undo.
        if (!read_closing_replies())
            return DomainError(kPending);
        DomainError outcome;
        const bool done = closing_outcome(closing_attributes, store_failure, time_set, end.modtime,
                                          &last_permissions, &last_modtime, &outcome);
        if (closing_attributes.getpermissions() && end.permissions_out)
            *end.permissions_out = last_permissions;
        if (done)
            return outcome ? store_failed() : store_succeeded(end);
        steps.store.Set(StoreStep::Times);
        break;
    }
    case StoreStep::Times: {
        const SFTPFileAttributes attributes =
            TimesAfterClose(closing_attributes, bool(store_failure), end.modtime);
        SFTP_CHECK(send_request(SSH2_FXP_SETSTAT, join_path(upload_name.c_str()), nullptr, &attributes));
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
            // The next file's OPEN, sent with the close, may answer before the time's SETSTAT.
            if (id != 0 && id == prefetch_id && prefetch_result == kSFTPNoPacket) {
                take_prefetched_handle(type);
                continue;
            }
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
            return store_failed();
        return store_succeeded(end);
    }
    return boost::none;
}

bool SFTP::closing_outcome(const SFTPFileAttributes& told, const DomainError& failure, bool timeSet,
                           SInt64 modtime, UInt32* permissions, SInt64* modtimeOut,
                           DomainError* result) const {
    if (told.getpermissions())
        *permissions = told.permissions | kPermissionsKnown;
    *modtimeOut = told.gettimes() ? SInt64(told.mtime) + kMacSecondsOfUnixEpoch : 0;
    *result = failure;
    if (failure && !timeSet)
        return true;
    if (!failure && timeSet)
        *modtimeOut = modtime;
    return !failure && (timeSet || modtime == 0 || !fsetstat_unsupported);
}

void SFTP::send_closing_burst(const std::string& handle, UInt32 permissions, SInt64 modtime,
                              SInt32* const ids[4]) {
    // The server takes the requests on one file in the order they come, so these follow the last
    // WRITE at once, each reply matched by its id: the time is set after every byte is written,
    // and the FSTAT before it tells the date the writes gave.
    if (permissions >= kPermissionsKnown) {
        // Only the mode bits: the marker bits are ours, not the server's.
        SFTPFileAttributes attributes;
        attributes.flags = SFTPFileAttributes::kPermissions;
        attributes.permissions = permissions & kPermissionBits;
        SFTP_CHECK(send_request(SSH2_FXP_FSETSTAT, handle, nullptr, &attributes));
        *ids[0] = last_request_id;
    }
    SFTP_CHECK(send_request(SSH2_FXP_FSTAT, handle));
    *ids[1] = last_request_id;
    if (modtime != 0 && !fsetstat_unsupported) {
        const SFTPFileAttributes times = sftp_upload_times(modtime);
        SFTP_CHECK(send_request(SSH2_FXP_FSETSTAT, handle, nullptr, &times));
        *ids[2] = last_request_id;
    }
    SFTP_CHECK(send_request(SSH2_FXP_CLOSE, handle));
    *ids[3] = last_request_id;
}

void SFTP::send_closing_requests(UInt32 permissions, SInt64 modtime) {
    store_failure = kNoError;
    closing_attributes = SFTPFileAttributes();
    time_set = false;
    SInt32* const ids[4] = {&mode_id, &attributes_id, &time_set_id, &close_id};
    send_closing_burst(cur_handle, permissions, modtime, ids);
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
                fail_store(status);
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
            fail_store(status);
    }
    return true;
}

void SFTP::fail_store(const DomainError& status) {
    store_failure = status;
    store_failure_text = reply_text;
}

DomainError SFTP::store_failed() {
    copy_cstring(reply_text, store_failure_text.c_str(), sizeof reply_text);
    return store_failure;
}

DomainError SFTP::store_succeeded(const StoreEnd& end) {
    if (end.modtime_out)
        *end.modtime_out = last_modtime;
    if (end.stored_name && end.stored_name_length > 0)
        copy_cstring(end.stored_name, upload_name.c_str(), size_t(end.stored_name_length));
    return kNoError;
}

// ---------------------------------------------------------------------------------------------
// Several files of a walk in flight

bool SFTP::ftp_store_hand_over(SInt64 local_size) {
    hand_over_next = local_size >= 0 && local_size <= kMaxFlightFile;
    return hand_over_next;
}

int SFTP::flight_handles(bool asked) const {
    int held = 0;
    for (const Flight& flight : flights)
        held += flight.open || (asked && flight.open_id != 0);
    return held;
}

void SFTP::send_flight_open(Flight& flight, UInt32 flags) {
    SFTP_CHECK(send_open(flight.path, flags));
    flight.open_id = last_request_id;
    flight.reopen = false;
}

DomainError SFTP::flight_setup(const std::string& name) {
    pump_flights();
    if (task_error)
        return task_error;
    if (!task.IsRunning())
        return kSFTPNotRunning;
    size_t bytes = 0;
    for (const Flight& flight : flights)
        bytes += flight.data.size();
    // The window: its handles, and the bytes its files hold.
    if (int(flights.size()) >= flight_limit || bytes + size_t(kMaxFlightFile) > kMaxFlightBytes) {
        notify_waiting();
        return kPending;
    }
    Flight flight;
    flight.name = name;
    flight.path = join_path(name.c_str());
    upload_name = name;
    last_permissions = 0;
    last_modtime = 0;
    if (prefetch_id != 0 && prefetch_upload && prefetch_path == flight.path) {
        // Opened with the last file's close: that OPEN is this file's, its reply taken where it
        // comes (or already taken).
        flight.exclusive = true;
        if (prefetch_result == kSFTPNoPacket) {
            flight.open_id = prefetch_id;
        } else if (!prefetch_result) {
            flight.handle = prefetch_handle;
            flight.open = true;
        } else {
            flight.exclusive = false;
        }
        prefetch_id = 0;
        prefetch_path.clear();
        prefetch_upload = false;
    } else {
        give_up_prefetch();
    }
    if (!flight.open && flight.open_id == 0) {
        // In a folder this connection made no name is expected to be taken: exclusively, so that
        // nothing there is touched if one is, as the OPEN sent ahead with a close.
        flight.exclusive = in_made_folder;
        send_flight_open(flight, SSH2_FXF_WRITE | SSH2_FXF_CREAT |
                                     (in_made_folder ? UInt32(SSH2_FXF_EXCL) : UInt32(SSH2_FXF_TRUNC)));
    }
    flights.push_back(std::move(flight));
    flight_current = true;
    return kNoError;
}

void SFTP::hand_over_current(char* data, long length, UInt32 permissions, SInt64 modtime) {
    Flight& flight = flights.back();
    if (data && length > 0)
        flight.data.assign(data, size_t(length));
    flight.permissions = permissions;
    flight.modtime = modtime;
    flight.handed_over = true;
    flight_current = false;
    if (flight.open)
        send_flight_burst(flight);
}

bool SFTP::resolve_current_flight() {
    // A file handed over in more than one block: it goes through the write pipeline, alone, once
    // every earlier flight's end is told and its own handle is in.
    pump_flights();
    if (task_error || !task.IsRunning())
        return true; // the store's next call fails
    Flight& flight = flights.back();
    if (flights.size() > 1 || (!flight.open && !flight.ended)) {
        notify_waiting();
        return false;
    }
    flight_current = false;
    if (flight.ended) {
        write_refusal = flight.end.result;
        flights.clear();
        return true;
    }
    cur_handle = flight.handle;
    upload_handle_open = true;
    cur_offset = 0;
    outstanding_acks.clear();
    flights.clear();
    return true;
}

void SFTP::send_flight_burst(Flight& flight) {
    // Every byte in WRITEs of chunk_size at most, then the closing requests, in one write.
    const size_t length = flight.data.size();
    for (size_t at = 0; at < length; at += size_t(chunk_size)) {
        const int piece = int(std::min(length - at, size_t(chunk_size)));
        begin_write(flight.handle, SInt64(at), flight.data.data() + at, piece);
        SFTP_CHECK(send_packet());
        flight.acks.insert(last_request_id);
    }
    SInt32* const ids[4] = {&flight.mode_id, &flight.attributes_id, &flight.time_set_id, &flight.close_id};
    send_closing_burst(flight.handle, flight.permissions, flight.modtime, ids);
    flight.closing = true;
    std::string().swap(flight.data);
}

bool SFTP::take_flight_reply(SInt32 id) {
    if (id == 0)
        return false;
    for (Flight& flight : flights) {
        if (flight.ended)
            continue;
        if (id != flight.open_id && id != flight.check_id && id != flight.mode_id &&
            id != flight.attributes_id && id != flight.time_set_id && id != flight.close_id &&
            id != flight.time_fix_id && !flight.acks.count(id))
            continue;
        read_buff.getnet32();
        const UInt8 type = read_buff.getbyte();
        read_buff.getnet32();
        // Taken wherever replies are read, ssh's output callback too: a request it leads to that
        // cannot go ends the file, and the connection's failure is the next operation's.
        try {
            if (id == flight.open_id)
                take_flight_open(flight, type);
            else if (id == flight.check_id)
                take_flight_check(flight, type);
            else
                take_flight_closing(flight, id, type);
        } catch (...) {
            LogCurrentException();
            end_flight(flight, task_error ? task_error : kSFTPBadReply);
        }
        return true;
    }
    return false;
}

void SFTP::take_flight_open(Flight& flight, UInt8 type) {
    flight.open_id = 0;
    if (type == SSH2_FXP_HANDLE) {
        flight.handle = read_buff.getstdstring();
        finish_reply();
        if (sSFTPLog.IsEnabled())
            tprintf("SSH2_FXP_HANDLE\n");
        flight.open = true;
        if (flight.handed_over) {
            send_flight_burst(flight);
        } else if (flight.forgotten) {
            // Its upload will not come: closed as soon as it is open, and what it made removed.
            close_unawaited(flight.handle, flight.exclusive ? flight.path : std::string());
            end_flight(flight, kNoError);
        } else {
            // A store waiting for it (resolve_current_flight) goes on.
            notify_ready();
        }
        return;
    }
    DomainError refused = kSFTPBadReply;
    if (type == SSH2_FXP_STATUS) {
        read_buff.rewind(9);
        SInt32 id = 0;
        refused = parse_status(&id, false);
        if (!refused)
            refused = kSFTPBadReply;
    } else {
        read_buff.skiptomark();
    }
    if (flight.forgotten && !flight.handed_over) {
        // Its upload will not come: an OPEN again would make the file (or cut one there) for nothing.
        end_flight(flight, kNoError);
        return;
    }
    if (flight.exclusive) {
        // Something holds the name (or the server refused): the file's own OPEN, as if none had
        // gone ahead.
        flight.exclusive = false;
        send_flight_open(flight, SSH2_FXF_WRITE | SSH2_FXF_CREAT | SSH2_FXF_TRUNC);
        return;
    }
    if (refused == SFTP_FAILURE_ERR && flight_handles(false) > 0) {
        // The server's handle limit (sftp-server fails an OPEN when it is out of descriptors):
        // fewer at once, this one again once one of ours closes.
        flight_limit = std::max(1, std::min(flight_limit, flight_handles(false)));
        flight.reopen = true;
        tprintf("SFTP files open at once: %d\n", flight_limit);
        return;
    }
    if (refused == SFTP_FAILURE_ERR) {
        // As a single setup's: a folder may hold the name.
        flight.end.reply_text = reply_text;
        SFTP_CHECK(send_request(SSH2_FXP_STAT, flight.path));
        flight.check_id = last_request_id;
        return;
    }
    flight.end.in_setup = true;
    flight.end.reply_text = reply_text;
    end_flight(flight, refused);
}

void SFTP::take_flight_check(Flight& flight, UInt8 type) {
    flight.check_id = 0;
    SFTPFileAttributes attributes;
    const bool told = type == SSH2_FXP_ATTRS;
    if (told) {
        read_attrs(&attributes);
        finish_reply();
    } else {
        read_buff.skiptomark();
    }
    flight.end.in_setup = true;
    end_flight(flight, told && attributes.is_directory() ? kSFTPFolderExists : SFTP_FAILURE_ERR);
}

void SFTP::take_flight_closing(Flight& flight, SInt32 id, UInt8 type) {
    DomainError status;
    if (id == flight.attributes_id) {
        flight.attributes_id = 0;
        if (type == SSH2_FXP_ATTRS) {
            read_attrs(&flight.attributes);
            finish_reply();
        } else {
            read_buff.rewind(9);
            SInt32 ignored = 0;
            flight.attributes = SFTPFileAttributes();
            if (type != SSH2_FXP_STATUS)
                read_buff.skiptomark(), status = kSFTPBadReply;
            else if (const DomainError told = parse_status(&ignored, false);
                     !sftp_attributes_unavailable(told))
                status = told;
        }
    } else {
        const bool acknowledgement = flight.acks.erase(id) != 0;
        if (type == SSH2_FXP_STATUS) {
            read_buff.rewind(9);
            SInt32 ignored = 0;
            status = parse_status(&ignored, acknowledgement);
        } else {
            read_buff.skiptomark();
            status = kSFTPBadReply;
        }
        if (id == flight.time_set_id) {
            flight.time_set_id = 0;
            flight.time_set = !status;
            // A server that keeps no dates still has the file; one without FSETSTAT gets the time
            // by SETSTAT after the CLOSE.
            if (status == SFTP_OP_UNSUPPORTED_ERR)
                fsetstat_unsupported = true;
            status = kNoError;
        } else if (id == flight.time_fix_id) {
            flight.time_fix_id = 0;
            if (!status && !flight.failure)
                flight.end.modtime = flight.modtime;
            end_flight(flight, flight.failure);
            return;
        } else if (id == flight.mode_id) {
            flight.mode_id = 0;
        } else if (id == flight.close_id) {
            flight.close_id = 0;
            flight.open = false;
            reopen_flights();
        }
    }
    // A refused WRITE, mode or CLOSE fails the upload.
    if (status && !flight.failure) {
        flight.failure = status;
        flight.end.reply_text = reply_text;
    }
    if (flight.ended || !flight.acks.empty() || flight.mode_id != 0 || flight.attributes_id != 0 ||
        flight.time_set_id != 0 || flight.close_id != 0)
        return;
    DomainError outcome;
    if (closing_outcome(flight.attributes, flight.failure, flight.time_set, flight.modtime,
                        &flight.end.permissions, &flight.end.modtime, &outcome)) {
        end_flight(flight, outcome);
        return;
    }
    const SFTPFileAttributes times = TimesAfterClose(flight.attributes, bool(flight.failure), flight.modtime);
    SFTP_CHECK(send_request(SSH2_FXP_SETSTAT, flight.path, nullptr, &times));
    flight.time_fix_id = last_request_id;
}

void SFTP::end_flight(Flight& flight, const DomainError& result) {
    flight.ended = true;
    flight.end.result = result;
    notify_ready();
}

void SFTP::reopen_flights() {
    for (Flight& flight : flights)
        if (flight.reopen && !flight.ended && flight_handles(true) < flight_limit)
            send_flight_open(flight, SSH2_FXF_WRITE | SSH2_FXF_CREAT | SSH2_FXF_TRUNC);
}

void SFTP::pump_flights() {
    if (flights.empty())
        return;
    try {
        // Up to the first reply that is another operation's, which its reader takes.
        read_packet();
    } catch (...) {
        LogCurrentException();
    }
    if (!running_operation)
        flush_requests();
    flights.erase(std::remove_if(flights.begin(), flights.end(),
                                 [](const Flight& flight) { return flight.ended && flight.forgotten; }),
                  flights.end());
}

int SFTP::ftp_stores_handed_over() {
    return int(std::count_if(flights.begin(), flights.end(),
                             [](const Flight& flight) { return flight.handed_over && !flight.forgotten; }));
}

bool SFTP::ftp_store_end(HandedOverEnd* end) {
    pump_flights();
    const auto first =
        std::find_if(flights.begin(), flights.end(), [](const Flight& flight) { return !flight.forgotten; });
    if (first == flights.end() || !first->handed_over)
        return false;
    if (!first->ended && (task_error || !task.IsRunning()))
        end_flight(*first, task_error ? task_error : kSFTPNotRunning);
    if (!first->ended) {
        notify_waiting();
        return false;
    }
    *end = first->end;
    flights.erase(first);
    return true;
}

void SFTP::ftp_store_forget_handed_over() {
    flight_current = false;
    for (Flight& flight : flights) {
        flight.forgotten = true;
        if (!flight.handed_over && flight.open && !flight.ended) {
            close_unawaited(flight.handle, flight.exclusive ? flight.path : std::string());
            end_flight(flight, kNoError);
        } else if (!flight.handed_over && flight.open_id == 0 && !flight.ended) {
            end_flight(flight, kNoError); // refused or waiting to open again: nothing to close
        }
    }
    if (!running_operation)
        flush_requests();
    pump_flights();
}

bool SFTP::close_flights() {
    if (!task.IsRunning() || task_error)
        return false;
    bool closed = false;
    for (Flight& flight : flights)
        if (flight.open && !flight.closing) {
            close_unawaited(flight.handle,
                            flight.exclusive && !flight.handed_over ? flight.path : std::string());
            flight.open = false;
            closed = true;
        }
    if (closed)
        flush_requests();
    return closed;
}
