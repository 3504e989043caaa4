// The transfer window on a real X server (Xvfb with openbox), connected to the tests' vsftpd as a
// person uses it: a folder of 1,000 entries is listed whole with its names, kinds, sizes and dates,
// Ctrl+F and "TXT" filter it, a click on the Size column sorts it and is stored for the next window,
// a double-click opens a folder and another gets a file, Alt with Get asks where to download, and
// New Folder asks for the name on the window's sheet.
// A screenshot of the window is kept in the build tree's test-artifacts/transfer-window-desktop/.
//
// The outer test starts the display and runs this program again on it, with only the inner test.
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "AppKit/IconResolver.h"
#include "AppKit/QtSessionInterface.h"
#include "AppKit/RunLoopBridge.h"
#include "AppKit/TransferWindowController.h"
#include "Application/Engine/CommandArguments.h"
#include "Application/Engine/CommandCodes.h"
#include "Application/Engine/WindowCommands.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowChoice.h"
#include "Platform/PreferencesDomain.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Alias.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextFormatting.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr const char* kOnDesktop = "QUARN_TRANSFER_WINDOW_DESKTOP";
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/transfer-window-desktop";

// 2024-03-05 12:00 UTC: old enough that the listing gives the day only.
constexpr time_t kModified = 1709640000;
constexpr int kEntries = 1000;
constexpr int kFolders = 10;

// Entry i of the big folder: folders "folder-00" to "folder-09", then files whose names end in
// .txt, .TXT, .png and .dat in turn, of sizes that differ.
std::string EntryName(int i) {
    char name[32];
    if (i < kFolders)
        std::snprintf(name, sizeof name, "folder-%02d", i);
    else {
        static const char* const kEndings[] = {"txt", "TXT", "png", "dat"};
        std::snprintf(name, sizeof name, "file-%04d.%s", i, kEndings[i % 4]);
    }
    return name;
}
long EntrySize(int i) {
    return (i * 7919L) % 200000;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void SetModified(const std::string& path) {
    const struct timeval times[2] = {{kModified, 0}, {kModified, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

class TransferWindowOnTheDesktop : public DesktopTransferWindowTest {
protected:
    TransferWindowOnTheDesktop()
        : DesktopTransferWindowTest(kOnDesktop, "TransferWindowUnderXvfb.ListsFiltersSortsOpensAndGets") {}
    void SetUp() override {
        DesktopTransferWindowTest::SetUp();
        if (IsSkipped())
            return;
        Platform::PreferencesDomain& domain = Platform::PreferencesDomain::Named(kApplicationID);
        domain.SetValue("TransferWindowSortColumnId", nullptr);
        domain.SetValue("TransferWindowSortAscending", nullptr);
    }

    // The error sheets shown so far, for failure messages.
    std::string Errors() const {
        std::string text;
        for (const std::string& error : mInterface->Texts("error"))
            text += "\nerror: " + error;
        for (const std::string& kind : Kinds())
            text += "\nasked: " + kind;
        return text;
    }

    static QTableView& Table(const AppKit::TransferWindowController& window) {
        return *window.Window()->findChild<QTableView*>("fileListTableView");
    }
    static std::string Cell(const AppKit::TransferWindowController& window, int row,
                            AppKit::ListingColumn column) {
        QAbstractItemModel& model = *Table(window).model();
        return model.data(model.index(row, int(column))).toString().toStdString();
    }
    static std::vector<std::string> Names(const AppKit::TransferWindowController& window) {
        std::vector<std::string> names;
        for (int row = 0; row < Table(window).model()->rowCount(); ++row)
            names.push_back(Cell(window, row, AppKit::ListingColumn::Name));
        return names;
    }
    static int RowNamed(const AppKit::TransferWindowController& window, const std::string& name) {
        const std::vector<std::string> names = Names(window);
        return int(std::find(names.begin(), names.end(), name) - names.begin());
    }
    // Scrolls the row into view and clicks it, twice for a double-click: through the X server, as
    // the pointer clicks (the toolkit makes the double-click of two clicks in a row).
    static void ClickRow(AppKit::TransferWindowController& window, const std::string& name, int clicks) {
        QTableView& table = Table(window);
        const QModelIndex index = table.model()->index(RowNamed(window, name), 0);
        ASSERT_TRUE(index.isValid()) << name;
        table.scrollTo(index);
        const QPoint at = table.viewport()->mapToGlobal(table.visualRect(index).center());
        int status = -1;
        const std::string output = TestSupport::RunProgram(
            {"xdotool", "mousemove", "--sync", std::to_string(at.x()), std::to_string(at.y()), "click",
             "--repeat", std::to_string(clicks), "--delay", "80", "1"},
            "", &status);
        ASSERT_EQ(status, 0) << output;
        // The click has reached the table once its row is the selection.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const std::set<int> rows = window.SelectedRowIndexes();
                return rows.size() == 1 && Cell(window, *rows.begin(), AppKit::ListingColumn::Name) == name;
            },
            kDesktopWindowWait))
            << name;
    }
    static void ClickHeader(AppKit::TransferWindowController& window, AppKit::ListingColumn column) {
        QHeaderView& header = *Table(window).horizontalHeader();
        const int section = int(column);
        QTest::mouseClick(header.viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(header.sectionViewportPosition(section) + header.sectionSize(section) / 2,
                                 header.height() / 2));
    }
    static QWidget* ToolbarButton(const AppKit::TransferWindowController& window, const char* action) {
        QToolBar* toolbar = window.Window()->findChild<QToolBar*>("toolBar");
        for (QAction* tool : toolbar ? toolbar->actions() : QList<QAction*>())
            if (tool->objectName() == action)
                return toolbar->widgetForAction(tool);
        return nullptr;
    }

    // The whole screen once it has settled.
    static void KeepScreenshot(const std::string& name) {
        ASSERT_TRUE(KeepSettledScreenshot(kArtifacts + "/" + name)) << "the screen did not settle: " << name;
    }

    const std::string mDownloads = TestSupport::MakeTemporaryFolder("desktop-downloads");
    ScopedPreference<Utilities::Alias> mFolder{DownloadFolder,
                                               Utilities::Alias(Utilities::FileRef(mDownloads, true))};
};

TEST_F(TransferWindowOnTheDesktop, AThousandEntriesAreListedFilteredSortedOpenedAndGot) {
    const std::string root = TestSupport::MakeTemporaryFolder("desktop-root");
    const std::string big = root + "/big";
    ASSERT_EQ(mkdir(big.c_str(), 0755), 0);
    for (int i = 0; i < kEntries; ++i) {
        const std::string path = big + "/" + EntryName(i);
        if (i < kFolders)
            ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        else
            TestSupport::WriteWholeFile(path, std::string(EntrySize(i), 'x'));
    }
    const std::string inner = big + "/folder-03";
    const std::string innerBytes = TestSupport::RandomBytes(300000, 3);
    TestSupport::WriteWholeFile(inner + "/inner-a.bin", innerBytes);
    TestSupport::WriteWholeFile(inner + "/inner-b.txt", "the second file\n");
    TestSupport::WriteWholeFile(inner + "/inner-c.png", std::string(4096, 'p'));
    for (int i = 0; i < kEntries; ++i)
        SetModified(big + "/" + EntryName(i));

    const Server server(Kind::Vsftpd, root);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/big/";

    AppKit::TransferWindowController* window = OpenWindow(url);
    ASSERT_NE(window, nullptr);
    TransferWindow* w = window->Record();

    // Every entry, by name, with its kind, size and date.
    std::vector<std::string> expected;
    for (int i = 0; i < kEntries; ++i)
        expected.push_back(EntryName(i));
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    ASSERT_EQ(Names(*window), expected);
    const int folderRow = RowNamed(*window, "folder-03");
    const int textRow = RowNamed(*window, EntryName(12));
    const int pictureRow = RowNamed(*window, EntryName(14));
    EXPECT_EQ(Cell(*window, folderRow, AppKit::ListingColumn::Size), "-");
    EXPECT_EQ(Cell(*window, textRow, AppKit::ListingColumn::Size), short_friendly_byte_count(EntrySize(12)));
    EXPECT_EQ(Cell(*window, pictureRow, AppKit::ListingColumn::Size),
              short_friendly_byte_count(EntrySize(14)));
    const std::string folderKind = Cell(*window, folderRow, AppKit::ListingColumn::Kind);
    const std::string textKind = Cell(*window, textRow, AppKit::ListingColumn::Kind);
    const std::string pictureKind = Cell(*window, pictureRow, AppKit::ListingColumn::Kind);
    EXPECT_FALSE(folderKind.empty());
    EXPECT_FALSE(textKind.empty());
    EXPECT_FALSE(pictureKind.empty());
    EXPECT_NE(folderKind, textKind);
    EXPECT_NE(textKind, pictureKind);
    for (int row : {folderRow, textRow, pictureRow}) {
        const std::string date = Cell(*window, row, AppKit::ListingColumn::Date);
        EXPECT_EQ(date.compare(0, 7, "3/5/24,"), 0) << date;
    }
    KeepScreenshot("listing.png");

    // Ctrl+F and "TXT": the names with txt in them, in any case.
    QTest::keyClick(window->Window(), Qt::Key_F, Qt::ControlModifier);
    QLineEdit* search = window->Window()->findChild<QLineEdit*>("searchField");
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return search->isVisible() && search->hasFocus(); }, kDesktopWindowWait));
    QTest::keyClicks(search, "TXT");
    std::vector<std::string> texts;
    for (const std::string& name : expected)
        if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".txt") == 0)
            texts.push_back(name);
    EXPECT_EQ(Names(*window), texts);
    EXPECT_EQ(texts.size(), 494u);
    QTest::keyClick(search, Qt::Key_Escape);
    EXPECT_EQ(Names(*window).size(), size_t(kEntries));

    // A click on Size sorts the largest first and is stored.
    ClickHeader(*window, AppKit::ListingColumn::Size);
    EXPECT_EQ(CoreFoundationPreferenceStorage<std::string>("TransferWindowSortColumnId", kApplicationID, true)
                  .Read(),
              boost::optional<std::string>("Size"));
    std::vector<long> sizes;
    for (int row = 0; row < kEntries - kFolders; ++row) {
        const std::string name = Cell(*window, row, AppKit::ListingColumn::Name);
        ASSERT_EQ(name.compare(0, 5, "file-"), 0) << "row " << row << ": " << name;
        sizes.push_back(EntrySize(std::stoi(name.substr(5, 4))));
    }
    EXPECT_TRUE(std::is_sorted(sizes.rbegin(), sizes.rend()));
    KeepScreenshot("sorted-by-size.png");

    // A double-click on a folder opens it, and the listing follows.
    ClickRow(*window, "folder-03", 2);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Idle(w) && EndsWith(w->location.work_dir, "/big/folder-03") && Names(*window).size() == 3;
        },
        kDesktopWindowWait))
        << w->location.work_dir << Errors();
    EXPECT_EQ(Names(*window), (std::vector<std::string>{"inner-a.bin", "inner-c.png", "inner-b.txt"}));

    // A double-click on a file gets it into the download folder.
    ClickRow(*window, "inner-a.bin", 2);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Idle(w) && TestSupport::ReadWholeFile(mDownloads + "/inner-a.bin") == innerBytes; },
        kDesktopWindowWait));
    EXPECT_EQ(w->command.request.flags, kDoubleClickDownloadFlag);

    // Alt with Get is Get As: it asks where, and the file goes there.
    const std::string chosen = TestSupport::MakeTemporaryFolder("desktop-chosen");
    mInterface->ChooseFolderNext(*Utilities::FileRef(chosen, true).Get());
    ClickRow(*window, "inner-b.txt", 1);
    QWidget* get = ToolbarButton(*window, "twtGet");
    ASSERT_NE(get, nullptr);
    QTest::mouseClick(get, Qt::LeftButton, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Idle(w) && TestSupport::ReadWholeFile(chosen + "/inner-b.txt") == "the second file\n"; },
        kDesktopWindowWait))
        << std::hex << w->command.request.flags << Errors();
    EXPECT_EQ(w->command.request.flags, kGetDownloadFlag | kAskFolderFlag);
    // The window asks for attention before it asks.
    EXPECT_EQ(Kinds(), (std::vector<std::string>{"attention", "folder"}));
    struct stat info {};
    EXPECT_NE(stat((mDownloads + "/inner-b.txt").c_str(), &info), 0);

    // New Folder from the Remote menu asks on the window's sheet, and the folder is made there.
    SetSessionInterface(std::make_shared<AppKit::QtSessionInterface>());
    QAction* newFolder = MenuBarAction(*window, "twaNewFolder");
    ASSERT_NE(newFolder, nullptr);
    ASSERT_TRUE(newFolder->isEnabled());
    newFolder->trigger();
    QWidget* sheet = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            sheet = window->Window()->findChild<QWidget*>("EnterLongNameSheet");
            return sheet && sheet->isVisible();
        },
        kDesktopWindowWait));
    QTest::keyClicks(sheet->findChild<QLineEdit*>("nameTextField"), "made here");
    QTest::mouseClick(sheet->findChild<QPushButton*>("okButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::vector<std::string> names = Names(*window);
            return Idle(w) && std::find(names.begin(), names.end(), "made here") != names.end();
        },
        kDesktopWindowWait))
        << Errors();
    struct stat made {};
    EXPECT_EQ(stat((inner + "/made here").c_str(), &made), 0);
    EXPECT_TRUE(S_ISDIR(made.st_mode));
    SetSessionInterface(mInterface);

    // The window closes as its close button closes it; the next one opens sorted by size.
    window->Window()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !TransferWindowHasWindow(w); }, kDesktopWindowWait));
    AppKit::TransferWindowController* next = OpenWindow(url);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(Table(*next).horizontalHeader()->sortIndicatorSection(), int(AppKit::ListingColumn::Size));
    EXPECT_EQ(Table(*next).horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(Cell(*next, 0, AppKit::ListingColumn::Name), EntryName(101)); // the largest file
}

TEST(TransferWindowUnderXvfb, ListsFiltersSortsOpensAndGets) {
    ASSERT_EQ(std::system(("rm -rf '" + kArtifacts + "' && mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestsOnADisplay(kOnDesktop,
                       "TransferWindowOnTheDesktop.AThousandEntriesAreListedFilteredSortedOpenedAndGot");
    EXPECT_GT(TestSupport::ReadWholeFile(kArtifacts + "/listing.png").size(), 1000u);
}

} // namespace
