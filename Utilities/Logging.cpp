#include "Utilities/Logging.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include <boost/format.hpp>

#include "Platform/UTF8.h"

namespace {

const char* const kSubsystem = "com.ostrel.quarn";

} // namespace

// ---------------------------------------------------------------------------------------------
// SubsystemOSLogger

SubsystemOSLogger::SubsystemOSLogger(const std::string& subsystem, const std::string& category)
    : mLog(subsystem, category),
      mLoggerName((boost::format("com.ostrel.osLogger(%1%, %2%)") % subsystem % category).str()) {}

void SubsystemOSLogger::LogMessage(const Platform::LogMessage& message) {
    // Nothing on Linux feeds the system log back into the logging framework, so there is no
    // capturing module whose own messages would have to be left out here.
    if (boost::optional<std::string> text = FormattedText(message))
        mLog.Write(Platform::SystemLogTypeForFlag(message.flag), *text);
}

std::string SubsystemOSLogger::LoggerName() const {
    return mLoggerName;
}

// ---------------------------------------------------------------------------------------------
// Logging

Logging& Logging::Shared() {
    static Logging* shared = new Logging;
    return *shared;
}

void Logging::Setup() {
    std::call_once(mSetupOnce, [this] {
        Platform::Log::Shared().AddLogger(Platform::SystemLogLogger::Shared());

        // The facades live as long as the instance, which is for ever.
        auto* transcript = new Platform::Log;
        transcript->AddLogger(std::make_shared<SubsystemOSLogger>(kSubsystem, "transcript"));
        mTranscriptLog.store(transcript);

        if (isatty(STDERR_FILENO))
            return;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        // A process started with descriptor 2 (or 0 or 1) closed gets that number for an end of
        // the pipe; the dup2 below would then close it. Keep both ends above 2.
        for (int& end : ends) {
            if (end > STDERR_FILENO)
                continue;
            const int moved = fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            if (moved < 0) {
                close(ends[0]);
                close(ends[1]);
                return;
            }
            close(end);
            end = moved;
        }
        // Where standard error goes again should the reader ever stop.
        int original = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (original < 0)
            original = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (dup2(ends[1], STDERR_FILENO) < 0) {
            close(ends[0]);
            close(ends[1]);
            if (original >= 0)
                close(original);
            return;
        }
        // ends[1] stays open as well: the pipe never reaches its end while the process runs.

        mStderrQueue = std::make_unique<Platform::OperationQueue>("quarn.stderr");
        auto* stderrLog = new Platform::Log;
        stderrLog->AddLogger(std::make_shared<SubsystemOSLogger>(kSubsystem, "stderr"));
        mStderrLog.store(stderrLog);
        const int readEnd = ends[0];
        mStderrQueue->AddOperation(
            [readEnd, stderrLog, original] { ReadStandardError(readEnd, *stderrLog, original); });
    });
}

BacktraceLog& Logging::GetBacktraceLog() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mBacktraceLog)
        mBacktraceLog = BacktraceLog::CreateDefault();
    return *mBacktraceLog;
}

void Logging::ReadStandardError(int fd, Platform::Log& stderrLog, int originalStderr) {
    std::string pending;
    char buffer[2048];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            const std::string reason = std::system_category().message(errno);
            QUARN_LOG(
                Platform::Log::Shared(), false, Platform::LogFlag::Error,
                (boost::format("Standard error redirect stream encountered a read error (%1%)") % reason)
                    .str());
            break;
        }
        pending.append(buffer, size_t(count));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
            QUARN_LOG(stderrLog, true, Platform::LogFlag::Info,
                      Platform::RepairedUTF8(pending.substr(start, end + 1 - start)));
        pending.erase(0, start);
        stderrLog.Flush();
    }
    if (originalStderr >= 0)
        dup2(originalStderr, STDERR_FILENO);
    // To the system log, where the captured lines went, not to standard error.
    QUARN_LOG(Platform::Log::Shared(), false, Platform::LogFlag::Info, "Standard error redirect ended");
}
