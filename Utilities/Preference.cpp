#include "Utilities/Preference.h"

#include <exception>

PreferenceBase::PreferenceBase() {
    Registry().push_back(this);
}

PreferenceBase::~PreferenceBase() = default;

PreferenceBase::RegistryType& PreferenceBase::Registry() {
    // Made on first use, so that preferences built by the static initialisers of any source
    // register in any order; kept to the end, since the save at termination walks it.
    static RegistryType* registry = new RegistryType;
    return *registry;
}

void PreferenceBase::SaveAll() {
    // One preference that cannot be saved must not keep the ones after it from being saved; the
    // first failure is reported once all have been tried.
    std::exception_ptr firstFailure;
    for (PreferenceBase* preference : Registry()) {
        try {
            preference->Save();
        } catch (...) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

void PreferenceBase::LoadAll() {
    for (PreferenceBase* preference : Registry())
        preference->Load();
}

void PreferenceBase::ForgetAll() {
    for (PreferenceBase* preference : Registry())
        preference->Forget();
}

size_t PreferenceBase::ReloadAndAdoptAll() {
    size_t adopted = 0;
    std::exception_ptr firstFailure;
    for (PreferenceBase* preference : Registry()) {
        try {
            if (preference->ReloadAndAdopt())
                ++adopted;
        } catch (...) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
    return adopted;
}

bool AnyValue() {
    return true;
}
