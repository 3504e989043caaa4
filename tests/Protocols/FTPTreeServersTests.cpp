// The FTP engine against more servers than the usual three: pyftpdlib's and inetutils' ftpd (the
// fixtures of scripts/fixtures). A tree of small files in nested folders is downloaded whole, a
// file at a time with the next file named as a folder walk names it, and uploaded whole into a
// new folder: every file byte-identical, in its place.
#include "tests/Protocols/FTPTestSupport.h"

#include <functional>
#include <string>

#include "tests/Protocols/TreeTransfers.h"
#include "tests/support/TestSupport.h"

using namespace FTPTest;

namespace {

// The transcript's line where the data connections' TLS moves after the command's first reply.
constexpr const char* kDataTLSAfterReplyLine =
    "The server closed the data connection in its TLS handshake, before taking the data command: TLS on the "
    "data "
    "connections of this connection starts after the command's first reply.";

// Logs in with the login given, and the tree goes both ways in the first folder, served at root.
void GetAndPutTheTree(Engine& engine, const std::string& root, UInt16 port, const std::string& user,
                      const std::string& password, LegacyAuthMethod auth = LegacyAuthMethod::None) {
    ASSERT_NO_FATAL_FAILURE(TreeTransfers::MakeTree(root));
    ASSERT_EQ(engine.Open(port, auth, user, password), kNoError) << engine.ftp.reply_text;
    ASSERT_NO_FATAL_FAILURE(TreeTransfers::GetAndPutTheTree(
        engine.ftp, [&](const std::function<DomainError()>& operation) { return engine.Run(operation); },
        root));
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_quit(); }), kNoError);
}

} // namespace

TEST(FTPTreeServers, ATreeOfSmallFilesGoesBothWaysWholeOnPyftpdlib) {
    const std::string root = TestSupport::MakeTemporaryFolder("pyftpdlib-tree");
    PyFtpdlib server(root);
    if (server.Missing())
        GTEST_SKIP() << "pyftpdlib is not installed (scripts/install-deps installs it)";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;
    GetAndPutTheTree(engine, root, server.Port(), server.User(), server.Password());
}

TEST(FTPTreeServers, ATreeOfSmallFilesGoesBothWaysWholeOnInetutilsFtpd) {
    const std::string root = TestSupport::MakeTemporaryFolder("inetutils-tree");
    InetutilsFtpd server(root);
    if (server.Missing())
        GTEST_SKIP() << (geteuid() == 0
                             ? "inetutils-ftpd is not installed (scripts/install-deps unpacks it)"
                             : "inetutils-ftpd's login needs root, and the tests do not run as root");
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;
    GetAndPutTheTree(engine, root, server.Port(), server.User(), server.Password());
}

// pyftpdlib's TLS handler closes a data connection whose TLS handshake begins before it has taken
// the transfer command: the engine then starts the data connections' TLS after the command's
// first reply, and the tree goes both ways whole all the same.
TEST(FTPTreeServers, ATreeOfSmallFilesGoesBothWaysWholeOnPyftpdlibOverTLS) {
    std::string certificate, key;
    if (!MakeTestCertificate(&certificate, &key))
        GTEST_SKIP() << "openssl could not make the test certificate";
    const std::string root = TestSupport::MakeTemporaryFolder("pyftpdlib-tls-tree");
    PyFtpdlib server(root, certificate, key);
    if (server.Missing())
        GTEST_SKIP() << "pyftpdlib or pyOpenSSL is not installed (scripts/install-deps installs them)";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TrustTestCertificate(certificate);
    EmptyTranscript();
    Engine engine;
    GetAndPutTheTree(engine, root, server.Port(), server.User(), server.Password(), LegacyAuthMethod::TLS);
    EXPECT_TRUE(engine.ftp.ftp_data_protected());
    // The order changed at most once, told in the transcript: whether the server took a data
    // command before the TLS that came with it is its own race (the scripted server of
    // FTPSecurity.AServerThatClosesADataConnectionWhoseTLSComesBeforeItsCommand closes every time).
    const std::string transcript = TranscriptText(), changed = kDataTLSAfterReplyLine;
    const size_t at = transcript.find(changed);
    EXPECT_TRUE(at == std::string::npos || transcript.find(changed, at + 1) == std::string::npos)
        << transcript;
}
