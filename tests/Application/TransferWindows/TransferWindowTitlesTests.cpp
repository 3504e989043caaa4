/*
 * Checks the title, item count and freshness line that the transfer window functions write, using
 * window records set up by hand instead of real windows. The fixture fills slots of the global
 * window table, and each opened record gets a controller that stores the texts it receives and
 * reports whatever counts a test assigns. A test changes the record, calls an update function and
 * reads the result back from the controller. Titles depend on the other open windows as well as on
 * the shortcuts, the preference and the user locale, so windows have to be closed and those
 * settings restored before the next test or table case runs.
 */
#include "Application/TransferWindows/TransferWindowTitles.h"

#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/NearestShortcut.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowControllerBase.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Preferences.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Protocols/TestProtocolObject.h"
#include "tests/Utilities/ScopedPreference.h"

namespace {

// A window without widgets: keeps the texts it is given and answers the counts it is told.
class TextsController : public TransferWindowControllerBase {
public:
    bool HasWindow() const override { return hasWindow; }
    Utilities::AlertWindowRef AlertWindow() const override { return nullptr; }
    void SetDocumentEdited(bool) override {}

    void SetTitle(const std::string& text) override { title = text; }
    // The throw comes before the increment, so folderIcons counts only the icons that were really
    // set.
    void ShowFolderDocumentIcon() override {
        if (failIcon)
            throw std::runtime_error("no folder image");
        ++folderIcons;
    }
    void SetItemCountText(const std::string& text) override { itemCount = text; }
    void SetAsOfText(const std::string& text) override { asOf = text; }
    void SetAsOfTextHidden(bool hidden) override { asOfHidden = hidden; }
    // With no number assigned, the base class answers, which lets a test cover a controller that
    // does not filter its listing.
    int ShownItemCount() const override {
        return shown ? *shown : TransferWindowControllerBase::ShownItemCount();
    }
    // The throw stands in for a controller that cannot read its table while the count text is
    // being built.
    int SelectedItemCount() const override {
        if (failCounts)
            throw std::runtime_error("no table");
        return selected;
    }

    bool hasWindow = true;
    bool failIcon = false;
    bool failCounts = false;
    boost::optional<int> shown; // none: every entry of the listing
    int selected = 0;
    // The bracketed starting texts differ from every expected one, so a test can tell a text that
    // was never set from one that was set.
    std::string title = "(untitled)";
    int folderIcons = 0;
    std::string itemCount = "(no count)";
    std::string asOf = "(no date)";
    // Empty until SetAsOfTextHidden is called, which keeps "never called" apart from false.
    boost::optional<bool> asOfHidden;
};

// Owns everything attached to the records it opens. Tests use different slots of the table, but
// the update functions look at other open windows too, so none may outlive its test.
class TransferWindowTitlesTest : public testing::Test {
protected:
    // The table is global and stays allocated between tests, so only the first test to run
    // allocates it.
    void SetUp() override {
        if (!GetTransferWindowTable())
            AllocateTransferWindows();
    }
    void TearDown() override {
        // Close erases from mOpened, so the loop runs over a copy; erasing from the set being
        // iterated would invalidate the iterator.
        const std::set<TransferWindow*> opened = mOpened;
        for (TransferWindow* w : opened)
            Close(w);
        // Replaces the source installed by UseShortcuts, so that one test's shortcuts cannot name
        // the windows of the next.
        SetDefaultShortcutsSource(DefaultShortcutsSource());
    }

    // A window of user u with password s3cret at ftp.example.org, a Unix server, logged in at
    // /home/u, its protocol object present.
    TransferWindow* Open(int index) {
        // The index picks the slot. It must not be open already, because the pointers assigned
        // below would overwrite the old ones and leak their objects.
        TransferWindow* w = GetTransferWindowTable() + index;
        ResetTransferWindow(w);
        auto controller = std::make_unique<TextsController>();
        controller->SetTw(w);
        // Read after the reset, so the controller holds the serial the record has from now on.
        controller->SetTwSerial(w->serial);
        w->mAnnex = new TransferWindowAnnex(std::move(controller));
        w->in_use = 1;
        // The record holds raw pointers to the engine, the list and the annex; Close deletes them.
        auto* engine = new TestEngine;
        engine->server_type = ServerType::Unix;
        w->connection.gftp = engine;
        w->location.file_list = new CodedFFnameList;
        std::strcpy(w->connection.hostname, "ftp.example.org");
        std::strcpy(w->connection.user, "u");
        std::strcpy(w->connection.password, "s3cret");
        std::strcpy(w->location.home_dir, "/home/u");
        w->quarn_state = IDLE;
        mOpened.insert(w);
        return w;
    }
    // Deletes what Open attached and clears the pointers before the reset, so the record never
    // carries dangling ones. A test that detaches the engine must put it back first, or it is not
    // deleted here.
    void Close(TransferWindow* w) {
        delete w->mAnnex;
        delete w->connection.gftp;
        delete w->location.file_list;
        w->mAnnex = nullptr;
        w->connection.gftp = nullptr;
        w->location.file_list = nullptr;
        ResetTransferWindow(w);
        mOpened.erase(w);
    }
    // The cast is unchecked, so this is valid only for a record that came from Open and has not
    // been closed.
    static TextsController& Controller(TransferWindow* w) {
        return static_cast<TextsController&>(*w->mAnnex->controller);
    }
    // The path counts only together with the flag; a test that never calls this has a window whose
    // folder is not known.
    static void SetWorkingFolder(TransferWindow* w, const char* folder) {
        std::strcpy(w->location.work_dir, folder);
        w->location.work_dir_valid = 1;
    }
    // Clears first, so the list ends up with exactly count entries however many it held; the
    // entries themselves are blank.
    static void SetEntries(TransferWindow* w, int count) {
        w->location.file_list->Clear();
        for (int i = 0; i < count; ++i)
            w->location.file_list->Append(CodedFFname());
    }
    // The lambda shares ownership of the collection, which therefore lives as long as the source
    // is installed.
    void UseShortcuts(const std::vector<ShortcutPtr>& shortcuts) {
        const auto collection = boost::make_shared<ShortcutCollection>(shortcuts, "Shortcuts");
        SetDefaultShortcutsSource([collection] { return collection; });
    }
    static ShortcutPtr MakeShortcut(const std::string& name, const std::string& url) {
        const RemoteItemSpecPtr location =
            boost::make_shared<RemoteItemSpec>(url, Utilities::TextEncodingList(Utilities::encodingUTF8),
                                               SecurityOptionsOptionalPtr(), std::vector<const IProtocol*>());
        return boost::make_shared<Shortcut>(
            name, boost::make_shared<ItemAccessSpec>(location, SessionOptions()), NewShortcutID());
    }

    std::set<TransferWindow*> mOpened;
    ScopedPreference<bool> mShow{TransferWindowShowNearestShortcut, true};
    // Fixes number and date formats for every test, whatever the machine's own locale; a test may
    // nest another one for a while.
    ScopedUserLocale mLocale{"en_US"};
};

TEST_F(TransferWindowTitlesTest, TitlesAndCountsOnEachProtocol) {
    // A double slash after the host starts the path at the root, a single one at the login folder.
    // So "Home" stands for /home/u and names a window there, but not one at /home. The anonymous
    // shortcut covers the whole server, yet must not name a window of user u.
    UseShortcuts({
        MakeShortcut("Linux mirror", "ftp://u@ftp.example.org//pub/linux/"),
        MakeShortcut("Secure site", "ftps://u@ftp.example.org//"),
        MakeShortcut("Home", "sftp://u@ftp.example.org/"),
        MakeShortcut("Other account", "ftp://anonymous@ftp.example.org//"),
    });
    struct Case {
        const char* name;
        LegacyAuthMethod method;
        UInt16 port;
        bool dataProtected;
        const char* folder; // null: the working folder is not known
        bool showShortcuts;
        int total, shown, selected;
        const char* title;
        const char* count;
    };
    // The count text takes its longest form when items are selected and some are filtered out: 12
    // in total, 5 shown and 2 selected give "2 of 5 selected; 12 total". The total is dropped when
    // everything is shown, and the selection when it is 0. An ftps shortcut matches only TLS with
    // protected data, so clear data and GSSAPI fall back to the host name.
    const Case cases[] = {
        {"FTP, no shortcut above", LegacyAuthMethod::None, 21, false, "/srv/files", true, 12, 12, 0,
         "files -- ftp.example.org", "12 items"},
        {"FTP under a shortcut", LegacyAuthMethod::None, 21, false, "/pub/linux/iso", true, 12, 12, 3,
         "iso -- Linux mirror", "3 of 12 selected"},
        {"FTP, shortcuts not shown", LegacyAuthMethod::None, 21, false, "/pub/linux/iso", false, 12, 5, 2,
         "iso -- ftp.example.org", "2 of 5 selected; 12 total"},
        {"FTPS, private data", LegacyAuthMethod::TLS, 21, true, "/pub", true, 12, 5, 0, "pub -- Secure site",
         "5 of 12 shown"},
        {"FTPS, clear data", LegacyAuthMethod::TLS, 21, false, "/pub", true, 0, 0, 0,
         "pub -- ftp.example.org", "0 items"},
        {"FTPS at the root", LegacyAuthMethod::TLS, 21, true, "/", true, 1, 1, 1, "/ -- Secure site",
         "1 of 1 selected"},
        {"FTPS with GSSAPI", LegacyAuthMethod::GSSAPI, 21, true, "/", true, 1, 1, 0, "/ -- ftp.example.org",
         "1 item"},
        {"SFTP in the login folder", LegacyAuthMethod::SSH, 22, false, "/home/u", true, 1200, 1200, 0,
         "u -- Home", "1,200 items"},
        {"SFTP above the login folder", LegacyAuthMethod::SSH, 22, false, "/home", true, 1200, 1001, 1000,
         "home -- ftp.example.org", "1,000 of 1,001 selected; 1,200 total"},
        {"SFTP, folder not known yet", LegacyAuthMethod::SSH, 22, false, nullptr, true, 0, 0, 0,
         "ftp.example.org", "0 items"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransferWindow* w = Open(10);
        w->connection.auth_code = SInt32(c.method);
        w->connection.port = c.port;
        static_cast<TestEngine*>(w->connection.gftp)->data_protected = c.dataProtected;
        if (c.folder)
            SetWorkingFolder(w, c.folder);
        // Overrides the fixture's setting for this case only and restores it at the end of the
        // iteration.
        ScopedPreference<bool> show(TransferWindowShowNearestShortcut, c.showShortcuts);
        SetEntries(w, c.total);
        Controller(w).shown = c.shown;
        Controller(w).selected = c.selected;

        UpdateTransferWindowTitle(w);
        UpdateItemCountText(w);
        EXPECT_EQ(Controller(w).title, c.title);
        // Open gave the window a fresh controller, so exactly 1 means a single title update sets
        // the icon once.
        EXPECT_EQ(Controller(w).folderIcons, 1);
        EXPECT_EQ(Controller(w).title.find("s3cret"), std::string::npos);
        EXPECT_EQ(Controller(w).itemCount, c.count);
        // Frees slot 10 for the next case. The checks above are EXPECT, not ASSERT, so this is
        // reached even when one fails.
        Close(w);
    }
}

TEST_F(TransferWindowTitlesTest, ItemCountsAreGroupedInTheUsersFormat) {
    TransferWindow* w = Open(11);
    struct Case {
        const char* locale;
        int total;
        boost::optional<int> shown;
        int selected;
        const char* count;
    };
    // Only the digit grouping follows the locale; the words stay English. 1000 of 1000 shown gives
    // the short form, while 1200 of 1500 has to name both numbers.
    const Case cases[] = {
        {"en_US", 0, boost::none, 0, "0 items"},
        {"en_US", 1, boost::none, 0, "1 item"}, // one item in the singular
        {"en_US", 2, boost::none, 0, "2 items"},
        {"en_US", 12, boost::none, 0, "12 items"}, // a controller that filters nothing
        {"en_US", 999, boost::none, 0, "999 items"},
        {"en_US", 1000, boost::none, 0, "1,000 items"},
        {"de_DE", 1000, 1000, 0, "1.000 items"},
        {"de_DE", 1500, 1200, 0, "1.200 of 1.500 shown"},
        {"de_DE", 1500, 1200, 1100, "1.100 of 1.200 selected; 1.500 total"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.count);
        ScopedUserLocale locale(c.locale);
        SetEntries(w, c.total);
        Controller(w).shown = c.shown;
        Controller(w).selected = c.selected;
        UpdateItemCountText(w);
        EXPECT_EQ(Controller(w).itemCount, c.count);
    }
    // A failure leaves the text as it was.
    Controller(w).failCounts = true;
    SetEntries(w, 3);
    UpdateItemCountText(w);
    // This is the text of the last case above, still in German grouping, so adding a case after it
    // changes what is expected here.
    EXPECT_EQ(Controller(w).itemCount, "1.100 of 1.200 selected; 1.500 total");
}

TEST_F(TransferWindowTitlesTest, TheTitleStaysWithoutAConnectionOrOnAFailure) {
    TransferWindow* w = Open(12);
    SetWorkingFolder(w, "/pub");
    UpdateTransferWindowTitle(w);
    ASSERT_EQ(Controller(w).title, "pub -- ftp.example.org");

    // The folder changes first, so any update that went through would show as "srv" in the title.
    SetWorkingFolder(w, "/srv");
    TestEngine* engine = static_cast<TestEngine*>(w->connection.gftp);
    // The local pointer keeps the engine reachable while it is detached, so that it can be put
    // back for Close to delete.
    w->connection.gftp = nullptr; // not connected
    UpdateTransferWindowTitle(w);
    EXPECT_EQ(Controller(w).title, "pub -- ftp.example.org");
    w->connection.gftp = engine;

    const UInt32 serial = w->serial;
    w->serial = 0; // being closed
    UpdateTransferWindowTitle(w);
    EXPECT_EQ(Controller(w).title, "pub -- ftp.example.org");
    w->serial = serial;

    Controller(w).failIcon = true;
    UpdateTransferWindowTitle(w);
    // The icon call is what throws, so the old title survives only if the icon is set before the
    // title or the title is put back.
    EXPECT_EQ(Controller(w).title, "pub -- ftp.example.org");
    Controller(w).failIcon = false;

    // The same call now succeeds, which shows that the conditions above held the title back and
    // not the new folder.
    UpdateTransferWindowTitle(w);
    EXPECT_EQ(Controller(w).title, "srv -- ftp.example.org");

    // A record without a window is left alone.
    TransferWindow* free = GetTransferWindowTable() + 13;
    ResetTransferWindow(free);
    UpdateTransferWindowTitle(free);
    UpdateItemCountText(free);
    // The date is kept in the record even when there is no window to show it in.
    SetListingDate(free, 5);
    EXPECT_EQ(free->location.listing_date, 5u);
}

TEST_F(TransferWindowTitlesTest, AllTitlesFollowTheShortcutList) {
    TransferWindow* a = Open(20);
    TransferWindow* b = Open(21);
    TransferWindow* hidden = Open(22);
    SetWorkingFolder(a, "/pub/linux");
    SetWorkingFolder(b, "/srv");
    SetWorkingFolder(hidden, "/pub/linux");
    // This window is in the same folder as the first one, so only the missing window can explain
    // why its title stays untouched.
    Controller(hidden).hasWindow = false;
    UpdateAllTransferWindowTitles();
    EXPECT_EQ(Controller(a).title, "linux -- ftp.example.org");
    EXPECT_EQ(Controller(b).title, "srv -- ftp.example.org");
    EXPECT_EQ(Controller(hidden).title, "(untitled)");

    // The folder /pub/ covers /pub/linux but not /srv, so only the first window takes the
    // shortcut's name, without having moved.
    UseShortcuts({MakeShortcut("Mirror", "ftp://u@ftp.example.org//pub/")});
    UpdateAllTransferWindowTitles();
    EXPECT_EQ(Controller(a).title, "linux -- Mirror");
    EXPECT_EQ(Controller(b).title, "srv -- ftp.example.org");
    EXPECT_EQ(Controller(hidden).title, "(untitled)");
}

// Windows onto one place are told apart: by the user where the users differ, by the port (never the
// protocol's default) where the ports differ, else by a number after the first window.
TEST_F(TransferWindowTitlesTest, WindowsOntoTheSamePlaceAreToldApart) {
    struct Window {
        const char* user;
        UInt16 port;
        LegacyAuthMethod method;
        const char* folder;
        const char* title;
    };
    struct Case {
        const char* name;
        std::vector<Window> windows;
    };
    const LegacyAuthMethod ftp = LegacyAuthMethod::None;
    // User and port are independent: with u on 2121 and v on 21, both show the user but only the
    // first shows a port. The anonymous user is never written out. SFTP on 22 and FTP on 21 differ
    // in port, but both are defaults and stay hidden, so the second window gets a number instead.
    const Case cases[] = {
        {"the same place twice",
         {{"u", 21, ftp, "/srv", "srv -- ftp.example.org"},
          {"u", 21, ftp, "/srv", "srv -- ftp.example.org (2)"}}},
        {"two users",
         {{"u", 21, ftp, "/srv", "srv -- u@ftp.example.org"},
          {"v", 21, ftp, "/srv", "srv -- v@ftp.example.org"}}},
        {"anonymous and a user",
         {{"anonymous", 21, ftp, "/", "/ -- ftp.example.org"},
          {"u", 21, ftp, "/", "/ -- u@ftp.example.org"}}},
        {"two ports",
         {{"u", 21, ftp, "/", "/ -- ftp.example.org"}, {"u", 2121, ftp, "/", "/ -- ftp.example.org:2121"}}},
        {"two ports, one twice",
         {{"u", 2121, ftp, "/", "/ -- ftp.example.org:2121"},
          {"u", 21, ftp, "/", "/ -- ftp.example.org"},
          {"u", 2121, ftp, "/", "/ -- ftp.example.org:2121 (2)"}}},
        {"users and ports",
         {{"u", 2121, ftp, "/", "/ -- u@ftp.example.org:2121"},
          {"v", 21, ftp, "/", "/ -- v@ftp.example.org"}}},
        {"SFTP and FTP, each on its default port",
         {{"u", 22, LegacyAuthMethod::SSH, "/srv", "srv -- ftp.example.org"},
          {"u", 21, ftp, "/srv", "srv -- ftp.example.org (2)"}}},
        {"other places",
         {{"u", 21, ftp, "/srv", "srv -- ftp.example.org"},
          {"u", 21, ftp, "/pub", "pub -- ftp.example.org"}}},
        {"folders not known yet",
         {{"u", 21, ftp, nullptr, "ftp.example.org"}, {"u", 2121, ftp, nullptr, "ftp.example.org:2121"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TransferWindow*> windows;
        for (const Window& each : c.windows) {
            // Slots are taken in the order of the case, 30, 31 and so on, because the size is read
            // before the window is added.
            TransferWindow* w = Open(30 + int(windows.size()));
            std::strcpy(w->connection.user, each.user);
            w->connection.port = each.port;
            w->connection.auth_code = SInt32(each.method);
            if (each.folder)
                SetWorkingFolder(w, each.folder);
            UpdateTransferWindowTitle(w);
            windows.push_back(w);
        }
        for (size_t index = 0; index < windows.size(); ++index)
            EXPECT_EQ(Controller(windows[index]).title, c.windows[index].title) << index;
        // Windows left open would count as being at the same place in the next case and change its
        // titles.
        for (TransferWindow* w : windows)
            Close(w);
    }
}

// A window that moves on gives the other its plain title back; one that has lost its connection
// keeps its title, and a window that comes onto its place again is told apart from it.
TEST_F(TransferWindowTitlesTest, TitlesFollowTheOtherWindowsOntoTheSamePlace) {
    TransferWindow* a = Open(40);
    TransferWindow* b = Open(41);
    SetWorkingFolder(a, "/srv");
    SetWorkingFolder(b, "/srv");
    UpdateTransferWindowTitle(a);
    UpdateTransferWindowTitle(b);
    EXPECT_EQ(Controller(a).title, "srv -- ftp.example.org");
    EXPECT_EQ(Controller(b).title, "srv -- ftp.example.org (2)");

    SetWorkingFolder(b, "/pub");
    UpdateTransferWindowTitle(b);
    EXPECT_EQ(Controller(a).title, "srv -- ftp.example.org");
    EXPECT_EQ(Controller(b).title, "pub -- ftp.example.org");

    TestEngine* engine = static_cast<TestEngine*>(a->connection.gftp);
    // Without an engine the window is no longer updated, but the title it still shows has to keep
    // the other window from using the same one.
    a->connection.gftp = nullptr; // not connected
    SetWorkingFolder(b, "/srv");
    UpdateTransferWindowTitle(b);
    EXPECT_EQ(Controller(a).title, "srv -- ftp.example.org");
    EXPECT_EQ(Controller(b).title, "srv -- ftp.example.org (2)");
    a->connection.gftp = engine;

    // A window that has closed no longer counts.
    Close(a);
    UpdateTransferWindowTitle(b);
    EXPECT_EQ(Controller(b).title, "srv -- ftp.example.org");
}

TEST_F(TransferWindowTitlesTest, TheFreshnessLine) {
    TransferWindow* w = Open(14);
    ScopedEnvironment zone{{"TZ", "UTC"}};
    // Counted in seconds from the start of 1904 UTC, which is 2082844800 more than Unix time:
    // 1797301954 + 2082844800 = 3880146754. The value is too large for a signed 32-bit integer.
    const UInt64 date = 3880146754; // 2026-12-15 02:32:34 UTC
    SetListingDate(w, date);
    EXPECT_EQ(w->location.listing_date, date);
    // A narrow no-break space stands before AM, so an ordinary space would not match. The escape
    // takes exactly four hex digits, which keeps the A out of it.
    EXPECT_EQ(Controller(w).asOf, "As of Dec 15, 2026, 2:32\u202fAM");
    EXPECT_EQ(Controller(w).asOfHidden, boost::optional<bool>(false));

    {
        ScopedUserLocale german("de_DE");
        ScopedEnvironment berlin{{"TZ", "Europe/Berlin"}};
        // The text is formatted when the date is set, so it is set again under the new locale and
        // zone. Berlin is one hour ahead of UTC in December, which turns 2:32 into 03:32.
        SetListingDate(w, date);
        EXPECT_EQ(Controller(w).asOf, "As of 15.12.2026, 03:32");
    }

    // Zero means there is no listing date, so the line is hidden; its text is not checked.
    SetListingDate(w, 0);
    EXPECT_EQ(w->location.listing_date, 0u);
    EXPECT_EQ(Controller(w).asOfHidden, boost::optional<bool>(true));
}

} // namespace
