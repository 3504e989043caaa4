/*
 * Checks the helpers that support a transfer window's commands: password prompts, the displayed
 * listing, the stack of folders a recursive command walks, the line end style of text uploads and
 * the test for media files. Most tests work on a window opened with a headless controller, call a
 * helper and then compare the window's record with what the controller was told. Prompts go
 * through a recording session interface, and the wake that follows an answer reaches the poll
 * routine only when the run loop turns. The window, its names list and the installed routines are
 * shared state, so SetUp and TearDown must stay paired, also where a test calls them itself to get
 * a fresh window. The media tests use the file type registry instead and reset it afterwards.
 */
#include "Application/Engine/EngineSupport.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/FileTypeRegistry.h"
#include "Application/FileTypes/SystemTypeSource.h"
#include "Application/FileTypes/TypeStore.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Items/TransferMode.h"
#include "Application/TransferWindows/SessionInterface.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Application/TransferWindows/TransferWindowTitles.h"
#include "Platform/MemoryManager.h"
#include "Platform/RunLoop.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/LegacyAuthMethod.h"
#include "Utilities/Preferences.h"
#include "Utilities/StringTable.h"
#include "Utilities/Transcript.h"
#include "tests/Application/FileTypes/TypeRegistryTestSupport.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/Platform/ScopedEnvironment.h"

using namespace std::chrono_literals;

namespace {

typedef std::vector<std::string> Names;

CodedFFname Entry(const char* name, SInt16 code, SInt64 size = -1) {
    CodedFFname entry;
    // strcpy does not check the length, so the names given here must fit the entry's name field.
    std::strcpy(entry.name, name);
    entry.code = code;
    entry.size = size;
    return entry;
}

// Keeps each password sheet it is asked for, so that the test answers it; every other question
// is cancelled at once, which these tests never ask.
class RecordingSessionInterface : public SessionInterface {
public:
    // Keeps the request and both continuations by value, so a test can look at the sheet after the
    // call has returned and end it whenever it likes, even after its window has closed.
    struct Sheet {
        TransferWindow* window;
        PasswordRequest request;
        TextHandler ok;
        Handler cancel;
    };

    void AskForTransferWindowPassword(TransferWindow* w, const PasswordRequest& request, TextHandler ok,
                                      Handler cancel) override {
        // Neither continuation is called here. The prompt stays open until the test calls ok or
        // cancel on the stored sheet.
        sheets.push_back({w, request, ok, cancel});
    }
    void ShowCertificateTrustSheet(TransferWindow*, const CertificateQuestion&, TrustHandler,
                                   Handler cancel) override {
        cancel();
    }
    void RunTransferWindowNameSheet(TransferWindow*, const std::string&, const std::string&, TextHandler,
                                    Handler cancel) override {
        cancel();
    }
    void ChooseDownloadFolder(TransferWindow*, const std::string&, const std::string&, FolderHandler,
                              Handler cancel) override {
        cancel();
    }
    void ShowConfirmAlertSheet(TransferWindow*, const std::string&, const boost::optional<std::string>&,
                               const std::string&, const boost::optional<std::string>&,
                               const boost::optional<std::string>&, Handler, Handler cancel) override {
        cancel();
    }
    void ShowTransferWindowError(TransferWindow*, const TransferWindowError&, const std::string&,
                                 Handler dismissed) override {
        dismissed();
    }
    void OpenNewConnectionWindow(TransferWindow*, const ItemAccessSpecConstPtr&, const DomainError&,
                                 bool) override {}
    boost::optional<Utilities::TextWindowRef> OpenTextWindow(const std::string&) override {
        return boost::none;
    }
    void RequestUserAttention(TransferWindow*) override {}

    std::vector<Sheet> sheets;
};

// A file-level counter, because the poll routine is a plain function and cannot carry a fixture
// pointer. SetUp sets it to 0.
int sPolls = 0;
void CountPoll(TransferWindow* w) {
    ++sPolls;
    // Polling is stopped after the first call, so one wake is counted as one poll and does not go
    // on repeating.
    StopPollingTransferWindowWithSerial(w->serial);
}

std::string HandleText(Handle handle) {
    // The length comes from the handle, not from a terminating zero, so a stored path shows its
    // final zero byte too and comparisons have to include it. A null handle gives "(none)".
    return handle ? std::string(*handle, size_t(GetHandleSize(handle))) : std::string("(none)");
}

// A window of the table with a headless controller listing a, c and e sorted by name, a names
// list of its own as a window has, the recording sheets and a poll routine that counts.
class EngineSupportTest : public testing::Test {
protected:
    void SetUp() override {
        // The sizes fall as the names rise, so sorting by size with the largest first gives the
        // same a, c, e as sorting by name.
        mWindow = OpenHeadlessTransferWindow(
            30, {Entry("a", kCodedFile, 30), Entry("c", kCodedFolder, 20), Entry("e", kCodedFile, 10)});
        // Two pointers to one list: pushing a folder moves request.names to another list, and
        // mOwnNames still tells which one the window started with.
        mWindow->command.request.names = mOwnNames = new CodedFFnameList;
        mSheets = std::make_shared<RecordingSessionInterface>();
        SetSessionInterface(mSheets);
        sPolls = 0;
        SetTransferWindowPollRoutine(CountPoll);
    }
    void TearDown() override {
        // The poll routine and the session interface are taken out first, so that nothing started
        // while the window closes can reach this test's objects.
        SetTransferWindowPollRoutine(nullptr);
        SetSessionInterface(nullptr);
        free_dir_stack(mWindow);
        // The stack is freed before this and leaves request.names alone, so the list has to be
        // deleted here. It goes through request.names, not mOwnNames, because after a clear inside
        // a subfolder the pushed list is the one in use.
        delete mWindow->command.request.names;
        mWindow->command.request.names = nullptr;
        CloseHeadlessTransferWindow(mWindow);
    }

    HeadlessTransferWindowController& Controller() {
        // Valid because SetUp opens the window with this controller class. The cast itself checks
        // nothing.
        return static_cast<HeadlessTransferWindowController&>(*mWindow->mAnnex->controller);
    }
    Names ListNames() { return Controller().ListNames(); }

    // Runs the loop until everything posted so far has run (a wake is delivered a pass after it
    // is sent).
    static void RunPending() {
        // Each pass posts a marker behind the work already queued and runs the loop until the
        // marker has run. Further passes are needed for work that is queued only while an earlier
        // pass runs, such as the poll after a wake.
        for (int pass = 0; pass < 3; ++pass) {
            bool ran = false;
            Platform::RunLoop::Current().Post([&] { ran = true; });
            ASSERT_TRUE(Platform::RunLoop::Current().RunUntil([&] { return ran; }, 5s));
        }
    }

    // What a recursive command sets up: entry 0 holds the working folder and the own names.
    void StartRecursiveCommand() {
        // Index 0 is the base entry, so a top of 0 means that no subfolder has been entered.
        mWindow->location.dir_stack_top = 0;
        // One byte more than the length of the path, for the terminating zero that strcpy writes.
        // An empty working folder gives a handle of 1 byte.
        mWindow->location.dir_stack[0].path = NewHandle(Size(std::strlen(mWindow->location.work_dir) + 1));
        std::strcpy(*mWindow->location.dir_stack[0].path, mWindow->location.work_dir);
        // The stack borrows this list: it is the same object as request.names, and popping must
        // not delete it.
        mWindow->location.dir_stack[0].list = mOwnNames;
    }

    void ExpectStackEmpty() {
        // Goes through the whole array, not just up to the top, so an entry left behind above the
        // top is found as well.
        for (const DirStackEntry& entry : mWindow->location.dir_stack) {
            EXPECT_EQ(entry.path, nullptr);
            EXPECT_EQ(entry.list, nullptr);
        }
    }

    TransferWindow* mWindow = nullptr;
    CodedFFnameList* mOwnNames = nullptr;
    std::shared_ptr<RecordingSessionInterface> mSheets;
    // Fixes the locale, so that sorting and texts such as "4 items" do not depend on the machine's
    // settings.
    ScopedUserLocale mLocale{"en_US"};
};

// ---------------------------------------------------------------------------------------------
// Prompts

TEST_F(EngineSupportTest, PromptsUseThePasswordSheetSeededWithTheTextAndNoKeyring) {
    struct Case {
        const char* name;
        void (*ask)(TransferWindow*, const std::string&, SessionInterface::TextHandler,
                    SessionInterface::Handler);
        bool encrypted;
    };
    // Both prompts share the password sheet, and the encrypted mark is the one difference expected
    // between them.
    const Case cases[] = {{"secure", ask_for_secure_text, true}, {"plain", ask_for_text, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mSheets->sheets.clear();
        const PromptContinuations continuations = prompt_continuations(mWindow);
        c.ask(mWindow, "seed", continuations.ok, continuations.cancel);
        ASSERT_EQ(mSheets->sheets.size(), 1u);
        const RecordingSessionInterface::Sheet& sheet = mSheets->sheets[0];
        EXPECT_EQ(sheet.window, mWindow);
        EXPECT_EQ(sheet.request.initialText, "seed");
        EXPECT_FALSE(sheet.request.tryKeychain);
        EXPECT_FALSE(sheet.request.allowKeychain);
        EXPECT_EQ(sheet.request.encrypted, c.encrypted);
        // The request carries no prompt text of its own.
        EXPECT_FALSE(sheet.request.prompt);
        // The sheet has not ended: nothing is answered yet.
        EXPECT_FALSE(mWindow->ui_param.response.present);
    }
}

TEST_F(EngineSupportTest, AnAnswerOrACancelFillsThePromptAnswerAndWakesTheWindowOnce) {
    const std::string roman(150, '\xE9'); // not UTF-8: cut at the byte
    struct Case {
        const char* name;
        bool cancel;
        std::string typed;
        std::string stored; // response.text afterwards, from "old"
        DomainError result;
    };
    // The stored answer holds at most 99 bytes, and the cut must not leave half a UTF-8 character.
    // 98 letters and a 2-byte character make 100 bytes, so the character goes and 98 remain. 97
    // letters and the same character end exactly at 99, so it stays and only the "b" is lost. Text
    // that is not UTF-8 has no character borders to respect and is cut at 99.
    const Case cases[] = {
        {"answer", false, "hunter2", "hunter2", {2, 0}},
        {"empty answer", false, "", "", {2, 0}},
        {"cancel keeps the previous text", true, "", "old", {2, -128}},
        {"99 bytes fit", false, std::string(99, 'a'), std::string(99, 'a'), {2, 0}},
        {"a long answer is cut", false, std::string(150, 'x'), std::string(99, 'x'), {2, 0}},
        {"a 2-byte character across the cut is dropped",
         false,
         std::string(98, 'a') + "\xC3\xA9",
         std::string(98, 'a'),
         {2, 0}},
        {"a 3-byte character across the cut is dropped",
         false,
         std::string(97, 'a') + "\xE2\x82\xAC" + "b",
         std::string(97, 'a'),
         {2, 0}},
        {"a character that ends at byte 99 stays",
         false,
         std::string(97, 'a') + "\xC3\xA9" + "b",
         std::string(97, 'a') + "\xC3\xA9",
         {2, 0}},
        {"other text is cut at the byte", false, roman, roman.substr(0, 99), {2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All rounds use one window, so the former answer is wiped. "old" and the pending error
        // are planted so that each outcome shows whether it wrote the field or left it alone.
        mWindow->ui_param = PromptAnswer();
        std::strcpy(mWindow->ui_param.response.text, "old");
        mWindow->ui_param.error = kPending;
        mWindow->prompt_answered = false;
        mSheets->sheets.clear();
        sPolls = 0;

        const PromptContinuations continuations = prompt_continuations(mWindow);
        ask_for_secure_text(mWindow, "", continuations.ok, continuations.cancel);
        ASSERT_EQ(mSheets->sheets.size(), 1u);
        if (c.cancel)
            mSheets->sheets[0].cancel();
        else
            mSheets->sheets[0].ok(c.typed);

        EXPECT_TRUE(mWindow->ui_param.response.present);
        EXPECT_TRUE(mWindow->prompt_answered);
        EXPECT_EQ(std::string(mWindow->ui_param.response.text), c.stored);
        EXPECT_EQ(mWindow->ui_param.error.domain, c.result.domain);
        EXPECT_EQ(mWindow->ui_param.error.code, c.result.code);
        // The continuation only wakes: the poll comes from the run loop.
        EXPECT_EQ(sPolls, 0);
        // Running the loop delivers the wake. One poll, not two, must come of one answer.
        RunPending();
        EXPECT_EQ(sPolls, 1);
    }
}

TEST_F(EngineSupportTest, ASheetEndingAfterItsWindowClosedChangesNothing) {
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "ok");
        // Taken from the window that is about to close, and called only after another one has been
        // opened.
        const PromptContinuations continuations = prompt_continuations(mWindow);
        // The record is reset and given to a new window: it has a new serial.
        TearDown();
        // SetUp also sets the poll count back to 0, so a poll counted below could come only from
        // the late answer.
        SetUp();
        if (cancel)
            continuations.cancel();
        else
            continuations.ok("for the old window");
        EXPECT_FALSE(mWindow->ui_param.response.present);
        EXPECT_FALSE(mWindow->prompt_answered);
        EXPECT_EQ(std::string(mWindow->ui_param.response.text), "");
        // A wrong wake would still be waiting in the run loop at this point, so the loop is run
        // before the polls are counted.
        RunPending();
        EXPECT_EQ(sPolls, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The displayed listing

TEST_F(EngineSupportTest, RowOfItemFindsTheEntryOfTheSameRawName) {
    struct Case {
        const char* name;
        int row;
    };
    // Rows count from 1 and -1 means not found. The match is exact: "C" does not find "c". The
    // code passed in plays no part, as every look-up here uses kCodedFile.
    const Case cases[] = {{"a", 1}, {"e", 3}, {"C", -1}, {"missing", -1}, {"", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(row_of_item(mWindow, Entry(c.name, kCodedFile)), c.row);
    }
    // A window may have no listing at all. The look-up then answers -1 as for a missing name.
    delete mWindow->location.file_list;
    mWindow->location.file_list = nullptr;
    EXPECT_EQ(row_of_item(mWindow, Entry("a", kCodedFile)), -1);
}

// A free name keeps the extension at the end and takes the first number that neither the listing
// nor the names already given hold.
TEST_F(EngineSupportTest, AFreeNameIsTheFirstNumberedNameNotListedOrTaken) {
    const struct {
        const char* name;
        std::vector<const char*> listed;
        std::set<std::string> taken;
        const char* free;
    } cases[] = {
        {"hello.txt", {"hello.txt"}, {}, "hello 1.txt"},
        {"hello.txt", {"hello.txt", "hello 1.txt"}, {}, "hello 2.txt"},
        {"hello.txt", {"hello.txt", "hello 2.txt"}, {}, "hello 1.txt"},
        {"hello.txt", {"hello.txt"}, {"hello 1.txt"}, "hello 2.txt"},
        {"hello 1.txt", {"hello 1.txt"}, {}, "hello 1 1.txt"},
        {"archive.tar.gz", {"archive.tar.gz"}, {}, "archive.tar 1.gz"},
        {"README", {"README"}, {}, "README 1"},
        {".profile", {".profile"}, {}, ".profile 1"},
        {"two words.txt", {}, {}, "two words 1.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mWindow->location.file_list->Clear();
        for (const char* name : c.listed)
            mWindow->location.file_list->Append(Entry(name, kCodedFile));
        // A copy, because the function adds the name it gives out to the set. That is how several
        // names asked for in a row stay different from each other.
        std::set<std::string> taken = c.taken;
        EXPECT_EQ(free_listed_name(mWindow, c.name, taken), c.free);
        EXPECT_EQ(taken.count(c.free), 1u);
    }
}

TEST_F(EngineSupportTest, ShowItemInListInsertsOrMovesTheEntryAndKeepsTheTableInStep) {
    struct Case {
        const char* name;
        CodedFFname item;
        Names names; // by size, largest first, from a 30, c 20, e 10
        SInt64 size; // of the item's entry afterwards
    };
    // Worked through from 30, 20, 10: b with 25 lands between a and c; e raised to 40 moves from
    // last to first; c raised from 20 to 21 keeps its row but must still store the new size.
    const Case cases[] = {
        {"new item goes to its sorted place", Entry("b", kCodedFile, 25), {"a", "b", "c", "e"}, 25},
        {"a changed item moves", Entry("e", kCodedFile, 40), {"e", "a", "c"}, 40},
        {"a changed item that stays in place", Entry("c", kCodedFolder, 21), {"a", "c", "e"}, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The third sort order puts the largest size first. The table is reloaded by hand because
        // sorting the list does not tell the controller.
        mWindow->location.file_list->Sort(3);
        Controller().ReloadCodedNames();
        // Asked before the call, since afterwards the item is listed in either case. Four expected
        // names mean an insertion, three a change.
        const bool inserted = row_of_item(mWindow, c.item) == -1;
        EXPECT_EQ(inserted, c.names.size() == 4);

        show_item_in_list(mWindow, c.item);
        EXPECT_EQ(ListNames(), c.names);
        // The controller follows the single row changes it is told about, so equal names here mean
        // that these were reported completely and in a usable order.
        EXPECT_EQ(Controller().rowNames, c.names);
        EXPECT_EQ(Controller().badRows, 0);
        EXPECT_TRUE(Controller().scrolledTo.empty());
        // The one reload is the test's own after sorting. A second would mean that the helper
        // rebuilt the table instead of changing the row.
        EXPECT_EQ(Controller().reloads, 1); // only the test's own
        CodedFFname stored;
        ASSERT_TRUE(mWindow->location.file_list->Get(row_of_item(mWindow, c.item), &stored));
        EXPECT_EQ(stored.size, c.size);
        // Only an insertion changes the number of items.
        EXPECT_EQ(Controller().itemCount, inserted ? "4 items" : "(no count)");
    }
}

TEST_F(EngineSupportTest, AnEntryWithoutWhatAListingTellsLacksItsFacts) {
    // The interned text gives an index other than 0. In the cases below an owner or group index of
    // 0 stands for unknown.
    const UInt32 owner = string_table_intern(ListingNamesStringTable(), "u");
    struct Case {
        const char* name;
        UInt32 permissions, owner, group;
        bool lacks;
    };
    // A single missing fact is enough. The permissions count as known through the
    // kPermissionsKnown bit, not through the mode bits.
    const Case cases[] = {
        {"permissions, owner and group known", kPermissionsKnown | 0644, owner, owner, false},
        {"permissions unknown", 0, owner, owner, true},
        {"owner unknown", kPermissionsKnown | 0644, 0, owner, true},
        {"group unknown", kPermissionsKnown | 0644, owner, 0, true},
        {"nothing known", 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodedFFname item = Entry("up.txt", kCodedFile, 3);
        item.permissions = c.permissions;
        item.ownerindex = SInt32(c.owner);
        item.groupindex = SInt32(c.group);
        EXPECT_EQ(lacks_listed_facts(item), c.lacks);
    }
}

TEST_F(EngineSupportTest, InvalidatingEmptiesTheListingAndItsTable) {
    // The date lies above 2147483647, the largest signed 32-bit number, so it also shows that the
    // field is treated as unsigned.
    SetListingDate(mWindow, 3000000000u);
    invalidate_file_list(mWindow);
    EXPECT_EQ(mWindow->location.file_list->Count(), 0);
    EXPECT_EQ(Controller().rowNames, Names());
    EXPECT_EQ(Controller().reloads, 1);
    EXPECT_EQ(mWindow->location.listing_date, 0u);
    // An emptied list is not a valid one: the mark is cleared together with the date, so the empty
    // table is not taken for an empty folder.
    EXPECT_EQ(mWindow->location.file_list_valid, 0);
    EXPECT_EQ(Controller().itemCount, "0 items");
    // The working folder is not the listing's business.
    EXPECT_STREQ(mWindow->location.work_dir, "/home/u/pub");
    EXPECT_EQ(mWindow->location.work_dir_valid, 1);
}

TEST_F(EngineSupportTest, ReplacingTheListingKeepsTheWindowsSortOrder) {
    CodedFFnameList cached; // in the order the cache gave, unsorted
    for (const char* name : {"z", "b", "m", "d"})
        cached.Append(Entry(name, kCodedFile));
    // Cleared beforehand to show that replacing the list does not set it. Marking the listing
    // valid is left to the caller.
    mWindow->location.file_list_valid = 0;

    replace_file_list(mWindow, cached, 3000000000u);
    EXPECT_EQ(ListNames(), (Names{"b", "d", "m", "z"}));
    EXPECT_EQ(Controller().rowNames, ListNames());
    EXPECT_EQ(Controller().reloads, 1);
    EXPECT_EQ(mWindow->location.listing_date, 3000000000u);
    EXPECT_EQ(Controller().itemCount, "4 items");
    EXPECT_EQ(mWindow->location.file_list_valid, 0);
    // The list given keeps its own order and has no descriptors.
    CodedFFname first;
    // The entries are copied, so sorting the window's list must not reorder the caller's.
    ASSERT_TRUE(cached.Get(1, &first));
    EXPECT_STREQ(first.name, "z");
    EXPECT_TRUE(cached.SortDescriptors().empty());
    // The window's list is sorted as it was, also for later insertions.
    show_item_in_list(mWindow, Entry("c", kCodedFile));
    EXPECT_EQ(ListNames(), (Names{"b", "c", "d", "m", "z"}));
}

// ---------------------------------------------------------------------------------------------
// The folder stack

TEST_F(EngineSupportTest, PushAndPopKeepNamelistOnTheTop) {
    StartRecursiveCommand();
    push_dir_stack(mWindow, "/home/u/pub/a");
    push_dir_stack(mWindow, "/home/u/pub/a/b");
    ASSERT_EQ(mWindow->location.dir_stack_top, 2);
    const std::string paths[] = {"/home/u/pub", "/home/u/pub/a", "/home/u/pub/a/b"};
    // Index 0 is the folder the command began in, so two pushes give three paths. Each handle
    // includes its terminating zero, which the expected text adds.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(HandleText(mWindow->location.dir_stack[i].path), paths[i] + std::string(1, '\0'));
    EXPECT_EQ(mWindow->command.request.names, mWindow->location.dir_stack[2].list);
    // Each level has a list of its own, so names gathered in a subfolder do not mix with those of
    // the folder above.
    EXPECT_NE(mWindow->location.dir_stack[1].list, mWindow->location.dir_stack[2].list);
    EXPECT_NE(mWindow->location.dir_stack[1].list, mOwnNames);
    EXPECT_EQ(mWindow->command.request.names->Count(), 0);
    EXPECT_TRUE(mWindow->command.request.names->SortDescriptors().empty());
    mWindow->command.request.names->Append(Entry("in b", kCodedFile));

    struct Step {
        int top;              // after the pop
        CodedFFnameList* own; // request.names afterwards; null: entry 1's list
    };
    // Three pops for two pushes: the last one finds the top at 0 and leaves it there instead of
    // going negative, with request.names still on the command's own list.
    const Step steps[] = {{1, nullptr}, {0, mOwnNames}, {0, mOwnNames}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.top);
        // Noted before the pop, because the entry to inspect is the one just left and not the new
        // top.
        const int popped = mWindow->location.dir_stack_top;
        pop_dir_stack(mWindow);
        EXPECT_EQ(mWindow->location.dir_stack_top, step.top);
        EXPECT_EQ(mWindow->location.dir_stack[popped].path, nullptr);
        // Entry 0 loses its path when popped but keeps its list, so the list is expected to be
        // null only for the pushed entries.
        if (popped > 0) {
            EXPECT_EQ(mWindow->location.dir_stack[popped].list, nullptr);
        }
        EXPECT_EQ(mWindow->command.request.names, step.own ? step.own : mWindow->location.dir_stack[1].list);
        EXPECT_EQ(mWindow->command.request.names,
                  mWindow->location.dir_stack[mWindow->location.dir_stack_top].list);
    }
    // Entry 0's list is the command's own: never deleted by a pop.
    mOwnNames->Append(Entry("still usable", kCodedFile));
    EXPECT_EQ(mOwnNames->Count(), 1);
}

TEST_F(EngineSupportTest, APopBelowTheBaseIsLoggedAndGoesOn) {
    const std::string line = "pop_dir_stack tw->dir_stack_top < dir_stack_base!!!!";
    struct Case {
        SInt16 base;
        bool logged;
    };
    // The top before the pop is what counts. After one push it is 1, so bases 0 and 1 are silent
    // and base 2 is logged, since 1 < 2. The pop is carried out in all three cases.
    const Case cases[] = {{0, false}, {1, false}, {2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        StartRecursiveCommand();
        push_dir_stack(mWindow, "/home/u/pub/a");
        mWindow->location.dir_stack_base = c.base;
        const size_t before = GetTranscriptWindow().Text().size();
        pop_dir_stack(mWindow);
        // The search begins at the length noted before the pop, so a line logged in an earlier
        // round is not found again.
        EXPECT_EQ(GetTranscriptWindow().Text().find(line, before) != std::string::npos, c.logged);
        EXPECT_EQ(mWindow->location.dir_stack_top, 0);
        EXPECT_EQ(mWindow->command.request.names, mOwnNames);
        mWindow->location.dir_stack_base = 0;
        // The next round writes a new path handle into entry 0, so the one now in the stack must
        // be freed first.
        free_dir_stack(mWindow);
    }
}

TEST_F(EngineSupportTest, PushingPastTheLastEntryIsRefused) {
    StartRecursiveCommand();
    // Entry 0 is the base and the 63 pushes fill entries 1 to 63, the last place in the stack.
    for (int level = 1; level <= 63; ++level)
        push_dir_stack(mWindow, ("/l" + std::to_string(level)).c_str());
    ASSERT_EQ(mWindow->location.dir_stack_top, 63);
    CodedFFnameList* top = mWindow->command.request.names;
    // The refusal comes before anything is changed: top, current list and last path are the same
    // afterwards, so the caller can still unwind the stack.
    EXPECT_THROW(push_dir_stack(mWindow, "/l64"), std::logic_error);
    EXPECT_EQ(mWindow->location.dir_stack_top, 63);
    EXPECT_EQ(mWindow->command.request.names, top);
    EXPECT_EQ(HandleText(mWindow->location.dir_stack[63].path), std::string("/l63") + '\0');
}

TEST_F(EngineSupportTest, ClearingTheStackFreesEveryEntryButNamelist) {
    struct Case {
        const char* name;
        void (*clear)(TransferWindow*);
        UInt8 workDirValid;
        bool forgetsFolder;
    };
    // clear_dir_stack keeps the folder and its listing when the folder is known to be valid and
    // drops both when it is not. forget_location drops them in either state, and free_dir_stack
    // leaves them alone even with the mark at 0.
    const Case cases[] = {
        {"clear, folder known", clear_dir_stack, 1, false},
        {"clear, folder not known", clear_dir_stack, 0, true},
        {"forget location", forget_location, 1, true},
        {"free", free_dir_stack, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        mWindow->location.work_dir_valid = c.workDirValid;
        for (bool deep : {false, true}) {
            SCOPED_TRACE(deep ? "inside a subfolder" : "at the start");
            StartRecursiveCommand();
            push_dir_stack(mWindow, "/home/u/pub/a");
            // Popping at once brings request.names back to the command's own list while the stack
            // is still in use, so the first round clears with the base list as the current one.
            if (!deep)
                pop_dir_stack(mWindow);
            // Whichever list is current must survive the clear. Inside the subfolder that is the
            // pushed list, and the base list is the one deleted.
            CodedFFnameList* current = mWindow->command.request.names;
            current->Append(Entry("kept", kCodedFile));

            c.clear(mWindow);
            ExpectStackEmpty();
            // request.names is neither deleted nor moved (the sanitizer would see a deletion here).
            EXPECT_EQ(mWindow->command.request.names, current);
            EXPECT_EQ(mWindow->command.request.names->Count(), 1);
            // Emptied so that the count of 1 also holds in the next round, which after the shallow
            // one starts with the same list.
            mWindow->command.request.names->Clear();
            if (deep) {
                // The pushed list is now the record's names list; the former one was deleted.
                mOwnNames = mWindow->command.request.names;
            }
        }
        EXPECT_EQ(mWindow->location.work_dir[0] == '\0', c.forgetsFolder);
        EXPECT_EQ(mWindow->location.file_list->Count(), c.forgetsFolder ? 0 : 3);
        EXPECT_EQ(Controller().rowNames.size(), c.forgetsFolder ? 0u : 3u);
        EXPECT_EQ(mWindow->location.file_list_valid, c.forgetsFolder ? 0 : 1);
        // Only forget_location resets the mark. The others leave it as the case set it, even where
        // clear_dir_stack empties the folder.
        EXPECT_EQ(mWindow->location.work_dir_valid, c.clear == forget_location ? 0 : c.workDirValid);
    }
}

// ---------------------------------------------------------------------------------------------
// Text uploads

TEST_F(EngineSupportTest, TheTextLineEndStyleIsThePreferenceForSSHOnly) {
    struct Case {
        LegacyAuthMethod method;
        short preference;
        SInt16 style;
    };
    // For SSH the values 0, 1 and 3 pass through, and the values 7 and -1, which name no style,
    // become 0. With the other methods the preference is ignored and the style is 3.
    const Case cases[] = {
        {LegacyAuthMethod::SSH, 0, 0},  {LegacyAuthMethod::SSH, 1, 1},  {LegacyAuthMethod::SSH, 3, 3},
        {LegacyAuthMethod::SSH, 7, 0},  {LegacyAuthMethod::SSH, -1, 0}, {LegacyAuthMethod::None, 0, 3},
        {LegacyAuthMethod::None, 2, 3}, {LegacyAuthMethod::TLS, 1, 3},  {LegacyAuthMethod::GSSAPI, 7, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.method)) + " " + std::to_string(c.preference));
        mWindow->connection.auth_code = SInt32(c.method);
        SFTPUploadTextEOLStyle.Set(c.preference);
        EXPECT_EQ(sftp_text_eol_style(mWindow), c.style);
    }
    // The preference outlives the test, so it is put back to 0 for those that follow.
    SFTPUploadTextEOLStyle.Set(0);
}

// ---------------------------------------------------------------------------------------------
// Media files

// The registry as the program installs it, over the bundle the build ships and the machine's
// shared-mime-info database.
class EngineSupportMediaTest : public testing::Test {
protected:
    void SetUp() override { InstallFileTypeRegistry(); }
    void TearDown() override {
        // The type store is taken out before the registry is reset, the reverse of the way they
        // were installed.
        UninstallTypeStore();
        ResetTypeRegistry();
    }
};

TEST_F(EngineSupportMediaTest, AudioVideoAndImagesAreMediaByTheirNames) {
    struct Case {
        const char* name;
        bool media;
    };
    const Case cases[] = {
        {"photo.jpg", true},
        {"PHOTO.JPG", true},
        {"icon.png", true},
        {"clip.mov", true},
        {"song.mp3", true},
        {"notes.txt", false},
        {"page.html", false},
        {"archive.zip", false},
        {"README", false},
        {"", false},
        {"sftp://u@example.org/home/u/clip.mov", true},
        {"ftp://example.org/pub/photo.jpg", true},
        {"ftp://example.org/pub/notes.txt", false},
        {"ftp://example.org/pub.jpg/", false}, // a folder: its last component is empty
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_media_file(c.name), c.media);
    }
}

TEST_F(EngineSupportMediaTest, AnImageTypeSentAsTextIsNotMedia) {
    const AbstractType png = AbstractType::ForFileName("icon.png", kDataType);
    ASSERT_TRUE(is_media_file("icon.png"));
    // The mode is stored for the type and not in this object alone, which is why is_media_file
    // sees it although it is given only a name. Setting Binary makes the same name media again.
    png.SetTransferMode(TransferMode::Text);
    EXPECT_FALSE(is_media_file("icon.png"));
    png.SetTransferMode(TransferMode::Binary);
    EXPECT_TRUE(is_media_file("icon.png"));
}

// A system whose declarations cannot be read: every look-up throws.
class BrokenTypeSource : public SystemTypeSource {
public:
    // All three look-ups throw, so whichever one the registry tries first fails.
    boost::optional<SystemTypeDeclaration> CopyDeclaration(const std::string&) const override {
        throw std::runtime_error("malformed declaration");
    }
    boost::optional<std::string> PreferredIdentifierForExtension(const std::string&,
                                                                 const std::string&) const override {
        throw std::runtime_error("malformed declaration");
    }
    boost::optional<std::string> PreferredIdentifierForFileType(OSType, const std::string&) const override {
        throw std::runtime_error("malformed declaration");
    }
};

TEST(EngineSupportMedia, ATypeThatCannotBeFoundIsNotMedia) {
    ResetTypeRegistry();
    SetSystemTypeSource(std::make_shared<BrokenTypeSource>());
    // Reloading after the source is set makes the registry work from the broken one.
    AbstractType::Registry::Reload();
    // Confirms first that the failure really comes out of the type look-up. The next line then
    // shows that is_media_file turns it into a plain no instead of passing it on.
    EXPECT_THROW(AbstractType::ForFileName("photo.jpg", kDataType), std::runtime_error);
    EXPECT_FALSE(is_media_file("photo.jpg"));
    // The broken source was set for the whole process, so the registry is reset before other tests
    // use it.
    ResetTypeRegistry();
}

} // namespace
