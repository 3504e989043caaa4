// The shortcut menus are rebuilt from the default shortcuts window and the recent connections each
// time they open, after the items they keep; their alternates show while Alt is held and ask for
// editing; a pop-up keeps its selected shortcut by ID.
#include <string>
#include <vector>

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "tests/Application/Shortcuts/ShortcutListFixtures.h"

#include "AppKit/PopUpButton.h"
#include "AppKit/ShortcutListWindowController.h"
#include "AppKit/ShortcutMenus.h"
#include "Application/Shortcuts/ShortcutCollection.h"
#include "Application/TransferWindows/RecentConnections.h"

namespace {

struct Choice {
    std::string name;
    bool edit;
    bool operator==(const Choice& other) const { return name == other.name && edit == other.edit; }
};

class RecordingHandler : public AppKit::ShortcutMenuItemHandler {
public:
    void ShortcutChosen(const ShortcutPtr& shortcut, bool editFlag) override {
        choices.push_back({shortcut->Name(), editFlag});
    }
    std::vector<Choice> choices;
};

// Each item as "title", an alternate as "alt:title", a hidden item in brackets, a separator "-".
std::vector<std::string> Items(const QMenu& menu) {
    std::vector<std::string> items;
    for (const QAction* item : menu.actions()) {
        std::string text = item->isSeparator() ? "-" : item->text().toStdString();
        if (item->property("shortcutAlternate").toBool())
            text = "alt:" + text;
        if (!item->isVisible())
            text = "[" + text + "]";
        items.push_back(text);
    }
    return items;
}

class ShortcutMenus : public ::testing::Test {
protected:
    void SetUp() override {
        mShortcuts = boost::make_shared<ShortcutCollection>(std::string());
        mShortcuts->Append(MakeShortcut("", "ftp://ftp.example.org/pub/", "ID-1"));
        mShortcuts->Append(MakeShortcut("Releases & Docs", "sftp://bob@b.example.net/srv/", "ID-2"));
        mShortcuts->Append(MakeShortcut("Web", "ftps://deploy@www.example.com/www/", "ID-3"));
        AppKit::GetShortcutsBookmarkWindow()->Model().SetShortcuts(mShortcuts);
        AppKit::GetShortcutsBookmarkWindow()->SetSortOrder(
            {ShortcutCollectionPreferences::kSortStored, false});
        for (const char* title : {"New Shortcut", "Shortcuts", "-", "Edit", "Other"}) {
            QAction* item = mMenu.addAction(title);
            item->setSeparator(std::string(title) == "-");
        }
    }
    void TearDown() override {
        AppKit::DestroyShortcutsBookmarkWindow();
        ResetRecentConnections();
    }

    ShortcutCollectionPtr mShortcuts;
    QMenu mMenu;
    RecordingHandler mHandler;
};

TEST_F(ShortcutMenus, TheListFollowsTheKeptItemsInRowOrderOnceHoweverOftenTheMenuOpens) {
    AppKit::ShortcutsMenuController controller(&mMenu, nullptr, 5, true, &mHandler);
    const std::vector<std::string> expected{"New Shortcut",
                                            "Shortcuts",
                                            "-",
                                            "Edit",
                                            "Other",
                                            "<untitled>",
                                            "[alt:<untitled>...]",
                                            "Releases && Docs",
                                            "[alt:Releases && Docs...]",
                                            "Web",
                                            "[alt:Web...]",
                                            "-"};
    emit mMenu.aboutToShow();
    EXPECT_EQ(Items(mMenu), expected);
    emit mMenu.aboutToShow();
    EXPECT_EQ(Items(mMenu), expected);

    // A sorted window gives its rows' order; an edit shows the next time.
    AppKit::GetShortcutsBookmarkWindow()->SetSortOrder({ShortcutCollectionPreferences::kSortByName, true});
    mShortcuts->Remove(0, {ShortcutCollectionPreferences::kSortStored, false});
    AppKit::ShortcutsMenuController plain(&mMenu, nullptr, 5, false, &mHandler);
    plain.MenuNeedsUpdate();
    EXPECT_EQ(Items(mMenu), (std::vector<std::string>{"New Shortcut", "Shortcuts", "-", "Edit", "Other",
                                                      "Web", "Releases && Docs", "-"}));
}

TEST_F(ShortcutMenus, AltShowsTheAlternatesWhichAskForEditing) {
    AppKit::ShortcutsMenuController controller(&mMenu, nullptr, 5, true, &mHandler);
    emit mMenu.aboutToShow();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(&mMenu, &press);
    EXPECT_EQ(Items(mMenu),
              (std::vector<std::string>{"New Shortcut", "Shortcuts", "-", "Edit", "Other", "[<untitled>]",
                                        "alt:<untitled>...", "[Releases && Docs]", "alt:Releases && Docs...",
                                        "[Web]", "alt:Web...", "-"}));
    mMenu.actions()[10]->trigger();
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(&mMenu, &release);
    EXPECT_TRUE(mMenu.actions()[9]->isVisible());
    EXPECT_FALSE(mMenu.actions()[10]->isVisible());
    mMenu.actions()[7]->trigger();
    EXPECT_EQ(mHandler.choices, (std::vector<Choice>{{"Web", true}, {"Releases & Docs", false}}));
}

TEST_F(ShortcutMenus, APopUpKeepsItsShortcutSelectedWhenItIsRenamed) {
    AppKit::PopUpButton popUp;
    popUp.Menu()->addAction("Choose a shortcut");
    AppKit::ShortcutsMenuController controller(popUp.Menu(), &popUp, 1, false, &mHandler);
    controller.MenuNeedsUpdate();
    popUp.SelectItem(3);
    EXPECT_EQ(popUp.text().toStdString(), "Web");
    mShortcuts->Shortcuts()[2]->SetName("Website");
    // Moved down a row, too.
    mShortcuts->Insert(0, MakeShortcut("First", "ftp://first.example/", "ID-0"));
    controller.MenuNeedsUpdate();
    EXPECT_EQ(popUp.IndexOfSelectedItem(), 4);
    EXPECT_EQ(popUp.text().toStdString(), "Website");
    EXPECT_EQ(AppKit::ShortcutForMenuItem(*popUp.SelectedItem())->ID(), "ID-3");
    EXPECT_TRUE(mHandler.choices.empty()); // selecting is not choosing
}

TEST_F(ShortcutMenus, AnItemIsFoundForAShortcutOfTheSameIDOnly) {
    AppKit::ShortcutsMenuController controller(&mMenu, nullptr, 5, true, &mHandler);
    QAction* item = controller.ItemForShortcut(MakeShortcut("renamed", "ftp://elsewhere/", "ID-2"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text().toStdString(), "Releases && Docs");
    EXPECT_EQ(controller.ItemForShortcut(MakeShortcut("Web", "ftps://deploy@www.example.com/www/", "ID-9")),
              nullptr);
}

TEST_F(ShortcutMenus, TheRecentConnectionsEndWithClearMenu) {
    QMenu menu;
    menu.addAction("Recent");
    AppKit::RecentConnectionsMenuController controller(&menu, 1, true, &mHandler);
    ClearRecentConnections();
    emit menu.aboutToShow();
    EXPECT_EQ(Items(menu), (std::vector<std::string>{"Recent", "-", "Clear Menu"}));

    AddRecentConnection(*MakeShortcut("", "sftp://bob@b.example.net/srv/", "R-1")->AccessSpec());
    emit menu.aboutToShow();
    const std::vector<std::string> items = Items(menu);
    ASSERT_EQ(items.size(), 5u);
    const std::string name = GetRecentConnections()->Shortcuts()[0]->Name();
    EXPECT_EQ(items[1], name);
    EXPECT_EQ(items[2], "[alt:" + name + "...]");
    EXPECT_EQ(items[3], "-");
    EXPECT_EQ(items[4], "Clear Menu");
    menu.actions()[1]->trigger();
    EXPECT_EQ(mHandler.choices, (std::vector<Choice>{{name, false}}));

    menu.actions()[4]->trigger();
    EXPECT_EQ(GetRecentConnections()->Count(), 0);
    emit menu.aboutToShow();
    EXPECT_EQ(Items(menu), (std::vector<std::string>{"Recent", "-", "Clear Menu"}));
}

} // namespace
