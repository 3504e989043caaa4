// The menus of folders: a menu of the window's recent folders (its Recent pop-up, the
// application's Go menu) and a window's path menu, from the items of Application/RecentFolders.
// A recent folder's depth in the tree shows as an indentation of its title. The login folder has
// the home image, the other folders the folder image, the server the network image. Main thread.
#pragma once

#include <functional>
#include <string>

class QMenu;
struct TransferWindow;

namespace AppKit {

// What an item of the menus does with its folder's path.
typedef std::function<void(const std::string& path)> FolderMenuAction;

// Rebuilds the menu's recent folders: everything from index first to the last trailing items goes;
// then, when show, the window's recent folders are put at first and on, followed by a separator
// when there is one.
void FillRecentFoldersMenu(QMenu& menu, TransferWindow* w, bool show, int first, int trailing,
                           const FolderMenuAction& action);

// Rebuilds a path menu after its first `first` items: the window's listed folder and each folder
// above it, then the server (disabled).
void FillPathMenu(QMenu& menu, TransferWindow* w, int first, const FolderMenuAction& action);

} // namespace AppKit
