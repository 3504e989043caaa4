// What the name sheets, the editor sheets and the download-folder choosers hand back: a typed
// name, path or URL becomes a command (Get Other, Delete Other, Edit Other, Get Info for Other and
// the Get Items at URL dialogue), an edited file's name finds its editor, and the folder chosen
// for a get or for a folder of a recursive download lets the command go on.
//
// Main thread only; every handler runs from a sheet's or dialogue's completion.
#pragma once

#include <string>

#include <boost/optional.hpp>

#include "Platform/MacTypes.h"
#include "Utilities/ApplicationRef.h"
#include "Utilities/FileRef.h"

struct TransferWindow;

// The command on a typed text: a URL runs by its parent's URL without the window (its own URL at
// a root); a plain name runs in the window (NOT_CONNECTED counts as none). In a window whose
// server takes "." and "..", Get of "." is the listed folder and of ".." its parent; where the
// server takes full paths, Get of "/" is the server's root and an Edit of a text with "/" that
// path on the window's server. True when the command was started; false, after telling the user
// why, for ".." without a parent (the window's report) or a command that needs a file name given a
// URL without one (a modal alert). A refused command throws OSError with its status; text that
// is no URL, without a window, throws RemoteItemSpec::URLParseError.
bool other_item_entered(int cmd, TransferWindow* tw, UInt64 flags, const std::string& text,
                        const boost::optional<Utilities::ApplicationRef>& app);
// Whether the command needs an item with a file name (all but open folder, get and get info); the
// modal alert that tells the user a URL has none.
bool command_needs_file_name(int cmd);
void no_file_name_alert();
// The name sheets' OK: other_item_entered, its result ignored, its exceptions passed on.
void other_name_entered(int cmd, TransferWindow* tw, UInt64 flags, std::string text,
                        boost::optional<Utilities::ApplicationRef> app);
// Inside a catch block only: the failure of a typed item as one modal alert, with the window's
// poll held when there is one (the message of a URL parse error, else the status's text).
void report_entered_item_error(TransferWindow* tw);
// The Edit file and Edit new text file sheets' OK: the edit (with the edit flag) in the editor of
// the name's type; for a new text file whose name's type is not text, the editor of "txt". Without
// an editor, the editor picker for the type on the window chooses one first.
void edit_file_entered(TransferWindow* tw, const std::string& name, UInt64 flags);

// The download-folder chooser of a get: the folder receives the items and the get goes on; cancel
// ends the command.
void get_folder_chosen(TransferWindow* tw, const Utilities::FileRef& folder);
void get_folder_cancelled(TransferWindow* tw);
// The local-parent chooser of a folder of a recursive download: the folder's local copy (name,
// made local for the server's names) is made in parent and the walk goes on into it. When it
// cannot be made the command fails with that error, the transcript says "create_dir: ...", the
// folder stack is cleared and the window reads its folder again (GETTING_WD); the error is then
// returned (0 when the walk went on). Cancel clears the stack and reads the folder again.
OSStatus create_dir(TransferWindow* tw, const std::string& name, const Utilities::FileRef& parent);
void create_dir_cancelled(TransferWindow* tw);
