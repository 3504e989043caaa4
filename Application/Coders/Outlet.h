// Growable byte buffers of the download decoder: bytes received but not yet consumed (text lines,
// partial headers, records split across blocks) and decoded bytes not yet written. An Outlet is
// the abstract sink; OutletPtr, its one implementation, keeps the bytes in one block of memory.
//
// Growth: a block too small for an append is replaced by one of the old length + the added length
// + 2048 bytes, so small buffers are not reallocated for every block; blocks of up to 2048 bytes
// stay allocated across Reset (between downloads), larger ones are freed.
//
// Saved form (Save, Restore): the tag bytes 31 50 54 4F ('OTP1' as a 32-bit little-endian value),
// the length held as 32 bits little-endian, then the bytes. Statuses: 0; -108 when memory is short;
// -50 for a saved form that is missing, of another tag or cut short. Main thread only.
#pragma once

#include <cstddef>

#include "Platform/MacTypes.h"

class Outlet {
public:
    virtual ~Outlet() = default;

    virtual const UInt8* Data() const = 0;
    virtual UInt64 Length() const = 0;

    // Length 0; a block of 2049 bytes or more is freed, a smaller one stays.
    virtual void Reset() = 0;
    // Appends the saved form to the handle (grown to hold it).
    virtual OSErr Save(Handle handle) const = 0;
    // Reads a saved form from the handle at *offset, which then lies after it; on success the
    // contents are exactly the saved bytes, on failure the outlet and *offset are unchanged.
    virtual OSErr Restore(Handle handle, Size* offset) = 0;
    virtual OSErr Append(const void* bytes, UInt64 count) = 0;
    // Replaces the contents by the bytes (which must not lie in this outlet's block).
    virtual OSErr Assign(const void* bytes, UInt64 count) = 0;
    // Drops count bytes from the front; all of them or more is a Reset.
    virtual void Consume(UInt64 count) = 0;
    // Drops count bytes from the end, never below length 0.
    virtual void Truncate(UInt64 count) = 0;
};

class OutletPtr : public Outlet {
public:
    // Empty, no block.
    OutletPtr() = default;
    ~OutletPtr() override;
    OutletPtr(const OutletPtr&) = delete;
    OutletPtr& operator=(const OutletPtr&) = delete;

    const UInt8* Data() const override { return mBlock; }
    UInt64 Length() const override { return mLength; }
    UInt64 Capacity() const { return mCapacity; }

    void Reset() override;
    OSErr Save(Handle handle) const override;
    OSErr Restore(Handle handle, Size* offset) override;
    OSErr Append(const void* bytes, UInt64 count) override;
    OSErr Assign(const void* bytes, UInt64 count) override;
    void Consume(UInt64 count) override;
    void Truncate(UInt64 count) override;

private:
    UInt64 mCapacity = 0;
    UInt8* mBlock = nullptr;
    UInt64 mLength = 0;
};

// Appends count bytes to the handle, growing it (grow_handle); 0 or the Memory Manager's status.
OSErr AppendToHandle(Handle handle, const void* bytes, Size count);
