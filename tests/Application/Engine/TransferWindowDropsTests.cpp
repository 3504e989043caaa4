// What a drop may do on a transfer window (none, copy or move) for its state and for where the
// dragged items come from, which dropped local items are uploaded, and the pairs of a move by
// dragging.
#include <filesystem>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

#include "Application/Engine/TransferWindowDrops.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Status/QuarnState.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextEncoding.h"
#include "Utilities/utility.h"

namespace {

// Checks the drop functions of a transfer window on a headless window, so no server is needed. The
// fixture opens the window with a small listing; a test then sets the window fields that the
// functions read, builds dropped items from URLs, and compares the operation, the target name or
// the rename pairs that come back. The expected values rest on the window's own place: user u on
// ftp.example.org, showing the folder /pub/ of a login whose home is /home/u. Only the last test
// goes on to perform a drop, with a counting routine in place of the real command.
ShortcutPtr Item(const std::string& url) {
    const RemoteItemSpecPtr spec =
        boost::make_shared<RemoteItemSpec>(url, Utilities::TextEncodingList(Utilities::encodingUTF8),
                                           SecurityOptionsOptionalPtr(), std::vector<const IProtocol*>());
    return boost::make_shared<Shortcut>(boost::make_shared<ItemAccessSpec>(spec, SessionOptions()),
                                        NewShortcutID());
}

// Fills in just the name, cut to the record's field by copy_cstring, and the kind; the other
// fields stay as the declaration leaves them.
CodedFFname Entry(const std::string& name, SInt16 code) {
    CodedFFname entry;
    copy_cstring(entry.name, name.c_str(), sizeof entry.name);
    entry.code = code;
    return entry;
}

// A move list is flat and counted from 1: each old name is followed by its new one. Four records
// are read at i = 1 and i = 3 and give two pairs; a last record without a partner is not read.
std::vector<std::pair<std::string, std::string>> Pairs(const CodedFFnameList& list) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 1; i + 1 <= list.Count(); i += 2) {
        CodedFFname old, renamed;
        list.Get(i, &old);
        list.Get(i + 1, &renamed);
        pairs.emplace_back(old.name, renamed.name);
    }
    return pairs;
}

class TransferWindowDrops : public ::testing::Test {
protected:
    void SetUp() override {
        // One row of each kind a target can have, with a second file so that a move can carry two
        // items.
        mWindow = OpenHeadlessTransferWindow(140, {Entry("a", kCodedFile), Entry("b", kCodedFile),
                                                   Entry("sub", kCodedFolder), Entry("link", kCodedAlias)});
    }
    void TearDown() override { CloseHeadlessTransferWindow(mWindow); }

    TransferWindow* mWindow = nullptr;
};

TEST_F(TransferWindowDrops, OperationFollowsStateSourceAndServer) {
    // The same user and host as the window but another folder, so a Move in the table comes from
    // the server being the same, not the folder.
    const std::string own = "ftp://u@ftp.example.org/other/";
    struct Case {
        const char* name;
        SInt16 state;
        bool powerUserAsync;
        std::vector<std::string> files;
        std::vector<std::string> items;
        bool moveAllowed;
        bool loggedIn;
        DropOperation expected;
    };
    // Rows are best read against "own server, move allowed": another port, host or scheme, a
    // source that refuses, or a missing login each turn Move into Copy. One foreign item is enough
    // to do so for the whole drop. The two GETTING_LIST rows differ only in the preference, which
    // turns None into Move.
    const Case cases[] = {
        {"nothing", IDLE, false, {}, {}, true, true, DropOperation::None},
        {"local files", IDLE, false, {"file:///tmp/x"}, {}, true, true, DropOperation::Copy},
        {"local files win over items",
         IDLE,
         false,
         {"file:///tmp/x"},
         {own + "a"},
         true,
         true,
         DropOperation::Copy},
        {"own server, move allowed",
         IDLE,
         false,
         {},
         {own + "a", own + "b"},
         true,
         true,
         DropOperation::Move},
        {"own server, disconnected idle", IDLE_DISC, false, {}, {own + "a"}, true, true, DropOperation::Move},
        {"host and user differ in case",
         IDLE,
         false,
         {},
         {"ftp://U@FTP.Example.org/x"},
         true,
         true,
         DropOperation::Move},
        {"another port",
         IDLE,
         false,
         {},
         {"ftp://u@ftp.example.org:2121/x"},
         true,
         true,
         DropOperation::Copy},
        {"one item elsewhere",
         IDLE,
         false,
         {},
         {own + "a", "ftp://u@other.example.org/x"},
         true,
         true,
         DropOperation::Copy},
        {"sftp on the same host",
         IDLE,
         false,
         {},
         {"sftp://u@ftp.example.org/x"},
         true,
         true,
         DropOperation::Copy},
        {"source refuses moving", IDLE, false, {}, {own + "a"}, false, true, DropOperation::Copy},
        {"not logged in", IDLE, false, {}, {own + "a"}, true, false, DropOperation::Copy},
        {"busy", GETTING_LIST, false, {}, {own + "a"}, true, true, DropOperation::None},
        {"busy with PowerUserAsync", GETTING_LIST, true, {}, {own + "a"}, true, true, DropOperation::Move},
        {"not connected with PowerUserAsync",
         NOT_CONNECTED,
         true,
         {"file:///tmp/x"},
         {},
         true,
         true,
         DropOperation::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that it ends with its row, before the next row sets its own
        // value.
        ScopedPreference<bool> async(PowerUserAsync, c.powerUserAsync);
        mWindow->quarn_state = QuarnState(c.state);
        // An empty home folder is how the window shows that it has not logged in; all rows share
        // one window, so it is written for each.
        std::strcpy(mWindow->location.home_dir, c.loggedIn ? "/home/u" : "");
        DropContents contents;
        contents.fileURLs = c.files;
        for (const std::string& url : c.items)
            contents.remoteItems.push_back(Item(url));
        contents.moveAllowed = c.moveAllowed;
        EXPECT_EQ(ValidateDropOnTransferWindow(mWindow, contents), c.expected);
    }
}

TEST_F(TransferWindowDrops, OnlyFolderAndAliasRowsAreDropTargets) {
    // Find counts from 1 and rows count from 0, hence the subtraction. Looking the rows up keeps
    // the test free of the listing's sort order.
    const int a = mWindow->location.file_list->Find("a", true) - 1;
    const int sub = mWindow->location.file_list->Find("sub", true) - 1;
    const int link = mWindow->location.file_list->Find("link", true) - 1;
    EXPECT_EQ(DropDestinationName(mWindow, a), "");
    EXPECT_EQ(DropDestinationName(mWindow, sub), "sub");
    EXPECT_EQ(DropDestinationName(mWindow, link), "link");
    // Rows outside the listing, before its start or past its four entries, name no target, just as
    // a file row does.
    EXPECT_EQ(DropDestinationName(mWindow, -1), "");
    EXPECT_EQ(DropDestinationName(mWindow, 99), "");
}

TEST_F(TransferWindowDrops, ItemsInsideADroppedFolderAreLeftToIt) {
    const std::string root = TestSupport::MakeTemporaryFolder("drops");
    std::filesystem::create_directories(root + "/folder/inner");
    TestSupport::WriteWholeFile(root + "/folder/inner/deep.txt", "d");
    TestSupport::WriteWholeFile(root + "/folder/x.txt", "x");
    TestSupport::WriteWholeFile(root + "/y.txt", "y");
    TestSupport::WriteWholeFile(root + "/z.txt", "z");
    // The folder stands between two items that lie inside it, x.txt before and deep.txt after, so
    // the result cannot depend on the folder coming first.
    const std::vector<Utilities::FileRef> refs =
        FileRefsForURLs({"file://" + root + "/folder/x.txt", "file://" + root + "/folder",
                         "file://" + root + "/missing", "file://" + root + "/folder/inner/deep.txt",
                         "file://" + root + "/y.txt", "file://" + root + "/z.txt"});
    ASSERT_EQ(refs.size(), 5u); // the missing one is skipped
    std::vector<std::string> names;
    for (const Utilities::FileRef& ref : TopLevelFileRefs(refs))
        names.push_back(ref.GetName());
    // The dropped folder brings x.txt and inner/deep.txt with it, so listing them too would send
    // them twice. The others keep their dropped order.
    EXPECT_EQ(names, (std::vector<std::string>{"folder", "y.txt", "z.txt"}));
}

TEST_F(TransferWindowDrops, MovePairsOfOwnAndOtherWindowsItems) {
    const std::string folder = "ftp://u@ftp.example.org/pub/";
    CodedFFnameList pairs;
    // Three items give two pairs, because sub cannot be moved into itself.
    SameWindowMovePairs(mWindow, {Item(folder + "a"), Item(folder + "b"), Item(folder + "sub/")}, "sub",
                        pairs);
    EXPECT_EQ(Pairs(pairs),
              (std::vector<std::pair<std::string, std::string>>{{"a", "sub/a"}, {"b", "sub/b"}}));
    // The list still holds the two pairs of the first call; finding just one afterwards shows that
    // the function replaces the contents.
    SameWindowMovePairs(mWindow, {Item(folder + "a")}, "..", pairs);
    EXPECT_EQ(Pairs(pairs), (std::vector<std::pair<std::string, std::string>>{{"a", "../a"}}));

    const std::string other = "ftp://u@ftp.example.org/other/";
    // Items of another window need a full old path: /other/c in the URL counts from the login
    // folder and becomes /home/u/other/c. The new name is relative to this window's folder, and
    // the slash after d is dropped.
    CrossWindowMovePairs(mWindow, {Item(other + "c"), Item(other + "d/")}, "", pairs);
    EXPECT_EQ(Pairs(pairs), (std::vector<std::pair<std::string, std::string>>{{"/home/u/other/c", "c"},
                                                                              {"/home/u/other/d", "d"}}));
    CrossWindowMovePairs(mWindow, {Item(other + "c")}, "sub", pairs);
    EXPECT_EQ(Pairs(pairs), (std::vector<std::pair<std::string, std::string>>{{"/home/u/other/c", "sub/c"}}));
}

TEST_F(TransferWindowDrops, OwnItemsDroppedBesideThemselvesDoNothing) {
    int commands = 0;
    // Counts the commands in place of running them and reports success.
    SetDropCommandRoutine([&](const CommandRequest&, const char*, TransferWindow**) {
        ++commands;
        return OSStatus(noErr);
    });
    DropContents contents;
    contents.remoteItems = {Item("ftp://u@ftp.example.org/pub/a")};
    contents.moveAllowed = true;
    contents.fromThisProgram = true;
    // The item already lies in /pub/, so moving it to the window's own folder would rename a to a.
    EXPECT_FALSE(PerformDropOnTransferWindow(mWindow, contents, DropOperation::Move, ""));
    EXPECT_TRUE(PerformDropOnTransferWindow(mWindow, contents, DropOperation::Move, "sub"));
    EXPECT_EQ(commands, 1);
    // The routine refers to the local counter, so it must be taken out before the test returns.
    SetDropCommandRoutine(nullptr);
}

} // namespace
