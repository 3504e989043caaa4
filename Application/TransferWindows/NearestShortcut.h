// Two questions about the user's shortcuts: which one is the default (the New Connection sheet
// starts from it, the preferences window shows it), and which one is nearest to the folder a
// window shows (the window's title names it). Both work on the shortcuts of the default
// shortcuts window, in the collection's stored order.
//
// That window belongs to the application shell, which makes it once and then installs a source
// of its collection here (SetDefaultShortcutsSource, UpwardCalls.h). Until a source is
// installed, and whenever it answers none, there are no default shortcuts: no shortcut is the
// default one and none is nearest.
//
// Main thread only.
#pragma once

#include <boost/function.hpp>

#include "Application/Items/RemoteItemSpec.h"
#include "Application/Shortcuts/Shortcut.h"
#include "Application/Shortcuts/ShortcutCollection.h"
#include "Application/TransferWindows/UpwardCalls.h"

struct TransferWindow;

// What the installed source answers; none without one.
ShortcutCollectionPtr GetDefaultShortcuts();

// The first default shortcut whose ID equals the DefaultShortcut preference; failing that, the
// first whose name equals it (older settings stored the name); else none.
ShortcutPtr GetDefaultShortcut();
// Stores the shortcut's ID in the DefaultShortcut preference, or the empty text for none.
void SetDefaultShortcut(const ShortcutPtr& shortcut);

// The shortcut of the collection whose folder is the deepest one at or above location on the
// same server and account: host and user byte for byte, port, protocol and security options
// equal. A shortcut's folder is taken as the window's server resolves its path, so a path
// relative to the login folder counts as the folder it names there; location must be in the
// absolute form (Deprecated::OptionalItemAccessSpecForTransferWindowCurrentLocation(w, true)).
// Among shortcuts of the same folder the first in the collection wins.
//
// None when the TransferWindowShowNearestShortcut preference is off (exact is then not touched),
// when the collection or location is none, or when no shortcut fits. exact (may be null) is set to true when
// the answer's folder is location itself, and is otherwise left as it was.
ShortcutPtr NearestShortcut(TransferWindow* w, const ShortcutCollectionPtr& shortcuts,
                            const boost::shared_ptr<const RemoteItemSpec>& location, bool* exact);
