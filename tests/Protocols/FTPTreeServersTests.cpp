// The FTP engine against more servers than the usual three: pyftpdlib's and inetutils' ftpd (the
// fixtures of scripts/fixtures). A tree of small files in nested folders is downloaded whole, a
// file at a time with the next file named as a folder walk names it, and uploaded whole into a
// new folder: every file byte-identical, in its place.
#include "tests/Protocols/FTPTestSupport.h"

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "Protocols/CodedFFnameList.h"
#include "tests/support/TestSupport.h"

using namespace FTPTest;

namespace {

// The transcript's line where the data connections' TLS moves after the command's first reply.
constexpr const char* kDataTLSAfterReplyLine =
    "The server closed the data connection in its TLS handshake, before taking the data command: TLS on the "
    "data "
    "connections of this connection starts after the command's first reply.";

// The tree: files of a few bytes to a few KiB (random bytes, some names with spaces) at the top,
// in a folder and in its subfolder, and in a second folder.
void MakeTree(const std::string& root) {
    ByteSource source(20261225);
    const char* const folders[] = {"folder one", "folder one/sub", "two"};
    for (const char* folder : folders)
        ASSERT_EQ(::mkdir((root + "/" + folder).c_str(), 0755), 0) << folder;
    int made = 0;
    for (const std::string folder : {"", "folder one/", "folder one/sub/", "two/"})
        for (int i = 0; i < 6; ++i, ++made) {
            std::string bytes(size_t(1 + made * 337 % 5000), '\0');
            source.Fill(&bytes[0], bytes.size());
            TestSupport::WriteWholeFile(
                root + "/" + folder + (i % 2 ? "file " : "f") + std::to_string(i) + ".bin", bytes);
        }
}

// The files under root by their paths below it, with their bytes; a folder, without its contents,
// by its path and a "/".
void ReadTree(const std::string& root, const std::string& below, std::map<std::string, std::string>* tree) {
    for (const std::string& name : TestSupport::FolderEntries(root + "/" + below)) {
        const std::string path = below + name;
        struct stat status;
        ASSERT_EQ(::lstat((root + "/" + path).c_str(), &status), 0) << path;
        if (S_ISDIR(status.st_mode)) {
            (*tree)[path + "/"] = "";
            ASSERT_NO_FATAL_FAILURE(ReadTree(root, path + "/", tree));
        } else {
            (*tree)[path] = TestSupport::ReadWholeFile(root + "/" + path);
        }
    }
}

std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> tree;
    ReadTree(root, "", &tree);
    return tree;
}

// Downloads the server's current folder with everything in it into local, as a folder walk does:
// its listing, then its files in turn, then each subfolder entered, downloaded and left.
void GetFolder(Engine& engine, const std::string& local) {
    CodedFFnameList list;
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&list); }), kNoError) << engine.ftp.reply_text;
    std::vector<std::string> files, folders;
    for (int index = 1; index <= list.Count(); ++index) {
        CodedFFname record;
        ASSERT_TRUE(list.Get(index, &record));
        const std::string name = record.name;
        if (name == "." || name == "..")
            continue;
        (record.code == kCodedFolder ? folders : files).push_back(name);
    }
    for (size_t at = 0; at < files.size(); ++at) {
        SCOPED_TRACE(local + "/" + files[at]);
        std::string got;
        ASSERT_EQ(RetrieveWhole(engine, files[at].c_str(), &got,
                                at + 1 < files.size() ? files[at + 1].c_str() : nullptr),
                  kNoError)
            << engine.ftp.reply_text;
        TestSupport::WriteWholeFile(local + "/" + files[at], got);
    }
    for (const std::string& folder : folders) {
        ASSERT_EQ(::mkdir((local + "/" + folder).c_str(), 0755), 0);
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_cwd(folder.c_str()); }), kNoError)
            << engine.ftp.reply_text;
        ASSERT_NO_FATAL_FAILURE(GetFolder(engine, local + "/" + folder));
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_cdup(); }), kNoError) << engine.ftp.reply_text;
    }
}

// Uploads the local folder's contents into the server's current folder: each file stored, each
// subfolder made, entered, uploaded and left.
void PutFolder(Engine& engine, const std::string& local) {
    for (const std::string& name : TestSupport::FolderEntries(local)) {
        SCOPED_TRACE(local + "/" + name);
        const std::string path = local + "/" + name;
        struct stat status;
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        if (S_ISDIR(status.st_mode)) {
            UInt32 permissions = 0;
            ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_mkdir(name.c_str(), &permissions); }), kNoError)
                << engine.ftp.reply_text;
            ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_cwd(name.c_str()); }), kNoError)
                << engine.ftp.reply_text;
            ASSERT_NO_FATAL_FAILURE(PutFolder(engine, path));
            ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_cdup(); }), kNoError) << engine.ftp.reply_text;
            continue;
        }
        const std::string bytes = TestSupport::ReadWholeFile(path);
        SInt64 offset = 0;
        ASSERT_EQ(StoreSetup(engine, name.c_str(), false, false, SInt64(bytes.size()), &offset), kNoError)
            << engine.ftp.reply_text;
        size_t at = 0;
        Stored stored;
        ASSERT_EQ(Store(
                      engine, SInt64(bytes.size()),
                      [&](char* out, size_t count) {
                          std::copy_n(bytes.data() + at, count, out);
                          at += count;
                      },
                      &stored),
                  kNoError)
            << engine.ftp.reply_text;
    }
}

// Logs in with the login given, downloads the served tree whole and uploads it whole into a new
// folder "uploaded" of the server's first folder, served at root.
void GetAndPutTheTree(Engine& engine, const std::string& root, UInt16 port, const std::string& user,
                      const std::string& password, LegacyAuthMethod auth = LegacyAuthMethod::None) {
    ASSERT_NO_FATAL_FAILURE(MakeTree(root));
    const std::map<std::string, std::string> tree = Tree(root);
    ASSERT_EQ(tree.size(), 27u);
    ASSERT_EQ(engine.Open(port, auth, user, password), kNoError) << engine.ftp.reply_text;
    const std::string local = TestSupport::MakeTemporaryFolder("tree-got");
    ASSERT_NO_FATAL_FAILURE(GetFolder(engine, local));
    EXPECT_EQ(Tree(local), tree);

    UInt32 permissions = 0;
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_mkdir("uploaded", &permissions); }), kNoError)
        << engine.ftp.reply_text;
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_cwd("uploaded"); }), kNoError) << engine.ftp.reply_text;
    ASSERT_NO_FATAL_FAILURE(PutFolder(engine, local));
    EXPECT_EQ(Tree(root + "/uploaded"), tree);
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

// pyftpdlib's TLS handler closes a data connection whose TLS handshake begins before the transfer
// command has come: the engine then starts the data connections' TLS after the command's first
// reply, and the tree goes both ways whole all the same.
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
    // The order changed once, at the first data connection, told in the transcript.
    const std::string transcript = TranscriptText(), changed = kDataTLSAfterReplyLine;
    const size_t at = transcript.find(changed);
    EXPECT_NE(at, std::string::npos) << transcript;
    EXPECT_EQ(transcript.find(changed, at + 1), std::string::npos);
}
