// A part of the transfer-window record, one of its members (TransferWindow.h); a function that
// works on this part alone takes it by reference.
#pragma once

#include "Application/TransferWindows/RemotePathSize.h"
#include "Platform/FileManager.h"
#include "Platform/MacTypes.h"
#include "Utilities/DomainError.h"
#include "Utilities/UserAction.h"

// The automatic retry: the series under way and where it goes back to (RetryStates.h;
// retry_initialize resets it).
struct RetryPart {
    SInt64 ftp_store_high_water_mark = 0; // most bytes ever sent of the file in this command
    UInt8 retrying_upload = 0;            // the current attempt is an automatic retry
    UInt8 resume_on_retry = 0;            // the retry may go on from the server's bytes
    UInt32 stall_count = 0;
    bool resume_after_retry = false; // the retried retrieve goes on from the partial file's record
    FSRef retry_local_file = {};     // that partial file
    SInt32 retry_resume_state = 0;   // the retrieving state to go on in once it is open again
    bool retry_active = false;       // a series of automatic retries is under way
    SInt32 retry_count = 0;
    SInt32 stall_periods = 0;
    SInt32 retry_reconnect_count = 0;
    char retry_reply[4096] = {};
    UserAction retry_failure_action = DefaultUserAction();
    UserAction retry_command_action = DefaultUserAction();
    char retry_work_dir[kRemotePathSize] = {};
    SInt32 retry_state = 0;
    SInt32 retry_failed_state = 0; // the state whose failure started the latest retry
    bool retry_work_dir_valid = false;
    UInt32 retry_first_tick = 0;  // the series' first counted failure
    UInt32 reconnect_tick = 0;    // a retry's new connection may be made
    UInt32 tickle_start_tick = 0; // a retry's keep-alive was first sent
    SInt64 bytes_high_water = 0;  // most bytes of the file a download attempt of this series reached
    // Last, by the record's other fields that start non-zero: the records' zero pages take no
    // memory (TransferWindow.cpp).
    DomainError retry_error;
};
