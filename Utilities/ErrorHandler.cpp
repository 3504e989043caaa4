/*
 * Routes an exception that is already being handled through a chain of handlers and logs what none
 * of them takes. A new handler copies the current slot as its fallback, so changing the slot later
 * leaves existing chains alone. The scopes save the slots before setting them and put them back on
 * destruction.
 */
#include "Utilities/ErrorHandler.h"

#include "Platform/RunLoop.h"
#include "Utilities/Exceptions64.h"

namespace {

ErrorHandler& ActiveSlot() {
    static ErrorHandler* slot = new ErrorHandler;
    return *slot;
}

ErrorHandler& CurrentSlot() {
    static ErrorHandler* slot = new ErrorHandler;
    return *slot;
}

// Exceptions that leave a run-loop callback go to the active handler.
const bool sRunLoopHooked = (Platform::RunLoop::SetCallbackExceptionHandler(&HandleCurrentException), true);

} // namespace

ErrorHandler::ErrorHandler() : mHandler(&RethrowCurrentException) {}

ErrorHandler::ErrorHandler(const boost::function<void()>& handler)
    : mHandler(handler), mPrevious(new ErrorHandler(CurrentSlot())) {}

void ErrorHandler::Invoke() const {
    try {
        mHandler();
    } catch (...) {
        if (!mPrevious)
            RethrowCurrentException();
        // This runs inside the catch block, so the fallback sees the exception that just left
        // mHandler, which may not be the one Invoke began with.
        mPrevious->Invoke();
    }
}

ErrorHandler GetCurrentErrorHandler() {
    (void)sRunLoopHooked;
    return CurrentSlot();
}

ScopedErrorHandler::ScopedErrorHandler(const ErrorHandler& handler)
    : mSavedActive(ActiveSlot()), mSavedCurrent(CurrentSlot()) {
    ActiveSlot() = handler;
    CurrentSlot() = handler;
}

ScopedErrorHandler::~ScopedErrorHandler() {
    ActiveSlot() = mSavedActive;
    CurrentSlot() = mSavedCurrent;
}

ScopedCurrentErrorHandler::ScopedCurrentErrorHandler(const ErrorHandler& handler) : mSaved(CurrentSlot()) {
    CurrentSlot() = handler;
}

ScopedCurrentErrorHandler::~ScopedCurrentErrorHandler() {
    CurrentSlot() = mSaved;
}

void HandleCurrentException() {
    (void)sRunLoopHooked;
    try {
        ActiveSlot().Invoke();
    } catch (...) {
        LogCurrentException();
    }
}
