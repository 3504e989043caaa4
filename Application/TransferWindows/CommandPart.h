// A part of the transfer-window record, one of its members (TransferWindow.h); a function that
// works on this part alone takes it by reference.
#pragma once

#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Application/TransferWindows/CommandRequest.h"
#include "Application/TransferWindows/RemotePathSize.h"
#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"
#include "Protocols/CodedFFname.h"
#include "Utilities/TextWindow.h"

class CodedFFnameList;

// The running command: its request, its current item, and what Get Info counted. Written by the
// command entry and its states.
struct CommandPart {
    // The request the command runs on, as the command entry's begin_command took it, kept until
    // the command ends, with the record's own copies of the names and the local items. Its states
    // read it, and some change it as they go: the names are the items still to do (a folder walk
    // points them at the level's list, EngineSupport.h), a command that takes its local items
    // disposes of them, and an option of the flag word may change (CommandRequest.h). cmd is the
    // command waiting to be started, 0 none (do_command_now moves it to saved_cmd); event is the
    // SuspendedAppleEvent (CommandEnd.h) the command answers.
    CommandRequest request;
    CodedFFname cur_name; // the item the running command works on
    CodedFFnameList* scratch_list = nullptr;
    boost::optional<Utilities::TextWindowRef> view_text_window;
    char local_path[kRemotePathSize] = {};
    char new_name[kRemotePathSize] = {}; // the target name or path of a rename or move
    UInt8 binary_xfer = 0;
    UInt8 macbin_xfer = 0;
    UInt8 download_decode = 0; // the file being downloaded is decoded by its format
    Handle xfer_text = nullptr;
    FSRef local_folder = {};
    SInt32 saved_cmd = 0;         // the command started last (do_command_now moves request.cmd here)
    SInt64 info_file_count = 0;   // get info: files counted
    SInt64 info_folder_count = 0; // get info: folders counted
    SInt64 info_byte_count = 0;   // get info: the listed sizes of the files counted
    FSRef put_file = {};          // the local file of a single-file upload
    // What the last block of a viewed file held back (a CR, a cut character). Bytes in a vector,
    // which is all zero while empty, as the records' zero pages must be to take no memory
    // (TransferWindow.cpp).
    std::vector<char> view_pending;
    UInt32 cmd_start_tick = 0; // the running command began; automatic retry counts from it
    bool did_preflight = false;
    bool is_preflight = false;
};
