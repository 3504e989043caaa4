// Askpass Relay, the bundle's own program, run as ssh runs it: a child process with the prompt as
// its argument and QUARN_PID in its environment, answered by a receiver on the test's loop.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <boost/optional.hpp>
#include <gtest/gtest.h>

#include "Platform/FileDescriptor.h"
#include "Platform/LocalSockets.h"
#include "Platform/RunLoop.h"
#include "Utilities/SSHPromptMessage.h"
#include "tests/Application/Engine/SSHPromptTestSupport.h"

// Starts the relay program with chosen arguments and QUARN_PID, then checks its exit status,
// standard output and standard error together. The process id in QUARN_PID leads the relay to a
// socket, so passing the test's own id brings its request back to this process. Two kinds of
// receiver answer there: RecordingReceiver, which speaks the real protocol, and ScriptedReceiver,
// which sends raw packets. The receiver and the relay's end are both served by one loop, so a test
// must keep running that loop until the relay has ended before it reads any result.
extern char** environ;

namespace {

using namespace std::string_literals;

const char kUnknownError[] = "An unknown error has occurred.\n";

const std::string kHostKeyPrompt = "The authenticity of host '[127.0.0.1]:2222' can't be established.\n"
                                   "ED25519 key fingerprint is SHA256:abc.\n"
                                   "Are you sure you want to continue connecting (yes/no/[fingerprint])? ";

TEST(AskpassRelayTests, FailuresAreOneLineOnStandardErrorAndStatus255) {
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        // boost::none leaves the variable out altogether, which is a different case from an empty
        // text.
        boost::optional<std::string> quarnPid;
        std::string err;
    };
    const std::string ours = std::to_string(getpid());
    const std::string lexicalCast =
        "bad lexical cast: source type value could not be interpreted as target\n";
    // The texts built on the test's own id would reach the live receiver if they were read
    // leniently: taking leading digits would accept the one with "x", and skipping blanks the one
    // with a space. 2147483648 is one more than the largest 32-bit int, 2147483647. The parent's
    // id does parse, so that case fails later, at the port.
    const std::vector<Case> cases = {
        {"no argument", {}, ours, "No SSH prompt argument received.\n"},
        {"no QUARN_PID",
         {"Password:"},
         boost::none,
         "Assertion (env) failed in \"Application/SSHPromptMessage\", function \"pid_t (anonymous "
         "namespace)::GetGrandParent()\", line 22\n"},
        {"digits and a letter", {"Password:"}, ours + "x", lexicalCast},
        {"a leading space", {"Password:"}, " " + ours, lexicalCast},
        {"the empty text", {"Password:"}, ""s, lexicalCast},
        {"beyond int", {"Password:"}, "2147483648"s, lexicalCast},
        {"a process without a prompt port", {"Password:"}, std::to_string(getppid()), kUnknownError},
    };
    // It would answer "yes", so a relay that wrongly got through shows up in the status, the
    // output and the list of requests. One receiver serves all the cases, which lets the check
    // after the loop cover them together.
    RecordingReceiver receiver([](const std::string&) { return "yes"; });
    for (const Case& c : cases) {
        RelayProcess relay(receiver.Loop(), c.arguments, c.quarnPid);
        ASSERT_TRUE(receiver.RunUntil([&] { return relay.Ended(); })) << c.what;
        EXPECT_EQ(relay.Status(), 255) << c.what;
        EXPECT_EQ(relay.Out(), "") << c.what;
        EXPECT_EQ(relay.Err(), c.err) << c.what;
    }
    // Whatever a relay sent has been accepted by now; none got as far as a request.
    receiver.Loop().ProcessPendingEvents();
    EXPECT_TRUE(receiver.Received().empty());
}

TEST(AskpassRelayTests, TheAnswerIsPrintedAsItIsWithoutANewline) {
    // Each pair is the answer given and the output expected. The lone \xf6 is not valid UTF-8 and
    // must still come through unchanged, and the final newline belongs to the answer. The s suffix
    // keeps all nine bytes of "pass\0word"; a plain literal would be cut to "pass" before it was
    // ever sent.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"yes", "yes"},          {"no", "no"}, {"", ""}, {"pa\xc3\x9f w\xf6rd\n", "pa\xc3\x9f w\xf6rd\n"},
        {"pass\0word"s, "pass"}, // printed as a C string: the NUL ends it
    };
    for (const auto& c : cases) {
        // A new receiver for each case, so that exactly one request is expected below.
        RecordingReceiver receiver([&](const std::string&) { return c.first; });
        RelayProcess relay(receiver.Loop(), {kHostKeyPrompt, "ignored"}, std::to_string(getpid()));
        ASSERT_TRUE(receiver.RunUntil([&] { return relay.Ended(); }));
        EXPECT_EQ(relay.Status(), 0);
        EXPECT_EQ(relay.Out(), c.second);
        EXPECT_EQ(relay.Err(), "");

        ASSERT_EQ(receiver.Received().size(), 1u);
        const ReceivedPrompt& received = receiver.Received()[0];
        EXPECT_EQ(received.prompt, kHostKeyPrompt);
        EXPECT_EQ(received.sshPid, getpid()); // the relay's parent: here the test, ssh in use
        EXPECT_EQ(received.sender.PeerPid(), relay.Pid());
        EXPECT_EQ(received.sender.SenderPid(), relay.Pid());
        // For a port name P and a relay with id 4321, the reply port must begin with "P.4321.0x".
        // What follows differs from run to run, so only the prefix is compared.
        const std::string prefix = receiver.Helper().PortName() + "." + std::to_string(relay.Pid()) + ".0x";
        EXPECT_EQ(received.sender.ReplyPortName().compare(0, prefix.size(), prefix), 0)
            << received.sender.ReplyPortName();
    }
}

TEST(AskpassRelayTests, TwoRelaysAskingAtOnceEachGetTheirOwnAnswer) {
    // Without an answering function the requests stay pending until the test calls Send on them.
    RecordingReceiver receiver;
    RelayProcess first(receiver.Loop(), {"first?"}, std::to_string(getpid()));
    RelayProcess second(receiver.Loop(), {"second?"}, std::to_string(getpid()));
    // Both requests must be held before either is answered, or the relays would not be waiting at
    // the same time. Which one came first is not fixed, so the answers are built from each prompt
    // and not from its position.
    ASSERT_TRUE(receiver.RunUntil([&] { return receiver.Received().size() == 2; }));
    // Answered in the other order than they came, each with its own prompt in the answer.
    for (auto it = receiver.Received().rbegin(); it != receiver.Received().rend(); ++it)
        it->sender.Send("answer to " + it->prompt);
    ASSERT_TRUE(receiver.RunUntil([&] { return first.Ended() && second.Ended(); }));
    EXPECT_EQ(first.Status(), 0);
    EXPECT_EQ(second.Status(), 0);
    EXPECT_EQ(first.Out(), "answer to first?");
    EXPECT_EQ(second.Out(), "answer to second?");
}

// A receiver of the test's own on the main program's socket, for replies the real one never sends:
// each connection gets the packets given, then is closed.
class ScriptedReceiver {
public:
    // Failures here are recorded with ADD_FAILURE because the fatal ASSERT macros cannot be used
    // in a constructor. The loop is kept by reference and must outlive this object.
    ScriptedReceiver(Platform::RunLoop& loop, std::vector<std::string> packets)
        : mLoop(loop), mPackets(std::move(packets)) {
        const std::string path = SSHPromptPortPath(SSHPromptPortName(getpid()));
        sockaddr_un address{};
        // Never a shortened path, which would name a socket elsewhere.
        if (!Platform::LocalSocketAddress(path, &address))
            ADD_FAILURE() << "the socket path does not fit a socket address: " << path;
        // SOCK_SEQPACKET keeps each send a separate message, so a bad packet cannot run into the
        // good one after it.
        mListener.Reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        // bind fails when the path already exists, and closing a listener does not remove its
        // file, so one left by an earlier receiver has to go first.
        unlink(path.c_str());
        if (bind(mListener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(mListener.Get(), 4) != 0)
            ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
        mSource = mLoop.AddFileDescriptor(mListener.Get(), Platform::RunLoop::Readable, [this](unsigned) {
            // The accepted socket is blocking, unlike the listener, so recv waits for the relay's
            // request. It is closed when the callback returns, which is how the relay learns that
            // no more packets will come.
            Platform::FileDescriptor connection(accept4(mListener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            char request[256];
            (void)recv(connection.Get(), request, sizeof request, 0);
            // The relay may have ended after an earlier packet; MSG_NOSIGNAL turns that into a
            // failed send where SIGPIPE would otherwise end the test process.
            for (const std::string& packet : mPackets)
                (void)send(connection.Get(), packet.data(), packet.size(), MSG_NOSIGNAL);
        });
    }
    // The callback uses this and mListener, so it is taken off the loop before the members are
    // destroyed.
    ~ScriptedReceiver() { mLoop.RemoveSource(mSource); }

private:
    Platform::RunLoop& mLoop;
    std::vector<std::string> mPackets;
    Platform::FileDescriptor mListener;
    Platform::RunLoop::SourceID mSource = 0;
};

TEST(AskpassRelayTests, AReplyThatDoesNotReadIsPassedOverAndAClosedConnectionEndsTheWait) {
    struct Case {
        const char* what;
        std::vector<std::string> packets;
        int status;
        std::string out;
        std::string err;
    };
    // An unreadable packet alone must not end the wait: the first three cases fail only once the
    // connection closes, while the last still gets its "yes" from the second packet. The oversized
    // reply is one byte past the limit. The s suffix keeps the leading NULs, without which that
    // packet would be empty.
    const std::vector<Case> cases = {
        {"no reply", {}, 255, "", kUnknownError},
        {"a reply that does not read", {"garbage"}, 255, "", kUnknownError},
        {"a reply over the cap",
         {SSHPromptReplyBytes(std::string(kSSHPromptFieldLimit + 1, 'a'))},
         255,
         "",
         kUnknownError},
        {"a bad reply, then a good one",
         {"\0\0\0\0\0\0\0\x09yes"s, SSHPromptReplyBytes("yes")},
         0,
         "yes",
         ""},
    };
    for (const Case& c : cases) {
        // Declared before the receiver and the relay, so it is destroyed after both.
        Platform::RunLoop loop;
        ScriptedReceiver receiver(loop, c.packets);
        RelayProcess relay(loop, {"Password:"}, std::to_string(getpid()));
        // The time limit turns a relay that waits forever into a failure of the named case.
        ASSERT_TRUE(loop.RunUntil([&] { return relay.Ended(); }, std::chrono::seconds(10))) << c.what;
        EXPECT_EQ(relay.Status(), c.status) << c.what;
        EXPECT_EQ(relay.Out(), c.out) << c.what;
        EXPECT_EQ(relay.Err(), c.err) << c.what;
    }
}

} // namespace
