/*
 * Tests the object that shows a window's transfer status, the serial table that keeps statuses
 * after they finish, and the timer that spaces redraws. The fixture gives the object headless text
 * fields and a progress bar, so tests report states and byte counts, then read back texts, write
 * counts and timer settings. Two clocks are at work: ticks, moved by hand, decide how old a text
 * is and what rate to show, while the run loop fires timers in real time. A test may need both,
 * advancing the ticks before it runs the loop.
 */
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "Application/Status/QuarnState.h"
#include "Application/Status/TransferStatusUI.h"
#include "Platform/RunLoop.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/support/TestTicks.h"

namespace {

using TimerState = TxStatusTimerController::TimerState;

class TransferStatusUITest : public ::testing::Test {
protected:
    std::unique_ptr<TransferStatusUI> MakeUI(short state = NOT_CONNECTED, SInt32 windowSerial = 7) {
        return std::make_unique<TransferStatusUI>(state, mStatusText, mProgressText, mProgressBar,
                                                  windowSerial);
    }

    // Gives up after five real seconds and then returns false, so a redraw that does not come
    // fails the test instead of hanging it.
    static bool RunLoopUntil(const std::function<bool()>& condition) {
        return Platform::RunLoop::Current().RunUntil(condition, std::chrono::seconds(5));
    }

    // Sixty ticks make a second: 35 of them are expected as 35.0 / 60.0 seconds. The count stands
    // still until a test advances it.
    TestTicks mTicks{1000};
    ScopedUserLocale mLocale{"en_US"};
    std::shared_ptr<HeadlessStatusTextField> mStatusText = std::make_shared<HeadlessStatusTextField>();
    std::shared_ptr<HeadlessStatusTextField> mProgressText = std::make_shared<HeadlessStatusTextField>();
    std::shared_ptr<HeadlessStatusProgressBar> mProgressBar = std::make_shared<HeadlessStatusProgressBar>();
};

TEST_F(TransferStatusUITest, FirstSerialOfARunIsOne) {
    // Runs in a child process that leaves through _Exit, so no destructors run and the exit code
    // alone carries the answer. Serial 1 and a table of one entry hold only if no status was filed
    // before in that process.
    EXPECT_EXIT(
        {
            auto ui = MakeUI(IDLE_DISC);
            const bool first = ui->GetSerial() == 1 && TransferStatusUI::IsValidTransferSerial(1) &&
                               TransferStatusUI::TransferSerials().size() == 1;
            std::_Exit(first ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(TransferStatusUITest, NewStatusIsFiledAndDrawn) {
    auto ui = MakeUI(IDLE_DISC);
    EXPECT_EQ(mStatusText->StdStringValue(), "Not Connected."); // drawn before the state is set
    EXPECT_EQ(ui->GetStatus().GetState(), IDLE_DISC);
    EXPECT_EQ(ui->GetStatus().GetWindowSerial(), 7);
    EXPECT_EQ(TransferStatusUI::TransferSerials().at(ui->GetSerial()).get(), &ui->GetStatus());
    EXPECT_EQ(ui->GetTimerController().GetTS(), ui.get());
    EXPECT_TRUE(mProgressBar->IsHidden());
}

TEST_F(TransferStatusUITest, FinishTransferGoesOnWithACopyUnderANewSerial) {
    auto ui = MakeUI();
    ui->BeginPreparing();
    ui->SetBatchTotals(2, 2000);
    ui->BeginBatch();
    ui->SafeStartFileXfer("f", 0, false);
    ui->SafeIncrementTxferCount(500);
    ui->SafeEndFileXfer(kNoError);
    ui->SetState(IDLE);
    const SInt32 first = ui->GetSerial();
    // A plain pointer is enough, because the table goes on holding the finished status after the
    // object has moved to its copy.
    const TransferStatus* finished = &ui->GetStatus();

    ui->FinishTransfer(kUserCanceledError);
    const SInt32 second = ui->GetSerial();
    EXPECT_EQ(second, first + 1);
    ASSERT_TRUE(TransferStatusUI::IsValidTransferSerial(first));
    EXPECT_EQ(TransferStatusUI::TransferSerials()[first].get(), finished);
    EXPECT_TRUE(finished->IsDone());
    EXPECT_EQ(finished->GetResult(), kUserCanceledError);
    // The copy shows the same, its batch ended, and takes the later reports.
    EXPECT_NE(&ui->GetStatus(), finished);
    EXPECT_FALSE(ui->GetStatus().IsDone());
    EXPECT_FALSE(ui->GetStatus().IsActive());
    EXPECT_EQ(ui->GetStatus().GetStatusText(), "Transfer of f complete.");
    ui->SetState(GETTING_LIST);
    EXPECT_EQ(ui->GetStatus().GetState(), GETTING_LIST);
    EXPECT_EQ(finished->GetState(), IDLE);

    ui->FinishTransfer(kNoError);
    EXPECT_EQ(ui->GetSerial(), second + 1);
    EXPECT_NO_THROW(TransferStatusUI::RemoveTransfer(second));
    EXPECT_TRUE(TransferStatusUI::IsValidTransferSerial(second));
}

TEST_F(TransferStatusUITest, QueuedOperationTakesItsPreparedSlot) {
    auto ui = MakeUI();
    ui->SetState(IDLE);
    // Starts at 100 bytes and adds 400, which gives the 500 net bytes that the prepared slot has
    // to take over below.
    ui->SafeStartFileXfer("f", 100, false);
    ui->SafeIncrementTxferCount(400);
    const SInt32 before = ui->GetSerial();
    const TransferStatus* previous = &ui->GetStatus();

    const SInt32 queued = TransferStatusUI::PreallocateQueuedOperation(9);
    // Has to come before the lookup: indexing the table with an unknown serial would add an empty
    // entry, the effect the -100 case of the next test uses.
    ASSERT_TRUE(TransferStatusUI::IsValidTransferSerial(queued));
    const TransferStatusOptionalPtr slot = TransferStatusUI::TransferSerials()[queued];
    EXPECT_EQ(slot->GetStatusText(), "Preparing to transfer...");
    EXPECT_EQ(slot->GetWindowSerial(), 9);

    // Finishes the current status with kNoError and moves the object onto the prepared one, which
    // takes over the state and the byte count. No new serial is drawn.
    ui->BeginQueuedOperation(queued);
    EXPECT_EQ(ui->GetSerial(), queued);
    EXPECT_EQ(&ui->GetStatus(), slot.get());
    EXPECT_EQ(ui->GetNetBytes(), 500);
    EXPECT_EQ(ui->GetStatus().GetState(), IDLE);
    EXPECT_TRUE(previous->IsDone());
    EXPECT_EQ(previous->GetResult(), kNoError);
    EXPECT_TRUE(TransferStatusUI::IsValidTransferSerial(before));

    EXPECT_THROW(ui->BeginQueuedOperation(-5), std::logic_error);
    EXPECT_EQ(ui->GetSerial(), queued);
}

TEST_F(TransferStatusUITest, SerialTableRefusesAFiledSerial) {
    auto ui = MakeUI();
    // EXPECT_THROW would not do, because the message is checked too: it has to quote the condition
    // that failed.
    try {
        TransferStatusUI::SaveTransfer(ui->GetSerial(), boost::make_shared<TransferStatus>(1, IDLE));
        ADD_FAILURE() << "filed over a status";
    } catch (const std::logic_error& error) {
        EXPECT_NE(std::string(error.what())
                      .find("not TransferStatusUI::IsValidTransferSerial(inSerial) or not "
                            "TransferStatusUI::TransferSerials()[inSerial]"),
                  std::string::npos)
            << error.what();
    }
    // An entry without a status may be filled.
    TransferStatusUI::TransferSerials()[-100];
    // Serials given out start at 1 and go up, so -100 cannot clash with one. The lookup above made
    // its empty entry.
    EXPECT_NO_THROW(TransferStatusUI::SaveTransfer(-100, boost::make_shared<TransferStatus>(1, IDLE)));
    EXPECT_THROW(TransferStatusUI::RemoveTransfer(-101), std::logic_error);
}

TEST_F(TransferStatusUITest, SameTextIsRewrittenOnlyAfterThreeQuartersOfASecond) {
    auto ui = MakeUI();
    ui->SetState(GETTING_LIST);
    EXPECT_EQ(mStatusText->StdStringValue(), "Getting file list...");
    const int writes = mStatusText->WriteCount();

    // The text has stood for 10 of the 45 ticks that make three quarters of a second, so the
    // redraw is put off by the remaining 35, about 0.58 seconds.
    mTicks.Advance(10);
    ui->SetState(GETTING_LIST);
    EXPECT_EQ(mStatusText->WriteCount(), writes);
    EXPECT_EQ(ui->GetTimerController().GetTimerState(), TimerState::OneShot);
    EXPECT_DOUBLE_EQ(ui->GetTimerController().GetInterval(), 35.0 / 60.0);

    mTicks.Advance(35);
    ASSERT_TRUE(RunLoopUntil([&] { return mStatusText->WriteCount() > writes; }));
    EXPECT_EQ(mStatusText->WriteCount(), writes + 1);
    EXPECT_EQ(mProgressText->WriteCount(), writes + 1);
    // Nothing to refresh: the timed redraw stops the timer.
    EXPECT_EQ(ui->GetTimerController().GetTimerState(), TimerState::Stopped);
    EXPECT_FALSE(ui->IsRefreshing());
}

TEST_F(TransferStatusUITest, NewTextIsWrittenAtOnceUnlessItMayWait) {
    auto ui = MakeUI();
    ui->SetState(GETTING_LIST);
    mTicks.Advance(10);
    ui->SetState(TICKLING);
    EXPECT_EQ(mStatusText->StdStringValue(), "Checking server...");
    mTicks.Advance(10);
    ui->SetState(GET_RETRIEVING); // "Getting file..." may wait for a name
    EXPECT_EQ(mStatusText->StdStringValue(), "Checking server...");
    // The wait counts from the last write, "Checking server...", 10 ticks ago: 45 - 10 = 35.
    EXPECT_DOUBLE_EQ(ui->GetTimerController().GetInterval(), 35.0 / 60.0);
    mTicks.Advance(45);
    ui->SetFilename("f");
    EXPECT_EQ(mStatusText->StdStringValue(), "Getting f");
    const int writes = mStatusText->WriteCount();
    ui->SetFilename("f"); // the name shown already: no redraw
    EXPECT_EQ(mStatusText->WriteCount(), writes);
}

TEST_F(TransferStatusUITest, ByteCountsAskForOneRedrawThenRefreshPeriodically) {
    auto ui = MakeUI(IDLE);
    ui->SetState(GET_RETRIEVING);
    ui->SafeStartFileXfer("f", 0, false);
    ui->SafeSetApproxSize(3000000);
    // Ages the shown text to the limit, so the first count below gets a redraw without delay. The
    // file is then 0.75 seconds old, too young for a rate.
    mTicks.Advance(45);

    ui->SafeIncrementTxferCount(1000);
    EXPECT_TRUE(ui->IsRefreshing());
    EXPECT_EQ(ui->GetTimerController().GetTimerState(), TimerState::OneShot);
    EXPECT_DOUBLE_EQ(ui->GetTimerController().GetInterval(), 0.0);
    // A second count before that redraw asks nothing more: the timer stopped here stays stopped.
    ui->GetTimerController().UpdateStatusNever();
    // The refresh flag is still set from the first count, so this one leaves the timer alone and
    // just adds its bytes.
    ui->SafeIncrementTxferCount(1000);
    EXPECT_EQ(ui->GetTimerController().GetTimerState(), TimerState::Stopped);
    // Puts back by hand the redraw cancelled above; without it the refresh flag would not clear
    // and the wait would run out.
    ui->GetTimerController().UpdateStatusNow();

    // Within the first second there is no rate yet: one redraw, and the timer stops.
    ASSERT_TRUE(RunLoopUntil([&] { return !ui->IsRefreshing(); }));
    EXPECT_EQ(ui->GetTimerController().GetTimerState(), TimerState::Stopped);
    EXPECT_EQ(mProgressText->StdStringValue(), "2KB of 3MB");

    // Brings the file to 1,500,000 of 3,000,000 bytes. Over the 10 seconds set next that is
    // 150KB/s, and the remaining 1,500,000 bytes take another 10 seconds, hence 0:10.
    ui->SafeIncrementTxferCount(1498000);
    mTicks.Advance(600 - 45); // 10 s since the file started
    ASSERT_TRUE(
        RunLoopUntil([&] { return ui->GetTimerController().GetTimerState() == TimerState::Periodic; }));
    EXPECT_TRUE(ui->IsRefreshing());
    EXPECT_DOUBLE_EQ(ui->GetTimerController().GetInterval(), 0.125);
    EXPECT_EQ(mProgressText->StdStringValue(), "1.5 of 3MB, 150KB/s, 0:10 remaining");
    EXPECT_FALSE(mProgressBar->IsHidden());
    EXPECT_FALSE(mProgressBar->IsIndeterminate());
    EXPECT_DOUBLE_EQ(mProgressBar->MaxValue(), 1000.0);
    // The bar counts in thousandths of the file, not in bytes: half of 3,000,000 shows as 500.
    EXPECT_DOUBLE_EQ(mProgressBar->DoubleValue(), 500.0);

    // Once the file has ended there is no rate to show: the next timed redraw stops the timer.
    ui->SafeEndFileXfer(kNoError);
    ui->SetState(IDLE);
    mTicks.Advance(45);
    ASSERT_TRUE(RunLoopUntil([&] { return !ui->IsRefreshing(); }));
    EXPECT_EQ(ui->GetTimerController().GetTimerState(), TimerState::Stopped);
    EXPECT_EQ(mStatusText->StdStringValue(), "Transfer of f complete.");
    EXPECT_TRUE(mProgressBar->IsHidden());
}

TEST_F(TransferStatusUITest, BufferedCountsAskForARedrawOnlyWhenTheNetBytesChange) {
    auto ui = MakeUI(IDLE);
    ui->SafeStartFileXfer("f", 0, true);
    ui->SafeSetTxferBuffered(0);
    EXPECT_FALSE(ui->IsRefreshing());
    ui->SafeIncrementTxferCountAndSetTxferBuffered(100, 100);
    EXPECT_TRUE(ui->IsRefreshing());
}

TEST_F(TransferStatusUITest, ReportsOnAFinishedStatusAreLoggedAndChangeNothing) {
    auto ui = MakeUI(IDLE);
    // Finishes the status through the table, behind the object's back. FinishTransfer would have
    // moved the object on to a copy; here its current status is done, and the later reports meet a
    // finished one.
    TransferStatusUI::TransferSerials()[ui->GetSerial()]->Finish(kNoError);
    const int writes = mStatusText->WriteCount();
    EXPECT_NO_THROW(ui->SafeStartFileXfer("f", 0, false));
    EXPECT_NO_THROW(ui->SafeSetFormat(1));
    EXPECT_NO_THROW(ui->SetState(GETTING_LIST));
    EXPECT_FALSE(ui->GetStatus().IsActive());
    EXPECT_EQ(ui->GetStatus().GetState(), IDLE);
    EXPECT_EQ(mStatusText->WriteCount(), writes);
}

TEST_F(TransferStatusUITest, NoTimerFiresOnceTheStatusObjectIsGone) {
    auto ui = MakeUI(IDLE);
    ui->SafeStartFileXfer("f", 0, false);
    ui->SafeIncrementTxferCount(10);
    ASSERT_EQ(ui->GetTimerController().GetTimerState(), TimerState::OneShot);
    // Destroys the object while its redraw is pending. The timer has to go with it, as a later
    // call would reach a redraw target that no longer exists.
    ui.reset();
    // A timer added after the pending redraw fires after it would have.
    bool passed = false;
    Platform::RunLoop& loop = Platform::RunLoop::Current();
    const auto marker =
        loop.AddTimer(std::chrono::milliseconds(1), Platform::RunLoop::Clock::duration::zero(),
                      [&passed] { passed = true; });
    EXPECT_TRUE(RunLoopUntil([&passed] { return passed; }));
    loop.RemoveSource(marker);
}

// A one-shot redraw asked for again moves to the later time: it fires once, then, not at the
// first time; a redraw asked for after it fired is a timer of its own again.
TEST(TxStatusTimerController, AOneShotAskedAgainFiresOnceAtTheLaterTime) {
    struct Target : TimedRedrawTarget {
        void TimedRedraw() override { ++redraws; }
        int redraws = 0;
    } target;
    Platform::RunLoop& loop = Platform::RunLoop::Current();
    TxStatusTimerController timer(loop);
    timer.SetTS(&target);
    timer.UpdateStatusIn(0.01);
    timer.UpdateStatusIn(1.5);
    EXPECT_EQ(timer.GetTimerState(), TimerState::OneShot);
    EXPECT_DOUBLE_EQ(timer.GetInterval(), 1.5);
    // The condition is never met, so the loop runs the full 200 ms: long past the first time of 10
    // ms, well short of the later 1.5 seconds.
    loop.RunUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(target.redraws, 0);
    EXPECT_TRUE(loop.RunUntil([&] { return target.redraws == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(timer.GetTimerState(), TimerState::Stopped);
    timer.UpdateStatusIn(0);
    EXPECT_TRUE(loop.RunUntil([&] { return target.redraws == 2; }, std::chrono::seconds(5)));
    // Gives a repeating timer the chance to show itself: after the zero-delay redraw the count has
    // to stay at 2.
    loop.RunUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(target.redraws, 2);
}

} // namespace
