// A part of the transfer-window record, one of its members (TransferWindow.h); a function that
// works on this part alone takes it by reference.
#pragma once

#include <deque>
#include <string>

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"
#include "Protocols/CodedFFname.h"
#include "Utilities/DomainError.h"

class Downloader;
class TransferSpec;
class TransferStatusUI;
class Uploader;

// A walk's file that the connection took whole (GFTP::ftp_store_hand_over), its end to tell in the
// order handed over: what that end shows and records, as taken when it was handed over.
struct HandedOverUpload {
    CodedFFname name;
    SInt64 restart_offset = 0;
    SInt64 bytes_sent = 0;
    SInt64 approx_size = 0;
    short format = 0;
    bool show_in_list = false; // a file of the window's folder
    bool delete_local = false; // a temporary copy, deleted once the file is up
    FSRef local_item = {};
    boost::shared_ptr<void> uploaded; // its entry of the window's uploaded items
    // The walk's item and the server's folder it goes into, for sending it again when its
    // connection is lost before its end (no item: only the folder is gone back to).
    boost::shared_ptr<TransferSpec> spec;
    std::string folder;
};

// A resumed upload that its check refused (the server's copy is not the start of the file): what
// the person is asked about again, without Resume, once the refusal is told.
struct RefusedResume {
    FSRef file = {};         // the local file
    std::string remote_name; // its name on the server, in the folder the window lists
    UInt64 flags = 0;        // the command's upload flags
};

// The transfer's progress: the coders and the status display, and the byte counts and clocks of
// the file in flight. Written by the get and put states and the coders' callers.
struct ProgressPart {
    TransferStatusUI* status_ui = nullptr;
    Downloader* downloader = nullptr;
    Uploader* uploader = nullptr;
    SInt32 last_decode_result = 0;     // the Downloader's answer to the last block; 0 or an error
    UInt32 idle_tick = 0;              // the state machine last entered IDLE
    UInt32 idle_user_tick = 0;         // ... from any state but TICKLING
    UInt32 list_start_tick = 0;        // a recursive command's listing state was last entered
    UInt32 listing_progress_ticks = 0; // a listing line last arrived
    bool restart_undecoded = false;    // the file starts again without decoding (its format was bad)
    FSRef upload_local_item = {};      // the local item being uploaded
    // Set while the refusal of a resumed upload is told (RefusedResume).
    boost::optional<RefusedResume> refused_resume;
    SInt64 restart_offset = 0;         // bytes of the file already on the server
    SInt64 upload_bytes_sent = 0;      // bytes of the file handed to the connection
    SInt64 upload_bytes_in_flight = 0; // last seen count handed over and not yet confirmed
    UInt32 upload_progress_ticks = 0;  // the bytes in flight last changed
    UInt32 stall_tick = 0;             // data last arrived for the running retrieve
    SInt64 download_bytes = 0;         // what the running retrieve has received of the file
    UInt32 transfer_start_tick = 0;    // the periodic resume-record save of a download is timed from it
    // An upload walk's files handed over whose ends are still to tell, and whether the status of the
    // file being set up waits for its end (it may be handed over).
    std::deque<HandedOverUpload> handed_over;
    bool upload_status_deferred = false;
    // The first of them that failed, which ends the walk once the others have had their ends; and
    // the walk's end, waiting for theirs.
    boost::shared_ptr<HandedOverUpload> handed_over_failed;
    DomainError handed_over_error;
    std::string handed_over_text; // the server's words for it
    bool handed_over_failed_in_setup = false;
    bool walk_over_pending = false;
    // The files handed over whose connection was lost before their ends, to send again one at a
    // time, in walk order, on the next connection (the file the walk was on last among them), with
    // the error that lost them; once that has happened in a walk, no file is handed over in it.
    std::deque<HandedOverUpload> redo;
    DomainError redo_error;
    bool redoing = false;
    bool hand_over_stopped = false;
    // The file being sent again goes into the window's listing (1) or not (0); -1: not one of them.
    int redo_show_in_list = -1;
};
