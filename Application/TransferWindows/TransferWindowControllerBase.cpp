#include "Application/TransferWindows/TransferWindowControllerBase.h"

#include "Application/TransferWindows/TransferWindow.h"
#include "Protocols/CodedFFnameList.h"

TransferWindowControllerBase::TransferWindowControllerBase(Platform::RunLoop& loop,
                                                           Platform::RunLoop::Modes wakeUpModes)
    : mLoop(loop), mWakeUpModes(wakeUpModes) {}

TransferWindowControllerBase::~TransferWindowControllerBase() {
    if (mWakeUpTimer)
        mLoop.RemoveSource(mWakeUpTimer);
}

void TransferWindowControllerBase::WakeUpAt(Platform::RunLoop::Clock::time_point date, WakeRoutine wake) {
    if (mWakeUpDate && *mWakeUpDate <= date)
        return;
    if (mWakeUpTimer)
        mLoop.RemoveSource(mWakeUpTimer);
    mWakeUpDate = date;
    mWake = wake;
    mWakeUpTimer = mLoop.AddTimer(
        date, Platform::RunLoop::Clock::duration::zero(), [this] { WakeUpTimerFired(); }, mWakeUpModes);
}

void TransferWindowControllerBase::WakeUpTimerFired() {
    mLoop.RemoveSource(mWakeUpTimer);
    mWakeUpTimer = 0;
    mWakeUpDate = boost::none;
    mWake(mTwSerial);
}

int TransferWindowControllerBase::ShownItemCount() const {
    return mTw && mTw->location.file_list ? mTw->location.file_list->Count() : 0;
}

int TransferWindowControllerBase::SelectedItemCount() const {
    return int(SelectedCodedNameIndexes().size());
}
