/*
 * Decides from counts and success ticks whether the next FTP data connection is passive or active,
 * and whether a failed command gets another attempt. ChoosePassive fixes the mode, the Sending
 * calls stamp the tick that CheckTimeout measures from, and RecordSuccess and RecordFailure update
 * both this connection's history and sTotals. ShouldRetry then weighs the command's own failures,
 * which StartCommand zeroes. A stored tick of 0 stands for "has not happened". A broken call order
 * is logged by Check and the work goes on.
 */
#include "Protocols/DataConnectionLogic.h"

#include <cstring>
#include <stdexcept>

#include <boost/current_function.hpp>

#include "Platform/MonotonicClock.h"
#include "Platform/SystemFirewall.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

DataConnectionLogic::Totals DataConnectionLogic::sTotals;

namespace {

constexpr int kFailuresBeforeGivingUpAMode = 3;
constexpr SInt32 kFirstPasvRetryInterval = 10;

// A broken expectation is logged and the operation goes on.
void Check(bool holds, const char* condition, const char* function) {
    if (holds)
        return;
    try {
        Assert(condition, function, __FILE__, __LINE__);
    } catch (const std::logic_error&) {
        // Logged by the assertion routine.
    }
}

// Whether success tick a came after b (0: never), across a wrap of the count too.
bool Later(UInt32 a, UInt32 b) {
    // A difference under 0x80000000 counts as later: b = 0xFFFFFFF0 and a = 0x10 give 0x20, so a
    // is later. Equal ticks are later in neither direction, and ChooseFromHistory then falls
    // through to its next rules.
    return a != 0 && (b == 0 || (TicksBetween(b, a) != 0 && TicksBetween(b, a) < 0x80000000u));
}

bool IsPassiveFirstFailure(DomainError error) {
    return error == kFTPPassiveFirstFailureError || error == kFTPPassiveFirstFailureActivePreferredError;
}

} // namespace

DataConnectionLogic::DataConnectionLogic() {
    ResetConnection();
}

DataConnectionLogic::~DataConnectionLogic() = default;

void DataConnectionLogic::ResetHistory() {
    ResetConnection();
    sTotals = Totals();
}

// Leaves sTotals alone, so a fresh object has no history of its own but still chooses by what the
// run has learned.
void DataConnectionLogic::ResetConnection() {
    last_port_success = last_pasv_success = 0;
    port_tried = pasv_tried = false;
    pasv_successes = port_successes = pasv_failures = port_failures = 0;
    port_streak = 0;
    pasv_retry_interval = kFirstPasvRetryInterval;
    mPassive = false;
    connected = false;
    StartCommand();
}

// Attempts and both failure counts go to zero together, because ShouldRetry compares them.
void DataConnectionLogic::StartCommand() {
    mLastCommandSent = 0;
    mFirstError = kNoError;
    first_error_text[0] = 0;
    attempts = mPASVFailures = mPORTFailures = firewall_blocked = 0;
}

bool DataConnectionLogic::ChooseFromHistory() {
    const bool preferPassive = PreferPassiveMode.Get();
    // Once this command has failed, the longer history below is not asked. A passive failure with
    // no passive success on this connection gives active next; with one, passive is repeated until
    // its third failure.
    if (mPASVFailures > 0 || mPORTFailures > 0) {
        if (mPASVFailures >= kFailuresBeforeGivingUpAMode)
            return false;
        if (mPORTFailures >= kFailuresBeforeGivingUpAMode)
            return true;
        // Keep a mode that has worked here; leave one that never has.
        const bool worked = mPassive ? last_pasv_success != 0 : last_port_success != 0;
        return worked ? mPassive : !mPassive;
    }
    // From ten successes on, passive needs more than four per failure: 13 against 3 stays passive,
    // 12 against 3 goes on to the rules below.
    if (pasv_successes >= 1 && (pasv_successes < 10 || pasv_successes > 4 * pasv_failures))
        return true;
    // ChoosePassive raises the streak after the choice, so with an interval of 10 the twelfth
    // choice after eleven active ones is passive, and the interval becomes 20. Not done where
    // passive has failed here without a success standing.
    if ((pasv_successes >= 1 || pasv_failures == 0) && port_streak > pasv_retry_interval) {
        // After a run of active choices passive is tried again, less often each time.
        pasv_retry_interval *= 2;
        return true;
    }
    if (Later(last_pasv_success, last_port_success))
        return true;
    if (Later(last_port_success, last_pasv_success))
        return false;
    // Neither mode has the later success here, so a mode tried alone has only failed, and the
    // other gets its turn.
    if (port_tried && !pasv_tried)
        return true;
    if (pasv_tried && !port_tried)
        return false;
    const UInt32 pasvHistory = sTotals.pasv_successes + sTotals.pasv_failures;
    const UInt32 portHistory = sTotals.port_successes + sTotals.port_failures;
    // Both divisors are nonzero here. Equal rates, such as 3 of 4 in each mode, give passive.
    if (pasvHistory && portHistory)
        return double(sTotals.port_successes) / portHistory <= double(sTotals.pasv_successes) / pasvHistory;
    // At most one mode has a history in this run. Passive alone with even one failure gives
    // active; active alone with a failure gives passive, by the last return; with no failure at
    // all the preference decides.
    if (pasvHistory || sTotals.port_failures == 0)
        return sTotals.pasv_failures > 0 && portHistory == 0 ? false : preferPassive;
    return true;
}

bool DataConnectionLogic::ChoosePassive(bool force) {
    bool passive;
    if (force)
        passive = true;
    else if (!UseDataConnectionMagic.Get())
        passive = PreferPassiveMode.Get();
    else
        passive = ChooseFromHistory();
    mPassive = passive;
    mLastCommandSent = 0;
    // Counts active choices in a row, retries included.
    port_streak = passive ? 0 : port_streak + 1;
    return passive;
}

void DataConnectionLogic::SendingPASVCommand() {
    Check(mPassive, "mPassive", BOOST_CURRENT_FUNCTION);
    Check(!mLastCommandSent, "!mLastCommandSent", BOOST_CURRENT_FUNCTION);
    mPassive = true;
    mLastCommandSent = TickCount();
    // Left true from an earlier attempt, this would make RecordFailure take back a success that
    // the new attempt never had.
    connected = false;
}

void DataConnectionLogic::SendingPORTCommand() {
    Check(!mPassive, "!mPassive", BOOST_CURRENT_FUNCTION);
    Check(!mLastCommandSent, "!mLastCommandSent", BOOST_CURRENT_FUNCTION);
    mPassive = false;
    mLastCommandSent = TickCount();
    connected = false;
}

bool DataConnectionLogic::CheckTimeout(UInt32* deadline) {
    if (!UseDataConnectionMagic.Get()) {
        *deadline = 0x7FFFFFFF;
        return false;
    }
    const unsigned seconds = mPassive                 ? PasvTimeout.Get()
                             : last_port_success != 0 ? PortTimeout.Get()
                                                      : PortNeverWorkedTimeout.Get();
    // The wait runs from the command, or from now when none has gone: sent at tick 1000 with 20
    // seconds allowed, the deadline is 2200.
    const UInt32 now = TickCount();
    *deadline = UInt32((mLastCommandSent ? mLastCommandSent : now) + 60u * seconds);
    // The deadline tick itself counts as passed, and the half-range comparison holds across a wrap
    // of the tick count.
    return TicksBetween(*deadline, now) < 0x80000000u;
}

void DataConnectionLogic::RecordSuccess() {
    const UInt32 now = TickCount();
    if (mPassive) {
        ++pasv_successes;
        ++sTotals.pasv_successes;
        last_pasv_success = now;
        pasv_tried = true;
    } else {
        ++port_successes;
        ++sTotals.port_successes;
        last_port_success = now;
        port_tried = true;
    }
    connected = true;
}

void DataConnectionLogic::RecordFailure(DomainError error, const char* reply_text, UInt16 data_port) {
    bool blocked = false;
    if (connected) {
        // The connection came and the command failed later: that was no success of the mode.
        if (mPassive) {
            --pasv_successes;
            --sTotals.pasv_successes;
        } else {
            --port_successes;
            --sTotals.port_successes;
        }
    } else if (!mPassive && FirewallStateForDataPort(data_port) == 1) {
        blocked = true;
        tprintf("Active mode connection blocked by Mac OS X firewall, port %u\n", unsigned(data_port));
    }
    // Must come before the counters below rise, since two zero counts are what marks the first
    // failure. Later failures leave the first error and its text as they are.
    if (mPASVFailures == 0 && mPORTFailures == 0) {
        mFirstError = error;
        if (error == kFTPDataConnectionTimeoutError) {
            const bool preferPassive = PreferPassiveMode.Get();
            mFirstError =
                mPassive ? (preferPassive ? kFTPPassiveFirstFailureError
                                          : kFTPPassiveFirstFailureActivePreferredError)
                : blocked
                    ? (preferPassive ? kFTPActiveBlockedPassivePreferredError : kFTPActiveBlockedError)
                    : (preferPassive ? kFTPActiveFirstFailurePassivePreferredError : kFTPActiveFailedError);
        }
        copy_cstring(first_error_text, reply_text ? reply_text : "", sizeof first_error_text);
    }
    if (mPassive) {
        ++mPASVFailures;
        ++pasv_failures;
        ++sTotals.pasv_failures;
        pasv_tried = true;
    } else {
        ++mPORTFailures;
        ++port_failures;
        if (blocked)
            ++firewall_blocked;
        ++sTotals.port_failures;
        port_tried = true;
    }
}

DomainError DataConnectionLogic::FirstErrorToReport() const {
    // A passive failure came first and a later active attempt was blocked by the firewall, so one
    // error tells both.
    if (IsPassiveFirstFailure(mFirstError) && firewall_blocked > 0)
        return kFTPPassiveFailedActiveBlockedError;
    return mFirstError;
}

bool DataConnectionLogic::ShouldRetry(bool control_gone, bool retry_after_success, DomainError* error,
                                      char* text) {
    ++attempts;
    // Where neither mode has worked on this connection, one failure in each ends the command after
    // two attempts.
    const bool bothFailedNeverWorked =
        mPASVFailures > 0 && mPORTFailures > 0 && last_pasv_success == 0 && last_port_success == 0;
    // The attempts equal the failures only while each attempt has recorded one. With a passive
    // mode that worked before, three passive failures and then three active ones use up the
    // retries.
    if ((!connected || retry_after_success) && UseDataConnectionMagic.Get() &&
        search_cstring("permission", first_error_text, false, false) < 0 && !control_gone &&
        !bothFailedNeverWorked && attempts == mPASVFailures + mPORTFailures &&
        !(mPASVFailures >= kFailuresBeforeGivingUpAMode && mPORTFailures >= kFailuresBeforeGivingUpAMode))
        return true;
    *error = mFirstError ? FirstErrorToReport() : kFTPDataConnectionTimeoutError;
    copy_cstring(text, first_error_text, sizeof first_error_text);
    return false;
}

void DataConnectionLogic::GetFirstError(DomainError* error, char* text) {
    Check(bool(mFirstError), "mFirstError", BOOST_CURRENT_FUNCTION);
    Check(mPASVFailures > 0 || mPORTFailures > 0, "(mPASVFailures > 0) || (mPORTFailures > 0)",
          BOOST_CURRENT_FUNCTION);
    *error = FirstErrorToReport();
    copy_cstring(text, first_error_text, sizeof first_error_text);
}
