// The New Connection windows: every connection starts in a transfer window that shows the connect
// sheet. open_new_connection_window makes an untitled window, numbered in its title ("New
// Connection 1", "New Connection 2" ...), or reuses a given one, seeds the sheet from a legacy
// record, an access spec or the window's last attempt, and connects the window when the user
// confirms (do_connect_cont). The shortcut entry points open such a window for a shortcut, or go
// straight to the shortcut's item.
//
// Numbers: an untitled window gets one more than the largest number still waiting for its sheet's
// answer (1 when none waits); do_connect_cont forgets the window's number when the sheet is
// answered, confirmed or cancelled, so numbers start low again once the windows have connected.
//
// Failures are reported to the user (an error alert); none of these functions throws.
//
// Main thread only.
#pragma once

#include <map>

#include <boost/optional.hpp>

#include "Application/Items/ItemAccessSpec.h"
#include "Application/Shortcuts/CurlRecord.h"
#include "Application/Shortcuts/Shortcut.h"
#include "Utilities/DomainError.h"

struct TransferWindow;

// The untitled windows still waiting for their connect sheet's answer, and their numbers.
std::map<TransferWindow*, unsigned>& new_connection_numbers();
// The window's sheet was answered: its number is free again.
void forget_new_connection_number(TransferWindow* w);

// The connect sheet on w, or on a new untitled window when w is null. With no error (code 0) and
// a record or spec the sheet is seeded from it; with a window and an error it shows what the
// window last tried, with the error. A record whose URL does not parse is logged and the sheet
// opens empty. A new window that cannot be made is an error alert; an error while showing the
// sheet again on a given window is an error alert (the window's polling held meanwhile), and that
// window is then closed.
void open_new_connection_window(TransferWindow* w, const boost::optional<curl>& record,
                                const DomainError& error, bool edit_user_name);
void open_new_connection_window(TransferWindow* w, const ItemAccessSpecConstPtr& spec,
                                const DomainError& error, bool edit_user_name);

// A New Connection window seeded from the record (the shortcuts window's double-click).
void connect_to_item(const curl& record);
// A New Connection window seeded from the shortcut, so that it may be changed before connecting.
void open_shortcut_connection(const ShortcutConstPtr& shortcut);
// Goes to the shortcut's item at once (open_curl_item of its record).
void get_shortcut_item(const ShortcutConstPtr& shortcut);
// Opens the folder the record names (kind 1), or else opens or gets the item from its parent
// folder (the server's root, not marked as a folder, goes as itself); the command finds or opens
// the window for the server. A failure is an error alert.
void open_curl_item(const curl& record);
