// The FTP operations that run one command, sometimes two, on the control connection alone.
#include <cctype>
#include <cstring>

#include <boost/optional.hpp>

#include "Protocols/FTP.h"
#include "Protocols/FTPSteps.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Preferences.h"
#include "Utilities/RemoteNames.h"
#include "Utilities/TextConversions.h"
#include "Utilities/TextFormatting.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

// Also the size that copy_cstring is told for the reply buffer of run_cmd and the result buffer of
// ftp_index, so a caller must hand over at least this many bytes.
constexpr size_t kLineSize = 4096;
// 1971-01-01 00:00 UTC in seconds since 1904: earlier modification times are not believed.
constexpr SInt64 kEarliestModificationTime = 2114380800;

// Every 2xx reply counts as the one success an operation expects.
int folded(SInt16 code) {
    // Integer division keeps the first digit: 226 / 100 is 2 and gives 200, while 350 stays 350.
    // The switches below therefore need only a case 200 for success.
    return code / 100 == 2 ? 200 : code;
}

bool starts_nocase(const char* text, const char* prefix) {
    return compare_nocase_n(text, prefix, std::strlen(prefix)) == 0;
}

} // namespace

// The common end of an operation on an item: 2xx succeeds, 501 and 550 are a missing item or a
// permission problem by the reply's text, 421 the server closing, anything else a refusal.
DomainError item_result(FTP& ftp, const char* path) {
    // Reads the reply last stored in ftp, so it must run before another reply replaces it. The
    // path serves only to sort 501 and 550.
    switch (folded(ftp.reply_code)) {
    case 200:
        return kNoError;
    case 421:
        return kFTPServerClosingError;
    case 501:
    case 550:
        return is_permission_error(ftp.server_type, ftp.reply_text, path) ? kFTPPermissionError
                                                                          : kFTPNoSuchItemError;
    default:
        return kFTPReplyError;
    }
}

bool is_permission_error(ServerType server_type, const char* text, const char* path) {
    // Ruled out before the word searches, so that a text with this phrase is no permission error
    // even if it also holds one of the words below.
    if (search_cstring("Cannot connect to", text, false, true) >= 0)
        return false;
    // This fixed sentence names a missing file and missing access at once, so it tells nothing
    // about which it was. It has to be caught before the search for "Access".
    if (server_type == ServerType::WindowsCE &&
        std::strcmp(text, "File unavailable (e.g., file not found, no access).") == 0)
        return false;
    // The path's place in the text, from b up to but not including e. With a null or empty path,
    // or one not mentioned, b is -1 and e means nothing, so each use of e tests b first.
    const long b = path && *path ? search_cstring(path, text, false, true) : -1;
    const long e = b + long(path ? std::strlen(path) : 0);
    // The word counts unless it is part of the path's own mention.
    const auto outside_path = [&](long at, long word) {
        // With the path "/pub/a" and the text "/pub/a: Permission denied", b is 0, e is 6 and the
        // word is at 8, so it counts. With the path "/x/Permission" at 0, e is 13 and a word found
        // at 3 does not. A word that touches the path does not count either.
        return at >= 0 && (b < 0 || at + word < b || e < at);
    };
    // The number is the length of the word searched for, here and for "Access"; change the two
    // together.
    if (outside_path(search_cstring("Permission", text, true, true), 10))
        return true;
    if (outside_path(search_cstring("Access", text, true, true), 6))
        return true;
    static const char kForbidden[] = ": Forbidden command argument";
    // The phrase has to follow the path's mention directly. Testing b first keeps text + e within
    // the text, and the -1 leaves the array's closing zero out of the comparison.
    return b >= 0 && std::strncmp(text + e, kForbidden, sizeof kForbidden - 1) == 0;
}

namespace {

// 500 and 502: the command is not there; the X-form is tried once.
bool try_x_form(FTP& ftp, bool& use_x) {
    // The flag belongs to the connection object and stays set, so later operations send the X-form
    // at once. It also ends the retry: a second 500 finds it set and gives false.
    if ((ftp.reply_code == 500 || ftp.reply_code == 502) && !use_x) {
        use_x = true;
        return true;
    }
    return false;
}

// The replies that CWD and CDUP read alike: 2xx and 331 are the change made, 332 asks for an
// account, 500 and 502 try the X-form once (*again). None for any other reply.
boost::optional<DomainError> folder_change_reply(FTP& ftp, bool& use_x, bool* again) {
    // *again is written only for 500 and 502; the other replies leave it as the caller had it.
    switch (folded(ftp.reply_code)) {
    case 200:
    case 331:
        return kNoError;
    case 332:
        return kFTPAccountRequiredError;
    case 500:
    case 502:
        *again = try_x_form(ftp, use_x);
        // This is the operation's result once the X-form has been refused as well, when *again is
        // false.
        return kFTPReplyError;
    default:
        // The caller sorts the remaining codes itself: CWD looks at the path and the text, CDUP
        // goes through item_result.
        return boost::none;
    }
}

} // namespace

DomainError FTP::ftp_pwd(char* folder, int length) {
    return command_reply(
        steps.pwd, [&] { return send_cmd_text(use_xpwd ? "XPWD" : "PWD", nullptr); },
        [&](bool* again) -> DomainError {
            if (folded(reply_code) == 200) {
                // Measures the whole reply rather than the folder inside it, since a piece cut
                // from the reply is no longer than the reply. With a length of 512, 511 characters
                // pass and 512 are refused, which leaves room for the closing zero.
                if (std::strlen(reply_text) >= size_t(length))
                    return kTextTooLongError;
                std::string text(reply_text);
                // extract_quoted_text is given no size, so the buffer is made large enough for the
                // whole reply and a closing zero.
                std::vector<char> quoted(text.size() + 1);
                // Without a quoted path the folder is the text up to the first space: "/pub is
                // current" gives "/pub". A text without a space is taken whole, because find then
                // gives npos.
                if (extract_quoted_text(reply_text, quoted.data()))
                    text = quoted.data();
                else
                    text = text.substr(0, text.find(' '));
                // For this server type a folder without any colon gets one at its end, "Disk"
                // becoming "Disk:", unless type_from_pwd is set.
                if (server_type == ServerType::TCPConnect && !type_from_pwd &&
                    text.find(':') == std::string::npos)
                    text += ':';
                copy_cstring(folder, text.c_str(), size_t(length));
                return kNoError;
            }
            *again = try_x_form(*this, use_xpwd);
            return reply_code == 421 ? kFTPServerClosingError : kFTPReplyError;
        });
}

DomainError FTP::ftp_cwd(const char* path) {
    return command_reply(
        steps.cwd, [&] { return send_cmd_converted(use_xcwd ? "XCWD " : "CWD ", path); },
        [&](bool* again) -> DomainError {
            if (const boost::optional<DomainError> common = folder_change_reply(*this, use_xcwd, again))
                return *common;
            // Worked out ahead of the switch because the text can show a permission problem under
            // several codes, even those that reach the default case.
            const bool permission = is_permission_error(server_type, reply_text, path);
            switch (reply_code) {
            case 421:
                return kFTPServerClosingError;
            case 553:
                // A 553 with this text is a plain refusal and says nothing about a missing item.
                // Other 553 replies fall through and are read like 501 and 550.
                if (!permission && std::strstr(reply_text, "Could not create file."))
                    return kFTPReplyError;
                [[fallthrough]];
            case 501:
            case 550:
                return permission ? kFTPPermissionError : kFTPNoSuchItemError;
            default:
                return permission ? kFTPPermissionError : kFTPReplyError;
            }
        });
}

DomainError FTP::ftp_cdup() {
    return command_reply(
        steps.cdup, [&] { return send_cmd_text(use_xcup ? "XCUP" : "CDUP", nullptr); },
        [&](bool* again) -> DomainError {
            if (const boost::optional<DomainError> common = folder_change_reply(*this, use_xcup, again))
                return *common;
            // CDUP names no path. With the empty string is_permission_error has no mention to
            // leave out, so its words count anywhere in the text.
            return item_result(*this, "");
        });
}

DomainError FTP::ftp_mkdir(const char* path, UInt32* permissions) {
    // The step records how far the operation has come. A call repeated after a pending result
    // enters at that step, so MKD is not sent a second time while its reply is due.
    return RunStep(steps.mkdir, [&]() -> DomainError {
        for (;;) {
            switch (steps.mkdir) {
            case MkdirStep::Start:
                *permissions = 0;
                // A result other than kNoError leaves here, pending included. The step moves on
                // only after the command was sent.
                if (const DomainError result = send_cmd_converted(use_xmkd ? "XMKD " : "MKD ", path))
                    return result;
                steps.mkdir.Set(MkdirStep::Reply);
                continue;
            case MkdirStep::Reply:
                if (const DomainError result = await_reply(true))
                    return result;
                if (folded(reply_code) != 200) {
                    if (try_x_form(*this, use_xmkd)) {
                        // Going back to Start sends the command again, now as XMKD because
                        // try_x_form has set the flag. That can happen only once.
                        steps.mkdir.Set(MkdirStep::Start);
                        continue;
                    }
                    return reply_code == 421 ? kFTPServerClosingError : kFTPReplyError;
                }
                steps.mkdir.Set(MkdirStep::Facts);
                continue;
            case MkdirStep::Facts: {
                // The new folder's permissions, when the server tells them; a failure to ask is no
                // failure of the folder's creation.
                CodedFFname record;
                // A local record is enough although this step may be entered several times:
                // ftp_mlst fills it in the same call in which it reports success.
                const DomainError result = ftp_mlst(path, &record);
                // Only a pending result is passed up. An error from ftp_mlst ends below as
                // kNoError, with *permissions still 0 from the Start step.
                if (result.IsPending())
                    return result;
                if (!result && record.permissions >= kPermissionsKnown)
                    *permissions = record.permissions;
                return kNoError;
            }
            default:
                return kFTPStepError;
            }
        }
    });
}

DomainError FTP::ftp_rmdir(const char* path) {
    return command_reply(
        steps.rmdir, [&] { return send_cmd_converted(use_xrmd ? "XRMD " : "RMD ", path); },
        [&](bool* again) {
            *again = try_x_form(*this, use_xrmd);
            // Also run when the X-form is about to be tried; for 500 and 502 it gives
            // kFTPReplyError, which stands if there is no further try.
            return item_result(*this, path);
        });
}

DomainError FTP::ftp_delete(const char* path) {
    // DELE has no X-form here, so the lambda ignores its retry flag.
    return command_reply(
        steps.delete_file, [&] { return send_cmd_converted("DELE ", path); },
        [&](bool*) { return item_result(*this, path); });
}

DomainError FTP::ftp_rename(const char* from, const char* to) {
    // The server must accept the old name with 350 before the new one is sent. The two replies
    // have steps of their own, so that each is judged against the path it speaks of.
    return RunStep(steps.rename, [&]() -> DomainError {
        for (;;) {
            switch (steps.rename) {
            case RenameStep::Start:
                if (const DomainError result = send_cmd_converted("RNFR ", from))
                    return result;
                steps.rename.Set(RenameStep::FromReply);
                continue;
            case RenameStep::FromReply:
                if (const DomainError result = await_reply(true))
                    return result;
                // Only 350 asks for the new name. A 2xx here has to be turned into an error
                // explicitly: item_result would read 250 as success although RNTO was never sent.
                if (reply_code != 350)
                    return folded(reply_code) == 200 ? kFTPReplyError : item_result(*this, from);
                if (const DomainError result = send_cmd_converted("RNTO ", to))
                    return result;
                steps.rename.Set(RenameStep::ToReply);
                continue;
            case RenameStep::ToReply:
                if (const DomainError result = await_reply(true))
                    return result;
                return item_result(*this, to);
            default:
                return kFTPStepError;
            }
        }
    });
}

DomainError FTP::size_reply(SInt64* size) const {
    if (folded(reply_code) != 200)
        return kFTPReplyError;
    const char* text = reply_text;
    // Some replies are sentences. In "/a2 is 1024 bytes" the word is found at 11 and the walk back
    // over the digits stops at 7, giving 1024; taking the first digits would give the 2 of the
    // name. A bare "1024" goes through the other branch.
    const SInt16 bytes = search_cstring(" bytes", text, false, false);
    long start = 0, end = long(std::strlen(text));
    if (bytes >= 0) {
        end = start = bytes;
        while (start > 0 && std::isdigit(UInt8(text[start - 1])))
            --start;
    } else {
        while (start < end && !std::isdigit(UInt8(text[start])))
            ++start;
        end = start;
        while (end < long(std::strlen(text)) && std::isdigit(UInt8(text[end])))
            ++end;
    }
    // No digit was found, or none stands directly before " bytes". *size is left as it was.
    if (start == end)
        return kFTPReplyError;
    SInt16 index = SInt16(start);
    *size = get_number(text, &index);
    return kNoError;
}

DomainError FTP::ftp_size(const char* path, SInt64* size) {
    return command_reply(
        steps.size, [&] { return send_cmd_converted("SIZE ", path); },
        [&](bool*) -> DomainError { return size_reply(size); });
}

DomainError FTP::modtime_reply(SInt64* modtime) const {
    if (folded(reply_code) != 200)
        return kFTPReplyError;
    const SInt64 time = parse_ftp_timestamp(reply_text);
    // The limit is the 2082844800 seconds from 1904 to 1970 plus 31536000 for the year 1970. A
    // server that reports the Unix zero time thus counts as telling no time, and *modtime is left
    // alone.
    if (time <= kEarliestModificationTime)
        return kFTPReplyError;
    *modtime = time;
    return kNoError;
}

DomainError FTP::ftp_modtime(const char* path, SInt64* modtime) {
    // With the NoMdtm preference set, the send step fails before anything goes out, so the caller
    // sees the same error as for a refused MDTM.
    return command_reply(
        steps.mdtm, [&] { return NoMdtm.Get() ? kFTPReplyError : send_cmd_converted("MDTM ", path); },
        [&](bool*) -> DomainError { return modtime_reply(modtime); });
}

bool is_timestamp_reply(const char* text) {
    // Works on the length without trailing spaces, so padding does not spoil the match. Anything
    // else around the stamp does, leading spaces included.
    size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ')
        --length;
    size_t digits = 0;
    while (digits < length && std::isdigit(UInt8(text[digits])))
        ++digits;
    // Fourteen digits are year, month, day, hours, minutes and seconds without separators. A
    // longer run of digits is refused as well.
    if (digits != 14)
        return false;
    if (digits < length) {
        // Fractions of a second.
        size_t at = digits + 1;
        // A point with nothing behind it is refused: fourteen digits and "." make both at and
        // length 15. With ".25" the length is 17 and the loop below has to reach it.
        if (text[digits] != '.' || at == length)
            return false;
        while (at < length && std::isdigit(UInt8(text[at])))
            ++at;
        if (at != length)
            return false;
    }
    // The right shape is not enough: the digits must also give a time that modtime_reply would
    // accept.
    return parse_ftp_timestamp(text) > kEarliestModificationTime;
}

DomainError FTP::ftp_size_and_modtime(const char* path, SInt64* size, SInt64* modtime) {
    // ftp_size and ftp_modtime keep steps of their own; this outer step only prevents SIZE from
    // being asked again while MDTM is pending. If SIZE fails, MDTM is not asked, and if MDTM
    // fails, *size has already been filled in.
    return RunStep(steps.size_and_mdtm, [&]() -> DomainError {
        for (;;) {
            switch (steps.size_and_mdtm) {
            case SizeAndMdtmStep::Start:
                if (const DomainError result = ftp_size(path, size))
                    return result;
                steps.size_and_mdtm.Set(SizeAndMdtmStep::Mdtm);
                continue;
            case SizeAndMdtmStep::Mdtm:
                return ftp_modtime(path, modtime);
            default:
                return kFTPStepError;
            }
        }
    });
}

DomainError FTP::send_modtime_variant(int variant, const char* path, SInt64 modtime) {
    char stamp[kFTPTimestampSize], minutes[kFTPTimestampSize];
    format_ftp_timestamp(modtime, true, stamp);
    format_ftp_timestamp(modtime, false, minutes);
    // Noted before sending, because ftp_set_modtime reads it when the reply comes, to remember the
    // form that worked or to choose the next one.
    set_modtime_variant = variant;
    // The space at the end separates the stamp from the path that send_cmd_converted appends.
    const std::string at = std::string(stamp) + " ";
    switch (variant) {
    case 1:
        return send_cmd_converted(("MFMT " + at).c_str(), path);
    case 2:
        return send_cmd_converted(("MDTM " + at).c_str(), path);
    case 3:
        return send_cmd_converted(("SITE UTIME " + at).c_str(), path);
    case 4:
        return send_cmd_converted(("SITE UTIME " + std::string(minutes) + " ").c_str(), path);
    default: {
        // In this last form the path comes first, followed by the same stamp three times and the
        // zone: "SITE UTIME path S S S UTC".
        const std::string times = " " + at + at + std::string(stamp) + " UTC";
        return send_cmd_converted("SITE UTIME ", (path + times).c_str());
    }
    }
}

int FTP::next_modtime_variant(int after) const {
    int variant = after + 1;
    // The two tests run one after the other, so a single call can skip both commands: after 0,
    // with neither offered, the result is 3. With only MDTM offered it is 2. The SITE UTIME forms
    // are not checked against the features.
    if (variant == 1 && !offers("MFMT"))
        ++variant;
    if (variant == 2 && !offers("MDTM"))
        ++variant;
    return variant;
}

bool FTP::set_modtime_ahead(const char* path, SInt64 modtime, bool behind) {
    // Only the form that has already worked on this server is sent without waiting. An untested
    // form might need the next one tried, and that takes the reply. False tells the caller that
    // this call left no reply to be read later.
    if (!time_set_may_go_ahead() ||
        send_modtime_variant(server_shown.set_modtime_variants.worked, path, modtime))
        return false;
    // The lambda keeps its own copy of the name, since the caller's path may be gone by the time
    // the reply is read.
    const std::string name = DisplayedRemoteName(path);
    const auto logged = [this, name] {
        if (folded(reply_code) != 200)
            tprintf("The modification time of %s was not set.\n", name.c_str());
    };
    // Nobody waits for this reply, so a refusal shows only as a line in the transcript and does
    // not become an error.
    leave_reply(logged, behind);
    return true;
}

DomainError FTP::ftp_set_modtime(const char* path, SInt64 modtime) {
    return RunStep(steps.set_modtime, [&]() -> DomainError {
        const auto send_variant = [&](int variant) { return send_modtime_variant(variant, path, modtime); };
        for (;;) {
            switch (steps.set_modtime) {
            case SetModtimeStep::Start: {
                CommandVariants& memory = server_shown.set_modtime_variants;
                // A failure is counted only after the last form has been refused. After five such
                // rounds without a success, further calls fail here and send nothing.
                if (memory.worked == 0 && memory.failures > 4)
                    return kFTPReplyError;
                if (const DomainError result =
                        send_variant(memory.worked ? memory.worked : next_modtime_variant(0)))
                    return result;
                steps.set_modtime.Set(SetModtimeStep::Reply);
                continue;
            }
            case SetModtimeStep::Reply:
                if (const DomainError result = await_reply(true))
                    return result;
                if (folded(reply_code) == 200) {
                    // From now on this form alone is used, and time_set_may_go_ahead can allow
                    // set_modtime_ahead to send it.
                    server_shown.set_modtime_variants.worked = set_modtime_variant;
                    return kNoError;
                }
                if (reply_code == 421)
                    return kFTPServerClosingError;
                // The form is known to work on this server, so the refusal concerns this file and
                // trying the other forms would gain nothing.
                if (server_shown.set_modtime_variants.worked)
                    return kFTPReplyError;
                if (set_modtime_variant >= 5) {
                    ++server_shown.set_modtime_variants.failures;
                    return kFTPReplyError;
                }
                // The step stays at Reply, so the loop goes on to wait for the reply to the
                // command just sent.
                if (const DomainError result = send_variant(next_modtime_variant(set_modtime_variant)))
                    return result;
                continue; // the next variant's reply
            default:
                return kFTPStepError;
            }
        }
    });
}

bool FTP::mlst_reply_facts(CodedFFname* record) {
    // The facts are the reply's second line.
    std::string second;
    if (folded(reply_code) == 200) {
        const std::string text(reply_text);
        // The line feed is looked for first. In a text with CR LF, starting after the CR would
        // leave the LF in front and make the second line empty.
        std::string::size_type start = text.find('\n');
        if (start == std::string::npos)
            start = text.find('\r');
        if (start != std::string::npos) {
            second = text.substr(start + 1);
            // Ends the line at its first CR or LF and keeps at most 511 characters; without a line
            // end find_first_of gives npos and the limit alone applies.
            second = second.substr(0, std::min<size_t>(second.find_first_of("\r\n"), 511));
        }
    }
    if (second.empty() || !listing_context || !load_listing_line(record, second))
        return false;
    // Records the command last noted in mlst_variant, so whoever sends MLST or STAT must set that
    // member before the reply is read. The parser also takes from it which of the two commands the
    // line answers.
    server_shown.mlst_variants.worked = mlst_variant;
    parse_listing_line(listing_context.get(), record, true, false, wire_encoding(), LowerCaseVMSNames.Get(),
                       !ShowVMSVersionNumbers.Get(), mlst_variant == 1, true);
    return true;
}

bool FTP::send_size_behind(const char* path) {
    // A SIZE step already under way is waiting for its own reply, so no second SIZE is sent then.
    if (!steps.size.AtStart() || send_cmd_converted("SIZE ", path))
        return false;
    // Cleared only once the command has gone out, so that facts from an earlier use cannot pass
    // for this file's. A failed send leaves the old ones in place.
    transfer_shown.facts_behind = FactsBehind{};
    transfer_shown.facts_behind.sent = true;
    leave_reply(
        [this] {
            SInt64 size = -1;
            // kNoError tests as false, so the size is stored only when the reply held one.
            if (!size_reply(&size))
                transfer_shown.facts_behind.size = size;
        },
        true);
    return true;
}

bool FTP::send_mlst_behind(const char* path) {
    if (!mlst_may_go_behind() || send_cmd_converted("MLST ", path))
        return false;
    // mlst_may_go_behind has made sure that MLST is the form that works. The number has to be set
    // again because an earlier exchange may have left another one here.
    mlst_variant = 1;
    transfer_shown.facts_behind = FactsBehind{};
    transfer_shown.facts_behind.sent = true;
    leave_reply(
        [this] { transfer_shown.facts_behind.in = mlst_reply_facts(&transfer_shown.facts_behind.record); },
        true);
    return true;
}

DomainError FTP::ftp_mlst(const char* path, CodedFFname* record, bool mlst_only) {
    return RunStep(steps.mlst, [&]() -> DomainError {
        const auto send_variant = [&](int variant) {
            mlst_variant = variant;
            return send_cmd_converted(variant == 1 ? "MLST " : "STAT ", path);
        };
        for (;;) {
            switch (steps.mlst) {
            case MlstStep::Start: {
                if (server_shown.mlst_variants.worked == 0 && server_shown.mlst_variants.failures > 4)
                    return kFTPReplyError;
                // A server whose features leave MLST out is asked with STAT at once.
                const int first = server_shown.mlst_variants.worked ? server_shown.mlst_variants.worked
                                  : offers("MLST")                  ? 1
                                                                    : 2;
                // STAT comes first either because it is the form that worked before or because
                // MLST is not among the server's features. A caller that wants only MLST gets its
                // refusal without a command being sent.
                if (first == 2 && mlst_only)
                    return kFTPReplyError;
                if (const DomainError result = send_variant(first))
                    return result;
                steps.mlst.Set(MlstStep::Reply);
                continue;
            }
            case MlstStep::Reply: {
                if (const DomainError result = await_reply(false))
                    return result;
                if (reply_code == 421)
                    return kFTPServerClosingError;
                // The facts decide, not the code alone: a 2xx reply whose second line is missing
                // or unreadable is treated like a refusal.
                if (mlst_reply_facts(record))
                    return kNoError;
                // One of the commands has already worked on this server, so the failure belongs to
                // this path and the other command is not tried.
                if (server_shown.mlst_variants.worked)
                    return kFTPReplyError;
                if (mlst_variant == 1) {
                    server_shown.mlst_refused = true;
                    if (mlst_only)
                        return kFTPReplyError;
                }
                // Counted only when STAT has brought no facts either. A call with mlst_only has
                // returned above and does not add to the failures that make Start give up.
                if (mlst_variant >= 2) {
                    ++server_shown.mlst_variants.failures;
                    return kFTPReplyError;
                }
                if (const DomainError result = send_variant(2))
                    return result;
                continue; // STAT's reply
            }
            default:
                return kFTPStepError;
            }
        }
    });
}

namespace {

// The level letter of a PROT command.
SInt32 protection_level(char letter) {
    // A letter not listed gives 0, the value that data_may_go_before_reply requires. The cast
    // keeps a negative char from reaching toupper, which is not defined for it.
    switch (std::toupper(UInt8(letter))) {
    case 'S':
        return 1;
    case 'E':
        return 2;
    case 'P':
        return 3;
    default:
        return 0;
    }
}

} // namespace

DomainError FTP::run_cmd(const char* command, const char* argument, char* reply) {
    return command_reply(
        steps.cmd,
        [&] {
            // A raw command may change the transfer type.
            type_unknown = true;
            return argument ? send_cmd_converted(command, argument) : send_cmd_text(command, nullptr);
        },
        [&](bool*) -> DomainError {
            // The letter follows the five characters of "PROT ": "PROT P" gives 'P' and level 3.
            // Only a command passed without a separate argument is examined, and only the code 200
            // changes the level.
            if (!argument && starts_nocase(command, "PROT ") && reply_code == 200)
                data_protection = protection_level(command[5]);
            if (!argument && starts_nocase(command, "PBSZ ")) {
                const UInt32 requested = UInt32(get_number(command + 5, nullptr));
                UInt32 offered;
                // A size in the server's reply takes the place of the requested one if it is not
                // larger: 8192 requested and 4096 offered sets 4096. With 4096 requested and 8192
                // offered the call fails, leaving pbsz_value and the caller's reply buffer
                // unchanged.
                if (offered_pbsz(&offered)) {
                    if (requested < offered)
                        return kFTPReplyError;
                    pbsz_value = offered;
                } else {
                    pbsz_value = requested;
                }
            }
            // Copied before the code is judged, so the caller can show the server's words for a
            // refusal too.
            if (reply)
                copy_cstring(reply, reply_text, kLineSize);
            // Wider than folded: a 3xx reply, such as 350 asking for a further command, is a
            // success for a raw command.
            return reply_code >= 200 && reply_code <= 399 ? kNoError : kFTPReplyError;
        });
}

DomainError FTP::ftp_cmd(const char* command, char* reply) {
    return run_cmd(command, nullptr, reply);
}

DomainError FTP::ftp_chmod(const char* path, UInt32 mode) {
    char command[32];
    // Each group of three bits becomes one octal digit, so 0755 gives "SITE CHMOD 755 ". Bits
    // above the lowest nine are dropped. The text has 15 characters whatever the mode, well within
    // the buffer.
    std::snprintf(command, sizeof command, "SITE CHMOD %u%u%u ", unsigned(mode >> 6 & 7),
                  unsigned(mode >> 3 & 7), unsigned(mode & 7));
    // The path travels in the preferred encoding, as in every other command.
    return run_cmd(command, path, nullptr);
}

DomainError FTP::ftp_set_macb(bool on) {
    // Nothing is sent when the server is known to be in the wanted state. An exchange under way,
    // or one whose outcome was never learned, goes on to the command instead.
    if (steps.macb.AtStart() && !macb_resend && macb_on == on)
        return kNoError;
    return command_reply(
        steps.macb,
        [&] {
            // Set before sending and cleared by a reply that settles the state. If the connection
            // fails in between, or the server answers 421, the next call sends the command even
            // when macb_on already matches.
            macb_resend = true;
            return send_cmd_text(on ? "MACB ENABLE" : "MACB DISABLE", nullptr);
        },
        [&](bool*) -> DomainError {
            if (folded(reply_code) == 200) {
                macb_on = on;
                macb_resend = false;
                return kNoError;
            }
            if (reply_code == 421)
                return kFTPServerClosingError;
            // After a refusal the mode counts as off: a later call with false sends nothing, one
            // with true asks again.
            macb_resend = macb_on = false;
            return kFTPReplyError;
        });
}

DomainError FTP::ftp_toggle_dirstyle(bool* dos_style) {
    return command_reply(
        steps.dirstyle, [&] { return send_cmd_text("SITE DIRSTYLE", nullptr); },
        [&](bool*) -> DomainError {
            // The command flips the setting without saying which way it is to go, so the new state
            // is read from the reply: both "DOS" and "is on" must appear for *dos_style to become
            // true.
            if (folded(reply_code) != 200)
                return reply_code == 421 ? kFTPServerClosingError : kFTPReplyError;
            *dos_style = std::strstr(reply_text, "DOS") && std::strstr(reply_text, "is on");
            return kNoError;
        });
}

DomainError FTP::ftp_noop() {
    // Whatever the server answers counts as success, a refusal included, since any reply shows
    // that it is still there.
    return command_reply(
        steps.noop, [&] { return send_cmd_text("NOOP", nullptr); }, [](bool*) { return kNoError; });
}

DomainError FTP::ftp_tickle() {
    // PWD rather than NOOP keeps more servers from dropping an idle connection.
    constexpr bool kTickleWithPwd = true;
    if (!kTickleWithPwd)
        return ftp_noop();
    // The folder is not used; the command is sent only for the traffic it makes.
    char folder[512];
    return ftp_pwd(folder, sizeof folder);
}

DomainError FTP::ftp_quit() {
    // The reply's code does not matter, because the session is over whatever the server says.
    return command_reply(
        steps.quit, [&] { return send_cmd_text("QUIT", nullptr); }, [](bool*) { return kNoError; });
}

DomainError FTP::ftp_account(const char* account) {
    return command_reply(
        steps.account, [&] { return send_cmd_converted("ACCT ", account); },
        [&](bool*) {
            switch (folded(reply_code)) {
            case 200:
                return kNoError;
            case 530:
                return kFTPPasswordRefusedError;
            case 421:
                return kFTPServerClosingError;
            default:
                return kFTPReplyError;
            }
        });
}

DomainError FTP::ftp_index(const char* pattern, char* result) {
    *result = 0;
    // One call gives one result: a delivered result keeps the step, so that the next call reads on.
    bool delivered = false;
    const DomainError outcome = RunStep(steps.index, [&]() -> DomainError {
        for (;;) {
            switch (steps.index) {
            case IndexStep::Start:
                // Its reply is read line by line here, not by get_reply: earlier replies first.
                if (const DomainError ahead = finish_replies_ahead())
                    return ahead;
                // Cleared only here, so the flag lasts over all the calls that read one listing
                // and a new listing starts afresh.
                index_header_seen = false;
                if (const DomainError sent = send_cmd_converted("SITE INDEX ", pattern))
                    return sent;
                steps.index.Set(IndexStep::Reply);
                continue;
            case IndexStep::Reply: {
                if (!con_conn)
                    return kFTPConnectionClosedError;
                // Asked before reading: if the close were noticed only after Getline found no
                // line, lines arriving in between would be lost. Lines already received are still
                // delivered after the server has closed.
                const bool gone = con_conn->Disconnected();
                DomainError read = con_conn->Getline(line_buffer, int(kLineSize));
                // A line too long for the buffer is used as far as it goes.
                if (read == kLineCutError)
                    read = kNoError;
                if (read == kNoLineYetError)
                    return gone ? kFTPConnectionClosedError : kPending;
                if (read)
                    return gone ? kFTPConnectionClosedError : read;
                std::string line;
                if (const DomainError error = decode_reply_line(line_buffer, &line))
                    return error;
                const bool code_line = is_reply_code_line(line);
                // Three digits and a space end the reply, as in "250 Done"; with a hyphen, as in
                // "250-", more lines follow. The result then stays empty, as set on entry.
                if (code_line && line[3] == ' ') {
                    final_reply_came();
                    reply_code = SInt16(std::stoi(line.substr(0, 3)));
                    // Skips the three digits and the space, as the text without the code is what
                    // reply_text holds.
                    copy_cstring(reply_text, line.c_str() + 4, kLineSize);
                    if (reply_code == 500 || reply_code == 501)
                        return kFTPIndexUnsupportedError;
                    return reply_code / 100 == 2 ? kNoError : kFTPReplyError;
                }
                // Only the first line with a code and a hyphen is taken as the heading. Later ones
                // are results, and lose their first four characters below.
                if (code_line && !index_header_seen) {
                    index_header_seen = true;
                    return kPending; // called again at once for the first result
                }
                // The result is what follows the last bar: "250-12|Disk:File" gives "Disk:File".
                // Without a bar the whole line counts, less a code at its start.
                const std::string::size_type bar = line.rfind('|');
                std::string found =
                    bar == std::string::npos ? (code_line ? line.substr(4) : line) : line.substr(bar + 1);
                // For a line of blanks only, the search gives npos and erase empties the string.
                found.erase(0, found.find_first_not_of(" \t"));
                copy_cstring(result, found.c_str(), kLineSize);
                delivered = true;
                return kNoError;
            }
            default:
                return kFTPStepError;
            }
        }
    });
    if (delivered)
        steps.index.Set(IndexStep::Reply);
    return outcome;
}
