// The process-wide owner of the program's logs. Its set-up connects the global facade, the
// transcript facade and (unless standard error is a terminal) everything written to file
// descriptor 2 to the system log, and it holds the backtrace log.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/LogFramework.h"
#include "Platform/OperationQueue.h"
#include "Platform/SystemLog.h"
#include "Utilities/BacktraceLog.h"

// A logger that writes each message as one entry of a system-log subsystem and category. The
// entry's type follows the flag: error → Error, warning or info → Info, others → Debug. The text
// is the formatter's when one is set; a message without text writes nothing.
class SubsystemOSLogger : public Platform::Logger {
public:
    SubsystemOSLogger(const std::string& subsystem, const std::string& category);

    void LogMessage(const Platform::LogMessage& message) override;
    // "com.ostrel.osLogger(<subsystem>, <category>)"
    std::string LoggerName() const override;

    const Platform::SystemLogHandle& Log() const { return mLog; }

private:
    Platform::SystemLogHandle mLog;
    std::string mLoggerName;
};

class Logging {
public:
    // The one instance, made on first use from any thread; never destroyed.
    static Logging& Shared();

    Logging(const Logging&) = delete;
    Logging& operator=(const Logging&) = delete;

    // Main thread, first thing in the program's entry. Adds the system-log logger to the global
    // facade, makes the transcript facade (category "transcript") and, unless file descriptor 2
    // is a terminal, puts a pipe on it whose lines are read on a thread of their own into the
    // standard-error facade (category "stderr"). Only the first call does anything.
    void Setup();

    // Any thread. Absent (null) until Setup has run; the standard-error facade stays absent when
    // standard error is not captured. A facade, once there, lives until the process ends.
    Platform::Log* TranscriptLog() const { return mTranscriptLog.load(); }
    Platform::Log* StderrLog() const { return mStderrLog.load(); }

    // Any thread. Made on first use, under the instance's lock: BacktraceLog::CreateDefault must
    // not come back here (nor throw through the routines that record a stack).
    BacktraceLog& GetBacktraceLog();

    // The reader of captured standard error: reads fd until it ends or fails and sends every
    // line, its LF included, to stderrLog (info flag, asynchronously); bytes after the last LF
    // wait for the rest of their line. A read error is logged to the global facade. At the end it
    // puts originalStderr (when not -1) back onto file descriptor 2, so that writers never block
    // on a pipe that nobody reads, and logs "Standard error redirect ended" to the global facade.
    // Bytes that are not UTF-8 become U+FFFD. Setup runs it on the reader's queue; tests call it
    // over pipes of their own.
    static void ReadStandardError(int fd, Platform::Log& stderrLog, int originalStderr);

private:
    Logging() = default;

    std::once_flag mSetupOnce;
    std::atomic<Platform::Log*> mTranscriptLog{nullptr};
    std::atomic<Platform::Log*> mStderrLog{nullptr};
    std::unique_ptr<Platform::OperationQueue> mStderrQueue;

    std::mutex mMutex; // guards the first creation of mBacktraceLog
    std::unique_ptr<BacktraceLog> mBacktraceLog;
};
