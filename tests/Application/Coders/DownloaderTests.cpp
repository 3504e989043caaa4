// The download decoder: raw downloads into ".part" files that take their final names only when
// finished, the clash and replace rules, hostile remote names, the detection of the first 128
// bytes, the saved state, and what a finished file gets (its final name once end_command has
// waited for its bytes to reach the disk).
#include <algorithm>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Coders/Downloader.h"
#include "Application/Coders/Outlet.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Platform/FileManager.h"
#include "Platform/MemoryManager.h"
#include "Utilities/LocalFiles.h"
#include "Utilities/MacTime.h"
#include "Utilities/Preferences.h"
#include "Utilities/SHA256.h"
#include "Utilities/utility.h"
#include "tests/Application/Coders/SyncRecorder.h"
#include "tests/support/TestSupport.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's own count of the bytes its allocator has given out (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using TestSupport::RandomBytes;

using TestSupport::FolderEntries;
using Names = std::vector<std::string>;

// Tests on large downloads compare digests, so a mismatch prints a short hash and not megabytes of
// binary data.
std::vector<UInt8> Digest(const std::string& bytes) {
    return sha256_digest(std::vector<UInt8>(bytes.begin(), bytes.end()));
}

// The path must name something that exists at the time of the call, so a ".part" reference has to
// be taken before the final rename. It uses EXPECT because gtest's ASSERT macros need a function
// that returns void; a failure is recorded and the caller goes on.
FSRef RefOf(const std::string& path) {
    FSRef ref;
    EXPECT_EQ(noErr, FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr)) << path;
    return ref;
}

// The reference carries its path as text, so two files can be compared by where they lie without
// asking the file system again.
std::string PathOf(const FSRef& ref) {
    return ref.path;
}

// A test goes through Begin, Feed, close_output_files and end_command in that order, and looks at
// the folder between the steps. The download folder lies one level down in a sandbox, so that a
// file written beside it can be noticed too.
class DownloaderTest : public testing::Test {
protected:
    void SetUp() override {
        mSandbox = TestSupport::MakeTemporaryFolder("downloader");
        mFolderPath = mSandbox + "/Downloads";
        ASSERT_EQ(0, mkdir(mFolderPath.c_str(), 0700));
        mFolder = RefOf(mFolderPath);
        // The preferences are global and some tests change them (one turns decoding off, another
        // sets DontPreserveDates), so each test starts by putting both back.
        DecodingEnabled.Set(true);
        DontPreserveDates.Set(false);
    }

    // Nothing is checked here because begin_download gives no answer that the tests use: a bad
    // name or folder shows up as a negative answer of the first decode_block. In the braces the
    // first value is the binary mode and the third the replace choice.
    void Begin(Downloader& downloader, const std::string& remoteName, bool replace = false,
               ServerType serverType = ServerType::Unix, bool binary = true) {
        downloader.begin_download(remoteName.c_str(), nullptr, &mFolder, serverType,
                                  {binary, false, replace, false, true});
    }

    // Feeds the bytes in blocks whose sizes cycle through the pattern; each call must succeed (a
    // decoder that waits for more answers 1 before the end).
    void Feed(Downloader& downloader, const std::string& bytes, const std::vector<size_t>& pattern,
              bool finishing = true, UInt64 date = 0) {
        size_t offset = 0;
        // The last block is cut to what is left. With 1000 bytes and the pattern 3, 600, 1 the
        // calls get 3, 600, 1, 3 and then 393 bytes. Empty input skips the loop, so the pattern is
        // not used.
        for (size_t i = 0; offset < bytes.size(); ++i) {
            const size_t count = std::min(pattern[i % pattern.size()], bytes.size() - offset);
            // The check is "not negative" and not "zero", as a positive answer is no error here. A
            // failed ASSERT in this helper returns from Feed alone; the test that called it runs
            // on.
            ASSERT_LE(0, downloader.decode_block(reinterpret_cast<const UInt8*>(bytes.data()) + offset,
                                                 long(count), date, false, mFinished));
            offset += count;
        }
        // The end of the stream is told by an empty call with the finishing flag set, and that
        // call must answer exactly 0. Without it the download stays open, and a second Feed
        // continues where the first stopped.
        if (finishing) {
            ASSERT_EQ(0, downloader.decode_block(nullptr, 0, date, true, mFinished));
        }
    }

    std::string Path(const std::string& name) const { return mFolderPath + "/" + name; }

    std::string mSandbox;
    std::string mFolderPath;
    FSRef mFolder;
    // Passed to decode_block and close_output_files, yet filled as late as end_command, which
    // takes no list: it has to stay alive until that call has returned. Tests that go through
    // several downloads clear it when they count its entries.
    FSRefList mFinished;
};

// --- Raw downloads -------------------------------------------------------------------------

TEST_F(DownloaderTest, RawDownloadIsByteIdenticalAndPartialUntilFinished) {
    struct Case {
        size_t size;
        std::vector<size_t> blocks;
    };
    // The small sizes lie on both sides of the 128 bytes that detection looks at: none, one, one
    // short, exact and one over. In the last case a round of the pattern takes 201480 bytes, so
    // the 5242887 bytes need 26 full rounds, then 1, 7, 127, 129 and 511, and a last block cut to
    // 3632.
    const Case cases[] = {
        {0, {1}},
        {1, {1}},
        {127, {100, 27}},
        {128, {128}},
        {129, {128, 1}},
        {1000, {3, 600, 1}},
        {5 * 1024 * 1024 + 7, {1, 7, 127, 129, 511, 4096, 65537, 131072}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string name = "file-" + std::to_string(c.size) + ".bin";
        const std::string bytes = RandomBytes(c.size, unsigned(c.size));
        mFinished.clear();
        Downloader downloader;
        Begin(downloader, "/pub/" + name);
        Feed(downloader, bytes, c.blocks);
        EXPECT_EQ(BINARY_FORMAT, downloader.GetState().format);
        // Complete, but not yet finished: only the partial file, with the in-progress type in its
        // own attribute (nothing beside it).
        EXPECT_EQ((Names{name + ".part"}), FolderEntries(mFolderPath));
        OSType type = 0, creator = 0;
        // Taken now, while the partial name still exists; after end_command this path leads
        // nowhere.
        const FSRef partial = RefOf(Path(name + ".part"));
        EXPECT_EQ(noErr, get_type_creator(&partial, &type, &creator));
        EXPECT_EQ(kPartialFileType, type);
        EXPECT_EQ(kPartialFileCreator, creator);
        EXPECT_TRUE(mFinished.empty());

        // The first flag asks for the files to be deleted, the second says that the download is
        // complete. A complete close answers before the final name is there; end_command is what
        // waits for it, so the folder is looked at after both.
        ASSERT_EQ(noErr, downloader.close_output_files(false, true, mFinished));
        ASSERT_EQ(noErr, downloader.end_command());
        EXPECT_EQ(Names{name}, FolderEntries(mFolderPath));
        ASSERT_EQ(1u, mFinished.size());
        EXPECT_EQ(Path(name), PathOf(mFinished[0]));
        EXPECT_EQ(Digest(bytes), Digest(TestSupport::ReadWholeFile(Path(name))));
        FSRef none;
        EXPECT_EQ(paramErr, downloader.get_output_file(&none)) << "the finished download is forgotten";
        // The next round expects its own partial file to be the folder's sole entry, so this one
        // has to go.
        std::remove(Path(name).c_str());
    }
}

TEST_F(DownloaderTest, OnlyThePartialFileExistsWhileTheDownloadRuns) {
    const std::string bytes = RandomBytes(3000, 3);
    Downloader downloader;
    Begin(downloader, "data.bin");
    // Comes in as 700, 700 and 100 bytes with no finishing call, so the download is still running
    // when the folder is listed.
    Feed(downloader, bytes.substr(0, 1500), {700}, false);
    EXPECT_EQ((Names{"data.bin.part"}), FolderEntries(mFolderPath));
    FSRef output;
    ASSERT_EQ(noErr, downloader.get_output_file(&output));
    EXPECT_EQ(Path("data.bin.part"), PathOf(output));
    Feed(downloader, bytes.substr(1500), {700});
    ASSERT_EQ(noErr, downloader.close_output_files(false, true, mFinished));
    ASSERT_EQ(noErr, downloader.end_command());
    EXPECT_EQ(bytes, TestSupport::ReadWholeFile(Path("data.bin")));
}

TEST_F(DownloaderTest, AnUnfinishedCloseKeepsOrDeletesThePartialFile) {
    const std::string bytes = RandomBytes(2000, 4);
    struct Case {
        bool deleteFiles;
        Names left;
    };
    // With deleteFiles false the partial file stays for a later resume; with true the folder ends
    // up empty. Both closes answer noErr and neither hands a file on.
    for (const Case& c : {Case{false, {"cut.bin.part"}}, Case{true, {}}}) {
        SCOPED_TRACE(c.deleteFiles);
        Downloader downloader;
        Begin(downloader, "cut.bin");
        Feed(downloader, bytes, {777}, false);
        ASSERT_EQ(noErr, downloader.close_output_files(c.deleteFiles, false, mFinished));
        EXPECT_EQ(c.left, FolderEntries(mFolderPath));
        EXPECT_TRUE(mFinished.empty());
        if (!c.deleteFiles) {
            EXPECT_EQ(bytes, TestSupport::ReadWholeFile(Path("cut.bin.part")))
                << "everything received is kept";
        }
        // Frees the name for the next round, where a leftover partial file would push the download
        // to a numbered name. After the deleting case there is nothing to remove, and the result
        // is ignored.
        std::remove(Path("cut.bin.part").c_str());
    }
    {
        // The inner block ends the downloader's life before the folder is listed below; no close
        // is called, so the destructor alone has to clean up.
        Downloader destroyed;
        Begin(destroyed, "cut.bin");
        Feed(destroyed, bytes, {777}, false);
    }
    EXPECT_EQ(Names{}, FolderEntries(mFolderPath)) << "destroying an open download aborts it";
}

// --- Names ---------------------------------------------------------------------------------

TEST_F(DownloaderTest, ClashesAreNumberedAndReplacingWaitsForTheFinalRename) {
    struct Case {
        const char* label;
        std::string remote;
        Names existing; // a trailing "/" makes a folder
        bool replace;
        std::string partial;
        std::string final;
    };
    // The number goes before the extension, and a leftover partial file blocks a name just as a
    // finished one does. A replaced file stays beside the partial one until the end. A folder is
    // not replaced: "report.txt.part" then ends as "report 1.txt". A name that already ends in
    // ".part" gets no second suffix, so to replace "movie.part" the bytes first go to "movie
    // 1.part", which keeps the old file whole while the download runs.
    const Case cases[] = {
        {"free", "report.txt", {}, false, "report.txt.part", "report.txt"},
        {"taken", "report.txt", {"report.txt"}, false, "report 1.txt.part", "report 1.txt"},
        {"taken twice",
         "report.txt",
         {"report.txt", "report 1.txt"},
         false,
         "report 2.txt.part",
         "report 2.txt"},
        {"stale partial", "report.txt", {"report.txt.part"}, false, "report 1.txt.part", "report 1.txt"},
        {"replaced", "report.txt", {"report.txt"}, true, "report.txt.part", "report.txt"},
        {"folder not replaced", "report.txt", {"report.txt/"}, true, "report.txt.part", "report 1.txt"},
        {"partial name", "movie.part", {}, false, "movie.part", "movie.part"},
        {"partial name taken", "movie.part", {"movie.part"}, false, "movie 1.part", "movie 1.part"},
        {"partial name replaced", "movie.part", {"movie.part"}, true, "movie 1.part", "movie.part"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a new folder, so the files of one cannot clash with the names of the next
        // and nothing has to be cleaned up.
        const std::string sandbox = TestSupport::MakeTemporaryFolder("clash");
        mFolderPath = sandbox;
        mFolder = RefOf(sandbox);
        for (const std::string& name : c.existing) {
            if (name.back() == '/')
                ASSERT_EQ(0, mkdir(Path(name).c_str(), 0700));
            else
                TestSupport::WriteWholeFile(Path(name), "old " + name);
        }
        const std::string bytes = RandomBytes(700, 7);
        Downloader downloader;
        Begin(downloader, c.remote, c.replace);
        Feed(downloader, bytes, {300}, false);
        FSRef output;
        ASSERT_EQ(noErr, downloader.get_output_file(&output));
        EXPECT_EQ(Path(c.partial), PathOf(output));
        for (const std::string& name : c.existing) {
            if (name.back() != '/') {
                EXPECT_EQ("old " + name, TestSupport::ReadWholeFile(Path(name))) << "untouched while running";
            }
        }
        // No bytes are left to send: this makes just the finishing call.
        Feed(downloader, "", {1});
        ASSERT_EQ(noErr, downloader.close_output_files(false, true, mFinished));
        ASSERT_EQ(noErr, downloader.end_command());
        EXPECT_EQ(bytes, TestSupport::ReadWholeFile(Path(c.final)));
        struct stat st;
        // For a free "movie.part" both names are the same, and looking for the partial one would
        // find the finished download.
        if (c.partial != c.final) {
            EXPECT_NE(0, lstat(Path(c.partial).c_str(), &st)) << "the partial name is gone";
        }
        for (const std::string& name : c.existing) {
            // Checks the files that had to survive: folders are left out, and so is the file that
            // the download took the place of. In the "taken" case "report.txt" is still read here,
            // since the download ended as "report 1.txt".
            if (name.back() != '/' && name != c.final && !(c.replace && name == c.remote)) {
                EXPECT_EQ("old " + name, TestSupport::ReadWholeFile(Path(name)));
            }
        }
    }
}

TEST_F(DownloaderTest, HostileRemoteNamesLandInsideTheFolderOrFail) {
    struct Case {
        std::string remote;
        ServerType serverType;
        std::string landsAs; // empty: the download fails and nothing is made
    };
    // For a Unix server the part after the last "/" is the name, so "../x" gives "x" and "a/.."
    // gives "..", which is refused. For a Mac OS server "/" is an ordinary character of the name
    // and is stored as ":", so the result cannot lead out of the folder.
    const Case cases[] = {
        {"../x", ServerType::Unix, "x"},
        {"a/b", ServerType::Unix, "b"},
        {"/etc/passwd", ServerType::Unix, "passwd"},
        {"../x", ServerType::MacOS, "..:x"}, // the whole text is the name; "/" is ":" on disk
        {"a/b", ServerType::MacOS, "a:b"},
        {"", ServerType::Unix, ""},
        {".", ServerType::Unix, ""},
        {"..", ServerType::Unix, ""},
        {"a/..", ServerType::Unix, ""},
        {"..", ServerType::MacOS, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote + " from server type " + std::to_string(int(c.serverType)));
        Downloader downloader;
        Begin(downloader, c.remote, false, c.serverType);
        // 200 bytes are more than detection waits for, so the output file is made, or refused,
        // within the first call.
        const UInt8 bytes[200] = {1, 2, 3};
        const long first = downloader.decode_block(bytes, sizeof bytes, 0, false, mFinished);
        const long last = downloader.decode_block(nullptr, 0, 0, true, mFinished);
        if (c.landsAs.empty()) {
            // Just the first answer is held to be negative; what the finishing call says after a
            // failure is left open.
            EXPECT_LT(first, 0);
            EXPECT_EQ(Names{}, FolderEntries(mFolderPath));
        } else {
            EXPECT_EQ(0, first);
            EXPECT_EQ(0, last);
            ASSERT_EQ(noErr, downloader.close_output_files(false, true, mFinished));
            ASSERT_EQ(noErr, downloader.end_command());
            EXPECT_EQ(Names{c.landsAs}, FolderEntries(mFolderPath));
            std::remove(Path(c.landsAs).c_str());
        }
        // Runs for good and bad names alike: a "../x" taken literally would have put its file
        // here, next to the download folder.
        EXPECT_EQ(Names{"Downloads"}, FolderEntries(mSandbox)) << "nothing beside the folder";
    }
}

TEST_F(DownloaderTest, WithoutAValidFolderNothingIsWritten) {
    // A zeroed reference stands for having no folder. Begin accepts it without complaint, and the
    // error comes out at the first decode_block, even though that call brings no bytes.
    std::memset(&mFolder, 0, sizeof mFolder);
    Downloader downloader;
    Begin(downloader, "x.bin");
    EXPECT_EQ(kNoFolderErr, downloader.decode_block(nullptr, 0, 0, true, mFinished));
    EXPECT_EQ(Names{"Downloads"}, FolderEntries(mSandbox));
}

// --- What a finished file gets ---------------------------------------------------------------

TEST_F(DownloaderTest, FinishingSetsTypeCreatorAndDateAndNoExecutePermission) {
    // Dates are handed over as Macintosh seconds, which count from 1904, so the Unix time is moved
    // by the distance between the two epochs.
    const SInt64 date = kMacSecondsOfUnixEpoch + 1000000000; // 2001-09-09
    struct Case {
        UInt64 remoteDate;
        bool dontPreserve;
        bool keepsRemoteDate;
    };
    // With the usual mask the process itself would strip permission bits from a new file. Cleared,
    // the mode seen at the end is the one the downloader asked for.
    const mode_t oldMask = umask(0);
    // The four cases are a date that is kept, the same date with the preference against it, a
    // remote date of 0, which counts as none, and one out of range. In the last three the file
    // keeps the time at which it was written.
    for (const Case& c :
         {Case{UInt64(date), false, true}, Case{UInt64(date), true, false}, Case{0, false, false},
          Case{UInt64(1) << 48, false, false}}) { // beyond what a file's date holds: not set
        SCOPED_TRACE(testing::Message() << c.remoteDate << " " << c.dontPreserve);
        DontPreserveDates.Set(c.dontPreserve);
        Downloader downloader;
        Begin(downloader, "tool.sh");
        Feed(downloader, "#!/bin/sh\necho hi\n", {5}, true, c.remoteDate);
        ASSERT_EQ(noErr, downloader.close_output_files(false, true, mFinished));
        ASSERT_EQ(noErr, downloader.end_command());
        const FSRef file = RefOf(Path("tool.sh"));
        // Both start at 1, so the zeros expected below can only come from the call. They also show
        // that the in-progress type was taken off again.
        OSType type = 1, creator = 1;
        ASSERT_EQ(noErr, get_type_creator(&file, &type, &creator));
        EXPECT_EQ(0u, type);
        EXPECT_EQ(0u, creator);
        EXPECT_EQ(Names{"tool.sh"}, FolderEntries(mFolderPath))
            << "no sidecar left for empty Finder information";
        if (c.keepsRemoteDate) {
            EXPECT_EQ(date, get_mod_date(&file));
        } else {
            // "Now" is not compared exactly. A margin of 100000000 seconds, a little over three
            // years after the remote date, is enough to tell a file dated today from one dated
            // 2001.
            EXPECT_GT(get_mod_date(&file), date + 100000000);
        }
        struct stat st;
        ASSERT_EQ(0, stat(Path("tool.sh").c_str(), &st));
        // The mask 0111 covers the execute bits of owner, group and others. The script's "#!" line
        // must not earn it any of them.
        EXPECT_EQ(0u, st.st_mode & 0111);
        std::remove(Path("tool.sh").c_str());
    }
    umask(oldMask);
}

// A finished file's folder is dated now, by the file's rename or, for a file that keeps its name,
// by the downloader; either way the file is handed on.
TEST_F(DownloaderTest, AFinishedFileLeavesItsFolderDatedNow) {
    // The first name is downloaded as "renamed.txt.part" and renamed at the end; the second
    // already has the suffix and is written under its final name from the start, so no rename
    // takes place.
    for (const std::string name : {"renamed.txt", "named.part"}) {
        SCOPED_TRACE(name);
        const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}}; // 2001-09-09
        ASSERT_EQ(0, utimensat(AT_FDCWD, mFolderPath.c_str(), past, 0));
        const time_t before = time(nullptr);
        mFinished.clear();
        Downloader downloader;
        Begin(downloader, name);
        Feed(downloader, "some text\n", {4});
        ASSERT_EQ(noErr, downloader.close_output_files(false, true, mFinished));
        ASSERT_EQ(noErr, downloader.end_command());
        EXPECT_EQ(Names{name}, FolderEntries(mFolderPath));
        ASSERT_EQ(1u, mFinished.size());
        EXPECT_EQ(Path(name), PathOf(mFinished[0]));
        struct stat st;
        ASSERT_EQ(0, stat(mFolderPath.c_str(), &st));
        // The system's file times may lag its clock by a tick.
        EXPECT_GE(st.st_mtim.tv_sec, before - 1);
        std::remove(Path(name).c_str());
    }
}

// --- Durability ----------------------------------------------------------------------------

// A finished file keeps its partial name and type while its bytes are on their way to the disk;
// the flush sees it complete under that name, and only then does it take its final name, type and
// place in the finished list; the folder's entries are flushed after the rename, once for all
// the files that landed in it; end_command waits for all of it.
TEST_F(DownloaderTest, AFinishedFileTakesItsFinalNameOnlyOnceItsBytesAreOnDisk) {
    SyncRecorder recorder(mFolderPath);
    // Holds the flushes back, which lets the test look at files that are closed but not yet on
    // disk. Open has to come before end_command, since that call waits for the flushes.
    recorder.Shut();
    const std::string first = RandomBytes(3000, 11), second = RandomBytes(70000, 12);
    Downloader downloader;
    Begin(downloader, "first.bin");
    Feed(downloader, first, {1000});
    ASSERT_EQ(noErr, downloader.close_output_files(false, true, mFinished));
    // The same downloader starts the next file while the first still waits for its flush: closing
    // hands the file over and does not block.
    Begin(downloader, "second.bin");
    Feed(downloader, second, {4096});
    ASSERT_EQ(noErr, downloader.close_output_files(false, true, mFinished));
    // Closed, but not yet on disk: both still partial (the mark in their own attributes), nothing
    // handed on.
    EXPECT_EQ((Names{"first.bin.part", "second.bin.part"}), FolderEntries(mFolderPath));
    OSType type = 0, creator = 0;
    const FSRef partial = RefOf(Path("first.bin.part"));
    EXPECT_EQ(noErr, get_type_creator(&partial, &type, &creator));
    EXPECT_EQ(kPartialFileType, type);
    EXPECT_TRUE(mFinished.empty());

    recorder.Open();
    ASSERT_EQ(noErr, downloader.end_command());
    EXPECT_EQ((Names{"first.bin", "second.bin"}), FolderEntries(mFolderPath));
    // The finished list keeps the order in which the files were closed.
    ASSERT_EQ(2u, mFinished.size());
    EXPECT_EQ(Path("first.bin"), PathOf(mFinished[0]));
    EXPECT_EQ(Path("second.bin"), PathOf(mFinished[1]));
    EXPECT_EQ(second, TestSupport::ReadWholeFile(Path("second.bin")));

    const std::vector<SyncRecorder::Flush> flushes = recorder.Flushes();
    // One flush for each file and one for the folder they share. A flush of the folder after each
    // rename would make four.
    ASSERT_EQ(3u, flushes.size());
    EXPECT_FALSE(flushes[0].folder);
    EXPECT_EQ("first.bin.part", flushes[0].name);
    // The recorded size is the file's length at the moment of the flush. It must be the full 3000
    // bytes: data written later would not be covered by that flush.
    EXPECT_EQ(off_t(first.size()), flushes[0].size);
    EXPECT_FALSE(flushes[1].folder);
    EXPECT_EQ("second.bin.part", flushes[1].name);
    EXPECT_EQ(off_t(second.size()), flushes[1].size);
    for (const SyncRecorder::Flush& flush : {flushes[0], flushes[1]}) {
        const Names& then = flush.entriesThen;
        EXPECT_EQ(std::find(then.begin(), then.end(), "first.bin"), then.end())
            << "no final name before the flush";
        EXPECT_EQ(std::find(then.begin(), then.end(), "second.bin"), then.end());
    }
    EXPECT_TRUE(flushes[2].folder) << "the folder once, after both renames";
    EXPECT_EQ((Names{"first.bin", "second.bin"}), flushes[2].entriesThen);
}

// On a fast link and a slow disk hundreds of finished files wait for their flush at once: each
// holds its download state and its paths, not whole references of over 4 KiB each.
TEST_F(DownloaderTest, FilesWaitingForTheDiskHoldLittleMoreThanTheirState) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the heap is counted by the sanitizer's allocator";
#else
    SyncRecorder recorder(mFolderPath);
    recorder.Shut();
    Downloader downloader;
    const int count = 200;
    size_t before = 0;
    for (int i = 0; i < count; ++i) {
        // Measured as the second round begins, so whatever is set up once with the first file is
        // not counted. What grows from here on belongs to files 1 to 199, which is why the total
        // is divided by count - 1.
        if (i == 1)
            before = __sanitizer_get_current_allocated_bytes(); // after the first file's set-up
        Begin(downloader, "file " + std::to_string(i) + ".bin");
        Feed(downloader, RandomBytes(100, unsigned(i)), {100});
        ASSERT_EQ(noErr, downloader.close_output_files(false, true, mFinished));
    }
    const size_t perFile = (__sanitizer_get_current_allocated_bytes() - before) / (count - 1);
    // The 1024 bytes over the state leave room for paths and bookkeeping, but not for even one
    // whole file reference of more than 4 KiB.
    EXPECT_LT(perFile, sizeof(DownloadState) + 1024) << perFile << " bytes for each waiting file";
    EXPECT_TRUE(mFinished.empty()) << "none is on disk yet";
    // The files were all kept waiting until the heap had been measured. Now they may land, and
    // end_command must still deliver all 200, the last one at the end of the list.
    recorder.Open();
    ASSERT_EQ(noErr, downloader.end_command());
    ASSERT_EQ(size_t(count), mFinished.size());
    EXPECT_EQ(Path("file 199.bin"), PathOf(mFinished[count - 1]));
#endif
}

// A flush that fails leaves the file under its partial name and type, hands nothing on, and is
// end_command's answer, so the command fails instead of reporting a success.
TEST_F(DownloaderTest, AFailedFlushKeepsThePartialFileAndFailsTheEnd) {
    SyncRecorder recorder(mFolderPath);
    recorder.FailFilesWith(EIO);
    Downloader downloader;
    Begin(downloader, "lost.bin");
    Feed(downloader, RandomBytes(5000, 13), {512});
    // Closing succeeds, as the flush has not been answered for yet. The EIO surfaces in
    // end_command as ioErr, so a caller that checks the close alone would miss it.
    ASSERT_EQ(noErr, downloader.close_output_files(false, true, mFinished));
    EXPECT_EQ(ioErr, downloader.end_command());
    EXPECT_EQ((Names{"lost.bin.part"}), FolderEntries(mFolderPath));
    OSType type = 0, creator = 0;
    const FSRef partial = RefOf(Path("lost.bin.part"));
    EXPECT_EQ(noErr, get_type_creator(&partial, &type, &creator));
    EXPECT_EQ(kPartialFileType, type);
    EXPECT_TRUE(mFinished.empty());
    EXPECT_EQ(noErr, downloader.end_command()) << "told once";
}

// --- Detection -----------------------------------------------------------------------------

std::vector<UInt8> MacBinaryHeader(UInt32 dataLength, UInt32 resourceLength, bool signature, bool withCRC) {
    std::vector<UInt8> header(128, 0);
    const char name[] = "Read Me";
    // The array's closing zero is not part of the name, so the length is 7.
    header[1] = sizeof name - 1;
    std::memcpy(&header[2], name, sizeof name - 1);
    std::memcpy(&header[65], "TEXTttxt", 8);
    for (int i = 0; i < 4; ++i) {
        header[83 + i] = UInt8(dataLength >> (24 - 8 * i));
        header[87 + i] = UInt8(resourceLength >> (24 - 8 * i));
    }
    if (signature)
        std::memcpy(&header[102], "mBIN", 4);
    if (withCRC) {
        // The checksum covers bytes 0 to 123, so it is worked out last, after the signature and
        // the lengths are in place. A change to any of those bytes afterwards needs a new one.
        const UInt16 crc = calc_crc16(header.data(), 124, 0);
        header[124] = UInt8(crc >> 8);
        header[125] = UInt8(crc);
    }
    return header;
}

TEST(DownloaderDetection, ChoosesTheEncodingFromTheFirstBytes) {
    DetectionChoices all;
    all.decode = all.macHost = all.appleSingle = all.macBinary = true;
    // The single formats stay enabled here, which shows that the general switch overrules them.
    DetectionChoices off = all;
    off.decode = false;
    DetectionChoices noMacBinary = all;
    noMacBinary.macBinary = false;

    const std::vector<UInt8> plain(128, 'x');
    const std::vector<UInt8> macBinary = MacBinaryHeader(300, 0, false, true);
    const std::vector<UInt8> macBinaryIII = MacBinaryHeader(300, 0, true, true);
    const std::vector<UInt8> noCRC = MacBinaryHeader(300, 0, false, false);
    // One flipped bit in the low checksum byte is enough to turn the header down. A checksum of 0
    // differs from that: it counts as not given.
    std::vector<UInt8> badCRC = macBinary;
    badCRC[125] ^= 1;
    // Made without a checksum, as are the headers with no name, so that a refusal comes from the
    // field under test and not from a checksum that no longer fits.
    std::vector<UInt8> longComment = MacBinaryHeader(300, 0, false, false);
    longComment[100] = 200;
    std::vector<UInt8> noName = MacBinaryHeader(300, 0, false, false);
    noName[1] = 0;
    const std::vector<UInt8> emptyForks = MacBinaryHeader(0, 0, false, true);
    // The AppleSingle magic number 0x00051600 followed by version 2. Version 1, below, has the
    // 16-byte name of its home file system next, padded with spaces, and is accepted if that says
    // Macintosh.
    std::vector<UInt8> appleSingle2 = {0, 5, 0x16, 0, 0, 2, 0, 0};
    appleSingle2.resize(128, 0);
    std::vector<UInt8> appleSingle1 = {0, 5, 0x16, 0, 0, 1, 0, 0};
    for (char ch : std::string("Macintosh       "))
        appleSingle1.push_back(UInt8(ch));
    appleSingle1.resize(128, 0);
    std::vector<UInt8> appleSingle1Other = appleSingle1;
    appleSingle1Other[8] = 'U';
    std::vector<UInt8> macHost = {0xFE, 'M', 'a', 'c'};
    macHost.resize(128, 0);
    std::vector<UInt8> macHostPlain = macHost;
    macHostPlain[0] = 0xFF;
    // 45 characters of banner, a line end and the opening colon make the 47 bytes given as the
    // total in the table.
    const std::string binHexText = "(This file must be converted with BinHex 4.0)\r:";
    const std::vector<UInt8> binHex(binHexText.begin(), binHexText.end());

    struct Case {
        const char* label;
        // A reference, not a copy: the vectors above have to outlive the table.
        const std::vector<UInt8>& bytes;
        size_t held;
        // The bytes that have arrived so far or, if sizeKnown is set, the size of the whole
        // download. That decides whether a short total is proof: 400 bytes of an unfinished stream
        // may still grow, but a known size may not.
        UInt64 total;
        bool sizeKnown;
        bool binary;
        DetectionChoices choices;
        int format;
    };
    // Forks are padded to a multiple of 128, so a header with 300 bytes of data makes 128 + 384 =
    // 512 bytes. 513 are too many, and a known size of 428 is too few. A header alone passes if
    // both forks are empty. The binary headers are looked for in binary transfers; a text transfer
    // goes to the text decoder, which finds BinHex by itself.
    const Case cases[] = {
        {"plain data", plain, 128, 5000, false, true, all, BINARY_FORMAT},
        {"plain text", plain, 128, 5000, false, false, all, TEXT_FORMAT},
        {"MacBinary", macBinary, 128, 128 + 384, false, true, all, MACBINARY_II_FORMAT},
        {"MacBinary III", macBinaryIII, 128, 128 + 384, false, true, all, MACBINARY_FORMAT},
        {"MacBinary, CRC 0 accepted", noCRC, 128, 400, false, true, all, MACBINARY_II_FORMAT},
        {"MacBinary, wrong CRC", badCRC, 128, 400, false, true, all, BINARY_FORMAT},
        {"MacBinary, comment of 200", longComment, 128, 400, false, true, all, BINARY_FORMAT},
        {"MacBinary, no name", noName, 128, 400, false, true, all, BINARY_FORMAT},
        {"MacBinary, more than its forks", macBinary, 128, 128 + 384 + 1, false, true, all, BINARY_FORMAT},
        {"MacBinary, known size too short", macBinary, 128, 128 + 300, true, true, all, BINARY_FORMAT},
        {"MacBinary of 128 bytes, empty forks", emptyForks, 128, 128, true, true, all, MACBINARY_II_FORMAT},
        {"MacBinary of 128 bytes, forks", macBinary, 128, 128, true, true, all, BINARY_FORMAT},
        {"MacBinary shorter than 128", macBinary, 127, 127, true, true, all, BINARY_FORMAT},
        {"MacBinary, not auto-decoded", macBinary, 128, 400, false, true, noMacBinary, BINARY_FORMAT},
        {"MacBinary, decoding off", macBinary, 128, 400, false, true, off, BINARY_FORMAT},
        {"MacBinary in a text transfer", macBinary, 128, 400, false, false, all, TEXT_FORMAT},
        {"AppleSingle 2", appleSingle2, 128, 5000, false, true, all, APPLESINGLE_FORMAT},
        {"AppleSingle 1", appleSingle1, 128, 5000, false, true, all, APPLESINGLE_FORMAT},
        {"AppleSingle 1, other home", appleSingle1Other, 128, 5000, false, true, all, BINARY_FORMAT},
        {"AppleSingle, decoding off", appleSingle2, 128, 5000, false, true, off, BINARY_FORMAT},
        {"Macintosh host", macHost, 128, 5000, false, true, all, MACHOST_FORMAT},
        {"Macintosh host, plain", macHostPlain, 128, 5000, false, true, all, MACHOST_FORMAT},
        {"Macintosh host, 4 bytes", macHost, 4, 4, true, true, all, MACHOST_FORMAT},
        {"Macintosh host in text", macHost, 128, 5000, false, false, all, TEXT_FORMAT},
        {"BinHex is found by the text decoder", binHex, binHex.size(), 47, true, false, all, TEXT_FORMAT},
        {"BinHex in a binary transfer", binHex, binHex.size(), 47, true, true, all, BINARY_FORMAT},
        {"nothing at all", plain, 0, 0, true, true, all, BINARY_FORMAT},
    };
    // A row that fails does not end the loop, so one run shows every format that is chosen
    // wrongly.
    for (const Case& c : cases)
        EXPECT_EQ(c.format,
                  DetectDownloadFormat(c.bytes.data(), c.held, c.total, c.sizeKnown, c.binary, c.choices))
            << c.label;
}

TEST_F(DownloaderTest, ADetectedEncodingGoesToItsDecoder) {
    kMacBinaryType->SetAutoDecode(true);
    std::vector<UInt8> header = MacBinaryHeader(1000, 0, true, true);
    const std::string data = RandomBytes(1000, 5);
    // 24 zero bytes fill the 1000 bytes of data up to 1024, the next multiple of 128. They must
    // not turn up in the decoded file.
    const std::string stream = std::string(header.begin(), header.end()) + data + std::string(24, '\0');
    Downloader downloader;
    Begin(downloader, "archive.bin");
    // The first block of 100 bytes is shorter than the header, so the choice of decoder has to
    // wait for the second one, and the 100 bytes already held must reach that decoder as well.
    Feed(downloader, stream, {100, 900});
    EXPECT_EQ(MACBINARY_FORMAT, downloader.GetState().format);
    ASSERT_EQ(noErr, downloader.close_output_files(false, true, mFinished));
    ASSERT_EQ(noErr, downloader.end_command());
    EXPECT_EQ(data, TestSupport::ReadWholeFile(Path("Read Me"))) << "decoded under the header's name";
    EXPECT_EQ(1u, mFinished.size());

    // The same stream again with decoding off: header, data and padding are saved as they came,
    // under the remote name.
    DecodingEnabled.Set(false);
    Downloader plain;
    Begin(plain, "archive2.bin");
    Feed(plain, stream, {4096});
    EXPECT_EQ(BINARY_FORMAT, plain.GetState().format) << "decoding off";
    ASSERT_EQ(noErr, plain.close_output_files(false, true, mFinished));
    ASSERT_EQ(noErr, plain.end_command());
    EXPECT_EQ(stream, TestSupport::ReadWholeFile(Path("archive2.bin")));
}

// --- Saved state ---------------------------------------------------------------------------

TEST_F(DownloaderTest, SavedStateRestoresAndTheDownloadContinuesIntoThePartialFile) {
    const std::string bytes = RandomBytes(300000, 9);
    // Not a multiple of 512: 195 blocks or 99840 bytes are in the file at this point, and 160 are
    // still in the buffer. The checks below rely on that remainder.
    const size_t cut = 100000;
    Handle state = NewHandle(0);
    {
        Downloader downloader;
        Begin(downloader, "resume.bin");
        Downloader::SavedFiles saved;
        // Marker values: they show that the save does not touch the fields of the second file when
        // there is none.
        saved.otherDataLength = 77;
        saved.otherResourceLength = 77;
        EXPECT_EQ(kCannotSaveDownloadErr, downloader.save_restart_state(&saved, state))
            << "nothing detected yet";
        Feed(downloader, bytes.substr(0, cut), {4000, 333}, false);
        ASSERT_EQ(noErr, downloader.save_restart_state(&saved, state));
        EXPECT_EQ(BINARY_FORMAT, saved.format);
        EXPECT_EQ(cut, saved.bytesReceived);
        EXPECT_EQ(Path("resume.bin.part"), PathOf(saved.file));
        const UInt64 dataLength = saved.dataLength;
        EXPECT_EQ(cut - cut % 512, dataLength) << "whole blocks are written, the rest is in the state";
        EXPECT_EQ(0u, saved.resourceLength);
        UInt64 bufferedData = 0, bufferedResource = 0;
        // The lengths can be read from the saved state alone, without a downloader. Together with
        // the file's length they give the 100000 bytes received.
        ASSERT_TRUE(Downloader::saved_buffered_lengths(state, &bufferedData, &bufferedResource));
        EXPECT_EQ(cut % 512, bufferedData);
        EXPECT_EQ(0u, bufferedResource);
        EXPECT_TRUE(IsNullFSRef(&saved.otherFile));
        EXPECT_EQ(77u, saved.otherDataLength) << "left alone when the primary file is valid";
        // An unfinished close writes out the 160 buffered bytes. The saved state holds them too,
        // so the restore must go back to 99840 bytes in the file, or they would be there twice.
        ASSERT_EQ(noErr, downloader.close_output_files(false, false, mFinished));
        EXPECT_EQ(dataLength + bufferedData, TestSupport::ReadWholeFile(Path("resume.bin.part")).size())
            << "closing wrote the buffered rest";
    }
    // After the save, more arrived than was saved: the restore cuts it off.
    TestSupport::WriteWholeFile(Path("resume.bin.part"), bytes.substr(0, cut) + "garbage after the save");

    Downloader resumed;
    // The restore needs a download that has begun. It then replaces that download's own state and
    // goes on with the saved partial file, so no second, numbered one may appear.
    Begin(resumed, "resume.bin");
    ASSERT_EQ(noErr, resumed.restore_restart_state(state));
    EXPECT_EQ(BINARY_FORMAT, resumed.GetState().format);
    EXPECT_EQ(cut, resumed.GetState().bytesReceived);
    // Goes on from the byte after the last one received, not from the length of the data written
    // to the file, since the 160 bytes between the two come from the state.
    Feed(resumed, bytes.substr(cut), {65536, 17});
    EXPECT_EQ((Names{"resume.bin.part"}), FolderEntries(mFolderPath));
    ASSERT_EQ(noErr, resumed.close_output_files(false, true, mFinished));
    ASSERT_EQ(noErr, resumed.end_command());
    EXPECT_EQ(Names{"resume.bin"}, FolderEntries(mFolderPath));
    EXPECT_EQ(Digest(bytes), Digest(TestSupport::ReadWholeFile(Path("resume.bin"))));
    Downloader::dispose_restart_state(state);
}

TEST_F(DownloaderTest, ABadSavedStateLeavesTheDownloaderAsItWas) {
    Downloader source;
    Begin(source, "good.bin");
    Feed(source, RandomBytes(1000, 1), {1000}, false);
    Handle saved = NewHandle(0);
    Downloader::SavedFiles files;
    ASSERT_EQ(noErr, source.save_restart_state(&files, saved));
    // Copied with an explicit length, as the state is binary and may hold zero bytes. The damaged
    // versions are made from this copy.
    const std::string good(*saved, size_t(GetHandleSize(saved)));
    Downloader::dispose_restart_state(saved);

    std::string badTag = good;
    badTag[0] = 'x';
    std::string badLength = good;
    badLength[4] = char(0x8F);
    struct Case {
        const char* label;
        std::string bytes;
        OSErr status;
    };
    // Damage at the head, in the tag or the length, is told apart from a state that starts well
    // and ends too soon: the first gives kBadDownloadStateErr, the second paramErr. Even one
    // missing byte at the very end is noticed.
    const Case cases[] = {
        {"tag", badTag, kBadDownloadStateErr},
        {"length", badLength, kBadDownloadStateErr},
        {"empty", "", kBadDownloadStateErr},
        {"cut in the block", good.substr(0, 1000), paramErr},
        {"cut in the last buffer", good.substr(0, good.size() - 1), paramErr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Downloader target;
        Begin(target, "other.bin");
        // The target has a running download of its own, so that there is something a failed
        // restore could spoil. Its output file and remote name are compared afterwards.
        Feed(target, RandomBytes(300, 2), {300}, false);
        Handle state = nullptr;
        ASSERT_EQ(noErr, PtrToHand(c.bytes.data(), &state, long(c.bytes.size())));
        EXPECT_EQ(c.status, target.restore_restart_state(state));
        UInt64 data = 0, resource = 0;
        if (c.status == kBadDownloadStateErr) {
            EXPECT_FALSE(Downloader::saved_buffered_lengths(state, &data, &resource));
        }
        FSRef output;
        ASSERT_EQ(noErr, target.get_output_file(&output));
        EXPECT_EQ(Path("other.bin.part"), PathOf(output));
        EXPECT_STREQ("other.bin", target.GetState().remoteName);
        Downloader::dispose_restart_state(state);
        // Deletes the partial file, so that the next case gets "other.bin.part" again and not a
        // numbered name.
        ASSERT_EQ(noErr, target.close_output_files(true, false, mFinished));
    }
}

// --- The buffer ------------------------------------------------------------------------------

TEST(DownloaderOutlet, GrowsKeepsSmallBlocksAndRoundTrips) {
    OutletPtr outlet;
    ASSERT_EQ(noErr, outlet.Append("hello", 5));
    // A new block has 2048 bytes more than was asked for, so the short appends that follow need no
    // new allocation.
    EXPECT_EQ(5u + 2048u, outlet.Capacity());
    ASSERT_EQ(noErr, outlet.Append(" world", 6));
    EXPECT_EQ(std::string("hello world"), std::string(reinterpret_cast<const char*>(outlet.Data()), 11));
    // Takes bytes off the front: 6 of the 11 go, and "world" remains.
    outlet.Consume(6);
    EXPECT_EQ(std::string("world"),
              std::string(reinterpret_cast<const char*>(outlet.Data()), outlet.Length()));
    // The argument is how many bytes to drop from the end, not how many to keep. 10 is more than
    // the 5 that are left, so the buffer becomes empty and the length does not wrap below zero.
    outlet.Truncate(10);
    EXPECT_EQ(0u, outlet.Length());
    // The block holds 5 + 2048 = 2053 bytes, which is above the limit for keeping it.
    outlet.Reset();
    EXPECT_EQ(0u, outlet.Capacity()) << "a block of 2049 bytes or more is freed";
    ASSERT_EQ(noErr, outlet.Assign("ab", 2));
    EXPECT_EQ(2u + 2048u, outlet.Capacity());
    ASSERT_EQ(noErr, outlet.Assign("abcd", 4));
    EXPECT_EQ(2050u, outlet.Capacity()) << "what fits is not reallocated";

    ASSERT_EQ(noErr, outlet.Assign("saved", 5));
    Handle handle = NewHandle(0);
    // Save appends to the handle. Each record is a 4-byte tag, a 4-byte length with the low byte
    // first and the contents, 13 bytes for "saved", so two saves make 26.
    ASSERT_EQ(noErr, outlet.Save(handle));
    ASSERT_EQ(noErr, outlet.Save(handle));
    EXPECT_EQ(0, std::memcmp(*handle, "1PTO\5\0\0\0saved", 13));
    OutletPtr copy;
    Size offset = 0;
    // Restore reads the record at the offset and moves the offset past it, so buffers saved one
    // after the other come back in the same order: 0, 13, 26.
    ASSERT_EQ(noErr, copy.Restore(handle, &offset));
    ASSERT_EQ(noErr, copy.Restore(handle, &offset));
    EXPECT_EQ(26, offset);
    EXPECT_EQ(std::string("saved"), std::string(reinterpret_cast<const char*>(copy.Data()), copy.Length()));
    EXPECT_EQ(paramErr, copy.Restore(handle, &offset)) << "nothing left";
    // One byte less than the first record needs. The length in it still says 5 while 4 bytes
    // follow, and the refused restore must leave the offset where it was.
    SetHandleSize(handle, 12);
    offset = 0;
    EXPECT_EQ(paramErr, copy.Restore(handle, &offset)) << "cut short";
    EXPECT_EQ(0, offset);
    DisposeHandle(handle);
}

} // namespace
