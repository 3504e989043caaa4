/*
 * Runs the sleep notification calls against a mocked logind. A Client registers for power
 * messages, has them delivered through the main run loop, answers the sleep question and counts
 * what it receives. The tests then compare the answers given with the inhibitor locks the mock
 * lists. The mock has to exist before a Client registers, so it is declared first and is destroyed
 * last.
 */
#include "Platform/PowerAssertions.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/RunLoop.h"
#include "tests/support/LogindMock.h"

using namespace std::chrono_literals;
using Platform::RunLoop;
using TestSupport::LogindMock;

namespace {

// A registered client that answers the sleep question as told and keeps every message.
struct Client {
    // Registration gets this as its context pointer, so the object must stay at one address until
    // it deregisters. A null port means registration failed, and then there is no source to add.
    explicit Client(bool refusing) : refusing(refusing) {
        connection = IORegisterForSystemPower(this, &port, &Callback, &notifier);
        if (port)
            AddNotificationSource(RunLoop::Main(), IONotificationPortGetRunLoopSource(port),
                                  RunLoop::Modes::Common);
    }
    // Tears down in the reverse order: the source is fetched from the port, so it leaves the run
    // loop while the port still exists, and the port is destroyed last.
    ~Client() {
        RemoveNotificationSource(RunLoop::Main(), IONotificationPortGetRunLoopSource(port));
        IODeregisterForSystemPower(&notifier);
        IOServiceClose(connection);
        IONotificationPortDestroy(port);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Changes the answer, then has the question asked again, since a new answer counts only once a
    // question is answered with it. Waits until the callback has run with the new value.
    void Refuse(bool refuse) {
        refusing = refuse;
        // Taken before asking, so a question delivered at once still counts as new.
        const size_t asked = questions;
        EXPECT_EQ(AskCanSystemSleepAgain(connection), kIOReturnSuccess);
        EXPECT_TRUE(RunLoop::Main().RunUntil([&] { return questions > asked; }, 10s));
    }

    static void Callback(void* refcon, io_service_t, natural_t type, void* argument) {
        Client& self = *static_cast<Client*>(refcon);
        // The argument is an id carried in a pointer, to be handed back with the answer, not an
        // address to follow.
        const intptr_t id = reinterpret_cast<intptr_t>(argument);
        if (type == kIOMessageCanSystemSleep) {
            ++self.questions;
            (self.refusing ? IOCancelPowerChange : IOAllowPowerChange)(self.connection, id);
        } else if (type == kIOMessageSystemWillSleep) {
            ++self.willSleep;
            // A client that refused the question still lets a forced sleep through.
            IOAllowPowerChange(self.connection, id);
        }
    }

    bool refusing;
    io_connect_t connection = 0;
    IONotificationPortRef port = nullptr;
    io_object_t notifier = 0;
    size_t questions = 0;
    size_t willSleep = 0;
};

class PowerAssertionsTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string missing = LogindMock::MissingPrograms();
        if (!missing.empty())
            GTEST_SKIP() << missing;
    }
};

TEST_F(PowerAssertionsTest, OneLockIsHeldWhileAnyClientRefusesSleep) {
    LogindMock logind;
    auto first = std::make_unique<Client>(true);
    auto second = std::make_unique<Client>(false);
    ASSERT_NE(first->connection, 0u);
    ASSERT_NE(second->port, nullptr);
    ASSERT_TRUE(
        RunLoop::Main().RunUntil([&] { return first->questions == 1 && second->questions == 1; }, 10s));

    ASSERT_TRUE(LogindMock::RunUntil([&] { return logind.ListInhibitors().size() == 1; }));
    const LogindMock::Inhibitor lock = logind.ListInhibitors().at(0);
    EXPECT_EQ(lock.what, "idle:sleep");
    EXPECT_EQ(lock.who, "Quarn");
    EXPECT_EQ(lock.why, "A transfer is in progress");
    EXPECT_EQ(lock.mode, "block");

    // Both refuse, then only the second: still the one lock.
    second->Refuse(true);
    // The refusing clients go from first, to both, to second, so at no step is the lock without a
    // holder.
    first->Refuse(false);
    EXPECT_EQ(logind.ListInhibitors().size(), 1u);
    // The last refusing client goes: the lock goes with it.
    second.reset();
    EXPECT_TRUE(LogindMock::RunUntil([&] { return logind.ListInhibitors().empty(); }));
    first->Refuse(true);
    EXPECT_TRUE(LogindMock::RunUntil([&] { return logind.ListInhibitors().size() == 1; }));
    first.reset();
    EXPECT_TRUE(LogindMock::RunUntil([&] { return logind.ListInhibitors().empty(); }));
}

TEST_F(PowerAssertionsTest, ASleepThatGoesAheadIsAnnouncedToEveryClient) {
    LogindMock logind;
    Client refusing(true), allowing(false);
    ASSERT_TRUE(LogindMock::RunUntil([&] { return logind.ListInhibitors().size() == 1; }));
    logind.EmitPrepareForSleep(true);
    EXPECT_TRUE(
        RunLoop::Main().RunUntil([&] { return refusing.willSleep == 1 && allowing.willSleep == 1; }, 10s));
    // Allowing the sleep is no answer to the question: the refusing client still holds the lock.
    EXPECT_EQ(logind.ListInhibitors().size(), 1u);
}

TEST_F(PowerAssertionsTest, WithoutLogindTheServiceIsAbsent) {
    for (const bool bus : {false, true}) {
        SCOPED_TRACE(bus ? "a bus without logind" : "no bus");
        // Declared outside the branch so the chosen environment lasts to the end of the pass and
        // is undone before the next.
        std::unique_ptr<LogindMock> withoutLogind;
        std::unique_ptr<TestSupport::NoSystemBus> noBus;
        if (bus)
            withoutLogind = std::make_unique<LogindMock>(false);
        else
            noBus = std::make_unique<TestSupport::NoSystemBus>();

        // Neither start value is what a failed registration should leave, so the checks below
        // prove that both outputs are cleared.
        IONotificationPortRef port = reinterpret_cast<IONotificationPortRef>(1);
        io_object_t notifier = 7;
        EXPECT_EQ(IORegisterForSystemPower(nullptr, &port, &Client::Callback, &notifier), 0u);
        EXPECT_EQ(port, nullptr);
        EXPECT_EQ(notifier, 0u);
        // Nothing else fails or changes for want of a connection.
        EXPECT_EQ(IOCancelPowerChange(0, 1), kIOReturnBadArgument);
        EXPECT_EQ(AskCanSystemSleepAgain(0), kIOReturnBadArgument);
        EXPECT_EQ(IODeregisterForSystemPower(&notifier), kIOReturnBadArgument);
        EXPECT_EQ(IOServiceClose(0), kIOReturnBadArgument);
        EXPECT_EQ(IONotificationPortGetRunLoopSource(nullptr), nullptr);
        IONotificationPortDestroy(nullptr);
    }
}

} // namespace
