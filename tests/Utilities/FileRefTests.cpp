#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <boost/lexical_cast.hpp>

#include <gtest/gtest.h>

#include "Platform/Forks.h"
#include "Platform/SystemFolders.h"
#include "Platform/Trash.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "tests/support/TestSupport.h"

namespace {

using TestSupport::FolderEntries;
using TestSupport::MakeTemporaryFolder;
using TestSupport::ReadWholeFile;
using TestSupport::WriteWholeFile;
using Utilities::FileRef;

constexpr OSType kText = 0x54455854;    // 'TEXT'
constexpr OSType kCreator = 0x74747874; // 'ttxt'

template <class F> int ThrownStatus(F f) {
    try {
        f();
    } catch (const OSError& error) {
        return error.GetNumber();
    }
    return 0;
}

TEST(FileExtensions, PositionsAndEdits) {
    const struct {
        const char* name;
        size_t position, length;
        const char* extension;
        const char* removed;
        const char* allRemoved;
    } cases[] = {
        {"FILE.TXT;1", 4, 4, "TXT", "FILE;1", "FILE;1"}, {"README", 6, 0, "", "README", "README"},
        {".profile", 8, 0, "", ".profile", ".profile"},  {"a.b c", 5, 0, "", "a.b c", "a.b c"},
        {"a.tar.gz", 5, 3, "gz", "a.tar", "a"},          {"v;2", 1, 0, "", "v;2", "v;2"},
        {"x;1.txt", 3, 4, "txt", "x;1", "x;1"},          {"dots.", 4, 1, "", "dots", "dots"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindExtension(c.name), std::make_pair(c.position, c.length)) << c.name;
        EXPECT_EQ(GetExtension(c.name), c.extension) << c.name;
        EXPECT_EQ(RemoveExtension(c.name), c.removed) << c.name;
        EXPECT_EQ(RemoveAllExtensions(c.name), c.allRemoved) << c.name;
    }
    EXPECT_EQ(AddExtension("FILE.TXT;1", "gz"), "FILE.TXT.gz;1");
    EXPECT_EQ(AddExtension("notes", ".txt"), "notes.txt");
    EXPECT_EQ(AddExtension("notes", ""), "notes");
    EXPECT_EQ(ReplaceExtension("a.tar.gz", "bz2"), "a.tar.bz2");
    EXPECT_EQ(ReplaceExtension("FILE;1", "TXT"), "FILE.TXT;1");
    EXPECT_EQ(ReplaceExtension("a.txt", ""), "a");
    EXPECT_EQ(DottedExtension("gz"), ".gz");
    EXPECT_EQ(DottedExtension(".gz"), ".gz");
    EXPECT_EQ(DottedExtension(""), "");
}

TEST(FileExtensions, StripSpecificExtension) {
    const struct {
        const char* name;
        const char* extension;
        const char* result;
    } cases[] = {
        {"a.tar.gz", "tar.gz", "a"},     {"a.gz", "tar.gz", "a.gz"}, {"README", "gz", "README"},
        {"a.tar.gz", ".gz", "a.tar"},    {"a.TAR", "tar", "a.TAR"},  {"b.tar.gz", "zip.gz", "b.tar.gz"},
        {"c.x.tar.gz", "tar.gz", "c.x"}, {"d.gz;1", "gz", "d;1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StripSpecificExtension(c.name, c.extension), c.result) << c.name << " " << c.extension;
}

TEST(FileRef, ConstructionFromPathsAndNames) {
    const std::string folder = MakeTemporaryFolder("refs");
    WriteWholeFile(folder + "/file", "abc");
    const FileRef parent(folder, true);
    const FileRef file(parent, "file", true);
    EXPECT_EQ(file.GetPath(), folder + "/file");
    EXPECT_EQ(file.GetName(), "file");
    EXPECT_TRUE(file.IsFile());
    EXPECT_FALSE(parent.IsFile());
    EXPECT_TRUE(file == FileRef(folder + "/file", true));
    EXPECT_TRUE(file.GetParent() == parent);
    EXPECT_EQ(file.GetVolume(), parent.GetVolume());
    EXPECT_NE(file.GetNodeID(), parent.GetNodeID());

    EXPECT_EQ(ThrownStatus([&] { FileRef(parent, "missing", true); }), fnfErr);
    EXPECT_EQ(ThrownStatus([&] { FileRef(folder + "/missing", true); }), fnfErr);
    EXPECT_EQ(ThrownStatus([&] { FileRef(std::string("/\0etc", 5), true); }), fnfErr);
    EXPECT_EQ(ThrownStatus([&] { FileRef(static_cast<const char*>(nullptr), true); }), fnfErr);
    EXPECT_EQ(ThrownStatus([] { FileRef("/", true).GetParent(); }), dirNFErr);

    // A reference outlives its item; then every call fails with the File Manager's status.
    ASSERT_EQ(unlink((folder + "/file").c_str()), 0);
    EXPECT_EQ(ThrownStatus([&] { file.GetName(); }), fnfErr);
    EXPECT_FALSE(file == file);
    EXPECT_FALSE(IsNullFSRef(file.Get()));
    EXPECT_TRUE(IsNullFSRef(&kNullFSRef));
}

TEST(FileRef, NamesOverTheLimitFailBeforeTheFileManager) {
    const std::string folderPath = MakeTemporaryFolder("long");
    FileRef folder(folderPath, true);
    WriteWholeFile(folderPath + "/short", "");
    FileRef item(folder, "short", true);

    std::string longest;
    for (int i = 0; i < 127; ++i)
        longest += "\xF0\x9F\x98\x80"; // two units each
    longest += "z";                    // 255 units in all
    const std::string tooLong = longest + "z";
    EXPECT_THROW(FileRef(folder, tooLong, true), boost::bad_lexical_cast);
    EXPECT_THROW(folder.Create(tooLong), boost::bad_lexical_cast);
    EXPECT_THROW(folder.CreateFolder(tooLong), boost::bad_lexical_cast);
    EXPECT_THROW(item.Rename(tooLong), boost::bad_lexical_cast);
    EXPECT_FALSE(folder.FindChild(tooLong));
    // 255 units pass the conversion; the POSIX name (509 bytes) is then the file system's limit.
    EXPECT_EQ(ThrownStatus([&] { folder.Create(longest); }), errFSNameTooLong);
    EXPECT_EQ(folder.Create(std::string(255, 'a')).GetName(), std::string(255, 'a'));

    // A NUL would end the name early and so name another item.
    EXPECT_EQ(ThrownStatus([&] { folder.Create(std::string("short\0.txt", 10)); }), bdNamErr);
    EXPECT_EQ(FolderEntries(folderPath), (std::vector<std::string>{std::string(255, 'a'), "short"}));
}

TEST(FileRef, RemoteNamesCannotCreateOutsideTheFolder) {
    const std::string outer = MakeTemporaryFolder("outer");
    ASSERT_EQ(mkdir((outer + "/files").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((outer + "/folders").c_str(), 0700), 0);
    const FileRef files(outer + "/files", true);
    const FileRef folders(outer + "/folders", true);
    const struct {
        std::string name;
        int status;
        const char* created;
    } cases[] = {
        {"../../x", 0, "..:..:x"},
        {"..", bdNamErr, nullptr},
        {".", bdNamErr, nullptr},
        {"a/b", 0, "a:b"},
        {"/x", 0, ":x"},
        {"", bdNamErr, nullptr},
        {std::string("x\0/../../y", 10), bdNamErr, nullptr},
        {"c:d", bdNamErr, nullptr},
    };
    std::set<std::string> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(ThrownStatus([&] {
                      FileRef made = files.Create(c.name);
                      EXPECT_TRUE(made.IsInside(files)) << c.name;
                      EXPECT_EQ(made.GetName(), c.name);
                  }),
                  c.status)
            << c.name;
        EXPECT_EQ(ThrownStatus([&] { EXPECT_TRUE(folders.CreateFolder(c.name).IsInside(folders)); }),
                  c.status)
            << c.name;
        if (c.created)
            expected.insert(c.created);
    }
    EXPECT_EQ(FolderEntries(outer), (std::vector<std::string>{"files", "folders"}));
    for (const char* folder : {"/files", "/folders"}) {
        std::vector<std::string> entries = FolderEntries(outer + folder);
        EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), expected) << folder;
    }
}

TEST(FileRef, CreateReturnsWhatIsThereWithoutFollowingALink) {
    const std::string folderPath = MakeTemporaryFolder("create");
    const std::string outside = MakeTemporaryFolder("outside");
    WriteWholeFile(outside + "/victim", "keep");
    ASSERT_EQ(symlink((outside + "/victim").c_str(), (folderPath + "/download.bin").c_str()), 0);
    const FileRef folder(folderPath, true);

    FileRef existing = folder.Create("download.bin");
    EXPECT_EQ(existing.GetPath(), folderPath + "/download.bin");
    EXPECT_EQ(ThrownStatus([&] { Utilities::OpenFork(existing, fsRdWrPerm, false); }), notAFileErr);
    EXPECT_EQ(ReadWholeFile(outside + "/victim"), "keep");

    // An existing item is returned as it is, even a folder.
    FileRef sub = folder.CreateFolder("sub");
    EXPECT_TRUE(folder.Create("sub") == sub);
    EXPECT_FALSE(folder.Create("sub").IsFile());
    EXPECT_TRUE(folder.CreateFolder("sub") == sub);
    FileRef file = folder.Create("file");
    EXPECT_TRUE(folder.Create("file") == file);
}

// Alone, they are the file's own attribute (a sidecar keeps them where there is one, as the
// File Manager's tests show).
TEST(FileRef, TypeAndCreatorLiveWithTheFileAndFollowARename) {
    const std::string folderPath = MakeTemporaryFolder("types");
    const FileRef folder(folderPath, true);
    FileRef file = folder.Create("notes.txt");
    EXPECT_EQ(file.GetType(), 0u);
    file.SetTypeAndCreator(kCreator, kText);
    EXPECT_EQ(FolderEntries(folderPath), (std::vector<std::string>{"notes.txt"}));
    char stored[32] = {};
    EXPECT_EQ(
        lgetxattr((folderPath + "/notes.txt").c_str(), "user.com.apple.FinderInfo", stored, sizeof stored),
        32);
    EXPECT_EQ(std::string(stored, 8), "TEXTttxt");
    // A new reference reads them back.
    EXPECT_EQ(FileRef(folderPath + "/notes.txt", true).GetType(), kText);
    EXPECT_EQ(FileRef(folderPath + "/notes.txt", true).GetCreator(), kCreator);

    file.Rename("renamed.txt");
    EXPECT_EQ(file.GetName(), "renamed.txt");
    EXPECT_EQ(FolderEntries(folderPath), (std::vector<std::string>{"renamed.txt"}));
    EXPECT_EQ(file.GetType(), kText);
    EXPECT_EQ(file.GetCreator(), kCreator);

    file.SetTypeAndCreator(0x3F3F3F3F, 0x3F3F3F3F); // '????'
    EXPECT_EQ(file.GetType(), 0u);
    EXPECT_EQ(file.GetCreator(), 0u);

    UInt8 extended[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(SetFinderExtendedInfo(file.Get(), extended), noErr);
    UInt8 back[16] = {};
    EXPECT_EQ(GetFinderExtendedInfo(file.Get(), back), noErr);
    EXPECT_EQ(std::memcmp(back, extended, 16), 0);
    EXPECT_EQ(file.GetType(), 0u);
    EXPECT_EQ(GetFinderExtendedInfo(&kNullFSRef, back), nsvErr);
}

TEST(FileRef, RenameTurnsColonsIntoTheFileManagersSlash) {
    const std::string folderPath = MakeTemporaryFolder("colon");
    FileRef file = FileRef(folderPath, true).Create("x");
    file.Rename("a:b");
    EXPECT_EQ(file.GetName(), "a/b");
    EXPECT_EQ(file.GetPath(), folderPath + "/a:b");
    FileRef other = FileRef(folderPath, true).Create("other");
    EXPECT_EQ(ThrownStatus([&] { other.Rename("a:b"); }), dupFNErr);
}

TEST(FileRef, UniqueChildNames) {
    const std::string folderPath = MakeTemporaryFolder("unique");
    const FileRef folder(folderPath, true);
    EXPECT_EQ(folder.UniqueChildName("report.txt"), "report.txt");
    folder.Create("report.txt");
    EXPECT_EQ(folder.UniqueChildName("report.txt"), "report 1.txt");
    folder.Create("report 1.txt");
    EXPECT_EQ(folder.UniqueChildName("report.txt"), "report 2.txt");
    folder.CreateFolder("archive");
    EXPECT_EQ(folder.UniqueChildName("archive"), "archive 1");
    folder.Create("FILE.TXT;1");
    EXPECT_EQ(folder.UniqueChildName("FILE.TXT;1"), "FILE.TXT;1 1");
    const std::string full(253, 'r');
    folder.Create(full);
    EXPECT_EQ(folder.UniqueChildName(full), full + " 1");
    const std::string fullest(254, 'r');
    folder.Create(fullest);
    EXPECT_EQ(ThrownStatus([&] { folder.UniqueChildName(fullest); }), errFSNameTooLong);
}

TEST(FileRef, ContainmentByIdentity) {
    const std::string folderPath = MakeTemporaryFolder("inside");
    const FileRef folder(folderPath, true);
    const FileRef sub = folder.CreateFolder("sub");
    const FileRef deep = sub.Create("deep");
    const FileRef sibling = FileRef(MakeTemporaryFolder("sibling"), true);
    EXPECT_TRUE(folder.IsInside(folder));
    EXPECT_TRUE(deep.IsInside(folder));
    EXPECT_TRUE(deep.IsInside(sub));
    EXPECT_FALSE(folder.IsInside(sub));
    EXPECT_FALSE(sibling.IsInside(folder));
    // Reached through a link to the folder, the item is still the one inside it.
    ASSERT_EQ(symlink(folderPath.c_str(), (folderPath + "-link").c_str()), 0);
    EXPECT_TRUE(FileRef(folderPath + "-link/sub/deep", true).IsInside(folder));

    // Another volume: /proc lies below "/" by path, not on its volume.
    struct stat root, proc;
    if (stat("/", &root) == 0 && stat("/proc", &proc) == 0 && root.st_dev != proc.st_dev) {
        EXPECT_FALSE(FileRef("/proc", true).IsInside(FileRef("/", true)));
    }
}

TEST(FileRef, ModificationTimesKeepAll64Bits) {
    const FileRef file = FileRef(MakeTemporaryFolder("times"), true).Create("f");
    const SInt64 cases[] = {0, 2147483647, 2208988800, 4102444800}; // up to 2100
    for (SInt64 since1970 : cases) {
        FSCatalogInfo info;
        const SInt64 since1904 = since1970 + 2082844800;
        info.contentModDate = UTCDateTime{UInt16(since1904 >> 32), UInt32(since1904), 0};
        ASSERT_EQ(FSSetCatalogInfo(file.Get(), kFSCatInfoContentMod, &info), noErr);
        EXPECT_EQ(file.GetModificationTime(), since1970);
    }
}

TEST(FileRef, URLs) {
    const std::string folderPath = MakeTemporaryFolder("url s");
    const FileRef folder(folderPath, true);
    const FileRef file = folder.Create("a%b#c.txt");
    const std::string url = file.GetURLString();
    EXPECT_EQ(url.substr(0, 8), "file:///");
    EXPECT_NE(url.find("url%20s"), std::string::npos);
    EXPECT_NE(url.find("/a%25b%23c.txt"), std::string::npos);
    EXPECT_TRUE(FileRef::FromURLString(url, true) == file);
    EXPECT_EQ(folder.GetURLString().back(), '/');
    EXPECT_TRUE(FileRef::FromURLString("file://localhost" + folderPath, true) == folder);
    EXPECT_EQ(ThrownStatus([&] { FileRef::FromURLString("http://example.com/", true); }), fnfErr);
    EXPECT_EQ(ThrownStatus([&] { FileRef::FromURLString(url + "%00", true); }), fnfErr);
    EXPECT_EQ(ThrownStatus([&] { FileRef::FromURLString("file:///nowhere/at/all", true); }), fnfErr);
    EXPECT_EQ(ThrownStatus([&] { file.GetPath(Utilities::kHFSPathStyle); }), paramErr);
}

TEST(FileRef, AliasResolution) {
    const std::string folderPath = MakeTemporaryFolder("alias");
    WriteWholeFile(folderPath + "/target", "");
    ASSERT_EQ(symlink("target", (folderPath + "/link").c_str()), 0);
    ASSERT_EQ(symlink("gone", (folderPath + "/dangling").c_str()), 0);
    EXPECT_EQ(FileRef(folderPath + "/link", true).GetName(), "target");
    EXPECT_EQ(FileRef(folderPath + "/link", false).GetName(), "link");
    // A missing target is accepted: the reference names the link.
    EXPECT_EQ(FileRef(folderPath + "/dangling", true).GetName(), "dangling");
    const FileRef folder(folderPath, true);
    EXPECT_EQ(folder.FindChild("link")->GetName(), "target");
    EXPECT_FALSE(folder.FindChild("absent"));
}

TEST(FileRef, OpenForks) {
    const FileRef file = FileRef(MakeTemporaryFolder("forks"), true).Create("f");
    {
        Utilities::OpenFork fork(file, fsRdWrPerm, false);
        fork.Write("0123456789");
        EXPECT_EQ(fork.GetSize(), 10);
        fork.SetSize(4);
        EXPECT_EQ(fork.GetSize(), 4);
    }
    {
        Utilities::OpenFork fork(file, fsRdPerm, false);
        char buffer[8];
        fork.Read(buffer, 3);
        EXPECT_EQ(std::string(buffer, 3), "012");
        EXPECT_EQ(ThrownStatus([&] { fork.Read(buffer, 2); }), eofErr);
        EXPECT_EQ(ThrownStatus([&] { fork.Write("x"); }), wrPermErr);
    }
    {
        Utilities::OpenFork fork(file, fsRdWrPerm, true);
        fork.Write("resource");
    }
    Utilities::OpenFork fork(file, fsRdPerm, true);
    EXPECT_EQ(fork.GetSize(), 8);
}

TEST(FileRef, AtomicReplacement) {
    const std::string folderPath = MakeTemporaryFolder("replace");
    WriteWholeFile(folderPath + "/document", "old");
    WriteWholeFile(folderPath + "/._document", "stale sidecar");
    const FileRef folder(folderPath, true);
    FileRef destination(folder, "document", true);
    FileRef replacement = folder.Create("document.new");
    {
        Utilities::OpenFork fork(replacement, fsRdWrPerm, false);
        fork.Write("new");
    }
    Utilities::ReplaceItem(destination, replacement);
    EXPECT_TRUE(destination == replacement);
    EXPECT_EQ(destination.GetName(), "document");
    EXPECT_EQ(ReadWholeFile(folderPath + "/document"), "new");
    EXPECT_EQ(FolderEntries(folderPath), std::vector<std::string>{"document"});

    FileRef gone = folder.Create("gone");
    FileRef stillThere(folder, "document", true);
    ASSERT_EQ(unlink((folderPath + "/gone").c_str()), 0);
    EXPECT_THROW(Utilities::ReplaceItem(stillThere, gone), Platform::ErrorObjectException);
    FileRef sub = folder.CreateFolder("sub");
    sub.Create("content");
    try {
        Utilities::ReplaceItem(sub, stillThere);
        ADD_FAILURE() << "a file replaced a folder";
    } catch (const Platform::ErrorObjectException& exception) {
        EXPECT_EQ(exception.Error().domain, "NSPOSIXErrorDomain");
        EXPECT_EQ(exception.Name(), "NSPOSIXErrorDomain");
        EXPECT_EQ(exception.Error().code, EISDIR);
    }
}

TEST(FileRef, SystemFoldersAndTheTrash) {
    const FileRef support = Utilities::FindFolder(kUserDomain, kApplicationSupportFolderType, true);
    EXPECT_EQ(support.GetPath(), TestSupport::TestHome() + "/XDG_DATA_HOME");
    EXPECT_FALSE(Utilities::TryFindFolder(kLocalDomain, kPreferencesFolderType, false));
    EXPECT_EQ(ThrownStatus([] { Utilities::FindFolder(kLocalDomain, kPreferencesFolderType, false); }),
              fnfErr);

    const FileRef file = FileRef(MakeTemporaryFolder("trash"), true).Create("bin me");
    TestSupport::EmptyFolder(Platform::HomeTrashPath());
    file.MoveToTrash();
    EXPECT_EQ(FolderEntries(Platform::HomeTrashPath() + "/files"), std::vector<std::string>{"bin me"});
    EXPECT_EQ(ThrownStatus([&] { file.MoveToTrash(); }), fnfErr);
}

} // namespace
