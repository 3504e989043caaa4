// The FTP security exchanges against the scripted server: the exact commands of AUTH TLS, PBSZ
// and PROT, the RFC 2228 probe and the mechanism negotiation, with the replies that real servers
// give and the ones they give rarely.
#include "tests/Protocols/FTPTestSupport.h"

#include "Protocols/FTPSteps.h"
#include "Utilities/Preferences.h"
#include "Utilities/ProtocolErrors.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Utilities/ScopedPreference.h"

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
