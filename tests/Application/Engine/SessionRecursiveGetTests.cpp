// Getting whole folders: a tree of a thousand files in nested folders downloads from the tests'
// own servers with and without the counting pass and arrives as the server has it, the overall
// progress ending at its total; a mirror takes what is newer on the server and sends local strays
// to the Trash; a scripted server's hostile listing names create nothing outside the destination
// and reach no other server, folders closed to the user are passed over, and a folder listed with
// an error loses no local item.
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/optional.hpp>
#include <gtest/gtest.h>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEnd.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Engine/ProtocolObject.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatus.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/Status/TransferStatusViews.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/ApplicationBundle.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Alias.h"
#include "Utilities/FileRef.h"
#include "Utilities/Preferences.h"
#include "Utilities/UserAction.h"
#include "tests/Application/Coders/UploaderTestSupport.h"
#include "tests/Application/Engine/HeadlessSessionInterface.h"
#include "tests/Application/Engine/ScriptedRetrieve.h"
#include "tests/Application/Engine/ScriptedTree.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/Engine/StrayQuestionCases.h"
#include "tests/Application/Engine/TestTrees.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Platform/TrashList.h"
#include "tests/Protocols/FTPTestSupport.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

class SessionRecursiveGet : public ServerSessionTestBase {
protected:
    const std::string mDownloads = TestSupport::MakeTemporaryFolder("rget-downloads");
    ScopedPreference<Utilities::Alias> mFolder{DownloadFolder,
                                               Utilities::Alias(Utilities::FileRef(mDownloads, true))};
    ScopedPreference<bool> mLinks{DownloadLinksInFolders, true};
};

// Each server in a test of its own: a thousand files twice take a while under the sanitizers. The
// case's server serves a folder of the test's, whose folder "tree" the tests get.
class SessionRecursiveGetFrom : public SessionRecursiveGet, public ::testing::WithParamInterface<ServerCase> {
protected:
    void SetUp() override {
        SessionRecursiveGet::SetUp();
        mServer = std::make_unique<Server>(GetParam().kind, mRoot);
        if (!Runs(*mServer, GetParam().kind))
            GTEST_SKIP() << mServer->Skip();
        ASSERT_NE(mServer->Port(), 0) << mServer->Problem();
        mServed = ServedFolder(*mServer, mRoot);
    }
    // A new window at index, listing the server's login folder.
    TransferWindow* ConnectedWindow(int index) {
        TransferWindow* w = NewWindow(index, mServer->AuthCode());
        EXPECT_EQ(Command(CMD_REFRESH, w, mServer->Location()), noErr);
        EXPECT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        return w;
    }
    // The body, with and without the counting pass (under its trace, the errors shown cleared), each
    // time given a new window (index first, then the next) listing the server's login folder and the
    // names of a get of the folder "tree".
    void BothWays(int first,
                  const std::function<void(bool counting, TransferWindow* w, CodedFFnameList& names)>& body) {
        int index = first;
        for (const bool counting : {true, false}) {
            SCOPED_TRACE(counting ? "counting" : "not counting");
            ScopedPreference<bool> overall(DisplayOverallProgress, counting);
            mInterface->errors.clear();
            TransferWindow* w = ConnectedWindow(index++);
            CodedFFnameList names = NamesOf("tree", kCodedFolder);
            body(counting, w, names);
        }
    }
    const std::string mRoot = TestSupport::MakeTemporaryFolder("rget-root");
    std::unique_ptr<Server> mServer;
    std::string mServed; // where the server's login folder is on this computer
};

TEST_P(SessionRecursiveGetFrom, ATreeArrivesAsTheServerHasItWithAndWithoutTheCountingPass) {
    const char* label = KindLabel(GetParam().kind);
    const Server& server = *mServer;
    const std::string& served = mServed;
    const SInt64 total = MakeTree(served + "/tree");
    BothWays(250, [&](bool counting, TransferWindow* w, CodedFFnameList& names) {
        // The status pane of the window, whose overall progress the counting pass gives.
        // The window holds it, and lets it go at the test's end should the test stop early.
        w->progress.status_ui =
            new TransferStatusUI(w->quarn_state, std::make_shared<HeadlessStatusTextField>(),
                                 std::make_shared<HeadlessStatusTextField>(),
                                 std::make_shared<HeadlessStatusProgressBar>(), SInt32(w->serial));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(Command(CMD_GET, w, server.Location(), &names), noErr);
        // The most the pane showed done: between the last file's end and the command's end it
        // shows the whole.
        double most = 0;
        ASSERT_TRUE(RunUntil(
            [&] {
                if (w->progress.status_ui)
                    most = std::max(most, w->progress.status_ui->GetStatus().GetFractionDone());
                return Resting(w);
            },
            100s))
            << quarn_state_name(w->quarn_state);
        std::printf("%s, %s: %d files, %lld bytes in %.1f s\n", label, counting ? "counting" : "not counting",
                    kFolders * kFilesPerFolder * 2 + 2, (long long)total,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        const std::string diff = "diff -r '" + served + "/tree' '" + mDownloads + "/tree' >&2";
        EXPECT_EQ(std::system(diff.c_str()), 0);
        if (counting) {
            EXPECT_EQ(most, 1.0);
        }
        EXPECT_EQ(w->location.dir_stack_top, 0);
        delete w->progress.status_ui;
        w->progress.status_ui = nullptr;
        ASSERT_EQ(std::system(("rm -rf '" + mDownloads + "/tree'").c_str()), 0);
    });
}

// The lines of the transcript that name a skipped item, from the text.
std::vector<std::string> SkipLines(const std::string& transcript) {
    std::vector<std::string> lines;
    std::istringstream in(transcript);
    for (std::string line; std::getline(in, line);)
        if (line.find(", skipping download of ") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// A file whose name this computer cannot hold (a server's Latin-1 name on a UTF-8 connection: 100
// bytes on the server, each shown as U+FFFD, 304 bytes here) is named in the transcript and passed
// over, as is a folder of such a name with what it holds; the files after them arrive, with and
// without the counting pass, and the command ends without an error.
TEST_P(SessionRecursiveGetFrom, AnItemWhoseNameIsTooLongHereIsReportedAndTheRestArrives) {
    const std::string latin(100, '\xE9');
    std::string shown;
    for (size_t i = 0; i < latin.size(); ++i)
        shown += "\xEF\xBF\xBD";
    const std::string tree = mServed + "/tree/";
    ASSERT_EQ(std::system(("mkdir -p '" + tree + "sub' '" + tree + latin + " folder'").c_str()), 0);
    TestSupport::WriteWholeFile(tree + "a.txt", "first");
    TestSupport::WriteWholeFile(tree + latin + ".txt", "too long");
    TestSupport::WriteWholeFile(tree + latin + " folder/inner.txt", "inside");
    TestSupport::WriteWholeFile(tree + "sub/b.txt", "below");
    TestSupport::WriteWholeFile(tree + "z.txt", "last");
    BothWays(240, [&](bool, TransferWindow* w, CodedFFnameList& names) {
        FTPTest::EmptyTranscript();
        const std::string before = FTPTest::TranscriptText();
        ASSERT_EQ(Command(CMD_GET, w, mServer->Location(), &names), noErr);
        ASSERT_TRUE(RunUntil([&] { return Resting(w); }, 60s)) << quarn_state_name(w->quarn_state);
        const std::string after = FTPTest::TranscriptText();
        ASSERT_EQ(after.compare(0, before.size(), before), 0) << "the transcript was pruned";
        EXPECT_EQ(SkipLines(after.substr(before.size())),
                  (std::vector<std::string>{
                      "Name-too-long error, skipping download of folder: " + shown + " folder",
                      "Name-too-long error, skipping download of file: " + shown + ".txt"}))
            << after.substr(before.size());
        EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        EXPECT_EQ(TestSupport::FolderEntries(mDownloads), std::vector<std::string>{"tree"});
        EXPECT_EQ(TestSupport::FolderEntries(mDownloads + "/tree"),
                  (std::vector<std::string>{"a.txt", "sub", "z.txt"}));
        EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/tree/a.txt"), "first");
        EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/tree/sub/b.txt"), "below");
        EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/tree/z.txt"), "last");
        EXPECT_EQ(w->location.dir_stack_top, 0);
        ASSERT_EQ(std::system(("rm -rf '" + mDownloads + "/tree'").c_str()), 0);
    });
    // No later test's server on the same port is taken for this one.
    FTP::forget_servers_sent_one_at_a_time();
}

INSTANTIATE_TEST_SUITE_P(Servers, SessionRecursiveGetFrom,
                         ::testing::Values(ServerCase{"Vsftpd", Kind::Vsftpd},
                                           ServerCase{"Proftpd", Kind::Proftpd},
                                           ServerCase{"SFTP", Kind::SFTP}),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return info.param.name; });

// A tree of empty files among others arrives whole from Twisted's FTP server, which answers a
// passive data connection that it announced and never saw with a late 550, out of turn: each empty
// file is retrieved over the data connection asked for with its facts, so no reply comes late and
// none is out of step, however long after an empty file the tree goes on. From a server that loses
// the commands sent behind the first of a write, the first reply missing sends the server one
// command at a time, the retrieval is retried on a new connection, and the tree arrives whole.
TEST_F(SessionRecursiveGet, ATreeWithEmptyFilesArrivesWholeFromTwistedAndFromAServerThatDropsCommandsAhead) {
    ScopedPreference<int> delay(RetryDelay, 0);
    const std::string root = TestSupport::MakeTemporaryFolder("rget-twisted-root");
    const std::string tree = root + "/tree";
    ASSERT_EQ(std::system(("mkdir -p '" + tree + "/sub/deeper' '" + tree + "/empty folder'").c_str()), 0);
    int empty = 0;
    for (int index = 0; index < 36; ++index) {
        const std::string folder = index < 12 ? tree : index < 24 ? tree + "/sub" : tree + "/sub/deeper";
        const size_t size = index % 3 == 0 ? 0 : size_t(index * 211);
        empty += size == 0;
        TestSupport::WriteWholeFile(folder + "/file " + std::to_string(index) + ".dat",
                                    TestSupport::RandomBytes(size, unsigned(index + 1)));
    }
    ASSERT_EQ(empty, 12);
    int index = 252;
    ForEachServer({Kind::Twisted, Kind::TwistedDroppingAhead}, root, [&](Kind kind, const Server& server) {
        const bool drops = kind == Kind::TwistedDroppingAhead;
        mInterface->errors.clear();
        TransferWindow* w = NewWindow(index++, server.AuthCode());
        ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
        ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        CodedFFnameList names;
        CodedFFname item;
        std::snprintf(item.name, sizeof item.name, "tree");
        item.code = kCodedFolder;
        names.Append(item);
        const std::vector<std::string> lines = FTPTest::TranscriptLinesWritten([&] {
            ASSERT_EQ(Command(CMD_GET, w, server.Location(), &names), noErr);
            ASSERT_TRUE(RunUntil([&] { return Resting(w); }, 100s)) << quarn_state_name(w->quarn_state);
        });
        EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        EXPECT_EQ(std::system(("diff -r '" + tree + "' '" + mDownloads + "/tree' >&2").c_str()), 0);
        int retrieved = 0, missing = 0, fallbacks = 0;
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find("cannot answer"), std::string::npos) << line;
            retrieved += line.compare(0, 10, "RETR file ") == 0;
            missing +=
                line == "No reply to SIZE came, sent ahead of the reply before it: the connection is closed.";
            fallbacks +=
                line ==
                "Commands go to this server one at a time from now on, each after the reply before it.";
        }
        // Each file once; one command at a time, an empty file's SIZE tells it whole before any
        // data connection is asked for, and it takes no RETR.
        EXPECT_EQ(retrieved, drops ? 36 - empty : 36);
        EXPECT_EQ(missing, drops ? 1 : 0);
        EXPECT_EQ(fallbacks, drops ? 1 : 0);
        EXPECT_EQ(w->location.dir_stack_top, 0);
        ASSERT_EQ(std::system(("rm -rf '" + mDownloads + "/tree'").c_str()), 0);
    });
}

// A get whose names mix plain names with items named by URL in other folders fetches them all, with
// and without the counting pass, and its request hears of every file downloaded, in order.
TEST_F(SessionRecursiveGet, ItemsNamedByURLAmongPlainNamesAllArrive) {
    const std::string root = TestSupport::MakeTemporaryFolder("rget-url-root");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    ASSERT_EQ(std::system(("mkdir -p '" + root + "/first' '" + root + "/pub' '" + root + "/docs'").c_str()),
              0);
    TestSupport::WriteWholeFile(root + "/top.txt", "top");
    TestSupport::WriteWholeFile(root + "/first/inner.txt", "inner");
    TestSupport::WriteWholeFile(root + "/pub/a.txt", "a");
    TestSupport::WriteWholeFile(root + "/docs/b.txt", "b");
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port());
    int index = 84;
    for (const bool counting : {true, false}) {
        SCOPED_TRACE(counting ? "counting" : "not counting");
        ScopedPreference<bool> overall(DisplayOverallProgress, counting);
        TransferWindow* w = NewWindow(index++, server.AuthCode());
        CodedFFnameList names;
        for (const std::pair<const char*, SInt16>& named :
             {std::make_pair("top.txt", SInt16(kCodedFile)), std::make_pair("first", SInt16(kCodedFolder))}) {
            CodedFFname item;
            std::snprintf(item.name, sizeof item.name, "%s", named.first);
            item.code = named.second;
            names.Append(item);
        }
        for (const char* path : {"/pub/a.txt", "/docs/b.txt"}) {
            CodedFFname item;
            std::snprintf(item.name, sizeof item.name, "%s", (url + path).c_str());
            item.code = kCodedFile;
            names.Append(item);
        }
        bool answered = false;
        SuspendedAppleEvent request(true, [&](const SuspendedAppleEvent&) { answered = true; });
        ItemAccessSpecConstOptionalPtr item =
            boost::make_shared<ItemAccessSpec>(server.Location(), SessionOptions());
        TransferWindow* chosen = nullptr;
        ASSERT_EQ(do_command(CommandRequest(CMD_GET, w).WithItem(item).WithNames(&names).WithEvent(&request),
                             &chosen),
                  noErr);
        ASSERT_TRUE(RunUntil([&] { return answered && Resting(w); })) << quarn_state_name(w->quarn_state);
        EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        EXPECT_EQ(request.Result(), noErr);
        EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/top.txt"), "top");
        EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/first/inner.txt"), "inner");
        EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/a.txt"), "a");
        EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/b.txt"), "b");
        ASSERT_TRUE(request.DownloadedFiles());
        const std::string folder = "file://" + Utilities::FileRef(mDownloads, true).GetPath();
        EXPECT_EQ(*request.DownloadedFiles(),
                  (std::vector<std::string>{folder + "/top.txt", folder + "/first/inner.txt",
                                            folder + "/a.txt", folder + "/b.txt"}));
        EXPECT_EQ(w->location.dir_stack_top, 0);
        ASSERT_EQ(std::system(("rm -rf '" + mDownloads + "'/*").c_str()), 0);
    }
}

// A mirror that deletes strays brings the local tree up to date: files newer on the server
// arrive, newer local ones stay, folders missing locally are made, and what the server lacks goes
// to the Trash (the test's own), a link without what it points at.
class SessionMirrorGet : public SessionRecursiveGet {
protected:
    void SetUp() override {
        SessionRecursiveGet::SetUp();
        if (!HasTrashList())
            GTEST_SKIP()
                << "trash-list (Debian's trash-cli) is not installed: where strays land cannot be checked";
        char resolved[PATH_MAX];
        ASSERT_NE(::realpath(mDownloads.c_str(), resolved), nullptr);
        mLocal = resolved;
        const std::string data = mLocal + "/.data";
        ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
        mTrash = std::make_unique<ScopedEnvironment>(
            std::initializer_list<std::pair<const char*, const char*>>{{"XDG_DATA_HOME", data.c_str()}});
    }
    // The server's folder "tree" mirrored into the download folder, its strays deleted, to the end.
    void MirrorTree(TransferWindow* w, const Server& server, UInt64 flags = 0) {
        CodedFFnameList names;
        CodedFFname item;
        std::snprintf(item.name, sizeof item.name, "tree");
        item.code = kCodedFolder;
        names.Append(item);
        ASSERT_EQ(Command(CMD_GET, w, server.Location(), &names,
                          flags | kMirrorDownloadFlag | kDestructiveDownloadFlag),
                  noErr);
        ASSERT_TRUE(RunUntil([&] { return Resting(w); }, 60s)) << quarn_state_name(w->quarn_state);
    }
    static void WriteDated(const std::string& path, const std::string& text, time_t when) {
        TestSupport::WriteWholeFile(path, text);
        FTPTest::SetModificationTime(path, when);
    }
    std::string mLocal;
    std::unique_ptr<ScopedEnvironment> mTrash;
};

TEST_F(SessionMirrorGet, FilesNewerOnTheServerArriveAndLocalStraysGoToTheTrash) {
    // Dates with seconds, which listings leave out.
    constexpr time_t kOld = 946684800 + 3723;     // 2000-01-01 01:02:03
    constexpr time_t kMiddle = 1262304000 + 3723; // 2010-01-01 01:02:03
    constexpr time_t kNew = 1577836800 + 3723;    // 2020-01-01 01:02:03
    const std::string root = TestSupport::MakeTemporaryFolder("mirror-root");
    const std::string outside = TestSupport::MakeTemporaryFolder("mirror-outside") + "/target.txt";
    TestSupport::WriteWholeFile(outside, "not a stray");
    int index = 240;
    int round = 0;
    ForEachServer({Kind::Vsftpd, Kind::SFTP}, root, [&](Kind, const Server& server) {
        const std::string served = ServedFolder(server, root) + "/tree";
        ASSERT_EQ(std::system(("mkdir -p '" + served + "/sub' '" + served + "/new folder'").c_str()), 0);
        WriteDated(served + "/older here.txt", "server's older copy", kOld);
        WriteDated(served + "/newer there.txt", "server's newer copy", kNew);
        WriteDated(served + "/sub/inner.txt", "inner", kMiddle);
        WriteDated(served + "/new folder/deep.txt", "deep", kMiddle);
        for (const bool counting : {true, false}) {
            SCOPED_TRACE(counting ? "counting" : "not counting");
            ScopedPreference<bool> overall(DisplayOverallProgress, counting);
            // The local tree of this round.
            const std::string local = mLocal + "/round " + std::to_string(++round);
            const std::string tree = local + "/tree";
            ASSERT_EQ(std::system(("mkdir -p '" + tree + "/sub' '" + tree + "/stray folder'").c_str()), 0);
            WriteDated(tree + "/older here.txt", "local newer copy", kNew);
            WriteDated(tree + "/newer there.txt", "local older copy", kOld);
            for (const char* stray : {"stray.txt", "stray folder/in it.txt", "sub/stray inside.txt"})
                WriteDated(tree + "/" + stray, "stray", kMiddle);
            ASSERT_EQ(::symlink(outside.c_str(), (tree + "/stray link").c_str()), 0);
            ScopedPreference<Utilities::Alias> folder(DownloadFolder,
                                                      Utilities::Alias(Utilities::FileRef(local, true)));

            TransferWindow* w = NewWindow(index++, server.AuthCode());
            MirrorTree(w, server);
            EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
            EXPECT_EQ(TestSupport::FolderEntries(tree),
                      (std::vector<std::string>{"new folder", "newer there.txt", "older here.txt", "sub"}));
            EXPECT_EQ(TestSupport::ReadWholeFile(tree + "/older here.txt"), "local newer copy");
            EXPECT_EQ(TestSupport::ReadWholeFile(tree + "/newer there.txt"), "server's newer copy");
            EXPECT_EQ(TestSupport::FolderEntries(tree + "/sub"), std::vector<std::string>{"inner.txt"});
            EXPECT_EQ(TestSupport::ReadWholeFile(tree + "/new folder/deep.txt"), "deep");
            EXPECT_EQ(TrashedBelow(tree), (std::vector<std::string>{"stray folder", "stray link", "stray.txt",
                                                                    "sub/stray inside.txt"}));
            EXPECT_EQ(TestSupport::ReadWholeFile(outside), "not a stray");
            // What arrived has the server's dates to the second: the same mirror again takes
            // nothing.
            const std::string said = TranscriptOf([&] { MirrorTree(w, server); });
            size_t kept = 0;
            for (size_t at = said.find(", will not download"); at != std::string::npos;
                 at = said.find(", will not download", at + 1))
                ++kept;
            EXPECT_EQ(kept, 4u) << said;
        }
    });
}

// vsftpd answers the listing of a folder the user may not read (mode 0311, or 0000 where it cannot
// even be entered) with 226 and no entries, as for an empty one: a destructive mirror takes none of
// the local counterpart's items for strays there.
TEST_F(SessionMirrorGet, AFolderTheServerCannotReadLosesNoLocalItem) {
    const std::string root = TestSupport::MakeTemporaryFolder("mirror-closed");
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(), {"without_root_reads=YES"});
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const std::string served = ServedFolder(server, root) + "/tree";
    ASSERT_EQ(std::system(("mkdir -p '" + served + "/closed' '" + served + "/sealed'").c_str()), 0);
    TestSupport::WriteWholeFile(served + "/closed/on the server.txt", "unseen");
    ASSERT_EQ(::chmod((served + "/closed").c_str(), 0311), 0);
    ASSERT_EQ(::chmod((served + "/sealed").c_str(), 0000), 0);
    int index = 250;
    for (const bool counting : {true, false}) {
        SCOPED_TRACE(counting ? "counting" : "not counting");
        ScopedPreference<bool> overall(DisplayOverallProgress, counting);
        const std::string local = mLocal + (counting ? "/counting" : "/direct");
        const std::string tree = local + "/tree";
        ASSERT_EQ(std::system(("mkdir -p '" + tree + "/closed/inner' '" + tree + "/sealed'").c_str()), 0);
        for (const char* name : {"closed/mine.txt", "closed/inner/deep.txt", "sealed/mine.txt", "stray.txt"})
            TestSupport::WriteWholeFile(tree + "/" + name, name);
        ScopedPreference<Utilities::Alias> folder(DownloadFolder,
                                                  Utilities::Alias(Utilities::FileRef(local, true)));

        TransferWindow* w = NewWindow(index++, server.AuthCode());
        const std::string said = SmallTranscriptOf([&] { MirrorTree(w, server); });
        EXPECT_EQ(TestSupport::FolderEntries(tree + "/closed"),
                  (std::vector<std::string>{"inner", "mine.txt"}));
        EXPECT_EQ(TestSupport::ReadWholeFile(tree + "/closed/inner/deep.txt"), "closed/inner/deep.txt");
        EXPECT_EQ(TestSupport::FolderEntries(tree + "/sealed"), std::vector<std::string>{"mine.txt"});
        // "sealed" cannot be entered, which ends the walk: the counting pass ends before anything is
        // deleted, while without it the stray of the level listed first is gone already.
        EXPECT_EQ(TrashedBelow(local),
                  counting ? std::vector<std::string>{} : std::vector<std::string>{"tree/stray.txt"})
            << said;
        EXPECT_NE(said.find("No stray is deleted for <FSRef closed>"), std::string::npos) << said;
    }
}

// An ordinary empty server folder lists as a folder the user may not read does: its local
// counterpart's items go only when the user answers the run's one question with Delete, which
// names the folders; Don't Delete keeps them, and a run without questions keeps them and says so
// in the transcript and in its closing notice. The folder closed to the user (0311) is never asked
// about, and keeps its items whatever the answer.
TEST_F(SessionMirrorGet, AnEmptyServerFolderLosesItsLocalItemsOnlyWhenTheUserSaysDelete) {
    const std::string root = TestSupport::MakeTemporaryFolder("mirror-emptied");
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(), {"without_root_reads=YES"});
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const std::string served = ServedFolder(server, root) + "/tree";
    ASSERT_EQ(
        std::system(("mkdir -p '" + served + "/closed' '" + served + "/emptied' '" + served + "/also empty'")
                        .c_str()),
        0);
    TestSupport::WriteWholeFile(served + "/closed/on the server.txt", "unseen");
    TestSupport::WriteWholeFile(served + "/kept.txt", "kept");
    ASSERT_EQ(::chmod((served + "/closed").c_str(), 0311), 0);
    int index = 200;
    for (const StrayQuestionCase& c : StrayQuestionCases()) {
        for (const bool counting : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (counting ? ", counting" : ", not counting"));
            ScopedPreference<bool> overall(DisplayOverallProgress, counting);
            const std::string local = mLocal + "/" + c.folder + (counting ? " counting" : " direct");
            const std::string tree = local + "/tree";
            ASSERT_EQ(std::system(("mkdir -p '" + tree + "/closed' '" + tree + "/emptied/inner' '" + tree +
                                   "/also empty'")
                                      .c_str()),
                      0);
            for (const char* name :
                 {"closed/mine.txt", "emptied/a.txt", "emptied/inner/b.txt", "also empty/c.txt", "stray.txt"})
                TestSupport::WriteWholeFile(tree + "/" + name, name);
            ScopedPreference<Utilities::Alias> folder(DownloadFolder,
                                                      Utilities::Alias(Utilities::FileRef(local, true)));
            mInterface->calls.clear();
            mInterface->AnswerNext(c.answer);
            TransferWindow* w = NewWindow(index++, server.AuthCode());
            const std::string said = SmallTranscriptOf([&] { MirrorTree(w, server, c.flags); });
            EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
            std::vector<std::string> trashed{"tree/stray.txt"};
            if (c.deleted)
                trashed = {"tree/also empty/c.txt", "tree/emptied/a.txt", "tree/emptied/inner",
                           "tree/stray.txt"};
            EXPECT_EQ(TrashedBelow(local), trashed) << said;
            EXPECT_EQ(TestSupport::FolderEntries(tree + "/closed"), std::vector<std::string>{"mine.txt"});
            EXPECT_EQ(TestSupport::ReadWholeFile(tree + "/kept.txt"), "kept");
            EXPECT_NE(said.find(c.said), std::string::npos) << said;

            // The folders, one a line, in the order the walk met them; never the closed one.
            ExpectOneStrayCall(*mInterface, c,
                               Utilities::FileRef(tree + "/also empty", true).GetPath() + "\n" +
                                   Utilities::FileRef(tree + "/emptied", true).GetPath(),
                               "closed");
        }
    }
}

} // namespace

namespace {

class SessionRecursiveGetScripted : public ScriptedTreeTest {
protected:
    void SetUp() override {
        ScriptedTreeTest::SetUp();
        mOuter = TestSupport::MakeTemporaryFolder("rget-outer");
        mDownloads = mOuter + "/downloads";
        ASSERT_EQ(::mkdir(mDownloads.c_str(), 0755), 0);
        mFolder = std::make_unique<ScopedPreference<Utilities::Alias>>(
            DownloadFolder, Utilities::Alias(Utilities::FileRef(mDownloads, true)));
        ScriptedRetrieve::sBlocks = {"data"};
    }
    // Gets the folder "tree" with the counting pass on and off, each time checking what arrived
    // and clearing it.
    void GetTreeBothWays(const std::function<void()>& check) {
        for (const bool counting : {true, false}) {
            SCOPED_TRACE(counting);
            ScopedPreference<bool> overall(DisplayOverallProgress, counting);
            mInterface->errors.clear();
            TransferWindow* w = NewWindow(mNextWindow++);
            ASSERT_EQ(Command(CMD_GET, w, {"tree"}), noErr);
            ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
            EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
            EXPECT_EQ(TestSupport::FolderEntries(mOuter), std::vector<std::string>{"downloads"});
            check();
            ASSERT_EQ(std::system(("rm -rf '" + mDownloads + "/tree'").c_str()), 0);
        }
    }
    std::string mOuter, mDownloads;
    int mNextWindow = 90;
    std::unique_ptr<ScopedPreference<Utilities::Alias>> mFolder;
};

TEST_F(SessionRecursiveGetScripted, ListedNamesThatAreNotItemsHereAreLeftOut) {
    std::vector<ScriptedTree::Entry>& top = ScriptedTree::sTree["/home/u/tree"];
    for (const char* name : {".", "..", "../x", "a/b", "bad\r\nname", "ftp://other/host", "good.txt"})
        top.push_back({name, kCodedFile});
    top.push_back({"..", kCodedFolder});
    top.push_back({"sub", kCodedFolder});
    ScriptedTree::sTree["/home/u/tree/sub"] = {{"inner.txt", kCodedFile}};
    GetTreeBothWays([&] {
        EXPECT_EQ(TestSupport::FolderEntries(mDownloads), std::vector<std::string>{"tree"});
        EXPECT_EQ(TestSupport::FolderEntries(mDownloads + "/tree"),
                  (std::vector<std::string>{"good.txt", "sub"}));
        EXPECT_EQ(TestSupport::FolderEntries(mDownloads + "/tree/sub"),
                  std::vector<std::string>{"inner.txt"});
        EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/tree/sub/inner.txt"), "data");
    });
    for (const std::string& host : ScriptedTree::sHosts)
        EXPECT_EQ(host, "ftp.example.org");
}

// Listed names of 300 bytes, more than a local file name may hold: the file and the folder are each
// named in the transcript and passed over (nothing of the folder is fetched), and every other item
// arrives where it belongs.
TEST_F(SessionRecursiveGetScripted, ItemsWhoseNamesAreTooLongHereArePassedOverByName) {
    const std::string file(300, 'f'), folder(300, 'd');
    ScriptedTree::sTree["/home/u/tree"] = {{"a.txt", kCodedFile},
                                           {folder, kCodedFolder},
                                           {file, kCodedFile},
                                           {"sub", kCodedFolder},
                                           {"z.txt", kCodedFile}};
    ScriptedTree::sTree["/home/u/tree/" + folder] = {{"inner.txt", kCodedFile}};
    ScriptedTree::sTree["/home/u/tree/sub"] = {{"inner.txt", kCodedFile}};
    FTPTest::EmptyTranscript();
    std::string before = FTPTest::TranscriptText();
    GetTreeBothWays([&] {
        const std::string after = FTPTest::TranscriptText();
        ASSERT_EQ(after.compare(0, before.size(), before), 0) << "the transcript was pruned";
        EXPECT_EQ(SkipLines(after.substr(before.size())),
                  (std::vector<std::string>{"Name-too-long error, skipping download of folder: " + folder,
                                            "Name-too-long error, skipping download of file: " + file}));
        before = after;
        EXPECT_EQ(TestSupport::FolderEntries(mDownloads + "/tree"),
                  (std::vector<std::string>{"a.txt", "sub", "z.txt"}));
        EXPECT_EQ(TestSupport::FolderEntries(mDownloads + "/tree/sub"),
                  std::vector<std::string>{"inner.txt"});
        EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/tree/z.txt"), "data");
    });
}

// With permission errors ignored, a folder that cannot be entered or read is passed over, and the
// files after it still land in their own folder, not one level up.
TEST_F(SessionRecursiveGetScripted, AFolderClosedToTheUserIsSkippedAndTheWalkStaysInItsFolder) {
    ScopedPreference<bool> ignore(IgnoreDownloadPermissionErrors, true);
    for (const bool listing : {false, true}) {
        SCOPED_TRACE(listing ? "refused on listing" : "refused on entering");
        ScriptedTree::sTree["/home/u/tree"] = {
            {"a closed", kCodedFolder}, {"b.txt", kCodedFile}, {"c", kCodedFolder}};
        ScriptedTree::sTree["/home/u/tree/a closed"] = {{"secret.txt", kCodedFile}};
        ScriptedTree::sTree["/home/u/tree/c"] = {{"inner.txt", kCodedFile}};
        (listing ? ScriptedTree::sUnlistable : ScriptedTree::sUnenterable) = "/home/u/tree/a closed";
        (listing ? ScriptedTree::sUnenterable : ScriptedTree::sUnlistable).clear();
        GetTreeBothWays([&] {
            EXPECT_EQ(TestSupport::FolderEntries(mDownloads), std::vector<std::string>{"tree"});
            std::vector<std::string> expected{"b.txt", "c"};
            if (listing)
                expected.insert(expected.begin(), "a closed");
            EXPECT_EQ(TestSupport::FolderEntries(mDownloads + "/tree"), expected);
            if (listing) {
                EXPECT_TRUE(TestSupport::FolderEntries(mDownloads + "/tree/a closed").empty());
            }
            EXPECT_EQ(TestSupport::FolderEntries(mDownloads + "/tree/c"),
                      std::vector<std::string>{"inner.txt"});
        });
    }
}

// A destructive mirror of a folder whose listing the server answered with an error keeps every
// local item of it: an error says nothing of what the folder holds.
TEST_F(SessionRecursiveGetScripted, AFolderListedWithAnErrorLosesNoLocalItemInAMirror) {
    ScriptedTree::sTree["/home/u/tree"] = {{"a.txt", kCodedFile}, {"sub", kCodedFolder}};
    ScriptedTree::sTree["/home/u/tree/sub"] = {};
    ScriptedTree::sAnsweredWithError = "/home/u/tree/sub";
    for (const bool counting : {true, false}) {
        SCOPED_TRACE(counting);
        ScopedPreference<bool> overall(DisplayOverallProgress, counting);
        ASSERT_EQ(std::system(("mkdir -p '" + mDownloads + "/tree/sub'").c_str()), 0);
        TestSupport::WriteWholeFile(mDownloads + "/tree/sub/kept.txt", "kept");
        TransferWindow* w = NewWindow(mNextWindow++);
        ASSERT_EQ(Command(CMD_GET, w, {"tree"}, kMirrorDownloadFlag | kDestructiveDownloadFlag), noErr);
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
        EXPECT_EQ(TestSupport::FolderEntries(mDownloads + "/tree"),
                  (std::vector<std::string>{"a.txt", "sub"}));
        EXPECT_EQ(TestSupport::FolderEntries(mDownloads + "/tree/sub"), std::vector<std::string>{"kept.txt"});
        ASSERT_EQ(std::system(("rm -rf '" + mDownloads + "/tree'").c_str()), 0);
    }
}

// A mirror's failure is told in words of this computer, not of another one: the description its
// error sheet begins with.
TEST_F(SessionRecursiveGetScripted, AMirrorsFailureNamesThisComputer) {
    ScriptedTree::sTree["/home/u/tree"] = {{"a.txt", kCodedFile}};
    TransferWindow* w = NewWindow(mNextWindow++);
    ASSERT_EQ(Command(CMD_GET, w, {"tree"}, kMirrorDownloadFlag), noErr);
    ASSERT_TRUE(RunUntil([&] { return w->failure_action.Text() != DefaultUserAction().Text(); }))
        << quarn_state_name(w->quarn_state);
    EXPECT_EQ(w->failure_action.Text(),
              "Quarn could not mirror the specified remote folder to this computer");
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
}

// The mirror of the window's own folder (an empty name): the download folder itself is brought
// up to date, its stray going to the Trash.
TEST_F(SessionRecursiveGetScripted, TheWindowsFolderMirrorsIntoTheDownloadFolderItself) {
    if (!HasTrashList())
        GTEST_SKIP()
            << "trash-list (Debian's trash-cli) is not installed: where strays land cannot be checked";
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(mDownloads.c_str(), resolved), nullptr);
    const std::string local = resolved;
    const std::string data = mOuter + "/data";
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    const ScopedEnvironment trash{{"XDG_DATA_HOME", data.c_str()}};
    ScriptedTree::sTree["/home/u"] = {{"a.txt", kCodedFile}, {"sub", kCodedFolder}};
    ScriptedTree::sTree["/home/u/sub"] = {{"b.txt", kCodedFile}};
    TestSupport::WriteWholeFile(local + "/stray.txt", "stray");
    TransferWindow* w = NewWindow(mNextWindow++);
    ASSERT_EQ(Command(CMD_GET, w, {""}, kMirrorDownloadFlag | kDestructiveDownloadFlag), noErr);
    ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
    EXPECT_EQ(TestSupport::FolderEntries(local), (std::vector<std::string>{"a.txt", "sub"}));
    EXPECT_EQ(TestSupport::ReadWholeFile(local + "/sub/b.txt"), "data");
    EXPECT_EQ(TrashedBelow(local), std::vector<std::string>{"stray.txt"});
}

// A Windows server's FTP lists the Finder's own files in a subfolder but cannot send them: the
// walk passes over them without an error and without leaving a file for them.
TEST_F(SessionRecursiveGetScripted, TheFinderFilesAWindowsServerCannotSendAreSkippedLeavingNoFile) {
    ScriptedRetrieve::sServerType = ServerType::WindowsNT;
    ScriptedTree::sTree["/home/u/tree"] = {{"sub", kCodedFolder}};
    ScriptedTree::sTree["/home/u/tree/sub"] = {
        {".DS_Store", kCodedFile}, {"._a.txt", kCodedFile}, {"a.txt", kCodedFile}};
    GetTreeBothWays([&] {
        EXPECT_EQ(TestSupport::FolderEntries(mDownloads + "/tree/sub"), std::vector<std::string>{"a.txt"});
    });
}

// A folder "tree" of count files over SFTP (sftp-server, whose open files are counted), and a
// window listing its parent: the files' bytes by name, in the walk's order.
class SessionSFTPFolderGet : public SessionRecursiveGet {
protected:
    void SetUp() override {
        SessionRecursiveGet::SetUp();
        SSHServer::Options options;
        options.sftpServerProcess = true;
        mServer = std::make_unique<Server>(Kind::SFTP, mRoot, true, options);
        if (!Runs(*mServer, Kind::SFTP))
            GTEST_SKIP() << mServer->Skip();
        ASSERT_NE(mServer->Port(), 0) << mServer->Problem();
        mServed = ServedFolder(*mServer, mRoot);
    }
    // The window at index with the get of the folder under way.
    TransferWindow* StartGet(int index, int count) {
        EXPECT_EQ(mkdir((mServed + "/tree").c_str(), 0755), 0);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "file %03d", i);
            mContents[name] = TestSupport::RandomBytes(size_t(1000 + (i * 997) % 60000), unsigned(300 + i));
            TestSupport::WriteWholeFile(mServed + "/tree/" + name, mContents[name]);
        }
        TransferWindow* w = NewWindow(index, mServer->AuthCode());
        EXPECT_EQ(Command(CMD_REFRESH, w, mServer->Location()), noErr);
        EXPECT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        CodedFFnameList names = NamesOf("tree", kCodedFolder);
        EXPECT_EQ(Command(CMD_GET, w, mServer->Location(), &names), noErr);
        return w;
    }
    const std::string mRoot = TestSupport::MakeTemporaryFolder("rget-root");
    const std::string mLocal = mDownloads + "/tree";
    std::unique_ptr<Server> mServer;
    std::string mServed;
    std::map<std::string, std::string> mContents;
};

// With the counting pass (the overall progress shown) as without it, the engine has several files
// open and read ahead while it writes one, and each arrives whole.
TEST_F(SessionSFTPFolderGet, SeveralFilesAreInFlightWithAndWithoutTheCountingPass) {
    int index = 252;
    for (const bool counting : {true, false}) {
        SCOPED_TRACE(counting ? "counting" : "not counting");
        ScopedPreference<bool> overall(DisplayOverallProgress, counting);
        FTPTest::EmptyTranscript();
        mInterface->errors.clear();
        if (!counting) {
            ASSERT_EQ(std::system(("rm -rf '" + mServed + "/tree' '" + mLocal + "'").c_str()), 0);
        }
        TransferWindow* w = StartGet(index++, 40);
        ASSERT_TRUE(RunUntil([&] { return Resting(w); }, 100s)) << quarn_state_name(w->quarn_state);
        EXPECT_TRUE(mInterface->errors.empty());
        for (const auto& file : mContents)
            EXPECT_TRUE(TestSupport::ReadWholeFile(mLocal + "/" + file.first) == file.second) << file.first;
        // The first file's CLOSE comes after the OPENs of many.
        const std::string transcript = FTPTest::TranscriptText();
        const size_t firstOpen = transcript.find("SSH2_FXP_OPEN ");
        const size_t firstClose = transcript.find("SSH2_FXP_CLOSE ", firstOpen);
        int opens = 0;
        for (size_t at = firstOpen; at < firstClose; at = transcript.find("SSH2_FXP_OPEN ", at + 1))
            ++opens;
        EXPECT_EQ(opens, 32) << transcript.substr(0, 4000);
    }
}

// A mirror from a folder the server will not open to this user (mode 000, the servers without
// root's right to read any folder) is told as a refusal, with the server's own words, not as a
// folder that is not there: vsftpd's 550 to CWD says nothing of which it is, and SFTP, which
// enters the folder, says permission when it lists it.
TEST_F(SessionRecursiveGet, AMirrorFromAFolderClosedToTheUserIsToldAsARefusal) {
    const struct {
        const char* name;
        Kind kind;
        std::string text;
        std::string explanation;
    } cases[] = {
        {"vsftpd", Kind::Vsftpd,
         "Quarn could not open the folder \"locked\" because the server did not open it.\rServer responded: "
         "\"Failed to change directory.\"",
         "The folder may be missing, or not open to this user.\rServer responded: \"Failed to change "
         "directory.\""},
        {"sftp", Kind::SFTP,
         "Quarn could not get the file list because the server denied permission.\rServer responded: "
         "\"Permission denied\"",
         "You do not have access to this item on the server.\rServer responded: \"Permission denied\""},
    };
    int index = 253;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = TestSupport::MakeTemporaryFolder("rget-locked");
        SSHServer::Options ssh;
        ssh.withoutRootReads = true;
        const Server server(c.kind, root, true, ssh, {"without_root_reads=YES"});
        if (!Runs(server, c.kind))
            continue;
        ASSERT_NE(server.Port(), 0) << server.Problem();
        const std::string served = ServedFolder(server, root);
        // An SFTP window's bundle is one of its own (for ssh's helpers): it gets the real error texts.
        const std::string table = "/resources/en.lproj/ErrorMessages.strings";
        if (server.SSH())
            TestSupport::WriteWholeFile(Platform::Bundle::Main()->Path() + table,
                                        TestSupport::ReadWholeFile(QUARN_SOURCE_DIR + table));
        ASSERT_EQ(::mkdir((served + "/locked").c_str(), 0755), 0);
        TestSupport::WriteWholeFile(served + "/locked/inside.txt", "inside");
        ASSERT_EQ(::chmod((served + "/locked").c_str(), 0), 0);
        TransferWindow* w = NewWindow(index++, server.AuthCode());
        ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
        ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        EXPECT_GT(w->location.file_list->Find("locked", true), 0);

        mInterface->calls.clear();
        CodedFFnameList names = NamesOf("locked", kCodedFolder);
        ASSERT_EQ(Command(CMD_GET, w, server.Location(), &names, kMirrorDownloadFlag), noErr);
        ASSERT_TRUE(RunUntil([&] { return Resting(w); }, 60s)) << quarn_state_name(w->quarn_state);
        ::chmod((served + "/locked").c_str(), 0755);
        // Over SFTP the window, left in the folder, reads it again and is refused once more: each
        // report is the same.
        int told = 0;
        for (const auto& call : mInterface->calls)
            if (call.kind == "error") {
                ++told;
                EXPECT_EQ(call.text, c.text);
                EXPECT_EQ(call.explanation, c.explanation);
            }
        EXPECT_GE(told, 1);
        EXPECT_EQ(w->quarn_state, IDLE) << quarn_state_name(w->quarn_state);
    }
}

// A Stop in the middle, while several files are in flight, leaves the files written before it
// whole under their names, at most the one being written as its ".part", nothing of the files the
// walk had not reached, and nothing open on the server.
TEST_F(SessionSFTPFolderGet, AStopWithSeveralFilesInFlightEndsOnlyTheFileBeingWritten) {
    TransferWindow* w = StartGet(251, 300);
    ASSERT_TRUE(RunUntil([&] { return TestSupport::FolderEntries(mLocal).size() >= 20 || Resting(w); }, 100s))
        << quarn_state_name(w->quarn_state);
    ASSERT_FALSE(Resting(w)) << "the walk ended before the Stop";
    stop_current_operation(w);
    ASSERT_TRUE(RunUntil([&] { return Resting(w); }, 60s)) << quarn_state_name(w->quarn_state);
    // The files in the walk's order: whole ones first, then at most one ".part", then none.
    const std::vector<std::string> entries = TestSupport::FolderEntries(mLocal);
    size_t whole = 0;
    while (whole < entries.size() && entries[whole] == std::next(mContents.begin(), long(whole))->first) {
        EXPECT_TRUE(TestSupport::ReadWholeFile(mLocal + "/" + entries[whole]) == mContents[entries[whole]])
            << entries[whole];
        ++whole;
    }
    EXPECT_GE(whole, 19u);
    EXPECT_LT(whole, mContents.size());
    EXPECT_LE(entries.size(), whole + 1);
    if (entries.size() > whole) {
        EXPECT_EQ(entries[whole], std::next(mContents.begin(), long(whole))->first + ".part");
    }
    // The Stop ended the connection, and the server's process with it.
    EXPECT_TRUE(RunUntil([&] { return mServer->SSH()->OpenFiles() <= 0; }, 60s))
        << mServer->SSH()->OpenFiles();
}

} // namespace
