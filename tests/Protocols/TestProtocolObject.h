// A protocol object for tests: its open is a three-step resumable operation (send, wait, read
// the answer) with a scripted answer, its slash rule and child process can be set, and every
// other operation answers no error at once.
#pragma once

#include <new>
#include <string>
#include <vector>

#include "Protocols/FTP.h"
#include "Protocols/GFTP.h"
#include "Utilities/Exceptions64.h"

// Stands in for a real engine without any connection. A test sets the public fields, calls the
// operations and reads steps_seen. Only the open has states to pass through; the remaining
// operations return fixed values, a field or the base class's answer.
class TestEngine : public GFTP {
public:
    enum class Answer { Success, Failure, Throw, OutOfMemory };

    DomainError ftp_open(const char*, UInt16, const char*, char*, LegacyAuthMethod, bool, bool) override {
        // The block is written to be entered again: open_step, kept in the object, tells where to
        // go on. A successful open from step 0 takes two entries, the first ending in kPending and
        // the second in kNoError.
        return RunStep(open_step, [this]() -> DomainError {
            // Noted before the switch moves the step on, so a successful open leaves 0, 1 here.
            steps_seen.push_back(open_step);
            switch (open_step) {
            case 0: // send
                // Moved on before kPending is returned; otherwise the next entry would send again
                // and the open would never reach its answer.
                open_step = 1;
                notify_waiting();
                return kPending;
            case 1: // the reply came
                // Set before the answer is given, so the step is already 2 when a failure is
                // returned or an exception leaves the block.
                open_step = 2;
                switch (answer) {
                case Answer::Success:
                    return kNoError;
                case Answer::Failure:
                    return kFTPServerClosingError;
                case Answer::Throw:
                    ThrowDomainError(DomainError(1, 61));
                case Answer::OutOfMemory:
                    throw std::bad_alloc();
                }
            }
            // Reached when the block is entered with a step other than 0 or 1, such as the 2 left
            // by the answer.
            return DomainError(2, -1);
        });
    }
    bool ftp_slash_paths() override {
        // Negative keeps the base class's rule, 1 forces true, and 0 or a number above 1 forces
        // false.
        return slash_override < 0 ? GFTP::ftp_slash_paths() : slash_override == 1;
    }

    int ftp_child_pid() override { return child_pid; }
    DomainError ftp_resolve(const char*, LegacyAuthMethod, long,
                            boost::optional<Utilities::TextWindowRef>*) override {
        return kNoError;
    }
    std::string ftp_open_failure_text(const char*) override { return std::string(); }
    DomainError ftp_check_disconnected(bool*) override { return kNoError; }
    // Stays false even after a successful open, since no state of the open is consulted.
    bool ftp_connected() override { return false; }
    DomainError ftp_tickle() override { return kNoError; }
    DomainError ftp_noop() override { return kNoError; }
    DomainError ftp_info(char*, int) override { return kNoError; }
    DomainError ftp_cwd(const char*) override { return kNoError; }
    DomainError ftp_cdup() override { return kNoError; }
    DomainError ftp_pwd(char*, int) override { return kNoError; }
    // The list is left as the caller passed it, so success here does not mean that entries were
    // added.
    DomainError ftp_list(CodedFFnameList*) override { return kNoError; }
    DomainError ftp_verbose_list(const char*, char**) override { return kNoError; }
    // The result is not written: the caller finds in it what it held before the call. The same
    // goes for the store's results and the sizes and times below.
    DomainError ftp_retrieve(const RetrieveRequest&, RetrieveResult*) override { return kNoError; }
    DomainError ftp_store_setup(const StoreRequest&, StoreSetupResult*) override { return kNoError; }
    // Together with the zero bytes in flight below, this never makes a writer wait.
    bool ftp_can_write() override { return true; }
    long ftp_bytes_in_flight() override { return 0; }
    DomainError ftp_store(const StoreBlock&, StoreResult*) override { return kNoError; }
    DomainError ftp_delete(const char*) override { return kNoError; }
    DomainError ftp_rename(const char*, const char*) override { return kNoError; }
    DomainError ftp_mkdir(const char*, UInt32*) override { return kNoError; }
    DomainError ftp_rmdir(const char*) override { return kNoError; }
    DomainError ftp_size_and_modtime(const char*, SInt64*, SInt64*) override { return kNoError; }
    DomainError ftp_size(const char*, SInt64*) override { return kNoError; }
    DomainError ftp_modtime(const char*, SInt64*) override { return kNoError; }
    DomainError ftp_set_modtime(const char*, SInt64) override { return kNoError; }
    DomainError ftp_chmod(const char*, UInt32) override { return kNoError; }
    DomainError ftp_abort() override { return kNoError; }
    DomainError ftp_quit() override { return kNoError; }
    DomainError ftp_close() override { return kNoError; }
    bool ftp_data_protected() override { return data_protected; }
    bool ftp_control_protected() override { return false; }
    const char* ftp_reply_text() override { return reply_text; }
    DomainError ftp_pbsz(unsigned long) override { return kNoError; }
    DomainError ftp_prot(bool, bool) override { return kNoError; }
    int ftp_protection_buffer_size() override { return 0; }
    std::vector<UInt8> ftp_ssl_certificate() override { return {}; }
    void ftp_reset_data_connection_logic() override {}

    using GFTP::RedialDue;

    int open_step = 0;
    // Read at step 1, not when the open starts, so a test may still change it between the two
    // entries.
    Answer answer = Answer::Success;
    int slash_override = -1;
    int child_pid = -1;
    bool data_protected = false;
    // Not cleared here, so the steps of several opens on one object follow each other.
    std::vector<int> steps_seen;
};
