// Putting whole folders: a tree of a thousand files uploads to the tests' own servers (a local
// link left out) and comes back identical through a recursive get; a mirror upload right after sends nothing,
// and after two local files changed and one went, sends exactly the two and deletes the remote stray; a
// mirror of a folder missing on the server makes it; the window ends in the parent folder when asked, and the
// application is told to quit after the last file unless a window needs the user.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <gtest/gtest.h>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/Status/TransferStatusViews.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/MemoryManager.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/SFTPErrors.h"
#include "Utilities/Alias.h"
#include "Utilities/FileRef.h"
#include "Utilities/IProtocol.h"
#include "Utilities/LegacyAuthMethod.h"
#include "Utilities/Preferences.h"
#include "Utilities/Transcript.h"
#include "tests/Application/Coders/UploaderTestSupport.h"
#include "tests/Application/Engine/HeadlessSessionInterface.h"
#include "tests/Application/Engine/PutCommandSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/Engine/StrayQuestionCases.h"
#include "tests/Application/Engine/TestTrees.h"
#include "tests/Protocols/FTPTestSupport.h"
#include "tests/Protocols/WritableVsftpd.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

const std::vector<std::string>& kWritable = WritableVsftpdOptions();

// The same without root's right to read any folder, so that a folder the user may not read lists
// empty (226 and no entries).
std::vector<std::string> WritableWithoutRootReads() {
    std::vector<std::string> settings = kWritable;
    settings.push_back("without_root_reads=YES");
    return settings;
}

// 2010-01-01 01:02:03 UTC: the local tree's date before anything changes.
constexpr time_t kOldDate = 1262304000 + 3723;

class SessionRecursivePut : public ServerSessionTestBase {
protected:
    // The put of the local items (files and folders) into the window's folder, as a window gives
    // it; the location is the window's.
    OSStatus Put(TransferWindow* w, const RemoteItemSpecPtr& location, const std::vector<std::string>& items,
                 UInt64 flags) {
        // The command takes its items from the end of the list.
        Handle refs = NewHandle(Size(items.size() * sizeof(FSRef)));
        for (size_t i = 0; i < items.size(); ++i) {
            FSRef ref;
            if (FSPathMakeRef(reinterpret_cast<const UInt8*>(items[i].c_str()), &ref, nullptr) != noErr) {
                DisposeHandle(refs);
                return fnfErr;
            }
            std::memcpy(*refs + (items.size() - 1 - i) * sizeof ref, &ref, sizeof ref);
        }
        ItemAccessSpecConstOptionalPtr target =
            boost::make_shared<ItemAccessSpec>(location, SessionOptions());
        TransferWindow* chosen = nullptr;
        const OSStatus status =
            do_command(CommandRequest(CMD_PUT, w).WithItem(target).WithFiles(refs).WithFlags(flags), &chosen);
        DisposeHandle(refs);
        return status;
    }
    bool RunUntilDone(TransferWindow* w, std::chrono::milliseconds limit = 100s) {
        return RunUntil([w] { return Resting(w); }, limit);
    }
    // A connected window in the folder of the location.
    TransferWindow* Connected(const RemoteItemSpecPtr& location, int index, SInt32 authCode) {
        TransferWindow* w = NewWindow(index, authCode);
        if (Command(CMD_REFRESH, w, location) != noErr || !RunUntilIdle(w))
            ADD_FAILURE() << "no connection: " << quarn_state_name(w->quarn_state);
        return w;
    }
    static RemoteItemSpecPtr In(const Server& server, const std::string& folder) {
        return server.Location(true, "127.0.0.1", folder + "/");
    }
    // The mirror of the local folder that deletes the strays, into the server's folder of the
    // window, run to its end: what it said.
    std::string MirrorDeletingStrays(TransferWindow* w, const Server& server, const std::string& folder,
                                     const std::string& local, UInt64 flags = 0) {
        return SmallTranscriptOf([&] {
            ASSERT_EQ(Put(w, In(server, folder), {local},
                          flags | Formats(kRaw, kRaw) | kMirrorUploadFlag | kDeleteStraysUploadFlag),
                      noErr);
            ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        });
    }
    static size_t Uploaded(TransferWindow* w) { return w->mAnnex ? w->mAnnex->mUploadedItems.size() : 0; }
    // The trees are the same but for the local tree's link, which an upload never follows.
    static bool Same(const std::string& a, const std::string& b) {
        return std::system(("diff -r -x 'link to top' '" + a + "' '" + b + "' >&2").c_str()) == 0;
    }
};

class SessionRecursivePutTo : public SessionRecursivePut, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(SessionRecursivePutTo, ATreeArrivesAndAMirrorSendsOnlyWhatChanged) {
    const Kind kind = GetParam().kind;
    const std::string root = TestSupport::MakeTemporaryFolder("rput-root");
    const Server server(kind, root, true, SSHServer::Options(), kWritable);
    if (!Runs(server, kind))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const std::string served = ServedFolder(server, root);
    const std::string local = TestSupport::MakeTemporaryFolder("rput-local");
    const std::string tree = local + "/tree";
    MakeTree(tree);
    ASSERT_EQ(
        std::system(("find '" + tree + "' -exec touch -h -d @" + std::to_string(kOldDate) + " {} +").c_str()),
        0);
    int index = 5;

    // The whole tree, with the counting pass.
    TransferWindow* w = Connected(server.Location(), index++, server.AuthCode());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Put(w, server.Location(), {tree}, Formats(kRaw, kRaw)), noErr);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    std::printf("%s: %d files up in %.1f s\n", KindLabel(kind), kFolders * kFilesPerFolder * 2 + 1,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ASSERT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode() << FTPTest::TranscriptText();
    EXPECT_EQ(Uploaded(w), size_t(kFolders * kFilesPerFolder * 2 + 1));
    EXPECT_TRUE(Same(tree, served + "/tree"));
    EXPECT_NE(::access((served + "/tree/link to top").c_str(), F_OK), 0) << "a link is not uploaded";
    EXPECT_EQ(w->location.dir_stack_top, 0);
    EXPECT_STREQ(w->location.work_dir, w->location.home_dir) << "the window stays in the folder it put into";

    // And back, through the recursive get.
    const std::string back = TestSupport::MakeTemporaryFolder("rput-back");
    {
        ScopedPreference<Utilities::Alias> folder(DownloadFolder,
                                                  Utilities::Alias(Utilities::FileRef(back, true)));
        CodedFFnameList names;
        CodedFFname item;
        std::snprintf(item.name, sizeof item.name, "tree");
        item.code = kCodedFolder;
        names.Append(item);
        ASSERT_EQ(Command(CMD_GET, w, server.Location(), &names), noErr);
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        EXPECT_TRUE(Same(tree, back + "/tree"));
    }

    // A mirror of the tree onto the server's copy, in a window in that folder: nothing to send.
    const UInt64 mirror = Formats(kRaw, kRaw) | kMirrorUploadFlag | kDeleteStraysUploadFlag;
    TransferWindow* m = Connected(In(server, "tree"), index++, server.AuthCode());
    ASSERT_EQ(Put(m, In(server, "tree"), {tree}, mirror), noErr);
    ASSERT_TRUE(RunUntilDone(m)) << quarn_state_name(m->quarn_state);
    ASSERT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
    EXPECT_EQ(Uploaded(m), 0u);

    // Two files changed and one gone: the two are sent and the server's copy of the third goes.
    const std::string changed[] = {tree + "/top file.txt", tree + "/Ordner 3 – ü/deeper/é 7"};
    for (const std::string& path : changed)
        TestSupport::WriteWholeFile(path, "changed " + path);
    ASSERT_EQ(::unlink((tree + "/Ordner 5 – ü/file 9.bin").c_str()), 0);
    for (const bool counting : {false, true}) {
        SCOPED_TRACE(counting ? "counting" : "not counting");
        ScopedPreference<bool> overall(DisplayOverallProgress, counting);
        TransferWindow* again = Connected(In(server, "tree"), index++, server.AuthCode());
        ASSERT_EQ(Put(again, In(server, "tree"), {tree}, mirror), noErr);
        ASSERT_TRUE(RunUntilDone(again)) << quarn_state_name(again->quarn_state);
        ASSERT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        // The second run finds everything up to date.
        EXPECT_EQ(Uploaded(again), counting ? 0u : 2u);
        EXPECT_TRUE(Same(tree, served + "/tree"));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, SessionRecursivePutTo,
                         ::testing::Values(ServerCase{"Vsftpd", Kind::Vsftpd},
                                           ServerCase{"SFTP", Kind::SFTP}),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return info.param.name; });

// A plain walk over SFTP (no counting pass) opens each next file of a folder it made with the last
// file's close; every file still arrives whole with its date. A second put of the tree onto its
// copy, whose folders it did not make, sends nothing ahead and replaces every file.
TEST_F(SessionRecursivePut, AnSFTPWalkOpensTheNextFileOfAFolderItMadeWithTheLastClose) {
    const std::string root = TestSupport::MakeTemporaryFolder("rput-root");
    const Server server(Kind::SFTP, root, true, SSHServer::Options(), kWritable);
    if (!Runs(server, Kind::SFTP))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const std::string served = ServedFolder(server, root);
    const std::string local = TestSupport::MakeTemporaryFolder("rput-local");
    // Small enough for the transcript window to keep all of a put's lines.
    const std::string tree = local + "/tree";
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/folder/deeper").c_str(), 0755), 0);
    TestSupport::WriteWholeFile(tree + "/top file.txt", "top");
    constexpr int kFiles = 12;
    for (int i = 0; i < kFiles; ++i) {
        TestSupport::WriteWholeFile(tree + "/folder/file " + std::to_string(i),
                                    TestSupport::RandomBytes(size_t(i * 397), unsigned(i)));
        TestSupport::WriteWholeFile(tree + "/folder/deeper/é " + std::to_string(i),
                                    TestSupport::RandomBytes(size_t(i * 211), unsigned(i)));
    }
    ASSERT_EQ(
        std::system(("find '" + tree + "' -exec touch -h -d @" + std::to_string(kOldDate) + " {} +").c_str()),
        0);
    ScopedPreference<bool> overall(DisplayOverallProgress, false);
    const auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        if (pass == 1)
            TestSupport::WriteWholeFile(tree + "/top file.txt", "changed");
        TransferWindow* w = Connected(server.Location(), 5 + pass, server.AuthCode());
        const std::string transcript = SmallTranscriptOf([&] {
            ASSERT_EQ(Put(w, server.Location(), {tree}, Formats(kRaw, kRaw)), noErr);
            ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        });
        ASSERT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode() << transcript;
        EXPECT_EQ(Uploaded(w), size_t(2 * kFiles + 1));
        EXPECT_TRUE(Same(tree, served + "/tree"));
        const auto dates = [&](const std::string& folder) {
            const std::string list = local + "/dates";
            EXPECT_EQ(std::system(("cd '" + folder +
                                   "' && find . -type f -exec stat -c '%n %Y' {} + | sort > '" + list + "'")
                                      .c_str()),
                      0);
            return TestSupport::ReadWholeFile(list);
        };
        EXPECT_EQ(dates(served + "/tree"), dates(tree)) << "every file keeps its local date";
        const size_t ahead = count(transcript, "SSH2_FXF_CREAT SSH2_FXF_EXCL");
        if (pass == 0) {
            // All but the first file of each run of files of a folder: the subfolder cuts the
            // folder's files into two runs at most.
            EXPECT_GE(ahead, size_t(2 * kFiles - 3));
            EXPECT_EQ(count(transcript, "SSH2_FXP_REMOVE"), 0u);
        } else {
            EXPECT_EQ(ahead, 0u) << "no folder was made";
        }
    }
}

// The names of the window's uploaded items, in the order recorded.
std::vector<std::string> UploadedNames(TransferWindow* w) {
    std::vector<std::string> names;
    if (w->mAnnex)
        for (const boost::shared_ptr<void>& item : w->mAnnex->mUploadedItems)
            names.push_back(boost::static_pointer_cast<ItemAccessSpec>(item)->GetLocation()->GetName());
    return names;
}

// The names of the files the transcript shows opened for writing, in the order opened (the last
// OPEN of each name counts once).
std::vector<std::string> OpenedNames(const std::string& transcript) {
    std::vector<std::string> names;
    for (size_t at = transcript.find("SSH2_FXP_OPEN "); at != std::string::npos;
         at = transcript.find("SSH2_FXP_OPEN ", at + 1)) {
        const size_t from = transcript.find(", ", at);
        const size_t to = transcript.find(" [", from);
        if (from == std::string::npos || to == std::string::npos)
            break;
        const std::string path = transcript.substr(from + 2, to - from - 2);
        const std::string name = path.substr(path.rfind('/') + 1);
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

// Each file below folder with its modification time, one a line, sorted.
std::string Dates(const std::string& folder) {
    int status = 0;
    return TestSupport::RunProgram(
        {"sh", "-c", "cd \"$0\" && find . -type f -exec stat -c '%n %Y' {} + | sort", folder}, "", &status);
}

// A local tree of small files (and one too big to hand over whole among them) in two folders.
std::string SmallFilesTree(const std::string& local, int files) {
    const std::string tree = local + "/tree";
    EXPECT_EQ(std::system(("mkdir -p '" + tree + "/sub'").c_str()), 0);
    for (int i = 0; i < files; ++i) {
        TestSupport::WriteWholeFile(tree + "/file " + std::to_string(i),
                                    TestSupport::RandomBytes(size_t(i * 131 % 5000), unsigned(i)));
        TestSupport::WriteWholeFile(tree + "/sub/part " + std::to_string(i),
                                    TestSupport::RandomBytes(size_t(i * 71 % 3000), unsigned(i + 1000)));
    }
    TestSupport::WriteWholeFile(tree + "/sub/big", TestSupport::RandomBytes(300000, 77));
    EXPECT_EQ(
        std::system(("find '" + tree + "' -exec touch -h -d @" + std::to_string(kOldDate) + " {} +").c_str()),
        0);
    return tree;
}

// A plain put over SFTP (no counting pass) of a tree of small files, into the folder a server of
// its own serves, in a connected window.
class SessionSFTPSmallFilesPut : public SessionRecursivePut {
protected:
    // False (the reason in mSkip) where sshd is missing. taken: a folder made on the server first
    // where the put's tree goes, under that name.
    // index: the window's.
    bool SetUpPut(int files, const SSHServer::Options& options = SSHServer::Options(),
                  const std::string& taken = std::string(), int index = 5) {
        const std::string root = TestSupport::MakeTemporaryFolder("rput-root");
        mServer = std::make_unique<Server>(Kind::SFTP, root, true, options, kWritable);
        if (!Runs(*mServer, Kind::SFTP)) {
            mSkip = mServer->Skip();
            return false;
        }
        EXPECT_NE(mServer->Port(), 0) << mServer->Problem();
        mServed = ServedFolder(*mServer, root) + "/tree";
        mTree = SmallFilesTree(TestSupport::MakeTemporaryFolder("rput-local"), files);
        if (!taken.empty()) {
            EXPECT_EQ(std::system(("mkdir -p '" + mServed + "/" + taken + "'").c_str()), 0);
        }
        w = Connected(mServer->Location(), index, mServer->AuthCode());
        EXPECT_EQ(Put(w, mServer->Location(), {mTree}, Formats(kRaw, kRaw)), noErr);
        return true;
    }
    // Whether the file name is the same on the server as in the local tree.
    bool Whole(const std::string& name) const {
        return TestSupport::ReadWholeFile(mServed + "/" + name) ==
               TestSupport::ReadWholeFile(mTree + "/" + name);
    }

    ScopedPreference<bool> mOverall{DisplayOverallProgress, false};
    std::unique_ptr<Server> mServer;
    std::string mSkip, mServed, mTree;
    TransferWindow* w = nullptr;
};

// A plain walk over SFTP hands its small files over whole, several in flight: every file arrives
// whole with its date, and each file's end is recorded in the order the walk opened the files, the
// big one's in its place.
TEST_F(SessionSFTPSmallFilesPut, AnSFTPWalkWithSeveralFilesInFlightEndsEachFileInWalkOrder) {
    // Without the counting pass and with it (the overall progress shown).
    int index = 5;
    for (const bool overall : {false, true}) {
        SCOPED_TRACE(overall ? "with the counting pass" : "without the counting pass");
        ScopedPreference<bool> counting(DisplayOverallProgress, overall);
        FTPTest::EmptyTranscript();
        const size_t before = FTPTest::TranscriptText().size();
        if (!SetUpPut(60, SSHServer::Options(), std::string(), index++))
            GTEST_SKIP() << mSkip;
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        const std::string transcript = FTPTest::TranscriptText().substr(before);
        ASSERT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        EXPECT_TRUE(Same(mTree, mServed));
        EXPECT_EQ(Dates(mServed), Dates(mTree)) << "every file keeps its local date";
        const std::vector<std::string> uploaded = UploadedNames(w);
        EXPECT_EQ(uploaded.size(), size_t(2 * 60 + 1));
        EXPECT_EQ(uploaded, OpenedNames(transcript));
        // Several files were in flight: somewhere in the walk two files' OPENs went with no CLOSE
        // between them, so the first was still open when the second was opened. (Which files
        // overlap depends on how fast the server answers; over the walk's files some do.)
        size_t most = 0, run = 0;
        std::istringstream lines(transcript);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("SSH2_FXP_OPEN ", 0) == 0)
                most = std::max(most, ++run);
            else if (line.rfind("SSH2_FXP_CLOSE ", 0) == 0)
                run = 0;
        }
        EXPECT_GT(most, 1u) << transcript.substr(0, 4000);
    }
}

// Among the files in flight, one whose name a folder on the server holds: the walk ends with that
// file's error alone; every file that is on the server is whole, each recorded as uploaded.
TEST_F(SessionSFTPSmallFilesPut, AnSFTPFileRefusedAmongFilesInFlightEndsTheWalkWithItsErrorAlone) {
    if (!SetUpPut(40, SSHServer::Options(), "file 20"))
        GTEST_SKIP() << mSkip;
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    ASSERT_EQ(mInterface->errors.size(), 1u);
    EXPECT_EQ(mInterface->errors[0], DomainError(2, 24006)) << "a folder holds the name";
    const std::vector<std::string> uploaded = UploadedNames(w);
    EXPECT_GT(uploaded.size(), 0u);
    EXPECT_EQ(std::count(uploaded.begin(), uploaded.end(), "file 20"), 0);
    size_t whole = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "file " + std::to_string(i);
        struct stat status = {};
        if (i == 20 || ::stat((mServed + "/" + name).c_str(), &status) != 0)
            continue;
        EXPECT_TRUE(Whole(name)) << name;
        EXPECT_NE(std::find(uploaded.begin(), uploaded.end(), name), uploaded.end()) << name;
        ++whole;
    }
    EXPECT_EQ(uploaded.size(), whole);
    struct stat folder = {};
    ASSERT_EQ(::stat((mServed + "/file 20").c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
}

// The connection lost (ssh killed) with several files in flight, in the middle of a folder and
// once the walk has gone into another folder than theirs: the session's retry connects again and sends every
// file whose end was not told yet, one at a time, each into its own folder, before the walk goes on with no
// file handed over; every file arrives whole with its date, and each is recorded once.
TEST_F(SessionSFTPSmallFilesPut, AnSFTPWalkWhoseConnectionIsLostWithFilesInFlightGoesOnWithNothingLost) {
    ScopedPreference<int> retryDelay(RetryDelay, 0);
    // When the cut comes, by the files in flight and the folder the walk is in.
    const struct {
        const char* when;
        std::function<bool(const std::deque<HandedOverUpload>&, const std::string&)> cut;
    } cases[] = {
        {"in the middle of a folder", [](const std::deque<HandedOverUpload>& inFlight,
                                         const std::string&) { return inFlight.size() >= 4; }},
        {"in another folder than files in flight",
         [](const std::deque<HandedOverUpload>& inFlight, const std::string& folder) {
             return !inFlight.empty() && inFlight.front().folder != folder;
         }},
    };
    int index = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        if (!SetUpPut(150, SSHServer::Options(), std::string(), index++))
            GTEST_SKIP() << mSkip;
        ASSERT_TRUE(RunUntil([&] { return c.cut(w->progress.handed_over, w->location.work_dir); }, 100s))
            << quarn_state_name(w->quarn_state);
        const int ssh = w->connection.gftp->ftp_child_pid();
        ASSERT_GT(ssh, 0);
        ASSERT_EQ(kill(ssh, SIGKILL), 0);
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        ASSERT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        // The retry's new connection (ssh of its own) sent them.
        ASSERT_TRUE(w->connection.gftp);
        EXPECT_NE(w->connection.gftp->ftp_child_pid(), ssh);
        EXPECT_TRUE(Same(mTree, mServed));
        EXPECT_EQ(Dates(mServed), Dates(mTree)) << "every file keeps its local date";
        const std::vector<std::string> uploaded = UploadedNames(w);
        EXPECT_EQ(uploaded.size(), size_t(2 * 150 + 1));
        EXPECT_EQ(std::set<std::string>(uploaded.begin(), uploaded.end()).size(), uploaded.size())
            << "each file recorded once";
    }
}

// Stopped with several files in flight: the window ends its command, each file the walk recorded is
// whole on the server, and none is left but whole ones and files whose opening had no reply yet
// (empty); the server's process ends with the connection, holding nothing.
TEST_F(SessionSFTPSmallFilesPut, AnSFTPWalkStoppedWithFilesInFlightLeavesOnlyWholeFiles) {
    SSHServer::Options counted;
    counted.sftpServerProcess = true;
    if (!SetUpPut(400, counted))
        GTEST_SKIP() << mSkip;
    ASSERT_TRUE(RunUntil([this] { return UploadedNames(w).size() >= 30; }, 100s))
        << quarn_state_name(w->quarn_state);
    stop_current_operation(w);
    ASSERT_TRUE(RunUntil([this] {
        return !w->command.request.cmd && (w->quarn_state == IDLE || w->quarn_state == IDLE_DISC);
    })) << quarn_state_name(w->quarn_state);
    const std::vector<std::string> uploaded = UploadedNames(w);
    EXPECT_LT(uploaded.size(), size_t(2 * 400 + 1)) << "stopped before the end";
    for (const std::string& name : uploaded)
        EXPECT_TRUE(Whole(name)) << name;
    for (const std::string& name : TestSupport::FolderEntries(mServed)) {
        if (name != "sub") {
            EXPECT_TRUE(TestSupport::ReadWholeFile(mServed + "/" + name).empty() || Whole(name)) << name;
        }
    }
    // Its process holds no file, or has ended (-1), once it has taken what was sent before the end
    // (the files' closes, or the connection's end).
    EXPECT_TRUE(RunUntil([this] { return mServer->SSH()->OpenFiles() <= 0; }, 30s))
        << mServer->SSH()->OpenFiles() << " files open";
}

// A plain put over SFTP into a server folder that fills up: each file of the walk ends either
// reported done and whole on the server, or named as failed in the transcript, never left on the
// server unnamed; the server's refusal ends the walk with its words, and the connection stays.
class SessionSFTPFullPut : public SessionRecursivePut {
protected:
    // The bundle made for SFTP carries the program's error texts.
    static void CarryErrorTexts() {
        TestSupport::WriteWholeFile(Platform::Bundle::Main()->ResourcesPath() +
                                        "/en.lproj/ErrorMessages.strings",
                                    TestSupport::ReadWholeFile(std::string(QUARN_SOURCE_DIR) +
                                                               "/resources/en.lproj/ErrorMessages.strings"));
    }
    // The put of the local tree into the connected window's folder, run to its end: the
    // transcript's lines it wrote, gathered as they come (the window keeps only its last part),
    // and in mSSH each ssh that served the window meanwhile. cut: asked as the walk goes on, until
    // it has done what it does (true).
    std::string PutToTheEnd(const RemoteItemSpecPtr& location, const std::string& tree,
                            std::function<bool()> cut = nullptr) {
        // The window's status pane, which writes each file's end to the transcript (the window
        // lets it go at the test's end).
        if (!w->progress.status_ui)
            w->progress.status_ui =
                new TransferStatusUI(w->quarn_state, std::make_shared<HeadlessStatusTextField>(),
                                     std::make_shared<HeadlessStatusTextField>(),
                                     std::make_shared<HeadlessStatusProgressBar>(), SInt32(w->serial));
        FTPTest::EmptyTranscript();
        std::string transcript;
        EXPECT_EQ(Put(w, location, {tree}, Formats(kRaw, kRaw)), noErr);
        EXPECT_TRUE(RunUntil(
            [&] {
                transcript += FTPTest::TranscriptText();
                FTPTest::EmptyTranscript();
                if (w->connection.gftp && w->connection.gftp->ftp_child_pid() > 0)
                    mSSH.insert(w->connection.gftp->ftp_child_pid());
                if (cut && cut())
                    cut = nullptr;
                return Resting(w);
            },
            300s))
            << quarn_state_name(w->quarn_state);
        return transcript;
    }
    // The names of the files the transcript tells as not uploaded.
    static std::set<std::string> FailedNames(const std::string& transcript) {
        std::set<std::string> names;
        const std::string failed = "Unsuccessful upload of ";
        for (size_t at = transcript.find(failed); at != std::string::npos;
             at = transcript.find(failed, at + 1)) {
            // "Unsuccessful upload of NAME as FORMAT (...": the name ends before the format.
            const size_t from = at + failed.size();
            std::string name = transcript.substr(from, transcript.find(" (", from) - from);
            names.insert(name.substr(0, name.rfind(" as ")));
        }
        return names;
    }
    // Every file the server holds is one reported done or one named as failed, every file
    // reported done is whole there, and none is both.
    // sentAgain: files lost with their connection were to go again.
    void ExpectEachFileDoneOrNamed(const std::string& served, const std::string& tree,
                                   const std::string& transcript, bool sentAgain = false) {
        const std::set<std::string> failed = FailedNames(transcript);
        const std::vector<std::string> done = UploadedNames(w);
        for (const std::string& name : done) {
            EXPECT_EQ(failed.count(name), 0u) << name << " reported done and failed";
            EXPECT_TRUE(TestSupport::ReadWholeFile(served + "/" + name) ==
                        TestSupport::ReadWholeFile(tree + "/" + name))
                << name << " reported done is not whole on the server";
        }
        for (const std::string& name : TestSupport::FolderEntries(served)) {
            struct stat status = {};
            if (::stat((served + "/" + name).c_str(), &status) == 0 && S_ISDIR(status.st_mode))
                continue;
            EXPECT_TRUE(failed.count(name) || std::count(done.begin(), done.end(), name) == 1)
                << name << " (" << TestSupport::ReadWholeFile(served + "/" + name).size()
                << " bytes) is on the server, neither reported done nor named as failed";
        }
        if (!sentAgain) {
            EXPECT_EQ(transcript.find("lost with its connection"), std::string::npos);
        }
    }

    // The scripted SFTP server (scripts/fixtures/sftp-scripted.py) as the ssh of every SFTP
    // connection, which copies each file it has closed into the folder copies; the location of its
    // start folder.
    // scenario and environment: the script's, and more of its settings ("NAME=value ").
    RemoteItemSpecPtr UseScriptedServer(const std::string& copies, const std::string& scenario = "plain",
                                        const std::string& environment = std::string()) {
        const std::string program = TestSupport::MakeTemporaryFolder("scripted-ssh") + "/ssh";
        TestSupport::WriteWholeFile(
            program, "#!/bin/sh\n" + environment + "SFTP_SCRIPTED_COPIES='" + copies + "' exec python3 '" +
                         QUARN_SOURCE_DIR + "/scripts/fixtures/sftp-scripted.py' " + scenario + " \"$@\"\n");
        chmod(program.c_str(), 0755);
        UseSSHProgram(program);
        CarryErrorTexts();
        return boost::make_shared<RemoteItemSpec>(IProtocol::SFTP, "127.0.0.1", 22, "tester",
                                                  boost::optional<std::string>(), "",
                                                  SecurityOptionsOptionalPtr());
    }
    // The error alert's text and explanation.
    std::pair<std::string, std::string> Alert() const {
        EXPECT_EQ(mInterface->calls.back().kind, "error");
        return {mInterface->calls.back().text, mInterface->calls.back().explanation};
    }

    ScopedPreference<bool> mOverall{DisplayOverallProgress, false};
    TransferWindow* w = nullptr;
    std::set<int> mSSH;
};

// The sizes at the edges of a WRITE's piece (32768), of the biggest file handed over whole (65536)
// and of the file system's pages, a file of more than a megabyte, and random ones in between: the
// first count of them, in files named after their sizes in the folder tree.
std::string EdgeSizesTree(const std::string& local, const std::string& tree, int files, size_t count) {
    const std::string folder = local + "/" + tree;
    EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const size_t edges[] = {0,     1,     2,     100,   4095,  4096,  4097,
                            32767, 32768, 32769, 65535, 65536, 65537, 1048577};
    for (int i = 0; i < files; ++i) {
        const size_t cycle = size_t(i) % count;
        const size_t size = cycle < std::size(edges) ? edges[cycle] : size_t(i) * 7919 % 150000;
        char name[64];
        std::snprintf(name, sizeof name, "f%03d_%zu.bin", i, size);
        TestSupport::WriteWholeFile(folder + "/" + name, TestSupport::RandomBytes(size, unsigned(i + 500)));
    }
    return folder;
}

// About 200 files into a folder of a file system of 2 MB of the server's own (sftp-server there
// fails a WRITE for the full disk with status 4, as for a quota), several files in flight; then a
// walk of small files, all of them handed over, onto the disk that is full.
TEST_F(SessionSFTPFullPut, AnSFTPWalkOntoAFullDiskEndsEachFileDoneAndWholeOrNamedAsFailed) {
    SSHServer::Options small;
    small.fileSystemKiB = 2048;
    small.sftpServerProcess = true;
    const Server server(Kind::SFTP, TestSupport::MakeTemporaryFolder("full-root"), true, small, kWritable);
    if (!Runs(server, Kind::SFTP))
        GTEST_SKIP() << server.Skip();
    UseSSHOf(server);
    CarryErrorTexts();
    const std::string local = TestSupport::MakeTemporaryFolder("full-local");
    const struct {
        const char* walk;
        std::string tree;
    } walks[] = {
        {"a walk that fills the disk", EdgeSizesTree(local, "tree", 200, 20)},
        {"a walk of small files onto the full disk", EdgeSizesTree(local, "more", 60, 11)},
    };
    w = Connected(server.Location(), 5, server.AuthCode());
    for (const auto& walk : walks) {
        SCOPED_TRACE(walk.walk);
        mInterface->errors.clear();
        mSSH.clear();
        const std::string transcript = PutToTheEnd(server.Location(), walk.tree);
        const std::string name = walk.tree.substr(walk.tree.rfind('/') + 1);
        ExpectEachFileDoneOrNamed(server.SSH()->Files() + "/" + name, walk.tree, transcript);
        EXPECT_FALSE(FailedNames(transcript).empty()) << "the disk did not fill";
        // The walk ended with the server's refusal, told in words, on the connection it began on.
        ASSERT_EQ(mInterface->errors.size(), 1u);
        EXPECT_EQ(mInterface->errors[0], SFTP_FAILURE_ERR);
        ASSERT_EQ(mInterface->calls.back().kind, "error");
        const std::string& alert = mInterface->calls.back().text;
        EXPECT_NE(alert.find("the server failed the request"), std::string::npos) << alert;
        EXPECT_NE(mInterface->calls.back().explanation.find("SFTP status 4"), std::string::npos)
            << mInterface->calls.back().explanation;
        // It names a file that failed.
        const size_t quote = alert.find('"');
        EXPECT_EQ(
            FailedNames(transcript).count(alert.substr(quote + 1, alert.find('"', quote + 1) - quote - 1)),
            1u)
            << alert;
        EXPECT_EQ(mSSH.size(), 1u) << "the walk connected again";
    }
}

// A server that answers status 4 with its message to the WRITE of one file ("full") among files in
// flight: that file fails by name, with the server's words; the files ahead of it end as before,
// each whole on the same connection, and every file on the server is one reported done or named.
TEST_F(SessionSFTPFullPut, AnSFTPWriteRefusedAmongFilesInFlightFailsThatFileByNameWithTheServersWords) {
    const std::string copies = TestSupport::MakeTemporaryFolder("scripted-files");
    const RemoteItemSpecPtr location = UseScriptedServer(copies);
    // The scripted server takes any name without "absent" for a file it holds.
    const std::string tree = TestSupport::MakeTemporaryFolder("scripted-local") + "/absent tree";
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    for (int i = 0; i < 30; ++i)
        TestSupport::WriteWholeFile(tree + "/file" + std::to_string(i) + (i == 15 ? "-full.bin" : ".bin"),
                                    TestSupport::RandomBytes(size_t(i) * 997 % 40000, unsigned(i + 900)));
    w = Connected(location, 5, SInt32(LegacyAuthMethod::SSH));
    const std::string transcript = PutToTheEnd(location, tree);
    ExpectEachFileDoneOrNamed(copies + "/absent tree", tree, transcript);
    EXPECT_EQ(FailedNames(transcript), std::set<std::string>{"file15-full.bin"});
    ASSERT_EQ(mInterface->errors.size(), 1u);
    EXPECT_EQ(mInterface->errors[0], SFTP_FAILURE_ERR);
    const auto [text, explanation] = Alert();
    EXPECT_NE(text.find("\"file15-full.bin\" because the server failed the request"), std::string::npos)
        << text;
    EXPECT_NE(explanation.find("SFTP status 4"), std::string::npos) << explanation;
    EXPECT_NE(explanation.find("Server responded: \"No space left on device\""), std::string::npos)
        << explanation;
    EXPECT_EQ(mSSH.size(), 1u) << "the walk connected again";
    // Every file opened before the refused one is done: those in flight with it went on.
    const std::vector<std::string> opened = OpenedNames(transcript);
    const auto refused = std::find(opened.begin(), opened.end(), "file15-full.bin");
    ASSERT_NE(refused, opened.end()) << transcript;
    EXPECT_GT(refused - opened.begin(), 1) << "no file was in flight with it";
    const std::vector<std::string> done = UploadedNames(w);
    for (auto name = opened.begin(); name != refused; ++name)
        EXPECT_EQ(std::count(done.begin(), done.end(), *name), 1) << *name;
}

// A walk of files too big to hand over onto a server that fills up with the second one's last WRITE,
// which went with its closing and the OPEN of the walk's next file: that file, opened for nothing,
// is removed before the walk's failure ends the connection, although the server answers its CLOSE
// slowly; the files on the server are the one done and the one named as failed.
TEST_F(SessionSFTPFullPut, AnSFTPWalkThatFailsRemovesTheNextFileItOpenedBeforeTheConnectionEnds) {
    const std::string copies = TestSupport::MakeTemporaryFolder("quota-files");
    constexpr size_t kSize = 70000;
    const RemoteItemSpecPtr location =
        UseScriptedServer(copies, "quota", "SFTP_SCRIPTED_QUOTA=" + std::to_string(2 * kSize - 1) + " ");
    const std::string tree = TestSupport::MakeTemporaryFolder("quota-local") + "/absent tree";
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    for (int i = 0; i < 3; ++i)
        TestSupport::WriteWholeFile(tree + "/file" + std::to_string(i) + ".bin",
                                    TestSupport::RandomBytes(kSize, unsigned(i + 700)));
    w = Connected(location, 5, SInt32(LegacyAuthMethod::SSH));
    const std::string transcript = PutToTheEnd(location, tree);
    ExpectEachFileDoneOrNamed(copies + "/absent tree", tree, transcript);
    EXPECT_EQ(UploadedNames(w).size(), 1u);
    EXPECT_EQ(FailedNames(transcript).size(), 1u);
    EXPECT_EQ(TestSupport::FolderEntries(copies + "/absent tree").size(), 2u);
    ASSERT_EQ(mInterface->errors.size(), 1u);
    EXPECT_EQ(mInterface->errors[0], SFTP_FAILURE_ERR);
    EXPECT_NE(transcript.find("SSH2_FXP_REMOVE"), std::string::npos) << "no file was opened ahead";
}

// The connection lost (ssh killed) with several files in flight, and no retry to send them again on
// another: the walk ends with the first one's error, and each of the others is named as not
// uploaded; every file on the server is one reported done or named.
TEST_F(SessionSFTPFullPut, AnSFTPWalkThatCannotSendItsLostFilesAgainNamesEachOfThem) {
    ScopedPreference<bool> noRetry(DisableAutoRetry, true);
    const Server server(Kind::SFTP, TestSupport::MakeTemporaryFolder("lost-root"), true, SSHServer::Options(),
                        kWritable);
    if (!Runs(server, Kind::SFTP))
        GTEST_SKIP() << server.Skip();
    UseSSHOf(server);
    const std::string tree = SmallFilesTree(TestSupport::MakeTemporaryFolder("lost-local"), 150);
    w = Connected(server.Location(), 5, server.AuthCode());
    std::set<std::string> inFlight;
    const std::string transcript = PutToTheEnd(server.Location(), tree, [&] {
        if (w->progress.handed_over.size() < 8)
            return false;
        for (const HandedOverUpload& upload : w->progress.handed_over)
            inFlight.insert(upload.name.name);
        EXPECT_EQ(kill(w->connection.gftp->ftp_child_pid(), SIGKILL), 0);
        return true;
    });
    ASSERT_GE(inFlight.size(), 8u);
    EXPECT_NE(transcript.find("lost with its connection"), std::string::npos);
    ExpectEachFileDoneOrNamed(server.SSH()->Root() + "/tree", tree, transcript, true);
    ASSERT_EQ(mInterface->errors.size(), 1u);
    // Each file in flight then is done (its replies were in) or named, the first lost one, the
    // walk's failure, too.
    const std::set<std::string> failed = FailedNames(transcript);
    const std::vector<std::string> done = UploadedNames(w);
    for (const std::string& name : inFlight)
        EXPECT_NE(failed.count(name), size_t(std::count(done.begin(), done.end(), name))) << name;
}

// Small puts to vsftpd, each showing one rule of the walk's end and of its folders.
TEST_F(SessionRecursivePut, TheWalksEndsAndFoldersMissingOnTheServer) {
    const std::string root = TestSupport::MakeTemporaryFolder("rput-small-root");
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(), kWritable);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const std::string local = TestSupport::MakeTemporaryFolder("rput-small-local");
    ASSERT_EQ(std::system(("mkdir -p '" + local + "/site/a/b' '" + root + "/up'").c_str()), 0);
    TestSupport::WriteWholeFile(local + "/site/index.html", "<p>index</p>");
    TestSupport::WriteWholeFile(local + "/site/a/b/deep.txt", "deep");
    TestSupport::WriteWholeFile(local + "/loose.txt", "loose");
    int index = 20;

    // A file and a folder in one command, the window going up to the parent folder at the end.
    {
        TransferWindow* w = Connected(In(server, "up"), index++, server.AuthCode());
        ASSERT_EQ(Put(w, In(server, "up"), {local + "/loose.txt", local + "/site"},
                      Formats(kRaw, kRaw) | kUpAfterUploadFlag),
                  noErr);
        ASSERT_TRUE(RunUntil([w] {
            return w->quarn_state == IDLE && !w->command.request.cmd && w->location.file_list_valid;
        })) << quarn_state_name(w->quarn_state);
        ASSERT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        EXPECT_TRUE(Same(local + "/site", root + "/up/site"));
        EXPECT_EQ(TestSupport::ReadWholeFile(root + "/up/loose.txt"), "loose");
        EXPECT_STREQ(w->location.work_dir, root.c_str()) << "the window ends in the parent folder";
    }

    // A mirror onto a folder that the server does not have yet: made with everything in it, no
    // date looked up; the application is asked to quit at the end unless a window needs the user.
    for (const bool userNeeded : {true, false}) {
        SCOPED_TRACE(userNeeded ? "a window needs the user" : "no window needs the user");
        mInterface->quitNeedsUser = userNeeded;
        mInterface->terminations = 0;
        const std::string folder = userNeeded ? "mirror one" : "mirror two";
        ASSERT_EQ(::mkdir((root + "/" + folder).c_str(), 0755), 0);
        TransferWindow* w = Connected(In(server, folder), index++, server.AuthCode());
        const std::string marker = "--- mirror onto " + folder + " ---";
        tprintf("%s\n", marker.c_str());
        ASSERT_EQ(Put(w, In(server, folder), {local + "/site"},
                      Formats(kRaw, kRaw) | kMirrorUploadFlag | kQuitAfterUploadFlag),
                  noErr);
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        ASSERT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        EXPECT_TRUE(Same(local + "/site", root + "/" + folder));
        const std::string transcript = FTPTest::TranscriptText();
        const std::string::size_type from = transcript.rfind(marker);
        const std::string run = transcript.substr(from == std::string::npos ? 0 : from);
        // The date look-up comes before the file's store; the look-up after it is the store's own.
        EXPECT_LT(run.find("MDTM index.html"), run.find("STOR index.html")) << run;
        EXPECT_GT(run.find("MDTM deep.txt"), run.find("STOR deep.txt"))
            << "a file in a folder the server lacked needs no date\n"
            << run;
        EXPECT_EQ(mInterface->terminations, userNeeded ? 0 : 1);
    }

    // A mirror that deletes strays: what the local folder lacks goes, folders with their
    // contents; a link stays and so does what it points at, and so does a file that is a local
    // file's name with ".bin" (its MacBinary form).
    {
        const std::string remote = root + "/strays";
        const std::string outside = TestSupport::MakeTemporaryFolder("rput-outside");
        TestSupport::WriteWholeFile(outside + "/target.txt", "not a stray");
        ASSERT_EQ(std::system(("mkdir -p '" + remote + "/old folder/inner' '" + remote + "/a'").c_str()), 0);
        TestSupport::WriteWholeFile(remote + "/extra.txt", "stray");
        TestSupport::WriteWholeFile(remote + "/old folder/inner/x", "stray");
        TestSupport::WriteWholeFile(remote + "/a/gone.txt", "stray");
        TestSupport::WriteWholeFile(remote + "/index.html.bin", "kept");
        ASSERT_EQ(::symlink((outside + "/target.txt").c_str(), (remote + "/link").c_str()), 0);
        TransferWindow* w = Connected(In(server, "strays"), index++, server.AuthCode());
        ASSERT_NO_FATAL_FAILURE(MirrorDeletingStrays(w, server, "strays", local + "/site"));
        ASSERT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        EXPECT_EQ(TestSupport::FolderEntries(remote),
                  (std::vector<std::string>{"a", "index.html", "index.html.bin", "link"}));
        EXPECT_EQ(TestSupport::FolderEntries(remote + "/a"), std::vector<std::string>{"b"});
        EXPECT_EQ(TestSupport::ReadWholeFile(outside + "/target.txt"), "not a stray");
    }
}

// A folder whose path the server gives is longer than a window holds: the walk gives it up in
// words, naming no folder by a cut path, and what it had sent before is whole. The server's path
// of the deepest folder is longer than a window holds below any test folder.
TEST_F(SessionRecursivePut, AFolderWhosePathIsTooLongForTheWindowEndsTheWalkInWords) {
    const std::string root = TestSupport::MakeTemporaryFolder("rput-long-root");
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(), kWritable);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const std::string local = TestSupport::MakeTemporaryFolder("rput-long-local");
    const std::string longName(125, 'l');
    std::string deep = local + "/site";
    for (char level = '1'; level <= '4'; ++level)
        deep += "/" + longName + level;
    ASSERT_EQ(std::system(("mkdir -p '" + deep + "'").c_str()), 0);
    TestSupport::WriteWholeFile(local + "/site/top.txt", "top");
    TestSupport::WriteWholeFile(deep + "/deep.txt", "deep");

    TransferWindow* w = Connected(server.Location(), 30, server.AuthCode());
    ASSERT_EQ(Put(w, server.Location(), {local + "/site"}, Formats(kRaw, kRaw)), noErr);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    // The walk's refusal, then the window's own: it cannot name the folder the server is left in.
    EXPECT_EQ(mInterface->errors, std::vector<DomainError>(2, kRemotePathTooLongError))
        << FTPTest::TranscriptText();
    EXPECT_EQ(w->quarn_state, IDLE_DISC) << quarn_state_name(w->quarn_state);
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/site/top.txt"), "top");
    EXPECT_NE(::access((root + "/site" + deep.substr(local.size() + 5) + "/deep.txt").c_str(), F_OK), 0);
    EXPECT_EQ(std::string(w->location.work_dir).find(longName), std::string::npos) << w->location.work_dir;
}

// Strays are told only against listings to trust: a server folder the server cannot read lists
// empty (vsftpd: 226 and no entries) and loses nothing, and an empty local folder (emptied by
// mistake, or a file system not mounted) makes no stray of what the server holds there; a stray
// beside them still goes.
TEST_F(SessionRecursivePut, AMirrorDeletesNothingOnAListingItCannotTrust) {
    const std::string root = TestSupport::MakeTemporaryFolder("rput-closed-root");
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(), WritableWithoutRootReads());
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const std::string local = TestSupport::MakeTemporaryFolder("rput-closed-local") + "/site";
    ASSERT_EQ(std::system(("mkdir -p '" + local + "/closed' '" + local + "/emptied' '" + root +
                           "/up/closed' '" + root + "/up/emptied'")
                              .c_str()),
              0);
    TestSupport::WriteWholeFile(local + "/closed/mine.txt", "mine");
    TestSupport::WriteWholeFile(local + "/index.html", "<p>index</p>");
    TestSupport::WriteWholeFile(root + "/up/closed/theirs.txt", "theirs");
    TestSupport::WriteWholeFile(root + "/up/emptied/keep.txt", "keep");
    ASSERT_EQ(::chmod((root + "/up/closed").c_str(), 0311), 0);
    int index = 30;
    for (const bool counting : {true, false}) {
        SCOPED_TRACE(counting ? "counting" : "not counting");
        ScopedPreference<bool> overall(DisplayOverallProgress, counting);
        TestSupport::WriteWholeFile(root + "/up/stray.txt", "stray");
        TransferWindow* w = Connected(In(server, "up"), index++, server.AuthCode());
        const std::string said = MirrorDeletingStrays(w, server, "up", local);
        ASSERT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        EXPECT_EQ(TestSupport::FolderEntries(root + "/up"),
                  (std::vector<std::string>{"closed", "emptied", "index.html"}));
        EXPECT_EQ(TestSupport::FolderEntries(root + "/up/closed"),
                  (std::vector<std::string>{"mine.txt", "theirs.txt"}));
        EXPECT_EQ(TestSupport::FolderEntries(root + "/up/emptied"), std::vector<std::string>{"keep.txt"});
        EXPECT_NE(said.find("up/emptied are kept: the user chose not to delete them"), std::string::npos)
            << said;
    }
}

// An empty local folder makes strays of everything its server folder holds: they go only when the
// user answers the run's one question with Delete, which names the server's folders; Don't Delete
// keeps them, and a run without questions keeps them and says so in the transcript and in its
// closing notice. A server folder closed to the user (0311, and 0000, which cannot even be entered
// and so ends the walk) loses nothing whatever the answer.
TEST_F(SessionRecursivePut, AnEmptyLocalFolderEmptiesItsServerFolderOnlyWhenTheUserSaysDelete) {
    const std::string root = TestSupport::MakeTemporaryFolder("rput-emptied-root");
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(), WritableWithoutRootReads());
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const std::string local = TestSupport::MakeTemporaryFolder("rput-emptied-local") + "/site";
    ASSERT_EQ(std::system(("mkdir -p '" + local + "/closed' '" + local + "/emptied'").c_str()), 0);
    TestSupport::WriteWholeFile(local + "/closed/mine.txt", "mine");
    TestSupport::WriteWholeFile(local + "/index.html", "<p>index</p>");
    int index = 40;
    for (const StrayQuestionCase& c : StrayQuestionCases()) {
        for (const bool counting : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (counting ? ", counting" : ", not counting"));
            ScopedPreference<bool> overall(DisplayOverallProgress, counting);
            const std::string folder = std::string("up ") + c.folder + (counting ? " counting" : " direct");
            const std::string remote = root + "/" + folder;
            ASSERT_EQ(std::system(("mkdir -p '" + remote + "/closed' '" + remote + "/emptied/sub'").c_str()),
                      0);
            TestSupport::WriteWholeFile(remote + "/closed/theirs.txt", "theirs");
            TestSupport::WriteWholeFile(remote + "/emptied/keep.txt", "keep");
            TestSupport::WriteWholeFile(remote + "/emptied/sub/deep.txt", "deep");
            TestSupport::WriteWholeFile(remote + "/stray.txt", "stray");
            ASSERT_EQ(::chmod((remote + "/closed").c_str(), 0311), 0);
            mInterface->calls.clear();
            mInterface->AnswerNext(c.answer);
            TransferWindow* w = Connected(In(server, folder), index++, server.AuthCode());
            const std::string said = MirrorDeletingStrays(w, server, folder, local, c.flags);
            ASSERT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
            EXPECT_EQ(TestSupport::FolderEntries(remote),
                      (std::vector<std::string>{"closed", "emptied", "index.html"}));
            EXPECT_EQ(TestSupport::FolderEntries(remote + "/closed"),
                      (std::vector<std::string>{"mine.txt", "theirs.txt"}));
            EXPECT_EQ(TestSupport::FolderEntries(remote + "/emptied"),
                      (c.deleted ? std::vector<std::string>{} : std::vector<std::string>{"keep.txt", "sub"}))
                << said;
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
            // The window is back in its own folder, listed.
            EXPECT_STREQ(w->location.work_dir, remote.c_str());
            ExpectOneStrayCall(*mInterface, c, remote + "/emptied", "closed");
        }
    }

    // A server folder that cannot even be entered ends the walk: nothing of it or beside it goes.
    const std::string sealed = root + "/up sealed";
    ASSERT_EQ(std::system(("mkdir -p '" + sealed + "/closed' '" + sealed + "/emptied'").c_str()), 0);
    TestSupport::WriteWholeFile(sealed + "/closed/theirs.txt", "theirs");
    TestSupport::WriteWholeFile(sealed + "/emptied/keep.txt", "keep");
    ASSERT_EQ(::chmod((sealed + "/closed").c_str(), 0000), 0);
    mInterface->calls.clear();
    mInterface->AnswerNext(std::string("Delete"));
    TransferWindow* w = Connected(In(server, "up sealed"), index++, server.AuthCode());
    ASSERT_NO_FATAL_FAILURE(MirrorDeletingStrays(w, server, "up sealed", local));
    EXPECT_EQ(TestSupport::FolderEntries(sealed + "/closed"), std::vector<std::string>{"theirs.txt"});
    EXPECT_EQ(TestSupport::FolderEntries(sealed + "/emptied"), std::vector<std::string>{"keep.txt"});
    const std::vector<std::string> kinds = mInterface->Kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "stray question"), 0);
}

} // namespace
