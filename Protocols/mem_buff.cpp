/*
 * Keeps a queue of bytes in one malloc'd block: puts append at end, gets take from offset, and the
 * bytes between the two are still unread. The puts make room through allocate, which may move the
 * data, so a pointer into the block must not be kept across a put. Reads are clamped to the bytes
 * present, and most report a shortfall before going on with less. The mark is a distance from
 * offset, so consume and rewind adjust it, while moving the unread bytes to the front need not.
 */
#include "Protocols/mem_buff.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "Platform/ByteOrder.h"
#include "Utilities/Exceptions64.h"

namespace {

// A broken precondition is reported (the assertion routine logs it with the stack) and the
// operation goes on with what it has.
void report(const char* condition, const char* function, const char* file, long line) {
    // A std::logic_error stops here, so control returns to the caller, which must clamp its own
    // values after a report.
    try {
        Assert(condition, function, file, line);
    } catch (const std::logic_error&) {
    }
}

} // namespace

#define MEM_BUFF_REPORT_UNLESS(ok, condition)                                                                \
    ((ok) ? static_cast<void>(0) : report(condition, BOOST_CURRENT_FUNCTION, __FILE__, __LINE__))

mem_buff::mem_buff() : data(nullptr), alloc(kInitialSize), offset(0), end(0), mark(0) {
    data = static_cast<unsigned char*>(std::malloc(kInitialSize));
    if (!data)
        ThrowOSError(OSError(memFullErr));
}

mem_buff::~mem_buff() {
    std::free(data);
}

// Does no bounds check; callers pass a count already clamped. With a mark of 10, consuming 4
// leaves 6, and consuming past the mark leaves 0.
void mem_buff::consume(int n) {
    offset += static_cast<UInt32>(n);
    mark = std::max(mark - n, 0);
}

// Ensures length free bytes after end, preferring to reuse consumed space. With alloc 100, end 90
// and length 20, an offset of 50 leaves 40 unread bytes, which move to the front; an offset of 0
// leaves 90, so the block grows.
void mem_buff::allocate(int length) {
    MEM_BUFF_REPORT_UNLESS(end <= alloc, "end <= alloc");
    if (length <= 0 || static_cast<SInt64>(alloc) >= static_cast<SInt64>(end) + length)
        return;
    MEM_BUFF_REPORT_UNLESS(count() >= 0, "end >= offset");
    if (count() < 0)
        offset = static_cast<UInt32>(end);
    if (static_cast<SInt64>(alloc) < static_cast<SInt64>(count()) + length) {
        // Summed in 64 bits so that the limit is tested before narrowing to SInt32.
        const SInt64 grown = static_cast<SInt64>(alloc) + std::max<SInt64>(kInitialSize, length);
        if (grown > std::numeric_limits<SInt32>::max())
            ThrowOSError(OSError(memFullErr));
        // On failure realloc leaves the old block valid, so data is replaced only after the check
        // and the destructor can still free it.
        void* block = std::realloc(data, static_cast<size_t>(grown));
        if (!block)
            ThrowOSError(OSError(memFullErr));
        data = static_cast<unsigned char*>(block);
        alloc = static_cast<SInt32>(grown);
    } else {
        std::memmove(data, data + offset, static_cast<size_t>(count()));
        end = count();
        offset = 0;
    }
}

void mem_buff::putbyte(int b) {
    allocate(1);
    data[end++] = static_cast<unsigned char>(b);
}

void mem_buff::putnet32(SInt32 v) {
    allocate(4);
    Platform::WriteBigEndian(data + end, static_cast<UInt32>(v), 4);
    end += 4;
}

void mem_buff::putnet64(UInt64 v) {
    putnet32(static_cast<SInt32>(static_cast<UInt32>(v >> 32)));
    putnet32(static_cast<SInt32>(static_cast<UInt32>(v)));
}

void mem_buff::putbytes(const void* bytes, int length) {
    if (length <= 0)
        return;
    allocate(length);
    std::memcpy(data + end, bytes, static_cast<size_t>(length));
    end += length;
}

void mem_buff::putstring(const char* text) {
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(std::numeric_limits<SInt32>::max()))
        ThrowOSError(OSError(memFullErr));
    // The length goes first and excludes the terminating zero, which is not written; getstring
    // adds its own.
    putnet32(static_cast<SInt32>(length));
    putbytes(text, static_cast<int>(length));
}

unsigned char mem_buff::getbyte() {
    const int len = std::min(count(), 1);
    MEM_BUFF_REPORT_UNLESS(len == 1, "len == 1");
    if (len < 1)
        return 0;
    const unsigned char b = data[offset];
    consume(1);
    return b;
}

SInt32 mem_buff::getnet32() {
    const int len = std::max(std::min(count(), 4), 0);
    MEM_BUFF_REPORT_UNLESS(len == 4, "len == 4");
    // A short read fills the high bytes: with only 12 34 (hex) left, the result is 0x12340000.
    const UInt32 value = static_cast<UInt32>(Platform::ReadBigEndian(data + offset, static_cast<size_t>(len))
                                             << (8 * (4 - len)));
    consume(len);
    return static_cast<SInt32>(value);
}

SInt64 mem_buff::getnet64() {
    // Two statements fix the order of the reads, high half first. The UInt32 casts stop a low half
    // such as 0x80000000 from sign-extending over the high one.
    const UInt64 high = static_cast<UInt32>(getnet32());
    const UInt64 low = static_cast<UInt32>(getnet32());
    return static_cast<SInt64>(high << 32 | low);
}

void mem_buff::getbytes(void* destination, int* length) {
    // On entry *length is the number wanted, on return the number copied. A shortfall is not
    // reported here, so callers must check it.
    const int got = std::max(std::min(*length, count()), 0);
    if (got > 0)
        std::memcpy(destination, data + offset, static_cast<size_t>(got));
    consume(got);
    *length = got;
}

char* mem_buff::getstring(int* length) {
    const UInt32 count = static_cast<UInt32>(getnet32());
    // The block holds what is there, not what the length field claims.
    const int got =
        static_cast<int>(std::min<UInt32>(count, static_cast<UInt32>(std::max(this->count(), 0))));
    MEM_BUFF_REPORT_UNLESS(static_cast<UInt32>(got) == count, "got == count");
    // The caller owns this block and releases it with std::free. The extra byte is for the
    // terminator, which *length does not count.
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(got) + 1));
    if (!text)
        ThrowOSError(OSError(memFullErr));
    std::memcpy(text, data + offset, static_cast<size_t>(got));
    text[got] = '\0';
    consume(got);
    if (length)
        *length = got;
    return text;
}

std::string mem_buff::getstdstring() {
    const UInt32 count = static_cast<UInt32>(getnet32());
    const int got =
        static_cast<int>(std::min<UInt32>(count, static_cast<UInt32>(std::max(this->count(), 0))));
    MEM_BUFF_REPORT_UNLESS(static_cast<UInt32>(got) == count, "got == count");
    std::string text(reinterpret_cast<const char*>(data + offset), static_cast<size_t>(got));
    consume(got);
    return text;
}

void mem_buff::skipbytes(int count) {
    MEM_BUFF_REPORT_UNLESS(count >= 0, "count >= 0");
    consume(std::max(std::min(count, this->count()), 0));
}

void mem_buff::skipstring() {
    skipbytes(getnet32());
}

bool mem_buff::peeknet32(int* value) const {
    // Too few bytes is an ordinary answer here: nothing is reported, and *value stays untouched.
    if (count() < 4)
        return false;
    *value = static_cast<int>(static_cast<UInt32>(Platform::ReadBigEndian(data + offset, 4)));
    return true;
}

void mem_buff::setmark(int n) {
    MEM_BUFF_REPORT_UNLESS(n >= 0, "n >= 0");
    mark = std::max(n, 0);
}

void mem_buff::skiptomark() {
    // A mark beyond the bytes that are there stops at end.
    const SInt64 moved = static_cast<SInt64>(offset) + mark;
    MEM_BUFF_REPORT_UNLESS(moved <= end, "offset <= end");
    offset = static_cast<UInt32>(std::min<SInt64>(moved, end));
    mark = 0;
}

// Reaches back only over consumed bytes still in the block; once allocate has moved the unread
// bytes to the front, offset is 0 and nothing can be taken back. Adding to mark keeps it on the
// same byte: after rewinding 4, a mark of 6 becomes 10.
void mem_buff::rewind(int count) {
    MEM_BUFF_REPORT_UNLESS(static_cast<SInt64>(offset) >= count, "offset >= count");
    const int back = static_cast<int>(std::max<SInt64>(std::min<SInt64>(count, offset), 0));
    offset -= static_cast<UInt32>(back);
    mark += back;
}
