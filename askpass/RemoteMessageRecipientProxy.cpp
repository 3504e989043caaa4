/*
 * Connects to the main program's local socket, sends one request as a single packet and runs the
 * run loop until a readable reply arrives or the connection ends. The port name derives from
 * QUARN_PID and fixes the socket path, so the constructor must succeed before Send can use the
 * descriptor. Connection, send and receive failures all surface as the same ECONNRESET error.
 */
#include "askpass/RemoteMessageRecipientProxy.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/lexical_cast.hpp>
#include <boost/optional.hpp>

#include "Platform/LocalSockets.h"
#include "Platform/RunLoop.h"
#include "Utilities/Exceptions64.h"

namespace {

constexpr DomainError kConnectionReset = DomainError::POSIX(ECONNRESET);

// The main program's process id: ssh passes on the QUARN_PID that the main program gave it.
pid_t GetGrandParent() {
    const char* env = getenv("QUARN_PID");
    if (!env)
        Assert("env", "pid_t (anonymous namespace)::GetGrandParent()", "Application/SSHPromptMessage", 22);
    // The whole text must be a number: "4121" converts, while "4121x" or an empty value throws
    // bad_lexical_cast.
    return boost::lexical_cast<int>(std::string(env));
}

} // namespace

std::string SSHPromptHelperProxy::PortName() {
    return SSHPromptPortName(GetGrandParent());
}

RemoteMessageRecipientProxy<SSHPromptHelperProxy>::RemoteMessageRecipientProxy()
    : mPortName(SSHPromptHelperProxy::PortName()) {
    const std::string path = SSHPromptPortPath(mPortName);
    sockaddr_un address;
    if (!Platform::LocalSocketAddress(path, &address))
        ThrowDomainError(kConnectionReset);
    // SOCK_SEQPACKET keeps message boundaries, so one send carries a whole request and one recv
    // takes a whole reply, with no framing or reassembly.
    mPort.Reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!mPort.Valid() ||
        connect(mPort.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ThrowDomainError(kConnectionReset);
    // The folder is the user's own; the check still keeps an answer from anyone else.
    if (!Platform::PeerIsThisUser(mPort.Get()))
        ThrowDomainError(kConnectionReset);
}

std::string RemoteMessageRecipientProxy<SSHPromptHelperProxy>::Send(const SSHPromptMessage& message) {
    std::ostringstream request;
    WriteSSHPromptRequest(request, getpid(), SSHPromptReplyPortName(mPortName, getpid(), this), message);
    const std::string bytes = request.str();
    if (send(mPort.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()) ||
        fcntl(mPort.Get(), F_SETFL, fcntl(mPort.Get(), F_GETFL) | O_NONBLOCK) != 0)
        ThrowDomainError(kConnectionReset);

    Platform::RunLoop& loop = Platform::RunLoop::Current();
    boost::optional<std::string> answer;
    bool ended = false;
    const auto source = loop.AddFileDescriptor(mPort.Get(), Platform::RunLoop::Readable, [&](unsigned) {
        // MSG_TRUNC makes recv return the packet's real length even when it exceeds the buffer, so
        // the limit test below must come before substr uses count.
        std::string reply(kSSHPromptReplyLimit + 1, '\0');
        const ssize_t count = recv(mPort.Get(), &reply[0], reply.size(), MSG_TRUNC);
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // Zero means the peer closed; answer stays empty, so Send throws after the loop.
        if (count <= 0) {
            ended = true;
            loop.Stop();
            return;
        }
        std::string read;
        if (size_t(count) > kSSHPromptReplyLimit || !ReadSSHPromptReply(reply.substr(0, size_t(count)), read))
            return; // passed over: the relay goes on waiting
        answer = std::move(read);
        loop.Stop();
    });
    while (!answer && !ended)
        loop.Run();
    // The handler captures locals by reference, so it must be gone before Send returns.
    loop.RemoveSource(source);
    if (!answer)
        ThrowDomainError(kConnectionReset);
    return *answer;
}
