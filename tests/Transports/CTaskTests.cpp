// Child processes joined to the run loop by socket pairs.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "Platform/RunLoop.h"
#include "Transports/CTask.h"
#include "Utilities/ChildSignalRelay.h"
#include "Utilities/MD5.h"
#include "tests/support/TestSupport.h"

namespace {

struct Seen {
    std::string output;
    std::string errorOutput;
    int canWrite = 0;
    int ends = 0;
    std::vector<long> counts;
};

class CTaskTest : public testing::Test {
protected:
    void SetUp() override {
        SetChildDiedHandler([](int pid) { CTask::ChildEnded(pid); });
        InstallChildDiedSignalHandler();
        task.SetRefCon(&seen);
        task.SetStdoutCallback([](CTask*, const void* bytes, long count, void* refcon) {
            static_cast<Seen*>(refcon)->output.append(static_cast<const char*>(bytes), size_t(count));
            static_cast<Seen*>(refcon)->counts.push_back(count);
        });
        task.SetStderrCallback([](CTask*, const void* bytes, long count, void* refcon) {
            static_cast<Seen*>(refcon)->errorOutput.append(static_cast<const char*>(bytes), size_t(count));
        });
        task.SetCanWriteCallback([](CTask*, void* refcon) { ++static_cast<Seen*>(refcon)->canWrite; });
        task.SetEndCallback([](CTask*, void* refcon) { ++static_cast<Seen*>(refcon)->ends; });
    }
    void TearDown() override { SetChildDiedHandler(nullptr); }

    void StartShell(const char* script) {
        char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                              nullptr};
        task.SetPath("/bin/sh");
        task.SetArguments(argv);
        ASSERT_EQ(task.Start(), kNoError);
    }
    bool RunUntil(const std::function<bool()>& condition) {
        return Platform::RunLoop::Current().RunUntil(condition, std::chrono::seconds(30));
    }

    Seen seen;
    CTask task;
};

TEST_F(CTaskTest, TheChildGetsOnlyItsSocketsItsOwnSessionAndItsOwnVariables) {
    // A descriptor of ours that is not close-on-exec must not reach the child either. It is given a
    // number of its own, above those the shell's pipeline below opens for a moment.
    const int leaked = fcntl(STDOUT_FILENO, F_DUPFD, 50);
    ASSERT_GE(leaked, 50);
    task.SetEnvironmentVariable("CTASK_TEST_SECRET", "s3cret");
    // The session: the shell's own process id; then the descriptors the shell itself holds.
    StartShell("echo \"$CTASK_TEST_SECRET\"; set -- $(cat /proc/$$/stat); echo \"$6 $$\"; "
               "ls /proc/$$/fd | sort -n | tr '\\n' ' '; echo oops >&2");
    close(leaked);
    ASSERT_TRUE(RunUntil([&] { return seen.ends > 0; }));
    // The child's end can be seen before its last output is read.
    task.DrainOutput();
    EXPECT_EQ(getenv("CTASK_TEST_SECRET"), nullptr);
    const size_t first = seen.output.find('\n');
    ASSERT_NE(first, std::string::npos) << seen.output;
    EXPECT_EQ(seen.output.substr(0, first), "s3cret");
    const std::string session = seen.output.substr(first + 1, seen.output.find('\n', first + 1) - first - 1);
    const size_t space = session.find(' ');
    ASSERT_NE(space, std::string::npos) << session;
    EXPECT_EQ(session.substr(0, space), session.substr(space + 1)) << "not a session of its own";
    EXPECT_NE(seen.output.find("\n0 1 2 "), std::string::npos) << seen.output;
    EXPECT_EQ(seen.output.find(" " + std::to_string(leaked) + " "), std::string::npos) << seen.output;
    EXPECT_TRUE(RunUntil([&] { return seen.errorOutput == "oops\n"; })) << seen.errorOutput;
}

TEST_F(CTaskTest, InputIsWrittenToTheChildAndItsAnswerComesBack) {
    StartShell("read line; echo \"got $line\"");
    ASSERT_TRUE(RunUntil([&] { return task.IsWritable(); }));
    EXPECT_EQ(seen.canWrite, 1);
    long length = 6;
    EXPECT_EQ(task.WriteSome("hello\n", &length), kNoError);
    EXPECT_EQ(length, 6);
    // Not again before the next can-write callback.
    long again = 1;
    EXPECT_EQ(task.WriteSome("x", &again), DomainError::POSIX(EAGAIN));
    ASSERT_TRUE(RunUntil([&] { return seen.ends > 0; }));
    EXPECT_EQ(seen.output, "got hello\n");
    EXPECT_TRUE(task.IsRunning()); // the owner stops it
    task.Stop();
    EXPECT_FALSE(task.IsRunning());
    EXPECT_EQ(task.GetPID(), -1);
    EXPECT_EQ(task.Write("x", 1), DomainError::POSIX(EBADF));
}

TEST_F(CTaskTest, WritesLargerThanTheSocketTakesArriveWholeAndInOrder) {
    constexpr size_t kSize = 1 << 20;
    StartShell("head -c 1048576 | md5sum");
    std::string data(kSize, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 4096);
    // Far more than the sockets hold: the rest is kept and written as room comes.
    EXPECT_EQ(task.Write(data.data(), long(data.size())), kNoError);
    ASSERT_TRUE(RunUntil([&] { return seen.ends > 0; }));
    md5_context context;
    md5_init(&context);
    md5_update(&context, data.data(), UInt32(data.size()));
    unsigned char digest[kMD5DigestSize];
    md5_final(digest, &context);
    char hex[2 * kMD5DigestSize + 1];
    for (size_t i = 0; i < kMD5DigestSize; ++i)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(seen.output.substr(0, 32), hex);
}

// A finished task still writes what it holds for the child, then ends its input, and reads and
// drops what the child writes, so that a child that answers before it reads is not cut off by a
// socket closed under its answer: here the child first writes more than the socket holds, then
// copies its whole input into a file. Nothing reaches the owner after Finish.
TEST_F(CTaskTest, AFinishedTasksChildStillGetsAllItsInput) {
    const std::string file = TestSupport::MakeTemporaryFolder("finish") + "/input";
    const std::string script =
        "head -c 400000 /dev/zero; cat > '" + file + ".part' && mv '" + file + ".part' '" + file + "'";
    StartShell(script.c_str());
    ASSERT_TRUE(RunUntil([&] { return !seen.output.empty(); }));
    const std::string data = TestSupport::RandomBytes(size_t(1) << 20, 5);
    // Far more than the socket takes: most of it is still held when the task finishes.
    ASSERT_EQ(task.Write(data.data(), long(data.size())), kNoError);
    const size_t outputBefore = seen.output.size();
    task.Finish();
    EXPECT_FALSE(task.IsRunning());
    EXPECT_EQ(task.GetPID(), -1);
    EXPECT_EQ(task.Write("x", 1), DomainError::POSIX(EBADF));
    ASSERT_TRUE(RunUntil([&] { return access(file.c_str(), F_OK) == 0; }));
    EXPECT_TRUE(TestSupport::ReadWholeFile(file) == data);
    EXPECT_EQ(seen.output.size(), outputBefore);
    EXPECT_EQ(seen.ends, 0);
    // A new start closes what is left of the finished one.
    StartShell("echo again");
    ASSERT_TRUE(RunUntil([&] { return seen.output.size() > outputBefore; }));
    task.DrainOutput();
    EXPECT_EQ(seen.output.substr(outputBefore), "again\n");
}

TEST_F(CTaskTest, StartFailuresLeaveNothingRunning) {
    EXPECT_EQ(task.Start(), DomainError::POSIX(ENOENT)); // no path
    task.SetPath("/nonexistent/program");
    EXPECT_EQ(task.Start(), DomainError::POSIX(ENOENT));
    EXPECT_FALSE(task.IsRunning());
    EXPECT_EQ(task.GetPID(), -1);
    task.Stop();
    EXPECT_EQ(task.GetPID(), -1);
}

TEST_F(CTaskTest, TheChildSignalRelayEndsATaskWhoseSocketsStayOpen) {
    // A grandchild keeps the sockets open after the child has gone: only the relay can tell.
    StartShell("sleep 60 & echo $!; exit 0");
    ASSERT_TRUE(RunUntil([&] { return seen.ends > 0 && !seen.output.empty(); }));
    EXPECT_EQ(seen.ends, 1);
    task.Stop();
    kill(pid_t(std::atoi(seen.output.c_str())), SIGTERM);
}

} // namespace
