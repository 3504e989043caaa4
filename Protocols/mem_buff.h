// The growable byte buffer in which the SFTP engine builds the packets it sends and takes apart
// the packets it receives. Bytes are appended at end and read from offset; mark bounds the packet
// being read. Integers travel big-endian, as the SFTP wire format has them.
//
// Reads never leave the unread bytes, whatever lengths a packet claims: a read that asks for more
// than is there takes what is there, reports the broken precondition through the assertion
// routine (logged, then caught here) and carries on. No operation but the ones that need memory
// throws; they throw OSError -108 when the block cannot be had or would pass 2 GB.
//
// Main thread only; not copyable.
#pragma once

#include <string>

#include "Platform/MacTypes.h"

class mem_buff {
public:
    static constexpr SInt32 kInitialSize = 4096;

    mem_buff();
    ~mem_buff();
    mem_buff(const mem_buff&) = delete;
    mem_buff& operator=(const mem_buff&) = delete;

    // Appending; each makes room with allocate first.
    void putbyte(int b);
    void putnet32(SInt32 v);
    void putnet64(UInt64 v); // high half, then low half
    void putbytes(const void* bytes, int length);
    void putstring(const char* text); // putnet32(strlen), then the bytes without the NUL

    // Reading; each consumes what it reads and lowers the mark by as much (never below 0).
    unsigned char getbyte(); // 0 when nothing is unread
    // The bytes that are there taken as the most significant ones, the rest zero bits.
    SInt32 getnet32();
    SInt64 getnet64();
    // Copies the smaller of *length and count() bytes; *length becomes the number copied.
    void getbytes(void* destination, int* length);
    // A 32-bit length, then that many bytes or as many as there are, with a NUL after them, in a
    // block of malloc for the caller to free. *length (when length is not null) becomes the number
    // of bytes copied.
    char* getstring(int* length);
    std::string getstdstring();
    // Consumes count bytes, or what is unread when that is fewer; a negative count skips nothing.
    void skipbytes(int count);
    void skipstring(); // skipbytes(getnet32())
    // The big-endian value at offset without consuming it; false when fewer than 4 bytes are unread.
    bool peeknet32(int* value) const;

    // Marks: the bytes from offset to the end of the packet being read; 0 when none is marked.
    void setmark(int n);
    int getmark() const { return mark; }
    void skiptomark();      // to the end of the marked packet, but never past end
    void rewind(int count); // back over bytes just read (at most offset of them); the mark grows by as much

    // Makes room for length more bytes at end, moving the unread bytes to the front when that is
    // enough, else growing the block by 4096 bytes or length, whichever is more. Never shrinks.
    void allocate(int length);
    int count() const { return end - static_cast<SInt32>(offset); }
    void clear() { offset = 0, end = 0, mark = 0; }

    // The engine reads from and writes to the block directly: after allocate(n) it may write up to
    // n bytes at data + end and add what it wrote to end; it may send the count() bytes at
    // data + offset and consume them with skipbytes. 0 <= offset <= end <= alloc.
    unsigned char* data;
    SInt32 alloc;
    UInt32 offset;
    SInt32 end;
    SInt32 mark;

private:
    // Consumes n bytes (0 <= n <= count()) and lowers the mark by as much.
    void consume(int n);
};
