#include "Utilities/ExceptionLogging.h"

#include <cstdlib>
#include <exception>
#include <fstream>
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
    RecordAndFlush(kTerminateMessage, boost::none);
    if (sPreviousTerminateHandler)
        sPreviousTerminateHandler();
    std::abort();
}

void ExitHandler() {
    RecordAndFlush(kExitMessage, boost::none);
}

void UncaughtExceptionHandler(const Platform::Exception& exception) {
    RecordAndFlush(kUncaughtExceptionMessage, exception.Name() + " \u2014 " + exception.Reason());
    if (sPreviousUncaughtExceptionHandler)
        sPreviousUncaughtExceptionHandler(exception);
}

// The message line comes before the stacks, within the header's first lines.
bool TraceFileRecordsACrash(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    for (int count = 0; count < 20 && std::getline(file, line); ++count) {
        if (line.compare(0, 8, "Message:") != 0)
            continue;
        return line.find(kTerminateMessage) != std::string::npos ||
               line.find(kUncaughtExceptionMessage) != std::string::npos;
    }
    return false;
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
