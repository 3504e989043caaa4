// The commands on selected and named items: the sheets with their texts (the delete confirmations
// by what is selected, the name sheets of Get, Delete and Get Info, the Get Items at URL dialogue
// without a window, the Edit file and Edit new text file sheets, the editor picker of files
// without editors and of Edit With), what each answer runs, the Trash confirmation, the shortcuts
// window's commands by each shortcut's own URL, the selection summary, and a get of two selected
// rows from the tests' vsftpd and sshd.
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/ItemCommands.h"
#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/SystemTypeSource.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Items/SecurityOptions.h"
#include "Application/Shortcuts/Shortcut.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/BookmarkWindow.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Utilities/Alias.h"
#include "Utilities/FileRef.h"
#include "Utilities/IProtocol.h"
#include "Utilities/LegacyAuthMethod.h"
#include "Utilities/Preferences.h"
#include "tests/Application/Engine/FrontEndTestSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/FileTypes/TypeRegistryTestSupport.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using namespace std::chrono_literals;

namespace {

// The shortcuts window of the tests: its shortcuts in rows, its selection.
class TestBookmarkWindow : public BookmarkWindow {
public:
    // The parent for sheets that commands of this window put up.
    Utilities::AlertWindowRef GetWindow() const override { return window; }
    std::set<int> GetSelectedRows() const override { return selected; }
    // Rows outside the list are skipped, so the result can be shorter than the set. It follows the
    // ascending order of the set.
    std::vector<ShortcutConstPtr> ShortcutsAtRows(const std::set<int>& rows) const override {
        std::vector<ShortcutConstPtr> found;
        for (int row : rows)
            if (row >= 0 && row < int(shortcuts.size()))
                found.push_back(shortcuts[size_t(row)]);
        return found;
    }
    // A made-up handle with no window behind it: it may be compared, as the test of the
    // confirmation's parent does, but not dereferenced.
    Utilities::AlertWindowRef window = reinterpret_cast<Utilities::AlertWindowRef>(0x5100);
    std::set<int> selected;
    std::vector<ShortcutConstPtr> shortcuts;
};

// With a registry of a few types (text with "txt", an image with "png", plain data) and two
// editors, Alpha for text and Beta.
class ItemCommandsSilent : public SilentFrontEndTest {
protected:
    // The types are declared before the source is installed and the registry reloaded, so that the
    // reload finds them. Alpha is set last, on the type that the reloaded registry has for "txt".
    void SetUp() override {
        SilentFrontEndTest::SetUp();
        ResetTypeRegistry();
        mTypes->Declare("public.data", {});
        mTypes->Declare("public.text", {"public.data"});
        mTypes->Declare("public.plain-text", {"public.text"}, std::vector<std::string>{"txt"});
        mTypes->Declare("public.png", {"public.data"}, std::vector<std::string>{"png"});
        SetSystemTypeSource(mTypes);
        AbstractType::Registry::Reload();
        // Only "txt" gets an editor. The png and dat files have none set, and the edit tests need
        // that difference.
        AbstractType::ForExtension("txt", kDataType).SetEditor(alpha);
    }
    // The registry is shared by the whole program, so it is reset here to keep these types and
    // Alpha out of the next test.
    void TearDown() override {
        ResetTypeRegistry();
        SilentFrontEndTest::TearDown();
    }
    // Writes a desktop entry and makes an application of it. The name is what the tests compare
    // with GetName(), the id is the file's name. Its command is "true", which does nothing with
    // the files it is given.
    Utilities::ApplicationRef Application(const std::string& id, const std::string& name) {
        TestSupport::WriteWholeFile(mApplications + "/" + id,
                                    "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true %F\n");
        return Utilities::ApplicationRef(*Utilities::FileRef(mApplications + "/" + id, false).Get());
    }

    // Members are initialised in the order they are declared: the folder must stay above alpha and
    // beta, because Application() writes their entries into it.
    std::shared_ptr<FakeTypeSource> mTypes = std::make_shared<FakeTypeSource>();
    const std::string mApplications = TestSupport::MakeTemporaryFolder("front-applications");
    const Utilities::ApplicationRef alpha = Application("alpha.desktop", "Alpha Editor");
    const Utilities::ApplicationRef beta = Application("beta.desktop", "Beta Editor");
};

// The listing most tests here select from: one folder and four files. RowsOf turns the names of a
// case into rows of this listing.
const std::vector<CodedFFname> kEntries = {Entry("dir", kCodedFolder), Entry("a.txt", kCodedFile),
                                           Entry("b.txt", kCodedFile), Entry("c.png", kCodedFile),
                                           Entry("d.dat", kCodedFile)};

// Each case starts one command in a window of its own, answers the sheet it brings up, and then
// compares the recorded sheets and the request left in the window.
TEST_F(ItemCommandsSilent, TheSheetsAndWhatTheirAnswersRun) {
    // Chooses between do_selection_command and do_other_command. Inside this test the name hides
    // the Entry function that builds kEntries.
    enum class Entry { Selection, Other };
    // One recorded sheet. The buttons are written as one text with a slash between them, so
    // "Delete/" has an empty second title.
    struct Expected {
        std::string kind, text, explanation, buttons, helpAnchor;
    };
    // The request expected in the window once the command has been let through.
    struct Reached {
        int cmd;
        UInt64 flags;
        std::vector<std::string> names;
        std::string application; // the editor's name, or empty
    };
    struct Case {
        const char* label;
        std::vector<std::string> selected;
        int cmd;
        UInt64 flags;
        // For an edit of selected files this brings up the picker even when they all have editors:
        // compare "edit files with editors" with "edit with".
        bool ask;
        Entry entry;
        // An empty string is not Cancel: it is the OK of a sheet that has no text to type.
        boost::optional<std::string> answer; // none: Cancel
        bool chooseBeta;                     // the editor picker chooses Beta
        std::vector<Expected> sheets;
        // None means that the window must be left without a request.
        boost::optional<Reached> reached;
    };
    // Short for the flag that the get cases share.
    const UInt64 get = kGetDownloadFlag;
    const std::string folderAsk = "Are you sure you want to delete the folder \"dir\" and all its contents?";
    const std::string folderWhy = "This action cannot be undone. The folder and its contents will be "
                                  "permanently deleted from the server.";
    const std::string fileAsk = "Are you sure you want to delete the file \"a.txt\"?";
    const std::string fileWhy =
        "This action cannot be undone. The file will be permanently deleted from the server.";
    const std::string manyAsk = "Are you sure you want to delete the selected items?";
    const std::string manyWhy = "This action cannot be undone. The selected items and their contents will be "
                                "permanently deleted from the server.";
    // An agreed delete gains kConfirmedFlag, and a request that already has it is not asked about
    // again. A name typed in a sheet adds kOtherFlag, also where the command came without it, as
    // in "get nothing selected". A delete of a typed name runs without a second question and
    // without kConfirmedFlag.
    const std::vector<Case> cases = {
        {"delete a folder",
         {"dir"},
         CMD_DELETE,
         0,
         false,
         Entry::Selection,
         std::string(),
         false,
         {{"confirm", folderAsk, folderWhy, "Delete/", ""}},
         Reached{CMD_DELETE, kConfirmedFlag, {"dir"}, ""}},
        {"delete a file, cancelled",
         {"a.txt"},
         CMD_DELETE,
         0,
         false,
         Entry::Selection,
         boost::none,
         false,
         {{"confirm", fileAsk, fileWhy, "Delete/", ""}},
         boost::none},
        {"delete three",
         {"dir", "a.txt", "c.png"},
         CMD_DELETE,
         0,
         false,
         Entry::Selection,
         std::string(),
         false,
         {{"confirm", manyAsk, manyWhy, "Delete/", ""}},
         Reached{CMD_DELETE, kConfirmedFlag, {"a.txt", "c.png", "dir"}, ""}},
        {"delete confirmed",
         {"d.dat"},
         CMD_DELETE,
         kConfirmedFlag,
         false,
         Entry::Selection,
         boost::none,
         false,
         {},
         Reached{CMD_DELETE, kConfirmedFlag, {"d.dat"}, ""}},
        {"get nothing selected",
         {},
         CMD_GET,
         get,
         false,
         Entry::Selection,
         std::string("x.txt"),
         false,
         {{"name", "Get item named:", "", "", ""}},
         Reached{CMD_GET, get | kOtherFlag, {"x.txt"}, ""}},
        {"get other",
         {"a.txt"},
         CMD_GET,
         get | kOtherFlag,
         true,
         Entry::Other,
         std::string("y.txt"),
         false,
         {{"name", "Get item named:", "", "", ""}},
         Reached{CMD_GET, get | kOtherFlag, {"y.txt"}, ""}},
        {"delete other",
         {},
         CMD_DELETE,
         kOtherFlag,
         true,
         Entry::Other,
         std::string("old.txt"),
         false,
         {{"name", "Delete the file named:", "", "", ""}},
         Reached{CMD_DELETE, kOtherFlag, {"old.txt"}, ""}},
        {"get info other",
         {},
         CMD_GET_INFO,
         kOtherFlag,
         true,
         Entry::Other,
         std::string("sub"),
         false,
         {{"name", "Get info for:", "", "", ""}},
         Reached{CMD_GET_INFO, kOtherFlag, {"sub"}, ""}},
        {"edit nothing selected: a new text file",
         {},
         CMD_EDIT,
         kEditFlag | kNewTextFileFlag,
         true,
         Entry::Other,
         std::string("notes"),
         false,
         {{"long name", "Edit new text file:", "", "Edit", "Commands:EditFile"}},
         Reached{CMD_EDIT, kEditFlag | kNewTextFileFlag | kOtherFlag, {"notes"}, "Alpha Editor"}},
        {"edit other",
         {},
         CMD_EDIT,
         kEditFlag | kOtherFlag,
         true,
         Entry::Other,
         std::string("e.txt"),
         false,
         {{"long name", "Edit file:", "", "Edit", "Commands:EditOther"}},
         Reached{CMD_EDIT, kEditFlag | kOtherFlag, {"e.txt"}, "Alpha Editor"}},
        {"edit files with editors",
         {"a.txt", "b.txt"},
         CMD_EDIT,
         kEditFlag,
         false,
         Entry::Selection,
         boost::none,
         false,
         {},
         Reached{CMD_EDIT, kEditFlag, {"a.txt", "b.txt"}, ""}},
        {"edit a file without an editor",
         {"a.txt", "c.png"},
         CMD_EDIT,
         kEditFlag,
         false,
         Entry::Selection,
         boost::none,
         true,
         {{"editor picker", "", "", "", ""}},
         Reached{CMD_EDIT, kEditFlag, {"a.txt", "c.png"}, "Beta Editor"}},
        {"edit with",
         {"a.txt", "b.txt"},
         CMD_EDIT,
         kEditFlag,
         true,
         Entry::Selection,
         boost::none,
         false,
         {{"editor picker", "", "", "", ""}},
         boost::none},
        {"quick look of nothing",
         {},
         CMD_VIEW,
         kViewMediaFlag,
         false,
         Entry::Selection,
         boost::none,
         false,
         {},
         boost::none},
    };
    // Counts up with the cases, so that a request left in one window cannot be taken for the
    // result of the next case.
    int index = 201;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The interface is shared by all cases and its calls are counted below, so those of the
        // case before must go.
        mInterface->calls.clear();
        TransferWindow* w = ListingWindow(index++, kEntries);
        ControllerOf(w).selected = RowsOf(w, c.selected);
        // Answers are queued before the command runs, and only where a sheet will use one: an
        // unused answer would go to a later case. The picker takes an application instead.
        if (c.sheets.size() && c.sheets[0].kind != "editor picker")
            mInterface->AnswerNext(c.answer);
        // Without a choice the picker ends with nothing run, which is what "edit with" expects.
        if (c.chooseBeta)
            mInterface->ChooseApplicationNext(beta);
        // The other command gets no rows. In "get other" a.txt is selected, yet only the typed
        // y.txt may be fetched.
        if (c.entry == Entry::Other)
            do_other_command(CommandRequest(c.cmd, w).WithFlags(c.flags), nullptr, c.ask);
        else
            do_selection_command(CommandRequest(c.cmd, w).WithFlags(c.flags), nullptr,
                                 ControllerOf(w).selected, c.ask);
        Settle();
        // An assertion, as the loop below reads a call for each expected sheet.
        ASSERT_EQ(mInterface->calls.size(), c.sheets.size()) << ::testing::PrintToString(Kinds());
        for (size_t i = 0; i < c.sheets.size(); ++i) {
            const HeadlessSessionInterface::Call& call = mInterface->calls[i];
            EXPECT_EQ(call.kind, c.sheets[i].kind);
            // Only the appearance of the picker matters here; its types and default editor are
            // compared in the next test.
            if (call.kind == "editor picker")
                continue;
            EXPECT_EQ(call.text, c.sheets[i].text);
            EXPECT_EQ(call.explanation, c.sheets[i].explanation);
            EXPECT_EQ(call.buttons, c.sheets[i].buttons);
            EXPECT_EQ(call.helpAnchor, c.sheets[i].helpAnchor);
        }
        EXPECT_TRUE(mAlerts->Alerts().empty()) << LastAlert();
        if (!c.reached) {
            // A command of 0 shows that no request reached the window.
            EXPECT_EQ(w->command.request.cmd, 0);
            continue;
        }
        EXPECT_EQ(w->command.request.cmd, c.reached->cmd);
        EXPECT_EQ(w->command.request.flags, c.reached->flags);
        // The names do not come in the order the case lists them: "delete three" selects dir first
        // and expects it last.
        EXPECT_EQ(CommandNames(w), c.reached->names);
        const auto& application = w->command.request.app;
        // No application in the request compares as the empty name. That is the case for files
        // with editors of their own, where none had to be chosen.
        EXPECT_EQ(application ? application->GetName() : std::string(), c.reached->application);
    }
    // Every case was given a window, so none of them may have opened another.
    EXPECT_TRUE(WindowsOpenedBesides(mOpened).empty());
}

// The picker is told the type of each file. It offers a default editor only if all the types are
// the same, here Alpha for two txt files.
TEST_F(ItemCommandsSilent, TheEditorPickerKnowsWhenTheFilesAreOneTypeAndTheirEditor) {
    struct Case {
        std::vector<std::string> selected;
        bool ask;
        // One entry for each selected file, with repeats kept.
        std::vector<std::string> types;
        bool singleType;
        std::string defaultEditor;
    };
    // Two txt files and a png show that one differing file is enough to lose both the single type
    // and the default editor.
    const std::vector<Case> cases = {
        {{"a.txt", "b.txt"}, true, {"public.plain-text", "public.plain-text"}, true, "alpha.desktop"},
        {{"a.txt", "c.png"}, false, {"public.plain-text", "public.png"}, false, ""},
        {{"a.txt", "b.txt", "c.png"},
         true,
         {"public.plain-text", "public.plain-text", "public.png"},
         false,
         ""},
    };
    int index = 216;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.selected));
        mInterface->calls.clear();
        TransferWindow* w = ListingWindow(index++, kEntries);
        ControllerOf(w).selected = RowsOf(w, c.selected);
        do_selection_command(CommandRequest(CMD_EDIT, w).WithFlags(kEditFlag), nullptr,
                             ControllerOf(w).selected, c.ask);
        Settle();
        // An assertion, since the first call is read below.
        ASSERT_EQ(Kinds(), std::vector<std::string>{"editor picker"});
        EXPECT_EQ(mInterface->calls[0].types, c.types);
        EXPECT_EQ(mInterface->calls[0].singleType, c.singleType);
        EXPECT_EQ(mInterface->calls[0].defaultEditor, c.defaultEditor);
        // No application was queued for the picker, so the edit must not start.
        EXPECT_EQ(w->command.request.cmd, 0);
    }
}

// The request names no window, so the dialogue stands alone and the get has to open a window for
// the server in the URL.
TEST_F(ItemCommandsSilent, GetItemsAtURLWithoutAWindowStaysOpenUntilAURLStartsTheGet) {
    // The first answer is refused and the second is taken by the same dialogue, so both must be
    // queued before the command.
    mInterface->AnswerNext(std::string("not a URL"));
    mInterface->AnswerNext(std::string("ftp://ftp.example.net/pub/a.txt"));
    do_other_command(CommandRequest(CMD_GET).WithFlags(kGetDownloadFlag | kOtherFlag), nullptr, true);
    Settle();
    // One dialogue with two entries: it stayed open after the bad text and was not put up a second
    // time.
    EXPECT_EQ(Kinds(), std::vector<std::string>{"long name dialog"});
    EXPECT_EQ(mInterface->calls[0].text, "Get items at URL:");
    EXPECT_EQ(mInterface->dialogEntries,
              (std::vector<std::string>{"not a URL", "ftp://ftp.example.net/pub/a.txt"}));
    // The text that is no URL is told once, as the parse error.
    ASSERT_EQ(mAlerts->Alerts().size(), 1u);
    EXPECT_NE(LastAlert().find("URL"), std::string::npos) << LastAlert();
    const std::vector<TransferWindow*> opened = WindowsOpenedBesides(mOpened);
    // The refused text must not have opened a window either.
    ASSERT_EQ(opened.size(), 1u);
    // The URL is taken apart: its host becomes the connection's and its last part the name to get.
    EXPECT_STREQ(opened[0]->connection.hostname, "ftp.example.net");
    EXPECT_EQ(opened[0]->command.request.cmd, CMD_GET);
    EXPECT_EQ(CommandNames(opened[0]), std::vector<std::string>{"a.txt"});
}

// A count above 1 decides the text before the kind does. For a single item the folder and the
// alias have wordings of their own, while kind 2 is worded like a file.
TEST_F(ItemCommandsSilent, TheTrashConfirmationByCountAndKind) {
    struct Case {
        short count, kind;
        std::string message;
    };
    const std::vector<Case> cases = {
        {3, kCodedFile, "Are you sure you want to delete the selected items?"},
        {1, kCodedFile, "Are you sure you want to delete the file \"item\"?"},
        {1, 2, "Are you sure you want to delete the file \"item\"?"},
        {1, kCodedFolder, "Are you sure you want to delete the folder \"item\"?"},
        {1, kCodedAlias, "Are you sure you want to delete \"item\"?"},
    };
    TransferWindow* w = ListingWindow(219, kEntries);
    int confirmed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        mInterface->calls.clear();
        // The empty string is the OK, so each round should run the callback.
        mInterface->AnswerNext(std::string());
        // The callback holds a reference to the local counter, so it has to run while this test
        // does; Settle comes before the next round.
        confirm_delete(w, c.count, c.kind, "item", [&confirmed] { ++confirmed; });
        Settle();
        ASSERT_EQ(Kinds(), std::vector<std::string>{"confirm"});
        EXPECT_EQ(mInterface->calls[0].text, c.message);
        // Unlike the delete sheets of a server's items, this one has no explanation and names its
        // second button.
        EXPECT_EQ(mInterface->calls[0].explanation, "");
        EXPECT_EQ(mInterface->calls[0].buttons, "Delete/Cancel");
    }
    EXPECT_EQ(confirmed, int(cases.size()));
}

// The shortcuts window has no connection of its own, so each command must take its server and name
// from the URL of the shortcut.
TEST_F(ItemCommandsSilent, ShortcutsRunEachByItsOwnURL) {
    TestBookmarkWindow shortcuts;
    // Two files on different servers, and a server without a file name for the view that must
    // fail.
    for (const char* url : {"ftp://u:pw@ftp.example.net/pub/a.txt", "sftp://v@sftp.example.com/home/v/b.txt",
                            "ftp://ftp.example.org/"}) {
        const RemoteItemSpecPtr spec = RemoteItemSpec::TryCreateFromURL(
            url, Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
        ASSERT_TRUE(spec) << url;
        shortcuts.shortcuts.push_back(
            boost::make_shared<Shortcut>(boost::make_shared<ItemAccessSpec>(spec, SessionOptions()), url));
    }
    // Get on the first two: a command on each server.
    do_selection_command(CommandRequest(CMD_GET).WithFlags(kGetDownloadFlag), &shortcuts, {0, 1}, false);
    // Keyed by host, so that the order in which the windows opened does not matter.
    std::map<std::string, std::vector<std::string>> byHost;
    for (TransferWindow* opened : WindowsOpenedBesides(mOpened)) {
        EXPECT_EQ(opened->command.request.cmd, CMD_GET);
        byHost[opened->connection.hostname] = CommandNames(opened);
    }
    EXPECT_EQ(byHost, (std::map<std::string, std::vector<std::string>>{{"ftp.example.net", {"a.txt"}},
                                                                       {"sftp.example.com", {"b.txt"}}}));
    EXPECT_TRUE(mAlerts->Alerts().empty()) << LastAlert();
    // The windows of each step are closed before the next, as the later checks look at all windows
    // opened since the start.
    CloseWindowsOpenedBesides(mOpened);

    // A view of the server shortcut needs a file name: the alert, and nothing runs.
    do_selection_command(CommandRequest(CMD_VIEW).WithFlags(kViewAsTextFlag), &shortcuts, {2}, false);
    // The get above raised no alert, so this one is the first and only.
    ASSERT_EQ(mAlerts->Alerts().size(), 1u);
    EXPECT_EQ(LastAlert(),
              "Error: the Uniform Resource Locator (URL) you provided does not include a filename, "
              "and this action requires a filename.");
    EXPECT_TRUE(WindowsOpenedBesides(mOpened).empty());

    // The shortcuts window's delete of its items (it has confirmed already): one delete each.
    shortcuts.selected = {0, 1};
    // No rows are passed here: the command asks the shortcuts window for its selected ones.
    do_other_command(CommandRequest(CMD_DELETE), &shortcuts, false);
    size_t deletes = 0;
    // Adds 1 for each window whose request is a delete without flags; the request is not marked as
    // confirmed.
    for (TransferWindow* opened : WindowsOpenedBesides(mOpened))
        deletes += opened->command.request.cmd == CMD_DELETE && opened->command.request.flags == 0;
    EXPECT_EQ(deletes, 2u);
    // No sheet has come up so far in this test. The later check for exactly one confirmation
    // relies on that, as the calls are not cleared in between.
    EXPECT_TRUE(Kinds().empty());
    CloseWindowsOpenedBesides(mOpened);

    // Asked, the names go to the confirmation on the shortcuts window; its OK deletes each.
    mInterface->AnswerNext(std::string());
    // The same two shortcuts, now with asking on. The deletes that follow carry kConfirmedFlag,
    // which tells them from those above.
    do_selection_command(CommandRequest(CMD_DELETE), &shortcuts, {0, 1}, true);
    Settle();
    ASSERT_EQ(Kinds(), std::vector<std::string>{"confirm"});
    EXPECT_EQ(mInterface->calls[0].text, "Are you sure you want to delete the selected items?");
    // With no transfer window in the request, the sheet belongs on the window the shortcuts are
    // in.
    EXPECT_EQ(mInterface->calls[0].parent, shortcuts.window);
    deletes = 0;
    for (TransferWindow* opened : WindowsOpenedBesides(mOpened))
        deletes +=
            opened->command.request.cmd == CMD_DELETE && opened->command.request.flags == kConfirmedFlag;
    EXPECT_EQ(deletes, 2u);
}

// The same facts are asked of the window and of a bare set of rows, and both must agree.
TEST_F(ItemCommandsSilent, TheSelectionSummary) {
    TransferWindow* w = ListingWindow(220, kEntries);
    struct Case {
        std::vector<std::string> selected;
        bool nonempty, multiple, folder;
    };
    // The last case is both several items and one with a folder, so neither answer may exclude the
    // other.
    for (const Case& c :
         {Case{{}, false, false, false}, Case{{"dir"}, true, false, true},
          Case{{"a.txt", "b.txt"}, true, true, false}, Case{{"a.txt", "dir"}, true, true, true}}) {
        SCOPED_TRACE(::testing::PrintToString(c.selected));
        ControllerOf(w).selected = RowsOf(w, c.selected);
        // The rows are put into the controller directly, so the summary kept in the window is
        // marked as out of date; otherwise the answers could be those of the case before.
        w->location.selection.valid = false;
        EXPECT_EQ(selection_is_nonempty(w), c.nonempty);
        EXPECT_EQ(selection_is_multiple(w), c.multiple);
        EXPECT_EQ(selection_has_folder(w), c.folder);
        // These two work on the rows they are given and not on the window's selection.
        EXPECT_EQ(indexes_include_folder(w, RowsOf(w, c.selected)), c.folder);
        EXPECT_EQ(index_set_has_several(RowsOf(w, c.selected)), c.multiple);
    }
}

// The rows are handed over directly and the controller's selection is left alone, so the names in
// the request must come from the argument.
TEST_F(ItemCommandsSilent, AOneOffEditorEditsTheRows) {
    TransferWindow* w = ListingWindow(214, kEntries);
    mInterface->ChooseApplicationNext(beta);
    choose_edit_application(w, nullptr, RowsOf(w, {"c.png", "d.dat"}));
    Settle();
    ASSERT_EQ(Kinds(), std::vector<std::string>{"choose application"});
    EXPECT_EQ(mInterface->calls[0].text, "Choose the application to edit with:");
    EXPECT_EQ(w->command.request.cmd, CMD_EDIT);
    // The caller gives no flags; choosing the application adds the edit flag itself.
    EXPECT_EQ(w->command.request.flags, kEditFlag);
    EXPECT_EQ(CommandNames(w), (std::vector<std::string>{"c.png", "d.dat"}));
    // An assertion, as the next line reads the name through the pointer.
    ASSERT_TRUE(w->command.request.app);
    EXPECT_EQ(w->command.request.app->GetName(), "Beta Editor");
}

// The icon must follow both values: TLS appears twice, with and without protected data, so a
// status taken from the method alone would fail.
TEST_F(ItemCommandsSilent, TheSecurityStatusShowsTheWindowsMethodAndProtection) {
    struct Case {
        LegacyAuthMethod method;
        bool dataProtected;
    };
    int index = 211;
    for (const Case& c : {Case{LegacyAuthMethod::None, false}, Case{LegacyAuthMethod::TLS, true},
                          Case{LegacyAuthMethod::TLS, false}, Case{LegacyAuthMethod::SSH, true}}) {
        SCOPED_TRACE(std::to_string(int(c.method)) + (c.dataProtected ? " protected" : ""));
        TransferWindow* w = ListingWindow(index++, {});
        // The method is read from the connection and the protection from the engine, so both are
        // set before the update.
        w->connection.auth_code = SInt32(c.method);
        SilentEngineOf(w).dataProtected = c.dataProtected;
        // Set to true first, as otherwise the check that the update clears it would prove nothing.
        w->location.webview_cache_valid = true;
        // Remembered because earlier steps may have updated the toolbar already; only the
        // difference counts.
        const int toolbar = ControllerOf(w).toolbarUpdates;
        UpdateSecurityStatus(w);
        // The expected text is built from the options for the same method and protection, with 1
        // for protected data and 0 for none.
        const SecurityOptionsPtr options =
            Deprecated::SecurityOptionsForLegacyAuth(UInt8(c.method), c.dataProtected ? 1 : 0);
        EXPECT_EQ(ControllerOf(w).securityIcon, IProtocol::ForLegacyAuthMethod(int(c.method)).GetName() +
                                                    " " + std::to_string(options->GetAuthType()) + " " +
                                                    std::to_string(options->GetProtectionLevel()));
        // Exactly one more update: neither a missing nor a repeated one passes.
        EXPECT_EQ(ControllerOf(w).toolbarUpdates, toolbar + 1);
        EXPECT_FALSE(w->location.webview_cache_on);
        EXPECT_FALSE(w->location.webview_cache_valid);
    }
}

// A get of two selected rows from each server, in a test of its own.
class ItemCommandsGetFrom : public ServerSessionTestBase, public ::testing::WithParamInterface<ServerCase> {
protected:
    // Declared before the preference below, which is initialised with this path.
    const std::string mDownloads = TestSupport::MakeTemporaryFolder("front-get-downloads");
    // Points the download folder at the temporary one, so that the get writes there and not into
    // the user's own folder.
    ScopedPreference<Utilities::Alias> mFolder{DownloadFolder,
                                               Utilities::Alias(Utilities::FileRef(mDownloads, true))};
};

// Runs the whole way against a real server: list the folder, select two of its rows, get them, and
// compare the files on disk.
TEST_P(ItemCommandsGetFrom, AGetOfTwoSelectedRowsDownloadsBoth) {
    const std::string root = TestSupport::MakeTemporaryFolder("front-get-root");
    const Kind kind = GetParam().kind;
    const Server server(kind, root);
    // A machine that cannot run this server skips the test and says why.
    if (!Runs(server, kind))
        GTEST_SKIP() << server.Skip();
    // Port 0 means that the server did not start.
    ASSERT_NE(server.Port(), 0) << server.Problem();
    // The files go where the server looks for them, which need not be the root itself.
    const std::string served = ServedFolder(server, root);
    // 70000 bytes are more than 64 KiB, and random ones include line ends and zero bytes, so a cut
    // or converted transfer shows in the comparison.
    const std::string first = TestSupport::RandomBytes(70000, 3), second = "second file\n";
    TestSupport::WriteWholeFile(served + "/first.bin", first);
    TestSupport::WriteWholeFile(served + "/second.txt", second);
    // Left unselected to show that the get takes the chosen rows and not the whole folder.
    TestSupport::WriteWholeFile(served + "/third.txt", "not selected\n");

    TransferWindow* w = NewWindow(kind == Kind::SFTP ? 245 : 246, server.AuthCode());
    // The listing has to come first, since there are no rows to select before it.
    ASSERT_EQ(Command(CMD_REFRESH, w, server.Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(w)) << quarn_state_name(w->quarn_state);
    HeadlessTransferWindowController& controller = ControllerOf(w);
    // Rows are found by name, as their numbers depend on the order of the listing.
    for (size_t row = 0; row < controller.rowNames.size(); ++row)
        if (controller.rowNames[row] == "first.bin" || controller.rowNames[row] == "second.txt")
            controller.selected.insert(int(row));
    // Stops here if a file is missing from the listing, and prints the rows that were there.
    ASSERT_EQ(controller.selected.size(), 2u) << ::testing::PrintToString(controller.rowNames);

    do_selection_command(CommandRequest(CMD_GET, w).WithFlags(kGetDownloadFlag), nullptr, controller.selected,
                         false);
    // The get is over when the window rests with a valid list again; the limit of a minute keeps a
    // stuck transfer from hanging the run.
    ASSERT_TRUE(RunUntil([w] { return Resting(w) && w->location.file_list_valid; }, 60s))
        << quarn_state_name(w->quarn_state);
    EXPECT_TRUE(mInterface->errors.empty());
    EXPECT_TRUE(mAlerts->Alerts().empty());
    EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/first.bin"), first);
    EXPECT_EQ(TestSupport::ReadWholeFile(mDownloads + "/second.txt"), second);
    // The folder holds these two and nothing else: no third.txt and no leftover partial file.
    EXPECT_EQ(TestSupport::FolderEntries(mDownloads), (std::vector<std::string>{"first.bin", "second.txt"}));
}

// Each server becomes a test with its name as the suffix, so one can be run or skipped without the
// other.
INSTANTIATE_TEST_SUITE_P(Servers, ItemCommandsGetFrom,
                         ::testing::Values(ServerCase{"Vsftpd", Kind::Vsftpd},
                                           ServerCase{"SFTP", Kind::SFTP}),
                         [](const ::testing::TestParamInfo<ServerCase>& info) { return info.param.name; });

} // namespace
