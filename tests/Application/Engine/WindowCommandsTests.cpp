// The transfer window's small front ends: a typed folder path reaches the command as the name of a
// folder (cut at a character within 511 bytes, Refresh with the no-recording flag), a typed URL runs
// without the window and opens its folder or item on the tests' vsftpd, text that is no URL
// without a connected window is the invalid-URL alert; double-clicks open folders (each in a
// window of its own with Command) and get files, an item of unknown kind by MysteryItemsAreFiles;
// Encryption on/off outside IDLE is refused with one alert; and do_window_command returns every
// refusal as its status.
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/WindowCommands.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Alias.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/FileRef.h"
#include "Utilities/LegacyAuthMethod.h"
#include "Utilities/Preferences.h"
#include "tests/Application/Engine/FrontEndTestSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// Calls the window's small front ends and reads what they leave behind: the request in the
// window's command, the alerts, the sheets asked for, and the windows opened besides the test's
// own. In the silent tests a request stays in the window after the call, so its command, flags and
// names can be compared, and a command of 0 means that nothing was started there. The vsftpd test
// at the end runs the same entry points against a live server and turns the run loop until a
// window rests in the expected folder or a file has arrived.
const char* const kInvalidURL =
    "Error: the text you entered is not a valid FTP or SFTP Uniform Resource Locator "
    "(URL). See the \"Uniform Resource Locators\" topic in Quarn Help.";

// Takes the expected alert text from the status itself, so the tests compare statuses without
// spelling out their wording.
std::string StatusText(int status) {
    char text[1024];
    os_error_text(status, nullptr, text, sizeof text);
    return text;
}

class WindowCommandsSilent : public SilentFrontEndTest {};

TEST_F(WindowCommandsSilent, TypedPathsReachTheCommandAsOneNameCutAtACharacter) {
    std::string accented;
    for (int i = 0; i < 300; ++i)
        accented += "\xC3\xA9"; // 600 bytes of two-byte characters
    struct Case {
        std::string typed;
        bool cdOrGet, noRecord;
        int cmd;
        UInt64 flags;
        std::string name;
        SInt16 code;
    };
    // The cut falls at 511 bytes: 600 letters a become 511. The accented name keeps only 510,
    // since 255 characters fill 510 bytes and byte 511 would be the first half of the next. The
    // two "sub" rows differ in cdOrGet, which leaves the kind undetermined and so asks for
    // open-or-get.
    const std::vector<Case> cases = {
        {"sub", false, false, CMD_OPEN_FOLDER, 0, "sub", kCodedFolder},
        {"sub", true, false, CMD_OPEN_OR_GET, 0, "sub", kCodedUndetermined},
        {"/home/u/pub", false, true, CMD_OPEN_FOLDER, kNoRecordingFlag, "/home/u/pub", kCodedFolder},
        {std::string(600, 'a'), false, false, CMD_OPEN_FOLDER, 0, std::string(511, 'a'), kCodedFolder},
        {accented, false, false, CMD_OPEN_FOLDER, 0, accented.substr(0, 510), kCodedFolder},
    };
    // A window for each case, so that no request of an earlier case can be taken for this one's.
    int index = 221;
    for (const Case& c : cases) {
        // The trace takes only 20 bytes of the name, which keeps the long cases readable.
        SCOPED_TRACE(c.name.substr(0, 20) + (c.cdOrGet ? " cd or get" : "") + (c.noRecord ? " refresh" : ""));
        TransferWindow* w = ListingWindow(index++, {});
        // Sign-in method and protection are set on the window so that the name record can be seen
        // to carry both, although the typed text says nothing of either.
        w->connection.auth_code = SInt32(LegacyAuthMethod::TLS);
        SilentEngineOf(w).dataProtected = true;
        do_change_dir(w, c.typed.c_str(), c.cdOrGet, c.noRecord, false);
        EXPECT_TRUE(mAlerts->Alerts().empty()) << LastAlert();
        EXPECT_EQ(w->command.request.cmd, c.cmd);
        EXPECT_EQ(w->command.request.flags, c.flags);
        // An ASSERT, because the lines below read the first record of this list.
        ASSERT_EQ(CommandNames(w), std::vector<std::string>{c.name});
        CodedFFname first;
        ASSERT_TRUE(w->command.request.names->Get(1, &first));
        EXPECT_EQ(first.code, c.code);
        EXPECT_EQ(first.authentication, UInt8(LegacyAuthMethod::TLS));
        EXPECT_EQ(first.encrypt, 1);
    }
    // Checked once after all the rows: a plain path runs in the window it was typed in and opens
    // no other.
    EXPECT_TRUE(WindowsOpenedBesides(mOpened).empty());
}

TEST_F(WindowCommandsSilent, TextThatIsNoURLWithoutAConnectedWindowIsTheInvalidURLAlert) {
    TransferWindow* unconnected = NewWindow(226);
    // The cast gives both elements one type, without which the braced list could not be deduced.
    for (TransferWindow* w : {unconnected, static_cast<TransferWindow*>(nullptr)}) {
        SCOPED_TRACE(w ? "not connected" : "no window");
        // Alerts add up over both passes, so each pass is measured from its own start: exactly one
        // more.
        const size_t before = mAlerts->Alerts().size();
        do_change_dir(w, "pub/folder", false, false, false);
        ASSERT_EQ(mAlerts->Alerts().size(), before + 1);
        EXPECT_EQ(LastAlert(), kInvalidURL);
    }
    EXPECT_EQ(unconnected->command.request.cmd, 0);
    EXPECT_TRUE(WindowsOpenedBesides(mOpened).empty());
}

TEST_F(WindowCommandsSilent, ATypedURLRunsWithoutTheWindowInItsParentOrAsItsOwnRoot) {
    TransferWindow* w = ListingWindow(227, {});
    struct Case {
        const char* typed;
        std::string name;
    };
    // The first URL is split into its parent folder and the name docs. The second is the root,
    // which has no parent to be opened from, so it is its own location with an empty name.
    for (const Case& c :
         {Case{"ftp://ftp.example.net/pub/docs", "docs"}, Case{"ftp://ftp.example.com/", ""}}) {
        SCOPED_TRACE(c.typed);
        do_change_dir(w, c.typed, false, false, false);
        EXPECT_TRUE(mAlerts->Alerts().empty()) << LastAlert();
    }
    // The window was connected and could have taken a command, yet both URLs left it alone.
    EXPECT_EQ(w->command.request.cmd, 0);
    // Keyed by host, so the order in which the windows were opened does not matter; the two URLs
    // use different hosts so that neither entry replaces the other.
    std::map<std::string, std::vector<std::string>> byHost;
    for (TransferWindow* opened : WindowsOpenedBesides(mOpened)) {
        EXPECT_EQ(opened->command.request.cmd, CMD_OPEN_FOLDER);
        byHost[opened->connection.hostname] = CommandNames(opened);
    }
    EXPECT_EQ(byHost, (std::map<std::string, std::vector<std::string>>{{"ftp.example.net", {"docs"}},
                                                                       {"ftp.example.com", {""}}}));
}

TEST_F(WindowCommandsSilent, DoubleClickOpensFoldersAndGetsFiles) {
    const std::vector<CodedFFname> entries = {Entry("f1", kCodedFolder), Entry("f2", kCodedFolder),
                                              Entry("f3", kCodedFolder), Entry("a.txt", kCodedFile),
                                              Entry("b.txt", kCodedFile)};
    // With Command: a window for each folder, then one that gets the files.
    TransferWindow* w = ListingWindow(228, entries);
    ControllerOf(w).selected = RowsOf(w, {"f1", "f2", "f3", "a.txt", "b.txt"});
    open_selected_item(w, true);
    EXPECT_EQ(w->command.request.cmd, 0);
    // A multimap because three windows share CMD_OPEN_FOLDER. Entries of one key keep the order
    // they were added in, and the comparison respects it, so the folder windows must come as f1,
    // f2, f3.
    std::multimap<int, std::vector<std::string>> commands;
    for (TransferWindow* opened : WindowsOpenedBesides(mOpened)) {
        commands.emplace(opened->command.request.cmd, CommandNames(opened));
        // Only the window that gets the files carries the double-click flag; an opened folder has
        // no flags.
        EXPECT_EQ(opened->command.request.flags,
                  opened->command.request.cmd == CMD_GET ? kDoubleClickDownloadFlag : 0);
    }
    EXPECT_EQ(commands, (std::multimap<int, std::vector<std::string>>{{CMD_OPEN_FOLDER, {"f1"}},
                                                                      {CMD_OPEN_FOLDER, {"f2"}},
                                                                      {CMD_OPEN_FOLDER, {"f3"}},
                                                                      {CMD_GET, {"a.txt", "b.txt"}}}));
    // Closed here so that the check for opened windows at the end speaks of the second half alone.
    CloseWindowsOpenedBesides(mOpened);

    // Without: all five are got in the window.
    TransferWindow* plain = ListingWindow(229, entries);
    ControllerOf(plain).selected = RowsOf(plain, {"f1", "f2", "f3", "a.txt", "b.txt"});
    open_selected_item(plain, false);
    EXPECT_EQ(plain->command.request.cmd, CMD_GET);
    EXPECT_EQ(plain->command.request.flags, kDoubleClickDownloadFlag);
    // The names are expected in alphabetical order, files first, although the entries and the
    // selection began with the folders.
    EXPECT_EQ(CommandNames(plain), (std::vector<std::string>{"a.txt", "b.txt", "f1", "f2", "f3"}));
    EXPECT_TRUE(WindowsOpenedBesides(mOpened).empty());
    EXPECT_TRUE(mAlerts->Alerts().empty()) << LastAlert();
}

TEST_F(WindowCommandsSilent, OneOpenedItemByItsKind) {
    struct Case {
        SInt16 code;
        bool mysteryFiles;
        int cmd;
        UInt64 flags;
    };
    // Only the undetermined kind follows the preference: open-or-get when it is off, a plain get
    // when it is on. The alias row has the preference on and still asks for open-or-get, since a
    // link may lead to a folder.
    const std::vector<Case> cases = {
        {kCodedFile, false, CMD_GET, kDoubleClickDownloadFlag},
        {kCodedFolder, false, CMD_OPEN_FOLDER, 0},
        {kCodedUndetermined, false, CMD_OPEN_OR_GET, 0},
        {kCodedUndetermined, true, CMD_GET, kDoubleClickDownloadFlag},
        {kCodedAlias, true, CMD_OPEN_OR_GET, 0},
    };
    int index = 231;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.mysteryFiles ? " mystery items are files" : ""));
        ScopedPreference<bool> mystery(MysteryItemsAreFiles, c.mysteryFiles);
        TransferWindow* w = ListingWindow(index++, {Entry("item", c.code)});
        // The listing has the one entry, so row 0 is the item.
        ControllerOf(w).selected = {0};
        open_selected_item(w, false);
        EXPECT_EQ(w->command.request.cmd, c.cmd);
        EXPECT_EQ(w->command.request.flags, c.flags);
        EXPECT_EQ(CommandNames(w), std::vector<std::string>{"item"});
    }
}

TEST_F(WindowCommandsSilent, NothingToOpenShowsTheGetOtherSheet) {
    TransferWindow* w = ListingWindow(236, {Entry("a.txt", kCodedFile)});
    // No row was selected. Both ways in, opening the selection and collecting the opened items,
    // end at the same sheet, hence two calls of one kind below.
    open_selected_item(w, false);
    CodedFFnameList none;
    get_opened_items(w, &none, false);
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"get other", "get other"}));
    EXPECT_EQ(w->command.request.cmd, 0);
}

TEST_F(WindowCommandsSilent, EncryptionParentAndRefusalsAsOneAlert) {
    // Outside IDLE nothing is sent.
    TransferWindow* busy = ListingWindow(237, {});
    // Any state but IDLE would do; a window reading its list is the everyday case.
    busy->quarn_state = GETTING_LIST;
    toggle_encryption(busy);
    ASSERT_EQ(mAlerts->Alerts().size(), 1u);
    EXPECT_EQ(LastAlert(), StatusText(paramErr));
    EXPECT_EQ(busy->command.request.cmd, 0);
    EXPECT_EQ(busy->polling, 0);

    for (const bool protectedNow : {false, true}) {
        SCOPED_TRACE(protectedNow ? "protected" : "clear");
        TransferWindow* w = ListingWindow(protectedNow ? 238 : 239, {});
        SilentEngineOf(w).dataProtected = protectedNow;
        toggle_encryption(w);
        EXPECT_EQ(w->command.request.cmd, CMD_ENCRYPTION);
        // The flag is the state asked for, not the present one: a clear window sends 1 to turn
        // protection on, a protected one sends 0.
        EXPECT_EQ(w->command.request.flags, protectedNow ? 0u : 1u);
    }
    TransferWindow* up = ListingWindow(242, {});
    go_to_parent(up);
    EXPECT_EQ(up->command.request.cmd, CMD_PARENT);
    EXPECT_EQ(up->command.request.flags, 0u);

    // An SFTP window refuses the encryption command: one alert, the window untouched.
    TransferWindow* sftp = ListingWindow(243, {});
    // The window is idle this time, so the refusal comes from the sign-in method and not from the
    // state.
    sftp->connection.auth_code = SInt32(LegacyAuthMethod::SSH);
    toggle_encryption(sftp);
    // The count includes the busy window's alert from above; the two toggles and the parent
    // command in between added none.
    ASSERT_EQ(mAlerts->Alerts().size(), 2u);
    EXPECT_EQ(LastAlert(), StatusText(paramErr));
    EXPECT_EQ(sftp->command.request.cmd, 0);

    // The adapter returns what it cannot run as a status.
    EXPECT_EQ(do_window_command(CommandRequest(CMD_PARENT), nullptr), paramErr);
    // With no window to act on, the text has to be a URL; when it is not, the caller gets the same
    // status as with no text at all.
    EXPECT_EQ(do_window_command(CommandRequest(CMD_PARENT), "no URL at all"), paramErr);
}

// Against the tests' vsftpd: the folder changes and opened items of typed text.
class WindowCommandsOnVsftpd : public ServerSessionTestBase {
protected:
    // The base sets up first, then windows that a command opens by itself get headless
    // controllers.
    void SetUp() override {
        ServerSessionTestBase::SetUp();
        UseHeadlessControllersForNewWindows();
    }
    // Undone in reverse: the windows opened by commands are closed first, then the controller
    // factory is emptied, and the base finishes last.
    void TearDown() override {
        CloseWindowsOpenedBesides(mOpened);
        SetTransferWindowControllerFactory({});
        ServerSessionTestBase::TearDown();
    }
    // The window, of this one and those the command entry opened, that rests in the folder.
    TransferWindow* RestingIn(const std::string& folder) {
        // Opened windows are searched before the test's own, so they win when both rest in the
        // same folder. A window counts only once it is at rest with a valid list, which makes the
        // function fit to be polled; null means not yet.
        std::vector<TransferWindow*> windows = WindowsOpenedBesides(mOpened);
        windows.insert(windows.end(), mOpened.begin(), mOpened.end());
        for (TransferWindow* w : windows)
            if (Resting(w) && w->location.file_list_valid && folder == w->location.work_dir)
                return w;
        return nullptr;
    }

    // Must stay above mFolder, whose initializer uses this path: members are made in the order of
    // their declaration. Both are ready before SetUp runs.
    const std::string mDownloads = TestSupport::MakeTemporaryFolder("front-downloads");
    ScopedPreference<Utilities::Alias> mFolder{DownloadFolder,
                                               Utilities::Alias(Utilities::FileRef(mDownloads, true))};
};

TEST_F(WindowCommandsOnVsftpd, TypedFoldersAndURLsOpenTheirFolderOrItem) {
    const std::string root = TestSupport::MakeTemporaryFolder("front-root");
    ASSERT_EQ(std::system(("mkdir -p '" + root + "/one' '" + root + "/two/three'").c_str()), 0);
    TestSupport::WriteWholeFile(root + "/two/three/notes.txt", "the notes\n");
    const Server server(Kind::Vsftpd, root);
    // A machine on which the server cannot run skips the test; a server that should run but has no
    // port fails it below.
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const std::string base = "ftp://127.0.0.1:" + std::to_string(server.Port());

    TransferWindow* w = NewWindow(244, server.AuthCode());
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);

    // The folder after login is the starting point of every path expected below, so the test need
    // not know how the server names its root.
    const std::string login = w->location.work_dir;
    do_change_dir(w, "one", false, false, false);
    // Comparing with w, not just with null, shows that a relative path changes the folder of the
    // same window.
    ASSERT_TRUE(RunUntil([&] { return RestingIn(login + "/one") == w; })) << w->location.work_dir;
    // Refresh reads the listed folder again.
    do_change_dir(w, w->location.list_dir, false, true, false);
    ASSERT_TRUE(RunUntil([&] { return RestingIn(login + "/one") == w; })) << w->location.work_dir;

    do_change_dir(w, (base + "/two/three").c_str(), false, false, false);
    // The first window still rests in /one, so only a window opened for the URL can match. The
    // same holds for the root URL after it.
    ASSERT_TRUE(RunUntil([&] { return RestingIn(login + "/two/three") != nullptr; }));
    // The server's root: its own location, with its own (empty) name.
    do_change_dir(w, (base + "/").c_str(), false, false, false);
    ASSERT_TRUE(RunUntil([&] { return RestingIn(login) != nullptr; }));
    // An item that is a file is got.
    do_change_dir(w, (base + "/two/three/notes.txt").c_str(), true, false, false);
    // A window already rests in /two/three from the earlier URL, so the wait is really for the
    // download: it goes on until notes.txt has contents.
    ASSERT_TRUE(RunUntil([&] {
        return RestingIn(login + "/two/three") != nullptr &&
               !TestSupport::ReadWholeFile(mDownloads + "/notes.txt").empty();
    }));
    EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/notes.txt"), "the notes\n");
    EXPECT_TRUE(mInterface->errors.empty());
    // The first alert is read only when the expectation fails, that is, when there is one.
    EXPECT_TRUE(mAlerts->Alerts().empty()) << mAlerts->Alerts()[0].content.message;
}

} // namespace
