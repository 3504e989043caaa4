#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Transports/CStreamCFSOCKS5.h"
#include "tests/Transports/DanteServer.h"
#include "tests/Transports/SOCKSGatewayTestSupport.h"

extern char** environ;

namespace {

using namespace StreamTest;

Bytes Port(uint16_t port) {
    return {uint8_t(port >> 8), uint8_t(port)};
}

const Bytes kGreeting = {5, 2, 0, 2};
const Bytes kGranted = {5, 0, 0, 1, 127, 0, 0, 1, 0x10, 0x00};

Bytes Credentials(const std::string& user, const std::string& password) {
    return Bytes{1, uint8_t(user.size())} + BytesOf(user) + Bytes{uint8_t(password.size())} +
           BytesOf(password);
}

Bytes NameRequest(uint8_t command, const std::string& host, uint16_t port) {
    return Bytes{5, command, 0, 3, uint8_t(host.size())} + BytesOf(host) + Port(port);
}

// Connects a stream through the scripted gateway and reads its greeting.
void Start(ScriptedGateway& gateway, CStream& stream, const char* host, uint16_t port) {
    ASSERT_FALSE(ConnectTo(stream, host, port));
    ASSERT_TRUE(gateway.Accept());
    EXPECT_EQ(gateway.Receive(stream, kGreeting.size()), kGreeting);
}

void ExpectReadOf(CStream& stream, const Bytes& expected) {
    Bytes received;
    RunUntil([&] { return ReadAvailable(stream, received) || received.size() >= expected.size(); });
    EXPECT_EQ(received, expected);
}

TEST(CStreamCFSOCKS5Test, SendsDottedIPv4AddressesAsAddressesAndAnythingElseAsNames) {
    struct Case {
        const char* name;
        bool address;
        uint32_t value;
    };
    const Case cases[] = {
        {"10.0.0.1", true, 0x0A000001},
        {"010.0.0.1", true, 0x0A000001},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"127.0.0.1", true, 0x7F000001},
        {"0.1.2.3", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.5", false, 0},
        {"1.2.3.256", false, 0},
        {"1.2.3.4x", false, 0},
        {"1..2.3", false, 0},
        {" 1.2.3.4", false, 0},
        {"1.2.3.+4", false, 0},
        {"ftp.example.com", false, 0},
        {"", false, 0},
        {"1.2.3.\xC2\xB9", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t address = 0;
        EXPECT_EQ(CStreamCFSOCKS5::IsIPv4Address(c.name, &address), c.address) << c.name;
        if (c.address) {
            EXPECT_EQ(address, c.value) << c.name;
        }
    }
}

TEST(CStreamCFSOCKS5Test, SendsTheUserNameAndPasswordWhenAskedThenTheRequestAtOnce) {
    struct Case {
        std::string user, password;
        Bytes sent; // the credentials message
    };
    const Case cases[] = {
        {"joe", "pw", Credentials("joe", "pw")},
        // Both default to the anonymous password.
        {"", "", Credentials("quarn@", "quarn@")},
        // Each is cut to the 255 bytes its length byte can tell.
        {std::string(300, 'u'), "pw", Credentials(std::string(255, 'u'), "pw")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user.substr(0, 10));
        ScriptedGateway gateway;
        GatewayPreferences preferences(gateway.Port(), 0x500, c.user, c.password);
        TranscriptSince transcript;
        Owner owner;
        auto stream = MakeStream<CStreamCFSOCKS5>(owner);
        Start(gateway, *stream, "ftp.example.com", 21);
        gateway.Send(*stream, owner, {5, 2});
        EXPECT_EQ(gateway.Receive(*stream, c.sent.size()), c.sent);
        gateway.Send(*stream, owner, {1, 0});
        const Bytes request = NameRequest(1, "ftp.example.com", 21);
        EXPECT_EQ(gateway.Receive(*stream, request.size()), request);
        EXPECT_FALSE(stream->Connected());
        // The user name and the password stay out of the transcript.
        EXPECT_TRUE(transcript.Has(
            "Sent SOCKS 5 username/password (version = 1 username = (not shown)), result = 2,0"))
            << transcript.Text();
        for (const std::string& secret : {c.user, c.password})
            if (!secret.empty()) {
                EXPECT_FALSE(transcript.Has(secret)) << transcript.Text();
            }
    }
}

TEST(CStreamCFSOCKS5Test, WaitsForEveryPartOfAReplyAndReadsNoFurther) {
    struct Case {
        const char* name;
        const char* host;
        Bytes request;
        std::vector<Bytes> pieces; // the reply, then the destination's first bytes
    };
    const Bytes data = BytesOf("220 ready");
    const Case cases[] = {
        {"an address reply split in its header",
         "10.0.0.1",
         {5, 1, 0, 1, 10, 0, 0, 1, 0, 21},
         {{5, 0}, Bytes{0, 1, 127, 0, 0, 1, 0x10, 0} + data}},
        {"a name reply split after its header",
         "ftp.example.com",
         NameRequest(1, "ftp.example.com", 21),
         {{5, 0, 0, 3, 9}, BytesOf("local"), BytesOf("host") + Port(4000) + data}},
        // An IPv6 reply is read to its end, so that its bytes are not taken for the destination's.
        {"an IPv6 reply",
         "ftp.example.com",
         NameRequest(1, "ftp.example.com", 21),
         {Bytes{5, 0, 0, 4} + Bytes(16, 0xAB), Port(4000) + data}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedGateway gateway;
        GatewayPreferences preferences(gateway.Port(), 0x500);
        Owner owner;
        auto stream = MakeStream<CStreamCFSOCKS5>(owner);
        Start(gateway, *stream, c.host, 21);
        // No authentication: the request follows the selection without credentials.
        gateway.Send(*stream, owner, {5, 0});
        EXPECT_EQ(gateway.Receive(*stream, c.request.size()), c.request);
        for (size_t index = 0; index + 1 < c.pieces.size(); ++index) {
            gateway.Send(*stream, owner, c.pieces[index]);
            EXPECT_FALSE(stream->Connected());
            EXPECT_FALSE(stream->Disconnected());
        }
        gateway.Send(*stream, owner, c.pieces.back());
        ASSERT_TRUE(Negotiated(*stream));
        EXPECT_EQ(stream->RemoteAddr(), 0u);
        ExpectReadOf(*stream, data);
        const Bytes out = BytesOf("USER anonymous\r\n");
        ASSERT_FALSE(stream->Write(out.data(), long(out.size()), false));
        EXPECT_EQ(ReceiveOnLoop(gateway.Socket(), out.size()), out);
    }
}

// Through a gateway as without one: a reset of an upload's connection after our graceful close is
// its end, not an error; a download's reset stays one, and so does an upload's before our close.
TEST(CStreamCFSOCKS5Test, AResetAfterTheGracefulCloseOfAnUploadIsNoError) {
    for (const ResetCase& c : ResetCases()) {
        SCOPED_TRACE(testing::Message() << "writeOnly " << c.writeOnly << " closeFirst " << c.closeFirst);
        ScriptedGateway gateway;
        GatewayPreferences preferences(gateway.Port(), 0x500);
        Owner owner;
        auto stream = MakeStream<CStreamCFSOCKS5>(owner);
        ASSERT_FALSE(ConnectTo(*stream, "10.0.0.1", 21, c.writeOnly));
        ASSERT_TRUE(gateway.Accept());
        EXPECT_EQ(gateway.Receive(*stream, kGreeting.size()), kGreeting);
        gateway.Send(*stream, owner, {5, 0});
        const Bytes request = {5, 1, 0, 1, 10, 0, 0, 1, 0, 21};
        EXPECT_EQ(gateway.Receive(*stream, request.size()), request);
        gateway.Send(*stream, owner, kGranted);
        ASSERT_TRUE(Negotiated(*stream));
        const int peer = gateway.Socket();
        if (c.closeFirst) {
            ASSERT_EQ(stream->Disconnect(), kNoError);
            EXPECT_TRUE(gateway.ReceiveUntilClosed().empty()); // our FIN
        }
        ExpectResultAfterReset(
            *stream, owner, peer, [&] { gateway.Close(); }, c.expected);
    }
}

TEST(CStreamCFSOCKS5Test, ABadReplyOrADropFailsTheConnectionOnce) {
    struct Case {
        const char* name;
        std::vector<Bytes> replies; // after the greeting, each awaited by the stream
        bool thenClose;
        const char* line;
    };
    const Case cases[] = {
        {"no acceptable method", {{5, 255}}, false, "Got bad SOCKS method reply version = 0x5 method = 255"},
        {"a method reply of another version",
         {{4, 0}},
         false,
         "Got bad SOCKS method reply version = 0x4 method = 0"},
        {"dropped before the method", {}, true, "Connection dropped waiting for SOCKS 5 methods reply"},
        {"credentials refused",
         {{5, 2}, {1, 1}},
         false,
         "Got bad SOCKS username/password reply version = 1 status = 1"},
        {"dropped before the verdict",
         {{5, 2}},
         true,
         "Connection dropped waiting for SOCKS 5 username/password reply"},
        {"request refused",
         {{5, 0}, {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}},
         false,
         "Got bad SOCKS 5 reply version = 5 replytype = 0x5"},
        {"dropped inside the reply",
         {{5, 0}, {5, 0, 0, 1, 127, 0}},
         true,
         "Connection dropped waiting for SOCKS 5 reply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedGateway gateway;
        GatewayPreferences preferences(gateway.Port(), 0x500, "joe", "pw");
        TranscriptSince transcript;
        Owner owner;
        auto stream = MakeStream<CStreamCFSOCKS5>(owner);
        Start(gateway, *stream, "ftp.example.com", 21);
        for (const Bytes& reply : c.replies) {
            ASSERT_TRUE(SendAll(gateway.Socket(), reply.data(), reply.size()));
            // What the stream answers with: credentials, a request, or nothing at all.
            if (reply == Bytes{5, 2})
                gateway.Receive(*stream, Credentials("joe", "pw").size());
            else if (reply == Bytes{5, 0})
                gateway.Receive(*stream, NameRequest(1, "ftp.example.com", 21).size());
        }
        ExpectFailedNegotiation(*stream, gateway, transcript, c.thenClose, c.line);
        // And no second greeting however often the stream is asked.
        for (int poll = 0; poll < 3; ++poll)
            EXPECT_TRUE(stream->Disconnected());
        EXPECT_EQ(transcript.Text().find("Sent SOCKS 5 methods request",
                                         transcript.Text().find("methods request") + 1),
                  std::string::npos);
    }
}

TEST(CStreamCFSOCKS5Test, ABindAnnouncesTheGatewaysListeningAddressThenTakesThePeer) {
    ScriptedGateway gateway;
    GatewayPreferences preferences(gateway.Port(), 0x500);
    Owner owner;
    auto stream = MakeStream<CStreamCFSOCKS5>(owner);
    stream->SetBindPort(2100);
    ASSERT_FALSE(stream->Connect("ftp.example.com", 0, CStream::ConnectOptions().Listening()));
    ASSERT_TRUE(gateway.Accept());
    EXPECT_TRUE(stream->IsBinding());
    EXPECT_EQ(gateway.Receive(*stream, kGreeting.size()), kGreeting);
    gateway.Send(*stream, owner, {5, 0});
    const Bytes request = NameRequest(2, "ftp.example.com", 2100);
    EXPECT_EQ(gateway.Receive(*stream, request.size()), request);
    EXPECT_EQ(stream->LocalAddr(), 0u);
    EXPECT_EQ(stream->LocalPort(), 0);

    // Address 0: the gateway listens on all its addresses, so it is reached at its own.
    gateway.Send(*stream, owner, {5, 0, 0, 1, 0, 0, 0, 0, 0x10, 0xE1});
    EXPECT_EQ(stream->LocalAddr(), 0x7F000001u);
    EXPECT_EQ(stream->LocalPort(), 4321);
    EXPECT_TRUE(stream->IsBinding());
    EXPECT_FALSE(stream->Connected());

    gateway.Send(*stream, owner, {5, 0, 0, 1, 10, 1, 2, 3, 0x07, 0xE4});
    ASSERT_TRUE(Negotiated(*stream));
    EXPECT_FALSE(stream->IsBinding());
    EXPECT_EQ(stream->RemoteAddr(), 0x0A010203u);
    EXPECT_EQ(stream->RemotePort(), 2020);
}

// ---- through dante --------------------------------------------------------------------------------

bool EnvironmentHolds(const std::string& text) {
    for (char** entry = environ; *entry; ++entry)
        if (std::strstr(*entry, text.c_str()))
            return true;
    return false;
}

TEST(CStreamCFSOCKS5Test, ConnectsThroughDanteWithAndWithoutAPassword) {
    struct Case {
        bool accounts;
        const char* host;
    };
    for (const Case& c : {Case{false, "127.0.0.1"}, Case{false, "localhost"}, Case{true, "127.0.0.1"}}) {
        SCOPED_TRACE(std::string(c.host) + (c.accounts ? " with a password" : " without"));
        DanteServer dante(c.accounts);
        if (!dante.IsRunning())
            GTEST_SKIP() << dante.Problem();
        ThreadPeer peer(Echo);
        GatewayPreferences preferences(dante.Port(), 0x500, DanteServer::kUser, DanteServer::kPassword);
        TranscriptSince transcript;
        Owner owner;
        auto stream = MakeStream<CStreamCFSOCKS5>(owner);
        ASSERT_FALSE(ConnectTo(*stream, c.host, peer.Port()));
        ASSERT_TRUE(Negotiated(*stream)) << transcript.Text();
        EXPECT_EQ(stream->RemoteAddr(), 0u);
        EXPECT_EQ(stream->RemotePort(), peer.Port());
        Bytes received;
        EXPECT_TRUE(WriteAndReadBack(*stream, Pattern(300000), 16384, received));
        EXPECT_EQ(received, Pattern(300000));
        EXPECT_EQ(transcript.Has("username = (not shown)"), c.accounts) << transcript.Text();
        EXPECT_FALSE(transcript.Has(DanteServer::kUser)) << transcript.Text();
        EXPECT_FALSE(transcript.Has(DanteServer::kPassword)) << transcript.Text();
        EXPECT_FALSE(EnvironmentHolds(DanteServer::kPassword));
        EXPECT_FALSE(EnvironmentHolds(DanteServer::kUser));
    }
}

TEST(CStreamCFSOCKS5Test, DanteRefusesAWrongPassword) {
    DanteServer dante(true);
    if (!dante.IsRunning())
        GTEST_SKIP() << dante.Problem();
    ThreadPeer peer(Echo);
    GatewayPreferences preferences(dante.Port(), 0x500, DanteServer::kUser, "not-the-password");
    TranscriptSince transcript;
    Owner owner;
    auto stream = MakeStream<CStreamCFSOCKS5>(owner);
    ASSERT_FALSE(ConnectTo(*stream, "127.0.0.1", peer.Port()));
    EXPECT_FALSE(Negotiated(*stream));
    EXPECT_TRUE(stream->Disconnected());
    EXPECT_TRUE(transcript.Has("Got bad SOCKS username/password reply version = 1 status = "))
        << transcript.Text();
    EXPECT_FALSE(peer.Finished());
}

TEST(CStreamCFSOCKS5Test, BindsThroughDanteForAnActiveDataConnection) {
    DanteServer dante(false);
    if (!dante.IsRunning())
        GTEST_SKIP() << dante.Problem();
    ExpectBindThroughDante<CStreamCFSOCKS5>(dante, 0x500);
}

} // namespace
