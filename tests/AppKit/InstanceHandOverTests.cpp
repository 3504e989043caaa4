// The program's own starts on the offscreen platform: the first one listens on the user's channel;
// a second one with a URL and a document hands them over and ends at once with status 0, leaving
// the first one running; once the first has gone, a start becomes the instance itself.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/InstanceChannel.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

const std::string kProgram = std::string(QUARN_BUILD_DIR) + "/bundle/bin/quarn";

pid_t Start(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    std::vector<std::string> copies = arguments;
    copies.insert(copies.begin(), kProgram);
    for (std::string& argument : copies)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execv(kProgram.c_str(), argv.data());
        _exit(127);
    }
    return child;
}

// The child's exit status once it has ended within limit; -1 otherwise.
int WaitFor(pid_t child, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    }
    return -1;
}

bool IsSocket(const std::string& path) {
    struct stat st = {};
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

TEST(InstanceHandOver, ASecondStartHandsItsRequestsToTheFirstAndEnds) {
    std::string problem;
    const std::string socket = Platform::InstanceChannel::DefaultSocketPath(&problem);
    ASSERT_FALSE(socket.empty()) << problem;
    const pid_t first = Start({});
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!IsSocket(socket) && std::chrono::steady_clock::now() < end && WaitFor(first, 50ms) == -1) {
    }
    ASSERT_TRUE(IsSocket(socket)) << "the first start does not listen";

    const pid_t second = Start({"sftp://127.0.0.1:1/no/such/folder/", "/no/such/document.quarnMirror"});
    EXPECT_EQ(WaitFor(second, 20s), 0);
    EXPECT_EQ(WaitFor(first, 200ms), -1) << "the first start ended";

    kill(first, SIGTERM);
    EXPECT_NE(WaitFor(first, 20s), -1);
    // The first one's socket is left behind by the signal: a new start replaces it and listens.
    const pid_t third = Start({});
    EXPECT_EQ(WaitFor(third, 2s), -1) << "the third start ended instead of becoming the instance";
    kill(third, SIGTERM);
    EXPECT_NE(WaitFor(third, 20s), -1);
    // Its socket too is left behind: a later test that starts the program expects none.
    ::unlink(socket.c_str());
}

} // namespace
