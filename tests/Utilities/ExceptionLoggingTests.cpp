// The handlers end their process, so each test runs it in a death-test child (this program run
// again for the one test, with the same XDG_DATA_HOME) and reads the trace file it left.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include "Platform/Exception.h"
#include "Platform/LogFramework.h"
#include "Platform/OperationQueue.h"
#include "Utilities/BacktraceLog.h"
#include "Utilities/ExceptionLogging.h"
#include "Utilities/Logging.h"
#include "tests/Utilities/TraceFileReading.h"
#include "tests/support/TestSupport.h"

// Frames the tests look for by name, so outside any anonymous namespace.
namespace ExceptionLoggingTestsMarkers {

__attribute__((noinline)) void RecordBeforeExit() {
    Logging::Shared().GetBacktraceLog().AddCurrentBacktrace();
    asm volatile(""); // no tail call: this frame stays on the stack
}

// Records first, as every throw of the program does.
__attribute__((noinline)) void ThrowRuntimeErrorAfterRecording() {
    Logging::Shared().GetBacktraceLog().AddCurrentBacktrace();
    throw std::runtime_error("escaped");
}

__attribute__((noinline)) void ThrowPlatformExceptionAfterRecording() {
    Logging::Shared().GetBacktraceLog().AddCurrentBacktrace();
    throw Platform::Exception("N", "R");
}

// An exception leaving here goes to the terminate path: no handler of the test framework above
// can catch it.
__attribute__((noinline)) void CallWithoutExceptions(void (*thrower)()) noexcept {
    thrower();
}

} // namespace ExceptionLoggingTestsMarkers

namespace {

using namespace ExceptionLoggingTestsMarkers;
using namespace TraceFileReading;

// The handlers write to the default folder.
std::vector<std::string> TraceFiles() {
    return TraceFileReading::TraceFiles(QuarnLogFileManager::DefaultLogsDirectory());
}

// The trace files written since before, oldest first.
std::vector<std::vector<std::string>> NewTraceFiles(const std::vector<std::string>& before) {
    return ReadTraceFiles(QuarnLogFileManager::DefaultLogsDirectory(), before);
}

// The header names the child, which is this program but another process.
void ExpectFromAnotherProcess(const std::vector<std::string>& lines) {
    ASSERT_GT(lines.size(), 5u);
    const std::string name = ProcessName();
    std::smatch match;
    ASSERT_TRUE(
        std::regex_match(lines[0], match, std::regex("^Process:               " + name + " \\[(\\d+)\\]$")))
        << lines[0];
    EXPECT_NE(match[1], std::to_string(getpid()));
    EXPECT_EQ(lines[4], "Responsible:           " + name + " [" + match[1].str() + "]");
}

void PreviousHandler(const Platform::Exception& exception) {
    std::fprintf(stderr, "previous handler saw %s, %s\n", exception.Name().c_str(),
                 exception.Reason().c_str());
}

TEST(ExceptionLoggingDeathTest, ExitWritesATraceFileSayingWhyWithTheStacksBeforeIt) {
    const auto before = TraceFiles();
    EXPECT_EXIT(
        {
            InitializeExceptionLogging();
            RecordBeforeExit();
            std::exit(70);
        },
        testing::ExitedWithCode(70), "");

    const auto files = NewTraceFiles(before);
    ASSERT_EQ(files.size(), 1u);
    const auto& lines = files[0];
    ExpectFromAnotherProcess(lines);
    EXPECT_EQ(lines[6], "Message:               Exiting due to exit()");
    EXPECT_EQ(lines[7], "Explanation:           <none>");
    const auto stacks = Stacks(lines);
    ASSERT_EQ(stacks.size(), 2u);
    EXPECT_TRUE(Contains(stacks[0], " ExceptionLoggingTestsMarkers::RecordBeforeExit() + "));
    EXPECT_TRUE(Contains(stacks[1], " ExceptionLogging::ExitHandler() + "));
    EXPECT_TRUE(Contains(lines, "Binary Images:"));
}

TEST(ExceptionLoggingDeathTest, AStandardExceptionReachingTerminateWritesTheThrowsAndTheHandlersStacks) {
    const auto before = TraceFiles();
    EXPECT_EXIT(
        {
            InitializeExceptionLogging();
            CallWithoutExceptions(ThrowRuntimeErrorAfterRecording);
        },
        testing::KilledBySignal(SIGABRT), "");

    const auto files = NewTraceFiles(before);
    ASSERT_EQ(files.size(), 1u);
    const auto& lines = files[0];
    ExpectFromAnotherProcess(lines);
    EXPECT_EQ(lines[6], "Message:               Exiting due to terminate()");
    EXPECT_EQ(lines[7], "Explanation:           <none>");
    const auto stacks = Stacks(lines);
    ASSERT_EQ(stacks.size(), 2u);
    EXPECT_TRUE(Contains(stacks[0], " ExceptionLoggingTestsMarkers::ThrowRuntimeErrorAfterRecording() + "));
    EXPECT_FALSE(Contains(stacks[0], "ExceptionLogging::TerminateHandler"));
    EXPECT_TRUE(Contains(stacks[1], " ExceptionLogging::TerminateHandler() + "));
}

TEST(ExceptionLoggingDeathTest, AnUncaughtPlatformExceptionIsExplainedByNameAndReasonAndPassedOn) {
    const auto before = TraceFiles();
    EXPECT_EXIT(
        {
            Platform::SetUncaughtExceptionHandler(PreviousHandler);
            InitializeExceptionLogging();
            CallWithoutExceptions(ThrowPlatformExceptionAfterRecording);
        },
        testing::KilledBySignal(SIGABRT), "previous handler saw N, R");

    // The terminate path writes its file first and then hands the exception on, which writes
    // the second.
    const auto files = NewTraceFiles(before);
    ASSERT_EQ(files.size(), 2u);
    ASSERT_GT(files[1].size(), 8u);
    EXPECT_EQ(files[0][6], "Message:               Exiting due to terminate()");
    EXPECT_TRUE(Contains(Stacks(files[0])[0], "ThrowPlatformExceptionAfterRecording"));

    const auto& lines = files[1];
    ExpectFromAnotherProcess(lines);
    EXPECT_EQ(lines[6], "Message:               Exiting due to uncaught exception");
    EXPECT_EQ(lines[7], "Explanation:           N \\u2014 R");
    const auto stacks = Stacks(lines);
    ASSERT_EQ(stacks.size(), 1u);
    EXPECT_TRUE(
        Contains(stacks[0], " ExceptionLogging::UncaughtExceptionHandler(Platform::Exception const&) + "));
}

TEST(ExceptionLoggingDeathTest, AnExitOnTheBacktraceQueuesOwnThreadStillWritesItsFile) {
    const auto before = TraceFiles();
    EXPECT_EXIT(
        {
            InitializeExceptionLogging();
            BacktraceLog::Queue().AddOperation([] { std::exit(71); });
            for (;;)
                pause();
        },
        testing::ExitedWithCode(71), "");

    const auto files = NewTraceFiles(before);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0][6], "Message:               Exiting due to exit()");
    const auto stacks = Stacks(files[0]);
    ASSERT_EQ(stacks.size(), 1u);
    EXPECT_TRUE(Contains(stacks[0], " ExceptionLogging::ExitHandler() + "));
}

TEST(ExceptionLoggingDeathTest, InitializingTwiceInstallsOnce) {
    const auto before = TraceFiles();
    EXPECT_EXIT(
        {
            InitializeExceptionLogging();
            InitializeExceptionLogging();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ(NewTraceFiles(before).size(), 1u);
}

TEST(ExceptionLoggingDeathTest, InitializingIsLoggedToTheGlobalFacade) {
    EXPECT_EXIT(
        {
            auto logger = std::make_shared<TestSupport::CapturingLogger>();
            Platform::Log::Shared().AddLogger(logger);
            InitializeExceptionLogging();
            Platform::Log::Shared().Flush();
            const auto messages = logger->Messages();
            const bool logged = messages.size() == 1 && messages[0].text == "Initialized exception logging" &&
                                messages[0].flag == Platform::LogFlag::Info;
            std::fprintf(stderr, "%s\n", logged ? "logged" : "not logged");
            std::_Exit(0); // past the exit handler: no trace file from this test
        },
        testing::ExitedWithCode(0), "^logged\n");
}

} // namespace
