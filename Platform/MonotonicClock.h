// Stands in for the system's monotonic clock and its tick counter, on CLOCK_MONOTONIC. The clock
// counts from an unspecified start (the boot) and never goes back; readings are comparable within
// a boot only. Safe from any thread.
#pragma once

#include <cstdint>

#include "Platform/MacTypes.h"

namespace Platform {

// A reading of the monotonic clock in its own units; times the timebase they are nanoseconds.
uint64_t MonotonicClockReading();

struct MonotonicTimebase {
    uint32_t numerator;
    uint32_t denominator;
};
MonotonicTimebase MonotonicClockTimebase();

} // namespace Platform

// Ticks of 1/60 s on the monotonic clock, cut to 32 bits as the platform's counter is: the count
// wraps to 0 every 2^32 ticks (about 828 days), so ticks are compared only through TicksBetween.
UInt32 TickCount();

// The ticks from earlier to later, two TickCount readings with later read after earlier, across a
// wrap of the count too. Ticks kept in wider fields are taken modulo 2^32.
constexpr UInt32 TicksBetween(UInt64 earlier, UInt64 later) {
    return UInt32(UInt32(later) - UInt32(earlier));
}

namespace Platform {

// For tests, which must not depend on the passing of time: makes TickCount return what source
// returns, until it is called with null. The source must be safe from any thread that reads ticks.
void SetTickCountOverride(UInt32 (*source)());
// The same for MonotonicClockReading, whose source returns nanoseconds (the timebase is 1/1).
void SetMonotonicClockOverride(uint64_t (*source)());

} // namespace Platform
