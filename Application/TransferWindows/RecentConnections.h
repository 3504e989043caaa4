// The recent connections: the folders transfer windows have recently listed, newest first, one per
// server, each named with a title fit for a menu. The list is a shortcut collection whose origin
// is the recent-connections preference ("Recent Connections v2" of the application's domain), so
// every change is saved at once; it is loaded at the first call of any operation here and kept
// for the run.
//
// Titles ("%1%" host or nearest shortcut, "%1%@%2%" user and host, "%1% -- %2%" with the folder's
// name) are localized; the servers of one user and host get "%1% (%2%)" with "FTP", "SFTP", "FTP
// with KClient", "FTP with GSSAPI" or "FTP with TLS/SSL", and when their ports differ each host is
// followed by ":" and its port where that is not the protocol's default ("u@host:2121 (FTP)").
// No entry holds a password. The nearest shortcut is RecentConnectionsNearestShortcut's
// (UpwardCalls.h).
//
// Main thread only.
#pragma once

#include <functional>

#include "Application/Items/ItemAccessSpec.h"
#include "Application/Shortcuts/Shortcut.h"
#include "Application/Shortcuts/ShortcutCollection.h"
#include "Application/Shortcuts/ShortcutCollectionSavedData.h"
#include "Application/TransferWindows/UpwardCalls.h"
#include "Utilities/Pointers.h"

struct TransferWindow;

// The list, loaded on first use; walked in stored order for the menu.
Utilities::required_ptr<const ShortcutCollection> GetRecentConnections();
// The store itself, loaded on first use.
ShortcutCollectionSavedDataPtr GetRecentConnectionsSavedData();

// Adds the folder the window lists (its password left out) as the newest entry, then names,
// de-duplicates, trims to MaxRecentConnections and saves the list. The window must list a folder.
void AddRecentConnection(TransferWindow* window);
// The same for a folder's access spec; its password is left out.
void AddRecentConnection(const ItemAccessSpec& folder);
// Empties the list and saves it.
void ClearRecentConnections();
// NameRecentConnections on the list, then saves it.
void UpdateRecentConnections();
// Keeps one entry per server (the newest; a folder listed again keeps its older shortcut, and so
// its ID, at the newest place), at most MaxRecentConnections of them, and titles every entry.
// Saves nothing.
void NameRecentConnections(const ShortcutCollectionPtr& collection);

// Forgets the loaded list, so that the next call loads it again (tests; the program's exit).
void ResetRecentConnections();
