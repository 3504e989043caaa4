/*
 * Checks that the tick count runs at sixty per second alongside the monotonic clock, that
 * differences survive the wrap of the 32-bit count, and that both sources can be replaced for
 * tests. The replacements are global, so they are removed again with null.
 */
#include <gtest/gtest.h>

#include "Platform/MonotonicClock.h"

namespace {

UInt32 TicksOf(uint64_t reading) {
    const Platform::MonotonicTimebase timebase = Platform::MonotonicClockTimebase();
    const uint64_t nanoseconds = reading * timebase.numerator / timebase.denominator;
    // Whole seconds and the remainder are scaled apart, so multiplying by 60 cannot overflow:
    // 1,500,000,000 ns gives 60 + 30 = 90 ticks. The cast keeps the low 32 bits.
    return UInt32(nanoseconds / 1000000000u * 60u + nanoseconds % 1000000000u * 60u / 1000000000u);
}

// Exact equality would depend on timing, so the tick count is held between two clock readings
// taken around it.
TEST(MonotonicClockTest, TicksAreSixtiethsOfTheMonotonicClock) {
    const uint64_t before = Platform::MonotonicClockReading();
    const UInt32 ticks = TickCount();
    const uint64_t after = Platform::MonotonicClockReading();
    EXPECT_LE(before, after);
    EXPECT_LE(TicksOf(before), ticks);
    EXPECT_LE(ticks, TicksOf(after));
}

TEST(MonotonicClockTest, TicksBetweenReadingsCrossTheWrapOfTheCount) {
    struct Case {
        UInt64 earlier;
        UInt64 later;
        UInt32 ticks;
    };
    // In the second case 0x100 (256) ticks lead up to the wrap and 0x158 (344) follow it, 600 in
    // all.
    const Case cases[] = {
        {100, 700, 600},
        {0xFFFFFF00u, 0x00000158u, 600}, // across the wrap
        {0xFFFFFFFFu, 0, 1},
        {5, 5, 0},
        {0x1FFFFFF00u, 0x00000158u, 600}, // a wider field counts modulo 2^32
    };
    for (const Case& c : cases)
        EXPECT_EQ(TicksBetween(c.earlier, c.later), c.ticks) << c.earlier << " to " << c.later;
}

UInt32 FixedTicks() {
    return 0xFFFFFFF0u;
}

uint64_t FixedNanoseconds() {
    return 1234567890123u;
}

TEST(MonotonicClockTest, TestsMayStandInForTheCountAndTheClock) {
    Platform::SetTickCountOverride(FixedTicks);
    Platform::SetMonotonicClockOverride(FixedNanoseconds);
    EXPECT_EQ(TickCount(), 0xFFFFFFF0u);
    EXPECT_EQ(Platform::MonotonicClockReading(), 1234567890123u);
    Platform::SetTickCountOverride(nullptr);
    Platform::SetMonotonicClockOverride(nullptr);
    // Read before TickCount(), so the ticks converted from it cannot be ahead of the count.
    const uint64_t before = Platform::MonotonicClockReading();
    EXPECT_NE(before, 1234567890123u);
    EXPECT_LE(TicksOf(before), TickCount());
}

} // namespace
