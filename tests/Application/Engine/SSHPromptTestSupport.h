// What the tests of the SSH prompt receiver, of Askpass Relay and of the prompts' handling share: a
// receiver on a loop of the test's own that keeps every request it is handed, and waits on that
// loop for conditions; and runs of the bundle's relay, as ssh runs it.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <boost/optional.hpp>

#include <gtest/gtest.h>

#include "Application/Engine/SSHPromptHelper.h"
#include "Platform/FileDescriptor.h"
#include "Platform/LocalSockets.h"
#include "Platform/RunLoop.h"
#include "Utilities/SSHPromptMessage.h"

extern char** environ;

struct ReceivedPrompt {
    MessageSender sender;
    std::string prompt;
    int sshPid;
};

class RecordingReceiver {
public:
    // answer, when set, answers each request at once with what it returns; otherwise the requests
    // are kept, unanswered, until the test answers them.
    explicit RecordingReceiver(std::function<std::string(const std::string& prompt)> answer = nullptr)
        : mAnswer(std::move(answer)),
          mHelper(std::make_unique<SSHPromptHelper>(
              [this](MessageSender& sender, const std::string& prompt, int sshPid) {
                  if (mAnswer)
                      sender.Send(mAnswer(prompt));
                  mReceived.push_back(ReceivedPrompt{sender, prompt, sshPid});
              },
              mLoop)) {}

    Platform::RunLoop& Loop() { return mLoop; }
    SSHPromptHelper& Helper() { return *mHelper; }
    std::vector<ReceivedPrompt>& Received() { return mReceived; }

    // Runs the loop until condition holds; false when ten seconds pass first (a hung test, not a
    // timing the test relies on).
    bool RunUntil(const std::function<bool()>& condition) {
        return mLoop.RunUntil(condition, std::chrono::seconds(10));
    }

private:
    Platform::RunLoop mLoop;
    std::function<std::string(const std::string&)> mAnswer;
    std::vector<ReceivedPrompt> mReceived;
    std::unique_ptr<SSHPromptHelper> mHelper;
};

// A connection to the receiver's socket, as a relay makes it.
inline Platform::FileDescriptor Connect(const std::string& path) {
    Platform::FileDescriptor fd(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    if (!Platform::LocalSocketAddress(path, &address))
        ADD_FAILURE() << "the socket path does not fit a socket address: " << path;
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ADD_FAILURE() << "connect: " << std::strerror(errno);
    return fd;
}

// A request as a relay sends it, with the ssh process id it names.
inline std::string Request(const std::string& prompt, int sshPid, int senderPid = 5678) {
    SSHPromptMessage message;
    message.mPrompt = prompt;
    message.mPid = sshPid;
    std::ostringstream stream;
    WriteSSHPromptRequest(stream, senderPid, "com.ostrel.Quarn.SSHPrompt.1.5678.0x10", message);
    return stream.str();
}

inline void SendAll(int fd, const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
}

// The one packet the receiver sent back, "EOF" when it closed the connection with none.
inline std::string Packet(int fd) {
    std::string bytes(kSSHPromptReplyLimit, '\0');
    const ssize_t count = recv(fd, &bytes[0], bytes.size(), MSG_DONTWAIT);
    if (count == 0)
        return "EOF";
    return count < 0 ? std::string("nothing: ") + std::strerror(errno) : bytes.substr(0, size_t(count));
}

inline bool Readable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}

// One run of the relay, its output collected on loop as it comes.
class RelayProcess {
public:
    // quarnPid: the value of QUARN_PID, none to leave it unset. Through a parent: the relay runs as
    // the child of a shell, as it runs as ssh's child, and Pid() is the shell's.
    RelayProcess(Platform::RunLoop& loop, const std::vector<std::string>& arguments,
                 const boost::optional<std::string>& quarnPid, bool throughParent = false)
        : mLoop(loop) {
        std::vector<std::string> environment;
        for (char** variable = environ; *variable; ++variable)
            if (std::strncmp(*variable, "QUARN_PID=", 10) != 0)
                environment.push_back(*variable);
        if (quarnPid)
            environment.push_back("QUARN_PID=" + *quarnPid);
        std::vector<std::string> argv = {QUARN_ASKPASS_RELAY};
        if (throughParent)
            argv = {"/bin/sh", "-c", "\"$0\" \"$@\"; exit $?", QUARN_ASKPASS_RELAY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());

        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<char*> args = Pointers(argv), env = Pointers(environment);
        const int spawned = posix_spawn(&mPid, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        if (spawned != 0)
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
        Watch(mOut, out[0]);
        Watch(mErr, err[0]);
    }
    ~RelayProcess() {
        if (mPid > 0 && !mReaped) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
    }

    pid_t Pid() const { return mPid; }
    // Both outputs have ended.
    bool Ended() const { return mOut.fd < 0 && mErr.fd < 0; }
    const std::string& Out() const { return mOut.text; }
    const std::string& Err() const { return mErr.text; }
    // After Ended: the exit status, -1 when it did not exit.
    int Status() {
        int status = 0;
        waitpid(mPid, &status, 0);
        mReaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    struct Output {
        Platform::FileDescriptor owner;
        int fd = -1;
        Platform::RunLoop::SourceID source = 0;
        std::string text;
    };

    static std::vector<char*> Pointers(std::vector<std::string>& strings) {
        std::vector<char*> pointers;
        for (std::string& s : strings)
            pointers.push_back(&s[0]);
        pointers.push_back(nullptr);
        return pointers;
    }

    void Watch(Output& output, int fd) {
        output.owner.Reset(fd);
        output.fd = fd;
        fcntl(fd, F_SETFL, O_NONBLOCK);
        output.source = mLoop.AddFileDescriptor(fd, Platform::RunLoop::Readable, [this, &output](unsigned) {
            char buffer[4096];
            const ssize_t count = read(output.fd, buffer, sizeof buffer);
            if (count > 0) {
                output.text.append(buffer, size_t(count));
            } else if (count == 0 || errno != EAGAIN) {
                mLoop.RemoveSource(output.source);
                output.fd = -1;
                output.owner.Reset();
            }
        });
    }

    Platform::RunLoop& mLoop;
    pid_t mPid = -1;
    bool mReaped = false;
    Output mOut, mErr;
};
