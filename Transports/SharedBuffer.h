// A buffer shared by value between a stream and its continuations: one vector, of which a spare
// tail at the end is storage only. Shrinking keeps the storage, so a buffer that is filled and
// emptied over and over allocates only while it grows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "Utilities/Exceptions64.h"

// Leaves the elements a vector grows by as they are, where std::allocator zeroes them: the room a
// read is about to fill (each data connection's first read would zero 16 KiB).
template <class T> struct UninitialisedGrowth : std::allocator<T> {
    template <class U> struct rebind { using other = UninitialisedGrowth<U>; };
    UninitialisedGrowth() = default;
    template <class U> UninitialisedGrowth(const UninitialisedGrowth<U>&) noexcept {}
    template <class U> void construct(U* element) noexcept { ::new (static_cast<void*>(element)) U; }
    template <class U, class... Arguments> void construct(U* element, Arguments&&... arguments) {
        ::new (static_cast<void*>(element)) U(std::forward<Arguments>(arguments)...);
    }
};

template <class T> class SharedBuffer {
public:
    using Vector = std::vector<T, UninitialisedGrowth<T>>;
    using iterator = typename Vector::iterator;
    using const_iterator = typename Vector::const_iterator;

    // A new buffer of size 0 owns a new empty vector.
    SharedBuffer() : mVector(boost::make_shared<Vector>()), mSpareTail(0) {}
    explicit SharedBuffer(const boost::shared_ptr<Vector>& vector) : mVector(vector), mSpareTail(0) {
        QUARN_ASSERT(mVector);
    }

    std::size_t size() const { return mVector->size() - mSpareTail; }
    bool empty() const { return size() == 0; }
    iterator begin() { return mVector->begin(); }
    iterator end() { return mVector->end() - std::ptrdiff_t(mSpareTail); }
    const_iterator begin() const { return mVector->cbegin(); }
    const_iterator end() const { return mVector->cend() - std::ptrdiff_t(mSpareTail); }
    T* data() { return mVector->data(); }
    const T* data() const { return mVector->data(); }

    // Below the vector's size only the spare tail changes; at or above it the vector grows with
    // elements left unset, for the caller to fill.
    void resize(std::size_t n) {
        if (n < mVector->size()) {
            mSpareTail = mVector->size() - n;
            return;
        }
        if (n > mVector->capacity())
            Reallocate(std::max(n, 2 * mVector->capacity()));
        mVector->resize(n);
        mSpareTail = 0;
    }

    // Adds elements at the end, into the spare tail first, then onto the vector's end, copied once
    // and not made zero first.
    template <class Iterator> void append(Iterator first, Iterator last) {
        const std::size_t at = size();
        resize(at + std::size_t(std::distance(first, last)));
        std::copy(first, last, begin() + std::ptrdiff_t(at));
    }

    // Removes the first count elements; the storage stays.
    void erase_front(std::size_t count) {
        const std::size_t remaining = size() - count;
        std::copy(begin() + std::ptrdiff_t(count), end(), begin());
        resize(remaining);
    }

    // The iterator at the same offset in this buffer's vector.
    const_iterator position(std::size_t offset) const { return begin() + std::ptrdiff_t(offset); }
    std::size_t offset(const_iterator position) const { return std::size_t(position - begin()); }

    const boost::shared_ptr<Vector>& vector() const { return mVector; }

private:
    // A vector with an allocator of its own moves and copies its elements one at a time: the
    // vector's growth copies what it holds here, as one block.
    static_assert(std::is_trivially_copyable<T>::value, "a buffer of bytes and the like");
    void Reallocate(std::size_t capacity) {
        Vector grown;
        grown.reserve(capacity);
        grown.resize(mVector->size());
        std::copy(mVector->cbegin(), mVector->cend(), grown.begin());
        mVector->swap(grown);
    }

    boost::shared_ptr<Vector> mVector;
    std::size_t mSpareTail;
};
