// The FTP transfer type, the listings and the retrieval: LIST, NLST and RETR over a data
// connection, and the data command alone for transfers between two servers.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "Platform/MonotonicClock.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTP.h"
#include "Protocols/FTPSteps.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextConversions.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

constexpr long kListingReadSize = 8192;
// A listing line is used in at most this many bytes; the rest of a longer one is dropped.
constexpr size_t kListingLineLength = 4095;
// A refusal this soon after the data connection's set-up refuses the command, not the transfer.
constexpr UInt32 kSoonTicks = 1201;
// How long a retrieval's data may keep coming after the control connection failed.
constexpr UInt32 kDataAfterReplyFailure = 600;

// The next reply, preliminary ones included: kPending while none is complete.
DomainError next_reply(FTP& ftp) {
    const DomainError result = ftp.get_reply(true);
    return result == kNoLineYetError ? kPending : result;
}

bool ends_with(const std::string& text, const char* end) {
    const size_t length = std::strlen(end);
    return text.size() >= length && text.compare(text.size() - length, length, end) == 0;
}

// The decimal number whose digits end right before text[at]; -1 when no digit is there.
SInt64 number_ending_at(const char* text, long at) {
    long start = at;
    while (start > 0 && std::isdigit(UInt8(text[start - 1])))
        --start;
    if (start == at)
        return -1;
    SInt16 index = SInt16(start);
    return get_number(text, &index);
}

// The size that a 150 reply tells: "(1234 bytes)", or "(12k)" in kilobytes (rounded set); -1 when
// none (or more kilobytes than any size holds).
SInt64 size_in_reply(const char* text, bool* rounded) {
    *rounded = false;
    const SInt16 bytes = search_cstring(" bytes", text, false, false);
    if (bytes >= 0)
        return number_ending_at(text, bytes);
    const SInt16 kilobytes = search_cstring("k)", text, false, false);
    if (kilobytes >= 0) {
        const SInt64 number = number_ending_at(text, kilobytes);
        *rounded = true;
        return number < 0 || number > std::numeric_limits<SInt64>::max() / 1024 ? -1 : number * 1024;
    }
    return -1;
}

} // namespace

bool data_failure_reply(bool active, const char* text) {
    if (active)
        return search_cstring("Cannot connect to", text, false, true) >= 0;
    return search_cstring("Could not accept passive data connection - timed out.", text, false, true) >= 0 ||
           search_cstring("The connection couldn't be accepted: Software caused connection abort", text,
                          false, true) >= 0;
}

long FTP::data_buffer_size() {
    return TransferBufferSize.Get() > 16384 ? 65536 : 16384;
}

void FTP::end_data(bool listing) {
    // Our close: over TLS the server's close alert waits for ours before its final reply, and the
    // stream never shows the end of its read side while the TCP connection stays open.
    ftp_disconnect_dataconn(listing);
    CStream* const stream = listing ? (data_conn ? data_conn->Stream() : nullptr) : data_stream;
    if (stream)
        stream->Release();
}

DomainError FTP::ftp_set_mode(bool binary, bool macbinary) {
    return RunStep(steps.set_mode, [&]() -> DomainError {
        for (;;) {
            switch (steps.set_mode) {
            case SetModeStep::Start: {
                if (!type_unknown && type_binary == binary && !macb_resend && macb_on == macbinary)
                    return kNoError;
                type_l8_sent = binary && !type_l8_refused && !UseTypeImage.Get();
                const char* const command = !binary ? "TYPE A" : type_l8_sent ? "TYPE L 8" : "TYPE I";
                type_unknown = true;
                if (const DomainError result = send_cmd_text(command, nullptr))
                    return result;
                steps.set_mode.Set(SetModeStep::Reply);
                continue;
            }
            case SetModeStep::Reply: {
                if (const DomainError result = await_reply(true))
                    return result;
                if (!binary && reply_code == 504 && std::strcmp(reply_text, "unsupported argument") == 0)
                    reply_code = 200;
                if (reply_code / 100 == 2) {
                    type_binary = binary;
                    type_unknown = false;
                    if (server_type == ServerType::AppleShareIP)
                        macb_resend = true;
                    const bool macb_due =
                        binary ? macb_resend || macb_on != macbinary : !macb_resend && macb_on && !macbinary;
                    if (!macb_due)
                        return kNoError;
                    steps.set_mode.Set(SetModeStep::Macb);
                    continue;
                }
                if (reply_code == 421)
                    return kFTPServerClosingError;
                if (type_l8_sent && (reply_code == 500 || reply_code == 504)) {
                    type_l8_refused = true;
                    steps.set_mode.Set(SetModeStep::Start);
                    continue;
                }
                return kFTPReplyError;
            }
            case SetModeStep::Macb:
                return ftp_set_macb(macbinary);
            default:
                return kFTPStepError;
            }
        }
    });
}

DomainError FTP::ftp_list(CodedFFnameList* list) {
    return listing_steps(steps.list, list, false, nullptr, nullptr);
}

DomainError FTP::ftp_verbose_list(const char* command, char** text) {
    *text = nullptr;
    if (!command)
        return kFTPStepError;
    return listing_steps(steps.verbose_list, nullptr, true, command, text);
}

DomainError FTP::listing_steps(Step<ListStep>& step, CodedFFnameList* list, bool verbose, const char* command,
                               char** line) {
    DataCommand<ListStep> data;
    data.listing = true;
    data.retry = ListStep::Choose;
    data.send = [&] {
        if (long_listing && listing_is_not_unix(*listing_context))
            long_listing = false;
        list_splitter = ListingLineSplitter(kListingLineLength);
        list_lines.clear();
        list_lines_after_end = list_final_reply_in = false;
        return send_cmd_text(data_command, nullptr);
    };
    data.reply = [&] { return listing_first_reply(step, data, list); };
    data.connected = [&]() -> boost::optional<DomainError> {
        step.Set(ListStep::Read);
        return boost::none;
    };
    const DomainError outcome = RunStep(step, [&]() -> DomainError {
        for (;;) {
            switch (step) {
            case ListStep::Start:
                if (!listing_context)
                    return DomainError::POSIX(ENOMEM);
                dash_al_refused = dash_al_worked = false;
                list_first_line = true;
                if (list)
                    list->SetFromErrorReply(false);
                if (const DomainError result = ftp_set_mode(false, false))
                    return result;
                step.Set(ListStep::Command);
                continue;
            case ListStep::Command:
                connection_logic.StartCommand();
                if (list)
                    list->SetFromErrorReply(false);
                step.Set(ListStep::Choose);
                continue;
            case ListStep::Choose:
                listing_with_al = false;
                if (verbose) {
                    if (std::strlen(command) >= sizeof data_command)
                        return kTextTooLongError;
                    copy_cstring(data_command, command, sizeof data_command);
                } else if (!long_listing) {
                    copy_cstring(data_command, "NLST", sizeof data_command);
                } else if (list_dash_al &&
                           (server_type == ServerType::Unix || server_type == ServerType::WindowsNT) &&
                           !dash_al_refused) {
                    copy_cstring(data_command, "LIST -al", sizeof data_command);
                    listing_with_al = true;
                } else {
                    copy_cstring(data_command, "LIST", sizeof data_command);
                }
                step.Set(ListStep::SetUp);
                continue;
            case ListStep::SetUp:
            case ListStep::Send:
            case ListStep::Reply:
            case ListStep::Connected:
            case ListStep::Abort:
                if (const boost::optional<DomainError> end = data_command_stage(step, data))
                    return *end;
                continue;
            case ListStep::Read: {
                bool ended = false;
                if (const DomainError result = read_listing_lines(list, verbose, line, &ended)) {
                    if (!list_final_reply_in && data_failed_before_final(result, true)) {
                        step.Set(ListStep::Failed);
                        continue;
                    }
                    return result;
                }
                if (ended) {
                    end_data(true);
                    step.Set(ListStep::Final);
                    continue;
                }
                // The final reply may come before the end of the data: a success waits for the rest
                // of it, a refusal is taken at once.
                if (!list_final_reply_in) {
                    const DomainError result = await_reply(true);
                    if (!result) {
                        list_final_reply_in = true;
                        if (reply_code / 100 != 2) {
                            step.Set(ListStep::Final);
                            continue;
                        }
                    }
                }
                notify_waiting();
                return kPending;
            }
            case ListStep::Final:
            case ListStep::Drain:
                if (const boost::optional<DomainError> end = listing_end(step, list, verbose, line))
                    return *end;
                continue;
            case ListStep::Failed:
                return final_reply_after_failure();
            default:
                return kFTPStepError;
            }
        }
    });
    // Whatever ended the listing, its data connection goes with it.
    if (outcome && !outcome.IsPending())
        end_data(true);
    return outcome;
}

boost::optional<DomainError> FTP::listing_first_reply(Step<ListStep>& step, const DataCommand<ListStep>& data,
                                                      CodedFFnameList* list) {
    // An empty folder that the server reports with an error reply.
    const auto empty_by_error = [&] {
        if (list)
            list->SetFromErrorReply(true);
        return kNoError;
    };
    const bool soon = TicksBetween(last_dataconn_tick, TickCount()) < kSoonTicks;
    if (listing_with_al && reply_code >= 400 && soon) {
        // "-al" refused: plain LIST at once.
        tprintf("The server refused LIST -al: LIST follows.\n");
        dash_al_refused = true;
        end_data(true);
        step.Set(ListStep::Command);
        return boost::none;
    }
    if (reply_code / 100 == 1) {
        step.Set(ListStep::Connected);
        return boost::none;
    }
    end_data(true);
    if (search_cstring("%RMS-E-FNF, file not found", reply_text, true, false) >= 0) {
        // A VMS server's empty folder.
        if (reply_code >= 400 && list)
            list->SetFromErrorReply(true);
        return kNoError;
    }
    if ((reply_code == 550 || reply_code == 421) &&
        data_failure_reply(!connection_logic.IsPassive(), reply_text))
        return retry_data_command(step, data, mode_failure_error(), true);
    if (reply_code == 550 && soon && search_cstring("timeout", reply_text, false, false) < 0)
        return empty_by_error();
    if (reply_code == 501)
        return empty_by_error();
    return retry_data_command(step, data, kFTPReplyError, false);
}

boost::optional<DomainError> FTP::listing_end(Step<ListStep>& step, CodedFFnameList* list, bool verbose,
                                              char** line) {
    // The listing as it came, or LIST once more without "-al".
    const auto complete = [&]() -> boost::optional<DomainError> {
        bool again = false;
        const DomainError result = listing_complete(&again);
        if (!again)
            return result;
        step.Set(ListStep::Command);
        return boost::none;
    };
    if (step == ListStep::Final) {
        if (!list_final_reply_in) {
            if (const DomainError result = await_reply(true)) {
                if (result.IsPending())
                    notify_waiting();
                return result;
            }
            list_final_reply_in = true;
        }
        if (reply_code / 100 == 2)
            return complete();
        if (reply_code == 450 && listing_with_al && list_first_line &&
            search_cstring("-al: No such file or directory", reply_text, true, false) >= 0) {
            dash_al_refused = true;
            end_data(true);
            step.Set(ListStep::Command);
            return boost::none;
        }
        if (reply_code != 550)
            return final_reply_error(false);
        // What the data connection still brings is taken up to its end, or until it falls silent;
        // then the listing counts as it came. (Our close would end its reading at once, so it
        // waits for that end.)
        if (list)
            list->SetFromErrorReply(true);
        last_listing_line_tick = TickCount();
        step.Set(ListStep::Drain);
        return boost::none;
    }
    bool ended = false;
    if (const DomainError result = read_listing_lines(list, verbose, line, &ended))
        return result;
    const UInt32 now = TickCount();
    const UInt32 limit = data_wait_ticks();
    const bool timed_out = !ended && TicksBetween(last_listing_line_tick, now) >= limit;
    if (timed_out)
        tprintf(server_type == ServerType::WindowsNT
                    ? "Timeout: waited %d sec for Windows NT server reply, dropping data conn\n"
                    : "Timeout: waited %d sec for server reply, dropping data conn\n",
                int(TicksBetween(last_listing_line_tick, now) / 60));
    if (ended || timed_out) {
        end_data(true);
        return complete();
    }
    notify_at(last_listing_line_tick + limit);
    notify_waiting();
    return DomainError(kPending);
}

DomainError FTP::read_listing_lines(CodedFFnameList* list, bool verbose, char** line, bool* ended) {
    *ended = false;
    CStream* const stream = data_conn->Stream();
    for (;;) {
        if (list_lines.empty()) {
            const bool ended_before = stream->Disconnected();
            char bytes[kListingReadSize];
            long count = sizeof bytes;
            if (const DomainError result = stream->Read(bytes, &count))
                return result;
            if (count > 0) {
                for (std::string& cut : list_splitter.Add(bytes, size_t(count)))
                    list_lines.push_back(std::move(cut));
                list_lines_after_end = ended_before;
                continue;
            }
            if (!ended_before)
                return kNoError;
            if (boost::optional<std::string> last = list_splitter.Finish()) {
                list_lines.push_back(std::move(*last));
                list_lines_after_end = true;
                continue;
            }
            *ended = true;
            return kNoError;
        }
        const std::string raw = std::move(list_lines.front());
        list_lines.pop_front();
        last_listing_line_tick = TickCount();
        std::string text;
        if (const DomainError result = decode_reply_line(raw.c_str(), &text))
            return result;
        if (verbose) {
            if (!line)
                continue;
            char* const copy = static_cast<char*>(std::malloc(text.size() + 2));
            if (!copy)
                throw std::bad_alloc();
            std::memcpy(copy, text.data(), text.size());
            copy[text.size()] = '\n';
            copy[text.size() + 1] = 0;
            *line = copy;
            // Called again at once for the next line, also when a read here asked to wait.
            notify_at(TickCount());
            return kPending;
        }
        // A server that takes "-al" for a name says so in the listing's only line.
        const bool al_not_found = list_first_line && listing_with_al && list_lines_after_end &&
                                  raw.size() >= 14 && ends_with(raw, "-al not found");
        if (!al_not_found) {
            // Each line is handed over as the bytes came: the parser decodes the names itself.
            CodedFFname record;
            if (load_listing_line(&record, raw)) {
                parse_listing_line(listing_context.get(), &record, long_listing, list_first_line,
                                   wire_encoding(), LowerCaseVMSNames.Get(), !ShowVMSVersionNumbers.Get(),
                                   false, false);
                if (record.name[0] && list)
                    list->Append(record);
            }
            if (listing_with_al)
                dash_al_worked = true;
            else if (dash_al_refused)
                list_dash_al = false; // plain LIST works here where "-al" did not
        }
        list_first_line = false;
    }
}

DomainError FTP::listing_complete(bool* again) {
    *again = false;
    if (listing_with_al && !dash_al_worked && list_first_line) {
        // Nothing came for "-al": plain LIST.
        dash_al_refused = true;
        *again = true;
        return kNoError;
    }
    if (long_listing && listing_is_not_unix(*listing_context)) {
        long_listing = false;
        return kFTPUnrecognisedListingError;
    }
    return kNoError;
}

DomainError FTP::ftp_retrieve(const RetrieveRequest& request, RetrieveResult* result) {
    result->count = 0;
    const DomainError outcome = RunStep(steps.retrieve, [&] { return retrieve_steps(request, result); });
    if (outcome && !outcome.IsPending())
        end_data(false);
    return outcome;
}

DomainError FTP::retrieve_result(bool binary, bool macbinary, bool server_to_server) {
    if (server_to_server || !binary || macbinary || expected_size < 0)
        return kNoError;
    if (bytes_received < expected_size) {
        tprintf("The data connection ended after %" PRId64 " of %" PRId64
                " bytes: the file is not complete.\n",
                static_cast<int64_t>(bytes_received), static_cast<int64_t>(expected_size));
        return kFTPDataTransferError;
    }
    // More than the size told: what came is not the file the size was of. A size in kilobytes is
    // rounded and tells nothing of the kind.
    if (bytes_received > expected_size && !size_rounded) {
        tprintf("The data connection brought %" PRId64 " bytes where the server's size was %" PRId64
                ": the file changed on the server, or its size is wrong.\n",
                static_cast<int64_t>(bytes_received), static_cast<int64_t>(expected_size));
        return kFTPMoreThanSizeError;
    }
    return kNoError;
}

DomainError FTP::retrieve_steps(const RetrieveRequest& request, RetrieveResult* out) {
    const char* const path = request.path;
    DataCommand<RetrieveStep> data;
    data.after_set_up = request.offset > 0 ? RetrieveStep::Rest : RetrieveStep::Send;
    data.partner = request.server_to_server;
    data.send = [&] { return send_cmd_converted("RETR ", path); };
    data.reply = [&] { return retrieve_first_reply(request, data, out); };
    data.connected = [&]() -> boost::optional<DomainError> {
        last_data_tick = TickCount();
        steps.retrieve.Set(RetrieveStep::Data);
        return boost::none;
    };
    for (;;) {
        switch (steps.retrieve) {
        case RetrieveStep::Start:
            remote_modtime = 0;
            bytes_received = 0;
            retrieve_set_up_ahead = false;
            if (request.server_to_server) {
                // The retrieve takes over the RETR that ftp_xfer sent: what it read of the replies
                // decides where the data connection's step goes on.
                partner_reply_in = steps.xfer == XferStep::Final;
                steps.xfer.Reset();
                steps.retrieve.Set(RetrieveStep::Partner);
                continue;
            }
            if (const DomainError result = ftp_set_mode(request.binary, request.macbinary))
                return result;
            steps.retrieve.Set(RetrieveStep::Modtime);
            continue;
        case RetrieveStep::Modtime:
        case RetrieveStep::Size:
            if (const boost::optional<DomainError> end = retrieve_facts(request, out))
                return *end;
            continue;
        case RetrieveStep::Command:
            connection_logic.StartCommand();
            steps.retrieve.Set(RetrieveStep::Prepare);
            continue;
        case RetrieveStep::Prepare:
            if (const DomainError result = prepare_data_command("RETR ", path, data_command))
                return result;
            steps.retrieve.Set(RetrieveStep::SetUp);
            continue;
        case RetrieveStep::Rest: {
            char line[64];
            std::snprintf(line, sizeof line, "REST %" PRId64, static_cast<int64_t>(request.offset));
            if (const DomainError result = send_cmd_text(line, nullptr))
                return result;
            // The bytes before the offset count as received (set, not added: a retry comes here again).
            bytes_received = request.offset;
            steps.retrieve.Set(RetrieveStep::RestReply);
            continue;
        }
        case RetrieveStep::RestReply:
            if (const DomainError result = await_reply(true))
                return result;
            if (reply_code == 350) {
                steps.retrieve.Set(RetrieveStep::Send);
                continue;
            }
            return reply_code == 421 ? kFTPServerClosingError : kFTPReplyError;
        case RetrieveStep::Partner: {
            make_streams();
            // The passive port the server opened for the transfer under way, on the server itself.
            const std::string address = data_peer(partner_address);
            if (const DomainError result =
                    data_stream->Connect(address.c_str(), partner_port,
                                         CStream::ConnectOptions().HostnameToValidate(host).ReadOnly(true)))
                return result;
            last_data_tick = TickCount();
            steps.retrieve.Set(partner_reply_in ? RetrieveStep::Data : RetrieveStep::Reply);
            continue;
        }
        case RetrieveStep::SetUp:
        case RetrieveStep::Send:
        case RetrieveStep::Reply:
        case RetrieveStep::Connected:
        case RetrieveStep::Abort:
            if (const boost::optional<DomainError> end = data_command_stage(steps.retrieve, data))
                return *end;
            continue;
        case RetrieveStep::Data:
        case RetrieveStep::AfterFinal:
            if (const boost::optional<DomainError> end = retrieve_data(request, out))
                return *end;
            continue;
        case RetrieveStep::Final:
            if (const DomainError result = await_reply(true)) {
                if (result.IsPending())
                    notify_waiting();
                return result;
            }
            if (!transfer_completed(reply_code))
                return final_reply_error(false);
            return retrieve_result(request.binary, request.macbinary, request.server_to_server);
        case RetrieveStep::Failed:
            return final_reply_after_failure();
        default:
            return kFTPStepError;
        }
    }
}

boost::optional<DomainError> FTP::retrieve_facts(const RetrieveRequest& request, RetrieveResult* out) {
    const char* const path = request.path;
    switch (steps.retrieve) {
    case RetrieveStep::Modtime: {
        if (!connection_shown.facts_ahead.path.empty()) {
            if (connection_shown.facts_ahead.path == path && request.offset == 0 && request.binary &&
                !request.macbinary)
                return take_facts_ahead(request, out);
            // Another file than the one asked ahead: its replies are read and dropped as they come;
            // a passive reply among them still serves the next data connection.
            connection_shown.facts_ahead = FactsAhead{};
        }
        if (retrieve_facts_may_go_ahead()) {
            // MDTM and SIZE go back to back, their replies read in turn: one round trip for both.
            // A command that could not be sent is told by its operation's call below.
            SInt64 unread = 0; // the replies fill nothing before they are read
            // All three go in one write.
            if (con_conn)
                con_conn->HoldLines();
            send_ahead([&] { return ftp_modtime(path, &unread); });
            send_ahead([&] { return ftp_size(path, &unread); });
            // RETR's data connection is asked for behind them (PASV, EPSV or PORT): its reply is
            // read by the set-up once theirs are in, and the connection is then always used, for
            // an empty file too (a server waits for a passive connection it announced, and some
            // answer one never made late, out of turn). Not for a resumption, whose file may be
            // whole already: its data connection waits for the size.
            retrieve_set_up_ahead = false;
            if (retrieve_set_up_may_go_ahead(request) && !prepare_data_command("RETR ", path, data_command)) {
                connection_logic.StartCommand();
                send_ahead(
                    [&] { return ftp_setup_dataconn(data_buffer_size(), false, false, data_command); });
                retrieve_set_up_ahead = !steps.setup_dataconn.AtStart();
            }
            // A write that fails leaves the stream failed, which the reads of the replies tell,
            // as for a connection lost once the commands went out.
            if (con_conn)
                con_conn->SendHeldLines();
        }
        const DomainError result = ftp_modtime(path, &remote_modtime);
        if (result.IsPending())
            return result;
        if (result) {
            remote_modtime = -1;
            if (!con_conn || con_conn->Disconnected()) {
                // SIZE's reply will never be read: its operation starts afresh next time.
                steps.size.Reset();
                return result;
            }
        }
        out->modtime = remote_modtime;
        size_known = false;
        size_rounded = false;
        expected_size = -1;
        steps.retrieve.Set(RetrieveStep::Size);
        return boost::none;
    }
    case RetrieveStep::Size: {
        SInt64 told = -1;
        const DomainError result = ftp_size(path, &told);
        if (result.IsPending())
            return result;
        if (result) {
            if (!con_conn || con_conn->Disconnected())
                return result;
        } else {
            if (remote_modtime < 0 && is_timestamp_reply(reply_text)) {
                // A date where the size is due, after a refused MDTM: a reply that answers no
                // command of ours came before them, and every reply since answers the command
                // before its own.
                return replies_out_of_step("SIZE");
            }
            size_known = true;
            expected_size = told;
            out->size = told;
            // The whole file is here already; an empty one asked for ahead is retrieved.
            if (told == request.offset && !retrieve_set_up_ahead)
                return DomainError(kNoError);
        }
        steps.retrieve.Set(retrieve_set_up_ahead ? RetrieveStep::SetUp : RetrieveStep::Command);
        return boost::none;
    }
    default:
        return DomainError(kFTPStepError);
    }
}

void FTP::send_passive_behind() {
    const std::string passive = use_epsv ? "EPSV" : "PASV";
    if (send_cmd_text(passive.c_str(), nullptr))
        return; // the stream failed, which the reads of the replies tell
    const UInt32 set_up = data_set_ups_sent;
    leave_reply(
        [this, passive, set_up] {
            uint32_t address = 0;
            unsigned short data_port = 0;
            if (data_set_ups_sent == set_up && parse_passive_reply(passive.c_str(), &address, &data_port))
                connection_shown.passive_ahead = PassiveAhead{true, address, data_port, TickCount()};
        },
        true);
}

void FTP::ask_next_file_ahead(const RetrieveRequest& request) {
    if (!next_file_may_be_asked(request))
        return;
    const std::string next = request.next_paths.front();
    char line[sizeof data_command];
    if (next == request.path || prepare_data_command("RETR ", next.c_str(), line))
        return;
    // RETR's reply stays what the caller reads.
    keeping_reply([&] {
        con_conn->HoldLines();
        if (!send_cmd_converted("MDTM ", next.c_str())) {
            connection_shown.facts_ahead = FactsAhead{};
            connection_shown.facts_ahead.path = next;
            leave_reply(
                [this, next] {
                    SInt64 time = -1;
                    if (connection_shown.facts_ahead.path == next && !modtime_reply(&time))
                        connection_shown.facts_ahead.modtime = time;
                },
                true);
            // A command that cannot be sent leaves the stream failed, which the reads of the
            // replies tell.
            if (!send_cmd_converted("SIZE ", next.c_str())) {
                leave_reply(
                    [this, next] {
                        SInt64 size = -1;
                        if (connection_shown.facts_ahead.path != next || size_reply(&size))
                            return;
                        if (connection_shown.facts_ahead.modtime < 0 && is_timestamp_reply(reply_text))
                            connection_shown.facts_ahead.size_is_date = true; // see retrieve_facts
                        else
                            connection_shown.facts_ahead.size = size;
                    },
                    true);
                send_passive_behind();
            }
        }
        con_conn->SendHeldLines();
    });
}

void FTP::keeping_reply(const boost::function<void()>& send) {
    const SInt16 code = reply_code;
    const std::string text = reply_text;
    send();
    reply_code = code;
    copy_cstring(reply_text, text.c_str(), sizeof reply_text);
}

boost::optional<DomainError> FTP::take_facts_ahead(const RetrieveRequest& request, RetrieveResult* out) {
    if (replies_behind() != 0) {
        // The retrieval before ended without its final reply: theirs will not come in turn.
        connection_shown.facts_ahead = FactsAhead{};
        return retrieve_facts(request, out);
    }
    DomainError result = finish_replies_ahead();
    if (result.IsPending()) {
        result = reply_overdue();
        if (result == kNoLineYetError) {
            notify_waiting();
            return DomainError(kPending);
        }
    }
    if (result)
        return result;
    const FactsAhead facts = connection_shown.facts_ahead;
    connection_shown.facts_ahead = FactsAhead{};
    if (facts.size_is_date)
        return replies_out_of_step("SIZE");
    remote_modtime = facts.modtime;
    out->modtime = remote_modtime;
    size_known = facts.size >= 0;
    size_rounded = false;
    expected_size = facts.size;
    if (size_known)
        out->size = expected_size;
    // An empty file needs no data connection, but for one the server was asked for already.
    if (facts.size == 0 && !connection_shown.passive_ahead.in)
        return DomainError(kNoError);
    retrieve_set_up_ahead = false;
    steps.retrieve.Set(RetrieveStep::Command);
    return boost::none;
}

void FTP::drop_asked_ahead() {
    connection_shown = ConnectionShown{};
    transfer_shown.facts_behind = FactsBehind{};
    replies_due.clear();
}

boost::optional<DomainError> FTP::retrieve_first_reply(const RetrieveRequest& request,
                                                       const DataCommand<RetrieveStep>& data,
                                                       RetrieveResult* out) {
    const bool server_to_server = request.server_to_server;
    if (reply_code == 125 || reply_code == 150) {
        if (!size_known) {
            expected_size = size_in_reply(reply_text, &size_rounded);
            out->size = expected_size < 0 ? 0 : expected_size;
        }
        steps.retrieve.Set(server_to_server ? RetrieveStep::Data : RetrieveStep::Connected);
        return boost::none;
    }
    if (reply_code / 100 == 1)
        return boost::none; // another preliminary reply
    end_data(false);
    const bool passive = connection_logic.IsPassive();
    switch (reply_code) {
    case 550:
        if (data_failure_reply(!passive, reply_text))
            return retry_data_command(steps.retrieve, data, mode_failure_error(), true);
        if (is_permission_error(server_type, reply_text, request.path))
            return kFTPPermissionError;
        if (search_cstring("system cannot find the file specified", reply_text, false, false) >= 0)
            return kFTPNoSuchItemError;
        return kFTPDataTransferError;
    case 553:
        return search_cstring("Could not create file.", reply_text, true, false) >= 0 ? kFTPReplyError
                                                                                      : kFTPPermissionError;
    case 450:
        return is_permission_error(server_type, reply_text, request.path) ? kFTPPermissionError
                                                                          : kFTPDataTransferError;
    case 421: {
        if (server_to_server)
            return kFTPServerClosingError;
        const bool failure = data_failure_reply(!passive, reply_text);
        return retry_data_command(steps.retrieve, data,
                                  failure ? mode_failure_error() : kFTPServerClosingError, failure);
    }
    default:
        if (server_to_server)
            return kFTPReplyError;
        return retry_data_command(steps.retrieve, data, kFTPReplyError, false);
    }
}

boost::optional<DomainError> FTP::retrieve_data(const RetrieveRequest& request, RetrieveResult* out) {
    const bool binary = request.binary, macbinary = request.macbinary;
    SInt64* const count = &out->count;
    const SInt64 room = request.room;
    const bool ended = data_stream->Disconnected();
    long length = long(std::min<SInt64>(room - *count, 1 << 30));
    if (length <= 0) {
        notify_at(TickCount()); // the buffer is full: the engine empties it first
        return DomainError(kPending);
    }
    if (const DomainError result = data_stream->Read(request.buffer + *count, &length)) {
        if (steps.retrieve == RetrieveStep::Data && data_failed_before_final(result, false)) {
            steps.retrieve.Set(RetrieveStep::Failed);
            return boost::none;
        }
        return result;
    }
    const bool came = length > 0;
    const UInt32 now = TickCount();
    if (came) {
        *count += length;
        bytes_received += length;
        last_data_tick = now;
        out->activity = true;
    }
    if (steps.retrieve == RetrieveStep::AfterFinal) {
        // The final reply is in: the data's end, or, with the whole size here, a quiet data
        // connection, ends the retrieval.
        const UInt32 quiet = data_wait_ticks();
        const bool whole = binary && !macbinary && expected_size >= 0 && expected_size == bytes_received;
        if (!came && (ended || (whole && TicksBetween(final_reply_tick, now) >= quiet))) {
            end_data(false);
            return retrieve_result(binary, macbinary, request.server_to_server);
        }
        if (came) {
            notify_at(now);
        } else {
            notify_waiting();
            if (whole)
                notify_at(final_reply_tick + quiet);
        }
        return DomainError(kPending);
    }
    if (ended && !came) {
        // The data is in, the final reply not yet: the next file's commands go behind it.
        ask_next_file_ahead(request);
        end_data(false);
        steps.retrieve.Set(RetrieveStep::Final);
        return boost::none;
    }
    if (!security_done) {
        // A final reply that comes before the end of the data.
        const DomainError reply = await_reply(true);
        if (!reply) {
            if (!transfer_completed(reply_code))
                return final_reply_error(false);
            final_reply_tick = now;
            steps.retrieve.Set(RetrieveStep::AfterFinal);
            if (came) {
                notify_at(now);
                return DomainError(kPending);
            }
            return boost::none;
        }
        if (!reply.IsPending()) {
            // The control connection failed: the data may still come, but not for ever.
            const bool nothing_yet = bytes_received == (request.offset > 0 ? request.offset : 0);
            if (nothing_yet || TicksBetween(last_data_tick, now) >= kDataAfterReplyFailure)
                return reply;
            if (!came)
                notify_at(last_data_tick + kDataAfterReplyFailure);
        }
    }
    if (came)
        notify_at(now);
    else
        notify_waiting();
    return DomainError(kPending);
}

DomainError FTP::ftp_xfer(bool retrieve, const char* path, bool unique, char* name, size_t length) {
    if (name && length > 0)
        *name = 0;
    const auto tell_name = [&](const std::string& stored) {
        if (unique && name && length > 0 && !stored.empty())
            copy_cstring(name, stored.c_str(), length);
    };
    const DomainError outcome = RunStep(steps.xfer, [&]() -> DomainError {
        for (;;) {
            switch (steps.xfer) {
            case XferStep::Start:
                xfer_unique_name.clear();
                if (const DomainError result = send_cmd_converted(retrieve ? "RETR "
                                                                  : unique ? "STOU "
                                                                           : "STOR ",
                                                                  path))
                    return result;
                steps.xfer.Set(XferStep::Reply);
                continue;
            case XferStep::Reply:
                if (const DomainError result = next_reply(*this))
                    return result;
                switch (reply_code) {
                case 125:
                case 150:
                    if (unique)
                        xfer_unique_name = unique_name_in_preliminary_reply(reply_text);
                    steps.xfer.Set(XferStep::Final);
                    continue;
                case 421:
                    return kFTPServerClosingError;
                case 450:
                case 452:
                    return kFTPDataTransferError;
                case 532:
                    return kFTPPermissionError;
                case 553:
                    return search_cstring("Could not create file.", reply_text, true, false) >= 0
                               ? kFTPReplyError
                               : kFTPPermissionError;
                case 552:
                    return kFTPFileTooLargeError;
                default:
                    if (reply_code / 100 == 1)
                        continue;
                    return kFTPReplyError;
                }
            case XferStep::Final: {
                if (const DomainError result = await_reply(true))
                    return result;
                if (reply_code / 100 == 2) {
                    if (unique && xfer_unique_name.empty())
                        xfer_unique_name = unique_name_in_reply(reply_text, path);
                    return kNoError;
                }
                return final_reply_error(true);
            }
            default:
                return kFTPStepError;
            }
        }
    });
    tell_name(xfer_unique_name);
    return outcome;
}
