#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include "Platform/FileManager.h"
#include "Platform/Forks.h"
#include "Platform/SystemFolders.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/FileRef.h"
#include "Utilities/TemporaryItems.h"
#include "tests/support/TestSupport.h"

using TestSupport::FolderEntries;
using TestSupport::WriteWholeFile;
using Utilities::FileRef;
using Utilities::TemporaryFile;
using Utilities::TemporaryFolder;

namespace {

const OSType kCreator = 0x51524E68; // 'QRNh'
const OSType kType = 0x54455854;    // 'TEXT'

// A type, a creator and a resource fork, which only a sidecar beside the file keeps.
void GiveSidecar(FileRef file) {
    file.SetTypeAndCreator(kCreator, kType);
    Utilities::OpenFork(file, fsRdWrPerm, true).Write("resource");
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The private folder that the temporary folder types lead to.
std::string TemporaryItemsFolder() {
    return Utilities::FindFolder(kOnAppropriateDisk, kTemporaryFolderType, true).GetPath();
}

void Lock(const std::string& path) {
    const FileRef item(path, false);
    FSCatalogInfo info = {};
    info.nodeFlags = kFSNodeLockedMask;
    ASSERT_EQ(FSSetCatalogInfo(item.Get(), kFSCatInfoNodeFlags, &info), noErr);
}

// A folder outside the tree to be deleted, which the tree links to.
struct Outside {
    std::string folder = TestSupport::MakeTemporaryFolder("outside");
    std::string file = folder + "/keep.txt";
    Outside() { WriteWholeFile(file, "keep"); }
    bool Intact() const { return TestSupport::ReadWholeFile(file) == "keep"; }
};

// --- Names ---

TEST(TemporaryItemNames, ShortNameIsTheDigestInBase64WithoutSlashes) {
    EXPECT_EQ(Utilities::ShortTemporaryName("abc"), "kAFQmDzST7DWlj99KOF-cg==");
    for (const char* name : {"", "com.ostrel.Quarn icon 1B4E28BA-2FA1-11D2-883F-0016D3CCA427"}) {
        const std::string shortName = Utilities::ShortTemporaryName(name);
        EXPECT_EQ(shortName.size(), 24u);
        EXPECT_EQ(shortName.substr(22), "==");
        EXPECT_EQ(shortName.find('/'), std::string::npos);
    }
}

TEST(TemporaryItemNames, LongNameHasTheHintAndANewUUID) {
    const std::regex form(
        "com\\.ostrel\\.Quarn my hint [0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    const std::string first = Utilities::TemporaryItemName("my hint");
    EXPECT_TRUE(std::regex_match(first, form)) << first;
    EXPECT_NE(Utilities::TemporaryItemName("my hint"), first);
}

// --- TemporaryFile, TemporaryFolder ---

TEST(TemporaryFile, MakesNothingUntilAsked) {
    const std::vector<std::string> before = FolderEntries(TemporaryItemsFolder());
    { TemporaryFile file("idle", kOnAppropriateDisk); }
    EXPECT_EQ(FolderEntries(TemporaryItemsFolder()), before);
}

TEST(TemporaryFile, TwoWithTheSameHintGetDifferentNamesAndGoWithTheirObjects) {
    std::string firstPath, secondPath;
    {
        TemporaryFile first("same", kOnAppropriateDisk);
        TemporaryFile second("same", kOnAppropriateDisk);
        const FileRef& firstRef = first;
        firstPath = firstRef.GetPath();
        secondPath = second.GetFileRef().GetPath();

        EXPECT_NE(firstPath, secondPath);
        for (const FileRef* ref : {&first.GetFileRef(), &second.GetFileRef()}) {
            EXPECT_TRUE(ref->IsFile());
            EXPECT_EQ(ref->GetName().compare(0, 22, "com.ostrel.Quarn same "), 0) << ref->GetName();
            EXPECT_EQ(ref->GetParent(), FileRef(TemporaryItemsFolder(), false));
        }
        // Asked again, the same item.
        EXPECT_EQ(first.GetFileRef().GetPath(), firstPath);
    }
    EXPECT_FALSE(Exists(firstPath));
    EXPECT_FALSE(Exists(secondPath));
}

TEST(TemporaryFile, AForgottenItemStays) {
    std::string path;
    {
        TemporaryFile file("kept", kOnAppropriateDisk);
        path = file.GetFileRef().GetPath();
        file.Forget();
    }
    EXPECT_TRUE(Exists(path));
    unlink(path.c_str());
}

TEST(TemporaryFile, AnItemThatWentIsMadeAgainUnderANewName) {
    TemporaryFile file("again", kOnAppropriateDisk);
    const std::string first = file.GetFileRef().GetPath();
    ASSERT_EQ(unlink(first.c_str()), 0);

    const std::string second = file.GetFileRef().GetPath();
    EXPECT_NE(second, first);
    EXPECT_TRUE(Exists(second));
}

struct RefusedNameCase {
    const char* name;
    std::string hint;
};

void PrintTo(const RefusedNameCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedLongName : public testing::TestWithParam<RefusedNameCase> {};

TEST_P(RefusedLongName, GivesAnItemUnderTheShortName) {
    TemporaryFolder folder(GetParam().hint, kOnAppropriateDisk);
    const std::string name = folder.GetFileRef().GetName();
    EXPECT_EQ(name.size(), 24u) << name;
    EXPECT_EQ(name.substr(22), "==");
    EXPECT_FALSE(folder.GetFileRef().IsFile());
}

std::string Repeated(const std::string& text, size_t count) {
    std::string result;
    for (size_t i = 0; i < count; ++i)
        result += text;
    return result;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedLongName,
    testing::Values(RefusedNameCase{"ColonIsNoFileManagerName", "a:b"},
                    // 164 UTF-16 units, but 274 bytes: more than the file system holds.
                    RefusedNameCase{"TooLongForTheFileSystem", Repeated("\xC3\xA9", 110)}),
    [](const testing::TestParamInfo<RefusedNameCase>& info) { return std::string(info.param.name); });

TEST(TemporaryFile, ANameOfMoreThan255UnitsFailsAfterFourAttempts) {
    TemporaryFile file(std::string(250, 'x'), kOnAppropriateDisk);
    const std::vector<std::string> before = FolderEntries(TemporaryItemsFolder());
    EXPECT_THROW(file.GetFileRef(), boost::bad_lexical_cast);
    EXPECT_EQ(FolderEntries(TemporaryItemsFolder()), before);
}

TEST(TemporaryFile, WithoutATemporaryFolderFails) {
    const std::string runtime = TestSupport::MakeTemporaryFolder("runtime");
    WriteWholeFile(runtime + "/quarn", "not a folder");
    const std::string saved = getenv("XDG_RUNTIME_DIR");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    TemporaryFile file("nowhere", kOnAppropriateDisk);
    EXPECT_THROW(file.GetFileRef(), OSError);
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(TemporaryFolder, IsDeletedWithALockedFileANestedFolderAndLinks) {
    Outside outside;
    std::string path;
    {
        TemporaryFolder folder("tree", kOnAppropriateDisk);
        path = folder.GetFileRef().GetPath();
        WriteWholeFile(path + "/locked.txt", "locked");
        Lock(path + "/locked.txt");
        ASSERT_EQ(mkdir((path + "/nested").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((path + "/nested/deeper").c_str(), 0700), 0);
        WriteWholeFile(path + "/nested/deeper/file", "x");
        GiveSidecar(FileRef(path + "/nested/deeper/file", false));
        ASSERT_TRUE(Exists(path + "/nested/deeper/._file"));
        Lock(path + "/nested/deeper");
        ASSERT_EQ(symlink(outside.folder.c_str(), (path + "/nested/to-folder").c_str()), 0);
        ASSERT_EQ(symlink(outside.file.c_str(), (path + "/to-file").c_str()), 0);
    }
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(outside.Intact());
}

// --- DeleteTree ---

TEST(DeleteTree, NoReferenceIsAParameterError) {
    EXPECT_EQ(DeleteTree(nullptr), paramErr);
}

TEST(DeleteTree, RemovesAFileWithItsSidecar) {
    const std::string folder = TestSupport::MakeTemporaryFolder("delete");
    WriteWholeFile(folder + "/file", "x");
    FileRef file(folder + "/file", false);
    GiveSidecar(file);
    ASSERT_TRUE(Exists(folder + "/._file"));

    EXPECT_EQ(DeleteTree(file.Get()), noErr);
    EXPECT_TRUE(FolderEntries(folder).empty());
}

// The safety test: a link in the tree, or the tree itself being a link, is removed, and what it
// points at is left alone.
TEST(DeleteTree, NeverFollowsALinkToAFolder) {
    Outside outside;
    const std::string tree = TestSupport::MakeTemporaryFolder("tree");
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink(outside.folder.c_str(), (tree + "/sub/link").c_str()), 0);
    ASSERT_EQ(symlink(outside.folder.c_str(), (tree + "/link").c_str()), 0);

    EXPECT_EQ(DeleteTree(FileRef(tree, false).Get()), noErr);
    EXPECT_FALSE(Exists(tree));
    EXPECT_TRUE(outside.Intact());

    const std::string link = TestSupport::MakeTemporaryFolder("link") + "/link";
    ASSERT_EQ(symlink(outside.folder.c_str(), link.c_str()), 0);
    EXPECT_EQ(DeleteTree(FileRef(link, false).Get()), noErr);
    EXPECT_FALSE(Exists(link));
    EXPECT_TRUE(outside.Intact());
}

TEST(DeleteTree, AFolderPutInPlaceOfTheReferencedOneIsLeftAlone) {
    Outside outside;
    const std::string parent = TestSupport::MakeTemporaryFolder("swapped");
    const std::string tree = parent + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    const FileRef ref(tree, false);
    ASSERT_EQ(rename(tree.c_str(), (parent + "/moved").c_str()), 0);

    // A link at the path...
    ASSERT_EQ(symlink(outside.folder.c_str(), tree.c_str()), 0);
    EXPECT_NE(DeleteTree(ref.Get()), noErr);
    EXPECT_TRUE(Exists(tree));
    EXPECT_TRUE(outside.Intact());

    // ...or another folder.
    ASSERT_EQ(unlink(tree.c_str()), 0);
    ASSERT_EQ(mkdir(tree.c_str(), 0700), 0);
    WriteWholeFile(tree + "/other", "other");
    EXPECT_NE(DeleteTree(ref.Get()), noErr);
    EXPECT_EQ(FolderEntries(tree), std::vector<std::string>{"other"});
}

// Permissions do not hold for root: there the folder is made read-only instead, by a bind mount in
// a mount namespace of a child of its own (private, so that nothing reaches the system's mounts),
// and the mount ends with the child.
TEST(DeleteTree, AFolderThatCannotBeEmptiedStaysAndGivesAFailure) {
    const std::string tree = TestSupport::MakeTemporaryFolder("stuck");
    const std::string closed = tree + "/closed";
    ASSERT_EQ(mkdir(closed.c_str(), 0700), 0);
    WriteWholeFile(closed + "/file", "x");
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(closed.c_str(), 0300), 0); // no listing
        EXPECT_NE(DeleteTree(FileRef(tree, false).Get()), noErr);
        chmod(closed.c_str(), 0700);
    } else {
        EXPECT_EXIT(
            {
                if (unshare(CLONE_NEWNS) != 0 ||
                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                    mount(closed.c_str(), closed.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                    mount(nullptr, closed.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                    std::perror("the read-only folder");
                    _exit(3);
                }
                _exit(DeleteTree(FileRef(tree, false).Get()) != noErr && Exists(closed + "/file") ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
    EXPECT_TRUE(Exists(closed + "/file"));
}

// --- Quarantine ---

std::string Attribute(const std::string& path, const char* name) {
    char value[4096];
    const ssize_t length = getxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? std::string("<none>") : std::string(value, size_t(length));
}

TEST(SetQuarantineAttributes, WritesTheURLsWithoutCredentialsAndLeavesOutTextsThatAreNoURLs) {
    const std::string folder = TestSupport::MakeTemporaryFolder("quarantine");
    const std::string path = folder + "/download";
    WriteWholeFile(path, "x");
    if (setxattr(path.c_str(), "user.probe", "1", 1, 0) != 0)
        GTEST_SKIP() << "the test folder's file system has no user attributes";
    removexattr(path.c_str(), "user.probe");
    const FileRef file(path, false);

    Utilities::SetQuarantineAttributes(file, std::string("ftp://user:pass@host/download"),
                                       std::string("not a url"));
    EXPECT_EQ(Attribute(path, "user.xdg.origin.url"), "ftp://host/download");
    EXPECT_EQ(Attribute(path, "user.xdg.referrer.url"), "<none>");

    Utilities::SetQuarantineAttributes(file, boost::none, boost::none);
    EXPECT_EQ(Attribute(path, "user.xdg.origin.url"), "ftp://host/download");
}

TEST(SetQuarantineAttributes, ThrowsForAFileThatWent) {
    const std::string path = TestSupport::MakeTemporaryFolder("quarantine") + "/gone";
    WriteWholeFile(path, "x");
    const FileRef file(path, false);
    unlink(path.c_str());
    try {
        Utilities::SetQuarantineAttributes(file, boost::none, boost::none);
        ADD_FAILURE() << "no exception";
    } catch (const OSError& error) {
        EXPECT_EQ(error.GetNumber(), fnfErr);
    }
}

} // namespace
