// The shortcuts window lists the user's shortcuts in five columns, sorts them by the header
// clicked (and back to the stored order), and tells the front ends its selected rows and their
// shortcuts.
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "tests/Application/Shortcuts/ShortcutListFixtures.h"

#include "AppKit/ShortcutListWindowController.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Shortcuts/Shortcut.h"
#include "Application/Shortcuts/ShortcutCollection.h"
#include "Utilities/TextEncoding.h"

namespace {

class ShortcutListWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const auto collection = boost::make_shared<ShortcutCollection>(std::string());
        collection->Append(MakeShortcut("Releases", "ftp://ftp.example.org/pub/releases/", "ID-1"));
        collection->Append(MakeShortcut("archive", "sftp://bob@b.example.net/srv/", "ID-2"));
        collection->Append(MakeShortcut("Web", "ftps://deploy@www.example.com/www/", "ID-3"));
        mWindow.Model().SetShortcuts(collection);
        mWindow.SetSortOrder({ShortcutCollectionPreferences::kSortStored, false});
        mWindow.show();
        QVERIFY_OR_FAIL(QTest::qWaitForWindowExposed(&mWindow));
        mTable = mWindow.findChild<QTableView*>("shortcutsTableView");
        ASSERT_NE(mTable, nullptr);
    }
    static void QVERIFY_OR_FAIL(bool condition) { ASSERT_TRUE(condition); }

    std::vector<std::string> Column(int column) const {
        std::vector<std::string> texts;
        for (int row = 0; row < mTable->model()->rowCount(); ++row)
            texts.push_back(mTable->model()->index(row, column).data().toString().toStdString());
        return texts;
    }

    AppKit::ShortcutListWindowController mWindow;
    QTableView* mTable = nullptr;
};

TEST_F(ShortcutListWindow, ListsTheShortcutsInTheirStoredOrderWithTheirColumns) {
    EXPECT_EQ(mWindow.windowTitle().toStdString(), "Quarn Shortcuts");
    ASSERT_EQ(mTable->model()->columnCount(), 5);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"Releases", "archive", "Web"}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"ftp.example.org", "b.example.net", "www.example.com"}));
    EXPECT_EQ(Column(3), (std::vector<std::string>{"", "bob", "deploy"}));
    // Every column fits the window as it opens.
    EXPECT_FALSE(mTable->horizontalScrollBar()->isVisible());
}

TEST_F(ShortcutListWindow, AClickOnAHeaderSortsByThatColumnAndAgainReversesIt) {
    mTable->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"archive", "Releases", "Web"}));
    EXPECT_EQ(mWindow.Model().CurSortOrder(),
              ShortcutCollectionView(ShortcutCollectionPreferences::kSortByName, false));
    mTable->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
    EXPECT_EQ(Column(0), (std::vector<std::string>{"Web", "Releases", "archive"}));
    mTable->horizontalHeader()->setSortIndicator(3, Qt::AscendingOrder);
    EXPECT_EQ(mWindow.Model().CurSortOrder(),
              ShortcutCollectionView(ShortcutCollectionPreferences::kSortByUser, false));
}

TEST_F(ShortcutListWindow, TheSelectedRowsAndTheirShortcutsFollowTheShownOrder) {
    mTable->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    mTable->selectRow(0);
    EXPECT_EQ(mWindow.GetSelectedRows(), (std::set<int>{0}));
    const std::vector<ShortcutConstPtr> shortcuts = mWindow.ShortcutsAtRows({0, 2, 7});
    ASSERT_EQ(shortcuts.size(), 2u);
    EXPECT_EQ(shortcuts[0]->Name(), "archive");
    EXPECT_EQ(shortcuts[1]->Name(), "Web");
    EXPECT_NE(mWindow.GetWindow(), nullptr);
}

} // namespace
