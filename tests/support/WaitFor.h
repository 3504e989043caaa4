// A wait on a condition that no event of the test process announces: files and windows of other
// programs.
#pragma once

#include <chrono>
#include <thread>

namespace TestSupport {

// Looks at the condition every tenth of a second until it holds or the seconds are up; whether it
// held.
template <class Condition> bool WaitFor(Condition condition, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

} // namespace TestSupport
