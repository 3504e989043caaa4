// The remote folder steps of the walks that write to a server (an upload of folders, a mirror
// upload, the writing window of a server-to-server copy): into the folder named by the window's
// cur_name, and making it when it is missing. Each is one resumable call on the window's protocol
// object; the caller keeps its state while the result is pending and decides what a failure means
// for its command.
#pragma once

#include "Application/Engine/FolderWalk.h"
#include "Platform/MacTypes.h"
#include "Utilities/DomainError.h"

struct TransferWindow;

// Changes into the folder named by cur_name: by its absolute path (the working folder joined with
// the name) when CheckForFolderBeingUploadedUsingAbsolutePath is on, the working folder is known
// and the server takes slash paths; else by the name. A success while the stack is already at its
// deepest gives kTextTooLongError (the path would no longer fit); SFTP's "not a folder" comes back
// as kSFTPItemExists (an item that is no folder has the name). On success the working folder and
// its listing are no longer valid (the listing's validity kept for the way back when the walk
// leaves its base level).
DomainError enter_upload_folder(TransferWindow* w);

// Whether a failure of enter_upload_folder means that the folder does not exist.
bool upload_folder_missing(const DomainError& error);
// A failed change back to the parent level of an upload walk that ends the walk with the
// connection kept: a folder missing as upload_folder_missing says, the nesting limit, or SFTP's
// "not a folder".
bool upload_way_back_gives_up(const DomainError& error);

// The upload walks' step into the folder cur_name, state being the walk's entering state (the
// retry's checkpoint). Done: entered (enter_upload_folder), or *missing set: the folder does not
// exist, for the walk to make. The nesting limit and SFTP's "not a folder" give up; any other
// failure is retried ("Error changing directory, will retry") or fatal.
WalkOutcome enter_upload_walk_folder(TransferWindow* w, short state, const WalkEndings& endings,
                                     bool* missing);
// The upload walks' step that makes the missing folder cur_name (make_upload_folder; the status
// shows its name): Done, or a failure that gives up.
WalkOutcome make_upload_walk_folder(TransferWindow* w, const WalkEndings& endings);

// Makes the folder named by cur_name. The permissions the server reports go into cur_name; at the
// base level of the walk a made folder is shown in the window's listing (show_made_folder).
DomainError make_upload_folder(TransferWindow* w);

// A folder this window has just made, cur_name, goes into its listing as a folder dated now (and
// is selected, with select), unless its name puts it in another folder ("../" on a slash server, a
// "/" before the last character on one that takes full paths).
void show_made_folder(TransferWindow* w, bool select);
