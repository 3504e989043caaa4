// The remote delete walk over the folder stack (FolderWalk.h), one piece of code for three families
// of states: the delete command's own, the mirror upload's deletion of one remote stray and the
// server-to-server mirror's deletion of one stray at the destination. Each family names its six
// states; the walk's steps find the family by the state they run in.
//
// The walk deletes what lies in the levels at and above dir_stack_base, depth first: a file, an
// alias (kind 4) or an item of unknown kind while MysteryItemsAreFiles is on is deleted as an item;
// any other is entered, listed, emptied and then removed itself. A folder being emptied stays as
// item 1 of its parent level's list, so that the walk removes it when it returns.
//
// Safe forms, for every family:
// - a link is never followed: aliases of the listings are deleted as items, and an entered folder
//   whose path is not the level's folder joined with the item's name (a link to a folder, on
//   servers whose paths can be taken apart) is left at once and deleted as an item;
// - listed names are taken only when they name one item of the folder (usable_listed_name), so the
//   walk never leaves the folder it was given;
// - a folder whose listing ended with the server's error reply (CodedFFnameList::FromErrorReply) is
//   not known to be empty: nothing of it is deleted and the walk gives up with kFTPReplyError and
//   the server's reply;
// - "no such item" (ErrorKind::NoSuchItem) while a retry of the deletion is under way
//   means that the attempt that failed did delete it: the item counts as deleted. At a first
//   attempt it is not retried (the retry would count the missing item as deleted): the walk gives
//   up. Any other failure of a deletion is retried.
//
// Main thread only.
#pragma once

#include "Application/Status/QuarnState.h"
#include "Utilities/DomainError.h"

struct TransferWindow;

// One family of the delete walk: its six states and what differs between the families.
struct DeleteWalkFamily {
    QuarnState start;      // take the level's next item, or end the level
    QuarnState try_cwd;    // change into an item that may be a folder
    QuarnState getting_wd; // read where that led, push the folder, keep it queued in its parent
    QuarnState get_list;   // list the folder (a retry checkpoint)
    QuarnState deleting;   // delete one item or one emptied folder (a retry checkpoint)
    QuarnState backtrack;  // back in the parent level, then delete the emptied folder (a checkpoint)
    // Names of the base level that parse as URLs start the command on that URL's server (the
    // delete command's own list only; a stray's name never is a URL).
    bool url_items;
    // The base level's list is empty: the walk is over. The delete command ends; a stray family
    // drops the stray's level with end_stray_deletion and goes on with its own next state.
    void (*walk_done)(TransferWindow* w);
    // A failure that is not retried and leaves the connection usable; and one that ends the
    // connection. operation names the failed call for the diagnostic line (log_step_failure, which
    // writes nothing for null), or is null when the walk has written it already.
    void (*give_up)(TransferWindow* w, const char* operation, const DomainError& error);
    void (*fatal)(TransferWindow* w, const char* operation, const DomainError& error);
};

// The three families, each defined by the unit whose command it serves; the table of states names
// the walk's step routines (StateRoutines.h: DeleteWalkSteps) for the six states of each.
extern const DeleteWalkFamily kDeleteCommandWalk;       // RDEL_ (RecursiveDeleteStates.cpp)
extern const DeleteWalkFamily kUploadStrayWalk;         // RPUT_RDEL_ (RecursivePutStates.cpp)
extern const DeleteWalkFamily kServerToServerStrayWalk; // XFER_PUT_RDEL_ (ServerToServerStates.cpp)

// Starts deleting cur_name, a stray of the top level, with the family whose start state is given:
// dir_stack_base = dir_stack_top + 1, a level with the same remote path pushed, cur_name appended
// to its list, the state start. Throws, the stack and base as they were, when no memory can be had.
void begin_stray_deletion(TransferWindow* w, QuarnState start);
// The stray's level is done: it is popped (its path and list released, request.names the list of the
// new top) and dir_stack_base is 0 again. The caller sets its next state.
void end_stray_deletion(TransferWindow* w);
