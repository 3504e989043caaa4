/*
 * Gives tests throw-away folders, a main bundle, captured logs, child processes and ports of their
 * own. TestHome settles the home once; MakeTemporaryFolder makes folders in it, while EmptyFolder
 * and WriteWholeFile first ask InsideTestHome and fail the test for a path outside. Spawn and
 * WaitForExit serve both RunProgram, which sees a program through to its end, and
 * SecretServiceSession, whose process lasts as long as the object and whose bus address stands in
 * the environment meanwhile. The log captures collect under a mutex, so that entries may arrive on
 * one thread while a test reads on another.
 */
#include "tests/support/TestSupport.h"
#include "tests/support/TestIsolation.h"

#include "Platform/ApplicationBundle.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace TestSupport {

const std::string& TestHome() {
    // Settled at the first call and kept: main points TMPDIR into the home afterwards, which must
    // not move it. main also exports QUARN_TEST_HOME, so a program that a test starts shares this
    // home instead of making another.
    static const std::string home = [] {
        if (const char* inherited = getenv("QUARN_TEST_HOME"))
            return std::string(inherited);
        const char* tmp = getenv("TMPDIR");
        // mkdtemp overwrites the six X in place, so the pattern holds the folder's real name
        // afterwards.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quarn-test-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make the test home");
        return pattern;
    }();
    return home;
}

::testing::AssertionResult InsideTestHome(const std::string& path) {
    if (path.empty())
        return ::testing::AssertionFailure() << "an empty path stands for no folder of the test home";
    // Dots are resolved in the text alone, so the path need not exist yet.
    const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    if (!normal.is_absolute())
        return ::testing::AssertionFailure()
               << "\"" << path << "\" is a relative path, not one of the test home";
    // Below the home as it was named, or as it resolves (a fixture may hand on a resolved path).
    std::error_code unresolved;
    // canonical gives an empty path when it fails, which the test for an empty home below passes
    // over.
    for (const std::filesystem::path& home : {std::filesystem::path(TestHome()).lexically_normal(),
                                              std::filesystem::canonical(TestHome(), unresolved)}) {
        // For the home /tmp/h, /tmp/h/a/../b gives "b" and passes. /tmp/h2 gives "../h2" and
        // /tmp/h itself gives ".", and both are refused: the home as a whole is not a test's to
        // empty or write.
        const std::filesystem::path below = normal.lexically_relative(home);
        if (!home.empty() && !below.empty() && below != "." && *below.begin() != "..")
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "\"" << path << "\" is outside the test home " << TestHome();
}

// Removes what is in the folder but keeps the folder. The names are all collected before the first
// removal, so the folder is not read while it changes; a folder that does not exist has no names,
// and nothing happens.
void EmptyFolder(const std::string& folder) {
    if (const ::testing::AssertionResult inside = InsideTestHome(folder); !inside) {
        ADD_FAILURE() << "not emptied: " << inside.message();
        return;
    }
    std::error_code ignored;
    for (const std::string& name : FolderEntries(folder))
        std::filesystem::remove_all(folder + "/" + name, ignored);
}

std::string MakeTemporaryFolder(const std::string& hint) {
    // The hint becomes part of a single name right below the home. With a slash in it the path
    // would need a folder in between, which mkdtemp does not make.
    if (hint.empty() || hint.find('/') != std::string::npos || hint == "." || hint == "..")
        throw std::invalid_argument("a temporary folder's hint is one name: \"" + hint + "\"");
    // The suffix that mkdtemp fills in gives each call a new folder, even for the same hint.
    std::string pattern = TestHome() + "/" + hint + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    return pattern;
}

std::string AsShownFromHome(const std::string& path) {
    const char* home = getenv("HOME");
    // The slash at the end keeps neighbours apart: with HOME=/tmp/h, /tmp/h/a.txt becomes ~/a.txt,
    // but /tmp/h2/a.txt stays as it is, and so does /tmp/h itself. Without a HOME, nothing is
    // shortened.
    const std::string prefix = home && *home ? std::string(home) + "/" : std::string();
    return !prefix.empty() && path.compare(0, prefix.size(), prefix) == 0 ? "~/" + path.substr(prefix.size())
                                                                          : path;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives the same empty list as one with nothing in it.
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    // readdir promises no order; sorted names let a test compare the list with a fixed one.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as an empty string, so a test that must tell it from an empty
// file has to check for the file itself.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteWholeFile(const std::string& path, const std::string& contents) {
    if (const ::testing::AssertionResult inside = InsideTestHome(path); !inside) {
        ADD_FAILURE() << "not written: " << inside.message();
        return;
    }
    // The stream makes or replaces the file but not its folder, which the caller has to make
    // first, as UseTestBundle does.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

std::string RandomBytes(size_t count, unsigned seed) {
    // The standard fixes this generator's sequence, so a seed gives the same bytes on each run and
    // a failure can be repeated. One draw is spent on each byte, of which the low eight bits stay.
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = char(generator());
    return bytes;
}

// Each key of tables is a strings table's name without its extension, each value the file's whole
// text. The bundle becomes the main one, and ProcessStateGuard sets the former one back after the
// test.
std::string UseTestBundle(const std::map<std::string, std::string>& tables) {
    std::string folder = MakeTemporaryFolder("bundle");
    mkdir((folder + "/resources").c_str(), 0700);
    mkdir((folder + "/resources/en.lproj").c_str(), 0700);
    WriteWholeFile(folder + "/resources/Info.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleIdentifier</key><string>com.ostrel.Quarn</string>"
                   "<key>CFBundleName</key><string>Quarn</string>"
                   "<key>CFBundleDevelopmentRegion</key><string>en</string>"
                   "</dict></plist>\n");
    for (auto& table : tables)
        WriteWholeFile(folder + "/resources/en.lproj/" + table.first + ".strings", table.second);
    // Set last, so that the bundle finds its files in place whenever it reads them.
    Platform::Bundle::SetMain(std::make_shared<Platform::Bundle>(folder));
    return folder;
}

void CapturingLogger::LogMessage(const Platform::LogMessage& message) {
    std::lock_guard<std::mutex> lock(mMutex);
    mMessages.push_back(message);
}

std::vector<Platform::LogMessage> CapturingLogger::Messages() const {
    std::lock_guard<std::mutex> lock(mMutex);
    // A copy made under the lock, so the caller can go through it while more messages arrive.
    return mMessages;
}

GlobalLogCapture::GlobalLogCapture() : mLogger(std::make_shared<CapturingLogger>()) {
    Platform::Log::Shared().AddLogger(mLogger);
}

GlobalLogCapture::~GlobalLogCapture() {
    // This is not limited to the logger added above, so a capture should not end while another is
    // still in use.
    Platform::Log::Shared().RemoveAllLoggers();
}

std::vector<Platform::LogMessage> GlobalLogCapture::Messages() {
    // Flushed before the copy is taken, so that messages logged just before the call are in it.
    Platform::Log::Shared().Flush();
    return mLogger->Messages();
}

SystemLogCapture::SystemLogCapture() {
    // The sink holds a bare pointer to this object, so it must be taken off before the members go;
    // the destructor does that.
    Platform::SetSystemLogSink([this](const Platform::SystemLogEntry& entry) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEntries.push_back(entry);
        mChanged.notify_all();
    });
}

SystemLogCapture::~SystemLogCapture() {
    Platform::SetSystemLogSink(nullptr);
}

std::vector<Platform::SystemLogEntry> SystemLogCapture::Entries() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mEntries;
}

std::vector<Platform::SystemLogEntry> SystemLogCapture::Entries(const std::string& category) const {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<Platform::SystemLogEntry> found;
    for (auto& e : mEntries)
        if (e.category == category)
            found.push_back(e);
    return found;
}

bool SystemLogCapture::WaitForEntries(const std::string& category, size_t count,
                                      std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mMutex);
    // The condition is tested before any waiting, so entries that came before the call count too,
    // and a count of 0 returns true at once. When the limit passes, the result is that of a last
    // test.
    return mChanged.wait_for(lock, limit, [&] {
        return size_t(std::count_if(mEntries.begin(), mEntries.end(),
                                    [&](auto& e) { return e.category == category; })) >= count;
    });
}

// ------------------------------------------------------------------------------------------------

namespace {

// The fixture script's path, beside this file in the source tree.
const char* const kSecretServiceScript = QUARN_TEST_SUPPORT_DIR "/secret-service-session";

// Starts the program with its standard input from input and its standard output and error to
// output (either may be -1: inherited); the process id, or -1.
pid_t Spawn(const std::vector<std::string>& arguments, int input, int output, bool mergeErrors) {
    // The arguments must at least name the program, which is looked up in PATH when the name has
    // no slash.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy that dup2 makes loses the close-on-exec flag. The callers' pipes carry that flag,
    // so the child keeps only these copies and none of the parent's ends, which would hide the end
    // of its own input from it.
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    if (output >= 0) {
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
        if (mergeErrors)
            posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // Failure comes back as the result, not through errno.
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

int WaitForExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The raw status, to be taken apart with WIFEXITED and its like.
    return status;
}

// One line from the descriptor, without its LF; false at the end of the stream or when the limit
// passes first.
bool ReadLine(int fd, std::string* line, std::chrono::seconds limit) {
    // One deadline for the whole line: a program that sends a byte now and then cannot stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    line->clear();
    for (;;) {
        // Cut to whole milliseconds for poll, so a rest of less than one counts as passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, int(left.count())) == 0)
            return false;
        char c;
        // Byte by byte, so that nothing after the LF is taken from the pipe.
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        if (c == '\n')
            return true;
        *line += c;
    }
}

} // namespace

const SecretServiceSession& SharedSecretService() {
    static SecretServiceSession* session = [] {
        auto* started = new SecretServiceSession;
        // Otherwise ProcessStateGuard would put the old address back after the first test that
        // used the session, and later tests would miss the bus.
        KeepForTheProcess("DBUS_SESSION_BUS_ADDRESS");
        // Exit handlers run in reverse order, so the session ends before main's handler,
        // registered earlier, removes the home its folder is in.
        std::atexit([] { delete session; });
        return started;
    }();
    return *session;
}

std::vector<std::string> LateSecretServiceCommand(double delay, const std::string& secret,
                                                  const std::map<std::string, std::string>& attributes) {
    std::vector<std::string> command = {"dbus-run-session", "--",
                                        QUARN_TEST_SUPPORT_DIR "/late-secret-service", std::to_string(delay),
                                        secret};
    // Each attribute becomes one argument, name=value, after the delay and the secret.
    for (const auto& attribute : attributes)
        command.push_back(attribute.first + "=" + attribute.second);
    return command;
}

SecretServiceSession::SecretServiceSession() : mHome(MakeTemporaryFolder("secret-service")) {
    Start({kSecretServiceScript, mHome});
}

SecretServiceSession::SecretServiceSession(const std::vector<std::string>& command)
    : mHome(MakeTemporaryFolder("secret-service")) {
    Start(command);
}

// The command has to print DBUS_SESSION_BUS_ADDRESS=... as its first line, within 60 seconds. A
// failure throws nothing: it leaves its reason in mProblem and the environment untouched.
void SecretServiceSession::Start(const std::vector<std::string>& command) {
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
        mProblem = "no pipes for the Secret Service";
        return;
    }
    mProcess = Spawn(command, input[0], output[1], false);
    // The child's ends are closed here, or ReadLine would not see the stream end when the child
    // dies and would wait out its limit.
    close(input[0]);
    close(output[1]);
    mInput = input[1];
    std::string line;
    const std::string prefix = "DBUS_SESSION_BUS_ADDRESS=";
    if (mProcess < 0) {
        mProblem = "cannot run " + command.front();
    } else if (!ReadLine(output[0], &line, std::chrono::seconds(60)) ||
               line.compare(0, prefix.size(), prefix) != 0) {
        mProblem =
            "the test Secret Service did not start (scripts/install-deps installs dbus, gnome-keyring and "
            "python3-dbusmock): " +
            ReadWholeFile(mHome + "/secret-service.log");
    } else {
        mAddress = line.substr(prefix.size());
    }
    // Nothing reads the output from here on, so the command must print no more after its first
    // line.
    close(output[0]);
    if (!IsRunning()) {
        Stop();
        return;
    }
    // Copied before setenv replaces it. mHadAddress tells a variable that was empty from one that
    // was not set, which the destructor unsets again.
    if (const char* old = getenv("DBUS_SESSION_BUS_ADDRESS")) {
        mHadAddress = true;
        mSavedAddress = old;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", mAddress.c_str(), 1);
}

SecretServiceSession::~SecretServiceSession() {
    // Start changed the variable only for a session that came up, so only then is it set back.
    if (IsRunning()) {
        if (mHadAddress)
            setenv("DBUS_SESSION_BUS_ADDRESS", mSavedAddress.c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    Stop();
}

// Closing the script's input ends it: it stops the daemon and waits for it, and the bus ends with
// the script. One that never said it was ready is ended as well.
void SecretServiceSession::Stop() {
    if (mInput >= 0)
        close(mInput);
    // Cleared, as mProcess is below, because Stop runs twice after a failed start: from Start and
    // again from the destructor.
    mInput = -1;
    if (mProcess > 0) {
        if (!IsRunning())
            kill(mProcess, SIGTERM);
        WaitForExit(mProcess);
    }
    mProcess = -1;
}

std::string SecretServiceSession::Run(const std::vector<std::string>& arguments, const std::string& input,
                                      int* status) const {
    // The session's bus is the process's while the session lives.
    return RunProgram(arguments, input, status);
}

std::string BusListenAddress() {
    // A socket's path has 108 bytes on Linux. A folder of 91 characters still fits, as 91 + 16
    // (the slash, "dbus-" and ten more) is 107, which leaves one for the closing zero.
    const std::string folder = MakeTemporaryFolder("bus");
    // dbus-daemon names its socket "dbus-" and ten characters in the folder.
    if (folder.size() + 16 < sizeof(sockaddr_un::sun_path))
        return "unix:dir=" + folder;
    // An abstract name takes no room in a folder, however deep the home is; the random part keeps
    // test processes that run side by side apart.
    std::random_device random;
    // Filled exactly: 15 characters of prefix, 16 hexadecimal digits and the closing zero.
    char name[32];
    std::snprintf(name, sizeof name, "quarn-test-bus-%08x%08x", random(), random());
    return std::string("unix:abstract=") + name;
}

// Finds a free loopback port and claims it among the processes that use this class, by holding a
// socket named after it. mPort stays 0 when none could be had.
OwnPort::OwnPort() {
    // A port the system picked that another process holds stays bound until one is found, so that
    // the system does not pick it again.
    std::vector<int> refused;
    for (int attempt = 0; attempt < 100 && mPort == 0; ++attempt) {
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port is left 0, which has bind pick a free one; getsockname then tells which.
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (probe < 0 || bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (probe >= 0)
                close(probe);
            break;
        }
        const unsigned short port = ntohs(address.sin_port);
        // The leading zero byte makes the name abstract, so it leaves no file and is free again
        // once the socket closes. The length given to bind must count just these bytes, 17 for
        // port 40123, since the rest of sun_path would otherwise belong to the name.
        const std::string name = std::string(1, '\0') + "quarn-port-" + std::to_string(port);
        sockaddr_un hold = {};
        hold.sun_family = AF_UNIX;
        std::memcpy(hold.sun_path, name.data(), name.size());
        mHold = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (mHold >= 0 &&
            bind(mHold, reinterpret_cast<sockaddr*>(&hold),
                 socklen_t(offsetof(sockaddr_un, sun_path) + name.size())) == 0 &&
            listen(mHold, 64) == 0) {
            mPort = port;
            // The port itself is let go, so that the test's server can bind it; mHold keeps the
            // claim until the destructor.
            close(probe);
            break;
        }
        if (mHold >= 0)
            close(mHold);
        mHold = -1;
        refused.push_back(probe);
    }
    for (const int probe : refused)
        close(probe);
}

OwnPort::~OwnPort() {
    if (mHold >= 0)
        close(mHold);
}

// On false the test has already failed, and the caller should return without starting the server.
// An empty variable counts as unset.
bool MayStartServer(const std::string& server) {
    const char* quick = getenv("QUARN_QUICK_SUITE");
    if (!quick || !*quick)
        return true;
    ADD_FAILURE() << "this test starts " << server
                  << ", and is in the quick suite: tests/TestLabels.cmake must label it servers or desktop";
    return false;
}

std::string FindProgram(const std::string& name) {
    const char* path = getenv("PATH");
    const std::string folders = path ? path : "/usr/bin:/bin";
    // For "/a:/b" the rounds start at 0 and 3; the second ends at 5, the text's length, so start
    // becomes 6 and the loop stops.
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

std::string RunProgram(const std::vector<std::string>& arguments, const std::string& input, int* status) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipes");
    const pid_t pid = Spawn(arguments, in[0], out[1], true);
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        throw std::runtime_error("cannot run " + arguments.at(0));
    }
    // The inputs are a few bytes, well within a pipe's buffer.
    if (!input.empty() && write(in[1], input.data(), input.size()) != ssize_t(input.size()))
        throw std::runtime_error("cannot write to " + arguments.at(0));
    // Ends the program's input; one that reads to the end would otherwise never finish, and
    // neither would the loop below.
    close(in[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        result.append(buffer, size_t(got));
    }
    close(out[0]);
    // Waited for only after the output is read to its end: a program with more output than the
    // pipe holds would block in its write and never exit.
    const int exit = WaitForExit(pid);
    // A program ended by a signal has no exit code and is given as -1.
    if (status)
        *status = WIFEXITED(exit) ? WEXITSTATUS(exit) : -1;
    return result;
}

} // namespace TestSupport
