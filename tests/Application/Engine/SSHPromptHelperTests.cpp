#include "Application/Engine/SSHPromptHelper.h"

#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/FileDescriptor.h"
#include "Utilities/SSHPromptMessage.h"
#include "tests/Application/Engine/SSHPromptTestSupport.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::string_literals;

TEST(SSHPromptHelperTests, ARequestReachesTheHandlerAndItsAnswerComesBackOnTheConnection) {
    RecordingReceiver receiver([](const std::string&) { return "yes"; });
    EXPECT_EQ(receiver.Helper().PortName(), "com.ostrel.Quarn.SSHPrompt." + std::to_string(getpid()));
    Platform::FileDescriptor client = Connect(receiver.Helper().SocketPath());
    const std::string prompt = "Pass\0phrase \x80\xff:\n"s;
    SendAll(client.Get(), Request(prompt, 4242));
    ASSERT_TRUE(receiver.RunUntil([&] { return Readable(client.Get()); }));

    ASSERT_EQ(receiver.Received().size(), 1u);
    const ReceivedPrompt& received = receiver.Received()[0];
    EXPECT_EQ(received.prompt, prompt);
    EXPECT_EQ(received.sshPid, 4242);
    EXPECT_EQ(received.sender.SenderPid(), 5678);
    EXPECT_EQ(received.sender.ReplyPortName(), "com.ostrel.Quarn.SSHPrompt.1.5678.0x10");
    EXPECT_EQ(received.sender.PeerPid(), getpid());
    EXPECT_EQ(received.sender.PeerUid(), geteuid());
    EXPECT_EQ(Packet(client.Get()), "\0\0\0\0\0\0\0\3yes"s);
    EXPECT_EQ(Packet(client.Get()), "EOF");
}

TEST(SSHPromptHelperTests, EveryRequestEndsInExactlyOneReply) {
    RecordingReceiver receiver;
    Platform::FileDescriptor first = Connect(receiver.Helper().SocketPath());
    Platform::FileDescriptor second = Connect(receiver.Helper().SocketPath());
    SendAll(first.Get(), Request("first", 1));
    SendAll(second.Get(), Request("second", 2));
    ASSERT_TRUE(receiver.RunUntil([&] { return receiver.Received().size() == 2; }));
    EXPECT_FALSE(Readable(first.Get()));
    EXPECT_FALSE(Readable(second.Get()));

    // A copy answers for all of them; the second answer goes nowhere.
    MessageSender copy = receiver.Received()[1].sender;
    copy.Send("secret");
    receiver.Received()[1].sender.Send("another");
    EXPECT_TRUE(receiver.Received()[1].sender.Replied());
    EXPECT_EQ(Packet(second.Get()), SSHPromptReplyBytes("secret"));
    EXPECT_EQ(Packet(second.Get()), "EOF");

    // The last copy dropped unanswered answers with the empty text.
    EXPECT_FALSE(Readable(first.Get()));
    receiver.Received().clear();
    EXPECT_EQ(Packet(first.Get()), std::string(8, '\0'));
    EXPECT_EQ(Packet(first.Get()), "EOF");
}

TEST(SSHPromptHelperTests, AnAnswerForARelayThatHasGoneIsLost) {
    RecordingReceiver receiver;
    {
        Platform::FileDescriptor client = Connect(receiver.Helper().SocketPath());
        SendAll(client.Get(), Request("Password:", 1));
        ASSERT_TRUE(receiver.RunUntil([&] { return receiver.Received().size() == 1; }));
    }
    receiver.Received()[0].sender.Send("pw");
    EXPECT_TRUE(receiver.Received()[0].sender.Replied());
}

TEST(SSHPromptHelperTests, MalformedOrOversizedRequestsAreDroppedWithoutAReply) {
    const std::string valid = Request("Password:", 7);
    std::string otherKey = valid;
    otherKey.replace(otherKey.find("16SSHPromptMessage"), 18, "16SSHPromptMassage");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"truncated", valid.substr(0, valid.size() - 1)},
        {"followed by more bytes", valid + "x"},
        {"of another type key", otherKey},
        {"with a prompt over the cap", Request(std::string(kSSHPromptFieldLimit + 1, 'p'), 7)},
        {"larger than any request", std::string(kSSHPromptRequestLimit + 1, '\0')},
        {"empty", ""},
    };
    RecordingReceiver receiver;
    for (const auto& c : cases) {
        Platform::FileDescriptor client = Connect(receiver.Helper().SocketPath());
        SendAll(client.Get(), c.second);
        ASSERT_TRUE(receiver.RunUntil([&] { return Readable(client.Get()); })) << c.first;
        EXPECT_EQ(Packet(client.Get()), "EOF") << c.first;
    }
    EXPECT_TRUE(receiver.Received().empty());

    // A connection that closes before its request is forgotten; the receiver serves on.
    Connect(receiver.Helper().SocketPath());
    Platform::FileDescriptor client = Connect(receiver.Helper().SocketPath());
    SendAll(client.Get(), valid);
    ASSERT_TRUE(receiver.RunUntil([&] { return receiver.Received().size() == 1; }));
}

TEST(SSHPromptHelperTests, AnotherUsersRequestIsNotServed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to connect as another user";
    RecordingReceiver receiver([](const std::string&) { return "yes"; });
    // Let the other user reach the socket, which the private folders otherwise keep it from.
    const std::string path = receiver.Helper().SocketPath();
    std::vector<std::string> opened;
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        opened.push_back(path.substr(0, slash));
    std::vector<mode_t> modes;
    for (const std::string& folder : opened) {
        struct stat st;
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        modes.push_back(st.st_mode & 07777);
        chmod(folder.c_str(), st.st_mode | 0011);
    }
    chmod(path.c_str(), 0777);

    int result[2];
    ASSERT_EQ(pipe2(result, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        // What the other user's relay gets back: 'E' when the connection ends with no reply.
        char outcome = 'F';
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            Platform::FileDescriptor fd(socket(AF_UNIX, SOCK_SEQPACKET, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            const std::string request = Request("Password:", 1);
            char reply[64];
            // The receiver closes the connection unread: the send or the receive fails, or the
            // receive sees the end; no reply either way.
            if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
                outcome = 'C';
            else if (send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
                outcome = 'E';
            else
                outcome = recv(fd.Get(), reply, sizeof reply, 0) > 0 ? 'R' : 'E';
        }
        (void)!write(result[1], &outcome, 1);
        _exit(0);
    }
    close(result[1]);
    Platform::FileDescriptor outcomeFd(result[0]);
    char outcome = 0;
    const auto source =
        receiver.Loop().AddFileDescriptor(outcomeFd.Get(), Platform::RunLoop::Readable,
                                          [&](unsigned) { (void)!read(outcomeFd.Get(), &outcome, 1); });
    EXPECT_TRUE(receiver.RunUntil([&] { return outcome != 0; }));
    receiver.Loop().RemoveSource(source);
    waitpid(child, nullptr, 0);
    for (size_t i = 0; i < opened.size(); ++i)
        chmod(opened[i].c_str(), modes[i]);

    EXPECT_EQ(outcome, 'E') << "C: could not connect, R: got a reply, F: could not become the other user";
    EXPECT_TRUE(receiver.Received().empty());
}

// A folder of the test home whose path is at least length characters long.
std::string DeepFolder(size_t length) {
    std::string folder = TestSupport::MakeTemporaryFolder("deep");
    if (folder.size() < length) {
        folder += "/" + std::string(length - folder.size(), 'd');
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
    }
    return folder;
}

// A runtime folder or TMPDIR so deep that the socket's path in it would not fit a socket address:
// the receiver listens in the user's private folder in /tmp instead, where the relay, which finds
// the path alike, reaches it; a short TMPDIR keeps it there.
TEST(SSHPromptHelperTests, WhereTheSocketsPathWouldNotFitItLiesInAShorterPrivateFolder) {
    const std::string deep = DeepFolder(150);
    const std::string shortTemporary = TestSupport::MakeTemporaryFolder("tmp");
    const std::string own = "/tmp/quarn-" + std::to_string(geteuid());
    struct stat st;
    const bool ownWasThere = lstat(own.c_str(), &st) == 0;
    const struct {
        const char* label;
        const char* runtime;
        const char* temporary;
        std::string folder; // the socket's folder, or its start ("-" for the name of its own beside it)
    } cases[] = {
        {"no runtime folder, a deep TMPDIR", nullptr, deep.c_str(), own},
        {"a deep runtime folder", deep.c_str(), nullptr, own},
        // Short unless the test home itself lies too deep.
        {"no runtime folder, a short TMPDIR", nullptr, shortTemporary.c_str(),
         (shortTemporary + own.substr(4) + "/" + SSHPromptPortName(getpid())).size() <
                 sizeof(sockaddr_un::sun_path)
             ? shortTemporary + own.substr(4)
             : own},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ScopedEnvironment environment({{"XDG_RUNTIME_DIR", c.runtime}, {"TMPDIR", c.temporary}});
        RecordingReceiver receiver([](const std::string&) { return "yes"; });
        const std::string path = receiver.Helper().SocketPath();
        const std::string name = receiver.Helper().PortName();
        EXPECT_LT(path.size(), sizeof(sockaddr_un::sun_path)) << path;
        ASSERT_EQ(path.compare(0, c.folder.size(), c.folder), 0) << path;
        const std::string folder = path.substr(0, path.rfind('/'));
        EXPECT_TRUE(folder == c.folder ||
                    (folder.size() == c.folder.size() + 7 && folder[c.folder.size()] == '-'))
            << path;
        // In the shared folder in /tmp (or the one beside it where that name is taken), the name is
        // led by the key of the private folder it stands for (16 hexadecimal digits and "-").
        const std::string file = path.substr(folder.size() + 1);
        if (c.folder == own)
            EXPECT_TRUE(file.size() == name.size() + 17 && file[16] == '-' && file.substr(17) == name)
                << path;
        else
            EXPECT_EQ(file, name);
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0700u);

        EXPECT_EQ(SSHPromptPortPath(name), path);
        Platform::FileDescriptor client = Connect(SSHPromptPortPath(name));
        SendAll(client.Get(), Request("Password:", 1));
        ASSERT_TRUE(receiver.RunUntil([&] { return Readable(client.Get()); }));
        EXPECT_EQ(Packet(client.Get()), SSHPromptReplyBytes("yes"));
    }
    // The folder this test made in /tmp goes again; one that was there stays.
    if (!ownWasThere)
        rmdir(own.c_str());
}

} // namespace
