/*
 * Exercises the free functions that act on a transfer window through its record and its annex,
 * with a headless controller and a headless alert presenter in place of real windows. The fixture
 * takes a record from the process-wide table and hangs an annex with a controller on it; a test
 * then sets fields, calls a function and reads back what the controller or the presenter recorded.
 * The table, presenter, preferences and installed routines outlast a single call, so a test takes
 * out the routines it installs. Several tests go on using a record whose annex is null, which the
 * functions must accept.
 */
#include "Application/TransferWindows/TransferWindowServices.h"

#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SessionOptions.h"
#include "Application/Status/QuarnState.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Platform/MacTypes.h"
#include "Utilities/Alerts.h"
#include "Utilities/IProtocol.h"
#include "Utilities/LegacyAuthMethod.h"
#include "Utilities/Preferences.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/Utilities/ScopedPreference.h"

namespace {

typedef HeadlessTransferWindowController::SheetKind SheetKind;

// Makes a distinct, non-null handle for comparisons: FakeWindow(3) is 0x1003, and even
// FakeWindow(0) differs from null. No object stands at that address, so it must not be
// dereferenced.
Utilities::AlertWindowRef FakeWindow(int n) {
    return reinterpret_cast<Utilities::AlertWindowRef>(static_cast<uintptr_t>(0x1000 + n));
}

class TransferWindowServicesTest : public testing::Test {
protected:
    void SetUp() override {
        // The table outlives the fixture, so a later test in the same process finds it already
        // made.
        if (!GetTransferWindowTable())
            AllocateTransferWindows();
        mAlerts = std::make_shared<Utilities::HeadlessAlertPresenter>();
        Utilities::SetAlertPresenter(mAlerts);
    }
    void TearDown() override {
        // Close erases from mOpened, which would invalidate the iterator of a loop over the set
        // itself, so the loop walks a copy.
        const std::set<TransferWindow*> opened = mOpened;
        for (TransferWindow* w : opened)
            Close(w);
        Utilities::SetAlertPresenter(nullptr);
    }

    // Closes the window of that record first, when the test has opened one.
    TransferWindow* Open(int index) {
        // The index is not checked here and must lie within the table.
        TransferWindow* w = GetTransferWindowTable() + index;
        // A record never opened goes through this too, so every window starts from a reset record.
        Close(w);
        auto controller = std::make_unique<HeadlessTransferWindowController>();
        controller->SetTw(w);
        // Read after Close, because the reset gives the record a new serial; one read earlier
        // would be stale in the controller.
        controller->SetTwSerial(w->serial);
        controller->alertWindow = FakeWindow(index);
        // The annex takes over the controller, and the record holds the annex by raw pointer until
        // Close deletes it.
        w->mAnnex = new TransferWindowAnnex(std::move(controller));
        w->in_use = 1;
        mOpened.insert(w);
        return w;
    }
    // Deletes the annex, and the controller with it, before the reset. A record without an annex
    // may be passed as well, since deleting null and erasing an absent element do nothing.
    // References obtained from Controller() dangle afterwards.
    void Close(TransferWindow* w) {
        delete w->mAnnex;
        w->mAnnex = nullptr;
        ResetTransferWindow(w);
        mOpened.erase(w);
    }
    // The cast is unchecked: it holds for records set up by Open, and the annex must still be
    // there.
    static HeadlessTransferWindowController& Controller(TransferWindow* w) {
        return static_cast<HeadlessTransferWindowController&>(*w->mAnnex->controller);
    }

    std::set<TransferWindow*> mOpened;
    std::shared_ptr<Utilities::HeadlessAlertPresenter> mAlerts;
};

TEST_F(TransferWindowServicesTest, TheWindowAndItsSheets) {
    TransferWindow* w = Open(3);
    EXPECT_EQ(GetTransferWindowWindow(w), FakeWindow(3));
    EXPECT_EQ(GetSheetParentWindow(w), FakeWindow(3));

    struct Case {
        SheetKind sheet;
        bool dirty;
        bool attached, connect, error, isDirty;
    };
    // The controller's dirty flag is also set in rows without a connect sheet, so
    // ConnectSheetIsDirty has to look at the kind of sheet: for None and ErrorAlert the flag is
    // true and the answer still false.
    const Case cases[] = {
        {SheetKind::None, true, false, false, false, false},
        {SheetKind::ConnectSheet, false, true, true, false, false},
        {SheetKind::ConnectSheet, true, true, true, false, true},
        {SheetKind::ErrorAlert, true, true, false, true, false},
        {SheetKind::Other, true, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.sheet));
        Controller(w).sheet = c.sheet;
        Controller(w).connectSheetDirty = c.dirty;
        // One window serves all the rows, so the count starts over; it must end at 1 for a row
        // with a sheet and stay 0 for None.
        Controller(w).endedSheets = 0;
        EXPECT_EQ(HasAttachedSheet(w->mAnnex), c.attached);
        EXPECT_EQ(AttachedSheetIsConnectSheet(w->mAnnex), c.connect);
        EXPECT_EQ(AttachedSheetIsErrorAlert(w->mAnnex), c.error);
        EXPECT_EQ(TransferWindowShowsErrorAlert(w), c.error);
        EXPECT_EQ(ConnectSheetIsDirty(w->mAnnex), c.isDirty);
        EndAttachedSheet(w->mAnnex);
        EXPECT_EQ(Controller(w).endedSheets, c.attached ? 1 : 0);
    }

    // Without a window nothing is asked and nothing answers true.
    Close(w);
    EXPECT_EQ(GetTransferWindowWindow(w), nullptr);
    EXPECT_FALSE(HasAttachedSheet(w->mAnnex));
    EXPECT_FALSE(TransferWindowShowsErrorAlert(w));
    EXPECT_FALSE(TransferWindowIsMain(w));
    // These three calls return nothing to compare; the test passes when they get through a null
    // annex.
    EndAttachedSheet(w->mAnnex);
    ShowTransferWindow(w->mAnnex);
    UpdateToolbar(w->mAnnex);
}

TEST_F(TransferWindowServicesTest, TheAlertSheetRunsTheHandlerOfItsButton) {
    TransferWindow* w = Open(0);
    // The answer is queued before the alert is shown, and the chosen handler has run by the time
    // the call returns. The handlers refer to ran, which lives for one pass only.
    for (size_t button : {0, 1}) {
        std::vector<std::string> ran;
        mAlerts->AnswerNext(button);
        ShowTransferWindowAlert(
            w, "Replace?", std::string("It exists."), [&] { ran.push_back("first"); },
            [&] { ran.push_back("second"); });
        EXPECT_EQ(ran, std::vector<std::string>{button == 0 ? "first" : "second"});
    }
    ASSERT_EQ(mAlerts->Alerts().size(), 2u);
    const auto& shown = mAlerts->Alerts().front();
    EXPECT_EQ(shown.sheetWindow, FakeWindow(0));
    EXPECT_EQ(shown.content.message, "Replace?");
    EXPECT_EQ(shown.content.informative, boost::optional<std::string>("It exists."));
    // The caller passed no labels, so these are the default ones, in the order of the button
    // indexes 0 and 1 answered above.
    EXPECT_EQ(shown.content.buttons, (std::vector<std::string>{"OK", "Cancel"}));
    // An empty handler is skipped.
    ShowTransferWindowAlert(w, "Gone", boost::none, nullptr, nullptr);
}

TEST_F(TransferWindowServicesTest, FrontWindowAndShowing) {
    TransferWindow* a = Open(0);
    TransferWindow* b = Open(1);
    TransferWindow* c = Open(2);
    // Three windows are open, but none is key or main yet, so being open does not make a window
    // the front one.
    EXPECT_EQ(FrontTransferWindow(), nullptr);
    Controller(c).isMain = true;
    EXPECT_EQ(FrontTransferWindow(), c);
    EXPECT_TRUE(TransferWindowIsMain(c));
    EXPECT_FALSE(TransferWindowIsMain(a));
    Controller(b).isKey = true; // the key window wins over the main one
    EXPECT_EQ(FrontTransferWindow(), b);

    ShowTransferWindow(a->mAnnex);
    BringTransferWindowToFront(b->mAnnex);
    EXPECT_EQ(Controller(a).calls, std::vector<std::string>{"show"});
    // Bringing a window to the front shows it first and then activates it, while a plain show
    // leaves out the activation.
    EXPECT_EQ(Controller(b).calls, (std::vector<std::string>{"show", "activate"}));

    SetDocumentEdited(a->mAnnex, true);
    UpdateToolbar(a->mAnnex);
    ReloadCodedNames(a->mAnnex);
    EXPECT_EQ(Controller(a).editedMarks, std::vector<bool>{true});
    EXPECT_EQ(Controller(a).toolbarUpdates, 1);
    EXPECT_EQ(Controller(a).reloads, 1);
}

// Each record's server-messages window is its own: closing one releases only that record's
// reference, and a window no record holds closes without effect.
TEST_F(TransferWindowServicesTest, ClosingAServerMessagesWindowReleasesOnlyItsRecordsReference) {
    TransferWindow* a = Open(0);
    TransferWindow* b = Open(1);
    Utilities::TextWindowRef ofB("b messages", true);
    Utilities::TextWindowRef ofA("a messages", true);
    b->connection.messages_window = ofB;
    a->connection.messages_window = ofA;
    EXPECT_EQ(TransferWindowForMessagesWindow(ofB), b);
    EXPECT_EQ(TransferWindowForMessagesWindow(ofA), a);
    const Utilities::TextWindowRef unowned("Unowned", true);
    EXPECT_EQ(TransferWindowForMessagesWindow(unowned), nullptr);
    EXPECT_EQ(server_messages_window_closed(unowned), noErr);

    // From here the function is reached as the windows' close action, through UserClosed, and no
    // longer by a direct call.
    ofB.SetCloseAction(server_messages_window_closed);
    ofA.SetCloseAction(server_messages_window_closed);
    EXPECT_EQ(ofB.GetWindow().UserClosed(), noErr);
    EXPECT_FALSE(b->connection.messages_window);
    // Stops the test here if the reference is gone, because the next line dereferences it.
    ASSERT_TRUE(a->connection.messages_window);
    EXPECT_TRUE(*a->connection.messages_window == ofA);
    EXPECT_EQ(TransferWindowForMessagesWindow(ofB), nullptr);
    // Closed again, or once the record has let go: nothing more.
    EXPECT_EQ(ofB.GetWindow().UserClosed(), noErr);
    EXPECT_TRUE(*a->connection.messages_window == ofA);
}

TEST_F(TransferWindowServicesTest, TheRecordsProtocol) {
    struct Case {
        LegacyAuthMethod method;
        bool stou; // UseFTPSTOUCommand
        bool ftp;
        bool unique;
    };
    // For None and TLS the preference decides about unique names; SSH uses them even with the
    // preference off. TLS does not count as FTP here, although it follows the same preference.
    const Case cases[] = {
        {LegacyAuthMethod::None, true, true, true},  {LegacyAuthMethod::None, false, true, false},
        {LegacyAuthMethod::TLS, true, false, true},  {LegacyAuthMethod::TLS, false, false, false},
        {LegacyAuthMethod::SSH, false, false, true},
    };
    TransferWindow* w = Open(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.method)) + (c.stou ? " STOU" : ""));
        w->connection.auth_code = SInt32(c.method);
        ScopedPreference<bool> stou(UseFTPSTOUCommand, c.stou);
        EXPECT_EQ(WindowProtocolIsFTP(w), c.ftp);
        EXPECT_EQ(WindowUsesUniqueUploadNames(w), c.unique);
    }
}

TEST_F(TransferWindowServicesTest, UploadFormatNames) {
    const std::pair<const char*, const char*> names[] = {
        {"fAPS", "AppleSingle"},
        {"fAUT", "Automatic"},
        {"fBIN", "Binary"},
        {"fGZP", "Gzip"},
        {"fHQX", "BinHex"},
        {"fMBN", "MacBinary III"},
        {"fSTX", "StuffIt X Archive"},
        {"fTRG", "Gzipped Tar Archive"},
        {"fTXT", "Text"},
        {"fZIP", "Zip Archive"},
    };
    for (const auto& entry : names) {
        // Packs the four characters with the first in the highest byte, so "fZIP" becomes
        // 0x665A4950. The UInt8 cast keeps a negative char from spreading its sign into the upper
        // bytes.
        UInt32 code = 0;
        for (int i = 0; i < 4; ++i)
            code = (code << 8) | UInt8(entry.first[i]);
        EXPECT_EQ(UploadFormatName(code), entry.second);
    }
    // An unknown code throws instead of yielding an empty or default name, and 0 gets no exception
    // from that rule.
    EXPECT_THROW(UploadFormatName(MakeFourCharCode("fXYZ")), std::logic_error);
    EXPECT_THROW(UploadFormatName(0), std::logic_error);
}

TEST_F(TransferWindowServicesTest, StallTimeoutTicks) {
    TransferWindow* w = Open(0);
    // The result is the timeout in seconds times 60 ticks, times one more than the stall periods.
    // The first two values rest on a StallTimeout of 60: 60 * 60 * 1 = 3600, then 60 * 60 * 2 =
    // 7200.
    EXPECT_EQ(StallTimeoutTicks(w), 3600);
    w->retry.stall_periods = 1;
    EXPECT_EQ(StallTimeoutTicks(w), 7200);
    ScopedPreference<unsigned int> shorter(StallTimeout, 10);
    w->retry.stall_periods = 2;
    // With the preference at 10 and two periods: 10 * 60 * (2 + 1) = 1800.
    EXPECT_EQ(StallTimeoutTicks(w), 1800);
}

TEST_F(TransferWindowServicesTest, SecurityStatusOfEveryWindow) {
    TransferWindow* a = Open(0);
    TransferWindow* b = Open(1);
    TransferWindow* closed = Open(2);
    // The record keeps in_use set and loses just its annex, so it must be the missing annex that
    // makes the update pass it by.
    delete closed->mAnnex;
    closed->mAnnex = nullptr;
    UpdateAllSecurityStatus(); // no routine installed: nothing happens

    std::vector<TransferWindow*> updated;
    SetSecurityStatusRoutine([&](TransferWindow* w) {
        updated.push_back(w);
        UpdateToolbar(w->mAnnex);
    });
    UpdateAllSecurityStatus();
    // An empty routine uninstalls the lambda, which holds a reference to the local vector and must
    // not outlive it.
    SetSecurityStatusRoutine(SecurityStatusRoutine());
    EXPECT_EQ(updated, (std::vector<TransferWindow*>{a, b}));
    EXPECT_EQ(Controller(a).toolbarUpdates, 1);

    SetSecurityIcon(a, IProtocol::FTPS, SecurityOptions::AuthenticationType(2),
                    SecurityOptions::ProtectionType(3));
    // The headless controller records the icon as text, with the two enum values cast above
    // written as the numbers 2 and 3.
    EXPECT_EQ(Controller(a).securityIcon, IProtocol::FTPS.GetName() + " 2 3");
    // The annex is null here, so there is no controller to record anything; the call just has to
    // return.
    SetSecurityIcon(closed, IProtocol::FTPS, SecurityOptions::AuthenticationType(2),
                    SecurityOptions::ProtectionType(3));
}

TEST_F(TransferWindowServicesTest, TheConnectSheetShowsWhatWasTried) {
    const ItemAccessSpecConstPtr shortcut = boost::make_shared<ItemAccessSpec>(
        boost::make_shared<RemoteItemSpec>(IProtocol::FTP, "shortcut.example.org", 21, "s", boost::none,
                                           "pub/", SecurityOptionsOptionalPtr()),
        SessionOptions());
    const DomainError loginFailed(2, -30010);
    struct Case {
        const char* name;
        bool withRecord;
        SInt16 state;
        bool withSpec;
        DomainError error;
        const char* form;
        const char* host; // of the item the sheet shows; null for none
        bool disconnects;
    };
    // Without an error the given spec is shown. After a failed login the values in the record win
    // over the spec, as the second row shows by passing both, and a session still in IDLE is
    // disconnected too. Without a record the sheet falls back to the spec, or to the empty form
    // when there is none.
    const Case cases[] = {
        {"no error, a spec", true, IDLE, true, DomainError(), "for", "shortcut.example.org", false},
        {"a failed login of a live session", true, IDLE, true, loginFailed, "for with error",
         "typed.example.org", true},
        {"a failed login, not connected", true, NOT_CONNECTED, false, loginFailed, "for with error",
         "typed.example.org", false},
        {"no record, a spec", false, 0, true, loginFailed, "for with error", "shortcut.example.org", false},
        {"no record, no spec", false, 0, false, loginFailed, "empty", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opening index 0 again closes the window of the previous pass, so the new controller
        // starts with no recorded sheets and the count below is 1 in every row.
        TransferWindow* w = Open(0);
        std::strcpy(w->connection.hostname, "typed.example.org");
        w->connection.port = 2121;
        std::strcpy(w->connection.user, "t");
        std::strcpy(w->connection.password, "s3cret");
        std::strcpy(w->location.goto_path, "/srv/in/");
        // With this code and encrypt set, the item built from the record is expected to have the
        // FTPS protocol.
        w->connection.auth_code = SInt32(LegacyAuthMethod::TLS);
        w->connection.encrypt = 1;
        w->quarn_state = QuarnState(c.state);
        std::vector<TransferWindow*> disconnected;
        SetImmediateDisconnectRoutine([&](TransferWindow* d) {
            disconnected.push_back(d);
            d->quarn_state = NOT_CONNECTED;
        });
        std::vector<ItemAccessSpecPtr> answers;
        // The annex is passed in every row, even where the record is null, so there is always a
        // window to carry the sheet.
        ShowConnectSheet(w->mAnnex, c.withRecord ? w : nullptr, c.withSpec ? shortcut : nullptr, c.error,
                         true, [&](const ItemAccessSpecPtr& spec) { answers.push_back(spec); });
        // The routine refers to locals of this pass, so it is removed before they go.
        SetImmediateDisconnectRoutine(DisconnectRoutine());

        const auto& sheets = Controller(w).connectSheets;
        ASSERT_EQ(sheets.size(), 1u);
        EXPECT_EQ(sheets[0].form, c.form);
        // The headless sheet answers during the call, so the continuation has already run, and
        // exactly once.
        EXPECT_EQ(answers.size(), 1u);
        EXPECT_EQ(disconnected.size(), c.disconnects ? 1u : 0u);
        if (!c.host) {
            EXPECT_FALSE(sheets[0].spec);
            continue;
        }
        ASSERT_TRUE(sheets[0].spec);
        const RemoteItemSpecPtr location = sheets[0].spec->GetLocation();
        EXPECT_EQ(location->GetHost(), c.host);
        // The row with the empty form has left the pass above, so what remains besides "for" is
        // "for with error", which must carry the error and let the user name be edited.
        if (std::string(c.form) != "for") {
            EXPECT_EQ(sheets[0].error, c.error);
            EXPECT_TRUE(sheets[0].editUsername);
        }
        if (location->GetHost() == "typed.example.org") {
            // Protocols are compared by identity: the spec must refer to the one FTPS object, not
            // to an equal copy.
            EXPECT_EQ(&location->GetProtocol(), &IProtocol::FTPS);
            EXPECT_EQ(location->GetPort(), 2121);
            EXPECT_EQ(location->GetUser(), "t");
            EXPECT_EQ(location->GetPassword(), boost::optional<std::string>("s3cret"));
            EXPECT_EQ(location->GetPath(), "/srv/in/");
        }
    }
    // Without a window there is no sheet.
    ShowConnectSheet(nullptr, nullptr, shortcut, DomainError(), false,
                     TransferWindowControllerBase::ConnectContinuation());
}

TEST_F(TransferWindowServicesTest, TheMenuOfOpenWindowsNamesTheirFoldersWithoutPasswords) {
    // Gives a record what the menu needs to name its folder: a login, a server type, a home and a
    // listed folder, and a valid file list. Open alone sets none of this, which is why unlisted
    // drops out.
    auto listing = [](TransferWindow* w, const char* host) {
        std::strcpy(w->connection.hostname, host);
        std::strcpy(w->connection.user, "u");
        std::strcpy(w->connection.password, "s3cret");
        w->connection.server_type = ServerType::Unix;
        std::strcpy(w->location.home_dir, "/home/u");
        std::strcpy(w->location.list_dir, "/home/u/pub");
        w->location.file_list_valid = 1;
        w->quarn_state = IDLE;
    };
    TransferWindow* a = Open(0);
    TransferWindow* b = Open(1);
    TransferWindow* unlisted = Open(2);
    TransferWindow* closed = Open(3);
    listing(a, "a.example.org");
    listing(b, "b.example.org");
    listing(closed, "c.example.org");
    // This record has a complete listing, so nothing but the missing annex keeps it out of the
    // menu.
    delete closed->mAnnex;
    closed->mAnnex = nullptr;

    // b is passed before a although a comes first in the table; the entries must keep the caller's
    // order.
    const std::vector<TransferWindowMenuEntry> entries = TransferWindowMenuEntries({b, unlisted, closed, a});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].window, b);
    EXPECT_EQ(entries[1].window, a);
    // The URL writer marks an omitted password with an empty one.
    EXPECT_EQ(entries[0].url, "ftp://u:@b.example.org/%2Fhome/u/pub/");
    // Covers the entry of a as well, whose URL is not spelled out above.
    for (const TransferWindowMenuEntry& entry : entries)
        EXPECT_EQ(entry.url.find("s3cret"), std::string::npos) << entry.url;
}

} // namespace
