// The local (Unix-domain) sockets by which Quarn's own processes reach each other: their
// addresses, and the check that the process at the other end runs as this user, which every
// listener and every client of a socket in the private runtime folder makes.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "Platform/FileDescriptor.h"

namespace Platform {

// The socket address of the path; false when the path is empty or too long for one.
bool LocalSocketAddress(const std::string& path, sockaddr_un* address);
// Where the socket of the name lives: in the private folder of temporary items
// (Platform/SystemFolders.h), made when missing (LocalSocketPathIn that folder).
std::string LocalSocketPath(const std::string& name, std::string* problem);
// Where the socket of the name lives for the private folder: in it; where that path would not fit
// a socket address (a deep runtime folder or TMPDIR), in the user's private folder in /tmp, found
// there as in the system temporary folder, under a name that tells which private folder it stands
// for, so that every process with that private folder finds it alike and no other does. Empty,
// with why in words in problem, when the folder in /tmp cannot be had or the name fits in neither.
std::string LocalSocketPathIn(const std::string& folder, const std::string& name, std::string* problem);
// Whether the process at the other end of the connected socket runs as this user (SO_PEERCRED);
// peer, when given, gets that process's credentials.
bool PeerIsThisUser(int fd, ucred* peer = nullptr);
// The listener's next pending connection, non-blocking and close-on-exec, when its peer runs as
// this user (its credentials in peer, when given); an invalid descriptor when none is pending or
// the peer is another user's (closed unread).
FileDescriptor AcceptFromThisUser(int listener, ucred* peer = nullptr);

} // namespace Platform
