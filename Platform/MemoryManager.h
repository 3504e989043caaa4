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

} // namespace Platform
