// Remote paths in the server's own syntax: joining a folder and a name, resolving a typed path
// against the login or working folder, making a path relative to the login folder and comparing
// two folders. The rule comes from the server type (0 to 19) that the protocol object learns at
// login and the transfer-window record caches: slash paths, DOS and Windows paths with drive
// letters, VMS folder paths in brackets, or opaque paths that are never taken apart.
// Pure string operations; every comparison is case-sensitive.
#pragma once

#include <cstddef>
#include <string>

#include "Platform/MacTypes.h"

struct TransferWindow;

// The size of the record's path fields and of the callers' path buffers, NUL included.
constexpr size_t kRemotePathSize = 512;

// How a server type joins a folder and a name.
enum class RemoteJoinRule {
    Plain,     // folder, "/", name, whatever the name is
    Slash,     // a name beginning with "/" stands alone
    WindowsNT, // so does a name with a drive letter
    DOS,       // so do names with a drive letter or beginning with "\" or "/"; "\" ends a folder too
    VMS,       // [A.B] with [.C] is [A.B.C]; [A.B] with F.TXT is [A.B]F.TXT
};

// How a server type resolves paths and makes them relative.
enum class RemotePathRule {
    None, // paths are opaque: never changed
    Slash,
    DOS,
};

// How a server type compares two folders.
enum class RemoteCompareRule {
    Exact, // byte for byte
    Slash, // one trailing "/" does not count
    DOS,   // one trailing "\" or "/" does not count
};

struct ServerPathSyntax {
    SInt32 code;
    const char* kind;
    RemoteJoinRule join;
    RemotePathRule resolve;
    RemotePathRule relative;
    RemoteCompareRule compare;
};

// The row of a server type; codes outside 0 to 19 (never set) have opaque paths.
const ServerPathSyntax& ServerPathSyntaxFor(SInt32 type);

// The path of name in folder.
std::string JoinRemotePath(const std::string& folder, const std::string& name, SInt32 type);
// The same into a buffer of kRemotePathSize bytes; false, with an empty buffer, when it does not fit.
bool JoinRemotePathInto(const std::string& folder, const std::string& name, SInt32 type, char* buffer);
// The path of the subfolder name of folder, for descending in recursive operations: on VMS
// [A.B] and C give [A.B.C]; otherwise JoinRemotePath.
std::string JoinRemoteSubfolderPath(const std::string& folder, const std::string& name, SInt32 type);
// The relative VMS folder path of a folder listed as a directory file: SUB.DIR gives
// [.SUB]; other names stay as they are.
std::string VMSSubfolderSpec(const std::string& name);

// Whether path lies at or below prefix: it begins with the prefix and ends there or goes on with
// the separator (or the prefix ends with it). An empty prefix leads nothing.
bool IsRemotePathPrefix(const std::string& prefix, const std::string& path, char separator);
// path without prefix and the separator after it, when the prefix leads it and the type's paths
// can be taken apart; else path unchanged.
std::string RemotePathRelativeTo(const std::string& path, const std::string& prefix, SInt32 type);

// What the path rules read of a transfer window: its server type and its login and working
// folders (NUL-terminated, as the record holds them).
struct RemotePathBases {
    SInt32 server_type;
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
bool RemotePathsMatch(SInt32 type, const std::string& a, const std::string& b);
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
