// A dante SOCKS server of the test's own: its configuration in a new folder of the test home,
// danted started on a port of 127.0.0.1 of its own (TestSupport::OwnPort) as a child in a process
// group of its own (not as a daemon), and stopped by that group's id when the fixture ends.
//
// With accounts, the server takes SOCKS 5 clients by user name and password (RFC 1929), checked
// against the test account below. Dante checks them against the system's accounts, so the server
// runs in a private user and mount namespace (unshare -Urm) where the fixture's own passwd and
// shadow files are mounted over /etc/passwd and /etc/shadow: the machine's real accounts are
// neither read nor changed. When danted is missing or cannot start (no user namespaces),
// IsRunning() is false and Problem() says why, for the test to skip with.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/Transports/StreamTestSupport.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace StreamTest {

class DanteServer {
public:
    // The account of a server with accounts, and its password's SHA-512 crypt form.
    static constexpr const char* kUser = "quarntest";
    static constexpr const char* kPassword = "gateway-s3cret";

    explicit DanteServer(bool withAccounts) {
        const std::string danted = FindProgram("danted");
        if (danted.empty()) {
            mProblem = "danted is not installed (Debian's dante-server)";
            return;
        }
        const std::string unshare = FindProgram("unshare");
        if (withAccounts && unshare.empty()) {
            mProblem = "unshare is not installed";
            return;
        }
        mFolder = TestSupport::MakeTemporaryFolder("dante");
        mPort = mOwnPort.Get();
        const std::string config = mFolder + "/danted.conf";
        TestSupport::WriteWholeFile(
            config, "logoutput: " + mFolder +
                        "/danted.log\n"
                        "internal: 127.0.0.1 port = " +
                        std::to_string(mPort) +
                        "\n"
                        "external: 127.0.0.1\n"
                        "socksmethod: " +
                        std::string(withAccounts ? "username" : "none") +
                        "\n"
                        "clientmethod: none\n"
                        "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                        "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: bind connect bindreply }\n");
        const std::string pidFile = mFolder + "/danted.pid";
        std::vector<std::string> arguments;
        if (withAccounts) {
            const std::string hash =
                "$6$quarngw$xYLNHokTcCmfyvAsym3xkaUb1u8aRdllx0met4jHAFMejn5nhoptFu9wJYXnDjbl7Bd"
                "pUPUHRjuzNGCQKyUSv0";
            TestSupport::WriteWholeFile(mFolder + "/passwd",
                                        "root:x:0:0:root:/root:/bin/sh\n" + std::string(kUser) +
                                            ":x:0:0:Quarn test:/nonexistent:/bin/false\n");
            TestSupport::WriteWholeFile(mFolder + "/shadow",
                                        std::string(kUser) + ":" + hash + ":19000:0:99999:7:::\n");
            arguments = {unshare,
                         "-Urm",
                         "sh",
                         "-c",
                         "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/shadow && "
                         "exec \"$3\" -f \"$4\" -p \"$5\" -N 1",
                         "sh",
                         mFolder + "/passwd",
                         mFolder + "/shadow",
                         danted,
                         config,
                         pidFile};
        } else {
            arguments = {danted, "-f", config, "-p", pidFile, "-N", "1"};
        }
        Start(arguments);
    }

    ~DanteServer() {
        if (mPid > 0) {
            kill(-mPid, SIGTERM);
            int status = 0;
            waitpid(mPid, &status, 0);
        }
    }
    DanteServer(const DanteServer&) = delete;
    DanteServer& operator=(const DanteServer&) = delete;

    bool IsRunning() const { return mPid > 0; }
    const std::string& Problem() const { return mProblem; }
    uint16_t Port() const { return mPort; }

private:
    static std::string FindProgram(const std::string& name) {
        for (const char* folder :
             {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin", "/usr/local/bin"}) {
            const std::string path = std::string(folder) + "/" + name;
            if (access(path.c_str(), X_OK) == 0)
                return path;
        }
        return "";
    }

    void Start(const std::vector<std::string>& arguments) {
        if (!TestSupport::MayStartServer("dante")) {
            mProblem = "dante may not run in the quick suite";
            return;
        }
        const std::string output = mFolder + "/danted.out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (error != 0) {
            mProblem = "danted could not be started: " + std::string(strerror(error));
            return;
        }
        // Until it takes connections, or it ends, or ten seconds pass.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                mProblem = "danted ended at start: " + TestSupport::ReadWholeFile(output) +
                           TestSupport::ReadWholeFile(mFolder + "/danted.log");
                return;
            }
            const int probe = ConnectClient(mPort);
            if (probe >= 0) {
                close(probe);
                mPid = pid;
                return;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-pid, SIGTERM);
                waitpid(pid, &status, 0);
                mProblem = "danted did not take connections: " + TestSupport::ReadWholeFile(output);
                return;
            }
            poll(nullptr, 0, 20);
        }
    }

    std::string mFolder;
    std::string mProblem;
    TestSupport::OwnPort mOwnPort;
    uint16_t mPort = 0;
    pid_t mPid = -1;
};

} // namespace StreamTest
