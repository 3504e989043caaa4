// Deleting folders with everything in them and counting what items hold, through do_command as the
// windows give the commands: against the tests' own vsftpd and sshd, a tree with nested and empty
// folders goes while what its links point at outside stays, several items go in one command, a
// link is deleted and never entered, and get info's totals are what find says of the served
// folder. A scripted server shows that a folder listed from an error reply loses nothing, that
// listed names that are no items of the folder are left alone, and that an item gone when its
// deletion is retried counts as deleted.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/CommandEntry.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Protocols/CodedFFnameList.h"
#include "Protocols/FTP.h"
#include "Utilities/Transcript.h"
#include "tests/Application/Engine/ScriptedTree.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

std::string Transcript() {
    return GetTranscriptWindow().Text();
}

bool Exists(const std::string& path) {
    struct stat st = {};
    return ::lstat(path.c_str(), &st) == 0;
}

class SessionRecursiveDelete : public ServerSessionTestBase,
                               public ::testing::WithParamInterface<ServerCase> {
protected:
    void SetUp() override {
        ServerSessionTestBase::SetUp();
        const std::string root = TestSupport::MakeTemporaryFolder("rdel-root");
        mServer = std::make_unique<Server>(GetParam().kind, root);
        if (!Runs(*mServer, GetParam().kind))
            GTEST_SKIP() << mServer->Skip();
        ASSERT_NE(mServer->Port(), 0) << mServer->Problem();
        mServed = ServedFolder(*mServer, root);
    }

    // A window listing the login folder; the index is the test's own, one a server.
    TransferWindow* Connected(int index) {
        TransferWindow* w = NewWindow(index + (GetParam().kind == Kind::SFTP ? 1 : 0), mServer->AuthCode());
        if (Command(CMD_REFRESH, w, mServer->Location()) != noErr || !RunUntilIdle(w))
            ADD_FAILURE() << "no connection: " << quarn_state_name(w->quarn_state);
        return w;
    }
    // The entries of the names as the window lists them, as a selection gives them.
    static CodedFFnameList Selected(TransferWindow* w, const std::vector<std::string>& names) {
        CodedFFnameList selected;
        for (const std::string& name : names) {
            CodedFFname entry;
            const int index = w->location.file_list ? w->location.file_list->Find(name.c_str(), true) : -1;
            EXPECT_GT(index, 0) << name << " is not listed";
            if (index > 0)
                w->location.file_list->Get(index, &entry);
            selected.Append(entry);
        }
        return selected;
    }
    static bool Listed(TransferWindow* w, const std::string& name) {
        return w->location.file_list && w->location.file_list->Find(name.c_str(), true) > 0;
    }
    // The command on the items of the login folder, run to its end; succeeded counts the success
    // callback's calls.
    void Run(int cmd, TransferWindow* w, CodedFFnameList names, int* succeeded = nullptr) {
        ItemAccessSpecConstOptionalPtr item =
            boost::make_shared<ItemAccessSpec>(mServer->Location(), SessionOptions());
        TransferWindow* chosen = nullptr;
        const CommandCallback success = [succeeded](TransferWindow*) {
            if (succeeded)
                ++*succeeded;
        };
        ASSERT_EQ(
            do_command(CommandRequest(cmd, w).WithItem(item).WithNames(&names).OnSuccess(success), &chosen),
            noErr);
        ASSERT_TRUE(RunUntil([w] { return Resting(w); })) << quarn_state_name(w->quarn_state);
        EXPECT_EQ(w->location.dir_stack_top, 0);
    }
    void MakeFile(const std::string& path, const std::string& contents = "") const {
        TestSupport::WriteWholeFile(mServed + "/" + path, contents.empty() ? path : contents);
    }
    void MakeFolders(const std::string& paths) const {
        ASSERT_EQ(std::system(("cd '" + mServed + "' && mkdir -p " + paths).c_str()), 0);
    }
    void MakeLink(const std::string& target, const std::string& path) const {
        ASSERT_EQ(::symlink(target.c_str(), (mServed + "/" + path).c_str()), 0);
    }
    // What a shell command prints in the served folder, as a number.
    long long Shell(const std::string& command) const {
        int status = -1;
        const std::string out =
            TestSupport::RunProgram({"sh", "-c", "cd '" + mServed + "' && " + command}, "", &status);
        EXPECT_EQ(status, 0) << command;
        return std::atoll(out.c_str());
    }

    std::unique_ptr<Server> mServer;
    std::string mServed;
};

// Two folders of files, one with a folder of its own, an empty folder, and links to a file and to a
// folder outside the tree.
TEST_P(SessionRecursiveDelete, ATreeGoesAndWhatItsLinksPointAtStays) {
    MakeFolders("outside/dir tree/one/deeper tree/two 'tree/empty folder'");
    MakeFile("outside/target.txt", "target");
    MakeFile("outside/dir/inside.txt", "inside");
    for (const char* file : {"tree/top.txt", "tree/one/a.txt", "tree/one/b.txt", "tree/one/deeper/c.txt",
                             "tree/two/d.txt", "tree/two/e.txt"})
        MakeFile(file);
    MakeLink("../outside/target.txt", "tree/link to file");
    MakeLink("../../outside/dir", "tree/two/link to folder");
    MakeFile("kept.txt");
    TransferWindow* w = Connected(2);
    Run(CMD_DELETE, w, Selected(w, {"tree"}));
    EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
    EXPECT_FALSE(Exists(mServed + "/tree"));
    EXPECT_FALSE(Listed(w, "tree"));
    EXPECT_TRUE(Listed(w, "kept.txt"));
    EXPECT_EQ(TestSupport::ReadWholeFile(mServed + "/outside/target.txt"), "target");
    EXPECT_EQ(TestSupport::ReadWholeFile(mServed + "/outside/dir/inside.txt"), "inside");
    EXPECT_EQ(w->quarn_state, IDLE);
}

TEST_P(SessionRecursiveDelete, SeveralItemsGoInOneCommand) {
    MakeFolders("b/sub");
    for (const char* file : {"a", "b/x.txt", "b/sub/y.txt", "c", "d"})
        MakeFile(file);
    TransferWindow* w = Connected(4);
    Run(CMD_DELETE, w, Selected(w, {"a", "b", "c"}));
    EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
    for (const char* gone : {"a", "b", "c"}) {
        EXPECT_FALSE(Exists(mServed + "/" + gone)) << gone;
        EXPECT_FALSE(Listed(w, gone)) << gone;
    }
    EXPECT_TRUE(Exists(mServed + "/d"));
    EXPECT_TRUE(Listed(w, "d"));
}

// However the item is given (as the listing has it, a link; or by a name of no known kind, or as
// a folder), the link goes and the folder it points at keeps all it holds.
TEST_P(SessionRecursiveDelete, ALinkIsDeletedAsAnItemAndNeverEntered) {
    MakeFolders("target");
    MakeFile("target/inside.txt", "inside");
    TransferWindow* w = Connected(6);
    const struct {
        const char* given;
        SInt16 code; // 0: as the listing has it
    } cases[] = {{"as listed", 0}, {"of no known kind", kCodedUndetermined}, {"as a folder", kCodedFolder}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        MakeLink("target", "alias");
        Run(CMD_REFRESH, w, CodedFFnameList());
        CodedFFnameList names = Selected(w, {"alias"});
        CodedFFname entry;
        names.Remove(1, &entry);
        EXPECT_EQ(entry.code, kCodedAlias);
        if (c.code)
            entry.code = c.code;
        names.Append(entry);
        const size_t before = Transcript().size();
        Run(CMD_DELETE, w, names);
        // Given as no link, it was entered and left at once.
        EXPECT_EQ(Transcript().find("it is not followed", before) != std::string::npos, c.code != 0);
        EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        EXPECT_FALSE(Exists(mServed + "/alias"));
        EXPECT_FALSE(Listed(w, "alias"));
        EXPECT_EQ(TestSupport::ReadWholeFile(mServed + "/target/inside.txt"), "inside");
    }
}

// The totals of a tree with links and an empty folder, as find counts the served folder (links are
// neither files nor folders to it either), and of three files of 10 bytes and an empty folder.
TEST_P(SessionRecursiveDelete, GetInfoCountsWhatFindCounts) {
    MakeFolders("outside tree/one/deeper tree/two 'tree/empty folder' example/sub");
    MakeFile("outside/big.txt", std::string(5000, 'x'));
    for (const char* file :
         {"tree/top.txt", "tree/one/a.txt", "tree/one/b.txt", "tree/one/deeper/c.txt", "tree/two/d.txt"})
        MakeFile(file);
    MakeFile("tree/two/larger.bin", std::string(70000, 'y'));
    MakeLink("../outside/big.txt", "tree/link to file");
    MakeLink("../../outside", "tree/two/link to folder");
    for (const char* file : {"example/1", "example/2", "example/3"})
        MakeFile(file, "ten bytes.");
    TransferWindow* w = Connected(8);
    const auto found = [this](const std::string& folder, const char* test) {
        return Shell("find '" + folder + "' " + test + " | wc -l");
    };
    const struct {
        const char* folder;
        long long files, folders, bytes;
    } cases[] = {{"tree", found("tree", "-type f"), found("tree", "-type d"),
                  Shell("find tree -type f -printf '%s\\n' | awk '{s+=$1} END {print s}'")},
                 {"example", 3, 2, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        int succeeded = 0;
        Run(CMD_GET_INFO, w, Selected(w, {c.folder}), &succeeded);
        EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
        EXPECT_EQ(succeeded, 1);
        EXPECT_EQ(w->command.info_file_count, c.files);
        EXPECT_EQ(w->command.info_folder_count, c.folders);
        EXPECT_EQ(w->command.info_byte_count, c.bytes);
        EXPECT_EQ(w->mAnnex->mUploadedItems.size(), size_t(c.files + c.folders));
    }
    EXPECT_EQ(cases[0].files, 6);
    EXPECT_EQ(cases[0].folders, 5);
}

INSTANTIATE_TEST_SUITE_P(Servers, SessionRecursiveDelete,
                         ::testing::Values(ServerCase{"Vsftpd", Kind::Vsftpd},
                                           ServerCase{"SFTP", Kind::SFTP}),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return info.param.name; });

class SessionRecursiveDeleteScripted : public ScriptedTreeTest {
protected:
    void Run(int cmd, TransferWindow* w, const std::vector<std::string>& names) {
        ASSERT_EQ(Command(cmd, w, names), noErr);
        ASSERT_TRUE(RunUntilDone(w)) << quarn_state_name(w->quarn_state);
    }
    std::vector<std::string> ErrorTexts() const { return mInterface->Texts("error"); }
    int mNextWindow = 44;
};

// The server answered the listing of "sub" with an error: what it holds is not known, so it is
// neither emptied nor removed (which on this server would take what it holds with it), and the
// command says why with the server's own words.
TEST_F(SessionRecursiveDeleteScripted, AFolderListedFromAnErrorReplyLosesNothing) {
    ScriptedTree::sRemovesFullFolders = true;
    ScriptedTree::sTree["/home/u"] = {{"tree", kCodedFolder}};
    ScriptedTree::sTree["/home/u/tree"] = {
        {"a.txt", kCodedFile}, {"sub", kCodedFolder}, {"z.txt", kCodedFile}};
    ScriptedTree::sTree["/home/u/tree/sub"] = {{"kept.txt", kCodedFile}};
    ScriptedTree::sAnsweredWithError = "/home/u/tree/sub";
    TransferWindow* w = NewWindow(mNextWindow++);
    const size_t before = Transcript().size();
    Run(CMD_DELETE, w, {"tree"});
    EXPECT_EQ(ScriptedTree::sRemoved, std::vector<std::string>{"rm /home/u/tree/a.txt"});
    EXPECT_EQ(ScriptedTree::sTree["/home/u/tree/sub"].size(), 1u);
    ASSERT_EQ(mInterface->errors, std::vector<DomainError>{kFTPReplyError});
    ASSERT_EQ(ErrorTexts().size(), 1u);
    EXPECT_NE(ErrorTexts()[0].find("550 No files found."), std::string::npos) << ErrorTexts()[0];
    EXPECT_NE(Transcript().find("ftp_list: 2,-30000 (state == RDEL_GET_LIST)", before), std::string::npos);
    // The connection stays, and the window lists the folder it is in again.
    EXPECT_NE(w->connection.gftp, nullptr);
    EXPECT_TRUE(w->location.file_list_valid);
    EXPECT_STREQ(w->location.work_dir, "/home/u/tree/sub");
}

// Names that are no single item of the folder are neither deleted nor changed into, and reach no
// other server: the folder that lists them cannot be removed, and the delete says so. Get info
// counts only the items.
TEST_F(SessionRecursiveDeleteScripted, ListedNamesThatAreNoItemsHereAreLeftAlone) {
    const auto script = [] {
        ScriptedTree::Reset();
        std::vector<ScriptedTree::Entry>& top = ScriptedTree::sTree["/home/u/tree"];
        for (const char* name : {".", "..", "../x", "a/b", "bad\r\nname", "ftp://other/host", "good.txt"})
            top.push_back({name, kCodedFile});
        top.push_back({"..", kCodedFolder});
        top.push_back({"/home/u", kCodedFolder});
        top.push_back({"sub", kCodedFolder});
        ScriptedTree::sTree["/home/u/tree/sub"] = {{"inner.txt", kCodedFile, 6}};
        ScriptedTree::sTree["/home/u"] = {{"tree", kCodedFolder}, {"x", kCodedFile}};
    };
    script();
    TransferWindow* w = NewWindow(mNextWindow++);
    Run(CMD_GET_INFO, w, {"tree"});
    EXPECT_TRUE(mInterface->errors.empty()) << mInterface->errors[0].GetCode();
    EXPECT_EQ(w->command.info_file_count, 2);
    EXPECT_EQ(w->command.info_folder_count, 2);
    EXPECT_EQ(w->command.info_byte_count, 10);
    EXPECT_EQ(w->mAnnex->mUploadedItems.size(), 4u);

    script();
    Run(CMD_DELETE, w, {"tree"});
    EXPECT_EQ(ScriptedTree::sRemoved,
              (std::vector<std::string>{"rm /home/u/tree/good.txt", "rm /home/u/tree/sub/inner.txt",
                                        "rmdir /home/u/tree/sub"}));
    // The folder still lists what the walk would not name.
    EXPECT_EQ(mInterface->errors, std::vector<DomainError>{kFTPReplyError});
    EXPECT_EQ(ScriptedTree::sTree["/home/u"].size(), 2u);
    for (const std::string& host : ScriptedTree::sHosts)
        EXPECT_EQ(host, "ftp.example.org");
}

// A deletion whose reply was lost is tried again; the item it already deleted is then missing, and
// that counts as deleted. An item missing at the first attempt is missing: no retry, the delete
// fails with the server's answer.
TEST_F(SessionRecursiveDeleteScripted, AnItemGoneWhenItsDeletionIsRetriedCountsAsDeleted) {
    const struct {
        const char* name;
        std::vector<std::string> removed;
        std::vector<DomainError> errors;
        bool retried;
    } cases[] = {
        {"tree", {"rm /home/u/tree/a.txt", "rm /home/u/tree/b.txt", "rmdir /home/u/tree"}, {}, true},
        {"missing.txt", {}, {kFTPNoSuchItemError}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTree::Reset();
        ScriptedTree::sTree["/home/u"] = {{"tree", kCodedFolder}};
        ScriptedTree::sTree["/home/u/tree"] = {{"a.txt", kCodedFile}, {"b.txt", kCodedFile}};
        ScriptedTree::sFailAfterRemoving["/home/u/tree/a.txt"] = kFTPServerClosingError;
        mInterface->errors.clear();
        TransferWindow* w = NewWindow(mNextWindow++);
        const size_t before = Transcript().size();
        Run(CMD_DELETE, w, {c.name});
        EXPECT_EQ(ScriptedTree::sRemoved, c.removed);
        EXPECT_EQ(mInterface->errors, c.errors);
        const std::string said = Transcript().substr(before);
        EXPECT_EQ(said.find("Error deleting, will retry (attempt #1)") != std::string::npos, c.retried)
            << said;
        EXPECT_EQ(said.find("a.txt is gone") != std::string::npos, c.retried) << said;
    }
}

} // namespace
