// The date comparison of the mirrors (download, upload and between two servers): the server's own
// modification date of a file, or else its listing's date shifted by a day's time zones in the
// direction that favours copying, for a listing's time zone is not known.
#pragma once

#include "Application/FolderWalk.h"
#include "Platform/MacTypes.h"

struct TransferWindow;

// A listing's date may be this far off the server's clock: 23 hours, in seconds.
constexpr SInt64 kListingDateSlack = 82800;

// Asks the server for the modification date of cur_name (the status shows its name) in the
// window's state, the retry's checkpoint. Done: *date is the server's date, or 0 when it has none for the
// file (the server does not tell dates, the file is missing, or it answered 0). Waiting: pending, or a
// failure taken by the automatic retry (its line "Error <retrying>, will retry (attempt #n)" written). Ended:
// the failure ended the command (failed with the server's reply, the operation stopped).
WalkOutcome look_up_mirror_date(TransferWindow* w, const char* retrying, SInt64* date);
