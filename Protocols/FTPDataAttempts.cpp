// The attempts of an FTP data command: the wait for its data connection, the abort of a command
// whose connection never came, whether to try again in the other mode, and what an upload's
// refused final reply means.
#include "Platform/MonotonicClock.h"
#include "Protocols/FTP.h"
#include "Protocols/FTPSteps.h"
#include "Transports/CStream.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

// Each failed attempt is closed with end_data, recorded in connection_logic and, unless the wait
// for a reply or an abort comes first, judged by retry_decision. attempt_data_connection starts or
// resumes the set-up, and its DataAttempt tells the caller what a kNoError stands for. When data
// fails while the control connection lives, data_failure and its tick are kept until the final
// reply is read or overdue, which keeps replies in step with commands.
DomainError FTP::wait_for_data_connection(bool listing) {
    // Before PASV, EPSV or PORT no data connection is awaited: the set-up is pacing its data
    // connections or reading another reply, and its own wake-up stands.
    if (connection_logic.mLastCommandSent == 0) {
        notify_waiting();
        return kPending;
    }
    UInt32 deadline = 0;
    if (!connection_logic.CheckTimeout(&deadline)) {
        notify_at(deadline);
        notify_waiting();
        return kPending;
    }
    tprintf("The data connection did not come in time.\n");
    end_data(listing);
    record_data_failure(kFTPDataConnectionTimeoutError, "");
    // With DataAttempt::Overdue already set by attempt_data_connection, kNoError means that the
    // time ran out, kPending that it still runs.
    return kNoError;
}

DomainError FTP::abort_timed_out_command() {
    const DomainError result = ftp_abort();
    if (result.IsPending())
        return result;
    // After a failed abort the control connection is closed and nothing is retried. The caller
    // gets the first failure recorded, not the abort's own error.
    if (result) {
        ftp_close();
        notify_at(TickCount());
        DomainError first;
        char text[256] = "";
        connection_logic.GetFirstError(&first, text);
        return first;
    }
    return retry_decision(true);
}

void FTP::record_data_failure(DomainError error, const char* text) {
    // In active mode partner_port is our own listening port; in passive mode it is the server's,
    // so 0 is recorded.
    connection_logic.RecordFailure(error, text, connection_logic.IsPassive() ? 0 : partner_port);
}

DomainError FTP::data_attempt_failed(DomainError error, bool after_success, bool listing) {
    end_data(listing);
    record_data_failure(error, reply_text);
    return retry_decision(after_success);
}

DomainError FTP::attempt_data_connection(bool listing, bool sending, DataAttempt* next) {
    const DomainError result = ftp_setup_dataconn(data_buffer_size(), listing, sending, data_command);
    if (result.IsPending()) {
        *next = DataAttempt::Overdue;
        return wait_for_data_connection(listing);
    }
    if (!result) {
        *next = DataAttempt::Up;
        return kNoError;
    }
    *next = DataAttempt::Retry;
    return data_attempt_failed(result, false, listing);
}

bool FTP::command_alongside_connect(bool listing) {
    if (!command_may_go_alongside_connect())
        return false;
    CStream* const stream = listing ? data_conn->Stream() : data_stream;
    if (!stream || stream->Disconnected())
        return false;
    // The set-up is rewound because connect_alongside_failed, not the PassiveWait step, watches
    // this connection from here on.
    steps.setup_dataconn.Reset();
    data_connect_pending = true;
    return true;
}

bool FTP::connect_alongside_failed(bool listing) {
    if (!data_connect_pending)
        return false;
    CStream* const stream = listing ? data_conn->Stream() : data_stream;
    if (!stream)
        return false;
    if (stream->Connected()) {
        data_connect_pending = false;
        return false;
    }
    // A stream still connecting is no failure: the flag stays set, and a later call looks again.
    if (!stream->Disconnected())
        return false;
    data_connect_pending = false;
    const DomainError result = stream->Result();
    tprintf("ftp_setup_dataconn() passive mode dataconn failed, result = %d,%d\n", int(result.GetDomain()),
            int(result.GetCode()));
    end_data(listing);
    record_data_failure(result ? result : kDataConnectionFailedError, "");
    return true;
}

// kNoError means that another attempt may be made. Otherwise the logic's error is returned, and
// reply_text is replaced only when a text came with it.
DomainError FTP::retry_decision(bool after_success) {
    const bool control_gone = !con_conn || con_conn->Disconnected();
    DomainError error;
    char text[256] = "";
    if (connection_logic.ShouldRetry(control_gone, after_success, &error, text))
        return kNoError;
    if (text[0])
        copy_cstring(reply_text, text, sizeof reply_text);
    return error;
}

UInt32 FTP::data_wait_ticks() const {
    return server_type == ServerType::WindowsNT ? 600 : 1800;
}

bool FTP::data_failed_before_final(const DomainError& failure, bool listing) {
    if (failure.IsPending() || !con_conn || con_conn->Disconnected())
        return false;
    data_failure = failure;
    data_failure_tick = TickCount();
    end_data(listing);
    return true;
}

DomainError FTP::final_reply_after_failure() {
    const DomainError reply = await_reply(true);
    if (reply.IsPending())
        return reply_after_failure_due();
    // Whatever the reply says, even success, the stored failure is the result; the reply is read
    // to take it off those due.
    return data_failure;
}

DomainError FTP::reply_after_failure_due() {
    // For a failure at tick 1000 and a wait of 1800 ticks, the wake-up is set for tick 2800; a
    // call at 2799 still waits, one at 2800 closes the connection.
    if (TicksBetween(data_failure_tick, TickCount()) < data_wait_ticks()) {
        notify_at(data_failure_tick + data_wait_ticks());
        notify_waiting();
        return kPending;
    }
    // A reply that never came would be read as the next command's.
    tprintf("The final reply did not come in time: the connection is closed.\n");
    ftp_close();
    return data_failure;
}

bool transfer_completed(SInt16 reply_code) {
    return reply_code == 200 || reply_code == 226 || reply_code == 250;
}

DomainError FTP::mode_failure_error() const {
    return data_failure_error(connection_logic.IsPassive() ? kFTPPassiveFailedError : kFTPActiveFailedError);
}

DomainError FTP::final_reply_error(bool upload) const {
    if (!upload && reply_code == 425)
        return mode_failure_error();
    // The codes that tell more than a refusal, and what each tells in either direction.
    static const struct {
        SInt16 code;
        DomainError download, upload;
    } kMeanings[] = {
        {421, kFTPReplyError, kFTPServerClosingError}, {426, kFTPDataTransferError, kFTPReplyError},
        {450, kFTPReplyError, kFTPDataTransferError},  {451, kFTPDataTransferError, kFTPReplyError},
        {452, kFTPReplyError, kFTPDataTransferError},  {552, kFTPReplyError, kFTPFileTooLargeError},
    };
    // A 552 gives kFTPFileTooLargeError for an upload but kFTPReplyError for a download. Codes not
    // in the table, such as 550, or 425 on an upload, fall through to kFTPReplyError.
    for (const auto& meaning : kMeanings)
        if (meaning.code == reply_code)
            return upload ? meaning.upload : meaning.download;
    return kFTPReplyError;
}
