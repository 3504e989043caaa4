// What a window tells when its connection cannot be opened: the error sheet's message and
// explanation, word for word, for a name that does not resolve, a name with IPv6 addresses only, a
// refused port, a network that cannot be reached, ssh's failure to connect, and a user name or a
// user and host that ssh must not be given; each ends with the window not connected and the
// connect sheet shown again.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/ConnectionSetUp.h"
#include "Application/Engine/EngineSupport.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Protocols/FTP.h"
#include "Protocols/FTPSteps.h"
#include "Protocols/sftpobj.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/IProtocol.h"
#include "Utilities/Preferences.h"
#include "tests/Application/Engine/HeadlessSessionInterface.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TestTicks.h"

namespace {

// A port of 127.0.0.1 on which nothing listens: bound, then closed.
int RefusingPort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket < 0 || bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (socket >= 0)
            close(socket);
        return 0;
    }
    close(socket);
    return ntohs(address.sin_port);
}

class SessionConnectErrors : public ServerSessionTestBase {
protected:
    void SetUp() override {
        ServerSessionTestBase::SetUp();
        // SFTP runs the system's ssh, through the relay of its child processes; the bundle made for
        // it carries the program's error texts.
        const std::string bundle = UseBundleWithSSHAuxiliaries(QUARN_ASKPASS_RELAY);
        ASSERT_FALSE(bundle.empty());
        TestSupport::WriteWholeFile(bundle + "/resources/en.lproj/ErrorMessages.strings",
                                    TestSupport::ReadWholeFile(std::string(QUARN_SOURCE_DIR) +
                                                               "/resources/en.lproj/ErrorMessages.strings"));
        InstallChildProcessRelay();
        // Names of the tests' own: v6only.test has an IPv6 address and no other.
        const std::string hosts = TestSupport::MakeTemporaryFolder("connect-errors-hosts") + "/hosts";
        TestSupport::WriteWholeFile(hosts, "127.0.0.1 localhost\n::1 v6only.test\n");
        mHosts = std::make_unique<ScopedEnvironment>(
            std::initializer_list<std::pair<const char*, const char*>>{{"CARES_HOSTS", hosts.c_str()}});
    }
    void TearDown() override {
        ServerSessionTestBase::TearDown();
        mHosts.reset();
    }
    // The window of a case, nothing told yet; SFTP's logs in through ssh.
    TransferWindow* FreshWindow(int index, const IProtocol& protocol) {
        mInterface->calls.clear();
        mInterface->errors.clear();
        const bool ssh = &protocol == &IProtocol::SFTP;
        return NewWindow(index, SInt32(ssh ? LegacyAuthMethod::SSH : LegacyAuthMethod::None));
    }
    std::unique_ptr<ScopedEnvironment> mHosts;
};

TEST_F(SessionConnectErrors, EachFailureToConnectReadsAsItsCause) {
    const int port = RefusingPort();
    ASSERT_NE(port, 0);
    const std::string refused = std::to_string(port);
    const std::string longHost = std::string(180, 'h') + ".example.com";
    const std::string badUser = "SFTP connection to \"files.example.com\" could not be opened because the "
                                "user name holds a character that ssh does not accept.";
    const std::string badUserWhy =
        "A user name for SFTP cannot begin with \xE2\x80\x9C-\xE2\x80\x9D or hold a space, a control "
        "character or any of ' \" ` $ \\ ; & | < > ( ) { }. Check the user name, then try again.";
    const struct {
        const char* what;
        const IProtocol& protocol;
        std::string host;
        int port;
        std::string message;
        std::string explanation;
        std::string user; // anonymous FTP connects at once; ssh would ask for the password itself
    } cases[] = {
        {"a name that does not exist", IProtocol::FTP, "nosuch.invalid", 21,
         "An FTP connection to \"nosuch.invalid\" could not be opened because the server's name could not be "
         "found.",
         "Check the spelling of the name and the network connection, then try again.", ""},
        {"a name with IPv6 addresses only", IProtocol::FTP, "v6only.test", 21,
         "An FTP connection to \"v6only.test\" could not be opened because the server's name has no IPv4 "
         "address.",
         "Quarn connects over IPv4 only. Connect to an IPv4 address of the server, or to a name that has "
         "one.",
         ""},
        {"a port nothing listens on", IProtocol::FTP, "127.0.0.1", port,
         "An FTP connection to \"127.0.0.1\" could not be opened because the connection was refused.",
         "The server is not accepting connections on this port.", ""},
        // No route takes TCP to a multicast address: the system refuses before anything is sent.
        {"a network that cannot be reached", IProtocol::FTP, "224.0.0.1", 21,
         "An FTP connection to \"224.0.0.1\" could not be opened because the server's network cannot be "
         "reached.",
         "This computer has no route to the server's address. Check the address and the network connection.",
         ""},
        {"ssh refused", IProtocol::SFTP, "127.0.0.1", port,
         "SFTP connection to \"127.0.0.1\" could not be opened because ssh ended the connection.",
         "Its own message says why.\rServer responded: \"ssh: connect to host 127.0.0.1 port " + refused +
             ": Connection refused\r\n\"",
         "tester"},
        // Before ssh runs, and nothing cut: a user name it must not be given, and a user and host
        // that are too long for it together (each fits the window's own fields).
        {"a user name with a shell's characters", IProtocol::SFTP, "files.example.com", 22, badUser,
         badUserWhy, "a$(touch x)"},
        {"a user name like an option", IProtocol::SFTP, "files.example.com", 22, badUser, badUserWhy,
         "-oProxyCommand=x"},
        {"a user name with a space", IProtocol::SFTP, "files.example.com", 22, badUser, badUserWhy,
         "anne marie"},
        {"a user and host too long for ssh", IProtocol::SFTP, longHost, 22,
         "SFTP connection to \"" + longHost +
             "\" could not be opened because the user name and the server's name are too long.",
         "Joined by \xE2\x80\x9C@\xE2\x80\x9D, they can be at most 255 bytes long for ssh. Use a shorter "
         "user "
         "name or server name.",
         std::string(70, 'u')},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TransferWindow* w = FreshWindow(index++, c.protocol);
        const auto location = boost::make_shared<RemoteItemSpec>(
            c.protocol, c.host, c.port, c.user, boost::none, "", SecurityOptionsOptionalPtr());
        ASSERT_EQ(Command(CMD_REFRESH, w, location), noErr);
        ASSERT_TRUE(RunUntil([&] { return Kinds().size() >= 2; }, std::chrono::seconds(60)))
            << ::testing::PrintToString(Kinds());
        EXPECT_EQ(Kinds(), (std::vector<std::string>{"error", "connect"}));
        EXPECT_EQ(mInterface->calls.at(0).text.substr(0, c.message.size()), c.message);
        EXPECT_EQ(mInterface->calls.at(0).explanation, c.explanation);
        EXPECT_EQ(w->quarn_state, NOT_CONNECTED);
        EXPECT_EQ(w->connection.gftp, nullptr);
    }
}

// What does not fit the window's record is refused before anything connects, never cut: a cut user
// name would log in as another user, a cut server's name reach another server.
TEST_F(SessionConnectErrors, ALoginLongerThanTheWindowKeepsIsRefusedNotCut) {
    const struct {
        const char* what;
        const IProtocol& protocol;
        std::string host;
        std::string user;
        boost::optional<std::string> password;
    } cases[] = {
        {"a user name of 246 characters", IProtocol::SFTP, "files.example.com", std::string(246, 'u'),
         boost::none},
        {"a server's name of 200 bytes", IProtocol::FTP, std::string(188, 'h') + ".example.com", "anne",
         std::string("secret")},
        {"a password of 100 bytes", IProtocol::FTP, "files.example.com", "anne", std::string(100, 'p')},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TransferWindow* w = FreshWindow(index++, c.protocol);
        const auto location = boost::make_shared<RemoteItemSpec>(c.protocol, c.host, 0, c.user, c.password,
                                                                 "", SecurityOptionsOptionalPtr());
        // From a URL or a command, and from the connect sheet.
        EXPECT_EQ(Command(CMD_REFRESH, w, location), kLoginFieldsTooLong);
        bool connected = false;
        try {
            make_connect_continuation(
                w, [&](ItemAccessSpecConstPtr) { connected = true; },
                ConnectCancelHandler())(boost::make_shared<ItemAccessSpec>(location, SessionOptions()));
            ADD_FAILURE() << "the connect sheet's login was taken";
        } catch (...) {
            EXPECT_EQ(ErrorCodeFromCurrentException(), kLoginFieldsTooLong);
        }
        EXPECT_FALSE(connected);
        EXPECT_EQ(std::string(w->connection.hostname), "");
        EXPECT_EQ(std::string(w->connection.user), "");
        EXPECT_EQ(w->connection.gftp, nullptr);
    }
}

TEST_F(SessionConnectErrors, ALoginTooLongIsToldWithWhatFits) {
    const ErrorDescription told = LookUpErrorMessages("Mac OS error #" + std::to_string(kLoginFieldsTooLong));
    EXPECT_EQ(told.message, "the server's name, the user name or the password is too long");
    EXPECT_EQ(told.explanation.value_or(""),
              std::string("Quarn takes a server's name of up to 199 bytes, and a user name and a "
                          "password of up to 99 bytes each. Shorten the one that is longer, "
                          "then try again."));
}

// FTP with TLS to a server without TLS: it refuses AUTH TLS, and the window says so with its reply.
TEST_F(SessionConnectErrors, AServerWithoutTLSRefusingItIsTold) {
    const std::string root = TestSupport::MakeTemporaryFolder("connect-errors-plain");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* w = NewWindow(0, SInt32(LegacyAuthMethod::TLS));
    const SecurityOptionsOptionalPtr tls =
        boost::make_shared<SecurityOptions>(SecurityOptions::auth_TLS, SecurityOptions::prot_Private);
    ASSERT_EQ(Command(CMD_REFRESH, w,
                      boost::make_shared<RemoteItemSpec>(IProtocol::FTP, "127.0.0.1", server.Port(), "",
                                                         boost::none, "", tls)),
              noErr);
    ASSERT_TRUE(RunUntil([&] { return Kinds().size() >= 2; }, std::chrono::seconds(60)))
        << ::testing::PrintToString(Kinds());
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"error", "connect"}));
    EXPECT_EQ(
        mInterface->calls.at(0).text.substr(0, mInterface->calls.at(0).text.find('\r')),
        "An FTP with TLS/SSL connection to \"127.0.0.1\" could not be opened because the server refused to "
        "start TLS.");
    EXPECT_EQ(mInterface->calls.at(0).explanation,
              "It may not offer TLS. Connect with FTP instead, or have TLS set up on the server.\rServer "
              "responded: \"Please login with USER and PASS.\"");
}

// A server whose port takes no more connections (its one queued connection never accepted): the
// connection is never made, and once the stall time-out has passed on the tick count the window says
// that the server did not answer.
TEST_F(SessionConnectErrors, AConnectionNeverMadeIsToldAfterTheStallTimeOut) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int queued = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(queued, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    ScopedPreference<unsigned int> stall(StallTimeout, 5u);
    TestTicks ticks(20000);
    TransferWindow* w = NewWindow(0);
    ASSERT_EQ(Command(CMD_REFRESH, w,
                      boost::make_shared<RemoteItemSpec>(IProtocol::FTP, "127.0.0.1", ntohs(address.sin_port),
                                                         "", boost::none, "", SecurityOptionsOptionalPtr())),
              noErr);
    ASSERT_TRUE(RunUntil([&] {
        FTP* ftp = dynamic_cast<FTP*>(w->connection.gftp);
        return w->quarn_state == CONNECTING_CONTINUED && ftp && ftp->steps.open == FTP::OpenStep::WaitConnect;
    })) << quarn_state_name(w->quarn_state);
    ticks.Advance(5 * 60);
    PollTransferWindow(w);
    ASSERT_TRUE(RunUntil([&] { return Kinds().size() >= 2; })) << ::testing::PrintToString(Kinds());
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"error", "connect"}));
    EXPECT_EQ(mInterface->calls.at(0).text,
              "An FTP connection to \"127.0.0.1\" could not be opened because the server did not answer.");
    EXPECT_EQ(mInterface->calls.at(0).explanation,
              "Nothing answered at its address and port. Check them and the network, then try again.");
    EXPECT_EQ(w->quarn_state, NOT_CONNECTED);
    close(queued);
    close(listener);
}

} // namespace
