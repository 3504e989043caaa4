// The owner of one Memory Manager handle, and the handle growth of the legacy engine.
#pragma once

#include "Platform/MacTypes.h"
#include "Platform/MemoryManager.h"

namespace Utilities {

// Owns one handle from construction until destruction or Release. A constructor that cannot get
// a handle throws OSError with the Memory Manager's status, or -108 when that status is 0.
class Handle {
public:
    // A new handle of size 0.
    Handle();
    // A new handle of the given size, at least 1 byte.
    explicit Handle(Size size);
    // A new handle holding a copy of count bytes (size exactly count).
    Handle(const void* bytes, Size count);
    // Adopts the result of a Memory Manager call; a null handle is a failure.
    explicit Handle(::Handle handle);
    ~Handle();

    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    // The handle; after Release this fails an assertion.
    ::Handle Get() const;
    Size GetSize() const;
    // Hands the handle to the caller, who disposes of it.
    ::Handle Release();

private:
    ::Handle mHandle;
};

} // namespace Utilities

// Resizes the handle in place when it can; otherwise (an unlocked handle) moves its contents out
// and reallocates it at the new size. Returns 0; -108 with the handle as it was when no block of
// the new size can be had (always for a locked handle that must grow); -109 for a null handle.
OSErr grow_handle(Handle h, Size newSize);
