// FTP data connections, passive and active, against the scripted server and a real vsftpd.
#include "tests/Protocols/FTPTestSupport.h"

#include <arpa/inet.h>

#include <cstdlib>

#include "Transports/CStreamCF.h"
#include "Utilities/Preferences.h"
#include "tests/support/TestSupport.h"

using namespace FTPTest;

namespace {

std::string PortReplyBytes(uint16_t port) {
    return std::to_string(port >> 8) + "," + std::to_string(port & 0xFF);
}

// A client connection to 127.0.0.1:port made from the source address from; -1 when it fails.
int ConnectFrom(const char* from, uint16_t port) {
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(client, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        connect(client, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(client);
        return -1;
    }
    return client;
}

// The port of a "PORT a,b,c,d,p1,p2" command.
uint16_t PortOfCommand(const std::string& command) {
    unsigned a, b, c, d, high, low;
    if (std::sscanf(command.c_str(), "PORT %u,%u,%u,%u,%u,%u", &a, &b, &c, &d, &high, &low) != 6)
        return 0;
    return uint16_t(high << 8 | low);
}

class PreferencesGuard {
public:
    ~PreferencesGuard() {
        PreferPassiveMode.Set(true);
        DataPortMin.Set(1024);
        DataPortMax.Set(65535);
    }
};

} // namespace

// Whatever address a passive reply names, the data connection goes to the server we talk to
// (127.0.0.1 here; nothing listens on the named 127.0.0.2), on the port it names. EPSV that the
// server refuses falls back to PASV, which is used from then on.
TEST(FTPDataConnection, PassiveConnectsToTheControlPeerOnTheRepliedPort) {
    PreferencesGuard guard;
    PreferPassiveMode.Set(true);
    StreamTest::Listener data;
    const std::string bytes = PortReplyBytes(data.Port());
    struct Case {
        bool epsv;
        std::vector<std::string> replies;
        std::vector<std::string> commands;
        uint32_t named; // the address the reply names
    } const cases[] = {
        {false, {"227 Entering Passive Mode (127,0,0,2," + bytes + ").\r\n"}, {"PASV"}, 0x7F000002},
        {true,
         {"229 Entering Extended Passive Mode (|||" + std::to_string(data.Port()) + "|)\r\n"},
         {"EPSV"},
         0x7F000001},
        {true,
         {"500 EPSV not understood\r\n", "227 Entering Passive Mode (127,0,0,2," + bytes + ")\r\n"},
         {"EPSV", "PASV"},
         0x7F000002},
    };
    for (const Case& c : cases) {
        ScriptedServer server("220 ready\r\n", c.replies);
        Engine engine;
        ASSERT_EQ(engine.Connect(server.Port()), kNoError);
        engine.ftp.ftp_reset_data_connection_logic(); // no history of other tests
        engine.ftp.use_epsv = c.epsv;
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_setup_dataconn(65536, false, false, "RETR f"); }),
                  kNoError)
            << c.commands.back();
        EXPECT_EQ(server.Commands(), c.commands);
        EXPECT_EQ(engine.ftp.partner_address, c.named);
        EXPECT_TRUE(engine.ftp.data_stream->Connected());
        EXPECT_EQ(engine.ftp.data_stream->RemoteAddr(), 0x7F000001u);
        EXPECT_EQ(engine.ftp.data_stream->RemotePort(), data.Port());
        // EPSV stays in use where it worked.
        EXPECT_EQ(engine.ftp.use_epsv, c.commands.size() == 1 && c.epsv);
        const int accepted = data.Accept();
        EXPECT_GE(accepted, 0);
        close(accepted);
        EXPECT_TRUE(engine.ftp.connection_logic.IsPassive());
        EXPECT_EQ(engine.ftp.connection_logic.pasv_successes, 1);
    }
}

// A reply naming a private address, checked inside a network namespace of the test's own (only
// its loopback is up), so that a fault could send nothing to a real private network. The test
// runs itself there and passes when that run passes.
TEST(FTPDataConnection, APrivateAddressInAPassiveReplyIsNotFollowed) {
    if (!std::getenv("QUARN_IN_NETWORK_NAMESPACE")) {
        if (std::system("unshare -rn true >/dev/null 2>&1") != 0 ||
            std::system("command -v ip >/dev/null") != 0)
            GTEST_SKIP() << "no network namespace can be made here";
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const std::string command =
            "unshare -rn sh -c 'ip link set lo up && QUARN_IN_NETWORK_NAMESPACE=1 exec \"" +
            std::string(self) +
            "\" --gtest_filter=FTPDataConnection.APrivateAddressInAPassiveReplyIsNotFollowed'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return;
    }
    PreferencesGuard guard;
    PreferPassiveMode.Set(true);
    StreamTest::Listener data;
    ScriptedServer server("220 ready\r\n",
                          {"227 Entering Passive Mode (10,0,0,5," + PortReplyBytes(data.Port()) + ")\r\n"});
    Engine engine;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    engine.ftp.ftp_reset_data_connection_logic();
    engine.ftp.use_epsv = false;
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_setup_dataconn(65536, false, false, "RETR f"); }),
              kNoError);
    EXPECT_EQ(engine.ftp.partner_address, 0x0A000005u);
    EXPECT_EQ(engine.ftp.data_stream->RemoteAddr(), 0x7F000001u);
    EXPECT_EQ(engine.ftp.data_stream->RemotePort(), data.Port());
}

TEST(FTPDataConnection, MalformedPassiveRepliesAreRefused) {
    for (const char* reply : {"227 Entering Passive Mode (127,0,0)\r\n", "229 Extended (|2|::1|21|)\r\n",
                              "229 Extended (|||0|)\r\n", "500 no\r\n", "421 bye\r\n"}) {
        ScriptedServer server("220 ready\r\n", {reply});
        Engine engine;
        ASSERT_EQ(engine.Connect(server.Port()), kNoError);
        uint32_t address = 0;
        unsigned short port = 0;
        const DomainError expected = reply[0] == '4' ? kFTPServerClosingError : kFTPReplyError;
        EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_pasv(&address, &port); }), expected) << reply;
    }
}

// In active mode the listening socket takes the server's connection only from the control
// connection's peer: one from another address is closed and the wait goes on.
TEST(FTPDataConnection, ActiveTakesTheDataConnectionOnlyFromTheControlPeer) {
    PreferencesGuard guard;
    PreferPassiveMode.Set(false);
    DataPortMin.Set(1024);
    DataPortMax.Set(65535);
    ScriptedServer server("220 ready\r\n", {"200 PORT command successful\r\n"});
    Engine engine;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    FTP& ftp = engine.ftp;
    ftp.ftp_reset_data_connection_logic();
    ASSERT_EQ(engine.Run([&] { return ftp.ftp_setup_dataconn(65536, false, false, "RETR f"); }), kNoError);
    ASSERT_EQ(server.Commands().size(), 1u);
    const uint16_t port = PortOfCommand(server.Commands()[0]);
    EXPECT_EQ(server.Commands()[0].rfind("PORT 127,0,0,1,", 0), 0u) << server.Commands()[0];
    EXPECT_EQ(port, ftp.partner_port);
    EXPECT_FALSE(ftp.connection_logic.IsPassive());

    const int stranger = ConnectFrom("127.0.0.2", port);
    ASSERT_GE(stranger, 0);
    char byte;
    // The stranger is closed by the listener; the data stream is still waiting.
    EXPECT_TRUE(StreamTest::RunUntil([&] { return recv(stranger, &byte, 1, MSG_DONTWAIT) == 0; }));
    close(stranger);
    EXPECT_FALSE(ftp.data_stream->Connected());

    const int peer = ConnectFrom("127.0.0.1", port);
    ASSERT_GE(peer, 0);
    EXPECT_TRUE(StreamTest::RunUntil([&] { return ftp.data_stream->Connected(); }));
    close(peer);
}

TEST(FTPDataConnection, AFixedDataPortRangeListensThere) {
    PreferencesGuard guard;
    PreferPassiveMode.Set(false);
    const uint16_t fixed = StreamTest::ClosedPort();
    DataPortMin.Set(fixed);
    DataPortMax.Set(fixed);
    ScriptedServer server("220 ready\r\n", {"200 PORT command successful\r\n"});
    Engine engine;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    engine.ftp.ftp_reset_data_connection_logic();
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_setup_dataconn(65536, true, false, "LIST"); }),
              kNoError);
    EXPECT_EQ(PortOfCommand(server.Commands().at(0)), fixed);
}

namespace {

// Raw USER and PASS as anonymous.
DomainError LogIn(Engine& engine) {
    char reply[4096];
    if (const DomainError result = engine.Run([&] { return engine.ftp.ftp_cmd("USER anonymous", reply); }))
        return result;
    return engine.Run([&] { return engine.ftp.ftp_cmd("PASS guest", reply); });
}

// LIST over a data connection made by ftp_setup_dataconn: the listing's lines.
std::vector<std::string> List(Engine& engine) {
    FTP& ftp = engine.ftp;
    std::vector<std::string> lines;
    if (engine.Run([&] { return ftp.ftp_setup_dataconn(65536, true, false, "LIST"); }) != kNoError)
        return {"setup failed"};
    char reply[4096];
    const auto take = [&] {
        char line[1024];
        while (ftp.data_conn->Getline(line, sizeof line) == kNoError)
            lines.push_back(line);
        return ftp.data_conn->Disconnected();
    };
    // The 150 is read past; the final 226 comes once the listing has been taken, so the listing
    // is read meanwhile. Over TLS the server sends its close alert and waits for ours before the
    // 226: the listings here are one line, and the data connection is closed once it has come.
    const bool tls = ftp.ftp_data_protected();
    bool closed = false;
    const DomainError listed = engine.Run([&] {
        take();
        if (tls && !lines.empty() && !closed) {
            closed = true;
            ftp.ftp_disconnect_dataconn(true);
        }
        return ftp.ftp_cmd("LIST", reply);
    });
    if (listed != kNoError)
        return {std::string("LIST failed: ") + reply};
    if (!closed)
        StreamTest::RunUntil(take);
    if (!closed)
        ftp.ftp_disconnect_dataconn(true);
    return lines;
}

} // namespace

TEST(FTPDataConnection, ListsOverPassiveAndOverActiveWhenTheServerHasNoPassiveMode) {
    PreferencesGuard guard;
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-data");
    TestSupport::WriteWholeFile(root + "/listed.txt", "x");
    struct Case {
        std::vector<std::string> settings;
        bool passive; // what the first try uses
    } const cases[] = {
        {{}, true},
        {{"pasv_enable=NO"}, true},
        {{"port_enable=YES"}, false},
    };
    for (const Case& c : cases) {
        Vsftpd server(root, "vsftpd-writable.py", c.settings);
        if (server.Missing())
            GTEST_SKIP() << "vsftpd is not installed";
        ASSERT_NE(server.Port(), 0) << server.Problem();
        PreferPassiveMode.Set(c.passive);
        Engine engine;
        ASSERT_EQ(engine.Connect(server.Port()), kNoError);
        ASSERT_EQ(LogIn(engine), kNoError);
        FTP& ftp = engine.ftp;
        ftp.ftp_reset_data_connection_logic();
        if (c.settings == std::vector<std::string>{"pasv_enable=NO"}) {
            // PASV is refused as a permission problem: that command is not tried again in the
            // other mode, but the next one turns to PORT.
            ftp.connection_logic.StartCommand();
            EXPECT_EQ(engine.Run([&] { return ftp.ftp_setup_dataconn(65536, true, false, "LIST"); }),
                      kFTPReplyError);
            ftp.connection_logic.RecordFailure(kFTPReplyError, ftp.reply_text, 0);
            DomainError error;
            char text[256];
            EXPECT_FALSE(ftp.connection_logic.ShouldRetry(false, false, &error, text));
            EXPECT_EQ(error, kFTPReplyError);
            EXPECT_STREQ(text, "Permission denied.");
            ftp.connection_logic.StartCommand();
        }
        const std::vector<std::string> lines = List(engine);
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines[0]);
        EXPECT_NE(lines[0].find("listed.txt"), std::string::npos) << lines[0];
        EXPECT_EQ(ftp.connection_logic.IsPassive(), c.settings.empty());
    }
}

namespace {

// ftp_resolve and ftp_open with TLS, the data encrypted, as the session engine
// calls them for an anonymous login.
DomainError OpenWithTLS(Engine& engine, uint16_t port) {
    if (const DomainError result = engine.Run(
            [&] { return engine.ftp.ftp_resolve("127.0.0.1", LegacyAuthMethod::TLS, 1, nullptr); }))
        return result;
    char password[8] = "";
    return engine.Run([&] {
        return engine.ftp.ftp_open("127.0.0.1", port, "", password, LegacyAuthMethod::TLS, true, true);
    });
}

} // namespace

// The login protects the control connection with AUTH TLS, then PBSZ 0 and PROT P; the passive
// data connection resumes the control connection's TLS session, without which this vsftpd
// refuses it. Under each TLS version that the server can be held to.
TEST(FTPDataConnection, ExplicitTLSLoginAndAListingOverTLSReuseTheControlSessionOnVsftpd) {
    PreferencesGuard guard;
    const std::string root = TestSupport::MakeTemporaryFolder("ftps-data");
    TestSupport::WriteWholeFile(root + "/listed.txt", "x");
    std::string certificate, key;
    if (!MakeTestCertificate(&certificate, &key))
        GTEST_SKIP() << "openssl could not make the test certificate";
    TrustTestCertificate(certificate);
    for (const char* version : {"1.2", "1.3"}) {
        Vsftpd server(root, "vsftpd-tls.py",
                      {certificate, key, "require_ssl_reuse=YES", "force_anon_logins_ssl=YES",
                       "force_anon_data_ssl=YES", std::string("tls_version=") + version});
        if (server.Missing())
            GTEST_SKIP() << "vsftpd is not installed";
        ASSERT_NE(server.Port(), 0) << server.Problem();
        PreferPassiveMode.Set(true);
        Engine engine;
        FTP& ftp = engine.ftp;
        ASSERT_EQ(OpenWithTLS(engine, server.Port()), kNoError) << version;
        EXPECT_TRUE(ftp.ftp_control_protected()) << version;
        EXPECT_TRUE(ftp.ftp_data_protected()) << version;
        EXPECT_EQ(ftp.ftp_protection_buffer_size(), 0) << version;
        const std::vector<std::string> lines = List(engine);
        ASSERT_EQ(lines.size(), 1u) << version << ": " << (lines.empty() ? "" : lines[0]);
        EXPECT_NE(lines[0].find("listed.txt"), std::string::npos) << lines[0];
        EXPECT_TRUE(ftp.connection_logic.IsPassive()) << version;
        const std::string transcript = TranscriptText();
        for (const char* line : {"AUTH TLS", "PBSZ 0", "PROT P"})
            EXPECT_NE(transcript.find(line), std::string::npos) << version << ": " << line;
    }
}

// On the implicit-TLS port the connection speaks TLS from its first byte: no AUTH TLS, and the
// login and a listing go over TLS.
TEST(FTPDataConnection, ImplicitTLSOnItsOwnPortOnVsftpd) {
    PreferencesGuard guard;
    const std::string root = TestSupport::MakeTemporaryFolder("ftps-implicit");
    TestSupport::WriteWholeFile(root + "/listed.txt", "x");
    std::string certificate, key;
    if (!MakeTestCertificate(&certificate, &key))
        GTEST_SKIP() << "openssl could not make the test certificate";
    TrustTestCertificate(certificate);
    Vsftpd server(root, "vsftpd-tls.py",
                  {certificate, key, "implicit_ssl=YES", "listen_port=990", "require_ssl_reuse=YES"});
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    if (server.Port() == 0)
        GTEST_SKIP() << "the implicit-TLS port 990 cannot be served here: " << server.Problem();
    ASSERT_EQ(server.Port(), 990);
    Engine engine;
    FTP& ftp = engine.ftp;
    // The transcript is the process's: only this login's part of it counts.
    const size_t before = TranscriptText().size();
    ASSERT_EQ(OpenWithTLS(engine, 990), kNoError);
    EXPECT_TRUE(ftp.ftp_control_protected());
    EXPECT_TRUE(ftp.ftp_data_protected());
    const std::vector<std::string> lines = List(engine);
    ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? "" : lines[0]);
    EXPECT_NE(lines[0].find("listed.txt"), std::string::npos) << lines[0];
    const std::string whole = TranscriptText();
    const std::string transcript = whole.size() >= before ? whole.substr(before) : whole;
    EXPECT_NE(transcript.find("with TLS/SSL"), std::string::npos);
    EXPECT_EQ(transcript.find("AUTH TLS"), std::string::npos);
}
