// The main program's end of the ssh prompt exchange (Utilities/SSHPromptMessage.h): the receiver
// that Askpass Relay asks, made once at start-up and kept for the whole run.
//
// It listens on the socket of SSHPromptPortName(pid) in the private runtime folder (a shorter
// private folder where that path would not fit a socket address: SSHPromptPortPath), served on a
// run loop. Each relay connects, sends one request and waits, without a time limit, for the one
// reply on the same connection. A connection is served only when its peer (SO_PEERCRED) runs as
// this process's user; a request that is malformed, over the caps, of another type key, or followed
// by more bytes is dropped with no reply and its connection closed. A well-formed request goes to
// the handler with a MessageSender for its reply, the prompt and the ssh process id from the body.
//
// Main thread (the loop's thread) only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include "Platform/FileDescriptor.h"
#include "Platform/RunLoop.h"

class SSHPromptHelper;

// The handle on one request's sender. Copies share the one reply: the first Send answers and
// closes the connection, later ones do nothing. When the last copy goes without a Send, the empty
// answer is sent, so that every request ends in exactly one reply. A relay that has gone meanwhile
// loses its reply, which does nothing else.
class MessageSender {
public:
    // The sender header as the request states it.
    int SenderPid() const;
    const std::string& ReplyPortName() const;
    // The peer process as the kernel names it (SO_PEERCRED), for checks of who asks.
    pid_t PeerPid() const;
    uid_t PeerUid() const;

    // Sends the answer unless one was sent; never throws for a relay that has gone. An answer
    // longer than a reply can hold (kSSHPromptFieldLimit) is sent as the empty answer.
    void Send(const std::string& answer);
    // Ends the request without any reply: the connection is closed, so the relay fails instead of
    // taking an answer. For a request from a process that has no right to ask.
    void Drop();
    bool Replied() const;

private:
    friend class SSHPromptHelper;
    struct Reply;
    explicit MessageSender(std::shared_ptr<Reply> reply) : mReply(std::move(reply)) {}

    std::shared_ptr<Reply> mReply;
};

class SSHPromptHelper {
public:
    // The handler of a request: its sender (copy it to answer later), the prompt and the process
    // id of the ssh that asks (from the request: check it against PeerPid's ancestry).
    using Handler = std::function<void(MessageSender& sender, const std::string& prompt, int sshPid)>;

    // Listens under the port name of pid (this process's by default). A stale socket of that name
    // (of a process with the same id that has gone) is replaced. Throws a runtime error that says
    // why when no folder takes the socket, OSError or POSIXError when the socket cannot be made.
    explicit SSHPromptHelper(Handler handler, Platform::RunLoop& loop = Platform::RunLoop::Main(),
                             int pid = getpid());
    // Stops listening, removes the socket and closes the connections that have not sent their
    // request. Requests already handed on keep their senders.
    ~SSHPromptHelper();
    SSHPromptHelper(const SSHPromptHelper&) = delete;
    SSHPromptHelper& operator=(const SSHPromptHelper&) = delete;

    const std::string& PortName() const { return mPortName; }
    const std::string& SocketPath() const { return mSocketPath; }

private:
    struct Connection {
        Platform::FileDescriptor fd;
        Platform::RunLoop::SourceID source = 0;
        pid_t peerPid = 0;
        uid_t peerUid = 0;
    };

    void Accept();
    void Receive(int fd);
    void Close(int fd);

    Handler mHandler;
    Platform::RunLoop& mLoop;
    std::string mPortName;
    std::string mSocketPath;
    Platform::FileDescriptor mListener;
    Platform::RunLoop::SourceID mListenerSource = 0;
    // The connections whose request has not come yet, by descriptor.
    std::map<int, Connection> mConnections;
};
