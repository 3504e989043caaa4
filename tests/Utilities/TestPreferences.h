// Preferences that a test makes of its own. They stay registered while the test runs and leave the
// registry when it ends, so that the SaveAll and LoadAll of a later test in the same process walk
// only the program's own preferences and that test's; they live to the end of the process, as a
// preference expects.
#pragma once

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Platform/PreferencesDomain.h"
#include "Utilities/Preference.h"
#include "Utilities/PreferenceStorages.h"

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

// For a test that moves to a preferences folder of its own and forgets the values loaded: the values
// the process holds go to its own folder first, to be loaded from there again after the test.
inline void SaveTheProcessValues() {
    try {
        PreferenceBase::SaveAll();
    } catch (const std::exception&) {
        // What cannot be saved is the test's own concern.
    }
    Platform::PreferencesDomain::Named(kApplicationID).Synchronize();
}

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

// A preferences domain (the program's own unless named) as a test found it: what the test stored
// there (a control of a window writes its preference the moment it changes), or a program that the
// test started did, is taken out again when it ends, and every preference reads the domain anew,
// so that a later test starts from the same values.
class ScopedPreferencesDomain {
public:
    explicit ScopedPreferencesDomain(const std::string& name = kApplicationID) : mName(name) {
        PreferenceBase::SaveAll();
        Platform::PreferencesDomain& domain = Domain();
        for (const std::string& key : domain.CopyKeys())
            mValues.emplace(key, domain.CopyValue(key));
    }
    ~ScopedPreferencesDomain() {
        PreferenceBase::SaveAll();
        Platform::PreferencesDomain& domain = Domain();
        // What another process wrote to the file is read first, so that it goes too.
        domain.Synchronize();
        for (const std::string& key : domain.CopyKeys())
            if (!mValues.count(key))
                domain.SetValue(key, nullptr);
        for (const auto& value : mValues) {
            domain.SetValue(value.first, value.second);
            if (value.second)
                CFRelease(value.second);
        }
        EXPECT_TRUE(domain.Synchronize());
        PreferenceBase::ForgetAll();
    }
    ScopedPreferencesDomain(const ScopedPreferencesDomain&) = delete;
    ScopedPreferencesDomain& operator=(const ScopedPreferencesDomain&) = delete;

private:
    Platform::PreferencesDomain& Domain() const { return Platform::PreferencesDomain::Named(mName); }

    std::string mName;
    std::map<std::string, CFPropertyListRef> mValues;
};
