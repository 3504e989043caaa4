#include "Application/Engine/SSHPromptHelper.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

#include "Platform/LocalSockets.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/SSHPromptMessage.h"

// The one reply of a request: the connection it goes back on, open until the reply is sent.
struct MessageSender::Reply {
    ~Reply() { Send(std::string()); }
    void Send(const std::string& answer) {
        if (!fd.Valid())
            return;
        const std::string bytes =
            SSHPromptReplyBytes(answer.size() <= kSSHPromptFieldLimit ? answer : std::string());
        // MSG_NOSIGNAL: a relay that has gone is no reason for SIGPIPE; its reply is simply lost.
        (void)send(fd.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        fd.Reset();
    }

    Platform::FileDescriptor fd;
    int senderPid = 0;
    std::string replyPortName;
    pid_t peerPid = 0;
    uid_t peerUid = 0;
};

int MessageSender::SenderPid() const {
    return mReply->senderPid;
}
const std::string& MessageSender::ReplyPortName() const {
    return mReply->replyPortName;
}
pid_t MessageSender::PeerPid() const {
    return mReply->peerPid;
}
uid_t MessageSender::PeerUid() const {
    return mReply->peerUid;
}
void MessageSender::Send(const std::string& answer) {
    mReply->Send(answer);
}
void MessageSender::Drop() {
    mReply->fd.Reset();
}
bool MessageSender::Replied() const {
    return !mReply->fd.Valid();
}

namespace {

sockaddr_un SocketAddress(const std::string& path) {
    sockaddr_un address;
    if (!Platform::LocalSocketAddress(path, &address))
        ThrowNumericError(POSIXError(ENAMETOOLONG));
    return address;
}

} // namespace

SSHPromptHelper::SSHPromptHelper(Handler handler, Platform::RunLoop& loop, int pid)
    : mHandler(std::move(handler)), mLoop(loop), mPortName(SSHPromptPortName(pid)),
      mSocketPath(SSHPromptPortPath(mPortName)) {
    const sockaddr_un address = SocketAddress(mSocketPath);
    mListener.Reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!mListener.Valid())
        ThrowNumericError(POSIXError(errno));
    // The folder is this user's alone, so a socket already there is one of ours left behind by a
    // process of the same id; anything else there is not ours to remove.
    struct stat st;
    if (lstat(mSocketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(mSocketPath.c_str());
    if (bind(mListener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(mListener.Get(), SOMAXCONN) != 0)
        ThrowNumericError(POSIXError(errno));
    mListenerSource =
        mLoop.AddFileDescriptor(mListener.Get(), Platform::RunLoop::Readable, [this](unsigned) { Accept(); });
}

SSHPromptHelper::~SSHPromptHelper() {
    mLoop.RemoveSource(mListenerSource);
    for (auto& entry : mConnections)
        mLoop.RemoveSource(entry.second.source);
    unlink(mSocketPath.c_str());
}

void SSHPromptHelper::Accept() {
    // Level triggered: one connection per call, the next on the next pass.
    // Another user's process is closed unread.
    ucred peer{};
    Platform::FileDescriptor fd = Platform::AcceptFromThisUser(mListener.Get(), &peer);
    if (!fd.Valid())
        return;
    const int key = fd.Get();
    Connection& connection = mConnections[key];
    connection.fd = std::move(fd);
    connection.peerPid = peer.pid;
    connection.peerUid = peer.uid;
    connection.source =
        mLoop.AddFileDescriptor(key, Platform::RunLoop::Readable, [this, key](unsigned) { Receive(key); });
}

void SSHPromptHelper::Receive(int fd) {
    // One byte more than a request may hold, so that MSG_TRUNC shows a longer one for what it is.
    std::string bytes(kSSHPromptRequestLimit + 1, '\0');
    const ssize_t count = recv(fd, &bytes[0], bytes.size(), MSG_TRUNC);
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    SSHPromptRequest request;
    if (count <= 0 || size_t(count) > kSSHPromptRequestLimit ||
        !ReadSSHPromptRequest(bytes.substr(0, size_t(count)), request)) {
        Close(fd);
        return;
    }
    auto found = mConnections.find(fd);
    auto reply = std::make_shared<MessageSender::Reply>();
    reply->fd = std::move(found->second.fd);
    reply->senderPid = request.mSenderPid;
    reply->replyPortName = request.mReplyPortName;
    reply->peerPid = found->second.peerPid;
    reply->peerUid = found->second.peerUid;
    // The connection now belongs to its reply: nothing more is read from it.
    Close(fd);
    MessageSender sender(std::move(reply));
    mHandler(sender, request.mMessage.mPrompt, int(request.mMessage.mPid));
}

void SSHPromptHelper::Close(int fd) {
    auto found = mConnections.find(fd);
    if (found == mConnections.end())
        return;
    mLoop.RemoveSource(found->second.source);
    mConnections.erase(found);
}
