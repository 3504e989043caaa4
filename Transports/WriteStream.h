// Writing with continuations: WriteSome writes what the stream takes of a buffer from a position
// and then runs its continuation with the buffer and how far the bytes went; Write writes a whole
// buffer. An empty buffer asks for the end of the stream. One WriteSome at a time. A subclass
// supplies OpenImpl, WriteImpl (which writes and reports how far through its own continuation)
// and DeferContinuation, and reports OpenCompleted and StreamWritable.
//
// Main thread only.
#pragma once

#include <boost/bind/bind.hpp>
#include <boost/function.hpp>

#include "Transports/SharedBuffer.h"
#include "Utilities/Exceptions64.h"

template <class T> class WriteStream {
public:
    using Buffer = SharedBuffer<T>;
    using BufferIterator = typename Buffer::const_iterator;
    using WriteSomeContinuation = boost::function<void(Buffer, BufferIterator)>;
    using WriteImplContinuation = boost::function<void(BufferIterator)>;
    using OpenContinuation = boost::function<void()>;

    WriteStream() : mPosition(mBuffer.end()) {}
    virtual ~WriteStream() = default;

    void Open(const OpenContinuation& continuation) {
        QUARN_ASSERT(not mOpen);
        QUARN_ASSERT(not mContinuation);
        mOpenContinuation = continuation;
        OpenImpl();
    }

    virtual void Write(Buffer buffer, boost::function<void()> continuation) {
        using namespace boost::placeholders;
        WriteSome(buffer, buffer.begin(),
                  boost::bind(&WriteStream::ContinueWrite, this, _1, _2, continuation));
    }

    virtual void WriteSome(Buffer buffer, BufferIterator position, WriteSomeContinuation continuation) {
        QUARN_ASSERT(mOpen);
        QUARN_ASSERT(mBuffer.empty());
        QUARN_ASSERT(not mDone);
        mBuffer = buffer;
        mPosition = position;
        mContinuation = continuation;
        if (buffer.empty())
            mDone = true;
        DrainSomeData();
    }

protected:
    virtual void WriteImpl(Buffer buffer, BufferIterator position, WriteImplContinuation continuation) = 0;
    virtual void OpenImpl() = 0;
    virtual void DeferContinuation() = 0;

    // The stream reported that it is open.
    void OpenCompleted() {
        mOpen = true;
        OpenContinuation continuation;
        continuation.swap(mOpenContinuation);
        if (continuation)
            continuation();
    }

    // The stream reported that it can accept bytes.
    void StreamWritable() {
        QUARN_ASSERT(mWritable == false);
        mWritable = true;
        DrainSomeData();
    }

    void DrainSomeData() {
        using namespace boost::placeholders;
        const bool remain = mPosition != mBuffer.end();
        if (remain && mWritable) {
            QUARN_ASSERT(not mDone);
            mWritable = false;
            WriteImpl(mBuffer, mPosition, boost::bind(&WriteStream::WriteImplDone, this, _1));
        } else if (remain) {
            DeferContinuation();
        } else if (not mDone) {
            // nothing to write
        } else if (not mWritable) {
            DeferContinuation();
        } else {
            mWritable = false;
            WriteImpl(mBuffer, mBuffer.end(), boost::bind(&WriteStream::WriteImplDone, this, _1));
        }
    }

    boost::function<void()> mSetPropertyContinuation;
    bool mOpen = false;
    bool mDone = false;
    bool mWritable = false;
    Buffer mBuffer;
    BufferIterator mPosition;
    WriteSomeContinuation mContinuation;
    OpenContinuation mOpenContinuation;

private:
    void ContinueWrite(Buffer buffer, BufferIterator position, boost::function<void()> continuation) {
        using namespace boost::placeholders;
        if (position == buffer.end())
            continuation();
        else
            WriteSome(buffer, position, boost::bind(&WriteStream::ContinueWrite, this, _1, _2, continuation));
    }

    void WriteImplDone(BufferIterator position) {
        mPosition = position;
        WriteSomeContinuation continuation;
        continuation.swap(mContinuation);
        Buffer written = mBuffer;
        mBuffer = Buffer(); // so that the next WriteSome may come
        mPosition = mBuffer.end();
        continuation(written, position);
    }
};
