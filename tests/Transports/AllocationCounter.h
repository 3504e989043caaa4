// Counts the operator-new allocations of the calling thread (the test program replaces the global
// operator new to do so).
#pragma once

#include <cstddef>

namespace StreamTest {
std::size_t ThreadAllocationCount();
// The bytes those allocations asked for.
std::size_t ThreadAllocatedBytes();
} // namespace StreamTest
