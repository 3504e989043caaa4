#include <gtest/gtest.h>

#include "Platform/MonotonicClock.h"

namespace {

UInt32 TicksOf(uint64_t reading) {
    const Platform::MonotonicTimebase timebase = Platform::MonotonicClockTimebase();
    const uint64_t nanoseconds = reading * timebase.numerator / timebase.denominator;
    return UInt32(nanoseconds / 1000000000u * 60u + nanoseconds % 1000000000u * 60u / 1000000000u);
}

TEST(MonotonicClockTest, TicksAreSixtiethsOfTheMonotonicClock) {
    const uint64_t before = Platform::MonotonicClockReading();
    const UInt32 ticks = TickCount();
    const uint64_t after = Platform::MonotonicClockReading();
    EXPECT_LE(before, after);
    EXPECT_LE(TicksOf(before), ticks);
    EXPECT_LE(ticks, TicksOf(after));
}

} // namespace
