// TLS on the TCP stream against openssl s_server, with a certificate authority and certificates
// that the test makes.
#include <fcntl.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include "Platform/MacTypes.h"
#include "Platform/SocketStream.h"
#include "Platform/StreamErrorDomains.h"
#include "Transports/CStreamCFSOCKS.h"
#include "Transports/CStreamCFSOCKS5.h"
#include "Utilities/Preferences.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Transports/SOCKSGatewayTestSupport.h"
#include "tests/Transports/StreamTestSupport.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

// POSIX leaves this declaration to the program; it is passed to posix_spawnp so that the server
// child runs with this process's environment.
extern char** environ;

using namespace StreamTest;

namespace {

// Goes through the shell with all output dropped, so a failed command shows only as false.
bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A file that cannot be opened gives an empty vector and no error.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The 32 bytes are the size of a SHA-256 digest, which EVP_Digest fills whole.
std::vector<uint8_t> SHA256(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> digest(32);
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

// A certificate authority and server certificates, made once per test process.
struct Certificates {
    // Each command needs files that earlier ones wrote, so the chain stops at the first failure
    // and ok stays false. The good, expired and self-signed certificates are all made for
    // server.key, which lets TLSServer pass the same key with whichever certificate it is given.
    // The expired one gets its end date from -days -1, a day before it is made.
    Certificates() : folder(TestSupport::MakeTemporaryFolder("tls")) {
        const std::string f = folder + "/";
        // The names a client checks the server against; x509 -req takes them from this file
        // through -extfile.
        TestSupport::WriteWholeFile(f + "ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
        ok = Run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + f + "ca.key -out " + f +
                 "ca.pem -subj /CN=QuarnTestCA -days 2") &&
             Run("openssl req -newkey rsa:2048 -nodes -keyout " + f + "server.key -out " + f +
                 "server.csr -subj /CN=localhost") &&
             Run("openssl x509 -req -in " + f + "server.csr -CA " + f + "ca.pem -CAkey " + f +
                 "ca.key -CAcreateserial -out " + f + "good.pem -days 2 -extfile " + f + "ext") &&
             Run("openssl x509 -req -in " + f + "server.csr -CA " + f + "ca.pem -CAkey " + f +
                 "ca.key -CAcreateserial -out " + f + "expired.pem -days -1 -extfile " + f + "ext") &&
             Run("openssl req -x509 -key " + f + "server.key -out " + f +
                 "selfsigned.pem -subj /CN=localhost -days 2 -addext subjectAltName=DNS:localhost") &&
             Run("openssl x509 -in " + f + "good.pem -outform DER -out " + f + "good.der") &&
             Run("openssl x509 -in " + f + "selfsigned.pem -outform DER -out " + f + "selfsigned.der");
    }
    std::string Path(const std::string& name) const { return folder + "/" + name; }
    std::string folder;
    bool ok = false;
};

// The static is built by the first call and shared by the later ones. Its initialization is
// thread-safe, and a failed attempt is not repeated: ok stays false for the rest of the process.
const Certificates& TestCertificates() {
    static const Certificates certificates;
    return certificates;
}

// openssl s_server on a port of its own (TestSupport::OwnPort), answering each line reversed, one
// connection after another.
class TLSServer {
public:
    // Spawns the server and returns once it has taken a connection, or after ten seconds without
    // one. A failure is not reported here: callers have to check Listening() before they connect.
    TLSServer(const std::string& certificate, const std::string& version,
              const std::string& ciphers = "DEFAULT")
        : mPort(mOwnPort.Get()) {
        const Certificates& c = TestCertificates();
        std::vector<std::string> arguments = {"openssl", "s_server",
                                              "-quiet",  "-rev",
                                              "-accept", std::to_string(mPort),
                                              "-cert",   c.Path(certificate),
                                              "-key",    c.Path("server.key"),
                                              version,   "-cipher",
                                              ciphers};
        // These pointers lead into the strings of arguments, so that vector must be complete
        // before they are taken and must stay unchanged until the spawn.
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        pipe(mInput); // kept open: the server never sees the end of its input
        posix_spawn_file_actions_adddup2(&actions, mInput[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawnp looks openssl up in PATH and returns an error number on failure. With mPid
        // at -1 both the wait below and the destructor leave the child alone.
        if (posix_spawnp(&mPid, "openssl", &actions, nullptr, argv.data(), environ) != 0)
            mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // Listening once a connection is taken.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (mPid > 0 && std::chrono::steady_clock::now() < end) {
            // The probe is a real connection to a server that handles one at a time, so it is
            // closed at once to let the test's own connection be served.
            const int probe = ConnectClient(mPort);
            if (probe >= 0) {
                close(probe);
                mListening = true;
                break;
            }
            pollfd none{-1, 0, 0};
            poll(&none, 0, 20); // the child is starting: nothing on the loop to wait on
        }
    }
    // Waiting for the child after the signal leaves no zombie and ensures the server has gone
    // before mOwnPort is destroyed, since members are destroyed after this body.
    ~TLSServer() {
        if (mPid > 0) {
            kill(mPid, SIGTERM);
            waitpid(mPid, nullptr, 0);
        }
        close(mInput[0]);
        close(mInput[1]);
    }
    uint16_t Port() const { return mPort; }
    bool Listening() const { return mListening; }

private:
    // Must stay declared before mPort, whose initializer reads it: members are initialized in the
    // order of declaration.
    TestSupport::OwnPort mOwnPort;
    uint16_t mPort;
    pid_t mPid = -1;
    int mInput[2] = {-1, -1};
    bool mListening = false;
};

// Exposes whether the stream's TLS session was resumed, and its socket.
class TLSStream : public CStreamCF {
public:
    // Without a write stream there is no session to ask about, and the answer is false.
    bool SessionReused() const { return mWriteStreamRef && mWriteStreamRef->TLSSessionReused(); }
    int Socket() const { return mSocket; }
};

// Whether the socket holds partial segments back.
bool Corked(int socket) {
    int on = 0;
    socklen_t length = sizeof on;
    EXPECT_EQ(getsockopt(socket, IPPROTO_TCP, TCP_CORK, &on, &length), 0);
    return on != 0;
}

// The address is fixed while the name to validate is separate, so a test can ask for a name that
// the certificate does not hold. kNoError here says only that the attempt has started; the outcome
// of the handshake comes later on the run loop, through WaitForTLS and Result().
DomainError ConnectTLS(CStreamCF& stream, uint16_t port, const char* nameToValidate) {
    return stream.Connect(
        "127.0.0.1", port,
        CStream::ConnectOptions().TLS(true).ValidateCertificates(true).HostnameToValidate(nameToValidate));
}

// Waits until the handshake is over or has failed.
bool WaitForTLS(CStreamCF& stream) {
    // True also when the stream has failed, so callers must look at Result() afterwards.
    // Connected() alone is not enough, as it can hold while the handshake still runs; CanWrite()
    // is what turns true at its end.
    return RunUntil([&] { return stream.Result() || (stream.Connected() && stream.CanWrite()); }, 20s);
}

// Sends a line and reads the server's reversed answer.
std::string Exchange(CStreamCF& stream, const std::string& line) {
    // Stops at as many bytes as were sent, or when the stream disconnects. What came until then is
    // returned as it is, so a short answer fails in the caller's comparison. The newline is not
    // reversed: hello and a newline come back as olleh and a newline.
    EXPECT_EQ(stream.Write(line.data(), long(line.size()), false), kNoError);
    std::vector<uint8_t> received;
    RunUntil([&] {
        ReadAvailable(stream, received);
        return received.size() >= line.size() || stream.Disconnected();
    });
    return std::string(received.begin(), received.end());
}

// Makes the test authority the trusted one for each test. The member below is initialized before
// SetUp runs, so the certificates have already been tried by the time ok is checked.
class TLS : public testing::Test {
protected:
    void SetUp() override {
        if (!TestCertificates().ok)
            GTEST_SKIP() << "openssl could not make the test certificates";
    }
    // SSL_CERT_FILE names the file OpenSSL reads its default trusted certificates from, which
    // makes good.pem valid through ca.pem.
    ScopedEnvironment mTrust{{"SSL_CERT_FILE", TestCertificates().Path("ca.pem").c_str()}};
};

} // namespace

// Runs each case against a server and a stream of its own. A wrong name ends in -9843, a
// self-signed certificate in -9812 and an expired one in -9814. The self-signed one passes once
// its digest is pinned, but not merely because validation was declined.
TEST_F(TLS, ValidatesTheChainAndTheNameAndTakesOnlyPinnedCertificatesThatDoNotValidate) {
    const DomainError ok = kNoError;
    struct Case {
        const char* certificate;
        const char* name;
        bool pinned;
        bool validate; // asked not to validate, the stream validates all the same
        DomainError expected;
    } cases[] = {
        {"good.pem", "localhost", false, true, ok},
        {"good.pem", "wrong.test", false, true, DomainError(kCFStreamErrorDomainSSL, -9843)},
        {"selfsigned.pem", "localhost", false, true, DomainError(kCFStreamErrorDomainSSL, -9812)},
        {"selfsigned.pem", "localhost", false, false, DomainError(kCFStreamErrorDomainSSL, -9812)},
        {"selfsigned.pem", "localhost", true, true, ok},
        {"expired.pem", "localhost", false, true, DomainError(kCFStreamErrorDomainSSL, -9814)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.certificate << " as " << c.name << (c.pinned ? " pinned" : ""));
        TLSServer server(c.certificate, "-tls1_2");
        ASSERT_TRUE(server.Listening());
        Owner owner;
        auto stream = MakeStream(owner);
        // The pin is the digest of the DER form, not of the PEM text, and is set before the
        // connection starts.
        if (c.pinned)
            stream->SetPinnedCertificates({SHA256(ReadBytes(TestCertificates().Path("selfsigned.der")))});
        ASSERT_EQ(stream->Connect("127.0.0.1", server.Port(),
                                  CStream::ConnectOptions()
                                      .TLS(true)
                                      .ValidateCertificates(c.validate)
                                      .HostnameToValidate(c.name)),
                  kNoError);
        ASSERT_TRUE(WaitForTLS(*stream));
        // The wait can end on a stream that looks ready; running what is still pending lets a late
        // failure reach Result() before it is compared.
        Settle();
        EXPECT_EQ(stream->Result(), c.expected);
        if (c.expected) {
            EXPECT_TRUE(stream->Result().IsSSLCertificateError());
            EXPECT_TRUE(stream->Disconnected());
            // The certificate it failed on stays readable, for the user to accept.
            const std::vector<uint8_t> seen = stream->GetSSLCertificate();
            EXPECT_FALSE(seen.empty());
            const std::string pem = c.certificate;
            if (pem != "expired.pem") { // made without a DER copy
                // Swaps the last four characters for the other extension: good.pem gives good and
                // then good.der.
                EXPECT_TRUE(seen ==
                            ReadBytes(TestCertificates().Path(pem.substr(0, pem.size() - 4) + ".der")));
            }
            continue;
        }
        // An accepted certificate is not enough; data must also pass both ways.
        EXPECT_EQ(Exchange(*stream, "hello\n"), "olleh\n");
        const std::string der = c.pinned ? "selfsigned.der" : "good.der";
        EXPECT_TRUE(stream->GetSSLCertificate() == ReadBytes(TestCertificates().Path(der)));
    }
}

// The trust store is read again once its file has changed: a certificate authority installed while
// the program runs is trusted from the next connection on, and one removed is trusted no longer.
TEST_F(TLS, ACertificateAuthorityInstalledOrRemovedCountsFromTheNextConnection) {
    const std::string store = TestSupport::MakeTemporaryFolder("trust-store") + "/certificates.pem";
    // Takes the place of the fixture's SSL_CERT_FILE inside this test, and is undone before the
    // fixture's own setting is.
    const ScopedEnvironment trust{{"SSL_CERT_FILE", store.c_str()}};
    const std::string authority = TestSupport::ReadWholeFile(TestCertificates().Path("ca.pem"));
    ASSERT_FALSE(authority.empty());
    const struct {
        const char* what;
        // The text written to the trust store; an empty text and a lone newline both hold no
        // certificate.
        std::string store;
        DomainError expected;
    } cases[] = {
        {"not yet installed", "", DomainError(kCFStreamErrorDomainSSL, -9812)},
        {"installed", authority, kNoError},
        {"removed again", "\n", DomainError(kCFStreamErrorDomainSSL, -9812)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Written before the connection starts, because the change is to count from the next
        // connection on.
        TestSupport::WriteWholeFile(store, c.store);
        TLSServer server("good.pem", "-tls1_2");
        ASSERT_TRUE(server.Listening());
        Owner owner;
        auto stream = MakeStream(owner);
        ASSERT_EQ(ConnectTLS(*stream, server.Port(), "localhost"), kNoError);
        ASSERT_TRUE(WaitForTLS(*stream));
        Settle();
        EXPECT_EQ(stream->Result(), c.expected);
        if (!c.expected) {
            EXPECT_EQ(Exchange(*stream, "trusted\n"), "detsurt\n");
        }
    }
}

// Makes a full handshake with the first stream, hands its peer id to the second and expects that
// one to resume. It runs for both versions because they deliver the session at different times.
TEST_F(TLS, ASecondStreamResumesTheFirstOnesSession) {
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        SCOPED_TRACE(version);
        TLSServer server("good.pem", version);
        ASSERT_TRUE(server.Listening());

        Owner firstOwner;
        auto first = MakeStream<TLSStream>(firstOwner);
        ASSERT_EQ(ConnectTLS(*first, server.Port(), "localhost"), kNoError);
        ASSERT_TRUE(WaitForTLS(*first));
        ASSERT_EQ(first->Result(), kNoError);
        EXPECT_FALSE(first->SessionReused());
        // Under TLS 1.3 the session comes after the handshake, with the first bytes read.
        EXPECT_EQ(Exchange(*first, "one\n"), "eno\n");
        void* id = nullptr;
        unsigned long length = 0;
        ASSERT_EQ(first->GetSSLPeerID(&id, &length), kNoError);
        ASSERT_NE(id, nullptr);

        // The server takes one connection at a time: the first closes before the second starts,
        // so its peer id is kept here.
        Owner secondOwner;
        auto second = MakeStream<TLSStream>(secondOwner);
        const std::vector<uint8_t> kept(static_cast<uint8_t*>(id), static_cast<uint8_t*>(id) + length);
        // Must come before Connect, since a client offers the session to resume in its first
        // handshake message.
        second->SetSSLPeerID(kept.data(), kept.size());
        ASSERT_EQ(first->Disconnect(), kNoError);
        // Disconnect leaves the closing to the run loop, so the test waits here before it destroys
        // the stream and starts the next one.
        ASSERT_TRUE(RunUntil([&] { return first->Disconnected(); }));
        first.reset();

        ASSERT_EQ(ConnectTLS(*second, server.Port(), "localhost"), kNoError);
        ASSERT_TRUE(WaitForTLS(*second));
        ASSERT_EQ(second->Result(), kNoError);
        EXPECT_TRUE(second->SessionReused());
        EXPECT_EQ(Exchange(*second, "two\n"), "owt\n");
    }
}

// A server that takes only P-256 asks a client whose first key share is of another group for one
// of P-256 (a second ClientHello, a round trip more): the first connection to it learns the group,
// and the next ones offer it first, so that their handshakes need no second ClientHello.
TEST_F(TLS, TheNextConnectionsToAServerOfferFirstTheGroupItAgreedTo) {
    // Drops what earlier tests in this process have learned; otherwise the first connection could
    // offer P-256 straight away and the count would be 1 instead of 2.
    Platform::ForgetAgreedTLSGroups();
    Listener listener;
    std::mutex mutex;
    std::vector<int> hellos; // the ClientHellos of each connection, as the server counted them
    // A blocking server that takes exactly three connections, matching the client's loop below;
    // with fewer, Accept would keep waiting and the join would not return.
    std::thread server([&] {
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(context, TestCertificates().Path("good.pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(context, TestCertificates().Path("server.key").c_str(), SSL_FILETYPE_PEM);
        // Key shares in the ClientHello, and the request for another one, belong to TLS 1.3.
        SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
        SSL_CTX_set1_groups_list(context, "P-256");
        std::atomic<int> count{0};
        // OpenSSL calls this for each ClientHello, including the second one of a retried
        // handshake. Returning success lets the handshake go on.
        SSL_CTX_set_client_hello_cb(
            context,
            [](SSL*, int*, void* counted) {
                ++*static_cast<std::atomic<int>*>(counted);
                return SSL_CLIENT_HELLO_SUCCESS;
            },
            &count);
        for (int connection = 0; connection < 3; ++connection) {
            const int socket = listener.Accept();
            // The context and its counter serve all three connections, so the count starts again
            // for each.
            count = 0;
            SSL* ssl = SSL_new(context);
            SSL_set_fd(ssl, socket);
            if (SSL_accept(ssl) == 1) {
                char line[8];
                if (SSL_read(ssl, line, 2) == 2)
                    SSL_write(ssl, "ko", 2);
                SSL_shutdown(ssl);
            }
            {
                const std::lock_guard<std::mutex> lock(mutex);
                // Recorded even when the handshake failed, so that the entries stay in step with
                // the connections.
                hellos.push_back(count);
            }
            SSL_free(ssl);
            close(socket);
        }
        SSL_CTX_free(context);
    });
    for (int connection = 0; connection < 3; ++connection) {
        SCOPED_TRACE(connection);
        Owner owner;
        auto stream = MakeStream<TLSStream>(owner);
        ASSERT_EQ(ConnectTLS(*stream, listener.Port(), "localhost"), kNoError);
        ASSERT_TRUE(WaitForTLS(*stream));
        ASSERT_EQ(stream->Result(), kNoError);
        EXPECT_EQ(Exchange(*stream, "ok"), "ko");
        ASSERT_EQ(stream->Disconnect(), kNoError);
        ASSERT_TRUE(RunUntil([&] { return stream->Disconnected(); }));
    }
    // Once the thread has been joined nothing else touches hellos, and it can be read without the
    // lock.
    server.join();
    // The first connection needs its ClientHello and a second one with a P-256 share, which makes
    // 2; the others offer P-256 at once and need 1 each.
    EXPECT_EQ(hellos, (std::vector<int>{2, 1, 1}));
    Platform::ForgetAgreedTLSGroups();
}

TEST_F(TLS, CannotWriteWhileTheHandshakeRunsAndNotWithoutAConnection) {
    TLSServer server("good.pem", "-tls1_2");
    ASSERT_TRUE(server.Listening());
    Owner owner;
    auto stream = MakeStream<TLSStream>(owner);
    // Starting TLS and asking for a peer id both need a connection, and before Connect both return
    // paramErr.
    EXPECT_EQ(stream->EnableSSL(), DomainError::MacOS(paramErr));
    void* id = nullptr;
    unsigned long length = 0;
    EXPECT_EQ(stream->GetSSLPeerID(&id, &length), DomainError::MacOS(paramErr));
    ASSERT_EQ(ConnectTLS(*stream, server.Port(), "localhost"), kNoError);
    ASSERT_TRUE(RunUntil([&] { return stream->Connected(); }));
    // The write stream opens before the handshake ends.
    const int waiting = owner.waiting;
    // A refusal from CanWrite() calls the waiting callback before it returns, as the loop does not
    // run in between. The check is conditional because the handshake may already be over by now.
    if (!stream->CanWrite()) {
        EXPECT_GT(owner.waiting, waiting);
    }
    ASSERT_TRUE(WaitForTLS(*stream));
    EXPECT_EQ(stream->Result(), kNoError);
}

// Connects to a server that speaks nothing but TLS 1.0: by default the handshake must fail, and
// with the preference set it must succeed.
TEST_F(TLS, TLS10OnlyWhenThePreferenceAsksForIt) {
    for (const bool limited : {false, true}) {
        SCOPED_TRACE(limited ? "limited to TLS 1.0" : "default floor");
        ScopedPreference<bool> preference(LimitSSLToTLS1point0, limited);
        // Security level 0 is needed on the server because newer OpenSSL releases do not allow TLS
        // 1.0 at their default level.
        TLSServer server("good.pem", "-tls1", "DEFAULT@SECLEVEL=0");
        ASSERT_TRUE(server.Listening());
        Owner owner;
        auto stream = MakeStream(owner);
        ASSERT_EQ(ConnectTLS(*stream, server.Port(), "localhost"), kNoError);
        ASSERT_TRUE(WaitForTLS(*stream));
        if (limited) {
            EXPECT_EQ(stream->Result(), kNoError);
            EXPECT_EQ(Exchange(*stream, "old\n"), "dlo\n");
        } else {
            // The refusal is a TLS error but not one about the certificate, so it must not look
            // like something the user could accept.
            EXPECT_EQ(stream->Result().GetDomain(), kCFStreamErrorDomainSSL);
            EXPECT_FALSE(stream->Result().IsSSLCertificateError());
        }
    }
}

// A server of the test's own that speaks plain text first and starts TLS when asked, as an FTP
// server does after AUTH TLS, then echoes everything.
TEST_F(TLS, ExplicitTLSOnAnOpenConnectionCarriesALargeExchange) {
    Listener listener;
    // 2,097,275 bytes, which is no multiple of the piece size: 29 pieces of 70,000 leave a last
    // one of 67,275. Both threads read it, and being const it needs no lock.
    const std::vector<uint8_t> payload = Pattern(2 * 1024 * 1024 + 123);
    std::thread server([&] {
        const int socket = listener.Accept();
        char command[5] = {};
        // MSG_WAITALL waits for all four bytes even if they arrive apart; the fifth byte of
        // command stays zero and ends the string.
        if (recv(socket, command, 4, MSG_WAITALL) != 4 || std::string(command) != "AUTH") {
            close(socket);
            return;
        }
        SendAll(socket, reinterpret_cast<const uint8_t*>("OK\n"), 3);
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_file(context, TestCertificates().Path("good.pem").c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(context, TestCertificates().Path("server.key").c_str(), SSL_FILETYPE_PEM);
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, socket);
        if (SSL_accept(ssl) == 1) {
            std::vector<uint8_t> chunk(50000);
            size_t echoed = 0;
            // Stops by count, not at the end of the input: after echoing the whole payload the
            // server is the side that closes.
            while (echoed < payload.size()) {
                const int got = SSL_read(ssl, chunk.data(), int(chunk.size()));
                if (got <= 0 || SSL_write(ssl, chunk.data(), got) != got)
                    break;
                echoed += size_t(got);
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        SSL_CTX_free(context);
        close(socket);
    });

    Owner owner;
    auto stream = MakeStream<TLSStream>(owner);
    // TLS is not asked for here, but the name and the validation are already given, as EnableSSL
    // takes no arguments.
    ASSERT_EQ(
        stream->Connect("127.0.0.1", listener.Port(),
                        CStream::ConnectOptions().ValidateCertificates(true).HostnameToValidate("localhost")),
        kNoError);
    ASSERT_TRUE(RunUntil([&] { return stream->Connected() && stream->CanWrite(); }));
    ASSERT_EQ(stream->Write("AUTH", 4, false), kNoError);
    std::vector<uint8_t> reply;
    // The comma reads first and then tests the size. The plain reply is taken in full before TLS
    // starts, so that none of it is left among the handshake's bytes.
    ASSERT_TRUE(RunUntil([&] { return ReadAvailable(*stream, reply), reply.size() >= 3; }));
    EXPECT_EQ(std::string(reply.begin(), reply.end()), "OK\n");

    const int waiting = owner.waiting;
    ASSERT_EQ(stream->EnableSSL(), kNoError);
    // The loop has not run since the count was taken, so the waiting callback must come from
    // within EnableSSL, as the writable stream stops being writable.
    EXPECT_GT(owner.waiting, waiting);
    EXPECT_FALSE(stream->CanWrite());
    ASSERT_TRUE(WaitForTLS(*stream));
    ASSERT_EQ(stream->Result(), kNoError);

    // Writes of several records each: held back while they are written, let go after each.
    std::vector<uint8_t> received;
    // A TLS record carries at most 16,384 bytes, so a piece of 70,000 takes five.
    EXPECT_TRUE(WriteAndReadBack(*stream, payload, 70000, received));
    // A cork left on after the last write would delay the end of the data.
    EXPECT_FALSE(Corked(stream->Socket()));
    server.join();
    EXPECT_EQ(stream->Result(), kNoError);
    EXPECT_TRUE(received == payload);
    // The server's close alert ends the stream.
    ASSERT_TRUE(RunUntil([&] { return stream->Disconnected(); }));
    EXPECT_EQ(stream->Result(), kNoError);
}

// Connects through a SOCKS gateway with both protocol versions and expects the TLS handshake to be
// with the destination behind it. Skipped when the gateway cannot run.
TEST_F(TLS, StartsThroughAGatewayOnceItHasGrantedTheConnection) {
    DanteServer dante(false);
    if (!dante.IsRunning())
        GTEST_SKIP() << dante.Problem();
    TLSServer server("good.pem", "-tls1_2");
    ASSERT_TRUE(server.Listening());
    struct Case {
        unsigned short version;
        const char* host;
        const char* nameToValidate; // empty: the destination's host, not the gateway's
        DomainError expected;
    } cases[] = {
        {0x500, "localhost", "", kNoError},
        {0x500, "localhost", "wrong.test", DomainError(kCFStreamErrorDomainSSL, -9843)},
        {0x400, "127.0.0.1", "localhost", kNoError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.host << " as \"" << c.nameToValidate << "\" version " << c.version);
        // Set before the stream connects, and undone at the end of each case. The gateway's port
        // goes in here, while Connect below gets the TLS server's.
        GatewayPreferences preferences(dante.Port(), c.version);
        Owner owner;
        // MakeStream builds one type fixed at compile time, so the choice by version is made here
        // and Init is called by hand. The casts give both branches the same pointer type.
        StreamPtr<CStreamCF> stream(c.version == 0x500 ? static_cast<CStreamCF*>(new CStreamCFSOCKS5)
                                                       : static_cast<CStreamCF*>(new CStreamCFSOCKS));
        stream->Init(&Owner::Ready, &Owner::Waiting, &owner);
        ASSERT_EQ(
            stream->Connect(c.host, server.Port(),
                            CStream::ConnectOptions().TLS(true).ValidateCertificates(true).HostnameToValidate(
                                c.nameToValidate)),
            kNoError);
        ASSERT_TRUE(WaitForTLS(*stream));
        Settle();
        // With an empty name the host localhost is validated and passes; wrong.test fails although
        // the host is the same, so a given name takes precedence over the host.
        EXPECT_EQ(stream->Result(), c.expected);
        if (!c.expected) {
            EXPECT_EQ(Exchange(*stream, "through the gateway\n"), "yawetag eht hguorht\n");
        }
    }
}
