// Preferences that a test makes of its own. They stay registered while the test runs and leave the
// registry when it ends, so that the SaveAll and LoadAll of a later test in the same process walk
// only the program's own preferences and that test's; they live to the end of the process, as a
// preference expects.
#pragma once

#include <algorithm>
#include <set>
#include <utility>

#include <gtest/gtest.h>

#include "Utilities/Preference.h"

namespace TestPreferences {

inline std::set<const PreferenceBase*>& Made() {
    static auto* made = new std::set<const PreferenceBase*>;
    return *made;
}

class RegistryRestorer : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override {
        PreferenceBase::RegistryType& registry = PreferenceBase::Registry();
        registry.erase(
            std::remove_if(registry.begin(), registry.end(),
                           [](const PreferenceBase* preference) { return Made().count(preference) != 0; }),
            registry.end());
    }
};

} // namespace TestPreferences

template <typename T, typename... Arguments> Preference<T>& MakePreference(Arguments&&... arguments) {
    static const bool installed = [] {
        testing::UnitTest::GetInstance()->listeners().Append(new TestPreferences::RegistryRestorer);
        return true;
    }();
    (void)installed;
    auto* preference = new Preference<T>(std::forward<Arguments>(arguments)...);
    TestPreferences::Made().insert(preference);
    return *preference;
}
