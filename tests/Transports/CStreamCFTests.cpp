// The TCP stream against loopback peers that the tests start: connect, listen and accept, read,
// write and close, interrupt, look-ups.
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/MacTypes.h"
#include "Platform/StreamErrorDomains.h"
#include "Transports/CFStream.h"
#include "Utilities/ErrorDescription.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Transports/AllocationCounter.h"
#include "tests/Transports/StreamTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace StreamTest;

namespace {

const DomainError kNoAddress{kCFStreamErrorDomainNetDB, kNetDBNoAddress};

// Answers the name look-ups of the asynchronous resolver from a hosts file of the test's own.
class ScopedHostsFile {
public:
    explicit ScopedHostsFile(const std::string& contents)
        : mPath(Written(contents)), mEnvironment{{"CARES_HOSTS", mPath.c_str()}} {}

    static std::string Written(const std::string& contents) {
        const std::string path = TestSupport::MakeTemporaryFolder("hosts") + "/hosts";
        TestSupport::WriteWholeFile(path, contents);
        return path;
    }

private:
    std::string mPath;
    ScopedEnvironment mEnvironment;
};

bool WaitConnected(CStreamCF& stream) {
    return RunUntil([&] { return stream.Connected() || stream.Disconnected(); }) && stream.Connected();
}

// A stream connected to a peer socket of the test's own.
struct ConnectedStream {
    explicit ConnectedStream(bool writeOnly = false) : stream(MakeStream(owner)) {
        EXPECT_EQ(ConnectTo(*stream, "127.0.0.1", listener.Port(), writeOnly), kNoError);
        peer = listener.AcceptOnLoop();
        connected = peer >= 0 && WaitConnected(*stream);
    }
    ~ConnectedStream() {
        if (peer >= 0)
            close(peer);
    }
    Listener listener;
    Owner owner;
    StreamPtr<> stream;
    int peer = -1;
    bool connected = false;
};

} // namespace

TEST(CStreamCF, InitialStateAndReleaseOfAnIdleStream) {
    Owner owner;
    auto stream = MakeStream(owner);
    EXPECT_EQ(stream->Result(), kNoError);
    EXPECT_TRUE(stream->Disconnected());
    EXPECT_EQ(stream->Release(), kNoError);
    char byte = 0;
    EXPECT_EQ(stream->Write(&byte, 1, false), DomainError::MacOS(paramErr));
    EXPECT_EQ(stream->Disconnect(), DomainError::MacOS(paramErr));
    EXPECT_EQ(stream->EnableSSL(), DomainError::MacOS(paramErr));
    EXPECT_EQ(owner.ready, 0);
}

TEST(CStreamCF, AWriteBeforeTheConnectionExistsFailsWithoutHarm) {
    Owner owner;
    auto stream = MakeStream(owner);
    ASSERT_EQ(ConnectTo(*stream, "127.0.0.1", ClosedPort()), kNoError);
    // Still resolving: there is no stream pair to hand the bytes to.
    EXPECT_FALSE(stream->CanWrite());
    const char byte = 'x';
    EXPECT_EQ(stream->Write(&byte, 1, false), DomainError::MacOS(kLogicErrorCode));
    ASSERT_TRUE(RunUntil([&] { return stream->Disconnected(); }));
    EXPECT_EQ(stream->Result(), DomainError::POSIX(ECONNREFUSED));
}

TEST(CStreamCF, EchoesTenMegabytesByteForByte) {
    ThreadPeer echo([](int socket) {
        uint8_t chunk[65536];
        for (;;) {
            const ssize_t got = recv(socket, chunk, sizeof chunk, 0);
            if (got <= 0 || !SendAll(socket, chunk, size_t(got)))
                break;
        }
    });
    Owner owner;
    auto stream = MakeStream(owner);
    ASSERT_EQ(ConnectTo(*stream, "127.0.0.1", echo.Port()), kNoError);
    ASSERT_TRUE(WaitConnected(*stream));
    EXPECT_EQ(stream->RemoteAddr(), uint32_t(INADDR_LOOPBACK));
    EXPECT_EQ(stream->RemotePort(), echo.Port());
    EXPECT_NE(stream->LocalPort(), 0);

    const std::vector<uint8_t> sent = Pattern(10 * 1024 * 1024);
    std::vector<uint8_t> received;
    ASSERT_TRUE(WriteAndReadBack(*stream, sent, 100000, received));
    EXPECT_EQ(stream->Result(), kNoError);
    EXPECT_TRUE(received == sent);
}

TEST(CStreamCF, DisconnectAfterALargeWriteDeliversEveryByteThenTheEnd) {
    std::vector<uint8_t> peerReceived;
    ThreadPeer sink([&](int socket) {
        peerReceived = ReadAll(socket); // up to our FIN
        const char bye[] = "bye";
        SendAll(socket, reinterpret_cast<const uint8_t*>(bye), 3);
    });
    Owner owner;
    auto stream = MakeStream(owner);
    ASSERT_EQ(ConnectTo(*stream, "127.0.0.1", sink.Port()), kNoError);
    ASSERT_TRUE(WaitConnected(*stream));

    const std::vector<uint8_t> sent = Pattern(4 * 1024 * 1024);
    ASSERT_EQ(stream->Write(sent.data(), long(sent.size()), false), kNoError);
    ASSERT_EQ(stream->Disconnect(), kNoError);
    EXPECT_EQ(stream->Disconnect(), kNoError); // one close only

    std::vector<uint8_t> received;
    ASSERT_TRUE(RunUntil([&] {
        ReadAvailable(*stream, received);
        return sink.Finished() && stream->Disconnected() && received.size() == 3;
    }));
    EXPECT_TRUE(peerReceived == sent);
    EXPECT_EQ(std::string(received.begin(), received.end()), "bye");
    EXPECT_EQ(stream->Result(), kNoError);
    char more = 'x';
    EXPECT_EQ(stream->Write(&more, 1, false), DomainError::MacOS(paramErr)); // after the close
    long length = 10;
    char buffer[10];
    EXPECT_EQ(stream->Read(buffer, &length), kNoError);
    EXPECT_EQ(length, 0);
}

TEST(CStreamCF, RefusedPortGivesConnectionRefusedAndOneReadyCallback) {
    Owner owner;
    auto stream = MakeStream(owner);
    ASSERT_EQ(ConnectTo(*stream, "127.0.0.1", ClosedPort()), kNoError);
    ASSERT_TRUE(RunUntil([&] { return stream->Disconnected(); }));
    Settle();
    EXPECT_EQ(stream->Result(), DomainError::POSIX(ECONNREFUSED));
    EXPECT_EQ(owner.ready, 1);
    const int waiting = owner.waiting;
    EXPECT_FALSE(stream->Connected());
    EXPECT_FALSE(stream->Connected());
    EXPECT_EQ(owner.waiting, waiting + 2);

    // A stored error ends DiscardInput after one read.
    EXPECT_EQ(stream->DiscardInput(), DomainError::POSIX(ECONNREFUSED));
}

TEST(CStreamCF, ANameWithOnlyIPv6AddressesFailsWithTheNetDBError) {
    ScopedHostsFile hosts("127.0.0.1 localhost\n::1 v6only.test\n");
    Owner owner;
    auto stream = MakeStream(owner);
    ASSERT_EQ(ConnectTo(*stream, "v6only.test", 21), kNoError);
    ASSERT_TRUE(RunUntil([&] { return stream->Disconnected(); }));
    Settle();
    EXPECT_EQ(stream->Result(), kNoAddress);
    EXPECT_EQ(owner.ready, 1);

    // The asynchronous look-up on its own says the same.
    ASSERT_EQ(stream->ResolveStart("v6only.test"), kNoError);
    uint32_t address = 1;
    EXPECT_TRUE(stream->ResolveResult(&address).IsPending());
    ASSERT_TRUE(RunUntil([&] { return !stream->ResolveResult(&address).IsPending(); }));
    EXPECT_EQ(stream->ResolveResult(&address), kNoAddress);
}

// A name under .invalid is not found, at once and without the name servers, whichever way it is
// looked up: connecting, asynchronously, and before the call returns.
TEST(CStreamCF, ANameUnderInvalidIsNotFound) {
    const DomainError notFound{kCFStreamErrorDomainNetDB, kNetDBHostNotFound};
    ScopedHostsFile hosts("127.0.0.1 localhost\n");
    Owner owner;
    auto stream = MakeStream(owner);
    ASSERT_EQ(ConnectTo(*stream, "nosuch.invalid", 21), kNoError);
    ASSERT_TRUE(RunUntil([&] { return stream->Disconnected(); }));
    EXPECT_EQ(stream->Result(), notFound);
    EXPECT_EQ(owner.ready, 1);

    ASSERT_EQ(stream->ResolveStart("Deeper.Name.INVALID."), kNoError);
    uint32_t address = 1;
    EXPECT_TRUE(stream->ResolveResult(&address).IsPending());
    ASSERT_TRUE(RunUntil([&] { return !stream->ResolveResult(&address).IsPending(); }));
    EXPECT_EQ(stream->ResolveResult(&address), notFound);

    unsigned long blocking = 1;
    EXPECT_EQ(stream->Resolve("nosuch.invalid", &blocking), notFound);
    EXPECT_EQ(blocking, 1u);
}

TEST(CStreamCF, AsynchronousLookUpsAnswerOnTheNextPoll) {
    ScopedHostsFile hosts("127.0.0.1 localhost\n127.0.0.3 multi.test\n127.0.0.4 multi.test\n");
    Owner owner;
    auto stream = MakeStream(owner);

    ASSERT_EQ(stream->ResolveStart("multi.test"), kNoError);
    uint32_t address = 0;
    EXPECT_TRUE(stream->ResolveResult(&address).IsPending());
    EXPECT_EQ(owner.waiting, 1);
    ASSERT_TRUE(RunUntil([&] { return owner.ready == 1; }));
    EXPECT_EQ(stream->ResolveResult(&address), kNoError);
    EXPECT_EQ(address, 0x7F000003u); // the first address only

    ASSERT_EQ(stream->CanonicalNameStart(0x7F000001u), kNoError);
    std::string name;
    EXPECT_TRUE(stream->CanonicalNameResult(&name).IsPending());
    ASSERT_TRUE(RunUntil([&] { return owner.ready == 2; }));
    EXPECT_EQ(stream->CanonicalNameResult(&name), kNoError);
    EXPECT_EQ(name, "localhost");

    // Dispose while a look-up runs: no callback afterwards.
    {
        Owner quiet;
        auto other = MakeStream(quiet);
        ASSERT_EQ(other->ResolveStart("multi.test"), kNoError);
        other.reset();
        Settle();
        EXPECT_EQ(quiet.ready, 0);
    }

    // The synchronous look-ups ask the system's resolver.
    unsigned long found = 0;
    EXPECT_EQ(stream->Resolve("127.0.0.1", &found), kNoError);
    EXPECT_EQ(found, 0x7F000001ul);
    char canonical[256] = "";
    EXPECT_EQ(stream->CanonicalName(0x7F000001u, canonical), kNoError);
    EXPECT_STRNE(canonical, "");
}

// An address written out is answered without the name servers (asked, a lost datagram held the
// answer back for five seconds), still on the next poll.
TEST(CStreamCF, AWrittenOutAddressIsAnsweredWithoutANameServer) {
    // The process's sockets: its other descriptors come and go with other threads' work (the trace
    // files an earlier test's errors are written to, say).
    const auto descriptors = [] {
        int count = 0;
        if (DIR* folder = opendir("/proc/self/fd")) {
            while (const dirent* entry = readdir(folder)) {
                char target[64] = "";
                const std::string path = std::string("/proc/self/fd/") + entry->d_name;
                if (readlink(path.c_str(), target, sizeof target - 1) > 0 &&
                    std::strncmp(target, "socket:", 7) == 0)
                    ++count;
            }
            closedir(folder);
        }
        return count;
    };
    Owner owner;
    auto stream = MakeStream(owner);
    Settle(); // the run loop's own descriptors exist before counting
    const int before = descriptors();
    ASSERT_EQ(stream->ResolveStart("127.0.0.2"), kNoError);
    EXPECT_EQ(descriptors(), before); // no socket to a name server
    uint32_t address = 0;
    EXPECT_TRUE(stream->ResolveResult(&address).IsPending());
    ASSERT_TRUE(RunUntil([&] { return owner.ready == 1; }));
    EXPECT_EQ(stream->ResolveResult(&address), kNoError);
    EXPECT_EQ(address, 0x7F000002u);
    // An IPv6 address written out has no IPv4 address.
    ASSERT_EQ(stream->ResolveStart("::1"), kNoError);
    ASSERT_TRUE(RunUntil([&] { return owner.ready == 2; }));
    EXPECT_EQ(stream->ResolveResult(&address), kNoAddress);
}

TEST(CStreamCF, ListeningOnPortZeroReportsThePortAndTakesOneConnection) {
    Owner owner;
    auto stream = MakeStream(owner);
    ASSERT_EQ(stream->Connect("", 0, CStream::ConnectOptions().Listening()), kNoError);
    const uint16_t port = stream->LocalPort();
    EXPECT_NE(port, 0);
    EXPECT_EQ(stream->LocalAddr(), 0u);
    EXPECT_FALSE(stream->Disconnected());

    const int client = ConnectClient(port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(WaitConnected(*stream));
    sockaddr_in own{};
    socklen_t length = sizeof own;
    getsockname(client, reinterpret_cast<sockaddr*>(&own), &length);
    EXPECT_EQ(stream->RemotePort(), ntohs(own.sin_port));
    EXPECT_EQ(stream->LocalPort(), port);

    // The listening socket is gone: a second connection is refused.
    EXPECT_EQ(ConnectClient(port), -1);
    EXPECT_EQ(errno, ECONNREFUSED);

    // Bytes flow on the accepted connection.
    const uint8_t hello[] = {'h', 'i'};
    ASSERT_EQ(stream->Write(hello, 2, false), kNoError);
    EXPECT_EQ(ReceiveOnLoop(client, 2), std::vector<uint8_t>(hello, hello + 2));
    uint8_t got[2] = {};

    // Connect on a connected stream releases the old connection first.
    ASSERT_EQ(stream->Connect("", 0, CStream::ConnectOptions().Listening()), kNoError);
    EXPECT_EQ(recv(client, got, 1, 0), 0);
    close(client);
}

// The window scale that the other end of a connection offered in its handshake, as this end
// (the socket given) took it.
unsigned OfferedWindowScale(int socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    EXPECT_EQ(getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length), 0);
    return info.tcpi_snd_wscale;
}

// Socket buffers sized before the handshake would switch off the kernel's autotuning and offer no
// window scaling, which bounds a connection to 64 KiB in flight. The stream, connecting or
// listening, offers the scale of a socket nobody has tuned.
TEST(CStreamCF, TheHandshakeOffersTheWindowScaleOfAnUntunedSocket) {
    Listener plain;
    const int plainClient = ConnectClient(plain.Port());
    ASSERT_GE(plainClient, 0);
    const int plainPeer = plain.Accept();
    ASSERT_GE(plainPeer, 0);
    const unsigned untuned = OfferedWindowScale(plainPeer); // the plain client's SYN
    EXPECT_EQ(OfferedWindowScale(plainClient), untuned);    // the plain listener's SYN-ACK
    close(plainPeer);
    close(plainClient);

    {
        SCOPED_TRACE("connecting");
        ConnectedStream c;
        ASSERT_TRUE(c.connected);
        EXPECT_EQ(OfferedWindowScale(c.peer), untuned);
    }
    {
        SCOPED_TRACE("listening");
        Owner owner;
        auto stream = MakeStream(owner);
        ASSERT_EQ(stream->Connect("", 0, CStream::ConnectOptions().Listening()), kNoError);
        const int client = ConnectClient(stream->LocalPort());
        ASSERT_GE(client, 0);
        ASSERT_TRUE(WaitConnected(*stream));
        EXPECT_EQ(OfferedWindowScale(client), untuned);
        close(client);
    }
}

// The socket of a stream.
class SocketStream : public CStreamCF {
public:
    int Socket() const { return mSocket; }
};

// Whether a TCP option of the socket reads back set.
bool TCPOption(int socket, int option) {
    int on = 0;
    socklen_t length = sizeof on;
    EXPECT_EQ(getsockopt(socket, IPPROTO_TCP, option, &on, &length), 0);
    return on != 0;
}

bool NoDelay(int socket) {
    return TCPOption(socket, TCP_NODELAY);
}

// Commands sent back to back go at once: a connection the stream makes, and one it accepts, sends
// without waiting for acknowledgements (no Nagle). A plain upload's data connection keeps Nagle,
// so that the tail of each block joins the next block's segments (its end sends the last one at
// once); one under TLS does not, so that its close alert never waits. A plain download's data
// connection writes nothing and is left as it is.
TEST(CStreamCF, ConnectionsMadeAndAcceptedSendWithoutWaitingForAcknowledgements) {
    const struct {
        const char* name;
        CStream::ConnectOptions options;
        bool noDelay;
    } cases[] = {
        {"commands", CStream::ConnectOptions(), true},
        {"a plain download, which writes nothing", CStream::ConnectOptions().ReadOnly(true), false},
        {"a download under TLS", CStream::ConnectOptions().ReadOnly(true).TLS(true), true},
        {"a plain upload", CStream::ConnectOptions().WriteOnly(true), false},
        {"an upload under TLS", CStream::ConnectOptions().WriteOnly(true).TLS(true), true},
    };
    Owner owner;
    for (const auto& c : cases) {
        {
            SCOPED_TRACE(std::string("connecting: ") + c.name);
            Listener listener;
            auto stream = MakeStream<SocketStream>(owner);
            ASSERT_EQ(stream->Connect("127.0.0.1", listener.Port(), c.options), kNoError);
            const int peer = listener.AcceptOnLoop();
            ASSERT_GE(peer, 0);
            ASSERT_TRUE(RunUntil([&] { return stream->Socket() > 0; }));
            EXPECT_EQ(NoDelay(stream->Socket()), c.noDelay);
            EXPECT_FALSE(NoDelay(peer));
            close(peer);
        }
        {
            SCOPED_TRACE(std::string("listening: ") + c.name);
            auto stream = MakeStream<SocketStream>(owner);
            CStream::ConnectOptions options = c.options;
            ASSERT_EQ(stream->Connect("", 0, options.Listening()), kNoError);
            const int client = ConnectClient(stream->LocalPort());
            ASSERT_GE(client, 0);
            ASSERT_TRUE(RunUntil([&] { return stream->Socket() > 0; }));
            EXPECT_EQ(NoDelay(stream->Socket()), c.noDelay);
            close(client);
        }
    }
}

// A connection both read and written (commands and their replies) acknowledges what comes at once
// whenever it has read a reply, however interactive the exchange has become: after each of many
// command and reply rounds, each command written as soon as the last reply was read (which makes
// the kernel go back to delayed acknowledgements), the option reads back set.
TEST(CStreamCF, TheControlConnectionAcknowledgesEachReplyAtOnce) {
    Owner owner;
    Listener listener;
    auto stream = MakeStream<SocketStream>(owner);
    ASSERT_EQ(stream->Connect("127.0.0.1", listener.Port(), CStream::ConnectOptions()), kNoError);
    const int peer = listener.AcceptOnLoop();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(RunUntil([&] { return stream->Connected(); }));
    const std::string reply = "213 20261225000000\r\n", command = "SIZE f\r\n";
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(SendAll(peer, reinterpret_cast<const uint8_t*>(reply.data()), reply.size()));
        std::vector<uint8_t> received;
        ASSERT_TRUE(RunUntil([&] {
            EXPECT_EQ(ReadAvailable(*stream, received), kNoError);
            return received.size() == reply.size();
        }));
        EXPECT_TRUE(TCPOption(stream->Socket(), TCP_QUICKACK));
        ASSERT_EQ(stream->Write(command.data(), long(command.size()), false), kNoError);
        ASSERT_EQ(ReceiveOnLoop(peer, command.size()).size(), command.size());
    }
    close(peer);
}

// Records the lengths that DiscardInput's reads return.
class RecordingStream : public CStreamCF {
public:
    DomainError Read(void* buffer, long* length) override {
        const DomainError result = CStreamCF::Read(buffer, length);
        reads.push_back(*length);
        return result;
    }
    std::vector<long> reads;
};

TEST(CStreamCF, DiscardInputReadsBlocksOf2048UntilAReadGivesNothing) {
    ThreadPeer sender([](int socket) {
        const std::vector<uint8_t> bytes = Pattern(5000);
        SendAll(socket, bytes.data(), bytes.size());
    });
    Owner owner;
    auto stream = MakeStream<RecordingStream>(owner);
    ASSERT_EQ(ConnectTo(*stream, "127.0.0.1", sender.Port()), kNoError);
    // The peer closes after its bytes, so at the end every byte is buffered.
    ASSERT_TRUE(RunUntil([&] { return stream->Disconnected(); }));
    const int waiting = owner.waiting;
    EXPECT_EQ(stream->DiscardInput(), kNoError);
    EXPECT_EQ(stream->reads, (std::vector<long>{2048, 2048, 904, 0}));
    EXPECT_EQ(owner.waiting, waiting + 1); // the empty read
}

TEST(CStreamCF, InterruptSendsTheTelnetSequenceWithTheDataMarkUrgent) {
    ConnectedStream c;
    ASSERT_TRUE(c.connected);

    ASSERT_EQ(c.stream->Interrupt(), kNoError);
    pollfd urgent{c.peer, POLLPRI, 0};
    ASSERT_EQ(poll(&urgent, 1, 10000), 1);
    uint8_t inline_[8] = {};
    ASSERT_EQ(recv(c.peer, inline_, 3, MSG_WAITALL), 3);
    EXPECT_EQ(std::vector<uint8_t>(inline_, inline_ + 3), (std::vector<uint8_t>{0xFF, 0xF4, 0xFF}));
    uint8_t mark = 0;
    ASSERT_EQ(recv(c.peer, &mark, 1, MSG_OOB), 1);
    EXPECT_EQ(mark, 0xF2);
    // Nothing more: exactly four bytes.
    EXPECT_EQ(recv(c.peer, inline_, sizeof inline_, MSG_DONTWAIT), -1);
}

TEST(CStreamCF, OneWriteInFlightLosesNothingToASlowReader) {
    ConnectedStream c;
    ASSERT_TRUE(c.connected);
    const int small = 4096;
    setsockopt(c.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    fcntl(c.peer, F_SETFL, O_NONBLOCK);

    // The peer reads one byte each time the loop wakes it.
    std::vector<uint8_t> received;
    const auto source = Loop().AddFileDescriptor(c.peer, Platform::RunLoop::Readable, [&](unsigned) {
        uint8_t byte;
        if (recv(c.peer, &byte, 1, 0) == 1)
            received.push_back(byte);
    });

    const std::vector<uint8_t> sent = Pattern(200000);
    const size_t piece = 10000;
    size_t written = 0;
    uint32_t mostQueued = 0;
    ASSERT_TRUE(RunUntil(
        [&] {
            while (written < sent.size() && c.stream->CanWrite()) {
                EXPECT_EQ(c.stream->Write(sent.data() + written, long(piece), false), kNoError);
                written += piece;
                mostQueued = std::max(mostQueued, c.stream->WriteBufferSize());
            }
            return received.size() == sent.size() || c.stream->Result();
        },
        60s));
    Loop().RemoveSource(source);
    EXPECT_EQ(c.stream->Result(), kNoError);
    EXPECT_TRUE(received == sent);
    // At most one piece in flight and one queued behind it.
    EXPECT_LE(mostQueued, 2 * piece);
}

TEST(CStreamCF, TwoWritesInARowQueueTheSecondBehindTheFirst) {
    ConnectedStream c;
    ASSERT_TRUE(c.connected);
    Settle();

    // Big enough that the first cannot be written at once.
    const std::vector<uint8_t> first = Pattern(8 * 1024 * 1024);
    const std::vector<uint8_t> second(1000, 0x5A);
    const int ready = c.owner.ready;
    ASSERT_EQ(c.stream->Write(first.data(), long(first.size()), false), kNoError);
    const int afterFirst = c.owner.ready;
    EXPECT_GT(afterFirst, ready);      // handed over
    EXPECT_TRUE(c.stream->CanWrite()); // the queue is empty: one more may wait behind
    ASSERT_EQ(c.stream->Write(second.data(), long(second.size()), false), kNoError);
    EXPECT_EQ(c.owner.ready, afterFirst); // queued only
    EXPECT_FALSE(c.stream->CanWrite());
    EXPECT_GT(c.stream->WriteBufferSize(), second.size());
    EXPECT_LE(c.stream->WriteBufferSize(), first.size() + second.size());

    std::vector<uint8_t> received;
    std::thread reader([&] {
        received.resize(first.size() + second.size());
        recv(c.peer, received.data(), received.size(), MSG_WAITALL);
    });
    ASSERT_TRUE(RunUntil([&] { return c.stream->WriteBufferSize() == 0; }, 30s));
    reader.join();
    EXPECT_TRUE(std::equal(first.begin(), first.end(), received.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), received.begin() + long(first.size())));
}

TEST(CStreamCF, AResetAfterTheGracefulCloseOfAnUploadIsNoError) {
    for (const ResetCase& c : ResetCases()) {
        SCOPED_TRACE(testing::Message() << "writeOnly " << c.writeOnly << " closeFirst " << c.closeFirst);
        ConnectedStream connected(c.writeOnly);
        ASSERT_TRUE(connected.connected);
        auto& stream = connected.stream;
        const int peer = connected.peer;
        if (c.closeFirst) {
            ASSERT_EQ(stream->Disconnect(), kNoError);
            ASSERT_TRUE(RunUntil([&] { // our FIN
                uint8_t byte;
                return recv(peer, &byte, 1, MSG_DONTWAIT) == 0;
            }));
        }
        ExpectResultAfterReset(
            *stream, connected.owner, peer,
            [&] {
                close(peer);
                connected.peer = -1;
            },
            c.expected);
    }
}

TEST(CStreamCF, AnIdleStreamCostsNoTimerAndNoWakeUp) {
    ConnectedStream c;
    ASSERT_TRUE(c.connected);
    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(c.stream->Write(bytes, 3, false), kNoError);
    Settle();

    EXPECT_FALSE(Loop().NextDeadline());
    pollfd entry{Loop().FileDescriptor(), POLLIN, 0};
    EXPECT_EQ(poll(&entry, 1, 300), 0);

    // And it still wakes for what comes.
    const int ready = c.owner.ready;
    SendAll(c.peer, bytes, 3);
    ASSERT_TRUE(RunUntil([&] { return c.owner.ready > ready; }));
}

// An owner that does not read holds back the socket: the stream keeps at most one read's worth
// of bytes, the peer's sending stops when the kernel's buffers fill, and once the owner reads,
// every byte comes in order.
TEST(CStreamCF, AnOwnerThatDoesNotReadHoldsBackTheSocket) {
    ConnectedStream c;
    ASSERT_TRUE(c.connected);
    ASSERT_EQ(fcntl(c.peer, F_SETFL, fcntl(c.peer, F_GETFL) | O_NONBLOCK), 0);
    const std::vector<uint8_t> pattern = Pattern(64 * 1024 * 1024);
    size_t sent = 0;
    const bool blocked = RunUntil([&] {
        while (sent < pattern.size()) {
            const ssize_t n = send(c.peer, pattern.data() + sent,
                                   std::min<size_t>(65536, pattern.size() - sent), MSG_NOSIGNAL);
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK;
            sent += size_t(n);
        }
        return false;
    });
    ASSERT_TRUE(blocked) << "all " << sent << " bytes were taken with nobody reading them";
    Settle();
    static uint8_t chunk[1 << 20];
    long length = sizeof chunk;
    ASSERT_EQ(c.stream->Read(chunk, &length), kNoError);
    EXPECT_GT(length, 0);
    EXPECT_LE(length, long(CFReadStream::kReadSize));
    std::vector<uint8_t> received(chunk, chunk + length);
    shutdown(c.peer, SHUT_WR); // the end comes after every byte the kernel took
    ASSERT_TRUE(RunUntil(
        [&] {
            long n = sizeof chunk;
            while (c.stream->Read(chunk, &n) == kNoError && n > 0) {
                received.insert(received.end(), chunk, chunk + n);
                n = sizeof chunk;
            }
            return c.stream->Disconnected() && received.size() >= sent;
        },
        30s));
    ASSERT_EQ(received.size(), sent);
    EXPECT_TRUE(std::equal(received.begin(), received.end(), pattern.begin()));
}

// A stream that carries little (a control connection's replies, a small file) reads into a small
// room, not the whole bound; one that carries much reaches the bound and gets every byte in order.
TEST(CStreamCF, TheReadRoomGrowsWithWhatTheStreamCarries) {
    ConnectedStream c;
    ASSERT_TRUE(c.connected);
    const uint8_t reply[] = "220 ready\r\n";
    const size_t before = ThreadAllocatedBytes();
    SendAll(c.peer, reply, sizeof reply - 1);
    static uint8_t chunk[1 << 20];
    std::vector<uint8_t> received;
    ASSERT_TRUE(RunUntil([&] {
        long length = sizeof chunk;
        if (c.stream->Read(chunk, &length) == kNoError && length > 0)
            received.insert(received.end(), chunk, chunk + length);
        return received.size() >= sizeof reply - 1;
    }));
    EXPECT_LE(ThreadAllocatedBytes() - before, 2 * CFReadStream::kFirstReadRoom);
    EXPECT_EQ(std::string(received.begin(), received.end()), "220 ready\r\n");

    // Much more than the bound, sent at once: the reads grow to it and lose nothing.
    const std::vector<uint8_t> pattern = Pattern(8 * CFReadStream::kReadSize);
    std::thread sender([&] { SendAll(c.peer, pattern.data(), pattern.size()); });
    received.clear();
    long largest = 0;
    const bool all = RunUntil(
        [&] {
            long length = sizeof chunk;
            while (c.stream->Read(chunk, &length) == kNoError && length > 0) {
                largest = std::max(largest, length);
                received.insert(received.end(), chunk, chunk + length);
                length = sizeof chunk;
            }
            return received.size() >= pattern.size();
        },
        30s);
    sender.join();
    ASSERT_TRUE(all);
    EXPECT_TRUE(received == pattern);
    EXPECT_LE(largest, long(CFReadStream::kReadSize));
}

TEST(CStreamCF, SteadyReadingAllocatesNothing) {
    std::atomic<bool> stop{false};
    ThreadPeer source([&](int socket) {
        const std::vector<uint8_t> chunk = Pattern(65536);
        while (!stop && SendAll(socket, chunk.data(), chunk.size())) {
        }
    });
    Owner owner;
    auto stream = MakeStream(owner);
    ASSERT_EQ(ConnectTo(*stream, "127.0.0.1", source.Port()), kNoError);
    ASSERT_TRUE(WaitConnected(*stream));

    // Warm up until the buffers have grown, then count while several megabytes arrive.
    static uint8_t chunk[65536];
    size_t total = 0;
    size_t before = 0;
    bool counting = false;
    const bool done = RunUntil(
        [&] {
            long length = sizeof chunk;
            while (stream->Read(chunk, &length) == kNoError && length > 0) {
                total += size_t(length);
                length = sizeof chunk;
            }
            if (!counting && total >= 2 * 1024 * 1024) {
                counting = true;
                before = ThreadAllocationCount();
            }
            return total >= 10 * 1024 * 1024 || stream->Disconnected();
        },
        60s);
    const size_t allocations = ThreadAllocationCount() - before;
    stop = true;
    ASSERT_TRUE(done);
    EXPECT_EQ(stream->Result(), kNoError);
    EXPECT_EQ(allocations, 0u);
    stream.reset();
}

// Tells when the stream pair exists but its write stream has not reported the open yet.
class ProbeStream : public CStreamCF {
public:
    bool Opening() const { return mWriteStream && !mConnected; }
};

TEST(CStreamCF, ADisconnectBeforeTheOpenClosesOnceTheStreamOpens) {
    Listener listener;
    Owner owner;
    auto stream = MakeStream<ProbeStream>(owner);
    ASSERT_EQ(ConnectTo(*stream, "127.0.0.1", listener.Port()), kNoError);
    const int peer = listener.AcceptOnLoop();
    ASSERT_TRUE(RunUntil([&] { return stream->Opening() || stream->Connected(); }));
    ASSERT_TRUE(stream->Opening());
    EXPECT_EQ(stream->Disconnect(), kNoError);
    ASSERT_TRUE(RunUntil([&] {
        uint8_t byte;
        return recv(peer, &byte, 1, MSG_DONTWAIT) == 0; // the FIN follows the open
    }));
    EXPECT_TRUE(stream->Connected());
    EXPECT_TRUE(stream->Disconnected());
    EXPECT_EQ(stream->Result(), kNoError);
    close(peer);
}

TEST(CStreamCF, AcceptWaitsOutAModalSessionWhileTheStreamItselfDoesNot) {
    Owner owner;
    auto stream = MakeStream(owner);
    ASSERT_EQ(stream->Connect("", 0, CStream::ConnectOptions().Listening()), kNoError);
    const int client = ConnectClient(stream->LocalPort());
    ASSERT_GE(client, 0);
    // The listening socket is a default-mode source: held back while the run is modal.
    EXPECT_FALSE(Loop().RunUntil([&] { return owner.ready > 0; }, 300ms, Platform::RunLoop::RunMode::Modal));
    ASSERT_TRUE(WaitConnected(*stream));
    // The stream pair is common-mode: bytes arrive in a modal run too.
    const int ready = owner.ready;
    const uint8_t bytes[] = {7, 8};
    SendAll(client, bytes, 2);
    EXPECT_TRUE(Loop().RunUntil([&] { return owner.ready > ready; }, 10s, Platform::RunLoop::RunMode::Modal));
    std::vector<uint8_t> received;
    EXPECT_EQ(ReadAvailable(*stream, received), kNoError);
    EXPECT_EQ(received, std::vector<uint8_t>(bytes, bytes + 2));
    close(client);
}

namespace {

// Notes the stream's result at each wake, and lets a test fail the stream as a path of its own.
class FailingStream : public CStreamCF {
public:
    using CStreamCF::Failure;
};

struct ResultsOwner {
    std::vector<DomainError> wakes;
    static void Ready(CStream* stream, void* refCon) {
        static_cast<ResultsOwner*>(refCon)->wakes.push_back(stream->Result());
    }
    static void Waiting(CStream*, void*) {}
};

} // namespace

// The peer resets while a write is pending and the read is armed: both halves find the failure,
// and the owner is woken once, with the first error, which a path that finds it later (a
// time-out, say) does not change.
TEST(CStreamCF, AFailureSeveralPathsSeeWakesTheOwnerOnceWithTheFirstError) {
    Listener listener;
    ResultsOwner owner;
    StreamPtr<FailingStream> stream(new FailingStream);
    stream->Init(&ResultsOwner::Ready, &ResultsOwner::Waiting, &owner);
    ASSERT_EQ(ConnectTo(*stream, "127.0.0.1", listener.Port()), kNoError);
    const int peer = listener.AcceptOnLoop();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(RunUntil([&] { return stream->Connected() || stream->Disconnected(); }));
    ASSERT_TRUE(stream->Connected());

    // More than the socket buffers take, with nobody reading: the write stays in flight.
    const std::vector<uint8_t> bytes = Pattern(16 * 1024 * 1024);
    ASSERT_EQ(stream->Write(bytes.data(), long(bytes.size()), false), kNoError);
    Settle();
    ASSERT_GT(stream->WriteBufferSize(), 0u);

    owner.wakes.clear();
    const linger reset{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(peer);
    ASSERT_TRUE(RunUntil([&] { return bool(stream->Result()); }));
    Settle();
    // Wakes for bytes that left before the reset carry no error; the failure's is the last.
    const auto failed = std::find_if(owner.wakes.begin(), owner.wakes.end(),
                                     [](const DomainError& result) { return bool(result); });
    ASSERT_NE(failed, owner.wakes.end());
    EXPECT_EQ(owner.wakes.end() - failed, 1);
    const DomainError first = *failed;
    EXPECT_TRUE(first == DomainError::POSIX(ECONNRESET) || first == DomainError::POSIX(EPIPE))
        << first.GetDomain() << "," << first.GetCode();
    EXPECT_EQ(stream->Result(), first);
    EXPECT_TRUE(stream->Disconnected());

    const size_t wakes = owner.wakes.size();
    stream->Failure(DomainError::POSIX(ETIMEDOUT));
    Settle();
    EXPECT_EQ(owner.wakes.size(), wakes);
    EXPECT_EQ(stream->Result(), first);
    const char byte = 'x';
    EXPECT_EQ(stream->Write(&byte, 1, false), first);
    long length = 1;
    char buffer[1];
    EXPECT_EQ(stream->Read(buffer, &length), first);
}
