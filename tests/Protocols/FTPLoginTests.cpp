// Connection set-up and login: the proxy login styles' exact commands and the login's failures
// against the scripted server, the server's classification, and a real login to vsftpd.
#include "tests/Protocols/FTPTestSupport.h"

#include "Protocols/CodedFFnameList.h"
#include "Protocols/ProxySettings.h"
#include "Transports/SOCKSSettings.h"
#include "Utilities/Preferences.h"
#include "Utilities/utility.h"
#include "tests/Transports/DanteServer.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using namespace FTPTest;

namespace {

class LoginTest : public ::testing::Test {
protected:
    void TearDown() override {
        UseProxyServer.Set(false);
        ProxyServer.Set("");
        ProxyUsername.Set("");
        ProxyPassword.Set("");
        ProxyType.Set(5);
    }

    // ftp_resolve and ftp_open as the session engine calls them.
    DomainError Open(Engine& engine, const char* host, uint16_t port, const char* user,
                     const char* password) {
        if (const DomainError result =
                engine.Run([&] { return engine.ftp.ftp_resolve(host, LegacyAuthMethod::None, 1, nullptr); }))
            return result;
        char buffer[128];
        copy_cstring(buffer, password, sizeof buffer);
        return engine.Run([&] {
            return engine.ftp.ftp_open(host, port, user, buffer, LegacyAuthMethod::None, false, true);
        });
    }
};

TEST_F(LoginTest, EachProxyLoginStyleSendsItsCommands) {
    struct Case {
        int type;
        std::vector<std::string> replies;
        std::vector<std::string> commands;
    } const cases[] = {
        {1,
         {"331 proxy password\r\n", "230 proxy ok\r\n", "200 site ok\r\n", "331 password\r\n", "230 in\r\n"},
         {"USER P SITE", "PASS Q", "SITE h", "USER u", "PASS w"}},
        {2,
         {"331 proxy password\r\n", "230 proxy ok\r\n", "331 password\r\n", "230 in\r\n"},
         {"USER P", "PASS Q", "USER u@h", "PASS w"}},
        {3, {"220 opened\r\n", "331 password\r\n", "230 in\r\n"}, {"OPEN h", "USER u", "PASS w"}},
        {4,
         {"331 proxy password\r\n", "230 proxy ok\r\n", "331 password\r\n", "230 in\r\n"},
         {"USER P", "PASS Q", "USER u", "PASS w"}},
        {5, {"331 password\r\n", "230 in\r\n"}, {"USER u@h", "PASS w"}},
        {6,
         {"331 proxy password\r\n", "230 proxy ok\r\n", "331 password\r\n", "230 in\r\n"},
         {"USER P@h", "PASS Q", "USER u", "PASS w"}},
        {7, {"331 password\r\n", "332 account\r\n", "230 in\r\n"}, {"USER u@h P", "PASS w", "ACCT Q"}},
        {8, {"331 password\r\n", "230 in\r\n"}, {"USER u@P@h", "PASS w@Q"}},
    };
    for (const Case& c : cases) {
        ScriptedServer server("220 proxy ready\r\n", c.replies);
        UseProxyServer.Set(true);
        ProxyType.Set(short(c.type));
        ProxyServer.Set("127.0.0.1:" + std::to_string(server.Port()));
        ProxyUsername.Set("P");
        ProxyPassword.Set("Q");
        Engine engine;
        // The transparent style connects to the server itself, which stands for the proxy here.
        const uint16_t port = c.type == 4 ? server.Port() : 21;
        EXPECT_EQ(Open(engine, c.type == 4 ? "127.0.0.1" : "h", port, "u", "w"), kNoError) << c.type;
        std::vector<std::string> expected = c.commands;
        if (c.type == 4) // the host named in the commands is the one connected to
            for (std::string& command : expected)
                command = command == "SITE h" ? "SITE 127.0.0.1" : command;
        EXPECT_EQ(server.Commands(), expected) << c.type;
    }
    const std::string transcript = TranscriptText();
    EXPECT_EQ(transcript.find("PASS w"), std::string::npos);
    EXPECT_EQ(transcript.find("PASS Q"), std::string::npos);
    EXPECT_EQ(transcript.find("ACCT Q"), std::string::npos);
}

TEST_F(LoginTest, IncompleteProxySettingsAreRefusedBeforeConnecting) {
    UseProxyServer.Set(true);
    ProxyType.Set(8);
    ProxyServer.Set("");
    Engine engine;
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_resolve("h", LegacyAuthMethod::None, 1, nullptr); }),
              kFTPProxySettingsError);
}

TEST_F(LoginTest, LoginRepliesEndAsTheyShould) {
    struct Case {
        const char* user;
        const char* password;
        std::vector<std::string> replies;
        DomainError expected;
        std::vector<std::string> commands;
    } const cases[] = {
        // A named user's refused password is final: no redial although two are left.
        {"bob",
         "wrong",
         {"331 password\r\n", "530 Login incorrect.\r\n"},
         kFTPPasswordRefusedError,
         {"USER bob", "PASS wrong"}},
        {"",
         "",
         {"331 password\r\n", "230 in\r\n"},
         kNoError,
         {"USER anonymous", "PASS " + default_anonymous_password()}},
        {"bob", "", {"331 password\r\n", "501 no\r\n"}, kFTPPasswordRequiredError, {"USER bob", "PASS "}},
        {"bob", "x", {"230 in without a password\r\n"}, kNoError, {"USER bob"}},
        {"bob", "x", {"332 account\r\n"}, kFTPReplyError, {"USER bob"}},
    };
    for (const Case& c : cases) {
        ScriptedServer server("120 soon\r\n220 ready\r\n", c.replies);
        Engine engine;
        engine.ftp.set_redial_count(c.expected == kFTPReplyError ? 0 : 2);
        EXPECT_EQ(Open(engine, "127.0.0.1", server.Port(), c.user, c.password), c.expected) << c.user;
        EXPECT_EQ(server.Commands(), c.commands);
        EXPECT_EQ(engine.ftp.redial_count, c.expected == kFTPReplyError ? 0 : 2);
    }
}

// A busy server's 421 greeting is redialled while redials last, each after RetryDelay (none
// here, so that the test does not wait), then the login fails with the server's closing.
TEST_F(LoginTest, ABusyServerIsRedialledWhileRedialsLast) {
    RetryDelay.Set(0);
    StreamTest::Listener listener;
    const int listening = listener.Socket();
    std::atomic<int> connections{0};
    std::atomic<bool> done{false};
    std::thread server([&] {
        while (!done) {
            pollfd entry{listening, POLLIN, 0};
            if (poll(&entry, 1, 20) <= 0)
                continue;
            const int accepted = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0)
                continue;
            ++connections;
            const char busy[] = "421 Too many connections\r\n";
            StreamTest::SendAll(accepted, reinterpret_cast<const uint8_t*>(busy), sizeof busy - 1);
            close(accepted);
        }
    });
    Engine engine;
    engine.ftp.set_redial_count(2);
    EXPECT_EQ(Open(engine, "127.0.0.1", listener.Port(), "", ""), kFTPServerClosingError);
    EXPECT_EQ(connections, 3);
    EXPECT_EQ(engine.ftp.redial_count, 0);
    done = true;
    server.join();
    RetryDelay.Set(5);
}

TEST_F(LoginTest, TheSYSTReplyAndTheFirstFolderClassifyTheServer) {
    struct Case {
        const char* syst;
        const char* pwd;
        SInt32 type;
        bool macb; // a MACB command follows (NoMacb is on)
    } const cases[] = {
        {"215 UNIX Type: L8", "257 \"/\"", 1, false},
        {"215 Windows_NT", "257 \"/\"", 11, false},
        {"215 OS/400 is the remote operating system.", "257 \"/x\"", 19, false},
        {"215 UNIX AppleShare IP", "257 \"/\"", 12, true},
        {"215 VMS V7.3", "257 \"DISK:[USER]\"", 2, false},
        {"215 V M S with UNIX emulation", "257 \"/\"", 2, false},
        {"215 VM/ESA is the operating system", "257 \"A\"", 4, false},
        {"215 MVS is the operating system", "257 \"'USER.'\"", 15, false},
        {"215 MACOS WebSTAR", "257 \"/\"", 3, true},
        {"215 UNIX WebSTAR FTP", "257 \"/\"", 16, true},
        {"215 Something WFTPD", "257 \"/\"", 10, false},
        {"215 NETWARE", "257 \"/\"", 13, false},
        {"215 Plan 9", "257 \"/usr\"", 13, false}, // unknown: the folder's slash tells
        {"500 SYST not understood", "257 \"/home\"", 13, false},
        {"500 SYST not understood", "257 \"DISK:[HOME]\"", 2, false},
        {"500 SYST not understood", "257 \"HOME\"", 0, false},
    };
    for (const Case& c : cases) {
        ScriptedServer server("220 ready\r\n", {"500 FEAT not understood\r\n", std::string(c.syst) + "\r\n",
                                                std::string(c.pwd) + "\r\n", "200 MACB on\r\n"});
        Engine engine;
        ASSERT_EQ(engine.Connect(server.Port()), kNoError);
        char folder[256];
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_info(folder, sizeof folder); }), kNoError) << c.syst;
        EXPECT_EQ(SInt32(engine.ftp.server_type), c.type) << c.syst; // the code the records keep
        EXPECT_EQ(engine.ftp.macb_enabled, c.macb) << c.syst;
        std::vector<std::string> commands{"FEAT", "SYST", "PWD"};
        if (c.macb)
            commands.push_back("MACB ENABLE");
        EXPECT_EQ(server.Commands(), commands) << c.syst;
    }
}

// FEAT first, once a connection: a server that lists UTF8 and accepts OPTS UTF8 ON gets its names
// in UTF-8, whatever the preferred encoding; a refused FEAT or OPTS leaves the preferred one.
TEST_F(LoginTest, TheServersFeaturesChooseUTF8Names) {
    const std::string utf8 = "211-Features:\r\n MDTM\r\n utf8\r\n SIZE\r\n211 End\r\n";
    struct Case {
        std::vector<std::string> replies;
        std::vector<std::string> commands;
        bool utf8_names;
    } const cases[] = {
        {{utf8, "200 UTF8 set to on\r\n"}, {"FEAT", "OPTS UTF8 ON"}, true},
        {{utf8, "501 OPTS UTF8 not understood\r\n"}, {"FEAT", "OPTS UTF8 ON"}, false},
        {{"211-Features:\r\n MDTM\r\n UTF8-ISH\r\n211 End\r\n"}, {"FEAT"}, false},
        {{"500 FEAT not understood\r\n"}, {"FEAT"}, false},
        {{"502 Command not implemented\r\n"}, {"FEAT"}, false},
    };
    ScopedPreference<unsigned int> latin1(PreferredEncoding, 0x0201);
    for (const Case& c : cases) {
        std::vector<std::string> replies = c.replies;
        replies.push_back("250 deleted\r\n");
        ScriptedServer server("220 ready\r\n", replies);
        Engine engine;
        ASSERT_EQ(engine.Connect(server.Port()), kNoError);
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_features(); }), kNoError) << c.replies[0];
        EXPECT_EQ(engine.ftp.utf8_names, c.utf8_names) << c.replies[0];
        // Asked once: the second call sends nothing.
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_features(); }), kNoError);
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_delete("caf\xC3\xA9"); }), kNoError);
        std::vector<std::string> commands = c.commands;
        commands.push_back(c.utf8_names ? "DELE caf\xC3\xA9" : "DELE caf\xE9");
        EXPECT_EQ(server.Commands(), commands) << c.replies[0];
    }
}

TEST_F(LoginTest, AnonymousLoginToVsftpd) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-login");
    Vsftpd server(root);
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;
    ASSERT_EQ(Open(engine, "127.0.0.1", server.Port(), "", ""), kNoError);
    char folder[1024];
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_info(folder, sizeof folder); }), kNoError);
    EXPECT_EQ(engine.ftp.server_type, ServerType::Unix);
    EXPECT_TRUE(engine.ftp.long_listing);
    EXPECT_EQ(std::string(folder), root);
    EXPECT_NE(TranscriptText().find("Connected to 127.0.0.1 port " + std::to_string(server.Port())),
              std::string::npos);
}

// vsftpd takes "ftp" as its anonymous user; with a list of accepted passwords, a wrong one is a
// named user's refused password: the login ends at once, redials unused.
TEST_F(LoginTest, AWrongPasswordAtVsftpdEndsTheLoginWithoutARedial) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-login");
    const std::string passwords = TestSupport::MakeTemporaryFolder("ftp-passwords") + "/list";
    TestSupport::WriteWholeFile(passwords, "right\n");
    Vsftpd server(
        root, "vsftpd-writable.py",
        {"no_anon_password=NO", "secure_email_list_enable=YES", "email_password_file=" + passwords});
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;
    engine.ftp.set_redial_count(2);
    EXPECT_EQ(Open(engine, "127.0.0.1", server.Port(), "ftp", "wrong"), kFTPPasswordRefusedError);
    EXPECT_EQ(engine.ftp.redial_count, 2);
    Engine right;
    EXPECT_EQ(Open(right, "127.0.0.1", server.Port(), "ftp", "right"), kNoError);
}

} // namespace

// Through a dante SOCKS 5 gateway of the test's own that wants a login: the control connection
// goes by way of the gateway, and the login, the first folder and a listing come through it.
TEST_F(LoginTest, LogsInToVsftpdThroughASOCKS5Gateway) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-socks");
    TestSupport::WriteWholeFile(root + "/through the gateway.txt", "twelve bytes");
    Vsftpd server(root);
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    StreamTest::DanteServer dante(true);
    if (!dante.IsRunning())
        GTEST_SKIP() << dante.Problem();
    ScopedPreference<bool> use(UseSocksGateway, true);
    ScopedPreference<std::string> gateway(SocksGateway, "127.0.0.1");
    ScopedPreference<unsigned short> gatewayPort(SocksGatewayPort, dante.Port());
    ScopedPreference<unsigned short> version(SocksVersion, kSOCKS5);
    ScopedPreference<std::string> direct(DontProxyList, "");
    ScopedPreference<std::string> user(ProxyUsername, StreamTest::DanteServer::kUser);
    ScopedPreference<std::string> password(ProxyPassword, StreamTest::DanteServer::kPassword);
    Engine engine;
    ASSERT_EQ(Open(engine, "127.0.0.1", server.Port(), "", ""), kNoError);
    EXPECT_TRUE(engine.ftp.via_socks_gateway);
    char folder[1024];
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_info(folder, sizeof folder); }), kNoError);
    EXPECT_EQ(std::string(folder), root);
    // The data connections go through the gateway too, to the server of the control connection,
    // in either mode.
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        ScopedPreference<bool> mode(PreferPassiveMode, passive);
        ScopedPreference<bool> fixed(UseDataConnectionMagic, false);
        CodedFFnameList list;
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&list); }), kNoError);
        ASSERT_EQ(list.Count(), 1);
        CodedFFname record;
        ASSERT_TRUE(list.Get(1, &record));
        EXPECT_STREQ(record.name, "through the gateway.txt");
    }
    const std::string transcript = TranscriptText();
    EXPECT_NE(
        transcript.find("Using SOCKS v5 gateway host: 127.0.0.1, port: " + std::to_string(dante.Port())),
        std::string::npos);
    EXPECT_EQ(transcript.find(StreamTest::DanteServer::kPassword), std::string::npos);
}
