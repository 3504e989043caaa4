#include "Platform/LocalSockets.h"

#include <climits>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "Platform/FileManager.h"
#include "Platform/SystemFolders.h"

namespace Platform {

namespace {

// The folder that takes the sockets whose private folder is too deep for them.
constexpr const char kShortSharedFolder[] = "/tmp";

} // namespace

bool LocalSocketAddress(const std::string& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string LocalSocketPath(const std::string& name, std::string* problem) {
    FSRef folder;
    UInt8 text[PATH_MAX];
    if (const OSErr status = FSFindFolder(kUserDomain, kTemporaryFolderType, kCreateFolder, &folder)) {
        *problem = "There is no private folder for the socket \"" + name + "\" (error " +
                   std::to_string(status) + ").";
        return std::string();
    }
    if (const OSStatus status = FSRefMakePath(&folder, text, sizeof text)) {
        *problem = "The private folder for the socket \"" + name + "\" has no path (error " +
                   std::to_string(status) + ").";
        return std::string();
    }
    sockaddr_un address;
    const std::string path = reinterpret_cast<const char*>(text) + std::string("/") + name;
    if (LocalSocketAddress(path, &address))
        return path;
    const std::string limit = std::to_string(sizeof address.sun_path - 1);
    std::string shorter;
    if (const OSErr status = SharedPrivateFolder(kShortSharedFolder, true, &shorter)) {
        *problem = "The socket path " + path + " is longer than a socket address takes (" + limit +
                   " bytes), and no shorter private folder could be made in " + kShortSharedFolder +
                   " (error " + std::to_string(status) + ").";
        return std::string();
    }
    if (LocalSocketAddress(shorter + "/" + name, &address))
        return shorter + "/" + name;
    *problem = "The socket path " + path + " is longer than a socket address takes (" + limit +
               " bytes), and so is " + shorter + "/" + name + ".";
    return std::string();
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
