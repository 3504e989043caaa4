/*
 * Exercises named in-process ports that carry messages to a callback through a run loop. Sending
 * looks the port up by name and queues the message; the callback runs later, when the loop is run,
 * and owns the message it gets. The tests follow that ownership by counting destructions, and
 * cover what a name stands for while its port lives, after its last reference goes and after it is
 * invalidated.
 */
#include "Platform/LocalMessagePort.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/RunLoop.h"

using namespace std::chrono_literals;
using Platform::LocalMessagePort;
using Platform::RunLoop;

namespace {

// A message that counts its destructions, so a test sees that none is lost or kept.
struct Note : LocalMessagePort::Message {
    Note(int value, int* destroyed) : value(value), destroyed(destroyed) {}
    // Counts through a pointer, so the counter must outlive each note that points to it.
    ~Note() override { ++*destroyed; }
    int value;
    int* destroyed;
};

std::unique_ptr<LocalMessagePort::Message> MakeNote(int value, int* destroyed) {
    return std::make_unique<Note>(value, destroyed);
}

TEST(LocalMessagePortTest, DeliversLaterInOrderAndHandsTheMessageOver) {
    RunLoop loop;
    std::vector<std::string> received;
    int destroyed = 0;
    auto port = LocalMessagePort::Create(
        "test.port.order",
        [&](SInt32 id, std::unique_ptr<LocalMessagePort::Message> message) {
            // The cast holds because each message sent to this port comes from MakeNote.
            received.push_back(std::to_string(id) + ":" + std::to_string(static_cast<Note&>(*message).value));
        },
        loop);

    for (int value : {1, 2, 3}) {
        auto message = MakeNote(value, &destroyed);
        ASSERT_EQ(LocalMessagePort::Send("test.port.order", 0, message), 0);
        // A successful send empties the caller's pointer.
        EXPECT_EQ(message, nullptr);
    }
    EXPECT_TRUE(received.empty()); // never at once
    EXPECT_TRUE(loop.RunUntil([&] { return received.size() == 3; }, 5s));
    EXPECT_EQ(received, (std::vector<std::string>{"0:1", "0:2", "0:3"}));
    EXPECT_EQ(destroyed, 3);
}

TEST(LocalMessagePortTest, ANameNamesOneLivePort) {
    RunLoop loop;
    int calls = 0;
    auto first = LocalMessagePort::Create(
        "test.port.name", [&](SInt32, std::unique_ptr<LocalMessagePort::Message>) { ++calls; }, loop);
    // While the first port lives, a second Create returns that same port and its own callback is
    // not used. The distinct steps 1, 100 and 10 tell which callback ran: the final 10 means the
    // third alone, once.
    auto second = LocalMessagePort::Create(
        "test.port.name", [&](SInt32, std::unique_ptr<LocalMessagePort::Message>) { calls += 100; }, loop);
    EXPECT_EQ(first, second);
    EXPECT_EQ(LocalMessagePort::Find("test.port.name"), first);

    // Both references have to go before the name is free; the lookup table does not keep the port
    // alive.
    first.reset();
    second.reset();
    EXPECT_EQ(LocalMessagePort::Find("test.port.name"), nullptr);
    auto third = LocalMessagePort::Create(
        "test.port.name", [&](SInt32, std::unique_ptr<LocalMessagePort::Message>) { calls += 10; }, loop);
    int destroyed = 0;
    auto message = MakeNote(0, &destroyed);
    ASSERT_EQ(LocalMessagePort::Send("test.port.name", 0, message), 0);
    EXPECT_TRUE(loop.RunUntil([&] { return calls != 0; }, 5s));
    EXPECT_EQ(calls, 10);
}

TEST(LocalMessagePortTest, APortGoneBeforeDeliveryDropsItsMessages) {
    RunLoop loop;
    int calls = 0;
    int destroyed = 0;
    auto callback = [&](SInt32, std::unique_ptr<LocalMessagePort::Message>) { ++calls; };

    // No port of that name: the message stays with the sender.
    auto unsent = MakeNote(0, &destroyed);
    EXPECT_EQ(LocalMessagePort::Send("test.port.none", 0, unsent), -1);
    EXPECT_NE(unsent, nullptr);

    // Ends the port in both ways: invalidated while still referenced, then destroyed by dropping
    // the last reference.
    for (bool destroy : {false, true}) {
        auto port = LocalMessagePort::Create("test.port.gone", callback, loop);
        auto message = MakeNote(0, &destroyed);
        ASSERT_EQ(LocalMessagePort::Send("test.port.gone", 0, message), 0);
        if (destroy)
            port.reset();
        else
            port->Invalidate();
        // A port made again under the name does not receive what was sent to the old one.
        auto again = LocalMessagePort::Create("test.port.gone", callback, loop);
        EXPECT_NE(again, port);
        bool ran = false;
        // Posted after the message was sent, so once this has run, a pending delivery has had its
        // turn.
        loop.Post([&] { ran = true; });
        EXPECT_TRUE(loop.RunUntil([&] { return ran; }, 5s));
    }
    EXPECT_EQ(calls, 0);
    // The two messages sent in the loop; the unsent one is still held here and not yet counted.
    EXPECT_EQ(destroyed, 2);
}

} // namespace
