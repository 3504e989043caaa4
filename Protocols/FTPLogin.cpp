// Reaching an FTP server and logging in: the choice of a direct connection or an FTP proxy, the
// proxy login styles, TLS on the control connection, USER, PASS and ACCT with one-time
// passwords, redials of a busy server, and the server's classification from SYST and PWD.
#include <algorithm>
#include <cstring>
#include <string>

#include "Platform/MonotonicClock.h"
#include "Platform/SystemFirewall.h"
#include "Protocols/ChallengePrompt.h"
#include "Protocols/FTP.h"
#include "Protocols/FTPSteps.h"
#include "Protocols/HostAndPort.h"
#include "Protocols/OneTimePasswords.h"
#include "Protocols/ProxySettings.h"
#include "Transports/CStreamCF.h"
#include "Transports/SOCKSSettings.h"
#include "Utilities/IProtocol.h"
#include "Utilities/Localize.h"
#include "Utilities/Preferences.h"
#include "Utilities/ProtocolErrors.h"
#include "Utilities/TextFormatting.h"
#include "Utilities/Transcript.h"
#include "Utilities/utility.h"

namespace {

// A password equal to this marker is never sent as it stands: user_steps asks the user for a
// response to the server's challenge instead, and clear_password_warning does not count it as a
// password in clear.
const char kChallenge[] = "***CHALLENGE***";

const char* proxy_type_name(ProxyStyle type) {
    switch (type) {
    case ProxyStyle::SiteHostname:
        return "SITE hostname";
    case ProxyStyle::UserAfterLogon:
        return "USER after logon";
    case ProxyStyle::ProxyOpen:
        return "Proxy OPEN";
    case ProxyStyle::Transparent:
        return "Transparent";
    case ProxyStyle::UserAtHost:
        return "USER with no logon (aka USER user@host)";
    case ProxyStyle::FireIDAtHost:
        return "USER fireID@remoteHost";
    case ProxyStyle::UserAtHostFireID:
        return "USER remoteID@remoteHost fireID";
    case ProxyStyle::UserAtFireIDAtHost:
        return "USER remoteID@fireID@remoteHost";
    default:
        return "UNKNOWN proxy type";
    }
}

// search_cstring gives the position of the match, so 0 is a match at the very start and only a
// negative result means that the word is absent.
bool contains_nocase(const char* text, const char* word) {
    return search_cstring(word, text, false, false) >= 0;
}

bool begins(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether the text of a FEAT reply lists the feature: a line whose first word it is, in any case.
bool lists_feature(const char* text, const char* feature) {
    const size_t length = std::strlen(feature);
    for (const char* line = text; *line;) {
        line += std::strspn(line, " \t");
        const size_t word = std::strcspn(line, " \t\r\n");
        // Comparing the lengths first makes this a whole-word test: for the line " MLST
        // type*;size*;" one blank is skipped, the word is 4 long and matches "MLST", while "MLSTX"
        // is 5 long and does not.
        if (word == length && compare_nocase_n(line, feature, length) == 0)
            return true;
        // Moves to the end of the line, or to the terminating NUL on a last line without a
        // newline. The newline is stepped over only when there is one, so the scan never passes
        // the NUL.
        line += std::strcspn(line, "\n");
        if (*line)
            ++line;
    }
    return false;
}

// The server type that a SYST reply names; Unclassified when none. *long_listing and *macb get the flags
// that the type sets (unchanged when it sets none).
ServerType classify_syst(const char* text, bool* long_listing, bool* macb) {
    struct Rule {
        bool (*test)(const char*);
        ServerType type;
        int listing; // -1 leaves it unchanged
        bool macb;
    };
    // The first matching rule wins, so the order matters: the special names stand before the
    // general ones they contain. "UNIX WebSTAR FTP" must be tried before the search for "UNIX"
    // anywhere, and "MACOS Peter's Server" before "MACOS"; moved down, they would be taken for
    // Unix and MacOS.
    static const Rule rules[] = {
        {[](const char* t) { return begins(t, "OS/400"); }, ServerType::OS400, 0, false},
        {[](const char* t) { return begins(t, "UNIX AppleShare IP"); }, ServerType::AppleShareIP, 1, false},
        {[](const char* t) { return begins(t, "UNIX Type: L8 MAC-OS MachTen"); }, ServerType::MachTen, 1,
         false},
        {[](const char* t) { return begins(t, "UNIX Type: Chyron: pSOS"); }, ServerType::PSOS, 1, false},
        {[](const char* t) {
             // The spaced spelling counts as VMS only when the reply also mentions UNIX emulation.
             // As that text contains "UNIX", this rule has to come before the general Unix one.
             return begins(t, "VMS") || (begins(t, "V M S") && std::strstr(t, "UNIX emulation"));
         },
         ServerType::VMS, 1, false},
        {[](const char* t) { return std::strstr(t, "VM/CMS") || begins(t, "VM ") || begins(t, "VM/ESA"); },
         ServerType::VMCMS, 1, false},
        {[](const char* t) { return begins(t, "MVS "); }, ServerType::MVS, -1, false},
        {[](const char* t) { return begins(t, "DCTS"); }, ServerType::DCTS, -1, false},
        {[](const char* t) { return std::strstr(t, "MAC-OS TCP/Connect II") != nullptr; },
         ServerType::TCPConnect, -1, true},
        // The system name of one classic Macintosh FTP server product.
        {[](const char* t) { return begins(t, "MACOS Peter's Server"); }, ServerType::MacOther, 1, true},
        {[](const char* t) { return begins(t, "UNIX WebSTAR FTP"); }, ServerType::WebSTAR, 1, true},
        {[](const char* t) { return begins(t, "MACOS"); }, ServerType::MacOS, 1, true},
        {[](const char* t) { return std::strstr(t, "WFTPD") != nullptr; }, ServerType::WFTPD, 1, false},
        {[](const char* t) { return begins(t, "Windows_NT"); }, ServerType::WindowsNT, 1, false},
        {[](const char* t) { return begins(t, "Windows_CE"); }, ServerType::WindowsCE, 1, false},
        {[](const char* t) { return begins(t, "NETWARE"); }, ServerType::NetWare, 1, false},
        {[](const char* t) { return std::strstr(t, "UNIX") != nullptr; }, ServerType::Unix, 1, false},
    };
    for (const Rule& rule : rules) {
        if (!rule.test(text))
            continue;
        // The listing value has three states: 1 sets the flag, 0 clears it (OS/400) and -1 keeps
        // what the caller had. The macb flag is only ever set here, so a value that the greeting
        // gave it survives.
        if (rule.listing >= 0)
            *long_listing = rule.listing == 1;
        if (rule.macb)
            *macb = true;
        return rule.type;
    }
    return ServerType::Unclassified;
}

// Clears a secret's copy once it has been sent.
void wipe(std::string& secret) {
    // The characters are overwritten first, because clear() by itself only sets the length to zero
    // and may leave them in the buffer.
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// The security mechanisms that vouch for the user themselves: an empty password is theirs.
bool mechanism_login(LegacyAuthMethod auth_type) {
    return auth_type == LegacyAuthMethod::GSSAPI || auth_type == LegacyAuthMethod::Kerberos4;
}

// The password field of the session engine's window record, whose size bounds a typed response.
constexpr size_t kPasswordFieldSize = 100;

} // namespace

// Settles how the host will be reached before anything is dialled: an optional forward lookup,
// then a reverse one for the canonical name, then the choice of proxy and SOCKS gateway. It
// returns kPending while a lookup runs, and the next call resumes at steps.resolve. A lookup that
// fails is only noted in the transcript; the sole errors returned by the steps are incomplete
// proxy settings and an unknown step.
DomainError FTP::ftp_resolve(const char* inHost, LegacyAuthMethod inAuthType, long,
                             boost::optional<Utilities::TextWindowRef>* inMessagesWindow) {
    return RunStep(steps.resolve, [&]() -> DomainError {
        make_streams();
        CStream* const lookup = con_conn->Stream();
        for (;;) {
            switch (steps.resolve) {
            case ResolveStep::Start: {
                messages_window = inMessagesWindow;
                // The name as given stands in for the canonical one, so that the list checks in
                // the Settings step still have a name to compare when the lookups are skipped or
                // fail.
                copy_cstring(canonical_host, inHost, sizeof canonical_host);
                // The canonical name is needed for a DontProxyList check, and by the security
                // mechanisms (which are refused before connecting).
                const bool proxyList = !DontProxyList.Get().empty();
                const bool needsName = inAuthType == LegacyAuthMethod::GSSAPI ||
                                       inAuthType == LegacyAuthMethod::Kerberos4 ||
                                       (proxyList && (UseProxyServer.Get() || UseSocksGateway.Get()));
                // Settings is the next step unless a lookup really starts, so a failure to start
                // one falls through to the choice of route.
                ResolveStep next = ResolveStep::Settings;
                if (needsName) {
                    if (const DomainError result = lookup->ResolveStart(inHost))
                        tprintf("Error %d,%d starting to resolve %s\n", int(result.GetDomain()),
                                int(result.GetCode()), inHost);
                    else
                        next = ResolveStep::Resolve;
                }
                steps.resolve.Set(next);
                continue;
            }
            case ResolveStep::Resolve: {
                uint32_t address = 0;
                const DomainError result = lookup->ResolveResult(&address);
                if (result.IsPending()) {
                    notify_waiting();
                    return kPending;
                }
                // The reverse lookup is tried only with an address in hand. When it cannot be
                // started, next stays at Settings and canonical_host keeps the name as given.
                ResolveStep next = ResolveStep::Settings;
                if (result)
                    tprintf("Error %d,%d resolving %s\n", int(result.GetDomain()), int(result.GetCode()),
                            inHost);
                else if (!lookup->CanonicalNameStart(address))
                    next = ResolveStep::CanonicalName;
                steps.resolve.Set(next);
                continue;
            }
            case ResolveStep::CanonicalName: {
                std::string name;
                const DomainError result = lookup->CanonicalNameResult(&name);
                if (result.IsPending()) {
                    notify_waiting();
                    return kPending;
                }
                if (result)
                    tprintf("Error %d,%d on reverse name lookup\n", int(result.GetDomain()),
                            int(result.GetCode()));
                else
                    copy_cstring(canonical_host, name.c_str(), sizeof canonical_host);
                steps.resolve.Set(ResolveStep::Settings);
                continue;
            }
            case ResolveStep::Settings:
                // The lookups used the control connection's own stream, so it is released here,
                // before login_connect uses it to connect. Every path passes this step, also the
                // one without a lookup.
                con_conn->Release();
                // The preference is a plain number cast to the enumeration, which is why
                // is_proxy_style is asked before it is relied on. use_proxy is cleared first so
                // that the choice made for an earlier host does not linger.
                proxy_type = static_cast<ProxyStyle>(ProxyType.Get());
                use_proxy = false;
                if (UseProxyServer.Get() && is_proxy_style(proxy_type)) {
                    use_proxy = !host_in_dont_proxy_list(inHost, canonical_host);
                    // The settings are judged only when the proxy will really be used: a host on
                    // the DontProxyList can be reached directly even while they are incomplete.
                    if (use_proxy && proxy_settings_incomplete(proxy_type, nullptr, nullptr, nullptr))
                        return kFTPProxySettingsError;
                }
                {
                    const bool gateway = UseSocksGateway.Get() && !SocksGateway.Get().empty() &&
                                         !host_in_dont_proxy_list(inHost, canonical_host);
                    // The streams made at the top of this function follow the earlier gateway
                    // choice, so they are made anew when the choice changes, and only then.
                    if (gateway != via_socks_gateway) {
                        via_socks_gateway = gateway;
                        remake_streams();
                    }
                }
                return kNoError;
            default:
                return kFTPStepError;
            }
        }
    });
}

// Builds the user's message from the route that was chosen. The proxy is named before the gateway
// when both are in use. A transparent proxy is left out, because login_connect then dials the
// server's own address and not ProxyServer.
std::string FTP::ftp_open_failure_text(const char* inHost) {
    const char* type = auth_type == LegacyAuthMethod::GSSAPI      ? "An FTP with GSSAPI connection"
                       : auth_type == LegacyAuthMethod::Kerberos4 ? "An FTP with KClient connection"
                       : auth_type == LegacyAuthMethod::TLS       ? "An FTP with TLS/SSL connection"
                                                                  : "An FTP connection";
    const std::string connection =
        Localize(type, "FTP connection type for FTP open failure description message");
    if (use_proxy && proxy_type != ProxyStyle::Transparent)
        return (LocalizedFormat(
                    Unlocalized("%1% to \"%2%\" (by way of proxy server \"%3%\") could not be opened",
                                "FTP open failure description; %1% = connection type; %2% = "
                                "hostname; %3% = proxy host"),
                    connection) %
                inHost % ProxyServer.Get())
            .str();
    if (via_socks_gateway)
        return (LocalizedFormat(
                    Unlocalized("%1% to \"%2%\" (by way of SOCKS gateway \"%3%\") could not be opened",
                                "FTP open failure description; %1% = connection type; %2% = "
                                "hostname; %3% = socks host"),
                    connection) %
                inHost % SocksGateway.Get())
            .str();
    return (LocalizedFormat(
                Unlocalized("%1% to \"%2%\" could not be opened",
                            "FTP open failure description; %1% = connection type; %2% = hostname"),
                connection) %
            inHost)
        .str();
}

// Turns a failure into a wait when another attempt can be scheduled: the caller then gets
// kPending, and login_steps sits in RedialWait until the time comes and starts again from the
// connection. Otherwise the error comes back unchanged and is final. The old connection is
// released first, so that the next attempt dials afresh.
DomainError FTP::redial_or_fail(DomainError error) {
    if (!ftp_schedule_redial())
        return error;
    if (con_conn)
        con_conn->Release();
    steps.open.Set(OpenStep::RedialWait);
    return kPending;
}

// Chooses what PASS will carry, in this order: a response the user typed, the dummy password of a
// security mechanism, an answer computed from the challenge in reply_text, the password itself,
// the anonymous default. reply_text must still hold the reply to USER, so no other reply may be
// read before this call.
DomainError FTP::password_response(const char* user, const char* password, std::string* response) {
    // Only the first nine characters are compared, so any name that begins with "anonymous" counts
    // as anonymous here. An empty password then brings the default one, while for a named user it
    // is sent empty.
    const bool named = *user && std::strncmp(user, "anonymous", 9) != 0;
    if (challenge_typed) {
        // Typed by the user for the challenge: it goes as it is, whatever the challenge's kind.
        *response = password;
    } else if (!*password && mechanism_login(auth_type)) {
        *response = DummyPassword.Get();
    } else if (*password || named) {
        // The one-time password form is looked for before S/Key, so a reply that mentions both is
        // answered as "otp-".
        const long otp = search_cstring("otp-", reply_text, false, false);
        if (otp >= 0) {
            std::string challenge(reply_text + otp);
            // A bracketed challenge is cut at its closing bracket. In "[otp-md5 99 ab1234] needed"
            // otp is 1 and the character before it is '[', so the copy "otp-md5 99 ab1234] needed"
            // is shortened to "otp-md5 99 ab1234". Without the opening bracket the rest of the
            // reply is passed on whole.
            if (otp > 0 && reply_text[otp - 1] == '[' && challenge.find(']') != std::string::npos)
                challenge.erase(challenge.find(']'));
            char out[kOTPResponseSize + 64];
            otp_response(challenge.c_str(), password, out);
            *response = out;
            tprintf("An OTP response was generated.\n");
        } else if (search_cstring("s/key", reply_text, false, false) >= 0) {
            // Here the whole reply goes to skey_response, and the SkeyMD5 setting, not the reply,
            // decides between MD5 and MD4.
            char out[kOTPResponseSize + 64];
            skey_response(reply_text, password, out, SkeyMD5.Get());
            *response = out;
            tprintf("An S/Key response (%s) was generated.\n", SkeyMD5.Get() ? "MD5" : "MD4");
        } else {
            *response = password;
        }
    } else {
        *response = default_anonymous_password();
    }
    // This style logs in to both machines at once: login_user_name sends "user@proxyuser@host" and
    // the passwords must follow in the same order. With "abc" for the server and "xyz" for the
    // proxy, PASS carries "abc@xyz". The suffix is added to whichever response was chosen above, a
    // computed one too.
    if (use_proxy && proxy_type == ProxyStyle::UserAtFireIDAtHost)
        *response += "@" + ProxyPassword.Get();
    return kNoError;
}

// Starts the question to the user, with the server's reply as its text. kPending means that the
// question is open, and user_steps moves to its Challenge step on that result alone; with no
// prompt to be had the login ends with an error.
DomainError FTP::ask_challenge() {
    challenge_typed = false;
    challenge_prompt = GetChallengePrompt();
    if (!challenge_prompt) {
        tprintf("A typed response to a challenge is not available yet.\n");
        return kFTPNotYetError;
    }
    challenge_prompt->Ask(refcon, reply_text);
    notify_waiting();
    return kPending;
}

// Polls the prompt that ask_challenge opened, and returns kPending until there is an answer. It
// must not be called without an open prompt. Once an answer has come the prompt is dropped,
// whether the answer is a text or an error, and the reply's copy of the text is wiped on both
// paths.
DomainError FTP::challenge_answer() {
    if (!challenge_prompt)
        return kFTPStepError;
    boost::optional<PromptReply> answer = challenge_prompt->Answer(refcon);
    if (!answer) {
        notify_waiting();
        return kPending;
    }
    challenge_prompt.reset();
    if (answer->error) {
        wipe(answer->text);
        return answer->error;
    }
    // At most 99 bytes are kept, and a cut must not split a UTF-8 character. If a two-byte
    // character lies at offsets 98 and 99, the byte at 99 is a continuation byte (10xxxxxx), so
    // length goes back to 98 and the whole character is dropped. A text of 99 bytes or fewer is
    // not touched.
    size_t length = std::min(answer->text.size(), kPasswordFieldSize - 1);
    while (length > 0 && length < answer->text.size() && (UInt8(answer->text[length]) & 0xC0) == 0x80)
        --length;
    // The earlier response is overwritten before the new one is stored, since a shorter text could
    // leave the tail of the old one in the buffer.
    wipe(typed_response);
    typed_response.assign(answer->text.data(), length);
    wipe(answer->text);
    // From here the Password step takes typed_response in place of the stored password, and
    // password_response passes it on without computing anything from it.
    challenge_typed = true;
    return kNoError;
}

// Logs in to the proxy itself, before the server's own USER. ProxyOpen needs only OPEN with the
// host name; the other styles send USER and, when asked, PASS, and SiteHostname then names the
// host with SITE. The styles that carry the proxy's name within the server's USER do not come
// here, as read_greeting routes them past it.
DomainError FTP::proxy_login() {
    return RunStep(steps.proxy_login, [&]() -> DomainError {
        for (;;) {
            switch (steps.proxy_login) {
            case ProxyLoginStep::Start:
                if (proxy_type != ProxyStyle::ProxyOpen) {
                    steps.proxy_login.Set(ProxyLoginStep::User);
                    continue;
                }
                if (const DomainError result = send_cmd_converted("OPEN ", host))
                    return result;
                steps.proxy_login.Set(ProxyLoginStep::OpenReply);
                continue;
            case ProxyLoginStep::OpenReply:
                // A pending result counts as an error in this test, so the same return serves for
                // waiting: the step stays as it is and the next call goes on reading the reply.
                if (const DomainError result = await_reply(true))
                    return result;
                // OPEN may be answered by a completed reply or by one that asks for more (3xx);
                // both mean that the proxy has accepted the host.
                if (reply_code / 100 != 2 && reply_code / 100 != 3)
                    return kFTPProxyLoginError;
                return kNoError;
            case ProxyLoginStep::User: {
                // With the proxy user "fw" and the host "srv", SiteHostname sends "fw SITE",
                // FireIDAtHost sends "fw@srv", and UserAfterLogon and Transparent send plain "fw".
                // Any other style is an error here and nothing is sent.
                std::string text = ProxyUsername.Get();
                if (proxy_type == ProxyStyle::SiteHostname)
                    text += " SITE";
                else if (proxy_type == ProxyStyle::FireIDAtHost)
                    text += std::string("@") + host;
                else if (proxy_type != ProxyStyle::UserAfterLogon && proxy_type != ProxyStyle::Transparent)
                    return kFTPProxyLoginError;
                if (const DomainError result = send_cmd_converted("USER ", text.c_str()))
                    return result;
                steps.proxy_login.Set(ProxyLoginStep::UserReply);
                continue;
            }
            case ProxyLoginStep::UserReply:
            case ProxyLoginStep::PassReply: {
                // USER and PASS share the handling of their replies; this flag keeps them apart. A
                // 2xx to USER means that no password is wanted, and a 3xx leads to PASS only after
                // USER: a 3xx after PASS counts as a failed login, so PASS is not sent twice.
                const bool afterPass = steps.proxy_login == ProxyLoginStep::PassReply;
                if (const DomainError result = await_reply(true))
                    return result;
                if (reply_code / 100 == 2) {
                    if (proxy_type == ProxyStyle::SiteHostname)
                        steps.proxy_login.Set(ProxyLoginStep::Site);
                    else if (proxy_type == ProxyStyle::UserAfterLogon ||
                             proxy_type == ProxyStyle::Transparent || proxy_type == ProxyStyle::FireIDAtHost)
                        return kNoError;
                    else
                        return kFTPProxyLoginError;
                } else if (!afterPass && reply_code / 100 == 3) {
                    steps.proxy_login.Set(ProxyLoginStep::Pass);
                } else {
                    // A 530 keeps its own error, so that a refusal by the proxy can be told from
                    // other failures of its login.
                    return reply_code == 530 ? kFTPProxyRefusedError : kFTPProxyLoginError;
                }
                continue;
            }
            case ProxyLoginStep::Pass: {
                std::string secret = ProxyPassword.Get();
                const DomainError result = send_cmd_converted("PASS ", secret.c_str());
                // Wiped before the result is looked at, so that the copy is cleared when the
                // sending fails as well.
                wipe(secret);
                if (result)
                    return result;
                steps.proxy_login.Set(ProxyLoginStep::PassReply);
                continue;
            }
            case ProxyLoginStep::Site:
                if (const DomainError result = send_cmd_converted("SITE ", host))
                    return result;
                steps.proxy_login.Set(ProxyLoginStep::SiteReply);
                continue;
            case ProxyLoginStep::SiteReply:
                if (const DomainError result = await_reply(true))
                    return result;
                if (reply_code / 100 != 2)
                    return kFTPProxyLoginError;
                return kNoError;
            default:
                return kFTPStepError;
            }
        }
    });
}

// Sends the proxy's password as ACCT and judges the reply: the first function sends the command,
// the second reads the outcome from reply_code. login_steps comes here when a UserAtHostFireID
// proxy has answered PASS with 332, and a 2xx then completes the whole login.
DomainError FTP::proxy_account() {
    return command_reply(
        steps.proxy_account,
        [&] {
            std::string secret = ProxyPassword.Get();
            const DomainError result = send_cmd_converted("ACCT ", secret.c_str());
            wipe(secret);
            return result;
        },
        [&](bool*) -> DomainError {
            if (reply_code / 100 == 2)
                return kNoError;
            return reply_code == 530 ? kFTPProxyRefusedError : kFTPProxyLoginError;
        });
}

UInt32 FTP::login_timeout_ticks() {
    // StallTimeout is in seconds and the clock runs at 60 ticks a second: 30 seconds give 1800
    // ticks. bound_login_wait divides by the same 60 for its message.
    return 60 * StallTimeout.Get();
}

// Puts a limit on waiting: a finished result, good or bad, passes through unchanged, and only a
// pending one is measured against the time since last_control_tick. When the limit is reached the
// connection is closed and the caller's timeout error replaces the pending result.
DomainError FTP::bound_login_wait(DomainError result, DomainError timeout) {
    if (!result.IsPending())
        return result;
    const UInt32 limit = login_timeout_ticks();
    if (TicksBetween(last_control_tick, TickCount()) < limit) {
        // Asks to be called again at the moment the limit falls due. A silent server causes no
        // event of its own, so without this the time-out might be noticed late or not at all.
        notify_at(last_control_tick + limit);
        return result;
    }
    tprintf("Nothing came from the server for %u seconds; the connection is closed (%s)\n",
            unsigned(limit / 60), iso8601_now_cstring());
    ftp_close();
    reply_text[0] = 0; // no reply came: none is shown as the server's
    return timeout;
}

// Runs the login as far as it will go and then bounds the wait, with an error that depends on the
// step where it stopped. The step is therefore looked at after login_steps, not before. Call it
// again with the same arguments while it returns kPending; ftp_resolve has to come first, as it
// sets use_proxy, proxy_type and via_socks_gateway.
DomainError FTP::ftp_open(const char* inHost, UInt16 inPort, const char* user, char* password,
                          LegacyAuthMethod inAuthType, bool encrypt, bool validate) {
    const DomainError result = login_steps(inHost, inPort, user, password, inAuthType, encrypt, validate);
    // The user may take any time to type a response, so the limit on the server's silence does not
    // apply while the prompt is open.
    if (steps.open == OpenStep::User && steps.user == UserStep::Challenge)
        return result; // the user's answer
    switch (steps.open) {
    // In this step nobody is expected to speak, and the wait may be longer than the limit;
    // measured like the others, it could end as a time-out before the redial.
    case OpenStep::RedialWait:
        return result; // the redial's tick
    case OpenStep::WaitConnect:
        return bound_login_wait(result, kFTPConnectTimeoutError);
    case OpenStep::Greeting:
        // With TLS from the first byte, the silence may be the handshake's too.
        return bound_login_wait(result,
                                control_protection == 2 ? kFTPLoginTimeoutError : kFTPNoGreetingError);
    default:
        return bound_login_wait(result, kFTPLoginTimeoutError);
    }
}

// Starts one connection attempt and resets what was learned from an earlier one. Redials and the
// reconnection after a dropped probe both come back through here, so any new state that belongs to
// a single connection needs its reset here too. It returns once the connecting has begun;
// login_steps waits for the outcome.
DomainError FTP::login_connect(const char* inHost, UInt16 inPort, LegacyAuthMethod inAuthType, bool encrypt,
                               bool validate) {
    const std::string proxyUser = ProxyUsername.Get();
    const bool through_proxy = use_proxy && proxy_type != ProxyStyle::Transparent;
    auth_type = inAuthType;
    encrypt_data = encrypt;
    validate_certificates = validate;
    // A refused mechanism ends the login before any stream is made or anything is dialled.
    if (const DomainError refused = security_refusal(auth_type))
        return refused;
    make_streams();
    // host keeps the server's own name even when a proxy is dialled: proxy_login, login_user_name
    // and the certificate check need the target, while address and port say where the connection
    // really goes.
    copy_cstring(host, inHost, sizeof host);
    std::string address = host;
    port = inPort;
    if (through_proxy) {
        const HostAndPort proxy(IProtocol::FTP, ProxyServer.Get());
        address = proxy.Host();
        port = proxy.Port();
    }
    // Decided from the server's port as the caller gave it, not from the proxy's. The value 2 in
    // control_protection then stands for TLS from the first byte: login_security skips AUTH TLS
    // for it, and ftp_open picks another time-out for the greeting.
    const bool implicit = implicit_tls(auth_type, inPort);
    control_protection = implicit ? 2 : 0;
    data_protection = 0;
    security_done = false;
    command_lines.Connecting();
    if (via_socks_gateway) {
        char gateway[256];
        UInt16 gatewayPort = 0, version = 0;
        get_socks_settings(gateway, sizeof gateway, &gatewayPort, &version);
        tprintf("Using %s gateway host: %s, port: %u\n", socks_version_name(version), gateway,
                unsigned(gatewayPort));
    }
    if (use_proxy)
        tprintf("Using %s proxy server host:%s, port:%d, userid:%s\n", proxy_type_name(proxy_type),
                address.c_str(), int(port), proxyUser.c_str());
    const char* firewall = SystemFirewallStateText();
    tprintf("Connecting to %s port %u %s%s%s%s(%s)\n", address.c_str(), unsigned(port),
            implicit ? "with TLS/SSL " : "", *firewall ? "(" : "", firewall, *firewall ? ") " : "",
            iso8601_now_cstring());
    // The clock starts before the dialling, so that the limit covers the time the connection takes
    // to come up.
    last_control_tick = TickCount();
    // The certificate is checked against the server's name, not against the address dialled, which
    // may be the proxy's. An error at this point is returned as it is, without a redial.
    if (const DomainError result = con_conn->Connect(address.c_str(), port,
                                                     CStream::ConnectOptions()
                                                         .TLS(implicit)
                                                         .ValidateCertificates(validate_certificates)
                                                         .HostnameToValidate(host)))
        return result;
    // From here on the state of the dialogue and the knowledge of the server go back to their
    // starting values: the next greeting may come from another machine behind the same name, and a
    // leftover flag would choose commands that it does not know.
    multiline_digit = 0;
    dialogue_begins();
    type_unknown = true;
    macb_enabled = false;
    server_type = ServerType::Unclassified;
    type_from_pwd = type_binary = macb_resend = macb_on = false;
    use_xpwd = use_xcwd = use_xcup = use_xmkd = use_xrmd = type_l8_refused = long_listing = false;
    list_dash_al = UnixListDashAL.Get();
    server_knows_rfc2228 = false;
    features_asked = features_listed = utf8_names = false;
    connection_logic = DataConnectionLogic();
    return kNoError;
}

// Reads the first reply and decides whether a proxy login comes next. A lost connection, a 421 and
// any reply other than 2xx may all be a busy server's, so each goes through redial_or_fail; a
// pending result must return before that, or mere waiting would schedule a redial.
DomainError FTP::read_greeting(bool* proxy_login_next) {
    const DomainError result = await_reply(true);
    if (result.IsPending())
        return result;
    if (result)
        return redial_or_fail(result);
    if (reply_code == 421)
        return redial_or_fail(kFTPServerClosingError);
    if (reply_code / 100 != 2)
        return redial_or_fail(kFTPReplyError);
    // This server is known by its greeting. info_steps later sets server_type back to Unclassified
    // before SYST, but macb_resend stays set.
    if (std::strstr(reply_text, "Macintosh Resident FTP server")) {
        server_type = ServerType::TCPConnectSlash;
        macb_resend = true;
    }
    *proxy_login_next =
        use_proxy && (proxy_type == ProxyStyle::ProxyOpen || proxy_type == ProxyStyle::SiteHostname ||
                      proxy_type == ProxyStyle::UserAfterLogon || proxy_type == ProxyStyle::Transparent ||
                      proxy_type == ProxyStyle::FireIDAtHost);
    return kNoError;
}

// Handles the four security steps for login_steps. An empty result means that the step has moved
// on and the loop should continue; a value, kPending included, is what login_steps must return at
// once.
boost::optional<DomainError> FTP::login_security() {
    switch (steps.open) {
    case OpenStep::Security:
        // With TLS from the first byte the channel is already protected, so neither AUTH TLS nor a
        // probe is sent, and the login goes straight to USER.
        if (auth_type == LegacyAuthMethod::TLS && control_protection == 2) {
            probe_sent = false;
            steps.open.Set(OpenStep::User);
        } else if (auth_type == LegacyAuthMethod::TLS) {
            steps.open.Set(OpenStep::AuthTLS);
        } else {
            steps.open.Set(security_probe_wanted() ? OpenStep::Probe : OpenStep::User);
        }
        return boost::none;
    case OpenStep::AuthTLS: {
        const DomainError result = ftp_auth_tls();
        if (result.IsPending()) {
            notify_waiting();
            return result;
        }
        // Only an outright refusal of AUTH TLS may lead to a redial; other failures end the login.
        // In no case does it go on to USER without the protection that was asked for.
        if (result == kFTPAuthTLSRefusedError)
            return redial_or_fail(result);
        if (result)
            return result;
        steps.open.Set(OpenStep::User);
        return boost::none;
    }
    case OpenStep::Probe: {
        const DomainError result = ftp_security_probe();
        if (result.IsPending())
            return result;
        if (result) {
            // A server that drops the connection over the probe is connected to again,
            // without the probe there.
            if (probe_reconnect_due()) {
                steps.open.Set(OpenStep::Start);
                return boost::none;
            }
            return result;
        }
        // With no mechanism chosen the probe was only a question, and the login goes on to USER;
        // otherwise the mechanism's own exchange follows.
        steps.open.Set(auth_type == LegacyAuthMethod::None ? OpenStep::User : OpenStep::Mechanism);
        return boost::none;
    }
    case OpenStep::Mechanism: {
        // Set by ftp_auth_mechanism, which alone can tell whether its failure is one that another
        // attempt might cure.
        bool may_redial = false;
        const DomainError result = ftp_auth_mechanism(&may_redial);
        if (result.IsPending())
            return result;
        if (result)
            return may_redial ? redial_or_fail(result) : result;
        steps.open.Set(OpenStep::User);
        return boost::none;
    }
    default:
        return DomainError(kFTPStepError);
    }
}

// The login as one loop over steps.open: connect, greeting, the proxy's login if any, security,
// USER and PASS, then PBSZ and PROT with TLS. Each step either sets the next one and continues, or
// returns; after kPending the next call enters at the same step. RedialWait and a due probe
// reconnection lead back to Start, where login_connect resets the connection's state.
DomainError FTP::login_steps(const char* inHost, UInt16 inPort, const char* user, char* password,
                             LegacyAuthMethod inAuthType, bool encrypt, bool validate) {
    return RunStep(steps.open, [&]() -> DomainError {
        for (;;) {
            switch (steps.open) {
            case OpenStep::Start:
                if (const DomainError result = login_connect(inHost, inPort, inAuthType, encrypt, validate))
                    return result;
                steps.open.Set(OpenStep::WaitConnect);
                continue;
            case OpenStep::WaitConnect:
                if (con_conn->Disconnected()) {
                    const DomainError result = con_conn->Result();
                    // A connection may end with no error of its own. Its zero result would read as
                    // success, so kFTPConnectionLostError takes its place.
                    return redial_or_fail(result ? result : kFTPConnectionLostError);
                }
                if (!con_conn->Connected()) {
                    notify_waiting();
                    return kPending;
                }
                tprintf("Connected to %s port %u (%s)\n", ip_address_text(con_conn->RemoteAddr()).c_str(),
                        unsigned(con_conn->RemotePort()), iso8601_now_cstring());
                // The clock starts again once connected, so that the greeting has the full limit
                // to itself, whatever time the connecting took.
                last_control_tick = TickCount();
                steps.open.Set(OpenStep::Greeting);
                continue;
            case OpenStep::Greeting: {
                bool proxy_login_next = false;
                if (const DomainError result = read_greeting(&proxy_login_next))
                    return result;
                steps.open.Set(proxy_login_next ? OpenStep::ProxyLogin : OpenStep::Security);
                continue;
            }
            case OpenStep::ProxyLogin:
                if (const DomainError result = proxy_login())
                    return result;
                steps.open.Set(OpenStep::Security);
                continue;
            case OpenStep::Security:
            case OpenStep::AuthTLS:
            case OpenStep::Probe:
            case OpenStep::Mechanism:
                if (const boost::optional<DomainError> end = login_security())
                    return *end;
                continue;
            case OpenStep::User: {
                // user_steps reports through this why it failed, which the error code alone does
                // not say: the same kFTPPasswordRefusedError is final for a named user but may be
                // redialled for an anonymous one.
                LoginEnd end = LoginEnd::Other;
                const DomainError result = user_steps(user, password, true, &end);
                if (result.IsPending())
                    return result;
                if (!result) {
                    // Logged in: with TLS the data connections' protection is still to be agreed.
                    if (auth_type != LegacyAuthMethod::TLS)
                        return kNoError;
                    steps.open.Set(OpenStep::PBSZ);
                    continue;
                }
                // A connection lost during USER may be the late effect of the security probe, so
                // it is made again if probe_reconnect_due says so.
                if (end == LoginEnd::Connection && probe_reconnect_due()) {
                    steps.open.Set(OpenStep::Start);
                    continue;
                }
                // With this style a 332 asks for the proxy's account, and ACCT can answer it. With
                // other styles, or with no proxy, the same reply ends the login with
                // kFTPAccountRequiredError.
                if (end == LoginEnd::Account && use_proxy && proxy_type == ProxyStyle::UserAtHostFireID) {
                    steps.open.Set(OpenStep::ProxyAccount);
                    continue;
                }
                return end == LoginEnd::Refused ? redial_or_fail(result) : result;
            }
            case OpenStep::ProxyAccount:
                // The proxy's account completes the login.
                return proxy_account();
            case OpenStep::RedialWait:
                if (!RedialDue()) {
                    notify_waiting();
                    notify_at(redial_tick);
                    return kPending;
                }
                steps.open.Set(OpenStep::Start);
                continue;
            case OpenStep::PBSZ: {
                // PBSZ has to come before PROT, and over TLS its size is 0, since TLS does its own
                // framing. A pending result returns here too, and the step is tried again on the
                // next call.
                const DomainError result = ftp_pbsz(0);
                if (result)
                    return result;
                steps.open.Set(OpenStep::PROT);
                continue;
            }
            case OpenStep::PROT: {
                const DomainError result = ftp_prot(encrypt, encrypt);
                // A refusal at login gets an error of its own, so that it can be told from a PROT
                // refused at another time.
                if (result == kFTPProtRefusedError)
                    return kFTPDataProtectionRefusedError;
                return result;
            }
            default:
                return kFTPStepError;
            }
        }
    });
}

// Uses the same limit on the server's silence as the login, since the commands sent here wait for
// replies on the same control connection.
DomainError FTP::ftp_info(char* folder, int length) {
    return bound_login_wait(info_steps(folder, length), kFTPLoginTimeoutError);
}

// Learns about the server after the login: FEAT, then SYST for its type, PWD for the first folder
// and as a second source for the type, and last the attempt at MACB. Refused commands leave
// defaults behind and do not fail the whole.
DomainError FTP::info_steps(char* folder, int length) {
    return RunStep(steps.info, [&]() -> DomainError {
        for (;;) {
            switch (steps.info) {
            case InfoStep::Start:
                if (const DomainError result = ftp_features())
                    return result;
                steps.info.Set(InfoStep::Syst);
                continue;
            case InfoStep::Syst:
                server_type = ServerType::Unclassified;
                // Stays true until SYST has named a known type; while it is true, the form of the
                // PWD path below decides instead.
                type_from_pwd = true;
                if (const DomainError result = send_cmd_text("SYST", nullptr))
                    return result;
                steps.info.Set(InfoStep::SystReply);
                continue;
            case InfoStep::SystReply:
                if (const DomainError result = await_reply(true))
                    return result;
                if (reply_code == 200 || reply_code == 215 || reply_code == 225) {
                    type_from_pwd = false;
                    server_type = classify_syst(reply_text, &long_listing, &macb_resend);
                    if (server_type == ServerType::Unclassified)
                        type_from_pwd = true;
                }
                steps.info.Set(InfoStep::Pwd);
                continue;
            case InfoStep::Pwd: {
                char found[4096];
                const DomainError result = ftp_pwd(found, sizeof found);
                if (result.IsPending())
                    return result;
                // A server that refuses PWD is still usable: the function ends well, but folder is
                // left unwritten and MACB is not tried. The caller must therefore set folder
                // beforehand.
                if (result == kFTPReplyError)
                    return kNoError;
                if (result)
                    return result;
                copy_cstring(folder, found, size_t(length));
                const size_t size = std::strlen(found);
                // This server type comes in two kinds, told apart by the path: one that begins
                // with '/' makes it TCPConnectSlash. MACB is marked for resending with both.
                if (server_type == ServerType::TCPConnect) {
                    if (found[0] == '/')
                        server_type = ServerType::TCPConnectSlash;
                    type_from_pwd = false;
                    macb_resend = true;
                } else if (type_from_pwd) {
                    // With no type from SYST, the path is the only clue: "/sys/home" is taken as
                    // NetWare with long listings, and "DISK:[HOME]", which ends in ']', as VMS.
                    // The size test keeps an empty path from being read before its start. Any
                    // other form leaves the type Unclassified.
                    if (found[0] == '/') {
                        server_type = ServerType::NetWare;
                        long_listing = true;
                    } else if (size > 0 && found[size - 1] == ']') {
                        server_type = ServerType::VMS;
                    }
                }
                const bool macType = ServerTypeInfoFor(server_type).mac;
                // MACB is offered to servers of any type by default; with NoMacb set, only to
                // those that the type table marks as Macintosh.
                if (NoMacb.Get() && !macType)
                    return kNoError;
                steps.info.Set(InfoStep::Macb);
                continue;
            }
            case InfoStep::Macb: {
                const DomainError result = ftp_set_macb(true);
                if (result.IsPending())
                    return result;
                // A refusal of MACB is an answer, not a failure: it only leaves macb_enabled
                // false.
                macb_enabled = !result;
                return kNoError;
            }
            default:
                return kFTPStepError;
            }
        }
    });
}

DomainError FTP::ftp_features() {
    // features_asked is set as soon as FEAT is about to be sent, so the flag alone would also stop
    // a call that comes back for the reply. AtStart limits the shortcut to a fresh call, and FEAT
    // goes out once per connection.
    if (steps.features.AtStart() && features_asked)
        return kNoError;
    return RunStep(steps.features, [&]() -> DomainError {
        for (;;) {
            switch (steps.features) {
            case FeaturesStep::Start:
                features_asked = true;
                if (const DomainError result = send_cmd_text("FEAT", nullptr))
                    return result;
                steps.features.Set(FeaturesStep::FeatReply);
                continue;
            case FeaturesStep::FeatReply:
                if (const DomainError result = await_reply(false))
                    return result;
                if (reply_code == 421)
                    return kFTPServerClosingError;
                if (reply_code / 100 == 2) {
                    features_listed = true;
                    // Kept as a copy, because the next reply overwrites reply_text and offers
                    // searches these lines long afterwards.
                    feature_lines = reply_text;
                }
                // A server without FEAT, or without UTF8 in its list, is no failure: utf8_names
                // simply stays false, as login_connect set it.
                if (reply_code / 100 != 2 || !lists_feature(reply_text, "UTF8"))
                    return kNoError;
                if (const DomainError result = send_cmd_text("OPTS UTF8 ON", nullptr))
                    return result;
                steps.features.Set(FeaturesStep::OptsReply);
                continue;
            case FeaturesStep::OptsReply:
                if (const DomainError result = await_reply(false))
                    return result;
                if (reply_code == 421)
                    return kFTPServerClosingError;
                // Listing UTF8 is not enough: names are treated as UTF-8 only after the server has
                // accepted the option with a 2xx.
                utf8_names = reply_code / 100 == 2;
                return kNoError;
            default:
                return kFTPStepError;
            }
        }
    });
}

// With no feature list nothing is known, so the command is assumed to be there and the server's
// reply to it must decide. Only a list that lacks the command gives false.
bool FTP::offers(const char* command) const {
    return !features_listed || lists_feature(feature_lines.c_str(), command);
}

bool FTP::mlst_missing() const {
    // A refusal settles the matter. Otherwise a worked value of 1 outweighs a feature list that
    // leaves MLST out.
    return server_shown.mlst_refused || (server_shown.mlst_variants.worked != 1 && !offers("MLST"));
}

// Sends USER and PASS on a connection that is already up. With opening false the name goes without
// the proxy's additions, no warning about a clear password is given and challenges are not
// computed; the reason for a failure is dropped, as no redial follows from here.
DomainError FTP::ftp_user(const char* user, char* password) {
    LoginEnd end = LoginEnd::Other;
    return user_steps(user, password, false, &end);
}

// Builds the argument of USER for the proxy styles that carry the route in it. For user "bob",
// proxy user "fw" and host "srv": UserAtHost and UserAfterLogon give "bob@srv", UserAtFireIDAtHost
// gives "bob@fw@srv" and UserAtHostFireID gives "bob@srv fw". The order of the appends makes these
// forms, so it must not change.
std::string FTP::login_user_name(const char* user) {
    std::string text = *user ? user : "anonymous";
    if (!use_proxy)
        return text;
    const std::string proxyUser = ProxyUsername.Get();
    if (proxy_type == ProxyStyle::UserAtFireIDAtHost)
        text += "@" + proxyUser;
    if (proxy_type == ProxyStyle::UserAfterLogon || proxy_type == ProxyStyle::UserAtHost ||
        proxy_type == ProxyStyle::UserAtHostFireID || proxy_type == ProxyStyle::UserAtFireIDAtHost)
        text += std::string("@") + host;
    if (proxy_type == ProxyStyle::UserAtHostFireID)
        text += " " + proxyUser;
    return text;
}

// Tells whether the password is about to cross the network readable. A challenge in the reply to
// USER lifts the warning, since a computed or typed response goes out instead of the password; so
// does a connection to this same machine. It reads reply_text and therefore has to run between the
// reply to USER and PASS.
DomainError FTP::clear_password_warning(const char* user, const char* password) const {
    const bool local = std::strcmp(host, "127.0.0.1") == 0 || std::strcmp(host, "localhost") == 0;
    if (auth_type == LegacyAuthMethod::None && *password && *user && std::strcmp(password, kChallenge) != 0 &&
        !contains_nocase(reply_text, "otp-") && !contains_nocase(reply_text, "s/key") && !local) {
        // The general setting comes first and covers every server; the second matters only when
        // the first is off, and warns just for servers known to offer something better.
        if (WarnInsecurePassword.Get())
            return kPasswordInClearError;
        if (WarnCleartextSecureServer.Get() && server_knows_rfc2228)
            return kPasswordInClearToSecureServerError;
    }
    return kNoError;
}

// Sends USER and PASS, with the user's typed response between them when one is needed. opening is
// true for the login of a new connection and false for ftp_user. *end is set afresh on each call
// and tells login_steps why the dialogue stopped: Connection, Account, Refused, or Other for an
// end that is final.
DomainError FTP::user_steps(const char* user, char* password, bool opening, LoginEnd* end) {
    *end = LoginEnd::Other;
    // A refusal in the server's reply: ftp_open may dial again.
    const auto refused = [&](DomainError error) {
        *end = LoginEnd::Refused;
        return error;
    };
    return RunStep(steps.user, [&]() -> DomainError {
        for (;;) {
            switch (steps.user) {
            case UserStep::Start: {
                const std::string text =
                    opening ? login_user_name(user) : std::string(*user ? user : "anonymous");
                if (const DomainError result = send_cmd_converted("USER ", text.c_str())) {
                    *end = LoginEnd::Connection;
                    return result;
                }
                steps.user.Set(UserStep::UserReply);
                continue;
            }
            case UserStep::UserReply:
                if (const DomainError result = await_reply(true)) {
                    // Waiting is no end: only a real failure to get the reply is reported as a
                    // lost connection, which may bring the reconnection after a probe.
                    if (!result.IsPending())
                        *end = LoginEnd::Connection;
                    return result;
                }
                // All 2xx codes are folded into one case: 230 and 232 both become 200, while 331
                // or 530 keep their value. PassReply does the same.
                switch (reply_code / 100 == 2 ? 200 : reply_code) {
                case 200:
                    return kNoError; // logged in without a password
                case 336:
                    if (!opening)
                        return refused(kFTPReplyError);
                    [[fallthrough]];
                case 331:
                    steps.user.Set(opening ? UserStep::PasswordCheck : UserStep::Password);
                    continue;
                case 421:
                    return refused(kFTPServerClosingError);
                case 504:
                    // The step stays at UserReply, so the loop waits for one more reply, which is
                    // the one to USER. Taken as the answer itself, this late 504 would end a login
                    // that is still going well.
                    if (opening && begins(reply_text, "AUTH THIS unsupported"))
                        continue; // the late reply to a probe: read again
                    return refused(kFTPReplyError);
                case 530:
                    return refused(kFTPUserRefusedError);
                default:
                    return refused(kFTPReplyError);
                }
            case UserStep::PasswordCheck:
                // The step is set before the check, so that when a warning is returned the step
                // already stands past the check and not at it.
                steps.user.Set(UserStep::Password);
                if (const DomainError warning = clear_password_warning(user, password))
                    return warning;
                continue;
            case UserStep::Password: {
                // The marker means that the user must be asked. Once a response has been typed,
                // challenge_typed is set and the step goes on to send it instead of asking again.
                if (!challenge_typed && std::strcmp(password, kChallenge) == 0) {
                    const DomainError result = ask_challenge();
                    if (result.IsPending())
                        steps.user.Set(UserStep::Challenge);
                    return result;
                }
                // A typed response answers this challenge only: the password stays the challenge
                // password, so that a redial asks for the response to its own challenge.
                const char* answer = challenge_typed ? typed_response.c_str() : password;
                std::string response;
                const DomainError made = opening ? password_response(user, answer, &response)
                                                 : plain_password_response(user, answer, &response);
                // Both are cleared before the result is examined, so that a response is used once
                // at most, even when making the answer failed.
                challenge_typed = false;
                wipe(typed_response);
                if (made)
                    return made;
                const DomainError result = send_cmd_converted("PASS ", response.c_str());
                wipe(response);
                if (result)
                    return result;
                steps.user.Set(UserStep::PassReply);
                continue;
            }
            case UserStep::Challenge:
                if (const DomainError result = challenge_answer())
                    return result;
                // Back to the same step as before the question, now with challenge_typed set, so
                // that typed_response goes out with PASS.
                steps.user.Set(UserStep::Password);
                continue;
            case UserStep::PassReply: {
                if (const DomainError result = await_reply(true))
                    return result;
                // Here the whole name is compared, unlike in password_response: only an empty name
                // or exactly "anonymous" is anonymous, and only then can a 530 lead to a redial.
                const bool named = *user && std::strcmp(user, "anonymous") != 0;
                switch (reply_code / 100 == 2 ? 200 : reply_code) {
                case 200:
                    if (opening)
                        user_resent = false;
                    return kNoError;
                case 332:
                    *end = LoginEnd::Account;
                    return kFTPAccountRequiredError;
                case 421:
                    return refused(kFTPServerClosingError);
                case 530:
                    // A named user's refused password is final; a refused anonymous login may be a
                    // busy server's.
                    return named ? kFTPPasswordRefusedError : refused(kFTPPasswordRefusedError);
                default:
                    // Outside the login there is no redial to arrange, so only the error is
                    // chosen: with an empty password the refusal is reported as a missing
                    // password.
                    if (!opening)
                        return *password ? kFTPReplyError : kFTPPasswordRequiredError;
                    // A named user without a password needs to supply one, and dialling again
                    // would not help. The error is returned without going through refused, so end
                    // stays Other and login_steps does not redial.
                    if (!*password && named)
                        return kFTPPasswordRequiredError;
                    return refused(kFTPReplyError);
                }
            }
            default:
                return kFTPStepError;
            }
        }
    });
}

// The simple counterpart of password_response, used by ftp_user: it computes no answer to a
// challenge and adds no proxy password. A named user's empty password is sent empty, unless a
// security mechanism vouches for the user and the dummy password is sent instead.
DomainError FTP::plain_password_response(const char* user, const char* password, std::string* response) {
    const bool anonymous = !*user || std::strcmp(user, "anonymous") == 0;
    if (!*password && mechanism_login(auth_type))
        *response = DummyPassword.Get();
    else if (!*password && anonymous)
        *response = default_anonymous_password();
    else
        *response = password;
    return kNoError;
}
