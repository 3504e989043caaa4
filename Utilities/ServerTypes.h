// The kinds of server the engines tell apart: the FTP engine classifies the server from its SYST
// reply (and, failing that, from its first PWD reply), the SFTP engine is always ServerType::SFTP.
// The protocol object holds the code and the transfer-window record caches it; the codes are the
// ones those records have always held, and every fact that depends on the kind of server is read
// from the one table below.
#pragma once

#include <iosfwd>

#include "Platform/MacTypes.h"

enum class ServerType : SInt32 {
    Unclassified = 0,
    Unix = 1,
    VMS = 2,
    MacOS = 3, // a classic Mac OS server
    VMCMS = 4, // VM/CMS or VM/ESA
    DCTS = 5,
    TCPConnectSlash = 6, // TCP/Connect II whose current folder begins with "/"
    TCPConnect = 7,      // TCP/Connect II
    MacOther = 8,        // another Macintosh server product
    MachTen = 9,         // "UNIX Type: L8 MAC-OS MachTen"
    WFTPD = 10,          // WFTPD (DOS and Windows)
    WindowsNT = 11,
    AppleShareIP = 12,
    NetWare = 13, // or an unrecognised system whose current folder begins with "/"
    SFTP = 14,
    MVS = 15,
    WebSTAR = 16,
    PSOS = 17, // "UNIX Type: Chyron: pSOS"
    WindowsCE = 18,
    OS400 = 19,
};

// The number, for the transcript and the tests' messages.
std::ostream& operator<<(std::ostream& out, ServerType type);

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

struct ServerTypeInfo {
    ServerType type;
    const char* name;
    // Whether commands separate folders with "/" (GFTP::ftp_slash_paths). OS/400 does not count,
    // although its paths are joined with slashes.
    bool slashPaths;
    // Whether a detailed listing is read as Unix long-listing lines (DOS lines too on Windows).
    bool unixLike;
    // Whether it is a Mac server, with which MacBinary mode is tried even when NoMacb is on.
    bool mac;
    // Whether a folder's path takes a trailing "/" in an access spec (folder_path_gets_slash).
    bool folderPathGetsSlash;
    // Whether "\" separates folders too, as on the Windows file systems: a name the user types
    // for one item may hold it no more than "/" (Application/Items/ItemNames.h).
    bool backslashFolders;
    // The rules of remote path syntax.
    RemoteJoinRule join;
    RemotePathRule resolve;
    RemotePathRule relative;
    RemoteCompareRule compare;
};

// The row of a server type; a code outside 0 to 19 (never set) gets a row of its own: no slash
// paths, not Unix-like, no Mac, a trailing "/" on folders, opaque paths compared exactly.
const ServerTypeInfo& ServerTypeInfoFor(ServerType type);
