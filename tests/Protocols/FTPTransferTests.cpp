// FTP listings and retrievals against a vsftpd of the test's own, after an anonymous login as the
// session engine makes it.
#include "tests/Protocols/FTPTestSupport.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <random>

#include "Protocols/CodedFFnameList.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

using namespace FTPTest;

namespace {

std::string RandomBytes(size_t count) {
    std::mt19937 generator(20261217);
    std::string bytes(count, '\0');
    for (char& byte : bytes)
        byte = char(generator());
    return bytes;
}

// RETR from offset into a small buffer, call after call: what was delivered, or the error.
DomainError Retrieve(Engine& engine, const char* path, SInt64 offset, std::string* got) {
    char buffer[16384];
    bool activity = false;
    return engine.Run(
        [&] {
            SInt64 count = sizeof buffer;
            SInt64 size = -1, modtime = 0;
            const DomainError result = engine.ftp.ftp_retrieve(path, true, false, buffer, offset, &count,
                                                               &size, &modtime, &activity, false);
            got->append(buffer, size_t(count));
            return result;
        },
        30s);
}

} // namespace

// A folder of a few hundred items lists into one record each, with its kind and size; the folder
// stays usable for a second listing on the same connection.
TEST(FTPTransfer, AFolderOfHundredsOfItemsListsIntoItsRecords) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-list");
    std::map<std::string, SInt64> files;
    for (int i = 0; i < 300; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, i % 10 == 0 ? "with space %03d.txt" : "file-%03d.bin", i);
        files[name] = i * 7;
        TestSupport::WriteWholeFile(root + "/" + name, std::string(size_t(i * 7), 'x'));
    }
    ASSERT_EQ(::mkdir((root + "/sub folder").c_str(), 0755), 0);
    Vsftpd server(root);
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;
    ASSERT_EQ(OpenAnonymous(engine, server.Port()), kNoError);
    ASSERT_TRUE(engine.ftp.long_listing);
    for (int round = 0; round < 2; ++round) {
        CodedFFnameList list;
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&list); }, 30s), kNoError)
            << engine.ftp.reply_text;
        ASSERT_EQ(list.Count(), int(files.size()) + 1);
        std::map<std::string, SInt64> listed;
        bool folder_seen = false;
        for (int index = 1; index <= list.Count(); ++index) {
            CodedFFname record;
            ASSERT_TRUE(list.Get(index, &record));
            if (std::string(record.name) == "sub folder") {
                folder_seen = true;
                EXPECT_EQ(record.code, kCodedFolder);
                continue;
            }
            EXPECT_EQ(record.code, kCodedFile) << record.name;
            listed[record.name] = record.size;
        }
        EXPECT_TRUE(folder_seen);
        EXPECT_EQ(listed, files);
    }
}

// A file retrieves byte-identical, whole and resumed from an offset; a missing one is told as such
// and leaves the connection usable.
TEST(FTPTransfer, RetrievesByteIdenticalWholeAndResumed) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-retrieve");
    const std::string contents = RandomBytes(3 * 1024 * 1024 + 17);
    TestSupport::WriteWholeFile(root + "/data.bin", contents);
    Vsftpd server(root);
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;
    ASSERT_EQ(OpenAnonymous(engine, server.Port()), kNoError);

    std::string got;
    ASSERT_EQ(Retrieve(engine, "data.bin", 0, &got), kNoError) << engine.ftp.reply_text;
    EXPECT_EQ(got.size(), contents.size());
    EXPECT_TRUE(got == contents);

    const SInt64 offset = 1000003;
    got.clear();
    ASSERT_EQ(Retrieve(engine, "data.bin", offset, &got), kNoError) << engine.ftp.reply_text;
    EXPECT_EQ(got.size(), contents.size() - size_t(offset));
    EXPECT_TRUE(got == contents.substr(size_t(offset)));

    got.clear();
    EXPECT_EQ(Retrieve(engine, "missing.bin", 0, &got), kFTPNoSuchItemError);
    EXPECT_TRUE(got.empty());

    got.clear();
    ASSERT_EQ(Retrieve(engine, "data.bin", SInt64(contents.size()) - 5, &got), kNoError);
    EXPECT_EQ(got, contents.substr(contents.size() - 5));
}

// Over TLS the server's close alert ends the listing although its TCP connection stays open until
// ours: the listing ends with every entry, and a retrieval over TLS with every byte.
TEST(FTPTransfer, ListsAndRetrievesOverTLS) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftps-transfer");
    for (int i = 0; i < 50; ++i)
        TestSupport::WriteWholeFile(root + "/item-" + std::to_string(i), "x");
    const std::string contents = RandomBytes(512 * 1024 + 3);
    TestSupport::WriteWholeFile(root + "/data.bin", contents);
    std::string certificate, key;
    if (!MakeTestCertificate(&certificate, &key))
        GTEST_SKIP() << "openssl could not make the test certificate";
    ScopedEnvironment trust{{"SSL_CERT_FILE", certificate.c_str()}};
    Vsftpd server(
        root, "vsftpd-tls.py",
        {certificate, key, "require_ssl_reuse=YES", "force_anon_logins_ssl=YES", "force_anon_data_ssl=YES"});
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    Engine engine;
    ASSERT_EQ(OpenAnonymous(engine, server.Port(), 4), kNoError);
    ASSERT_TRUE(engine.ftp.ftp_data_protected());
    CodedFFnameList list;
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&list); }, 30s), kNoError) << engine.ftp.reply_text;
    EXPECT_EQ(list.Count(), 51);
    std::string got;
    ASSERT_EQ(Retrieve(engine, "data.bin", 0, &got), kNoError) << engine.ftp.reply_text;
    EXPECT_TRUE(got == contents);
}
