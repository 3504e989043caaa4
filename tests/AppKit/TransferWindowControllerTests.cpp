// The transfer window: its table follows the record's listing through the filter (rows and
// listing indexes apart by the hidden entries), keeps the visible and selected entries over a
// re-sort and over the engine's insertions and removals, stores the sort for the next window,
// shows its cells, walks by name with Tab, and asks before a busy window closes or the
// application quits.
#include <filesystem>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "tests/AppKit/GuiTestWait.h"
#include "tests/AppKit/MessageBoxRecorder.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/Utilities/ScopedPreference.h"

#include "AppKit/ContentScaling.h"
#include "AppKit/ResponsiveDateDelegate.h"
#include "AppKit/TransferWindowController.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindowListing.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/PreferencesDomain.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextFormatting.h"
#include "Utilities/utility.h"

using AppKit::TransferWindowController;

namespace {

// The defaults give a coded file of 10 bytes. A date of 0 means no known date, and the Date column
// then shows an empty cell.
CodedFFname Entry(const std::string& name, SInt16 code = kCodedFile, SInt64 size = 10, SInt64 date = 0) {
    CodedFFname entry;
    copy_cstring(entry.name, name.c_str(), sizeof entry.name);
    entry.code = code;
    entry.size = size;
    entry.ldate = date;
    return entry;
}

// Stores null under both keys, so that the next window finds no sort and falls back to names in
// ascending order. A window reads these keys when it opens, so a call made after Open does not
// change the order that window started with.
void ForgetStoredSort() {
    Platform::PreferencesDomain& domain = Platform::PreferencesDomain::Named(kApplicationID);
    domain.SetValue("TransferWindowSortColumnId", nullptr);
    domain.SetValue("TransferWindowSortAscending", nullptr);
}

// Reads the preference itself and not the window's state, so a test sees what the next window will
// start from.
boost::optional<std::string> StoredSortColumn() {
    return CoreFoundationPreferenceStorage<std::string>("TransferWindowSortColumnId", kApplicationID, true)
        .Read();
}

boost::optional<bool> StoredSortAscending() {
    return CoreFoundationPreferenceStorage<bool>("TransferWindowSortAscending", kApplicationID, true).Read();
}

// Shared ground for the tests: they open windows through Open, which hands mRecords to the helper,
// and TearDown closes what is in it. Rows, Cell and SelectedRowNames speak of table rows, while
// SelectedEntryNames, IndexNamed and Select speak of positions in the record's listing. The two
// agree only while the filter hides nothing before the entry.
class TransferWindowTable : public ::testing::Test {
protected:
    void SetUp() override { ForgetStoredSort(); }
    // The windows are closed before the sort is forgotten, so that nothing a window stores up to
    // its end reaches the next test. The records of windows that a test has closed itself pass
    // through here too.
    void TearDown() override {
        for (TransferWindow* w : mRecords)
            CloseHeadlessTransferWindow(w);
        ForgetStoredSort();
    }

    // A connected window's record (index 120 and up) with the Qt controller, shown.
    TransferWindowController& Open(const std::vector<CodedFFname>& entries, int index = 120) {
        return OpenQtTransferWindow(entries, index, mRecords);
    }

    static QTableView& Table(const TransferWindowController& controller) {
        QTableView* table = controller.Window()->findChild<QTableView*>("fileListTableView");
        EXPECT_NE(table, nullptr);
        return *table;
    }
    // The row counts visible rows only. With the filter "x" over ax, b, cx, row 1 is cx, although
    // its listing index is 2.
    static std::string Cell(const TransferWindowController& controller, int row,
                            AppKit::ListingColumn column) {
        QAbstractItemModel& model = *Table(controller).model();
        return model.data(model.index(row, int(column))).toString().toStdString();
    }
    // The Name column, row by row.
    static std::vector<std::string> Rows(const TransferWindowController& controller) {
        std::vector<std::string> names;
        for (int row = 0; row < Table(controller).model()->rowCount(); ++row)
            names.push_back(Cell(controller, row, AppKit::ListingColumn::Name));
        return names;
    }
    // The names in the table's selected rows, and in the listing entries the record is told of.
    static std::vector<std::string> SelectedRowNames(const TransferWindowController& controller) {
        // The indexes come as a set, so the names are in table order and not in the order of
        // selection. After a re-sort the same entries can therefore come out the other way round.
        std::vector<std::string> names;
        for (int row : controller.SelectedRowIndexes())
            names.push_back(Cell(controller, row, AppKit::ListingColumn::Name));
        return names;
    }
    // Goes through the listing and not through the table, so a test can tell a wrong entry from a
    // wrong row.
    static std::vector<std::string> SelectedEntryNames(const TransferWindowController& controller) {
        std::vector<std::string> names;
        // The controller counts entries from 0 and the file list counts them from 1, hence the
        // added one.
        for (int index : controller.SelectedCodedNameIndexes())
            names.push_back(controller.Record()->location.file_list->ItemAt(index + 1)->name());
        return names;
    }
    // Turns the list's position, counted from 1, into the controller's index, counted from 0: the
    // first name is found at 1 and gives 0. Callers of RemoveCodedName add the one again.
    static int IndexNamed(const TransferWindowController& controller, const std::string& name) {
        return controller.Record()->location.file_list->Find(name.c_str(), true) - 1;
    }
    // Selects by listing index, so the current filter does not shift the entries meant. The
    // indexes are looked up at the time of the call and hold only until the next sort, insertion
    // or removal.
    static void Select(TransferWindowController& controller, const std::vector<std::string>& names) {
        std::set<int> indexes;
        for (const std::string& name : names)
            indexes.insert(IndexNamed(controller, name));
        controller.SelectCodedNamesAtIndexes(indexes, false);
    }

    std::vector<TransferWindow*> mRecords;
};

// The filter finds its text anywhere in the name and ignores the case of ASCII letters: "TXT"
// finds both "Notes.TXT" and "readme.txt". Other characters must match byte for byte.
TEST_F(TransferWindowTable, FilterHidesNamesWithoutTheBytes) {
    TransferWindowController& window =
        Open({Entry("readme.txt"), Entry("Notes.TXT"), Entry("image.png"), Entry("caf\xC3\xA9.txt")});
    const struct {
        boost::optional<std::string> filter;
        std::vector<std::string> shown;
    } cases[] = {
        {boost::none, {"caf\xC3\xA9.txt", "image.png", "Notes.TXT", "readme.txt"}},
        {std::string(), {"caf\xC3\xA9.txt", "image.png", "Notes.TXT", "readme.txt"}},
        {std::string("TXT"), {"caf\xC3\xA9.txt", "Notes.TXT", "readme.txt"}},
        {std::string("me.t"), {"readme.txt"}},
        {std::string("\xC3\xA9"), {"caf\xC3\xA9.txt"}},
        {std::string("\xC3\x89"), {}}, // the capital accented letter is other bytes
    };
    // One window runs through all the cases, so each filter must also bring back what the one
    // before it hid: after "me.t" has left only readme.txt, the accented letter has to show the
    // café entry again.
    for (const auto& c : cases) {
        window.SetSearchFilter(c.filter);
        EXPECT_EQ(Rows(window), c.shown) << (c.filter ? *c.filter : "(none)");
        EXPECT_EQ(window.ShownItemCount(), int(c.shown.size()));
    }
    // The find panel: its field's text filters, hiding the panel shows everything again.
    window.ShowFindPanel();
    // Setting the field's text is enough to filter; no key press or call to SetSearchFilter is
    // needed.
    window.Window()->findChild<QLineEdit*>("searchField")->setText("png");
    EXPECT_EQ(Rows(window), std::vector<std::string>{"image.png"});
    EXPECT_EQ(window.Window()->findChild<QLabel*>("itemCountTextField")->text().toStdString(),
              "1 of 4 shown");
    window.HideFindPanel();
    EXPECT_EQ(Rows(window).size(), 4u);
    // Hiding the panel drops the filter itself, so a later insertion is not hidden by text the
    // user can no longer see.
    EXPECT_FALSE(window.SearchFilter());
}

TEST_F(TransferWindowTable, RowsAndListingIndexesDifferByTheHiddenEntries) {
    // Names sorted: ax, b, cx, d; the filter "x" hides b and d.
    TransferWindowController& window = Open({Entry("ax"), Entry("b"), Entry("cx"), Entry("d")});
    window.SetSearchFilter(std::string("x"));
    // Hidden entries are kept as listing indexes counted from 0: b is 1 and d is 3.
    EXPECT_EQ(window.HiddenCodedNameIndexes(), (std::vector<int>{1, 3}));
    EXPECT_EQ(window.ShownItemCount(), 2);
    // The row is the index less the number of hidden entries before it. For d, index 3, only b
    // comes before, so the row is 3 - 1 = 2, and b itself shares row 1 with cx, the next visible
    // entry. Index 4, one past the end, gives 4 - 2 = 2, one past the last row.
    const struct { int index, row; } rowsOfIndexes[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}};
    for (const auto& c : rowsOfIndexes)
        EXPECT_EQ(window.RowIndexForCodedNameIndex(c.index), c.row) << c.index;
    EXPECT_EQ(window.CodedNameIndexForRowIndex(0), 0);
    // The way back steps over the hidden entries: row 1 would be index 1, but b is hidden there,
    // so the answer is 2.
    EXPECT_EQ(window.CodedNameIndexForRowIndex(1), 2);
    EXPECT_EQ(window.CodedNameIndexesForRowIndexes({0, 1}), (std::set<int>{0, 2}));
    EXPECT_EQ(window.CodedItemForRowIndex(1)->name(), "cx");
    EXPECT_EQ(std::string(window.CodedNameForRowIndex(1).name), "cx");
    // Only rows 0 and 1 exist; a row past the end gives an empty result, not the hidden entry d.
    EXPECT_FALSE(window.CodedItemForRowIndex(2));

    // A hidden entry before the first visible one shares its row.
    window.SetSearchFilter(std::string("c"));
    EXPECT_EQ(window.RowIndexForCodedNameIndex(0), 0);
    // The filter "c" hides indexes 0, 1 and 3, so row 0 has to pass two hidden entries in a row to
    // reach index 2.
    EXPECT_EQ(window.CodedNameIndexForRowIndex(0), 2);
    EXPECT_EQ(Rows(window), std::vector<std::string>{"cx"});
}

TEST_F(TransferWindowTable, EmptyListingHasNoRows) {
    TransferWindowController& window = Open({});
    EXPECT_EQ(window.ShownItemCount(), 0);
    EXPECT_EQ(Table(window).model()->rowCount(), 0);
    // The row is turned into an index by counting alone, so row 0 gives 0 even in an empty
    // listing. Whether there is an entry at that index is told by CodedItemForRowIndex, which is
    // empty here.
    EXPECT_EQ(window.CodedNameIndexForRowIndex(0), 0);
    EXPECT_FALSE(window.CodedItemForRowIndex(0));
    // With no entry to go to, the step must leave the selection empty and not select index 0.
    window.TabToNextItem(false);
    EXPECT_TRUE(window.SelectedCodedNameIndexes().empty());
}

// The edits go to the record through the engine's own functions, not through the controller. The
// window has to follow each one by shifting its hidden indexes, its rows and its selection
// together.
TEST_F(TransferWindowTable, EngineEditsMoveRowsAndKeepTheSelectedEntries) {
    TransferWindowController& window = Open({Entry("ax"), Entry("b"), Entry("cx")});
    TransferWindow* w = window.Record();
    window.SetSearchFilter(std::string("x"));
    Select(window, {"cx"});
    ASSERT_EQ(SelectedRowNames(window), std::vector<std::string>{"cx"});

    // Before the hidden entry: it stays hidden, and the selection stays on cx.
    InsertCodedNameSorted(Entry("aa"), w);
    EXPECT_EQ(Rows(window), (std::vector<std::string>{"ax", "cx"}));
    EXPECT_EQ(window.HiddenCodedNameIndexes(), (std::vector<int>{0, 2}));
    EXPECT_EQ(SelectedRowNames(window), std::vector<std::string>{"cx"});

    // A visible one pushes the selected row down.
    InsertCodedNameSorted(Entry("bx"), w);
    EXPECT_EQ(Rows(window), (std::vector<std::string>{"ax", "bx", "cx"}));
    EXPECT_EQ(window.SelectedRowIndexes(), std::set<int>{2});
    EXPECT_EQ(SelectedEntryNames(window), std::vector<std::string>{"cx"});
    // The first two numbers count visible rows and the total counts the whole listing, with aa and
    // b in it.
    EXPECT_EQ(window.Window()->findChild<QLabel*>("itemCountTextField")->text().toStdString(),
              "1 of 3 selected; 5 total");

    // Removing the hidden ones empties the hidden set; removing the selected entry clears the
    // selection.
    RemoveCodedName(IndexNamed(window, "aa") + 1, w);
    RemoveCodedName(IndexNamed(window, "b") + 1, w);
    EXPECT_TRUE(window.HiddenCodedNameIndexes().empty());
    EXPECT_EQ(SelectedRowNames(window), std::vector<std::string>{"cx"});
    // The selection goes away with its entry and must not pass to a neighbour that takes over the
    // row or the index.
    RemoveCodedName(IndexNamed(window, "cx") + 1, w);
    EXPECT_EQ(Rows(window), (std::vector<std::string>{"ax", "bx"}));
    EXPECT_TRUE(window.SelectedCodedNameIndexes().empty());
    EXPECT_TRUE(SelectedRowNames(window).empty());
}

// Both the hidden set and the selection are held as indexes, so a re-sort has to carry them over
// by entry. If the old numbers were kept, other names would be hidden and selected.
TEST_F(TransferWindowTable, ResortKeepsTheVisibleAndSelectedEntriesAndIsStored) {
    TransferWindowController& window =
        Open({Entry("a1", kCodedFile, 300), Entry("b", kCodedFile, 100), Entry("c1", kCodedFile, 200),
              Entry("d1", kCodedFile, 50), Entry("e", kCodedFile, 400)});
    // Hides b and e, which are indexes 1 and 4 in the order by name.
    window.SetSearchFilter(std::string("1"));
    Select(window, {"a1", "d1"});

    // A click on the Size header: its first direction is the prototype's, largest first.
    QHeaderView* header = Table(window).horizontalHeader();
    // The left edge of the Size section, moved a few pixels inside it. The position is in the
    // viewport's coordinates, which is where the click is sent.
    const int x = header->sectionViewportPosition(int(AppKit::ListingColumn::Size)) + 5;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
    // By size, largest first, the whole listing is e, a1, c1, b, d1. The hidden entries are now at
    // 0 and 3, and the selected a1 and d1 have moved from 0 and 3 to 1 and 4.
    QTRY_COMPARE(Rows(window), (std::vector<std::string>{"a1", "c1", "d1"}));
    EXPECT_EQ(header->sortIndicatorSection(), int(AppKit::ListingColumn::Size));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(SelectedEntryNames(window), (std::vector<std::string>{"a1", "d1"}));
    EXPECT_EQ(SelectedRowNames(window), (std::vector<std::string>{"a1", "d1"}));
    EXPECT_EQ(StoredSortColumn(), std::string("Size"));
    // The comparison is with an optional, so a missing value would fail here; the descending order
    // must really have been stored as false.
    EXPECT_EQ(StoredSortAscending(), false);

    // Again: smallest first, the same entries.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x, header->height() / 2));
    // The listing is now d1, b, c1, a1, e. The selected rows are 0 and 2, and their names are read
    // in that order, d1 first.
    QTRY_COMPARE(Rows(window), (std::vector<std::string>{"d1", "c1", "a1"}));
    EXPECT_EQ(SelectedRowNames(window), (std::vector<std::string>{"d1", "a1"}));
    EXPECT_EQ(StoredSortAscending(), true);

    // A comparison of no column sorts but stores nothing.
    window.SetSortDescriptors({{&CodedItem::reverseCompareByName, true}});
    EXPECT_EQ(Rows(window), (std::vector<std::string>{"d1", "c1", "a1"}));
    EXPECT_EQ(StoredSortColumn(), std::string("Size"));
    EXPECT_EQ(StoredSortAscending(), true);
}

TEST_F(TransferWindowTable, NextWindowStartsWithTheStoredSort) {
    // By date the order is b, c, a. The date of a is above 2147483647, so a comparison cut to 32
    // signed bits would take it for a negative number and put a first.
    const std::vector<CodedFFname> entries = {Entry("a", kCodedFile, 1, 3000000000),
                                              Entry("b", kCodedFile, 1, 1000),
                                              Entry("c", kCodedFile, 1, 2000000000)};
    {
        // Nothing stored: by name, ascending.
        TransferWindowController& first = Open(entries, 121);
        EXPECT_EQ(Rows(first), (std::vector<std::string>{"a", "b", "c"}));
        EXPECT_EQ(Table(first).horizontalHeader()->sortIndicatorSection(), int(AppKit::ListingColumn::Name));
        // Setting the order from code stores it just as a header click does, because compareByDate
        // belongs to the Date column.
        first.SetSortDescriptors({{&CodedItem::compareByDate, true}});
        EXPECT_EQ(Rows(first), (std::vector<std::string>{"b", "c", "a"}));
    }
    // The first window is still open at this point, so each window takes an index of its own.
    TransferWindowController& second = Open(entries, 122);
    EXPECT_EQ(Rows(second), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(Table(second).horizontalHeader()->sortIndicatorSection(), int(AppKit::ListingColumn::Date));
    EXPECT_EQ(Table(second).horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);

    // An identifier of no column: by name.
    Platform::PreferencesDomain::Named(kApplicationID)
        .SetValue("TransferWindowSortColumnId", Utilities::MakeCFString("Owner").get());
    TransferWindowController& third = Open(entries, 123);
    EXPECT_EQ(Rows(third), (std::vector<std::string>{"a", "b", "c"}));
}

// The names begin with their number, so the order by name is also the order of the cases below and
// the row can serve as the index into them.
TEST_F(TransferWindowTable, CellsShowSizesOfFilesAndKnownDates) {
    const SInt64 date = 3800000000;
    TransferWindowController& window =
        Open({Entry("1 file", kCodedFile, 2048, date), Entry("2 folder", kCodedFolder, 4096),
              Entry("3 link", kCodedAlias, 12), Entry("4 unknown", kCodedFile, -1),
              Entry("5 empty", kCodedFile, 0)});
    // Only a file shows a size, so the folder's 4096 and the link's 12 give a dash. A size of -1
    // means unknown and gives a dash as well, while 0 is a known size and is written out.
    const struct {
        const char* name;
        std::string size, date;
    } cases[] = {
        {"1 file", short_friendly_byte_count(2048), date_std_string(date, true)},
        {"2 folder", "-", ""},
        {"3 link", "-", ""},
        {"4 unknown", "-", ""},
        {"5 empty", short_friendly_byte_count(0), ""},
    };
    for (int row = 0; row < int(std::size(cases)); ++row) {
        EXPECT_EQ(Cell(window, row, AppKit::ListingColumn::Name), cases[row].name);
        EXPECT_EQ(Cell(window, row, AppKit::ListingColumn::Size), cases[row].size) << cases[row].name;
        EXPECT_EQ(Cell(window, row, AppKit::ListingColumn::Date), cases[row].date) << cases[row].name;
    }
    // The loop compares against date_std_string, and would also pass if both sides were empty;
    // this makes sure that a known date gives some text.
    EXPECT_FALSE(Cell(window, 0, AppKit::ListingColumn::Date).empty());
    QAbstractItemModel& model = *Table(window).model();
    EXPECT_FALSE(model.data(model.index(0, 0), Qt::DecorationRole).value<QIcon>().isNull());
}

TEST_F(TransferWindowTable, TheDateColumnShowsTheLongestFormatThatFitsItsWidth) {
    // The cell's text is compared below with dates written in full, so relative dates are switched
    // off before the window opens.
    ScopedPreference<bool> absolute(UseRelativeDates, false);
    const SInt64 date = 3800000000;
    TransferWindowController& window =
        Open({Entry("1 dated", kCodedFile, 10, date), Entry("2 undated")}, 132);
    QTableView& table = Table(window);
    const int column = int(AppKit::ListingColumn::Date);
    // The Date column has a delegate of its own that picks the text by width. The assertion stops
    // the test here if it is another kind, since the lambda below calls through this pointer.
    auto* delegate = dynamic_cast<AppKit::ResponsiveDateDelegate*>(table.itemDelegateForColumn(column));
    ASSERT_NE(delegate, nullptr);
    QAbstractItemModel& model = *table.model();
    // The delegate needs the date itself, not finished text, to choose between formats. It is read
    // as a 64-bit number because 3800000000 does not fit in a signed 32-bit one; 0 says that there
    // is no date.
    EXPECT_EQ(model.data(model.index(0, column), AppKit::kListingDateRole).toLongLong(), date);
    EXPECT_EQ(model.data(model.index(1, column), AppKit::kListingDateRole).toLongLong(), 0);
    // The last column fills the table's width unless told otherwise.
    table.horizontalHeader()->setStretchLastSection(false);
    // The width is set before the cell's rectangle is taken, because visualRect gives the
    // rectangle for the current column width, and that is what the delegate measures against.
    const auto shown = [&](int row, int width) {
        table.setColumnWidth(column, width);
        QStyleOptionViewItem option;
        option.initFrom(&table);
        option.widget = &table;
        option.rect = table.visualRect(model.index(row, column));
        return delegate->TextForCell(option, model.index(row, column)).toStdString();
    };
    const auto text = [&](Platform::DateStyle dateStyle, Platform::DateStyle timeStyle) {
        return date_std_string(date, dateStyle, timeStyle, false);
    };
    // The width of the longest text alone, with nothing added for the space the style leaves
    // around it.
    const int longest = table.fontMetrics().horizontalAdvance(
        QString::fromStdString(text(Platform::DateStyle::mediumStyle, Platform::DateStyle::mediumStyle)));
    EXPECT_EQ(shown(0, longest + 100),
              text(Platform::DateStyle::mediumStyle, Platform::DateStyle::mediumStyle));
    // The style's margins take their part of the cell.
    EXPECT_NE(shown(0, longest), text(Platform::DateStyle::mediumStyle, Platform::DateStyle::mediumStyle));
    // Nothing fits in 10 pixels, yet a known date is never left out: the shortest form, the date
    // without a time, is the last resort.
    EXPECT_EQ(shown(0, 10), text(Platform::DateStyle::shortStyle, Platform::DateStyle::none));
    // Without a date the cell stays empty at either width, so the shortest form above must not
    // appear for a date of 0.
    EXPECT_EQ(shown(1, longest + 100), "");
    EXPECT_EQ(shown(1, 10), "");
}

// The window as a user first sees a folder, kept as test-artifacts/transfer-window.png: every
// column shows its texts whole at the window's first size.
TEST_F(TransferWindowTable, AListedFolderShowsEveryColumnWhole) {
    const SInt64 date = 3850000000;
    TransferWindowController& window = Open(
        {Entry("Documents", kCodedFolder, 4096, date), Entry("releases", kCodedFolder, 4096, date - 86400),
         Entry("README.txt", kCodedFile, 1834, date - 3600),
         Entry("quarn-1.0.tar.gz", kCodedFile, 4823112, date),
         Entry("photo of the team.jpg", kCodedFile, 2311002, date - 7200),
         Entry("index.html", kCodedFile, 15320, date - 600), Entry("latest", kCodedAlias, 12, date)});
    window.SetTitle("ftp.example.org – /pub");
    window.SetItemCountText("7 items");
    QTableView& table = Table(window);
    // Measures each cell's text as the model gives it, in the table's own font. A column narrower
    // than its widest text would have to cut it short at the window's first size.
    for (int column = 0; column < table.model()->columnCount(); ++column) {
        int widest = 0;
        for (int row = 0; row < table.model()->rowCount(); ++row)
            widest = std::max(widest, table.fontMetrics().horizontalAdvance(
                                          table.model()->index(row, column).data().toString()));
        EXPECT_GE(table.columnWidth(column), widest) << "column " << column;
    }
    const std::string folder = QUARN_ARTIFACTS_DIR;
    // Saving an image does not create folders, so the folder has to exist first. The -p option
    // also succeeds when it is already there, and the quotes keep a path with spaces in one piece.
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    EXPECT_TRUE(window.Window()->grab().save(QString::fromStdString(folder + "/transfer-window.png")));
}

TEST_F(TransferWindowTable, TheRefreshButtonWorksWhileTheWindowMayStartCommands) {
    // With this preference off, the record's state alone decides whether the button is enabled.
    ScopedPreference<bool> async(PowerUserAsync, false);
    TransferWindowController& window = Open({Entry("a")}, 124);
    QToolButton* refresh = window.Window()->findChild<QToolButton*>("refreshButton");
    ASSERT_NE(refresh, nullptr);
    // The last case returns to IDLE after two states that disable the button, to show that it is
    // enabled again and does not stay off.
    const struct {
        short state;
        bool enabled;
    } cases[] = {
        {IDLE, true}, {IDLE_DISC, true}, {GET_RETRIEVING, false}, {NOT_CONNECTED, false}, {IDLE, true}};
    for (const auto& c : cases) {
        // The state is written straight into the record, so the test itself asks the toolbar to
        // look at it again.
        window.Record()->quarn_state = QuarnState(c.state);
        window.UpdateToolbar();
        EXPECT_EQ(refresh->isEnabled(), c.enabled) << quarn_state_name(c.state);
    }
    // With the preference on, a window that is retrieving may start further commands, so the same
    // state that disabled the button above now leaves it enabled.
    PowerUserAsync.Set(true);
    window.Record()->quarn_state = GET_RETRIEVING;
    window.UpdateToolbar();
    EXPECT_TRUE(refresh->isEnabled());
    // Leaves the record idle, so that TearDown does not have to close a busy window.
    window.Record()->quarn_state = IDLE;
}

// Qt's own keyboard search looks in the column of the current cell. With Size current, "g" would
// be compared with size texts, so the table has to turn the search to the Name column.
TEST_F(TransferWindowTable, TypingSelectsByNameWhicheverColumnIsCurrent) {
    TransferWindowController& window = Open(
        {Entry("alpha", kCodedFile, 300), Entry("beta", kCodedFile, 100), Entry("gamma", kCodedFile, 200)});
    QTableView& table = Table(window);
    table.setFocus();
    for (const AppKit::ListingColumn column : {AppKit::ListingColumn::Name, AppKit::ListingColumn::Size}) {
        // Puts the current cell and the selection back on alpha in each round, so that gamma can
        // only have been selected by the key.
        table.selectionModel()->setCurrentIndex(table.model()->index(0, int(column)),
                                                QItemSelectionModel::ClearAndSelect |
                                                    QItemSelectionModel::Rows);
        QTest::keyClicks(&table, "g");
        EXPECT_EQ(SelectedEntryNames(window), std::vector<std::string>{"gamma"}) << int(column);
        table.keyboardSearch(QString()); // a new search, not "gg"
    }
}

TEST_F(TransferWindowTable, TabWalksByNameSkippingHiddenEntries) {
    TransferWindowController& window =
        Open({Entry("a1"), Entry("b1"), Entry("c2"), Entry("d1"), Entry("e2")});
    QTableView& table = Table(window);
    table.setFocus();
    // The filter "1" hides c2 and e2. From b1, Tab therefore goes to d1; from d1 only e2 is left,
    // so the selection stays, and Backtab steps back over c2 to b1.
    const struct {
        const char* filter; // null: none
        const char* start;
        Qt::Key key;
        const char* selected;
    } cases[] = {
        {nullptr, "b1", Qt::Key_Tab, "c2"},     {nullptr, "c2", Qt::Key_Backtab, "b1"},
        {nullptr, "e2", Qt::Key_Tab, "e2"},     // the last name stays
        {nullptr, "a1", Qt::Key_Backtab, "a1"}, // the first likewise
        {"1", "b1", Qt::Key_Tab, "d1"},         // c2 hidden: skipped
        {"1", "d1", Qt::Key_Tab, "d1"},         // only hidden entries beyond: unchanged
        {"1", "d1", Qt::Key_Backtab, "b1"},
    };
    for (const auto& c : cases) {
        // The filter is set before the start is selected, so the selection is made in the rows the
        // key will walk through.
        window.SetSearchFilter(c.filter ? boost::optional<std::string>(c.filter) : boost::none);
        Select(window, {c.start});
        // Qt reports Shift and Tab together as Backtab with Shift still held, and the key is sent
        // in that form.
        QTest::keyClick(&table, c.key, c.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_EQ(SelectedEntryNames(window), std::vector<std::string>{c.selected})
            << (c.filter ? c.filter : "") << " " << c.start;
        EXPECT_TRUE(table.hasFocus()); // Tab does not leave the table
    }
    // Nothing selected: Tab selects the first row.
    window.SetSearchFilter(boost::none);
    window.SelectCodedNamesAtIndexes({}, false);
    QTest::keyClick(&table, Qt::Key_Tab);
    EXPECT_EQ(SelectedEntryNames(window), std::vector<std::string>{"a1"});
}

// Adds nothing to the fixture; it gives the tests of the pointer, closing, quitting and waking a
// suite name of their own.
class TransferWindowLifecycle : public TransferWindowTable {};

TEST_F(TransferWindowLifecycle, ThePointerOverABusyWindowShowsTheRunnerAndLeavingShowsTheArrow) {
    // The program's own bundle carries the runner's frames.
    const std::filesystem::path program = Platform::Bundle::ProcessExecutablePath();
    // Takes the folder above the one that holds the executable: a program at /b/bin/app gives /b.
    // This has to come before the pointer enters the window, since the runner's frames are looked
    // up in the main bundle.
    Platform::Bundle::SetMain(
        std::make_shared<Platform::Bundle>(program.parent_path().parent_path().string()));
    TransferWindowController& window = Open({Entry("a")}, 125);
    QWidget* content = window.Window()->findChild<QWidget*>("contentView");
    ASSERT_NE(content, nullptr);
    // Sends the event straight to the content view, so the test does not depend on where the real
    // pointer is.
    const auto pointer = [content](QEvent::Type type) {
        QEvent event(type);
        QApplication::sendEvent(content, &event);
    };
    window.Record()->quarn_state = GET_RETRIEVING;
    pointer(QEvent::Enter);
    // The window takes the cursor at once, but the picture appears only when the run loop gets its
    // turn, hence the wait below.
    EXPECT_TRUE(window.Record()->cursor_owned);
    // The runner's first frame comes from the engine's run loop.
    EXPECT_TRUE(Platform::RunLoop::Main().RunUntil(
        [] { return QGuiApplication::overrideCursor() != nullptr; }, std::chrono::seconds(5)));
    pointer(QEvent::Leave);
    // Leaving gives up the cursor and removes the override in the same call; there is no wait
    // here, so a frame left standing would fail the next check.
    EXPECT_FALSE(window.Record()->cursor_owned);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // An idle session leaves the arrow.
    window.Record()->quarn_state = IDLE;
    pointer(QEvent::Enter);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    pointer(QEvent::Leave);
}

TEST_F(TransferWindowLifecycle, IdleWindowClosesAtOnce) {
    TransferWindowController& window = Open({Entry("a")}, 124);
    TransferWindow* w = window.Record();
    // Becomes null when the widget is destroyed, which makes the end of the window visible without
    // touching a deleted object.
    const QPointer<QMainWindow> widget = window.Window();
    MessageBoxRecorder boxes;
    EXPECT_TRUE(widget->close());
    EXPECT_TRUE(boxes.seen.empty());
    // The record is free as soon as close() returns, and it can still be read because it outlives
    // its window. The widget itself is deleted later from the event loop, so that check has to
    // wait.
    EXPECT_FALSE(w->in_use);
    EXPECT_EQ(w->mAnnex, nullptr);
    QTRY_VERIFY(!widget);
}

TEST_F(TransferWindowLifecycle, BusyWindowAsksAndCancelKeepsIt) {
    TransferWindowController& window = Open({Entry("a")}, 125);
    TransferWindow* w = window.Record();
    w->quarn_state = ABORTING;
    const QPointer<QMainWindow> widget = window.Window();
    MessageBoxRecorder boxes;
    // Each answer is the position of a button in the box's list, Close at 0 and Cancel at 1, and
    // they are used in order.
    boxes.answers = {1, 0}; // Cancel, then Close

    // A busy window refuses the close and asks instead. The box is not up yet when close()
    // returns, so the next line waits for it.
    EXPECT_FALSE(widget->close());
    QTRY_COMPARE(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, "The connection to \"ftp.example.org\" is busy.");
    EXPECT_EQ(boxes.seen[0].informative,
              "Closing the window will interrupt transfers in progress.  Are you sure you want to close?");
    EXPECT_EQ(boxes.seen[0].buttons, (std::vector<std::string>{"Close", "Cancel"}));
    // The question belongs to the window it is about, and until it is answered the window counts
    // it as its attached sheet.
    EXPECT_EQ(boxes.seen[0].parent, widget.data());
    // The second close has to wait until the first question has gone from the window, or it would
    // meet a sheet still attached.
    QTRY_VERIFY(window.AttachedSheet() == TransferWindowControllerBase::SheetKind::None);
    EXPECT_TRUE(widget->isVisible());
    EXPECT_TRUE(w->in_use);

    // Returns false although the answer will be Close: the window closes only after the answer has
    // come, so the record and the widget are both waited for.
    EXPECT_FALSE(widget->close());
    QTRY_VERIFY(!w->in_use);
    QTRY_VERIFY(!widget);
}

TEST_F(TransferWindowLifecycle, QuitAsksAboutEachBusyWindow) {
    TransferWindowController& first = Open({Entry("a")}, 126);
    TransferWindowController& second = Open({Entry("a")}, 127);
    TransferWindow* a = first.Record();
    TransferWindow* b = second.Record();
    a->quarn_state = ABORTING;
    b->quarn_state = ABORTING;
    EXPECT_TRUE(TransferWindowController::QuitRequiresInteraction());

    {
        MessageBoxRecorder boxes;
        // One answer is enough, because a Cancel ends the whole quit: the second busy window is
        // not asked, and both stay open.
        boxes.answers = {1}; // Cancel on the first asked
        // An optional tells "no reply yet" from a reply of false. The callback writes to it by
        // reference, so the test waits for the reply before the variable goes out of scope.
        boost::optional<bool> reply;
        TransferWindowController::ApplicationShouldTerminate([&](bool quit) { reply = quit; });
        QTRY_VERIFY(reply.has_value());
        EXPECT_FALSE(*reply);
        EXPECT_EQ(boxes.seen.size(), 1u);
        EXPECT_TRUE(a->in_use && b->in_use);
    }
    MessageBoxRecorder boxes;
    // Close for both windows. The reply is true only after each has been asked, and by then both
    // records are free.
    boxes.answers = {0, 0};
    boost::optional<bool> reply;
    TransferWindowController::ApplicationShouldTerminate([&](bool quit) { reply = quit; });
    QTRY_VERIFY(reply.has_value());
    EXPECT_TRUE(*reply);
    EXPECT_EQ(boxes.seen.size(), 2u);
    EXPECT_FALSE(a->in_use);
    EXPECT_FALSE(b->in_use);
    EXPECT_FALSE(TransferWindowController::QuitRequiresInteraction());
}

TEST_F(TransferWindowTable, RenameInPlaceSendsTheOldAndTheNewName) {
    TransferWindowController& window = Open({Entry("a"), Entry("b")}, 128);
    std::vector<std::pair<std::string, std::string>> renames;
    // Takes the place of the engine's rename and records what it is given: a list of two entries
    // counted from 1, the old name first and the new one second.
    TransferWindowController::SetRenameRoutine([&](TransferWindow*, CodedFFnameList& list) -> OSStatus {
        CodedFFname old, renamed;
        EXPECT_EQ(list.Count(), 2);
        list.Get(1, &old);
        list.Get(2, &renamed);
        renames.emplace_back(old.name, renamed.name);
        return noErr;
    });
    // Row 1 is b already, so an edit that leaves the name as it was must send nothing.
    window.NameEdited(1, "b");
    EXPECT_TRUE(renames.empty());
    // The carriage return and the line feed each become a space, which gives the two spaces
    // expected below.
    window.NameEdited(1, "new\r\nname");
    // A name longer than a coded name can hold is cut to kCodedNameMaxLength, not refused.
    window.NameEdited(0, std::string(600, 'x'));
    // The routine is shared by all windows and holds a reference to the local vector, so it has to
    // be taken out before the test ends.
    TransferWindowController::SetRenameRoutine(nullptr);
    ASSERT_EQ(renames.size(), 2u);
    EXPECT_EQ(renames[0], (std::pair<std::string, std::string>("b", "new  name")));
    EXPECT_EQ(renames[1].first, "a");
    EXPECT_EQ(renames[1].second, std::string(kCodedNameMaxLength, 'x'));
    // The listing is the engine's to change: the rows show the old names meanwhile.
    EXPECT_EQ(Rows(window), (std::vector<std::string>{"a", "b"}));
}

TEST_F(TransferWindowTable, ContentScaleStaysWithinItsStepsAndResetKeepsTheStoredOne) {
    // Starts one step below the highest, so that of the two increases that follow the first
    // reaches 7 and the second must change nothing.
    ScopedPreference<short> stored(DefaultTransferWindowConentScale, 6);
    TransferWindowController& window = Open({Entry("a")}, 129);
    QTableView& table = Table(window);
    EXPECT_DOUBLE_EQ(AppKit::ContentScale(&table), AppKit::ContentScaleForZoomStep(6));
    window.IncreaseContentScale();
    window.IncreaseContentScale();
    EXPECT_EQ(DefaultTransferWindowConentScale.Get(), 7);
    EXPECT_DOUBLE_EQ(AppKit::ContentScale(&table), AppKit::ContentScaleForZoomStep(7));
    // Resetting changes only what this window shows; the stored step stays at 7 for later windows
    // and for the next step up or down.
    window.ResetContentScale();
    EXPECT_DOUBLE_EQ(AppKit::ContentScale(&table), 1.0);
    EXPECT_EQ(DefaultTransferWindowConentScale.Get(), 7);
    // Changes the stored step without telling the window. The next decrease starts from this value
    // and not from the scale shown: -2 goes to -3, the lowest step, and the second decrease stays
    // there.
    DefaultTransferWindowConentScale.Set(-2);
    window.DecreaseContentScale();
    window.DecreaseContentScale();
    EXPECT_EQ(DefaultTransferWindowConentScale.Get(), -3);
    EXPECT_DOUBLE_EQ(AppKit::ContentScale(&table), AppKit::ContentScaleForZoomStep(-3));
}

// The wake-up takes a plain function, which cannot capture anything, so the serial is left here. 0
// stands for "not woken yet".
UInt32 sWoken = 0;
void NoteWake(UInt32 serial) {
    sWoken = serial;
}

TEST_F(TransferWindowLifecycle, WakeUpWaitsWhileAModalSessionRuns) {
    TransferWindowController& window = Open({Entry("a")}, 130);
    Platform::RunLoop& loop = Platform::RunLoop::Current();
    sWoken = 0;
    // Due at once, so that only the modal session below can hold it back.
    window.WakeUpAt(Platform::RunLoop::Clock::now(), &NoteWake);
    {
        Platform::RunLoop::ModalSession modal(loop);
        // Gives the loop its turn while the session is open. The wake-up is already due and must
        // be put off, not lost.
        loop.ProcessPendingEvents();
        EXPECT_EQ(sWoken, 0u);
    }
    // The session has ended with its scope, and the same wake-up now arrives without being asked
    // for again.
    EXPECT_TRUE(loop.RunUntil([] { return sWoken != 0; }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(sWoken, window.TwSerial());
    EXPECT_FALSE(window.PendingWakeUp());
}

TEST_F(TransferWindowLifecycle, CloseWaitsForAnOpenModalDialog) {
    TransferWindowController& window = Open({Entry("a")}, 131);
    TransferWindow* w = window.Record();
    const QPointer<QMainWindow> widget = window.Window();
    QDialog dialog;
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    // Waits until Qt counts the dialog as the active modal one, since that is the condition the
    // close has to meet.
    QTRY_VERIFY(QApplication::activeModalWidget() == &dialog);
    // Refused although the window is idle; without the dialog the same call would close it at
    // once.
    EXPECT_FALSE(widget->close());
    EXPECT_TRUE(w->in_use);
    // Nothing calls close() on the window again. The refused request is remembered and carried out
    // after the dialog has gone.
    dialog.close();
    QTRY_VERIFY(!w->in_use);
    QTRY_VERIFY(!widget);
}

} // namespace

namespace {

// The toolbar's items by object name, in order.
std::vector<std::string> ToolbarItems(const TransferWindowController& window) {
    std::vector<std::string> names;
    for (QAction* action : window.ToolBar()->actions())
        names.push_back(action->objectName().toStdString());
    return names;
}

// Gives the first item of that name, or null if the toolbar has none.
QAction* ToolbarItem(const TransferWindowController& window, const std::string& name) {
    for (QAction* action : window.ToolBar()->actions())
        if (action->objectName().toStdString() == name)
            return action;
    return nullptr;
}

} // namespace

TEST_F(TransferWindowTable, TheToolbarsItemsAreTheirOwnAndFollowTheKeysHeldOverTheWindow) {
    ScopedPreference<bool> async(PowerUserAsync, false);
    TransferWindowController& window = Open({Entry("a"), Entry("b")}, 133);
    EXPECT_EQ(ToolbarItems(window),
              (std::vector<std::string>{"twtGoBack", "twtGoToParent", "twtGet", "twtPut", "twtEdit",
                                        "twtDeleteSelected", "twtWebView", "modeToolbarItem",
                                        "formatToolbarItem", "twaRecentFoldersMenuItem", "twaPathMenuItem"}));
    // The pop-ups open at a click, and the menu bar's Get is another action than the toolbar's.
    for (const char* name : {"modeToolbarItem", "formatToolbarItem"}) {
        // The button is the widget the toolbar made for the action, so it has to be asked of the
        // toolbar; the action itself does not know its pop-up mode.
        auto* button =
            qobject_cast<QToolButton*>(window.ToolBar()->widgetForAction(ToolbarItem(window, name)));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->popupMode(), QToolButton::InstantPopup) << name;
    }
    // Two separate actions are needed because Shift enables the toolbar's Get while the menu's
    // stays disabled, as checked below.
    EXPECT_NE(ToolbarItem(window, "twtGet"), window.Actions().Action(AppKit::TransferWindowCommand::Get));

    // Shift held over the window, nothing selected: Get and Delete are the Other variants.
    window.Window()->activateWindow();
    // Only an active window takes part in the normal key handling, so the test stops here if it
    // cannot become active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.Window()));
    QTableView& table = Table(window);
    table.setFocus();
    QAction* get = ToolbarItem(window, "twtGet");
    QAction* remove = ToolbarItem(window, "twtDeleteSelected");
    EXPECT_FALSE(get->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
    // Sent to the native window and not to a widget, so the key travels the way a real one does
    // and the toolbar can follow it whatever has the focus.
    QTest::keyPress(window.Window()->windowHandle(), Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_TRUE(get->isEnabled());
    EXPECT_TRUE(remove->isEnabled());
    EXPECT_FALSE(window.Actions().Action(AppKit::TransferWindowCommand::Get)->isEnabled());
    // The modifiers given are those left after the release. The items must go back to their plain
    // variants, which are disabled because nothing is selected.
    QTest::keyRelease(window.Window()->windowHandle(), Qt::Key_Shift, Qt::NoModifier);
    EXPECT_FALSE(get->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
}

TEST_F(TransferWindowTable, ZoomKeysStepTheContentScale) {
    ScopedPreference<short> stored(DefaultTransferWindowConentScale, 0);
    TransferWindowController& window = Open({Entry("a")}, 134);
    window.Window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.Window()));
    QTableView& table = Table(window);
    table.setFocus();
    // The cases build on each other from a stored step of 0. Plus and Equal both go up, to 1 and
    // then 2; 0 shows the scale 1.0 but leaves 2 stored; Minus then goes from the stored 2 to 1,
    // not from the scale shown.
    const struct {
        Qt::Key key;
        short step;   // stored
        double scale; // the step shown
    } cases[] = {
        {Qt::Key_Plus, 1, AppKit::ContentScaleForZoomStep(1)},
        {Qt::Key_Equal, 2, AppKit::ContentScaleForZoomStep(2)},
        {Qt::Key_0, 2, 1.0},
        {Qt::Key_Minus, 1, AppKit::ContentScaleForZoomStep(1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        // On macOS Qt's ControlModifier is the Command key, so the same line covers the usual zoom
        // shortcut on each platform.
        QTest::keyClick(&table, c.key, Qt::ControlModifier);
        EXPECT_EQ(DefaultTransferWindowConentScale.Get(), c.step);
        EXPECT_DOUBLE_EQ(AppKit::ContentScale(&table), c.scale);
    }
    std::vector<std::string> names;
    for (QAction* action : window.ContentScaleActions())
        names.push_back(action->objectName().toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"increaseContentScaleAction", "decreaseContentScaleAction",
                                               "resetContentScaleAction"}));
}
