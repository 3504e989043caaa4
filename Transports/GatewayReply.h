// A SOCKS gateway's reply, collected across reads: a gateway may send one reply in several TCP
// segments, so a short read is a reply still on its way, not a bad one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Transports/CStreamCF.h"
#include "Utilities/Exceptions64.h"

class GatewayReply {
public:
    // The longest reply the gateway streams read: a SOCKS 5 reply with a 255-byte name.
    static constexpr size_t kCapacity = 4 + 1 + 255 + 2;

    void Clear() { mSize = 0; }
    // Reads from the gateway connection until size bytes (at most kCapacity) are held, never
    // beyond them: what follows the reply belongs to the destination. *count is the number read
    // by this call. Returns the read's error.
    DomainError Collect(CStreamCF& connection, size_t size, long* count) {
        QUARN_ASSERT(size <= kCapacity);
        *count = 0;
        if (mSize >= size)
            return kNoError;
        long length = long(size - mSize);
        const DomainError result = connection.CStreamCF::Read(mBytes + mSize, &length);
        if (result)
            return result;
        *count = length;
        mSize += size_t(length);
        return kNoError;
    }
    bool Holds(size_t size) const { return mSize >= size; }
    size_t Size() const { return mSize; }
    const uint8_t* Bytes() const { return mBytes; }

private:
    uint8_t mBytes[kCapacity] = {};
    size_t mSize = 0;
};
