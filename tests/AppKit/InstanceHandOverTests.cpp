// The program's own starts on the offscreen platform: the first one listens on the user's channel;
// a second one with a URL and a document hands them over and ends at once with status 0, leaving
// the first one running; once the first has gone, a start becomes the instance itself. A URL's
// password given on the command line is gone from the argument vector that every local user reads
// (/proc/<pid>/cmdline) once the start has taken it, in the first start and in a second one before
// it hands the URL over. Without a runtime folder, a start whose private folder's name in the shared
// temporary folder another user has taken makes its folder under another name, and starts.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/AppleEventMessages.h"
#include "Platform/AppleEvents.h"
#include "Platform/FileDescriptor.h"
#include "Platform/InstanceChannel.h"
#include "Platform/LocalSockets.h"
#include "tests/Platform/PlantedNames.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

const std::string kProgram = std::string(QUARN_BUILD_DIR) + "/bundle/bin/quarn";

// Starts the program with the arguments; environment sets variables for it (a null value removes
// one).
pid_t Start(const std::vector<std::string>& arguments,
            const std::vector<std::pair<std::string, const char*>>& environment = {}) {
    std::vector<char*> argv;
    std::vector<std::string> copies = arguments;
    copies.insert(copies.begin(), kProgram);
    for (std::string& argument : copies)
        argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        for (const auto& variable : environment) {
            if (variable.second)
                setenv(variable.first.c_str(), variable.second, 1);
            else
                unsetenv(variable.first.c_str());
        }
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

// The process's arguments as every local user reads them, one string each (NUL bytes at the end
// of an argument read as empty ones).
std::vector<std::string> ShownArguments(pid_t process) {
    const std::string all = TestSupport::ReadWholeFile("/proc/" + std::to_string(process) + "/cmdline");
    std::vector<std::string> shown;
    for (size_t at = 0; at < all.size();) {
        const size_t end = all.find('\0', at);
        shown.push_back(all.substr(at, end - at));
        at = end == std::string::npos ? all.size() : end + 1;
    }
    return shown;
}

const char kSecretURL[] = "ftp://alice:Open%20Sesame42@127.0.0.1:1/pub/";

// The process started with kSecretURL shows the program and the URL without its password, and
// nothing of the password anywhere.
void ExpectPasswordHidden(pid_t process) {
    const std::vector<std::string> shown = ShownArguments(process);
    std::vector<std::string> words;
    for (const std::string& argument : shown) {
        EXPECT_EQ(argument.find("Sesame"), std::string::npos) << argument;
        if (!argument.empty())
            words.push_back(argument);
    }
    EXPECT_EQ(words, (std::vector<std::string>{kProgram, "ftp://alice:@127.0.0.1:1/pub/"}));
}

// Starts the program with the arguments and waits (30 s at most) until it listens on the socket or
// has ended.
pid_t StartInstance(const std::vector<std::string>& arguments, const std::string& socket) {
    const pid_t started = Start(arguments);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!IsSocket(socket) && std::chrono::steady_clock::now() < end && WaitFor(started, 50ms) == -1) {
    }
    return started;
}

TEST(InstanceHandOver, ASecondStartHandsItsRequestsToTheFirstAndEnds) {
    std::string problem;
    const std::string socket = Platform::InstanceChannel::DefaultSocketPath(&problem);
    ASSERT_FALSE(socket.empty()) << problem;
    const pid_t first = StartInstance({}, socket);
    ASSERT_TRUE(IsSocket(socket)) << "the first start does not listen";

    const pid_t second = Start({"sftp://127.0.0.1:1/no/such/folder/", "/no/such/document.quarnMirror"});
    const int ended = WaitFor(second, 60s);
    EXPECT_EQ(ended, 0);
    if (ended == -1) {
        // Not left running past the test (it would keep the test's output open).
        kill(second, SIGKILL);
        WaitFor(second, 20s);
    }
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

// The first start: listening, it has taken its arguments, and the password is no longer shown.
TEST(InstanceHandOver, TheFirstStartHidesAURLsPasswordOnceItHasTakenIt) {
    std::string problem;
    const std::string socket = Platform::InstanceChannel::DefaultSocketPath(&problem);
    ASSERT_FALSE(socket.empty()) << problem;
    const pid_t first = StartInstance({kSecretURL}, socket);
    ASSERT_TRUE(IsSocket(socket)) << "the first start does not listen";
    ExpectPasswordHidden(first);
    kill(first, SIGTERM);
    EXPECT_NE(WaitFor(first, 20s), -1);
    ::unlink(socket.c_str());
}

// A second start: when the instance (here the test, listening on the channel) has read its whole
// request, the start waits for the answer, and by then its arguments show no password; the request
// itself carries the URL whole.
TEST(InstanceHandOver, ASecondStartHidesAURLsPasswordBeforeItHandsTheURLOver) {
    std::string problem;
    const std::string socket = Platform::InstanceChannel::DefaultSocketPath(&problem);
    ASSERT_FALSE(socket.empty()) << problem;
    sockaddr_un address;
    ASSERT_TRUE(Platform::LocalSocketAddress(socket, &address));
    ::unlink(socket.c_str());
    Platform::FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener.Valid());
    ASSERT_EQ(bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.Get(), 4), 0);

    const pid_t second = Start({kSecretURL});
    pollfd waiting = {listener.Get(), POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 30000), 1) << "the second start does not hand its URL over";
    Platform::FileDescriptor connection(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(connection.Valid());
    std::string request;
    for (;;) {
        pollfd readable = {connection.Get(), POLLIN, 0};
        ASSERT_EQ(poll(&readable, 1, 30000), 1) << "the request does not end";
        char buffer[4096];
        const ssize_t count = recv(connection.Get(), buffer, sizeof buffer, 0);
        ASSERT_GE(count, 0);
        if (count == 0)
            break;
        request.append(buffer, size_t(count));
    }

    // The start has sent everything and waits for the answer.
    ExpectPasswordHidden(second);

    std::vector<AppleEvent> events;
    ASSERT_TRUE(Platform::ReadInstanceRequest(request, &events));
    ASSERT_EQ(events.size(), 1u);
    AEDesc url = {typeNull, nullptr};
    ASSERT_EQ(AEGetKeyDesc(&events[0], keyDirectObject, typeUTF8Text, &url), noErr);
    std::string text(size_t(AEGetDescDataSize(&url)), '\0');
    AEGetDescData(&url, &text[0], Size(text.size()));
    EXPECT_EQ(text, kSecretURL);
    AEDisposeDesc(&url);
    for (AppleEvent& event : events)
        AEDisposeDesc(&event);

    ASSERT_EQ(send(connection.Get(), "1", 1, MSG_NOSIGNAL), 1);
    EXPECT_EQ(WaitFor(second, 20s), 0);
    ::unlink(socket.c_str());
}

// Without a runtime folder the private folder is quarn-<uid> in the shared temporary folder, a name
// anyone may take first. Taken (tests/Platform/PlantedNames.h), the start leaves it alone, makes its folder
// of mode 0700 under another name and listens in it, and a second start finds it there and hands over to it.
TEST(InstanceHandOver, AStartWhosePrivateFolderNameIsTakenListensInAFolderOfAnotherName) {
    const std::string own = "quarn-" + std::to_string(geteuid());
    for (const PlantedName& trap : PlantedNames()) {
        SCOPED_TRACE(trap.what);
        const std::string tmp = TestSupport::MakeTemporaryFolder("shared-tmp");
        const std::string target = TestSupport::MakeTemporaryFolder("trap-target");
        trap.plant(tmp + "/" + own, target);
        const std::vector<std::pair<std::string, const char*>> environment = {{"XDG_RUNTIME_DIR", nullptr},
                                                                              {"TMPDIR", tmp.c_str()}};
        const pid_t first = Start({}, environment);
        // The folder of another name, once the start listens for it (in it, or in /tmp where a
        // socket's path in it would be too long).
        std::string folder;
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (folder.empty() && std::chrono::steady_clock::now() < end && WaitFor(first, 50ms) == -1)
            for (const std::string& entry : TestSupport::FolderEntries(tmp)) {
                std::string why;
                if (entry.compare(0, own.size() + 1, own + "-") == 0 &&
                    IsSocket(
                        Platform::LocalSocketPathIn(tmp + "/" + entry, "com.ostrel.Quarn.Instance", &why)))
                    folder = tmp + "/" + entry;
            }
        if (folder.empty()) {
            kill(first, SIGTERM);
            WaitFor(first, 20s);
        }
        ASSERT_FALSE(folder.empty()) << "the start does not listen: "
                                     << TestSupport::FolderEntries(tmp).size()
                                     << " items in the temporary folder";
        struct stat st = {};
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, geteuid());
        ExpectTrapUntouched(tmp + "/" + own, target);

        const pid_t second = Start({}, environment);
        EXPECT_EQ(WaitFor(second, 20s), 0);
        EXPECT_EQ(WaitFor(first, 200ms), -1) << "the first start ended";
        kill(first, SIGTERM);
        EXPECT_NE(WaitFor(first, 20s), -1);
    }
}

} // namespace
