// What the sheets hand back: a typed "." or ".." is the listed folder or its parent where the
// server takes them (and ".." at the root is told, starting nothing), "/" the server's root and an
// Edit of a path that path where the server takes full paths, plain names otherwise; a URL without
// a file name is refused for Edit and Delete and taken for Get and Get Info; the local copy of a
// downloaded folder is made in the chosen parent or the command ends (the transcript line, the
// folder read again); and the download-folder chooser of a get on the tests' vsftpd receives the
// items, or ends the command when cancelled.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/ItemCommands.h"
#include "Application/Engine/SheetResults.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Utilities/Alias.h"
#include "Utilities/FileRef.h"
#include "Utilities/Preferences.h"
#include "tests/Application/Coders/UploaderTestSupport.h"
#include "tests/Application/Engine/FrontEndTestSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

const char* const kNoParent = "Error: the current folder does not have a parent folder.";
const char* const kNoFileName = "Error: the Uniform Resource Locator (URL) you provided does not include a "
                                "filename, and this action requires a filename.";

class SheetResultsSilent : public SilentFrontEndTest {
protected:
    // The window, of those given and those the command entry opened, that holds a command.
    TransferWindow* WithCommand() {
        std::vector<TransferWindow*> windows = WindowsOpenedBesides(mOpened);
        windows.insert(windows.end(), mOpened.begin(), mOpened.end());
        for (TransferWindow* w : windows)
            if (w->command.request.cmd)
                return w;
        return nullptr;
    }
};

TEST_F(SheetResultsSilent, TypedItemsByTheServersPathRules) {
    struct Case {
        const char* label;
        const char* text;
        int cmd;
        bool slashPaths, fullPaths;
        const char* listed;
        const char* alert;  // told, and nothing started; or null
        const char* name;   // the command's item
        const char* folder; // the folder the command changes into first
    };
    const std::vector<Case> cases = {
        {"parent at the root", "..", CMD_GET, true, false, "/", kNoParent, nullptr, nullptr},
        {"parent", "..", CMD_GET, true, false, "/home/u/pub", nullptr, "u", "/home/"},
        {"the listed folder", ".", CMD_GET, true, false, "/home/u/pub", nullptr, "pub", "/home/u/"},
        {"a dot as a name", ".", CMD_GET, false, false, "/home/u/pub", nullptr, ".", "/home/u/pub/"},
        {"the root", "/", CMD_GET, false, true, "/home/u/pub", nullptr, "", "/"},
        {"a slash as a name", "/", CMD_GET, false, false, "/home/u/pub", nullptr, "/", "/home/u/pub/"},
        {"an edited path", "pub/notes.txt", CMD_EDIT, false, true, "/home/u/pub", nullptr, "notes.txt",
         "pub/"},
        {"an edited name", "pub/notes.txt", CMD_EDIT, false, false, "/home/u/pub", nullptr, "pub/notes.txt",
         "/home/u/pub/"},
        {"an edited URL without a file", "ftp://ftp.example.net/", CMD_EDIT, false, false, "/home/u/pub",
         kNoFileName, nullptr, nullptr},
        {"a deleted URL without a file", "ftp://ftp.example.net/", CMD_DELETE, false, false, "/home/u/pub",
         kNoFileName, nullptr, nullptr},
        {"a got URL without a file", "ftp://ftp.example.net/", CMD_GET, false, false, "/home/u/pub", nullptr,
         "", ""},
        {"get info of a URL without a file", "ftp://ftp.example.net/", CMD_GET_INFO, false, false,
         "/home/u/pub", nullptr, "", ""},
    };
    int index = 181;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TransferWindow* w = ListingWindow(index++, {});
        std::snprintf(w->location.list_dir, sizeof w->location.list_dir, "%s", c.listed);
        SilentEngineOf(w).slash_override = c.slashPaths ? 1 : 0;
        SilentEngineOf(w).fullPaths = c.fullPaths ? 1 : 0;
        const size_t alerts = mAlerts->Alerts().size();
        bool started = false;
        EXPECT_NO_THROW(started = other_item_entered(c.cmd, w, kOtherFlag, c.text, boost::none));
        EXPECT_EQ(started, c.alert == nullptr);
        if (c.alert) {
            ASSERT_EQ(mAlerts->Alerts().size(), alerts + 1);
            EXPECT_EQ(LastAlert(), c.alert);
            EXPECT_EQ(WithCommand(), nullptr);
        } else {
            EXPECT_EQ(mAlerts->Alerts().size(), alerts) << LastAlert();
            TransferWindow* running = WithCommand();
            ASSERT_NE(running, nullptr);
            EXPECT_EQ(running->command.request.cmd, c.cmd);
            EXPECT_EQ(running->command.request.flags, kOtherFlag);
            EXPECT_EQ(CommandNames(running), std::vector<std::string>{c.name});
            EXPECT_STREQ(running->command.cur_name.name, c.folder);
            running->command.request.cmd = 0;
        }
        EXPECT_EQ(w->polling, 0);
        CloseWindowsOpenedBesides(mOpened);
    }
}

// The URL of a folder whose name takes 240 bytes, percent-encoded past 512: the whole folder.
TEST_F(SheetResultsSilent, ALongURLNamesItsWholeFolder) {
    std::string folder, encoded;
    for (int i = 0; i < 120; ++i) {
        folder += "\xC3\xA9";
        encoded += "%C3%A9";
    }
    const std::string url = "ftp://ftp.example.net/" + encoded + "/a.txt";
    ASSERT_GT(url.size(), 700u);
    EXPECT_TRUE(other_item_entered(CMD_GET, nullptr, 0, url, boost::none));
    const std::vector<TransferWindow*> opened = WindowsOpenedBesides(mOpened);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(CommandNames(opened[0]), std::vector<std::string>{"a.txt"});
    EXPECT_NE(std::string(opened[0]->location.goto_path).find(folder), std::string::npos)
        << opened[0]->location.goto_path;
}

TEST_F(SheetResultsSilent, RefusalsAndTextThatIsNoURLAreRaisedAndToldOnce) {
    EXPECT_THROW(other_item_entered(CMD_GET, nullptr, 0, "no URL", boost::none),
                 RemoteItemSpec::URLParseError);
    TransferWindow* sftp = ListingWindow(194, {});
    sftp->connection.auth_code = SInt32(LegacyAuthMethod::SSH);
    EXPECT_THROW(other_item_entered(CMD_ENCRYPTION, sftp, 0, "x", boost::none), OSError);
    // A name sheet's answer that is refused: one alert, with the window's poll held and restored.
    mInterface->AnswerNext(std::string("no URL"));
    do_other_command(CommandRequest(CMD_GET).WithFlags(kOtherFlag), nullptr, true);
    Settle();
    EXPECT_EQ(mAlerts->Alerts().size(), 1u);
    EXPECT_EQ(sftp->polling, 0);
}

TEST_F(SheetResultsSilent, TheLocalFolderOfADownloadedFolderIsMadeOrTheCommandEnds) {
    const std::string parent = TestSupport::MakeTemporaryFolder("front-parent");
    TransferWindow* w = ListingWindow(196, {});
    w->quarn_state = RGET_GETTING_WD_ASK_FOLDER;
    EXPECT_EQ(create_dir(w, "sub", Utilities::FileRef(parent, false)), noErr);
    struct stat facts {};
    ASSERT_EQ(::stat((parent + "/sub").c_str(), &facts), 0);
    EXPECT_TRUE(S_ISDIR(facts.st_mode));
    EXPECT_EQ(Utilities::FileRef(w->command.local_folder, false).GetPath(), parent + "/sub");
    EXPECT_EQ(w->quarn_state, RGET_GET_LIST);
    EXPECT_EQ(w->location.local_depth, 1);

    // A parent that is a file: the command fails, the transcript says why, the folder is read again.
    TestSupport::WriteWholeFile(parent + "/plain", "a file");
    TransferWindow* failing = ListingWindow(197, {});
    failing->quarn_state = RGET_GETTING_WD_ASK_FOLDER;
    OSStatus status = noErr;
    const std::string transcript = TranscriptOf(
        [&] { status = create_dir(failing, "sub", Utilities::FileRef(parent + "/plain", false)); });
    EXPECT_NE(status, noErr);
    EXPECT_NE(
        transcript.find("create_dir: 2," + std::to_string(status) + " (state == RGET_GETTING_WD_ASK_FOLDER)"),
        std::string::npos)
        << transcript;
    EXPECT_EQ(failing->quarn_state, GETTING_WD);
    EXPECT_EQ(failing->location.dir_stack_top, 0);

    TransferWindow* cancelled = ListingWindow(198, {});
    cancelled->quarn_state = RGET_GETTING_WD_ASK_FOLDER;
    create_dir_cancelled(cancelled);
    EXPECT_EQ(cancelled->quarn_state, GETTING_WD);
}

// The download-folder chooser of a get on the tests' vsftpd.
class SheetResultsOnVsftpd : public ServerSessionTestBase {};

TEST_F(SheetResultsOnVsftpd, TheChosenFolderReceivesTheGetAndCancelEndsIt) {
    const std::string root = TestSupport::MakeTemporaryFolder("front-chooser-root");
    ASSERT_EQ(std::system(("mkdir -p '" + root + "/tree/inner'").c_str()), 0);
    TestSupport::WriteWholeFile(root + "/tree/top.txt", "top\n");
    TestSupport::WriteWholeFile(root + "/tree/inner/deep.bin", TestSupport::RandomBytes(5000, 9));
    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    ScopedPreference<bool> useFolder(UseDownloadFolder, false);

    TransferWindow* w = NewWindow(199, server.AuthCode());
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
    const std::set<int> tree = {0};
    ASSERT_EQ(ControllerOf(w).rowNames, std::vector<std::string>{"tree"});

    // Cancelled: the command ends and nothing is written.
    do_selection_command(CommandRequest(CMD_GET, w).WithFlags(kGetDownloadFlag), nullptr, tree, false);
    ASSERT_TRUE(RunUntil([w] { return Resting(w) && w->location.file_list_valid; }))
        << quarn_state_name(w->quarn_state);
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"attention", "folder"}));
    EXPECT_EQ(mInterface->calls[1].text, "Save the downloaded item in:");

    const std::string chosen = TestSupport::MakeTemporaryFolder("front-chosen");
    mInterface->ChooseFolderNext(*Utilities::FileRef(chosen, true).Get());
    do_selection_command(CommandRequest(CMD_GET, w).WithFlags(kGetDownloadFlag | kAskFolderFlag), nullptr,
                         tree, false);
    ASSERT_TRUE(RunUntil([w] { return Resting(w) && w->location.file_list_valid; }))
        << quarn_state_name(w->quarn_state);
    EXPECT_EQ(std::system(("diff -r '" + root + "/tree' '" + chosen + "/tree' >&2").c_str()), 0);
    EXPECT_TRUE(mInterface->errors.empty());
    EXPECT_TRUE(mAlerts->Alerts().empty());
}

} // namespace
