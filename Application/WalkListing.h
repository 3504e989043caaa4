// The listing of a folder that a recursive walk has entered (a download, an upload, a delete, the
// information of items, a copy between servers): read into the top entry of the window's folder
// stack (namelist), some ticks of reading per poll, with the stall time-out and the automatic
// retry of the state that lists. Only names that name one item of the folder are taken: never
// ".", "..", an empty name, nor a name with "/", CR or LF (it would leave the folder or end a
// command early); each one dropped is logged.
#pragma once

#include "Utilities/DomainError.h"

struct TransferWindow;
struct PollStep;
class CodedFFnameList;

enum class WalkListing {
    Waiting,  // more to read: the window is woken for it
    Listed,   // the whole listing is in namelist, sorted by name
    Retrying, // the automatic retry has taken over (namelist emptied)
    Skipped,  // skipRefused: the server refused the folder's listing to this user (logged)
    Failed,   // *failure, logged; not retried: the caller ends its command
};

// Whether a listed name is one the walk can use (see above); a dropped one is logged.
bool usable_listed_name(const char* name);

// The entries of one poll into namelist: aliases (kind 4) only with keepAliases, usable names
// only; a listing that came from an error reply marks namelist so.
void take_listed_entries(TransferWindow* w, CodedFFnameList& entries, bool keepAliases);

// One poll of the listing in the window's current state, which is also the retry's checkpoint.
// skipRefused: a refusal for want of permission ({2,-30008}, {2,24103}) is Skipped instead of
// retried.
WalkListing list_walk_folder(TransferWindow* w, PollStep& step, bool keepAliases, bool skipRefused,
                             DomainError* failure);
