// The end of a window's ssh, as the child-signal relay reports it: while the window connects, the
// connection fails with the SFTP engine's "ssh has gone"; once connected, the window finds its
// connection lost on its next poll; a child of no window changes nothing.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/ChildProcessRelay.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Protocols/GFTP.h"
#include "Protocols/sftpobj.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Protocols/TestProtocolObject.h"
#include "tests/support/TestSupport.h"

namespace {

// A port that takes connections and never says a word: ssh waits there for the server's banner.
class SilentPort {
public:
    SilentPort() {
        mSocket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (mSocket < 0 || bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(mSocket, 4) != 0 ||
            getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        mPort = ntohs(address.sin_port);
    }
    ~SilentPort() {
        if (mSocket >= 0)
            close(mSocket);
    }
    UInt16 Port() const { return mPort; }

private:
    int mSocket = -1;
    UInt16 mPort = 0;
};

class ChildProcessRelay : public ServerSessionTestBase {};

TEST_F(ChildProcessRelay, SSHEndingWhileConnectingFailsTheConnection) {
    const Server server(Kind::SFTP, TestSupport::MakeTemporaryFolder("relay-connecting"));
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    UseSSHOf(server);
    const SilentPort silent;
    ASSERT_NE(silent.Port(), 0);
    TransferWindow* w = NewWindow(130, server.AuthCode());
    const RemoteItemSpecPtr location =
        boost::make_shared<RemoteItemSpec>(IProtocol::SFTP, "127.0.0.1", silent.Port(), server.User(),
                                           boost::none, "", SecurityOptionsOptionalPtr());
    ASSERT_EQ(Command(CMD_REFRESH, w, location), noErr);
    const auto connecting = [w] {
        return w->quarn_state == CONNECTING || w->quarn_state == CONNECTING_CONTINUED;
    };
    ASSERT_TRUE(RunUntil([&] {
        return connecting() && w->connection.gftp && w->connection.gftp->ftp_child_pid() > 0;
    })) << quarn_state_name(w->quarn_state);
    ASSERT_EQ(kill(w->connection.gftp->ftp_child_pid(), SIGKILL), 0);
    ASSERT_TRUE(RunUntil([&] { return !connecting(); })) << quarn_state_name(w->quarn_state);
    ASSERT_TRUE(RunUntil([this] { return !mInterface->calls.empty(); }));
    ASSERT_FALSE(mInterface->errors.empty()) << ::testing::PrintToString(Kinds());
    EXPECT_EQ(mInterface->errors[0], SFTP_CONNECTION_LOST_ERR);
}

TEST_F(ChildProcessRelay, SSHEndingOnAnIdleWindowLosesItsConnectionQuietly) {
    const Server server(Kind::SFTP, TestSupport::MakeTemporaryFolder("relay-idle"));
    if (!server.Skip().empty())
        GTEST_SKIP() << server.Skip();
    UseSSHOf(server);
    TransferWindow* w = NewWindow(131, server.AuthCode());
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
    // A child of no window, and one that is not a process at all, change nothing.
    child_died(getpid());
    child_died(0);
    EXPECT_EQ(w->quarn_state, IDLE);
    ASSERT_NE(w->connection.gftp, nullptr);
    ASSERT_EQ(kill(w->connection.gftp->ftp_child_pid(), SIGKILL), 0);
    ASSERT_TRUE(RunUntil([w] { return w->quarn_state == IDLE_DISC; })) << quarn_state_name(w->quarn_state);
    EXPECT_EQ(w->connection.gftp, nullptr);
    EXPECT_TRUE(mInterface->errors.empty());
}

// Which of the two reports the end first, the relay or ssh's closed output, is a race; here the
// relay's own steps, with a connection whose child is a given process id.
class ChildOfScripted : public TestEngine {
public:
    explicit ChildOfScripted(int pid) { child_pid = pid; }
    DomainError ftp_close() override {
        ++closes;
        return kNoError;
    }
    int closes = 0;
};

class ChildProcessRelayScripted : public SessionTestBase {};

TEST_F(ChildProcessRelayScripted, TheWindowOfTheChildIsToldAndNoOther) {
    TransferWindow* connecting = NewWindow(132);
    TransferWindow* idle = NewWindow(133);
    TransferWindow* other = NewWindow(134);
    auto* connectingObject = new ChildOfScripted(4001);
    auto* idleObject = new ChildOfScripted(4002);
    auto* otherObject = new ChildOfScripted(4003);
    connecting->connection.gftp = connectingObject;
    idle->connection.gftp = idleObject;
    other->connection.gftp = otherObject;
    connecting->quarn_state = CONNECTING_CONTINUED;
    idle->quarn_state = IDLE;
    other->quarn_state = IDLE;

    child_died(4001);
    EXPECT_EQ(connecting->quarn_state, CONNECTING_FAILED);
    EXPECT_EQ(connecting->last_error, SFTP_CONNECTION_LOST_ERR);
    EXPECT_EQ(connectingObject->closes, 0);

    child_died(4002);
    EXPECT_EQ(idleObject->closes, 1);
    EXPECT_EQ(idle->quarn_state, IDLE);

    // No window's child: nothing changes.
    child_died(4999);
    child_died(-1);
    EXPECT_EQ(otherObject->closes, 0);
    EXPECT_EQ(other->quarn_state, IDLE);
}

} // namespace
