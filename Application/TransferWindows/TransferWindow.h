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
#include <vector>

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "Application/Items/TransferMode.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferPreflight.h"
#include "Application/Status/TransferSpec.h"
#include "Application/TransferWindows/CommandPart.h"
#include "Application/TransferWindows/ConnectionPart.h"
#include "Application/TransferWindows/FolderHistory.h"
#include "Application/TransferWindows/LocationPart.h"
#include "Application/TransferWindows/PartnerPart.h"
#include "Application/TransferWindows/ProgressPart.h"
#include "Application/TransferWindows/RemotePaths.h"
#include "Application/TransferWindows/RetryPart.h"
#include "Application/TransferWindows/SleepPrevention.h"
#include "Platform/FSRefList.h"
#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"
#include "Utilities/ApplicationRef.h"
#include "Utilities/DomainError.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/ErrorHandler.h"
#include "Utilities/ServerTypes.h"
#include "Utilities/UserAction.h"

namespace Platform {
class LocalMessagePort;
}

class TransferWindowControllerBase;
class TransferWindowError;
struct StrayDoubts;
struct TransferWindow;

constexpr int kTransferWindowCount = 256;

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
    boost::shared_ptr<TransferSpec> mCurTransferSpec;    // the item being transferred
    FSRefList mDownloadedFiles;                          // local files the running command downloaded
    std::vector<boost::shared_ptr<void>> mUploadedItems; // remote items the running command wrote
    std::deque<QueuedCommand> command_queue;             // first in, first out
    boost::optional<QueuedCommand> current_queued_command;
    std::shared_ptr<StrayDoubts> mStrayDoubts; // a mirror's strays that wait for the user (StrayDoubts.h)
};

// The answer of the last prompt, for the engine.
struct PromptAnswer {
    DomainError error;
    struct {
        bool present = false;
        char text[100] = {};
    } response;
};

// The record of one window: its own fields, and its parts as members (each in a header of its own,
// named for the part: w->progress.download_bytes), each written by the story that owns it; a
// helper that works on one part takes that part by reference. The parts that start non-zero sit at
// the two ends of the record with its own fields (the free records' zero pages take no memory).
struct TransferWindow {
    TransferWindow();
    ~TransferWindow();
    TransferWindow(const TransferWindow&) = delete;
    TransferWindow& operator=(const TransferWindow&) = delete;

    PowerNotificationFields power;
    ConnectionPart connection;
    LocationPart location;
    CommandPart command;
    ProgressPart progress;
    RetryPart retry;
    PartnerPart partner;

    std::shared_ptr<Platform::LocalMessagePort> wake_port; // the record's own wake-up port
    TransferWindowAnnex* mAnnex = nullptr;                 // null while the record has no window
    QuarnState quarn_state = NOT_CONNECTED;                // written only by store_quarn_state
    QuarnState last_state = NOT_CONNECTED;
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

// Allocates the table of the 256 records. Called once, by the program's entry; another call is an
// assertion failure. The records are constructed in table order as they are first needed, record
// i with serial i + 1 and the serials of later resets going on from 257, as if all had been
// constructed here: a free record that was never needed costs no memory. A construction that
// throws leaves that record and those after it unconstructed and passes the exception on.
void AllocateTransferWindows();
// The first of the 256 records, all of them constructed, or null before AllocateTransferWindows.
TransferWindow* GetTransferWindowTable();
// The records constructed so far, [table, table + *count), without constructing any: what the
// look-ups below and the choice of a record for a new window walk. Null before the allocation.
TransferWindow* ConstructedTransferWindows(int* count);
// Constructs the next record of the table and returns it; null when all are constructed or the
// table is not allocated.
TransferWindow* ConstructNextTransferWindow();
// Destroys the record and constructs it again in place: a new serial and wake-up port, no annex.
// The caller has released what the record owned.
void ResetTransferWindow(TransferWindow* w);

// The look-ups: null (false) for serial 0, a pid of 0 or less, or a stale serial. The serial of a
// record not yet constructed (1 to 256) constructs the records up to it and finds it.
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
