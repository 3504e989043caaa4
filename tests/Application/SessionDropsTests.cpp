// Drops on transfer windows against the tests' own vsftpd: local files dropped on a folder row
// arrive in that folder and the window lists its own folder again; rows of one window dropped on
// another window of the same server move there on the server; dragged rows saved into a local
// folder are downloaded into it.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/TransferWindowDrops.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/FileRef.h"
#include "tests/Application/HeadlessTransferWindowController.h"
#include "tests/Application/SessionServers.h"
#include "tests/Application/WindowOpeningSessionTest.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

class SessionDrops : public HeadlessWindowsSessionTest {
protected:
    TransferWindow* Connected(int index, const RemoteItemSpecPtr& location) {
        TransferWindow* w = NewWindow(index, 0);
        EXPECT_EQ(Command(CMD_REFRESH, w, location), noErr);
        EXPECT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
        return w;
    }
    static int IndexNamed(TransferWindow* w, const std::string& name) {
        return w->file_list->Find(name.c_str(), true) - 1;
    }
    void ExpectNoErrors() { EXPECT_TRUE(mInterface->errors.empty()) << mInterface->Texts("error")[0]; }
};

TEST_F(SessionDrops, LocalFilesDroppedOnAFolderRowArriveInIt) {
    const std::string root = TestSupport::MakeTemporaryFolder("drops-put");
    std::filesystem::create_directories(root + "/sub");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* w = Connected(170, server.Location());
    const std::string listed = w->list_dir;

    const std::string local = TestSupport::MakeTemporaryFolder("drops-local");
    std::filesystem::create_directories(local + "/tree");
    TestSupport::WriteWholeFile(local + "/tree/inside.txt", "inside\n");
    TestSupport::WriteWholeFile(local + "/one.txt", "one\n");
    DropContents contents;
    contents.fileURLs = {"file://" + local + "/tree", "file://" + local + "/tree/inside.txt",
                         "file://" + local + "/one.txt"};
    contents.fromThisProgram = true;
    const DropOperation operation = ValidateDropOnTransferWindow(w, contents);
    ASSERT_EQ(operation, DropOperation::Copy);
    ASSERT_TRUE(
        PerformDropOnTransferWindow(w, contents, operation, DropDestinationName(w, IndexNamed(w, "sub"))));
    ASSERT_TRUE(RunUntil([&] { return Resting(w) && w->file_list_valid && w->saved_cmd == CMD_PUT; }, 60s))
        << quarn_state_name(w->quarn_state);
    ExpectNoErrors();
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/sub/one.txt"), "one\n");
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/sub/tree/inside.txt"), "inside\n");
    EXPECT_FALSE(std::filesystem::exists(root + "/sub/inside.txt"));
    EXPECT_EQ(std::string(w->list_dir), listed);
}

TEST_F(SessionDrops, RowsDroppedOnAnotherWindowOfTheirServerMoveThere) {
    const std::string root = TestSupport::MakeTemporaryFolder("drops-move");
    std::filesystem::create_directories(root + "/from");
    std::filesystem::create_directories(root + "/to");
    TestSupport::WriteWholeFile(root + "/from/a.txt", "a\n");
    std::filesystem::create_directories(root + "/from/folder");
    TestSupport::WriteWholeFile(root + "/from/folder/b.txt", "b\n");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* from = Connected(171, server.Location(true, "127.0.0.1", "from/"));
    TransferWindow* to = Connected(172, server.Location(true, "127.0.0.1", "to/"));

    DropContents contents;
    for (const char* name : {"a.txt", "folder"})
        contents.remoteItems.push_back(ShortcutForWindowItem(from, IndexNamed(from, name)));
    contents.moveAllowed = true;
    contents.fromThisProgram = true;
    const DropOperation operation = ValidateDropOnTransferWindow(to, contents);
    ASSERT_EQ(operation, DropOperation::Move);
    ASSERT_TRUE(PerformDropOnTransferWindow(to, contents, operation, ""));
    ASSERT_TRUE(RunUntil([&] { return Resting(to) && to->saved_cmd == CMD_MOVE; }, 60s))
        << quarn_state_name(to->quarn_state);
    ExpectNoErrors();
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/to/a.txt"), "a\n");
    EXPECT_EQ(TestSupport::ReadWholeFile(root + "/to/folder/b.txt"), "b\n");
    EXPECT_TRUE(TestSupport::FolderEntries(root + "/from").empty());
}

TEST_F(SessionDrops, DraggedRowsSavedIntoALocalFolderAreDownloadedThere) {
    const std::string root = TestSupport::MakeTemporaryFolder("drops-get");
    TestSupport::WriteWholeFile(root + "/a.txt", "a\n");
    TestSupport::WriteWholeFile(root + "/b.txt", "b\n");
    TestSupport::WriteWholeFile(root + "/c.txt", "c\n");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    TransferWindow* w = Connected(173, server.Location());
    std::vector<CodedFFname> entries;
    for (const char* name : {"a.txt", "c.txt"}) {
        CodedFFname entry;
        ASSERT_TRUE(w->file_list->Get(IndexNamed(w, name) + 1, &entry));
        entries.push_back(entry);
    }
    const std::string local = TestSupport::MakeTemporaryFolder("drops-saved");
    ASSERT_EQ(DownloadDraggedItems(w, entries, Utilities::FileRef(local, true)), noErr);
    ASSERT_TRUE(RunUntil([&] { return Resting(w) && w->saved_cmd == CMD_GET; }, 60s))
        << quarn_state_name(w->quarn_state);
    ExpectNoErrors();
    EXPECT_EQ(TestSupport::FolderEntries(local), (std::vector<std::string>{"a.txt", "c.txt"}));
    EXPECT_EQ(TestSupport::ReadWholeFile(local + "/c.txt"), "c\n");
}

} // namespace
