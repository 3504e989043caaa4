// What the FTP engine may send ahead of the replies still due, one predicate per path (the table
// in FTPAhead.h), and the servers sent one command at a time.
#include "Protocols/FTPAhead.h"

#include <set>
#include <string>

#include "Protocols/FTP.h"
#include "Protocols/FTPSteps.h"
#include "Transports/CStream.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"

namespace {

// The servers (host and port) that mishandled commands sent ahead, for the process's life.
std::set<std::string>& OneAtATimeServers() {
    static std::set<std::string> servers;
    return servers;
}

std::string ServerKey(const char* host, UInt16 port) {
    return std::string(host) + " " + std::to_string(port);
}

} // namespace

namespace FTPAhead {

bool OneAtATime(const char* host, UInt16 port) {
    return OneAtATimeServers().count(ServerKey(host, port)) != 0;
}

bool RememberOneAtATime(const char* host, UInt16 port) {
    return OneAtATimeServers().insert(ServerKey(host, port)).second;
}

void ForgetServers() {
    OneAtATimeServers().clear();
}

} // namespace FTPAhead

bool FTP::sends_ahead() const {
    return !FTPAhead::OneAtATime(host, port);
}

void FTP::send_one_at_a_time() {
    if (FTPAhead::RememberOneAtATime(host, port))
        tprintf("Commands go to this server one at a time from now on, each after the reply before it.\n");
}

void FTP::forget_servers_sent_one_at_a_time() {
    FTPAhead::ForgetServers();
}

bool FTP::retrieve_facts_may_go_ahead() const {
    return steps.mdtm.AtStart() && steps.size.AtStart() && sends_ahead();
}

bool FTP::retrieve_set_up_may_go_ahead(const RetrieveRequest& request) const {
    // Not for a resumption, whose file may be whole already: its data connection waits for the size.
    return request.offset == 0;
}

bool FTP::next_file_may_be_asked(const RetrieveRequest& request) const {
    return !request.next_paths.empty() && !request.server_to_server && request.binary && !request.macbinary &&
           connection_shown.facts_ahead.path.empty() && !NoMdtm.Get() && passive_may_go_behind();
}

bool FTP::passive_may_go_behind() const {
    const short delay = DelayBetweenTransfers.Get();
    return con_conn && sends_ahead() && replies_behind() == 0 && !(delay > 0 && delay < 21) &&
           connection_logic.IsPassive() && connection_logic.last_pasv_success != 0 &&
           connection_logic.mPASVFailures == 0 && connection_logic.mPORTFailures == 0 &&
           !((auth_type == LegacyAuthMethod::GSSAPI || auth_type == LegacyAuthMethod::Kerberos4) &&
             encrypt_data);
}

bool FTP::command_may_go_alongside_connect() const {
    return steps.setup_dataconn == SetupDataconnStep::PassiveWait &&
           connection_logic.last_pasv_success != 0 && connection_logic.mPASVFailures == 0 &&
           connection_logic.mPORTFailures == 0;
}

bool FTP::data_may_go_before_reply(const StoreRequest& request, bool resuming) const {
    // Bytes as they are on the disk (the check compares their count with the server's size), of a
    // size known to be small.
    return connection_shown.store_taken && !server_shown.store_early_refused && !request.unique &&
           !resuming && request.binary && !request.macbinary && request.local_size >= 0 &&
           request.local_size <= kDataBeforeReplyMost && data_protection == 0 && passive_may_go_behind() &&
           data_stream && data_stream->Connected();
}

bool FTP::store_behind_may_go(UInt32 permissions, SInt64 modtime) const {
    // Nothing may follow the passive command before the next upload's STOR (a server may take no
    // command until its data connection comes): not SITE CHMOD, not a time set in a form still to
    // find, not the facts' MLST or MDTM, which a time set and MLST refused leave out. Nor a text
    // upload's SIZE, where no MLST tells the stored size.
    return transfer_shown.next_known && !store_unique && permissions < kPermissionsKnown && modtime != 0 &&
           !(store_text && mlst_missing()) && (mlst_missing() || server_shown.mlst_variants.worked == 1) &&
           passive_may_go_behind();
}

bool FTP::store_behind_before_final_reply() const {
    // Once the data connection is closed the server has all the data: a server that reads commands
    // during a transfer (and refuses most of them then) takes them after it. Where MLST works, the
    // server may answer them before the final reply (proftpd and pyftpdlib do, over TLS): they go
    // after that reply.
    return mlst_missing() && data_stream && data_stream->Disconnected();
}

bool FTP::time_set_may_go_ahead() const {
    return sends_ahead() && server_shown.set_modtime_variants.worked != 0 && steps.set_modtime.AtStart();
}

bool FTP::mlst_may_go_behind() const {
    return server_shown.mlst_variants.worked == 1 && listing_context && steps.mlst.AtStart();
}
