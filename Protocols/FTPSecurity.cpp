// The security exchanges of the FTP engine: TLS on the control connection (AUTH TLS), the
// protection of data connections (PBSZ, PROT), the RFC 2228 probe and the mechanism negotiation.
// No GSSAPI or Kerberos library is present, so a mechanism that asks for data ends the login and
// no ADAT with mechanism data is ever sent.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "Platform/UserLocale.h"
#include "Protocols/FTP.h"
#include "Protocols/FTPSteps.h"
#include "Utilities/Preferences.h"
#include "Utilities/ProtocolErrors.h"
#include "Utilities/utility.h"

namespace {

// The probe commands: their arguments are no mechanism's data, so that a server that knows the
// commands answers with the bad-sequence (503) or unknown-mechanism (504) reply.
constexpr const char* kProbeText =
    "This command is checking whether this server supports Kerberos or GSS security, "
    "see RFC 2228";

// Port 990 is the registered port for FTP that speaks TLS from the first byte, with no AUTH
// command in clear.
constexpr UInt16 kImplicitTLSPort = 990;

} // namespace

// Judges by the method and the location setting alone and sends nothing. Kerberos4 is refused in
// every case, GSSAPI only while no location is set, and other methods pass with kNoError.
DomainError FTP::security_refusal(LegacyAuthMethod type) {
    if (type == LegacyAuthMethod::Kerberos4)
        return kFTPKerberos4UnavailableError;
    if (type == LegacyAuthMethod::GSSAPI && !Platform::LocationIsSet())
        return kFTPLocationNotSetError;
    return kNoError;
}

// Both conditions must hold: TLS on port 21 gives false, and so does another method on port 990.
bool FTP::implicit_tls(LegacyAuthMethod type, UInt16 inPort) {
    return type == LegacyAuthMethod::TLS && inPort == kImplicitTLSPort;
}

// Looks only at the text after the last newline, so in a multi-line reply "PBSZ=" must open the
// final line. For example, "ok\nPBSZ=4096" yields 4096. *size is written only when the result is
// true, so callers must test the result first.
bool FTP::offered_pbsz(UInt32* size) const {
    const char* last = std::strrchr(reply_text, '\n');
    last = last ? last + 1 : reply_text;
    // Index 5 is within the string once the five characters have matched; at worst it is the
    // terminator, which is no digit. The UInt8 cast matters because isdigit is undefined for
    // negative char values.
    if (compare_nocase_n(last, "PBSZ=", 5) != 0 || !std::isdigit(UInt8(last[5])))
        return false;
    *size = UInt32(get_number(last + 5, nullptr));
    return true;
}

DomainError FTP::ftp_pbsz(unsigned long size) {
    return command_reply(
        steps.pbsz,
        [&] {
            // Holds the requested size until a 200 reply replaces it with the agreed one.
            pbsz_value = UInt32(size);
            char command[32];
            std::snprintf(command, sizeof command, "PBSZ %lu", size);
            return send_cmd_text(command, nullptr);
        },
        [&](bool*) -> DomainError {
            switch (reply_code) {
            case 200: {
                // The server may lower the size but not raise it. With 65536 requested, an offer
                // of 4096 gives 4096, an offer of 100000 leaves 65536, and a reply without an
                // offer also leaves 65536.
                UInt32 agreed = UInt32(size);
                UInt32 offered;
                if (offered_pbsz(&offered) && offered < agreed)
                    agreed = offered;
                pbsz_value = agreed;
                if (auth_type == LegacyAuthMethod::TLS)
                    protection_buffer_size = agreed;
                return kNoError;
            }
            case 421:
                return kFTPServerClosingError;
            case 500:
                // The flag stays off after this step has failed, so the refusal outlasts the
                // returned error.
                encrypt_data = false;
                return kServerCannotEncryptError;
            case 533:
                return kFTPProtectionLevelPolicyError;
            default:
                return kFTPReplyError;
            }
        });
}

DomainError FTP::ftp_prot(bool confidential, bool integrity) {
    // The two flags form a bit pattern that indexes "CSEP": neither gives 0 and C (clear),
    // integrity alone 1 and S (safe), confidentiality alone 2 and E (confidential), both 3 and P
    // (private). The order of the letters must therefore match the bit values.
    const SInt32 level = (confidential ? 2 : 0) | (integrity ? 1 : 0);
    return command_reply(
        steps.prot,
        [&] {
            const char command[] = {'P', 'R', 'O', 'T', ' ', "CSEP"[level], 0};
            return send_cmd_text(command, nullptr);
        },
        [&](bool*) -> DomainError {
            if (reply_code / 100 == 2) {
                // Recorded only after the server accepts, so a refused PROT leaves the earlier
                // level in force.
                data_protection = level;
                return kNoError;
            }
            switch (reply_code) {
            case 421:
                return kFTPServerClosingError;
            case 431:
                return kFTPSecurityResourceError;
            case 500:
            case 501:
            case 502:
            case 504:
            case 530:
            case 533:
            case 534:
            case 536:
                return kFTPProtRefusedError;
            default:
                return kFTPReplyError;
            }
        });
}

// Progress is kept in steps.auth_tls and not in locals, so a call that finds the handshake
// unfinished can return kPending and a later one can go on from there. Each step is set only after
// its action succeeded, which keeps AUTH TLS from being sent twice.
DomainError FTP::ftp_auth_tls() {
    return RunStep(steps.auth_tls, [&]() -> DomainError {
        for (;;) {
            switch (steps.auth_tls) {
            case AuthTLSStep::Start:
                if (const DomainError result = send_cmd_text("AUTH TLS", nullptr))
                    return result;
                steps.auth_tls.Set(AuthTLSStep::Reply);
                continue;
            case AuthTLSStep::Reply:
                if (const DomainError result = await_reply(true))
                    return result;
                if (reply_code / 100 != 2)
                    return kFTPAuthTLSRefusedError;
                security_done = true;
                control_protection = 2;
                // TLS may start only once the reply has been read, because the server sends that
                // reply in clear and begins its side of the handshake after it.
                if (const DomainError result = con_conn->EnableSSL())
                    return result;
                steps.auth_tls.Set(AuthTLSStep::Handshake);
                continue;
            case AuthTLSStep::Handshake:
                // The stream can write once the handshake is over, and at once when it failed.
                if (!con_conn->CanWrite())
                    return kPending; // the stream asked for the wait
                // Being writable doesn't mean success, so the stream's result decides whether the
                // handshake worked.
                return con_conn->Result();
            default:
                return kFTPStepError;
            }
        }
    });
}

// More than a query: a skip also clears probe_sent. After a probe the first call returns false and
// resets the flag, and the next returns true unless another condition still rules the probe out.
// The two preferences count only when auth_type is None, and the proxy style only when use_proxy
// is set.
bool FTP::security_probe_wanted() {
    const bool skipped =
        (auth_type == LegacyAuthMethod::None && (NoAdat.Get() || !WarnCleartextSecureServer.Get())) ||
        probe_sent ||
        (use_proxy &&
         (proxy_type == ProxyStyle::UserAfterLogon || proxy_type == ProxyStyle::UserAtHost ||
          proxy_type == ProxyStyle::UserAtHostFireID || proxy_type == ProxyStyle::UserAtFireIDAtHost));
    if (skipped)
        probe_sent = false;
    return !skipped;
}

// True when the connection went down after the probe and the last probe reply did not show
// knowledge of the commands.
bool FTP::probe_reconnect_due() {
    return probe_sent && !server_knows_rfc2228 && con_conn && con_conn->Disconnected();
}

// An unexpected reply code is no error here; the finding is left in server_knows_rfc2228, where
// the verdict on AUTH replaces the one on ADAT.
DomainError FTP::ftp_security_probe() {
    return RunStep(steps.probe, [&]() -> DomainError {
        for (;;) {
            switch (steps.probe) {
            case ProbeStep::Start:
                if (const DomainError result = send_cmd_text("ADAT ", kProbeText))
                    return result;
                // Set before the reply is awaited, since probe_reconnect_due must see it if the
                // server answers the probe by hanging up.
                probe_sent = true;
                steps.probe.Set(ProbeStep::AdatReply);
                continue;
            case ProbeStep::AdatReply:
                if (const DomainError result = await_reply(true))
                    return result;
                // 503, bad sequence: the server knows ADAT.
                server_knows_rfc2228 = reply_code == 503;
                // Stops here when the server closed after ADAT, so that AUTH isn't sent on a dead
                // connection.
                if (probe_reconnect_due())
                    return kFTPConnectionClosedError;
                if (const DomainError result = send_cmd_text("AUTH ", kProbeText))
                    return result;
                steps.probe.Set(ProbeStep::AuthReply);
                continue;
            case ProbeStep::AuthReply:
                if (const DomainError result = await_reply(true))
                    return result;
                // 504, mechanism not supported: the server knows AUTH.
                server_knows_rfc2228 = reply_code == 504;
                if (probe_reconnect_due())
                    return kFTPConnectionClosedError;
                return kNoError;
            default:
                return kFTPStepError;
            }
        }
    });
}

// *may_redial becomes true only for 421 and for codes not listed in the switch. It is cleared on
// entry, so a failed send or a definite refusal leaves it false.
DomainError FTP::ftp_auth_mechanism(bool* may_redial) {
    *may_redial = false;
    return command_reply(
        steps.mechanism,
        [&] {
            // Any method but Kerberos4 is sent as GSSAPI, so callers must not come here with TLS
            // or None.
            return send_cmd_text("AUTH ",
                                 auth_type == LegacyAuthMethod::Kerberos4 ? "KERBEROS_V4" : "GSSAPI");
        },
        [&](bool*) -> DomainError {
            switch (reply_code) {
            case 234: // accepted without mechanism data
                security_done = true;
                control_protection = 2;
                return kNoError;
            case 334: // the mechanism's data is asked for, and there is no library to make it
                return kGSSAPIFailedError;
            case 421:
                *may_redial = true;
                return kFTPServerClosingError;
            case 431:
                return kFTPSecurityResourceError;
            case 500:
            case 502:
                return kFTPMechanismUnknownError;
            // Gives the same error as the default case but leaves *may_redial false.
            case 501:
                return kFTPReplyError;
            case 504:
                return kFTPMechanismUnsupportedError;
            case 533:
                return kFTPProtectionLevelPolicyError;
            case 534:
                return kFTPSecurityPolicyError;
            default: // 503 among them
                *may_redial = true;
                return kFTPReplyError;
            }
        });
}
