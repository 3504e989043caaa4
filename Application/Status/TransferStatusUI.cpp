/*
 * Turns each progress report into a change of the current TransferStatus and then a redraw at
 * once, a redraw asked of the timer controller, or none. Byte counts take the timer path, where
 * mRefreshing lets one request stand for many and TimedRedraw decides whether the timer goes on.
 * UpdateDisplay reads everything it draws from the status, so a report must change the status
 * before it redraws. The current status and its serial are replaced together when an operation
 * finishes or a queued one starts.
 */
#include "Application/Status/TransferStatusUI.h"

#include <algorithm>

#include <boost/make_shared.hpp>

#include "Application/Status/QuarnState.h"
#include "Platform/MonotonicClock.h"
#include "Utilities/Exceptions64.h"

namespace {

// The texts are rewritten at most this often (0.75 s) while they stay the same or may wait.
constexpr SInt64 kTextHoldTicks = 45;
// The bar runs from 0 to 1000, so a fraction of 0.25 is drawn as 250.
constexpr double kProgressBarMaximum = 1000.0;

// Hands out 1, 2, 3 and so on from one counter shared by all windows, so 0 is not the serial of a
// status made here.
SInt32 NewTransferSerial() {
    static SInt32 next = 1;
    return next++;
}

} // namespace

TransferStatusUI::TransferStatusUI(short state, StatusTextFieldPtr statusText,
                                   StatusTextFieldPtr progressText, StatusProgressBarPtr progressBar,
                                   SInt32 windowSerial)
    : mStatus(boost::make_shared<TransferStatus>(windowSerial, NOT_CONNECTED)), mSerial(NewTransferSerial()),
      mStatusText(std::move(statusText)), mProgressText(std::move(progressText)),
      mProgressBar(std::move(progressBar)) {
    // The first draw runs while mTimerController is still null, which is why the drawing code
    // tests it. The state set afterwards is not drawn here; it shows at the next redraw.
    SaveTransfer(mSerial, mStatus);
    UpdateDisplay();
    mStatus->SetState(state);
    mTimerController = std::make_unique<TxStatusTimerController>();
    mTimerController->SetTS(this);
}

TransferStatusUI::~TransferStatusUI() {
    // The controller was given a plain pointer to this object, so it must be called off before the
    // members go; a later tick would call TimedRedraw on a destroyed object.
    mTimerController->Invalidate();
}

// Catches everything, including the std::logic_error a finished status throws. Steps of the
// operation after the throwing one are skipped, so a refused change asks for no redraw.
template <class Operation> void TransferStatusUI::Report(Operation operation) {
    try {
        operation(*mStatus);
    } catch (...) {
        LogCurrentException();
    }
}

template <class Operation> void TransferStatusUI::ReportAndRedraw(Operation operation) {
    Report([&](TransferStatus& status) {
        operation(status);
        UpdateDisplay();
    });
}

void TransferStatusUI::SafeStartFileXfer(const char* name, SInt64 startOffset, bool upload) {
    Report([&](TransferStatus& status) { status.StartFileXfer(name, startOffset, upload); });
}

void TransferStatusUI::SafeSetFormat(short format) {
    ReportAndRedraw([&](TransferStatus& status) { status.SetFormat(format); });
}

void TransferStatusUI::SafeSetApproxSize(SInt64 size) {
    ReportAndRedraw([&](TransferStatus& status) { status.SetApproxSize(size); });
}

void TransferStatusUI::SafeSetSavedPlace(const std::string& folderPath, const std::string& savedName,
                                         bool madeFolder) {
    Report([&](TransferStatus& status) { status.SetSavedPlace(folderPath, savedName, madeFolder); });
}

void TransferStatusUI::SafeSetCommandItems(const std::string& folder, SInt64 count) {
    Report([&](TransferStatus& status) { status.SetCommandItems(folder, count); });
}

void TransferStatusUI::SafeSetPartialKept(const std::string& folderPath, const std::string& partialName) {
    ReportAndRedraw([&](TransferStatus& status) { status.SetPartialKept(folderPath, partialName); });
}

void TransferStatusUI::SafeIncrementTxferCount(SInt64 count) {
    Report([&](TransferStatus& status) {
        status.IncrementTxferCount(count);
        RequestImmediateRedraw();
    });
}

void TransferStatusUI::SafeSetTxferBuffered(SInt64 buffered) {
    Report([&](TransferStatus& status) {
        // Net bytes are the bytes counted less those buffered: with 1000 counted, going from 300
        // buffered to 200 moves the net from 700 to 800 and asks for a redraw, while reporting 300
        // again does not.
        const SInt64 before = status.GetNetBytes();
        status.SetTxferBuffered(buffered);
        if (status.GetNetBytes() != before)
            RequestImmediateRedraw();
    });
}

void TransferStatusUI::SafeIncrementTxferCountAndSetTxferBuffered(SInt64 count, SInt64 buffered) {
    Report([&](TransferStatus& status) {
        status.IncrementTxferCountAndSetTxferBuffered(count, buffered);
        RequestImmediateRedraw();
    });
}

void TransferStatusUI::SafeEndFileXfer(DomainError result) {
    ReportAndRedraw([&](TransferStatus& status) { status.EndFileXfer(result); });
}

void TransferStatusUI::SetState(short state) {
    ReportAndRedraw([&](TransferStatus& status) { status.SetState(state); });
}

void TransferStatusUI::SetFilename(const char* name) {
    Report([&](TransferStatus& status) {
        // Compared before the change, since SetFilename alters what is displayed. With no current
        // file the last ended one is displayed, so naming that same file again costs no redraw. A
        // null name compares as empty.
        const bool differs = status.GetDisplayFilename() != (name ? name : "");
        status.SetFilename(name);
        if (differs)
            UpdateDisplay();
    });
}

void TransferStatusUI::BeginPreparing() {
    ReportAndRedraw([&](TransferStatus& status) { status.BeginPreparing(); });
}

void TransferStatusUI::SetPreparedCount(SInt64 count) {
    ReportAndRedraw([&](TransferStatus& status) { status.SetPreparedCount(count); });
}

void TransferStatusUI::SetBatchTotals(SInt64 files, SInt64 bytes) {
    ReportAndRedraw([&](TransferStatus& status) { status.SetBatchTotals(files, bytes); });
}

void TransferStatusUI::BeginBatch() {
    ReportAndRedraw([&](TransferStatus& status) { status.BeginBatch(); });
}

void TransferStatusUI::EndBatch() {
    ReportAndRedraw([&](TransferStatus& status) { status.EndBatch(); });
}

// mRefreshing means a redraw is pending or the periodic timer runs. The first count sets it and
// later ones return at once, until a TimedRedraw that finds no rate information clears it.
void TransferStatusUI::RequestImmediateRedraw() {
    if (mRefreshing)
        return;
    if (mTimerController)
        mTimerController->UpdateStatusNow();
    mRefreshing = true;
}

bool TransferStatusUI::UpdateDisplay() {
    try {
        const bool hasRateInfo = mStatus->HasRateInfo();

        if (mStatus->IsDeterminate()) {
            mProgressBar->SetMaxValue(kProgressBarMaximum);
            const double maximum = mProgressBar->MaxValue();
            mProgressBar->SetDoubleValue(std::min(mStatus->GetFractionDone() * maximum, maximum));
            mProgressBar->SetIndeterminate(false);
            mProgressBar->SetHidden(false);
        } else {
            mProgressBar->SetHidden(true);
        }

        // Measured from the last time the texts were written, not from the last redraw, so
        // frequent redraws cannot keep pushing a held text back.
        const SInt64 elapsed = TicksBetween(UInt64(mLastTextTicks), TickCount());
        // A deferrable text is held back without being made: a walk of many small files holds
        // most of them back.
        const bool early = elapsed < kTextHoldTicks;
        const bool deferred = early && mStatus->IsStatusTextDeferrable();
        const std::string statusText = deferred ? std::string() : mStatus->GetStatusText();
        // Both lines are held or written together: a changed status text that may not wait also
        // brings out a fresh progress line. The wait is what remains of the hold: 15 ticks after
        // the last write, (45 - 15) / 60 = 0.5 s.
        if (deferred || (early && statusText == mLastText)) {
            if (mTimerController)
                mTimerController->UpdateStatusIn(double(kTextHoldTicks - elapsed) / 60.0);
        } else {
            mLastTextTicks = TickCount();
            mLastText = statusText;
            mStatusText->SetStdStringValue(statusText);
            // Made only when shown: a walk of many small files holds most texts back.
            mProgressText->SetStdStringValue(mStatus->GetProgressText());
        }
        return hasRateInfo;
    } catch (...) {
        // Returning false makes TimedRedraw stop the periodic timer and clear mRefreshing, so the
        // next byte count can ask for a redraw again.
        LogCurrentException();
        return false;
    }
}

void TransferStatusUI::TimedRedraw() {
    const bool refresh = UpdateDisplay();
    if (refresh)
        mTimerController->UpdateStatusPeriodically();
    else
        mTimerController->UpdateStatusNever();
    mRefreshing = refresh;
}

void TransferStatusUI::FinishTransfer(DomainError result) {
    try {
        // Copied before Finish, because a finished status refuses every change; the copy is still
        // open and can take the reports that follow.
        const Utilities::required_ptr<TransferStatus> copy(boost::make_shared<TransferStatus>(*mStatus));
        mStatus->Finish(result);
        mStatus = copy;
        mSerial = NewTransferSerial();
        SaveTransfer(mSerial, copy);
        copy->EndBatch();
        UpdateDisplay();
    } catch (...) {
        LogCurrentException();
    }
}

SInt32 TransferStatusUI::PreallocateQueuedOperation(SInt32 windowSerial) {
    const SInt32 serial = NewTransferSerial();
    QUARN_ASSERT(not TransferStatusUI::IsValidTransferSerial(serial));
    SaveTransfer(serial, boost::make_shared<TransferStatus>(windowSerial, kQueuedOperationState));
    return serial;
}

void TransferStatusUI::BeginQueuedOperation(SInt32 inSerial) {
    // Checked outside the try block so that the failure reaches the caller, and before the lookup
    // below, where operator[] would add an empty entry for an unknown serial.
    QUARN_ASSERT(TransferStatusUI::IsValidTransferSerial(inSerial));
    try {
        // Assigned into the object already in the table, so its serial stays good, and before
        // Finish, so the done mark is not copied. The queued state is overwritten by the current
        // one.
        const Utilities::required_ptr<TransferStatus> queued(TransferSerials()[inSerial]);
        *queued = *mStatus;
        mStatus->Finish(kNoError);
        RemoveTransfer(mSerial);
        mStatus = queued;
        mSerial = inSerial;
    } catch (...) {
        LogCurrentException();
    }
}

std::map<SInt32, TransferStatusOptionalPtr>& TransferStatusUI::TransferSerials() {
    static std::map<SInt32, TransferStatusOptionalPtr> serials;
    return serials;
}

void TransferStatusUI::SaveTransfer(SInt32 inSerial, TransferStatusOptionalPtr status) {
    // The order matters: for an unknown serial the first test succeeds and operator[] is not
    // reached. A serial filed with an empty pointer may still be filled.
    QUARN_ASSERT(not TransferStatusUI::IsValidTransferSerial(inSerial) or
                 not TransferStatusUI::TransferSerials()[inSerial]);
    TransferSerials()[inSerial] = status;
}

bool TransferStatusUI::IsValidTransferSerial(SInt32 inSerial) {
    // count looks the serial up without inserting it; an entry holding an empty pointer is valid
    // too.
    return TransferSerials().count(inSerial) != 0;
}

void TransferStatusUI::RemoveTransfer(SInt32 inSerial) {
    QUARN_ASSERT(TransferStatusUI::IsValidTransferSerial(inSerial));
}
