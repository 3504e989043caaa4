/*
 * Turns run-loop events on the two halves of a socket into buffered reads and piecewise writes.
 * The read half opens at its first deferral; events then append to the inherited buffer and
 * announce the bytes, and a full buffer pauses reading until Consumed takes it up again. The write
 * half opens through OpenImpl and sends either a queued buffer through WriteImpl or the caller's
 * own bytes through WriteNow, with mWritable recording whether the socket can be expected to take
 * more. Event handling goes through RunRemembered, so an exception thrown there ends at the
 * remembered error handler and not in the run loop.
 */
#include "Transports/CFStream.h"

#include <algorithm>
#include <cstdint>

#include <boost/optional.hpp>

#include "Platform/MonotonicClock.h"
#include "Utilities/DomainError.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/LogStream.h"

namespace {

Utilities::LogStream sLog("CFReadWriteStream log", GetStandardErrorLogOutput(), false);

// The log formats print stream objects with the X conversion, which needs an integer and not a
// pointer.
std::uintptr_t Address(const void* object) {
    return reinterpret_cast<std::uintptr_t>(object);
}

// Runs a stream callback under the user action and the error handler remembered with the last
// deferral; the user action is installed only when it is not current already.
template <class Body>
void RunRemembered(const UserAction& action, const ErrorHandler& handler, const char* exceptionLine,
                   unsigned event, const void* stream, Body&& body) {
    // The scope has no default state, so the optional leaves it unbuilt when the action is already
    // current. Both scopes are declared outside the try block and so are still in force while the
    // catch clause runs.
    boost::optional<UserActionScope> actionScope;
    if (!IsCurrentUserAction(action))
        actionScope.emplace(action);
    ScopedErrorHandler handlerScope(handler);
    try {
        body();
    } catch (...) {
        Utilities::LogFormat(sLog, exceptionLine, event, Address(stream), TickCount());
        // Runs inside the catch clause because it works on the exception in flight. The handler
        // installed by handlerScope is still the current one here, which is how a failure reaches
        // the owner that last deferred.
        HandleCurrentException();
    }
}

// Packs the stream's domain and code into the exception that RunRemembered catches. Since it does
// not return, the switch cases that end with it need no break.
[[noreturn]] void ThrowStreamError(const Platform::StreamError& error) {
    ThrowNumericError(MakeNumericError(DomainError(error.domain, error.error)));
}

} // namespace

// ---- CFReadStream ------------------------------------------------------------------------------

CFReadStream::CFReadStream(const std::shared_ptr<Platform::SocketReadStream>& stream)
    : mCFStream(stream), mUserAction(DefaultUserAction()) {}

CFReadStream::~CFReadStream() = default;

// The first call installs the client, schedules the stream and opens it; later calls only refresh
// the remembered handler and user action. An owner that defers again under another handler
// therefore redirects the errors that come afterwards.
void CFReadStream::DeferContinuation() {
    if (!mCallbackInstalled) {
        Utilities::LogFormat(sLog, "CFReadStream::DeferContinuation not mCallbackInstalled 0x%1$X %2%\n",
                             Address(mCFStream.get()), TickCount());
        // The client goes in before the stream is scheduled and opened, so that the open-completed
        // event has a receiver. The lambda holds a bare this, which means the client must be
        // cleared before this object is destroyed.
        bool result = mCFStream->SetClient(
            Platform::kStreamEventOpenCompleted | Platform::kStreamEventHasBytesAvailable |
                Platform::kStreamEventErrorOccurred | Platform::kStreamEventEndEncountered,
            [this](Platform::StreamEventType event) { ClientCallback(event); });
        QUARN_ASSERT(result == true);
        mCFStream->ScheduleWithRunLoop(Platform::RunLoop::Current());
        result = mCFStream->Open();
        QUARN_ASSERT(result == true);
        mCallbackInstalled = true;
    }
    mErrorHandler = GetCurrentErrorHandler();
    CopyCurrentUserAction(mUserAction);
}

bool CFReadStream::SetProperty(Platform::StreamProperty key, CFTypeRef value,
                               const boost::function<void()>& continuation) {
    if (!mCFStream->SetProperty(key, value))
        return false;
    // Runs on the caller's stack and outside RunRemembered, so an exception from the continuation
    // goes to the caller and not to the remembered handler.
    continuation();
    return true;
}

void CFReadStream::ClientCallback(Platform::StreamEventType event) {
    RunRemembered(
        mUserAction, mErrorHandler, "CFReadStream::ClientCallback EXCEPTION inEventType == %1% 0x%2$X %3%\n",
        event, mCFStream.get(), [&] {
            switch (event) {
            case Platform::kStreamEventOpenCompleted:
                Utilities::LogFormat(sLog,
                                     "CFReadStream::ClientCallback kCFStreamEventOpenCompleted 0x%1$X %2%\n",
                                     Address(mCFStream.get()), TickCount());
                break;
            case Platform::kStreamEventHasBytesAvailable: {
                Utilities::LogFormat(
                    sLog, "CFReadStream::ClientCallback kCFStreamEventHasBytesAvailable 0x%1$X %2%\n",
                    Address(mCFStream.get()), TickCount());
                if (mSetPropertyContinuation) {
                    Utilities::LogFormat(sLog,
                                         "CFReadStream::ClientCallback kCFStreamEventHasBytesAvailable "
                                         "stream->mSetPropertyContinuation 0x%1$X %2%\n",
                                         Address(mCFStream.get()), TickCount());
                    boost::function<void()> continuation;
                    // Swapping empties the member before the call. The continuation can then store
                    // a successor without having it wiped, and the next event does not run the
                    // same one twice.
                    continuation.swap(mSetPropertyContinuation);
                    continuation();
                }
                // Reading comes after the pending continuation, so whatever that continuation sets
                // up is in place before the new bytes are announced.
                ReadAvailableBytes();
                break;
            }
            case Platform::kStreamEventErrorOccurred: {
                const Platform::StreamError error = mCFStream->GetError();
                Utilities::LogFormat(
                    sLog, "CFReadStream::ClientCallback kCFStreamEventErrorOccurred %1%,%2% 0x%3$X %4%\n",
                    error.domain, error.error, Address(mCFStream.get()), TickCount());
                ThrowStreamError(error);
            }
            case Platform::kStreamEventEndEncountered:
                Utilities::LogFormat(sLog,
                                     "CFReadStream::ClientCallback kCFStreamEventEndEncountered 0x%1$X %2%\n",
                                     Address(mCFStream.get()), TickCount());
                EndEncountered();
                break;
            default:
                Utilities::LogFormat(sLog, "CFReadStream::ClientCallback inEventType == %1% 0x%2$X %3%\n",
                                     unsigned(event), Address(mCFStream.get()), TickCount());
                QUARN_ASSERT(false);
            }
        });
}

// Grows the buffer by the room allowed, reads into the new tail and trims it to what arrived. With
// the first room of 16384 bytes and an empty buffer, a read of 16384 fills it and the next room is
// 32768; four such doublings reach 262144. A read of 5000 leaves the room as it was.
void CFReadStream::ReadAvailableBytes() {
    const std::size_t s = mBuffer.size();
    if (s > kReadSize - 1) {
        mReadHeldBack = true; // the buffer holds at most kReadSize bytes
        return;
    }
    // Lowered before the read, so a Consumed reached from within DataAvailable returns at once and
    // does not start a nested read.
    mReadHeldBack = false;
    // At least 1, since a full buffer has already returned. With 256000 bytes still held, the room
    // is 6144 even when mReadRoom is larger.
    const std::size_t room = std::min(mReadRoom, kReadSize - s);
    mBuffer.resize(s + room);
    const long n = mCFStream->Read(mBuffer.data() + s, long(room));
    if (n < 1) {
        Utilities::LogFormat(sLog,
                             "CFReadStream::ClientCallback kCFStreamEventHasBytesAvailable "
                             "::CFReadStreamRead returns %1% 0x%2$X %3%\n",
                             n, Address(mCFStream.get()), TickCount());
        // Nothing was read, so the tail added above is dropped; otherwise its filler would pass
        // for received data. No error is raised here, because errors and the end of the stream
        // have events of their own.
        mBuffer.resize(s);
    } else {
        if (std::size_t(n) == room)
            mReadRoom = std::min(2 * mReadRoom, kReadSize);
        // Trimmed before the announcement, so that the buffer holds received bytes only when
        // DataAvailable looks at it.
        mBuffer.resize(s + std::size_t(n));
        DataAvailable();
    }
}

// Makes up for the read that a full buffer put off. It can be called from outside a stream event,
// hence the wrapper, which gives the read the same handler and user action an event would have;
// the 0 stands in for the event number in the log line. If the buffer is still full, the flag
// simply goes up again.
void CFReadStream::Consumed() {
    if (!mReadHeldBack || mDone)
        return;
    // The socket's event came while the buffer was full, and the socket waits to be read before
    // it reports again.
    RunRemembered(mUserAction, mErrorHandler, "CFReadStream::Consumed EXCEPTION %1% 0x%2$X %3%\n", 0,
                  mCFStream.get(), [&] { ReadAvailableBytes(); });
}

// ---- CFWriteStream -----------------------------------------------------------------------------

CFWriteStream::CFWriteStream(const std::shared_ptr<Platform::SocketWriteStream>& stream)
    : mCFStream(stream), mUserAction(DefaultUserAction()) {}

CFWriteStream::~CFWriteStream() = default;

// The client and the writable property are set before Open, so they already apply when the first
// event comes. As on the read side, the lambda keeps a bare this.
void CFWriteStream::OpenImpl() {
    bool result =
        mCFStream->SetClient(Platform::kStreamEventOpenCompleted | Platform::kStreamEventCanAcceptBytes |
                                 Platform::kStreamEventErrorOccurred,
                             [this](Platform::StreamEventType event) { ClientCallback(event); });
    QUARN_ASSERT(result == true);
    // The open stream is writable, and a write that the socket takes whole leaves it so: the next
    // goes at once.
    result = mCFStream->SetProperty(Platform::StreamProperty::WritableAfterFullWrite, kCFBooleanTrue);
    QUARN_ASSERT(result == true);
    mCFStream->ScheduleWithRunLoop(Platform::RunLoop::Current());
    result = mCFStream->Open();
    QUARN_ASSERT(result == true);
    // The open continuation waits like any other: the stream's errors go to the handler of its
    // owner even before a write has had to wait.
    DeferContinuation();
}

void CFWriteStream::DeferContinuation() {
    mErrorHandler = GetCurrentErrorHandler();
    CopyCurrentUserAction(mUserAction);
}

bool CFWriteStream::SetProperty(Platform::StreamProperty key, CFTypeRef value,
                                const boost::function<void()>& continuation) {
    Utilities::LogFormat(sLog, "CFWriteStream::SetProperty 0x%1$X %2%\n", Address(mCFStream.get()),
                         TickCount());
    if (!mCFStream->SetProperty(key, value))
        return false;
    continuation();
    return true;
}

bool CFWriteStream::SetTLSSettings(const Platform::TLSSettings& settings,
                                   const boost::function<void()>& continuation) {
    Utilities::LogFormat(sLog, "CFWriteStream::SetProperty 0x%1$X %2%\n", Address(mCFStream.get()),
                         TickCount());
    if (!mCFStream->StartTLS(settings))
        return false;
    // Taken only after the stream has accepted TLS, so a refusal leaves the earlier handler, user
    // action and continuation untouched. While the continuation is stored, WriteNow returns 0 and
    // no bytes slip out through it ahead of the handshake.
    DeferContinuation();
    mSetPropertyContinuation = continuation;
    return true;
}

void CFWriteStream::WriteImpl(Buffer buffer, BufferIterator position, WriteImplContinuation continuation) {
    // A position at the end, which includes an empty buffer, means there is nothing left to send,
    // and the stream is closed. The continuation still runs, so the writer learns that it is
    // finished.
    if (position == buffer.end()) {
        mCFStream->Close();
        Utilities::LogFormat(sLog, "CFWriteStream::WriteImpl ::CFWriteStreamClose() 0x%1$X %2%\n",
                             Address(mCFStream.get()), TickCount());
        continuation(buffer.end());
        return;
    }
    // The socket that was writable at the last event may take nothing now (the kernel can shrink an
    // autotuned send buffer, or other bytes went first): then nothing went, and the next
    // can-accept-bytes event, which the write asks for, takes the rest.
    const long length = long(buffer.end() - position);
    const long n = mCFStream->Write(buffer.data() + buffer.offset(position), length);
    Utilities::LogFormat(
        sLog, "CFWriteStream::WriteImpl ::CFWriteStreamWrite() wrote %1% of %2% bytes 0x%3$X %4%\n", n,
        length, Address(mCFStream.get()), TickCount());
    // The continuation is dropped here, not called with an error: the failure is reported once,
    // through ClientCallback.
    if (n < 0)
        return; // the error event follows
    if (n == length)
        mWritable = true; // no can-accept-bytes event follows a write taken whole
    // Reports how far the write got. With 1000 bytes, a position of 400 and 250 taken, the
    // continuation receives 650; if nothing was taken, it receives the position it started from.
    continuation(position + n);
}

long CFWriteStream::WriteNow(const uint8_t* bytes, long length) {
    // A pending mContinuation means a buffered write is under way, and bytes sent now would
    // overtake the rest of it.
    if (!mOpen || !mWritable || mDone || mContinuation || mSetPropertyContinuation || length < 1)
        return 0;
    const long n = mCFStream->Write(bytes, length);
    // Taken whole, the stream stays writable; else the next can-accept-bytes event says when more
    // may go.
    mWritable = n == length;
    Utilities::LogFormat(sLog, "CFWriteStream::WriteNow wrote %1% of %2% bytes 0x%3$X %4%\n", n, length,
                         Address(mCFStream.get()), TickCount());
    // A failure comes back as 0, so the caller can subtract the result from its length without a
    // check for negative values.
    return n < 1 ? 0 : n;
}

void CFWriteStream::ClientCallback(Platform::StreamEventType event) {
    RunRemembered(
        mUserAction, mErrorHandler, "CFWriteStream::ClientCallback EXCEPTION inEventType == %1% 0x%2$X %3%\n",
        event, mCFStream.get(), [&] {
            switch (event) {
            case Platform::kStreamEventOpenCompleted:
                Utilities::LogFormat(sLog,
                                     "CFWriteStream::ClientCallback kCFStreamEventOpenCompleted 0x%1$X %2%\n",
                                     Address(mCFStream.get()), TickCount());
                // No can-accept-bytes event follows the open, but under TLS one ends the handshake.
                if (!mCFStream->GetTLSContext())
                    mWritable = true;
                // Comes after mWritable is set, so that a write begun from here already finds the
                // stream writable.
                OpenCompleted();
                break;
            case Platform::kStreamEventCanAcceptBytes:
                if (mSetPropertyContinuation) {
                    Utilities::LogFormat(sLog,
                                         "CFWriteStream::ClientCallback kCFStreamEventCanAcceptBytes "
                                         "mSetPropertyContinuation 0x%1$X %2%\n",
                                         Address(mCFStream.get()), TickCount());
                    boost::function<void()> continuation;
                    continuation.swap(mSetPropertyContinuation);
                    continuation();
                    // Tested after the continuation has run, since the continuation may itself
                    // write and raise the flag.
                    if (not mWritable) {
                        mWritable = true;
                        DrainSomeData();
                    }
                } else {
                    Utilities::LogFormat(
                        sLog, "CFWriteStream::ClientCallback kCFStreamEventCanAcceptBytes 0x%1$X %2%\n",
                        Address(mCFStream.get()), TickCount());
                    StreamWritable();
                }
                break;
            case Platform::kStreamEventErrorOccurred: {
                const Platform::StreamError error = mCFStream->GetError();
                Utilities::LogFormat(
                    sLog, "CFWriteStream::ClientCallback kCFStreamEventErrorOccurred %1%,%2% 0x%3$X %4%\n",
                    error.domain, error.error, Address(mCFStream.get()), TickCount());
                ThrowStreamError(error);
            }
            default:
                Utilities::LogFormat(sLog, "CFWriteStream::ClientCallback inEventType == %1% 0x%2$X %3%\n",
                                     unsigned(event), Address(mCFStream.get()), TickCount());
                QUARN_ASSERT(false);
            }
        });
}
