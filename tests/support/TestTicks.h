// Ticks that a test moves by hand: TickCount returns them while an object of this class lives, so
// that rates and delays never depend on how fast the test runs.
#pragma once

#include <atomic>

#include "Platform/MonotonicClock.h"

class TestTicks {
public:
    explicit TestTicks(UInt32 start) {
        Count().store(start);
        Platform::SetTickCountOverride(&Read);
    }
    ~TestTicks() { Platform::SetTickCountOverride(nullptr); }
    TestTicks(const TestTicks&) = delete;
    TestTicks& operator=(const TestTicks&) = delete;

    void Set(UInt32 ticks) { Count().store(ticks); }
    // Wraps as the real count does.
    void Advance(UInt32 ticks) { Count().store(UInt32(Count().load() + ticks)); }
    UInt32 Now() const { return Count().load(); }

private:
    static std::atomic<UInt32>& Count() {
        static std::atomic<UInt32> count{0};
        return count;
    }
    static UInt32 Read() { return Count().load(); }
};
