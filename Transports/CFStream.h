// The continuation streams over the two halves of a socket's stream pair: CFReadStream hands the
// bytes that arrive to its read continuation, CFWriteStream writes a buffer piece by piece and
// runs a continuation after each piece. Each remembers the error handler and the user action that
// were current when it last deferred a continuation, and runs its run-loop callback under them:
// a stream error becomes a NumericError thrown there and handed to that handler.
//
// Destroying either stream releases its half but neither closes it nor clears its client: the
// owner does that first. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/function.hpp>

#include "Platform/SocketStream.h"
#include "Transports/ReadStream.h"
#include "Transports/WriteStream.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/ErrorHandler.h"

class CFReadStream : public ReadStream<uint8_t> {
public:
    // The bound of the buffer, and so the most that one bytes-available event adds to it: one read
    // of an emptied buffer takes up to this much of what the socket holds, so that a fast link
    // costs few wake-ups and system calls; a full buffer holds the socket back.
    static constexpr std::size_t kReadSize = 256 * 1024;
    // The room of a stream's first read. Each read that fills its room doubles it, up to
    // kReadSize: a stream that carries little (a control connection, a small file's data) never
    // holds the whole bound, while a fast one reaches it within a few reads.
    static constexpr std::size_t kFirstReadRoom = 16 * 1024;

    explicit CFReadStream(const std::shared_ptr<Platform::SocketReadStream>& stream);
    ~CFReadStream() override;

    void DeferContinuation() override;
    // Sets a property of the stream: false when the stream refuses it (the continuation never
    // runs); else the continuation runs before this returns.
    virtual bool SetProperty(Platform::StreamProperty key, CFTypeRef value,
                             const boost::function<void()>& continuation);

protected:
    void Consumed() override;

private:
    void ClientCallback(Platform::StreamEventType event);
    // Reads what the socket has into the room left in the buffer; a full buffer holds the read
    // back until bytes are consumed.
    void ReadAvailableBytes();

    std::shared_ptr<Platform::SocketReadStream> mCFStream;
    ErrorHandler mErrorHandler;
    UserAction mUserAction;
    bool mCallbackInstalled = false;
    bool mReadHeldBack = false;
    std::size_t mReadRoom = kFirstReadRoom;
};

class CFWriteStream : public WriteStream<uint8_t> {
public:
    explicit CFWriteStream(const std::shared_ptr<Platform::SocketWriteStream>& stream);
    ~CFWriteStream() override;

    virtual bool SetProperty(Platform::StreamProperty key, CFTypeRef value,
                             const boost::function<void()>& continuation);
    // Starts TLS on the stream pair: false when the stream refuses. The continuation runs at the
    // next can-accept-bytes event, which comes once the handshake is over.
    virtual bool SetTLSSettings(const Platform::TLSSettings& settings,
                                const boost::function<void()>& continuation);
    // Writes straight from the caller's bytes when the socket can take some now and no buffer is
    // being written: how many it took (0 when it cannot now, or on a failure, whose event follows).
    // The rest is the caller's to hand over with WriteSome, so that bytes the socket takes at once
    // are never copied into a buffer first.
    long WriteNow(const uint8_t* bytes, long length);

protected:
    void WriteImpl(Buffer buffer, BufferIterator position, WriteImplContinuation continuation) override;
    void OpenImpl() override;
    void DeferContinuation() override;

private:
    void ClientCallback(Platform::StreamEventType event);

    std::shared_ptr<Platform::SocketWriteStream> mCFStream;
    ErrorHandler mErrorHandler;
    UserAction mUserAction;
};
