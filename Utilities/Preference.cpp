#include "Utilities/Preference.h"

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
    for (PreferenceBase* preference : Registry())
        preference->Save();
}

void PreferenceBase::LoadAll() {
    for (PreferenceBase* preference : Registry())
        preference->Load();
}

bool AnyValue() {
    return true;
}
