// The progress of what one transfer window is doing: the state its status line shows, the file
// being moved with its byte counts and clock ticks, the totals of a batch of files, and the result
// of the last file and of the whole operation. The engine and the coders feed it through the
// window's TransferStatusUI, which asks it for the pane's two texts, the progress bar's fraction
// and whether a periodic refresh is needed. The end of every file writes one transcript line.
//
// Times are ticks of 1/60 s read from TickCount (Platform/MonotonicClock.h) and kept widened to
// 64 bits; since the count wraps, intervals are always taken with TicksBetween. Byte counts are
// signed 64-bit. Main thread only (the texts read preferences and write the transcript). A file's
// start and end are also read on the monotonic clock in nanoseconds, for the rate of a file
// shorter than a second.
#pragma once

#include <cstdint>
#include <string>

#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"
#include "Utilities/DomainError.h"

// The state a status shows for a command that was queued and has not started.
constexpr short kQueuedOperationState = 9;
// The result of an operation the user cancelled.
constexpr DomainError kUserCanceledError = DomainError::MacOS(userCanceledErr);

class TransferStatus {
public:
    // Every count 0, no file, no batch, no result, for that record and state.
    TransferStatus(SInt32 windowSerial, short state);

    // File operations. Each first asserts "!mDone": once finished, a status takes no more change
    // (std::logic_error).
    void StartFileXfer(const char* name, SInt64 startOffset, bool upload);
    // Ends the file: writes its transcript line, counts it in the batch and keeps its result. The
    // line's rate is the ticks' from a second on, else the nanoseconds'; a file whose bytes moved
    // in no measurable time has no rate in its line, and only one that moved none has 0.
    void EndFileXfer(DomainError result);
    // Leaving IDLE for anything but TICKLING forgets the last file's result; without a running file
    // the file name is cleared.
    void SetState(short state);
    void SetFilename(const char* name);
    void SetFormat(short format);
    void SetApproxSize(SInt64 size);
    // Where the current download is kept: the folder's path, the name the file takes there, and
    // whether Quarn made the folder for it. The finished status names them.
    void SetSavedPlace(const std::string& folderPath, const std::string& savedName, bool madeFolder);
    // What a get or a put was given, for its end's text: the one folder's name (empty when it was
    // given a file or several items) and how many items. Kept through the command (the first state
    // change after it keeps them even when it leaves IDLE) and forgotten when the window leaves
    // IDLE for another command.
    void SetCommandItems(const std::string& folder, SInt64 count);
    // The last file's transfer was stopped and its partial file kept for a resume: the folder's
    // path and the partial file's name there.
    void SetPartialKept(const std::string& folderPath, const std::string& partialName);
    void IncrementTxferCount(SInt64 count);
    // A value above the bytes counted is logged as a failed assertion and kept.
    void SetTxferBuffered(SInt64 buffered);
    void IncrementTxferCountAndSetTxferBuffered(SInt64 count, SInt64 buffered);

    // Batch operations.
    void BeginPreparing();
    void SetPreparedCount(SInt64 count);
    void SetBatchTotals(SInt64 files, SInt64 bytes);
    void BeginBatch();
    void EndBatch();
    // Ends a running file with the result first, then the status for good.
    void Finish(DomainError result);

    // Bytes a second of the current file, 0 within its first second, which the pane takes for no
    // rate yet (it never shows 0). Rates count the ticks, not whole seconds, so that 1.98 s is not
    // taken for 1 s.
    SInt64 GetBytesPerSecond() const;
    // Seconds left of the current file, rounded up; -1 when unknown.
    SInt64 GetSecondsLeft() const;
    // Bytes a second of the batch: the bytes this run moved (no resumed part of any file) over the
    // ticks its files took.
    SInt64 GetBatchBytesPerSecond() const;
    // Seconds left of the batch at the pace of the bytes this run moved; -1 when unknown.
    SInt64 GetBatchSecondsLeft() const;
    // No change of the byte counts for longer than the preference StallTimeout.
    bool IsStalled() const;
    bool HasRateInfo() const;
    bool IsActive() const { return mPreparing || mBatchRunning || mInFile; }
    bool IsDeterminate() const;
    // 0.0 to 1.0.
    double GetFractionDone() const;
    SInt64 GetApproxSize() const { return mApproxSize; }
    // The bytes confirmed, the start offset included.
    SInt64 GetNetBytes() const { return mBytesTxfrd - mBytesBuffered; }
    // The file being moved, else the last one whose transfer ended.
    const std::string& GetDisplayFilename() const { return mFilename.empty() ? mLastFilename : mFilename; }

    // The first line of the status pane, and whether it may wait for a later redraw.
    std::string GetStatusText() const;
    bool IsStatusTextDeferrable() const;
    // The second line: bytes, rate and time left.
    std::string GetProgressText() const;

    short GetState() const { return short(mState); }
    SInt32 GetWindowSerial() const { return mWindowSerial; }
    bool IsDone() const { return mDone; }
    DomainError GetResult() const { return mResult; }
    bool Succeeded() const { return mSucceeded; }
    bool Failed() const { return mFailed; }
    bool Cancelled() const { return mCancelled; }

private:
    SInt64 MovedBytes() const { return GetNetBytes() - mStartOffset; }
    SInt64 BatchTotalWeight() const;
    SInt64 BatchDoneWeight() const;
    // The bytes of the finished files and of the running one, against the batch total.
    SInt64 BatchBytesDone() const;
    std::string StatusVerb() const;
    // The last file's name, with where it was saved when that is known.
    std::string LastFileAndPlace() const;
    // What the command moved, when it was a folder or several items: "the folder F", "N items".
    std::string CommandItemsText() const;
    // What was stopped, and where its partial file is kept when it is.
    std::string StoppedText() const;

    SInt32 mState;                   // the state shown
    std::string mFilename;           // the file being worked on; empty when none
    std::string mLastFilename;       // the last file whose transfer ended
    std::string mSavedFolder;        // the folder the current download is kept in; empty when none
    std::string mSavedName;          // the name it takes there
    bool mSavedInMadeFolder = false; // Quarn made that folder for it
    std::string mLastSavedFolder;    // the same of the last file whose transfer ended
    std::string mLastSavedName;
    bool mLastSavedInMadeFolder = false;
    SInt32 mFormat = 0;            // transfer format code of the current file
    SInt64 mStartOffset = 0;       // bytes already there when the file started
    SInt64 mBytesTxfrd = 0;        // bytes of the file so far, the start offset included
    SInt64 mBytesBuffered = 0;     // of those, handed to the system and not yet confirmed sent
    SInt64 mStartTicks = 0;        // when the file started
    SInt64 mEndTicks = 0;          // when it ended
    uint64_t mStartNanos = 0;      // when it started, on the monotonic clock
    SInt64 mApproxSize = 0;        // expected size; 0 while none was given
    bool mInFile = false;          // a file transfer is running
    SInt64 mLastProgressTicks;     // the last change of the byte counts
    bool mSucceeded = false;       // the last file ended without error
    bool mFailed = false;          // ... with an error other than the user's cancel
    bool mCancelled = false;       // ... with the user's cancel
    bool mDone = false;            // finished; no change allowed
    DomainError mResult;           // given when finished
    bool mUpload = false;          // the current file is an upload
    SInt32 mWindowSerial;          // the record the status belongs to
    bool mPreparing = false;       // the items of a batch are being collected
    bool mBatchRunning = false;    // a batch is running
    SInt64 mPreparedCount = 0;     // items found so far while preparing
    SInt64 mBatchFileCount = 0;    // files in the batch
    SInt64 mBatchFilesDone = 0;    // files of the batch finished without error
    SInt64 mBatchByteCount = 0;    // bytes in the batch
    SInt64 mBatchBytesDone = 0;    // net bytes of the finished files
    SInt64 mBatchStartTicks = 0;   // when the batch started running; 0 while none has
    SInt64 mBatchTicks = 0;        // ticks the finished files took, failed ones included
    SInt64 mBatchStartOffsets = 0; // the resumed parts within mBatchBytesDone, which no rate counts

    // What the end of a command says of it beyond its last file.
    std::string mPartialFolder;      // where the last file's partial file is kept; empty when not
    std::string mPartialName;        // its name there
    std::string mStoppedFilename;    // the file a stop ended; empty when none
    bool mStoppedUpload = false;     // ... was being put
    std::string mCommandFolder;      // the one folder the command was given; empty when none
    SInt64 mCommandItemCount = 0;    // the items it was given; 0 when not told
    SInt64 mCommandFilesDone = 0;    // its files that ended without error
    bool mCommandItemsFresh = false; // told since the last state change
};

// The pane's time: "1:15" for 75 s, "1:02:05" for 3725 s.
std::string FormatDuration(SInt64 seconds);
// The suffix of a transfer format code: " as text file" for 1 and 2, empty for 0. The automatic
// format (9) and unknown codes give an empty text and a logged assertion.
std::string GetFormatString(SInt32 format);
// A byte count for the pane in its largest unit ("1.5MB"), by the preference KilobyteIs1024Bytes.
// Against a reference total (0: none) in the same unit, the unit is left to the total's text, so
// that "%1% of %2%" reads "1.5 of 3MB".
std::string FormatByteCount(SInt64 value, SInt64 total);
