// Stands in for the platform's move to the Trash: the freedesktop Trash.
//
// How it behaves here:
// - An item on the device of the home trash ($XDG_DATA_HOME/Trash) goes there; an item on another
//   device goes to that volume's trash: $topdir/.Trash/<uid> when $topdir/.Trash is a real folder
//   with the sticky bit, else $topdir/.Trash-<uid>. Trash folders are made with mode 0700 and
//   must be this user's real folders (never links). Nothing is copied across devices.
// - The item is renamed into files/ under a name not yet used there ("name", then "name.2",
//   "name.3" ...; a long name is shortened so that its .trashinfo name still fits), after
//   info/<name>.trashinfo was made exclusively with the original path (percent-encoded; relative
//   to $topdir in a volume's trash) and the local deletion time.
// - The item's sidecar "._name" goes along as an item of its own ("._<name in the trash>"), with
//   its own .trashinfo, so that restoring both keeps the pair.
// - The item itself is moved, never what a symbolic link points at. Main thread only.
#pragma once

#include <string>

#include "Platform/FileManager.h"

enum : OptionBits {
    kFSFileOperationDefaultOptions = 0,
};

// Moves the item at the POSIX path to the Trash. targetPath, when not null, receives where it
// landed, allocated with malloc for the caller to free (null on failure).
OSStatus FSPathMoveObjectToTrashSync(const char* sourcePath, char** targetPath, OptionBits options);
// The same by reference; target (may be null) names the item in the Trash.
OSStatus FSMoveObjectToTrashSync(const FSRef* source, FSRef* target, OptionBits options);

namespace Platform {

// $XDG_DATA_HOME/Trash (~/.local/share/Trash when the variable is not set).
std::string HomeTrashPath();

} // namespace Platform
