/*
 * Tests how log messages and the program's own standard error reach the system log. Logging::Setup
 * makes a transcript facade and, unless standard error is a terminal, puts descriptor 2 on a pipe
 * whose reader logs each complete line as one entry under "stderr". Setup and loggers added to the
 * shared facade change the whole process, so tests that use them run their body in a child; the
 * body returns an empty string for success or a text that says what went wrong. Such a body starts
 * the capture before anything is logged, then arranges standard error, and only then calls Setup
 * or the reader.
 */
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include "Platform/LogFramework.h"
#include "Platform/SystemLog.h"
#include "Utilities/BacktraceLog.h"
#include "Utilities/Logging.h"
#include "tests/Utilities/ChildProcess.h"
#include "tests/support/TestSupport.h"

using Platform::LogFlag;
using Platform::SystemLogType;

namespace {

const std::string kSubsystem = "com.ostrel.quarn";

// write may take fewer bytes than it is given, so the loop goes on from the first byte not yet
// taken.
void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0)
            throw std::runtime_error("write failed");
        done += size_t(count);
    }
}

// Standard error on a pipe of its own (no terminal), before Setup moves it to its own pipe.
void PutPipeOnStandardError() {
    // Both ends stay open: as long as the read end exists, a write to this pipe does not fail with
    // a broken pipe.
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDERR_FILENO) < 0)
        throw std::runtime_error("no pipe for standard error");
}

// Waits until the reader has taken every byte written to descriptor 2 out of the pipe.
bool WaitUntilStandardErrorIsRead() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // FIONREAD gives the number of bytes still in the pipe. Zero means that the reader has
        // taken them, not that it has logged them, so callers still have to wait for the entries.
        int unread = 0;
        if (ioctl(STDERR_FILENO, FIONREAD, &unread) != 0)
            return false;
        if (unread == 0)
            return true;
        if (std::chrono::steady_clock::now() > limit)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Entries of more than 80 bytes are cut to their first 40 and their size, which keeps a failure
// with 5000-byte lines readable.
std::string Quoted(const std::vector<Platform::SystemLogEntry>& entries) {
    std::string text = "[";
    for (auto& entry : entries) {
        if (entry.text.size() <= 80)
            text += " \"" + entry.text + "\"";
        else
            text +=
                " \"" + entry.text.substr(0, 40) + "...\" (" + std::to_string(entry.text.size()) + " bytes)";
    }
    return text + " ]";
}

// Returns an empty string when the entries match in number, order, text, origin and type, else a
// message about the first difference. The count is compared first, so that the loop can use one
// index for both lists.
std::string ExpectEntries(const std::vector<Platform::SystemLogEntry>& entries,
                          const std::vector<std::string>& texts, const std::string& category,
                          SystemLogType type) {
    if (entries.size() != texts.size())
        return "expected " + std::to_string(texts.size()) + " entries, got " + Quoted(entries);
    for (size_t i = 0; i < texts.size(); ++i) {
        if (entries[i].text != texts[i])
            return "entry " + std::to_string(i) + " differs: " + Quoted(entries);
        // An empty category stands for the global facade, whose entries have an empty subsystem
        // too.
        if (entries[i].subsystem != (category.empty() ? "" : kSubsystem) || entries[i].category != category)
            return "entry " + std::to_string(i) + " has subsystem " + entries[i].subsystem + " category " +
                   entries[i].category;
        if (entries[i].type != type)
            return "entry " + std::to_string(i) + " has type " + std::to_string(int(entries[i].type));
    }
    return "";
}

} // namespace

// --- SubsystemOSLogger ---

TEST(SubsystemOSLogger, NamesItselfAfterItsSubsystemAndCategory) {
    SubsystemOSLogger logger(kSubsystem, "transcript");
    EXPECT_EQ(logger.LoggerName(), "com.ostrel.osLogger(com.ostrel.quarn, transcript)");
    EXPECT_EQ(logger.Log().Subsystem(), kSubsystem);
    EXPECT_EQ(logger.Log().Category(), "transcript");
}

struct FlagCase {
    LogFlag flag;
    SystemLogType type;
};

class SubsystemOSLoggerFlags : public testing::TestWithParam<FlagCase> {};

TEST_P(SubsystemOSLoggerFlags, WritesOneEntryTypedByFlag) {
    TestSupport::SystemLogCapture capture;
    SubsystemOSLogger logger("com.ostrel.test", "category");
    Platform::LogMessage message;
    // The line end is part of the message and has to come out in the entry unchanged.
    message.text = "text\n";
    message.flag = GetParam().flag;

    logger.LogMessage(message);

    auto entries = capture.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].subsystem, "com.ostrel.test");
    EXPECT_EQ(entries[0].category, "category");
    EXPECT_EQ(entries[0].type, GetParam().type);
    EXPECT_EQ(entries[0].text, "text\n");
}

// Five flags meet three types: Warning is logged as Info and Verbose as Debug, so the flag itself
// cannot be read back from an entry.
INSTANTIATE_TEST_SUITE_P(AllFlags, SubsystemOSLoggerFlags,
                         testing::Values(FlagCase{LogFlag::Error, SystemLogType::Error},
                                         FlagCase{LogFlag::Warning, SystemLogType::Info},
                                         FlagCase{LogFlag::Info, SystemLogType::Info},
                                         FlagCase{LogFlag::Debug, SystemLogType::Debug},
                                         FlagCase{LogFlag::Verbose, SystemLogType::Debug}));

TEST(SubsystemOSLogger, WritesTheFormattersTextAndNothingWhenItHasNone) {
    class Formatter : public Platform::LogFormatter {
    public:
        // Returning none drops the message; otherwise the result replaces its text, so "shown"
        // from Caller becomes "Caller: shown".
        boost::optional<std::string> FormatLogMessage(const Platform::LogMessage& message) override {
            if (message.text == "hidden")
                return boost::none;
            return message.function + ": " + message.text;
        }
    };
    TestSupport::SystemLogCapture capture;
    auto logger = std::make_shared<SubsystemOSLogger>(kSubsystem, "transcript");
    logger->SetFormatter(std::make_shared<Formatter>());
    Platform::Log log;
    log.AddLogger(logger);

    log.LogText(false, Platform::LogLevel::Debug, LogFlag::Info, 0, "f.cpp", "Caller", 1, nullptr, "shown");
    log.LogText(false, Platform::LogLevel::Debug, LogFlag::Info, 0, "f.cpp", "Caller", 2, nullptr, "hidden");

    auto entries = capture.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "Caller: shown");
}

// --- Logging: instance and backtrace log ---

TEST(Logging, SharedIsOneInstanceAndHasNoFacadesBeforeSetup) {
    // In a fresh process, whatever other tests of this program do to the instance.
    auto body = [&]() -> std::string {
        if (&Logging::Shared() != &Logging::Shared())
            return "two instances";
        if (Logging::Shared().TranscriptLog() || Logging::Shared().StderrLog())
            return "facades before Setup";
        return "";
    };
    EXPECT_IN_CHILD(body);
}

TEST(Logging, BacktraceLogIsMadeOnceWhateverThreadsAskFirst) {
    std::vector<BacktraceLog*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector does not grow, so no lock is needed.
    // The set below holds a single pointer if all eight threads got the same log.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &Logging::Shared().GetBacktraceLog(); });
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(std::set<BacktraceLog*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(seen[0], &Logging::Shared().GetBacktraceLog());
}

// --- Logging::Setup and standard-error capture ---

struct CaptureCase {
    const char* name;
    std::vector<std::string> writes;  // each one write(2) call, read by the reader before the next
    std::vector<std::string> entries; // the "stderr" entries expected, in order
};

// GoogleTest finds this function by argument-dependent lookup and prints the parameter with it, so
// a failure shows the case's name.
void PrintTo(const CaptureCase& c, std::ostream* out) {
    *out << c.name;
}

class StandardErrorCapture : public testing::TestWithParam<CaptureCase> {};

TEST_P(StandardErrorCapture, LogsEveryCompleteLineAsOneEntry) {
    auto body = [&]() -> std::string {
        const CaptureCase& c = GetParam();
        TestSupport::SystemLogCapture capture;
        PutPipeOnStandardError();
        Logging::Shared().Setup();
        Platform::Log* stderrLog = Logging::Shared().StderrLog();
        if (!stderrLog)
            return std::string("no standard-error facade");
        // Waiting after each write keeps the writes apart: otherwise "abc" and "def\n" could
        // arrive in one read, and a line split between reads would not be tried.
        for (auto& bytes : c.writes) {
            WriteAll(STDERR_FILENO, bytes);
            if (!WaitUntilStandardErrorIsRead())
                return std::string("the reader did not read what was written");
        }
        // This waits only until enough entries are there; the flush and the exact comparison after
        // it catch extra ones. For "one\ntw" a single entry is expected, with "tw" not logged.
        if (!capture.WaitForEntries("stderr", c.entries.size()))
            return "timed out; entries so far: " + Quoted(capture.Entries("stderr"));
        // Whatever else the reader would log has been logged by now: it logs before each flush.
        stderrLog->Flush();
        return ExpectEntries(capture.Entries("stderr"), c.entries, "stderr", SystemLogType::Info);
    };
    EXPECT_IN_CHILD(body);
}

// Each euro sign takes three bytes in UTF-8, so 1700 of them make 5100 bytes without a line end.
std::string Euros(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += "\xE2\x82\xAC";
    return text;
}

// 2048 is 682 * 3 + 2, so a first read of that size ends two bytes into a character, and these
// have to be kept for the next read. In the invalid case C0 AF gives two replacement characters
// and ED A0 80 three, one for each byte, while the cut-off E2 82 gives a single one and the LF
// after it still ends the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, StandardErrorCapture,
    testing::Values(CaptureCase{"PartialLineWaitsForItsLF", {"abc", "def\n"}, {"abcdef\n"}},
                    CaptureCase{"TwoLinesInOneWrite", {"one\ntwo\n"}, {"one\n", "two\n"}},
                    CaptureCase{"BytesAfterTheLastLFWait", {"one\ntw"}, {"one\n"}},
                    CaptureCase{"EmptyLine", {"\n"}, {"\n"}},
                    CaptureCase{"LineLongerThanOneRead",
                                {std::string(5000, 'x') + "\n"},
                                {std::string(5000, 'x') + "\n"}},
                    // 2048 is no multiple of 3: characters are cut between reads and joined again.
                    CaptureCase{"CharactersCutBetweenReads", {Euros(1700) + "\n"}, {Euros(1700) + "\n"}},
                    CaptureCase{"CharacterCutBetweenWrites", {"\xE2\x82", "\xAC\n"}, {"\xE2\x82\xAC\n"}},
                    CaptureCase{"InvalidUTF8BecomesReplacementCharacters",
                                {"a\xFF"
                                 "b\xC0\xAF"
                                 "c\xED\xA0\x80"
                                 "d\xE2\x82\n"},
                                {"a\xEF\xBF\xBD"
                                 "b\xEF\xBF\xBD\xEF\xBF\xBD"
                                 "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                                 "d\xEF\xBF\xBD\n"}}),
    [](const testing::TestParamInfo<CaptureCase>& info) { return std::string(info.param.name); });

TEST(LoggingSetup, OnATerminalStandardErrorIsLeftAlone) {
    auto body = [&]() -> std::string {
        TestSupport::SystemLogCapture capture;
        int master = -1, slave = -1;
        // The slave end becomes descriptor 2, so isatty is true for it; the master end gives the
        // test what a user would see.
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || dup2(slave, STDERR_FILENO) < 0)
            return std::string("no pseudo-terminal");
        Logging::Shared().Setup();
        if (Logging::Shared().StderrLog())
            return std::string("standard error was captured on a terminal");
        // The transcript facade is made on a terminal too; only the capture is left out.
        if (!Logging::Shared().TranscriptLog())
            return std::string("no transcript facade");
        if (!isatty(STDERR_FILENO))
            return std::string("standard error is no longer the terminal");

        WriteAll(STDERR_FILENO, "on the terminal\n");
        // The line reaches the terminal.
        std::string seen;
        // A terminal may turn LF into CR LF and hand the line over in pieces, so the bytes are
        // gathered until the words without their line end are found.
        while (seen.find("on the terminal") == std::string::npos) {
            pollfd readable{master, POLLIN, 0};
            char buffer[256];
            // poll waits at most ten seconds, so a line that does not come gives a message and not
            // a blocked read.
            if (poll(&readable, 1, 10000) != 1)
                return "the terminal got only \"" + seen + "\"";
            const ssize_t count = read(master, buffer, sizeof buffer);
            if (count <= 0)
                return std::string("the terminal could not be read");
            seen.append(buffer, size_t(count));
        }
        // Both facades are flushed first, so that a message still on its way is in the log before
        // the entries are looked at.
        Platform::Log::Shared().Flush();
        Logging::Shared().TranscriptLog()->Flush();
        if (!capture.Entries("stderr").empty())
            return "entries under \"stderr\": " + Quoted(capture.Entries("stderr"));
        return std::string();
    };
    EXPECT_IN_CHILD(body);
}

TEST(LoggingSetup, CapturesStandardErrorThatWasClosedAtStart) {
    auto body = [&]() -> std::string {
        TestSupport::SystemLogCapture capture;
        // With descriptor 2 free, a descriptor opened later can itself get the number 2, since the
        // system hands out the lowest free one. The line written below must still reach the
        // reader.
        close(STDERR_FILENO);
        Logging::Shared().Setup();
        if (!Logging::Shared().StderrLog())
            return std::string("no standard-error facade");
        WriteAll(STDERR_FILENO, "after a closed start\n");
        if (!capture.WaitForEntries("stderr", 1))
            return std::string("the line was not captured");
        return ExpectEntries(capture.Entries("stderr"), {"after a closed start\n"}, "stderr",
                             SystemLogType::Info);
    };
    EXPECT_IN_CHILD(body);
}

TEST(LoggingSetup, SecondCallDoesNothing) {
    auto body = [&]() -> std::string {
        TestSupport::SystemLogCapture capture;
        PutPipeOnStandardError();
        Logging::Shared().Setup();
        Platform::Log* transcript = Logging::Shared().TranscriptLog();
        Platform::Log* stderrLog = Logging::Shared().StderrLog();
        Logging::Shared().Setup();
        if (Logging::Shared().TranscriptLog() != transcript || Logging::Shared().StderrLog() != stderrLog)
            return std::string("the facades were made again");

        // One system-log logger on the global facade, and standard error still read.
        QUARN_LOG(Platform::Log::Shared(), false, LogFlag::Info, "once");
        WriteAll(STDERR_FILENO, "line\n");
        if (!capture.WaitForEntries("stderr", 1))
            return std::string("the line was not captured");
        // A logger added a second time would write "once" twice, so finding a single entry shows
        // that the second Setup added none.
        std::string problem = ExpectEntries(capture.Entries(""), {"once"}, "", SystemLogType::Info);
        if (problem.empty())
            problem = ExpectEntries(capture.Entries("stderr"), {"line\n"}, "stderr", SystemLogType::Info);
        return problem;
    };
    EXPECT_IN_CHILD(body);
}

class FacadeFlags : public testing::TestWithParam<std::string> {};

TEST_P(FacadeFlags, ErrorWarningAndVerboseBecomeErrorInfoAndDebug) {
    auto body = [&]() -> std::string {
        const std::string category = GetParam();
        TestSupport::SystemLogCapture capture;
        PutPipeOnStandardError();
        Logging::Shared().Setup();
        Platform::Log* log =
            category == "transcript" ? Logging::Shared().TranscriptLog() : Logging::Shared().StderrLog();
        if (!log)
            return "no facade for " + category;
        const std::vector<FlagCase> cases = {{LogFlag::Error, SystemLogType::Error},
                                             {LogFlag::Warning, SystemLogType::Info},
                                             {LogFlag::Verbose, SystemLogType::Debug}};
        for (auto& c : cases) {
            // The entry is looked for only after the flush below. The last entry belongs to this
            // flag, and the count after the loop shows that no message gave more than one.
            QUARN_LOG(*log, true, c.flag, "flagged");
            log->Flush();
            auto entries = capture.Entries(category);
            if (entries.empty())
                return std::string("no entry");
            std::string problem = ExpectEntries({entries.back()}, {"flagged"}, category, c.type);
            if (!problem.empty())
                return "flag " + std::to_string(int(c.flag)) + ": " + problem;
        }
        if (capture.Entries(category).size() != cases.size())
            return "entries: " + Quoted(capture.Entries(category));
        return std::string();
    };
    EXPECT_IN_CHILD(body);
}

INSTANTIATE_TEST_SUITE_P(BothFacades, FacadeFlags, testing::Values("transcript", "stderr"));

// --- The reader's end ---

// The reader's two facades, wired to the system log as Setup wires them: stderrLog for the lines
// it reads, the global one for its own news.
void LogToTheSystemLog(Platform::Log& stderrLog) {
    // The shared facade keeps this logger after the function returns, so it is called only in a
    // child process.
    Platform::Log::Shared().AddLogger(Platform::SystemLogLogger::Shared());
    stderrLog.AddLogger(std::make_shared<SubsystemOSLogger>(kSubsystem, "stderr"));
}

TEST(StandardErrorReader, AtTheEndOfItsInputPutsStandardErrorBackAndSaysSo) {
    auto body = [&]() -> std::string {
        TestSupport::SystemLogCapture capture;
        Platform::Log stderrLog;
        LogToTheSystemLog(stderrLog);
        PutPipeOnStandardError();
        const std::string folder = TestSupport::MakeTemporaryFolder("reader");
        const int original = open((folder + "/original").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        int input[2];
        if (original < 0 || pipe(input) != 0)
            return std::string("no files");
        // The input holds one complete line and a tail without LF. Closing the write end lets the
        // reader come to the end of its input instead of waiting for more.
        WriteAll(input[1], "one\ntail");
        close(input[1]);

        // The reader runs on this thread, so the call returns only once the input has ended, and
        // what it did at the end can be checked straight away.
        Logging::ReadStandardError(input[0], stderrLog, original);

        struct stat now, expected;
        // A duplicated descriptor has another number, so the files are compared: the same device
        // and inode mean that descriptor 2 is on the original again.
        if (fstat(STDERR_FILENO, &now) != 0 || fstat(original, &expected) != 0 ||
            now.st_ino != expected.st_ino || now.st_dev != expected.st_dev)
            return std::string("standard error was not put back");
        std::string problem =
            ExpectEntries(capture.Entries("stderr"), {"one\n"}, "stderr", SystemLogType::Info);
        if (problem.empty())
            problem = ExpectEntries(capture.Entries(""), {"Standard error redirect ended"}, "",
                                    SystemLogType::Info);
        return problem;
    };
    EXPECT_IN_CHILD(body);
}

TEST(StandardErrorReader, ReportsAReadErrorOnceAndEnds) {
    auto body = [&]() -> std::string {
        TestSupport::SystemLogCapture capture;
        Platform::Log stderrLog;
        LogToTheSystemLog(stderrLog);
        int ends[2];
        if (pipe(ends) != 0)
            return std::string("no pipe");

        // A pipe's write end cannot be read: every read fails with EBADF.
        Logging::ReadStandardError(ends[1], stderrLog, -1);

        // Two entries are expected: the failure, logged as Error, then the closing notice, logged
        // as Info. A reader that tried again after EBADF would meet the same error each time.
        auto entries = capture.Entries("");
        if (entries.size() != 2)
            return "global entries: " + Quoted(entries);
        std::string problem = ExpectEntries(
            {entries[0]}, {"Standard error redirect stream encountered a read error (Bad file descriptor)"},
            "", SystemLogType::Error);
        if (problem.empty())
            problem = ExpectEntries({entries[1]}, {"Standard error redirect ended"}, "", SystemLogType::Info);
        if (problem.empty() && !capture.Entries("stderr").empty())
            problem = "stderr entries: " + Quoted(capture.Entries("stderr"));
        return problem;
    };
    EXPECT_IN_CHILD(body);
}
