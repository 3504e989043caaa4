// Starting a command: do_command_now turns the command recorded in a window (its running request,
// command.request) into work for the state machine. It takes the command's first item into
// cur_name where the command works on one item, sets the command's failure description (the text
// error messages begin with), prepares the window's fields and sets the command's first state. It
// is called once the window is connected, idle and in the command's folder: by the command entry,
// and by command_done when the command waited for a login, a folder change or a fresh listing.
//
// On return request.cmd is 0 and saved_cmd holds the code. A non-zero result means the command could
// not start; it has then already been ended with command_done (the caller reports the status).
//
// Main thread only.
#pragma once

#include <string>

#include "Application/Engine/CommandCodes.h"
#include "Platform/FileManagerTypes.h"
#include "Platform/MacTypes.h"

struct TransferWindow;

OSStatus do_command_now(TransferWindow* w);

// The failure descriptions: the command's and the current step's (the one in force while the
// engine runs). set_command_description sets both; clear_command_description puts both back to
// "The action could not be completed"; set_state_description sets the step's alone.
void set_command_description(TransferWindow* w, const std::string& text);
void clear_command_description(TransferWindow* w);
void set_state_description(TransferWindow* w, const std::string& text);

// Item 1 of request.names into cur_name; cur_name keeps what it held when the list is empty.
bool take_first_item(TransferWindow* w);
// Renaming and moving work through request.names in pairs (old, new): takes the next pair whose two
// paths differ for the server into cur_name and new_name, skipping equal ones; false when fewer
// than two items are left.
bool take_rename_pair(TransferWindow* w);
// "Quarn could not rename (or move) "old" to "new"" for cur_name and new_name.
std::string rename_failure_description(const TransferWindow* w, bool move);

// The recursive download's start: folder-stack entry 0 is the working folder with request.names, and
// the state RGET_START.
void start_recursive_get(TransferWindow* w);
// The local folder of the recursive download's entered remote folder once the user has chosen its
// parent (local_folder): the copy named after the remote name (made local for the server's names)
// is made there, or in a mirror an existing one taken, and the walk goes on in it (its listing, or
// when replaying the counted queue, the next item). 0, or the status of the making, with nothing
// else changed. Its definition is with the recursive download's states.
OSErr enter_local_folder_named(TransferWindow* w, const char* name, bool replay);
// The error that the download folder of the preferences could not be found, shown to the user.
void report_download_folder_missing(TransferWindow* w);
// The download folder of the preferences (DownloadFolder); where it names no folder, the user's
// download folder. False when the preference's folder cannot be found. Its definition is with the
// get's states.
bool ResolveDownloadFolder(FSRef* folder);
