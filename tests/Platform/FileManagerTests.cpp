/*
 * Exercises the File Manager calls, the system folder lookup and the trash against real files in
 * temporary folders, comparing the returned status with what is then on disk. Small helpers turn
 * paths and UTF-16 names into the structures the calls take, and build or read the raw bytes of
 * attributes and "._" sidecars, so that the stored format is checked independently of the code
 * that writes it. A reference names an item by path and identity, so tests that rename, move or
 * replace an item must take care which reference they use afterwards. Several tests change the
 * environment, open descriptors or the home trash, which the whole process shares.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/FileManager.h"
#include "Platform/Forks.h"
#include "Platform/HeldFolder.h"
#include "Platform/SystemFolders.h"
#include "Platform/Trash.h"
#include "tests/Platform/PlantedNames.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

using TestSupport::FolderEntries;
using TestSupport::MakeTemporaryFolder;
using TestSupport::ReadWholeFile;
using TestSupport::WriteWholeFile;

// The item must exist. The leaf is not followed, so for a symbolic link the reference is to the
// link itself; tests that want the target call FSPathMakeRef instead.
FSRef RefOf(const std::string& path) {
    FSRef ref;
    EXPECT_EQ(FSPathMakeRefWithOptions(reinterpret_cast<const UInt8*>(path.c_str()),
                                       kFSPathMakeRefDoNotFollowLeafSymlink, &ref, nullptr),
              noErr)
        << path;
    return ref;
}

// The length travels beside the characters and no terminator is written, so a name with a NUL
// inside reaches the call whole. The text must fit the structure's 255 units, as nothing here
// checks it.
HFSUniStr255 Name(const std::u16string& text) {
    HFSUniStr255 name{};
    name.length = UInt16(text.size());
    std::memcpy(name.unicode, text.data(), text.size() * sizeof(UniChar));
    return name;
}

// Hands back the status instead of expecting success, so the same helper serves names that must be
// refused. With no catalog information passed, the new file gets no type or creator. A null made
// means the caller needs no reference.
OSErr CreateFile(const FSRef& folder, const std::u16string& name, FSRef* made = nullptr) {
    HFSUniStr255 n = Name(name);
    return FSCreateFileUnicode(&folder, n.length, n.unicode, kFSCatInfoNone, nullptr, made, nullptr);
}

OSErr CreateFolder(const FSRef& folder, const std::u16string& name, FSRef* made = nullptr) {
    HFSUniStr255 n = Name(name);
    return FSCreateDirectoryUnicode(&folder, n.length, n.unicode, kFSCatInfoNone, nullptr, made, nullptr,
                                    nullptr);
}

OSErr Lookup(const FSRef& folder, const std::u16string& name, FSRef* found) {
    HFSUniStr255 n = Name(name);
    return FSMakeFSRefUnicode(&folder, n.length, n.unicode, 0, found);
}

// Asks the File Manager for the name instead of cutting it from the path, as the two differ: an
// item stored as "a:b" has the name "a/b".
std::u16string NameOf(const FSRef& ref) {
    HFSUniStr255 name{};
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, &name, nullptr, nullptr), noErr);
    return std::u16string(reinterpret_cast<const char16_t*>(name.unicode), name.length);
}

// Reads the whole Finder record, changes two fields and writes it back, so flags and position are
// kept. The record is a plain byte array in FSCatalogInfo, hence the copies in and out. A failed
// ASSERT leaves only this helper, and the calling test goes on.
void SetTypeAndCreator(const FSRef& ref, OSType type, OSType creator) {
    FSCatalogInfo info{};
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
    FileInfo finder;
    std::memcpy(&finder, info.finderInfo, sizeof finder);
    finder.fileType = type;
    finder.fileCreator = creator;
    std::memcpy(info.finderInfo, &finder, sizeof finder);
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr);
}

FileInfo FinderInfoOf(const FSRef& ref) {
    FSCatalogInfo info{};
    EXPECT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, nullptr, nullptr), noErr);
    FileInfo finder;
    std::memcpy(&finder, info.finderInfo, sizeof finder);
    return finder;
}

// The caller closes the returned fork. Opening a resource fork for reading and writing can create
// the sidecar, while opening it for reading does not, so the permission chosen here affects what
// is on disk.
FSIORefNum OpenFork(const FSRef& ref, bool resource, SInt8 permission) {
    HFSUniStr255 name;
    resource ? FSGetResourceForkName(&name) : FSGetDataForkName(&name);
    FSIORefNum fork = 0;
    EXPECT_EQ(FSOpenFork(&ref, name.length, name.unicode, permission, &fork), noErr);
    return fork;
}

// Reads from the start whatever the mark is. The count asked for is exactly the fork's size, which
// is why noErr is expected: asking for more than is left gives eofErr.
std::string ReadAll(FSIORefNum fork) {
    SInt64 size = 0;
    EXPECT_EQ(FSGetForkSize(fork, &size), noErr);
    std::string bytes(size_t(size), '\0');
    ByteCount read = 0;
    EXPECT_EQ(FSReadFork(fork, fsFromStart, 0, bytes.size(), &bytes[0], &read), noErr);
    return bytes.substr(0, read);
}

// Sidecar numbers are stored with the highest byte first, whatever the host's order. 50 becomes
// the bytes 0, 0, 0, 50.
std::string Big32(UInt32 value) {
    return std::string{char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// The item's Finder information attribute, empty when it has none.
std::string InfoAttribute(const std::string& path) {
    // Twice the 32 bytes of Finder information. A longer value would make lgetxattr fail and so
    // read as empty.
    char value[64];
    const ssize_t length = lgetxattr(path.c_str(), "user.com.apple.FinderInfo", value, sizeof value);
    return length > 0 ? std::string(value, size_t(length)) : std::string();
}

// A sidecar as the earlier layer wrote it for Finder information alone: the information and an
// empty resource fork.
std::string SidecarOf(const std::string& finderInfo) {
    // The header takes 4 + 4 + 16 + 2 = 26 bytes and the two entries 12 each, so the data begins
    // at 50. Entry 9, the Finder information, fills 32 bytes there, and entry 2, the resource
    // fork, starts at 82 with length 0. The count "\0\2" needs its explicit length because of the
    // leading NUL. finderInfo may be at most 32 bytes, or the padding's size would wrap round.
    return Big32(0x00051607) + Big32(0x00020000) + std::string(16, ' ') + std::string("\0\2", 2) + Big32(9) +
           Big32(50) + Big32(32) + Big32(2) + Big32(82) + Big32(0) + finderInfo +
           std::string(32 - finderInfo.size(), '\0');
}

// ------------------------------------------------------------------------------------------------

TEST(FileManager, ErrnoValuesBecomeFileManagerStatuses) {
    // The last row is a number outside the table's known errors: whatever has no status of its own
    // must come out as ioErr, not as success.
    const struct {
        int error;
        OSErr status;
    } cases[] = {
        {ENOENT, fnfErr},    {EEXIST, dupFNErr},  {ENOTEMPTY, fBsyErr}, {EACCES, afpAccessDenied},
        {EPERM, permErr},    {ENOSPC, dskFulErr}, {ENOTDIR, dirNFErr},  {ENAMETOOLONG, errFSNameTooLong},
        {EXDEV, diffVolErr}, {EROFS, wPrErr},     {12345, ioErr}};
    for (const auto& c : cases)
        EXPECT_EQ(FSStatusFromErrno(c.error), c.status) << c.error;
}

TEST(FileManager, HostileNamesNeverLeaveTheFolder) {
    // Files and folders are made in two separate folders, so that the same name can be tried for
    // both without the second attempt failing as a duplicate.
    const std::string outer = MakeTemporaryFolder("outer");
    ASSERT_EQ(mkdir((outer + "/files").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((outer + "/folders").c_str(), 0700), 0);
    const FSRef files = RefOf(outer + "/files");
    const FSRef folders = RefOf(outer + "/folders");

    // The slash and the colon trade places between the two worlds. A slash is an ordinary
    // character in a File Manager name and is stored as a colon, so "../../x" becomes the single
    // entry "..:..:x". A colon is refused, since it would have to be stored as a slash and would
    // then separate folders. The name with a NUL is given its length, as the literal alone would
    // end at the "a".
    const struct {
        std::u16string name;
        OSErr status;
        const char* posixName; // what appears in the folder
    } cases[] = {
        {u"../../x", noErr, "..:..:x"},
        {u"..", bdNamErr, nullptr},
        {u".", bdNamErr, nullptr},
        {u"a/b", noErr, "a:b"},
        {u"/etc", noErr, ":etc"},
        {u"", bdNamErr, nullptr},
        {std::u16string(u"a\0b", 3), bdNamErr, nullptr},
        {u"x:y", bdNamErr, nullptr}, // would be the POSIX path x/y
    };
    std::set<std::string> expected;
    for (const auto& c : cases) {
        FSRef made;
        EXPECT_EQ(CreateFile(files, c.name, &made), c.status);
        EXPECT_EQ(CreateFolder(folders, c.name), c.status);
        FSRef found;
        // The lookup comes after the creation, so an accepted name must be found and a refused one
        // must fail with the same status as when creating.
        EXPECT_EQ(Lookup(files, c.name, &found), c.status);
        if (c.posixName) {
            expected.insert(c.posixName);
            EXPECT_EQ(std::string(made.path), outer + "/files/" + c.posixName);
            // Read back, the name is the File Manager's again.
            EXPECT_EQ(NameOf(made), c.name);
        }
    }
    // A name that had climbed out of its folder would have left an extra entry here.
    EXPECT_EQ(FolderEntries(outer), (std::vector<std::string>{"files", "folders"}));
    for (const char* folder : {"/files", "/folders"}) {
        std::vector<std::string> entries = FolderEntries(outer + folder);
        // Refused names were not added to expected, so anything they had left behind would show up
        // as well.
        EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), expected) << folder;
    }
}

TEST(FileManager, APlantedLinkIsNeverFollowedOrReused) {
    const std::string dest = MakeTemporaryFolder("dest");
    const std::string outside = MakeTemporaryFolder("outside");
    WriteWholeFile(outside + "/victim", "keep");
    // The four links cover different ways out. report.txt points at a file that does not exist, so
    // a creation that followed it would make one outside. notes.txt points at an existing file,
    // folder at a directory, and the last stands where the sidecar of sidecar.txt belongs.
    ASSERT_EQ(symlink((outside + "/new").c_str(), (dest + "/report.txt").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/victim").c_str(), (dest + "/notes.txt").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (dest + "/folder").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/victim").c_str(), (dest + "/._sidecar.txt").c_str()), 0);
    const FSRef folder = RefOf(dest);

    EXPECT_EQ(CreateFile(folder, u"report.txt"), dupFNErr);
    EXPECT_EQ(CreateFile(folder, u"notes.txt"), dupFNErr);
    EXPECT_EQ(CreateFolder(folder, u"folder"), dupFNErr);

    // The link is an item of its own; its forks are not the target's.
    FSRef link;
    ASSERT_EQ(Lookup(folder, u"notes.txt", &link), noErr);
    HFSUniStr255 dataFork;
    FSGetDataForkName(&dataFork);
    FSIORefNum fork = 0;
    // Refused because the item is a link and not a file. Had it been followed, this would open the
    // victim for writing.
    EXPECT_EQ(FSOpenFork(&link, 0, dataFork.unicode, fsRdWrPerm, &fork), notAFileErr);

    // Nor is a link planted at a sidecar's name written through: the Finder information goes to
    // the file's own attribute, and a resource fork, which needs the sidecar, is refused.
    FSRef file;
    ASSERT_EQ(CreateFile(folder, u"sidecar.txt", &file), noErr);
    FSCatalogInfo info{};
    FileInfo finder{};
    finder.fileType = 0x54455854; // 'TEXT'
    std::memcpy(info.finderInfo, &finder, sizeof finder);
    EXPECT_EQ(FSSetCatalogInfo(&file, kFSCatInfoFinderInfo, &info), noErr);
    EXPECT_EQ(FinderInfoOf(file).fileType, 0x54455854u);
    HFSUniStr255 resourceFork;
    FSGetResourceForkName(&resourceFork);
    // The resource fork has no other place than the sidecar, whose name the link occupies, so the
    // open must fail; the Finder information above could fall back on the attribute.
    EXPECT_EQ(FSOpenFork(&file, resourceFork.length, resourceFork.unicode, fsRdWrPerm, &fork), permErr);

    EXPECT_EQ(FolderEntries(outside), std::vector<std::string>{"victim"});
    EXPECT_EQ(ReadWholeFile(outside + "/victim"), "keep");
}

TEST(FileManager, AReferenceIsCheckedAgainstItsItem) {
    const std::string folder = MakeTemporaryFolder("check");
    WriteWholeFile(folder + "/a", "first");
    WriteWholeFile(folder + "/b", "second");
    const FSRef a = RefOf(folder + "/a");
    FSCatalogInfo info{};
    EXPECT_EQ(FSGetCatalogInfo(&a, kFSCatInfoDataSizes, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(info.dataLogicalSize, 5u);

    // Another item now at the path is not the one referred to.
    ASSERT_EQ(rename((folder + "/b").c_str(), (folder + "/a").c_str()), 0);
    EXPECT_EQ(FSGetCatalogInfo(&a, kFSCatInfoDataSizes, &info, nullptr, nullptr, nullptr), fnfErr);
    EXPECT_EQ(FSDeleteObject(&a), fnfErr);
    EXPECT_EQ(ReadWholeFile(folder + "/a"), "second");

    ASSERT_EQ(unlink((folder + "/a").c_str()), 0);
    // Even a reference compared with itself has to be looked up first, so a vanished item gives
    // fnfErr and not equality.
    EXPECT_EQ(FSCompareFSRefs(&a, &a), fnfErr);

    // An all-zero reference names no item at all and is told apart from a missing one by nsvErr.
    FSRef null{};
    EXPECT_EQ(FSGetCatalogInfo(&null, kFSCatInfoNone, &info, nullptr, nullptr, nullptr), nsvErr);
}

TEST(FileManager, PathsFollowTheLeafOnlyWhenAsked) {
    const std::string folder = MakeTemporaryFolder("paths");
    WriteWholeFile(folder + "/target", "x");
    // chain leads to link and link to target, giving two steps to tell a single resolution from a
    // complete one. The links are relative, so they have to be resolved against their own folder.
    ASSERT_EQ(symlink("target", (folder + "/link").c_str()), 0);
    ASSERT_EQ(symlink("link", (folder + "/chain").c_str()), 0);
    ASSERT_EQ(symlink("missing", (folder + "/dangling").c_str()), 0);

    FSRef followed;
    // Starts as true so that the false expected below must have been written by the call.
    Boolean isFolder = true;
    ASSERT_EQ(
        FSPathMakeRef(reinterpret_cast<const UInt8*>((folder + "/chain").c_str()), &followed, &isFolder),
        noErr);
    EXPECT_EQ(std::string(followed.path), folder + "/target");
    EXPECT_FALSE(isFolder);
    EXPECT_EQ(std::string(RefOf(folder + "/chain").path), folder + "/chain");
    // Folders on the way are resolved.
    EXPECT_EQ(std::string(RefOf(folder + "/../" + folder.substr(folder.rfind('/') + 1) + "/link").path),
              folder + "/link");

    // With false as the second argument one link is resolved, taking chain to link. The next call,
    // with true, goes on from there to target. The last finds an ordinary file, succeeds and
    // reports that nothing was aliased. The reference is updated in place, so the order of the
    // three calls matters.
    FSRef chain = RefOf(folder + "/chain");
    Boolean aliased = false;
    EXPECT_EQ(FSResolveAliasFileWithMountFlags(&chain, false, &isFolder, &aliased, 0), noErr);
    EXPECT_TRUE(aliased);
    EXPECT_EQ(std::string(chain.path), folder + "/link");
    EXPECT_EQ(FSResolveAliasFileWithMountFlags(&chain, true, &isFolder, &aliased, 0), noErr);
    EXPECT_EQ(std::string(chain.path), folder + "/target");
    EXPECT_EQ(FSResolveAliasFileWithMountFlags(&chain, true, &isFolder, &aliased, 0), noErr);
    EXPECT_FALSE(aliased);

    FSRef dangling = RefOf(folder + "/dangling");
    EXPECT_EQ(FSResolveAliasFileWithMountFlags(&dangling, true, &isFolder, &aliased, 0), fnfErr);
    // A failed resolution leaves the reference at the link, so the caller can still work with the
    // link itself.
    EXPECT_EQ(std::string(dangling.path), folder + "/dangling");

    FSRef missing;
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((folder + "/nothing").c_str()), &missing, nullptr),
              fnfErr);
}

TEST(FileManager, FinderInformationAndResourceForkLiveInTheSidecar) {
    const std::string folder = MakeTemporaryFolder("sidecar");
    const FSRef parent = RefOf(folder);
    FSRef file;
    ASSERT_EQ(CreateFile(parent, u"doc", &file), noErr);
    // All-zero Finder information makes no sidecar.
    SetTypeAndCreator(file, 0, 0);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"doc"});

    // Finder information alone stays with the file (its attribute); the resource fork's sidecar,
    // once made, takes it in.
    SetTypeAndCreator(file, 0x54455854, 0x74747874); // 'TEXT', 'ttxt'
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"doc"});
    // Opening the resource fork for writing is what brings the sidecar into being; the type and
    // creator set above were still in the attribute until then.
    FSIORefNum fork = OpenFork(file, true, fsRdWrPerm);
    ByteCount written = 0;
    EXPECT_EQ(FSWriteFork(fork, fsAtMark, 0, 5, "hello", &written), noErr);
    EXPECT_EQ(FSCloseFork(fork), noErr);
    const std::string sidecar = ReadWholeFile(folder + "/._doc");
    // Stops here if the file is too short, since substr throws when its start lies beyond the end.
    // 82 is the size of the header, two entries and the Finder information.
    ASSERT_GE(sidecar.size(), 82u);
    EXPECT_EQ(sidecar.substr(0, 8), Big32(0x00051607) + Big32(0x00020000));
    EXPECT_EQ(sidecar.substr(24, 2), std::string("\0\2", 2));
    // The first entry: Finder information, at offset 50, 32 bytes long. The type and creator are
    // therefore the eight bytes from 50 on.
    EXPECT_EQ(sidecar.substr(26, 12), Big32(9) + Big32(50) + Big32(32));
    EXPECT_EQ(sidecar.substr(50, 8), "TEXTttxt");
    // The information has moved, not been copied. With one home at a time, the attribute and the
    // sidecar cannot disagree.
    EXPECT_EQ(InfoAttribute(folder + "/doc"), "");
    EXPECT_EQ(FinderInfoOf(file).fileType, 0x54455854u);
    EXPECT_EQ(FinderInfoOf(file).fileCreator, 0x74747874u);
    fork = OpenFork(file, true, fsRdPerm);
    EXPECT_EQ(ReadAll(fork), "hello");
    EXPECT_EQ(FSCloseFork(fork), noErr);
    FSCatalogInfo info{};
    ASSERT_EQ(
        FSGetCatalogInfo(&file, kFSCatInfoDataSizes | kFSCatInfoRsrcSizes, &info, nullptr, nullptr, nullptr),
        noErr);
    EXPECT_EQ(info.dataLogicalSize, 0u);
    EXPECT_EQ(info.rsrcLogicalSize, 5u);

    // Renaming and moving take the sidecar along; deleting removes it.
    HFSUniStr255 newName = Name(u"renamed");
    FSRef renamed;
    // Each rename or move hands out a new reference, and the following step must use that one: the
    // old reference still has the old path, where nothing is left.
    ASSERT_EQ(FSRenameUnicode(&file, newName.length, newName.unicode, 0, &renamed), noErr);
    EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"._renamed", "renamed"}));
    FSRef sub, moved;
    ASSERT_EQ(CreateFolder(parent, u"sub", &sub), noErr);
    ASSERT_EQ(FSMoveObject(&renamed, &sub, &moved), noErr);
    EXPECT_EQ(FolderEntries(folder + "/sub"), (std::vector<std::string>{"._renamed", "renamed"}));
    EXPECT_EQ(FinderInfoOf(moved).fileType, 0x54455854u);
    EXPECT_EQ(FSDeleteObject(&moved), noErr);
    EXPECT_TRUE(FolderEntries(folder + "/sub").empty());
}

// The partial-download mark (type and creator) of a file without a sidecar is the file's own
// attribute: nothing is written beside it, and clearing it leaves nothing. A file marked the
// earlier way, in its sidecar, reads alike and is changed in its sidecar.
TEST(FileManager, FinderInformationAloneLivesInTheItemsAttribute) {
    const std::string folder = MakeTemporaryFolder("attribute");
    const FSRef parent = RefOf(folder);
    FSCatalogInfo info{};
    // The same bytes in the order of the fields: type, creator, flags, position, folder. Passing
    // them to the creating call marks the file from the start, without a separate second step by
    // the caller.
    const FileInfo partial = {0x51746D70, 0x51524E68, 0, {0, 0}, 0}; // 'Qtmp', 'QRNh'
    std::memcpy(info.finderInfo, &partial, sizeof partial);
    HFSUniStr255 name = Name(u"data.bin.part");
    FSRef file;
    ASSERT_EQ(
        FSCreateFileUnicode(&parent, name.length, name.unicode, kFSCatInfoFinderInfo, &info, &file, nullptr),
        noErr);
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"data.bin.part"});
    // The attribute holds the full 32 bytes, the eight of type and creator followed by 24 zeros.
    EXPECT_EQ(InfoAttribute(folder + "/data.bin.part"), "QtmpQRNh" + std::string(24, '\0'));
    EXPECT_EQ(FinderInfoOf(file).fileType, 0x51746D70u);
    EXPECT_EQ(FinderInfoOf(file).fileCreator, 0x51524E68u);
    // Zero information is stored as no attribute at all, so a finished file looks as if it had
    // never been marked.
    SetTypeAndCreator(file, 0, 0);
    EXPECT_EQ(InfoAttribute(folder + "/data.bin.part"), "");
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"data.bin.part"});

    WriteWholeFile(folder + "/old.bin.part", "12345");
    WriteWholeFile(folder + "/._old.bin.part", SidecarOf("QtmpQRNh"));
    const FSRef old = RefOf(folder + "/old.bin.part");
    EXPECT_EQ(FinderInfoOf(old).fileType, 0x51746D70u);
    EXPECT_EQ(FinderInfoOf(old).fileCreator, 0x51524E68u);
    SetTypeAndCreator(old, 0x54455854, 0);
    // The creator was set to zero, so the expected text needs its length given to reach past the
    // first NUL. The change lands in the sidecar, and the next check makes sure no attribute
    // appeared to compete with it.
    EXPECT_EQ(ReadWholeFile(folder + "/._old.bin.part").substr(50, 8), std::string("TEXT\0\0\0\0", 8));
    EXPECT_EQ(InfoAttribute(folder + "/old.bin.part"), "");
    EXPECT_EQ(FinderInfoOf(old).fileType, 0x54455854u);
}

// Where the file system has no user attributes (a ramfs, in a mount namespace of a child of its
// own), the Finder information goes to the sidecar as before, and zero information to nowhere.
TEST(FileManager, WithoutAttributesTheSidecarKeepsTheFinderInformation) {
    const std::string folder = MakeTemporaryFolder("no-attributes");
    // The mount must not touch the test process, so a child does the work and answers through its
    // exit status. It leaves with _exit on each path, which skips the parent's exit handlers and
    // unflushed buffers that it inherited. Expectations that fail inside the child don't reach the
    // parent's count.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The new namespace begins as a copy whose mounts may still be shared with the old one.
        // Making everything below "/" private first keeps the ramfs from showing up outside. 77
        // tells the parent that this could not be set up.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", folder.c_str(), "ramfs", 0, nullptr) != 0)
            _exit(77);
        // Probes whether user attributes really are unsupported here. If the probe is accepted, or
        // fails for another reason, the case under test doesn't exist and 78 makes the parent skip
        // it.
        if (lsetxattr(folder.c_str(), "user.probe", "x", 1, 0) == 0 ||
            (errno != ENOTSUP && errno != EOPNOTSUPP))
            _exit(78);
        // Each failed check sets its own bit, so one status names them all: 12 would mean that
        // both the list of files (4) and the sidecar's bytes (8) were wrong. Bit 1 is left to the
        // failed creation.
        int failed = 0;
        const FSRef parent = RefOf(folder);
        FSRef file;
        if (CreateFile(parent, u"doc", &file) != noErr)
            _exit(1);
        SetTypeAndCreator(file, 0, 0);
        failed |= FolderEntries(folder) == std::vector<std::string>{"doc"} ? 0 : 2;
        SetTypeAndCreator(file, 0x51746D70, 0x51524E68);
        failed |= FolderEntries(folder) == std::vector<std::string>{"._doc", "doc"} ? 0 : 4;
        failed |= ReadWholeFile(folder + "/._doc").substr(50, 8) == "QtmpQRNh" ? 0 : 8;
        failed |= FinderInfoOf(file).fileType == 0x51746D70u ? 0 : 16;
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so it fails here instead of passing
    // for success.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no ramfs can be mounted here (needs root)";
    if (WEXITSTATUS(status) == 78)
        GTEST_SKIP() << "this ramfs has user attributes";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks, as bits";
}

// A held folder is reached through its descriptor: an item in it is found though the folder was
// renamed meanwhile, until the hold ends; an item replaced at its path is another item all the
// same; sidecars there when the folder was taken are read, and those this layer makes while it is
// held are found; references are checked through it as well, and an item's parent is the held
// folder.
TEST(FileManager, AHeldFolderIsReachedThroughItsDescriptor) {
    const std::string top = MakeTemporaryFolder("held");
    const std::string folder = top + "/level";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    WriteWholeFile(folder + "/kept", "kept");
    WriteWholeFile(folder + "/replaced", "first");
    WriteWholeFile(folder + "/marked", "");
    // Written before Hold, because sidecars present at that moment are one case and sidecars made
    // during the hold another; the resource fork of "made" covers the second.
    WriteWholeFile(folder + "/._marked", SidecarOf("QtmpQRNh"));
    const FSRef level = RefOf(folder);
    const FSRef kept = RefOf(folder + "/kept");
    const FSRef replaced = RefOf(folder + "/replaced");
    Platform::HeldFolder held;
    ASSERT_EQ(held.Hold(&level), noErr);
    EXPECT_TRUE(held.Holds(&level));
    // The mark must be found although it sits in a sidecar which the layer did not make during the
    // hold.
    EXPECT_EQ(FinderInfoOf(RefOf(folder + "/marked")).fileType, 0x51746D70u);

    FSRef made;
    ASSERT_EQ(CreateFile(level, u"made", &made), noErr);
    FSIORefNum fork = OpenFork(made, true, fsRdWrPerm);
    ByteCount written = 0;
    EXPECT_EQ(FSWriteFork(fork, fsAtMark, 0, 3, "abc", &written), noErr);
    EXPECT_EQ(FSCloseFork(fork), noErr);
    FSCatalogInfo info{};
    ASSERT_EQ(FSGetCatalogInfo(&made, kFSCatInfoRsrcSizes, &info, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(info.rsrcLogicalSize, 3u);

    // Moved aside rather than removed, so that the new file cannot take its inode.
    ASSERT_EQ(std::rename((folder + "/replaced").c_str(), (folder + "/aside").c_str()), 0);
    WriteWholeFile(folder + "/replaced", "second");
    EXPECT_EQ(FSGetCatalogInfo(&replaced, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr), fnfErr);

    // From here the paths inside kept and level lead nowhere. The lookups that still succeed can
    // only have gone through the held descriptor.
    ASSERT_EQ(std::rename(folder.c_str(), (top + "/moved").c_str()), 0);
    EXPECT_EQ(FSGetCatalogInfo(&kept, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr), noErr);
    EXPECT_EQ(FSCompareFSRefs(&kept, &kept), noErr) << "checked through the held folder too";
    FSRef parent{};
    ASSERT_EQ(FSGetCatalogInfo(&kept, kFSCatInfoNone, nullptr, nullptr, nullptr, &parent), noErr);
    // The whole structure is compared, path included. The parent still carries the path from
    // before the rename, not the folder's new one.
    EXPECT_EQ(std::memcmp(&parent, &level, sizeof parent), 0) << "the held folder as it was taken";
    held.Release();
    EXPECT_FALSE(held.Holds(&level));
    // Nothing moved between this call and the successful ones above; letting go of the folder is
    // the only difference, and the stale path fails again.
    EXPECT_EQ(FSGetCatalogInfo(&kept, kFSCatInfoNone, nullptr, nullptr, nullptr, nullptr), fnfErr);
    EXPECT_EQ(FSCompareFSRefs(&kept, &kept), fnfErr);
}

TEST(FileManager, SidecarsOfOthersAreReadSafelyAndRewrittenWhole) {
    const std::string folder = MakeTemporaryFolder("foreign");

    // Resource fork first, then Finder information, then a third entry: readable as it is, and
    // rewritten with the fork last when it is written, keeping every entry.
    std::string foreign =
        Big32(0x00051607) + Big32(0x00020000) + std::string(16, ' ') + std::string("\0\3", 2);
    // Three entries of 12 bytes after the 26-byte header, so the data begins at 62. The fork takes
    // 62 to 65, the Finder information 66 to 97, and the third entry the last four bytes from 98.
    const UInt32 start = 26 + 3 * 12;
    foreign += Big32(2) + Big32(start) + Big32(4);
    foreign += Big32(9) + Big32(start + 4) + Big32(32);
    foreign += Big32(3) + Big32(start + 36) + Big32(4);
    foreign += "RSRC" + std::string("APPLxxxx") + std::string(24, '\0') + "name";
    WriteWholeFile(folder + "/a", "");
    WriteWholeFile(folder + "/._a", foreign);
    const FSRef a = RefOf(folder + "/a");
    EXPECT_EQ(FinderInfoOf(a).fileType, 0x4150504Cu); // 'APPL'
    FSIORefNum fork = OpenFork(a, true, fsRdPerm);
    EXPECT_EQ(ReadAll(fork), "RSRC");
    FSCloseFork(fork);
    fork = OpenFork(a, true, fsRdWrPerm);
    ByteCount written = 0;
    // The fork grows from 4 to 8 bytes, but the Finder information follows it directly at 66.
    // Written in place, "MORE" would overwrite the type, so the layout has to change before the
    // fork can grow.
    EXPECT_EQ(FSWriteFork(fork, fsFromLEOF, 0, 4, "MORE", &written), noErr);
    EXPECT_EQ(ReadAll(fork), "RSRCMORE");
    FSCloseFork(fork);
    EXPECT_EQ(FinderInfoOf(a).fileType, 0x4150504Cu);
    // The third entry means nothing to these tests, but it must survive the rewriting.
    EXPECT_NE(ReadWholeFile(folder + "/._a").find("name"), std::string::npos);

    // Entries that claim to reach beyond the file are not read, and such a file is not replaced.
    std::string broken = Big32(0x00051607) + Big32(0x00020000) + std::string(16, ' ') +
                         std::string("\0\1", 2) + Big32(9) + Big32(38) + Big32(0x7FFFFFFF) + "TEXT";
    WriteWholeFile(folder + "/b", "");
    WriteWholeFile(folder + "/._b", broken);
    const FSRef b = RefOf(folder + "/b");
    EXPECT_EQ(FinderInfoOf(b).fileType, 0u);
    FSCatalogInfo info{};
    std::memcpy(info.finderInfo, "TEXTttxt", 8);
    // Refused, as rewriting would need the contents of an entry that cannot be read, and would
    // destroy whatever the file holds.
    EXPECT_EQ(FSSetCatalogInfo(&b, kFSCatInfoFinderInfo, &info), permErr);
    EXPECT_EQ(ReadWholeFile(folder + "/._b"), broken);
}

TEST(FileManager, ForkPositionsSizesAndPermissions) {
    const std::string folder = MakeTemporaryFolder("forks");
    WriteWholeFile(folder + "/f", "0123456789");
    const FSRef file = RefOf(folder + "/f");

    FSIORefNum fork = OpenFork(file, false, fsRdPerm);
    char buffer[32];
    ByteCount read = 0;
    // Ten bytes less the first four leave six. A short read delivers what there is and reports
    // eofErr, so the caller has to look at the count too, and the mark moves on to 10.
    EXPECT_EQ(FSReadFork(fork, fsFromStart, 4, 20, buffer, &read), eofErr);
    EXPECT_EQ(std::string(buffer, read), "456789");
    SInt64 position = -1;
    EXPECT_EQ(FSGetForkPosition(fork, &position), noErr);
    EXPECT_EQ(position, 10);
    // One past the end is refused and the mark stays where it was. Going back 11 from 10 would
    // give -1, which has a status of its own, posErr.
    EXPECT_EQ(FSSetForkPosition(fork, fsFromStart, 11), eofErr);
    EXPECT_EQ(FSGetForkPosition(fork, &position), noErr);
    EXPECT_EQ(position, 10);
    EXPECT_EQ(FSSetForkPosition(fork, fsFromMark, -11), posErr);
    // Three before the end of ten bytes puts the mark at 7, from where the next read gets "789".
    EXPECT_EQ(FSSetForkPosition(fork, fsFromLEOF, -3), noErr);
    EXPECT_EQ(FSReadFork(fork, fsAtMark, 0, 3, buffer, &read), noErr);
    EXPECT_EQ(std::string(buffer, read), "789");
    EXPECT_EQ(FSWriteFork(fork, fsAtMark, 0, 1, "x", nullptr), wrPermErr);
    EXPECT_EQ(FSSetForkSize(fork, fsFromStart, 2), wrPermErr);
    EXPECT_EQ(FSCloseFork(fork), noErr);
    // A closed fork's number is no longer valid, for closing again or for reading.
    EXPECT_EQ(FSCloseFork(fork), rfNumErr);
    EXPECT_EQ(FSReadFork(fork, fsAtMark, 0, 1, buffer, &read), rfNumErr);

    fork = OpenFork(file, false, fsRdWrPerm);
    // The mark is put at 10 first, so that cutting the fork to 4 leaves it beyond the end. It must
    // be pulled back to 4, or the "ab" written next would land after a gap.
    EXPECT_EQ(FSSetForkPosition(fork, fsFromLEOF, 0), noErr);
    EXPECT_EQ(FSSetForkSize(fork, fsFromStart, 4), noErr);
    SInt64 size = 0;
    EXPECT_EQ(FSGetForkSize(fork, &size), noErr);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(FSGetForkPosition(fork, &position), noErr);
    EXPECT_EQ(position, 4);
    EXPECT_EQ(FSWriteFork(fork, fsAtMark, 0, 2, "ab", nullptr), noErr);
    EXPECT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(ReadWholeFile(folder + "/f"), "0123ab");

    // A missing resource fork reads as empty and is not made by reading, nor by the current
    // permission.
    for (SInt8 permission : {fsRdPerm, fsCurPerm}) {
        fork = OpenFork(file, true, permission);
        EXPECT_EQ(FSGetForkSize(fork, &size), noErr);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(FSReadFork(fork, fsAtMark, 0, 1, buffer, &read), eofErr);
        EXPECT_EQ(FSWriteFork(fork, fsAtMark, 0, 1, "x", nullptr), wrPermErr);
        FSCloseFork(fork);
    }
    // Neither of the two opens may have left a "._f" behind.
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"f"});

    const UniChar other[] = {'x'};
    EXPECT_EQ(FSOpenFork(&file, 1, other, fsRdPerm, &fork), errFSForkNotFound);
    const FSRef parent = RefOf(folder);
    // A folder has no forks, whatever name is asked for, so the item's kind decides and not the
    // unknown fork name.
    EXPECT_EQ(FSOpenFork(&parent, 0, other, fsRdPerm, &fork), notAFileErr);
    // This makes the fork although nothing is written to it, which is why the same call fails the
    // second time. 13 is the number of characters in the name.
    EXPECT_EQ(FSCreateResourceFork(&file, 13, reinterpret_cast<const UniChar*>(u"RESOURCE_FORK"), 0), noErr);
    EXPECT_EQ(FSCreateResourceFork(&file, 13, reinterpret_cast<const UniChar*>(u"RESOURCE_FORK"), 0),
              errFSForkExists);
}

// The descriptors this process holds.
int OpenDescriptors() {
    // The descriptor opendir itself uses is counted too, as it is on each call, so only
    // differences between two results mean anything. The test for a dot leaves out "." and "..".
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (dirent* entry = fds ? readdir(fds) : nullptr)
        count += entry->d_name[0] != '.';
    if (fds)
        closedir(fds);
    return count;
}

// A file made in a held folder and then written is written through the descriptor of its making,
// but only while its name still names it, only for writing, and never kept past its deletion or
// its folder.
TEST(FileManager, AFileMadeIsWrittenThroughTheDescriptorItWasMadeWith) {
    const std::string folder = MakeTemporaryFolder("made");
    const FSRef parent = RefOf(folder);
    Platform::HeldFolder held;
    ASSERT_EQ(held.Hold(&parent), noErr);
    FSRef made;
    // What an earlier test made is let go by a file made and deleted.
    ASSERT_EQ(CreateFile(parent, u"first", &made), noErr);
    EXPECT_EQ(FSDeleteObject(&made), noErr);
    // Taken while the folder is held, so its descriptor is included. That is why the count falls
    // to one below this after Release.
    const int before = OpenDescriptors();

    ASSERT_EQ(CreateFile(parent, u"a.part", &made), noErr);
    FSIORefNum fork = OpenFork(made, false, fsWrPerm);
    ByteCount written = 0;
    // Two buffers in one call, written one after the other: 5 + 13 = 18 bytes.
    EXPECT_EQ(FSWriteForkParts(fork, fsAtMark, 0, "block", 5, " and the rest", 13, &written), noErr);
    EXPECT_EQ(written, 18u);
    // Another program lengthens the file: a write from its end goes to the real end.
    WriteWholeFile(folder + "/a.part", "block and the rest, longer");
    EXPECT_EQ(FSWriteFork(fork, fsFromLEOF, 0, 1, "!", &written), noErr);
    EXPECT_EQ(FSWriteFork(fork, fsFromStart, 0, 5, "BLOCK", &written), noErr);
    SInt64 size = 0;
    EXPECT_EQ(FSGetForkSize(fork, &size), noErr);
    EXPECT_EQ(size, 27);
    EXPECT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(ReadWholeFile(folder + "/a.part"), "BLOCK and the rest, longer!");

    // Opened for reading, a file just made gets no fork that writes.
    ASSERT_EQ(CreateFile(parent, u"b.part", &made), noErr);
    fork = OpenFork(made, false, fsRdPerm);
    EXPECT_EQ(FSWriteFork(fork, fsAtMark, 0, 1, "x", &written), wrPermErr);
    EXPECT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(ReadWholeFile(folder + "/b.part"), "");

    // Another file put at the name in between: neither is written.
    ASSERT_EQ(CreateFile(parent, u"c.part", &made), noErr);
    // The descriptor kept from the creation still leads to the file now called aside, while the
    // path leads to a stranger. Opening must fail instead of choosing either, as the reference no
    // longer fits its path.
    ASSERT_EQ(std::rename((folder + "/c.part").c_str(), (folder + "/aside").c_str()), 0);
    WriteWholeFile(folder + "/c.part", "theirs");
    HFSUniStr255 dataFork;
    FSGetDataForkName(&dataFork);
    EXPECT_EQ(FSOpenFork(&made, dataFork.length, dataFork.unicode, fsWrPerm, &fork), fnfErr);
    EXPECT_EQ(ReadWholeFile(folder + "/c.part"), "theirs");
    EXPECT_EQ(ReadWholeFile(folder + "/aside"), "");

    // A file made and deleted leaves nothing open, nor one whose folder is let go.
    ASSERT_EQ(CreateFile(parent, u"d.part", &made), noErr);
    EXPECT_EQ(FSDeleteObject(&made), noErr);
    EXPECT_EQ(OpenDescriptors(), before);
    ASSERT_EQ(CreateFile(parent, u"e.part", &made), noErr);
    // One more than before: the file's descriptor is kept from its creation until a fork is
    // opened, the file is deleted or the folder let go.
    EXPECT_EQ(OpenDescriptors(), before + 1);
    held.Release();
    // Release closes two descriptors at once, so the count goes from before + 1 to before - 1.
    EXPECT_EQ(OpenDescriptors(), before - 1) << "the folder's own descriptor and the file's";

    // Made in a folder not held, the file is opened again for its fork, as any file.
    ASSERT_EQ(CreateFile(parent, u"f.part", &made), noErr);
    // Unchanged by the creation: outside a held folder no descriptor is kept back.
    EXPECT_EQ(OpenDescriptors(), before - 1);
    fork = OpenFork(made, false, fsWrPerm);
    EXPECT_EQ(FSWriteFork(fork, fsAtMark, 0, 3, "abc", &written), noErr);
    EXPECT_EQ(FSCloseFork(fork), noErr);
    EXPECT_EQ(ReadWholeFile(folder + "/f.part"), "abc");
}

TEST(FileManager, DatesKeepAllTheirSecondsAfter2040) {
    const std::string folder = MakeTemporaryFolder("dates");
    WriteWholeFile(folder + "/f", "");
    const FSRef file = RefOf(folder + "/f");
    const struct {
        SInt64 since1970;
        UInt16 fraction;
    } cases[] = {{0, 0}, {2208988800 - 1, 1}, {4102444800, 32768}, {2147483647 + 100000000LL, 65535}};
    for (const auto& c : cases) {
        FSCatalogInfo info{};
        // Moves the start from 1970 to 1904. The sum no longer fits 32 bits from February 2040 on:
        // 4102444800 gives 6185289600, stored as high 1 and low 1890322304. Losing the high part
        // would put the date 136 years too early.
        const SInt64 since1904 = c.since1970 + 2082844800;
        info.contentModDate = UTCDateTime{UInt16(since1904 >> 32), UInt32(since1904), c.fraction};
        ASSERT_EQ(FSSetCatalogInfo(&file, kFSCatInfoContentMod, &info), noErr);
        FSCatalogInfo back{};
        ASSERT_EQ(FSGetCatalogInfo(&file, kFSCatInfoContentMod, &back, nullptr, nullptr, nullptr), noErr);
        EXPECT_EQ(back.contentModDate.highSeconds, info.contentModDate.highSeconds) << c.since1970;
        EXPECT_EQ(back.contentModDate.lowSeconds, info.contentModDate.lowSeconds) << c.since1970;
        EXPECT_EQ(back.contentModDate.fraction, c.fraction) << c.since1970;
        struct stat st;
        ASSERT_EQ(stat((folder + "/f").c_str(), &st), 0);
        // Looks at the file itself, since a mistake made alike in setting and getting would cancel
        // out in the checks above.
        EXPECT_EQ(SInt64(st.st_mtim.tv_sec), c.since1970);
    }
}

TEST(FileManager, RenamingAndMovingNeverReplace) {
    const std::string folder = MakeTemporaryFolder("rename");
    WriteWholeFile(folder + "/a", "a");
    WriteWholeFile(folder + "/b", "b");
    const FSRef a = RefOf(folder + "/a");
    HFSUniStr255 name = Name(u"b");
    EXPECT_EQ(FSRenameUnicode(&a, name.length, name.unicode, 0, nullptr), dupFNErr);
    EXPECT_EQ(ReadWholeFile(folder + "/b"), "b");
    name = Name(u"a");
    FSRef same;
    // Renaming an item to the name it has is no clash with itself.
    EXPECT_EQ(FSRenameUnicode(&a, name.length, name.unicode, 0, &same), noErr);
    EXPECT_EQ(FSCompareFSRefs(&a, &same), noErr);
    name = Name(u"../escape");
    // The slash is stored as a colon here as well, so the file stays in its folder as "..:escape".
    // After this the reference a is out of date.
    EXPECT_EQ(FSRenameUnicode(&a, name.length, name.unicode, 0, &same), noErr);
    EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"..:escape", "b"}));

    FSRef sub, inner;
    const FSRef parent = RefOf(folder);
    ASSERT_EQ(CreateFolder(parent, u"sub", &sub), noErr);
    ASSERT_EQ(CreateFolder(sub, u"inner", &inner), noErr);
    // Moving a folder into its own descendant would cut the pair off from the tree.
    EXPECT_EQ(FSMoveObject(&sub, &inner, nullptr), badMovErr);
    // A second b waits in the target folder, so the move has something it could replace.
    WriteWholeFile(folder + "/sub/b", "other");
    const FSRef b = RefOf(folder + "/b");
    EXPECT_EQ(FSMoveObject(&b, &sub, nullptr), dupFNErr);
    EXPECT_EQ(FSCompareFSRefs(&b, &sub), errFSRefsDifferent);

    // A folder that still has contents is refused, not emptied along the way.
    EXPECT_EQ(FSDeleteObject(&sub), fBsyErr);
}

TEST(FileManager, IterationLeavesOutSidecarsOfExistingItems) {
    const std::string folder = MakeTemporaryFolder("walk");
    // Only "._one" has its item beside it and counts as a sidecar. "._orphan" has no such item,
    // and "._" has nothing after the prefix, so both are ordinary files that a walk must show.
    for (const char* name : {"one", "._one", "._orphan", "two", "._"})
        WriteWholeFile(folder + "/" + name, "");
    const FSRef parent = RefOf(folder);
    FSIterator iterator = nullptr;
    ASSERT_EQ(FSOpenIterator(&parent, kFSIterateFlat, &iterator), noErr);
    std::set<std::u16string> seen;
    OSErr status = noErr;
    while (status == noErr) {
        UInt32 count = 0;
        // Room for two at a time while four items are expected, so the iterator has to keep its
        // place between calls.
        HFSUniStr255 names[2];
        FSRef refs[2];
        status =
            FSGetCatalogInfoBulk(iterator, 2, &count, nullptr, kFSCatInfoNone, nullptr, refs, nullptr, names);
        // Runs before the status is looked at again, so items delivered together with
        // errFSNoMoreItems are still taken.
        for (UInt32 i = 0; i < count; ++i) {
            const std::u16string name(reinterpret_cast<const char16_t*>(names[i].unicode), names[i].length);
            seen.insert(name);
            EXPECT_EQ(NameOf(refs[i]), name);
        }
    }
    EXPECT_EQ(status, errFSNoMoreItems);
    EXPECT_EQ(FSCloseIterator(iterator), noErr);
    EXPECT_EQ(seen, (std::set<std::u16string>{u"one", u"._orphan", u"two", u"._"}));

    FSCatalogInfo info{};
    ASSERT_EQ(FSGetCatalogInfo(&parent, kFSCatInfoValence, &info, nullptr, nullptr, nullptr), noErr);
    // The folder's item count must agree with the walk and leave out the same sidecar.
    EXPECT_EQ(info.valence, 4u);
}

TEST(FileManager, SystemFoldersOfTheUser) {
    const std::string home = TestSupport::TestHome();
    FSRef found;
    {
        // A configuration folder of its own: other tests of the process may have made the test
        // home's.
        const std::string config = MakeTemporaryFolder("config");
        ScopedEnvironment freshConfig({{"XDG_CONFIG_HOME", config.c_str()}});
        // Asking without creating has to come first, as the next call makes the folder.
        ASSERT_EQ(FSFindFolder(kUserDomain, kPreferencesFolderType, kDontCreateFolder, &found), fnfErr);
        ASSERT_EQ(FSFindFolder(kUserDomain, kPreferencesFolderType, kCreateFolder, &found), noErr);
        EXPECT_EQ(std::string(found.path), config + "/quarn");
    }
    ASSERT_EQ(FSFindFolder(kUserDomain, kPreferencesFolderType, kCreateFolder, &found), noErr);
    EXPECT_EQ(std::string(found.path), home + "/XDG_CONFIG_HOME/quarn");
    ASSERT_EQ(FSFindFolder(kOnAppropriateDisk, kApplicationSupportFolderType, kCreateFolder, &found), noErr);
    EXPECT_EQ(std::string(found.path), home + "/XDG_DATA_HOME");
    ASSERT_EQ(FSFindFolder(kUserDomain, kDesktopFolderType, kCreateFolder, &found), noErr);
    EXPECT_EQ(std::string(found.path), home + "/Desktop");
    // Allowing creation helps neither a domain other than the user's here nor an unknown folder
    // type.
    EXPECT_EQ(FSFindFolder(kLocalDomain, kPreferencesFolderType, kCreateFolder, &found), fnfErr);
    EXPECT_EQ(FSFindFolder(kUserDomain, 0x78787878, kCreateFolder, &found), fnfErr);

    // The download folder comes from the desktop's own configuration file, with $HOME replaced by
    // the test home.
    WriteWholeFile(home + "/XDG_CONFIG_HOME/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
    ASSERT_EQ(FSFindFolder(kUserDomain, kDownloadsFolderType, kCreateFolder, &found), noErr);
    EXPECT_EQ(std::string(found.path), home + "/Incoming");
}

TEST(FileManager, TheTemporaryItemsFolderIsPrivate) {
    const std::string runtime = MakeTemporaryFolder("runtime");
    ScopedEnvironment runtimeFolder({{"XDG_RUNTIME_DIR", runtime.c_str()}});
    FSRef found;
    ASSERT_EQ(FSFindFolder(kUserDomain, kChewableItemsFolderType, kCreateFolder, &found), noErr);
    EXPECT_EQ(std::string(found.path), runtime + "/quarn");
    struct stat st;
    ASSERT_EQ(stat(found.path, &st), 0);
    // The mask takes in the set-id and sticky bits too, so the mode has to be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Widened by someone: narrowed again. A link in its place: refused.
    chmod(found.path, 0755);
    ASSERT_EQ(FSFindFolder(kUserDomain, kTemporaryFolderType, kCreateFolder, &found), noErr);
    ASSERT_EQ(stat(found.path, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    const std::string elsewhere = MakeTemporaryFolder("elsewhere");
    ASSERT_EQ(rmdir((runtime + "/quarn").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (runtime + "/quarn").c_str()), 0);
    // Following the link would put private files into a folder of somebody else's choosing, so a
    // link is refused even though its target is a real folder.
    EXPECT_EQ(FSFindFolder(kUserDomain, kTemporaryFolderType, kCreateFolder, &found), permErr);

    // Without a runtime folder: the user's own folder in the system temporary folder.
    const std::string tmp = MakeTemporaryFolder("tmp");
    // Set on top of the earlier override, which is still alive. The two are undone in reverse
    // order at the end of the test.
    ScopedEnvironment noRuntimeFolder({{"XDG_RUNTIME_DIR", nullptr}, {"TMPDIR", tmp.c_str()}});
    ASSERT_EQ(FSFindFolder(kUserDomain, kChewableItemsFolderType, kCreateFolder, &found), noErr);
    EXPECT_EQ(std::string(found.path), tmp + "/quarn-" + std::to_string(geteuid()));
}

// Without a runtime folder, the user's folder in the shared temporary folder has a name that any
// user can take first. Taken by anything but a folder of the user's own closed to everyone else, it
// is left as it is and the private folder is one of an unpredictable name beside it, of mode 0700:
// the same one at every call, made once.
TEST(FileManager, ATakenTemporaryItemsNameGivesAFolderOfAnotherName) {
    const std::string own = "quarn-" + std::to_string(geteuid());
    // Each kind of planted item gets a fresh temporary folder, so a folder found for one cannot
    // answer for the next.
    for (const PlantedName& trap : PlantedNames()) {
        SCOPED_TRACE(trap.what);
        const std::string tmp = MakeTemporaryFolder("shared-tmp");
        const std::string target = MakeTemporaryFolder("link-target");
        trap.plant(tmp + "/" + own, target);
        ScopedEnvironment noRuntimeFolder({{"XDG_RUNTIME_DIR", nullptr}, {"TMPDIR", tmp.c_str()}});
        FSRef found;
        // Without leave to create, the planted item must not be handed out, and there is nothing
        // else to return yet.
        EXPECT_EQ(FSFindFolder(kUserDomain, kTemporaryFolderType, kDontCreateFolder, &found), fnfErr);
        ASSERT_EQ(FSFindFolder(kUserDomain, kTemporaryFolderType, kCreateFolder, &found), noErr);
        const std::string path = found.path;
        // The prefix is tmp, a slash, the own name and a dash, hence the 2. The total below allows
        // 8: those two characters and six unpredictable ones.
        ASSERT_EQ(path.compare(0, tmp.size() + own.size() + 2, tmp + "/" + own + "-"), 0) << path;
        EXPECT_EQ(path.size(), tmp.size() + own.size() + 8) << path;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        for (const OSType type : {kTemporaryFolderType, kChewableItemsFolderType}) {
            ASSERT_EQ(FSFindFolder(kUserDomain, type, kCreateFolder, &found), noErr);
            EXPECT_EQ(std::string(found.path), path);
        }
        // Exactly the planted item and one folder, so the repeated calls above made no others.
        EXPECT_EQ(FolderEntries(tmp), (std::vector<std::string>{own, path.substr(tmp.size() + 1)}));
        ExpectTrapUntouched(tmp + "/" + own, target);
    }
}

// ------------------------------------------------------------------------------------------------

std::string TrashInfoOf(const std::string& name) {
    return ReadWholeFile(Platform::HomeTrashPath() + "/info/" + name + ".trashinfo");
}

TEST(Trash, ItemsGoToTheHomeTrashWithNumberedNamesAndTheirSidecars) {
    // The home trash outlives a single test. Emptied first, it gives the first file its plain name
    // and the second the number 2.
    TestSupport::EmptyFolder(Platform::HomeTrashPath());
    const std::string folder = MakeTemporaryFolder("trash me");
    WriteWholeFile(folder + "/a b.txt", "first");
    WriteWholeFile(folder + "/._a b.txt", "sidecar");
    char* landed = nullptr;
    // The path in landed is allocated by the call and belongs to the caller, who frees it.
    ASSERT_EQ(
        FSPathMoveObjectToTrashSync((folder + "/a b.txt").c_str(), &landed, kFSFileOperationDefaultOptions),
        noErr);
    const std::string trash = Platform::HomeTrashPath();
    EXPECT_EQ(std::string(landed), trash + "/files/a b.txt");
    std::free(landed);
    EXPECT_TRUE(FolderEntries(folder).empty());
    EXPECT_EQ(FolderEntries(trash + "/files"), (std::vector<std::string>{"._a b.txt", "a b.txt"}));
    const std::string info = TrashInfoOf("a b.txt");
    // Only the space in "trash me" is replaced, the last one in the path. This holds as long as
    // nothing else in the temporary path needs escaping.
    const std::string encodedFolder = [&] {
        std::string f = folder;
        return f.replace(f.rfind(' '), 1, "%20");
    }();
    EXPECT_EQ(info.substr(0, 13), "[Trash Info]\n");
    EXPECT_NE(info.find("\nPath=" + encodedFolder + "/a%20b.txt\n"), std::string::npos) << info;
    EXPECT_NE(info.find("\nDeletionDate="), std::string::npos);
    // The sidecar is an item of the trash in its own right, with its own record of where it came
    // from, so it can be put back too.
    EXPECT_NE(TrashInfoOf("._a b.txt").find("/._a%20b.txt\n"), std::string::npos);

    WriteWholeFile(folder + "/a b.txt", "second");
    FSRef ref = RefOf(folder + "/a b.txt"), target;
    ASSERT_EQ(FSMoveObjectToTrashSync(&ref, &target, kFSFileOperationDefaultOptions), noErr);
    // The number goes after the extension. The record still gives the original name, which is what
    // restoring needs.
    EXPECT_EQ(std::string(target.path), trash + "/files/a b.txt.2");
    EXPECT_EQ(ReadWholeFile(trash + "/files/a b.txt.2"), "second");
    EXPECT_NE(TrashInfoOf("a b.txt.2").find("/a%20b.txt\n"), std::string::npos);
}

TEST(Trash, ALinkGoesItselfAndLongNamesStillFit) {
    const std::string folder = MakeTemporaryFolder("links");
    const std::string outside = MakeTemporaryFolder("kept");
    WriteWholeFile(outside + "/data", "x");
    ASSERT_EQ(symlink((outside + "/data").c_str(), (folder + "/link").c_str()), 0);
    ASSERT_EQ(FSPathMoveObjectToTrashSync((folder + "/link").c_str(), nullptr, 0), noErr);
    EXPECT_EQ(ReadWholeFile(outside + "/data"), "x");
    struct stat st;
    // lstat, because stat would follow the link and could not tell it from a trashed copy of the
    // target.
    ASSERT_EQ(lstat((Platform::HomeTrashPath() + "/files/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    const std::string longName(250, 'n');
    WriteWholeFile(folder + "/" + longName, "");
    char* landed = nullptr;
    ASSERT_EQ(FSPathMoveObjectToTrashSync((folder + "/" + longName).c_str(), &landed, 0), noErr);
    const std::string name = std::string(landed).substr(std::string(landed).rfind('/') + 1);
    std::free(landed);
    // The record's name is the item's plus ".trashinfo", ten characters, and a name may have 255
    // bytes. 250 would make 260, so the trashed name is cut to 245, while the record keeps the
    // full original.
    EXPECT_EQ(name, std::string(245, 'n'));
    EXPECT_NE(TrashInfoOf(name).find("/" + longName + "\n"), std::string::npos);

    EXPECT_EQ(FSPathMoveObjectToTrashSync((folder + "/missing").c_str(), nullptr, 0), fnfErr);
}

} // namespace
