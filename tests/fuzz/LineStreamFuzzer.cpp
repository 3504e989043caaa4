// Reply bytes from a hostile server, arriving in pieces: whatever they are, the line stream must
// neither crash nor read outside its buffers, every line it hands over must fit the caller's
// buffer without a line end in it, and once the bytes stop coming it must say so rather than
// keep handing out lines. The first byte chooses the caller's buffer size, the second the size of
// the pieces in which the rest arrives.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Protocols/CLineStream.h"

namespace {

class PieceStream : public CStream {
public:
    PieceStream(const uint8_t* data, size_t size, size_t piece) : mData(data), mSize(size), mPiece(piece) {}
    DomainError Read(void* buffer, long* length) override {
        const size_t count = std::min({size_t(*length), mPiece, mSize - mOffset});
        std::memcpy(buffer, mData + mOffset, count);
        mOffset += count;
        *length = long(count);
        return kNoError;
    }
    uint32_t WriteBufferSize() override { return 0; }
    void Dispose() override { delete this; }
    bool Exhausted() const { return mOffset == mSize; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPiece;
    size_t mOffset = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const int length = 1 + data[0] * 17;
    const size_t piece = 1 + data[1] * 13;
    PieceStream* stream = new PieceStream(data + 2, size - 2, piece);
    CLineStream* lines = (new CLineStream(stream))->Init(nullptr, nullptr, nullptr);
    std::vector<char> line(size_t(length) + 1);
    line[size_t(length)] = 0x5A; // a guard byte right after the caller's buffer
    // Each call hands over a line or consumes at least one arrival, so this many calls suffice.
    const size_t limit = 2 * (size - 2) + 4;
    size_t calls = 0;
    for (;; ++calls) {
        if (calls > limit)
            std::abort();
        const DomainError result = lines->Getline(line.data(), length);
        if (line[size_t(length)] != 0x5A)
            std::abort();
        if (result == kNoLineYetError) {
            if (stream->Exhausted())
                break;
            continue;
        }
        if (result != kNoError && result != kLineCutError)
            std::abort();
        const size_t text = strnlen(line.data(), size_t(length));
        if (text >= size_t(length) || std::memchr(line.data(), '\n', text))
            std::abort();
    }
    lines->Dispose();
    return 0;
}
