// The transfer window's actions over a headless session whose connections never answer: the
// enabling and titles of every menu-bar command for an idle window with nothing, a file or a
// folder selected and while a transfer runs; the contextual menu on a row (acting on that row
// only) and on empty space, with Alt showing the alternates, also while it is open, each item
// running what its title names; the toolbar's Get, Edit and Delete choosing their variants by the
// modifier keys, each reaching the command entry with its flag word, and enabled as the variant
// the keys held choose, while the menu bar's items run their own command whatever is held.
#include "AppKit/TransferWindowActions.h"

#include <functional>
#include <string>
#include <vector>

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/Items/TransferMode.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/RecentFolders.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowListing.h"
#include "Utilities/Preferences.h"
#include "tests/AppKit/GuiTestWait.h"
#include "tests/Application/Engine/FrontEndTestSupport.h"
#include "tests/Utilities/ScopedPreference.h"

namespace {

using AppKit::TransferWindowActions;
using Cmd = AppKit::TransferWindowCommand;

// The window the actions live in: the headless record's selection, and the window's own commands
// recorded.
class FakeWindow : public AppKit::TransferWindowActionContext {
public:
    TransferWindow* Record() const override { return record; }
    std::set<int> SelectedItems() const override {
        return record ? ControllerOf(record).selected : std::set<int>();
    }
    bool QuickLookShowing() const override { return quickLook; }
    void PerformWindowCommand(Cmd command, const std::set<int>& items) override {
        performed.emplace_back(command, items);
    }

    TransferWindow* record = nullptr;
    QWidget widget;
    bool quickLook = false;
    std::vector<std::pair<Cmd, std::set<int>>> performed;
};

class TransferWindowActionsTest : public SilentFrontEndTest {
protected:
    void SetUp() override {
        SilentFrontEndTest::SetUp();
        mWindow.widget.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&mWindow.widget));
    }
    TransferWindow* Open(int index) {
        TransferWindow* w = ListingWindow(
            index, {Entry("a.txt", kCodedFile), Entry("pub", kCodedFolder), Entry("b.txt", kCodedFile)});
        mWindow.record = w;
        return w;
    }
    // As the window's table selects: the record's summary follows.
    void Select(TransferWindow* w, const std::vector<std::string>& names) {
        ControllerOf(w).selected = RowsOf(w, names);
        SelectionDidChange(w);
    }
    void Hold(Qt::KeyboardModifiers modifiers) {
        QWindow* handle = mWindow.widget.windowHandle();
        if (modifiers & Qt::AltModifier)
            QTest::keyPress(handle, Qt::Key_Alt, modifiers);
        if (modifiers & Qt::ShiftModifier)
            QTest::keyPress(handle, Qt::Key_Shift, modifiers);
        if (!modifiers) {
            QTest::keyRelease(handle, Qt::Key_Alt, Qt::NoModifier);
            QTest::keyRelease(handle, Qt::Key_Shift, Qt::NoModifier);
        }
        ASSERT_EQ(QGuiApplication::keyboardModifiers(), modifiers);
    }
    // The visible items: titles, "-" for separators, a trailing "!" for a disabled item.
    static std::vector<std::string> Items(const QMenu& menu) {
        std::vector<std::string> items;
        for (QAction* action : menu.actions())
            items.push_back(action->isSeparator()
                                ? "-"
                                : action->text().toStdString() + (action->isEnabled() ? "" : "!"));
        return items;
    }
    static QAction* Item(const QMenu& menu, const std::string& title) {
        for (QAction* action : menu.actions())
            if (action->text().toStdString() == title)
                return action;
        return nullptr;
    }

    FakeWindow mWindow;
};

TEST_F(TransferWindowActionsTest, MenuBarCommandsAreEnabledByTheSelectionAndTheSession) {
    ScopedPreference<bool> async(PowerUserAsync, false);
    TransferWindow* w = Open(140);
    TransferWindowActions actions(mWindow);
    struct Row {
        Cmd command;
        bool none, file, folder, busy; // idle with nothing, a file, a folder selected; a file while getting
    };
    const std::vector<Row> table = {
        {Cmd::Get, 0, 1, 1, 0},
        {Cmd::GetAs, 0, 1, 1, 0},
        {Cmd::GetOther, 1, 1, 1, 0},
        {Cmd::GetOtherAs, 1, 1, 1, 0},
        {Cmd::Put, 1, 1, 1, 0},
        {Cmd::QuickLook, 0, 1, 0, 0},
        {Cmd::ViewAsText, 0, 1, 0, 0},
        {Cmd::Edit, 1, 1, 0, 0},
        {Cmd::EditWith, 0, 1, 0, 0},
        {Cmd::EditWithSubmenu, 0, 1, 0, 0},
        {Cmd::EditOther, 1, 1, 1, 0},
        {Cmd::DeleteSelected, 0, 1, 1, 0},
        {Cmd::DeleteOther, 1, 1, 1, 0},
        {Cmd::GetInfo, 0, 1, 1, 1},
        {Cmd::NewFolder, 1, 1, 1, 0},
        {Cmd::GoToFolder, 1, 1, 1, 0},
        {Cmd::SendFTPCommands, 1, 1, 1, 0},
        {Cmd::WebView, 1, 1, 1, 1},
        {Cmd::WebViewEdit, 1, 1, 1, 1},
        {Cmd::GoBack, 0, 0, 0, 0},
        {Cmd::GoToParent, 1, 1, 1, 0},
        {Cmd::Home, 1, 1, 1, 0},
        {Cmd::OpenFolder, 0, 0, 1, 0},
        {Cmd::Refresh, 1, 1, 1, 0},
        {Cmd::StopRemoteOperation, 0, 0, 0, 1},
        {Cmd::ToggleEncryption, 0, 0, 0, 0},
        {Cmd::ViewVerboseFileList, 1, 1, 1, 0},
        {Cmd::Duplicate, 0, 1, 0, 0},
        {Cmd::Mirror, 1, 1, 1, 0},
        {Cmd::NewShortcut, 1, 1, 1, 0},
        {Cmd::SaveShortcut, 1, 1, 1, 1},
        {Cmd::CloneWindow, 1, 1, 1, 1},
    };
    struct Column {
        const char* label;
        std::vector<std::string> selected;
        short state;
        bool Row::*expected;
    };
    const std::vector<Column> columns = {
        {"idle, nothing selected", {}, IDLE, &Row::none},
        {"idle, a file", {"a.txt"}, IDLE, &Row::file},
        {"idle, a folder", {"pub"}, IDLE, &Row::folder},
        {"getting, a file", {"a.txt"}, GET_RETRIEVING, &Row::busy},
    };
    for (const Column& column : columns) {
        SCOPED_TRACE(column.label);
        Select(w, column.selected);
        w->quarn_state = QuarnState(column.state);
        actions.Validate();
        for (const Row& row : table)
            EXPECT_EQ(actions.Action(row.command)->isEnabled(), row.*column.expected)
                << actions.Action(row.command)->objectName().toStdString();
    }
    w->quarn_state = IDLE;

    struct Title {
        std::vector<std::string> selected;
        std::string edit, deleteSelected, saveShortcut;
    };
    for (const Title& t : std::vector<Title>{
             {{}, "Edit New Text File…", "Delete Items…", "Save Droplet Shortcut…"},
             {{"a.txt"}, "Edit", "Delete Item…", "Save Shortcut…"},
             {{"pub"}, "Edit", "Delete Item…", "Save Droplet Shortcut…"},
             {{"a.txt", "b.txt"}, "Edit", "Delete Items…", "Save Shortcut…"},
         }) {
        SCOPED_TRACE(::testing::PrintToString(t.selected));
        Select(w, t.selected);
        actions.Validate();
        EXPECT_EQ(actions.Action(Cmd::Edit)->text().toStdString(), t.edit);
        EXPECT_EQ(actions.Action(Cmd::DeleteSelected)->text().toStdString(), t.deleteSelected);
        EXPECT_EQ(actions.Action(Cmd::SaveShortcut)->text().toStdString(), t.saveShortcut);
    }
}

TEST_F(TransferWindowActionsTest,
       MenusRevalidateWhenTheyOpenCheckTheWindowsModesAndNothingIsEnabledWithoutARecord) {
    TransferWindow* w = Open(141);
    TransferWindowActions actions(mWindow);
    const std::vector<QMenu*> menus = actions.MenuBarMenus(&mWindow.widget);
    // Edit, Commands, Go, Remote.
    ASSERT_EQ(menus.size(), 4u);
    EXPECT_FALSE(actions.Action(Cmd::Get)->isEnabled());
    Select(w, {"a.txt"});
    emit menus[1]->aboutToShow();
    EXPECT_TRUE(actions.Action(Cmd::Get)->isEnabled());

    mWindow.quickLook = true;
    emit menus[1]->aboutToShow();
    EXPECT_EQ(actions.Action(Cmd::QuickLook)->text().toStdString(), "Close Quick Look");
    actions.Action(Cmd::QuickLook)->trigger();
    ASSERT_EQ(mWindow.performed.size(), 1u);
    EXPECT_EQ(mWindow.performed[0].first, Cmd::QuickLook);
    EXPECT_EQ(w->command.request.cmd, 0);

    // The window's download mode and upload format are checked, and choosing one sets it.
    w->download_mode = TransferMode::Binary;
    w->upload_format = FormatCodeToCommand(GZIP_FORMAT);
    QMenu* modes = nullptr;
    QMenu* formats = nullptr;
    for (QAction* action : menus[3]->actions())
        if (action->menu() && action->menu()->objectName() == "twaDownloadModeMenu")
            modes = action->menu();
        else if (action->menu() && action->menu()->objectName() == "twaUploadFormatMenu")
            formats = action->menu();
    ASSERT_TRUE(modes && formats);
    emit modes->aboutToShow();
    const auto checked = [](QMenu* menu) {
        std::vector<std::string> titles;
        for (QAction* action : menu->actions())
            if (action->isChecked())
                titles.push_back(action->text().toStdString());
        return titles;
    };
    EXPECT_EQ(checked(modes), std::vector<std::string>{"Binary"});
    EXPECT_EQ(checked(formats), std::vector<std::string>{"Gzip"});
    Item(*modes, "Text")->trigger();
    Item(*formats, "Zip Archive")->trigger();
    EXPECT_EQ(w->download_mode, TransferMode::Text);
    EXPECT_EQ(w->upload_format, FormatCodeToCommand(ZIP_FORMAT));

    // The toolbar items offer the same choices, the window's own checked and named in the tooltip.
    QMenu* toolbarModes = actions.DownloadModeToolbarItem()->menu();
    QMenu* toolbarFormats = actions.UploadFormatToolbarItem()->menu();
    ASSERT_TRUE(toolbarModes && toolbarFormats);
    EXPECT_EQ(Items(*toolbarModes), Items(*modes));
    EXPECT_EQ(Items(*toolbarFormats), Items(*formats));
    emit toolbarModes->aboutToShow();
    EXPECT_EQ(checked(toolbarModes), std::vector<std::string>{"Text"});
    EXPECT_EQ(checked(toolbarFormats), std::vector<std::string>{"Zip Archive"});
    EXPECT_EQ(actions.DownloadModeToolbarItem()->toolTip().toStdString(), "Text");
    EXPECT_EQ(actions.UploadFormatToolbarItem()->toolTip().toStdString(), "Zip Archive");
    Item(*toolbarModes, "Binary")->trigger();
    Item(*toolbarFormats, "Gzip")->trigger();
    EXPECT_EQ(w->download_mode, TransferMode::Binary);
    EXPECT_EQ(w->upload_format, FormatCodeToCommand(GZIP_FORMAT));
    EXPECT_EQ(checked(modes), std::vector<std::string>{"Binary"});
    EXPECT_EQ(actions.DownloadModeToolbarItem()->toolTip().toStdString(), "Binary");
    EXPECT_EQ(actions.UploadFormatToolbarItem()->toolTip().toStdString(), "Gzip");

    mWindow.record = nullptr;
    emit menus[2]->aboutToShow();
    for (QMenu* menu : menus)
        for (QAction* action : menu->actions())
            EXPECT_FALSE(!action->isSeparator() && !action->menu() && action->isEnabled())
                << action->objectName().toStdString();
    actions.Action(Cmd::Get)->trigger();
    EXPECT_EQ(w->command.request.cmd, 0);
}

TEST_F(TransferWindowActionsTest, TheContextualMenuOnARowOrOnEmptySpace) {
    ScopedPreference<bool> async(PowerUserAsync, false);
    ScopedPreference<bool> quarnAddresses(CopyQuarnAddresses, false);
    const std::vector<std::string> emptySpace = {
        "Transfer Window Help", "-", "Copy Quarn Address", "Paste", "Clone Window", "Refresh", "-",
        "New Shortcut…",        "-", "New Folder…",        "-",     "WebView…"};
    struct Case {
        const char* label;
        std::vector<std::string> selected;
        std::string clicked; // empty: no row
        short state;
        Qt::KeyboardModifiers held;
        std::vector<std::string> items;
    };
    const std::vector<Case> cases = {
        {"empty space", {"a.txt"}, "", IDLE, Qt::NoModifier, emptySpace},
        {"empty space, not connected",
         {},
         "",
         NOT_CONNECTED,
         Qt::NoModifier,
         {"Transfer Window Help", "-", "Copy Quarn Address", "Paste", "-", "WebView…"}},
        {"an unselected file",
         {"pub"},
         "a.txt",
         IDLE,
         Qt::NoModifier,
         {"Transfer Window Help",
          "-",
          "Copy Quarn Address",
          "Paste",
          "Duplicate",
          "Clone Window",
          "Refresh",
          "-",
          "New Shortcut…",
          "-",
          "Get",
          "-",
          "New Folder…",
          "-",
          "Quick Look",
          "View as Text",
          "Edit",
          "Edit With",
          "Get Info",
          "Rename",
          "WebView…",
          "Delete Item…"}},
        {"a folder",
         {},
         "pub",
         IDLE,
         Qt::NoModifier,
         {"Transfer Window Help", "-", "Copy Quarn Address", "Paste", "Clone Window", "Refresh", "-",
          "New Shortcut…", "-", "Get", "Open Folder", "-", "New Folder…", "-", "Get Info", "Rename",
          "WebView…", "Delete Item…"}},
        {"two selected files with Alt",
         {"a.txt", "b.txt"},
         "b.txt",
         IDLE,
         Qt::AltModifier,
         {"Transfer Window Help",
          "-",
          "Copy Quarn Addresses",
          "Paste",
          "Duplicate",
          "Clone Window",
          "Refresh",
          "-",
          "New Shortcut…",
          "-",
          "Get As…",
          "-",
          "New Folder…",
          "-",
          "Quick Look",
          "View as Text",
          "Edit With…",
          "Edit With",
          "Get Info",
          "WebView…",
          "Delete Items…"}},
        {"a file while getting",
         {},
         "a.txt",
         GET_RETRIEVING,
         Qt::NoModifier,
         {"Transfer Window Help", "-", "Copy Quarn Address", "Paste", "Clone Window", "-", "New Shortcut…!",
          "-", "WebView…"}},
    };
    int index = 142;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TransferWindow* w = Open(index++);
        w->quarn_state = QuarnState(c.state);
        Select(w, c.selected);
        TransferWindowActions actions(mWindow);
        Hold(c.held);
        QMenu menu;
        actions.PopulateContextualMenu(menu, c.clicked.empty() ? -1 : *RowsOf(w, {c.clicked}).begin());
        Hold(Qt::NoModifier);
        EXPECT_EQ(Items(menu), c.items);
        w->quarn_state = IDLE;
    }
}

TEST_F(TransferWindowActionsTest, AContextualGetActsOnTheClickedRowOnly) {
    TransferWindow* w = Open(148);
    Select(w, {"pub", "b.txt"});
    TransferWindowActions actions(mWindow);
    QMenu menu;
    actions.PopulateContextualMenu(menu, *RowsOf(w, {"a.txt"}).begin());
    QAction* get = Item(menu, "Get");
    ASSERT_TRUE(get);
    get->trigger();
    Settle();
    EXPECT_EQ(w->command.request.cmd, CMD_GET);
    EXPECT_EQ(w->command.request.flags, kGetDownloadFlag);
    EXPECT_EQ(CommandNames(w), std::vector<std::string>{"a.txt"});
}

TEST_F(TransferWindowActionsTest, ModifierKeysChooseTheVariantAndItsFlagWord) {
    struct Case {
        const char* label;
        Cmd command;
        Qt::KeyboardModifiers held;
        boost::optional<std::string> answer; // the name sheet's
        int cmd;
        UInt64 flags;
        std::vector<std::string> names;
        std::vector<std::string> sheets;
    };
    const std::vector<Case> cases = {
        {"Get", Cmd::Get, Qt::NoModifier, boost::none, CMD_GET, kGetDownloadFlag, {"a.txt"}, {}},
        {"Alt Get is Get As",
         Cmd::Get,
         Qt::AltModifier,
         boost::none,
         CMD_GET,
         kGetDownloadFlag | kAskFolderFlag,
         {"a.txt"},
         {}},
        {"Shift Get is Get Other",
         Cmd::Get,
         Qt::ShiftModifier,
         std::string("c.txt"),
         CMD_GET,
         kGetDownloadFlag | kOtherFlag,
         {"c.txt"},
         {"name"}},
        {"Alt Shift Get is Get Other As",
         Cmd::Get,
         Qt::AltModifier | Qt::ShiftModifier,
         std::string("c.txt"),
         CMD_GET,
         kGetDownloadFlag | kAskFolderFlag | kOtherFlag,
         {"c.txt"},
         {"name"}},
        {"Alt Edit is Edit With", Cmd::Edit, Qt::AltModifier, boost::none, 0, 0, {}, {"editor picker"}},
        {"Shift Delete asks for the name",
         Cmd::DeleteSelected,
         Qt::ShiftModifier,
         boost::none,
         0,
         0,
         {},
         {"name"}},
    };
    // The menu bar has an item for each variant: its Get gets whatever is held.
    const std::vector<Case> menuBar = {
        {"the menu bar's Get with Alt",
         Cmd::Get,
         Qt::AltModifier,
         boost::none,
         CMD_GET,
         kGetDownloadFlag,
         {"a.txt"},
         {}},
        {"the menu bar's Get with Shift",
         Cmd::Get,
         Qt::ShiftModifier,
         boost::none,
         CMD_GET,
         kGetDownloadFlag,
         {"a.txt"},
         {}},
    };
    int index = 149;
    std::vector<std::pair<Case, bool>> all;
    for (const Case& c : cases)
        all.emplace_back(c, true);
    for (const Case& c : menuBar)
        all.emplace_back(c, false);
    for (const auto& [c, toolbar] : all) {
        SCOPED_TRACE(c.label);
        mInterface->calls.clear();
        TransferWindow* w = Open(index++);
        Select(w, {"a.txt"});
        TransferWindowActions actions(mWindow);
        if (c.answer)
            mInterface->AnswerNext(c.answer);
        Hold(c.held);
        (toolbar ? actions.ToolbarAction(c.command) : actions.Action(c.command))->trigger();
        Hold(Qt::NoModifier);
        Settle();
        EXPECT_EQ(Kinds(), c.sheets);
        EXPECT_EQ(w->command.request.cmd, c.cmd);
        EXPECT_EQ(w->command.request.flags, c.flags);
        EXPECT_EQ(CommandNames(w), c.names);
    }
}

TEST_F(TransferWindowActionsTest, TheToolbarIsEnabledAsTheVariantTheHeldKeysChoose) {
    ScopedPreference<bool> async(PowerUserAsync, false);
    TransferWindow* w = Open(160);
    TransferWindowActions actions(mWindow);
    EXPECT_EQ(actions.ToolbarAction(Cmd::Delete), nullptr); // the toolbar deletes through Delete Items
    struct Case {
        const char* label;
        std::vector<std::string> selected;
        Qt::KeyboardModifiers held;
        bool get, edit, deleteItems, webView; // the toolbar items enabled
    };
    const std::vector<Case> cases = {
        {"nothing selected", {}, Qt::NoModifier, false, true, false, true},
        {"nothing selected, Shift: the Other variants", {}, Qt::ShiftModifier, true, true, true, true},
        {"nothing selected, Alt: Get As and Edit With", {}, Qt::AltModifier, false, false, false, true},
        {"nothing selected, Alt and Shift: Get Other As, Edit With, Delete Other",
         {},
         Qt::AltModifier | Qt::ShiftModifier,
         true,
         false,
         true,
         true},
        {"nothing selected, the keys let go", {}, Qt::NoModifier, false, true, false, true},
        {"a folder", {"pub"}, Qt::NoModifier, true, false, true, true},
        {"a folder, Shift", {"pub"}, Qt::ShiftModifier, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Select(w, c.selected);
        actions.Validate();
        // The keys alone revalidate: nothing else tells the toolbar.
        Hold(c.held);
        EXPECT_EQ(actions.ToolbarAction(Cmd::Get)->isEnabled(), c.get);
        EXPECT_EQ(actions.ToolbarAction(Cmd::Edit)->isEnabled(), c.edit);
        EXPECT_EQ(actions.ToolbarAction(Cmd::DeleteSelected)->isEnabled(), c.deleteItems);
        EXPECT_EQ(actions.ToolbarAction(Cmd::WebView)->isEnabled(), c.webView);
        // The menu bar's items are their own commands whatever is held.
        EXPECT_EQ(actions.Action(Cmd::Get)->isEnabled(), !c.selected.empty());
        EXPECT_EQ(actions.Action(Cmd::GetOther)->isEnabled(), true);
        Hold(Qt::NoModifier);
    }

    // Shift with nothing selected: Get Other asks for the name and gets it.
    Select(w, {});
    Hold(Qt::ShiftModifier);
    ASSERT_TRUE(actions.ToolbarAction(Cmd::Get)->isEnabled());
    mInterface->AnswerNext(std::string("c.txt"));
    actions.ToolbarAction(Cmd::Get)->trigger();
    Hold(Qt::NoModifier);
    Settle();
    EXPECT_EQ(Kinds(), std::vector<std::string>{"name"});
    EXPECT_EQ(w->command.request.cmd, CMD_GET);
    EXPECT_EQ(w->command.request.flags, kGetDownloadFlag | kOtherFlag);
    EXPECT_EQ(CommandNames(w), std::vector<std::string>{"c.txt"});
}

TEST_F(TransferWindowActionsTest, AContextualAlternateRunsWhatItsTitleNamesAndFollowsAltWhileOpen) {
    ScopedPreference<bool> async(PowerUserAsync, false);
    struct Case {
        const char* label;
        Qt::KeyboardModifiers built, triggered; // held when the menu was built, and at the click
        std::vector<int> altOnMenu;             // Alt pressed (1) or released (0) on the open menu
        std::string title;
        UInt64 flags;
    };
    const std::vector<Case> cases = {
        {"built without Alt, clicked with it", Qt::NoModifier, Qt::AltModifier, {}, "Get", kGetDownloadFlag},
        {"built with Alt, clicked without it",
         Qt::AltModifier,
         Qt::NoModifier,
         {},
         "Get As…",
         kGetDownloadFlag | kAskFolderFlag},
        {"Alt pressed on the open menu",
         Qt::NoModifier,
         Qt::NoModifier,
         {1},
         "Get As…",
         kGetDownloadFlag | kAskFolderFlag},
        {"Alt pressed and let go on the open menu",
         Qt::NoModifier,
         Qt::NoModifier,
         {1, 0},
         "Get",
         kGetDownloadFlag},
    };
    int index = 161;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TransferWindow* w = Open(index++);
        Select(w, {"a.txt"});
        TransferWindowActions actions(mWindow);
        QMenu menu;
        Hold(c.built);
        actions.PopulateContextualMenu(menu, *RowsOf(w, {"a.txt"}).begin());
        Hold(Qt::NoModifier);
        for (int press : c.altOnMenu) {
            if (press)
                QTest::keyPress(&menu, Qt::Key_Alt, Qt::AltModifier);
            else
                QTest::keyRelease(&menu, Qt::Key_Alt, Qt::NoModifier);
        }
        QAction* get = menu.findChild<QAction*>("twaContextualGet");
        ASSERT_TRUE(get);
        EXPECT_EQ(get->text().toStdString(), c.title);
        EXPECT_TRUE(get->isEnabled());
        Hold(c.triggered);
        get->trigger();
        Hold(Qt::NoModifier);
        Settle();
        EXPECT_EQ(w->command.request.cmd, CMD_GET);
        EXPECT_EQ(w->command.request.flags, c.flags);
        EXPECT_EQ(CommandNames(w), std::vector<std::string>{"a.txt"});
    }
}

TEST_F(TransferWindowActionsTest, NavigationCommandsReachTheirFolders) {
    ScopedPreference<bool> async(PowerUserAsync, false);
    struct Case {
        const char* label;
        std::function<void(TransferWindow*)> prepare;
        Cmd command;
        int cmd; // 0: nothing reaches the command entry
        UInt64 flags;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"Back takes the folder before the current one",
         [](TransferWindow* w) {
             w->mAnnex->back_history = {"/home/u/pub", "/home/u"};
         },
         Cmd::GoBack,
         CMD_OPEN_FOLDER,
         0,
         {"/home/u"}},
        {"Back without a previous folder",
         [](TransferWindow* w) { w->mAnnex->back_history = {"/home/u/pub"}; },
         Cmd::GoBack,
         0,
         0,
         {}},
        {"Home", [](TransferWindow*) {}, Cmd::Home, CMD_OPEN_FOLDER, 0, {"/home/u"}},
        {"Home while unknown", [](TransferWindow* w) { w->location.home_dir[0] = 0; }, Cmd::Home, 0, 0, {}},
        {"Refresh lists the listed folder again",
         [](TransferWindow*) {},
         Cmd::Refresh,
         CMD_OPEN_FOLDER,
         kNoRecordingFlag,
         {"/home/u/pub"}},
        {"Refresh of a window that never listed",
         [](TransferWindow* w) {
             w->location.file_list_valid = w->location.file_list_was_valid = w->location.work_dir_valid = 0;
         },
         Cmd::Refresh,
         CMD_OPEN_FOLDER,
         kNoRecordingFlag,
         {""}},
        {"Parent folder", [](TransferWindow*) {}, Cmd::GoToParent, CMD_PARENT, 0, {}},
        {"Parent folder while a transfer runs",
         [](TransferWindow* w) { w->quarn_state = GET_RETRIEVING; },
         Cmd::GoToParent,
         0,
         0,
         {}},
        {"Open Folder",
         [this](TransferWindow* w) { Select(w, {"pub"}); },
         Cmd::OpenFolder,
         CMD_OPEN_FOLDER,
         0,
         {"pub"}},
    };
    int index = 140;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TransferWindow* w = Open(index++);
        c.prepare(w);
        TransferWindowActions actions(mWindow);
        actions.Action(c.command)->trigger();
        Settle();
        EXPECT_TRUE(mAlerts->Alerts().empty()) << LastAlert();
        EXPECT_EQ(w->command.request.cmd, c.cmd);
        EXPECT_EQ(w->command.request.flags, c.flags);
        EXPECT_EQ(CommandNames(w), c.names);
        w->quarn_state = IDLE;
    }
}

// The keyboard alone reaches the commands a person uses most: each key, pressed in the window that
// shows the menus, runs its command; and every menu of the bar opens with Alt and a letter of its
// own.
TEST_F(TransferWindowActionsTest, TheMostUsedCommandsHaveKeysAndTheMenusMnemonics) {
    ScopedPreference<bool> async(PowerUserAsync, false);
    struct Case {
        const char* label;
        QKeySequence key;
        int cmd;
        UInt64 flags;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"Get", QKeySequence(Qt::CTRL | Qt::Key_G), CMD_GET, kGetDownloadFlag, {"a.txt"}},
        {"Enclosing Folder", QKeySequence(Qt::ALT | Qt::Key_Up), CMD_PARENT, 0, {}},
        {"Home", QKeySequence(Qt::ALT | Qt::Key_Home), CMD_OPEN_FOLDER, 0, {"/home/u"}},
        {"Refresh", QKeySequence(Qt::CTRL | Qt::Key_R), CMD_OPEN_FOLDER, kNoRecordingFlag, {"/home/u/pub"}},
        {"Refresh by F5", QKeySequence(Qt::Key_F5), CMD_OPEN_FOLDER, kNoRecordingFlag, {"/home/u/pub"}},
    };
    int index = 150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TransferWindow* w = Open(index++);
        Select(w, {"a.txt"});
        TransferWindowActions actions(mWindow);
        const std::vector<QMenu*> menus = actions.MenuBarMenus(&mWindow.widget);
        for (QMenu* menu : menus)
            mWindow.widget.addActions(menu->actions());
        mWindow.widget.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&mWindow.widget));
        QTest::keySequence(&mWindow.widget, c.key);
        Settle();
        EXPECT_TRUE(mAlerts->Alerts().empty()) << LastAlert();
        EXPECT_EQ(w->command.request.cmd, c.cmd);
        EXPECT_EQ(w->command.request.flags, c.flags);
        EXPECT_EQ(CommandNames(w), c.names);
        w->quarn_state = IDLE;
        for (QMenu* menu : menus) {
            for (QAction* action : menu->actions())
                mWindow.widget.removeAction(action);
            delete menu;
        }
    }

    // No key stands for two commands, and each menu's mnemonic is its own.
    TransferWindowActions actions(mWindow);
    std::set<std::string> keys;
    std::set<QChar> mnemonics;
    for (QMenu* menu : actions.MenuBarMenus(&mWindow.widget)) {
        const QString title = menu->title();
        ASSERT_TRUE(title.startsWith('&')) << title.toStdString();
        EXPECT_TRUE(mnemonics.insert(title.at(1).toLower()).second) << title.toStdString();
        for (QAction* action : menu->actions())
            for (const QKeySequence& key : action->shortcuts())
                EXPECT_TRUE(keys.insert(key.toString().toStdString()).second) << key.toString().toStdString();
        delete menu;
    }
    EXPECT_TRUE(keys.count("Ctrl+U")); // Put…
    EXPECT_TRUE(keys.count("Ctrl+.")); // Stop
}

TEST_F(TransferWindowActionsTest, ADoubleClickOnABusyWindowOpensOnlyOneItemWithCtrl) {
    ScopedPreference<bool> async(PowerUserAsync, false);
    struct Case {
        const char* label;
        short state;
        std::vector<std::string> selected;
        bool command;
        int cmd;                                // of the window
        std::vector<std::string> openedFolders; // in new windows
    };
    const std::vector<Case> cases = {
        {"idle, a file", IDLE, {"a.txt"}, false, CMD_GET, {}},
        {"idle, nothing selected", IDLE, {}, false, 0, {}},
        {"getting, a file", GET_RETRIEVING, {"a.txt"}, false, 0, {}},
        {"getting, a folder with Ctrl", GET_RETRIEVING, {"pub"}, true, 0, {"pub"}},
        {"getting, two items with Ctrl", GET_RETRIEVING, {"pub", "a.txt"}, true, 0, {}},
    };
    int index = 150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        mInterface->calls.clear();
        TransferWindow* w = Open(index++);
        w->quarn_state = QuarnState(c.state);
        Select(w, c.selected);
        TransferWindowActions actions(mWindow);
        actions.DoubleClick(c.command);
        Settle();
        EXPECT_EQ(w->command.request.cmd, c.cmd);
        EXPECT_TRUE(Kinds().empty()) << ::testing::PrintToString(Kinds());
        std::vector<std::string> opened;
        for (TransferWindow* other : WindowsOpenedBesides(mOpened)) {
            EXPECT_EQ(other->command.request.cmd, CMD_OPEN_FOLDER);
            opened.push_back(CommandNames(other).empty() ? "" : CommandNames(other)[0]);
        }
        EXPECT_EQ(opened, c.openedFolders);
        CloseWindowsOpenedBesides(mOpened);
        w->quarn_state = IDLE;
    }
}

TEST_F(TransferWindowActionsTest, TheRecentAndPathPopUpsListFoldersAndGoToThem) {
    ScopedPreference<bool> async(PowerUserAsync, false);
    LoadRecentFolders();
    TransferWindow* w = Open(158);
    w->connection.slash_paths = true;
    const RecentFoldersServer server = RecentFoldersServerOf(w);
    ClearRecentFolders(server);
    AddRecentFolder(server, "/home/u/pub");
    AddRecentFolder(server, "/home/u/docs/2026");
    // The folders of the same host on another port and of another user there: not this window's.
    const RecentFoldersServer otherPort{w->connection.hostname, w->connection.user, 2121};
    const RecentFoldersServer otherUser{w->connection.hostname, "v", 0};
    AddRecentFolder(otherPort, "/home/u/test-server");
    AddRecentFolder(otherUser, "/home/v");
    TransferWindowActions actions(mWindow);
    const QString indent(1, QChar(0x2003));
    const auto titles = [&](QMenu& menu) {
        emit menu.aboutToShow();
        return Items(menu);
    };

    // The recent folders from the login folder down, while the window may take commands.
    QMenu& recent = *actions.RecentFoldersMenu();
    const std::vector<std::string> tree = {"u", (indent + "docs").toStdString(),
                                           (indent + indent + "2026").toStdString(),
                                           (indent + "pub").toStdString(), "-"};
    EXPECT_EQ(titles(recent), tree);
    w->quarn_state = GET_RETRIEVING;
    EXPECT_TRUE(titles(recent).empty());
    w->quarn_state = IDLE;
    EXPECT_EQ(titles(recent), tree);
    Item(recent, (indent + indent + "2026").toStdString())->trigger();
    Settle();
    EXPECT_EQ(w->command.request.cmd, CMD_OPEN_FOLDER);
    EXPECT_EQ(CommandNames(w), std::vector<std::string>{"/home/u/docs/2026"});
    w->quarn_state = IDLE;
    w->command.request.cmd = 0;

    // The path from the listed folder up, then the server, which goes nowhere.
    QMenu& path = *actions.PathMenu();
    EXPECT_EQ(titles(path), (std::vector<std::string>{"pub", "u", "home", "/", "ftp.example.org!"}));
    Item(path, "home")->trigger();
    Settle();
    EXPECT_EQ(w->command.request.cmd, CMD_OPEN_FOLDER);
    EXPECT_EQ(CommandNames(w), std::vector<std::string>{"/home"});
    w->quarn_state = IDLE;
    for (const RecentFoldersServer& each : {server, otherPort, otherUser})
        ClearRecentFolders(each);
}

} // namespace
