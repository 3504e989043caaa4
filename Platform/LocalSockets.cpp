#include "Platform/LocalSockets.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace Platform {

bool LocalSocketAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool PeerIsThisUser(int fd, ucred* peer) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != geteuid())
        return false;
    if (peer)
        *peer = credentials;
    return true;
}

FileDescriptor AcceptFromThisUser(int listener, ucred* peer) {
    FileDescriptor fd(accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (fd.Valid() && !PeerIsThisUser(fd.Get(), peer))
        fd.Reset();
    return fd;
}

} // namespace Platform
