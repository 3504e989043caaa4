// The FTP upload and the abort: STOR or STOU over a data connection (resumed with REST where the
// server has part of the file), the stored file's name, permissions and time, and ABOR.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Platform/MonotonicClock.h"
#include "Protocols/CodedFFname.h"
#include "Protocols/FTP.h"
#include "Protocols/FTPSteps.h"
#include "Transports/CStream.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

constexpr DomainError kStoreParameterError{2, -50};

// The times a resumed upload goes back to SIZE when the server says that it only appends: a server
// that keeps saying so (its size changing meanwhile) ends the upload with its refusal.
constexpr int kMostAppendRetries = 2;

// How long the abort waits for each reply: 15 seconds.
constexpr UInt32 kAbortReplyTicks = 900;

// The last line of a reply's text.
std::string last_line(const char* text) {
    const char* end = text + std::strlen(text);
    while (end > text && (end[-1] == '\n' || end[-1] == '\r'))
        --end;
    const char* start = end;
    while (start > text && start[-1] != '\n' && start[-1] != '\r')
        --start;
    return std::string(start, end);
}

} // namespace

std::string unique_name_in_reply(const char* reply, const std::string& requested) {
    const std::string line = last_line(reply);
    if (line == "File receive OK." || line == "Transfer completed." || line == "Transfer complete.")
        return "";
    const std::string text(reply);
    const std::string marker = "(unique file name:";
    std::string::size_type at = text.find(marker);
    if (at != std::string::npos) {
        at += marker.size();
        const std::string::size_type close = text.find(')', at);
        std::string name = text.substr(at, close == std::string::npos ? std::string::npos : close - at);
        name.erase(0, name.find_first_not_of(' '));
        // Some servers name the requested file before the one stored.
        if (!requested.empty() && name.size() > requested.size() + 1 &&
            name.compare(0, requested.size(), requested) == 0 && name[requested.size()] == ' ')
            name.erase(0, name.find_first_not_of(' ', requested.size()));
        name.erase(name.find_last_not_of(' ') + 1);
        return name;
    }
    std::string quoted(text.size() + 1, '\0');
    if (extract_quoted_text(reply, &quoted[0])) {
        quoted.resize(std::strlen(quoted.c_str()));
        const std::string::size_type slash = quoted.find_last_of('/');
        return slash == std::string::npos ? quoted : quoted.substr(slash + 1);
    }
    if (!requested.empty()) {
        at = text.find(requested);
        if (at != std::string::npos) {
            std::string::size_type end = at + requested.size();
            while (end < text.size() && (std::isdigit(UInt8(text[end])) || text[end] == '-' ||
                                         text[end] == '.' || text[end] == '_'))
                ++end;
            return text.substr(at, end - at);
        }
    }
    return line;
}

std::string unique_name_in_preliminary_reply(const char* reply) {
    const char* const file = std::strstr(reply, "FILE: ");
    if (!file)
        return "";
    const char* const start = file + 6;
    return std::string(start, std::strcspn(start, "\r\n"));
}

bool FTP::ftp_can_write() {
    // After a failed data connection the next call reads the final reply and tells the failure.
    return steps.store == StoreStep::Failed || (data_stream && data_stream->CanWrite());
}

long FTP::ftp_bytes_in_flight() {
    return data_stream ? long(data_stream->WriteBufferSize()) : 0;
}

DomainError FTP::store_request_refused(const StoreRequest& request) const {
    if (request.unique && request.resume) {
        tprintf("ftp_store_setup(store_unique = %d resume_upload = %d) returns -50\n", int(request.unique),
                int(request.resume));
        return kStoreParameterError;
    }
    if (request.resume && (!request.binary || request.macbinary)) {
        tprintf("ftp_store_setup(binary = %d macbinary = %d resume_upload = %d) returns -50\n",
                int(request.binary), int(request.macbinary), int(request.resume));
        return kStoreParameterError;
    }
    return kNoError;
}

DomainError FTP::ftp_store_setup(const StoreRequest& request, StoreSetupResult* told) {
    if (const DomainError refused = store_request_refused(request)) {
        steps.store_setup.Reset();
        return refused;
    }
    // Without the local bytes to check the server's copy against, nothing is resumed.
    const bool resuming = request.resume && request.local_bytes && request.local_size >= 0;
    DataCommand<StoreSetupStep> data;
    data.sending = true;
    data.connect_failure_is_attempt = true;
    data.send = [&] { return send_cmd_text(data_command, nullptr); };
    data.reply = [&] { return store_first_reply(data, request.unique, resuming, &told->offset); };
    data.connected = [&] {
        store_closing = false;
        return boost::optional<DomainError>(kNoError);
    };
    data.data_before_reply = [&] {
        transfer_shown.first_reply_due = data_may_go_before_reply(request, resuming);
        transfer_shown.data_went_early = transfer_shown.first_reply_due;
        return transfer_shown.first_reply_due;
    };
    const DomainError outcome = RunStep(steps.store_setup, [&]() -> DomainError {
        for (;;) {
            switch (steps.store_setup) {
            case StoreSetupStep::Start:
                store_setup_start(request, told);
                if (const DomainError result = ftp_set_mode(request.binary, request.macbinary))
                    return result;
                steps.store_setup.Set(resuming ? StoreSetupStep::Size : StoreSetupStep::Command);
                continue;
            case StoreSetupStep::Size:
            case StoreSetupStep::ReadBack:
                if (const boost::optional<DomainError> end = store_resume_check(request, told))
                    return *end;
                continue;
            case StoreSetupStep::Command:
                connection_logic.StartCommand();
                steps.store_setup.Set(StoreSetupStep::Prepare);
                continue;
            case StoreSetupStep::Prepare:
                if (const DomainError result =
                        prepare_data_command(request.unique ? "STOU " : "STOR ", request.path, data_command))
                    return result;
                steps.store_setup.Set(StoreSetupStep::SetUp);
                continue;
            case StoreSetupStep::Rest:
            case StoreSetupStep::RestReply:
                if (const boost::optional<DomainError> end = store_rest(told))
                    return *end;
                continue;
            case StoreSetupStep::SetUp:
            case StoreSetupStep::Send:
            case StoreSetupStep::Reply:
            case StoreSetupStep::Connected:
            case StoreSetupStep::Abort:
                data.after_set_up = resuming && server_size > 0 ? StoreSetupStep::Rest : StoreSetupStep::Send;
                if (const boost::optional<DomainError> end = data_command_stage(steps.store_setup, data))
                    return *end;
                continue;
            default:
                return kFTPStepError;
            }
        }
    });
    // A failure once the data connection may be up: it is closed first.
    if (outcome && !outcome.IsPending())
        end_data(false);
    return outcome;
}

void FTP::store_setup_start(const StoreRequest& request, StoreSetupResult* told) {
    transfer_shown = TransferShown{};
    told->offset = 0;
    server_size = 0;
    stored_name[0] = 0;
    copy_cstring(target_name, request.path, sizeof target_name);
    stored_permissions = 0;
    stored_modtime = 0;
    stored_size = -1;
    store_text = !request.binary;
    store_unique = request.unique;
    append_retries = 0;
}

boost::optional<DomainError> FTP::store_resume_check(const StoreRequest& request, StoreSetupResult* told) {
    const char* const path = request.path;
    if (steps.store_setup == StoreSetupStep::Size) {
        SInt64 size = 0;
        const DomainError result = ftp_size(path, &size);
        if (result.IsPending())
            return result;
        // No size told, or none there: nothing to go on from, the whole file goes.
        server_size = 0;
        if (result || size <= 0) {
            steps.store_setup.Set(StoreSetupStep::Command);
            return boost::none;
        }
        // A server's file longer than ours is not a part of it.
        if (size > request.local_size) {
            tprintf("The server's %s holds %" PRId64 " bytes, the local file %" PRId64
                    ": nothing is resumed.\n",
                    path, static_cast<int64_t>(size), static_cast<int64_t>(request.local_size));
            return kResumeServerHoldsMoreError;
        }
        server_size = size;
        resume_check_read.clear();
        steps.store_setup.Set(StoreSetupStep::ReadBack);
        return boost::none;
    }
    // The server's last bytes, read to the file's end: more than asked for means that the file grew
    // meanwhile, which the check then refuses.
    const long wanted = long(std::min<SInt64>(kResumeCheckBytes, server_size));
    std::vector<char> block(size_t(wanted) + 1);
    RetrieveRequest retrieval;
    retrieval.path = path;
    retrieval.offset = server_size - wanted;
    retrieval.buffer = block.data();
    retrieval.room = SInt64(block.size());
    RetrieveResult read;
    const DomainError result = ftp_retrieve(retrieval, &read);
    if (resume_check_read.size() <= size_t(wanted))
        resume_check_read.append(block.data(), size_t(std::max<SInt64>(read.count, 0)));
    if (result)
        return result;
    if (const DomainError checked =
            check_resumed_copy(path, retrieval.offset, resume_check_read, wanted, request.local_bytes))
        return checked;
    told->offset = server_size;
    if (server_size == request.local_size)
        return DomainError(kFTPUploadCompleteError);
    steps.store_setup.Set(StoreSetupStep::Command);
    return boost::none;
}

boost::optional<DomainError> FTP::store_rest(StoreSetupResult* told) {
    if (steps.store_setup == StoreSetupStep::Rest) {
        char line[64];
        std::snprintf(line, sizeof line, "REST %" PRId64, static_cast<int64_t>(server_size));
        if (const DomainError result = send_cmd_text(line, nullptr))
            return result;
        steps.store_setup.Set(StoreSetupStep::RestReply);
        return boost::none;
    }
    if (const DomainError result = await_reply(true))
        return result;
    if (reply_code == 502) {
        // No restart here: the whole file goes.
        told->offset = 0;
    } else if (reply_code != 350) {
        return reply_code == 421 ? kFTPServerClosingError : kFTPReplyError;
    }
    steps.store_setup.Set(StoreSetupStep::Send);
    return boost::none;
}

boost::optional<DomainError> FTP::store_first_reply(const DataCommand<StoreSetupStep>& data, bool unique,
                                                    bool resume_upload, SInt64* offset) {
    if (reply_code / 100 == 1 && reply_code != 125 && reply_code != 150)
        return boost::none; // a preliminary reply of another kind: the next one tells
    const bool resuming = resume_upload && server_size > 0;
    switch (reply_code) {
    case 125:
    case 150:
        if (unique) {
            const std::string name = unique_name_in_preliminary_reply(reply_text);
            if (!name.empty()) {
                copy_cstring(stored_name, name.c_str(), sizeof stored_name);
                copy_cstring(target_name, name.c_str(), sizeof target_name);
            }
        }
        steps.store_setup.Set(StoreSetupStep::Connected);
        return boost::none;
    case 450:
    case 452:
    case 532:
    case 552:
        break;
    case 550:
        if (data_failure_reply(!connection_logic.IsPassive(), reply_text))
            return retry_data_command(steps.store_setup, data, mode_failure_error(), true);
        break;
    case 553:
        if (resume_upload &&
            std::strstr(reply_text, "Sorry, you can only append to (RESTart at the end of) this file.")) {
            // The server's size changed under us: ask it again, a few times at most.
            end_data(false);
            if (append_retries >= kMostAppendRetries)
                return kFTPPermissionError;
            ++append_retries;
            steps.store_setup.Set(StoreSetupStep::Size);
            return boost::none;
        }
        break;
    case 451:
        if (resuming && std::strstr(reply_text, "Append/Restart not permitted")) {
            // The server takes the whole file instead.
            server_size = 0;
            *offset = 0;
            end_data(false);
            steps.store_setup.Set(StoreSetupStep::SetUp);
            return boost::none;
        }
        return retry_data_command(steps.store_setup, data, kFTPReplyError, false);
    case 421:
        return retry_data_command(steps.store_setup, data, kFTPServerClosingError, false);
    default:
        return retry_data_command(steps.store_setup, data, kFTPReplyError, false);
    }
    return store_refusal();
}

bool FTP::store_refused_file(SInt16 code) {
    return code == 450 || code == 452 || code == 532 || code == 552 || code == 553;
}

DomainError FTP::store_refusal() const {
    switch (reply_code) {
    case 450:
    case 452:
    case 550:
        return kFTPDataTransferError;
    case 532:
        return kFTPPermissionError;
    case 552:
        return kFTPFileTooLargeError;
    case 553:
        if (std::strstr(reply_text, "Filename (accept)"))
            return kFTPNameRefusedError;
        if (std::strstr(reply_text, "Could not create file."))
            return kFTPReplyError;
        return kFTPPermissionError;
    case 421:
        return kFTPServerClosingError;
    default:
        return kFTPReplyError;
    }
}

void FTP::report_stored(StoreResult* told) const {
    told->permissions = stored_permissions >= kPermissionsKnown ? stored_permissions : 0;
    told->modtime = stored_modtime ? stored_modtime : GetCurrentMacSeconds();
}

DomainError FTP::ftp_store(const StoreBlock& block, StoreResult* told) {
    told->stored_name.clear();
    report_stored(told);
    const DomainError outcome = RunStep(steps.store, [&]() -> DomainError {
        for (;;) {
            boost::optional<DomainError> end;
            switch (steps.store) {
            case StoreStep::Start:
                end = store_block(block);
                break;
            case StoreStep::FinalReply:
                end = store_final_reply(block);
                break;
            case StoreStep::Size:
            case StoreStep::Permissions:
            case StoreStep::Modtime:
                end = store_checks_and_settings(block);
                break;
            case StoreStep::Facts:
            case StoreStep::Mdtm:
                end = stored_file_facts();
                if (end && !*end && store_text && stored_size < 0) {
                    steps.store.Set(StoreStep::StoredSize);
                    end = boost::none;
                }
                break;
            case StoreStep::StoredSize: {
                // The server turned the text's line ends into its own: the bytes sent are not its
                // file's size. A failure to learn it is no failure of the upload.
                SInt64 size = -1;
                const DomainError result = ftp_size(target_name, &size);
                if (result.IsPending())
                    return result;
                if (!result)
                    stored_size = size;
                return kNoError;
            }
            case StoreStep::Failed:
                return store_failed();
            default:
                return kFTPStepError;
            }
            if (end)
                return *end;
        }
    });
    report_stored(told);
    if (!outcome && store_unique)
        told->stored_name = stored_name;
    return outcome;
}

DomainError FTP::store_data_failed(const DomainError& failure) {
    // The data connection failed before the final reply: that reply is read first.
    if (!data_failed_before_final(failure, false)) {
        end_data(false);
        return failure;
    }
    steps.store.Set(StoreStep::Failed);
    return final_reply_after_failure();
}

boost::optional<DomainError> FTP::store_block(const StoreBlock& block) {
    if (!data_stream)
        return DomainError(kFTPConnectionClosedError);
    bool final = block.final;
    const bool ended = data_stream->Disconnected();
    if (ended) {
        final = true;
    } else if (block.length > 0 || (final && security_done && !store_closing)) {
        transfer_shown.bytes_written += std::max(block.length, 0L);
        if (data_stream->Write(block.data, block.length, final))
            final = true;
        if (final)
            store_closing = true;
    }
    if (final && !ended)
        ftp_disconnect_dataconn(false);
    if (const DomainError result = data_stream->Result())
        return store_data_failed(result);
    if (!final)
        return DomainError(kPending);
    steps.store.Set(StoreStep::FinalReply);
    return boost::none;
}

boost::optional<DomainError> FTP::store_final_reply(const StoreBlock& block) {
    if (ftp_bytes_in_flight() != 0) {
        if (const DomainError result = data_stream->Result())
            return store_data_failed(result);
        notify_waiting();
        return DomainError(kPending);
    }
    if (transfer_shown.first_reply_due) {
        // The data went before STOR's first reply: a refusal is that reply.
        const DomainError result = get_reply(true);
        if (result == kNoLineYetError)
            return DomainError(kPending);
        if (result) {
            end_data(false);
            return result;
        }
        return early_first_reply();
    }
    // The commands behind the upload, where they go before the final reply; else after it (below).
    if (!transfer_shown.behind_sent && store_behind_before_final_reply()) {
        transfer_shown.behind_sent = true;
        send_store_behind(block.permissions, block.modtime);
    }
    if (const DomainError result = await_reply(true)) {
        if (!result.IsPending())
            end_data(false);
        return result;
    }
    end_data(false);
    if (!transfer_completed(reply_code))
        return final_reply_error(true);
    connection_shown.store_taken = true;
    if (!transfer_shown.behind_sent) {
        transfer_shown.behind_sent = true;
        keeping_reply([&] { send_store_behind(block.permissions, block.modtime); });
    }
    if (transfer_shown.data_went_early && !transfer_shown.facts_behind.sent) {
        steps.store.Set(StoreStep::Size);
        return boost::none;
    }
    if (store_unique) {
        const std::string name =
            stored_name[0] ? std::string(stored_name) : unique_name_in_reply(reply_text, target_name);
        if (!name.empty()) {
            copy_cstring(stored_name, name.c_str(), sizeof stored_name);
            copy_cstring(target_name, name.c_str(), sizeof target_name);
        }
    }
    steps.store.Set(StoreStep::Permissions);
    return boost::none;
}

boost::optional<DomainError> FTP::store_checks_and_settings(const StoreBlock& block) {
    switch (steps.store) {
    case StoreStep::Size: {
        SInt64 size = -1;
        const DomainError result = ftp_size(target_name, &size);
        if (result.IsPending())
            return result;
        if (!result)
            stored_size = size;
        if (const DomainError checked = check_early_data(result ? -1 : size))
            return checked;
        steps.store.Set(StoreStep::Permissions);
        return boost::none;
    }
    case StoreStep::Permissions:
        if (block.permissions >= kPermissionsKnown) {
            const DomainError result = ftp_chmod(target_name, block.permissions);
            if (result.IsPending())
                return result;
            if (!result)
                stored_permissions = block.permissions;
        }
        steps.store.Set(StoreStep::Modtime);
        return boost::none;
    case StoreStep::Modtime:
        if (block.modtime != 0 &&
            (transfer_shown.time_sent_behind || set_modtime_ahead(target_name, block.modtime))) {
            // The server's form of it known, the time goes without a wait for its reply, which the
            // next command reads first (a refusal is only logged, as below).
            stored_modtime = block.modtime;
        } else if (block.modtime != 0) {
            const DomainError result = ftp_set_modtime(target_name, block.modtime);
            if (result.IsPending())
                return result;
            if (!result)
                stored_modtime = block.modtime;
        }
        steps.store.Set(StoreStep::Facts);
        return boost::none;
    default:
        return DomainError(kFTPStepError);
    }
}

DomainError FTP::store_failed() {
    if (transfer_shown.first_reply_due) {
        // The data went before STOR's first reply: a refusal in its place (after which the server
        // dropped the data connection) is the failure to tell.
        const DomainError result = get_reply(true);
        if (result == kNoLineYetError || result.IsPending())
            return reply_after_failure_due();
        if (result)
            return result;
        if (const boost::optional<DomainError> refused = early_first_reply())
            return *refused;
    }
    return final_reply_after_failure();
}

DomainError FTP::check_early_data(SInt64 size) {
    // No size told is no proof of a loss.
    if (!transfer_shown.data_went_early || size < 0 || size == transfer_shown.bytes_written)
        return kNoError;
    server_shown.store_early_refused = true;
    tprintf("The server kept %lld of the %lld bytes sent before its first reply: uploads wait for that "
            "reply from now on.\n",
            (long long)size, (long long)transfer_shown.bytes_written);
    return kFTPDataTransferError;
}

boost::optional<DomainError> FTP::early_first_reply() {
    if (reply_code / 100 != 1) {
        transfer_shown.first_reply_due = false;
        end_data(false);
        // A refusal of the file is the file's; any other failure (the data connection's, the
        // server's), which the setup would have tried again, fails this file and sends the next
        // ones' data after the first reply.
        if (!store_refused_file(reply_code))
            server_shown.store_early_refused = true;
        return store_refusal();
    }
    transfer_shown.first_reply_due = reply_code != 125 && reply_code != 150;
    return boost::none;
}

void FTP::ftp_store_next(const char* name) {
    transfer_shown.next_known = name && *name;
}

void FTP::send_store_behind(UInt32 permissions, SInt64 modtime) {
    // Where the data went early and no MLST tells the size it is checked by, SIZE goes in MLST's
    // place.
    if (!store_behind_may_go(permissions, modtime))
        return;
    con_conn->HoldLines();
    transfer_shown.time_sent_behind = set_modtime_ahead(target_name, modtime, true);
    const bool facts_sent = !mlst_missing()                  ? send_mlst_behind(target_name)
                            : transfer_shown.data_went_early ? send_size_behind(target_name)
                                                             : true;
    if (transfer_shown.time_sent_behind && facts_sent)
        send_passive_behind();
    // A write that fails leaves the stream failed, which the read of the final reply tells.
    con_conn->SendHeldLines();
}

void FTP::take_stored_facts(const CodedFFname& record) {
    if (record.ldate != 0 && stored_modtime == 0)
        stored_modtime = record.ldate;
    if (record.permissions >= kPermissionsKnown)
        stored_permissions = record.permissions;
    if (record.size >= 0)
        stored_size = record.size;
}

boost::optional<DomainError> FTP::stored_file_facts() {
    switch (steps.store) {
    case StoreStep::Facts: {
        // A failure to learn the facts is no failure of the upload.
        if (transfer_shown.facts_behind.sent) {
            // Its reply comes behind the time set's, before the passive command's.
            const DomainError result = finish_replies_ahead();
            if (result.IsPending())
                return result;
            // An upload whose data went early is done only once its size is checked.
            if (result && transfer_shown.data_went_early)
                return result;
            if (transfer_shown.facts_behind.in)
                take_stored_facts(transfer_shown.facts_behind.record);
            if (transfer_shown.facts_behind.size >= 0)
                stored_size = transfer_shown.facts_behind.size;
            const SInt64 told = transfer_shown.facts_behind.in ? transfer_shown.facts_behind.record.size
                                                               : transfer_shown.facts_behind.size;
            transfer_shown.facts_behind = FactsBehind{};
            return check_early_data(told);
        }
        if (mlst_missing()) {
            steps.store.Set(StoreStep::Mdtm);
            return boost::none;
        }
        CodedFFname record;
        const DomainError result = ftp_mlst(target_name, &record, true);
        if (result.IsPending())
            return result;
        if (!result) {
            take_stored_facts(record);
            return DomainError(kNoError);
        }
        if (!server_shown.mlst_refused)
            return DomainError(kNoError);
        steps.store.Set(StoreStep::Mdtm);
        return boost::none;
    }
    case StoreStep::Mdtm: {
        // Where MLST is refused only the time is to learn, and only when it was not set: the
        // permissions stay as SITE CHMOD left them (MDTM does not tell them).
        if (stored_modtime != 0)
            return DomainError(kNoError);
        SInt64 time = 0;
        const DomainError result = ftp_modtime(target_name, &time);
        if (result.IsPending())
            return result;
        if (!result)
            stored_modtime = time;
        return DomainError(kNoError);
    }
    default:
        return DomainError(kFTPStepError);
    }
}

DomainError FTP::ftp_abort() {
    const auto aborted = [&]() -> DomainError {
        // Whatever was interrupted starts again from its beginning. The time's and the facts'
        // commands too: their replies were read here, and what they learned of the server's
        // command forms stays.
        reset_steps();
        if (data_conn)
            data_conn->Release();
        if (data_stream)
            data_stream->Release();
        return kNoError;
    };
    return RunStep(steps.abort, [&]() -> DomainError {
        for (;;) {
            switch (steps.abort) {
            case AbortStep::Start:
                if (data_conn)
                    data_conn->Release();
                if (data_stream)
                    data_stream->Release();
                abort_start_tick = TickCount();
                if (!con_conn)
                    return kFTPConnectionClosedError;
                if (replies_behind() != 0) {
                    // Commands went behind the transfer: ABOR would come after them, and a server
                    // that looks for it at the urgent data would take one of them for it. The
                    // closed data connection ends the transfer; its replies and theirs come in turn.
                    tprintf("The transfer ends with its data connection closed: the commands sent behind "
                            "it are answered first.\n");
                    steps.abort.Set(AbortStep::Reply);
                    continue;
                }
                if (!ftp_control_protected())
                    if (const DomainError result = con_conn->Interrupt())
                        return result;
                steps.abort.Set(AbortStep::Send);
                continue;
            case AbortStep::Send:
                if (const DomainError result = send_cmd_text("ABOR", nullptr))
                    return result;
                steps.abort.Set(AbortStep::Reply);
                continue;
            case AbortStep::Reply: {
                const UInt32 now = TickCount();
                tprintf(
                    "FTP::ftp_abort() FTP_ABOR_SENT_CMD TickCount() = %ld reply_received = %ld TickCount() - "
                    "reply_received = %ld\n",
                    long(now), long(abort_start_tick), long(TicksBetween(abort_start_tick, now)));
                // The replies of commands sent ahead may be the last ones due.
                DomainError result = finish_replies_ahead();
                if (!result && replies_outstanding() == 0)
                    return aborted();
                if (!result)
                    result = get_reply(true);
                else if (result.IsPending())
                    result = kNoLineYetError;
                if (result == kNoLineYetError) {
                    if (TicksBetween(abort_start_tick, now) >= kAbortReplyTicks)
                        return kFTPConnectionClosedError;
                    notify_at(abort_start_tick + kAbortReplyTicks);
                    notify_waiting();
                    return kPending;
                }
                if (result)
                    return result;
                abort_start_tick = TickCount();
                notify_at(abort_start_tick + kAbortReplyTicks);
                // 225 (a data connection open, no transfer in progress) answers ABOR alone: the
                // server had no transfer of the command, whose final reply it never sends
                // (pyftpdlib's, for a command still waiting for its data connection). The reply
                // was paired with that command, so ABOR's own entry among the replies due goes
                // too.
                if (reply_code == 225)
                    abort_answered();
                if (replies_outstanding() == 0)
                    return aborted();
                continue; // the next reply outstanding
            }
            default:
                return kFTPStepError;
            }
        }
    });
}
