/*
 * Gives the protocol engines their shared base: the frame that runs a resumable operation,
 * wake-ups for the window, redial timing, the check before a resumed upload and default answers
 * for operations an engine may lack. An operation passes its body to RunStep, which hands it to
 * RunBody. A pending result leaves the step where it stands, so the next call goes on from there,
 * while an end or an exception resets it. Waits are told through the callbacks, so set_callbacks
 * has to come before an operation that needs waking.
 */
#include "Protocols/GFTP.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include <boost/current_function.hpp>

#include "Platform/FileManagerTypes.h"
#include "Platform/MonotonicClock.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"

GFTP::GFTP()
    : ready_callback(nullptr), at_callback(nullptr), waiting_callback(nullptr), refcon(0),
      server_type(ServerType::Unclassified), macb_enabled(false), can_transfer_server_to_server(false),
      via_socks_gateway(false), partner_address(0), partner_port(0), redial_count(0), redial_tick(0) {
    std::memset(reply_text, 0, sizeof reply_text);
}

GFTP::~GFTP() = default;

void GFTP::set_callbacks(ReadyCallback ready, AtCallback at, WaitingCallback waiting, long inRefcon) {
    ready_callback = ready;
    at_callback = at;
    waiting_callback = waiting;
    refcon = inRefcon;
}

void GFTP::notify_ready() {
    if (ready_callback)
        ready_callback(this, refcon);
}

void GFTP::notify_at(UInt32 tick) {
    if (at_callback)
        at_callback(this, tick, refcon);
}

void GFTP::notify_waiting() {
    if (waiting_callback)
        waiting_callback(this, refcon);
}

bool GFTP::ftp_schedule_redial() {
    if (redial_count <= 0)
        return false;
    --redial_count;
    // Seconds become ticks at 60 a second, so a RetryDelay of 30 adds 1800. The sum is kept to 32
    // bits and wraps as the tick count does, which RedialDue allows for.
    redial_tick = UInt32(TickCount() + UInt32(RetryDelay.Get()) * 60u);
    notify_waiting();
    notify_at(redial_tick);
    return true;
}

bool GFTP::RedialDue() const {
    // Less than half the count's range from the redial tick onwards counts as reached.
    return TicksBetween(redial_tick, TickCount()) < 0x80000000u;
}

bool GFTP::ftp_slash_paths() {
    return ServerTypeInfoFor(server_type).slashPaths;
}

bool GFTP::ftp_full_paths() {
    return ftp_slash_paths();
}

DomainError GFTP::RunStep(int& step, const boost::function<DomainError()>& body) {
    bool finished = false;
    const DomainError result = RunBody(&step, body, &finished);
    if (finished)
        step = 0;
    return result;
}

DomainError GFTP::RunBody(const void* operation, const boost::function<DomainError()>& body, bool* finished) {
    // A body may itself run another operation through RunStep. Only the outermost frame sets and
    // clears running_operation, so an inner one that ends leaves the outer's mark in place.
    const bool outermost = !running_operation;
    if (outermost)
        running_operation = operation;
    DomainError result;
    try {
        result = body();
        *finished = !result.IsPending();
    } catch (...) {
        *finished = true;
        // An exception counts as an end, so the step is reset, and control goes on to the clearing
        // of running_operation below.
        result = DomainErrorFromCurrentException();
    }
    if (outermost)
        running_operation = nullptr;
    return result;
}

DomainError GFTP::check_resumed_copy(const char* path, SInt64 at, const std::string& server, long length,
                                     const LocalBytes& local_bytes) {
    // The extra byte keeps the buffer from being empty when length is 0; length must not be
    // negative.
    std::vector<char> local(size_t(length) + 1);
    const long read = local_bytes(at, local.data(), length);
    if (read < 0)
        return DomainError::MacOS(ioErr);
    // Fewer bytes on either side count as a difference. The sizes are tested before memcmp, which
    // could otherwise read past a shorter server string: with length 4 and 3 bytes from the
    // server, the comparison is not reached.
    if (read == length && server.size() == size_t(length) &&
        std::memcmp(local.data(), server.data(), size_t(length)) == 0)
        return kNoError;
    tprintf("The last %ld bytes of the server's %s are not the local file's from byte %lld: nothing is "
            "resumed.\n",
            length, path, (long long)at);
    return kResumeNotTheStartError;
}

DomainError GFTP::Unsupported(const char* function) {
    try {
        // The file and line passed are this place's whoever calls, so function is what tells the
        // operations apart in the report. A std::logic_error from Assert is swallowed to let the
        // caller get an error value instead.
        Assert("false", function, __FILE__, __LINE__);
    } catch (const std::logic_error&) {
        // Logged by the assertion routine.
    }
    return kUnsupportedOperationError;
}

DomainError GFTP::ftp_account(const char*) {
    return Unsupported(BOOST_CURRENT_FUNCTION);
}

DomainError GFTP::ftp_set_macb(bool) {
    return Unsupported(BOOST_CURRENT_FUNCTION);
}

DomainError GFTP::ftp_toggle_dirstyle(bool*) {
    return Unsupported(BOOST_CURRENT_FUNCTION);
}

DomainError GFTP::ftp_set_mode(bool, bool) {
    return Unsupported(BOOST_CURRENT_FUNCTION);
}

DomainError GFTP::ftp_set_port(unsigned long, unsigned short) {
    return Unsupported(BOOST_CURRENT_FUNCTION);
}

DomainError GFTP::ftp_pasv(uint32_t*, unsigned short*) {
    return Unsupported(BOOST_CURRENT_FUNCTION);
}

uint32_t GFTP::ftp_peer_address() {
    return 0;
}

DomainError GFTP::ftp_epsv(uint32_t*, unsigned short*) {
    return Unsupported(BOOST_CURRENT_FUNCTION);
}

DomainError GFTP::ftp_setup_dataconn(long, bool, bool, const char*) {
    return Unsupported(BOOST_CURRENT_FUNCTION);
}

DomainError GFTP::ftp_disconnect_dataconn(bool) {
    return Unsupported(BOOST_CURRENT_FUNCTION);
}

DomainError GFTP::ftp_xfer(bool, const char*, bool, char*, size_t) {
    return Unsupported(BOOST_CURRENT_FUNCTION);
}

DomainError GFTP::ftp_cmd(const char*, char*) {
    return Unsupported(BOOST_CURRENT_FUNCTION);
}

DomainError GFTP::ftp_user(const char*, char*) {
    return Unsupported(BOOST_CURRENT_FUNCTION);
}

DomainError GFTP::ftp_index(const char*, char*) {
    return Unsupported(BOOST_CURRENT_FUNCTION);
}

void GFTP::ftp_set_accept_host_key(bool) {}

bool GFTP::ftp_accept_host_key() {
    return true;
}

void GFTP::ftp_set_accepted_certificates(const std::vector<std::vector<UInt8>>& digests) {
    accepted_certificates = digests;
}
