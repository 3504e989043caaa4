#include "tests/Transports/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t tAllocations = 0;
thread_local std::size_t tAllocatedBytes = 0;

void* Allocate(std::size_t size) {
    ++tAllocations;
    tAllocatedBytes += size;
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}
} // namespace

std::size_t StreamTest::ThreadAllocationCount() {
    return tAllocations;
}

std::size_t StreamTest::ThreadAllocatedBytes() {
    return tAllocatedBytes;
}

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
