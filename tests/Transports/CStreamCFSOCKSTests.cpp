#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Transports/CStreamCFSOCKS.h"
#include "tests/Transports/DanteServer.h"
#include "tests/Transports/SOCKSGatewayTestSupport.h"

namespace {

using namespace StreamTest;

Bytes Port(uint16_t port) {
    return {uint8_t(port >> 8), uint8_t(port)};
}

Bytes Reply(uint8_t code, uint16_t port, uint32_t address) {
    return {0,
            code,
            uint8_t(port >> 8),
            uint8_t(port),
            uint8_t(address >> 24),
            uint8_t(address >> 16),
            uint8_t(address >> 8),
            uint8_t(address)};
}

// A C string's bytes with its zero byte.
Bytes Terminated(const std::string& text) {
    return BytesOf(text) + Bytes{0};
}

const Bytes kLoopback = {127, 0, 0, 1};
const Bytes kNameForm = {0, 0, 0, 1};

// Sends the stream's bytes one way and the peer's the other, on an open stream and a socket of the
// test's own.
void ExpectBytesBothWays(CStream& stream, int peer) {
    const Bytes out = Pattern(3000);
    ASSERT_FALSE(stream.Write(out.data(), long(out.size()), false));
    EXPECT_EQ(ReceiveOnLoop(peer, out.size()), out);
    const Bytes in = BytesOf("from the destination");
    ASSERT_TRUE(SendAll(peer, in.data(), in.size()));
    Bytes received;
    RunUntil([&] { return ReadAvailable(stream, received) || received.size() >= in.size(); });
    EXPECT_EQ(received, in);
}

TEST(CStreamCFSOCKSTest, SendsEachRequestFormAndTakesTheReplyInPieces) {
    struct Case {
        unsigned short version;
        const char* host;
        std::string user;
        Bytes addressAndNames; // what follows the command and port
        uint32_t remoteAddr;
    };
    const Case cases[] = {
        // 4.3 sends the name for the gateway to resolve, even one that resolves here.
        {0x430, "localhost", "joe", kNameForm + Terminated("joe") + Terminated("localhost"), 1},
        {0x430, "127.0.0.1", "joe", kNameForm + Terminated("joe") + Terminated("127.0.0.1"), 1},
        // 4 resolves here and sends the address, with nothing after the user id.
        {0x400, "localhost", "joe", kLoopback + Terminated("joe"), 0x7F000001},
        // The user id and the name share 512 bytes: the user id is cut to 510, the name to what is left.
        {0x430, "localhost", std::string(600, 'u'), kNameForm + Terminated(std::string(510, 'u')) + Bytes{0},
         1},
        // A name that does not resolve here goes to the gateway after all.
        {0x400, "name.invalid", "joe", kNameForm + Terminated("joe") + Terminated("name.invalid"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " version " + std::to_string(c.version));
        ScriptedGateway gateway;
        GatewayPreferences preferences(gateway.Port(), c.version, c.user);
        TranscriptSince transcript;
        Owner owner;
        auto stream = MakeStream<CStreamCFSOCKS>(owner);
        ASSERT_FALSE(ConnectTo(*stream, c.host, 2121));
        ASSERT_TRUE(gateway.Accept());
        const Bytes expected = Bytes{4, 1} + Port(2121) + c.addressAndNames;
        EXPECT_EQ(gateway.Receive(*stream, expected.size()), expected);

        // While the reply is on its way the stream has nothing to tell.
        const Bytes reply = Reply(90, 0, 0);
        gateway.Send(*stream, owner, Bytes(reply.begin(), reply.begin() + 3));
        EXPECT_FALSE(stream->Connected());
        EXPECT_FALSE(stream->Disconnected());
        long length = 100;
        char buffer[100];
        EXPECT_FALSE(stream->Read(buffer, &length));
        EXPECT_EQ(length, 0);

        // The rest of the reply and the destination's first bytes together: none of them is lost.
        gateway.Send(*stream, owner, Bytes(reply.begin() + 3, reply.end()) + BytesOf("220 ready"));
        ASSERT_TRUE(Negotiated(*stream));
        Bytes received;
        RunUntil([&] { return ReadAvailable(*stream, received) || received.size() >= 9; });
        EXPECT_EQ(received, BytesOf("220 ready"));
        EXPECT_EQ(stream->RemoteAddr(), c.remoteAddr);
        EXPECT_EQ(stream->RemotePort(), 2121);
        EXPECT_FALSE(stream->IsBinding());
        ExpectBytesBothWays(*stream, gateway.Socket());
        EXPECT_TRUE(transcript.Has("Sent SOCKS request (version = 4 cmd = 1 port = 2121"))
            << transcript.Text();
        EXPECT_TRUE(transcript.Has("Got SOCKS active reply code")) << transcript.Text();
    }
}

TEST(CStreamCFSOCKSTest, ARefusalOrADropFailsTheConnection) {
    struct Case {
        const char* name;
        Bytes reply;    // what the gateway sends
        bool thenClose; // and whether it then closes
        const char* line;
    };
    const Case cases[] = {
        {"refused", Reply(91, 0, 0), false, "reply.response = 0x5b"},
        {"dropped before the reply", {}, true, "Connection dropped waiting for SOCKS reply"},
        {"dropped inside the reply", {0, 90, 0}, true, "Connection dropped waiting for SOCKS reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedGateway gateway;
        GatewayPreferences preferences(gateway.Port(), 0x430);
        TranscriptSince transcript;
        Owner owner;
        auto stream = MakeStream<CStreamCFSOCKS>(owner);
        ASSERT_FALSE(ConnectTo(*stream, "ftp.example.com", 21));
        ASSERT_TRUE(gateway.Accept());
        // The user id is the anonymous password when none is set.
        const Bytes expected =
            Bytes{4, 1} + Port(21) + kNameForm + Terminated("quarn@") + Terminated("ftp.example.com");
        EXPECT_EQ(gateway.Receive(*stream, expected.size()), expected);
        if (!c.reply.empty()) {
            ASSERT_TRUE(SendAll(gateway.Socket(), c.reply.data(), c.reply.size()));
        }
        ExpectFailedNegotiation(*stream, gateway, transcript, c.thenClose, c.line);
    }
}

TEST(CStreamCFSOCKSTest, ABindAnnouncesTheGatewaysListeningAddressThenTakesThePeer) {
    ScriptedGateway gateway;
    GatewayPreferences preferences(gateway.Port(), 0x400, "joe");
    Owner owner;
    auto stream = MakeStream<CStreamCFSOCKS>(owner);
    stream->SetBindPort(2100);
    ASSERT_FALSE(stream->Connect("127.0.0.1", 0, CStream::ConnectOptions().Listening()));
    EXPECT_TRUE(stream->IsBinding());
    ASSERT_TRUE(gateway.Accept());
    const Bytes expected = Bytes{4, 2} + Port(2100) + kLoopback + Terminated("joe");
    EXPECT_EQ(gateway.Receive(*stream, expected.size()), expected);
    EXPECT_EQ(stream->LocalAddr(), 0u);
    EXPECT_EQ(stream->LocalPort(), 0);

    // Address 0: the gateway listens on all its addresses, so it is reached at its own.
    gateway.Send(*stream, owner, Reply(90, 4321, 0));
    EXPECT_EQ(stream->LocalAddr(), 0x7F000001u);
    EXPECT_EQ(stream->LocalPort(), 4321);
    EXPECT_TRUE(stream->IsBinding());
    EXPECT_FALSE(stream->Connected());

    gateway.Send(*stream, owner, Reply(90, 5555, 0x0A000001));
    ASSERT_TRUE(Negotiated(*stream));
    EXPECT_FALSE(stream->IsBinding());
    EXPECT_EQ(stream->RemotePort(), 5555);
    EXPECT_EQ(stream->RemoteAddr(), 0x7F000001u);
    ExpectBytesBothWays(*stream, gateway.Socket());
}

// ---- through dante --------------------------------------------------------------------------------

TEST(CStreamCFSOCKSTest, ConnectsThroughDante) {
    DanteServer dante(false);
    if (!dante.IsRunning())
        GTEST_SKIP() << dante.Problem();
    // Dante takes no host-name form, so version 4 resolves the name here.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        ThreadPeer peer(Echo);
        GatewayPreferences preferences(dante.Port(), 0x400, "joe");
        Owner owner;
        auto stream = MakeStream<CStreamCFSOCKS>(owner);
        ASSERT_FALSE(ConnectTo(*stream, host, peer.Port()));
        ASSERT_TRUE(Negotiated(*stream));
        Bytes received;
        EXPECT_TRUE(WriteAndReadBack(*stream, Pattern(300000), 16384, received));
        EXPECT_EQ(received, Pattern(300000));
    }
}

TEST(CStreamCFSOCKSTest, BindsThroughDanteForAnActiveDataConnection) {
    DanteServer dante(false);
    if (!dante.IsRunning())
        GTEST_SKIP() << dante.Problem();
    ExpectBindThroughDante<CStreamCFSOCKS>(dante, 0x400);
}

} // namespace
