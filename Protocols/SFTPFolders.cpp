// The SFTP engine's folder operations: the change of folder, the listings, and the operations on
// items (delete, rename, new folder, their size, time and mode).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "Protocols/CodedFFnameList.h"
#include "Protocols/SFTPPackets.h"
#include "Protocols/SFTPSteps.h"
#include "Utilities/MacTime.h"
#include "Utilities/RemoteNames.h"
#include "Utilities/StringTable.h"
#include "Utilities/TextConversions.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

// The READDIR requests a listing keeps outstanding.
constexpr size_t kReadDirsAhead = 2;
// MKDIR carries an attributes field on the wire, and send_request writes one only for a non-null
// pointer. Passing this object puts the field in; a null pointer would send a request too short
// for its type.
const SFTPFileAttributes kNoAttributes;

} // namespace

// The path matters only on the call that starts the change. The step kept in steps.cwd lets a
// later call, made after kPending, go on where the last one stopped.
DomainError SFTP::ftp_cwd(const char* path) {
    return run_and_send(steps.cwd, [&] { return cwd_steps(path); });
}

// Start fixes the full path in pending_path, Resolve sends REALPATH and STAT together, and Stat
// judges both replies. Each step is stored before the loop goes round, so a call that returned
// kPending re-enters at the wait and sends nothing twice.
DomainError SFTP::cwd_steps(const char* path) {
    for (;;)
        switch (steps.cwd) {
        case CwdStep::Start:
            pending_path = join_path(path);
            steps.cwd.Set(CwdStep::Resolve);
            continue;
        case CwdStep::Resolve: {
            // The STAT of the path itself, not of the resolved one: it follows the same links, so
            // it needs no wait for the REALPATH's reply.
            if (const DomainError sent = send_with_stat(SSH2_FXP_REALPATH, pending_path, nullptr))
                return sent;
            steps.cwd.Set(CwdStep::Stat);
            continue;
        }
        case CwdStep::Stat: {
            // The REALPATH's outcome lands in burst_results[0], with the folder's path in
            // resolved_path. The STAT's outcome lands in burst_results[1], with its attributes in
            // stat_attrs.
            const BurstRead read = read_with_stat(
                [&](UInt8 type) { return take_resolved_path(burst_ids[0], type, &resolved_path); });
            if (read == BurstRead::Pending)
                return kPending;
            // The replies to the first pair will not be used, so both requests go out again. Going
            // back to Resolve rather than Start keeps the pending_path already joined.
            if (read == BurstRead::GivenUp) {
                steps.cwd.Set(CwdStep::Resolve);
                continue;
            }
            // The REALPATH's refusal is the change's, as when the STAT came after it.
            if (burst_results[0])
                return burst_results[0];
            if (burst_results[1])
                return burst_results[1];
            // REALPATH can succeed for a plain file too, so only the STAT tells whether the target
            // can become the current folder.
            if (!stat_attrs.is_directory())
                return kSFTPNotAFolder;
            // Assigned only here, after both replies have passed, so a failed change leaves the
            // old folder current and relative paths still join to it.
            cur_dir = resolved_path;
            // mkdir_steps records a new folder under the path it was asked for, while the server
            // may resolve that to another. A folder made as /home/u/new may come back as
            // /data/u/new through a link, so both spellings are looked up.
            in_made_folder = made_folders.count(pending_path) != 0 || made_folders.count(resolved_path) != 0;
            return kNoError;
        }
        }
}

// join_path does not fold "..": from /a/b the request names /a/b/.., and the server's REALPATH
// turns that into /a before it becomes cur_dir.
DomainError SFTP::ftp_cdup() {
    return ftp_cwd("..");
}

// Answers from cur_dir without asking the server. The folder is copied before the connection is
// checked, so the caller gets the last known one even when the result is an error.
DomainError SFTP::ftp_pwd(char* folder, int length) {
    if (folder && length > 0)
        copy_cstring(folder, cur_dir.c_str(), size_t(length));
    // The stored error comes first because it tells why the connection failed; kSFTPNotRunning
    // would only say that it is gone.
    if (task_error)
        return task_error;
    return task.IsRunning() ? kNoError : kSFTPNotRunning;
}

DomainError SFTP::ftp_info(char* folder, int length) {
    return ftp_pwd(folder, length);
}

namespace {

// Tests the first four characters against what ls puts in those columns: "drwx" passes, "total"
// fails at its first letter. A shorter text passes if the characters it has do, so an empty one
// counts as a listing.
bool looks_like_long_listing(const std::string& long_name) {
    // The NUL that ends a short text passes every test, as strchr finds it in each set.
    const char* sets[] = {"-dlbcsmFDpSBCPAa", "-rx", "-w", "-xSs"};
    for (size_t i = 0; i < 4; ++i) {
        const char c = i < long_name.size() ? long_name[i] : 0;
        if (!std::strchr(sets[i], c))
            return false;
        if (c == 0)
            break;
    }
    return true;
}

// Builds a list entry from the name, the server's ls-style line and the attributes. The tests for
// the kind run from the most special to the most general, and the first that fits decides. A size
// of -1 means that none is given, as for folders and aliases.
CodedFFname listing_record(const std::string& name, const std::string& long_name,
                           const SFTPFileAttributes& a) {
    CodedFFname record;
    // The cast matters: isspace is undefined for a negative char, which a byte above 127 is where
    // char is signed. A true result also proves the text non-empty, which back() needs on the next
    // line.
    const bool blank_first = !long_name.empty() && std::isspace(static_cast<unsigned char>(long_name[0]));
    if (blank_first && long_name.back() == '/') {
        record.code = kCodedFolder;
        record.size = -1;
    } else if (name == long_name && a.getsize() && a.size == 0) {
        // A server without long names: an empty item is a folder only when its mode says so.
        if (a.is_directory()) {
            record.code = kCodedFolder;
            record.size = -1;
        } else {
            record.code = kCodedFile;
            record.size = 0;
        }
    } else if (looks_like_long_listing(long_name)) {
        // Reading index 0 is valid even for an empty std::string, which gives NUL; such an entry
        // falls to the default and becomes a file.
        switch (long_name[0]) {
        case 'd':
        case 'D':
            record.code = kCodedFolder;
            record.size = -1;
            break;
        case 'l':
            record.code = kCodedAlias;
            record.size = -1;
            break;
        default:
            record.code = kCodedFile;
            // The size comes from the attributes, not from the column in the text, whose place
            // differs between servers.
            record.size = a.getsize() ? SInt64(a.size) : -1;
        }
    } else {
        record.code = kCodedUndetermined;
        record.size = -1;
    }
    // The server counts seconds from 1970 and the record from the Mac epoch. Widening before the
    // addition keeps the sum from wrapping at 32 bits; 0 stands for no time given.
    record.ldate = a.gettimes() ? SInt64(a.mtime) + kMacSecondsOfUnixEpoch : 0;
    // The added bit tells a mode of 0 that the server did report from the plain 0 that means no
    // mode was sent.
    record.permissions = a.getpermissions() ? (a.permissions | kPermissionsKnown) : 0;
    record.authentication = UInt8(LegacyAuthMethod::SSH);
    record.encrypt = 1;
    record.kindindex = 0;

    // Owner and group exist only in the long text, as its third and fourth words. In "-rw-r--r-- 1
    // ann staff 120 Jan 3 10:00 a.txt" words[2] is ann and words[3] is staff.
    std::vector<std::string> words;
    std::string word;
    for (char c : long_name) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty())
                words.push_back(word), word.clear();
        } else {
            word += c;
        }
    }
    // The last word has no blank after it, so the loop has not stored it.
    if (!word.empty())
        words.push_back(word);
    SInt32* indexes[] = {&record.ownerindex, &record.groupindex};
    for (int i = 0; i < 2; ++i) {
        *indexes[i] = 0;
        // A line with too few words, or a word longer than 254 bytes, leaves the index at 0, the
        // value for no name.
        if (words.size() > size_t(2 + i) && words[2 + i].size() >= 1 && words[2 + i].size() <= 254) {
            // A name that cannot be converted or stored costs only its index: the exception stops
            // here, and the entry still joins the list.
            try {
                const std::string utf8 = TranscodeFromPreferredEncodingOnly(words[2 + i]);
                *indexes[i] = SInt32(string_table_intern(ListingNamesStringTable(), utf8.c_str()));
            } catch (...) {
            }
        }
    }
    copy_cstring(record.name, name.c_str(), sizeof record.name);
    return record;
}

} // namespace

// Shares steps.list, cur_handle and readdir_ids with ftp_verbose_list, so one listing has to end
// before the other kind begins.
DomainError SFTP::ftp_list(CodedFFnameList* list) {
    return run_and_send(steps.list, [&] { return sftp_list(list, nullptr); });
}

// The caller receives a malloc'ed, NUL-ended copy to release with free, or null if there is no
// text or no memory. list_text is emptied on each call, so the copy holds the lines gathered
// during this one.
DomainError SFTP::ftp_verbose_list(const char*, char** text) {
    *text = nullptr;
    list_text.clear();
    const DomainError result = run_and_send(steps.list, [&] { return sftp_list(nullptr, &list_text); });
    if (!list_text.empty()) {
        *text = static_cast<char*>(std::malloc(list_text.size() + 1));
        if (*text)
            std::memcpy(*text, list_text.c_str(), list_text.size() + 1);
    }
    // Lines gathered before a failure are handed over along with the error.
    return result;
}

// Entries go to text if it is given, otherwise to list. The loop opens the folder, then moves
// between ReadDir and Names until the end is seen and no READDIR is left to wait for, and last
// closes the handle.
DomainError SFTP::sftp_list(CodedFFnameList* list, std::string* text) {
    return closing_on_throw([&]() -> DomainError {
        for (;;)
            switch (steps.list) {
            case ListStep::Start: {
                // Until the folder is open the step stays at Start, so a call after a wait comes
                // back to sftp_open_dir. The lines below run once for each listing.
                const DomainError result = sftp_open_dir(cur_dir, &cur_handle);
                if (result)
                    return result;
                readdir_ids.clear();
                folder_end_seen = false;
                steps.list.Set(ListStep::ReadDir);
                continue;
            }
            case ListStep::ReadDir:
                // Two READDIRs outstanding: a folder of one reply's entries takes one wait, its
                // end told by the second.
                while (!folder_end_seen && readdir_ids.size() < kReadDirsAhead) {
                    SInt32 id = 0;
                    SFTP_CHECK(send_awaited(SSH2_FXP_READDIR, cur_handle, &id));
                    readdir_ids.push_back(id);
                }
                steps.list.Set(ListStep::Names);
                continue;
            case ListStep::Names: {
                // ReadDir fills the queue to two unless the end was seen, so an empty queue here
                // means that the end has come and every earlier reply is in.
                if (readdir_ids.empty()) {
                    steps.list.Set(ListStep::Close);
                    continue;
                }
                UInt8 type;
                if (!next_reply(&type))
                    return kPending;
                const SInt32 id = read_buff.getnet32();
                // Replies are matched by id rather than by order, as either of the two outstanding
                // READDIRs may be the one answered.
                const auto sent = std::find(readdir_ids.begin(), readdir_ids.end(), id);
                if (sent == readdir_ids.end()) {
                    read_buff.skiptomark();
                    SFTP_FAIL(kSFTPBadReply);
                }
                readdir_ids.erase(sent);
                reply_taken(id);
                // The server takes the READDIRs of one handle in turn: after the end, those sent
                // later end too (their replies are read where they come); the earlier ones still
                // bring entries.
                auto end_of_folder = [&] {
                    folder_end_seen = true;
                    defer_replies_after(id);
                    steps.list.Set(ListStep::Names);
                };
                if (type == SSH2_FXP_STATUS) {
                    // Length, type and id are 4 + 1 + 4 = 9 bytes already read. get_status parses
                    // the packet from its length, so the reading goes back to the start.
                    read_buff.rewind(9);
                    SInt32 status_id;
                    // Passing status_id keeps get_status from comparing the id with
                    // last_request_id, which belongs to the newest READDIR and not always to this
                    // one.
                    const DomainError status = get_status(&status_id);
                    if (status == SFTP_EOF_ERR) {
                        end_of_folder();
                        continue;
                    }
                    // A READDIR is answered by names or by a failure status, so a status of OK
                    // fits nothing and counts as a bad reply.
                    SFTP_FAIL(status ? status : kSFTPBadReply);
                }
                if (type != SSH2_FXP_NAME) {
                    read_buff.skiptomark();
                    SFTP_FAIL(kSFTPBadReply);
                }
                const UInt32 count = UInt32(read_buff.getnet32());
                // A reply without entries counts as the end; otherwise a server that kept sending
                // them would be asked forever. Counts above 0x7FFFFFFF, negative when read as
                // signed, are treated alike.
                if (count == 0 || count > 0x7FFFFFFFu) {
                    read_buff.skiptomark();
                    end_of_folder();
                    continue;
                }
                // Entries only from the packet's own bytes, whatever its count promises.
                for (UInt32 i = 0; i < count && read_buff.getmark() > 0; ++i) {
                    // The reads follow the wire order of an entry: name, long name, attributes.
                    // Each must be consumed even where its value is not used, or the next entry
                    // would start in the middle of this one.
                    const std::string name = sftp_from_remote(read_buff.getstdstring());
                    const std::string long_name = TranscodeFromDefaultEncodings(read_buff.getstdstring());
                    SFTPFileAttributes attributes;
                    read_attrs(&attributes);
                    tprintf("%s\n", long_name.c_str());
                    if (sSFTPLog.IsEnabled()) {
                        tprintf("   filename: %s\n", DisplayedRemoteName(name).c_str());
                        log_attrs(attributes);
                    }
                    if (text)
                        *text += long_name + "\n";
                    else if (list)
                        list->Append(listing_record(name, long_name, attributes));
                }
                finish_reply();
                // One reply was taken, so ReadDir sends one more request and brings the number
                // outstanding back to two.
                steps.list.Set(ListStep::ReadDir);
                continue;
            }
            case ListStep::Close:
                // Every entry is in; a failure to close the folder changes nothing about them, so
                // the next request goes out without waiting. Its end puts the list back to Start
                // (RunStep).
                close_unawaited(cur_handle);
                return kNoError;
            }
    });
}

// ---------------------------------------------------------------------------------------------
// Items

DomainError SFTP::ftp_delete(const char* path) {
    return run_and_send(steps.remove, [&] {
        return request_with_status(steps.remove, SSH2_FXP_REMOVE, join_path(path), nullptr, nullptr);
    });
}

DomainError SFTP::ftp_rmdir(const char* path) {
    return run_and_send(steps.rmdir, [&] {
        return request_with_status(steps.rmdir, SSH2_FXP_RMDIR, join_path(path), nullptr, nullptr);
    });
}

DomainError SFTP::ftp_rename(const char* from, const char* to) {
    return run_and_send(steps.rename, [&] {
        // Both names are joined to the current folder, so a relative target lands there and not in
        // the folder of the source.
        const std::string target = join_path(to);
        return request_with_status(steps.rename, SSH2_FXP_RENAME, join_path(from), &target, nullptr);
    });
}

DomainError SFTP::ftp_mkdir(const char* path, UInt32* permissions) {
    return run_and_send(steps.mkdir, [&] { return mkdir_steps(path, permissions); });
}

// Start joins the path, Create sends MKDIR and STAT together, and Made weighs the two replies.
// permissions may be null; otherwise it is 0 unless the server told the new folder's mode.
DomainError SFTP::mkdir_steps(const char* path, UInt32* permissions) {
    for (;;)
        switch (steps.mkdir) {
        case MkdirStep::Start:
            if (permissions)
                *permissions = 0;
            pending_path = join_path(path);
            steps.mkdir.Set(MkdirStep::Create);
            continue;
        case MkdirStep::Create: {
            // The STAT goes with the MKDIR: after a new folder it tells its mode, after a refusal
            // what holds the name.
            if (const DomainError sent = send_with_stat(SSH2_FXP_MKDIR, pending_path, &kNoAttributes))
                return sent;
            steps.mkdir.Set(MkdirStep::Made);
            continue;
        }
        case MkdirStep::Made: {
            const BurstRead read = read_with_stat([&](UInt8 type) { return take_status(type, false); });
            if (read == BurstRead::Pending)
                return kPending;
            if (read == BurstRead::GivenUp) {
                // Given up while it waited: whether the folder was made is not known, so the next
                // call asks again; an existing folder then tells as one.
                steps.mkdir.Set(MkdirStep::Create);
                continue;
            }
            // The MKDIR's result alone decides success. If the STAT failed or brought no mode, the
            // folder still counts as made and the permissions stay 0.
            if (!burst_results[0]) {
                if (!burst_results[1] && stat_attrs.getpermissions() && permissions)
                    *permissions = stat_attrs.permissions | kPermissionsKnown;
                // cwd_steps looks here to set in_made_folder when this folder is entered later.
                made_folders.insert(pending_path);
                return kNoError;
            }
            // The refusal came while something holds the name, so the error says what it is: a
            // bare failure status, 24104, becomes 24006 for a folder or 24007 for another item.
            if (!burst_results[1])
                return stat_attrs.is_directory() ? kSFTPFolderExists : kSFTPItemExists;
            // Nothing was found under the name either, so the server's own reason stands, such as
            // 24103 for a lack of permission.
            return burst_results[0];
        }
        }
}

// Runs use only after the STAT has succeeded, with its answer in stat_attrs; what use returns
// becomes the result. After a failed STAT the callers' output values stay untouched.
DomainError SFTP::stat_then(const char* path, const boost::function<DomainError()>& use) {
    // One STAT, whose own step frames it.
    return run_and_send(steps.getstat, [&] {
        const DomainError result = sftp_getstat(join_path(path), &stat_attrs);
        return result ? result : use();
    });
}

// Either pointer may be null. The size is stored before the check for both attributes, so a server
// that gives no time still yields the size along with kSFTPBadReply.
DomainError SFTP::ftp_size_and_modtime(const char* path, SInt64* size, SInt64* modtime) {
    return stat_then(path, [&] {
        if (stat_attrs.getsize() && size)
            *size = SInt64(stat_attrs.size);
        if (!stat_attrs.getsize() || !stat_attrs.gettimes())
            return kSFTPBadReply;
        if (modtime)
            *modtime = SInt64(stat_attrs.mtime) + kMacSecondsOfUnixEpoch;
        return kNoError;
    });
}

// Unlike in ftp_size_and_modtime, size must not be null here. It is written only when the server
// sent one.
DomainError SFTP::ftp_size(const char* path, SInt64* size) {
    return stat_then(path, [&] {
        if (!stat_attrs.getsize())
            return kSFTPBadReply;
        *size = SInt64(stat_attrs.size);
        return kNoError;
    });
}

DomainError SFTP::ftp_modtime(const char* path, SInt64* modtime) {
    return stat_then(path, [&] {
        if (!stat_attrs.gettimes())
            return kSFTPBadReply;
        *modtime = SInt64(stat_attrs.mtime) + kMacSecondsOfUnixEpoch;
        return kNoError;
    });
}

// modtime counts from the Mac epoch; sftp_upload_times converts it and sets the access time to the
// same moment.
DomainError SFTP::ftp_set_modtime(const char* path, SInt64 modtime) {
    return run_and_send(steps.setstat,
                        [&] { return sftp_setstat(join_path(path), sftp_upload_times(modtime)); });
}

DomainError SFTP::ftp_chmod(const char* path, UInt32 mode) {
    return run_and_send(steps.setstat, [&] {
        SFTPFileAttributes attributes;
        // Only the permissions flag is set, so the request carries no size, owner or times and
        // asks for no change to them.
        attributes.flags = SFTPFileAttributes::kPermissions;
        attributes.permissions = mode;
        return sftp_setstat(join_path(path), attributes);
    });
}
