// Stands in for the platform's exception object (an exception with a name and a reason, raised
// by the platform's own code) and for its uncaught-exception handler slot.
//
// A platform exception that nothing catches reaches the terminate path; the handler installed
// here is then given the exception before the process ends.
#pragma once

#include <string>

#include "Platform/UpwardCalls.h"

namespace Platform {

class Exception {
public:
    Exception(std::string name, std::string reason) : mName(std::move(name)), mReason(std::move(reason)) {}
    virtual ~Exception() = default;

    const std::string& Name() const { return mName; }
    const std::string& Reason() const { return mReason; }

private:
    std::string mName;
    std::string mReason;
};

// The handler installed with SetUncaughtExceptionHandler (UpwardCalls.h).
UncaughtExceptionHandler GetUncaughtExceptionHandler();

// Gives an uncaught platform exception to the installed handler. The terminate path calls it when
// the exception that ends the process is a platform exception.
void ReportUncaughtException(const Exception& exception);

} // namespace Platform
