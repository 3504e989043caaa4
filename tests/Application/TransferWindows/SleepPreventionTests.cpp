/*
 * Checks that a busy transfer window keeps the system awake and an idle one does not. Each change
 * of state passes the old and new state to UpdateSleepPrevention, which keeps its registration in
 * the window's PowerNotificationFields, and DeregisterSystemPower ends it on closing. One fixture
 * watches the inhibitor locks of a mocked logind; the other test runs with no system bus.
 */
#include "Application/TransferWindows/SleepPrevention.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "Platform/RunLoop.h"
#include "tests/support/LogindMock.h"

using namespace std::chrono_literals;
using Platform::RunLoop;
using TestSupport::LogindMock;

namespace {

class SleepPreventionTest : public testing::Test {
protected:
    // The state setter's part in a change of state.
    void ChangeState(PowerNotificationFields& w, int16_t state) {
        // The update needs the state being left as well as the one entered, so mState may change
        // only afterwards.
        UpdateSleepPrevention(w, mState, state);
        mState = state;
    }

    // True only when all four fields are back at their unregistered values.
    static bool Unregistered(const PowerNotificationFields& w) {
        return !w.power_notify_port && w.power_root_port == 0 && w.power_notifier == 0 && !w.deny_sleep;
    }

    int16_t mState = 0;
};

class SleepPreventionWithLogindTest : public SleepPreventionTest {
protected:
    // Skipping in SetUp keeps the test body from running where the programs the mock needs are
    // absent.
    void SetUp() override {
        const std::string missing = LogindMock::MissingPrograms();
        if (!missing.empty())
            GTEST_SKIP() << missing;
    }
};

TEST_F(SleepPreventionWithLogindTest, ABusyWindowKeepsTheSystemAwakeUntilItIsIdle) {
    LogindMock logind;
    PowerNotificationFields w;
    const auto locks = [&] { return logind.ListInhibitors().size(); };

    // Moves inside the idle class register nothing, and closing then does nothing.
    for (int16_t state : {1, 106, 137, 0})
        ChangeState(w, state);
    EXPECT_TRUE(Unregistered(w));
    DeregisterSystemPower(w);
    EXPECT_TRUE(Unregistered(w));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "a new record" : "the record reused after a close");
        // The first round ends in state 114. Without this reset the next move would not start from
        // NOT_CONNECTED as on a new record.
        mState = 0;
        ChangeState(w, 7); // NOT_CONNECTED to CONNECTING
        ASSERT_NE(w.power_notify_port, nullptr);
        EXPECT_TRUE(w.deny_sleep);
        // Lets the run loop work until logind reports the lock, as the change need not be visible
        // there at once.
        EXPECT_TRUE(LogindMock::RunUntil([&] { return locks() == 1; }));

        ChangeState(w, 106); // IDLE
        EXPECT_FALSE(w.deny_sleep);
        EXPECT_TRUE(LogindMock::RunUntil([&] { return locks() == 0; }));

        // IDLE and TICKLING are both idle: nothing changes, the registration stays.
        const IONotificationPortRef port = w.power_notify_port;
        ChangeState(w, 137);
        ChangeState(w, 106);
        EXPECT_EQ(w.power_notify_port, port);
        EXPECT_FALSE(w.deny_sleep);

        ChangeState(w, 112); // a download
        EXPECT_TRUE(w.deny_sleep);
        EXPECT_TRUE(LogindMock::RunUntil([&] { return locks() == 1; }));
        // A forced sleep is let through and changes nothing here.
        logind.EmitPrepareForSleep(true);
        ChangeState(w, 114);
        EXPECT_EQ(w.power_notify_port, port);

        // Closing the busy window lets the system sleep again.
        DeregisterSystemPower(w);
        EXPECT_TRUE(Unregistered(w));
        EXPECT_TRUE(LogindMock::RunUntil([&] { return locks() == 0; }));
    }
}

TEST_F(SleepPreventionTest, WithoutAPowerServiceEachMoveTriesAgainAndNothingFails) {
    TestSupport::NoSystemBus noBus;
    PowerNotificationFields w;
    ChangeState(w, 7);
    EXPECT_EQ(w.power_notify_port, nullptr);
    EXPECT_EQ(w.power_root_port, 0u);
    // The wish to stay awake follows the state even when no registration could be made.
    EXPECT_TRUE(w.deny_sleep);
    ChangeState(w, 106);
    EXPECT_EQ(w.power_notify_port, nullptr);
    EXPECT_FALSE(w.deny_sleep);
    DeregisterSystemPower(w);
    EXPECT_EQ(w.power_notify_port, nullptr);
}

} // namespace
