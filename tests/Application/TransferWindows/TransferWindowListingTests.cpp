/*
 * Exercises the listing of a transfer window through a headless controller that stands in for the
 * real table. A test opens a window with known entries, edits the list or sets the selected rows,
 * then compares the list, the table's rows, the item count and the calls the controller recorded.
 * List indexes start at 1 and table rows at 0, so index 1 is row 0. Tests that set the selected
 * rows directly must call SelectionDidChange before they expect the cached summary, the count or
 * the preview to follow. Window records live in a table shared by the tests, so each test has to
 * close what it opened.
 */
#include "Application/TransferWindows/TransferWindowListing.h"

#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "Application/Items/RemoteItemInfo.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowAccessSpecs.h"
#include "Application/TransferWindows/TransferWindowSelectionIterator.h"
#include "Application/TransferWindows/TransferWindowServices.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Preferences.h"
#include "Utilities/TextEncoding.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Utilities/ScopedPreference.h"

namespace {

typedef std::vector<std::string> Names;

// The name must fit entry.name with its terminator, since the copy has no bound. The longest name
// passed here has kCodedNameMaxLength characters.
CodedFFname Entry(const char* name, SInt16 code) {
    CodedFFname entry;
    std::strcpy(entry.name, name);
    entry.code = code;
    return entry;
}

// Windows of user u with password s3cret at ftp.example.org, a Unix server, listing /home/u/pub
// sorted by name; the table shows the listing.
class TransferWindowListingTest : public testing::Test {
protected:
    void SetUp() override {
        // The table of window records is allocated once and kept for the tests that follow.
        if (!GetTransferWindowTable())
            AllocateTransferWindows();
    }
    void TearDown() override {
        // Iterates over a copy because Close erases the window from mOpened, which would
        // invalidate the iterator of a loop over the set itself.
        const std::set<TransferWindow*> opened = mOpened;
        for (TransferWindow* w : opened)
            Close(w);
        // Tests install routines that capture locals of their own body by reference. Empty ones
        // replace them here so that a later test does not call into a frame that is gone.
        SetSelectionChangeHandlers(SelectionChangeHandlers());
        SetSecurityStatusRoutine(SecurityStatusRoutine());
    }

    void Close(TransferWindow* w) {
        CloseHeadlessTransferWindow(w);
        mOpened.erase(w);
    }
    // Closes the window of that record first, when the test has opened one.
    TransferWindow* Open(int index, const std::vector<CodedFFname>& entries) {
        TransferWindow* w = OpenHeadlessTransferWindow(index, entries);
        mOpened.insert(w);
        return w;
    }
    TransferWindow* OpenABC() {
        return Open(0, {Entry("a", kCodedFile), Entry("c", kCodedFolder), Entry("e", kCodedFile)});
    }
    // The cast is unchecked: it relies on the window coming from Open, which gives it a headless
    // controller. It also dereferences mAnnex, so it must not be called once a test has deleted
    // the annex.
    static HeadlessTransferWindowController& Controller(TransferWindow* w) {
        return static_cast<HeadlessTransferWindowController&>(*w->mAnnex->controller);
    }

    std::set<TransferWindow*> mOpened;
    // As a member it is set before SetUp and lasts past TearDown, so windows open, sort and close
    // under one locale and the expected texts do not depend on the machine's settings.
    ScopedUserLocale mLocale{"en_US"};
};

// Each case starts from a fresh a, c, e and makes one edit. Valid indexes are 1 to 3 here, so
// removing 0 or 4 and renaming 9 must change nothing and tell the table nothing.
TEST_F(TransferWindowListingTest, ListEditsKeepTheTableInStep) {
    struct Case {
        const char* name;
        std::function<void(TransferWindow*)> edit;
        Names names; // the list and the table after the edit, from a, c, e
        // A replacement or a rename counts as two edits, one row out and one row in, even when the
        // row ends up where it was.
        int edits;   // row edits the table was told of
    };
    const Case cases[] = {
        {"insert in the middle",
         [](TransferWindow* w) { InsertCodedNameSorted(Entry("b", kCodedFile), w); },
         {"a", "b", "c", "e"},
         1},
        {"insert at the end",
         [](TransferWindow* w) { InsertCodedNameSorted(Entry("f", kCodedFile), w); },
         {"a", "c", "e", "f"},
         1},
        {"the same name again replaces its entry and its row",
         [](TransferWindow* w) { InsertCodedNameSorted(Entry("c", kCodedFile), w); },
         {"a", "c", "e"},
         2},
        {"merge a refreshed listing",
         [](TransferWindow* w) {
             // Merging adds what is new and drops nothing: b, d and g go in as three row edits, a
             // and e are already there and cause none, and c stays although the refreshed listing
             // lacks it.
             CodedFFnameList refreshed;
             for (const char* name : {"a", "b", "d", "e", "g"})
                 refreshed.Append(Entry(name, kCodedFile));
             MergeCodedNames(refreshed, w);
         },
         {"a", "b", "c", "d", "e", "g"},
         3},
        {"rename the first entry to the end",
         [](TransferWindow* w) { MoveCodedNameToSortedPlace(1, Entry("z", kCodedFile), false, w); },
         {"c", "e", "z"},
         2},
        {"rename in place",
         [](TransferWindow* w) { MoveCodedNameToSortedPlace(2, Entry("d", kCodedFolder), true, w); },
         {"a", "d", "e"},
         2},
        {"remove the first entry", [](TransferWindow* w) { RemoveCodedName(1, w); }, {"c", "e"}, 1},
        {"remove the last entry", [](TransferWindow* w) { RemoveCodedName(3, w); }, {"a", "c"}, 1},
        {"remove past the end", [](TransferWindow* w) { RemoveCodedName(4, w); }, {"a", "c", "e"}, 0},
        {"remove index 0", [](TransferWindow* w) { RemoveCodedName(0, w); }, {"a", "c", "e"}, 0},
        {"rename past the end",
         [](TransferWindow* w) { MoveCodedNameToSortedPlace(9, Entry("b", kCodedFile), true, w); },
         {"a", "c", "e"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferWindow* w = OpenABC();
        HeadlessTransferWindowController& table = Controller(w);
        c.edit(w);
        // The list and the table's rows are compared separately, because an edit could reach one
        // and miss the other.
        EXPECT_EQ(table.ListNames(), c.names);
        EXPECT_EQ(table.rowNames, c.names);
        EXPECT_EQ(table.edits, c.edits);
        EXPECT_EQ(table.badRows, 0);
        // The edits must arrive as single row changes. A full reload would also produce the right
        // rows, so the names alone would not reveal it.
        EXPECT_EQ(table.reloads, 0);
    }
}

TEST_F(TransferWindowListingTest, EditsUpdateTheCountAndFollowTheRenamedRow) {
    TransferWindow* w = OpenABC();
    HeadlessTransferWindowController& table = Controller(w);
    // The list is now a, b, c, e, and the count text follows without any call to
    // SelectionDidChange.
    InsertCodedNameSorted(Entry("b", kCodedFile), w);
    EXPECT_EQ(table.itemCount, "4 items");
    RemoveCodedName(1, w); // a: row 0
    EXPECT_EQ(table.rowNames, (Names{"b", "c", "e"}));
    EXPECT_EQ(table.itemCount, "3 items");

    MoveCodedNameToSortedPlace(1, Entry("d", kCodedFile), true, w); // b to d: row 0 out, row 1 in
    EXPECT_EQ(table.rowNames, (Names{"c", "d", "e"}));
    // The row is the one after the move: with b taken out, d sorts between c (row 0) and e (row
    // 2).
    EXPECT_EQ(table.scrolledTo, std::vector<int>{1});

    // A record without a window has its list edited all the same.
    delete w->mAnnex;
    // The record outlives its annex, and both the edits below and TearDown still use it, so the
    // pointer must not be left dangling.
    w->mAnnex = nullptr;
    // From c, d, e the list becomes a, c, d, e. Removing index 4 then drops e, which leaves three
    // entries with a first.
    InsertCodedNameSorted(Entry("a", kCodedFile), w);
    RemoveCodedName(4, w);
    CodedFFname entry;
    GetCodedName(1, &entry, w);
    EXPECT_STREQ(entry.name, "a");
    EXPECT_EQ(w->location.file_list->Count(), 3);
    EXPECT_EQ(CodedNameIndexToRow(3), 3);
}

// Covers selection by index, which replaces the earlier selection, and selection by name, which
// also scrolls to the row it finds.
TEST_F(TransferWindowListingTest, SelectingEntries) {
    TransferWindow* w = OpenABC();
    HeadlessTransferWindowController& table = Controller(w);
    SetCodedNameSelected(true, 1, w);
    SetCodedNameSelected(true, 3, w); // alone: the first is no longer selected
    EXPECT_EQ(SelectedRows(w), std::set<int>{2});
    SetCodedNameSelected(false, 3, w);
    EXPECT_TRUE(SelectedRows(w).empty());

    SelectCodedNameNamed("c", w);
    EXPECT_EQ(SelectedRows(w), std::set<int>{1});
    EXPECT_EQ(table.scrolledTo, std::vector<int>{1});
    // Raw names: no match without regard to case, and an absent name changes nothing.
    SelectCodedNameNamed("C", w);
    SelectCodedNameNamed("x", w);
    EXPECT_EQ(SelectedRows(w), std::set<int>{1});
    // Still a single entry, so the two failed lookups did not scroll either.
    EXPECT_EQ(table.scrolledTo, std::vector<int>{1});
}

TEST_F(TransferWindowListingTest, SelectionSummary) {
    struct Case {
        const char* name;
        std::set<int> rows;
        // valid, folder, file, alias, non-folder, non-file, no folder, no file, non-empty, several
        std::vector<bool> flags;
        // True for an empty selection and for a single folder. A file, or a second item next to
        // the folder, makes it false.
        bool allowsShortcut;
    };
    // Rows: 0 a (file), 1 c (folder), 2 e (file), 3 l (alias), 4 u (undetermined).
    const Case cases[] = {
        {"nothing", {}, {1, 0, 0, 0, 0, 0, 1, 1, 0, 0}, true},
        {"a folder and an alias", {1, 3}, {1, 1, 0, 1, 1, 1, 0, 1, 1, 1}, false},
        {"one file", {0}, {1, 0, 1, 0, 1, 0, 1, 0, 1, 0}, false},
        {"one folder", {1}, {1, 1, 0, 0, 0, 1, 0, 1, 1, 0}, true},
        {"two files", {0, 2}, {1, 0, 1, 0, 1, 0, 1, 0, 1, 1}, false},
        {"an undetermined entry", {4}, {1, 0, 0, 0, 1, 1, 1, 1, 1, 0}, false},
        {"rows past the end count for nothing", {1, 7, 9}, {1, 1, 0, 0, 0, 1, 0, 1, 1, 0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferWindow* w = Open(0, {Entry("a", kCodedFile), Entry("c", kCodedFolder), Entry("e", kCodedFile),
                                     Entry("l", kCodedAlias), Entry("u", kCodedUndetermined)});
        // In the last case rows 7 and 9 lie beyond the five entries. They are skipped before
        // counting, so folder c counts as one item and the several flag stays off.
        Controller(w).selected = c.rows;
        const TransferWindowSelectionState s = CurrentSelectionState(w);
        EXPECT_EQ((std::vector<bool>{s.valid, s.has_folder, s.has_file, s.has_alias, s.has_non_folder,
                                     s.has_non_file, s.no_folder, s.no_file, s.non_empty, s.several}),
                  c.flags);
        // The summary of the current selection must match one computed from the same rows passed
        // in explicitly.
        EXPECT_TRUE(SelectionStatesEqual(s, ComputeSelectionState(w, c.rows)));
        EXPECT_EQ(SelectionAllowsShortcut(w), c.allowsShortcut);
    }
}

TEST_F(TransferWindowListingTest, TheCachedSummary) {
    TransferWindow* w = OpenABC();
    TransferWindowSelectionState invalid;
    // An invalid summary equals nothing, not even itself, so the first summary computed for a
    // window always registers as a change.
    EXPECT_FALSE(SelectionStatesEqual(invalid, invalid));
    const TransferWindowSelectionState empty = ComputeSelectionState(w, {});
    EXPECT_TRUE(SelectionStatesEqual(empty, empty));
    EXPECT_FALSE(SelectionStatesEqual(empty, ComputeSelectionState(w, {0})));

    // A valid cache is left alone until the selection is said to have changed.
    Controller(w).selected = {1};
    UpdateSelectionState(w);
    EXPECT_TRUE(w->location.selection.has_folder);
    Controller(w).selected = {0};
    // The selection is now a file, but the cache still describes the folder.
    // SelectionAllowsShortcut answers from that cache, so it too stays true until
    // SelectionDidChange recomputes it.
    UpdateSelectionState(w);
    EXPECT_TRUE(w->location.selection.has_folder);
    EXPECT_TRUE(SelectionAllowsShortcut(w));
    SelectionDidChange(w);
    EXPECT_TRUE(w->location.selection.has_file);
    EXPECT_FALSE(SelectionAllowsShortcut(w));
}

// The count text is refreshed on every selection change, while the security status routine runs
// only when the summary differs from the cached one.
TEST_F(TransferWindowListingTest, ASelectionChangeUpdatesTheCountAndTheSecurityStatusOnce) {
    std::vector<UInt32> securityUpdates;
    SetSecurityStatusRoutine([&](TransferWindow* w) { securityUpdates.push_back(w->serial); });

    std::vector<CodedFFname> twelve;
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"})
        twelve.push_back(Entry(name, kCodedFile));
    TransferWindow* w = Open(0, twelve);
    HeadlessTransferWindowController& table = Controller(w);
    struct Step {
        int shown; // below 0: all
        std::set<int> rows;
        const char* count;
        size_t securityUpdates; // so far
    };
    // The steps run on one window and build on each other. Going from no rows to two files changes
    // the summary, so the total rises from 1 to 2. Showing 5 of the 12 rows changes the text
    // alone, so it stays at 2.
    const Step steps[] = {
        {-1, {}, "12 items", 1}, // the first summary differs from the invalid cache
        {-1, {0, 3}, "2 of 12 selected", 2},
        {5, {0, 3}, "2 of 5 selected; 12 total", 2}, // the same kinds: no new summary
        {5, {}, "5 of 12 shown", 3},
        {-1, {1, 2, 4}, "3 of 12 selected", 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.count);
        table.shown = step.shown;
        table.selected = step.rows;
        SelectionDidChange(w);
        EXPECT_EQ(table.itemCount, step.count);
        EXPECT_EQ(securityUpdates.size(), step.securityUpdates);
        // The cache must match the present selection after each step, including the one that sent
        // no security update.
        EXPECT_TRUE(SelectionStatesEqual(w->location.selection, CurrentSelectionState(w)));
    }
}

// A preview needs the panel showing, at least one selected item, nothing but files in the
// selection, and a window that is not busy. Each failing case breaks one of these conditions.
TEST_F(TransferWindowListingTest, ThePreviewPanelFollowsTheSelection) {
    struct Case {
        const char* name;
        bool panelShowing;
        SInt16 state;
        std::set<int> rows; // 0 a (file), 1 c (folder), 2 e (file)
        bool previews;
    };
    const Case cases[] = {
        {"a file, idle", true, IDLE, {0}, true},
        {"two files, not connected", true, NOT_CONNECTED, {0, 2}, true},
        {"a file, disconnected when idle", true, IDLE_DISC, {2}, true},
        {"the panel is not showing", false, IDLE, {0}, false},
        {"a folder", true, IDLE, {1}, false},
        {"a file and a folder", true, IDLE, {0, 1}, false},
        {"nothing", true, IDLE, {}, false},
        {"a file while a transfer runs", true, GET_RETRIEVING, {0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counting the calls catches a repeated preview as well as a missing one.
        int previews = 0;
        SelectionChangeHandlers handlers;
        handlers.previewPanelShowing = [&] { return c.panelShowing; };
        handlers.previewSelection = [&](TransferWindow*) { ++previews; };
        SetSelectionChangeHandlers(handlers);
        TransferWindow* w = OpenABC();
        // The state and the rows must be in place before SelectionDidChange, which is where the
        // decision to preview is made.
        w->quarn_state = QuarnState(c.state);
        Controller(w).selected = c.rows;
        SelectionDidChange(w);
        EXPECT_EQ(previews, c.previews ? 1 : 0);
    }
}

TEST_F(TransferWindowListingTest, ReloadingAllListings) {
    TransferWindow* shown = OpenABC();
    TransferWindow* other = Open(1, {Entry("x", kCodedFile)});
    TransferWindow* closed = Open(2, {Entry("y", kCodedFile)});
    // This record keeps its list but has no window, so the reload has to pass over it without
    // touching a controller.
    delete closed->mAnnex;
    closed->mAnnex = nullptr;
    Controller(shown).rowNames.clear(); // the table has lost its rows
    ReloadAllListings();
    EXPECT_EQ(Controller(shown).reloads, 1);
    // The rows were cleared in the table alone, so their return shows that the reload reads them
    // from the list.
    EXPECT_EQ(Controller(shown).rowNames, (Names{"a", "c", "e"}));
    EXPECT_EQ(Controller(other).reloads, 1);
}

TEST_F(TransferWindowListingTest, ResortingAllListingsTakesTheNameOrderNow) {
    // Starts from plain name order whatever the preference was, so that the windows open as a, c,
    // e and x, y.
    const ScopedPreference<bool> foldersFirst(FoldersFirstSorting, false);
    TransferWindow* shown = OpenABC();
    TransferWindow* other = Open(1, {Entry("x", kCodedFile), Entry("y", kCodedFolder)});
    FoldersFirstSorting.Set(true);
    // Setting the preference is followed by an explicit resort of the open windows. The folders c
    // and y then come before the files, and each group keeps its name order.
    ResortAllListings();
    EXPECT_EQ(Controller(shown).rowNames, (Names{"c", "a", "e"}));
    EXPECT_EQ(Controller(other).rowNames, (Names{"y", "x"}));
    EXPECT_EQ(Controller(shown).reloads, 1);
    FoldersFirstSorting.Set(false);
    ResortAllListings();
    EXPECT_EQ(Controller(shown).rowNames, (Names{"a", "c", "e"}));
    EXPECT_EQ(Controller(other).rowNames, (Names{"x", "y"}));
}

// An iterator fixes its indexes and entries when it is built, so callers may edit the list or
// change the selection while they walk.
TEST_F(TransferWindowListingTest, TheIteratorWalksASnapshot) {
    TransferWindow* w = OpenABC();
    Controller(w).selected = {0, 2};
    TransferWindowSelectionIterator selection(w, true);
    TransferWindowSelectionIterator all(w, false);
    // The rows come from a set, so they are visited as 1, 2, 5 whatever order they were written
    // in. Row 5 is past the end and is dropped.
    TransferWindowSelectionIterator given(w, std::set<int>{2, 1, 5});

    // The list changes under the iterators.
    InsertCodedNameSorted(Entry("0", kCodedFile), w);
    RemoveCodedName(4, w); // e
    // The list has gone from a, c, e to 0, a, c, e, then 0, a, c, and now 0, b, c.
    MoveCodedNameToSortedPlace(2, Entry("b", kCodedFile), false, w);
    Controller(w).selected = {1};

    typedef std::vector<std::pair<int, std::string>> Walk;
    auto walk = [](TransferWindowSelectionIterator& it) {
        Walk out;
        int index = 0;
        CodedFFname entry;
        // The name is copied into a string at each step because the next call overwrites entry.
        while (it.Next(&index, &entry))
            out.emplace_back(index, entry.name);
        // An exhausted iterator must keep answering false when asked again.
        EXPECT_FALSE(it.Next(nullptr, nullptr));
        return out;
    };
    // The indexes are those at construction: 1 still comes with a, although index 1 of the list is
    // now 0. They must not be used to look up the edited list.
    EXPECT_EQ(walk(selection), (Walk{{1, "a"}, {3, "e"}}));
    EXPECT_EQ(walk(all), (Walk{{1, "a"}, {2, "c"}, {3, "e"}}));
    EXPECT_EQ(walk(given), (Walk{{2, "c"}, {3, "e"}}));

    // Either output may be left out.
    Controller(w).selected = {0};
    TransferWindowSelectionIterator one(w, true);
    EXPECT_TRUE(one.Next(nullptr, nullptr));
    EXPECT_FALSE(one.Next(nullptr, nullptr));

    Controller(w).selected.clear();
    TransferWindowSelectionIterator none(w, true);
    EXPECT_FALSE(none.Next(nullptr, nullptr));
    delete w->mAnnex;
    w->mAnnex = nullptr;
    // Without an annex there is no table to ask for selected rows, which counts as an empty
    // selection.
    TransferWindowSelectionIterator noWindow(w, true);
    EXPECT_FALSE(noWindow.Next(nullptr, nullptr));
}

TEST_F(TransferWindowListingTest, AccessSpecsOfTheSelectedItems) {
    struct Case {
        ServerType type;
        bool absolute;
        // Unix folder paths end in a slash and MVS ones do not. The relative form drops the
        // leading /home/u/.
        Names paths; // of rows 1 (folder c), 0 (file a)
    };
    const Case cases[] = {
        {ServerType::Unix, false, {"pub/a", "pub/c/"}},
        {ServerType::Unix, true, {"/home/u/pub/a", "/home/u/pub/c/"}},
        {ServerType::MVS, true, {"/home/u/pub/a", "/home/u/pub/c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(SInt32(c.type)) + (c.absolute ? " absolute" : " relative"));
        TransferWindow* w = OpenABC();
        w->connection.server_type = c.type;
        // The set orders the rows as 0, 1, so file a comes before folder c, and the single-item
        // function returns a.
        const std::set<int> rows = {1, 0};
        const std::vector<ItemAccessSpecPtr> specs =
            Deprecated::ItemAccessSpecsForSelectedTransferWindowItems(w, rows, c.absolute);
        Names paths;
        for (const ItemAccessSpecPtr& spec : specs)
            paths.push_back(spec->GetLocation()->GetPath());
        EXPECT_EQ(paths, c.paths);
        EXPECT_EQ(Deprecated::ItemAccessSpecForSelectedTransferWindowItem(w, rows, c.absolute)
                      ->GetLocation()
                      ->GetPath(),
                  c.paths.front());
    }
}

TEST_F(TransferWindowListingTest, SelectedItemsCarryThePasswordOnlyInsideTheSpec) {
    TransferWindow* w = OpenABC();
    const ItemAccessSpecPtr spec = Deprecated::ItemAccessSpecForSelectedTransferWindowItem(w, {1}, false);
    const RemoteItemSpecPtr location = spec->GetLocation();
    EXPECT_EQ(location->GetPassword(), boost::optional<std::string>("s3cret"));
    EXPECT_TRUE(bool(location->GetInfo()->IsFolder()));
    const std::string shown =
        location->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kOmitPassword, RemoteItemSpec::kNoBrackets);
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
    // Without this check an empty URL would satisfy the one above.
    EXPECT_NE(shown.find("ftp.example.org"), std::string::npos) << shown;
}

TEST_F(TransferWindowListingTest, SelectedItemsNeedASelectionAndAListedFolder) {
    TransferWindow* w = OpenABC();
    EXPECT_TRUE(Deprecated::ItemAccessSpecsForSelectedTransferWindowItems(w, {}, true).empty());
    // Uses try and catch rather than EXPECT_THROW because the message is checked too. If nothing
    // is thrown, ADD_FAILURE reports it.
    try {
        Deprecated::ItemAccessSpecForSelectedTransferWindowItem(w, {}, true);
        ADD_FAILURE() << "no exception";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "No item is selected");
    }
    // The list still holds its entries but is marked as not valid. A valid row is then not enough,
    // and the error is a logic_error, which a handler for the range_error above would not catch.
    w->location.file_list_valid = 0;
    EXPECT_FALSE(FileListIsRefreshable(w));
    EXPECT_THROW(Deprecated::ItemAccessSpecsForSelectedTransferWindowItems(w, {0}, true), std::logic_error);
}

TEST_F(TransferWindowListingTest, AFolderNameAtTheFieldsLengthTakesNoSlash) {
    struct Case {
        size_t length;
        bool slash;
    };
    // The limit applies to the name with its slash, not to the whole path. One character below the
    // maximum the slash just fits; at the maximum there is no room, and the folder's path ends
    // with the bare name.
    for (const Case& c : {Case{kCodedNameMaxLength - 1, true}, Case{kCodedNameMaxLength, false}}) {
        SCOPED_TRACE(c.length);
        const std::string name(c.length, 'n');
        TransferWindow* w = Open(0, {Entry(name.c_str(), kCodedFolder)});
        const std::string path =
            Deprecated::ItemAccessSpecForSelectedTransferWindowItem(w, {0}, true)->GetLocation()->GetPath();
        EXPECT_EQ(path, "/home/u/pub/" + name + (c.slash ? "/" : ""));
    }
}

} // namespace
