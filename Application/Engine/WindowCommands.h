// The front ends' way into the command entry: what windows, sheets, documents, edited files and
// requests from outside call to run a command, by URL text rather than an access spec, and the
// names of a window's rows as the commands take them; and the transfer window's small front ends:
// Encryption on/off, the parent folder, a folder by path or URL, and opening the listing's items.
//
// A front end that is refused shows the status as one modal alert (RunCommandWithPolling, with the
// window's poll held) and keeps no other trace.
//
// Main thread only.
#pragma once

#include <set>

#include <boost/optional.hpp>

#include "Application/TransferWindows/CommandRequest.h"
#include "Platform/MacTypes.h"
#include "Utilities/ApplicationRef.h"

class CodedFFnameList;
struct TransferWindow;

// do_command for the item that url names (parsed as UTF-8, with default session options), in place
// of the request's item; without a url, or with text that is no URL, the request's window's own
// location. Never throws: an exception on the way becomes its status (out of memory -108, a runtime
// error -50, a logic error 32767, a numeric error its number, -50 otherwise).
OSStatus do_window_command(const CommandRequest& request, const char* url, TransferWindow** out_tw = nullptr);

// The entries of the window's selected rows (of the given rows), in the selection iterator's
// order; names is cleared first.
void get_selected_names(TransferWindow* tw, CodedFFnameList* names);
void get_names_at_indexes(TransferWindow* tw, const std::set<int>& rows, CodedFFnameList* names);

// Encryption on/off of an IDLE window: command 16, on (flags 1) when the data connection is not
// protected now, off (0) when it is. In any other state the alert for -50, and nothing is sent.
void toggle_encryption(TransferWindow* tw);
// The parent folder (command 1); a refusal is reported.
void go_to_parent(TransferWindow* tw);
// A folder by typed path or URL text. A URL always runs without the window: the command opens its
// last component inside its parent (a URL with no parent is its own location and name). A plain
// path names the item in a connected window (cut to 511 bytes at a UTF-8 boundary); with no window,
// or one that is NOT_CONNECTED, it is refused with the invalid-URL alert. cd_or_get: open it when
// it is a folder, else get it (command 3, kind unknown); otherwise open the folder (command 2).
// no_record passes the no-recording flag (Refresh). A refusal is reported.
void do_change_dir(TransferWindow* tw, const char* path, Boolean cd_or_get, Boolean no_record,
                   bool new_window);
// Double-click (and Command-Down Arrow) on the listing: the selected items are opened or got.
// With several and new_window, each folder opens in a window of its own and the other items are
// got (in a new window); with several otherwise, all are got. One item by its kind: a file is got,
// a folder opened, an item of unknown kind got when MysteryItemsAreFiles is on and otherwise opened
// or got as it turns out, any other kind opened or got. Nothing selected: the Get Other sheet.
void open_selected_item(TransferWindow* tw, bool new_window);
// The get of opened items (command 4 as a double-click's get, which the command entry turns into an
// edit when every item's type asks for it); an empty list shows the Get Other sheet.
void get_opened_items(TransferWindow* tw, CodedFFnameList* names, bool new_window);
