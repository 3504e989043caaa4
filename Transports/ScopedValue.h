// Sets a variable for a scope through a setter and puts its previous value back at the end.
#pragma once

#include <boost/function.hpp>

template <class T> class ScopedValue {
public:
    ScopedValue(const boost::function<void(const T&)>& setter, const T& previous, const T& value)
        : mSetter(setter), mPrevious(previous) {
        mSetter(value);
    }
    // The common case: the variable itself.
    ScopedValue(T& variable, const T& value)
        : mSetter([&variable](const T& v) { variable = v; }), mPrevious(variable) {
        mSetter(value);
    }
    ~ScopedValue() { mSetter(mPrevious); }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

private:
    boost::function<void(const T&)> mSetter;
    T mPrevious;
};
