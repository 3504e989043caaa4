// What the gateway stream tests share: the gateway preferences for a scope, the transcript written
// meanwhile, and a scripted gateway on the test's own thread that checks what the stream sends and
// answers in pieces of the test's choosing.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "Transports/CStreamCFSOCKS.h"
#include "Transports/CStreamCFSOCKS5.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "tests/Transports/DanteServer.h"
#include "tests/Transports/StreamTestSupport.h"
#include "tests/Utilities/ScopedPreference.h"

namespace StreamTest {

using Bytes = std::vector<uint8_t>;

inline Bytes BytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The SOCKS gateway of the preferences, on 127.0.0.1, for a scope.
struct GatewayPreferences {
    GatewayPreferences(uint16_t port, unsigned short version, const std::string& user = "",
                       const std::string& password = "")
        : mHost(SocksGateway, "127.0.0.1"), mPort(SocksGatewayPort, port), mVersion(SocksVersion, version),
          mUser(ProxyUsername, user), mPassword(ProxyPassword, password) {}

    ScopedPreference<std::string> mHost;
    ScopedPreference<unsigned short> mPort;
    ScopedPreference<unsigned short> mVersion;
    ScopedPreference<std::string> mUser;
    ScopedPreference<std::string> mPassword;
};

// The transcript written since it was made.
class TranscriptSince {
public:
    TranscriptSince() : mStart(GetTranscriptWindow().Text().size()) {}
    std::string Text() const { return GetTranscriptWindow().Text().substr(mStart); }
    bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
    size_t mStart;
};

// Runs the loop, polling the stream, until the negotiation has ended; whether it connected.
inline bool Negotiated(CStream& stream) {
    RunUntil([&] { return stream.Connected() || stream.Disconnected(); });
    return stream.Connected();
}

// A gateway played by the test: it accepts the stream's connection on the loop, then receives
// and sends on the test's own thread while the loop runs the stream.
class ScriptedGateway {
public:
    ~ScriptedGateway() { Close(); }
    uint16_t Port() const { return mListener.Port(); }
    int Socket() const { return mSocket; }

    bool Accept() {
        mSocket = mListener.AcceptOnLoop();
        return mSocket >= 0;
    }
    // Runs the loop, polling the stream, until count bytes have come (fewer when time runs out).
    Bytes Receive(CStream& stream, size_t count) {
        Bytes received;
        RunUntilWithSocket(mSocket, [&] {
            stream.Connected();
            uint8_t chunk[1024];
            ssize_t got;
            while (received.size() < count &&
                   (got = recv(mSocket, chunk, std::min(sizeof chunk, count - received.size()),
                               MSG_DONTWAIT)) > 0)
                received.insert(received.end(), chunk, chunk + got);
            return received.size() >= count;
        });
        return received;
    }
    // Sends the bytes, runs the loop until the stream has been told of them, and polls it once.
    void Send(CStream& stream, Owner& owner, const Bytes& bytes) {
        const int before = owner.ready;
        ASSERT_TRUE(SendAll(mSocket, bytes.data(), bytes.size()));
        RunUntil([&] { return owner.ready > before; });
        stream.Connected();
    }
    // Runs the loop until the stream has closed its end; the bytes that came before the close.
    Bytes ReceiveUntilClosed() {
        Bytes received;
        bool closed = false;
        RunUntilWithSocket(mSocket, [&] {
            uint8_t chunk[1024];
            ssize_t got;
            while ((got = recv(mSocket, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
                received.insert(received.end(), chunk, chunk + got);
            closed = got == 0;
            return closed;
        });
        EXPECT_TRUE(closed) << "the stream did not close the gateway connection";
        return received;
    }
    void Close() {
        if (mSocket >= 0)
            close(mSocket);
        mSocket = -1;
    }

private:
    Listener mListener;
    int mSocket = -1;
};

// A negotiation that fails once the gateway has sent its part (and, with thenClose, closed its
// sending side): the stream is disconnected and not connected, the transcript has the failure's
// line, and the gateway sees a graceful close with nothing more sent.
inline void ExpectFailedNegotiation(CStream& stream, ScriptedGateway& gateway,
                                    const TranscriptSince& transcript, bool thenClose, const char* line) {
    if (thenClose)
        shutdown(gateway.Socket(), SHUT_WR);
    EXPECT_FALSE(Negotiated(stream));
    EXPECT_TRUE(stream.Disconnected());
    EXPECT_FALSE(stream.Connected());
    EXPECT_TRUE(transcript.Has(line)) << transcript.Text();
    EXPECT_TRUE(gateway.ReceiveUntilClosed().empty());
}

// An echo peer: returns whatever comes until the end of its connection.
inline void Echo(int socket) {
    uint8_t chunk[65536];
    ssize_t got;
    while ((got = recv(socket, chunk, sizeof chunk, 0)) > 0)
        if (!SendAll(socket, chunk, size_t(got)))
            return;
}

// A BIND through dante as an active data connection uses it: the stream announces the gateway's
// listening address and port, the server connects there, and the bytes go both ways.
template <class Stream> void ExpectBindThroughDante(const DanteServer& dante, unsigned short version) {
    GatewayPreferences preferences(dante.Port(), version, "joe");
    Owner owner;
    auto stream = MakeStream<Stream>(owner);
    stream->SetBindPort(21);
    ASSERT_FALSE(stream->Connect("127.0.0.1", 0, CStream::ConnectOptions().Listening()));
    // What the FTP engine announces in its PORT command.
    ASSERT_TRUE(RunUntil([&] { return stream->LocalPort() != 0 || stream->Disconnected(); }));
    ASSERT_NE(stream->LocalPort(), 0);
    EXPECT_EQ(stream->LocalAddr(), 0x7F000001u);
    EXPECT_TRUE(stream->IsBinding());

    const int server = ConnectClient(stream->LocalPort());
    ASSERT_GE(server, 0);
    ASSERT_TRUE(Negotiated(*stream));
    EXPECT_FALSE(stream->IsBinding());
    uint32_t serverAddress = 0;
    uint16_t serverPort = 0;
    ASSERT_TRUE(HostOrderLocalIPv4AddressAndPortFromSocket(server, &serverAddress, &serverPort));
    EXPECT_EQ(stream->RemotePort(), serverPort);
    const Bytes upload = BytesOf("STOR data");
    ASSERT_FALSE(stream->Write(upload.data(), long(upload.size()), false));
    EXPECT_EQ(ReceiveOnLoop(server, upload.size()), upload);
    // A listing to its end: the server closes when it has sent it.
    const Bytes listing = Pattern(100000);
    ASSERT_TRUE(SendAll(server, listing.data(), listing.size()));
    close(server);
    Bytes received;
    RunUntil([&] { return ReadAvailable(*stream, received) || stream->Disconnected(); });
    EXPECT_EQ(received, listing);
    EXPECT_TRUE(stream->Disconnected());
}

} // namespace StreamTest
