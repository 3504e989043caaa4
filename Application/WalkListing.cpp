/*
 * Reads one folder's listing for a recursive walk, one bounded step per poll, and turns the step's
 * outcome into a WalkListing value. Entries arrive in the poll's own list, are filtered, and
 * gather in the window's namelist over as many polls as the listing takes, so sorting waits for
 * the last one. Time without progress and an error reply go through the same automatic retry,
 * which starts the listing over with namelist emptied.
 */
#include "Application/WalkListing.h"

#include <cstring>

#include "Application/EngineSupport.h"
#include "Application/RetryStates.h"
#include "Application/SessionEngine.h"
#include "Application/TransferWindow.h"
#include "Application/TransferWindowPolling.h"
#include "Platform/MonotonicClock.h"
#include "Protocols/CodedFFname.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Transcript.h"

namespace {

// Ticks are sixtieths of a second, so this is 0.75 seconds.
constexpr UInt32 kListingTicksPerStep = 45;
// A stalled listing is merely pending and carries no error of its own; this one stands in for it
// in the retry, the log and *failure.
constexpr DomainError kStalledListing{2, -30036};

} // namespace

bool usable_listed_name(const char* name) {
    const bool usable = std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
                        !std::strpbrk(name, "/\r\n") && name[0] != 0;
    // The two dot names are dropped without a log line; "a/b" or an empty name is logged.
    if (!usable && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
        tprintf("The listing's name \"%s\" is not one of a single item here: it is left out\n", name);
    return usable;
}

void take_listed_entries(TransferWindow* w, CodedFFnameList& entries, bool keepAliases) {
    // Only ever set here, so a mark from one poll stays while later polls add entries.
    if (entries.FromErrorReply())
        w->namelist->SetFromErrorReply(true);
    CodedFFname entry;
    // Get counts from 1 and ends the loop by returning false.
    for (SInt32 i = 1; entries.Get(i, &entry); ++i) {
        if (entry.code == kCodedAlias && !keepAliases)
            continue;
        if (usable_listed_name(entry.name))
            w->namelist->Append(entry);
    }
    // Emptied once taken, so that no entry can be appended to namelist twice.
    entries.Clear();
}

WalkListing list_walk_folder(TransferWindow* w, PollStep& step, bool keepAliases, bool skipRefused,
                             DomainError* failure) {
    // Read before the listing runs, so that a retry goes back to the state this poll began in.
    const short checkpoint = w->quarn_state;
    const DomainError result = list_for_a_while(w, &step.entries, kListingTicksPerStep);
    if (!result || result.IsPending())
        take_listed_entries(w, step.entries, keepAliases);
    if (result.IsPending()) {
        const UInt32 timeout = stall_timeout_ticks(w);
        // The time runs from the last progress, not from the start. With progress at tick 1000 and
        // a time-out of 3600, a poll at 4000 waits and asks to be woken at 4600, where the listing
        // counts as stalled.
        if (TicksBetween(w->listing_progress_ticks, TickCount()) < timeout) {
            w->poll_again = 0;
            WakeTransferWindowAt(w, w->listing_progress_ticks + timeout);
            return WalkListing::Waiting;
        }
        if (retry_failed_operation(w, kStalledListing, checkpoint, true, true, false, w->listing_done)) {
            ++w->stall_count;
            tprintf("Stall getting file list, will retry (attempt #%d)\n", int(w->retry_count));
            w->namelist->Clear();
            return WalkListing::Retrying;
        }
        log_step_failure(w, "ftp_list", kStalledListing);
        *failure = kStalledListing;
        return WalkListing::Failed;
    }
    if (!result) {
        w->retry_active = false;
        w->listing_done = 1;
        w->namelist->Sort(1);
        return WalkListing::Listed;
    }
    // What earlier polls gathered goes too, since a new listing starts from the first entry again.
    step.entries.Clear();
    w->namelist->Clear();
    // The listing's form was not understood: the protocol object lists again with NLST.
    if (result == DomainError(2, -30011))
        return WalkListing::Waiting;
    log_step_failure(w, "ftp_list", result);
    // Tested before the retry, so a refused folder costs no attempts; without skipRefused the same
    // errors are retried like others.
    if (skipRefused && error_among(result, {DomainError(2, -30008), DomainError(2, 24103)}))
        return WalkListing::Skipped;
    if (retry_failed_operation(w, result, checkpoint, true, false, false, w->listing_done)) {
        tprintf("Error getting file list, will retry (attempt #%d)\n", int(w->retry_count));
        return WalkListing::Retrying;
    }
    *failure = result;
    return WalkListing::Failed;
}
