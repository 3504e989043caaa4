// The SFTP engine's object, the frames of its steps (a failure inside a step, the request
// routines' one shape), the ssh process's callbacks and the connection: ssh started with its
// arguments and environment, the INIT and VERSION exchange, the login folder, and the close.
#include "Protocols/sftpobj.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <unistd.h>

#include <boost/current_function.hpp>
#include <boost/format.hpp>

#include "Platform/ApplicationBundle.h"
#include "Platform/MonotonicClock.h"
#include "Protocols/ProxySettings.h"
#include "Protocols/SFTPPackets.h"
#include "Protocols/SFTPSteps.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextFormatting.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

Utilities::LogStream sSFTPLog("SFTP log", GetStandardErrorLogOutput(), false);

namespace {

constexpr UInt16 kSFTPDefaultPort = 22;
// The READ or WRITE requests a transfer keeps outstanding: 128 of 32 KiB, twice ssh's own channel
// window of 2 MiB, so that on a long round trip the window is the bound, not the engine (the next
// replies wait at the server, the next WRITEs in ssh, each time the window opens); at 50 ms this
// got more through than 64. A retrieval's replies not yet copied stay within this many pieces.
// A short round trip keeps fewer (requests_window).
constexpr SInt32 kMaxOutstanding = 128;

// Whether ssh could take the text for an option, or its proxy command's shell for more than a
// name: host names and addresses are letters, digits and ".-_:[]%" only.
bool is_safe_host(const std::string& host) {
    if (host.empty() || host[0] == '-')
        return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(".-_:[]%", c);
    });
}

// Whether a user name is one that ssh may be given: not an option, and nothing that OpenSSH itself
// refuses in one, since a configuration using %r or %u hands it to a shell. Bytes from 0x80 up
// (the letters of UTF-8) are kept.
bool is_safe_user(const std::string& user) {
    if (!user.empty() && user[0] == '-')
        return false;
    return std::none_of(user.begin(), user.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7f || std::strchr("'\"`$\\;&|<>(){}", c);
    });
}

// ssh's longest user@host.
constexpr std::size_t kMaxSSHDestination = 255;

std::string auxiliary_executable(const char* name) {
    const std::string path = Platform::Bundle::Main()->AuxiliaryExecutablesPath() + "/" + name;
    if (access(path.c_str(), X_OK) != 0)
        Assert("mObject != nil", BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
    return path;
}

} // namespace

SFTP::SFTP()
    : ssh_path("/usr/bin/ssh"), server_version(0), chunk_size(32768), max_outstanding(kMaxOutstanding),
      task_error(kNoError), accept_host_key(false), next_request_id(1), last_request_id(0),
      last_request_type(0), cur_offset(0), file_size(0), next_read_offset(0), eof_seen(false),
      currently_sending(false), last_permissions(0), last_modtime(0), unique_counter(0) {
    server_type = ServerType::SFTP;
    reset_steps();
    task.SetRefCon(this);
    task.SetStdoutCallback(StdoutCallback);
    task.SetStderrCallback(StderrCallback);
    task.SetCanWriteCallback(CanWriteCallback);
    task.SetErrorCallback(ErrorCallback);
    task.SetEndCallback(EndCallback);
}

SFTP::~SFTP() = default;

void SFTP::reset_steps() {
    steps = Steps();
    request_callers.clear();
    unawaited_ids.clear();
    deferred_ids.clear();
    awaited_ids.clear();
    awaited_by = nullptr;
    readdir_ids.clear();
    closed_on_arrival.clear();
    removal_ids.clear();
    abort_waiting = false;
    prefetch_id = 0;
    prefetch_path.clear();
    prefetch_upload = false;
    ahead.clear();
    ahead_handle_limit = kAheadHandles;
    ahead_held.clear();
    ahead_held_at = 0;
    retrieval_open = false;
    retrieval_close_id = 0;
    upload_next_path.clear();
    made_folders.clear();
    in_made_folder = false;
    attributes_id = mode_id = close_id = time_set_id = time_fix_id = 0;
    upload_handle_open = false;
    fsetstat_unsupported = false;
}

void SFTP::reset_connection() {
    unsent_requests.clear();
    request_buff.clear();
    partial_write_rest = 0;
    unsent_last_id = timed_request_id = 0;
    round_trip_floor.reset();
    read_buff.clear();
    error_buff.clear();
    send_buff.clear();
    currently_sending = false;
    // The server closes what the connection held.
    flights.clear();
    flight_current = false;
    hand_over_next = false;
    flight_limit = kMaxFlights;
    reset_steps();
}

void SFTP::fail(const DomainError& error, const char* file, int line) {
    if (sSFTPLog.IsEnabled())
        tprintf("SFTP error %d,%d at %s:%d\n", int(error.domain), int(error.code), file, line);
    ThrowDomainError(error);
}

DomainError SFTP::exchange(Step<RequestStep>& step, const boost::function<DomainError()>& send,
                           const boost::function<DomainError()>& read) {
    for (;;)
        switch (step) {
        case RequestStep::Start: {
            const DomainError sent = send();
            if (sent)
                return sent;
            await_reply(last_request_id);
            request_callers[&step] = {running_operation, last_request_id};
            step.Set(RequestStep::Reply);
            continue;
        }
        case RequestStep::Reply: {
            const auto caller = request_callers.find(&step);
            if (caller == request_callers.end() || caller->second.operation != running_operation) {
                // Another operation sent this request and gave it up: this one sends its own, and
                // the other's reply is dropped when it comes.
                step.Set(RequestStep::Start);
                continue;
            }
            const DomainError result = read();
            if (result == kSFTPNoPacket) {
                notify_waiting();
                return kPending;
            }
            reply_taken(caller->second.id);
            request_callers.erase(caller);
            step.Set(RequestStep::Start);
            return result;
        }
        }
}

// ---------------------------------------------------------------------------------------------
// The ssh process's callbacks

void SFTP::StdoutCallback(CTask*, const void* bytes, long count, void* refcon) {
    SFTP* sftp = static_cast<SFTP*>(refcon);
    if (count <= 0)
        return;
    sftp->read_buff.putbytes(bytes, int(count));
    // An abort waits for the replies that the reading takes itself.
    if (sftp->read_packet() != kSFTPNoPacket || sftp->abort_waiting)
        sftp->notify_ready();
}

void SFTP::StderrCallback(CTask*, const void* bytes, long count, void* refcon) {
    SFTP* sftp = static_cast<SFTP*>(refcon);
    if (count <= 0)
        return;
    std::cerr.write(static_cast<const char*>(bytes), count);
    std::cerr.flush();
    sftp->error_buff.putbytes(bytes, int(count));
}

void SFTP::CanWriteCallback(CTask*, void* refcon) {
    SFTP* sftp = static_cast<SFTP*>(refcon);
    if (!(sftp->currently_sending || sftp->send_buff.count() == 0))
        sftp_report("sftp->currently_sending || (sftp->send_buff.count() == 0)", BOOST_CURRENT_FUNCTION);
    // Also the rest of a WRITE request that the socket did not take.
    if (sftp->currently_sending && (sftp->send_buff.count() > 0 || sftp->request_buff.count() > 0)) {
        const DomainError error = sftp->pump_writes();
        if (error && !sftp->task_error)
            sftp->task_error = error;
    }
    // Room matters only to an upload (the window's next block) and to the INIT; every other
    // request is handed to the task whole, which writes it by itself, so that the room each write
    // leaves does not poll the window for nothing.
    if (sftp->currently_sending || sftp->steps.open == OpenStep::Init)
        sftp->notify_ready();
}

void SFTP::ErrorCallback(CTask* task, const DomainError& error, void* refcon) {
    SFTP* sftp = static_cast<SFTP*>(refcon);
    // ssh closed its end with bytes of ours unread: it has ended, as at the end of its output.
    if (error == DomainError::POSIX(ECONNRESET) || error == DomainError::POSIX(EPIPE)) {
        EndCallback(task, refcon);
        return;
    }
    if (!sftp->task_error)
        sftp->task_error = error;
    sftp->notify_ready();
}

void SFTP::EndCallback(CTask* task, void* refcon) {
    SFTP* sftp = static_cast<SFTP*>(refcon);
    // The replies and the last words still in the sockets, before they close.
    task->DrainOutput();
    const std::string text(reinterpret_cast<const char*>(sftp->error_buff.data + sftp->error_buff.offset),
                           size_t(sftp->error_buff.count()));
    append_cstring(sftp->reply_text, text.c_str(), sizeof sftp->reply_text);
    // ssh is gone: every request from now on fails rather than waiting for a reply.
    task->Stop();
    sftp->notify_ready();
}

// ---------------------------------------------------------------------------------------------
// Connection

int SFTP::ftp_child_pid() {
    return task.GetPID();
}

DomainError SFTP::ftp_resolve(const char*, LegacyAuthMethod, long,
                              boost::optional<Utilities::TextWindowRef>*) {
    // ssh looks the host up itself.
    return kNoError;
}

std::string SFTP::ftp_open_failure_text(const char* host) {
    if (!via_socks_gateway)
        return (LocalizedFormat(Unlocalized("SFTP connection to \"%1%\" could not be opened", ""), host))
            .str();
    return (LocalizedFormat(
                Unlocalized("%1% to \"%2%\" (by way of SOCKS gateway \"%3%\") could not be opened", ""),
                Localize("An SFTP connection", "")) %
            host % SocksGateway.Get())
        .str();
}

std::vector<std::string> SFTP::ssh_arguments(const char* host_text, UInt16 port, const char* user_text) {
    const std::string host(host_text ? host_text : "");
    const std::string user(user_text ? user_text : "");
    if (user.empty() && !AllowEmptySSHUsername.Get())
        ThrowDomainError(kSFTPNoUserName);
    // A host that begins with "-" would be one more option of ssh's.
    if (!is_safe_host(host))
        ThrowDomainError(DomainError::MacOS(paramErr));
    if (!is_safe_user(user))
        ThrowDomainError(kSFTPUserNameRefused);
    const std::string destination = user.empty() ? host : user + "@" + host;
    if (destination.size() > kMaxSSHDestination)
        ThrowDomainError(kSFTPDestinationTooLong);

    std::vector<std::string> arguments = {ssh_path, "-oFallBackToRsh=no", "-oForwardX11=no",
                                          "-oForwardAgent=no", "-oClearAllForwardings=yes"};
    task.ClearEnvironmentVariables();
    via_socks_gateway = false;
    const std::string gateway = SocksGateway.Get();
    if (UseSocksGateway.Get() && !gateway.empty() && !host_in_dont_proxy_list(host.c_str(), nullptr)) {
        // The gateway's name goes into the shell command that ssh runs.
        if (!is_safe_host(gateway))
            ThrowDomainError(DomainError::MacOS(paramErr));
        via_socks_gateway = true;
        UInt16 gateway_port = SocksGatewayPort.Get();
        if (gateway_port == 0)
            gateway_port = kDefaultSOCKSPort;
        arguments.push_back(
            (boost::format("-oProxyCommand \"%s\" %s -S %s:%u %%h %%p") % auxiliary_executable("ProxyDial") %
             (SocksVersion.Get() == kSOCKS5 ? "-5" : "-4") % gateway % gateway_port)
                .str());
        if (!ProxyUsername.Get().empty()) {
            // Only ssh and its proxy command see the gateway's login.
            task.SetEnvironmentVariable("SOCKS5_USER", ProxyUsername.Get());
            task.SetEnvironmentVariable("SOCKS5_PASSWD", ProxyPassword.Get());
        }
    }
    if (sSFTPLog.IsEnabled())
        arguments.push_back("-v");
    if (port != kSFTPDefaultPort && port != 0) {
        arguments.push_back("-p");
        arguments.push_back(std::to_string(port));
    }
    arguments.push_back("-s");
    arguments.push_back("--");
    arguments.push_back(destination);
    arguments.push_back("sftp");

    task.SetEnvironmentVariable("QUARN_PID", std::to_string(getpid()));
    task.SetEnvironmentVariable("SSH_ASKPASS", auxiliary_executable("Askpass Relay"));
    task.SetEnvironmentVariable("SSH_ASKPASS_REQUIRE", "force");
    task.SetEnvironmentVariable("DISPLAY", "0");
    return arguments;
}

DomainError SFTP::ftp_open(const char* host, UInt16 port, const char* user, char*, LegacyAuthMethod, bool,
                           bool) {
    return run_and_send(steps.open, [&] { return open_steps(host, port, user); });
}

DomainError SFTP::open_steps(const char* host, UInt16 port, const char* user) {
    for (;;)
        switch (steps.open) {
        case OpenStep::RedialWait:
            if (!RedialDue()) {
                notify_waiting();
                notify_at(redial_tick);
                return kPending;
            }
            steps.open.Set(OpenStep::Start);
            continue;
        case OpenStep::Start: {
            reset_connection();
            const std::vector<std::string> arguments = ssh_arguments(host, port, user);
            std::vector<char*> argv;
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            task.SetPath(ssh_path.c_str());
            task.SetArguments(argv.data());
            if (via_socks_gateway) {
                UInt16 gateway_port = SocksGatewayPort.Get();
                tprintf("Using %s gateway host: %s, port: %u\n", socks_version_name(SocksVersion.Get()),
                        SocksGateway.Get().c_str(),
                        unsigned(gateway_port ? gateway_port : kDefaultSOCKSPort));
            }
            tprintf("Connecting to %s@%s port %u (%s)\n", user ? user : "", host, unsigned(port),
                    iso8601_now_cstring());
            const DomainError started = task.Start();
            if (started)
                return started;
            steps.open.Set(OpenStep::Init);
            continue;
        }
        case OpenStep::Init:
            if (!task.IsWritable()) {
                if (!task.IsRunning())
                    return task_error ? task_error : kSFTPNotRunning;
                notify_waiting();
                return kPending;
            }
            begin_request(SSH2_FXP_INIT);
            request_buff.putnet32(3);
            finish_request();
            tprintf("%s %d\n", sftp_packet_name(SSH2_FXP_INIT), 3);
            SFTP_CHECK(send_packet());
            steps.open.Set(OpenStep::Version);
            continue;
        case OpenStep::Version: {
            const DomainError pending = read_packet();
            if (pending == kSFTPNoPacket) {
                notify_waiting();
                return kPending;
            }
            if (pending)
                return pending;
            read_buff.getnet32();
            if (read_buff.getbyte() != SSH2_FXP_VERSION) {
                read_buff.skiptomark();
                return kSFTPBadReply;
            }
            server_version = read_buff.getnet32();
            if (server_version == 0 && chunk_size > 20480)
                chunk_size = 20480;
            if (sSFTPLog.IsEnabled())
                tprintf("SFTP server version: %d\n", int(server_version));
            while (read_buff.getmark() > 0) {
                const std::string name = read_buff.getstdstring();
                read_buff.skipstring();
                if (sSFTPLog.IsEnabled())
                    tprintf("SSH2_FXP_VERSION extension: %s\n", name.c_str());
            }
            read_buff.skiptomark();
            accept_host_key = false;
            steps.open.Set(OpenStep::Folder);
            continue;
        }
        case OpenStep::Folder:
            return ftp_cwd(".");
        }
}

bool SFTP::ftp_schedule_redial() {
    if (!GFTP::ftp_schedule_redial())
        return false;
    steps.open.Set(OpenStep::RedialWait);
    return true;
}

DomainError SFTP::ftp_check_disconnected(bool* gone) {
    *gone = !task.IsRunning();
    return kNoError;
}

bool SFTP::ftp_connected() {
    return task.IsRunning();
}

DomainError SFTP::ftp_tickle() {
    std::string ignored;
    // One REALPATH, whose own step frames it.
    return run_and_send(steps.realpath, [&] { return sftp_realpath(".", &ignored); });
}

DomainError SFTP::ftp_noop() {
    return ftp_tickle();
}

DomainError SFTP::ftp_close() {
    // A file an upload opened ahead and will not write goes with the connection's last requests,
    // which ssh still passes on, its handle read among the replies already come; one whose OPEN has
    // no reply yet cannot be told from a file that was there, and stays.
    if (prefetch_upload && prefetch_result == kSFTPNoPacket)
        take_buffered_prefetch_reply();
    bool closing = false;
    if (prefetch_upload && !prefetch_result && task.IsRunning() && !task_error) {
        give_up_prefetch();
        flush_requests();
        closing = true;
    }
    closing = close_flights() || closing;
    // What went now must reach the server before ssh's end: it reads its requests while its
    // replies are read (and dropped), not cut off by a socket closed under its next reply.
    if (closing && !task_error)
        task.Finish();
    else
        task.Stop();
    reset_connection();
    return kNoError;
}

DomainError SFTP::ftp_quit() {
    ftp_close();
    return kNoError;
}

DomainError SFTP::ftp_abort() {
    // The connection goes, but only once the server has taken the CLOSE and REMOVE of each file
    // opened for an upload that will not come: requests still in ssh's hands die with it, and the
    // file its OPEN made would stay under its name, empty.
    if (!abort_waiting) {
        abort_waiting = true;
        abort_start_tick = TickCount();
        give_up_prefetch();
        ftp_store_forget_handed_over();
        flush_requests();
    }
    if (task.IsRunning() && !task_error && removals_owed() &&
        TicksBetween(abort_start_tick, TickCount()) < kAbortRemovalTicks) {
        notify_at(abort_start_tick + kAbortRemovalTicks);
        notify_waiting();
        return kPending;
    }
    ftp_close();
    return kSFTPNotRunning;
}

bool SFTP::removals_owed() const {
    if (!removal_ids.empty())
        return true;
    for (const auto& closed : closed_on_arrival)
        if (!closed.second.empty())
            return true;
    // A forgotten file's OPEN that made it (EXCL) is closed and removed once its handle comes.
    return std::any_of(flights.begin(), flights.end(), [](const Flight& flight) {
        return flight.forgotten && !flight.handed_over && flight.exclusive && flight.open_id != 0;
    });
}

// ---------------------------------------------------------------------------------------------
// Protection: ssh's own

DomainError SFTP::ftp_pbsz(unsigned long) {
    return kNoError;
}

DomainError SFTP::ftp_prot(bool, bool) {
    return kNoError;
}

DomainError SFTP::ftp_store_setup(const StoreRequest& request, StoreSetupResult* result) {
    return ftp_store_setup(request.path, request.binary, request.macbinary, request.unique, request.resume,
                           request.local_size, request.local_bytes, &result->offset);
}

DomainError SFTP::ftp_store(const StoreBlock& block, StoreResult* result) {
    char name[4096] = "";
    const DomainError outcome = ftp_store(block.data, block.length, block.permissions, block.final, name,
                                          sizeof name, &result->permissions, block.modtime, &result->modtime);
    result->stored_name = name;
    return outcome;
}
