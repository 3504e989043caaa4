// The front ends of uploads and of Duplicate: Put on a transfer window and Put on a shortcut show
// the put sheet and turn its answer into a put of the local items (CMD_PUT) or of one file under
// the remote name given in the sheet (CMD_PUT_ONE); local files dropped on a shortcut go to the
// shortcut's folder; Duplicate copies the selected items into the window's own folder as a
// server-to-server transfer between two connections to its server.
//
// The flag word of a put from the sheet holds the two formats (binary in bits 27-31, text in bits
// 22-26), 0x100 for a name the server makes unique and 0x8000 for a resumed upload, nothing else.
//
// Refusals: a put from the sheet that the command entry refuses ends the window's command as failed
// (command_failed reports it); one the user cancelled (-128) ends silently. A refused put for a
// shortcut before any window was chosen is shown as one alert on the shortcuts window. Duplicate
// reports a refusal with one modal alert and links no windows.
//
// Main thread only. The put sheet is asynchronous: its completion runs later, with the window (by
// its serial: nothing happens when it has gone meanwhile) or the shortcut bound when it was shown.
#pragma once

#include <functional>
#include <set>

#include "Application/Items/ItemAccessSpec.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Platform/MacTypes.h"

class BookmarkWindow;
struct CodedFFname;
struct TransferWindow;

// What the put sheet's completion receives.
typedef std::function<void(const PutSheetResult& result)> PutSheetCompletion;

// The put sheet's seed for a transfer window: its host, whether its uploads may go under unique
// names (WindowUsesUniqueUploadNames), whether its server takes MacBinary, whether the server type
// is 9, the server type, the security options of its legacy authentication settings and its upload
// format.
PutSheetRequest PutSheetRequestForWindow(TransferWindow* tw);
// For a shortcut's location: its host, unique names as its protocol allows them
// (use_unique_upload_names), the security options of its legacy authentication settings, no
// MacBinary, server type 0 and the automatic upload format ('fAUT').
PutSheetRequest PutSheetRequestForShortcut(const ItemAccessSpecConstPtr& spec);

// Opens the put sheet on the parent; completion runs with the items chosen, nothing on Cancel.
void show_put_sheet(Utilities::AlertWindowRef parent, const PutSheetRequest& request,
                    const PutSheetCompletion& completion);
// On the window's sheet parent, seeded from the window.
void show_put_sheet_for_window(TransferWindow* tw, const PutSheetCompletion& completion);
// On the shortcuts window, seeded from the shortcut's location.
void show_put_sheet_for_shortcut(BookmarkWindow* bw, const ItemAccessSpecConstPtr& spec,
                                 const PutSheetCompletion& completion);

// Put on a transfer window: the put sheet with the window's own error handler installed for the
// call; put_sheet_done completes it.
void put_items(TransferWindow* tw);
// The sheet's answer: the put (CMD_PUT_ONE with its name when asOneName, else CMD_PUT of the
// files) on the window, with the answer's formats and options.
void put_sheet_done(TransferWindow* tw, const PutSheetResult& answer);

// Put on a shortcut: the put sheet on the shortcuts window, with an error handler that shows errors
// there; put_to_shortcut_done completes it.
void put_to_shortcut(BookmarkWindow* bw, const ItemAccessSpecConstPtr& spec);
// The sheet's answer for the shortcut: the put with no window, for the command entry to choose (or
// open) one for the shortcut's server.
void put_to_shortcut_done(BookmarkWindow* bw, const ItemAccessSpecConstPtr& spec,
                          const PutSheetResult& answer);

// Local files dropped on a shortcut: CMD_PUT of the files to the shortcut's location, flags 0, no
// window; the command entry's status, not reported. The caller keeps the handle.
OSStatus run_shortcut_command(const ItemAccessSpecConstPtr& spec, Handle files);

// Duplicate: the items at the rows (0-based table rows) are copied into the window's folder, the
// receiving side (CMD_XFER_DESTINATION) started first on the window, then the sending side
// (CMD_XFER_SOURCE) in a window the command entry chooses; when both started the two windows are
// each other's xfer_partner.
void duplicate_items(TransferWindow* tw, const std::set<int>& rows);
