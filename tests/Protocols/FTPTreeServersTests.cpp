// The FTP engine against every FTP server of the tests: vsftpd (plain and over TLS), proftpd,
// pure-ftpd, pyftpdlib (plain and over TLS), Twisted's and inetutils' ftpd (the fixtures of
// scripts/fixtures). A tree of small files in nested folders is downloaded whole, a file at a time
// with the next file named as a folder walk names it (so the next file's commands go behind each
// transfer), and uploaded whole into a new folder: every file byte-identical, in its place, and
// the server still sent commands ahead at the end (none of its replies came out of step).
#include "tests/Protocols/FTPTestSupport.h"

#include <sys/stat.h>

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
    EXPECT_TRUE(engine.ftp.sends_ahead());
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_quit(); }), kNoError);
}

// The files under folder whose modification time is not the one the uploads set.
std::vector<std::string> FilesOfAnotherTime(const std::string& folder) {
    std::vector<std::string> others;
    for (const std::string& name : TestSupport::FolderEntries(folder)) {
        const std::string path = folder + "/" + name;
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0)
            others.push_back(path);
        else if (S_ISDIR(status.st_mode))
            for (const std::string& other : FilesOfAnotherTime(path))
                others.push_back(other);
        else if (status.st_mtime != 1600000000)
            others.push_back(path);
    }
    return others;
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

TEST(FTPTreeServers, ATreeOfSmallFilesGoesBothWaysWholeOnVsftpd) {
    const std::string root = TestSupport::MakeTemporaryFolder("vsftpd-tree");
    Vsftpd server(root);
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;
    GetAndPutTheTree(engine, root, server.Port(), "", "");
    // Each upload's time, set behind the upload from the second file on, is the file's own.
    EXPECT_EQ(FilesOfAnotherTime(root + "/uploaded"), std::vector<std::string>{});
}

TEST(FTPTreeServers, ATreeOfSmallFilesGoesBothWaysWholeOnVsftpdOverTLS) {
    std::string certificate, key;
    if (!MakeTestCertificate(&certificate, &key))
        GTEST_SKIP() << "openssl could not make the test certificate";
    TrustTestCertificate(certificate);
    const std::string root = TestSupport::MakeTemporaryFolder("vsftpd-tls-tree");
    Vsftpd server(root, "vsftpd-tls.py",
                  {certificate, key, "write_enable=YES", "anon_upload_enable=YES",
                   "anon_mkdir_write_enable=YES", "anon_other_write_enable=YES", "anon_umask=022",
                   "allow_writeable_chroot=YES"});
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;
    GetAndPutTheTree(engine, root, server.Port(), "", "", LegacyAuthMethod::TLS);
    EXPECT_TRUE(engine.ftp.ftp_data_protected());
}

TEST(FTPTreeServers, ATreeOfSmallFilesGoesBothWaysWholeOnProftpd) {
    const std::string root = TestSupport::MakeTemporaryFolder("proftpd-tree");
    Proftpd server(root);
    if (server.Missing())
        GTEST_SKIP() << "proftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;
    GetAndPutTheTree(engine, root, server.Port(), server.User(), server.Password());
}

TEST(FTPTreeServers, ATreeOfSmallFilesGoesBothWaysWholeOnPureFtpd) {
    const std::string root = TestSupport::MakeTemporaryFolder("pureftpd-tree");
    // The login is nobody's when the tests run as root: others may read and search the folder.
    ASSERT_EQ(::chmod(root.c_str(), 0777), 0);
    PureFtpd server(root);
    if (server.Missing())
        GTEST_SKIP() << "pure-ftpd runs only as root, and only where scripts/install-deps unpacked it";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;
    GetAndPutTheTree(engine, root, server.Port(), server.User(), server.Password());
}

TEST(FTPTreeServers, ATreeOfSmallFilesGoesBothWaysWholeOnTwisted) {
    const std::string root = TestSupport::MakeTemporaryFolder("twisted-tree");
    TwistedFtp server(root);
    if (server.Missing())
        GTEST_SKIP() << "Twisted is not installed (scripts/install-deps installs it)";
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
