// The transfer-window records: one plain record per remote-folder window, holding the whole
// session of that window (the state machine's state, the connection, the folders, the listing,
// the protocol object, the coders, the progress display, the running command and the retry data).
// The session engine reads and writes the fields directly; the window only shows them.
//
// The records live in one table of 256, allocated once at start-up and never freed. A record is
// free while it has no window; it is reset (destroyed and constructed again in place) when it is
// taken for a new window and when its window closes. Every construction gives it the next serial
// number of the process (the first is 1; none is given twice; 0 names no record), so anything that
// names a window from outside (a protocol object's callbacks, a timer, a queued command, a prompt)
// holds its serial, and finds nothing once the window has gone.
//
// Text fields are fixed-size, NUL-terminated bytes in the server's encoding. Ticks are TickCount's
// (1/60 s, 32 bits, wrapping: compare them with TicksBetween). Construction sets every field; the
// fields that the engine writes before it reads them start zero too. Neither construction nor
// destruction touches the annex, the protocol object or the other owned objects: closing the
// window releases those first.
//
// Main thread only: the table, the records, the annexes and the current-window slot.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "Application/Items/TransferMode.h"
#include "Application/Status/TransferPreflight.h"
#include "Application/Status/TransferSpec.h"
#include "Application/TransferWindows/FolderHistory.h"
#include "Application/TransferWindows/RemotePaths.h"
#include "Application/TransferWindows/SleepPrevention.h"
#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"
#include "Protocols/CodedFFname.h"
#include "Utilities/ApplicationRef.h"
#include "Utilities/DomainError.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/LegacyAuthMethod.h"
#include "Utilities/ServerTypes.h"
#include "Utilities/TextWindow.h"
#include "Utilities/UserAction.h"

namespace Platform {
class LocalMessagePort;
}

class CodedFFnameList;
class Downloader;
class GFTP;
class TransferStatusUI;
class TransferWindowControllerBase;
class TransferWindowError;
class Uploader;
struct TransferWindow;

constexpr int kTransferWindowCount = 256;

// A cached summary of a window's selection (kinds are CodedFFname codes: 1 folder, 3 file, 4
// alias; any other code is neither a folder nor a file).
struct TransferWindowSelectionState {
    bool valid = false; // the summary was computed
    bool has_folder = false;
    bool has_file = false;
    bool has_alias = false;
    bool has_non_folder = false;
    bool has_non_file = false;
    bool no_folder = false; // true for an empty selection
    bool no_file = false;   // true for an empty selection
    bool non_empty = false;
    bool several = false; // at least two rows
};

// A command that waits for its busy window. The runner carries the command's arguments and is
// called with the window and the progress slot prepared for the command.
struct QueuedCommand {
    boost::function<void(TransferWindow*, SInt32 operation_serial)> runner;
    SInt32 operation_serial = 0;
};

// The members of a window that need construction and destruction of their own. Made when the
// record is given a window; destroyed, in the reverse order of the members below (the controller
// last), when the window closes.
struct TransferWindowAnnex {
    explicit TransferWindowAnnex(std::unique_ptr<TransferWindowControllerBase> controller);
    ~TransferWindowAnnex();
    TransferWindowAnnex(const TransferWindowAnnex&) = delete;
    TransferWindowAnnex& operator=(const TransferWindowAnnex&) = delete;

    std::unique_ptr<TransferWindowControllerBase> controller;
    FolderHistory back_history;
    TransferPreflight preflight;
    boost::shared_ptr<TransferSpec> mCurTransferSpec; // the item being transferred
    // The running command's completion callbacks, each run at most once (CommandEnd.h).
    boost::function<void(TransferWindow*)> mSuccessCallback;
    boost::function<void(TransferWindow*)> mFailureCallback;
    std::vector<FSRef> mDownloadedFiles;                 // local files the running command downloaded
    std::vector<boost::shared_ptr<void>> mUploadedItems; // remote items the running command wrote
    std::deque<QueuedCommand> command_queue;             // first in, first out
    boost::optional<QueuedCommand> current_queued_command;
    boost::optional<Utilities::ApplicationRef> mOpenWithApplication; // opens what the command downloads
};

struct DirStackEntry {
    Handle path = nullptr;
    CodedFFnameList* list = nullptr;
};

// The answer of the last prompt, for the engine.
struct PromptAnswer {
    DomainError error;
    struct {
        bool present = false;
        char text[100] = {};
    } response;
};

// The connection: the server, the login and what was learnt of the server. Written where a window
// is chosen for a location (TransferWindowChoice.cpp, ConnectionSetUp.cpp) and by the connecting
// states (ConnectingStates.cpp).
struct ConnectionPart {
    char hostname[200] = {};
    UInt16 port = 21;
    char user[100] = {};
    char password[100] = {};
    SInt32 auth_code = SInt32(LegacyAuthMethod::None); // a stored LegacyAuthMethod, paired with encrypt
    UInt8 encrypt = 0;
    UInt8 validate_certs = 0; // the certificate check of TLS connections
    // The server-messages window ("<host> messages") that the FTP reply reader opens; released when
    // the user closes it.
    boost::optional<Utilities::TextWindowRef> messages_window;
    GFTP* gftp = nullptr; // the protocol object, owned
    UInt8 info_valid = 0; // the server's type and login folder were read on this connection
    SInt32 port_retries = 0;
    SInt32 pasv_retries = 0;
    bool data_protected = false; // the server facts, cached for when there is no protocol object
    ServerType server_type = ServerType::Unclassified;
    bool macbinary_ok = false;
    bool full_paths = false;
    bool slash_paths = false;
    bool ssh_password_sent = false; // the stored password went to ssh once on this connection
    std::string
        accepted_host_key_fingerprint; // the changed host key the user accepted, for the next question
};

// The location: the folders of the connection, the listing shown and what is selected in it, and
// the folder stack of the recursive walks (FolderWalk.h). Written by the listing and folder-change
// states and the walks.
struct LocationPart {
    char goto_path[kRemotePathSize] = {}; // folder to open after connecting
    char home_dir[kRemotePathSize] = {};  // the folder the server reported right after login
    char work_dir[kRemotePathSize] = {};
    char list_dir[kRemotePathSize] = {}; // the folder whose listing the window shows
    CodedFFnameList* file_list = nullptr;
    UInt64 listing_date = 0;
    DirStackEntry dir_stack[64];
    SInt16 dir_stack_top = 0;
    SInt16 dir_stack_base = 0;
    UInt8 work_dir_valid = 0;
    UInt8 file_list_valid = 0;
    UInt8 file_list_was_valid = 0;
    SInt32 local_depth = 0;         // walk levels entered whose local folder is the walk's
    SInt32 missing_local_depth = 0; // a mirror's counting pass: levels below a folder missing locally
    UInt8 listing_done = 0;         // a listing succeeded on this connection
    bool upload_done_here = false;  // an upload completed since the last change of folder
    bool webview_cache_on = false;
    bool webview_cache_valid = false;
    bool webview_cache_value = false;
    TransferWindowSelectionState selection;
};

// The running command: what was asked (CommandStart.cpp copies a CommandRequest in), its items
// and its options, and what Get Info counted. Written by the command entry and its states.
struct CommandPart {
    CodedFFname cur_name; // the item the running command works on
    CodedFFnameList* namelist = nullptr;
    CodedFFnameList* scratch_list = nullptr;
    boost::optional<Utilities::TextWindowRef> view_text_window;
    char local_path[kRemotePathSize] = {};
    char new_name[kRemotePathSize] = {}; // the target name or path of a rename or move
    UInt8 binary_xfer = 0;
    UInt8 macbin_xfer = 0;
    // The running command's options, copied from its flag word (CommandArguments.h).
    UInt8 destructive = 0;     // a mirror download deletes local strays
    UInt8 download_decode = 0; // the download is decoded by its format
    UInt8 mirror_xfer = 0;
    UInt8 double_click_dnld = 0; // the items were opened from the listing
    UInt8 get_dnld = 0;          // the items come from the Get command
    UInt8 use_stou = 0;          // uploads are stored under unique names
    UInt8 delete_strays = 0;     // a mirror upload deletes remote strays
    UInt8 delete_local = 0;      // uploaded local items are temporary copies
    UInt8 up_after = 0;          // the upload ends in the parent folder
    UInt8 resume_upload = 0;
    UInt8 quit_after = 0;
    Handle xfer_text = nullptr;
    FSRef local_folder = {};
    SInt32 cur_cmd = 0;            // the command waiting to be started, 0 none
    SInt32 saved_cmd = 0;          // the command started last (do_command_now moves cur_cmd here)
    void* ae_suspension = nullptr; // the SuspendedAppleEvent (CommandEnd.h) the running command answers
    Handle put_refs = nullptr;     // the running command's local items, 80-byte FSRefs
    UInt64 cmd_flags = 0;
    SInt64 info_file_count = 0;   // get info: files counted
    SInt64 info_folder_count = 0; // get info: folders counted
    SInt64 info_byte_count = 0;   // get info: the listed sizes of the files counted
    FSRef put_file = {};          // the local file of a single-file upload
    std::string view_pending;     // what the last block of a viewed file held back (a CR, a cut character)
    UInt32 cmd_start_tick = 0;    // the running command began; automatic retry counts from it
    bool did_preflight = false;
    bool is_preflight = false;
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
    SInt64 restart_offset = 0;         // bytes of the file already on the server
    SInt64 upload_bytes_sent = 0;      // bytes of the file handed to the connection
    SInt64 upload_bytes_in_flight = 0; // last seen count handed over and not yet confirmed
    UInt32 upload_progress_ticks = 0;  // the bytes in flight last changed
    UInt32 stall_tick = 0;             // data last arrived for the running retrieve
    SInt64 download_bytes = 0;         // what the running retrieve has received of the file
    UInt32 transfer_start_tick = 0;    // the periodic resume-record save of a download is timed from it
};

// The automatic retry: the series under way and where it goes back to (RetryStates.h;
// retry_initialize resets it).
struct RetryPart {
    SInt64 ftp_store_high_water_mark = 0; // most bytes ever sent of the file in this command
    UInt8 retrying_upload = 0;            // the current attempt is an automatic retry
    UInt8 resume_on_retry = 0;            // the retry may go on from the server's bytes
    UInt32 stall_count = 0;
    bool resume_after_retry = false; // the retried retrieve goes on from the partial file's record
    FSRef retry_local_file = {};     // that partial file
    SInt32 retry_resume_state = 0;   // the retrieving state to go on in once it is open again
    bool retry_active = false;       // a series of automatic retries is under way
    SInt32 retry_count = 0;
    SInt32 stall_periods = 0;
    SInt32 retry_reconnect_count = 0;
    DomainError retry_error;
    char retry_reply[4096] = {};
    UserAction retry_failure_action = DefaultUserAction();
    UserAction retry_command_action = DefaultUserAction();
    char retry_work_dir[kRemotePathSize] = {};
    SInt32 retry_state = 0;
    SInt32 retry_failed_state = 0; // the state whose failure started the latest retry
    bool retry_work_dir_valid = false;
    UInt32 retry_first_tick = 0;  // the series' first counted failure
    UInt32 reconnect_tick = 0;    // a retry's new connection may be made
    UInt32 tickle_start_tick = 0; // a retry's keep-alive was first sent
    SInt64 bytes_high_water = 0;  // most bytes of the file a download attempt of this series reached
};

// The partner window of a copy between two servers (ServerToServerStates.cpp): set on both sides
// by the command that links them, cleared on both by the end of either command.
struct PartnerPart {
    TransferWindow* xfer_partner = nullptr;
    SInt16 xfer_resume_state = 0; // the source: its state once the partner is found waiting
    UInt16 pasv_port = 0;         // the passive port the source's server opened (host order)
    UInt32 pasv_address = 0;      // and its address, as the source's window checked it
    SInt32 relay_length = 0;      // the destination: bytes in the block handed over
    UInt8 relay_last = 0;         // ... which ends the file
    UInt8 relay_pending_cr = 0;   // a CR held back between two converted blocks
    UInt8 relay_continues = 0;    // the source: its retrieve goes on with a direct one under way
    UInt8 xfer_retrieve_sent = 0; // the source: the direct retrieve's command has gone out
    UInt8 direct_stored = 0;      // the destination: the direct store is done, its date being set
    TransferWindow* source_window = nullptr;
};

// The record of one window: its own fields, and its parts, each written by the story that owns it.
// The power registration fields (power_notify_port, power_root_port, power_notifier, deny_sleep)
// come from PowerNotificationFields.
struct TransferWindow : PowerNotificationFields,
                        ConnectionPart,
                        LocationPart,
                        CommandPart,
                        ProgressPart,
                        RetryPart,
                        PartnerPart {
    TransferWindow();
    ~TransferWindow();
    TransferWindow(const TransferWindow&) = delete;
    TransferWindow& operator=(const TransferWindow&) = delete;

    std::shared_ptr<Platform::LocalMessagePort> wake_port; // the record's own wake-up port
    TransferWindowAnnex* mAnnex = nullptr;                 // null while the record has no window
    SInt16 quarn_state = 0;                                // QuarnState
    SInt16 last_state = 0;
    UInt8 in_use = 0;  // from being given a window until it is closed
    UInt8 polling = 0; // the state machine is running on this record
    PromptAnswer ui_param;
    SInt32 poll_again = 0; // set before each poll; still set after it, the record is polled again
    bool prompt_answered = false;
    DomainError last_error;
    TransferMode download_mode;
    OSType upload_format;
    bool cursor_owned = false; // the pointer is inside the window
    UserAction failure_action;
    UserAction command_action;
    ErrorHandler error_handler;
    UInt32 serial;
    bool poll_pending = false; // a poll was asked for while polling
};

// Allocates and constructs the 256 records and only then publishes the table; a construction that
// throws destroys the records built so far and passes the exception on. Called once, by the
// program's entry; another call is an assertion failure.
void AllocateTransferWindows();
// The first of the 256 records, or null before AllocateTransferWindows.
TransferWindow* GetTransferWindowTable();
// Destroys the record and constructs it again in place: a new serial and wake-up port, no annex.
// The caller has released what the record owned.
void ResetTransferWindow(TransferWindow* w);

// The look-ups: null (false) for serial 0, a pid of 0 or less, or a stale serial.
TransferWindow* TransferWindowFromSerial(UInt32 serial);
// The first record with a serial whose protocol object runs that process.
TransferWindow* TransferWindowForSSHProcess(SInt32 pid);
// Whether the pointer is one of the table's records and that record has a serial.
bool IsValidTransferWindow(const TransferWindow* w);
// Calls the predicate on each record with a serial, in table order, until one answers true.
bool FindTransferWindow(const std::function<bool(TransferWindow*)>& predicate);
// Resets the data-connection logic of every record's protocol object.
void ResetDataConnectionStatistics();

// The record has an annex whose controller has a window.
bool TransferWindowHasWindow(const TransferWindow* w);
// Queued or running queued commands, or a state outside the connecting, listing and idle ones
// (NOT_CONNECTED_RECYCLING is busy).
bool TransferWindowIsBusy(const TransferWindow* w);

// The server facts: from the protocol object, cached in the record, or the cached value without
// one. CacheServerFacts refreshes all five caches from the protocol object, when there is one.
bool DataConnectionIsProtected(TransferWindow* w);
bool ServerSupportsMacBinary(TransferWindow* w);
bool ServerTakesFullPaths(TransferWindow* w);
bool ServerTakesSlashPaths(TransferWindow* w);
ServerType GetServerType(TransferWindow* w);
void CacheServerFacts(TransferWindow* w);

// Several records may answer one suspended Apple event: these let only the last one resume it.
void ForgetSharedAppleEventSuspension(TransferWindow* w);
bool AppleEventSuspensionIsShared(const TransferWindow* w);

// The record the engine works on, for code that has none at hand. Setting one while another is
// current, or asking while none is, is a logged assertion; the slot is set (answered) anyway.
TransferWindow* GetCurrentTransferWindow();
void SetCurrentTransferWindow(TransferWindow* w);

// The window's own exception reporter, which its error handler runs: a TransferWindowError (a
// failed command) is logged with its stack and, on a record with a window, handed to the failure
// routine; anything else is shown as the exception alert on the record's window (a modal alert
// when the window cannot take a sheet). Inside a catch block only; a failure to show the alert
// propagates.
void ReportTransferWindowException(TransferWindow* w);

// What shows a failed command on its window: the session engine's (InstallSessionEngine), which
// may disconnect the window. Without one a failed command is only logged.
typedef void (*TransferWindowFailureRoutine)(TransferWindow* w, const TransferWindowError& error);
void SetTransferWindowFailureRoutine(TransferWindowFailureRoutine routine);
