/*
 * Turns the command recorded in a window into the first state of its work. do_command_now resets
 * what an earlier command left, StartCommand picks a starter by request.cmd, and the starter fills
 * the window's fields, sets the text shown if the command fails, and sets a state from which the
 * state machine goes on. Starters use up the kept request as they go: items are removed from its
 * names and an upload disposes its file handle, so a value needed later must be copied out first.
 * A starter that returns an error has set no state, and do_command_now then sends the window
 * through command_done.
 */
#include "Application/Engine/CommandStart.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include <boost/format.hpp>

#include "Application/Coders/Uploader.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Engine/RestartRecords.h"
#include "Application/Engine/SheetResults.h"
#include "Application/Engine/StateRoutines.h"
#include "Application/Engine/StrayDoubts.h"
#include "Application/Engine/TaskNotification.h"
#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/RemotePaths.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/SessionStates.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Platform/MemoryManager.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/GFTP.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/Localize.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "Utilities/TransferWindowError.h"

namespace {

// The upload's formats from the command's flag word. An archive format sends copies made for it,
// which its flag word then says as well.
void DecodeUploadFormats(TransferWindow* w, short* text_format, short* binary_format) {
    const UploadArgs args = decode_upload_args(w, w->command.request.flags);
    *text_format = args.text_format;
    *binary_format = args.binary_format;
    // The flag is written either way, so a kDeleteLocalUploadFlag that came with the request is
    // replaced by the decoded value.
    w->command.request.SetFlag(kDeleteLocalUploadFlag, args.delete_local);
}

// A window without a names list counts as having no items, so callers need no null check of their
// own.
int ItemCount(TransferWindow* w) {
    return w->command.request.names ? w->command.request.names->Count() : 0;
}

// Reads item 1 and leaves it in the list, unlike take_first_item, for commands whose later states
// still work through the names.
std::string FirstItemName(TransferWindow* w) {
    CodedFFname item;
    if (w->command.request.names && w->command.request.names->Get(1, &item))
        return item.name;
    return std::string();
}

bool EditsAfterDownload(const std::string& name) {
    return AbstractType::ForFileName(name, kDataType).GetTransferAction() == 3;
}

// A get of items opened from the listing whose types all ask to be edited becomes an edit.
void TurnGetIntoEdit(TransferWindow* w) {
    if (w->command.request.cmd != CMD_GET || !(w->command.request.flags & kDoubleClickDownloadFlag) ||
        ItemCount(w) < 1)
        return;
    // Both fields are changed only after the whole loop has passed, so one item of another type,
    // or a failed type lookup, leaves the command a plain get.
    try {
        CodedFFname item;
        // Get returns false past the last item, which ends the loop. An empty list would end it at
        // once and become an edit of nothing, which the ItemCount test above prevents.
        for (int index = 1; w->command.request.names->Get(index, &item); ++index)
            if (!EditsAfterDownload(item.name))
                return;
        w->command.request.cmd = CMD_EDIT;
        w->command.request.flags |= kEditFlag;
    } catch (...) {
        LogCurrentException();
    }
}

// What a get was given, for the status its end shows: one folder by its name (the working folder,
// for a mirror of it), or how many items.
void TellGetItems(TransferWindow* w) {
    if (!w->progress.status_ui)
        return;
    CodedFFname first;
    std::string folder;
    const int count = ItemCount(w);
    if (count == 1 && w->command.request.names->Get(1, &first)) {
        if (first.code == kCodedFolder)
            folder = first.name;
        else if (!first.name[0] && w->command.request.Mirrors() && w->location.work_dir_valid) {
            const std::string path = w->location.work_dir;
            // The search starts at size - 2 to pass over a slash at the end. In "/pub/docs/", 10
            // characters long, it starts at 8 and finds the slash at 4, which gives "docs/"; the
            // last slash is then dropped. The size test keeps the subtraction from wrapping for an
            // empty path.
            const std::string::size_type slash =
                path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
            folder = slash == std::string::npos ? path : path.substr(slash + 1);
            if (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
        }
    }
    // For a single file or for several items folder is still empty, and the count alone describes
    // the get.
    w->progress.status_ui->SafeSetCommandItems(folder, count);
}

OSStatus StartGet(TransferWindow* w) {
    const int count = ItemCount(w);
    if (w->command.request.Mirrors())
        set_command_description(
            w, Localize("Quarn could not mirror the specified remote folder to this computer",
                        "Mirror download failure description"));
    else if (count != 1)
        set_command_description(w, Localize("Quarn could not get the specified items",
                                            "Get failure description for several items"));
    else
        set_command_description(w, Format1("Quarn could not get \"%1%\"",
                                           "Get failure description; %1% = name", FirstItemName(w)));
    // A new batch: nothing of an earlier command's counts is this one's.
    if (w->command.is_preflight && w->progress.status_ui)
        w->progress.status_ui->BeginPreparing();
    TellGetItems(w);

    // Zeroed first, so that an earlier command's folder does not stand in the window while the
    // user is being asked.
    std::memset(&w->command.local_folder, 0, sizeof w->command.local_folder);
    bool haveFolder = false;
    const bool askFolder = (w->command.request.flags & kAskFolderFlag) != 0;
    // The local folder is settled in a fixed order: kAskFolderFlag outranks everything, then comes
    // the request's destination, then the download folder of the preferences. When none of them
    // gives a folder, the user is asked.
    if (!askFolder) {
        if (!IsNullFSRef(&w->command.request.destination)) {
            w->command.local_folder = w->command.request.destination;
            haveFolder = true;
        } else if (UseDownloadFolder.Get()) {
            if (const boost::optional<Utilities::FileRef> folder = DownloadFolder.Get().Resolve()) {
                w->command.local_folder = *folder->Get();
                haveFolder = true;
            } else {
                // A download folder that no longer resolves does not end the get: it is reported,
                // haveFolder stays false, and the command falls through to the question below.
                report_download_folder_missing(w);
            }
        }
    }
    if (haveFolder) {
        start_recursive_get(w);
        return noErr;
    }
    get_user_attention(w);
    const std::string prompt = count < 2
                                   ? Localize("Save the downloaded item in:",
                                              "Choose download folder navigation services sheet for one "
                                              "item: prompt text")
                                   : Localize("Save the downloaded items in:",
                                              "Choose download folder navigation services sheet for "
                                              "multiple items: prompt text");
    // The answer may come after this function has returned and the window has closed. The
    // callbacks therefore hold the serial and not the pointer, and an answer whose serial finds no
    // window is dropped.
    const UInt32 serial = w->serial;
    GetSessionInterface().ChooseDownloadFolder(
        w, prompt, Localize("Save", "Download folder prompt button title"),
        [serial](const FSRef& folder) {
            if (TransferWindow* window = TransferWindowFromSerial(serial))
                get_folder_chosen(window, Utilities::FileRef(folder, false));
        },
        [serial] {
            if (TransferWindow* window = TransferWindowFromSerial(serial))
                get_folder_cancelled(window);
        });
    // The get stays in this state until the folder is chosen or the question is cancelled.
    set_quarn_state(w, GET_NO_CHNG_DIR_ASK_FOLDER);
    return noErr;
}

OSStatus StartView(TransferWindow* w) {
    // Taken before the description is made, because the description and the choice of state both
    // read cur_name.
    take_first_item(w);
    set_command_description(w, Format1("Quarn could not view \"%1%\"", "View failure description; %1% = name",
                                       w->command.cur_name.name));
    // The text view needs kViewAsTextFlag without kViewThroughEditorFlag. With kViewMediaFlag set
    // as well, a name that is_media_file accepts is not shown as text. Everything else goes to
    // EDIT_START.
    const bool asText =
        (w->command.request.flags & kViewAsTextFlag) &&
        !(w->command.request.flags & kViewThroughEditorFlag) &&
        (!(w->command.request.flags & kViewMediaFlag) || !is_media_file(w->command.cur_name.name));
    set_quarn_state(w, asText ? VIEW_FILE_START : EDIT_START);
    return noErr;
}

bool StartsWithListCommand(const char* text) {
    if (strncasecmp(text, "LIST", 4) != 0 && strncasecmp(text, "NLST", 4) != 0)
        return false;
    // The four letters must be a whole word: "LIST -al" and "nlst" pass, "LISTING" does not.
    // Reading text[4] stays inside the string, because four matching characters mean the end comes
    // there at the earliest. The cast is needed since isspace is undefined for negative values.
    return text[4] == '\0' || std::isspace(static_cast<unsigned char>(text[4]));
}

OSStatus StartVerboseList(TransferWindow* w) {
    set_command_description(
        w, Localize("Quarn could not view the verbose file list", "Verbose list failure description"));
    std::string folder = w->location.work_dir;
    const std::string::size_type slash = folder.find_last_of('/');
    std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    // A path that ends in a slash leaves no last part, so "/" stands in for it: "/pub/docs" gives
    // "docs", and the root gives "/".
    if (name.empty())
        name = "/";
    const std::string title =
        Format2("%1% -- %2% file list", "Verbose file list window title; %1% = host, %2% = folder",
                w->connection.hostname, name);
    w->command.view_text_window = GetSessionInterface().OpenTextWindow(title);
    // The listing needs a window to go to. Without one the command ends here, before a state is
    // set.
    if (!w->command.view_text_window)
        return memFullErr;
    CodedFFname item;
    // An optional first item replaces the listing command. Remove takes it out of the list even
    // when it turns out not to be LIST or NLST, and the default below is then used.
    if (w->command.request.names && w->command.request.names->Remove(1, &item) &&
        StartsWithListCommand(item.name)) {
        std::memcpy(w->command.cur_name.name, item.name, sizeof w->command.cur_name.name);
    } else {
        // The -al option needs the preference as well as a Unix or Windows NT server. Windows NT
        // is looked for in the protocol object itself, which may be null, hence the test before
        // it.
        const bool dashAL =
            UnixListDashAL.Get() &&
            (GetServerType(w) == ServerType::Unix ||
             (w->connection.gftp && w->connection.gftp->server_type == ServerType::WindowsNT));
        // The whole field is cleared first, so that nothing of a longer earlier name remains
        // behind the short command.
        std::memset(w->command.cur_name.name, 0, sizeof w->command.cur_name.name);
        std::strcpy(w->command.cur_name.name, dashAL ? "LIST -al" : "LIST");
    }
    set_quarn_state(w, VIEW_GETTING_LIST);
    return noErr;
}

// Rename and move share the pair handling and differ only in their failure text and the state they
// go to.
OSStatus StartRename(TransferWindow* w, bool move) {
    if (take_rename_pair(w)) {
        set_command_description(w, rename_failure_description(w, move));
        set_quarn_state(w, move ? MOVING_FILE : RENAMING_FILE);
        return noErr;
    }
    // Nothing to rename: the command is done at once.
    w->command.saved_cmd = w->command.request.cmd;
    // command_done starts whatever it finds in request.cmd, so the field is cleared before the
    // call.
    w->command.request.cmd = 0;
    command_done(w, true);
    run_success_callback(w);
    return noErr;
}

OSStatus StartDelete(TransferWindow* w) {
    if (ItemCount(w) == 1)
        set_command_description(w, Format1("Quarn could not delete \"%1%\"",
                                           "Delete failure description; %1% = name", FirstItemName(w)));
    else
        set_command_description(w, Localize("Quarn could not delete the specified items",
                                            "Delete failure description for several items"));
    // Stack entry 0 is set before the state, as in the get, put, get info and server-to-server
    // starters.
    set_dir_stack_entry0(w);
    set_quarn_state(w, RDEL_START);
    return noErr;
}

OSStatus StartServerCommand(TransferWindow* w, bool search) {
    // do_command refuses these commands by the protocol of the location; this test goes by the
    // method the window is really using.
    if (w->connection.auth_code == SInt32(LegacyAuthMethod::SSH))
        return paramErr;
    CodedFFname item;
    if (w->command.request.names && w->command.request.names->Remove(1, &item))
        std::memcpy(w->command.cur_name.name, item.name, sizeof w->command.cur_name.name);
    // A search text is shown as typed, but a raw command goes through TranscriptMasked before it
    // enters the description, because a command such as PASS carries a password.
    if (search)
        set_command_description(w,
                                Format1("Quarn could not search for \"%1%\"",
                                        "Search failure description; %1% = text", w->command.cur_name.name));
    else
        set_command_description(w, Format1("Quarn could not send the command \"%1%\"",
                                           "Raw command failure description; %1% = command",
                                           TranscriptMasked(w->command.cur_name.name)));
    set_quarn_state(w, search ? SITE_INDEX_CMD : QUOTE_CMD);
    return noErr;
}

OSStatus StartEncryption(TransferWindow* w) {
    // The whole flag word is the switch for this command: any nonzero value means on.
    const bool on = w->command.request.flags != 0;
    if (on)
        set_command_description(
            w, Localize("Quarn could not enable encryption", "Encryption on failure description"));
    else
        set_command_description(
            w, Localize("Quarn could not disable encryption", "Encryption off failure description"));
    // A state is entered only when something has to change. Over SSH, or when the data connection
    // is already as asked, such as turning protection on while it is on, the command is cleared
    // and ended at once.
    if (w->connection.auth_code != SInt32(LegacyAuthMethod::SSH) && DataConnectionIsProtected(w) != on) {
        set_quarn_state(w, on ? ENABLING_ENCRYPTION : DISABLING_ENCRYPTION);
        return noErr;
    }
    w->command.request.cmd = 0;
    command_done(w, false);
    return noErr;
}

OSStatus StartGetInfo(TransferWindow* w) {
    if (ItemCount(w) == 1)
        set_command_description(w, Format1("Quarn could not get info for \"%1%\"",
                                           "Get info failure description; %1% = name", FirstItemName(w)));
    else
        set_command_description(w, Localize("Quarn could not get info for the specified items",
                                            "Get info failure description for several items"));
    set_dir_stack_entry0(w);
    // The three totals are the window's and outlive a command, so an earlier command's figures
    // must not be carried into this one.
    w->command.info_file_count = w->command.info_folder_count = w->command.info_byte_count = 0;
    try {
        // The list is made once for the window and then reused. It receives a copy, so taking
        // items from it leaves request.names whole, and a request without names gives an empty
        // list rather than an old one.
        if (!w->command.scratch_list)
            w->command.scratch_list = new CodedFFnameList;
        *w->command.scratch_list = w->command.request.names ? *w->command.request.names : CodedFFnameList();
    } catch (...) {
        const int32_t status = ErrorCodeFromCurrentException();
        command_failed(w, DomainError::MacOS(status), nullptr, false, false);
        command_done(w, false);
        // Any other value would make do_command_now call command_done once more.
        return noErr;
    }
    set_quarn_state(w, RINFO_START);
    return noErr;
}

OSStatus StartServerToServer(TransferWindow* w, bool source) {
    set_dir_stack_entry0(w);
    if (w->command.request.Mirrors())
        set_command_description(w, Localize("Quarn could not mirror between servers",
                                            "Server-to-server mirror failure description"));
    else
        set_command_description(w, Localize("Quarn could not transfer the specified items between servers",
                                            "Server-to-server failure description"));
    // The source of a mirror starts at once. Otherwise it goes to XFER_GET_SYNC_WAIT, and
    // xfer_resume_state must already say where it goes on from there, so it is set first.
    if (source) {
        if (w->command.request.Mirrors()) {
            set_quarn_state(w, XFER_GET_START);
        } else {
            w->partner.xfer_resume_state = XFER_GET_START;
            set_quarn_state(w, XFER_GET_SYNC_WAIT);
        }
    } else {
        // The destination neither invents unique names nor resumes, whatever the request asked
        // for, so both flags are cleared before the first state reads them.
        w->command.request.SetFlag(kUniqueNameUploadFlag, false);
        w->command.request.SetFlag(kResumeUploadFlag, false);
        set_quarn_state(w, w->command.request.Mirrors() ? XFER_PUT_GET_LIST : XFER_PUT_WAITING);
    }
    return noErr;
}

// Command 7: the local items (files and whole folders) go into the working folder; a mirror brings
// the working folder up to date with the local folder.
OSStatus StartPut(TransferWindow* w) {
    const Size refs = w->command.request.files ? GetHandleSize(w->command.request.files) : 0;
    // The handle's size is in bytes and one reference takes 80, so anything below that holds no
    // whole item.
    if (refs < Size(sizeof(FSRef)))
        return paramErr;
    short text_format = 0, binary_format = 0;
    DecodeUploadFormats(w, &text_format, &binary_format);
    // The uploader is made at the window's first upload and kept for later ones; begin_upload_list
    // gives it each new set of items.
    if (!w->progress.uploader)
        w->progress.uploader = new Uploader;
    // The list must be begun while request.files still exists, and before the mirror branch below
    // asks the uploader for its first entry.
    w->progress.uploader->begin_upload_list(w->command.request.files, text_format, binary_format,
                                            ServerSupportsMacBinary(w), GetServerType(w) == ServerType(9),
                                            w->command.request.UsesStou(), sftp_text_eol_style(w),
                                            short(GetServerType(w)));
    const bool resume = w->command.request.ResumesUpload();
    if (!w->command.request.Mirrors()) {
        if (refs >= Size(2 * sizeof(FSRef))) {
            set_command_description(w, resume
                                           ? Localize("Quarn could not resume uploading the specified items",
                                                      "Resume upload failure description for several items")
                                           : Localize("Quarn could not put the specified items",
                                                      "Put failure description for several items"));
        } else {
            // A name that cannot be read costs only the description: the default set by
            // clear_command_description stands and the upload goes on.
            try {
                FSRef file;
                std::memcpy(&file, *w->command.request.files, sizeof file);
                const std::string name = Utilities::FileRef(file, false).GetName();
                set_command_description(w, resume ? Format1("Quarn could not resume uploading \"%1%\"",
                                                            "Resume upload failure description; %1% = name",
                                                            name)
                                                  : Format1("Quarn could not put \"%1%\"",
                                                            "Put failure description; %1% = name", name));
            } catch (...) {
                LogCurrentException();
            }
        }
    } else {
        // The mirror's local folder itself stands for the working folder: its entry is taken here.
        char entering = 0, binary = 0, macbinary = 0, option = char(w->command.request.UsesStou());
        FSRef file;
        // The former value is remembered and put back after the call, rather than zero, so that a
        // setting made by a caller further out survives.
        const UInt8 polling = w->polling;
        w->polling = 1;
        const short first = w->progress.uploader->next_upload_item(&w->command.cur_name, &entering, &binary,
                                                                   &macbinary, &option, &file);
        w->polling = polling;
        // Any other result is returned as the command's status, which makes do_command_now end the
        // command.
        if (first != 0 && first != 1)
            return first;
        w->command.binary_xfer = UInt8(binary);
        w->command.macbin_xfer = UInt8(macbinary);
        // option went in as the request's own choice of unique names and was passed by address, so
        // the flag now follows what the uploader left there.
        w->command.request.SetFlag(kUniqueNameUploadFlag, option != 0);
        set_command_description(w, Format1("Quarn could not mirror the local folder \"%1%\" to the server",
                                           "Mirror upload failure description; %1% = name",
                                           w->command.cur_name.name));
    }
    // What the put was given, for the status its end shows: one folder by its name.
    std::string putFolder;
    // refs is at least 80 here, so less than 160 means exactly one item. For a file, for several
    // items or after a failed lookup putFolder stays empty.
    if (refs < Size(2 * sizeof(FSRef))) {
        try {
            FSRef item;
            std::memcpy(&item, *w->command.request.files, sizeof item);
            const Utilities::FileRef ref(item, false);
            if (!ref.IsFile())
                putFolder = ref.GetName();
        } catch (...) {
            LogCurrentException();
        }
    }
    // Disposed only after the descriptions and putFolder have read it. The null pointer keeps
    // KeepRequest from disposing the same handle again at the next request.
    DisposeHandle(w->command.request.files);
    w->command.request.files = nullptr;
    set_dir_stack_entry0(w);
    if (w->command.request.names)
        w->command.request.names->Clear();
    // A new batch: nothing of an earlier command's counts is this one's.
    if (w->command.is_preflight && w->progress.status_ui)
        w->progress.status_ui->BeginPreparing();
    // The handle is gone by now, so the count comes from the size taken at the start: 240 bytes
    // give 3 items.
    if (w->progress.status_ui)
        w->progress.status_ui->SafeSetCommandItems(putFolder, SInt64(refs / Size(sizeof(FSRef))));
    // Depth and transfer record of an earlier transfer are dropped before the first state of this
    // one is set.
    w->location.missing_local_depth = 0;
    if (w->mAnnex)
        w->mAnnex->mCurTransferSpec.reset();
    PutSteps::ForgetHandedOver(w);
    set_quarn_state(w, w->command.request.Mirrors() ? RPUT_GET_LIST : RPUT_START);
    return noErr;
}

// Command 8: one local file under the remote name of item 1.
OSStatus StartPutOne(TransferWindow* w) {
    // Exactly one reference is required, where StartPut takes any number, because there is a
    // single remote name to store it under.
    if (!w->command.request.files || GetHandleSize(w->command.request.files) != Size(sizeof(FSRef)) ||
        ItemCount(w) < 1)
        return paramErr;
    FSRef file;
    // Copied out of the handle, since the handle is disposed next and the rest of the function
    // works on file.
    std::memcpy(&file, *w->command.request.files, sizeof file);
    // The command's own copy of its item, which it has taken.
    DisposeHandle(w->command.request.files);
    w->command.request.files = nullptr;
    short text_format = 0, binary_format = 0;
    DecodeUploadFormats(w, &text_format, &binary_format);
    const bool resume = w->command.request.ResumesUpload();
    // Fills cur_name with the remote name, which the check below and the upload itself use; the
    // description shows the local file's name instead.
    take_first_item(w);
    // A line end in the remote name would end an FTP command early, and no server's name has one;
    // a typed name's "/" (or "\" where it separates folders too) would put the file in another
    // folder.
    if (!NameIsSendable(w->command.cur_name.name,
                        w->command.request.flags & kTypedNamesFlag ? NameUse::kTypedName : NameUse::kPath,
                        GetServerType(w)))
        return kNameHoldsLineBreakErr;
    try {
        const std::string name = Utilities::FileRef(file, false).GetName();
        set_command_description(
            w, resume ? Format1("Quarn could not resume uploading \"%1%\"",
                                "Resume upload failure description; %1% = name", name)
                      : Format1("Quarn could not put \"%1%\"", "Put failure description; %1% = name", name));
    } catch (...) {
        LogCurrentException();
    }
    // The binary format is the starting point, and the text format replaces it only when the
    // file's type conforms to text. A failed type lookup therefore sends the file as binary.
    short format = binary_format;
    try {
        if (AbstractType::ForFile(Utilities::FileRef(file, false), kDataType).ConformsTo(*kTextType))
            format = text_format;
    } catch (...) {
        LogCurrentException();
    }
    // An error here ends the command before the window's upload fields are touched below.
    if (const OSErr prepared = setup_single_upload(w, format, &file))
        return prepared;
    FSCatalogInfo info{};
    // A modification date that cannot be read is no reason to fail; ldate then keeps the value it
    // has.
    if (FSGetCatalogInfo(&file, kFSCatInfoContentMod, &info, nullptr, nullptr, nullptr) == noErr)
        w->command.cur_name.ldate = UTCDateTimeToMacSeconds(info.contentModDate);
    // Stored only after setup_single_upload has had file by address, so both fields name the
    // reference as that call left it.
    w->command.put_file = file;
    w->progress.upload_local_item = file;
    // Offsets and retry marks start from zero for a resumed upload too, so that an earlier
    // upload's high water mark is not taken for this one's. The wish to resume stays in the
    // request's flags.
    w->progress.restart_offset = 0;
    w->progress.upload_bytes_sent = 0;
    w->retry.ftp_store_high_water_mark = 0;
    w->retry.retrying_upload = 0;
    w->retry.resume_on_retry = 0;
    // MacBinary needs both a binary transfer and a server that supports it; when either is missing
    // it is switched off.
    if (!w->command.binary_xfer || !ServerSupportsMacBinary(w))
        w->command.macbin_xfer = 0;
    set_quarn_state(w, PUT_SETTING_UP);
    return noErr;
}

// Command 14: the download recorded for the partial file of the local items goes on; the record
// is the window's from here, so that no other window takes it.
OSStatus StartResumeGet(TransferWindow* w) {
    // More than one reference is accepted, but only the first is used.
    if (!w->command.request.files || GetHandleSize(w->command.request.files) < Size(sizeof(FSRef)))
        return paramErr;
    FSRef file;
    std::memcpy(&file, *w->command.request.files, sizeof file);
    RestartInfo* record = FindRestartInfo(&file);
    // A file without a record has nothing to go on from, and a record already in progress belongs
    // to a download that is running.
    if (!record || record->in_progress)
        return paramErr;
    CodedFFname first;
    if (w->command.request.names && w->command.request.names->Get(1, &first))
        set_command_description(w, Format1("Quarn could not resume getting \"%1%\"",
                                           "Resume get failure description; %1% = name", first.name));
    // The record is claimed only after the checks above, so a refused command leaves it free.
    record->in_progress = 1;
    record->window_serial = w->serial;
    // Called once both fields are set, so that whatever reads the records on this call sees the
    // complete claim.
    ResumeRecordsChanged();
    set_quarn_state(w, RESTART_START);
    return noErr;
}

// An unknown code gives paramErr, and so do the starters whose request lacks what they need; in
// these cases no state has been set. A case that names its item in the description takes the item
// first, because the text is built from cur_name.
OSStatus StartCommand(TransferWindow* w) {
    switch (w->command.request.cmd) {
    // A refresh sets no description of its own, so a failure shows the default one.
    case CMD_REFRESH:
        set_quarn_state(w, GETTING_WD);
        return noErr;
    case CMD_PARENT:
        set_command_description(
            w, Localize("Quarn could not open the parent folder", "Parent failure description"));
        set_quarn_state(w, CHANGING_DIR_UP);
        return noErr;
    case CMD_OPEN_FOLDER:
        take_first_item(w);
        set_command_description(w, Format1("Quarn could not open the folder \"%1%\"",
                                           "Open folder failure description; %1% = name",
                                           w->command.cur_name.name));
        // An empty name means the folder the window is already in: there is nothing to change to,
        // and only the working folder is asked for again.
        set_quarn_state(w, w->command.cur_name.name[0] ? CHANGING_DIR : GETTING_WD);
        return noErr;
    case CMD_OPEN_OR_GET:
        take_first_item(w);
        set_command_description(w, Format1("Quarn could not open or get \"%1%\"",
                                           "Open or get failure description; %1% = name",
                                           w->command.cur_name.name));
        set_quarn_state(w, w->command.cur_name.name[0] ? GET_CHGING_DIR : GETTING_WD);
        return noErr;
    case CMD_GET:
        return StartGet(w);
    case CMD_VIEW:
        return StartView(w);
    case CMD_VERBOSE_LIST:
        return StartVerboseList(w);
    case CMD_RENAME:
        return StartRename(w, false);
    case CMD_MOVE:
        return StartRename(w, true);
    case CMD_DELETE:
        return StartDelete(w);
    case CMD_MAKE_FOLDER:
        take_first_item(w);
        set_command_description(w, Format1("Quarn could not create the new folder \"%1%\"",
                                           "Make folder failure description; %1% = name",
                                           w->command.cur_name.name));
        set_quarn_state(w, MAKING_DIR);
        return noErr;
    case CMD_QUOTE:
        return StartServerCommand(w, false);
    case CMD_SEARCH:
        return StartServerCommand(w, true);
    case CMD_EDIT:
        take_first_item(w);
        set_command_description(w, Format1("Quarn could not edit \"%1%\"",
                                           "Edit failure description; %1% = name", w->command.cur_name.name));
        set_quarn_state(w, EDIT_START);
        return noErr;
    case CMD_ENCRYPTION:
        return StartEncryption(w);
    case CMD_GET_INFO:
        return StartGetInfo(w);
    case CMD_XFER_SOURCE:
        return StartServerToServer(w, true);
    case CMD_XFER_DESTINATION:
        return StartServerToServer(w, false);
    case CMD_SET_PERMISSIONS:
        take_first_item(w);
        set_command_description(w, Format1("Quarn could not set permissions for \"%1%\"",
                                           "Set permissions failure description; %1% = name",
                                           w->command.cur_name.name));
        set_quarn_state(w, SETTING_PERMS);
        return noErr;
    case CMD_PUT_ONE:
        return StartPutOne(w);
    case CMD_RESUME_GET:
        return StartResumeGet(w);
    case CMD_PUT:
        return StartPut(w);
    default:
        return paramErr;
    }
}

} // namespace

void report_download_folder_missing(TransferWindow* w) {
    const std::string text =
        Localize("Error: Your download folder could not be found. You can set a new download folder in the "
                 "Download pane of the Quarn Preferences.",
                 "Download folder not found error message");
    RunCommandWithPolling(w, 0, text.substr(0, 4095).c_str());
}

// failure_action describes the command as a whole and command_action the step being done. Both
// start with the same text, and set_state_description may later change the second alone.
void set_command_description(TransferWindow* w, const std::string& text) {
    w->command_action = UserAction(text);
    w->failure_action = w->command_action;
}

void clear_command_description(TransferWindow* w) {
    w->failure_action = DefaultUserAction();
    w->command_action = w->failure_action;
}

// failure_action is left alone, so it goes on naming the whole command while a single step has its
// own text.
void set_state_description(TransferWindow* w, const std::string& text) {
    w->command_action = UserAction(text);
}

// Returns false when there is no list or nothing is left in it. The item is removed, so the next
// call takes the one after it: from a, b the first call gives a and the second b.
bool take_first_item(TransferWindow* w) {
    return w->command.request.names && w->command.request.names->Remove(1, &w->command.cur_name);
}

// The names are read as pairs of old and new, and a pair whose two paths are equal is dropped.
// From a, a, b, c the first pair is skipped and the call returns true with b in cur_name and c in
// new_name. A single name left over stays in the list and gives false.
bool take_rename_pair(TransferWindow* w) {
    while (ItemCount(w) >= 2) {
        take_first_item(w);
        CodedFFname target;
        w->command.request.names->Remove(1, &target);
        std::memcpy(w->command.new_name, target.name, sizeof w->command.new_name);
        if (!RemotePathsEqual(w, w->command.cur_name.name, w->command.new_name))
            return true;
    }
    return false;
}

// Reads cur_name and new_name, so it must be called after take_rename_pair has filled them.
std::string rename_failure_description(const TransferWindow* w, bool move) {
    return move ? Format2("Quarn could not move \"%1%\" to \"%2%\"",
                          "Move failure description; %1% = old name, %2% = new path",
                          w->command.cur_name.name, w->command.new_name)
                : Format2("Quarn could not rename \"%1%\" to \"%2%\"",
                          "Rename failure description; %1% = old name, %2% = new name",
                          w->command.cur_name.name, w->command.new_name);
}

// StartGet fills command.local_folder before it calls this. Depths, the undecoded mark and the
// current transfer record are reset here so that the first state does not meet those of an earlier
// transfer.
void start_recursive_get(TransferWindow* w) {
    set_dir_stack_entry0(w);
    w->location.local_depth = 0;
    w->location.missing_local_depth = 0;
    w->progress.restart_undecoded = false;
    if (w->mAnnex)
        w->mAnnex->mCurTransferSpec.reset();
    set_quarn_state(w, RGET_START);
}

OSStatus do_command_now(TransferWindow* w) {
    OSStatus result = noErr;
    try {
        // These resets must come before StartCommand: the cleared description stands for starters
        // that set none, and StartGet and StartPut read is_preflight.
        w->location.dir_stack_base = 0;
        clear_command_description(w);
        if (w->mAnnex)
            w->mAnnex->preflight = TransferPreflight();
        forget_stray_doubts(w);
        w->command.is_preflight = DisplayOverallProgress.Get();
        w->command.did_preflight = false;
        // Has to run before StartCommand, which chooses the starter by request.cmd.
        TurnGetIntoEdit(w);
        result = StartCommand(w);
    } catch (...) {
        result = ErrorCodeFromCurrentException();
    }
    // From here to the return errors go to the window's own handler, which covers the call of
    // command_done below.
    ScopedErrorHandler handler(w->error_handler);
    // The code is saved before it is cleared, and it is cleared before command_done, which would
    // otherwise find the failed command waiting and start it again.
    w->command.saved_cmd = w->command.request.cmd;
    w->command.request.cmd = 0;
    // After a failed start no state is set to carry the window on, so command_done has to bring it
    // back to rest. After a good start that is left to the state machine.
    if (result != noErr)
        command_done(w, false);
    return result;
}
