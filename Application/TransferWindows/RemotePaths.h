// Remote paths in the server's own syntax: joining a folder and a name, resolving a typed path
// against the login or working folder, making a path relative to the login folder and comparing
// two folders. The rule is the path columns of the server type's row (ServerTypeInfoFor); the
// protocol object learns the type at login and the transfer-window record caches it: slash paths,
// DOS and Windows paths with drive letters, VMS folder paths in brackets, or opaque paths that are
// never taken apart.
// Pure string operations; every comparison is case-sensitive.
#pragma once

#include <cstddef>
#include <string>

#include "Application/TransferWindows/RemotePathSize.h"
#include "Platform/MacTypes.h"
#include "Utilities/ServerTypes.h"

struct TransferWindow;

// The path of name in folder.
std::string JoinRemotePath(const std::string& folder, const std::string& name, ServerType type);
// The same into a buffer of kRemotePathSize bytes; false, with an empty buffer, when it does not fit.
bool JoinRemotePathInto(const std::string& folder, const std::string& name, ServerType type, char* buffer);
// The path of the subfolder name of folder, for descending in recursive operations: on VMS
// [A.B] and C give [A.B.C]; otherwise JoinRemotePath.
std::string JoinRemoteSubfolderPath(const std::string& folder, const std::string& name, ServerType type);
// The relative VMS folder path of a folder listed as a directory file: SUB.DIR gives
// [.SUB]; other names stay as they are.
std::string VMSSubfolderSpec(const std::string& name);

// Whether path lies at or below prefix: it begins with the prefix and ends there or goes on with
// the separator (or the prefix ends with it). An empty prefix leads nothing.
bool IsRemotePathPrefix(const std::string& prefix, const std::string& path, char separator);
// path without prefix and the separator after it, when the prefix leads it and the type's paths
// can be taken apart; else path unchanged.
std::string RemotePathRelativeTo(const std::string& path, const std::string& prefix, ServerType type);

// What the path rules read of a transfer window: its server type and its login and working
// folders (NUL-terminated, as the record holds them).
struct RemotePathBases {
    ServerType server_type;
    const char* home_dir;
    const char* work_dir;
};

// path relative to the login folder, into a buffer of kRemotePathSize bytes; false, with an empty
// buffer, when it does not fit.
bool RemotePathRelativeToHome(const RemotePathBases& window, const std::string& path, char* buffer);
// The same for an item; a folder's path on a slash server first gets its trailing "/", so that the
// login folder itself gives the empty path.
std::string RelativeRemotePathForItem(const RemotePathBases& window, const std::string& path, bool isFolder);

// The absolute form of a path typed or stored relative to the login folder (fromHome) or to the
// working folder.
std::string ResolveRemotePath(const RemotePathBases& window, const std::string& path, bool fromHome);
// The same into a buffer of kRemotePathSize bytes; false, with an empty buffer, when it does not fit.
bool ResolveRemotePathInto(const RemotePathBases& window, const std::string& path, bool fromHome,
                           char* buffer);

// Whether a and b name the same folder on a server of the type.
bool RemotePathsMatch(ServerType type, const std::string& a, const std::string& b);
// Whether a and b, resolved against the working folder (respectively the login folder), name the
// same folder.
bool RemotePathsEqual(const RemotePathBases& window, const std::string& a, const std::string& b);
bool RemotePathsEqualFromHome(const RemotePathBases& window, const std::string& a, const std::string& b);

// The same for a transfer window: its server type (GetServerType, which refreshes the record's
// cache from the protocol object) and its login and working folders.
RemotePathBases RemotePathBasesOf(TransferWindow* window);
bool RemotePathRelativeToHome(TransferWindow* window, const std::string& path, char* buffer);
std::string RelativeRemotePathForItem(TransferWindow* window, const std::string& path, bool isFolder);
std::string ResolveRemotePath(TransferWindow* window, const std::string& path, bool fromHome);
bool ResolveRemotePathInto(TransferWindow* window, const std::string& path, bool fromHome, char* buffer);
bool RemotePathsEqual(TransferWindow* window, const std::string& a, const std::string& b);
bool RemotePathsEqualFromHome(TransferWindow* window, const std::string& a, const std::string& b);
