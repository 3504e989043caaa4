// The backtrace log: the call stacks recorded at each throw, written with a header and the list
// of loaded images into a trace file ("<application> <date> trace.txt" in
// $XDG_DATA_HOME/quarn/Logs, at most kMaximumTraceFiles of them and kMaximumTraceFilesSize bytes
// in all kept) when an exception is logged or the process ends.
//
// Recording and flushing may come from any thread; the recorded stacks are guarded by the
// instance's lock. Everything else (the image list, the caches, the files) is touched only on the
// backtrace queue, which runs one operation at a time. The queue and the image list are made on
// first use and never destroyed, so the exit handlers can still write.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <boost/optional.hpp>

#include "Platform/LogFramework.h"

namespace Platform {
class OperationQueue;
}

// Names, places and counts the trace files: the base class's name with a suffix word and an
// extension of its own, "<application> <date> <suffix>.<extension>".
class QuarnLogFileManager : public Platform::LogFileManager {
public:
    // Files in DefaultLogsDirectory(). An empty extension stands for "log".
    QuarnLogFileManager(std::string suffix, std::string extension);
    // Files in a folder of the caller's choosing (tests).
    QuarnLogFileManager(std::string logsDirectory, std::string suffix, std::string extension);

    // "Logs" in the application support folder: $XDG_DATA_HOME/quarn/Logs, with
    // $HOME/.local/share when XDG_DATA_HOME is unset or not an absolute path.
    static std::string DefaultLogsDirectory();

    const std::string& Suffix() const { return mSuffix; }
    const std::string& Extension() const { return mExtension; }

    // The base class's name without ".log", a space, the suffix, "." and the extension; without
    // a suffix, the base class's name unchanged.
    std::string NewLogFileName() override;
    // A name that, its extension dropped, ends with a space and the suffix, and whose rest with
    // ".log" the base class takes as its own; without a suffix the base class judges the name.
    bool IsLogFile(const std::string& fileName) override;
    // The main bundle's CFBundleName; when empty, the process name; computed once.
    std::string ApplicationName() override;

private:
    std::string mSuffix;
    std::string mExtension;
    std::once_flag mApplicationNameOnce;
    std::string mApplicationName;
};

class BacktraceLog : public Platform::LogFormatter {
public:
    // How many recorded stacks wait for the next trace file; beyond it the oldest are dropped.
    static constexpr std::size_t kMaximumRecordedStacks = 64;

    // The trace files kept in the default folder, the oldest deleted first (crash traces
    // included: they are counted as every other). Every logged exception writes one, each error
    // alert among them, and every run one more at its end, so the folder is bounded by count.
    static constexpr unsigned kMaximumTraceFiles = 50;
    // And by size: an ordinary trace file takes a few tens of kilobytes, so fifty of them stay far
    // below this; one that carries every recorded stack can take a megabyte or more, and fifty of
    // those must not fill the person's disk with files only support reads.
    static constexpr unsigned long long kMaximumTraceFilesSize = 10ull * 1024 * 1024;

    // The log that Logging holds: trace files named with the suffix "trace" and the extension
    // "txt" in the default folder, within the two bounds above.
    static std::unique_ptr<BacktraceLog> CreateDefault();

    // A log writing through a manager of the caller's choosing (tests bring their own folder).
    explicit BacktraceLog(std::shared_ptr<QuarnLogFileManager> manager);
    // Waits for the trace files of this log still queued; never to be destroyed on the backtrace
    // queue's own thread, where it could not wait.
    ~BacktraceLog() override;
    BacktraceLog(const BacktraceLog&) = delete;
    BacktraceLog& operator=(const BacktraceLog&) = delete;

    // Records the calling thread's current stack and the time. Cheap: runs before every throw;
    // the frames are named only when a trace file is written.
    void AddCurrentBacktrace();

    // Writes one trace file with every stack recorded so far (and empties the record at once),
    // then prunes its manager's folder for it, the new file kept. An absent explanation is
    // written as "<none>". With wait set, returns only once the file is on disk; called on the
    // backtrace queue's own thread with wait set, it writes the file there and then, since
    // waiting for the queue could never end. Failures are logged to the global facade, never
    // thrown from the writer.
    void FlushWithMessage(const std::string& message, const boost::optional<std::string>& explanation,
                          bool wait);
    void FlushWithMessage(const std::string& message, bool wait) {
        FlushWithMessage(message, boost::none, wait);
    }

    // The formatter of the trace file's logger: the message text alone.
    boost::optional<std::string> FormatLogMessage(const Platform::LogMessage& message) override;

    const std::shared_ptr<QuarnLogFileManager>& LogFileManager() const;

    // The backtrace queue, shared by every instance; made on first use, never destroyed.
    static Platform::OperationQueue& Queue();

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};
