// Which mode an FTP data connection tries next, passive (PASV or EPSV: we connect to the server)
// or active (PORT: the server connects to us), learned from what worked on this connection and,
// through counters shared by every connection of the run, on all of them. Also how long to wait
// for a data connection, and whether a failed command is worth another try in the other mode.
//
// One lives in each FTP object and is replaced at every connect; the shared counters last for the
// process (ResetHistory clears them). Per command: StartCommand, then for each attempt
// ChoosePassive, SendingPASVCommand or SendingPORTCommand, and RecordSuccess or RecordFailure;
// after a failure ShouldRetry says whether to choose again. Main thread only.
#pragma once

#include <cstdint>

#include "Platform/MacTypes.h"
#include "Utilities/DomainError.h"

// The data-connection failures, domain 2 (the texts are in the "ErrorMessages" table). The first
// failure of a command is told by its mode, the PreferPassiveMode setting and the firewall.
constexpr DomainError kFTPDataConnectionTimeoutError{2, -30026}; // no data connection in time
constexpr DomainError kFTPActiveFailedError{2,
                                            -30028}; // the server could not connect to us (active preferred)
constexpr DomainError kFTPPassiveFirstFailureError{2, -30027};                // passive, passive preferred
constexpr DomainError kFTPPassiveFirstFailureActivePreferredError{2, -30037}; // passive, active preferred
constexpr DomainError kFTPActiveFirstFailurePassivePreferredError{2, -30039}; // active, passive preferred
constexpr DomainError kFTPActiveBlockedError{2, -30030}; // active, blocked by the firewall, active preferred
constexpr DomainError kFTPActiveBlockedPassivePreferredError{2, -30041}; // the same, passive preferred
constexpr DomainError kFTPPassiveFailedActiveBlockedError{
    2, -30031}; // passive failed, the firewall blocks active

class DataConnectionLogic {
public:
    DataConnectionLogic();
    ~DataConnectionLogic();

    // The history of this connection and the process-wide counters back to nothing.
    void ResetHistory();
    // The start of a listing or transfer command: its failures and first error are forgotten.
    void StartCommand();
    // The mode of the next attempt (true: passive); force makes it passive.
    bool ChoosePassive(bool force);
    bool IsPassive() const { return mPassive; }
    void SendingPASVCommand();
    void SendingPORTCommand();
    // *deadline: the tick by which the data connection must have come; true when it has passed.
    bool CheckTimeout(UInt32* deadline);
    void RecordSuccess();
    // data_port: the listening port of an active attempt.
    void RecordFailure(DomainError error, const char* reply_text, UInt16 data_port);
    // Whether to try the command again; when not, *error and text (256 bytes) get what to report.
    bool ShouldRetry(bool control_gone, bool retry_after_success, DomainError* error, char* text);
    // What to report for the failures so far; text: 256 bytes.
    void GetFirstError(DomainError* error, char* text);

    // The counters shared by every connection of the run.
    struct Totals {
        UInt32 pasv_failures = 0, port_failures = 0, pasv_successes = 0, port_successes = 0;
    };
    static const Totals& ProcessTotals() { return sTotals; }

    UInt32 last_port_success, last_pasv_success;
    bool port_tried, pasv_tried;
    SInt32 pasv_successes, port_successes, pasv_failures, port_failures;
    SInt32 port_streak;
    SInt32 pasv_retry_interval;
    DomainError mFirstError;
    char first_error_text[256];
    bool mPassive;
    SInt32 attempts;
    SInt32 mPASVFailures, mPORTFailures;
    SInt32 firewall_blocked;
    UInt32 mLastCommandSent;
    bool connected;

private:
    void ResetConnection();
    bool ChooseFromHistory();
    DomainError FirstErrorToReport() const;

    static Totals sTotals;
};
