// The FTP engine's folder and item commands against a real vsftpd that the test's own fixture
// starts, checked on the server's folder.
#include "tests/Protocols/FTPTestSupport.h"

#include <sys/stat.h>

#include <cstdlib>

#include "Utilities/MacTime.h"
#include "tests/support/TestSupport.h"

using namespace FTPTest;

namespace {

bool Exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// Raw USER and PASS until the server takes the login.
DomainError LogIn(Engine& engine, const char* password) {
    char reply[4096];
    if (const DomainError result = engine.Run([&] { return engine.ftp.ftp_cmd("USER anonymous", reply); }))
        return result;
    const std::string pass = std::string("PASS ") + password;
    return engine.Run([&] { return engine.ftp.ftp_cmd(pass.c_str(), reply); });
}

} // namespace

TEST(FTPServer, FolderAndItemCommandsDoWhatTheySayOnVsftpd) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-root");
    TestSupport::WriteWholeFile(root + "/f.txt", "12345");
    ASSERT_EQ(chmod((root + "/f.txt").c_str(), 0644), 0);
    Vsftpd server(root);
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();

    Engine engine;
    FTP& ftp = engine.ftp;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    ASSERT_EQ(LogIn(engine, "not-for-the-transcript"), kNoError);

    char folder[1024];
    ASSERT_EQ(engine.Run([&] { return ftp.ftp_pwd(folder, sizeof folder); }), kNoError);
    EXPECT_EQ(std::string(folder), root); // this fixture's server does not change its root

    UInt32 permissions = 1;
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_mkdir("new folder", &permissions); }), kNoError);
    EXPECT_TRUE(Exists(root + "/new folder"));
    // Sent in one call, answered in a later one: a step at a time on the loop.
    EXPECT_GT(engine.calls, 1);
    // vsftpd has no MLST, and its STAT of a folder lists the folder's contents, where the folder
    // itself is the entry "." that listings drop: its permissions stay unknown.
    EXPECT_EQ(permissions, 0u);

    EXPECT_EQ(engine.Run([&] { return ftp.ftp_cwd("new folder"); }), kNoError);
    ASSERT_EQ(engine.Run([&] { return ftp.ftp_pwd(folder, sizeof folder); }), kNoError);
    EXPECT_EQ(std::string(folder), root + "/new folder");
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_cdup(); }), kNoError);
    ASSERT_EQ(engine.Run([&] { return ftp.ftp_pwd(folder, sizeof folder); }), kNoError);
    EXPECT_EQ(std::string(folder), root);
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_cwd("absent"); }), kFTPNoSuchItemError);

    EXPECT_EQ(engine.Run([&] { return ftp.ftp_rename("f.txt", "g.txt"); }), kNoError);
    EXPECT_FALSE(Exists(root + "/f.txt"));
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/g.txt"), "12345");

    SInt64 size = 0, modtime = 0;
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_size("g.txt", &size); }), kNoError);
    EXPECT_EQ(size, 5);
    // 2021-06-07 08:09:10 UTC
    const SInt64 when = 3705898150;
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_set_modtime("g.txt", when); }), kNoError);
    struct stat status;
    ASSERT_EQ(stat((root + "/g.txt").c_str(), &status), 0);
    EXPECT_EQ(SInt64(status.st_mtime) + kMacSecondsOfUnixEpoch, when);
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_size_and_modtime("g.txt", &size, &modtime); }), kNoError);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(modtime, when);

    // vsftpd grants SITE CHMOD to local users only: to this anonymous login it is refused, and
    // the refusal comes back as one.
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_chmod("g.txt", 0600); }), kFTPReplyError);
    ASSERT_EQ(stat((root + "/g.txt").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);

    EXPECT_EQ(engine.Run([&] { return ftp.ftp_delete("g.txt"); }), kNoError);
    EXPECT_FALSE(Exists(root + "/g.txt"));
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_delete("g.txt"); }), kFTPNoSuchItemError);
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_rmdir("new folder"); }), kNoError);
    EXPECT_FALSE(Exists(root + "/new folder"));
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_quit(); }), kNoError);
    EXPECT_EQ(ftp.reply_code, 221);
    EXPECT_EQ(ftp.replies_outstanding(), 0);

    // Every command and reply is in the transcript; the password is not.
    const std::string transcript = TranscriptText();
    for (const char* line :
         {"USER anonymous", "PASS\n", "PWD", "MKD new folder", "CWD new folder", "CDUP", "RNFR f.txt", "350 ",
          "RNTO g.txt", "SIZE g.txt", "213 5", "MDTM 20210607080910 g.txt", "SITE CHMOD 600 g.txt", "550 ",
          "DELE g.txt", "RMD new folder", "QUIT", "221 "})
        EXPECT_NE(transcript.find(line), std::string::npos) << line;
    EXPECT_EQ(transcript.find("not-for-the-transcript"), std::string::npos);
}

TEST(FTPServer, AuthTLSProtectsTheControlConnectionOnVsftpd) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftps-root");
    std::string certificate, key;
    if (!MakeTestCertificate(&certificate, &key))
        GTEST_SKIP() << "openssl could not make the test certificate";
    Vsftpd server(root, "vsftpd-tls.py", {certificate, key});
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    // The server's certificate is the one anchor of trust.
    TrustTestCertificate(certificate);

    Engine engine;
    FTP& ftp = engine.ftp;
    ftp.auth_type = LegacyAuthMethod::TLS;
    ASSERT_EQ(engine.Connect(server.Port()), kNoError);
    ASSERT_EQ(engine.Run([&] { return ftp.ftp_auth_tls(); }), kNoError);
    EXPECT_TRUE(ftp.ftp_control_protected());
    EXPECT_FALSE(ftp.ftp_ssl_certificate().empty());
    // The commands that follow travel over TLS, and the server answers them there.
    ASSERT_EQ(LogIn(engine, "not-for-the-transcript"), kNoError);
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_pbsz(0); }), kNoError);
    EXPECT_EQ(ftp.ftp_protection_buffer_size(), 0);
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_prot(true, true); }), kNoError);
    EXPECT_TRUE(ftp.ftp_data_protected());
    char folder[1024];
    EXPECT_EQ(engine.Run([&] { return ftp.ftp_pwd(folder, sizeof folder); }), kNoError);
    EXPECT_EQ(std::string(folder), root);
}
