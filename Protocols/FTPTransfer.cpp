// The FTP listing and the retrieval: LIST and RETR over a data connection, whose bytes are read
// while the control connection's final reply is awaited.
#include <cinttypes>
#include <cstdio>

#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTP.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

constexpr long kListingReadSize = 8192;

} // namespace

void FTP::end_data(bool listing) {
    // Our close: over TLS the server's close alert waits for ours before its final reply, and the
    // stream never shows the end of its read side while the TCP connection stays open.
    ftp_disconnect_dataconn(listing);
    CStream* const stream = listing ? (data_conn ? data_conn->Stream() : nullptr) : data_stream;
    if (stream)
        stream->Release();
}

DomainError FTP::transfer_reply(bool* done, const char* path, bool listing) {
    *done = false;
    if (!transfer_reply_done) {
        const DomainError result = await_reply(true);
        if (result.IsPending())
            return kNoError;
        if (result) {
            end_data(listing);
            return result;
        }
        transfer_reply_done = true;
        if (reply_code / 100 != 2) {
            end_data(listing);
            // An empty folder: some servers refuse its listing.
            if (listing && (reply_code == 501 ||
                            (reply_code == 550 && search_cstring("timeout", reply_text, false, false) < 0)))
                return kNoError;
            return item_result(*this, path);
        }
    }
    *done = transfer_data_done;
    return kNoError;
}

DomainError FTP::ftp_list(CodedFFnameList* list) {
    return RunStep(list_step, [&]() -> DomainError {
        switch (list_step) {
        case 0:
            if (!listing_context)
                return DomainError::POSIX(ENOMEM);
            if (const DomainError result = ftp_setup_dataconn(kListingReadSize, true, false, "LIST"))
                return result;
            list_splitter = ListingLineSplitter();
            list_first_line = true;
            transfer_reply_done = transfer_data_done = false;
            list_step = 1;
            [[fallthrough]];
        case 1:
            if (const DomainError result = send_cmd_text(long_listing ? "LIST" : "NLST", nullptr)) {
                end_data(true);
                return result;
            }
            list_step = 2;
            [[fallthrough]];
        case 2: {
            const UInt32 encoding = PreferredEncoding.Get();
            const bool lowercase_vms = LowerCaseVMSNames.Get();
            const bool strip_vms_version = !ShowVMSVersionNumbers.Get();
            // Each line is handed over as the bytes came: the parser decodes the names itself.
            const auto take = [&](const std::string& line) {
                CodedFFname record;
                if (!load_listing_line(&record, line))
                    return;
                parse_listing_line(listing_context.get(), &record, long_listing, list_first_line, encoding,
                                   lowercase_vms, strip_vms_version, false, false);
                list_first_line = false;
                if (record.name[0])
                    list->Append(record);
            };
            CStream* const stream = data_conn->Stream();
            while (!transfer_data_done) {
                char bytes[kListingReadSize];
                long count = sizeof bytes;
                if (const DomainError result = stream->Read(bytes, &count)) {
                    end_data(true);
                    return result;
                }
                if (count > 0) {
                    for (const std::string& line : list_splitter.Add(bytes, size_t(count)))
                        take(line);
                    continue;
                }
                if (!stream->Disconnected())
                    break;
                if (boost::optional<std::string> last = list_splitter.Finish())
                    take(*last);
                transfer_data_done = true;
                end_data(true);
            }
            bool done = false;
            if (const DomainError result = transfer_reply(&done, "", true))
                return result;
            if (!done) {
                notify_waiting();
                return kPending;
            }
            return kNoError;
        }
        default:
            return kFTPStepError;
        }
    });
}

DomainError FTP::ftp_retrieve(const char* path, bool binary_xfer, bool, char* buffer, SInt64 offset,
                              SInt64* count, SInt64*, SInt64*, bool* activity, bool) {
    const SInt64 room = *count;
    *count = 0;
    return RunStep(retrieve_step, [&]() -> DomainError {
        for (;;) {
            switch (retrieve_step) {
            case 0:
                if (const DomainError result = send_cmd_text(binary_xfer ? "TYPE I" : "TYPE A", nullptr))
                    return result;
                retrieve_step = 1;
                [[fallthrough]];
            case 1:
                if (const DomainError result = await_reply(true))
                    return result;
                if (reply_code / 100 != 2)
                    return reply_code == 421 ? kFTPServerClosingError : kFTPReplyError;
                type_binary = binary_xfer;
                type_unknown = false;
                retrieve_step = 2;
                [[fallthrough]];
            case 2:
                if (const DomainError result = ftp_setup_dataconn(65536, false, false, "RETR"))
                    return result;
                transfer_reply_done = transfer_data_done = false;
                retrieve_step = offset > 0 ? 3 : 5;
                if (offset > 0) {
                    char line[64];
                    std::snprintf(line, sizeof line, "REST %" PRId64, static_cast<int64_t>(offset));
                    if (const DomainError result = send_cmd_text(line, nullptr)) {
                        end_data(false);
                        return result;
                    }
                }
                continue;
            case 3:
                if (const DomainError result = await_reply(true)) {
                    if (!result.IsPending())
                        end_data(false);
                    return result;
                }
                if (reply_code != 350) {
                    end_data(false);
                    return reply_code == 421 ? kFTPServerClosingError : kFTPReplyError;
                }
                retrieve_step = 5;
                [[fallthrough]];
            case 5:
                if (const DomainError result = send_cmd_converted("RETR ", path)) {
                    end_data(false);
                    return result;
                }
                retrieve_step = 6;
                [[fallthrough]];
            case 6: {
                if (!transfer_data_done) {
                    long length = long(std::min<SInt64>(room, 1 << 30));
                    if (const DomainError result = data_stream->Read(buffer, &length)) {
                        end_data(false);
                        return result;
                    }
                    if (length > 0) {
                        *count = length;
                        if (activity)
                            *activity = true;
                    } else if (data_stream->Disconnected()) {
                        transfer_data_done = true;
                        end_data(false);
                    }
                }
                bool done = false;
                if (const DomainError result = transfer_reply(&done, path, false))
                    return result;
                if (done)
                    return kNoError;
                if (*count == 0)
                    notify_waiting();
                return kPending;
            }
            default:
                return kFTPStepError;
            }
        }
    });
}
