// One place a preference's value can come from. A preference holds a chain of these, highest
// priority first, and always ends it with a ConstantDefaultPreferenceStorage.
#pragma once

#include <boost/current_function.hpp>
#include <boost/optional.hpp>

#include "Utilities/Exceptions64.h"

template <typename T> class PreferenceStoragePolicy {
public:
    typedef T Type;

    virtual ~PreferenceStoragePolicy() = default;

    // The stored value; empty when this storage holds no usable value.
    virtual boost::optional<Type> Read() const = 0;
    // Only called when CanWrite is true: a storage that cannot be written is never asked to.
    virtual void Write(const Type&) const { Assert("false", BOOST_CURRENT_FUNCTION, __FILE__, __LINE__); }
    virtual bool CanWrite() const = 0;
    // Flushes the backing store.
    virtual void Synchronize() const {}
    // Whether the value is read from the current resource file alone: the legacy preferences file
    // while it is current.
    virtual bool ReadsCurrentResourceFile() const { return false; }
};

// The compiled-in default at the end of every chain.
template <typename T> class ConstantDefaultPreferenceStorage : public PreferenceStoragePolicy<T> {
public:
    explicit ConstantDefaultPreferenceStorage(const T& value) : mValue(value) {}

    boost::optional<T> Read() const override { return mValue; }
    bool CanWrite() const override { return false; }

private:
    T mValue;
};

// Never holds a value: a preference whose chain is this and a default keeps a set value in memory
// until the process ends.
template <typename T> class TransientPreferenceStorage : public PreferenceStoragePolicy<T> {
public:
    boost::optional<T> Read() const override { return boost::none; }
    bool CanWrite() const override { return false; }
};
