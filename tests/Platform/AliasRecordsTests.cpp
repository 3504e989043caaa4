#include "Platform/AliasRecords.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/MemoryManager.h"
#include "tests/support/TestSupport.h"

namespace {

using Platform::AliasRecord;

AliasRecord SampleRecord() {
    AliasRecord record;
    record.path = "/home/u/Downloads";
    record.homeRelativePath = "Downloads";
    record.isFolder = true;
    record.device = 0x0102030405060708;
    record.inode = 0x1112131415161718;
    record.fileSystemID = 0x2122232425262728;
    record.hasBirthTime = true;
    record.birthSeconds = -2;
    record.birthNanoseconds = 999999999;
    return record;
}

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values)
        bytes.push_back(char(value));
    return bytes;
}

// Decodes from a heap block of exactly the given bytes, so that a read past them is caught.
OSErr Decode(const std::string& bytes, AliasRecord* record) {
    std::unique_ptr<char[]> block(new char[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), block.get());
    return Platform::DecodeAliasRecord(block.get(), Size(bytes.size()), record);
}

void PutUInt16(std::string& bytes, size_t offset, unsigned value) {
    bytes[offset] = char(value >> 8);
    bytes[offset + 1] = char(value & 0xFF);
}

OSErr NewRecord(const std::string& path, AliasRecord* record) {
    return Platform::MakeAliasRecord(path, record);
}

std::string Resolved(const AliasRecord& record) {
    std::string path;
    const OSErr status = Platform::ResolveAliasRecord(record, &path);
    return status == noErr ? path : "status " + std::to_string(status);
}

void MakeFile(const std::string& path, const std::string& contents = "x") {
    TestSupport::WriteWholeFile(path, contents);
}

} // namespace

TEST(AliasRecords, TheByteFormIsFixedAndBigEndian) {
    const std::string bytes = Platform::EncodeAliasRecord(SampleRecord());
    const std::string expected =
        Bytes({'q',  'a',  'l',  's',  0,    1,    0,    3,    // signature, version, flags
               1,    2,    3,    4,    5,    6,    7,    8,    // device
               0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, // inode
               0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, // file system
               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, // birth seconds
               0x3B, 0x9A, 0xC9, 0xFF,                         // nanoseconds
               0,    17}) +
        "/home/u/Downloads" + Bytes({0, 9}) + "Downloads";
    EXPECT_EQ(bytes, expected);

    AliasRecord decoded;
    ASSERT_EQ(Decode(bytes, &decoded), noErr);
    EXPECT_EQ(Platform::EncodeAliasRecord(decoded), bytes);
    EXPECT_EQ(decoded.path, "/home/u/Downloads");
    EXPECT_EQ(decoded.birthSeconds, -2);
    EXPECT_TRUE(decoded.isFolder);
}

TEST(AliasRecords, EveryTruncationIsRefused) {
    const std::string bytes = Platform::EncodeAliasRecord(SampleRecord());
    for (size_t length = 0; length < bytes.size(); ++length) {
        AliasRecord record;
        EXPECT_EQ(Decode(bytes.substr(0, length), &record), paramErr) << length << " bytes";
    }
}

TEST(AliasRecords, MalformedRecordsAreRefused) {
    const std::string good = Platform::EncodeAliasRecord(SampleRecord());
    const size_t pathLengthAt = 44;
    const size_t relativeLengthAt = 46 + 17;
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    auto changed = [&](const char* what, auto change) {
        std::string bytes = good;
        change(bytes);
        cases.push_back({what, bytes});
    };
    changed("another signature", [](std::string& b) { b[0] = 'Q'; });
    changed("a later version", [](std::string& b) { b[5] = 2; });
    changed("an unknown flag", [](std::string& b) { b[7] |= 0x4; });
    changed("nanoseconds of a whole second", [](std::string& b) {
        b.replace(40, 4, Bytes({0x3B, 0x9A, 0xCA, 0}));
    });
    changed("a path length past the end", [&](std::string& b) { PutUInt16(b, pathLengthAt, 0xFFFF); });
    changed("a path length one too long", [&](std::string& b) { PutUInt16(b, pathLengthAt, 18); });
    changed("a relative length past the end", [&](std::string& b) { PutUInt16(b, relativeLengthAt, 10); });
    changed("a trailing byte", [](std::string& b) { b.push_back('x'); });
    changed("a path that is not absolute", [](std::string& b) { b[46] = 'h'; });
    changed("a NUL in the path", [](std::string& b) { b[50] = '\0'; });
    changed("an empty path", [&](std::string& b) {
        b.erase(46, 17);
        PutUInt16(b, pathLengthAt, 0);
    });
    changed("a relative path that leaves the home folder",
            [&](std::string& b) { b.replace(b.size() - 9, 9, "../../etc"); });
    changed("an absolute relative path", [&](std::string& b) { b[b.size() - 9] = '/'; });

    for (const Case& c : cases) {
        AliasRecord record;
        record.path = "untouched";
        EXPECT_EQ(Decode(c.bytes, &record), paramErr) << c.what;
        EXPECT_EQ(record.path, "untouched") << c.what;
    }
    AliasRecord record;
    EXPECT_EQ(Platform::DecodeAliasRecord(nullptr, 60, &record), paramErr);
    EXPECT_EQ(Platform::DecodeAliasRecord(good.data(), Platform::kAliasRecordMaxSize + 1, &record), paramErr);

    AliasRecord unencodable = SampleRecord();
    unencodable.path = std::string(PATH_MAX, 'a').insert(0, "/");
    EXPECT_EQ(Platform::EncodeAliasRecord(unencodable), "");
}

TEST(AliasRecords, AnItemRecordsItselfAndItsPlaceBelowTheHomeFolder) {
    const std::string folder = TestSupport::MakeTemporaryFolder("alias");
    const std::string file = folder + "/notes.txt";
    MakeFile(file);
    struct stat info;
    ASSERT_EQ(lstat(file.c_str(), &info), 0);

    AliasRecord record;
    ASSERT_EQ(NewRecord(folder + "//notes.txt/", &record), noErr);
    EXPECT_EQ(record.path, file);
    EXPECT_EQ(record.inode, info.st_ino);
    EXPECT_EQ(record.device, info.st_dev);
    EXPECT_FALSE(record.isFolder);
    EXPECT_NE(record.fileSystemID, 0u);
    ASSERT_EQ(file.compare(0, TestSupport::TestHome().size() + 1, TestSupport::TestHome() + "/"), 0);
    EXPECT_EQ(record.homeRelativePath, file.substr(TestSupport::TestHome().size() + 1));

    AliasRecord outside;
    ASSERT_EQ(NewRecord("/", &outside), noErr);
    EXPECT_TRUE(outside.isFolder);
    EXPECT_EQ(outside.homeRelativePath, "");

    EXPECT_EQ(NewRecord(folder + "/missing", &record), fnfErr);
    EXPECT_EQ(NewRecord("relative/path", &record), paramErr);
    EXPECT_EQ(NewRecord("", &record), paramErr);
}

TEST(AliasRecords, ResolutionFindsTheItemAfterARenameInPlace) {
    const std::string folder = TestSupport::MakeTemporaryFolder("alias");
    for (bool isFolder : {false, true}) {
        const std::string before = folder + (isFolder ? "/Old Folder" : "/old.txt");
        const std::string after = folder + (isFolder ? "/New Folder" : "/new.txt");
        if (isFolder)
            ASSERT_EQ(mkdir(before.c_str(), 0700), 0);
        else
            MakeFile(before);
        AliasRecord record;
        ASSERT_EQ(NewRecord(before, &record), noErr);
        EXPECT_EQ(Resolved(record), before);

        ASSERT_EQ(rename(before.c_str(), after.c_str()), 0);
        EXPECT_EQ(Resolved(record), after) << "folder " << isFolder;

        // A new item under the old name does not take the place of the renamed one.
        if (isFolder)
            ASSERT_EQ(mkdir(before.c_str(), 0700), 0);
        else
            MakeFile(before);
        EXPECT_EQ(Resolved(record), after) << "folder " << isFolder;
    }
}

TEST(AliasRecords, AFileReplacedByAnAtomicSaveIsFoundAtItsPath) {
    const std::string folder = TestSupport::MakeTemporaryFolder("alias");
    const std::string file = folder + "/report.txt";
    MakeFile(file, "first");
    AliasRecord record;
    ASSERT_EQ(NewRecord(file, &record), noErr);

    MakeFile(folder + "/report.txt.tmp", "second");
    ASSERT_EQ(rename((folder + "/report.txt.tmp").c_str(), file.c_str()), 0);
    EXPECT_EQ(Resolved(record), file);

    // An item of another kind at the path is not the file.
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
    EXPECT_EQ(Resolved(record), "status -43");
}

TEST(AliasRecords, ResolutionFollowsTheHomeFolderWhenItMoves) {
    const std::string base = TestSupport::MakeTemporaryFolder("homes");
    const std::string oldHome = base + "/old";
    const std::string newHome = base + "/new";
    ASSERT_EQ(mkdir(oldHome.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((oldHome + "/Documents").c_str(), 0700), 0);
    MakeFile(oldHome + "/Documents/a.txt");

    const std::string savedHome = getenv("HOME");
    setenv("HOME", oldHome.c_str(), 1);
    AliasRecord record;
    const OSErr made = NewRecord(oldHome + "/Documents/a.txt", &record);
    ASSERT_EQ(rename(oldHome.c_str(), newHome.c_str()), 0);
    setenv("HOME", newHome.c_str(), 1);
    const std::string resolved = Resolved(record);
    // The replacement at the old path must not win over the item found through the home folder.
    ASSERT_EQ(mkdir(oldHome.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((oldHome + "/Documents").c_str(), 0700), 0);
    MakeFile(oldHome + "/Documents/a.txt");
    const std::string resolvedWithStranger = Resolved(record);
    setenv("HOME", savedHome.c_str(), 1);

    ASSERT_EQ(made, noErr);
    EXPECT_EQ(record.homeRelativePath, "Documents/a.txt");
    EXPECT_EQ(resolved, newHome + "/Documents/a.txt");
    EXPECT_EQ(resolvedWithStranger, newHome + "/Documents/a.txt");
}

TEST(AliasRecords, TheInodeAloneDoesNotIdentifyTheItem) {
    const std::string folder = TestSupport::MakeTemporaryFolder("alias");
    const std::string before = folder + "/a";
    const std::string after = folder + "/b";
    MakeFile(before);
    AliasRecord record;
    ASSERT_EQ(NewRecord(before, &record), noErr);
    ASSERT_EQ(rename(before.c_str(), after.c_str()), 0);

    // Another device number, the same file system: a volume mounted again.
    AliasRecord remounted = record;
    remounted.device ^= 0xFFFF;
    EXPECT_EQ(Resolved(remounted), after);

    AliasRecord elsewhere = remounted;
    elsewhere.fileSystemID ^= 0xFFFF;
    EXPECT_EQ(Resolved(elsewhere), "status -43");

    if (!record.hasBirthTime)
        GTEST_SKIP() << "this file system keeps no birth times";
    AliasRecord reused = record; // the inode number of an item deleted since, given to another
    reused.birthSeconds -= 1;
    EXPECT_EQ(Resolved(reused), "status -43");
}

TEST(AliasRecords, HandlesHoldTheRecord) {
    const std::string folder = TestSupport::MakeTemporaryFolder("alias");
    const std::string file = folder + "/x";
    MakeFile(file);

    AliasHandle alias = nullptr;
    ASSERT_EQ(NewAliasForPath(file, &alias), noErr);
    ASSERT_NE(alias, nullptr);
    AliasRecord record;
    ASSERT_EQ(Platform::DecodeAliasRecord(*alias, GetHandleSize(alias), &record), noErr);
    EXPECT_EQ(record.path, file);

    ASSERT_EQ(rename(file.c_str(), (folder + "/y").c_str()), 0);
    std::string path;
    EXPECT_EQ(ResolveAliasToPath(alias, &path), noErr);
    EXPECT_EQ(path, folder + "/y");
    ASSERT_EQ(unlink((folder + "/y").c_str()), 0);
    EXPECT_EQ(ResolveAliasToPath(alias, &path), fnfErr);

    SetHandleSize(alias, GetHandleSize(alias) - 1);
    EXPECT_EQ(ResolveAliasToPath(alias, &path), paramErr);
    DisposeHandle(alias);
    EXPECT_EQ(ResolveAliasToPath(nullptr, &path), paramErr);

    Handle stale = NewHandle(0);
    alias = stale;
    EXPECT_EQ(NewAliasForPath(folder + "/missing", &alias), fnfErr);
    EXPECT_EQ(alias, nullptr);
    DisposeHandle(stale);
}

TEST(AliasRecords, TheFileManagerForms) {
    const std::string folder = TestSupport::MakeTemporaryFolder("alias");
    MakeFile(folder + "/target");
    ASSERT_EQ(symlink((folder + "/target").c_str(), (folder + "/link").c_str()), 0);
    FSRef link;
    ASSERT_EQ(FSPathMakeRefWithOptions(reinterpret_cast<const UInt8*>((folder + "/link").c_str()),
                                       kFSPathMakeRefDoNotFollowLeafSymlink, &link, nullptr),
              noErr);

    AliasHandle alias = nullptr;
    ASSERT_EQ(FSNewAlias(&link, &alias), noErr);
    ASSERT_EQ(rename((folder + "/link").c_str(), (folder + "/renamed link").c_str()), 0);
    FSRef found;
    ASSERT_EQ(FSResolveAlias(alias, &found), noErr);
    EXPECT_EQ(std::string(found.path), folder + "/renamed link") << "the link itself, not its target";
    EXPECT_EQ(found.inode, link.inode);
    DisposeHandle(alias);

    // A reference whose item has gone records nothing, even when another item has its name.
    MakeFile(folder + "/link");
    EXPECT_EQ(FSNewAlias(&link, &alias), fnfErr);
    EXPECT_EQ(alias, nullptr);
}
