/*
 * Checks how transfer windows are made, chosen for an access spec, cloned and closed, and how
 * format codes map to commands. The windows are records in a fixed table; taking or closing one
 * gives it a new serial, so an old serial no longer finds it. Hooks installed by the fixture
 * replace the session layer and note its calls, and a headless controller replaces the visible
 * window. What a controller saw is logged by serial, so that it can still be read after the window
 * has closed.
 */
#include "Application/TransferWindows/TransferWindowChoice.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "Application/FileTypes/TransferFormatCommands.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Items/SessionOptions.h"
#include "Application/Items/TransferMode.h"
#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/TransferWindow.h"
#include "Application/TransferWindows/TransferWindowControllerBase.h"
#include "Application/TransferWindows/TransferWindowSettings.h"
#include "Platform/MemoryManager.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/IProtocol.h"
#include "Utilities/LegacyAuthMethod.h"
#include "Utilities/Preferences.h"
#include "Utilities/ServerTypes.h"
#include "Utilities/Transcript.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/Protocols/TestProtocolObject.h"

namespace {

using Sheet = TransferWindowControllerBase::SheetKind;

// What the headless controllers saw, by the serial of their record; kept after they are gone.
struct ControllerLog {
    int shown = 0;
    int sheetsEnded = 0;
    // The record's state at the moment its sheet was ended, which shows whether the window was
    // marked as being recycled by then.
    short stateWhenSheetEnded = 0;
    bool destroyed = false;
    std::string title;
};

// Entries outlive their controllers, which is what allows a test to ask whether a controller was
// destroyed. SetUp empties the map, so each test starts with no entries.
std::map<UInt32, ControllerLog>& Logs() {
    static std::map<UInt32, ControllerLog> logs;
    return logs;
}

// The records' headless controller, noting what it is asked by the serial of its record.
class HeadlessController : public HeadlessTransferWindowController {
public:
    ~HeadlessController() override { Log().destroyed = true; }

    void SetTitle(const std::string& title) override { Log().title = title; }
    void EndAttachedSheet() override {
        ++Log().sheetsEnded;
        // Noted before the base class ends the sheet, so it is the state the caller had set
        // beforehand.
        Log().stateWhenSheetEnded = Tw()->quarn_state;
        HeadlessTransferWindowController::EndAttachedSheet();
    }
    void ShowWindow() override { ++Log().shown; }

    // Uses the serial the controller keeps, not the record's. While a record is being closed its
    // own serial is already 0, and the destructor's note would otherwise land in the wrong entry.
    ControllerLog& Log() const { return Logs()[TwSerial()]; }
};

// The cast holds because the fixture's factory makes each controller a HeadlessController. The
// window must exist, since its annex is read without a check.
HeadlessController& Controller(TransferWindow* w) {
    return static_cast<HeadlessController&>(*w->mAnnex->controller);
}

// How a window is set up for a case.
struct WindowSetup {
    const char* host = "ftp.example.org";
    const char* user = "u";
    UInt16 port = 21;
    LegacyAuthMethod auth = LegacyAuthMethod::None;
    bool dataProtected = false;
    short state = IDLE;
    const char* workDir = "/home/u"; // null: not known
    SInt32 curCmd = 0;
    bool alive = true; // what the keep-alive check answers
    Sheet sheet = Sheet::None;
    bool dirty = false;
    bool queued = false; // holds a queued command
};

WindowSetup Idle(const char* workDir = "/home/u") {
    WindowSetup s;
    s.workDir = workDir;
    return s;
}

// A window that was never connected: no host or user, no working folder, and a keep-alive check
// that answers no. The sheet and its edited mark decide whether it may still be reused.
WindowSetup Empty(Sheet sheet = Sheet::None, bool dirty = false) {
    WindowSetup s;
    s.host = "";
    s.user = "";
    s.state = NOT_CONNECTED;
    s.workDir = nullptr;
    s.alive = false;
    s.sheet = sheet;
    s.dirty = dirty;
    return s;
}

class TransferWindowChoiceTest : public testing::Test {
protected:
    void SetUp() override {
        // The table is allocated once and then shared by the tests, which is why TearDown closes
        // each record in it.
        if (!GetTransferWindowTable())
            AllocateTransferWindows();
        Logs().clear();
        TransferWindowSessionHooks hooks;
        hooks.keep_alive = [this](TransferWindow* w) {
            ++mKeepAliveChecks;
            // Answers from the serials in mAlive, so a record that has been closed and taken again
            // is not alive until it is added anew.
            return mAlive.count(w->serial) != 0;
        };
        hooks.set_state = [this](TransferWindow* w, short state) {
            // Throws before anything is noted or changed, which lets a test make the creation of a
            // window fail halfway.
            if (mFailStateSetter)
                throw std::runtime_error("the state setter fails");
            mStatesSet.push_back(state);
            w->last_state = w->quarn_state;
            w->quarn_state = QuarnState(state);
        };
        hooks.create_protocol_object = [this](TransferWindow* w) -> OSStatus {
            mProtocolObjectsFor.push_back(w->serial);
            // On failure the record gets no engine, and the caller sees only the status.
            if (mProtocolObjectStatus == noErr)
                w->connection.gftp = new TestEngine;
            return mProtocolObjectStatus;
        };
        hooks.disconnect = [this](TransferWindow* w, bool now, bool final) {
            // Only notes the call; the serial shows whether the record could still be looked up at
            // that moment.
            mDisconnects.push_back({w->serial, now, final});
        };
        hooks.resume_apple_event = [this](void* suspension, OSStatus result) {
            mResumed.push_back({suspension, result});
        };
        SetTransferWindowSessionHooks(hooks);
        // Each new window gets its own headless controller, owned by the structure handed back.
        SetTransferWindowControllerFactory([] {
            NewTransferWindowController made;
            made.controller = std::make_unique<HeadlessController>();
            return made;
        });
    }
    void TearDown() override {
        // Closing calls the session hooks, so the records are closed while the hooks are still
        // installed. The hooks capture this fixture and have to be removed before it goes.
        TransferWindow* table = GetTransferWindowTable();
        for (int i = 0; i < kTransferWindowCount; ++i)
            CloseTransferWindowRecord(table + i);
        SetTransferWindowSessionHooks({});
        SetTransferWindowControllerFactory({});
        SetTransferWindowOrderRoutine({});
    }

    TransferWindow* NewWindow() {
        TransferWindow* w = nullptr;
        EXPECT_EQ(NewTransferWindow("title", &w), noErr);
        return w;
    }

    // Takes a free record and then fills its fields directly, because making the window sets the
    // record up first. It returns null when no window could be made.
    TransferWindow* MakeWindow(const WindowSetup& s) {
        TransferWindow* w = NewWindow();
        if (!w)
            return nullptr;
        std::strcpy(w->connection.hostname, s.host);
        std::strcpy(w->connection.user, s.user);
        std::strcpy(w->connection.password, "secret");
        w->connection.port = s.port;
        w->connection.auth_code = SInt32(s.auth);
        w->connection.data_protected = s.dataProtected;
        // Set without the state setter hook, so these states do not appear in mStatesSet.
        w->quarn_state = QuarnState(s.state);
        w->connection.server_type = ServerType::Unix;
        std::strcpy(w->location.home_dir, "/home/u");
        if (s.workDir) {
            std::strcpy(w->location.work_dir, s.workDir);
            w->location.work_dir_valid = 1;
        }
        w->command.request.cmd = s.curCmd;
        // The serial exists only once the window has been made, so the record can be entered here
        // at the earliest.
        if (s.alive)
            mAlive.insert(w->serial);
        Controller(w).sheet = s.sheet;
        Controller(w).connectSheetDirty = s.dirty;
        if (s.queued)
            w->mAnnex->command_queue.push_back(QueuedCommand());
        return w;
    }

    // The default host, port and user are those of WindowSetup. The password is different, "other"
    // against "secret", so a match shows that passwords are not compared.
    static ItemAccessSpec Spec(const char* path, const char* host = "ftp.example.org", const char* user = "u",
                               UInt16 port = 21) {
        const RemoteItemSpecPtr location = boost::make_shared<RemoteItemSpec>(
            IProtocol::FTP, host, port, user, std::string("other"), path, SecurityOptionsOptionalPtr());
        return ItemAccessSpec(location, SessionOptions());
    }

    // A picture of the whole table. Taking or closing a record changes its serial, so two equal
    // results mean that no record was taken or freed in between.
    static std::vector<UInt32> Serials() {
        std::vector<UInt32> serials;
        TransferWindow* table = GetTransferWindowTable();
        for (int i = 0; i < kTransferWindowCount; ++i)
            serials.push_back(table[i].serial);
        return serials;
    }

    struct Disconnect {
        UInt32 serial;
        bool now;
        bool final;
    };
    struct Resumed {
        void* suspension;
        OSStatus result;
    };

    // Serials of the records for which the keep-alive check answers yes.
    std::set<UInt32> mAlive;
    int mKeepAliveChecks = 0;
    bool mFailStateSetter = false;
    std::vector<short> mStatesSet;
    // What the protocol object hook returns; anything but noErr makes it create no engine.
    OSStatus mProtocolObjectStatus = noErr;
    std::vector<UInt32> mProtocolObjectsFor;
    std::vector<Disconnect> mDisconnects;
    std::vector<Resumed> mResumed;
};

TEST_F(TransferWindowChoiceTest, ANewWindowTakesTheFirstFreeRecordAndIsSetUp) {
    // Values other than the usual 9 and 1, so the checks below show that the new window took them
    // from the preferences. They are put back at the end, since preferences outlive the test.
    DefaultBinaryUploadFormat.Set(12);
    DefaultDownloadMode.Set(3);
    TransferWindow* table = GetTransferWindowTable();
    const UInt32 freeSerial = table[0].serial;

    TransferWindow* w = nullptr;
    ASSERT_EQ(NewTransferWindow("ftp.example.org", &w), noErr);
    EXPECT_EQ(w, table);
    // The record is the same but its serial is new, so a serial noted while it was free does not
    // lead to the new window.
    EXPECT_NE(w->serial, freeSerial);
    EXPECT_EQ(TransferWindowFromSerial(freeSerial), nullptr);
    EXPECT_TRUE(TransferWindowHasWindow(w));
    EXPECT_EQ(w->in_use, 1);
    EXPECT_EQ(w->command.request.cmd, 0);
    EXPECT_EQ(w->quarn_state, NOT_CONNECTED);
    // Creation sets the state exactly once and does so through the hook.
    EXPECT_EQ(mStatesSet, std::vector<short>{NOT_CONNECTED});
    EXPECT_EQ(Controller(w).Tw(), w);
    EXPECT_EQ(Controller(w).TwSerial(), w->serial);
    EXPECT_EQ(Controller(w).Log().title, "ftp.example.org");
    EXPECT_EQ(Controller(w).Log().shown, 1);
    ASSERT_TRUE(w->location.file_list && w->command.request.names && w->progress.status_ui);
    EXPECT_EQ(w->location.file_list->Count(), 0);
    EXPECT_TRUE(w->command.request.names->SortDescriptors().empty());
    // Format code 12 stands for the command fGZP.
    EXPECT_EQ(w->upload_format, MakeFourCharCode("fGZP"));
    EXPECT_EQ(w->download_mode.GetCode(), 3u);

    // The next one takes the next free record.
    EXPECT_EQ(NewWindow(), table + 1);
    DefaultBinaryUploadFormat.Set(9);
    DefaultDownloadMode.Set(1);
}

TEST_F(TransferWindowChoiceTest, With256WindowsANewOneFailsAndNothingChanges) {
    std::vector<TransferWindow*> windows;
    for (int i = 0; i < kTransferWindowCount; ++i)
        windows.push_back(MakeWindow(Idle()));
    // Taken with the table full; later comparisons with it show that a failed attempt neither took
    // nor closed a record.
    const std::vector<UInt32> serials = Serials();
    const size_t statesSet = mStatesSet.size();

    TransferWindow* out = reinterpret_cast<TransferWindow*>(&out); // a value that must stay
    TransferWindow* const before = out;
    EXPECT_EQ(NewTransferWindow("one too many", &out), memFullErr);
    EXPECT_EQ(out, before);
    EXPECT_EQ(Serials(), serials);
    EXPECT_EQ(mStatesSet.size(), statesSet);

    // The choice throws it when it must make a window.
    for (bool forceNew : {true, false}) {
        // Both values lead to a new window: with true it is demanded, and with false no open
        // window is on other.example.org. WindowForAccessSpec reports the full table by throwing
        // an OSError, where NewTransferWindow returns a status.
        SCOPED_TRACE(forceNew);
        try {
            WindowForAccessSpec(Spec("/pub", "other.example.org"), 0, 0, nullptr, &out, forceNew, false);
            ADD_FAILURE() << "no exception";
        } catch (const OSError& e) {
            EXPECT_EQ(e.GetNumber(), memFullErr);
        }
        EXPECT_EQ(Serials(), serials);
    }

    // A closed one is free again, under a new serial.
    CloseTransferWindowRecord(windows[7]);
    const UInt32 closed = windows[7]->serial;
    // The closed record is the only free one, so it has to be the one taken. Its serial differs
    // both from the one it had while free and from its first one.
    EXPECT_EQ(NewTransferWindow("again", &out), noErr);
    EXPECT_EQ(out, windows[7]);
    EXPECT_NE(out->serial, closed);
    EXPECT_NE(out->serial, serials[7]);
}

TEST_F(TransferWindowChoiceTest, WindowForAccessSpec) {
    // Serves both as the answer that a new window is expected and as the mark for no issuing
    // window; it is -1, so it is never an index.
    enum { kNew = -1 };
    struct Case {
        const char* name;
        std::vector<WindowSetup> windows;
        const char* path;
        int expected; // index into windows, or kNew
        bool forceNew = false;
        bool queueMode = false;
        int issuing = kNew; // index into windows, or none
        UInt8 legacyAuth = 0;
        UInt8 protect = 0;
    };
    WindowSetup busy = Idle();
    busy.curCmd = 5;
    WindowSetup queued = Idle();
    queued.queued = true;
    // Its folder is the one asked for, yet a connected window in another folder is preferred, so
    // the connection weighs more than the folder.
    WindowSetup disconnected = Idle("/pub/x");
    disconnected.state = IDLE_DISC;
    disconnected.alive = false;
    WindowSetup otherUser = Idle();
    otherUser.user = "v";
    WindowSetup otherPort = Idle();
    otherPort.port = 2121;
    WindowSetup otherHost = Idle();
    // Begins with the right host name but is longer, so a comparison of the beginning alone would
    // wrongly accept it.
    otherHost.host = "ftp.example.org.evil";
    WindowSetup tls = Idle();
    tls.auth = LegacyAuthMethod::TLS;
    WindowSetup tlsProtected = tls;
    tlsProtected.dataProtected = true;
    WindowSetup gssapi = Idle();
    gssapi.auth = LegacyAuthMethod::GSSAPI;
    WindowSetup withAlert = Idle();
    withAlert.sheet = Sheet::ErrorAlert;
    WindowSetup notConnected = Empty();
    notConnected.host = "ftp.example.org";
    notConnected.user = "u";

    // Each row sets up its windows in table order and names the one to be chosen. For the relative
    // path "b" the login folder "/home/u" gives "/home/u/b", which is the second window's folder.
    // In queueMode the last suitable window wins, so an idle window and one with queued commands
    // give index 1 in either order. An issuing window goes before others when it is empty or on
    // the server, but not when it belongs to another user.
    const Case cases[] = {
        {"an idle window on the server is reused", {Idle()}, "/pub", 0},
        {"the same folder is preferred", {Idle("/pub/a"), Idle("/pub/b")}, "/pub/b", 1},
        {"a relative path is the login folder's", {Idle("/pub/a"), Idle("/home/u/b")}, "b", 1},
        {"a trailing slash is the same folder", {Idle("/pub/a"), Idle("/pub/b")}, "/pub/b/", 1},
        {"connected before disconnected", {disconnected, Idle("/pub/y")}, "/pub/x", 1},
        {"an idle disconnected window of the server", {disconnected}, "/pub/z", 0},
        {"a busy window is skipped", {busy}, "/pub", kNew},
        {"a window with queued commands is skipped", {queued}, "/pub", kNew},
        {"a window with an alert is skipped", {withAlert}, "/pub", kNew},
        {"a reusable empty window is taken", {Empty()}, "/pub", 0},
        {"an untouched connect sheet is reused", {Empty(Sheet::ConnectSheet)}, "/pub", 0},
        {"an edited connect sheet is not", {Empty(Sheet::ConnectSheet, true)}, "/pub", kNew},
        {"an empty window with another sheet is not", {Empty(Sheet::ErrorAlert)}, "/pub", kNew},
        {"the server's window before an empty one", {Empty(), Idle()}, "/pub", 1},
        {"a not connected window is on no server", {notConnected}, "/pub", 0},
        {"forceNew makes a new one", {Idle("/pub")}, "/pub", kNew, true},
        {"queueMode: the last window that queues", {Idle(), queued}, "/pub", 1, false, true},
        {"queueMode: the last qualifying", {queued, Idle()}, "/pub", 1, false, true},
        {"queueMode: a busy window without a queue is not", {busy}, "/pub", kNew, false, true},
        {"the issuing window when empty", {Idle(), Empty()}, "/pub", 1, false, false, 1},
        {"the issuing window on the server", {Idle(), Idle()}, "/pub", 1, false, false, 1},
        {"not the issuing window of another server", {Idle(), otherUser}, "/pub", 0, false, false, 1},
        // The whole server address counts, never a part of it.
        {"another user", {otherUser}, "/pub", kNew},
        {"another port", {otherPort}, "/pub", kNew},
        {"another host", {otherHost}, "/pub", kNew},
        {"another authentication", {gssapi}, "/pub", kNew},
        {"the same TLS", {tls}, "/pub", 0, false, false, kNew, UInt8(LegacyAuthMethod::TLS), 0},
        {"TLS against plain", {tls}, "/pub", kNew},
        {"another protection",
         {tlsProtected},
         "/pub",
         kNew,
         false,
         false,
         kNew,
         UInt8(LegacyAuthMethod::TLS),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TransferWindow*> windows;
        for (const WindowSetup& s : c.windows)
            windows.push_back(MakeWindow(s));
        // Noted before the call, since the logs are keyed by serial and have to be found whatever
        // happens to the record. New serials also keep one case's entries apart from those of the
        // cases before it.
        std::vector<UInt32> serials;
        for (TransferWindow* w : windows)
            serials.push_back(w->serial);

        TransferWindow* out = nullptr;
        WindowForAccessSpec(Spec(c.path), c.legacyAuth, c.protect,
                            c.issuing == kNew ? nullptr : windows[c.issuing], &out, c.forceNew, c.queueMode);
        ASSERT_TRUE(out);
        // A new window must be none of those set up. It is titled with the host and left
        // NOT_CONNECTED, so choosing a window does not connect it.
        if (c.expected == kNew) {
            EXPECT_EQ(std::count(windows.begin(), windows.end(), out), 0);
            EXPECT_EQ(Controller(out).Log().title, "ftp.example.org");
            EXPECT_EQ(out->quarn_state, NOT_CONNECTED);
        } else {
            EXPECT_EQ(out, windows[size_t(c.expected)]);
        }
        // Only an untouched connect sheet of the window taken is ended, while it is recycled.
        for (size_t i = 0; i < windows.size(); ++i) {
            const ControllerLog& log = Logs()[serials[i]];
            const bool ends = windows[i] == out && c.windows[i].sheet == Sheet::ConnectSheet;
            EXPECT_EQ(log.sheetsEnded, ends ? 1 : 0) << i;
            // The state is NOT_CONNECTED_RECYCLING only while the sheet is being ended and goes
            // back to NOT_CONNECTED afterwards, so the end of the sheet can be told from a
            // cancelled one.
            if (ends) {
                EXPECT_EQ(log.stateWhenSheetEnded, NOT_CONNECTED_RECYCLING);
                EXPECT_EQ(out->quarn_state, NOT_CONNECTED);
            }
        }

        // Frees the whole table, as a window left over from one case could be chosen in the next.
        TransferWindow* table = GetTransferWindowTable();
        for (int i = 0; i < kTransferWindowCount; ++i)
            CloseTransferWindowRecord(table + i);
        mAlive.clear();
    }
}

TEST_F(TransferWindowChoiceTest, TheWindowOrderDecidesTies) {
    TransferWindow* first = MakeWindow(Idle());
    TransferWindow* second = MakeWindow(Idle());
    // Puts the second window in front. The two are equally suitable, so only this order decides:
    // the normal choice takes the front one, and queueMode takes the last, which is now the first
    // one made.
    SetTransferWindowOrderRoutine([&] { return std::vector<TransferWindow*>{second, first}; });
    TransferWindow* out = nullptr;
    WindowForAccessSpec(Spec("/pub"), 0, 0, nullptr, &out, false, false);
    EXPECT_EQ(out, second);
    WindowForAccessSpec(Spec("/pub"), 0, 0, nullptr, &out, false, true);
    EXPECT_EQ(out, first);
}

TEST_F(TransferWindowChoiceTest, ThePredicatesAreFalseWithoutARecord) {
    TransferWindow* w = MakeWindow(Empty());
    const ItemAccessSpec spec = Spec("/pub");
    EXPECT_TRUE(IsReusableEmptyWindow(w));
    // Live does not mean connected: this window has no server, and the keep-alive check would
    // answer no for it.
    EXPECT_TRUE(IsLiveWindow(w));
    const UInt32 serial = w->serial;
    for (TransferWindow* none : {static_cast<TransferWindow*>(nullptr), w}) {
        // The null pointer comes first, so the record loses its serial only in the second round.
        if (none)
            none->serial = 0; // as while it is being closed
        EXPECT_FALSE(TransferWindowHasSheet(none));
        EXPECT_FALSE(IsIdleConnectedWindow(none));
        EXPECT_FALSE(IsLiveWindow(none));
        EXPECT_FALSE(IsOnSameServer(none, spec));
        EXPECT_FALSE(IsAtSameFolder(none, spec));
        EXPECT_FALSE(IsReusableEmptyWindow(none));
    }
    // Makes the record an ordinary open one again before another window is made.
    w->serial = serial;

    // The keep-alive check runs only without a sheet.
    TransferWindow* withSheet = MakeWindow(Empty(Sheet::ConnectSheet));
    // The keep-alive answer for this window would be no anyway, so the false results below prove
    // little alone; the unchanged count shows that the check was not asked.
    const int checks = mKeepAliveChecks;
    EXPECT_TRUE(TransferWindowHasSheet(withSheet));
    EXPECT_FALSE(IsLiveWindow(withSheet));
    EXPECT_FALSE(IsIdleConnectedWindow(withSheet));
    EXPECT_EQ(mKeepAliveChecks, checks);
}

TEST_F(TransferWindowChoiceTest, CloningCopiesTheConnectionAndSettings) {
    TransferWindow* source = MakeWindow(Idle("/pub/x"));
    // The port, security method, encryption, mode and format are set to values that a new window
    // does not have here, so finding them in the clone shows that they were copied.
    source->connection.port = 2121;
    source->connection.auth_code = SInt32(LegacyAuthMethod::TLS);
    source->connection.encrypt = 1;
    SetDownloadMode(source, TransferMode::WithCode(2));
    SetUploadFormat(source, MakeFourCharCode("fBIN"));

    TransferWindow* clone = nullptr;
    ASSERT_EQ(CloneTransferWindow(source, &clone), noErr);
    ASSERT_TRUE(clone);
    EXPECT_NE(clone, source);
    EXPECT_STREQ(clone->connection.hostname, "ftp.example.org");
    EXPECT_EQ(clone->connection.port, 2121);
    EXPECT_STREQ(clone->connection.user, "u");
    EXPECT_STREQ(clone->connection.password, "secret");
    EXPECT_EQ(clone->connection.auth_code, SInt32(LegacyAuthMethod::TLS));
    EXPECT_EQ(clone->connection.encrypt, 1);
    EXPECT_EQ(GetDownloadMode(clone).GetCode(), 2u);
    EXPECT_EQ(GetUploadFormat(clone), MakeFourCharCode("fBIN"));
    // The clone is not in the source's folder yet; the path is stored as the place to go to once
    // it is connected.
    EXPECT_STREQ(clone->location.goto_path, "/pub/x");
    EXPECT_EQ(Controller(clone).Log().title, "ftp.example.org");
    // Set up as a connected one: the engine connects it from CONNECTING.
    EXPECT_EQ(mProtocolObjectsFor, std::vector<UInt32>{clone->serial});
    EXPECT_TRUE(clone->connection.gftp);
    EXPECT_EQ(clone->quarn_state, CONNECTING);
    // Shown once when the window is made and once more by the cloning.
    EXPECT_EQ(Controller(clone).Log().shown, 2);

    // Without a protocol object hook the clone is left CONNECTING, for the engine to connect.
    SetTransferWindowSessionHooks({});
    TransferWindow* plain = nullptr;
    ASSERT_EQ(CloneTransferWindow(source, &plain), noErr);
    EXPECT_FALSE(plain->connection.gftp);
    EXPECT_EQ(plain->quarn_state, CONNECTING);
}

TEST_F(TransferWindowChoiceTest, ACloneThatCannotBeMadeLeavesNoWindow) {
    TransferWindow* notConnected = MakeWindow(Empty());
    const std::vector<UInt32> serials = Serials();
    // A source that is not connected is refused before a record is taken, as the unchanged serials
    // show.
    EXPECT_EQ(CloneTransferWindow(notConnected, nullptr), paramErr);
    EXPECT_EQ(Serials(), serials);

    TransferWindow* source = MakeWindow(Idle("/pub/x"));
    // Makes the failure come late, when the new window already exists, so the clone has to be
    // closed again.
    mProtocolObjectStatus = memFullErr;
    TransferWindow* clone = nullptr;
    EXPECT_EQ(CloneTransferWindow(source, &clone), memFullErr);
    EXPECT_EQ(clone, nullptr);
    ASSERT_EQ(mProtocolObjectsFor.size(), 1u);
    // The caller gets no window back, so the hook's note is the only way to learn which record the
    // clone had.
    const UInt32 cloneSerial = mProtocolObjectsFor[0];
    EXPECT_EQ(TransferWindowFromSerial(cloneSerial), nullptr);
    EXPECT_TRUE(Logs()[cloneSerial].destroyed);
    TransferWindow* table = GetTransferWindowTable();
    int inUse = 0;
    for (int i = 0; i < kTransferWindowCount; ++i)
        inUse += table[i].in_use;
    // The two left in use are the unconnected window and the source.
    EXPECT_EQ(inUse, 2);
}

TEST_F(TransferWindowChoiceTest, AWindowThatFailsWhileMadeIsClosedAgain) {
    mFailStateSetter = true;
    TransferWindow* table = GetTransferWindowTable();
    TransferWindow* out = nullptr;
    // The exception thrown by the state setter does not leave NewTransferWindow; it becomes
    // paramErr, and the caller's pointer is not set.
    EXPECT_EQ(NewTransferWindow("fails", &out), paramErr);
    EXPECT_EQ(out, nullptr);
    // The first record is the one that was tried, as it was the first free one. Its window, list
    // and status display have to be gone again.
    EXPECT_FALSE(TransferWindowHasWindow(table));
    EXPECT_EQ(table->in_use, 0);
    EXPECT_EQ(table->location.file_list, nullptr);
    EXPECT_EQ(table->progress.status_ui, nullptr);

    // Without a window layer no window can be made.
    mFailStateSetter = false;
    // Without a factory there is no controller to give the record, which fails in the same way and
    // leaves nothing allocated.
    SetTransferWindowControllerFactory({});
    EXPECT_EQ(NewTransferWindow("no windows", &out), paramErr);
    EXPECT_FALSE(TransferWindowHasWindow(table));
    EXPECT_EQ(table->location.file_list, nullptr);
}

TEST_F(TransferWindowChoiceTest, ClosingAWindowClosesAPartnerStillConnecting) {
    struct Case {
        short partnerState;
        bool partnerCloses;
    };
    // A partner closes along with the window up to CONNECTING_CONTINUED; from GETTING_INFO on it
    // stays open by itself.
    const Case cases[] = {
        {NOT_CONNECTED, true}, {CONNECTING, true}, {CONNECTING_CONTINUED, true},
        {GETTING_INFO, false}, {IDLE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.partnerState);
        TransferWindow* w = MakeWindow(Idle());
        WindowSetup partnerSetup = Idle();
        partnerSetup.state = c.partnerState;
        TransferWindow* partner = MakeWindow(partnerSetup);
        // The two records point at each other, so closing the partner from within the close must
        // not come back to the first window.
        w->partner.xfer_partner = partner;
        partner->partner.xfer_partner = w;
        // An alert is open on the closing window, so the close has to end its sheet, and exactly
        // once.
        Controller(w).sheet = Sheet::ErrorAlert;
        const UInt32 serial = w->serial;
        const UInt32 partnerSerial = partner->serial;

        CloseTransferWindowNow(w);
        EXPECT_EQ(Logs()[serial].sheetsEnded, 1);
        EXPECT_TRUE(Logs()[serial].destroyed);
        EXPECT_EQ(TransferWindowFromSerial(serial), nullptr);
        EXPECT_EQ(TransferWindowFromSerial(partnerSerial) == nullptr, c.partnerCloses);
        EXPECT_EQ(Logs()[partnerSerial].destroyed, c.partnerCloses);
        // Frees a partner that stayed open. For one that has closed already this does nothing.
        CloseTransferWindowRecord(partner);
    }
    // A record not in use is left alone.
    TransferWindow* free = GetTransferWindowTable() + 3;
    const UInt32 serial = free->serial;
    CloseTransferWindowNow(free);
    EXPECT_EQ(free->serial, serial);
}

TEST_F(TransferWindowChoiceTest, AClosedRecordIsFreeWithAFreshSerial) {
    TransferWindow* w = MakeWindow(Idle());
    const UInt32 serial = w->serial;
    // Gives the record one of each thing that a close has to release: an engine, a suspended
    // event, a handle and a sleep lock.
    w->connection.gftp = new TestEngine;
    int suspension = 0;
    // Any address stands for the event: the record only hands it on.
    w->command.request.event = reinterpret_cast<SuspendedAppleEvent*>(&suspension);
    w->command.request.files = NewHandle(16);
    w->power.deny_sleep = true;

    CloseTransferWindowRecord(w);
    ASSERT_EQ(mDisconnects.size(), 1u);
    EXPECT_EQ(mDisconnects[0].serial, 0u); // no look-up finds the record any more
    EXPECT_TRUE(mDisconnects[0].now);
    EXPECT_TRUE(mDisconnects[0].final);
    // A suspended event is always answered, here with userCanceledErr, so that its sender does not
    // go on waiting.
    ASSERT_EQ(mResumed.size(), 1u);
    EXPECT_EQ(mResumed[0].suspension, &suspension);
    EXPECT_EQ(mResumed[0].result, userCanceledErr);
    EXPECT_TRUE(Logs()[serial].destroyed);
    EXPECT_EQ(w->mAnnex, nullptr);
    EXPECT_EQ(w->connection.gftp, nullptr);
    EXPECT_EQ(w->location.file_list, nullptr);
    EXPECT_EQ(w->command.request.names, nullptr);
    EXPECT_EQ(w->progress.status_ui, nullptr);
    EXPECT_EQ(w->command.request.event, nullptr);
    EXPECT_EQ(w->command.request.files, nullptr);
    EXPECT_FALSE(w->power.deny_sleep);
    EXPECT_EQ(w->in_use, 0);
    // Serials grow and are not handed out again at once, which keeps an old serial from finding a
    // later window.
    EXPECT_GT(w->serial, serial);
    EXPECT_EQ(TransferWindowFromSerial(serial), nullptr);
    EXPECT_FALSE(TransferWindowHasWindow(w));

    // A second close does nothing.
    const UInt32 freeSerial = w->serial;
    // The record has no window left, so the second close neither disconnects again nor changes the
    // serial.
    CloseTransferWindowRecord(w);
    EXPECT_EQ(w->serial, freeSerial);
    EXPECT_EQ(mDisconnects.size(), 1u);

    // The record is taken again, under yet another serial.
    TransferWindow* again = NewWindow();
    EXPECT_EQ(again, w);
    EXPECT_NE(again->serial, freeSerial);
    EXPECT_NE(again->serial, serial);
}

TEST(FormatCodeToCommand, CodesShareCommandsAndOthersAreRawData) {
    struct Case {
        int code;
        // Four characters and the closing NUL.
        char command[5];
        bool noted;
    };
    // Several codes share a command: 1 and 2 give fTXT, and 3, 7, 8 and 10 give fMBN. Valid codes
    // run from 1 to 14; 0, 15 and -1 lie just outside or below and fall back to fBIN with a note
    // in the transcript.
    const Case cases[] = {
        {1, "fTXT", false},  {2, "fTXT", false},  {3, "fMBN", false},  {4, "fBIN", false},
        {5, "fHQX", false},  {6, "fAPS", false},  {7, "fMBN", false},  {8, "fMBN", false},
        {9, "fAUT", false},  {10, "fMBN", false}, {11, "fSTX", false}, {12, "fGZP", false},
        {13, "fZIP", false}, {14, "fTRG", false}, {0, "fBIN", true},   {15, "fBIN", true},
        {-1, "fBIN", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The transcript is shared and keeps growing, so only the text added after this point
        // belongs to the case.
        const std::string before = GetTranscriptWindow().Text();
        EXPECT_EQ(FormatCodeToCommand(c.code), MakeFourCharCode(c.command));
        // The transcript keeps its line ends as CR.
        const std::string noted = GetTranscriptWindow().Text().substr(before.size());
        // A valid code must add nothing at all, so the expected text for it is empty.
        EXPECT_EQ(noted,
                  c.noted ? "FormatCodeToCommand(): not IsValidFormatCode(" + std::to_string(c.code) + ")\r"
                          : std::string());
    }
}

} // namespace
