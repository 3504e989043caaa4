#include "Platform/LocalSockets.h"

#include <climits>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "Platform/FileManager.h"
#include "Platform/SystemFolders.h"

namespace Platform {

namespace {

// The folder that takes the sockets whose private folder is too deep for them.
constexpr const char kShortSharedFolder[] = "/tmp";

// A name of 16 hexadecimal digits for the private folder (FNV-1a over its path): the same in every
// run, and another for another folder.
std::string FolderKey(const std::string& folder) {
    UInt64 hash = 14695981039346656037ull;
    for (const unsigned char byte : folder) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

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
    return LocalSocketPathIn(reinterpret_cast<const char*>(text), name, problem);
}

std::string LocalSocketPathIn(const std::string& folder, const std::string& name, std::string* problem) {
    sockaddr_un address;
    const std::string path = folder + "/" + name;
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
    // The folder in /tmp is shared by every private folder too deep for its sockets: each keeps its
    // own there, or a process would reach another folder's (another test's, another session's).
    const std::string own = shorter + "/" + FolderKey(folder) + "-" + name;
    if (LocalSocketAddress(own, &address))
        return own;
    *problem = "The socket path " + path + " is longer than a socket address takes (" + limit +
               " bytes), and so is " + own + ".";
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
