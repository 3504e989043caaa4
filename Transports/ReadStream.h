// Reading with continuations: a reader asks for bytes by giving a continuation, which runs once
// bytes (or the end) are there. The continuation receives the whole unconsumed buffer with an
// iterator at the first new element (the end exactly when the stream has ended) and returns how
// far it consumed; to go on reading it calls Read again from inside. A subclass supplies the
// events (DataAvailable after adding to mBuffer, EndEncountered) and DeferContinuation, which
// makes sure an event will come.
//
// A reader may also leave the bytes in the buffer (consuming nothing) and take them later, when
// it wants them, with TakeHeld: then the bytes are copied once, from this buffer into the
// reader's, and the buffer, which has a bound, holds back reading from the source while full.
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

    // The bytes held and not yet consumed.
    const T* HeldData() const { return mBuffer.data(); }
    std::size_t HeldSize() const { return mBuffer.size(); }
    // Consumes the first count held bytes, outside the continuation; the room made may let the
    // source be read again (Consumed), which can run the continuation before this returns.
    void TakeHeld(std::size_t count) {
        QUARN_ASSERT(count <= mBuffer.size());
        mBuffer.erase_front(count);
        mLeftover = mLeftover > count ? mLeftover - count : 0;
        if (mCallingContinuation)
            mConsumedDuringContinuation = true;
        else
            Consumed();
    }

protected:
    virtual void DeferContinuation() = 0;
    // Held bytes were consumed: room for more.
    virtual void Consumed() {}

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
        bool consumed_some = false;
        {
            ScopedValue<bool> calling(mCallingContinuation, true);
            Continuation continuation;
            continuation.swap(mContinuation);
            const BufferIterator consumed = continuation(mBuffer, mBuffer.position(mLeftover));
            consumed_some = consumed != mBuffer.begin() || mConsumedDuringContinuation;
            mConsumedDuringContinuation = false;
            mBuffer.erase_front(mBuffer.offset(consumed));
            mLeftover = mBuffer.size();
        }
        if (consumed_some && !mDone)
            Consumed();
    }

    bool mConsumedDuringContinuation = false;
};
