#include "tests/support/LogindMock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <systemd/sd-bus.h>

#include "Platform/RunLoop.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace TestSupport {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr auto kStartLimit = std::chrono::seconds(20);

pid_t Spawn(const std::vector<std::string>& arguments, int standardOutput) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (standardOutput >= 0)
        posix_spawn_file_actions_adddup2(&actions, standardOutput, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int status = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return status == 0 ? pid : -1;
}

bool RunsCleanly(const std::vector<std::string>& arguments) {
    const pid_t pid = Spawn(arguments, -1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The first python that has dbusmock; the system's own comes first, since a python of the user's
// own may lack the system's modules.
std::string DbusmockPython() {
    for (const char* python : {"/usr/bin/python3", "python3"})
        if (RunsCleanly({python, "-c", "import dbusmock"}))
            return python;
    return std::string();
}

void Stop(pid_t& pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

void SetAddress(const std::string& address, std::string& saved, bool& hadAddress) {
    const char* current = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    hadAddress = current != nullptr;
    saved = current ? current : "";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
}

void RestoreAddress(const std::string& saved, bool hadAddress) {
    if (hadAddress)
        setenv("DBUS_SYSTEM_BUS_ADDRESS", saved.c_str(), 1);
    else
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// The bus daemon's first line of output: its address.
std::string ReadAddress(int fd) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return std::string();
        char buffer[256];
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0)
            return std::string();
        line.append(buffer, static_cast<size_t>(count));
    }
    return line.substr(0, line.find('\n'));
}

bool NameHasOwner(sd_bus* bus) {
    sd_bus_message* reply = nullptr;
    int owned = 0;
    if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", nullptr, &reply, "s", kLogind) >= 0)
        sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    return owned != 0;
}

void Check(int status, const char* what) {
    if (status < 0)
        throw std::runtime_error(std::string(what) + " failed: " + strerror(-status));
}

} // namespace

std::string LogindMock::MissingPrograms() {
    if (!RunsCleanly({"dbus-daemon", "--version"}))
        return "dbus-daemon is not installed";
    if (DbusmockPython().empty())
        return "python3-dbusmock is not installed";
    return std::string();
}

LogindMock::LogindMock(bool withLogind) {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    mDaemon = Spawn(
        {"dbus-daemon", "--session", "--nofork", "--address=" + BusListenAddress(), "--print-address=1"},
        output[1]);
    close(output[1]);
    mAddress = mDaemon > 0 ? ReadAddress(output[0]) : std::string();
    close(output[0]);
    if (mAddress.empty()) {
        Stop(mDaemon);
        throw std::runtime_error("the message bus did not start");
    }
    SetAddress(mAddress, mSavedAddress, mHadAddress);

    try {
        Check(sd_bus_new(&mBus), "sd_bus_new");
        Check(sd_bus_set_address(mBus, mAddress.c_str()), "sd_bus_set_address");
        Check(sd_bus_set_bus_client(mBus, 1), "sd_bus_set_bus_client");
        Check(sd_bus_start(mBus), "sd_bus_start");
        if (!withLogind)
            return;

        // Told when the name gets its owner, so that the wait below sleeps in the bus, not in a loop.
        Check(sd_bus_add_match(mBus, nullptr,
                               "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged',"
                               "arg0='org.freedesktop.login1'",
                               nullptr, nullptr),
              "sd_bus_add_match");
        mLogind = Spawn({DbusmockPython(), "-m", "dbusmock", "--template", "logind"}, -1);
        const auto end = std::chrono::steady_clock::now() + kStartLimit;
        while (!NameHasOwner(mBus)) {
            int status = 0;
            if (mLogind > 0 && waitpid(mLogind, &status, WNOHANG) == mLogind)
                mLogind = -1; // it ended: nothing left to stop
            if (mLogind <= 0 || std::chrono::steady_clock::now() > end)
                throw std::runtime_error("the logind mock did not start");
            // Woken by the owner change; the limit only lets a mock that died be noticed.
            sd_bus_wait(mBus, 100000);
            while (sd_bus_process(mBus, nullptr) > 0) {
            }
        }
    } catch (...) {
        Shutdown();
        throw;
    }
}

LogindMock::~LogindMock() {
    Shutdown();
}

void LogindMock::Shutdown() {
    mBus = sd_bus_flush_close_unref(mBus);
    Stop(mLogind);
    Stop(mDaemon);
    if (!mAddress.empty())
        RestoreAddress(mSavedAddress, mHadAddress);
    mAddress.clear();
}

std::vector<LogindMock::Inhibitor> LogindMock::ListInhibitors() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int status =
        sd_bus_call_method(mBus, kLogind, kLogindPath, kManager, "ListInhibitors", &error, &reply, "");
    sd_bus_error_free(&error);
    Check(status, "ListInhibitors");
    std::vector<Inhibitor> inhibitors;
    Check(sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "(ssssuu)"), "reading the inhibitors");
    const char *what, *who, *why, *mode;
    uint32_t user, process;
    while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &user, &process) > 0)
        inhibitors.push_back({what, who, why, mode});
    sd_bus_message_unref(reply);
    return inhibitors;
}

void LogindMock::EmitPrepareForSleep(bool sleeping) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int status =
        sd_bus_call_method(mBus, kLogind, kLogindPath, "org.freedesktop.DBus.Mock", "EmitSignal", &error,
                           nullptr, "sssav", kManager, "PrepareForSleep", "b", 1, "b", sleeping ? 1 : 0);
    sd_bus_error_free(&error);
    Check(status, "EmitSignal");
}

bool LogindMock::RunUntil(const std::function<bool()>& condition) {
    Platform::RunLoop& loop = Platform::RunLoop::Main();
    const auto turn = loop.AddTimer(std::chrono::milliseconds(5), std::chrono::milliseconds(5), [] {});
    const bool met = loop.RunUntil(condition, std::chrono::seconds(10));
    loop.RemoveSource(turn);
    return met;
}

NoSystemBus::NoSystemBus() {
    SetAddress("unix:path=" + MakeTemporaryFolder("nobus") + "/socket", mSavedAddress, mHadAddress);
}

NoSystemBus::~NoSystemBus() {
    RestoreAddress(mSavedAddress, mHadAddress);
}

} // namespace TestSupport
