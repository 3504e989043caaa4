// The FTP engine from end to end against real servers of the tests' own, each case on every one
// of them: vsftpd without security, vsftpd with AUTH TLS and PROT P whose data connections must
// resume the control connection's TLS session, vsftpd with implicit TLS, and proftpd, whose
// listings are of another style and which has MLST. Folders of a thousand and of a hundred
// thousand items list into their records; files of no bytes and of a gibibyte retrieve
// byte-identical, whole and resumed after a cut, while the engine's memory stays flat.
#include "tests/Protocols/FTPTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include "Protocols/CodedFFnameList.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/RemoteNames.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Protocols/StoreCalls.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using namespace FTPTest;

namespace {

constexpr SInt64 kMiB = 1 << 20;
constexpr SInt64 kGiB = SInt64(1) << 30;
// What a retrieval gives when the test stopped calling it.
constexpr DomainError kStopped{98, 98};

enum class Kind { vsftpd, vsftpdExplicitTLS, vsftpdImplicitTLS, proftpd };

struct ServerCase {
    const char* name;
    Kind kind;
};

const ServerCase kServers[] = {
    {"Vsftpd", Kind::vsftpd},
    {"VsftpdExplicitTLS", Kind::vsftpdExplicitTLS},
    {"VsftpdImplicitTLS", Kind::vsftpdImplicitTLS},
    {"Proftpd", Kind::proftpd},
};

// The server of a case, serving root, and the engine's login to it. Skip() says why the case
// cannot run here ("" when it can); Port() 0 with Problem() when the server did not start.
class TestServer {
public:
    TestServer(const ServerCase& server, const std::string& root) : mKind(server.kind) {
        if (mKind == Kind::proftpd) {
            mProftpd = std::make_unique<Proftpd>(root);
            mUser = mProftpd->User();
            mPassword = mProftpd->Password();
            if (mProftpd->Missing())
                mSkip = "proftpd is not installed (scripts/install-deps unpacks it)";
            return;
        }
        std::vector<std::string> arguments;
        std::string fixture = "vsftpd-writable.py";
        if (mKind != Kind::vsftpd) {
            if (mKind == Kind::vsftpdImplicitTLS && !MayListenOn(kImplicitTLSPort)) {
                mSkip = "implicit TLS is spoken on port 990 only, which this user may not listen on";
                return;
            }
            std::string certificate, key;
            if (!MakeTestCertificate(&certificate, &key)) {
                mSkip = "openssl could not make the test certificate";
                return;
            }
            TrustTestCertificate(certificate);
            fixture = "vsftpd-tls.py";
            arguments = {certificate, key, "require_ssl_reuse=YES", "force_anon_logins_ssl=YES",
                         "force_anon_data_ssl=YES"};
            if (mKind == Kind::vsftpdImplicitTLS) {
                arguments.push_back("implicit_ssl=YES");
                arguments.push_back("listen_port=" + std::to_string(kImplicitTLSPort));
            }
        }
        mVsftpd = std::make_unique<Vsftpd>(root, fixture, arguments);
        if (mVsftpd->Missing())
            mSkip = "vsftpd is not installed";
        else if (mVsftpd->PortTaken())
            mSkip = "another program listens on the implicit-TLS port 990";
    }

    const std::string& Skip() const { return mSkip; }
    uint16_t Port() const { return mProftpd ? mProftpd->Port() : mVsftpd ? mVsftpd->Port() : 0; }
    std::string Problem() const {
        return mProftpd ? mProftpd->Problem() : mVsftpd ? mVsftpd->Problem() : mSkip;
    }
    bool Secure() const { return mKind == Kind::vsftpdExplicitTLS || mKind == Kind::vsftpdImplicitTLS; }
    bool HasMLST() const { return mKind == Kind::proftpd; }

    DomainError Open(Engine& engine) const {
        return engine.Open(Port(), Secure() ? LegacyAuthMethod::TLS : LegacyAuthMethod::None, mUser,
                           mPassword);
    }

private:
    Kind mKind;
    std::string mSkip, mUser, mPassword;
    std::unique_ptr<Vsftpd> mVsftpd;
    std::unique_ptr<Proftpd> mProftpd;
};

void PrintTo(const ServerCase& server, std::ostream* out) {
    *out << server.name;
}

// Every case runs in UTC, the servers too, for the listings' dates carry no time zone; and with
// names in UTF-8, as the servers send them.
class FTPEndToEnd : public ::testing::TestWithParam<ServerCase> {
protected:
    FTPEndToEnd() { tzset(); }
    ~FTPEndToEnd() override { tzset(); }

    // Starts the case's server for root and logs the engine in to it, with TLS for the commands
    // and the data where the case has it; the test is skipped when the server cannot run here,
    // and fails when it does not start or the login fails.
    void Connect(const std::string& root) {
        server = std::make_unique<TestServer>(GetParam(), root);
        if (!server->Skip().empty())
            GTEST_SKIP() << server->Skip();
        ASSERT_NE(server->Port(), 0) << server->Problem();
        ASSERT_EQ(server->Open(engine), kNoError) << engine.ftp.reply_text;
        ASSERT_EQ(engine.ftp.ftp_control_protected(), server->Secure());
        ASSERT_EQ(engine.ftp.ftp_data_protected(), server->Secure());
    }

private:
    ScopedEnvironment mZone{{"TZ", "UTC"}};
    ScopedPreference<unsigned int> mEncoding{PreferredEncoding, 0x08000100};

protected:
    std::unique_ptr<TestServer> server;
    Engine engine;
};

std::string CaseName(const ::testing::TestParamInfo<ServerCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Servers, FTPEndToEnd, ::testing::ValuesIn(kServers), CaseName);

using FTPTest::kResidentBoundMiB;
using FTPTest::MakeFile;
using FTPTest::PeakMemory;

// RETR of path from offset, call after call into a mebibyte buffer, each delivery added to hash
// and to *received. With stop_at, the calls stop once *received has reached it (kStopped), and the
// retrieval is left as it is. memory: sampled before each call.
DomainError RetrieveHashed(Engine& engine, const char* path, SInt64 offset, Sha256& hash, SInt64* received,
                           SInt64 stop_at = -1, PeakMemory* memory = nullptr) {
    std::vector<char> buffer(kMiB);
    RetrieveRequest request;
    request.path = path;
    request.buffer = buffer.data();
    request.room = SInt64(buffer.size());
    request.offset = offset;
    return engine.Run(
        [&] {
            if (memory)
                memory->Sample();
            RetrieveResult told;
            const DomainError result = engine.ftp.ftp_retrieve(request, &told);
            hash.Add(buffer.data(), size_t(told.count));
            *received += told.count;
            if (result.IsPending() && stop_at >= 0 && *received >= stop_at)
                return kStopped;
            return result;
        },
        300s);
}

// A thousand items list into a thousand records with the names, kinds, sizes (beyond 4 GiB too)
// and dates of the items as stat tells them, at the listing's resolution; the MLST facts of a
// file and a folder agree with them, to the second where the server has MLST; and an empty
// folder lists into none.
TEST_P(FTPEndToEnd, AThousandItemsListIntoTheirRecords) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-thousand");
    const time_t now = time(nullptr);
    std::mt19937 generator(1000);
    for (int i = 0; i < 1000; ++i) {
        char name[64];
        if (i < 10)
            std::snprintf(name, sizeof name, "folder %d", i);
        else if (i < 15)
            std::snprintf(name, sizeof name, "link-%d", i);
        else if (i % 97 == 0)
            std::snprintf(name, sizeof name, "caf\xC3\xA9  %04d.txt", i); // UTF-8, two spaces
        else
            std::snprintf(name, sizeof name, "file-%04d.bin", i);
        const std::string path = root + "/" + name;
        if (i < 10)
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        else if (i < 15)
            ASSERT_EQ(::symlink("file-0100.bin", path.c_str()), 0);
        else if (i % 50 == 0)
            ASSERT_NO_FATAL_FAILURE(MakeFile(path, 5 * kGiB + i)); // a hole, but a size beyond 32 bits
        else
            TestSupport::WriteWholeFile(path, std::string(size_t(i) * 3, 'q'));
        // Half of them of the last hours, to the second; half of years ago.
        const time_t modified = i % 2 ? now - 3600 - time_t(generator() % 36000)
                                      : time_t(1500000000) + time_t(generator() % 100000000);
        ASSERT_NO_FATAL_FAILURE(SetModificationTime(path, modified));
    }
    std::map<std::string, Expected> expected;
    for (const std::string& name : TestSupport::FolderEntries(root)) {
        struct stat status;
        ASSERT_EQ(::lstat((root + "/" + name).c_str(), &status), 0);
        const SInt16 code = S_ISDIR(status.st_mode)   ? kCodedFolder
                            : S_ISLNK(status.st_mode) ? kCodedAlias
                                                      : kCodedFile;
        expected[name] = {code, code == kCodedFile ? SInt64(status.st_size) : -1,
                          ListedDate(status.st_mtime, now)};
    }
    ASSERT_EQ(expected.size(), 1000u);

    ASSERT_NO_FATAL_FAILURE(Connect(root));
    if (IsSkipped())
        return;
    CodedFFnameList list;
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&list); }, 60s), kNoError) << engine.ftp.reply_text;
    EXPECT_EQ(list.Count(), 1000);
    ExpectRecords(Listed(list), expected);

    // The facts of single items: MLST, or STAT's listing line where the server lacks it.
    for (const char* name : {"file-0101.bin", "file-0150.bin", "folder 3"}) {
        struct stat status;
        ASSERT_EQ(::lstat((root + "/" + name).c_str(), &status), 0);
        CodedFFname record;
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_mlst(name, &record); }), kNoError)
            << name << ": " << engine.ftp.reply_text;
        EXPECT_EQ(record.code, expected[name].code) << name;
        if (record.code == kCodedFile) {
            EXPECT_EQ(record.size, SInt64(status.st_size)) << name;
        }
        EXPECT_EQ(record.ldate, server->HasMLST() ? SInt64(status.st_mtime) + kMacSecondsOfUnixEpoch
                                                  : ListedDate(status.st_mtime, now))
            << name;
    }
    EXPECT_EQ(engine.ftp.test_server_shown().mlst_variants.worked, server->HasMLST() ? 1 : 2);

    // An empty folder lists into no records.
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_cwd("folder 3"); }), kNoError) << engine.ftp.reply_text;
    CodedFFnameList empty;
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&empty); }), kNoError) << engine.ftp.reply_text;
    EXPECT_EQ(empty.Count(), 0);
}

// A hundred thousand items list into their records, in bounded time and memory (both shown).
TEST_P(FTPEndToEnd, AHundredThousandItemsList) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-hundred-thousand");
    constexpr int kItems = 100000;
    for (int i = 0; i < kItems; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/item-%06d", i);
        const int fd = ::open((root + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    ASSERT_NO_FATAL_FAILURE(Connect(root));
    if (IsSkipped())
        return;

    PeakMemory memory;
    const auto start = std::chrono::steady_clock::now();
    CodedFFnameList list;
    ASSERT_EQ(engine.Run(
                  [&] {
                      memory.Sample();
                      return engine.ftp.ftp_list(&list);
                  },
                  100s),
              kNoError)
        << engine.ftp.reply_text;
    memory.Sample();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %d items listed in %.1f s, %s\n", GetParam().name, list.Count(), seconds,
                memory.Text().c_str());
    ASSERT_EQ(list.Count(), kItems);
    for (int index = 1; index <= kItems; ++index) {
        CodedFFname record;
        ASSERT_TRUE(list.Get(index, &record));
        char name[32];
        std::snprintf(name, sizeof name, "item-%06d", index - 1);
        ASSERT_STREQ(record.name, name);
        ASSERT_EQ(record.size, 0);
    }
    // The records themselves take some 20 MiB.
    EXPECT_LT(memory.GrowthMiB(), 128);
    EXPECT_LT(memory.ResidentGrowthMiB(), kResidentBoundMiB);
}

// Files of no bytes and of a gibibyte retrieve byte-identical, and the engine's memory stays
// flat through the gibibyte.
TEST_P(FTPEndToEnd, FilesRetrieveByteIdentical) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-retrieve-whole");
    const struct {
        const char* name;
        SInt64 size;
    } files[] = {{"empty", 0}, {"gibibyte.bin", kGiB}};
    for (const auto& file : files)
        ASSERT_NO_FATAL_FAILURE(MakeFile(root + "/" + file.name, file.size));
    ASSERT_NO_FATAL_FAILURE(Connect(root));
    if (IsSkipped())
        return;
    for (const auto& file : files) {
        const std::string expected = FileSha256(root + "/" + file.name);
        Sha256 hash;
        SInt64 received = 0;
        PeakMemory memory;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(RetrieveHashed(engine, file.name, 0, hash, &received, -1, &memory), kNoError)
            << file.name << ": " << engine.ftp.reply_text;
        memory.Sample();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %s (%lld bytes) retrieved in %.1f s, %s\n", GetParam().name, file.name,
                    static_cast<long long>(received), seconds, memory.Text().c_str());
        EXPECT_EQ(received, file.size) << file.name;
        EXPECT_EQ(hash.Hex(), expected) << file.name;
        EXPECT_LT(memory.GrowthMiB(), 64) << file.name;
        EXPECT_LT(memory.ResidentGrowthMiB(), kResidentBoundMiB) << file.name;
    }
}

// A gibibyte retrieval cut part of the way resumes from the offset reached, and the two parts
// make the file byte-identical: cut by closing the connection under it (and resumed on a new
// one), and cut by ABOR (and resumed on the same one). Resumed at its end, the file has nothing
// more to give.
TEST_P(FTPEndToEnd, ACutRetrievalResumesFromTheOffsetReached) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-retrieve-resumed");
    ASSERT_NO_FATAL_FAILURE(MakeFile(root + "/gibibyte.bin", kGiB));
    const std::string expected = FileSha256(root + "/gibibyte.bin");
    ASSERT_NO_FATAL_FAILURE(Connect(root));
    if (IsSkipped())
        return;
    const struct {
        const char* cut;
        bool abort; // else closed
        SInt64 at;
    } cuts[] = {{"closed", false, 300 * kMiB + 12345}, {"aborted", true, 700 * kMiB + 1}};
    for (const auto& cut : cuts) {
        Sha256 hash;
        SInt64 received = 0;
        ASSERT_EQ(RetrieveHashed(engine, "gibibyte.bin", 0, hash, &received, cut.at), kStopped)
            << cut.cut << ": " << engine.ftp.reply_text;
        ASSERT_LT(received, kGiB) << cut.cut;
        if (cut.abort) {
            ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_abort(); }), kNoError) << engine.ftp.reply_text;
        } else {
            EXPECT_EQ(engine.ftp.ftp_close(), kNoError);
            ASSERT_EQ(server->Open(engine), kNoError) << engine.ftp.reply_text;
        }
        const SInt64 offset = received;
        ASSERT_EQ(RetrieveHashed(engine, "gibibyte.bin", offset, hash, &received), kNoError)
            << cut.cut << ": " << engine.ftp.reply_text;
        EXPECT_NE(TranscriptText().find("REST " + std::to_string(offset) + "\n"), std::string::npos)
            << cut.cut;
        EXPECT_EQ(received, kGiB) << cut.cut;
        EXPECT_EQ(hash.Hex(), expected) << cut.cut;
    }

    Sha256 none;
    SInt64 more = 0;
    EXPECT_EQ(RetrieveHashed(engine, "gibibyte.bin", kGiB, none, &more), kNoError) << engine.ftp.reply_text;
    EXPECT_EQ(more, 0);
}

// The servers that take uploads from the engine's login here.
class FTPEndToEndUpload : public FTPEndToEnd {};

const ServerCase kWritableServers[] = {{"Proftpd", Kind::proftpd}};

INSTANTIATE_TEST_SUITE_P(WritableServers, FTPEndToEndUpload, ::testing::ValuesIn(kWritableServers), CaseName);

// Uploads of bytes made block by block from a seed: what was sent, as its digest.
DomainError StoreFromSeed(Engine& engine, SInt64 size, uint64_t seed, std::string* sent, Stored* stored,
                          PeakMemory* memory = nullptr) {
    ByteSource source(seed);
    Sha256 hash;
    const DomainError result = Store(
        engine, size,
        [&](char* out, size_t count) {
            if (memory)
                memory->Sample();
            source.Fill(out, count);
            hash.Add(out, count);
        },
        stored, 0, 0, 100s);
    *sent = hash.Hex();
    return result;
}

// Files of no bytes and of a gibibyte store byte-identical on the server, the engine's memory
// flat through the gibibyte.
TEST_P(FTPEndToEndUpload, FilesStoreByteIdentical) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-store-whole");
    ASSERT_NO_FATAL_FAILURE(Connect(root));
    if (IsSkipped())
        return;
    for (const SInt64 size : {SInt64(0), kGiB}) {
        const std::string name = "upload-" + std::to_string(size) + ".bin";
        SInt64 offset = -1;
        ASSERT_EQ(StoreSetup(engine, name.c_str(), false, false, size, &offset), kNoError)
            << engine.ftp.reply_text;
        EXPECT_EQ(offset, 0);
        std::string sent;
        Stored stored;
        PeakMemory memory;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(StoreFromSeed(engine, size, uint64_t(size) + 11, &sent, &stored, &memory), kNoError)
            << name << ": " << engine.ftp.reply_text;
        memory.Sample();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %s stored in %.1f s, %s\n", GetParam().name, name.c_str(), seconds,
                    memory.Text().c_str());
        struct stat status;
        ASSERT_EQ(::stat((root + "/" + name).c_str(), &status), 0) << name;
        EXPECT_EQ(SInt64(status.st_size), size) << name;
        EXPECT_EQ(FileSha256(root + "/" + name), sent) << name;
        EXPECT_LT(memory.GrowthMiB(), 64) << name;
        EXPECT_LT(memory.ResidentGrowthMiB(), kResidentBoundMiB) << name;
        ::unlink((root + "/" + name).c_str());
    }
}

// A resumed upload sends what the server's partial file lacks (REST at the server's size) and
// completes it byte-identical; the whole file then needs nothing more.
TEST_P(FTPEndToEndUpload, AResumedUploadCompletesThePartialFile) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-store-resumed");
    const SInt64 size = 9 * kMiB + 3, partial = 4 * kMiB + 8;
    std::string contents(size_t(size), '\0');
    ByteSource(31).Fill(&contents[0], contents.size());
    TestSupport::WriteWholeFile(root + "/part.bin", contents.substr(0, size_t(partial)));
    ASSERT_NO_FATAL_FAILURE(Connect(root));
    if (IsSkipped())
        return;
    SInt64 offset = -1;
    ASSERT_EQ(StoreSetup(engine, "part.bin", false, true, size, &offset, BytesOf(contents)), kNoError)
        << engine.ftp.reply_text;
    ASSERT_EQ(offset, partial);
    size_t at = size_t(offset);
    Stored stored;
    ASSERT_EQ(Store(
                  engine, size - offset,
                  [&](char* out, size_t count) {
                      std::memcpy(out, contents.data() + at, count);
                      at += count;
                  },
                  &stored),
              kNoError)
        << engine.ftp.reply_text;
    EXPECT_NE(TranscriptText().find("REST " + std::to_string(partial) + "\n"), std::string::npos);
    EXPECT_TRUE(TestSupport::ReadWholeFile(root + "/part.bin") == contents);
    EXPECT_EQ(StoreSetup(engine, "part.bin", false, true, size, &offset, BytesOf(contents)),
              kFTPUploadCompleteError);
    EXPECT_EQ(offset, size);
}

// STOU: the name that the server chose is the stored name, its file holds the bytes sent, and the
// file of the name asked for stays as it was.
TEST_P(FTPEndToEndUpload, AUniqueUploadGetsTheServersName) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-store-unique");
    TestSupport::WriteWholeFile(root + "/up.bin", "old");
    ASSERT_NO_FATAL_FAILURE(Connect(root));
    if (IsSkipped())
        return;
    SInt64 offset = -1;
    ASSERT_EQ(StoreSetup(engine, "up.bin", true, false, 3 * kMiB + 5, &offset), kNoError)
        << engine.ftp.reply_text;
    std::string sent;
    Stored stored;
    ASSERT_EQ(StoreFromSeed(engine, 3 * kMiB + 5, 17, &sent, &stored), kNoError) << engine.ftp.reply_text;
    ASSERT_FALSE(stored.name.empty());
    EXPECT_NE(stored.name, "up.bin");
    EXPECT_EQ(FileSha256(root + "/" + stored.name), sent) << stored.name;
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/up.bin"), "old");
    EXPECT_EQ(TestSupport::FolderEntries(root).size(), 2u);
}

// ABOR ends an upload under way: the server keeps no more than was sent, and the connection
// goes on with the next upload, which arrives whole.
TEST_P(FTPEndToEndUpload, AnAbortedUploadLeavesTheConnectionUsable) {
    const std::string root = TestSupport::MakeTemporaryFolder("ftp-store-aborted");
    ASSERT_NO_FATAL_FAILURE(Connect(root));
    if (IsSkipped())
        return;
    SInt64 offset = -1;
    ASSERT_EQ(StoreSetup(engine, "cut.bin", false, false, kGiB, &offset), kNoError) << engine.ftp.reply_text;
    ByteSource source(3);
    std::vector<char> block(kBlock);
    SInt64 sent = 0;
    ASSERT_EQ(engine.Run([&] {
        if (!engine.ftp.ftp_can_write())
            return kPending;
        source.Fill(block.data(), block.size());
        char name[256];
        UInt32 permissions = 0;
        SInt64 modtime = 0;
        const DomainError result = StoreCalls::Store(engine.ftp, block.data(), long(block.size()), 0, false,
                                                     name, sizeof name, &permissions, 0, &modtime);
        if (result.IsPending())
            sent += SInt64(block.size());
        return result.IsPending() && sent == 40 * kMiB ? kStopped : result;
    }),
              kStopped)
        << engine.ftp.reply_text;
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_abort(); }), kNoError) << engine.ftp.reply_text;
    SInt64 size = -1;
    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_size("cut.bin", &size); }), kNoError)
        << engine.ftp.reply_text;
    EXPECT_GE(size, 0);
    EXPECT_LE(size, sent);

    ASSERT_EQ(StoreSetup(engine, "next.bin", false, false, 5 * kMiB, &offset), kNoError)
        << engine.ftp.reply_text;
    std::string digest;
    Stored stored;
    ASSERT_EQ(StoreFromSeed(engine, 5 * kMiB, 23, &digest, &stored), kNoError) << engine.ftp.reply_text;
    EXPECT_EQ(FileSha256(root + "/next.bin"), digest);
}

// Names in UTF-8 on the server's disk list as they are and name their files for retrieval and
// upload. proftpd lists UTF8 among its features and is asked for UTF-8 names (OPTS UTF8 ON), which
// win over a preferred encoding of another kind; vsftpd does not say, and gets UTF-8 as the
// preferred encoding's default.
TEST(FTPNames, UTF8NamesListRetrieveAndStore) {
    // The characters' code points, in UTF-8: "résumé ✓.txt", "日本語.txt" and the folder "ünïcödé".
    const std::string resume = "r\u00E9sum\u00E9 \u2713.txt";
    const std::string japanese = "\u65E5\u672C\u8A9E.txt";
    const std::string folder = "\u00FCn\u00EFc\u00F6d\u00E9";
    struct Case {
        ServerCase server;
        unsigned int encoding; // PreferredEncoding for the case; 0: its default
        bool agreed;           // OPTS UTF8 ON sent and accepted
    } const cases[] = {
        {{"Proftpd", Kind::proftpd}, 0x0201, true}, // ISO Latin 1
        {{"Vsftpd", Kind::vsftpd}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server.name);
        std::unique_ptr<ScopedPreference<unsigned int>> encoding;
        if (c.encoding)
            encoding = std::make_unique<ScopedPreference<unsigned int>>(PreferredEncoding, c.encoding);
        else
            EXPECT_EQ(PreferredEncoding.Get(), 0x08000100u);
        const std::string root = TestSupport::MakeTemporaryFolder("ftp-utf8-names");
        std::map<std::string, std::string> contents;
        for (const std::string& name : {resume, japanese}) {
            contents[name] = std::string(size_t(100000 + name.size()), '\0');
            ByteSource(name.size()).Fill(&contents[name][0], contents[name].size());
            TestSupport::WriteWholeFile(root + "/" + name, contents[name]);
        }
        ASSERT_EQ(::mkdir((root + "/" + folder).c_str(), 0755), 0);
        TestServer server(c.server, root);
        if (!server.Skip().empty()) {
            std::printf("%s skipped: %s\n", c.server.name, server.Skip().c_str());
            continue;
        }
        ASSERT_NE(server.Port(), 0) << server.Problem();
        Engine engine;
        ASSERT_EQ(server.Open(engine), kNoError) << engine.ftp.reply_text;
        EXPECT_EQ(engine.ftp.utf8_names, c.agreed);
        const std::string transcript = TranscriptText();
        const std::string::size_type feat = transcript.rfind("FEAT\n");
        ASSERT_NE(feat, std::string::npos);
        EXPECT_EQ(transcript.find("OPTS UTF8 ON\n", feat) != std::string::npos, c.agreed);

        CodedFFnameList list;
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&list); }), kNoError) << engine.ftp.reply_text;
        std::map<std::string, SInt16> listed;
        for (int index = 1; index <= list.Count(); ++index) {
            CodedFFname record;
            ASSERT_TRUE(list.Get(index, &record));
            listed[record.name] = record.code;
        }
        EXPECT_EQ(listed, (std::map<std::string, SInt16>{
                              {resume, kCodedFile}, {japanese, kCodedFile}, {folder, kCodedFolder}}));

        for (const auto& file : contents) {
            Sha256 hash;
            SInt64 received = 0;
            ASSERT_EQ(RetrieveHashed(engine, file.first.c_str(), 0, hash, &received), kNoError)
                << file.first << ": " << engine.ftp.reply_text;
            EXPECT_EQ(hash.Hex(), FileSha256(root + "/" + file.first)) << file.first;
        }
        // Each file stored again, under its name, in the folder.
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_cwd(folder.c_str()); }), kNoError)
            << engine.ftp.reply_text;
        for (const auto& file : contents) {
            SInt64 offset = -1;
            const SInt64 size = SInt64(file.second.size());
            ASSERT_EQ(StoreSetup(engine, file.first.c_str(), false, false, size, &offset), kNoError)
                << file.first << ": " << engine.ftp.reply_text;
            size_t at = 0;
            Stored stored;
            ASSERT_EQ(Store(
                          engine, size,
                          [&](char* out, size_t count) {
                              std::memcpy(out, file.second.data() + at, count);
                              at += count;
                          },
                          &stored),
                      kNoError)
                << file.first << ": " << engine.ftp.reply_text;
            EXPECT_TRUE(TestSupport::ReadWholeFile(root + "/" + folder + "/" + file.first) == file.second)
                << file.first;
        }
    }
}

// A name whose bytes are not UTF-8 (made on the server's disk in Latin 1, or with bytes no
// encoding writes) lists with U+FFFD where those bytes are, and its record still names the item:
// it is retrieved, renamed and deleted, and a folder of such a name is entered and read. A name
// the server keeps decomposed (as macOS and uploads from it write names) lists in those bytes and
// names its item the same way, where its composed form would name nothing.
TEST(FTPNames, NamesNotValidInTheEncodingOrDecomposedListAndStillNameTheirItems) {
    // No byte 255 among them: proftpd takes it for Telnet's IAC, vsftpd for itself.
    const std::string badFile = "bad\xC3\x28\xFE name.txt";
    const std::string badFolder = "d\xE9j\xE0";
    const std::string decomposed = "Re\xCC\x81sume\xCC\x81.txt"; // e and a combining acute accent
    const ServerCase servers[] = {{"Proftpd", Kind::proftpd}, {"Vsftpd", Kind::vsftpd}};
    for (const ServerCase& serverCase : servers) {
        SCOPED_TRACE(serverCase.name);
        const std::string root = TestSupport::MakeTemporaryFolder("ftp-kept-names");
        std::string contents(size_t(70000), '\0');
        ByteSource(7).Fill(&contents[0], contents.size());
        TestSupport::WriteWholeFile(root + "/" + badFile, contents);
        TestSupport::WriteWholeFile(root + "/" + decomposed, contents);
        ASSERT_EQ(::mkdir((root + "/" + badFolder).c_str(), 0755), 0);
        TestSupport::WriteWholeFile(root + "/" + badFolder + "/inner", "inside");
        TestServer server(serverCase, root);
        if (!server.Skip().empty()) {
            std::printf("%s skipped: %s\n", serverCase.name, server.Skip().c_str());
            continue;
        }
        ASSERT_NE(server.Port(), 0) << server.Problem();
        Engine engine;
        ASSERT_EQ(server.Open(engine), kNoError) << engine.ftp.reply_text;

        CodedFFnameList list;
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&list); }), kNoError) << engine.ftp.reply_text;
        std::map<std::string, std::string> byShownName; // shown name -> the record's name
        for (int index = 1; index <= list.Count(); ++index) {
            CodedFFname record;
            ASSERT_TRUE(list.Get(index, &record));
            byShownName[DisplayedRemoteName(record.name)] = record.name;
        }
        const std::string fileShown = "bad\uFFFD(\uFFFD name.txt", folderShown = "d\uFFFDj\uFFFD";
        ASSERT_EQ(byShownName.count(fileShown), 1u);
        ASSERT_EQ(byShownName.count(folderShown), 1u);
        ASSERT_EQ(byShownName.count(decomposed), 1u);
        EXPECT_EQ(byShownName[decomposed], decomposed);
        const std::string file = byShownName[fileShown], folder = byShownName[folderShown];

        // Each record, as listed, and the server's bytes of its name.
        for (const auto& [listed, bytes] : {std::pair{file, badFile}, std::pair{decomposed, decomposed}}) {
            SCOPED_TRACE(DisplayedRemoteName(listed));
            Sha256 hash;
            SInt64 received = 0;
            ASSERT_EQ(RetrieveHashed(engine, listed.c_str(), 0, hash, &received), kNoError)
                << engine.ftp.reply_text;
            EXPECT_EQ(hash.Hex(), FileSha256(root + "/" + bytes));
            // The transcript shows the command with the name as it is listed (its text, composed).
            if (listed == file) {
                EXPECT_NE(TranscriptText().find("RETR " + fileShown + "\n"), std::string::npos);
            }

            ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_rename(listed.c_str(), "renamed.txt"); }),
                      kNoError)
                << engine.ftp.reply_text;
            EXPECT_TRUE(TestSupport::ReadWholeFile(root + "/renamed.txt") == contents);
            ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_rename("renamed.txt", listed.c_str()); }),
                      kNoError)
                << engine.ftp.reply_text;
            EXPECT_TRUE(TestSupport::ReadWholeFile(root + "/" + bytes) == contents);
        }

        // Into the folder: the working folder the server reports keeps the bytes too.
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_cwd(folder.c_str()); }), kNoError)
            << engine.ftp.reply_text;
        char where[1024] = "";
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_pwd(where, sizeof where); }), kNoError);
        const std::string whereBytes = RemoteNameToBytes(where, Utilities::encodingUTF8);
        EXPECT_EQ(whereBytes.substr(whereBytes.rfind('/') + 1), badFolder) << where;
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_cwd(where); }), kNoError) << engine.ftp.reply_text;
        Sha256 innerHash;
        SInt64 received = 0;
        ASSERT_EQ(RetrieveHashed(engine, "inner", 0, innerHash, &received), kNoError)
            << engine.ftp.reply_text;
        EXPECT_EQ(received, 6);
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_cdup(); }), kNoError) << engine.ftp.reply_text;

        for (const auto& [listed, bytes] : {std::pair{file, badFile}, std::pair{decomposed, decomposed}}) {
            ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_delete(listed.c_str()); }), kNoError)
                << engine.ftp.reply_text;
            EXPECT_EQ(::access((root + "/" + bytes).c_str(), F_OK), -1);
        }
    }
}

} // namespace
