// An OpenSSH sshd of the test's own: a host key, a client key and a configuration in a new folder
// of the test home, listening on a port of 127.0.0.1 of its own (TestSupport::OwnPort) and letting
// the current user in with the client key only. The client side is a small program in the same
// folder that runs /usr/bin/ssh with a configuration of its own (that host key trusted, that client
// key, never the user's ~/.ssh), taking ssh's arguments unchanged. When sshd cannot start,
// Problem() says why, for the test to skip with. The server is stopped by its process id when the
// object goes.
//
// Options make the questions ssh asks: a password login instead of the key (sshd then runs in a
// mount namespace of its own whose /etc/shadow holds that password for the user, which needs root;
// the system's own password file is never touched), a pass phrase on the client key, and a host
// key that ssh does not know yet or that differs from the one recorded; and a served folder on a
// small file system of its own (a tmpfs mounted there in sshd's own mount namespace, which also
// needs root), which the test reads through that namespace (SSHServer::Files).
#pragma once

#include <cerrno>
#include <chrono>
#include <climits>
#include <crypt.h>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/TestSupport.h"

extern char** environ;

// The auxiliary programs the SFTP engine names in ssh's environment and command line, in a test
// bundle of the test's own: the askpass relay given (the build's Askpass Relay), or else one that
// answers nothing (key logins never ask), and the proxy command.
inline std::string UseBundleWithSSHAuxiliaries(const std::string& askpassRelay = std::string()) {
    const std::string bundle = TestSupport::UseTestBundle({});
    mkdir((bundle + "/libexec").c_str(), 0755);
    const std::string relay = bundle + "/libexec/Askpass Relay";
    if (askpassRelay.empty()) {
        TestSupport::WriteWholeFile(relay, "#!/bin/sh\nexit 1\n");
        chmod(relay.c_str(), 0755);
    } else if (symlink(askpassRelay.c_str(), relay.c_str()) != 0) {
        return "";
    }
    if (symlink("/usr/bin/connect-proxy", (bundle + "/libexec/ProxyDial").c_str()) != 0)
        return "";
    return bundle;
}

enum class SSHServerHostKey { Trusted, Unknown, Swapped };
struct SSHServerOptions {
    bool sftpSubsystem = true; // false: a server that refuses the SFTP subsystem
    std::string password;      // not empty: the user logs in with this password, not the key
    std::string passphrase;    // the client key's
    SSHServerHostKey hostKey = SSHServerHostKey::Trusted;
    // Not 0: the SFTP server writes no file past this many KiB (its writes beyond fail).
    int fileSizeLimitKiB = 0;
    // The SFTP server runs as a process of its own (OpenSSH's sftp-server, as it does with a file
    // size limit), whose open files the test counts (SSHServer::OpenFiles).
    bool sftpServerProcess = false;
    // Not 0: that process runs with this many descriptors at most (ulimit -n), three of them its
    // standard streams, and refuses an OPEN beyond them.
    int descriptorLimit = 0;
    // Not 0: ssh reaches the server through a relay that hands on every piece half this many
    // milliseconds late each way (scripts/fixtures/delayed-relay.py): a link of this round trip.
    int roundTripMs = 0;
    // Not 0: the served folder is a file system of this many KiB, which a write beyond fills (the
    // server refuses it with a failure status, as for a quota).
    int fileSystemKiB = 0;
    // The SFTP server runs as a process of its own without root's right to read and enter any
    // folder, so that modes close folders to it when the tests run as root.
    bool withoutRootReads = false;
};

class SSHServer {
public:
    using HostKey = SSHServerHostKey;
    using Options = SSHServerOptions;

    explicit SSHServer(Options options = Options()) {
        if (access(kSSHD, X_OK) != 0 || access("/usr/bin/ssh", X_OK) != 0 ||
            access("/usr/bin/ssh-keygen", X_OK) != 0) {
            mProblem = "OpenSSH's sshd, ssh or ssh-keygen is not installed";
            return;
        }
        mFolder = TestSupport::MakeTemporaryFolder("sshd");
        mRoot = TestSupport::MakeTemporaryFolder("sftp-root");
        if (Run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", mFolder + "/host_key"}) != 0 ||
            Run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", options.passphrase, "-f",
                 mFolder + "/client_key"}) != 0 ||
            Run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                 mFolder + "/other_host_key"}) != 0) {
            mProblem = "ssh-keygen failed";
            return;
        }
        mPort = mOwnPort.Get();
        if (mPort == 0) {
            mProblem = "no port of its own";
            return;
        }
        const passwd* user = getpwuid(getuid());
        mUser = user ? user->pw_name : "";
        const bool passwordLogin = !options.password.empty();
        if (passwordLogin && !WritePasswordFile(options.password))
            return;
        if (options.fileSystemKiB > 0 && (geteuid() != 0 || access(kUnshare, X_OK) != 0)) {
            mProblem =
                "a file system of the server's own needs root and unshare, to mount it in sshd's namespace";
            return;
        }
        TestSupport::WriteWholeFile(mFolder + "/authorized_keys",
                                    TestSupport::ReadWholeFile(mFolder + "/client_key.pub"));
        std::string config = "Port " + std::to_string(mPort) +
                             "\nListenAddress 127.0.0.1\n"
                             "HostKey " +
                             mFolder +
                             "/host_key\n"
                             "PidFile " +
                             mFolder +
                             "/sshd.pid\n"
                             "AuthorizedKeysFile " +
                             mFolder +
                             "/authorized_keys\n"
                             "StrictModes no\nUsePAM no\nPasswordAuthentication " +
                             (passwordLogin ? "yes" : "no") +
                             "\nKbdInteractiveAuthentication no\nPermitRootLogin " +
                             (passwordLogin ? "yes" : "prohibit-password") + "\nAllowUsers " + mUser +
                             // A password login's log tells each password taken or refused, an empty one too.
                             (passwordLogin ? "\nLogLevel VERBOSE\n" : "\nLogLevel ERROR\n");
        if (options.sftpSubsystem && (options.fileSizeLimitKiB > 0 || options.sftpServerProcess ||
                                      options.descriptorLimit > 0 || options.withoutRootReads)) {
            // OpenSSH's sftp-server, telling its process id; under a file size limit it refuses a
            // write past it (EFBIG) rather than ending.
            const std::string server = mFolder + "/sftp-server";
            std::string script = "#!/bin/sh\necho $$ > '" + mFolder + "/sftp-server.pid'\n";
            if (options.fileSizeLimitKiB > 0)
                script += "trap '' XFSZ\nulimit -f " + std::to_string(options.fileSizeLimitKiB * 2) + "\n";
            if (options.descriptorLimit > 0)
                script += "ulimit -n " + std::to_string(options.descriptorLimit) + "\n";
            const std::string unprivileged =
                options.withoutRootReads && geteuid() == 0
                    ? "/usr/bin/setpriv --bounding-set -dac_override,-dac_read_search "
                    : "";
            TestSupport::WriteWholeFile(server, script + "exec " + unprivileged +
                                                    "/usr/lib/openssh/sftp-server -d '" + mRoot + "'\n");
            chmod(server.c_str(), 0755);
            config += "Subsystem sftp " + server + "\n";
        } else if (options.sftpSubsystem) {
            config += "Subsystem sftp internal-sftp -d " + mRoot + "\n";
        }
        TestSupport::WriteWholeFile(mFolder + "/sshd_config", config);
        mKnownHosts = mFolder + "/known_hosts";
        const std::string recordedKey =
            options.hostKey == HostKey::Swapped ? "/other_host_key.pub" : "/host_key.pub";
        TestSupport::WriteWholeFile(mKnownHosts, options.hostKey == HostKey::Unknown
                                                     ? std::string()
                                                     : "[127.0.0.1]:" + std::to_string(mPort) + " " +
                                                           TestSupport::ReadWholeFile(mFolder + recordedKey));
        TestSupport::WriteWholeFile(
            mFolder + "/ssh_config",
            "Host *\n"
            "  UserKnownHostsFile " +
                mFolder +
                "/known_hosts\n"
                "  GlobalKnownHostsFile /dev/null\n"
                "  StrictHostKeyChecking " +
                (options.hostKey == HostKey::Trusted ? "yes" : "ask") + "\n  IdentityFile " + mFolder +
                "/client_key\n"
                "  IdentitiesOnly yes\n  IdentityAgent none\n"
                "  PubkeyAuthentication " +
                (passwordLogin ? "no" : "yes") + "\n  PasswordAuthentication " +
                (passwordLogin ? "yes" : "no") +
                "\n  KbdInteractiveAuthentication no\n"
                "  LogLevel ERROR\n" +
                (options.roundTripMs == 0
                     ? std::string()
                     : "  ProxyCommand /usr/bin/python3 " + std::string(QUARN_SOURCE_DIR) +
                           "/scripts/fixtures/delayed-relay.py %h %p " + std::to_string(options.roundTripMs) +
                           "\n"));
        mSSH = mFolder + "/ssh";
        TestSupport::WriteWholeFile(mSSH,
                                    "#!/bin/sh\nexec /usr/bin/ssh -F '" + mFolder + "/ssh_config' \"$@\"\n");
        chmod(mSSH.c_str(), 0755);

        if (!TestSupport::MayStartServer("sshd")) {
            mProblem = "sshd may not run in the quick suite";
            return;
        }
        // sshd insists on its privilege-separation folder.
        mkdir("/run/sshd", 0755);
        std::vector<std::string> arguments = {kSSHD, "-D", "-e", "-f", mFolder + "/sshd_config"};
        if (passwordLogin || options.fileSystemKiB > 0) {
            // In sshd's namespace alone: its /etc/shadow is the test's password file, and the served
            // folder the small file system.
            std::string mounts;
            if (passwordLogin)
                mounts += "mount --bind \"$1\" /etc/shadow && ";
            if (options.fileSystemKiB > 0)
                mounts += "mount -t tmpfs -o size=" + std::to_string(options.fileSystemKiB) +
                          "k quarn-test \"$2\" && ";
            arguments = {kUnshare,
                         "--mount",
                         "--propagation",
                         "private",
                         "--",
                         "/bin/sh",
                         "-c",
                         mounts + "exec \"$3\" -D -e -f \"$4\"",
                         "sh",
                         mFolder + "/shadow",
                         mRoot,
                         kSSHD,
                         mFolder + "/sshd_config"};
            mInNamespace = true;
        }
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = mFolder + "/sshd.log";
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int error = posix_spawn(&mPID, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            mPID = -1;
            mProblem = "sshd did not start";
            return;
        }
        // Until it accepts connections, or has ended, or ten seconds have passed.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Accepts()) {
            int status;
            if (waitpid(mPID, &status, WNOHANG) == mPID || std::chrono::steady_clock::now() > limit) {
                mPID = -1;
                mProblem = "sshd did not listen: " + TestSupport::ReadWholeFile(log);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    ~SSHServer() {
        if (mPID > 0) {
            kill(mPID, SIGTERM);
            int status;
            waitpid(mPID, &status, 0);
        }
    }

    SSHServer(const SSHServer&) = delete;
    SSHServer& operator=(const SSHServer&) = delete;

    const std::string& Problem() const { return mProblem; }
    UInt16 Port() const { return mPort; }
    const std::string& User() const { return mUser; }
    // The program to run in place of /usr/bin/ssh.
    const std::string& SSHProgram() const { return mSSH; }
    // The folder that SFTP sessions start in.
    const std::string& Root() const { return mRoot; }
    // That folder as this process reads it: Root(), or on a file system of the server's own the
    // folder in sshd's namespace (through /proc).
    std::string Files() const {
        return mInNamespace ? "/proc/" + std::to_string(mPID) + "/root" + mRoot : mRoot;
    }
    // The client's known-hosts file, and the server's host key as ssh-keygen -l fingerprints it.
    const std::string& KnownHostsFile() const { return mKnownHosts; }
    // What sshd has logged so far: for a password login, a line "Failed password for USER ..." for
    // each password refused ("Failed none for USER ..." for the empty one) and "Accepted password
    // for USER ..." for the one taken.
    std::string Log() const { return TestSupport::ReadWholeFile(mFolder + "/sshd.log"); }
    std::string HostKeyFingerprint() const {
        return Output({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", mFolder + "/host_key.pub"});
    }
    // The handles the SFTP server of the last session holds: the files and folders under Root()
    // that its process has open (sftpServerProcess); -1 while it has told no process id.
    int OpenFiles() const {
        const std::string pid = TestSupport::ReadWholeFile(mFolder + "/sftp-server.pid");
        char root[PATH_MAX];
        if (pid.empty() || !realpath(mRoot.c_str(), root))
            return -1;
        const std::string descriptors = "/proc/" + std::to_string(std::atoi(pid.c_str())) + "/fd";
        DIR* folder = opendir(descriptors.c_str());
        if (!folder)
            return -1;
        const std::string under = std::string(root) + "/";
        int count = 0;
        while (const dirent* entry = readdir(folder)) {
            char target[PATH_MAX];
            const ssize_t length =
                readlink((descriptors + "/" + entry->d_name).c_str(), target, sizeof target - 1);
            if (length <= 0)
                continue;
            const std::string path(target, size_t(length));
            if (path == root || path.compare(0, under.size(), under) == 0)
                ++count;
        }
        closedir(folder);
        return count;
    }

private:
    static constexpr const char* kSSHD = "/usr/sbin/sshd";
    static constexpr const char* kUnshare = "/usr/bin/unshare";

    // The password file of sshd's namespace: the user's line alone, with the password's SHA-512
    // hash, never expiring.
    bool WritePasswordFile(const std::string& password) {
        if (geteuid() != 0 || access(kUnshare, X_OK) != 0) {
            mProblem = "a password login needs root and unshare, to give sshd a password file of its own";
            return false;
        }
        crypt_data data{};
        const char* hash = crypt_r(password.c_str(), "$6$quarntest$", &data);
        if (!hash || hash[0] != '$') {
            mProblem = "crypt cannot hash the test password";
            return false;
        }
        const std::string shadow = mFolder + "/shadow";
        TestSupport::WriteWholeFile(shadow, mUser + ":" + hash + ":19000:0:99999:7:::\n");
        chmod(shadow.c_str(), 0600);
        return true;
    }

    // What the program printed, its last line end removed.
    static std::string Output(const std::vector<std::string>& arguments) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0)
            return "";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        pid_t pid;
        const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string text;
        char buffer[1024];
        for (ssize_t count; (count = read(out[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, size_t(count));
        close(out[0]);
        if (error == 0)
            waitpid(pid, nullptr, 0);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    static int Run(const std::vector<std::string>& arguments) {
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        pid_t pid;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        int status;
        if (waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    bool Accepts() const {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(mPort);
        const bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(s);
        return ok;
    }

    std::string mProblem;
    std::string mFolder;
    std::string mRoot;
    std::string mUser;
    std::string mSSH;
    std::string mKnownHosts;
    TestSupport::OwnPort mOwnPort;
    UInt16 mPort = 0;
    pid_t mPID = -1;
    bool mInNamespace = false;
};
