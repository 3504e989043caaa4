#include "Application/Coders/Outlet.h"

#include <cstdlib>
#include <cstring>

#include "Platform/MemoryManager.h"
#include "Utilities/Handle.h"

namespace {

constexpr UInt64 kGrowthSlack = 2048;
constexpr UInt64 kKeptCapacity = 2048;
const UInt8 kOutletTag[4] = {0x31, 0x50, 0x54, 0x4F}; // 'OTP1', little-endian

} // namespace

OSErr AppendToHandle(Handle handle, const void* bytes, Size count) {
    if (!handle)
        return nilHandleErr;
    const Size old = GetHandleSize(handle);
    if (OSErr status = grow_handle(handle, old + count))
        return status;
    if (count > 0)
        std::memcpy(*handle + old, bytes, size_t(count));
    return noErr;
}

OutletPtr::~OutletPtr() {
    std::free(mBlock);
}

void OutletPtr::Reset() {
    mLength = 0;
    if (mCapacity > kKeptCapacity) {
        std::free(mBlock);
        mBlock = nullptr;
        mCapacity = 0;
    }
}

OSErr OutletPtr::Save(Handle handle) const {
    UInt8 header[8];
    std::memcpy(header, kOutletTag, 4);
    const UInt32 length = UInt32(mLength);
    std::memcpy(header + 4, &length, 4);
    if (OSErr status = AppendToHandle(handle, header, sizeof header))
        return status;
    return AppendToHandle(handle, mBlock, Size(mLength));
}

OSErr OutletPtr::Restore(Handle handle, Size* offset) {
    if (!handle)
        return paramErr;
    const Size size = GetHandleSize(handle);
    if (*offset < 0 || size < *offset + 8 || std::memcmp(*handle + *offset, kOutletTag, 4) != 0)
        return paramErr;
    UInt32 length;
    std::memcpy(&length, *handle + *offset + 4, 4);
    if (size - (*offset + 8) < Size(length))
        return paramErr;
    Reset();
    if (OSErr status = Append(*handle + *offset + 8, length))
        return status;
    *offset += 8 + Size(length);
    return noErr;
}

OSErr OutletPtr::Append(const void* bytes, UInt64 count) {
    if (count == 0)
        return noErr;
    if (mLength + count > mCapacity) {
        const UInt64 capacity = mLength + count + kGrowthSlack;
        UInt8* block = static_cast<UInt8*>(std::malloc(size_t(capacity)));
        if (!block)
            return memFullErr;
        if (mLength > 0)
            std::memcpy(block, mBlock, size_t(mLength));
        std::free(mBlock);
        mBlock = block;
        mCapacity = capacity;
    }
    std::memcpy(mBlock + mLength, bytes, size_t(count));
    mLength += count;
    return noErr;
}

OSErr OutletPtr::Assign(const void* bytes, UInt64 count) {
    if (mCapacity < count) {
        UInt8* block = static_cast<UInt8*>(std::malloc(size_t(count + kGrowthSlack)));
        if (!block)
            return memFullErr;
        std::free(mBlock);
        mBlock = block;
        mCapacity = count + kGrowthSlack;
    }
    if (count > 0)
        std::memmove(mBlock, bytes, size_t(count));
    mLength = count;
    return noErr;
}

void OutletPtr::Consume(UInt64 count) {
    if (count >= mLength) {
        Reset();
        return;
    }
    std::memmove(mBlock, mBlock + count, size_t(mLength - count));
    mLength -= count;
}

void OutletPtr::Truncate(UInt64 count) {
    mLength = count >= mLength ? 0 : mLength - count;
}
