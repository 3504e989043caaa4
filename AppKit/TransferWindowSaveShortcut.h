// The transfer window's Save Shortcut: a shortcut file (type 'AURL', creator 'QRNh') holding the
// legacy URL list, with mode words, of the given listing items, or of the window's folder when none
// are given. Passwords never go into the file: the keyring holds them.
//
// Main thread only.
#pragma once

#include <set>
#include <string>

#include "Platform/MacTypes.h"
#include "Utilities/FileRef.h"

struct TransferWindow;

namespace AppKit {

class TransferWindowController;

// "<item> shortcut" for exactly one item, else "<host name> shortcut".
std::string DefaultShortcutFileName(TransferWindow* w, const std::set<int>& items);

// Writes the file of that name in the folder, replacing one there with overwrite. 0 or the status of
// the creation or the write; a file whose writing failed is deleted.
OSStatus SaveShortcutFile(TransferWindow* w, const std::set<int>& items, const Utilities::FileRef& folder,
                          const std::string& name, bool overwrite);

// With no item or one folder given, the droplet save sheet for that folder (or the window's) in the
// window's upload format (DropletSheet.h). Otherwise runs the save panel as a sheet on the window
// ("Save shortcut as:", the default name in its name field, in ShortcutSaveFolder) and writes the file when
// the user confirms; a failure is reported for the window once the panel has closed. Cancelling does nothing.
void BeginSaveShortcutSheet(TransferWindowController& controller, const std::set<int>& items);

} // namespace AppKit
