// A transfer window's bridge from its current TransferStatus to the three views of its status
// pane. The engine and the coders report progress only through it: each report goes to the
// status, an exception is logged and never passed on (progress reporting never interrupts the
// engine), and the object decides when the pane is redrawn. Its TxStatusTimerController redraws
// every 0.125 s while there is a rate, a time or a stall to show, once after a short delay when a
// redraw is held back, or not at all. The pane's texts change at most every 0.75 s while they stay
// the same or while the new one may wait; a text that may not wait is written at once.
//
// Every operation's status is filed under a transfer serial in one process-wide table, so that a
// command queued on a window finds the status slot prepared for it (PreallocateQueuedOperation,
// then BeginQueuedOperation when it starts).
//
// Main thread only: reports come from the engine's run-loop callbacks and the timer fires on the
// main loop. Ticks are TickCount's (Platform/MonotonicClock.h).
#pragma once

#include <map>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "Application/Status/TransferStatus.h"
#include "Application/Status/TransferStatusViews.h"
#include "Application/Status/TxStatusTimerController.h"
#include "Platform/MacTypes.h"
#include "Utilities/Pointers.h"

// A status or none, as the serial table holds it.
typedef boost::shared_ptr<TransferStatus> TransferStatusOptionalPtr;

class TransferStatusUI : public TimedRedrawTarget {
public:
    // Files a new status of that window in state 0 under a new serial, draws it, then sets the
    // state. The views are the window's; the timers run on the current loop.
    TransferStatusUI(short state, StatusTextFieldPtr statusText, StatusTextFieldPtr progressText,
                     StatusProgressBarPtr progressBar, SInt32 windowSerial);
    // Stops the timer first.
    ~TransferStatusUI();
    TransferStatusUI(const TransferStatusUI&) = delete;
    TransferStatusUI& operator=(const TransferStatusUI&) = delete;

    // A redraw, for callers outside.
    void UpdateStatus() { UpdateDisplay(); }

    // The reports. None throws.
    void SafeStartFileXfer(const char* name, SInt64 startOffset, bool upload);
    void SafeSetFormat(short format);
    void SafeSetApproxSize(SInt64 size);
    void SafeSetSavedPlace(const std::string& folderPath, const std::string& savedName, bool madeFolder);
    void SafeSetCommandItems(const std::string& folder, SInt64 count);
    void SafeSetPartialKept(const std::string& folderPath, const std::string& partialName);
    // The byte counts ask for one redraw on the next pass of the loop, unless a periodic refresh
    // runs or a redraw is asked for already: a count costs only a counter update.
    void SafeIncrementTxferCount(SInt64 count);
    void SafeSetTxferBuffered(SInt64 buffered);
    void SafeIncrementTxferCountAndSetTxferBuffered(SInt64 count, SInt64 buffered);
    void SafeEndFileXfer(DomainError result);
    void SetState(short state);
    // Redraws only when the name differs from the one shown.
    void SetFilename(const char* name);
    void BeginPreparing();
    void SetPreparedCount(SInt64 count);
    void SetBatchTotals(SInt64 files, SInt64 bytes);
    void BeginBatch();
    void EndBatch();

    SInt64 GetApproxSize() const { return mStatus->GetApproxSize(); }
    SInt64 GetNetBytes() const { return mStatus->GetNetBytes(); }

    // Finishes the current status with the result, where it stays filed under its serial, and goes
    // on with a copy of it filed under a new serial, its batch ended: the pane keeps its state and
    // counts, and later reports go to the copy. Exceptions are logged.
    void FinishTransfer(DomainError result);

    // For a command queued on the window: files a status of that window in the queued state under
    // a new serial, and returns the serial.
    static SInt32 PreallocateQueuedOperation(SInt32 windowSerial);
    // When that command starts: its status takes every field of the current one, which is
    // finished without error, and becomes the current status. An unknown serial is an assertion
    // failure (std::logic_error); later exceptions are logged.
    void BeginQueuedOperation(SInt32 inSerial);

    // The table of serials. Saving onto a serial that holds a status is an assertion failure
    // (std::logic_error). Entries stay for the whole run; RemoveTransfer only checks the serial.
    static std::map<SInt32, TransferStatusOptionalPtr>& TransferSerials();
    static void SaveTransfer(SInt32 inSerial, TransferStatusOptionalPtr status);
    static bool IsValidTransferSerial(SInt32 inSerial);
    static void RemoveTransfer(SInt32 inSerial);

    // For the timer controller: redraws, then keeps the periodic timer while there is rate
    // information and stops it when there is none.
    void TimedRedraw() override;

    const TransferStatus& GetStatus() const { return *mStatus; }
    SInt32 GetSerial() const { return mSerial; }
    bool IsRefreshing() const { return mRefreshing; }
    TxStatusTimerController& GetTimerController() { return *mTimerController; }
    const TxStatusTimerController& GetTimerController() const { return *mTimerController; }

private:
    // Redraws the pane, holding the texts back as described above; true when there is rate
    // information to refresh periodically. Exceptions are logged and give false.
    bool UpdateDisplay();
    void RequestImmediateRedraw();
    template <class Operation> void Report(Operation operation);
    template <class Operation> void ReportAndRedraw(Operation operation);

    Utilities::required_ptr<TransferStatus> mStatus; // shared with the serial table
    SInt32 mSerial;
    StatusTextFieldPtr mStatusText;
    StatusTextFieldPtr mProgressText;
    StatusProgressBarPtr mProgressBar;
    SInt64 mLastTextTicks = 0;
    std::string mLastText;
    std::unique_ptr<TxStatusTimerController> mTimerController;
    bool mRefreshing = false;
};
