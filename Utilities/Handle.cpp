/*
 * Ties the life of a Memory Manager handle to a C++ object and turns allocation failures into
 * exceptions. The allocating constructors share one helper that never returns null; a move or a
 * release leaves null behind, which the destructor skips and the getter refuses by assertion. The
 * growth function stands apart: it works on a raw handle and reports by status.
 */
#include "Utilities/Handle.h"

#include <boost/current_function.hpp>

#include "Platform/ManagerErrors.h"
#include "Utilities/Exceptions64.h"

namespace Utilities {

namespace {

[[noreturn]] void ThrowMemError() {
    // The status can be 0 although a handle is null, as when a null one is adopted; memFullErr
    // then takes its place, so noErr is never thrown.
    short status = Platform::MemError();
    ThrowOSError(OSError(status != noErr ? status : short(memFullErr)));
}

::Handle NewOrThrow(Size size) {
    ::Handle handle = NewHandle(size);
    if (!handle)
        ThrowMemError();
    return handle;
}

} // namespace

Handle::Handle() : mHandle(NewOrThrow(0)) {}

Handle::Handle(Size size) : mHandle(NewOrThrow(size > 0 ? size : 1)) {}

Handle::Handle(const void* bytes, Size count) : mHandle(NewOrThrow(count > 0 ? count : 1)) {
    // At least 1 byte was allocated, so a count of 0 needs this resize to become exact.
    SetHandleSize(mHandle, count);
    if (short status = Platform::MemError()) {
        // A constructor that throws gets no destructor call, so the handle is disposed of here.
        DisposeHandle(mHandle);
        ThrowOSError(OSError(status));
    }
    BlockMoveData(bytes, *mHandle, count);
}

Handle::Handle(::Handle handle) : mHandle(handle) {
    if (!mHandle)
        ThrowMemError();
}

Handle::~Handle() {
    if (mHandle)
        DisposeHandle(mHandle);
}

Handle::Handle(Handle&& other) noexcept : mHandle(other.mHandle) {
    other.mHandle = nullptr;
}

Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        if (mHandle)
            DisposeHandle(mHandle);
        mHandle = other.mHandle;
        other.mHandle = nullptr;
    }
    return *this;
}

::Handle Handle::Get() const {
    if (!mHandle)
        Assert("mHandle", "::Handle Utilities::Handle::Get() const", "Utilities/Handle", __LINE__);
    return mHandle;
}

Size Handle::GetSize() const {
    return GetHandleSize(Get());
}

::Handle Handle::Release() {
    ::Handle handle = mHandle;
    mHandle = nullptr;
    return handle;
}

} // namespace Utilities

OSErr grow_handle(Handle h, Size newSize) {
    SetHandleSize(h, newSize);
    OSErr status = Platform::MemError();
    // Success leaves here too, as does any failure that making room cannot cure.
    if (status != memFullErr)
        return status;
    // A locked block may not move, which the reallocation below depends on.
    if (HGetState(h) & kHandleLockedBit)
        return memFullErr;

    // Emptying the block before asking for the larger one leaves the heap the most room.
    Size oldSize = GetHandleSize(h);
    Handle copy = NewHandle(oldSize);
    if (!copy)
        return memFullErr;
    BlockMoveData(*h, *copy, oldSize);
    SetHandleSize(h, 0);
    SetHandleSize(h, newSize);
    status = Platform::MemError() == noErr ? noErr : memFullErr;
    if (status != noErr)
        SetHandleSize(h, oldSize);
    // The old size was just given back, so it can be had again; the check only keeps the copy
    // from overrunning a block that stayed empty.
    if (GetHandleSize(h) >= oldSize)
        BlockMoveData(*copy, *h, oldSize);
    DisposeHandle(copy);
    return status;
}
