#include "Application/TransferWindows/TransferWindow.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <boost/weak_ptr.hpp>
#include <gtest/gtest.h>

#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Application/TransferWindows/RemotePaths.h"
#include "Application/TransferWindows/TransferWindowControllerBase.h"
#include "Application/TransferWindows/TransferWindowPolling.h"
#include "Platform/RunLoop.h"
#include "Utilities/Alerts.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/Transcript.h"
#include "Utilities/TransferWindowError.h"
#include "tests/Protocols/TestProtocolObject.h"
#include "tests/support/TestTicks.h"

using namespace std::chrono_literals;
using Platform::RunLoop;

namespace {

class TestController : public TransferWindowControllerBase {
public:
    bool HasWindow() const override { return hasWindow; }
    Utilities::AlertWindowRef AlertWindow() const override { return alertWindow; }
    void SetDocumentEdited(bool edited) override { editedMarks.push_back(edited); }

    bool hasWindow = true;
    Utilities::AlertWindowRef alertWindow = nullptr;
    std::vector<bool> editedMarks;
};

// The poll routine's stand-in: keeps do_poll's frame (TransferWindowPollScope) and records the
// polls; what each poll does is the test's.
struct Polls {
    static Polls& Of() {
        static Polls polls;
        return polls;
    }
    std::function<void(TransferWindow*)> step; // the poll's work; none: wait for a wake
    std::vector<UInt32> entered;               // the serials polled, in order
    int refused = 0;
    int depth = 0;
    int deepest = 0;
};

void StandInPoll(TransferWindow* w) {
    TransferWindowPollScope scope(w);
    Polls& polls = Polls::Of();
    if (!scope.Entered()) {
        ++polls.refused;
        return;
    }
    polls.entered.push_back(w->serial);
    polls.deepest = std::max(polls.deepest, ++polls.depth);
    if (polls.step)
        polls.step(w);
    else
        StopPollingTransferWindowWithSerial(w->serial); // waits, as a protocol operation does
    --polls.depth;
}

// Runs the loop until everything posted so far has run (a wake message is delivered one pass
// after it is sent, and a poll of it may send more).
void RunPending(int passes = 4) {
    for (int pass = 0; pass < passes; ++pass) {
        bool ran = false;
        RunLoop::Current().Post([&] { ran = true; });
        ASSERT_TRUE(RunLoop::Current().RunUntil([&] { return ran; }, 5s));
    }
}

class TransferWindowTest : public testing::Test {
protected:
    void SetUp() override {
        if (!GetTransferWindowTable())
            AllocateTransferWindows();
        Polls::Of() = Polls();
        SetTransferWindowPollRoutine(StandInPoll);
    }
    void TearDown() override {
        // Close takes each record out of mOpened: walk a copy.
        const std::set<TransferWindow*> opened = mOpened;
        for (TransferWindow* w : opened)
            Close(w);
        SetTransferWindowPollRoutine(nullptr);
    }

    // Takes the record at index for a window, as the window-creation code does.
    TransferWindow* Open(int index) {
        TransferWindow* w = GetTransferWindowTable() + index;
        ResetTransferWindow(w);
        auto controller = std::make_unique<TestController>();
        controller->SetTw(w);
        controller->SetTwSerial(w->serial);
        w->mAnnex = new TransferWindowAnnex(std::move(controller));
        w->in_use = 1;
        mOpened.insert(w);
        return w;
    }
    // Closes its window: what the record owns goes, then the record is reset.
    void Close(TransferWindow* w) {
        delete w->mAnnex;
        delete w->connection.gftp;
        w->mAnnex = nullptr;
        w->connection.gftp = nullptr;
        ResetTransferWindow(w);
        mOpened.erase(w);
    }
    static TestController& Controller(TransferWindow* w) {
        return static_cast<TestController&>(*w->mAnnex->controller);
    }
    static size_t PollsOf(const TransferWindow* w) {
        size_t count = 0;
        for (UInt32 serial : Polls::Of().entered)
            count += serial == w->serial;
        return count;
    }

    std::set<TransferWindow*> mOpened;
};

TEST_F(TransferWindowTest, TheTableAfterStartUpHoldsSerialsOneTo256) {
    // The table is made once a process; ctest runs each test in a process of its own. A record
    // that an earlier test of this process opened and closed has a new serial.
    TransferWindow* table = GetTransferWindowTable();
    for (int i = 0; i < kTransferWindowCount; ++i)
        if (table[i].serial != UInt32(i + 1))
            GTEST_SKIP() << "records were made earlier in this process";
    for (int i = 0; i < kTransferWindowCount; ++i) {
        EXPECT_EQ(table[i].serial, UInt32(i + 1));
        EXPECT_EQ(TransferWindowFromSerial(UInt32(i + 1)), &table[i]);
        EXPECT_FALSE(TransferWindowHasWindow(&table[i]));
        EXPECT_EQ(table[i].in_use, 0);
    }
    EXPECT_EQ(TransferWindowFromSerial(0), nullptr);
    EXPECT_EQ(TransferWindowFromSerial(257), nullptr);
    // A second allocation is refused and changes nothing.
    AllocateTransferWindows();
    EXPECT_EQ(GetTransferWindowTable(), table);
}

// The pages of the table that are mapped (mincore; a page of zeros that was read since counts
// too, but the test reads no free record).
size_t ResidentPagesOfTable() {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((sizeof(TransferWindow) * kTransferWindowCount + page - 1) / page);
    int constructed = 0; // the table as it stands, no record built for the count
    EXPECT_EQ(mincore(ConstructedTransferWindows(&constructed), sizeof(TransferWindow) * kTransferWindowCount,
                      resident.data()),
              0);
    size_t count = 0;
    for (unsigned char r : resident)
        count += r & 1;
    return count;
}

TEST_F(TransferWindowTest, TheFreeRecordsTakeOnlyThePagesThatHoldSomething) {
    if (TransferWindowFromSerial(1) != GetTransferWindowTable())
        GTEST_SKIP() << "records were made earlier in this process";
    const size_t pages = (sizeof(TransferWindow) * kTransferWindowCount) / size_t(sysconf(_SC_PAGESIZE));
    // A record is some 26 KiB, nearly all zero text fields and local references; what starts
    // non-zero sits at its two ends, so a free record keeps one or two of its seven pages.
    EXPECT_LT(ResidentPagesOfTable(), pages / 2);
    // A record in use is written all over; closed again it is a fresh record.
    TransferWindow* w = Open(7);
    std::memset(w->location.work_dir, 'a', sizeof w->location.work_dir - 1);
    std::memset(w->retry.retry_reply, 'b', sizeof w->retry.retry_reply - 1);
    Close(w);
    EXPECT_EQ(w->location.work_dir[0], 0);
    EXPECT_EQ(w->retry.retry_reply[0], 0);
    EXPECT_LT(ResidentPagesOfTable(), pages / 2);
}

TEST_F(TransferWindowTest, ARecordIsBuiltWhenFirstNeededAsIfAllWereBuiltAtStartUp) {
    int count = -1;
    TransferWindow* table = ConstructedTransferWindows(&count);
    ASSERT_TRUE(table);
    if (count != 0)
        GTEST_SKIP() << "records were made earlier in this process";
    // Allocated, the table holds no page; the record a window needs is built then, with the
    // serial it would have had, and only its pages are taken.
    EXPECT_EQ(ResidentPagesOfTable(), 0u);
    TransferWindow* first = ConstructNextTransferWindow();
    ASSERT_EQ(first, table);
    EXPECT_EQ(first->serial, 1u);
    EXPECT_FALSE(TransferWindowHasWindow(first));
    const size_t recordPages = sizeof(TransferWindow) / size_t(sysconf(_SC_PAGESIZE)) + 2;
    EXPECT_LE(ResidentPagesOfTable(), recordPages);
    // Taken for a window, its reset goes on from the last record's serial.
    ResetTransferWindow(first);
    TransferWindow* w = first;
    EXPECT_EQ(w->serial, UInt32(kTransferWindowCount + 1));
    EXPECT_EQ(TransferWindowFromSerial(w->serial), w);
    EXPECT_TRUE(IsValidTransferWindow(w));
    ConstructedTransferWindows(&count);
    EXPECT_EQ(count, 1);
    // A serial of a record not yet built finds it, built.
    EXPECT_EQ(TransferWindowFromSerial(3), table + 2);
    ConstructedTransferWindows(&count);
    EXPECT_EQ(count, 3);
    // The whole table: every other record as it was at start-up.
    EXPECT_EQ(GetTransferWindowTable(), table);
    ConstructedTransferWindows(&count);
    EXPECT_EQ(count, kTransferWindowCount);
    for (int i = 1; i < kTransferWindowCount; ++i) {
        EXPECT_EQ(table[i].serial, UInt32(i + 1));
        EXPECT_FALSE(TransferWindowHasWindow(&table[i]));
    }
    EXPECT_EQ(ConstructNextTransferWindow(), nullptr);
}

TEST_F(TransferWindowTest, AResetRecordHasAFreshSerialAndItsOldOneFindsNothing) {
    TransferWindow* table = GetTransferWindowTable();
    std::set<UInt32> seen;
    for (int i = 0; i < kTransferWindowCount; ++i)
        seen.insert(table[i].serial);

    TransferWindow* w = table + 3;
    const UInt32 free = w->serial;
    Open(3);
    const UInt32 inUse = w->serial;
    EXPECT_NE(inUse, free);
    EXPECT_EQ(seen.count(inUse), 0u);
    EXPECT_EQ(TransferWindowFromSerial(free), nullptr);
    EXPECT_EQ(TransferWindowFromSerial(inUse), w);
    EXPECT_TRUE(TransferWindowHasWindow(w));

    Close(w);
    EXPECT_GT(w->serial, inUse);
    EXPECT_EQ(TransferWindowFromSerial(inUse), nullptr);
    EXPECT_FALSE(TransferWindowHasWindow(w));
    EXPECT_EQ(w->mAnnex, nullptr);

    // Only the table's records with a serial are valid.
    EXPECT_TRUE(IsValidTransferWindow(w));
    TransferWindow outside;
    EXPECT_FALSE(IsValidTransferWindow(&outside));
    EXPECT_FALSE(IsValidTransferWindow(nullptr));
    w->serial = 0;
    EXPECT_FALSE(IsValidTransferWindow(w));
    ResetTransferWindow(w);
}

TEST_F(TransferWindowTest, AFreshRecordHoldsItsDefaults) {
    TransferWindow* w = Open(5);
    EXPECT_EQ(w->connection.port, 21);
    EXPECT_EQ(w->quarn_state, 0);
    EXPECT_EQ(w->upload_format, MakeFourCharCode("fAUT"));
    EXPECT_EQ(w->download_mode.GetCode(), 1u);
    EXPECT_EQ(w->connection.validate_certs, 1);
    EXPECT_EQ(w->failure_action.Text(), DefaultUserAction().Text());
    EXPECT_EQ(w->last_error, kNoError);
    EXPECT_FALSE(w->location.selection.valid);
    EXPECT_EQ(w->power.power_notify_port, nullptr);
    EXPECT_FALSE(w->power.deny_sleep);
    ASSERT_TRUE(w->wake_port);
}

TEST_F(TransferWindowTest, BusyStates) {
    TransferWindow* w = Open(6);
    for (SInt16 state : {0, 1, 2, 3, 4, 5, 6, 7, 8, 103, 104, 105, 106, 108, 137, 148, 300, 301, 304, 305}) {
        w->quarn_state = QuarnState(state);
        EXPECT_FALSE(TransferWindowIsBusy(w)) << state;
    }
    for (SInt16 state : {-1, 9, 107, 109, 112, 114, 302, 303, 400, 404}) {
        w->quarn_state = QuarnState(state);
        EXPECT_TRUE(TransferWindowIsBusy(w)) << state;
    }
    // Queued work makes any state busy.
    w->quarn_state = QuarnState(106);
    w->mAnnex->command_queue.push_back(QueuedCommand());
    EXPECT_TRUE(TransferWindowIsBusy(w));
    w->mAnnex->command_queue.clear();
    w->mAnnex->current_queued_command = QueuedCommand();
    EXPECT_TRUE(TransferWindowIsBusy(w));
}

TEST_F(TransferWindowTest, ServerFactsComeFromTheProtocolObjectAndStayCachedWithoutIt) {
    TransferWindow* w = Open(7);
    auto* object = new TestEngine;
    object->server_type = ServerType::VMS;
    object->macb_enabled = true;
    object->data_protected = true;
    object->child_pid = 4242;
    w->connection.gftp = object;
    w->location.home_dir[0] = 0;
    std::strcpy(w->location.work_dir, "DISK:[A.B]");

    CacheServerFacts(w);
    EXPECT_EQ(TransferWindowForSSHProcess(4242), w);
    EXPECT_EQ(TransferWindowForSSHProcess(4243), nullptr);
    EXPECT_EQ(TransferWindowForSSHProcess(0), nullptr);
    EXPECT_EQ(TransferWindowForSSHProcess(-1), nullptr);

    // The disconnect lets the object go: the window answers from its cache.
    delete w->connection.gftp;
    w->connection.gftp = nullptr;
    EXPECT_EQ(GetServerType(w), ServerType::VMS);
    EXPECT_TRUE(DataConnectionIsProtected(w));
    EXPECT_TRUE(ServerSupportsMacBinary(w));
    EXPECT_FALSE(ServerTakesSlashPaths(w));
    EXPECT_FALSE(ServerTakesFullPaths(w));
    // The path rules read the cached type: VMS folders compare exactly, unlike unclassified ones.
    EXPECT_FALSE(RemotePathsEqual(w, "/x/", "/x"));
}

TEST_F(TransferWindowTest, AWakeForAStaleSerialDoesNothing) {
    TransferWindow* w = Open(8);
    auto* object = new TestEngine;
    w->connection.gftp = object;
    SetTransferWindowCallbacks(object, w->serial);
    const UInt32 serial = w->serial;

    object->notify_ready();
    RunPending();
    EXPECT_EQ(Polls::Of().entered, std::vector<UInt32>{serial});

    // A wake already on its way, a pending timer of the old controller and the protocol
    // object's callbacks all outlive the window.
    WakeTransferWindow(w);
    TestTicks ticks(1000);
    WakeTransferWindowAt(w, ticks.Now());
    TransferWindowAnnex* annex = w->mAnnex;
    w->mAnnex = nullptr;
    w->connection.gftp = nullptr;
    ResetTransferWindow(w);
    mOpened.erase(w);
    object->notify_ready();
    object->notify_at(ticks.Now());
    WakeTransferWindowWithSerial(serial);
    WakeTransferWindowAtWithSerial(serial, ticks.Now() - 1);
    RunPending();
    EXPECT_EQ(Polls::Of().entered, std::vector<UInt32>{serial});
    EXPECT_FALSE(annex->controller->PendingWakeUp());
    delete annex;
    delete object;

    // A record without a window is never polled, even when woken.
    WakeTransferWindow(w);
    RunPending();
    EXPECT_EQ(Polls::Of().entered.size(), 1u);
}

TEST_F(TransferWindowTest, WakesDuringAPollAreServedAfterItNeverInsideIt) {
    struct Case {
        const char* name;
        bool nestedLoop; // the poll runs a nested loop (a modal alert) in which the wakes arrive
        size_t polls;    // polls in all
    };
    const Case cases[] = {
        {"each wake sent during the poll polls once after it", false, 4},
        {"wakes served inside a nested loop give one more poll", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Polls::Of() = Polls();
        TransferWindow* w = Open(9);
        Polls::Of().step = [&](TransferWindow* polled) {
            StopPollingTransferWindowWithSerial(polled->serial);
            if (Polls::Of().entered.size() > 1)
                return;
            for (int wake = 0; wake < 3; ++wake)
                WakeTransferWindow(polled);
            if (c.nestedLoop) {
                RunPending();
                EXPECT_TRUE(polled->poll_pending);
                EXPECT_EQ(Polls::Of().entered.size(), 1u);
            }
        };
        WakeTransferWindow(w);
        RunPending(8);
        EXPECT_EQ(PollsOf(w), c.polls);
        EXPECT_EQ(Polls::Of().deepest, 1);
        EXPECT_FALSE(w->poll_pending);
        EXPECT_FALSE(w->polling);
        EXPECT_FALSE(Controller(w).PendingWakeUp());
        Close(w);
    }
}

TEST_F(TransferWindowTest, APollNeverNestsInsideAnotherWindowsPoll) {
    TransferWindow* a = Open(10);
    TransferWindow* b = Open(11);
    std::vector<std::string> order;
    Polls::Of().step = [&](TransferWindow* polled) {
        StopPollingTransferWindowWithSerial(polled->serial);
        if (polled == a) {
            order.push_back("a begins");
            WakeTransferWindow(b);
            // b's wake arrives while a is polled: refused, and scheduled again.
            ASSERT_TRUE(RunLoop::Current().RunUntil([&] { return Polls::Of().refused > 0; }, 5s));
            EXPECT_EQ(b->poll_again, 1);
            order.push_back("a ends");
        } else {
            order.push_back("b");
        }
    };
    WakeTransferWindow(a);
    ASSERT_TRUE(RunLoop::Current().RunUntil([&] { return PollsOf(b) == 1; }, 5s));
    EXPECT_EQ(order, (std::vector<std::string>{"a begins", "a ends", "b"}));
    EXPECT_EQ(Polls::Of().deepest, 1);
    EXPECT_EQ(GetCurrentTransferWindow(), nullptr);
}

TEST_F(TransferWindowTest, ThePollFrameInstallsTheWindowsErrorHandlerAndAction) {
    TransferWindow* w = Open(12);
    w->command_action = UserAction("Listing the folder");
    bool handled = false;
    w->error_handler = ErrorHandler([&] { handled = true; });
    Polls::Of().step = [&](TransferWindow* polled) {
        StopPollingTransferWindowWithSerial(polled->serial);
        EXPECT_EQ(GetCurrentTransferWindow(), polled);
        EXPECT_EQ(GetCurrentUserAction().Text(), "Listing the folder");
        try {
            throw std::runtime_error("lost");
        } catch (...) {
            HandleCurrentException();
        }
    };
    WakeTransferWindow(w);
    RunPending();
    EXPECT_EQ(PollsOf(w), 1u);
    EXPECT_TRUE(handled);
    EXPECT_NE(GetCurrentUserAction().Text(), "Listing the folder");
}

TEST_F(TransferWindowTest, TheEarliestRequestedWakeUpTickWins) {
    TestTicks ticks(0xFFFFFFF0u); // the requests lie past a wrap of the count
    TransferWindow* w = Open(13);
    TestController& controller = Controller(w);
    const auto start = RunLoop::Clock::now();

    WakeTransferWindowAt(w, ticks.Now() + 600);
    WakeTransferWindowAt(w, ticks.Now() + 60); // one second
    WakeTransferWindowAt(w, ticks.Now() + 300);
    ASSERT_TRUE(controller.PendingWakeUp());
    const auto pending = *controller.PendingWakeUp() - start;
    EXPECT_GE(pending, 1s);
    EXPECT_LT(pending, 2s);
    EXPECT_TRUE(Polls::Of().entered.empty());

    // The current tick is earlier still: it replaces the pending one and fires on the next pass.
    WakeTransferWindowAt(w, ticks.Now());
    EXPECT_LT(*controller.PendingWakeUp() - start, 1s);
    ASSERT_TRUE(RunLoop::Current().RunUntil([&] { return PollsOf(w) == 1; }, 5s));
    EXPECT_FALSE(controller.PendingWakeUp());

    // A tick already past goes through the port at once, with no timer; so does one read just
    // before the count wrapped, which a plain comparison would take for 828 days ahead.
    for (UInt32 past : {0x0Fu, 0xFFFFFFF8u}) {
        ticks.Set(0x10);
        const size_t polls = PollsOf(w);
        WakeTransferWindowAt(w, past);
        EXPECT_FALSE(controller.PendingWakeUp());
        ASSERT_TRUE(RunLoop::Current().RunUntil([&] { return PollsOf(w) == polls + 1; }, 5s));
    }
}

TEST_F(TransferWindowTest, QueuedCommandsRunInOrderAndClearingDropsThem) {
    TransferWindow* w = Open(14);
    std::vector<std::string> ran;
    std::vector<SInt32> serials;
    auto runner = [&](const std::string& name) {
        return [&, name](TransferWindow* on, SInt32 operation) {
            EXPECT_EQ(on, w);
            ran.push_back(name);
            serials.push_back(operation);
        };
    };
    EnqueueCommand(w, runner("first"));
    EnqueueCommand(w, runner("second"));
    EnqueueCommand(w, runner("third"));
    EXPECT_TRUE(TransferWindowIsBusy(w));

    RunQueuedCommand(w);
    EXPECT_EQ(ran, std::vector<std::string>{"first"});
    ASSERT_EQ(serials.size(), 1u);
    EXPECT_TRUE(TransferStatusUI::IsValidTransferSerial(serials[0]));
    EXPECT_EQ(Controller(w).editedMarks, std::vector<bool>{true});

    ClearCommandQueue(w);
    RunQueuedCommand(w); // ends the first; nothing left to run
    EXPECT_EQ(ran, std::vector<std::string>{"first"});
    EXPECT_EQ(Controller(w).editedMarks, (std::vector<bool>{true, false}));
    EXPECT_FALSE(TransferWindowIsBusy(w));
}

TEST_F(TransferWindowTest, ADeferredReleaseKeepsTheObjectUntilALaterPass) {
    auto object = boost::shared_ptr<std::string>(new std::string("item"));
    boost::weak_ptr<std::string> watch = object;
    PostDeferredRelease(object);
    object.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(RunLoop::Current().RunUntil([&] { return watch.expired(); }, 5s));
}

TEST_F(TransferWindowTest, TheDebugDumpListsAndWakesTheWindows) {
    TransferWindow* a = Open(20);
    TransferWindow* b = Open(22);
    a->quarn_state = GET_RETRIEVING;
    a->last_state = GET_CHGING_DIR;
    b->quarn_state = QuarnState(999);
    Controller(b).hasWindow = false; // closing: not listed, not woken
    const std::string before = GetTranscriptWindow().Text();
    DumpTransferWindows();
    const std::string written = GetTranscriptWindow().Text().substr(before.size());
    std::ostringstream expected;
    expected << "twinds[20] = " << static_cast<void*>(a)
             << ", tw->polling = 0, tw->quarn_state = GET_RETRIEVING, tw->last_state = GET_CHGING_DIR\r";
    EXPECT_EQ(written, expected.str());
    RunPending();
    EXPECT_EQ(Polls::Of().entered, std::vector<UInt32>{a->serial});
    EXPECT_STREQ(quarn_state_name(999), "UNKNOWN_STATE_999");
    EXPECT_STREQ(quarn_state_name(-1), "NOT_CONNECTED_RECYCLING");
}

TEST_F(TransferWindowTest, TheCurrentWindowSlotAndSharedAppleEvents) {
    EXPECT_EQ(GetCurrentTransferWindow(), nullptr); // logged
    TransferWindow* a = Open(15);
    TransferWindow* b = Open(16);
    SetCurrentTransferWindow(a);
    EXPECT_EQ(GetCurrentTransferWindow(), a);
    SetCurrentTransferWindow(b); // logged, and set anyway
    EXPECT_EQ(GetCurrentTransferWindow(), b);
    SetCurrentTransferWindow(nullptr);

    int stand_in = 0; // any address stands for the event: the records only compare it
    SuspendedAppleEvent* const event = reinterpret_cast<SuspendedAppleEvent*>(&stand_in);
    EXPECT_FALSE(AppleEventSuspensionIsShared(a)); // none suspended
    a->command.request.event = b->command.request.event = event;
    EXPECT_TRUE(AppleEventSuspensionIsShared(a));
    ForgetSharedAppleEventSuspension(a);
    EXPECT_EQ(a->command.request.event, event);
    EXPECT_EQ(b->command.request.event, nullptr);
    EXPECT_FALSE(AppleEventSuspensionIsShared(a));
}

class TransferWindowAlertTest : public TransferWindowTest {
protected:
    void SetUp() override {
        TransferWindowTest::SetUp();
        mPresenter = std::make_shared<Utilities::HeadlessAlertPresenter>();
        Utilities::SetAlertPresenter(mPresenter);
    }
    void TearDown() override {
        Utilities::SetAlertPresenter(nullptr);
        TransferWindowTest::TearDown();
    }

    std::shared_ptr<Utilities::HeadlessAlertPresenter> mPresenter;
};

TEST_F(TransferWindowAlertTest, AWakeDuringTheReportAlertGivesExactlyOnePollAfterIt) {
    struct Case {
        const char* name;
        bool fromAPoll; // the alert is shown by a poll of the record, as the engine does
        size_t polls;   // polls in all
    };
    const Case cases[] = {
        {"outside a poll", false, 1},
        {"inside a poll", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Polls::Of() = Polls();
        mPresenter = std::make_shared<Utilities::HeadlessAlertPresenter>();
        Utilities::SetAlertPresenter(mPresenter);
        TransferWindow* w = Open(40);
        // The alert's own loop: the wakes arrive in it and only note that a poll is wanted.
        mPresenter->SetWhileModal([&] {
            EXPECT_TRUE(w->polling);
            const size_t before = PollsOf(w);
            for (int wake = 0; wake < 3; ++wake)
                WakeTransferWindow(w);
            RunPending();
            EXPECT_EQ(PollsOf(w), before);
            EXPECT_TRUE(w->poll_pending);
        });
        if (c.fromAPoll) {
            Polls::Of().step = [&](TransferWindow* polled) {
                StopPollingTransferWindowWithSerial(polled->serial);
                if (PollsOf(polled) == 1)
                    RunCommandWithPolling(polled, -36, "The disk failed.");
                EXPECT_TRUE(polled->polling); // held again by the poll
            };
            WakeTransferWindow(w);
        } else {
            RunCommandWithPolling(w, -36, "The disk failed.");
            EXPECT_FALSE(w->polling);
        }
        RunPending(8);
        EXPECT_EQ(PollsOf(w), c.polls);
        EXPECT_EQ(Polls::Of().deepest, 1);
        EXPECT_FALSE(w->polling);
        EXPECT_FALSE(w->poll_pending);
        ASSERT_EQ(mPresenter->Alerts().size(), 1u);
        EXPECT_EQ(mPresenter->Alerts()[0].content.message, "The disk failed.");
        Close(w);
    }
}

TEST_F(TransferWindowAlertTest, WithoutARecordOnlyTheAlertIsShown) {
    TransferWindow* w = Open(41);
    RunCommandWithPolling(nullptr, -43, "Gone.");
    RunPending();
    EXPECT_EQ(PollsOf(w), 0u);
    ASSERT_EQ(mPresenter->Alerts().size(), 1u);
    EXPECT_EQ(mPresenter->Alerts()[0].content.message, "Gone.");
}

TEST_F(TransferWindowAlertTest, TheWindowsReporterShowsAnythingButACommandFailureOnTheWindow) {
    TransferWindow* w = Open(42);
    const auto window = reinterpret_cast<Utilities::AlertWindowRef>(w);
    Controller(w).alertWindow = window;
    auto report = [&](const std::function<void()>& thrower) {
        ScopedErrorHandler scope(w->error_handler);
        try {
            thrower();
        } catch (...) {
            HandleCurrentException();
        }
    };
    report([&] { ThrowTransferWindowError(TransferWindowError(DomainError(2, -36), "550 No.", false, w)); });
    EXPECT_TRUE(mPresenter->Alerts().empty()); // the window's error sheet shows these
    report([] { ThrowOSError(OSError(-36)); });
    mPresenter->SetShowsSheet(window, true);
    report([] { ThrowOSError(OSError(-36)); });
    ASSERT_EQ(mPresenter->Alerts().size(), 2u);
    EXPECT_EQ(mPresenter->Alerts()[0].sheetWindow, window);
    EXPECT_EQ(mPresenter->Alerts()[1].sheetWindow, nullptr); // a modal alert in its place
    EXPECT_TRUE(mPresenter->Alerts()[0].content == mPresenter->Alerts()[1].content);
}

} // namespace
