// The FTP engine against every FTP server of the tests: vsftpd, proftpd and pyftpdlib (each plain
// and over TLS), pure-ftpd, Twisted's and inetutils' ftpd (the fixtures of scripts/fixtures). A tree of small
// files in nested folders is downloaded whole, a file at a time with the next file named as a folder walk
// names it (so the next file's commands go behind each transfer), and uploaded whole into a new folder: every
// file byte-identical, in its place, and the server still sent commands ahead at the end (none of its replies
// came out of step).
#include "tests/Protocols/FTPTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "Utilities/Preferences.h"
#include "tests/Protocols/TreeTransfers.h"
#include "tests/Utilities/ScopedPreference.h"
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

// The tree both ways over TLS with a login of the server's own, first over passive data
// connections and then over active ones (the mode kept as preferred, not the one the process's
// earlier connections chose), each on a new server that serve starts on a folder of its own with
// the test certificate. A passive connection's TLS was refused at most once, told in the
// transcript; an active one's never begins before the data command's first reply.
template <class Server>
void GetAndPutTheTreeOverTLS(
    const std::string& name,
    const std::function<std::unique_ptr<Server>(const std::string& root, const std::string& certificate,
                                                const std::string& key)>& serve) {
    std::string certificate, key;
    if (!MakeTestCertificate(&certificate, &key))
        GTEST_SKIP() << "openssl could not make the test certificate";
    TrustTestCertificate(certificate);
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        ScopedPreference<bool> mode(PreferPassiveMode, passive);
        ScopedPreference<bool> fixed(UseDataConnectionMagic, false);
        const std::string root =
            TestSupport::MakeTemporaryFolder(name + (passive ? "-tls-tree" : "-tls-active-tree"));
        const std::unique_ptr<Server> server = serve(root, certificate, key);
        if (server->Missing())
            GTEST_SKIP() << name << " (with TLS) is not installed (scripts/install-deps installs it)";
        ASSERT_NE(server->Port(), 0) << server->Problem();
        EmptyTranscript();
        Engine engine;
        GetAndPutTheTree(engine, root, server->Port(), server->User(), server->Password(),
                         LegacyAuthMethod::TLS);
        EXPECT_TRUE(engine.ftp.ftp_data_protected());
        const std::string transcript = TranscriptText(), changed = kDataTLSAfterReplyLine;
        const size_t at = transcript.find(changed);
        EXPECT_TRUE(at == std::string::npos || transcript.find(changed, at + 1) == std::string::npos)
            << transcript;
        if (!passive) {
            EXPECT_EQ(at, std::string::npos) << transcript;
        }
    }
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
// the transfer command: over passive data connections the engine then starts their TLS after the
// command's first reply, and the tree goes both ways whole all the same. Over active ones (which
// pyftpdlib makes as soon as it takes PORT) the TLS always waits for that reply. Whether the server
// took a passive connection's data command before the TLS that came with it is its own race (the
// scripted server of FTPSecurity.AServerThatClosesADataConnectionWhoseTLSComesBeforeItsCommand
// closes every time).
TEST(FTPTreeServers, ATreeOfSmallFilesGoesBothWaysWholeOnPyftpdlibOverTLS) {
    ASSERT_NO_FATAL_FAILURE(GetAndPutTheTreeOverTLS<PyFtpdlib>(
        "pyftpdlib", [](const std::string& root, const std::string& certificate, const std::string& key) {
            return std::make_unique<PyFtpdlib>(root, certificate, key);
        }));
}

// proftpd's mod_tls, over passive data connections (their TLS at once) and active ones (their TLS
// after the command's first reply, which proftpd sends before its handshake).
TEST(FTPTreeServers, ATreeOfSmallFilesGoesBothWaysWholeOnProftpdOverTLS) {
    // Where proftpd's modules are: the system's, or beside the proftpd that scripts/install-deps
    // unpacked.
    std::string modules;
    for (const char* folder : {"/usr/lib/proftpd", "/opt/quarn-test-servers/proftpd-core/usr/lib/proftpd"})
        if (modules.empty() && ::access((std::string(folder) + "/mod_tls.so").c_str(), R_OK) == 0)
            modules = folder;
    if (modules.empty())
        GTEST_SKIP() << "proftpd's mod_tls is not installed (scripts/install-deps unpacks it)";
    ASSERT_NO_FATAL_FAILURE(GetAndPutTheTreeOverTLS<Proftpd>(
        "proftpd", [&](const std::string& root, const std::string& certificate, const std::string& key) {
            return std::make_unique<Proftpd>(
                root,
                std::vector<std::string>{"ModulePath " + modules, "LoadModule mod_tls.c", "TLSEngine on",
                                         "TLSRSACertificateFile " + certificate,
                                         "TLSRSACertificateKeyFile " + key, "TLSProtocol TLSv1.2 TLSv1.3"});
        }));
}
