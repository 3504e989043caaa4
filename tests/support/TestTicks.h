// Ticks that a test moves by hand: TickCount returns them while an object of this class lives, so
// that rates and delays never depend on how fast the test runs. The monotonic clock's nanoseconds
// (MonotonicClockReading) move with them, and by themselves for times shorter than a tick.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/MonotonicClock.h"

class TestTicks {
public:
    explicit TestTicks(UInt32 start) {
        Count().store(start);
        Platform::SetTickCountOverride(&Read);
        Platform::SetMonotonicClockOverride(&ReadNanoseconds);
    }
    ~TestTicks() {
        Platform::SetTickCountOverride(nullptr);
        Platform::SetMonotonicClockOverride(nullptr);
    }
    TestTicks(const TestTicks&) = delete;
    TestTicks& operator=(const TestTicks&) = delete;

    void Set(UInt32 ticks) { Count().store(ticks); }
    // Wraps as the real count does; the nanoseconds go on.
    void Advance(UInt32 ticks) {
        Count().store(UInt32(Count().load() + ticks));
        Nanoseconds().fetch_add(uint64_t(ticks) * 1000000000u / 60u);
    }
    // The monotonic clock alone, by less than a tick.
    void AdvanceNanoseconds(uint64_t nanoseconds) { Nanoseconds().fetch_add(nanoseconds); }
    UInt32 Now() const { return Count().load(); }

private:
    static std::atomic<UInt32>& Count() {
        static std::atomic<UInt32> count{0};
        return count;
    }
    static UInt32 Read() { return Count().load(); }
    static std::atomic<uint64_t>& Nanoseconds() {
        static std::atomic<uint64_t> nanoseconds{uint64_t(1) << 40};
        return nanoseconds;
    }
    static uint64_t ReadNanoseconds() { return Nanoseconds().load(); }
};
