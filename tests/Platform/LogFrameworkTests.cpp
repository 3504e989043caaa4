/*
 * Drives a log facade from the caller's side and checks what reaches the loggers attached to it. A
 * facade test typically builds its own Log, adds a logger that records, sends text through LogSync
 * or LogAsync, and compares the record with what was sent. Text sent asynchronously may still be
 * queued when the call returns, so those tests call Flush(), or log synchronously, before they
 * read the record. The later tests cover the formatter hook, then use a capture object to see the
 * entries written to the system log.
 */
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "Platform/LogFramework.h"
#include "Platform/SystemLog.h"
#include "tests/support/TestSupport.h"

using namespace Platform;

namespace {

// Keeps what it is given; also notes the thread and whether it was ever called concurrently.
class RecordingLogger : public Logger {
public:
    // The message and its thread are stored under one lock, so index i of both vectors belongs to
    // the same call.
    void LogMessage(const Platform::LogMessage& message) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mMessages.push_back(message);
        mThreads.push_back(std::this_thread::get_id());
    }
    // Noting how many messages were held shows both how often the logger was flushed and when:
    // {500} means a single flush, made after 500 messages.
    void Flush() override {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mFlushes;
        mMessageCountAtFlush.push_back(mMessages.size());
    }
    std::string LoggerName() const override { return "test.recording"; }

    // Like the other getters, this returns a copy made under the lock, so a test compares a
    // snapshot even if delivery is still going on.
    std::vector<std::string> Texts() const {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<std::string> texts;
        for (auto& message : mMessages)
            texts.push_back(message.text);
        return texts;
    }
    std::vector<Platform::LogMessage> Messages() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mMessages;
    }
    std::vector<std::thread::id> Threads() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mThreads;
    }
    std::vector<size_t> MessageCountAtFlush() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mMessageCountAtFlush;
    }

private:
    // Mutable because the const getters lock it too.
    mutable std::mutex mMutex;
    std::vector<Platform::LogMessage> mMessages;
    std::vector<std::thread::id> mThreads;
    int mFlushes = 0;
    // Holds one entry for each Flush() call, so its size is the number of flushes.
    std::vector<size_t> mMessageCountAtFlush;
};

// Lets a test give the formatter as a lambda. Returning boost::none stands for having no text at
// all, which is different from an empty text.
class FunctionFormatter : public LogFormatter {
public:
    explicit FunctionFormatter(std::function<boost::optional<std::string>(const Platform::LogMessage&)> f)
        : mFunction(std::move(f)) {}
    boost::optional<std::string> FormatLogMessage(const Platform::LogMessage& message) override {
        return mFunction(message);
    }

private:
    std::function<boost::optional<std::string>(const Platform::LogMessage&)> mFunction;
};

// The true asks for asynchronous delivery, so the loggers may not have the text yet when this
// returns. Flush the log before reading a recorder.
void LogAsync(Log& log, const std::string& text) {
    QUARN_LOG(log, true, LogFlag::Info, text);
}
// With false the loggers have been called by the time this returns, so the tests can read a
// recorder at once.
void LogSync(Log& log, const std::string& text) {
    QUARN_LOG(log, false, LogFlag::Info, text);
}

} // namespace

TEST(LogFacade, SynchronousMessageArrivesWithEveryFieldBeforeTheCallReturns) {
    Log log;
    auto logger = std::make_shared<RecordingLogger>();
    log.AddLogger(logger);

    // The level and the flag disagree on purpose, and the other arguments all differ, so two
    // fields swapped on the way would show up below.
    log.LogText(false, LogLevel::Warning, LogFlag::Error, 7, "Some/File.cpp", "Function", 42, "tag", "text");

    auto messages = logger->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "text");
    EXPECT_EQ(messages[0].level, LogLevel::Warning);
    EXPECT_EQ(messages[0].flag, LogFlag::Error);
    EXPECT_EQ(messages[0].context, 7);
    EXPECT_EQ(messages[0].file, "Some/File.cpp");
    EXPECT_EQ(messages[0].function, "Function");
    EXPECT_EQ(messages[0].line, 42u);
    EXPECT_EQ(messages[0].tag, "tag");
    // A count of zero would be the clock's epoch itself, as in a timestamp that was never set.
    EXPECT_NE(messages[0].timestamp.time_since_epoch().count(), 0);
}

TEST(LogFacade, NullPlacesBecomeEmptyTexts) {
    Log log;
    auto logger = std::make_shared<RecordingLogger>();
    log.AddLogger(logger);

    // File, function and tag are all null here. The recorded message must hold empty texts for
    // them, so loggers need no null checks.
    log.LogText(false, LogLevel::Debug, LogFlag::Info, 0, nullptr, nullptr, 0, nullptr, "text");

    auto messages = logger->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].file, "");
    EXPECT_EQ(messages[0].function, "");
    EXPECT_EQ(messages[0].tag, "");
}

TEST(LogFacade, EveryLoggerGetsTheMessage) {
    Log log;
    auto first = std::make_shared<RecordingLogger>();
    auto second = std::make_shared<RecordingLogger>();
    log.AddLogger(first);
    log.AddLogger(second);

    LogSync(log, "both");

    EXPECT_EQ(first->Texts(), std::vector<std::string>{"both"});
    EXPECT_EQ(second->Texts(), std::vector<std::string>{"both"});
}

// Compares the whole list rather than its size, so a lost, doubled or reordered message fails the
// test.
TEST(LogFacade, AsynchronousMessagesArriveInOrderOnOneThreadByFlush) {
    Log log;
    auto logger = std::make_shared<RecordingLogger>();
    log.AddLogger(logger);
    std::vector<std::string> expected;
    for (int i = 0; i < 500; ++i) {
        expected.push_back(std::to_string(i));
        LogAsync(log, expected.back());
    }

    // Flush() must not return before the queued messages are delivered; the checks below read the
    // recorder without any further wait.
    log.Flush();

    EXPECT_EQ(logger->Texts(), expected);
    auto threads = logger->Threads();
    ASSERT_FALSE(threads.empty());
    // Delivery has to happen away from the calling thread, and the loop below requires that same
    // other thread for all 500 messages.
    EXPECT_NE(threads.front(), std::this_thread::get_id());
    for (auto& id : threads)
        EXPECT_EQ(id, threads.front());
    // The logger is flushed once, after it has had every message.
    EXPECT_EQ(logger->MessageCountAtFlush(), std::vector<size_t>{expected.size()});
}

// There is deliberately no Flush() here. The synchronous call must itself wait until the two
// queued messages are delivered, or "third" would arrive too early or the list would be short.
TEST(LogFacade, SynchronousMessageComesAfterTheAsynchronousOnesBeforeIt) {
    Log log;
    auto logger = std::make_shared<RecordingLogger>();
    log.AddLogger(logger);

    LogAsync(log, "first");
    LogAsync(log, "second");
    LogSync(log, "third");

    EXPECT_EQ(logger->Texts(), (std::vector<std::string>{"first", "second", "third"}));
}

TEST(LogFacade, EachThreadsMessagesKeepTheirOrderAndLoggersAreNeverCalledConcurrently) {
    // A logger that would see an overlap: calls run one at a time, so the flag is never set twice.
    class OverlapLogger : public Logger {
    public:
        void LogMessage(const Platform::LogMessage& message) override {
            // exchange() returns the old value, so true means another call had entered and not yet
            // left.
            if (mInside.exchange(true))
                mOverlapped = true;
            mTexts.push_back(message.text);
            mInside = false;
        }
        std::string LoggerName() const override { return "test.overlap"; }
        std::atomic<bool> mInside{false};
        std::atomic<bool> mOverlapped{false};
        std::vector<std::string> mTexts; // touched only by the calls themselves
    };
    Log log;
    auto logger = std::make_shared<OverlapLogger>();
    log.AddLogger(logger);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log, t] {
            // Every third message is synchronous, so both kinds mix within each thread. A text
            // such as "2:15" names the thread and its running number.
            for (int i = 0; i < 200; ++i)
                QUARN_LOG(log, i % 3 == 0, LogFlag::Info, std::to_string(t) + ":" + std::to_string(i));
        });
    for (auto& thread : threads)
        thread.join();
    // Joining is not enough: the last message of each thread, i = 199, is asynchronous (199 % 3 is
    // 1) and may still be queued.
    log.Flush();

    EXPECT_FALSE(logger->mOverlapped);
    ASSERT_EQ(logger->mTexts.size(), 800u);
    // Holds the number expected next from each thread. Threads may interleave freely: "0:0",
    // "1:0", "0:1" passes, while "0:1" ahead of "0:0" fails.
    std::vector<int> next(4, 0);
    for (auto& text : logger->mTexts) {
        // One character is enough for the thread number because there are just four threads; the
        // running number starts after the colon, at index 2.
        const int t = std::stoi(text.substr(0, 1));
        EXPECT_EQ(text.substr(2), std::to_string(next[t])) << "thread " << t;
        ++next[t];
    }
}

TEST(LogFacade, LoggingAndFlushingFromTheLoggingThreadDoNotDeadlock) {
    // A logger of one facade that logs synchronously to a second facade and flushes it, which
    // it can only do on the logging thread itself.
    class RelayLogger : public Logger {
    public:
        // Keeps a reference, so the target must outlive this logger. The test declares target
        // before source, and locals are destroyed in reverse order.
        explicit RelayLogger(Log& target) : mTarget(target) {}
        void LogMessage(const Platform::LogMessage& message) override {
            LogSync(mTarget, "relayed " + message.text);
            // Waiting here for the logging thread to empty its queue would be waiting for itself,
            // so the facade has to handle a flush from that thread.
            mTarget.Flush();
        }
        std::string LoggerName() const override { return "test.relay"; }
        Log& mTarget;
    };
    Log target;
    auto recorder = std::make_shared<RecordingLogger>();
    target.AddLogger(recorder);
    Log source;
    source.AddLogger(std::make_shared<RelayLogger>(target));

    LogAsync(source, "one");
    LogSync(source, "two");
    source.Flush();

    EXPECT_EQ(recorder->Texts(), (std::vector<std::string>{"relayed one", "relayed two"}));
    // Each relayed message flushes the target once, after one and then two messages.
    // source.Flush() adds no third entry, as RelayLogger does not pass flushes on.
    EXPECT_EQ(recorder->MessageCountAtFlush(), (std::vector<size_t>{1, 2}));
}

TEST(LogFacade, MessagesOfAFacadeDestroyedBeforeDeliveryStillArrive) {
    auto logger = std::make_shared<RecordingLogger>();
    {
        // The inner scope destroys the facade while messages may still be queued. The test's own
        // shared_ptr keeps the recorder alive for reading afterwards.
        Log log;
        log.AddLogger(logger);
        for (int i = 0; i < 100; ++i)
            LogAsync(log, std::to_string(i));
    }
    // Flushing any facade waits for every message logged before.
    Log().Flush();

    EXPECT_EQ(logger->Texts().size(), 100u);
}

TEST(LogFacade, RemovedLoggersGetNothingMore) {
    Log log;
    auto logger = std::make_shared<RecordingLogger>();
    log.AddLogger(logger);
    LogSync(log, "kept");

    // "kept" was sent synchronously, so it is already delivered here and removal cannot race with
    // it.
    log.RemoveAllLoggers();
    LogSync(log, "dropped");
    // Gives a wrongly delivered "dropped" the time to arrive before the check.
    log.Flush();

    EXPECT_EQ(logger->Texts(), std::vector<std::string>{"kept"});
}

// Covers both paths, as an exception does different harm on each: from a synchronous call it could
// reach the caller, while one escaping a thread's function would end the process.
TEST(LogFacade, AThrowingLoggerKeepsTheMessageFromNeitherTheOthersNorTheCaller) {
    class ThrowingLogger : public Logger {
    public:
        void LogMessage(const Platform::LogMessage&) override { throw std::runtime_error("logger"); }
        std::string LoggerName() const override { return "test.throwing"; }
    };
    Log log;
    auto logger = std::make_shared<RecordingLogger>();
    // Added ahead of the recorder, so that if loggers are called in the order they were added, the
    // exception comes before the recorder's turn.
    log.AddLogger(std::make_shared<ThrowingLogger>());
    log.AddLogger(logger);

    EXPECT_NO_THROW(LogSync(log, "sync"));
    LogAsync(log, "async");
    log.Flush();

    EXPECT_EQ(logger->Texts(), (std::vector<std::string>{"sync", "async"}));
}

TEST(LogFacade, SharedFacadeIsOneInstance) {
    EXPECT_EQ(&Log::Shared(), &Log::Shared());
}

// Calls the logger directly, without a Log, to check the three states of the hook: no formatter
// yet, one set, and one taken away again with null.
TEST(LoggerFormatter, FormattedTextIsTheFormattersOrElseTheMessageText) {
    RecordingLogger logger;
    Platform::LogMessage message;
    message.text = "plain";
    EXPECT_EQ(logger.FormattedText(message), boost::optional<std::string>("plain"));

    auto formatter = std::make_shared<FunctionFormatter>(
        [](const Platform::LogMessage& m) { return boost::optional<std::string>("<" + m.text + ">"); });
    logger.SetFormatter(formatter);
    EXPECT_EQ(logger.Formatter(), formatter);
    EXPECT_EQ(logger.FormattedText(message), boost::optional<std::string>("<plain>"));

    logger.SetFormatter(nullptr);
    EXPECT_EQ(logger.FormattedText(message), boost::optional<std::string>("plain"));
}

// --- SystemLogLogger ---

struct FlagCase {
    // The flag given to the logging call, paired with the system log type its entry must have.
    LogFlag flag;
    SystemLogType type;
};

// Runs the test below once for each FlagCase in the list that follows it.
class SystemLogLoggerFlags : public testing::TestWithParam<FlagCase> {};

TEST_P(SystemLogLoggerFlags, WritesAnEntryOfTheDefaultHandleTypedByFlag) {
    // Created before anything is logged, so the entry is there to be read back.
    TestSupport::SystemLogCapture capture;
    Log log;
    log.AddLogger(SystemLogLogger::Shared());

    QUARN_LOG(log, false, GetParam().flag, "message");

    auto entries = capture.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].subsystem, "");
    EXPECT_EQ(entries[0].category, "");
    EXPECT_EQ(entries[0].type, GetParam().type);
    EXPECT_EQ(entries[0].text, "message");
}

// Several flags share a type: Warning becomes Info just as Info does, and Verbose becomes Debug.
INSTANTIATE_TEST_SUITE_P(AllFlags, SystemLogLoggerFlags,
                         testing::Values(FlagCase{LogFlag::Error, SystemLogType::Error},
                                         FlagCase{LogFlag::Warning, SystemLogType::Info},
                                         FlagCase{LogFlag::Info, SystemLogType::Info},
                                         FlagCase{LogFlag::Debug, SystemLogType::Debug},
                                         FlagCase{LogFlag::Verbose, SystemLogType::Debug}));

TEST(SystemLogLogger, UsesItsFormatterAndWritesNothingForAnAbsentText) {
    TestSupport::SystemLogCapture capture;
    // Uses an instance of its own, because a formatter set on the shared one would stay there for
    // other tests.
    auto logger = std::make_shared<SystemLogLogger>();
    logger->SetFormatter(std::make_shared<FunctionFormatter>(
        [](const Platform::LogMessage& m) -> boost::optional<std::string> {
            // The single entry expected below shows that boost::none suppresses the write instead
            // of producing an empty entry.
            if (m.text == "hidden")
                return boost::none;
            return "[" + m.text + "]";
        }));
    Log log;
    log.AddLogger(logger);

    LogSync(log, "shown");
    LogSync(log, "hidden");

    auto entries = capture.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "[shown]");
}

TEST(SystemLogLogger, SharedInstanceIsOne) {
    // Compares the returned pointers, so both calls must give the same object and not merely equal
    // ones.
    EXPECT_EQ(SystemLogLogger::Shared(), SystemLogLogger::Shared());
    EXPECT_EQ(SystemLogLogger::Shared()->LoggerName(), "com.ostrel.osLogger");
}

// --- SystemLog ---

TEST(SystemLog, SinkGetsTheHandlesSubsystemCategoryTypeAndWholeText) {
    TestSupport::SystemLogCapture capture;
    // Has a newline in the middle and one at the end: the text must arrive as one entry, neither
    // split into lines nor trimmed.
    const std::string text = "line one\nline two\n";

    SystemLogHandle("com.ostrel.quarn", "transcript").Write(SystemLogType::Fault, text);

    auto entries = capture.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].subsystem, "com.ostrel.quarn");
    EXPECT_EQ(entries[0].category, "transcript");
    EXPECT_EQ(entries[0].type, SystemLogType::Fault);
    EXPECT_EQ(entries[0].text, text);
}
