// A part of the transfer-window record, one of its members (TransferWindow.h); a function that
// works on this part alone takes it by reference.
#pragma once

#include "Application/TransferWindows/RemotePathSize.h"
#include "Platform/MacTypes.h"

class CodedFFnameList;

// A cached summary of a window's selection (kinds are CodedFFname codes: 1 folder, 3 file, 4
// alias; any other code is neither a folder nor a file).
struct TransferWindowSelectionState {
    bool valid = false; // the summary was computed
    bool has_folder = false;
    bool has_file = false;
    bool has_alias = false;
    bool has_non_folder = false;
    bool has_non_file = false;
    bool no_folder = false; // true for an empty selection
    bool no_file = false;   // true for an empty selection
    bool non_empty = false;
    bool several = false; // at least two rows
};

struct DirStackEntry {
    Handle path = nullptr;
    CodedFFnameList* list = nullptr;
};

// The location: the folders of the connection, the listing shown and what is selected in it, and
// the folder stack of the recursive walks (FolderWalk.h). Written by the listing and folder-change
// states and the walks.
struct LocationPart {
    char goto_path[kRemotePathSize] = {}; // folder to open after connecting
    char home_dir[kRemotePathSize] = {};  // the folder the server reported right after login
    char work_dir[kRemotePathSize] = {};
    char list_dir[kRemotePathSize] = {}; // the folder whose listing the window shows
    CodedFFnameList* file_list = nullptr;
    UInt64 listing_date = 0;
    DirStackEntry dir_stack[64];
    SInt16 dir_stack_top = 0;
    SInt16 dir_stack_base = 0;
    UInt8 work_dir_valid = 0;
    UInt8 file_list_valid = 0;
    UInt8 file_list_was_valid = 0;
    SInt32 local_depth = 0;         // walk levels entered whose local folder is the walk's
    SInt32 missing_local_depth = 0; // a mirror's counting pass: levels below a folder missing locally
    UInt8 listing_done = 0;         // a listing succeeded on this connection
    bool upload_done_here = false;  // an upload completed since the last change of folder
    bool webview_cache_on = false;
    bool webview_cache_valid = false;
    bool webview_cache_value = false;
    TransferWindowSelectionState selection;
};
