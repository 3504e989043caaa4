// Starting a command: do_command_now turns the command recorded in a window (cur_cmd, cmd_flags,
// namelist, put_refs) into work for the state machine. It takes the command's first item into
// cur_name where the command works on one item, sets the command's failure description (the text
// error messages begin with), prepares the window's fields and sets the command's first state. It
// is called once the window is connected, idle and in the command's folder: by the command entry,
// and by command_done when the command waited for a login, a folder change or a fresh listing.
//
// On return cur_cmd is 0 and saved_cmd holds the code. A non-zero result means the command could
// not start; it has then already been ended with command_done (the caller reports the status).
//
// Main thread only.
#pragma once

#include <string>

#include "Application/CommandCodes.h"
#include "Platform/MacTypes.h"

struct TransferWindow;

OSStatus do_command_now(TransferWindow* w);

// The failure descriptions: the command's and the current step's (the one in force while the
// engine runs). set_command_description sets both; clear_command_description puts both back to
// "The action could not be completed"; set_state_description sets the step's alone.
void set_command_description(TransferWindow* w, const std::string& text);
void clear_command_description(TransferWindow* w);
void set_state_description(TransferWindow* w, const std::string& text);

// The recursive download's start: folder-stack entry 0 is the working folder with namelist, and
// the state RGET_START.
void start_recursive_get(TransferWindow* w);
