// The steps of the SFTP engine's resumable operations (SFTP::Steps), each in flow order from Start
// (0), with the names that their traced changes show (Protocols/StepMachine.h), grouped by the
// file that runs them; and the failure inside a step. Internal to the engine's sources.
#pragma once

#include <iterator>

#include "Protocols/sftpobj.h"

// The value a step holds is the work its next call does.

// sftpobj.cpp

// ftp_open.
enum class OpenStep : UInt8 {
    Start,      // ssh started, its buffers and the steps cleared
    Init,       // INIT sent once ssh takes input
    Version,    // the server's VERSION read
    Folder,     // the login folder: a change to "."
    RedialWait, // a scheduled redial waits for its tick, then Start (set by ftp_schedule_redial)
};
template <> struct StepNames<OpenStep> {
    static constexpr const char* machine = "sftp.open";
    static constexpr const char* names[] = {"Start", "Init", "Version", "Folder", "RedialWait"};
};

// The request routines' (exchange).
enum class RequestStep : UInt8 {
    Start, // the request built and sent
    Reply, // its reply awaited
};
template <> struct StepNames<RequestStep> {
    static constexpr const char* machine = "sftp.request";
    static constexpr const char* names[] = {"Start", "Reply"};
};

// SFTPFolders.cpp

// ftp_cwd.
enum class CwdStep : UInt8 {
    Start,   // the path joined to the current folder
    Resolve, // REALPATH and STAT of it sent together (the STAT follows links as REALPATH does)
    Stat,    // both replies read: a folder becomes the current one, under its resolved path
};
template <> struct StepNames<CwdStep> {
    static constexpr const char* machine = "sftp.cwd";
    static constexpr const char* names[] = {"Start", "Resolve", "Stat"};
};

// ftp_mkdir.
enum class MkdirStep : UInt8 {
    Start,  // the permissions cleared, the path joined
    Create, // MKDIR with empty attributes and STAT of the path sent together
    Made,   // both replies read: the new folder's mode, or what already holds the name
};
template <> struct StepNames<MkdirStep> {
    static constexpr const char* machine = "sftp.mkdir";
    static constexpr const char* names[] = {"Start", "Create", "Made"};
};

// ftp_list and ftp_verbose_list.
enum class ListStep : UInt8 {
    Start,   // OPENDIR of the current folder
    ReadDir, // READDIRs sent for the next entries, two outstanding
    Names,   // a NAME reply read, or the end of the folder
    Close,   // CLOSE of the folder's handle, its reply read when it comes
};
template <> struct StepNames<ListStep> {
    static constexpr const char* machine = "sftp.list";
    static constexpr const char* names[] = {"Start", "ReadDir", "Names", "Close"};
};

// SFTPRetrieve.cpp

// ftp_retrieve.
enum class RetrieveStep : UInt8 {
    Start,      // OPEN of the file for reading
    Attributes, // FSTAT sent (size and time, and no folder), its reply read with the pieces'
    Read,       // the read pipeline (read_pieces), until all bytes and the FSTAT's reply are in
    Close,      // CLOSE sent; the bytes are all in whatever it answers, so nothing waits for it
};
template <> struct StepNames<RetrieveStep> {
    static constexpr const char* machine = "sftp.retrieve";
    static constexpr const char* names[] = {"Start", "Attributes", "Read", "Close"};
};

// SFTPStore.cpp

// ftp_store_setup.
enum class StoreSetupStep : UInt8 {
    Start,    // the outputs cleared
    Open,     // OPEN for writing, again with a numbered name while a unique one is taken
    Resume,   // FSTAT of the opened file: the size to resume at
    ReadBack, // READs of its last bytes, compared with the local file's
    Refused,  // STAT of a name the OPEN refused: a folder of that name?
};
template <> struct StepNames<StoreSetupStep> {
    static constexpr const char* machine = "sftp.store_setup";
    static constexpr const char* names[] = {"Start", "Open", "Resume", "ReadBack", "Refused"};
};

// ftp_store.
enum class StoreStep : UInt8 {
    Start,   // the write pipeline: WRITE requests pumped until the final block's are all sent
    Close,   // behind the WRITEs: FSETSTAT of the mode (when one is given), FSTAT, FSETSTAT of the
             // time (when one is given) and CLOSE
    Closing, // their replies and the WRITEs' acknowledgements read, each by its id
    Times,   // SETSTAT of the time after the CLOSE: the time, where the server has no FSETSTAT; or
             // the date the writes gave, put back where a failed upload's FSETSTAT set the time
    Timing,  // its reply read
};
template <> struct StepNames<StoreStep> {
    static constexpr const char* machine = "sftp.store";
    static constexpr const char* names[] = {"Start", "Close", "Closing", "Times", "Timing"};
};

// Each names table names every value.
static_assert(std::size(StepNames<OpenStep>::names) == size_t(OpenStep::RedialWait) + 1);
static_assert(std::size(StepNames<CwdStep>::names) == size_t(CwdStep::Stat) + 1);
static_assert(std::size(StepNames<MkdirStep>::names) == size_t(MkdirStep::Made) + 1);
static_assert(std::size(StepNames<ListStep>::names) == size_t(ListStep::Close) + 1);
static_assert(std::size(StepNames<RetrieveStep>::names) == size_t(RetrieveStep::Close) + 1);
static_assert(std::size(StepNames<StoreSetupStep>::names) == size_t(StoreSetupStep::Refused) + 1);
static_assert(std::size(StepNames<StoreStep>::names) == size_t(StoreStep::Timing) + 1);
static_assert(std::size(StepNames<RequestStep>::names) == size_t(RequestStep::Reply) + 1);

// A failure inside a step: raised where it is found (SFTP::fail), and logged with the "SFTP log" on.
#define SFTP_FAIL(error) fail((error), __FILE__, __LINE__)
#define SFTP_CHECK(expression)                                                                               \
    do {                                                                                                     \
        const DomainError checked_ = (expression);                                                           \
        if (checked_)                                                                                        \
            SFTP_FAIL(checked_);                                                                             \
    } while (0)
