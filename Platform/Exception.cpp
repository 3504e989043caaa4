#include "Platform/Exception.h"

#include <atomic>
#include <exception>

namespace Platform {

namespace {

std::atomic<UncaughtExceptionHandler> sHandler{nullptr};
std::terminate_handler sPreviousTerminate = nullptr;

[[noreturn]] void Terminate() {
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const Exception& exception) {
            ReportUncaughtException(exception);
        } catch (...) {
        }
    }
    if (sPreviousTerminate)
        sPreviousTerminate();
    std::abort();
}

// The platform's runtime sits under everything: its terminate hook is in place before the
// program's entry runs, so handlers installed later chain to it.
const bool sInstalled = (sPreviousTerminate = std::set_terminate(Terminate), true);

} // namespace

UncaughtExceptionHandler GetUncaughtExceptionHandler() {
    return sHandler.load();
}

void SetUncaughtExceptionHandler(UncaughtExceptionHandler handler) {
    sHandler.store(handler);
}

void ReportUncaughtException(const Exception& exception) {
    (void)sInstalled;
    if (UncaughtExceptionHandler handler = sHandler.load())
        handler(exception);
}

} // namespace Platform
