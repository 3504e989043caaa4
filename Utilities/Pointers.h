// A shared pointer that is never null: model objects travel in it wherever absence would be a
// programming error. A null is an assertion failure.
#pragma once

#include <boost/current_function.hpp>
#include <boost/shared_ptr.hpp>

#include "Utilities/Exceptions64.h"

namespace Utilities {

template <class T> class required_ptr {
public:
    typedef T element_type;

    // Takes ownership of a new object, as the shared pointer does (including a class that hands
    // out shared pointers to itself). A null object releases the control block, then fails.
    template <class Y> explicit required_ptr(Y* object) : mPointer(object) {
        if (!mPointer.get()) {
            mPointer.reset();
            Assert("boost::shared_ptr<T>::get()", BOOST_CURRENT_FUNCTION, "Utilities/Pointers", 62);
        }
    }

    // Shares ownership with a shared pointer, which must not be empty.
    template <class Y> required_ptr(const boost::shared_ptr<Y>& pointer) : mPointer(pointer) {
        if (!mPointer.get())
            Assert("boost::shared_ptr<T>::get()", BOOST_CURRENT_FUNCTION, "Utilities/Pointers", 68);
    }

    template <class Y> required_ptr(const required_ptr<Y>& other) : mPointer(other.get_shared()) {}

    T& operator*() const {
        if (!mPointer.get())
            Assert("boost::shared_ptr<T>::get()", BOOST_CURRENT_FUNCTION, "Utilities/Pointers", 83);
        return *mPointer;
    }
    T* operator->() const { return &**this; }
    T* get() const { return mPointer.get(); }

    const boost::shared_ptr<T>& get_shared() const { return mPointer; }
    operator const boost::shared_ptr<T>&() const { return mPointer; }

    template <class Y> bool operator==(const required_ptr<Y>& other) const {
        return mPointer == other.get_shared();
    }
    template <class Y> bool operator!=(const required_ptr<Y>& other) const {
        return mPointer != other.get_shared();
    }
    template <class Y> bool operator<(const required_ptr<Y>& other) const {
        return mPointer < other.get_shared();
    }

private:
    boost::shared_ptr<T> mPointer;
};

} // namespace Utilities
