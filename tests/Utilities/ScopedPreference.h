// Sets a preference for a scope and sets the earlier value back after it, in its storage too: a read
// in the scope wrote the scope's value there, and a later test that forgets the values and loads
// them again must find the earlier one.
#pragma once

#include <exception>

#include "Utilities/Preference.h"

template <typename T> class ScopedPreference {
public:
    ScopedPreference(Preference<T>& preference, const T& value)
        : mPreference(preference), mSaved(preference.Get()) {
        preference.Set(value);
    }
    ~ScopedPreference() {
        mPreference.Set(mSaved);
        try {
            mPreference.Save();
        } catch (const std::exception&) {
            // Kept dirty, to be written at the next save.
        }
    }
    ScopedPreference(const ScopedPreference&) = delete;
    ScopedPreference& operator=(const ScopedPreference&) = delete;

private:
    Preference<T>& mPreference;
    T mSaved;
};
