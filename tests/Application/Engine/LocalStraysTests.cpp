/*
 * Checks what delete_local_strays does with items in a local folder that the server's listing
 * lacks, using a real folder, a headless transfer window and a Trash redirected into a temporary
 * folder. The tests fill the folder, set the listing and the window's pass flags, call the
 * function, then compare the log, the folder's entries and the Trash. Without a counting pass one
 * call moves the strays itself. With one, a first call queues specs in the window's preflight, and
 * a later call deletes the one spec that has been made current. The fixture owns the listing and
 * the window, so both must be released in its teardown.
 */
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/LocalStrays.h"
#include "Application/Engine/StrayDoubts.h"
#include "Application/Status/TransferSpec.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/FileManager.h"
#include "Platform/Forks.h"
#include "Platform/Trash.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/FileRef.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/utility.h"
#include "tests/Application/Coders/UploaderTestSupport.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Platform/TrashList.h"
#include "tests/support/TestSupport.h"

namespace {

using TestSupport::FolderEntries;
using TestSupport::WriteWholeFile;

constexpr int kWindowIndex = 37;
// The bit tested in finderFlags of an item's Finder info; SetFinderFlags writes it to hide an
// item.
constexpr UInt16 kInvisibleFlag = 0x4000;
constexpr SInt64 kStrayDate = 3786825600; // 2024-01-01 00:00:00 UTC, in seconds since 1904

// The transcript of write, its line ends as written.
std::string LinesOf(const std::function<void()>& write) {
    std::string text = TranscriptOf(write);
    // The log's carriage returns become line feeds here, so expected texts can be written with
    // "\n".
    std::replace(text.begin(), text.end(), '\r', '\n');
    return text;
}

// Starts from zeroed Finder info, so whatever the item's other Finder fields held is overwritten
// with zeros too. The ASSERT leaves only this helper: a caller carries on after a failure, with
// the test already marked as failed.
void SetFinderFlags(const std::string& path, UInt16 flags) {
    const FSRef ref = RefOf(path);
    FSCatalogInfo info = {};
    // finderInfo is a plain byte array, so the flags are copied to their offset within FileInfo
    // rather than assigned through a cast pointer.
    std::memcpy(info.finderInfo + offsetof(FileInfo, finderFlags), &flags, sizeof flags);
    ASSERT_EQ(FSSetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info), noErr) << path;
}

// The names of the folder in the order the File Manager lists them.
std::vector<std::string> IterationOrder(const std::string& folder) {
    std::vector<std::string> names;
    const FSRef ref = RefOf(folder);
    FSIterator iterator = nullptr;
    EXPECT_EQ(FSOpenIterator(&ref, kFSIterateFlat, &iterator), noErr);
    // A null iterator skips the loop, and any status but noErr, the end of the folder included,
    // stops it after the current round.
    for (OSErr status = noErr; iterator && status == noErr;) {
        FSRef item;
        UInt32 found = 0;
        // Asks for one item per call. What was found is checked apart from the status below, so an
        // item delivered together with the final status would still be kept.
        status = FSGetCatalogInfoBulk(iterator, 1, &found, nullptr, kFSCatInfoNone, nullptr, &item, nullptr,
                                      nullptr);
        char name[kFSRefNameBufferSize];
        if (found == 1 && get_fsref_name(&item, name) == noErr)
            names.push_back(name);
    }
    if (iterator)
        FSCloseIterator(iterator);
    return names;
}

// Each test gets its own root holding "mirror", the local folder under test, and "data", the home
// of its Trash. Keeping the two apart means that trashed items never show up among the mirror's
// entries.
class LocalStraysTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip here leaves w null, which is why TearDown tests it before releasing anything.
        if (!HasTrashList())
            GTEST_SKIP() << "trash-list (Debian's trash-cli) is not installed: where strays land in the "
                            "Trash cannot be checked";
        char resolved[PATH_MAX];
        // Symbolic links in the temporary path are resolved first, because mRoot later serves as
        // the prefix by which trashed items are recognised.
        ASSERT_NE(realpath(TestSupport::MakeTemporaryFolder("strays").c_str(), resolved), nullptr);
        mRoot = resolved;
        mData = mRoot + "/data";
        ASSERT_EQ(mkdir(mData.c_str(), 0700), 0);
        // The home Trash lies below XDG_DATA_HOME, so this must be set before anything is trashed;
        // otherwise the strays would land in the Trash of whoever runs the tests.
        mEnvironment.reset(new ScopedEnvironment{{"XDG_DATA_HOME", mData.c_str()}});
        mFolder = MakeFolder("mirror");
        w = OpenHeadlessTransferWindow(kWindowIndex, {});
        // The fixture allocates the listing and deletes it itself in TearDown.
        w->command.request.names = new CodedFFnameList;
        w->command.local_folder = RefOf(mFolder);
        // The server's listing holds an item of its own: an empty one names no stray (below).
        List({"only on the server"});
    }
    void TearDown() override {
        if (w) {
            delete w->command.request.names;
            // Cleared before the window is closed, so that closing cannot meet a pointer to the
            // deleted listing.
            w->command.request.names = nullptr;
            CloseHeadlessTransferWindow(w);
        }
    }

    // Makes one level only, so parents have to be made first; an existing folder is reported as a
    // failure.
    std::string MakeFolder(const std::string& relative) {
        const std::string path = mRoot + "/" + relative;
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        return path;
    }
    // The file's content is its own relative path, so it is never empty.
    std::string MakeFile(const std::string& relative) {
        const std::string path = mRoot + "/" + relative;
        WriteWholeFile(path, relative);
        return path;
    }
    // The remote listing of the level: files, and folders written with a trailing "/".
    void List(const std::vector<std::string>& names) {
        // Each call replaces the former listing instead of adding to it.
        w->command.request.names->Clear();
        for (const std::string& name : names) {
            CodedFFname entry;
            // "src/" becomes the name "src" with kCodedFolder and size -1, while "same.txt" stays
            // whole with kCodedFile and size 1. The empty-name test comes first because back() on
            // an empty string is undefined.
            const bool folder = !name.empty() && name.back() == '/';
            copy_cstring(entry.name, name.substr(0, name.size() - (folder ? 1 : 0)).c_str(),
                         sizeof entry.name);
            entry.code = folder ? kCodedFolder : kCodedFile;
            entry.size = folder ? -1 : 1;
            w->command.request.names->Append(entry);
        }
    }
    // Where the items in the test's Trash came from, below the test's folder, sorted.
    std::vector<std::string> Trashed() const { return TrashedBelow(mRoot); }
    // The home Trash can be found but not used: each move to it fails.
    void BreakTheTrash() {
        // "files", where the Trash keeps its items, is made a plain file, so nothing can be moved
        // into it. Call this before anything is trashed in the test: MakeFolder expects "Trash"
        // not to exist yet.
        MakeFolder("data/Trash");
        MakeFile("data/Trash/files");
    }

    std::string mRoot, mData, mFolder;
    std::unique_ptr<ScopedEnvironment> mEnvironment;
    TransferWindow* w = nullptr;
};

TEST_F(LocalStraysTest, ItemsWithoutCounterpartGoToTheTrashOnceTheFolderIsRead) {
    // One local item, the remote names listed on its account, and whether it should count as a
    // stray.
    struct Item {
        const char* name; // a folder ends in "/"
        std::vector<std::string> listed;
        bool stray;
    };
    // The rows share one folder and one listing, so a name listed for one row must not match
    // another row's item by accident.
    const Item items[] = {
        {"same.txt", {"same.txt"}, false},
        {"Case.TXT", {"case.txt"}, false},     // display names compare without case
        {"tool", {"tool.bin"}, false},         // stored decoded from MacBinary
        {"doc.sit", {"doc.sit.hqx"}, false},   // ... from BinHex
        {"x:y", {"x:y"}, false},               // the File Manager's "x/y", ":" again on Unix
        {"src/", {"src/"}, false},             // a folder by its name
        {"archive/", {"archive.bin"}, true},   // a folder is never MacBinary
        {"pictures/", {"pictures.hqx"}, true}, // ... nor BinHex
        {"notes", {"notes.zip"}, true},        // only those two extensions
        {"old.txt", {}, true},
        {"gone/", {}, true},
    };
    std::vector<std::string> listing, kept, strays;
    for (const Item& item : items) {
        std::string name = item.name;
        const bool folder = name.back() == '/';
        if (folder) {
            name.pop_back();
            MakeFolder("mirror/" + name);
            // The folders are given content, so a stray folder has to move whole, not just as an
            // empty directory.
            MakeFile("mirror/" + name + "/inside");
        } else {
            MakeFile("mirror/" + name);
        }
        listing.insert(listing.end(), item.listed.begin(), item.listed.end());
        (item.stray ? strays : kept).push_back(name);
    }
    // Invisible items are never strays.
    MakeFile("mirror/hidden");
    SetFinderFlags(mFolder + "/hidden", kInvisibleFlag);
    MakeFolder("mirror/hidden folder");
    SetFinderFlags(mFolder + "/hidden folder", kInvisibleFlag);
    kept.insert(kept.end(), {"hidden", "hidden folder"});
    List(listing);

    // Starts at a value other than noErr, so success can only have come from the call.
    OSErr result = -1;
    const std::string log = LinesOf([&] { result = delete_local_strays(w); });
    EXPECT_EQ(result, noErr);
    std::sort(kept.begin(), kept.end());
    std::sort(strays.begin(), strays.end());
    EXPECT_EQ(FolderEntries(mFolder), kept);
    std::vector<std::string> expected;
    // Trashed paths are relative to mRoot: "old.txt" is expected as "mirror/old.txt", and a folder
    // counts as one entry without its "inside".
    for (const std::string& name : strays)
        expected.push_back("mirror/" + name);
    EXPECT_EQ(Trashed(), expected);
    // Lines are looked up one by one because the order in which the folder is read is not fixed by
    // the test.
    for (const char* line : {"Deleting local stray folder archive\n",
                             "Deleting local stray folder pictures\n", "Deleting local stray file notes\n",
                             "Deleting local stray file old.txt\n", "Deleting local stray folder gone\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    EXPECT_EQ(log.find("hidden"), std::string::npos) << log;
}

TEST_F(LocalStraysTest, EveryStrayIsNamedBeforeAnyIsMovedAndAFailedMoveStopsNothing) {
    for (const char* name : {"s1", "s2", "s3"})
        MakeFile(std::string("mirror/") + name);
    BreakTheTrash();
    // Taken before the call, since the log is expected to follow the File Manager's order and not
    // the alphabet.
    const std::vector<std::string> order = IterationOrder(mFolder);
    ASSERT_EQ(order.size(), 3u);

    OSErr result = -1;
    const std::string log = LinesOf([&] { result = delete_local_strays(w); });
    // Failed moves are only logged in this pass; the result stays noErr although none of the three
    // strays could go.
    EXPECT_EQ(result, noErr);
    // The expected log is two blocks: three "Deleting" lines, then three error lines. Moving each
    // item as soon as it was found would interleave them.
    std::string expected;
    for (const std::string& name : order)
        expected += "Deleting local stray file " + name + "\n";
    for (const std::string& name : order)
        expected += "TrashItem error " + std::to_string(permErr) + " deleting <FSRef " + name + ">\n";
    EXPECT_EQ(log, expected);
    EXPECT_EQ(FolderEntries(mFolder), (std::vector<std::string>{"s1", "s2", "s3"}));
}

TEST_F(LocalStraysTest, TheCountingPassQueuesStraysThatTheTransferringPassDeletesOneByOne) {
    MakeFile("mirror/keep");
    MakeFile("mirror/old file");
    MakeFolder("mirror/old folder");
    MakeFile("mirror/old folder/inside");
    MakeFile("mirror/zz");
    // The dates are set after "inside" is written, because adding an entry to a folder changes the
    // folder's own modification date.
    for (const char* name : {"old file", "old folder", "zz"}) {
        const FSRef ref = RefOf(mFolder + "/" + name);
        ASSERT_EQ(set_mod_date(&ref, kStrayDate), noErr);
    }
    List({"keep"});
    std::vector<std::string> order;
    for (const std::string& name : IterationOrder(mFolder))
        if (name != "keep")
            order.push_back(name);
    ASSERT_EQ(order.size(), 3u);

    w->command.is_preflight = true;
    OSErr result = -1;
    const std::string queuing = LinesOf([&] { result = delete_local_strays(w); });
    EXPECT_EQ(result, noErr);
    std::string expected;
    for (const std::string& name : order)
        expected += "Queuing local stray " + std::string(name == "old folder" ? "folder " : "file ") + name +
                    " for deletion\n";
    EXPECT_EQ(queuing, expected);
    // Still four entries, "keep" and the three strays: counting moves nothing.
    EXPECT_EQ(FolderEntries(mFolder).size(), 4u);
    EXPECT_TRUE(Trashed().empty());

    TransferPreflight& queue = w->mAnnex->preflight;
    ASSERT_EQ(queue.GetItemCount(), 3);
    // The two flags together mark the transferring pass after a counting pass, in which the
    // function acts on mCurTransferSpec instead of reading the folder.
    w->command.is_preflight = false;
    w->command.did_preflight = true;
    std::vector<std::string> trashed;
    for (const std::string& name : order) {
        w->mAnnex->mCurTransferSpec = queue.PopFront();
        // Borrowed from mCurTransferSpec, so that pointer must not be replaced before the last use
        // of spec in this round.
        const TransferSpec& spec = *w->mAnnex->mCurTransferSpec;
        ASSERT_TRUE(spec.IsStray());
        EXPECT_EQ(spec.IsStrayFolder(), name == "old folder");
        ASSERT_NE(spec.GetLocalRef(0), nullptr);
        const FSRef item = RefOf(mFolder + "/" + name);
        EXPECT_TRUE(same_fsref(spec.GetLocalRef(0), &item)) << name;
        EXPECT_EQ(spec.GetDate(), kStrayDate);
        // Each goes only when the transferring pass reaches it.
        EXPECT_EQ(Trashed(), trashed);
        const std::string deleting = LinesOf([&] { result = delete_local_strays(w); });
        EXPECT_EQ(result, noErr);
        EXPECT_EQ(deleting, "Deleting local stray " +
                                std::string(spec.IsStrayFolder() ? "folder " : "file ") + name + "\n");
        // Grows by one per round, so the checks before and after each call show that exactly one
        // item went.
        trashed.push_back("mirror/" + name);
        std::sort(trashed.begin(), trashed.end());
        EXPECT_EQ(Trashed(), trashed);
    }
    EXPECT_EQ(FolderEntries(mFolder), std::vector<std::string>{"keep"});

    // Any other spec, or none, is not the function's to delete.
    for (const boost::shared_ptr<TransferSpec>& other :
         {boost::shared_ptr<TransferSpec>(), boost::shared_ptr<TransferSpec>(TransferSpec::NewFolderEnd()),
          boost::shared_ptr<TransferSpec>(TransferSpec::NewUploadFolder(
              "keep", true, RefOf(mFolder + "/keep"), RefOf(mFolder + "/keep"), 0)),
          boost::shared_ptr<TransferSpec>(TransferSpec::NewRemoteStray("keep", false, 0))}) {
        // None at all, a folder end, an upload folder and a remote stray: each must give noErr,
        // log nothing and leave "keep" in place.
        w->mAnnex->mCurTransferSpec = other;
        EXPECT_EQ(LinesOf([&] { EXPECT_EQ(delete_local_strays(w), noErr); }), "");
    }
    EXPECT_EQ(FolderEntries(mFolder), std::vector<std::string>{"keep"});
}

// Unlike the direct pass, which logs a failed move and returns noErr, deleting a queued stray
// returns the error to the caller.
TEST_F(LocalStraysTest, AQueuedStrayThatCannotGoIsReported) {
    MakeFile("mirror/stray");
    w->command.is_preflight = true;
    ASSERT_EQ(delete_local_strays(w), noErr);
    w->command.is_preflight = false;
    w->command.did_preflight = true;
    w->mAnnex->mCurTransferSpec = w->mAnnex->preflight.PopFront();
    ASSERT_TRUE(w->mAnnex->mCurTransferSpec);
    BreakTheTrash();
    OSErr result = noErr;
    EXPECT_EQ(LinesOf([&] { result = delete_local_strays(w); }),
              "Deleting local stray file stray\nTrashItem() error " + std::to_string(permErr) +
                  " deleting local stray\n");
    EXPECT_EQ(result, permErr);

    // Gone since it was queued: its name cannot be read either.
    ASSERT_EQ(unlink((mFolder + "/stray").c_str()), 0);
    // The same spec is still current, so this second call meets a reference whose file no longer
    // exists. The failed name lookup does not end the call: the move is still tried, and its error
    // is the result.
    EXPECT_EQ(LinesOf([&] { result = delete_local_strays(w); }),
              "get_fspec_name() error " + std::to_string(fnfErr) +
                  " for local stray file\nTrashItem() error " + std::to_string(fnfErr) +
                  " deleting local stray\n");
    EXPECT_EQ(result, fnfErr);
}

TEST_F(LocalStraysTest, NothingIsDoneWithoutAFolderOrAListingToCompare) {
    MakeFile("mirror/stray");
    const std::vector<std::string> before = FolderEntries(mFolder);

    // The counting pass below a folder missing locally.
    w->command.is_preflight = true;
    // Any depth above zero would mean the level has no local folder; the "stray" in mirror must
    // then be neither queued nor logged.
    w->location.missing_local_depth = 2;
    EXPECT_EQ(LinesOf([&] { EXPECT_EQ(delete_local_strays(w), noErr); }), "");
    EXPECT_EQ(w->mAnnex->preflight.GetItemCount(), 0);

    // A listing that ended with the server's error reply may be missing what the folder holds.
    w->location.missing_local_depth = 0;
    w->command.request.names->SetFromErrorReply(true);
    // Both passes must refuse, or the direct one would trash what the counting one had spared.
    for (bool counting : {true, false}) {
        w->command.is_preflight = counting;
        EXPECT_EQ(
            LinesOf([&] { EXPECT_EQ(delete_local_strays(w), noErr); }),
            "No stray is deleted for <FSRef mirror>: its listing ended with the server's error reply\n");
    }
    EXPECT_EQ(w->mAnnex->preflight.GetItemCount(), 0);
    EXPECT_EQ(FolderEntries(mFolder), before);
    EXPECT_TRUE(Trashed().empty());

    // A local folder that has gone gives the iteration's error, in either pass.
    w->command.request.names->SetFromErrorReply(false);
    const std::string elsewhere = MakeFolder("elsewhere");
    // The reference is taken while the folder exists and the folder is removed afterwards, so
    // reading it gives fnfErr.
    w->command.local_folder = RefOf(elsewhere);
    ASSERT_EQ(rmdir(elsewhere.c_str()), 0);
    for (bool counting : {true, false}) {
        w->command.is_preflight = counting;
        EXPECT_EQ(LinesOf([&] { EXPECT_EQ(delete_local_strays(w), fnfErr); }), "");
    }
    EXPECT_EQ(w->mAnnex->preflight.GetItemCount(), 0);
    EXPECT_TRUE(Trashed().empty());
}

// A server lists a folder the user may not read as an empty one (vsftpd: 226 and no entries): such a
// listing tells nothing of what the folder holds. Its strays are kept for the run's question, and
// nothing is queued or moved.
TEST_F(LocalStraysTest, AnEmptyListingDeletesNothing) {
    MakeFile("mirror/kept.txt");
    MakeFolder("mirror/kept folder");
    const std::vector<std::string> before = FolderEntries(mFolder);
    List({});
    const std::string where = Utilities::FileRef(mFolder, true).GetPath();
    for (bool counting : {true, false}) {
        w->command.is_preflight = counting;
        // Doubts are remembered per window, so they are dropped here to make the second pass
        // record the folder and its two items afresh.
        forget_stray_doubts(w);
        EXPECT_EQ(LinesOf([&] { EXPECT_EQ(delete_local_strays(w), noErr); }),
                  "The strays of " + where +
                      " wait for the user's answer at the end of the run: one side lists nothing there while "
                      "the other holds items\n");
        ASSERT_TRUE(w->mAnnex->mStrayDoubts);
        ASSERT_EQ(w->mAnnex->mStrayDoubts->folders.size(), 1u);
        EXPECT_EQ(w->mAnnex->mStrayDoubts->folders[0].where, where);
        EXPECT_EQ(w->mAnnex->mStrayDoubts->folders[0].local.size(), 2u);
    }
    // Listed again (a retry), the folder is still named once.
    EXPECT_EQ(delete_local_strays(w), noErr);
    ASSERT_EQ(w->mAnnex->mStrayDoubts->folders.size(), 1u);
    EXPECT_EQ(w->mAnnex->mStrayDoubts->folders[0].local.size(), 2u);
    forget_stray_doubts(w);
    EXPECT_EQ(w->mAnnex->preflight.GetItemCount(), 0);
    EXPECT_EQ(FolderEntries(mFolder), before);
    EXPECT_TRUE(Trashed().empty());
}

// Covers a link to a file and a link to a folder, in the direct pass and through the queue, where
// the item is held as a reference between the passes.
TEST_F(LocalStraysTest, AStrayLinkGoesItselfAndNeverWhatItPointsAt) {
    MakeFolder("outside");
    MakeFile("outside/precious.txt");
    MakeFolder("outside/folder");
    MakeFile("outside/folder/inside");
    for (bool counting : {false, true}) {
        SCOPED_TRACE(counting ? "with a counting pass" : "without a counting pass");
        const std::string level = counting ? "mirror/counted" : "mirror/direct";
        MakeFolder(level);
        // Relative to the level's folder: from mirror/direct, "../../outside" leads to
        // mRoot/outside. The folder link below uses an absolute path instead.
        ASSERT_EQ(symlink("../../outside/precious.txt", (mRoot + "/" + level + "/to file").c_str()), 0);
        ASSERT_EQ(symlink((mRoot + "/outside/folder").c_str(), (mRoot + "/" + level + "/to folder").c_str()),
                  0);
        w->command.local_folder = RefOf(mRoot + "/" + level);
        w->command.is_preflight = counting;
        // Reset in each round, so the first call reads the folder itself instead of expecting a
        // current spec.
        w->command.did_preflight = false;
        ASSERT_EQ(delete_local_strays(w), noErr);
        if (counting) {
            w->command.is_preflight = false;
            w->command.did_preflight = true;
            // Plays the transferring pass: each queued spec is made current and deleted until the
            // queue is empty.
            while (w->mAnnex->preflight.GetItemCount() > 0) {
                w->mAnnex->mCurTransferSpec = w->mAnnex->preflight.PopFront();
                EXPECT_EQ(delete_local_strays(w), noErr);
            }
        }
        EXPECT_TRUE(FolderEntries(mRoot + "/" + level).empty());
        EXPECT_EQ(FolderEntries(mRoot + "/outside"), (std::vector<std::string>{"folder", "precious.txt"}));
        EXPECT_EQ(FolderEntries(mRoot + "/outside/folder"), std::vector<std::string>{"inside"});
    }
    EXPECT_EQ(Trashed(), (std::vector<std::string>{"mirror/counted/to file", "mirror/counted/to folder",
                                                   "mirror/direct/to file", "mirror/direct/to folder"}));
    // The links themselves, still pointing where they did.
    struct stat st;
    // lstat looks at the link and does not follow it, which matters because the relative link no
    // longer leads to its target from inside the Trash. Two items called "to file" were trashed,
    // and this checks the one stored under that plain name.
    EXPECT_EQ(lstat((Platform::HomeTrashPath() + "/files/to file").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

} // namespace
