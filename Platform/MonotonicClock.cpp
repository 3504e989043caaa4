/*
 * Reads CLOCK_MONOTONIC as nanoseconds and as 60ths of a second, unless an override is installed,
 * in which case the value that source returns is passed on unchanged.
 */
#include "Platform/MonotonicClock.h"

#include <atomic>
#include <ctime>

namespace Platform {

namespace {
std::atomic<UInt32 (*)()> gTickCountOverride{nullptr};
std::atomic<uint64_t (*)()> gClockOverride{nullptr};
} // namespace

void SetTickCountOverride(UInt32 (*source)()) {
    gTickCountOverride.store(source);
}

void SetMonotonicClockOverride(uint64_t (*source)()) {
    gClockOverride.store(source);
}

uint64_t MonotonicClockReading() {
    if (uint64_t(*source)() = gClockOverride.load())
        return source();
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

MonotonicTimebase MonotonicClockTimebase() {
    return MonotonicTimebase{1, 1}; // the readings are nanoseconds already
}

} // namespace Platform

UInt32 TickCount() {
    if (UInt32(*source)() = Platform::gTickCountOverride.load())
        return source();
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The fraction is multiplied before it is divided: 500000000 ns * 60 / 1000000000 is 30 ticks,
    // where dividing first would give 0.
    return UInt32(uint64_t(now.tv_sec) * 60u + uint64_t(now.tv_nsec) * 60u / 1000000000u);
}
