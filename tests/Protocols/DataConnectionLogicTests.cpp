// The choice between passive and active data connections, learned from what worked.
#include <gtest/gtest.h>

#include "Protocols/DataConnectionLogic.h"
#include "Protocols/FTP.h"
#include "Utilities/Preferences.h"

namespace {

// Checks how the logic picks passive or active data connections from its recorded history, and
// what it reports after failures. A test drives one command in a fixed order: StartCommand,
// ChoosePassive, the Sending call for that mode, then RecordSuccess or RecordFailure. ShouldRetry,
// GetFirstError and CheckTimeout are then asked about the recorded state. The mode preference
// lives outside the fixture, so SetUp and TearDown set it around each test.
class DataConnectionLogicTest : public ::testing::Test {
protected:
    void SetUp() override {
        logic.ResetHistory();
        PreferPassiveMode.Set(false);
    }
    // Runs even when an ASSERT ends the test early, so a changed preference does not reach the
    // next test.
    void TearDown() override { PreferPassiveMode.Set(true); }

    // One command's attempt in the mode the logic chooses, ending as told; the mode used.
    bool Attempt(bool succeeds) {
        logic.StartCommand();
        const bool passive = logic.ChoosePassive(false);
        passive ? logic.SendingPASVCommand() : logic.SendingPORTCommand();
        if (succeeds)
            logic.RecordSuccess();
        else
            logic.RecordFailure(kFTPDataConnectionTimeoutError, "", 5000);
        return passive;
    }

    DataConnectionLogic logic;
};

TEST_F(DataConnectionLogicTest, AFreshRunStartsInThePreferredMode) {
    EXPECT_FALSE(logic.ChoosePassive(false));
    // Clears the choice made above, so that the new preference is met by a fresh run.
    logic.ResetHistory();
    PreferPassiveMode.Set(true);
    EXPECT_TRUE(logic.ChoosePassive(false));
    EXPECT_TRUE(logic.ChoosePassive(true));
}

TEST_F(DataConnectionLogicTest, PassiveIsRetriedAfterARunOfActiveSuccessesAndKeptOnlyWhenItWorks) {
    for (int choice = 1; choice <= 11; ++choice)
        EXPECT_FALSE(Attempt(true)) << choice;
    // The twelfth choice in a row tries passive; it fails, and the history keeps to active.
    EXPECT_TRUE(Attempt(false));
    EXPECT_EQ(logic.pasv_retry_interval, 20);
    // Thirty goes well past the interval of 20: reaching that count is not enough to bring passive
    // back after its failed retry.
    for (int choice = 1; choice <= 30; ++choice)
        EXPECT_FALSE(Attempt(true)) << choice;

    // When the retried passive works, passive is kept while it keeps working.
    logic.ResetHistory();
    // Passive is due at the twelfth choice again, which relies on ResetHistory undoing the longer
    // interval left by the failed retry.
    for (int choice = 1; choice <= 11; ++choice)
        Attempt(true);
    EXPECT_TRUE(Attempt(true));
    for (int choice = 1; choice <= 5; ++choice)
        EXPECT_TRUE(Attempt(true)) << choice;
}

TEST_F(DataConnectionLogicTest, AFailedCommandSwitchesModesAndGivesUpAfterThreeFailuresOfEach) {
    PreferPassiveMode.Set(true);
    logic.StartCommand();
    DomainError error;
    char text[256];
    ASSERT_TRUE(logic.ChoosePassive(false));
    logic.SendingPASVCommand();
    logic.RecordFailure(kFTPDataConnectionTimeoutError, "Timed out", 0);
    ASSERT_TRUE(logic.ShouldRetry(false, false, &error, text));
    // Passive never worked here: active next.
    ASSERT_FALSE(logic.ChoosePassive(false));
    logic.SendingPORTCommand();
    logic.RecordFailure(kFTPDataConnectionTimeoutError, "", 5000);
    // Both modes failed and neither ever worked on this connection: no more tries.
    EXPECT_FALSE(logic.ShouldRetry(false, false, &error, text));
    EXPECT_EQ(error, kFTPPassiveFirstFailureError); // the first failure, told as passive's
    // The text, like the code, comes from the passive failure recorded first, not from the active
    // one after it.
    EXPECT_STREQ(text, "Timed out");

    // Three passive failures in one command give active regardless of what worked before.
    logic.ResetHistory();
    // The preference is still passive from the start of the test. Without this success, one
    // passive failure would already switch to active, as in the first half.
    Attempt(true); // passive works once
    logic.StartCommand();
    for (int failure = 0; failure < 3; ++failure) {
        ASSERT_TRUE(logic.ChoosePassive(false)) << failure;
        logic.SendingPASVCommand();
        logic.RecordFailure(kFTPDataConnectionTimeoutError, "", 0);
        // Still true after the third failure, because active has not been tried in this command.
        ASSERT_TRUE(logic.ShouldRetry(false, false, &error, text));
    }
    EXPECT_FALSE(logic.ChoosePassive(false));
}

TEST_F(DataConnectionLogicTest, RetriesStopForPermissionsAGoneControlConnectionAndAnEarlierSuccess) {
    struct Case {
        const char* text;
        bool controlGone;
        bool connectedFirst;
        bool retryAfterSuccess;
        // The expected answer of ShouldRetry. The last two rows differ only in retryAfterSuccess,
        // which alone turns the answer from false to true.
        bool retried;
    } const cases[] = {
        {"Timed out", false, false, false, true}, {"550 Permission denied", false, false, false, false},
        {"Timed out", true, false, false, false}, {"Timed out", false, true, false, false},
        {"Timed out", false, true, true, true},
    };
    for (const Case& c : cases) {
        logic.ResetHistory();
        PreferPassiveMode.Set(true);
        // Gives passive the single success that the check of pasv_successes at the end of the loop
        // counts.
        Attempt(true);
        logic.StartCommand();
        logic.ChoosePassive(false);
        logic.SendingPASVCommand();
        if (c.connectedFirst)
            logic.RecordSuccess();
        // The code is the same in every row, so the permission refusal can only be recognised by
        // its text.
        logic.RecordFailure(kFTPReplyError, c.text, 0);
        DomainError error;
        char text[256];
        EXPECT_EQ(logic.ShouldRetry(c.controlGone, c.retryAfterSuccess, &error, text), c.retried) << c.text;
        if (!c.retried) {
            EXPECT_EQ(error, kFTPReplyError);
        }
        // A connection that came and then failed is no success of its mode.
        EXPECT_EQ(logic.pasv_successes, 1);
    }
}

TEST_F(DataConnectionLogicTest, TheFirstGenericFailureIsToldForItsModeAndThePreferredMode) {
    struct Case {
        bool preferPassive;
        bool passive;
        SInt16 code;
    } const cases[] = {
        {true, true, -30027},
        {false, true, -30037},
        {true, false, -30039},
        {false, false, -30028},
    };
    for (const Case& c : cases) {
        logic.ResetHistory();
        PreferPassiveMode.Set(c.preferPassive);
        logic.StartCommand();
        // An argument of true forces passive, while false leaves the choice to the preference. In
        // the third row, false with passive preferred still gives passive.
        ASSERT_EQ(logic.ChoosePassive(c.passive), c.passive || c.preferPassive);
        if (!c.passive) {
            // Overrides the choice so that the third row can fail in active mode although passive
            // is preferred.
            logic.mPassive = false;
            logic.SendingPORTCommand();
        } else
            logic.SendingPASVCommand();
        // The same generic error goes in for all four rows, so the differing codes come from the
        // two modes alone.
        logic.RecordFailure(kFTPDataConnectionTimeoutError, "", 5000);
        DomainError error;
        char text[256];
        logic.GetFirstError(&error, text);
        EXPECT_EQ(error, DomainError(2, c.code)) << c.preferPassive << c.passive;
    }
}

TEST_F(DataConnectionLogicTest, TheTimeLimitDependsOnTheModeAndOnWhetherActiveEverWorked) {
    logic.StartCommand();
    logic.ChoosePassive(true);
    logic.SendingPASVCommand();
    UInt32 deadline = 0;
    EXPECT_FALSE(logic.CheckTimeout(&deadline));
    // The limit is 60 times the preference, counted from mLastCommandSent: a preference of 30
    // would put the deadline 1800 later.
    EXPECT_EQ(deadline, logic.mLastCommandSent + 60u * PasvTimeout.Get());

    logic.StartCommand();
    logic.ChoosePassive(false);
    logic.SendingPORTCommand();
    logic.CheckTimeout(&deadline);
    EXPECT_EQ(deadline, logic.mLastCommandSent + 60u * PortNeverWorkedTimeout.Get());
    // One active success moves the limit from PortNeverWorkedTimeout to PortTimeout, even for the
    // command already under way.
    logic.RecordSuccess();
    logic.CheckTimeout(&deadline);
    EXPECT_EQ(deadline, logic.mLastCommandSent + 60u * PortTimeout.Get());

    UseDataConnectionMagic.Set(false);
    EXPECT_FALSE(logic.CheckTimeout(&deadline));
    // The largest signed 32-bit value stands for no time limit.
    EXPECT_EQ(deadline, 0x7FFFFFFFu);
    // TearDown restores only the mode preference, so this one is put back here.
    UseDataConnectionMagic.Set(true);
}

} // namespace
