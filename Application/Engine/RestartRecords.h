// The records from which an interrupted download continues later, also after Quarn was
// restarted.
//
// A download that stops before its end leaves a partial local file typed 'Qtmp' with creator
// 'QRNh'. Its RestartInfo remembers the remote file's URL (never with the password), the local
// file or files with their fork lengths at the save, the window's transfer settings and the
// Downloader's saved state. The records form one process-wide list, head first; every record
// that was stored also lives in the preference "ResumeDownloadRecords" of the application's
// domain: a dictionary whose keys are the records' ids as signed decimal text (never 0) and whose
// values are the flattened forms as data.
//
// The flattened form (every integer little-endian):
//   0     4  tag 'RST6' as the value 0x52535436, so the bytes read 36 54 53 52
//   4     4  head length, 232
//   8   232  the head (see below)
// 240     4  N, then N bytes: the URL in UTF-8 with its NUL
//         4  A1, then A1 bytes: the alias record of local_file (0 when not valid)
//         4  A2, then A2 bytes: the alias record of second_file (0 when not valid)
//         4  S, then S bytes: the Downloader's saved state
// The head: 82 zero bytes; data_fork_size (8), resource_fork_size (8); 86 zero bytes;
// bytes_received (8); 8 zero bytes; save_ticks (8); total_size (8); format_code (2); record_id
// (2); auth_code, data_protected, binary_mode, macbinary_mode, is_binhex, in_progress, hidden (1
// each); one zero byte; window_serial (4). Reserved bytes are written as zero and ignored.
//
// Statuses: -21017 a form with another tag or head length, or lengths that run past its end;
// -21023 no record for a partial file; -21025 the partial file is missing; -108 no memory or no
// free id; the Alias Manager's statuses pass through.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/FileManagerTypes.h"
#include "Platform/MacTypes.h"

struct TransferWindow;

constexpr OSErr kRestartInfoDamagedErr = -21017;
constexpr OSErr kNoRestartInfoErr = -21023;
constexpr OSErr kPartialFileMissingErr = -21025;

// The key of the application preference that holds the stored records.
extern const char* const kResumeDownloadRecordsKey; // "ResumeDownloadRecords"

struct RestartInfo {
    RestartInfo();
    ~RestartInfo();
    RestartInfo(const RestartInfo&) = delete;
    RestartInfo& operator=(const RestartInfo&) = delete;

    SInt64 data_fork_size = 0; // local_file's fork lengths at the save
    SInt64 resource_fork_size = 0;
    SInt64 bytes_received = 0; // the remote file's bytes fed to the Downloader
    UInt64 save_ticks = 0;     // the tick count at the save
    SInt64 total_size = 0;     // the remote file's expected size; 0 when unknown
    UInt16 format_code = 0;    // the download's transfer format
    SInt16 record_id = 0;      // its key in the preference; 0 while not stored
    UInt8 auth_code = 0;       // low byte of the window's authentication code
    UInt8 data_protected = 0;  // the data connection was protected
    UInt8 binary_mode = 0;     // the window's binary_xfer
    UInt8 macbinary_mode = 0;  // the window's macbin_xfer
    UInt8 is_binhex = 0;       // format_code is BinHex (5)
    UInt8 in_progress = 0;     // a window is downloading this file now
    UInt8 hidden = 0;          // the user deleted it from the Resume Download list
    UInt32 window_serial = 0;  // the window downloading it while in_progress
    // Memory only: the stored form was saved while its download ran, so the partial file may hold
    // more than the record, written after that save.
    UInt8 stored_running = 0;

    RestartInfo* next = nullptr;
    std::vector<char> url;   // UTF-8 with its terminating NUL
    Handle downloader_state; // the Downloader's saved state (owned)
    FSRef local_file = {};   // the Downloader's primary file, else its secondary one
    FSRef second_file = {};  // the secondary file beside a valid primary; all zero when none
};

// The process-wide list, head first; null when empty.
RestartInfo* RestartInfoList();

// Reads, checks and cleans the stored records: an entry is dropped from the preference when it is
// not data under a text key, cannot be read, its file cannot be found again as the same file, a
// fork of the file is now shorter than recorded, or the file is no longer typed 'Qtmp'/'QRNh'.
// The ones kept come with in_progress clear and record_id from their key, in reverse order of
// the dictionary's entries. The list is the caller's.
RestartInfo* LoadRestartInfos();
// Replaces the process-wide list by LoadRestartInfos' result (the records there are freed).
void LoadRestartInfosAtLaunch();

// Records the window's current download (in_progress: while it runs), replacing the record of the
// same file under the same key; when that cannot be done and in_progress is clear, clears the
// in-progress mark of the existing record of the Downloader's file instead. True when a record now
// stands for the download.
bool SaveRestartInfo(TransferWindow* w, bool in_progress);
// The first record whose local_file names the same item; null when none.
RestartInfo* FindRestartInfo(const FSRef* file);
// Unlinks, unstores and frees the first record of the file; nothing when there is none.
void RemoveRestartInfo(const FSRef* file);
// True when some record is neither in progress nor hidden.
bool HasResumableDownload();
// Why the record's partial file is no longer the file it recorded, so that its download must
// start again; null while it is. Not the file: it cannot be read, its type is no longer the
// partial file's, a fork is shorter than recorded, or a fork is longer while the record was saved
// after its download had stopped (something else wrote to it).
const char* PartialFileMismatch(const RestartInfo& record);
// Tells the Resume Download window that the records changed.
void ResumeRecordsChanged();

// The record of a stopped download of the window's current item (cur_name in its working folder)
// into folder, not in progress, whose partial file is still the one it recorded: a new get of the
// item goes on in that file. The most recent such record; null when there is none.
RestartInfo* FindStoppedDownload(TransferWindow* w, const FSRef& folder);

// A partial file opened from outside (a file manager): its record's download continues in a
// window of the record's server, through the resume-get command, or, when the record's download
// runs, its window comes to the front (0). -21025 when the file is missing, -21023 when no record
// names it; the command's failure to start otherwise.
OSStatus ResumePartialDownloadFile(const FSRef* file);
// Continues the record's download into file (its local_file) in a window of the record's server
// through the resume-get command, which refuses a record already in progress: 0 once the command
// is under way, its failure to start otherwise, paramErr when the record's URL cannot be read.
OSStatus ResumeRecordedDownload(const RestartInfo& record, const FSRef* file);
// The user's delete in the Resume Download list: the record is marked hidden and stored again
// under its key (a new one when it had none). It stays in the list, and its partial file stays,
// so the file can still be resumed from outside; a later save of the file makes it visible again.
// A failed flatten or store (its status) leaves it hidden in memory only.
OSErr HideRestartInfo(RestartInfo* record);

// The flattened form appended to bytes.
OSErr FlattenRestartInfo(const RestartInfo& record, std::vector<char>* bytes);
// Fills record (its memory-only fields first cleared) from a flattened form; the aliases are
// resolved, and an alias that no longer finds its file, or finds another file under its path,
// gives fnfErr.
OSErr UnflattenRestartInfo(const std::vector<char>& bytes, RestartInfo* record);
// Stores a flattened form under id, or under a new random id when id is 0, and synchronises the
// preferences; the id used in *used.
OSErr StoreRestartInfoRecord(const std::vector<char>& bytes, SInt16 id, SInt16* used);
// Removes the id's stored entry.
OSErr RemoveRestartInfoRecord(SInt16 id);

// Tests: frees the process-wide list without touching the preference; removes the preference.
void ForgetRestartInfosForTesting();
void RemoveStoredResumeRecordsForTesting();
