// Getting whole folders: a tree of a thousand files in nested folders downloads from the tests'
// own servers with and without the counting pass and arrives as the server has it, the overall
// progress ending at its total; a scripted server's hostile listing names create nothing outside
// the destination and reach no other server, and folders closed to the user are passed over.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/CommandCodes.h"
#include "Application/QuarnState.h"
#include "Application/TransferStatus.h"
#include "Application/TransferStatusUI.h"
#include "Application/TransferStatusViews.h"
#include "Application/TransferWindow.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Alias.h"
#include "Utilities/FileRef.h"
#include "Utilities/Preferences.h"
#include "tests/Application/ScriptedRetrieve.h"
#include "tests/Application/SessionServers.h"
#include "tests/Application/UploaderTestSupport.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// The tree: a file and a link to it at the top, an empty folder, and ten folders holding fifty
// files and a subfolder with fifty more, names with spaces and beyond ASCII.
constexpr int kFolders = 10;
constexpr int kFilesPerFolder = 50;

SInt64 MakeTree(const std::string& tree) {
    SInt64 bytes = 0;
    auto file = [&](const std::string& path, size_t size, unsigned seed) {
        TestSupport::WriteWholeFile(path, TestSupport::RandomBytes(size, seed));
        bytes += SInt64(size);
    };
    EXPECT_EQ(std::system(("rm -rf '" + tree + "'").c_str()), 0);
    ::mkdir(tree.c_str(), 0755);
    file(tree + "/top file.txt", 3000, 1);
    EXPECT_EQ(::symlink("top file.txt", (tree + "/link to top").c_str()), 0);
    ::mkdir((tree + "/empty folder").c_str(), 0755);
    unsigned seed = 2;
    for (int folder = 0; folder < kFolders; ++folder) {
        const std::string level = tree + "/Ordner " + std::to_string(folder) + " – ü";
        ::mkdir(level.c_str(), 0755);
        ::mkdir((level + "/deeper").c_str(), 0755);
        for (int index = 0; index < kFilesPerFolder; ++index) {
            file(level + "/file " + std::to_string(index) + ".bin", size_t(seed * 37 % 5000), seed);
            ++seed;
            file(level + "/deeper/é " + std::to_string(index), size_t(seed * 53 % 3000), seed);
            ++seed;
        }
    }
    return bytes;
}

class SessionRecursiveGet : public ServerSessionTestBase {
protected:
    const std::string mDownloads = TestSupport::MakeTemporaryFolder("rget-downloads");
    ScopedPreference<Utilities::Alias> mFolder{DownloadFolder,
                                               Utilities::Alias(Utilities::FileRef(mDownloads, true))};
    ScopedPreference<bool> mLinks{DownloadLinksInFolders, true};
};

TEST_F(SessionRecursiveGet, ATreeArrivesAsTheServerHasItWithAndWithoutTheCountingPass) {
    const std::string root = TestSupport::MakeTemporaryFolder("rget-root");
    int index = 250;
    for (const Kind kind : {Kind::Vsftpd, Kind::Proftpd, Kind::SFTP}) {
        const char* label = KindLabel(kind);
        SCOPED_TRACE(label);
        const Server server(kind, root);
        if (!Runs(server, kind))
            continue;
        ASSERT_NE(server.Port(), 0) << server.Problem();
        const std::string served = ServedFolder(server, root);
        const SInt64 total = MakeTree(served + "/tree");
        for (const bool counting : {true, false}) {
            SCOPED_TRACE(counting ? "counting" : "not counting");
            ScopedPreference<bool> overall(DisplayOverallProgress, counting);
            mInterface->errors.clear();
            TransferWindow* w = NewWindow(index++, server.AuthCode());
            ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
            ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
            CodedFFnameList names;
            CodedFFname item;
            std::snprintf(item.name, sizeof item.name, "tree");
            item.code = kCodedFolder;
            names.Append(item);
            // The status pane of the window, whose overall progress the counting pass gives.
            const std::unique_ptr<TransferStatusUI> status(
                new TransferStatusUI(w->quarn_state, std::make_shared<HeadlessStatusTextField>(),
                                     std::make_shared<HeadlessStatusTextField>(),
                                     std::make_shared<HeadlessStatusProgressBar>(), SInt32(w->serial)));
            w->status_ui = status.get();
            const auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(Command(CMD_GET, w, server.Location(), &names), noErr);
            // The most the pane showed done: between the last file's end and the command's end it
            // shows the whole.
            double most = 0;
            ASSERT_TRUE(RunUntil(
                [&] {
                    if (w->status_ui)
                        most = std::max(most, w->status_ui->GetStatus().GetFractionDone());
                    return Resting(w);
                },
                300s))
                << quarn_state_name(w->quarn_state);
            std::printf("%s, %s: %d files, %lld bytes in %.1f s\n", label,
                        counting ? "counting" : "not counting", kFolders * kFilesPerFolder * 2 + 2,
                        (long long)total,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
            const std::string diff = "diff -r '" + served + "/tree' '" + mDownloads + "/tree' >&2";
            EXPECT_EQ(std::system(diff.c_str()), 0);
            if (counting) {
                EXPECT_EQ(most, 1.0);
            }
            EXPECT_EQ(w->dir_stack_top, 0);
            w->status_ui = nullptr;
            ASSERT_EQ(std::system(("rm -rf '" + mDownloads + "/tree'").c_str()), 0);
        }
    }
}

} // namespace

namespace {

// A scripted server of folders below /home/u: each folder's listing as the script has it, a folder
// refused on entering and one refused on listing as closed to this user; every connection's host
// is noted.
class ScriptedTree : public ScriptedRetrieve {
public:
    struct Entry {
        const char* name;
        SInt16 code;
    };
    DomainError ftp_open(const char* host, UInt16, const char*, char*, LegacyAuthMethod, bool,
                         bool) override {
        sHosts.push_back(host);
        return kNoError;
    }
    DomainError ftp_cwd(const char* path) override {
        const std::string to = path[0] == '/' ? std::string(path) : mFolder + "/" + path;
        if (to == sUnenterable) {
            std::snprintf(reply_text, sizeof reply_text, "550 Permission denied.");
            return DomainError(2, -30008);
        }
        if (to != "/home/u" && !sTree.count(to)) {
            std::snprintf(reply_text, sizeof reply_text, "550 Failed to change directory.");
            return DomainError(2, -30006);
        }
        mFolder = to;
        return kNoError;
    }
    DomainError ftp_pwd(char* folder, int length) override {
        std::snprintf(folder, size_t(length), "%s", mFolder.c_str());
        return kNoError;
    }
    DomainError ftp_list(CodedFFnameList* list) override {
        if (mFolder == sUnlistable) {
            std::snprintf(reply_text, sizeof reply_text, "550 Permission denied.");
            return DomainError(2, -30008);
        }
        for (const Entry& listed : sTree[mFolder]) {
            CodedFFname entry;
            std::snprintf(entry.name, sizeof entry.name, "%s", listed.name);
            entry.code = listed.code;
            entry.size = 4;
            list->Append(entry);
        }
        return kNoError;
    }
    static inline std::map<std::string, std::vector<Entry>> sTree;
    static inline std::string sUnenterable, sUnlistable;
    static inline std::vector<std::string> sHosts;

private:
    std::string mFolder = "/home/u";
};

class SessionRecursiveGetScripted : public ScriptedRetrieveTest {
protected:
    void SetUp() override {
        ScriptedRetrieveTest::SetUp();
        mOuter = TestSupport::MakeTemporaryFolder("rget-outer");
        mDownloads = mOuter + "/downloads";
        ASSERT_EQ(::mkdir(mDownloads.c_str(), 0755), 0);
        mFolder = std::make_unique<ScopedPreference<Utilities::Alias>>(
            DownloadFolder, Utilities::Alias(Utilities::FileRef(mDownloads, true)));
        SetProtocolObjectFactory([](TransferWindow*) -> GFTP* { return new ScriptedTree; });
        ScriptedTree::sTree.clear();
        ScriptedTree::sUnenterable.clear();
        ScriptedTree::sUnlistable.clear();
        ScriptedTree::sHosts.clear();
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

} // namespace
