// Sets a preference for a scope and sets the earlier value back after it.
#pragma once

#include "Utilities/Preference.h"

template <typename T> class ScopedPreference {
public:
    ScopedPreference(Preference<T>& preference, const T& value)
        : mPreference(preference), mSaved(preference.Get()) {
        preference.Set(value);
    }
    ~ScopedPreference() { mPreference.Set(mSaved); }
    ScopedPreference(const ScopedPreference&) = delete;
    ScopedPreference& operator=(const ScopedPreference&) = delete;

private:
    Preference<T>& mPreference;
    T mSaved;
};
