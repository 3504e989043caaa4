#include "Application/Status/TransferStatus.h"

#include <algorithm>
#include <map>
#include <vector>

#include <boost/optional.hpp>

#include "Application/Status/QuarnState.h"
#include "Platform/MonotonicClock.h"
#include "Platform/SystemFolders.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextFormatting.h"
#include "Utilities/Transcript.h"

namespace {

// Every file counts this many bytes on top of its size when a batch is weighed, so that a batch
// of many small files still moves its bar.
constexpr SInt64 kBatchFileWeight = 32768;
// A rate needs at least a second of ticks.
constexpr SInt64 kTicksPerSecond = 60;

SInt64 Now() {
    return TickCount();
}

SInt64 TicksSince(SInt64 earlier) {
    return TicksBetween(UInt64(earlier), UInt64(Now()));
}

// The monotonic clock in nanoseconds, fine enough for a transfer shorter than a tick.
uint64_t Nanoseconds() {
    const Platform::MonotonicTimebase timebase = Platform::MonotonicClockTimebase();
    return uint64_t(__int128(Platform::MonotonicClockReading()) * timebase.numerator / timebase.denominator);
}

// Bytes over ticks, as bytes a second; 0 under a second or without bytes.
SInt64 BytesPerSecond(SInt64 bytes, SInt64 ticks) {
    if (bytes <= 0 || ticks < kTicksPerSecond)
        return 0;
    return SInt64(__int128(bytes) * kTicksPerSecond / ticks);
}

// The rate of a finished file: the ticks' from a second on; under a second, where ticks are too
// coarse (a small file often ends within the tick it started in), the bytes over the nanoseconds
// they took. None where bytes moved in no time that the clock could measure; 0 only without bytes.
boost::optional<SInt64> FinishedFileRate(SInt64 bytes, SInt64 ticks, uint64_t nanoseconds) {
    if (bytes <= 0)
        return SInt64(0);
    if (ticks >= kTicksPerSecond)
        return BytesPerSecond(bytes, ticks);
    if (nanoseconds == 0)
        return boost::none;
    return SInt64(std::min<__int128>(__int128(bytes) * 1000000000 / nanoseconds, INT64_MAX));
}

// A signed count in the user's number format with its grouping.
std::string CountText(SInt64 count) {
    return count < 0 ? "-" + format_count_string(UInt64(-(count + 1)) + 1)
                     : format_count_string(UInt64(count));
}

// A number in the user's digits, without grouping.
std::string Digits(SInt64 number) {
    return format_decimal_string(0, double(number));
}

std::string Format(const std::string& format, const std::string& first) {
    return format_texts(format, {first});
}

std::string StatusString(const char* key) {
    return Localize(key, "TransferWindow: status string");
}

std::string NamedStatusString(const char* key, const std::string& name) {
    return Format(Localize(key, "TransferWindow: status string, 1 = filename"), name);
}

// How a row of the status texts takes the file name.
enum class VerbForm {
    Plain,        // one text
    Named,        // "... %1%" with the name, else the plain text, which may wait for a redraw
    NamedNoDefer, // the same, but the plain text may not wait
    Transfer,     // getting or putting: "(%2% of %3%)" in a batch; may wait when no format is set
};

struct StatusVerbRow {
    std::vector<short> states;
    VerbForm form;
    const char* plain;
    const char* named;      // with %1% = the file name
    const char* batchNamed; // with %2% = the file's index, %3% = the files of the batch
    const char* plainComment;
};

const std::vector<StatusVerbRow>& StatusVerbRows() {
    static const char* const kPlain = "TransferWindow: status string";
    static const char* const kShort = "Short status string";
    // clang-format off
    static const std::vector<StatusVerbRow> rows{
        {{NOT_CONNECTED, CONNECTING_FAILED}, VerbForm::Plain, "Not Connected.", nullptr, nullptr, kPlain},
        {{IDLE_DISC}, VerbForm::Plain, "Disconnected.", nullptr, nullptr, kPlain},
        {{CONNECTING_ASK_SECURE_PASS, CONNECTING_ASK_PASS, CONNECTING_ASK_PASS_FIRST},
         VerbForm::Plain, "Waiting for password...", nullptr, nullptr, kShort},
        {{CONNECTING_ASK_SSL_CERT_ERROR},
         VerbForm::Plain, "Waiting for certificate verification...", nullptr, nullptr, kShort},
        {{MIRROR_ASK_STRAYS}, VerbForm::Plain, "Waiting for your answer...", nullptr, nullptr, kShort},
        {{CONNECTING, CONNECTING_CONTINUED, SENDING_PBSZ, SENDING_PROT, SENDING_TEST_PWD,
          SENDING_DUMMY_PASSWORD, RETRY_WAITING_TO_RECONNECT},
         VerbForm::Plain, "Connecting...", nullptr, nullptr, kPlain},
        {{kQueuedOperationState}, VerbForm::Plain, "Preparing to transfer...", nullptr, nullptr, kPlain},
        {{GETTING_INFO}, VerbForm::Plain, "Getting server info...", nullptr, nullptr, kPlain},
        {{GETTING_WD, RGET_GETTING_WD, RDEL_GETTING_WD, RINFO_GETTING_WD, RPUT_RDEL_GETTING_WD,
          XFER_GET_GETTING_WD, XFER_PUT_GETTING_WD, XFER_PUT_RDEL_GETTING_WD, RGET_GETTING_WD_ASK_FOLDER},
         VerbForm::Plain, "Getting folder name...", nullptr, nullptr, kPlain},
        {{GETTING_LIST, RGET_GET_LIST, VIEW_GETTING_LIST, RDEL_GET_LIST, RINFO_GET_LIST, RPUT_GET_LIST,
          RPUT_RDEL_GET_LIST, XFER_GET_GET_LIST, XFER_PUT_GET_LIST, XFER_PUT_RDEL_GET_LIST},
         VerbForm::Plain, "Getting file list...", nullptr, nullptr, kPlain},
        {{ABORTING, GET_CANCELING, EDIT_CANCELING, RGET_CANCELING, RETRY_CANCELING},
         VerbForm::Plain, "Stopping...", nullptr, nullptr, kPlain},
        {{CHANGING_DIR, CHANGING_DIR_UP, RGET_TRY_CWD, RGET_BACKTRACK, RPUT_ENTERING_DIR, RPUT_LEAVING_DIR,
          RDEL_TRY_CWD, RDEL_BACKTRACK, CHANGING_DIR_HOMEREL, RGET_TRY_CWD_HOMEREL, RDEL_TRY_CWD_HOMEREL,
          RINFO_TRY_CWD, RINFO_TRY_CWD_HOMEREL, RINFO_BACKTRACK, RPUT_DELETE_STRAYS, RPUT_RDEL_TRY_CWD,
          RPUT_RDEL_BACKTRACK, RGET_DELETE_STRAYS, XFER_GET_BACKTRACK, XFER_GET_TRY_CWD, XFER_PUT_BACKTRACK,
          XFER_PUT_DELETE_STRAYS, XFER_PUT_ENTERING_DIR, XFER_PUT_LEAVING_DIR, XFER_PUT_RDEL_BACKTRACK,
          XFER_PUT_RDEL_TRY_CWD, MIRROR_STRAYS_FOLDER, GET_CHGING_DIR_ASK_PASS, SENDING_DIR_ACCT_PW_ASK_PASS, RETRY_CHANGING_DIR},
         VerbForm::Plain, "Changing folder...", nullptr, nullptr, kPlain},
        {{GET_CHGING_DIR, GET_CHGING_DIR_HOMEREL},
         VerbForm::Plain, "Changing folder?", nullptr, nullptr, kPlain},
        {{GET_NO_CHNG_DIR, GET_RETRIEVING, EDIT_START, EDIT_RETRIEVING, RGET_START, RGET_FILE_START,
          RGET_RETRIEVING, VIEW_FILE_START, VIEW_FILE_RETRIEVING, GET_NO_CHNG_DIR_RETRY, EDIT_START_RETRY,
          RGET_FILE_START_RETRY, RGET_FILE_START_HOMEREL, RESTART_START, RESTART_RETRIEVING,
          GET_NO_CHNG_DIR_ASK_FOLDER, RETRY_RETRIEVING_START},
         VerbForm::Transfer, "Getting file...", "Getting %1%", "Getting %1% (%2% of %3%)", kPlain},
        {{PUT_SETTING_UP, PUT_SENDING, PUT_CLOSING, RPUT_START, RPUT_SETTING_UP, RPUT_GETTING_WD,
          RPUT_SENDING, RPUT_CLOSING},
         VerbForm::Transfer, "Putting file...", "Putting %1%", "Putting %1% (%2% of %3%)", kPlain},
        {{DELETING_FILE}, VerbForm::Named, "Deleting file...", "Deleting %1%", nullptr, kPlain},
        {{DELETING_DIR}, VerbForm::Named, "Deleting folder...", "Deleting %1%", nullptr, kPlain},
        {{RENAMING_FILE}, VerbForm::Named, "Renaming...", "Renaming %1%", nullptr, kPlain},
        {{MAKING_DIR, RPUT_MAKING_DIR, XFER_PUT_MAKING_DIR},
         VerbForm::Named, "Creating folder...", "Creating folder %1%", nullptr, kPlain},
        {{TICKLING, RETRY_TICKLING}, VerbForm::Plain, "Checking server...", nullptr, nullptr, kPlain},
        {{QUOTE_CMD}, VerbForm::Plain, "Sending command...", nullptr, nullptr, kPlain},
        {{RDEL_START, RDEL_DELETING, RDEL_DELETING_HOMEREL, RPUT_RDEL_START, RPUT_RDEL_DELETING,
          XFER_PUT_RDEL_DELETING, XFER_PUT_RDEL_START},
         VerbForm::Named, "Deleting...", "Deleting %1%", nullptr, kPlain},
        {{SENDING_ACCT_PW, SENDING_DIR_ACCT_PW},
         VerbForm::Plain, "Sending password...", nullptr, nullptr, kPlain},
        {{SITE_INDEX_CMD}, VerbForm::Plain, "Searching...", nullptr, nullptr, kPlain},
        {{RINFO_START}, VerbForm::Named, "Getting info...", "Getting info about %1%", nullptr, kPlain},
        {{RPUT_CHECKING_DATE, RGET_CHECKING_DATE, XFER_GET_CHECKING_DATE, XFER_GET_COMPARE_DATES,
          XFER_PUT_CHECKING_DATE},
         VerbForm::Named, "Checking file modification date...", "Checking %1% modification date...", nullptr,
         kPlain},
        {{XFER_GET_DELETE_STRAYS, XFER_GET_DONE, XFER_GET_FILE_START, XFER_GET_PASV, XFER_GET_TRANSMITTING,
          XFER_GET_SETMODE, XFER_GET_START, XFER_GET_START_XFER, XFER_GET_SYNC_WAIT, XFER_GET_RETRIEVING},
         VerbForm::Named, "Transmitting...", "Transmitting %1%", nullptr, kPlain},
        {{XFER_PUT_PORT, XFER_PUT_SETMODE, XFER_PUT_STORING, XFER_PUT_WAITING, XFER_PUT_SETTING_UP,
          XFER_PUT_SENDING, XFER_PUT_CLOSING},
         VerbForm::NamedNoDefer, "Receiving...", "Receiving %1%", nullptr, kPlain},
        {{SETTING_PERMS}, VerbForm::Plain, "Setting permissions...", nullptr, nullptr, kPlain},
        {{MOVING_FILE}, VerbForm::Named, "Moving...", "Moving %1%", nullptr, kPlain},
        {{ENABLING_ENCRYPTION}, VerbForm::Plain, "Enabling encryption...", nullptr, nullptr, kPlain},
        {{DISABLING_ENCRYPTION}, VerbForm::Plain, "Disabling encryption...", nullptr, nullptr, kPlain},
    };
    // clang-format on
    return rows;
}

const StatusVerbRow* StatusVerbRowFor(SInt32 state) {
    static const std::map<SInt32, const StatusVerbRow*> byState = [] {
        std::map<SInt32, const StatusVerbRow*> map;
        for (const StatusVerbRow& row : StatusVerbRows())
            for (short s : row.states)
                map.emplace(s, &row);
        return map;
    }();
    const auto found = byState.find(state);
    return found == byState.end() ? nullptr : found->second;
}

bool IsCheckingDateState(SInt32 state) {
    return state == RPUT_CHECKING_DATE || state == RGET_CHECKING_DATE || state == XFER_GET_CHECKING_DATE ||
           state == XFER_GET_COMPARE_DATES || state == XFER_PUT_CHECKING_DATE;
}

// A folder as the pane shows it: the home folder as "~".
std::string FolderText(const std::string& path) {
    const std::string home = Platform::HomeFolderPath();
    if (home.size() > 1 && path.compare(0, home.size(), home) == 0 &&
        (path.size() == home.size() || path[home.size()] == '/'))
        return "~" + path.substr(home.size());
    return path;
}

std::string RateText(SInt64 rate) {
    return FormatByteCount(rate, 0) + Localize("/s", "Transfer window status pane bytes-per-second suffix");
}

// "%1% of %2%, %3%, %4% remaining" and its shorter forms, by what is known.
std::string ProgressWithTimeLeft(SInt64 done, SInt64 total, SInt64 rate, SInt64 secondsLeft, bool stalled) {
    if (stalled)
        return format_texts(
            Localize("%1% of %2%, %3% (stalled)",
                     "TransferWindow: Status format string, 1=bytes txfrd, 2=total bytes, 3 = "
                     "bytes/sec"),
            {FormatByteCount(done, total), FormatByteCount(total, 0), RateText(rate)});
    return format_texts(Localize("%1% of %2%, %3%, %4% remaining",
                                 "TransferWindow: Status format string, 1=bytes txfrd, 2=total bytes, 3 = "
                                 "bytes/sec, 4=time left"),
                        {FormatByteCount(done, total), FormatByteCount(total, 0), RateText(rate),
                         FormatDuration(secondsLeft)});
}

std::string ProgressOfTotal(SInt64 done, SInt64 total) {
    return format_texts(
        Localize("%1% of %2%", "TransferWindow: Status format string, 1=bytes txfrd, 2=total bytes"),
        {FormatByteCount(done, total), FormatByteCount(total, 0)});
}

std::string ProgressOfUnknown(SInt64 done, SInt64 rate, bool stalled) {
    const char* const comment = "TransferWindow: Status format string, 1=bytes txfrd, 2=bytes/sec";
    return format_texts(stalled ? Localize("%1% of ?, %2% (stalled)", comment)
                                : Localize("%1% of ?, %2%", comment),
                        {FormatByteCount(done, 0), RateText(rate)});
}

std::string ProgressBytes(SInt64 done, bool stalled) {
    const char* const comment = "TransferWindow: Status format string, 1=bytes txfrd";
    return Format(stalled ? Localize("%1% (stalled)", comment) : Localize("%1%", comment),
                  FormatByteCount(done, 0));
}

} // namespace

TransferStatus::TransferStatus(SInt32 windowSerial, short state)
    : mState(state), mLastProgressTicks(2147483647), mWindowSerial(windowSerial) {}

void TransferStatus::StartFileXfer(const char* name, SInt64 startOffset, bool upload) {
    QUARN_ASSERT(!mDone);
    mFormat = 0;
    mApproxSize = 0;
    mSucceeded = mFailed = mCancelled = false;
    mFilename = name ? name : "";
    mStartOffset = mBytesTxfrd = startOffset;
    mBytesBuffered = 0;
    mStartTicks = Now();
    mStartNanos = Nanoseconds();
    mInFile = true;
    mLastProgressTicks = mStartTicks;
    mUpload = upload;
    mSavedFolder.clear();
    mSavedName.clear();
    mSavedInMadeFolder = false;
    mPartialFolder.clear();
    mPartialName.clear();
    mStoppedFilename.clear();
}

void TransferStatus::EndFileXfer(DomainError result) {
    QUARN_ASSERT(!mDone);
    mEndTicks = Now();
    const uint64_t nanoseconds = Nanoseconds() - mStartNanos;
    const SInt64 elapsed = TicksBetween(UInt64(mStartTicks), UInt64(mEndTicks));
    if (mInFile && !mFilename.empty()) {
        const char* const direction = mUpload ? "upload" : "download";
        const std::string suffix = GetFormatString(mFormat);
        const std::string moved = CountText(MovedBytes());
        const boost::optional<SInt64> rate = FinishedFileRate(MovedBytes(), elapsed, nanoseconds);
        const std::string duration = FormatDuration(elapsed / kTicksPerSecond);
        const char* const date = iso8601_now_cstring();
        // Where no time could be measured the line says no rate rather than a wrong one.
        const std::string ratePart = rate ? CountText(*rate) + " bytes/sec, " : std::string();
        if (result.GetCode() == 0)
            tprintf("Successful %s of %s%s (%s bytes, %s%s elapsed) completed at %s\n", direction,
                    mFilename.c_str(), suffix.c_str(), moved.c_str(), ratePart.c_str(), duration.c_str(),
                    date);
        else
            tprintf("Unsuccessful %s of %s%s (%s/%s bytes, %s%s elapsed) stopped at %s (error: %d,%d)\n",
                    direction, mFilename.c_str(), suffix.c_str(), moved.c_str(),
                    CountText(mApproxSize).c_str(), ratePart.c_str(), duration.c_str(), date,
                    int(result.GetDomain()), int(result.GetCode()));
    }
    if (mInFile && mBatchRunning) {
        if (result.GetCode() == 0) {
            ++mBatchFilesDone;
            mBatchBytesDone += GetNetBytes();
            mBatchStartOffsets += mStartOffset;
        }
        mBatchTicks += elapsed;
    }
    if (mInFile && result.GetCode() == 0 && mCommandItemCount > 0)
        ++mCommandFilesDone;
    // A stop ends the file again at every step until the server has answered the abort: the
    // file it stopped is kept apart from the last file's name, which those ends empty.
    if (mInFile && result == kUserCanceledError) {
        mStoppedFilename = mFilename;
        mStoppedUpload = mUpload;
    }
    mInFile = false;
    mSucceeded = result.GetCode() == 0;
    mFailed = result.GetCode() != 0 && result != kUserCanceledError;
    mCancelled = result == kUserCanceledError;
    mLastFilename = mFilename;
    mFilename.clear();
    mLastSavedFolder = mSavedFolder;
    mLastSavedName = mSavedName;
    mLastSavedInMadeFolder = mSavedInMadeFolder;
    mSavedFolder.clear();
    mSavedName.clear();
    mSavedInMadeFolder = false;
}

void TransferStatus::SetState(short state) {
    QUARN_ASSERT(!mDone);
    if (state != TICKLING && mState == IDLE) {
        mSucceeded = mFailed = mCancelled = false;
        mPartialFolder.clear();
        mPartialName.clear();
        mStoppedFilename.clear();
        if (!mCommandItemsFresh) {
            mCommandFolder.clear();
            mCommandItemCount = mCommandFilesDone = 0;
        }
    }
    mCommandItemsFresh = false;
    mState = state;
    if (!mInFile)
        mFilename.clear();
}

void TransferStatus::SetFilename(const char* name) {
    QUARN_ASSERT(!mDone);
    mFilename = name ? name : "";
}

void TransferStatus::SetFormat(short format) {
    QUARN_ASSERT(!mDone);
    mFormat = format;
}

void TransferStatus::SetApproxSize(SInt64 size) {
    QUARN_ASSERT(!mDone);
    mApproxSize = size;
}

void TransferStatus::SetSavedPlace(const std::string& folderPath, const std::string& savedName,
                                   bool madeFolder) {
    QUARN_ASSERT(!mDone);
    mSavedFolder = folderPath;
    mSavedName = savedName;
    mSavedInMadeFolder = madeFolder;
}

void TransferStatus::SetCommandItems(const std::string& folder, SInt64 count) {
    QUARN_ASSERT(!mDone);
    mCommandFolder = folder;
    mCommandItemCount = count;
    mCommandFilesDone = 0;
    mCommandItemsFresh = true;
}

void TransferStatus::SetPartialKept(const std::string& folderPath, const std::string& partialName) {
    QUARN_ASSERT(!mDone);
    mPartialFolder = folderPath;
    mPartialName = partialName;
}

void TransferStatus::IncrementTxferCount(SInt64 count) {
    QUARN_ASSERT(!mDone);
    mLastProgressTicks = Now();
    mBytesTxfrd += count;
}

void TransferStatus::SetTxferBuffered(SInt64 buffered) {
    QUARN_ASSERT(!mDone);
    if (buffered == mBytesBuffered)
        return;
    mLastProgressTicks = Now();
    mBytesBuffered = buffered;
    try {
        QUARN_ASSERT(mBytesBuffered <= mBytesTxfrd);
    } catch (...) {
        LogCurrentException();
    }
}

void TransferStatus::IncrementTxferCountAndSetTxferBuffered(SInt64 count, SInt64 buffered) {
    QUARN_ASSERT(!mDone);
    mLastProgressTicks = Now();
    mBytesTxfrd += count;
    mBytesBuffered = buffered;
}

void TransferStatus::BeginPreparing() {
    mPreparing = true;
    mBatchRunning = false;
    mPreparedCount = mBatchFileCount = mBatchFilesDone = mBatchByteCount = mBatchBytesDone = 0;
    mBatchStartTicks = mBatchTicks = mBatchStartOffsets = 0;
}

void TransferStatus::SetPreparedCount(SInt64 count) {
    mPreparedCount = count;
}

void TransferStatus::SetBatchTotals(SInt64 files, SInt64 bytes) {
    mBatchFileCount = files;
    mBatchByteCount = bytes;
}

void TransferStatus::BeginBatch() {
    mPreparing = false;
    mBatchRunning = true;
    mBatchStartTicks = Now();
}

void TransferStatus::EndBatch() {
    mPreparing = mBatchRunning = false;
}

void TransferStatus::Finish(DomainError result) {
    if (mInFile)
        EndFileXfer(result);
    mPreparing = mBatchRunning = false;
    mDone = true;
    mResult = result;
}

SInt64 TransferStatus::GetBytesPerSecond() const {
    if (GetNetBytes() <= mStartOffset)
        return 0;
    const SInt64 elapsed =
        mInFile ? TicksSince(mStartTicks) : SInt64(TicksBetween(UInt64(mStartTicks), UInt64(mEndTicks)));
    return BytesPerSecond(MovedBytes(), elapsed);
}

SInt64 TransferStatus::GetSecondsLeft() const {
    const SInt64 rate = GetBytesPerSecond();
    if (!mInFile || rate <= 0 || mApproxSize == 0)
        return -1;
    return std::max<SInt64>(0, (mApproxSize - GetNetBytes() + rate - 1) / rate);
}

SInt64 TransferStatus::GetBatchBytesPerSecond() const {
    if (!mBatchRunning)
        return 0;
    // The resumed part of every finished file is left out, not only that of the last one.
    SInt64 bytes = mBatchBytesDone - mBatchStartOffsets;
    SInt64 ticks = mBatchTicks;
    if (mInFile) {
        bytes += MovedBytes();
        ticks += TicksSince(mStartTicks);
    }
    if (bytes <= 0 || ticks <= 0)
        return 0;
    return SInt64(__int128(bytes) * kTicksPerSecond / ticks);
}

SInt64 TransferStatus::GetBatchSecondsLeft() const {
    const SInt64 done = BatchDoneWeight();
    // The pace is what this run moved in its time: the resumed parts of files were there before
    // it started, and would make a resumed download's time left a fraction of the true one.
    const SInt64 moved = done - mBatchStartOffsets - (mInFile ? mStartOffset : 0);
    if (mBatchStartTicks == 0 || done == 0 || moved <= 0)
        return -1;
    const SInt64 elapsed = TicksSince(mBatchStartTicks);
    if (elapsed == 0)
        return -1;
    const SInt64 remaining = std::max<SInt64>(0, BatchTotalWeight() - done);
    return std::max<SInt64>(0, SInt64(__int128(remaining) * elapsed / (__int128(moved) * kTicksPerSecond)));
}

bool TransferStatus::IsStalled() const {
    if (!mInFile)
        return false;
    return TicksSince(mLastProgressTicks) > SInt64(kTicksPerSecond) * StallTimeout.Get();
}

bool TransferStatus::HasRateInfo() const {
    if (mBatchRunning)
        return GetBatchBytesPerSecond() > 0 || GetBatchSecondsLeft() >= 0 || IsStalled();
    if (mInFile)
        return GetBytesPerSecond() > 0 || GetSecondsLeft() >= 0 || IsStalled();
    return false;
}

bool TransferStatus::IsDeterminate() const {
    if (mBatchRunning && mBatchByteCount > 0 && BatchBytesDone() > 0)
        return true;
    return mInFile && mApproxSize > 0 && mBytesTxfrd > mBytesBuffered;
}

double TransferStatus::GetFractionDone() const {
    if (!IsDeterminate())
        return 0;
    double fraction = 0;
    if (mBatchRunning) {
        const SInt64 total = BatchTotalWeight();
        fraction = total > 0 ? double(BatchDoneWeight()) / double(total) : 0;
    } else {
        fraction = double(GetNetBytes()) / double(mApproxSize);
    }
    return std::min(fraction, 1.0);
}

SInt64 TransferStatus::BatchTotalWeight() const {
    return mBatchFileCount * kBatchFileWeight + mBatchByteCount;
}

SInt64 TransferStatus::BatchDoneWeight() const {
    return mBatchFilesDone * kBatchFileWeight + BatchBytesDone();
}

SInt64 TransferStatus::BatchBytesDone() const {
    return mBatchBytesDone + (mInFile ? GetNetBytes() : 0);
}

std::string TransferStatus::StatusVerb() const {
    if (mPreparing) {
        if (IsCheckingDateState(mState))
            return mFilename.empty() ? StatusString("Checking file modification date...")
                                     : NamedStatusString("Checking %1% modification date...", mFilename);
        if (mPreparedCount >= 1)
            return NamedStatusString("Preparing to transfer (%1%)...", CountText(mPreparedCount));
        return StatusString("Preparing to transfer...");
    }
    if (mState == IDLE) {
        // A folder, or several items, is named as the person gave it, with the files that came:
        // its last file alone would say that only that one was transferred.
        const std::string items = mSucceeded && !mLastFilename.empty() ? CommandItemsText() : std::string();
        if (!items.empty())
            return format_texts(
                Localize("Transfer of %1% complete: %2%.",
                         "TransferWindow: idle status string when the transfer of a folder or "
                         "of several items completed; %1% = what was transferred, %2% = how "
                         "many files came"),
                {items, mCommandFilesDone == 1
                            ? Localize("1 file", "TransferWindow: the files a transfer moved")
                            : Format(Localize("%1% files", "TransferWindow: the files a "
                                                           "transfer moved; %1% = count"),
                                     CountText(mCommandFilesDone))});
        if (mSucceeded && !mLastFilename.empty())
            return Format(Localize("Transfer of %1% complete.",
                                   "TransferWindow: idle status string when transfer "
                                   "completed; %1% == name of last file transfered"),
                          LastFileAndPlace());
        if (mCancelled && !mStoppedFilename.empty())
            return StoppedText();
        if (mSucceeded)
            return Localize("Transfer complete.",
                            "TransferWindow: idle status string when transfer completed");
        return Localize("Connected.", "TransferWindow: idle status string");
    }
    const StatusVerbRow* row = StatusVerbRowFor(mState);
    if (!row) {
        try {
            QUARN_ASSERT(false);
        } catch (...) {
            LogCurrentException();
        }
        return std::string();
    }
    if (row->form == VerbForm::Plain || mFilename.empty())
        return Localize(row->plain, row->plainComment);
    if (row->form == VerbForm::Transfer && mBatchRunning && mBatchFileCount >= 2)
        return format_texts(Localize(row->batchNamed,
                                     "TransferWindow: status string, 1 = filename, 2 = index "
                                     "of current file, 3 = number of files in overall "
                                     "transfer"),
                            {mFilename, CountText(mBatchFilesDone + 1), CountText(mBatchFileCount)});
    return NamedStatusString(row->named, mFilename);
}

std::string TransferStatus::LastFileAndPlace() const {
    if (mLastSavedFolder.empty())
        return mLastFilename;
    const char* const comment =
        "TransferWindow: the last file downloaded and where it is kept; %1% = its name on "
        "the server, %2% = the folder, %3% = its name there when that differs";
    const bool renamed = !mLastSavedName.empty() && mLastSavedName != mLastFilename;
    const char* const form =
        mLastSavedInMadeFolder ? (renamed ? "%1% to the new folder %2% as %3%" : "%1% to the new folder %2%")
                               : (renamed ? "%1% to %2% as %3%" : "%1% to %2%");
    const std::string folder = FolderText(mLastSavedFolder);
    if (renamed)
        return format_texts(Localize(form, comment), {mLastFilename, folder, mLastSavedName});
    return format_texts(Localize(form, comment), {mLastFilename, folder});
}

std::string TransferStatus::CommandItemsText() const {
    if (!mCommandFolder.empty())
        return Format(
            Localize("the folder %1%", "TransferWindow: a folder the transfer was given; %1% = its name"),
            mCommandFolder);
    if (mCommandItemCount >= 2)
        return Format(Localize("%1% items", "TransferWindow: the items the transfer was given; %1% = count"),
                      CountText(mCommandItemCount));
    return std::string();
}

std::string TransferStatus::StoppedText() const {
    if (mStoppedUpload)
        return NamedStatusString("Stopped putting %1%.", mStoppedFilename);
    if (mPartialName.empty())
        return NamedStatusString("Stopped getting %1%.", mStoppedFilename);
    // The partial file's name is said only when it is not the file's own with ".part".
    if (mPartialName == mStoppedFilename + ".part")
        return format_texts(Localize("Stopped getting %1%; its partial file is kept in %2% for a resume.",
                                     "TransferWindow: idle status string after a stopped download; %1% = the "
                                     "file's name on the server, %2% = the folder of its partial file"),
                            {mStoppedFilename, FolderText(mPartialFolder)});
    return format_texts(
        Localize("Stopped getting %1%; its partial file is kept in %2% as %3% for a resume.",
                 "TransferWindow: idle status string after a stopped download; %1% = the "
                 "file's name on the server, %2% = the folder, %3% = the partial file's name"),
        {mStoppedFilename, FolderText(mPartialFolder), mPartialName});
}

std::string TransferStatus::GetStatusText() const {
    const std::string verb = StatusVerb();
    if (mInFile && !mFilename.empty())
        return format_texts(
            Localize("%1%%2%", "TransferWindow: Status format string, 1=verb & filename, 2=format"),
            {verb, GetFormatString(mFormat)});
    return verb;
}

// Told without making the text, which a pane holding its texts back then never makes: the same
// branches as StatusVerb.
bool TransferStatus::IsStatusTextDeferrable() const {
    if (mPreparing)
        return true;
    if (mState == IDLE)
        return false;
    const StatusVerbRow* row = StatusVerbRowFor(mState);
    if (!row)
        return false;
    if (row->form == VerbForm::Plain || mFilename.empty())
        return row->form != VerbForm::Plain && row->form != VerbForm::NamedNoDefer;
    return row->form == VerbForm::Transfer && mFormat == 0;
}

std::string TransferStatus::GetProgressText() const {
    if (mBatchRunning) {
        const SInt64 done = BatchBytesDone();
        const SInt64 secondsLeft = GetBatchSecondsLeft();
        const SInt64 rate = GetBatchBytesPerSecond();
        // The time left goes with the rate it was estimated at; before the batch has moved a
        // byte of its own there is none to show.
        if (secondsLeft >= 0 && rate > 0)
            return ProgressWithTimeLeft(done, mBatchByteCount, rate, secondsLeft, IsStalled());
        if (mBatchByteCount >= 1)
            return ProgressOfTotal(done, mBatchByteCount);
        if (rate >= 1)
            return ProgressOfUnknown(done, rate, IsStalled());
        if (done >= 1)
            return ProgressBytes(done, IsStalled());
    }
    if (mInFile && !mFilename.empty()) {
        const SInt64 net = GetNetBytes();
        const SInt64 secondsLeft = GetSecondsLeft();
        const SInt64 rate = GetBytesPerSecond();
        const bool stalled = IsStalled();
        if (secondsLeft >= 0)
            return ProgressWithTimeLeft(net, mApproxSize, rate, secondsLeft, stalled);
        if (mApproxSize > 0)
            return ProgressOfTotal(net, mApproxSize);
        if (rate > 0)
            return ProgressOfUnknown(net, rate, stalled);
        if (stalled)
            return ProgressBytes(net, true);
        if (net > 0)
            return ProgressBytes(net, false);
    }
    return std::string();
}

std::string FormatDuration(SInt64 seconds) {
    if (seconds < 3600)
        return format_texts(Localize("%1%:%|2$02|",
                                     "Transfer window status pane time remaining format string for "
                                     "durations under 1 hour; %1% = minutes, %2% = seconds"),
                            {Digits(seconds / 60), Digits(seconds % 60)});
    return format_texts(
        Localize("%1%:%|2$02|:%|3$02|",
                 "Transfer window status pane time remaining format string for durations over 1 "
                 "hour; %1% = hours, %2% = minutes, %3% = seconds"),
        {Digits(seconds / 3600), Digits(seconds / 60 % 60), Digits(seconds % 60)});
}

std::string GetFormatString(SInt32 format) {
    const char* const comment = "Transfer Window: status format string";
    switch (format) {
    case 0:
        return std::string();
    case 1:
    case 2:
        return Localize(" as text file", comment);
    case 3:
    case 8:
    case 10:
        return Localize(" as MacBinary", comment);
    case 4:
        return Localize(" as binary data", comment);
    case 5:
        return Localize(" as BinHex", comment);
    case 6:
        return Localize(" as AppleSingle", comment);
    case 7:
        return Localize(" as MacHost", comment);
    case 11:
        return Localize(" as StuffIt X Archive", comment);
    case 12:
        return Localize(" as Gzip", comment);
    case 13:
        return Localize(" as Zip Archive", comment);
    case 14:
        return Localize(" as Gzipped Tar Archive", comment);
    default:
        // The automatic format (9) is resolved before a file runs.
        try {
            QUARN_ASSERT(false);
        } catch (...) {
            LogCurrentException();
        }
        return std::string();
    }
}

std::string FormatByteCount(SInt64 value, SInt64 total) {
    struct PaneUnit {
        unsigned power; // of the unit base
        const char* key;
        const char* comment;
    };
    // Largest first.
    static const PaneUnit kUnits[] = {
        {3, "%sGB", "Transfer window status pane byte count format string; %s = number of gigabytes"},
        {2, "%sMB", "Transfer window status pane byte count format string; %s = number of megabytes"},
        {1, "%sKB", "Transfer window status pane byte count format string; %s = number of kilobytes"},
    };
    const SInt64 base = KilobyteIs1024Bytes.Get() ? 1024 : 1000;
    value = std::max<SInt64>(value, 0);
    const bool hasTotal = total != 0;
    for (const PaneUnit& unit : kUnits) {
        SInt64 size = 1;
        for (unsigned i = 0; i < unit.power; ++i)
            size *= base;
        if (value < size)
            continue;
        const bool largest = &unit == &kUnits[0];
        const int digits = largest && value < 10 * size ? 2 : 1;
        const std::string number = format_decimal_string(digits, double(value) / double(size));
        // The total's text carries the unit when it is in the same one.
        if (hasTotal && total >= size && (largest || total < size * base))
            return Format(Localize("%s", "Transfer window status pane byte count format string"), number);
        return Format(Localize(unit.key, unit.comment), number);
    }
    const std::string number = Digits(value);
    if (hasTotal && total < base)
        return number;
    return Format(Localize("%|1$d| bytes",
                           "Transfer window status pane byte count format string; %|1$d| = number of bytes"),
                  number);
}
