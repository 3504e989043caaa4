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

// Ticks of 1/60 s on the monotonic clock, cut to 32 bits as the platform's counter is.
UInt32 TickCount();
