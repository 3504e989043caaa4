/*
 * Implements handles, plain pointers and page allocations on top of malloc and mmap. A Handle
 * points at a small record whose first field points at the bytes, so SetHandleSize can move the
 * bytes while the Handle stays valid. The handle and pointer calls leave their outcome in the
 * thread's MemError, which a caller must read before its next such call overwrites it. The page
 * functions stand apart: they leave MemError alone, and AllocatePages reports failure by throwing.
 */
#include "Platform/MemoryManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

#include "Platform/ManagerErrors.h"

#if defined(__SANITIZE_ADDRESS__)
// The leak checker looks for pointers on the heap, not in pages of our own: the objects a table
// there points at would count as leaked unless its pages are named to it.
extern "C" void __lsan_register_root_region(const void* begin, size_t size);
extern "C" void __lsan_unregister_root_region(const void* begin, size_t size);
#endif

namespace {

// The master pointer comes first, so a Handle is the address of its block record.
struct Block {
    char* master;
    Size size;     // what GetHandleSize reports
    Size capacity; // bytes allocated, at least 1
    // Set through HSetState; here only kHandleLockedBit has an effect, and only in SetHandleSize.
    SInt8 state;
};
static_assert(offsetof(Block, master) == 0, "a Handle must be the address of its block record");

// Upper bound for new blocks and resizes, shared by all threads without a lock. Lowering it leaves
// existing blocks as they are.
Size sLargestHandleSize = 0x7FFFFFFF;

// The handle must be non-null and not yet disposed; nothing here can tell a stale one.
Block* BlockOf(Handle handle) {
    return reinterpret_cast<Block*>(handle);
}

OSErr Fail(OSErr status) {
    Platform::SetMemError(status);
    return status;
}

bool Allowed(Size size) {
    return size >= 0 && size <= sLargestHandleSize;
}

Handle Allocate(Size size, bool clear) {
    if (!Allowed(size)) {
        Fail(memFullErr);
        return nullptr;
    }
    Block* block = static_cast<Block*>(std::malloc(sizeof(Block)));
    // malloc(0) may return null, which would look like exhausted memory, so an empty block still
    // gets one byte.
    Size capacity = size > 0 ? size : 1;
    char* bytes = static_cast<char*>(clear ? std::calloc(1, capacity) : std::malloc(capacity));
    // Either allocation may have failed; free accepts null, so one path cleans up both.
    if (!block || !bytes) {
        std::free(block);
        std::free(bytes);
        Fail(memFullErr);
        return nullptr;
    }
    *block = Block{bytes, size, capacity, 0};
    Platform::SetMemError(noErr);
    return &block->master;
}

} // namespace

Handle NewHandle(Size size) {
    return Allocate(size, false);
}

Handle NewHandleClear(Size size) {
    return Allocate(size, true);
}

Handle TempNewHandle(Size size, OSErr* resultCode) {
    Handle handle = Allocate(size, false);
    if (resultCode)
        *resultCode = Platform::MemError();
    return handle;
}

// The bytes go first, since their address is stored in the record. A locked handle is disposed of
// like any other.
void DisposeHandle(Handle handle) {
    if (!handle) {
        Fail(nilHandleErr);
        return;
    }
    Block* block = BlockOf(handle);
    std::free(block->master);
    std::free(block);
    Platform::SetMemError(noErr);
}

// Returns bare bytes with no record, so the result must go to DisposePtr and never to the handle
// calls.
Ptr NewPtr(Size size) {
    if (!Allowed(size)) {
        Fail(memFullErr);
        return nullptr;
    }
    Ptr pointer = static_cast<Ptr>(std::malloc(size > 0 ? size_t(size) : 1));
    if (!pointer) {
        Fail(memFullErr);
        return nullptr;
    }
    Platform::SetMemError(noErr);
    return pointer;
}

void DisposePtr(Ptr pointer) {
    std::free(pointer);
    Platform::SetMemError(noErr);
}

Size GetHandleSize(Handle handle) {
    if (!handle) {
        Fail(nilHandleErr);
        return 0;
    }
    Platform::SetMemError(noErr);
    return BlockOf(handle)->size;
}

// After success on an unlocked handle, pointers earlier read from *handle may be stale. On failure
// the size and bytes stay as they were.
void SetHandleSize(Handle handle, Size newSize) {
    if (!handle) {
        Fail(nilHandleErr);
        return;
    }
    if (!Allowed(newSize)) {
        Fail(memFullErr);
        return;
    }
    Block* block = BlockOf(handle);
    if (block->state & kHandleLockedBit) {
        // A locked block stays where it is: it may shrink, never grow.
        if (newSize > block->size) {
            Fail(memFullErr);
            return;
        }
    } else {
        Size capacity = newSize > 0 ? newSize : 1;
        char* bytes = static_cast<char*>(std::realloc(block->master, capacity));
        // realloc keeps the old bytes when it fails, so master is replaced only after this test.
        if (!bytes) {
            Fail(memFullErr);
            return;
        }
        block->master = bytes;
        block->capacity = capacity;
    }
    block->size = newSize;
    Platform::SetMemError(noErr);
}

// Keeps the other state bits. Locks do not nest: one HUnlock undoes any number of calls.
void HLock(Handle handle) {
    HSetState(handle, HGetState(handle) | kHandleLockedBit);
}

void HUnlock(Handle handle) {
    HSetState(handle, HGetState(handle) & ~kHandleLockedBit);
}

SInt8 HGetState(Handle handle) {
    if (!handle) {
        Fail(nilHandleErr);
        return 0;
    }
    Platform::SetMemError(noErr);
    return BlockOf(handle)->state;
}

void HSetState(Handle handle, SInt8 state) {
    if (!handle) {
        Fail(nilHandleErr);
        return;
    }
    BlockOf(handle)->state = state;
    Platform::SetMemError(noErr);
}

// Bad arguments leave *destination untouched, while a failed allocation sets it to null.
OSErr PtrToHand(const void* source, Handle* destination, long size) {
    if (!destination || (!source && size > 0))
        return Fail(paramErr);
    *destination = NewHandle(size);
    if (!*destination)
        return Platform::MemError();
    if (size > 0)
        std::memcpy(**destination, source, size);
    return noErr;
}

// Replaces the caller's handle with an unlocked copy and does not free the original, so the caller
// needs another reference to it. On failure *handle is unchanged.
OSErr HandToHand(Handle* handle) {
    if (!handle || !*handle)
        return Fail(nilHandleErr);
    Handle copy = NewHandle(BlockOf(*handle)->size);
    if (!copy)
        return Platform::MemError();
    if (BlockOf(copy)->size > 0)
        std::memcpy(*copy, **handle, BlockOf(copy)->size);
    *handle = copy;
    return noErr;
}

// memmove allows the ranges to overlap; a count of zero or less copies nothing and still reports
// noErr.
void BlockMoveData(const void* source, void* destination, Size count) {
    if (count > 0)
        std::memmove(destination, source, count);
    Platform::SetMemError(noErr);
}

namespace Platform {

// Returns the old limit so that a caller can restore it.
Size SetLargestHandleSize(Size largest) {
    Size previous = sLargestHandleSize;
    sLargestHandleSize = largest;
    return previous;
}

// The pages arrive zero-filled. A size of 0 makes mmap fail and so throws.
void* AllocatePages(std::size_t size) {
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        throw std::bad_alloc();
#if defined(__SANITIZE_ADDRESS__)
    __lsan_register_root_region(pages, size);
#endif
    return pages;
}

// The size must be the one given to AllocatePages.
void FreePages(void* pages, std::size_t size) {
    if (!pages)
        return;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_unregister_root_region(pages, size);
#endif
    munmap(pages, size);
}

// Gives zero pages back to the system; in private anonymous memory, as from AllocatePages, they
// read as zero again afterwards. No thread may write to these pages meanwhile, or a write between
// scan and release is lost. The range widens to whole pages: with 4096-byte pages, start 5000 and
// size 4000 cover 4096 to 12288.
void ReleaseZeroPages(void* start, std::size_t size) {
    static const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(start) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(start) + size + page - 1) & ~(page - 1);
    // Runs of zero pages go back in one call each.
    std::uintptr_t run = 0;
    // Makes one extra pass at end, where zero stays false, so a run reaching the last page is
    // released too.
    for (std::uintptr_t at = first;; at += page) {
        bool zero = false;
        if (at < end) {
            const auto* words = reinterpret_cast<const std::uint64_t*>(at);
            std::uint64_t any = 0;
            for (std::size_t i = 0; i < page / sizeof *words; ++i)
                any |= words[i];
            zero = any == 0;
        }
        if (zero && !run)
            run = at;
        if (!zero && run) {
            madvise(reinterpret_cast<void*>(run), at - run, MADV_DONTNEED);
            run = 0;
        }
        if (at >= end)
            return;
    }
}

} // namespace Platform
