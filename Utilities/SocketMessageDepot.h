// Carries 32-bit values from a signal handler to the main run loop: a connected pair of local
// stream sockets whose reading end is a common-mode source on the run loop the depot was made on.
// Each value travels as exactly 4 bytes, big-endian, with no other framing.
//
// Threads. Send may be called from a signal handler on any thread; everything else, the handler
// included, runs on the depot's run loop. The process-wide depot is made once and never destroyed;
// one made for a test must go before its run loop.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/FileDescriptor.h"
#include "Platform/RunLoop.h"

class SocketMessageDepot {
public:
    using Handler = void (*)(int32_t value);

    // Throws POSIXError with errno when the socket pair cannot be made.
    explicit SocketMessageDepot(Handler handler, Platform::RunLoop& loop = Platform::RunLoop::Current());
    ~SocketMessageDepot();
    SocketMessageDepot(const SocketMessageDepot&) = delete;
    SocketMessageDepot& operator=(const SocketMessageDepot&) = delete;

    // Async-signal-safe and never throws: one write of the 4 bytes on a non-blocking socket, so a
    // full socket drops the value rather than blocking the thread that must read it. A failed
    // write is counted here and reported as an assertion by the next read on the run loop, since
    // logging is not allowed in a signal handler.
    void Send(int32_t value) noexcept;

    // The two ends, for tests that look at the bytes.
    int ReadEnd() const { return mReadEnd.Get(); }
    int WriteEnd() const { return mWriteEnd.Get(); }

private:
    // The run loop's read callback: one value a call, while bytes wait.
    void SocketCallback(unsigned readyEvents);

    Handler mHandler;
    Platform::FileDescriptor mReadEnd;
    Platform::FileDescriptor mWriteEnd;
    Platform::RunLoop& mLoop;
    Platform::RunLoop::SourceID mSource = 0;
    std::atomic<unsigned> mFailedSends{0};
    static_assert(std::atomic<unsigned>::is_always_lock_free, "Send runs in signal handlers");
};
