// The date comparison of the mirrors (download, upload and between two servers): the server's own
// modification date of a file, or else its listing's date shifted by a day's time zones in the
// direction that favours copying, for a listing's time zone is not known.
#pragma once

#include "Application/Engine/FolderWalk.h"
#include "Platform/MacTypes.h"

struct TransferWindow;

// A listing's date may be this far off the server's clock: 23 hours, in seconds.
constexpr SInt64 kListingDateSlack = 82800;

struct CodedFFname;

// The server's own modification date of cur_name into *date (the status shows its name): the
// call's result, pending included. A server that tells no dates or has no such file
// (ErrorKind Refused or NoSuchItem) is a success without a date (0), as is a date of 0.
DomainError ask_mirror_date(TransferWindow* w, SInt64* date);

// The file (kind 3) of that name in the top level's listing, into *found; false when it has none.
bool listed_file(const TransferWindow* w, const char* name, CodedFFname* found);

// Asks the server for the modification date of cur_name (the status shows its name) in the
// window's state, the retry's checkpoint. Done: *date is the server's date, or 0 when it has none for the
// file (the server does not tell dates, the file is missing, or it answered 0). Waiting: pending, or a
// failure taken by the automatic retry (its line "Error <retrying>, will retry (attempt #n)" written). Ended:
// the failure ended the command (failed with the server's reply, the operation stopped).
WalkOutcome look_up_mirror_date(TransferWindow* w, const char* retrying, SInt64* date);
