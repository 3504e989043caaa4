// The commands on selected and named items: Get, Get As, Get Other, View As Text, Quick Look,
// Edit, Edit With, Edit Other, Delete and Delete Other of the transfer window, the shortcuts window
// and the application menu. They collect the names of the selected rows (or the items the selected
// shortcuts point to), ask the user first where the command needs it (a name or URL, a
// confirmation, an editor) and run the command through do_window_command. Also the confirmation of
// a drag of remote items to the Trash, the chooser of a one-off editing application and the
// selection summary by which the window enables its commands.
//
// Rows are 0-based table rows (std::set<int>). A refused command is shown as one modal alert of its
// status. The sheets' handlers run later with copies of what was bound when the sheet was shown;
// a cancelled sheet leaves no trace. Main thread only.
#pragma once

#include <functional>
#include <set>

#include <boost/optional.hpp>

#include "Application/TransferWindows/CommandRequest.h"
#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"
#include "Utilities/ApplicationRef.h"

class BookmarkWindow;
class CodedFFnameList;
struct TransferWindow;

// The functions below take the command as the window's action made it: its code, its transfer
// window (none: the shortcuts window's, or neither), its flags and the application to open with;
// the names are the rows' (a request's own names are not read), and ask sends the command to its
// sheets first.

// The command on the rows of the transfer window, else on the shortcuts at the rows of the
// shortcuts window; nothing without either.
void do_selection_command(const CommandRequest& request, BookmarkWindow* bw, const std::set<int>& rows,
                          bool ask);
// The Other commands: on the window's selected rows, else on the shortcuts window's selected
// shortcuts; with neither, straight to the sheets with no names.
void do_other_command(const CommandRequest& request, BookmarkWindow* bw, bool ask);
void do_window_selection_command(const CommandRequest& request, const std::set<int>& rows, bool ask);
// Without asking, each selected shortcut's item runs as a command of its own, by its URL (the
// command entry finds or opens the window of its server); the walk stops at the first refusal,
// which is shown. A shortcut that names no file, for a command other than 2, 4 and 17, stops the
// walk with the no-filename alert. With asking, the collected names go to the sheets.
void do_shortcut_selection_command(const CommandRequest& request, BookmarkWindow* bw,
                                   const std::set<int>& rows, bool ask);
// Runs the command on the request's names, unless the user must be asked first: when ask is set,
// the list is empty (the sheets then get the other flag), a delete is not yet confirmed, or an
// edit with no application names a file whose type has no editor.
void do_names_command(const CommandRequest& request, BookmarkWindow* bw, const std::set<int>& rows, bool ask);
// The sheet of the command, on the transfer window, else the shortcuts window, else none: the
// name sheets of Get, Delete and Get Info (on a window that is not a transfer window's, the
// long-name sheet with the same prompt), the application-modal "Get items at URL:" dialogue for Get
// without a transfer window, the delete confirmation, the editor picker of Edit With and of files
// without editors, the long-name sheet of Edit Other and Edit new text file. Other commands show
// nothing. An edit that asks for an editor needs at least one name (an assertion).
void do_fname_command_dlog(int cmd, TransferWindow* tw, BookmarkWindow* bw, const std::set<int>& rows,
                           UInt64 flags, CodedFFnameList* names);
// The delete confirmation's OK: the delete, confirmed.
void delete_confirmed(TransferWindow* tw, BookmarkWindow* bw, const std::set<int>& rows);
// The confirmation of a drag of remote items to the Trash, on the transfer window; ok runs when
// the user confirms. kind is the item's kind code (2 and 3 files, 1 a folder). A failure while
// the alert is built is logged and nothing is shown.
void confirm_delete(TransferWindow* tw, short count, short kind, const char* name, std::function<void()> ok);
// The chooser of a one-off editing application; the chosen one edits the rows.
void choose_edit_application(TransferWindow* tw, BookmarkWindow* bw, const std::set<int>& rows);
void edit_with_chosen_application(TransferWindow* tw, BookmarkWindow* bw, const std::set<int>& rows,
                                  const FSRef& application);

// The window's selection summary (recomputed when stale): something is selected, more than one
// item, a folder among them.
bool selection_is_nonempty(TransferWindow* tw);
bool selection_is_multiple(TransferWindow* tw);
bool selection_has_folder(TransferWindow* tw);
// A folder is among the rows.
bool indexes_include_folder(TransferWindow* tw, const std::set<int>& rows);
bool index_set_has_several(const std::set<int>& rows);

// The window's commands and security indicator after a change of state or selection: the toolbar
// validates its visible items (the web-view items decided afresh), and the indicator shows the
// protocol of the window's authentication method with the security of its data connection.
// Failures are logged. The engine installs it as UpdateSecurityStatus's routine.
void update_security_status(TransferWindow* tw);
