// Reading with continuations: a reader asks for bytes by giving a continuation, which runs once
// bytes (or the end) are there. The continuation receives the whole unconsumed buffer with an
// iterator at the first new element (the end exactly when the stream has ended) and returns how
// far it consumed; to go on reading it calls Read again from inside. A subclass supplies the
// events (DataAvailable after adding to mBuffer, EndEncountered) and DeferContinuation, which
// makes sure an event will come.
//
// Main thread only. Read may not be called while a continuation is pending.
#pragma once

#include <cstddef>

#include <boost/function.hpp>

#include "Transports/ScopedValue.h"
#include "Transports/SharedBuffer.h"
#include "Utilities/Exceptions64.h"

template <class T> class ReadStream {
public:
    using Buffer = SharedBuffer<T>;
    using BufferIterator = typename Buffer::const_iterator;
    using Continuation = boost::function<BufferIterator(Buffer, BufferIterator)>;

    virtual ~ReadStream() = default;

    void Read(const Continuation& continuation) {
        QUARN_ASSERT(not mContinuation);
        mContinuation = continuation;
        if (mCallingContinuation) {
            if (not mDone)
                DeferContinuation();
        } else if (mLeftover != mBuffer.size()) {
            CallContinuation();
        } else {
            DeferContinuation();
        }
    }

protected:
    virtual void DeferContinuation() = 0;

    // New elements were added to mBuffer.
    void DataAvailable() {
        QUARN_ASSERT(not mDone);
        QUARN_ASSERT(not mCallingContinuation);
        QUARN_ASSERT(mLeftover != mBuffer.size());
        if (mContinuation)
            CallContinuation();
    }

    void EndEncountered() {
        QUARN_ASSERT(not mDone);
        QUARN_ASSERT(not mCallingContinuation);
        mDone = true;
        while (mContinuation)
            CallContinuation();
    }

    Buffer mBuffer;
    boost::function<void()> mSetPropertyContinuation;
    bool mDone = false;
    Continuation mContinuation;
    bool mCallingContinuation = false;
    std::size_t mLeftover = 0;

private:
    void CallContinuation() {
        ScopedValue<bool> calling(mCallingContinuation, true);
        Continuation continuation;
        continuation.swap(mContinuation);
        const BufferIterator consumed = continuation(mBuffer, mBuffer.position(mLeftover));
        mBuffer.erase_front(mBuffer.offset(consumed));
        mLeftover = mBuffer.size();
    }
};
