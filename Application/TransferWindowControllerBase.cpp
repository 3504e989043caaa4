#include "Application/TransferWindowControllerBase.h"

#include "Application/TransferWindowPolling.h"

TransferWindowControllerBase::TransferWindowControllerBase(Platform::RunLoop& loop) : mLoop(loop) {}

TransferWindowControllerBase::~TransferWindowControllerBase() {
    if (mWakeUpTimer)
        mLoop.RemoveSource(mWakeUpTimer);
}

void TransferWindowControllerBase::WakeUpAt(Platform::RunLoop::Clock::time_point date) {
    if (mWakeUpDate && *mWakeUpDate <= date)
        return;
    if (mWakeUpTimer)
        mLoop.RemoveSource(mWakeUpTimer);
    mWakeUpDate = date;
    mWakeUpTimer =
        mLoop.AddTimer(date, Platform::RunLoop::Clock::duration::zero(), [this] { WakeUpTimerFired(); });
}

void TransferWindowControllerBase::WakeUpTimerFired() {
    mLoop.RemoveSource(mWakeUpTimer);
    mWakeUpTimer = 0;
    mWakeUpDate = boost::none;
    WakeTransferWindowWithSerial(mTwSerial);
}
