#include "Platform/MonotonicClock.h"

#include <atomic>
#include <ctime>

namespace Platform {

namespace {
std::atomic<UInt32 (*)()> gTickCountOverride{nullptr};
}

void SetTickCountOverride(UInt32 (*source)()) {
    gTickCountOverride.store(source);
}

uint64_t MonotonicClockReading() {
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
    return UInt32(uint64_t(now.tv_sec) * 60u + uint64_t(now.tv_nsec) * 60u / 1000000000u);
}
