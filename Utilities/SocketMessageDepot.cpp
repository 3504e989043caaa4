/*
 * Turns a value sent from interrupted code into a handler call on the run loop. Send writes to one
 * end of the pair; the run loop finds the other end readable and calls SocketCallback, which reads
 * one value and passes it to mHandler. Besides the sockets, the two sides share only the atomic
 * mFailedSends.
 */
#include "Utilities/SocketMessageDepot.h"

#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/current_function.hpp>

#include "Utilities/Exceptions64.h"

SocketMessageDepot::SocketMessageDepot(Handler handler, Platform::RunLoop& loop)
    : mHandler(handler), mLoop(loop) {
    int ends[2];
    // Close-on-exec, so that the ssh children never hold the pair open.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0)
        ThrowNumericError(POSIXError(errno));
    mReadEnd.Reset(ends[0]);
    mWriteEnd.Reset(ends[1]);
    // Common modes: a child's end is also seen while a modal alert or a sheet runs.
    mSource = mLoop.AddFileDescriptor(
        mReadEnd.Get(), Platform::RunLoop::Readable, [this](unsigned events) { SocketCallback(events); },
        Platform::RunLoop::Modes::Common);
}

SocketMessageDepot::~SocketMessageDepot() {
    // The source's callback captures this, so it has to go before the members are destroyed.
    mLoop.RemoveSource(mSource);
}

void SocketMessageDepot::Send(int32_t value) noexcept {
    const int savedErrno = errno; // the interrupted code may be about to read it
    // Negative values survive the trip through unsigned: -2 travels as FF FF FF FE and is cast
    // back after ntohl.
    const uint32_t nmsg = htonl(static_cast<uint32_t>(value));
    const ssize_t err = write(mWriteEnd.Get(), &nmsg, sizeof(nmsg));
    if (err != static_cast<ssize_t>(sizeof(nmsg)))
        mFailedSends.fetch_add(1, std::memory_order_relaxed);
    errno = savedErrno;
}

void SocketMessageDepot::SocketCallback(unsigned readyEvents) {
    // The exchange reads and clears the count in one step, so a failure counted meanwhile is kept
    // for the next call. Several failures give one report, and its exception is caught here so
    // that the waiting value is still read.
    if (mFailedSends.exchange(0, std::memory_order_relaxed) != 0) {
        try {
            Assert("err == sizeof(nmsg)", BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
        } catch (...) {
            LogCurrentException();
        }
    }
    try {
        QUARN_ASSERT(readyEvents == Platform::RunLoop::Readable);
    } catch (...) {
        LogCurrentException();
    }
    uint32_t msg = 0;
    const ssize_t len = read(mReadEnd.Get(), &msg, sizeof(msg));
    if (len != static_cast<ssize_t>(sizeof(msg))) {
        try {
            Assert("len == sizeof(msg)", BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
        } catch (...) {
            LogCurrentException();
        }
        return;
    }
    mHandler(static_cast<int32_t>(ntohl(msg)));
}
