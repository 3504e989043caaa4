// The transfer window's text-entry commands: Go To Folder and New Folder ask on the long-name sheet
// (a VMS server's field starts as "[.]" with the cursor inside) and turn the name into an
// open-folder or make-folder command of the window, the folder record carrying the window's
// protection; Get Other is seeded with the one selected name and gets a plain name in the window's
// folder, a URL by its name from its folder's own window. Cancel starts nothing.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/TransferWindowNameSheets.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowListing.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/LegacyAuthMethod.h"
#include "tests/Application/Engine/FrontEndTestSupport.h"

namespace {

class TransferWindowNameSheets : public SilentFrontEndTest {
protected:
    const HeadlessSessionInterface::Call& LastCall() const { return mInterface->calls.back(); }
    static CodedFFname FirstItem(const TransferWindow* w) {
        CodedFFname item;
        EXPECT_TRUE(w->command.request.names && w->command.request.names->Get(1, &item));
        return item;
    }
};

TEST_F(TransferWindowNameSheets, GoToFolderAndNewFolderAskAndRunTheirCommand) {
    struct Case {
        const char* label;
        void (*show)(TransferWindow*);
        ServerType server;
        const char* prompt;
        std::string initial;
        int start, length;
        int cmd;
        bool oneName; // the sheet asks for one item's name, and the command takes it as one
    };
    const Case cases[] = {
        {"Go To Folder", &ShowGoToFolderSheet, ServerType::Unix, "Go to the folder:", "", 0, 32767,
         CMD_OPEN_FOLDER, false},
        {"Go To Folder on VMS", &ShowGoToFolderSheet, ServerType::VMS, "Go to the folder:", "[.]", 2, 2,
         CMD_OPEN_FOLDER, false},
        {"New Folder", &ShowNewFolderSheet, ServerType::Unix, "Enter a name for the new folder:", "", 0,
         32767, CMD_MAKE_FOLDER, true},
        {"New Folder on VMS", &ShowNewFolderSheet, ServerType::VMS, "Enter a name for the new folder:", "[.]",
         2, 2, CMD_MAKE_FOLDER, true},
        {"New Folder on Windows NT", &ShowNewFolderSheet, ServerType::WindowsNT,
         "Enter a name for the new folder:", "", 0, 32767, CMD_MAKE_FOLDER, true},
    };
    int index = 244;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TransferWindow* w = ListingWindow(index++, {});
        w->connection.gftp->server_type = c.server; // as the connection learnt it
        mInterface->AnswerNext(std::string("new stuff"));
        c.show(w);
        Settle();
        ASSERT_FALSE(mInterface->calls.empty());
        EXPECT_EQ(LastCall().kind, "long name");
        EXPECT_EQ(LastCall().text, c.prompt);
        EXPECT_EQ(LastCall().initialText, c.initial);
        EXPECT_EQ(LastCall().selectionStart, c.start);
        EXPECT_EQ(LastCall().selectionLength, c.length);
        EXPECT_EQ(LastCall().oneName, c.oneName);
        // A new folder's name holds none of the separators of the window's server.
        EXPECT_EQ(LastCall().server, c.server);
        EXPECT_EQ(w->command.request.cmd, c.cmd);
        EXPECT_EQ((w->command.request.flags & kTypedNamesFlag) != 0, c.oneName);
        EXPECT_EQ(CommandNames(w), std::vector<std::string>{"new stuff"});
        EXPECT_TRUE(mAlerts->Alerts().empty()) << LastAlert();
        mInterface->calls.clear();
    }

    // Cancel starts nothing.
    TransferWindow* w = ListingWindow(index++, {});
    mInterface->AnswerNext(boost::none);
    ShowNewFolderSheet(w);
    Settle();
    EXPECT_EQ(w->command.request.cmd, 0);
}

TEST_F(TransferWindowNameSheets, ANewFolderRecordIsAFolderOverTheWindowsProtection) {
    for (const bool protectedNow : {false, true}) {
        SCOPED_TRACE(protectedNow ? "protected" : "clear");
        TransferWindow* w = ListingWindow(protectedNow ? 249 : 250, {});
        w->connection.auth_code = SInt32(LegacyAuthMethod::TLS);
        SilentEngineOf(w).dataProtected = protectedNow;
        MakeFolderNamed(w, std::string(600, 'x'));
        const CodedFFname folder = FirstItem(w);
        EXPECT_EQ(folder.code, kCodedFolder);
        EXPECT_EQ(folder.size, 0);
        EXPECT_EQ(folder.authentication, UInt8(LegacyAuthMethod::TLS));
        EXPECT_EQ(folder.encrypt, protectedNow ? 1 : 0);
        EXPECT_EQ(std::string(folder.name), std::string(kCodedNameMaxLength, 'x'));
    }
}

TEST_F(TransferWindowNameSheets, GetOtherIsSeededWithTheOneSelectedNameAndGetsANameOrAURL) {
    TransferWindow* w = ListingWindow(251, {Entry("a.txt", kCodedFile), Entry("b.txt", kCodedFile)});
    const struct {
        std::vector<std::string> selected;
        std::string initial;
    } seeds[] = {{{}, ""}, {{"b.txt"}, "b.txt"}, {{"a.txt", "b.txt"}, ""}};
    for (const auto& seed : seeds) {
        ControllerOf(w).selected = RowsOf(w, seed.selected);
        SelectionDidChange(w);
        mInterface->AnswerNext(boost::none);
        RunGetOtherSheet(w);
        Settle();
        ASSERT_FALSE(mInterface->calls.empty());
        EXPECT_EQ(LastCall().kind, "name");
        EXPECT_EQ(LastCall().text, "Enter the name or URL of the file or folder to get:");
        EXPECT_EQ(LastCall().initialText, seed.initial);
        EXPECT_EQ(w->command.request.cmd, 0);
    }

    // A plain name: got from the window's folder, its kind and size still open.
    mInterface->AnswerNext(std::string("c.txt"));
    RunGetOtherSheet(w);
    Settle();
    EXPECT_EQ(w->command.request.cmd, CMD_GET);
    EXPECT_EQ(w->command.request.flags, kGetDownloadFlag);
    EXPECT_EQ(CommandNames(w), std::vector<std::string>{"c.txt"});
    EXPECT_EQ(FirstItem(w).code, kCodedUndetermined);
    EXPECT_EQ(FirstItem(w).size, -1);

    // A URL: by its name, from the window of its folder.
    GetOtherWithText(w, "ftp://ftp.example.net/pub/docs/report.pdf");
    std::map<std::string, std::vector<std::string>> byHost;
    for (TransferWindow* opened : WindowsOpenedBesides(mOpened)) {
        EXPECT_EQ(opened->command.request.cmd, CMD_GET);
        EXPECT_EQ(opened->location.goto_path, std::string("pub/docs/"));
        byHost[opened->connection.hostname] = CommandNames(opened);
    }
    EXPECT_EQ(byHost, (std::map<std::string, std::vector<std::string>>{{"ftp.example.net", {"report.pdf"}}}));
}

} // namespace
