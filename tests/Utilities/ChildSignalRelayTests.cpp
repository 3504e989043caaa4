#include "Utilities/ChildSignalRelay.h"
#include "Utilities/SocketMessageDepot.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/OperationQueue.h"
#include "Utilities/BacktraceLog.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"

using namespace std::chrono_literals;
using Platform::RunLoop;

namespace {

std::vector<int32_t> gReceived;
void Collect(int32_t value) {
    gReceived.push_back(value);
}

// Children that wait until Release, then exit with status 7.
class ChildGate {
public:
    ChildGate() {
        if (pipe2(mFds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
    }
    ~ChildGate() {
        Release();
        close(mFds[0]);
    }
    pid_t Start() {
        const pid_t pid = fork();
        if (pid == 0) {
            close(mFds[1]);
            char byte;
            while (read(mFds[0], &byte, 1) < 0 && errno == EINTR) {
            }
            _exit(7);
        }
        if (pid < 0)
            throw std::runtime_error("fork");
        return pid;
    }
    void Release() {
        if (mFds[1] >= 0)
            close(mFds[1]);
        mFds[1] = -1;
    }

private:
    int mFds[2];
};

// Waits until the child has ended, leaving it unreaped.
void WaitUntilEnded(pid_t pid) {
    siginfo_t info = {};
    int result;
    do
        result = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    while (result != 0 && errno == EINTR);
    ASSERT_EQ(result, 0);
}

bool IsReaped(pid_t pid) {
    int status;
    return waitpid(pid, &status, WNOHANG) == -1 && errno == ECHILD;
}

class SocketMessageDepotTest : public testing::Test {
protected:
    void SetUp() override { gReceived.clear(); }
    bool RunUntilReceived(size_t count) {
        return mLoop.RunUntil([&] { return gReceived.size() >= count; }, 10s);
    }
    RunLoop mLoop;
};

TEST_F(SocketMessageDepotTest, DeliversValuesInOrderOneCallEach) {
    const std::vector<int32_t> values = {1, 256, -1, INT32_MIN, INT32_MAX, 0};
    SocketMessageDepot depot(Collect, mLoop);
    for (int32_t value : values)
        depot.Send(value);
    ASSERT_TRUE(RunUntilReceived(values.size()));
    EXPECT_EQ(gReceived, values);
}

TEST_F(SocketMessageDepotTest, ValuesTravelAsFourBytesMostSignificantFirst) {
    SocketMessageDepot depot(Collect, mLoop);
    depot.Send(0x01020304);
    unsigned char bytes[8] = {};
    ASSERT_EQ(read(depot.ReadEnd(), bytes, sizeof bytes), 4);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), (std::vector<unsigned char>{1, 2, 3, 4}));

    const unsigned char wire[] = {0xff, 0xff, 0xff, 0xfe, 0x80, 0x00, 0x00, 0x01};
    ASSERT_EQ(write(depot.WriteEnd(), wire, sizeof wire), static_cast<ssize_t>(sizeof wire));
    ASSERT_TRUE(RunUntilReceived(2));
    EXPECT_EQ(gReceived, (std::vector<int32_t>{-2, static_cast<int32_t>(0x80000001u)}));
}

// A signal handler that interrupts the main thread must never wait for it to read.
TEST_F(SocketMessageDepotTest, AFullSocketDropsWholeValuesWithoutBlocking) {
    SocketMessageDepot depot(Collect, mLoop);
    const int32_t sent = 100000;
    for (int32_t value = 0; value < sent; ++value)
        depot.Send(value);
    // Drained, the socket takes values again; the sentinel follows whatever got through.
    ASSERT_TRUE(mLoop.RunUntil(
        [&] {
            int pending = -1;
            return ioctl(depot.ReadEnd(), FIONREAD, &pending) == 0 && pending == 0;
        },
        10s));
    depot.Send(-1);
    ASSERT_TRUE(mLoop.RunUntil([] { return !gReceived.empty() && gReceived.back() == -1; }, 10s));
    gReceived.pop_back();
    ASSERT_LT(gReceived.size(), static_cast<size_t>(sent));
    for (size_t i = 0; i < gReceived.size(); ++i)
        ASSERT_EQ(gReceived[i], static_cast<int32_t>(i));
}

TEST_F(SocketMessageDepotTest, NoSocketsIsAPOSIXError) {
    // The error's texts and the stack recorder open files of their own; they are ready before
    // the limit leaves no descriptor free.
    try {
        ThrowNumericError(POSIXError(EMFILE));
    } catch (const POSIXError&) {
    }
    // Nor may the backtrace log still be writing a trace file, of this test or an earlier one of
    // the same process, while the limit is tight.
    BacktraceLog::Queue().WaitUntilAllOperationsAreFinished();
    // With the limit at the lowest free descriptor no new one can be made.
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    bool thrown = false;
    DomainError error;
    try {
        SocketMessageDepot depot(Collect, mLoop);
    } catch (const POSIXError& e) {
        thrown = true;
        setrlimit(RLIMIT_NOFILE, &saved);
        EXPECT_EQ(e.domainName, "POSIX");
        EXPECT_EQ(e.GetNumber(), EMFILE);
        error = DomainErrorFromCurrentException();
    }
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(error, DomainError::POSIX(EMFILE));
}

// The process-wide relay; every test runs in a process of its own, so each installs it afresh.
class ChildSignalRelayTest : public testing::Test {
protected:
    void SetUp() override {
        SetChildDiedHandler([this](int pid) { mEnded.push_back(pid); });
        InstallChildDiedSignalHandler();
    }
    void TearDown() override { SetChildDiedHandler(nullptr); }
    bool RunUntilEnded(size_t count) {
        return RunLoop::Main().RunUntil([&] { return mEnded.size() >= count; }, 10s);
    }
    std::vector<int> mEnded;
};

TEST_F(ChildSignalRelayTest, RegisteredChildrenArriveOnTheMainLoop) {
    ChildGate gate;
    std::vector<int> started;
    for (int i = 0; i < 3; ++i) {
        const pid_t pid = gate.Start();
        ASSERT_TRUE(RegisterChildProcess(pid));
        started.push_back(pid);
    }
    gate.Release();
    ASSERT_TRUE(RunUntilEnded(3));
    std::sort(started.begin(), started.end());
    std::sort(mEnded.begin(), mEnded.end());
    EXPECT_EQ(mEnded, started);
    for (pid_t pid : started)
        EXPECT_TRUE(IsReaped(pid)) << pid;
}

TEST_F(ChildSignalRelayTest, AnUnregisteredChildIsLeftToItsStarter) {
    ChildGate otherGate;
    const pid_t other = otherGate.Start();
    otherGate.Release();
    WaitUntilEnded(other);

    // A registered child's signal comes after the other one has ended, and is seen.
    ChildGate gate;
    const pid_t ours = gate.Start();
    ASSERT_TRUE(RegisterChildProcess(ours));
    gate.Release();
    ASSERT_TRUE(RunUntilEnded(1));
    EXPECT_EQ(mEnded, std::vector<int>{ours});

    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST_F(ChildSignalRelayTest, AChildThatEndedBeforeItWasRegisteredStillArrives) {
    ChildGate gate;
    const pid_t pid = gate.Start();
    gate.Release();
    WaitUntilEnded(pid);
    ASSERT_TRUE(RegisterChildProcess(pid));
    ASSERT_TRUE(RunUntilEnded(1));
    EXPECT_EQ(mEnded, std::vector<int>{pid});
    EXPECT_TRUE(IsReaped(pid));
}

TEST_F(ChildSignalRelayTest, AForgottenChildIsLeftToItsStarter) {
    ChildGate gate;
    const pid_t forgotten = gate.Start();
    const pid_t watched = gate.Start();
    ASSERT_TRUE(RegisterChildProcess(forgotten));
    ASSERT_TRUE(RegisterChildProcess(watched));
    ForgetChildProcess(forgotten);
    gate.Release();
    WaitUntilEnded(forgotten);
    ASSERT_TRUE(RunUntilEnded(1));
    EXPECT_EQ(mEnded, std::vector<int>{watched});
    int status = 0;
    EXPECT_EQ(waitpid(forgotten, &status, 0), forgotten);
}

// A child's own watcher hears of its end once, before the handler, which still hears of it; a
// watcher dropped before the end hears nothing, and its child is still reaped.
TEST_F(ChildSignalRelayTest, AWatchedChildsWatcherHearsOfItsEndAndSoDoesTheHandler) {
    ChildGate gate;
    const pid_t watched = gate.Start();
    const pid_t dropped = gate.Start();
    std::vector<std::string> heard;
    SetChildDiedHandler([&](int pid) {
        heard.push_back("handler " + std::to_string(pid));
        mEnded.push_back(pid);
    });
    ASSERT_TRUE(
        WatchChildProcess(watched, [&](int pid) { heard.push_back("watcher " + std::to_string(pid)); }));
    ASSERT_TRUE(
        WatchChildProcess(dropped, [&](int pid) { heard.push_back("dropped " + std::to_string(pid)); }));
    UnwatchChildProcess(dropped);
    EXPECT_FALSE(WatchChildProcess(0, [](int) {}));
    gate.Release();
    ASSERT_TRUE(RunUntilEnded(2));
    const std::vector<std::string> expected = {"watcher " + std::to_string(watched),
                                               "handler " + std::to_string(watched)};
    std::vector<std::string> ofWatched;
    for (const std::string& line : heard)
        if (line.find(std::to_string(watched)) != std::string::npos)
            ofWatched.push_back(line);
    EXPECT_EQ(ofWatched, expected);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "dropped " + std::to_string(dropped)), 0);
    EXPECT_TRUE(IsReaped(watched));
    EXPECT_TRUE(IsReaped(dropped));
}

} // namespace
