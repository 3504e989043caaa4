// What the stream tests share: the owner of a stream that counts its callbacks, loopback peers on
// real sockets, and waits on the run loop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Platform/RunLoop.h"
#include "Transports/CStreamCF.h"

namespace StreamTest {

using namespace std::chrono_literals;

inline Platform::RunLoop& Loop() {
    return Platform::RunLoop::Current();
}

// Runs the loop until the condition holds; false when ten seconds pass first.
inline bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    return Loop().RunUntil(condition, limit);
}

// Runs what is ready now until nothing is, without blocking.
inline void Settle() {
    for (int pass = 0; pass < 100; ++pass) {
        pollfd entry{Loop().FileDescriptor(), POLLIN, 0};
        if (poll(&entry, 1, 0) <= 0)
            return;
        Loop().ProcessPendingEvents();
    }
}

// The owner of one stream: counts the callbacks; Dispose at the end.
struct Owner {
    int ready = 0;
    int waiting = 0;

    static void Ready(CStream*, void* refCon) { ++static_cast<Owner*>(refCon)->ready; }
    static void Waiting(CStream*, void* refCon) { ++static_cast<Owner*>(refCon)->waiting; }
};

// The cases of a peer's reset: after our graceful close of an upload's (write-only) connection it
// ends the connection without an error; before our close, or on a connection also read, it is
// ECONNRESET.
struct ResetCase {
    bool writeOnly;
    bool closeFirst;
    DomainError expected;
};
inline std::vector<ResetCase> ResetCases() {
    return {{true, true, kNoError},
            {true, false, DomainError::POSIX(ECONNRESET)},
            {false, true, DomainError::POSIX(ECONNRESET)}};
}

// The peer resets the connection (peer's socket closed by close, with no lingering); runs the
// loop until the stream has seen it, and checks the stream's result.
template <class Stream, class Close>
void ExpectResultAfterReset(Stream& stream, const Owner& owner, int peer, const Close& close,
                            const DomainError& expected) {
    const int before = owner.ready;
    const linger reset{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close();
    ASSERT_TRUE(RunUntil([&] { return stream.Disconnected() && (stream.Result() || owner.ready > before); }));
    Settle();
    EXPECT_EQ(stream.Result(), expected);
}

struct StreamDisposer {
    void operator()(CStream* stream) const { stream->Dispose(); }
};
template <class Stream = CStreamCF> using StreamPtr = std::unique_ptr<Stream, StreamDisposer>;

template <class Stream = CStreamCF> StreamPtr<Stream> MakeStream(Owner& owner) {
    Stream* stream = new Stream;
    stream->Init(&Owner::Ready, &Owner::Waiting, &owner);
    return StreamPtr<Stream>(stream);
}

inline DomainError ConnectTo(CStream& stream, const char* host, uint16_t port, bool writeOnly = false) {
    return stream.Connect(host, port, CStream::ConnectOptions().WriteOnly(writeOnly));
}

// A listening socket on 127.0.0.1 and a port of the system's choice; with listening false the
// port is held bound but not listening, so that a connection to it is refused.
class Listener {
public:
    explicit Listener(bool listening = true) {
        mSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(mSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (listening) {
            EXPECT_EQ(listen(mSocket, 4), 0);
        }
        socklen_t length = sizeof address;
        getsockname(mSocket, reinterpret_cast<sockaddr*>(&address), &length);
        mPort = ntohs(address.sin_port);
    }
    ~Listener() { close(mSocket); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    uint16_t Port() const { return mPort; }
    int Socket() const { return mSocket; }
    // Blocks until a connection comes.
    int Accept() { return accept4(mSocket, nullptr, nullptr, SOCK_CLOEXEC); }
    // Runs the loop until a connection comes (the stream's connect needs the loop); -1 when none
    // comes in ten seconds.
    int AcceptOnLoop() {
        int accepted = -1;
        const auto source = Loop().AddFileDescriptor(mSocket, Platform::RunLoop::Readable, [&](unsigned) {
            if (accepted < 0)
                accepted = accept4(mSocket, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        });
        RunUntil([&] { return accepted >= 0; });
        Loop().RemoveSource(source);
        if (accepted >= 0)
            fcntl(accepted, F_SETFL, 0); // blocking, as the tests read it
        return accepted;
    }

private:
    int mSocket = -1;
    uint16_t mPort = 0;
};

// A port on 127.0.0.1 on which nothing listens.
inline uint16_t ClosedPort() {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

// A blocking client connection to 127.0.0.1:port; -1 with errno when it fails.
inline int ConnectClient(uint16_t port) {
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(client);
        errno = error;
        return -1;
    }
    return client;
}

// Runs a peer on a thread of its own over the one connection it accepts; joined at the end.
class ThreadPeer {
public:
    explicit ThreadPeer(std::function<void(int socket)> body)
        : mThread([this, body] {
              const int socket = mListener.Accept();
              if (socket < 0)
                  return;
              body(socket);
              close(socket);
              mFinished = true;
          }) {}
    ~ThreadPeer() {
        if (!mFinished) {
            // Wake a peer still waiting to accept, so that it can be joined.
            const int wake = ConnectClient(mListener.Port());
            if (wake >= 0)
                close(wake);
        }
        mThread.join();
    }
    uint16_t Port() const { return mListener.Port(); }
    bool Finished() const { return mFinished; }

private:
    Listener mListener;
    std::atomic<bool> mFinished{false};
    std::thread mThread;
};

// Reads until the end of the stream; the bytes read.
inline std::vector<uint8_t> ReadAll(int socket) {
    std::vector<uint8_t> received;
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = recv(socket, chunk, sizeof chunk, 0);
        if (got <= 0)
            return received;
        received.insert(received.end(), chunk, chunk + got);
    }
}

inline bool SendAll(int socket, const uint8_t* bytes, size_t length) {
    while (length > 0) {
        const ssize_t sent = send(socket, bytes, length, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        length -= size_t(sent);
    }
    return true;
}

// Bytes that differ from one position to the next, so that a lost or repeated piece shows.
inline std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 2463534242u;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = uint8_t(state);
    }
    return bytes;
}

// Runs the loop until the condition holds, woken also when the socket (one of the test's own, not
// on the loop) has something to read; false when ten seconds pass first.
inline bool RunUntilWithSocket(int socket, const std::function<bool()>& condition) {
    const auto source = Loop().AddFileDescriptor(socket, Platform::RunLoop::Readable, [](unsigned) {});
    const bool held = RunUntil(condition);
    Loop().RemoveSource(source);
    return held;
}

// Runs the loop until count bytes have come on a socket of the test's own.
inline std::vector<uint8_t> ReceiveOnLoop(int socket, size_t count) {
    std::vector<uint8_t> received;
    RunUntilWithSocket(socket, [&] {
        uint8_t chunk[4096];
        ssize_t got;
        while (received.size() < count &&
               (got = recv(socket, chunk, std::min(sizeof chunk, count - received.size()), MSG_DONTWAIT)) > 0)
            received.insert(received.end(), chunk, chunk + got);
        return received.size() >= count;
    });
    return received;
}

// Drains what the stream has buffered into received.
inline DomainError ReadAvailable(CStream& stream, std::vector<uint8_t>& received) {
    uint8_t chunk[65536];
    for (;;) {
        long length = sizeof chunk;
        const DomainError result = stream.Read(chunk, &length);
        if (result || length == 0)
            return result;
        received.insert(received.end(), chunk, chunk + length);
    }
}

// Writes sent in pieces whenever the stream can take one while reading what comes back, until as
// much has come back as was sent (true) or the stream fails (false); a minute at most.
inline bool WriteAndReadBack(CStream& stream, const std::vector<uint8_t>& sent, size_t pieceSize,
                             std::vector<uint8_t>& received) {
    size_t written = 0;
    return Loop().RunUntil(
               [&] {
                   while (written < sent.size() && stream.CanWrite()) {
                       const size_t piece = std::min(sent.size() - written, pieceSize);
                       if (stream.Write(sent.data() + written, long(piece), false))
                           return true;
                       written += piece;
                   }
                   return ReadAvailable(stream, received) || received.size() >= sent.size() ||
                          stream.Result();
               },
               std::chrono::minutes(1)) &&
           !stream.Result() && received.size() >= sent.size();
}

} // namespace StreamTest
