#include "Utilities/ExceptionLogging.h"

#include <cstdlib>
#include <exception>
#include <mutex>

#include "Platform/ApplicationBundle.h"
#include "Platform/Exception.h"
#include "Platform/LogFramework.h"
#include "Platform/OperationQueue.h"
#include "Utilities/BacktraceLog.h"
#include "Utilities/Logging.h"

// Named (not in an anonymous namespace) so that the trace files name the handlers' frames.
namespace ExceptionLogging {

std::terminate_handler sPreviousTerminateHandler = nullptr;
Platform::UncaughtExceptionHandler sPreviousUncaughtExceptionHandler = nullptr;

// A failure while writing must not keep the process from ending the way it was going to.
void RecordAndFlush(const std::string& message, const boost::optional<std::string>& explanation) {
    try {
        BacktraceLog& log = Logging::Shared().GetBacktraceLog();
        log.AddCurrentBacktrace();
        log.FlushWithMessage(message, explanation, true);
    } catch (...) {
    }
}

[[noreturn]] void TerminateHandler() {
    RecordAndFlush("Exiting due to terminate()", boost::none);
    if (sPreviousTerminateHandler)
        sPreviousTerminateHandler();
    std::abort();
}

void ExitHandler() {
    RecordAndFlush("Exiting due to exit()", boost::none);
}

void UncaughtExceptionHandler(const Platform::Exception& exception) {
    RecordAndFlush("Exiting due to uncaught exception", exception.Name() + " \u2014 " + exception.Reason());
    if (sPreviousUncaughtExceptionHandler)
        sPreviousUncaughtExceptionHandler(exception);
}

} // namespace ExceptionLogging

void InitializeExceptionLogging() {
    static std::once_flag once;
    std::call_once(once, [] {
        using namespace ExceptionLogging;
        // What the exit handler uses is made now, before the handler is registered, so that
        // none of it is destroyed before the handler runs.
        Platform::Log::Shared();
        Platform::Bundle::Main();
        BacktraceLog::Queue();
        Logging::Shared().GetBacktraceLog();

        sPreviousTerminateHandler = std::set_terminate(TerminateHandler);
        std::atexit(ExitHandler);
        sPreviousUncaughtExceptionHandler = Platform::GetUncaughtExceptionHandler();
        Platform::SetUncaughtExceptionHandler(UncaughtExceptionHandler);

        QUARN_LOG(Platform::Log::Shared(), true, Platform::LogFlag::Info, "Initialized exception logging");
    });
}
