// Stands in for the Memory Manager's relocatable blocks (handles), on the C heap.
//
// How it behaves here:
// - A Handle points at a master pointer, which points at the block. The master pointer of a live
//   handle is never null; a handle of size 0 points at a spare byte that must not be read.
// - The logical size (GetHandleSize) is kept apart from the block's capacity.
// - A locked handle (HLock, or state bit 0x80) never moves: SetHandleSize may shrink it, but
//   growing it fails with memFullErr, as a block that cannot grow in place does.
// - An unlocked handle may move whenever it is resized; pointers into it are stale after that.
// - Temporary memory (TempNewHandle) is the same heap.
// - Every call sets Platform::MemError: noErr on success, memFullErr when the block cannot be
//   had (a negative size, or one above the largest block, counts as that), nilHandleErr for a
//   null handle, paramErr for a null source with a positive count.
// - Main thread only, like the callers.
#pragma once

#include <cstddef>

#include "Platform/MacTypes.h"

enum : SInt8 {
    kHandleLockedBit = SInt8(0x80), // in the state of HGetState and HSetState
};

Handle NewHandle(Size size);
Handle NewHandleClear(Size size);
Handle TempNewHandle(Size size, OSErr* resultCode);
void DisposeHandle(Handle handle);

Size GetHandleSize(Handle handle);
void SetHandleSize(Handle handle, Size newSize);

void HLock(Handle handle);
void HUnlock(Handle handle);
SInt8 HGetState(Handle handle);
void HSetState(Handle handle, SInt8 state);

// Non-relocatable blocks: a pointer of size bytes (null on failure, with MemError set), freed by
// DisposePtr.
Ptr NewPtr(Size size);
void DisposePtr(Ptr pointer);

// A new handle holding a copy of size bytes; *destination is null on failure.
OSErr PtrToHand(const void* source, Handle* destination, long size);
// Replaces *handle by a new handle holding a copy of its bytes; unchanged on failure.
OSErr HandToHand(Handle* handle);
// Copies count bytes; the ranges may overlap.
void BlockMoveData(const void* source, void* destination, Size count);

namespace Platform {

// The largest block the heap gives out (2 GiB - 1 by default, what a 32-bit size allows); larger
// requests fail with memFullErr as a full heap would. Tests lower it to reach the out-of-memory
// paths of callers. Returns the previous value.
Size SetLargestHandleSize(Size largest);

// Whole pages straight from the system for a table that lives as long as the program: zero-filled
// and not resident until written. Throws std::bad_alloc when the system has none; FreePages gives
// them back (size as allocated).
void* AllocatePages(std::size_t size);
void FreePages(void* pages, std::size_t size);
// Drops the pages of an AllocatePages block that overlap [start, start + size) and hold only zero
// bytes: they read as zero again, but take no memory until written. A table whose records are
// mostly zero text fields keeps only the pages that hold something.
void ReleaseZeroPages(void* start, std::size_t size);

} // namespace Platform
