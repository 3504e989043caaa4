// The FTP security exchanges against the scripted server: the exact commands of AUTH TLS, PBSZ
// and PROT, the RFC 2228 probe and the mechanism negotiation, with the replies that real servers
// give and the ones they give rarely; and the certificates the user accepted, pinned against a
// vsftpd of the test's own whose certificate nothing trusts.
#include "tests/Protocols/FTPTestSupport.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>

#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTPSteps.h"
#include "Utilities/Preferences.h"
#include "Utilities/ProtocolErrors.h"
#include "Utilities/SHA256.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using namespace FTPTest;
using Commands = std::vector<std::string>;

namespace {

constexpr const char* kGreeting = "220 scripted\r\n";
const std::string kProbe =
    "This command is checking whether this server supports Kerberos or GSS security, see RFC 2228";

} // namespace

TEST(FTPSecurity, ProtSendsTheLevelLetterAndKeepsWhatTheServerAccepted) {
    const DomainError ok = kNoError;
    struct Case {
        bool confidential, integrity;
        const char* reply;
        const char* command;
        DomainError expected;
        SInt32 level; // data_protection after it
    } cases[] = {
        {true, true, "200 Protection level set to P\r\n", "PROT P", ok, 3},
        {true, false, "200 E ok\r\n", "PROT E", ok, 2},
        {false, true, "200 S ok\r\n", "PROT S", ok, 1},
        {false, false, "200 C ok\r\n", "PROT C", ok, 0},
        {true, true, "250 any 2xx will do\r\n", "PROT P", ok, 3},
        // Refusals leave the level as it was.
        {true, true, "534 Policy\r\n", "PROT P", kFTPProtRefusedError, 0},
        {true, false, "536 Not supported\r\n", "PROT E", kFTPProtRefusedError, 0},
        {true, true, "502 Not implemented\r\n", "PROT P", kFTPProtRefusedError, 0},
        {true, true, "431 No resource\r\n", "PROT P", kFTPSecurityResourceError, 0},
        {true, true, "421 Closing\r\n", "PROT P", kFTPServerClosingError, 0},
        {true, true, "550 What\r\n", "PROT P", kFTPReplyError, 0},
    };
    std::vector<std::string> replies;
    Commands expected;
    for (const Case& c : cases) {
        replies.push_back(c.reply);
        expected.push_back(c.command);
    }
    ScriptedServer server(kGreeting, replies);
    Engine engine;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        engine.ftp.data_protection = 0;
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_prot(c.confidential, c.integrity); }), c.expected);
        EXPECT_EQ(engine.ftp.data_protection, c.level);
        EXPECT_EQ(engine.ftp.ftp_data_protected(), c.level >= 2);
        EXPECT_TRUE(engine.ftp.steps.prot.AtStart());
    }
    EXPECT_EQ(server.Commands(), expected);
}

TEST(FTPSecurity, PbszAgreesOnNoMoreThanWasAsked) {
    const DomainError ok = kNoError;
    struct Case {
        unsigned long size;
        const char* reply;
        DomainError expected;
        UInt32 agreed; // pbsz_value and, with TLS, protection_buffer_size
        bool encrypt;  // encrypt_data after it
    } cases[] = {
        {0, "200 PBSZ=0\r\n", ok, 0, true},
        {1024, "200 PBSZ=4096\r\n", ok, 1024, true},
        {1024, "200 PBSZ=512\r\n", ok, 512, true},
        {1024, "200-Buffer\r\n200 pbsz=256\r\n", ok, 256, true},
        {2048, "200 Fine\r\n", ok, 2048, true},
        {2048, "500 Unknown command\r\n", kServerCannotEncryptError, 2048, false},
        {2048, "533 Denied\r\n", kFTPProtectionLevelPolicyError, 2048, true},
        {2048, "421 Closing\r\n", kFTPServerClosingError, 2048, true},
        {2048, "234 Not exactly 200\r\n", kFTPReplyError, 2048, true},
    };
    std::vector<std::string> replies;
    Commands expected;
    for (const Case& c : cases) {
        replies.push_back(c.reply);
        expected.push_back("PBSZ " + std::to_string(c.size));
    }
    ScriptedServer server(kGreeting, replies);
    Engine engine;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    engine.ftp.auth_type = LegacyAuthMethod::TLS;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        engine.ftp.encrypt_data = true;
        engine.ftp.protection_buffer_size = 99;
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_pbsz(c.size); }), c.expected);
        EXPECT_EQ(engine.ftp.pbsz_value, c.agreed);
        EXPECT_EQ(engine.ftp.ftp_protection_buffer_size(), c.expected ? 99 : int(c.agreed));
        EXPECT_EQ(engine.ftp.encrypt_data, c.encrypt);
    }
    EXPECT_EQ(server.Commands(), expected);

    // Without TLS the agreed size is not the TLS protection buffer's.
    ScriptedServer other(kGreeting, {"200 PBSZ=16\r\n"});
    Engine second;
    ASSERT_EQ(second.Connect(other.Port()), kNoError);
    second.ftp.auth_type = LegacyAuthMethod::GSSAPI;
    EXPECT_EQ(second.Run([&] { return second.ftp.ftp_pbsz(64); }), kNoError);
    EXPECT_EQ(second.ftp.pbsz_value, 16u);
    EXPECT_EQ(second.ftp.ftp_protection_buffer_size(), 0);
}

TEST(FTPSecurity, AuthTLSRefusedOrItsHandshakeFailing) {
    {
        ScriptedServer server(kGreeting, {"500 AUTH not understood\r\n"});
        Engine engine;
        ASSERT_EQ(engine.Connect(server.Port()), kNoError);
        engine.ftp.auth_type = LegacyAuthMethod::TLS;
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_auth_tls(); }), kFTPAuthTLSRefusedError);
        EXPECT_EQ(engine.ftp.control_protection, 0);
        EXPECT_FALSE(engine.ftp.security_done);
        EXPECT_EQ(server.Commands(), Commands{"AUTH TLS"});
    }
    // A server that accepts and then drops the connection instead of the handshake: the stream's
    // failure, never success.
    {
        ScriptedServer server(kGreeting, {"234 Proceed with negotiation.\r\n<close>"});
        Engine engine;
        ASSERT_EQ(engine.Connect(server.Port()), kNoError);
        engine.ftp.auth_type = LegacyAuthMethod::TLS;
        const DomainError result = engine.Run([&] { return engine.ftp.ftp_auth_tls(); });
        EXPECT_TRUE(result) << result.GetDomain() << "," << result.GetCode();
        EXPECT_NE(result, kStillPending);
        EXPECT_TRUE(engine.ftp.security_done);
        EXPECT_TRUE(engine.ftp.ftp_control_protected());
        EXPECT_TRUE(engine.ftp.steps.auth_tls.AtStart());
        EXPECT_EQ(server.Commands(), Commands{"AUTH TLS"});
    }
}

TEST(FTPSecurity, ProbeTellsWhetherTheServerKnowsRFC2228) {
    struct Case {
        const char* name;
        std::string adat_reply, auth_reply;
        bool knows;
    } cases[] = {
        {"503 then 504", "503 Bad sequence of commands\r\n", "504 Unknown mechanism\r\n", true},
        {"500 to both", "500 ADAT not understood\r\n", "500 AUTH not understood\r\n", false},
        {"503 then 500", "503 Bad sequence of commands\r\n", "500 AUTH not understood\r\n", false},
        {"502 then 504", "502 Not implemented\r\n", "504 Unknown mechanism\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(kGreeting, {c.adat_reply, c.auth_reply});
        Engine engine;
        ASSERT_EQ(engine.Connect(server.Port()), kNoError);
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_security_probe(); }), kNoError);
        EXPECT_EQ(engine.ftp.server_knows_rfc2228, c.knows);
        EXPECT_TRUE(engine.ftp.probe_sent);
        EXPECT_FALSE(engine.ftp.probe_reconnect_due());
        EXPECT_EQ(server.Commands(), (Commands{"ADAT " + kProbe, "AUTH " + kProbe}));
    }
}

TEST(FTPSecurity, AServerThatDropsTheConnectionOverTheProbeIsConnectedToAgainWithoutIt) {
    for (const char* adat_reply : {ScriptedServer::kClose, "500 What?\r\n<close>"}) {
        SCOPED_TRACE(adat_reply);
        ScriptedServer server(kGreeting, {adat_reply});
        Engine engine;
        ASSERT_EQ(engine.Connect(server.Port()), kNoError);
        engine.ftp.auth_type = LegacyAuthMethod::GSSAPI;
        ASSERT_TRUE(engine.ftp.security_probe_wanted());
        const DomainError result = engine.Run([&] { return engine.ftp.ftp_security_probe(); });
        EXPECT_TRUE(result);
        EXPECT_NE(result, kStillPending);
        EXPECT_TRUE(engine.ftp.probe_reconnect_due());
        EXPECT_EQ(server.Commands(), Commands{"ADAT " + kProbe});
        // The next connection skips the probe, and the one after sends it again.
        EXPECT_FALSE(engine.ftp.security_probe_wanted());
        EXPECT_TRUE(engine.ftp.security_probe_wanted());
    }
}

TEST(FTPSecurity, WhenTheProbeIsSkipped) {
    struct Case {
        LegacyAuthMethod auth;
        bool no_adat, warn_cleartext, use_proxy;
        ProxyStyle proxy_type;
        bool wanted;
    } cases[] = {
        {LegacyAuthMethod::None, false, true, false, ProxyStyle::None, true},
        {LegacyAuthMethod::None, true, true, false, ProxyStyle::None, false},
        {LegacyAuthMethod::None, false, false, false, ProxyStyle::None, false},
        {LegacyAuthMethod::GSSAPI, true, false, false, ProxyStyle::None, true},
        {LegacyAuthMethod::GSSAPI, false, true, true, ProxyStyle::UserAfterLogon, false},
        {LegacyAuthMethod::None, false, true, true, ProxyStyle::UserAtHost, false},
        {LegacyAuthMethod::None, false, true, true, ProxyStyle::UserAtHostFireID, false},
        {LegacyAuthMethod::GSSAPI, false, true, true, ProxyStyle::UserAtFireIDAtHost, false},
        {LegacyAuthMethod::GSSAPI, false, true, true, ProxyStyle::ProxyOpen, true},
        {LegacyAuthMethod::GSSAPI, false, true, false, ProxyStyle::UserAfterLogon, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.auth) << c.no_adat << c.warn_cleartext << c.use_proxy << SInt16(c.proxy_type));
        ScopedPreference<bool> noAdat(NoAdat, c.no_adat);
        ScopedPreference<bool> warn(WarnCleartextSecureServer, c.warn_cleartext);
        FTP ftp;
        ftp.auth_type = c.auth;
        ftp.use_proxy = c.use_proxy;
        ftp.proxy_type = c.proxy_type;
        EXPECT_EQ(ftp.security_probe_wanted(), c.wanted);
    }
}

TEST(FTPSecurity, MechanismRepliesAndTheGSSAPIPathEndingWhenDataIsAskedFor) {
    const DomainError ok = kNoError;
    struct Case {
        const char* reply;
        DomainError expected;
        bool redial;
    } cases[] = {
        {"334 ADAT=", kGSSAPIFailedError, false},
        {"421 Closing", kFTPServerClosingError, true},
        {"431 No resource", kFTPSecurityResourceError, false},
        {"500 Unknown", kFTPMechanismUnknownError, false},
        {"502 Not implemented", kFTPMechanismUnknownError, false},
        {"501 Syntax", kFTPReplyError, false},
        {"503 Bad sequence", kFTPReplyError, true},
        {"504 Unsupported", kFTPMechanismUnsupportedError, false},
        {"533 Denied", kFTPProtectionLevelPolicyError, false},
        {"534 Policy", kFTPSecurityPolicyError, false},
        {"550 Odd", kFTPReplyError, true},
        {"234 Accepted", ok, false},
    };
    std::vector<std::string> replies{"503 Bad sequence of commands\r\n", "504 Unknown mechanism\r\n"};
    Commands expected{"ADAT " + kProbe, "AUTH " + kProbe};
    for (const Case& c : cases) {
        replies.push_back(std::string(c.reply) + "\r\n");
        expected.push_back("AUTH GSSAPI");
    }
    ScopedEnvironment zone{{"TZ", "Europe/Berlin"}};
    ScriptedServer server(kGreeting, replies);
    Engine engine;
    EXPECT_EQ(FTP::security_refusal(LegacyAuthMethod::GSSAPI), kNoError);
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    engine.ftp.auth_type = LegacyAuthMethod::GSSAPI;
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_security_probe(); }), kNoError);
    EXPECT_TRUE(engine.ftp.server_knows_rfc2228);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        bool redial = !c.redial;
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_auth_mechanism(&redial); }), c.expected);
        EXPECT_EQ(redial, c.redial);
        EXPECT_EQ(engine.ftp.ftp_control_protected(), !c.expected);
        EXPECT_EQ(engine.ftp.security_done, !c.expected);
    }
    // No ADAT with mechanism data is ever sent.
    EXPECT_EQ(server.Commands(), expected);
}

TEST(FTPSecurity, RefusedBeforeConnecting) {
    ScopedEnvironment zone{{"TZ", "Europe/Berlin"}};
    EXPECT_EQ(FTP::security_refusal(LegacyAuthMethod::Kerberos4), kFTPKerberos4UnavailableError);
    EXPECT_EQ(FTP::security_refusal(LegacyAuthMethod::GSSAPI), kNoError);
    EXPECT_EQ(FTP::security_refusal(LegacyAuthMethod::TLS), kNoError);
    EXPECT_EQ(FTP::security_refusal(LegacyAuthMethod::None), kNoError);
    EXPECT_TRUE(FTP::implicit_tls(LegacyAuthMethod::TLS, 990));
    EXPECT_FALSE(FTP::implicit_tls(LegacyAuthMethod::TLS, 21));
    EXPECT_FALSE(FTP::implicit_tls(LegacyAuthMethod::None, 990));
}

TEST(FTPSecurity, ACloseInTheMiddleOfProtStartsItAgainOnTheNextConnection) {
    ScriptedServer first(kGreeting, {ScriptedServer::kSilent});
    Engine engine;
    ASSERT_EQ(engine.Connect(first.Port()), kNoError);
    EXPECT_EQ(engine.ftp.ftp_prot(true, true), kPending);
    ASSERT_TRUE(first.WaitForCommands(1));
    EXPECT_EQ(engine.ftp.steps.prot.Get(), FTP::ProtStep::Reply);
    engine.ftp.ftp_close();
    first.Hangup();

    ScriptedServer second(kGreeting, {"200 P ok\r\n"});
    ASSERT_EQ(engine.Connect(second.Port()), kNoError);
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_prot(true, true); }), kNoError);
    EXPECT_EQ(engine.ftp.data_protection, 3);
    EXPECT_EQ(second.Commands(), Commands{"PROT P"});
}

namespace {

// The DER form of the certificate in a PEM file; empty when it cannot be read.
std::vector<UInt8> CertificateDER(const std::string& path) {
    std::vector<UInt8> der;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        if (X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
            unsigned char* bytes = nullptr;
            const int length = i2d_X509(certificate, &bytes);
            if (length > 0)
                der.assign(bytes, bytes + length);
            OPENSSL_free(bytes);
            X509_free(certificate);
        }
        std::fclose(file);
    }
    return der;
}

struct PinningCase {
    const char* name;
    bool implicit; // TLS from the first byte, else AUTH TLS
};

void PrintTo(const PinningCase& c, std::ostream* out) {
    *out << c.name;
}

class CertificatePinning : public testing::TestWithParam<PinningCase> {};

INSTANTIATE_TEST_SUITE_P(Modes, CertificatePinning,
                         testing::Values(PinningCase{"AuthTLS", false}, PinningCase{"ImplicitTLS", true}),
                         [](const testing::TestParamInfo<PinningCase>& info) { return info.param.name; });

} // namespace

// vsftpd's self-signed certificate fails the login on its certificate, and ftp_ssl_certificate
// gives it. Pinned by its SHA-256 digest, on the object that failed (whose streams exist) or on a
// new one, it logs in, and the listings (data_conn) and a retrieval (data_stream) come over PROT P
// data connections in both modes; a digest of anything else changes nothing.
TEST_P(CertificatePinning, AnAcceptedCertificateIsTakenOnTheControlAndDataConnections) {
    const bool implicit = GetParam().implicit;
    if (implicit && !MayListenOn(kImplicitTLSPort))
        GTEST_SKIP() << "implicit TLS is spoken on port 990 only, which this user may not listen on";
    const std::string root = TestSupport::MakeTemporaryFolder("ftps-pinning");
    const std::string contents = "through a pinned certificate";
    TestSupport::WriteWholeFile(root + "/pinned.txt", contents);
    std::string certificate, key;
    if (!MakeTestCertificate(&certificate, &key))
        GTEST_SKIP() << "openssl could not make the test certificate";
    std::vector<std::string> arguments{certificate, key, "require_ssl_reuse=YES", "force_anon_logins_ssl=YES",
                                       "force_anon_data_ssl=YES"};
    if (implicit) {
        arguments.push_back("implicit_ssl=YES");
        arguments.push_back("listen_port=" + std::to_string(kImplicitTLSPort));
    }
    Vsftpd server(root, "vsftpd-tls.py", arguments);
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    if (server.PortTaken())
        GTEST_SKIP() << "another program listens on the implicit-TLS port 990";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const std::vector<UInt8> der = CertificateDER(certificate);
    ASSERT_FALSE(der.empty());

    Engine first;
    const DomainError refused = first.Open(server.Port(), LegacyAuthMethod::TLS);
    EXPECT_TRUE(refused.IsSSLCertificateError()) << refused.GetDomain() << "," << refused.GetCode();
    EXPECT_EQ(first.ftp.ftp_ssl_certificate(), der);

    Engine other;
    other.ftp.ftp_set_accepted_certificates({sha256_digest({1, 2, 3})});
    const DomainError stillRefused = other.Open(server.Port(), LegacyAuthMethod::TLS);
    EXPECT_TRUE(stillRefused.IsSSLCertificateError())
        << stillRefused.GetDomain() << "," << stillRefused.GetCode();

    const std::vector<std::vector<UInt8>> accepted{sha256_digest({9}), sha256_digest(der)};
    first.ftp.ftp_set_accepted_certificates(accepted);
    Engine fresh;
    fresh.ftp.ftp_set_accepted_certificates(accepted);
    for (Engine* engine : {&first, &fresh}) {
        SCOPED_TRACE(engine == &first ? "the object that failed" : "a new object");
        ASSERT_EQ(engine->Open(server.Port(), LegacyAuthMethod::TLS), kNoError) << engine->ftp.reply_text;
        EXPECT_TRUE(engine->ftp.ftp_control_protected());
        EXPECT_TRUE(engine->ftp.ftp_data_protected());
        for (const bool passive : {true, false}) {
            SCOPED_TRACE(passive ? "passive" : "active");
            ScopedPreference<bool> mode(PreferPassiveMode, passive);
            ScopedPreference<bool> fixed(UseDataConnectionMagic, false);
            CodedFFnameList list;
            ASSERT_EQ(engine->Run([&] { return engine->ftp.ftp_list(&list); }), kNoError)
                << engine->ftp.reply_text;
            ASSERT_EQ(list.Count(), 1);
            CodedFFname record;
            ASSERT_TRUE(list.Get(1, &record));
            EXPECT_STREQ(record.name, "pinned.txt");

            std::string got;
            char buffer[4096];
            RetrieveRequest request;
            request.path = "pinned.txt";
            request.buffer = buffer;
            request.room = sizeof buffer;
            ASSERT_EQ(engine->Run([&] {
                RetrieveResult told;
                const DomainError result = engine->ftp.ftp_retrieve(request, &told);
                got.append(buffer, size_t(told.count));
                return result;
            }),
                      kNoError)
                << engine->ftp.reply_text;
            EXPECT_EQ(got, contents);
        }
    }
}

namespace {

// The server's end of one protected data connection, on a thread of its own: the whole TLS
// handshake with the certificate (there is no session it could resume), then the bytes, then the
// close. As a server answers the handshake only once the data command has come, it answers once
// commanded() holds (or the peer ends), so that the client's check of the certificate fails
// after the command, never before it. With closesEarlyTLS, a byte that comes before the command
// (a handshake begun at once) makes it close the connection instead, as pyftpdlib's TLS handler
// does (ClosedEarly()).
class TLSDataPeer {
public:
    TLSDataPeer(const std::string& certificate, const std::string& key, const std::string& bytes,
                std::function<bool()> commanded, bool closesEarlyTLS = false)
        : mPeer([this, certificate, key, bytes, commanded, closesEarlyTLS](int socket) {
              while (!commanded() && !mStop) {
                  pollfd entry{socket, POLLIN, 0};
                  if (poll(&entry, 1, 10) > 0 && closesEarlyTLS && !commanded()) {
                      mClosedEarly = true;
                      return;
                  }
              }
              Serve(socket, certificate, key, bytes);
          }) {}
    ~TLSDataPeer() { mStop = true; }

    std::string PasvReply() const { return PassiveReply(mPeer.Port()); }
    bool ClosedEarly() const { return mClosedEarly; }

private:
    static void Serve(int socket, const std::string& certificate, const std::string& key,
                      const std::string& bytes) {
        SSL_CTX* const context = SSL_CTX_new(TLS_server_method());
        if (context && SSL_CTX_use_certificate_file(context, certificate.c_str(), SSL_FILETYPE_PEM) == 1 &&
            SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) == 1) {
            SSL* const ssl = SSL_new(context);
            SSL_set_fd(ssl, socket);
            if (SSL_accept(ssl) == 1 && SSL_write(ssl, bytes.data(), int(bytes.size())) == int(bytes.size()))
                SSL_shutdown(ssl);
            SSL_free(ssl);
        }
        SSL_CTX_free(context);
    }

    std::atomic<bool> mStop{false};
    std::atomic<bool> mClosedEarly{false};
    StreamTest::ThreadPeer mPeer;
};

// A condition that holds once the scripted server, when there is one, has received count commands.
std::function<bool()> CommandsReceived(const std::atomic<ScriptedServer*>& control, size_t count) {
    return [&control, count] {
        ScriptedServer* const server = control.load();
        return server && server->Commands().size() >= count;
    };
}

// Connects to the scripted server, and with PROT P (its first reply) protects the data
// connections of a Unix server's listings and retrievals, in passive mode (PASV), the
// certificate's digest among the accepted ones when pinned is not empty; PROT P's result.
DomainError ConnectProtectingData(Engine& engine, UInt16 port, const std::string& pinned) {
    if (const DomainError connected = engine.Connect(port))
        return connected;
    if (!pinned.empty())
        engine.ftp.ftp_set_accepted_certificates({sha256_digest(CertificateDER(pinned))});
    engine.ftp.auth_type = LegacyAuthMethod::TLS;
    engine.ftp.ftp_reset_data_connection_logic();
    engine.ftp.use_epsv = false;
    engine.ftp.server_type = ServerType::Unix;
    engine.ftp.long_listing = true;
    engine.ftp.list_dash_al = false;
    return engine.Run([&] { return engine.ftp.ftp_prot(true, true); });
}

} // namespace

// A data connection that cannot resume a session of the control connection's (here that has
// none: PROT P on a connection without TLS) makes the whole handshake, where only the pin can
// take the certificate: the listing's connection (data_conn) and the retrieval's (data_stream).
TEST(FTPSecurity, TheAcceptedCertificatesArePinnedOnTheDataConnectionsToo) {
    std::string certificate, key;
    if (!MakeTestCertificate(&certificate, &key))
        GTEST_SKIP() << "openssl could not make the test certificate";
    ScopedPreference<bool> passive(PreferPassiveMode, true);
    ScopedPreference<bool> fixed(UseDataConnectionMagic, false);
    const std::string line = "-rw-r--r-- 1 user group 28 Jan  1  2026 pinned.txt\r\n";
    const std::string contents = "through a pinned certificate";
    for (const bool pinned : {true, false}) {
        SCOPED_TRACE(pinned ? "pinned" : "not pinned");
        // The server outlives the data peers' threads, which ask it for its commands.
        std::unique_ptr<ScriptedServer> owner;
        std::atomic<ScriptedServer*> control{nullptr};
        // LIST is the fourth command, RETR the ninth; the script's last reply answers an ABOR.
        TLSDataPeer listing(certificate, key, line, CommandsReceived(control, 4)),
            retrieval(certificate, key, contents, CommandsReceived(control, 9));
        owner.reset(new ScriptedServer(
            kGreeting, {"200 PROT P\r\n", "200 Type set to A\r\n", listing.PasvReply(),
                        "150 Here it comes\r\n226 Done\r\n", "200 Type set to I\r\n",
                        "213 20260101000000\r\n", "213 28\r\n", retrieval.PasvReply(),
                        "150 Opening\r\n226 Transfer complete\r\n", "226 ABOR command successful\r\n"}));
        ScriptedServer& server = *owner;
        control = &server;
        Engine engine;
        ASSERT_EQ(ConnectProtectingData(engine, server.Port(), pinned ? certificate : ""), kNoError);
        ASSERT_TRUE(engine.ftp.ftp_data_protected());
        CodedFFnameList list;
        const DomainError listed = engine.Run([&] { return engine.ftp.ftp_list(&list); });
        std::string got;
        const DomainError retrieved = RetrieveWhole(engine, "pinned.txt", &got);
        if (pinned) {
            EXPECT_EQ(listed, kNoError) << engine.ftp.reply_text;
            CodedFFname record;
            ASSERT_EQ(list.Count(), 1);
            ASSERT_TRUE(list.Get(1, &record));
            EXPECT_STREQ(record.name, "pinned.txt");
            EXPECT_EQ(retrieved, kNoError) << engine.ftp.reply_text;
            EXPECT_EQ(got, contents);
        } else {
            EXPECT_TRUE(listed.IsSSLCertificateError()) << listed.GetDomain() << "," << listed.GetCode();
            EXPECT_TRUE(retrieved.IsSSLCertificateError())
                << retrieved.GetDomain() << "," << retrieved.GetCode();
            EXPECT_TRUE(got.empty());
        }
        // A refused certificate that the engine sees before RETR's replies, while the data
        // connection still counts as coming, is a data connection that failed beside its
        // command: ABOR goes (after the Telnet interrupt), and the server answers it as the
        // transfer had ended. Which the engine sees first is up to the machine's load.
        std::vector<std::string> commands = server.Commands();
        if (!pinned && commands.size() == 10 && commands.back().size() >= 4 &&
            commands.back().compare(commands.back().size() - 4, 4, "ABOR") == 0)
            commands.pop_back();
        EXPECT_EQ(commands, (Commands{"PROT P", "TYPE A", "PASV", "LIST", "TYPE I", "MDTM pinned.txt",
                                      "SIZE pinned.txt", "PASV", "RETR pinned.txt"}));
    }
}

// A server that takes a data connection's TLS only after its data command, as pyftpdlib's TLS
// handler does: the first data connection's TLS, begun at once, has its first bytes there before
// the listing's command is taken, and the server closes it and answers the command that it waits
// for a data connection, then answers ABOR alone (225, no transfer). The listing is aborted and
// goes again over another connection, whose TLS begins after the command's first reply, and so
// does every later data connection of the control connection, a retrieval's too. The change is
// told once in the transcript.
TEST(FTPSecurity, AServerThatClosesADataConnectionWhoseTLSComesBeforeItsCommand) {
    std::string certificate, key;
    if (!MakeTestCertificate(&certificate, &key))
        GTEST_SKIP() << "openssl could not make the test certificate";
    ScopedPreference<bool> passive(PreferPassiveMode, true);
    ScopedPreference<bool> fixed(UseDataConnectionMagic, false);
    const std::string line = "-rw-r--r-- 1 user group 28 Jan  1  2026 later.txt\r\n";
    const std::string contents = "TLS after the command's reply";
    std::unique_ptr<ScriptedServer> owner;
    std::atomic<ScriptedServer*> control{nullptr};
    // The first LIST (the fourth command) held until its data connection has had its first bytes
    // and is closed.
    std::atomic<bool> stop{false}, early{false};
    StreamTest::ThreadPeer refused([&](int socket) {
        while (!CommandsReceived(control, 4)() && !stop)
            poll(nullptr, 0, 10);
        pollfd entry{socket, POLLIN, 0};
        early = !stop && poll(&entry, 1, 30000) > 0;
        shutdown(socket, SHUT_RDWR);
        if (ScriptedServer* const server = control.load())
            server->Release();
    });
    // The second LIST is the seventh command, RETR the twelfth.
    TLSDataPeer listing(certificate, key, line, CommandsReceived(control, 7), true),
        retrieval(certificate, key, contents, CommandsReceived(control, 12), true);
    owner.reset(new ScriptedServer(
        kGreeting, {"200 PROT P\r\n", "200 Type set to A\r\n", PassiveReply(refused.Port()),
                    std::string(ScriptedServer::kHold) + "150 About to open data connection.\r\n",
                    "225 No transfer to abort.\r\n", listing.PasvReply(), "150 Here it comes\r\n226 Done\r\n",
                    "200 Type set to I\r\n", "213 20260101000000\r\n", "213 29\r\n", retrieval.PasvReply(),
                    "150 Opening\r\n226 Transfer complete\r\n"}));
    ScriptedServer& server = *owner;
    control = &server;
    Engine engine;
    ASSERT_EQ(ConnectProtectingData(engine, server.Port(), certificate), kNoError);
    const std::vector<std::string> written = TranscriptLinesWritten([&] {
        CodedFFnameList list;
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&list); }), kNoError) << engine.ftp.reply_text;
        CodedFFname record;
        ASSERT_EQ(list.Count(), 1);
        ASSERT_TRUE(list.Get(1, &record));
        EXPECT_STREQ(record.name, "later.txt");
        std::string got;
        EXPECT_EQ(RetrieveWhole(engine, "later.txt", &got), kNoError) << engine.ftp.reply_text;
        EXPECT_EQ(got, contents);
    });
    stop = true;
    EXPECT_TRUE(early);
    EXPECT_FALSE(listing.ClosedEarly());
    EXPECT_FALSE(retrieval.ClosedEarly());
    // Without the Telnet interrupt before ABOR.
    std::vector<std::string> commands = server.Commands();
    for (std::string& command : commands)
        command.erase(std::remove_if(command.begin(), command.end(), [](char byte) { return byte & 0x80; }),
                      command.end());
    EXPECT_EQ(commands, (Commands{"PROT P", "TYPE A", "PASV", "LIST", "ABOR", "PASV", "LIST", "TYPE I",
                                  "MDTM later.txt", "SIZE later.txt", "PASV", "RETR later.txt"}));
    EXPECT_EQ(
        std::count(
            written.begin(), written.end(),
            "The server closed the data connection in its TLS handshake, before taking the data command: TLS "
            "on the data connections of this connection starts after the command's first reply."),
        1);
}
