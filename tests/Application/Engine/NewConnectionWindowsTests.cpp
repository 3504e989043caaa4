// The New Connection windows: an untitled window takes one more than the largest number still
// waiting for its sheet (titled "New Connection %1%"), answering the sheet frees the number and a
// cancel closes a window that has not connected; a record seeds the sheet, one that does not parse
// leaves it empty; a window given with an error shows what it tried. The shortcut entry points open
// a folder in a window for its server and get a file from its parent folder (on the tests' vsftpd),
// and a root not marked as a folder goes as open-or-get with its own name.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/NewConnectionWindows.h"
#include "Application/Shortcuts/CurlRecord.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Utilities/Alias.h"
#include "Utilities/FileRef.h"
#include "Utilities/Preferences.h"
#include "tests/Application/Engine/FrontEndTestSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/Engine/WindowOpeningSessionTest.h"
#include "tests/Application/Shortcuts/ShortcutListFixtures.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

namespace {

curl Record(const std::string& url, SInt16 kind) {
    curl record;
    record.SetName("item");
    record.SetURL(url.c_str());
    record.kind = kind;
    return record;
}

RemoteItemSpecPtr UTF8Location(const std::string& url) {
    return RemoteItemSpec::TryCreateFromURL(url, Utilities::TextEncodingList(Utilities::encodingUTF8),
                                            SecurityOptionsOptionalPtr(), {});
}

class NewConnectionWindows : public SilentFrontEndTest {
protected:
    void SetUp() override {
        SilentFrontEndTest::SetUp();
        new_connection_numbers().clear();
    }
    void TearDown() override {
        new_connection_numbers().clear();
        SilentFrontEndTest::TearDown();
    }
    // New windows keep their connect sheets waiting.
    static void HoldConnectSheets() {
        SetTransferWindowControllerFactory([] {
            NewTransferWindowController made;
            auto controller = std::make_unique<HeadlessTransferWindowController>();
            controller->holdConnectSheets = true;
            made.controller = std::move(controller);
            return made;
        });
    }
    // A New Connection window from the menu: the window it made.
    TransferWindow* OpenUntitled() {
        const std::vector<TransferWindow*> before = WindowsOpenedBesides(mOpened);
        open_new_connection_window(nullptr, boost::optional<curl>(), DomainError(), false);
        for (TransferWindow* w : WindowsOpenedBesides(mOpened))
            if (std::find(before.begin(), before.end(), w) == before.end())
                return w;
        ADD_FAILURE() << "no window opened";
        return nullptr;
    }
    // The user answers the window's waiting sheet (none: Cancel).
    static void AnswerSheet(TransferWindow* w, const ItemAccessSpecPtr& spec) {
        const TransferWindowControllerBase::ConnectContinuation answer = ControllerOf(w).heldConnectSheet;
        ASSERT_TRUE(answer);
        answer(spec);
    }
    static std::vector<unsigned> Numbers() {
        std::vector<unsigned> numbers;
        for (const auto& entry : new_connection_numbers())
            numbers.push_back(entry.second);
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }
};

TEST_F(NewConnectionWindows, UntitledWindowsTakeOneMoreThanTheLargestWaitingNumber) {
    HoldConnectSheets();
    TransferWindow* one = OpenUntitled();
    TransferWindow* two = OpenUntitled();
    TransferWindow* three = OpenUntitled();
    ASSERT_TRUE(one && two && three);
    EXPECT_EQ(ControllerOf(one).title, "New Connection 1");
    EXPECT_EQ(ControllerOf(three).title, "New Connection 3");
    EXPECT_EQ(ControllerOf(one).connectSheets.at(0).form, "empty");
    EXPECT_EQ(one->quarn_state, NOT_CONNECTED);

    // Cancel closes a window that has not connected, and frees its number.
    const UInt32 serialTwo = two->serial;
    AnswerSheet(two, nullptr);
    EXPECT_EQ(TransferWindowFromSerial(serialTwo), nullptr);
    EXPECT_EQ(Numbers(), (std::vector<unsigned>{1, 3}));
    TransferWindow* four = OpenUntitled();
    ASSERT_TRUE(four);
    EXPECT_EQ(ControllerOf(four).title, "New Connection 4");

    // Confirming frees the number too; the window stays, connecting.
    AnswerSheet(four, boost::make_shared<ItemAccessSpec>(UTF8Location("ftp://ftp.example.org/pub/"),
                                                         SessionOptions()));
    EXPECT_EQ(four->quarn_state, CONNECTING);
    EXPECT_TRUE(IsValidTransferWindow(four));
    AnswerSheet(one, nullptr);
    EXPECT_EQ(Numbers(), std::vector<unsigned>{3});
    TransferWindow* next = OpenUntitled();
    ASSERT_TRUE(next);
    EXPECT_EQ(ControllerOf(next).title, "New Connection 4");

    AnswerSheet(three, nullptr);
    AnswerSheet(next, nullptr);
    EXPECT_TRUE(new_connection_numbers().empty());
    TransferWindow* again = OpenUntitled();
    ASSERT_TRUE(again);
    EXPECT_EQ(ControllerOf(again).title, "New Connection 1");
    EXPECT_TRUE(mAlerts->Alerts().empty()) << LastAlert();
}

TEST_F(NewConnectionWindows, TheSheetIsSeededFromTheRecordOrWhatTheWindowTried) {
    HoldConnectSheets();
    connect_to_item(Record("ftp://alice@ftp.example.net/pub/docs/", kCodedFolder));
    // A record whose URL does not parse opens the sheet empty.
    connect_to_item(Record("http://", kCodedFolder));
    std::vector<HeadlessTransferWindowController::ConnectSheet> sheets;
    for (TransferWindow* w : WindowsOpenedBesides(mOpened))
        sheets.push_back(ControllerOf(w).connectSheets.at(0));
    ASSERT_EQ(sheets.size(), 2u);
    std::sort(sheets.begin(), sheets.end(), [](const auto& a, const auto& b) { return a.form < b.form; });
    EXPECT_EQ(sheets[0].form, "empty");
    EXPECT_EQ(sheets[1].form, "for");
    ASSERT_TRUE(sheets[1].spec);
    EXPECT_EQ(sheets[1].spec->GetLocation()->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword,
                                                    RemoteItemSpec::kNoBrackets),
              "ftp://alice@ftp.example.net/pub/docs/");

    // A failed connection's window shows the sheet again with the error, and keeps no number.
    TransferWindow* failed = NewWindow(230);
    std::strcpy(failed->connection.hostname, "ftp.example.com");
    const DomainError refused = DomainError::POSIX(61); // connection refused
    open_new_connection_window(failed, ItemAccessSpecConstPtr(), refused, false);
    ASSERT_EQ(ControllerOf(failed).connectSheets.size(), 1u);
    EXPECT_EQ(ControllerOf(failed).connectSheets[0].form, "for with error");
    EXPECT_EQ(ControllerOf(failed).connectSheets[0].error, refused);
    EXPECT_EQ(ControllerOf(failed).connectSheets[0].spec->GetLocation()->GetHost(), "ftp.example.com");
    EXPECT_EQ(new_connection_numbers().count(failed), 0u);
    EXPECT_TRUE(mAlerts->Alerts().empty()) << LastAlert();
}

TEST_F(NewConnectionWindows, ShortcutItemsGoAsTheirFolderOrFromTheirParent) {
    struct Case {
        const char* url;
        SInt16 kind;
        int cmd;
        std::string name;
        const char* folder; // the window's folder to go to
    };
    const std::vector<Case> cases = {
        {"ftp://ftp.example.net/pub/docs/", kCodedFolder, CMD_OPEN_FOLDER, "", "pub/docs/"},
        {"ftp://ftp.example.net/pub/notes.txt", kCodedFile, CMD_OPEN_OR_GET, "notes.txt", "pub/"},
        // The root not marked as a folder: its own name, on itself.
        {"ftp://ftp.example.net/", kCodedUndetermined, CMD_OPEN_OR_GET,
         UTF8Location("ftp://ftp.example.net/")->GetName(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        open_curl_item(Record(c.url, c.kind));
        const std::vector<TransferWindow*> opened = WindowsOpenedBesides(mOpened);
        ASSERT_EQ(opened.size(), 1u);
        TransferWindow* w = opened[0];
        EXPECT_EQ(w->command.request.cmd, c.cmd);
        EXPECT_EQ(CommandNames(w), std::vector<std::string>{c.name});
        EXPECT_STREQ(w->connection.hostname, "ftp.example.net");
        EXPECT_STREQ(w->location.goto_path, c.folder);
        CloseWindowsOpenedBesides(mOpened);
    }
    EXPECT_TRUE(mAlerts->Alerts().empty()) << LastAlert();
}

// Against the tests' vsftpd: shortcuts chosen without the edit modifier.
class ShortcutItemsOnVsftpd : public HeadlessWindowsSessionTest {
protected:
    // The windows the shortcuts opened end as the test's own do.
    void TearDown() override {
        mOpened = WindowsOpenedBesides({});
        HeadlessWindowsSessionTest::TearDown();
    }
    TransferWindow* RestingInFolderEndingWith(const std::string& tail) {
        for (TransferWindow* w : WindowsOpenedBesides({})) {
            const std::string folder = w->location.work_dir;
            if (Resting(w) && w->location.file_list_valid && folder.size() >= tail.size() &&
                folder.compare(folder.size() - tail.size(), tail.size(), tail) == 0)
                return w;
        }
        return nullptr;
    }

    static std::string Windows() {
        std::string text;
        for (TransferWindow* w : WindowsOpenedBesides({}))
            text += std::string(quarn_state_name(w->quarn_state)) + " in " + w->location.work_dir + " cmd " +
                    std::to_string(w->command.request.cmd) + "; ";
        return text;
    }

    const std::string mDownloads = TestSupport::MakeTemporaryFolder("shortcut-downloads");
    ScopedPreference<Utilities::Alias> mFolder{DownloadFolder,
                                               Utilities::Alias(Utilities::FileRef(mDownloads, true))};
};

TEST_F(ShortcutItemsOnVsftpd, AFolderShortcutOpensTheFolderAndAFileShortcutGetsTheFile) {
    const std::string root = TestSupport::MakeTemporaryFolder("shortcut-root");
    ASSERT_EQ(std::system(("mkdir -p '" + root + "/two/three'").c_str()), 0);
    TestSupport::WriteWholeFile(root + "/two/three/notes.txt", "the notes\n");
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const std::string base = "ftp://127.0.0.1:" + std::to_string(server.Port());

    get_shortcut_item(MakeShortcut("Two", base + "/two/", "ID-1"));
    ASSERT_TRUE(RunUntil([&] { return RestingInFolderEndingWith("/two") != nullptr; })) << Windows();
    TransferWindow* folderWindow = RestingInFolderEndingWith("/two");
    EXPECT_EQ(ControllerOf(folderWindow).ListNames(), std::vector<std::string>{"three"});

    get_shortcut_item(MakeShortcut("Notes", base + "/two/three/notes.txt", "ID-2"));
    ASSERT_TRUE(RunUntil([&] {
        return RestingInFolderEndingWith("/two/three") != nullptr &&
               !TestSupport::ReadWholeFile(mDownloads + "/notes.txt").empty();
    }));
    EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/notes.txt"), "the notes\n");
    EXPECT_TRUE(mInterface->errors.empty());
    EXPECT_TRUE(mAlerts->Alerts().empty()) << mAlerts->Alerts()[0].content.message;
}

} // namespace
