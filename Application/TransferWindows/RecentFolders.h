// The recent folders: per server (its host and port) and user, the remote folders the user has been in,
// offered again in the menus of recent folders as an indented tree. The engine adds the working folder each
// time it learns one and forgets the folders it deletes or gives a new name (with every folder below them); a
// window's Clear Recent Folders forgets its server's.
//
// The store is one process-wide map from a server key (RecentFoldersKey) to a set of folder paths
// (UTF-8, no duplicates, enumerated in byte order). It lives in memory; LoadRecentFolders reads
// "RecentFolders.plist" of the cache folder ($XDG_CACHE_HOME/quarn) at launch and
// SaveRecentFolders writes it back when the application terminates: an XML property list, a
// dictionary from server keys to arrays of paths. A missing or malformed file (a value that is not
// an array of strings) gives an empty store; a failed write is silent.
//
// Main thread only.
#pragma once

#include <string>
#include <vector>

#include "Platform/MacTypes.h"

struct TransferWindow;

// A server of the store: its host and user as the window's bytes (the preferred encoding), and its
// port when that is not the default of the window's protocol. Servers on one host told apart by
// their ports (a test server beside the real one) would otherwise offer each other's folders.
struct RecentFoldersServer {
    std::string host;
    std::string user;
    UInt16 port = 0; // 0: the protocol's default port
};

// The window's server: its host name, user and port (0 when it is the protocol's default).
RecentFoldersServer RecentFoldersServerOf(const TransferWindow* w);

// The user and the host as text from the preferred encoding, lower-cased, joined by "@", then ":"
// and the port when there is one. The user name "anonymous" (exactly so) counts as empty:
// anonymous logins share "@host". A server on its protocol's default port keeps the key of the
// files written before ports were told apart.
std::string RecentFoldersKey(const RecentFoldersServer& server);

// The file of the store, or empty when there is no cache folder.
std::string RecentFoldersFilePath();
// Replaces the store by the file's, or by an empty one.
void LoadRecentFolders();
// Writes the store to the file (its folder made when missing); failures are ignored.
void SaveRecentFolders();

// path is the window's bytes (the preferred encoding).
void AddRecentFolder(const RecentFoldersServer& server, const std::string& path);
// Forgets the folder and every folder below it (the paths that begin with path and "/").
void RemoveRecentFolder(const RecentFoldersServer& server, const std::string& path);
// Forgets every folder of the server and user.
void ClearRecentFolders(const RecentFoldersServer& server);
// The folders of the server and user, UTF-8, in the store's order; empty for an unknown one.
std::vector<std::string> GetRecentFolders(const RecentFoldersServer& server);

// The engine's side, for the window's server and user; a failure is logged, never thrown. The
// working folder the window has learnt:
void RememberRecentFolder(TransferWindow* w, const char* path);
// An item deleted or given a new name, by its name or path resolved against the working folder:
void ForgetRecentFolder(TransferWindow* w, const char* name);

// One item of a menu of recent folders.
struct RecentFolderMenuItem {
    std::string title;   // the folder's name; "/" for the top folder
    std::string path;    // the folder's path as text, which the item's action goes to
    int indentation = 0; // the item's level in the tree
    bool home = false;   // the window's login folder (the home image), else a folder image
    bool server = false; // the server itself (its host name): no folder to go to
};

// What a menu of recent folders shows for the window, in order (the windows put a separator after
// the last item): the window's recent folders with every folder above them, as a tree sorted by
// name from the top down (compare_names, byte-wise with CaseSensitiveNames). When every recent
// folder lies at or below the login folder, the tree starts at the login folder. Paths that the
// server does not take apart at "/" are listed as they are, each at the top level. Empty without a
// window or recent folders.
std::vector<RecentFolderMenuItem> RecentFolderMenuItems(TransferWindow* w);

// What a path menu shows for the window's listed folder, in order: the folder, each folder above it
// up to the top ("/"), each with its absolute path, the login folder marked home; then the server,
// titled with its host name. A path that the server does not take apart at "/" is one folder.
// Empty without a window or a listing.
std::vector<RecentFolderMenuItem> PathMenuItems(TransferWindow* w);
