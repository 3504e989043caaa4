// Stands in for the logging framework: facades to which loggers are added, messages logged to a
// facade synchronously or asynchronously, the shared system-log logger, a log-file manager base
// class that names, places and counts log files, and a file logger over such a manager.
//
// Every message, asynchronous or not, reaches the loggers on one process-wide logging thread, in
// the order it was logged; a synchronous log call returns once its message has been delivered
// (and so after every message logged before it). The logging thread lives until the process
// ends, so logging keeps working in exit handlers. Every facade, logger and manager may be used
// from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Platform/SystemLog.h"

namespace Platform {

// What kind of message it is.
enum class LogFlag { Error, Warning, Info, Debug, Verbose };

// The level a message is logged at; loggers here take every level.
enum class LogLevel { Off, Error, Warning, Info, Debug, Verbose, All };

// The message object handed to loggers.
struct LogMessage {
    std::string text;
    LogLevel level = LogLevel::Debug;
    LogFlag flag = LogFlag::Info;
    int context = 0;
    std::string file; // source file that logged it
    std::string function;
    unsigned line = 0;
    std::string tag;
    std::chrono::system_clock::time_point timestamp;
};

// Turns a message into the text a logger writes; an empty result logs nothing.
class LogFormatter {
public:
    virtual ~LogFormatter();
    virtual boost::optional<std::string> FormatLogMessage(const LogMessage& message) = 0;
};

// The abstract logger base class.
class Logger {
public:
    virtual ~Logger();
    // Called on the logging thread with messages one at a time, never concurrently for one
    // logger. A logger must not log synchronously to, or flush, a facade that holds it.
    virtual void LogMessage(const Platform::LogMessage& message) = 0;
    // Called on the logging thread by a facade's Flush; the default does nothing.
    virtual void Flush();
    virtual std::string LoggerName() const = 0;

    void SetFormatter(std::shared_ptr<LogFormatter> formatter);
    std::shared_ptr<LogFormatter> Formatter() const;

    // The formatter's text when a formatter is set, else the message's own text.
    boost::optional<std::string> FormattedText(const Platform::LogMessage& message) const;

private:
    mutable std::mutex mFormatterMutex;
    std::shared_ptr<LogFormatter> mFormatter;
};

// A facade: loggers are added to it, messages are logged through it.
class Log {
public:
    Log();
    // Messages still on their way are delivered all the same: they hold the facade's loggers.
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // The global facade; never destroyed.
    static Log& Shared();

    // Any thread. A logger added while messages are on their way gets those not yet delivered.
    void AddLogger(std::shared_ptr<Logger> logger);
    void RemoveAllLoggers();

    // Any thread. file, function and tag may be null. Synchronous: returns once the loggers
    // have had the message. Asynchronous: returns at once.
    void LogText(bool asynchronous, LogLevel level, LogFlag flag, int context, const char* file,
                 const char* function, unsigned line, const char* tag, std::string text);

    // Any thread, the logging thread too. Waits until every message logged so far has reached
    // the loggers, then flushes each logger.
    void Flush();

private:
    struct Core; // the loggers, with the lock that serialises calls into them
    std::shared_ptr<Core> mCore;
};

// Logs through a facade with the calling place filled in; the text is a std::string.
#define QUARN_LOG(facade, asynchronous, flag, text)                                                          \
    (facade).LogText((asynchronous), ::Platform::LogLevel::Debug, (flag), 0, __FILE__, __func__, __LINE__,   \
                     nullptr, (text))

// The system-log entry type for a message flag: error → Error, warning or info → Info, others →
// Debug.
SystemLogType SystemLogTypeForFlag(LogFlag flag);

// The framework's own system-log logger: entries of the default subsystem, type by flag as above.
class SystemLogLogger : public Logger {
public:
    // The one instance; never destroyed.
    static std::shared_ptr<SystemLogLogger> Shared();
    void LogMessage(const Platform::LogMessage& message) override;
    std::string LoggerName() const override;
};

// The log-file manager base class: a folder of log files, at most a given number of them and at
// most a given size of them together kept. Any thread; creating a file and deleting the oldest
// ones is serialised within the process.
class LogFileManager {
public:
    explicit LogFileManager(std::string logsDirectory);
    virtual ~LogFileManager();

    // The folder, created when missing (missing folders above it too, mode 0700).
    std::string LogsDirectory() const;

    unsigned MaximumNumberOfLogFiles() const;
    void SetMaximumNumberOfLogFiles(unsigned count); // 0: no limit
    // The bytes this manager's files may take together; 0: no limit.
    unsigned long long MaximumTotalSizeOfLogFiles() const;
    void SetMaximumTotalSizeOfLogFiles(unsigned long long bytes);

    // The name for a new file: "<application name> YYYY-MM-DD--HH-MM-SS-mmm.log", the time of
    // creation in UTC. When a file of the folder already starts with that name (followed by
    // ".", " " or nothing), "-2", "-3", ... is added before ".log". Names sort by creation time.
    virtual std::string NewLogFileName();
    // Whether a name in the folder is one of this manager's files: exactly the names above.
    virtual bool IsLogFile(const std::string& fileName);
    // The name of the running program's file.
    virtual std::string ApplicationName();

    // Creates a new empty file named by NewLogFileName, never one that exists, and prunes the
    // folder for it (below); returns its path. Throws std::system_error when the file cannot be
    // made.
    std::string CreateNewLogFile();

    // Keeps the file at keptPath, whatever its size, and then the newest of the others for as long
    // as both maximums hold with it; every older file of this manager is deleted. A file that
    // cannot be deleted stays, silently: the files are for support, and their upkeep never fails
    // what wrote them. A writer calls it once a file it made is complete, since a new file is
    // pruned for while still empty.
    void PruneLogFiles(const std::string& keptPath);

    // This manager's files in the folder, newest first: ordered by the creation time and number
    // in their names, which subclasses keep at the start of theirs.
    std::vector<std::string> SortedLogFilePaths();
    // The names of a folder's entries that are this manager's files, newest first as above.
    std::vector<std::string> SortedLogFileNames(const std::vector<std::string>& entries);

protected:
    // The time new names carry; tests fix it.
    virtual std::chrono::system_clock::time_point CurrentTime();

private:
    void DeleteOldLogFiles(const std::string& keptPath); // with mMutex held

    std::string mLogsDirectory;
    std::atomic<unsigned> mMaximumNumberOfLogFiles{5};
    std::atomic<unsigned long long> mMaximumTotalSizeOfLogFiles{0};
    std::mutex mMutex; // serialises CreateNewLogFile and PruneLogFiles
};

// A logger that writes each message as one line to a log file of its manager (an LF is added
// unless the text ends with one). Any thread; its own lock guards the file.
class FileLogger : public Logger {
public:
    explicit FileLogger(std::shared_ptr<LogFileManager> manager);
    ~FileLogger() override;

    // When set, the first message goes to a file made for this logger, never to an existing one.
    // Otherwise the newest file of the manager is continued while it is under the maximum size.
    void SetDoNotReuseLogFiles(bool value);
    // A file that reaches the size, or has been written for the time, is closed and the next
    // message goes to a new file.
    void SetMaximumFileSize(unsigned long long bytes); // 0: no limit
    void SetRollingFrequency(double seconds);          // 0: no rolling by time

    // A message whose file cannot be made is dropped.
    void LogMessage(const Platform::LogMessage& message) override;
    void Flush() override;
    // "com.ostrel.fileLogger"
    std::string LoggerName() const override;

    // The path of the file being written, made when none is open yet; throws std::system_error
    // when it cannot be made.
    std::string CurrentLogFilePath();

private:
    void OpenFileIfNeeded(); // with mMutex held
    void CloseFile();        // with mMutex held

    std::shared_ptr<LogFileManager> mManager;
    mutable std::mutex mMutex;
    bool mDoNotReuseLogFiles = false;
    bool mRolled = false; // the last file was closed by rolling: the next one is new
    unsigned long long mMaximumFileSize = 0;
    double mRollingFrequency = 0;
    std::string mPath;
    std::FILE* mFile = nullptr;
    std::chrono::steady_clock::time_point mOpened;
};

} // namespace Platform
