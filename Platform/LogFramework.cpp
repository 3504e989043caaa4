/*
 * Carries log messages from any calling thread to the loggers of a facade, through one
 * process-wide operation queue. Log::LogText builds the message on the caller's thread and queues
 * its delivery; a synchronous call and Flush also wait for their operation to finish. The loggers
 * live in a Core that queued operations share, so they outlast the facade if need be. Core's mutex
 * is held during calls into loggers, while the formatter of a logger has a lock of its own.
 */
#include "Platform/LogFramework.h"

#include <condition_variable>
#include <functional>
#include <utility>

#include "Platform/OperationQueue.h"
#include "Platform/SystemLog.h"

namespace Platform {

namespace {

// Never destroyed: exit handlers and static destructors of other files still log.
OperationQueue& LoggingQueue() {
    static OperationQueue* queue = new OperationQueue("quarn.logging");
    return *queue;
}

// Runs work on the logging thread and waits for it; on that thread itself it runs at once, since
// waiting there could never end.
void RunOnLoggingQueueAndWait(std::function<void()> work) {
    OperationQueue& queue = LoggingQueue();
    if (queue.IsCurrent()) {
        work();
        return;
    }
    // Shared ownership matters: the waiter may see finished and return while the logging thread
    // has yet to call notify_all, so a Completion on the waiter's stack could be gone by then.
    struct Completion {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto completion = std::make_shared<Completion>();
    queue.AddOperation([work = std::move(work), completion] {
        work();
        {
            std::lock_guard<std::mutex> lock(completion->mutex);
            completion->finished = true;
        }
        completion->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(completion->mutex);
    // The predicate covers work that finished before the wait began, as well as spurious wakeups.
    completion->done.wait(lock, [&] { return completion->finished; });
}

} // namespace

// ---------------------------------------------------------------------------------------------
// LogFormatter, Logger

LogFormatter::~LogFormatter() = default;

Logger::~Logger() = default;

void Logger::Flush() {}

void Logger::SetFormatter(std::shared_ptr<LogFormatter> formatter) {
    std::lock_guard<std::mutex> lock(mFormatterMutex);
    mFormatter = std::move(formatter);
}

// Hands out a shared copy, so a formatter replaced by SetFormatter stays alive until calls already
// using it are done.
std::shared_ptr<LogFormatter> Logger::Formatter() const {
    std::lock_guard<std::mutex> lock(mFormatterMutex);
    return mFormatter;
}

boost::optional<std::string> Logger::FormattedText(const Platform::LogMessage& message) const {
    if (std::shared_ptr<LogFormatter> formatter = Formatter())
        return formatter->FormatLogMessage(message);
    return message.text;
}

// ---------------------------------------------------------------------------------------------
// Log

struct Log::Core {
    std::mutex mutex; // guards loggers and serialises calls into them
    std::vector<std::shared_ptr<Logger>> loggers;

    // The mutex is held throughout the calls and is not recursive. A logger that logs
    // synchronously to its own facade, or flushes it, would run at once on this thread and lock it
    // a second time; asynchronous logging merely queues.
    void Deliver(const Platform::LogMessage& message) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& logger : loggers) {
            // One failing logger must neither keep the message from the others nor reach the
            // code that logged.
            try {
                logger->LogMessage(message);
            } catch (...) {
            }
        }
    }

    void FlushLoggers() {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto& logger : loggers) {
            try {
                logger->Flush();
            } catch (...) {
            }
        }
    }
};

Log::Log() : mCore(std::make_shared<Core>()) {}

Log::~Log() = default;

// Left allocated on purpose, so code running during static destruction can still log through it.
Log& Log::Shared() {
    static Log* shared = new Log;
    return *shared;
}

// Waits for a delivery in progress, since both take Core's mutex; a logger must therefore not call
// this on its own facade from LogMessage. Adding the same logger twice delivers messages to it
// twice.
void Log::AddLogger(std::shared_ptr<Logger> logger) {
    if (!logger)
        return;
    std::lock_guard<std::mutex> lock(mCore->mutex);
    mCore->loggers.push_back(std::move(logger));
}

// Messages still queued find no loggers and are lost; call Flush first to keep them.
void Log::RemoveAllLoggers() {
    std::lock_guard<std::mutex> lock(mCore->mutex);
    mCore->loggers.clear();
}

void Log::LogText(bool asynchronous, LogLevel level, LogFlag flag, int context, const char* file,
                  const char* function, unsigned line, const char* tag, std::string text) {
    Platform::LogMessage message;
    message.text = std::move(text);
    message.level = level;
    message.flag = flag;
    message.context = context;
    // Building a std::string from a null pointer is undefined, hence the empty string.
    message.file = file ? file : "";
    message.function = function ? function : "";
    message.line = line;
    message.tag = tag ? tag : "";
    // Taken before queueing, so it tells when the message was logged, not when it was delivered.
    message.timestamp = std::chrono::system_clock::now();

    // Both kinds go through the logging thread, so a synchronous message never overtakes the
    // asynchronous ones logged before it.
    std::shared_ptr<Core> core = mCore;
    if (asynchronous)
        LoggingQueue().AddOperation([core, message = std::move(message)] { core->Deliver(message); });
    else
        RunOnLoggingQueueAndWait([core, &message] { core->Deliver(message); });
}

void Log::Flush() {
    std::shared_ptr<Core> core = mCore;
    RunOnLoggingQueueAndWait([core] { core->FlushLoggers(); });
}

// ---------------------------------------------------------------------------------------------
// SystemLogLogger

SystemLogType SystemLogTypeForFlag(LogFlag flag) {
    switch (flag) {
    case LogFlag::Error:
        return SystemLogType::Error;
    case LogFlag::Warning:
    case LogFlag::Info:
        return SystemLogType::Info;
    case LogFlag::Debug:
    case LogFlag::Verbose:
        break;
    }
    // Also gives a result for a value outside the enumeration.
    return SystemLogType::Debug;
}

std::shared_ptr<SystemLogLogger> SystemLogLogger::Shared() {
    // The leaked shared_ptr holds a reference for good, so the count never reaches zero whatever
    // facades release.
    static auto* shared = new std::shared_ptr<SystemLogLogger>(std::make_shared<SystemLogLogger>());
    return *shared;
}

void SystemLogLogger::LogMessage(const Platform::LogMessage& message) {
    if (boost::optional<std::string> text = FormattedText(message))
        SystemLogHandle().Write(SystemLogTypeForFlag(message.flag), *text);
}

std::string SystemLogLogger::LoggerName() const {
    return "com.ostrel.osLogger";
}

} // namespace Platform
