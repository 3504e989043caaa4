/*
 * Exercises the preference template against in-memory storages, without touching a real
 * preferences file. Each test builds preferences with MakePreference from TestStorage copies, and
 * keeps a pointer to the StorageState behind them, through which it sets what a read gives and
 * checks what was read, written or synchronised. The preferences stay in a registry shared by the
 * whole process, so SaveAll and LoadAll also act on those left by earlier tests. Assertions
 * therefore look at a test's own state or at positions relative to the registry's size on entry.
 */
#include "Utilities/Preference.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/bind/bind.hpp>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "tests/Utilities/TestPreferences.h"

using boost::placeholders::_1;

namespace {

// What a test storage holds and what was done to it; shared by the storage's copies, since a
// preference keeps a copy of each storage it is given.
template <typename T> struct StorageState {
    // None means that nothing is stored, which sends the preference on to its next storage or its
    // default.
    boost::optional<T> value;
    bool writable = true;
    bool throwOnRead = false;
    bool currentResourceFile = false;
    int reads = 0;
    int writes = 0;
    int synchronizations = 0;
};

// The overrides are const, yet can change the state because it sits behind a pointer; the copy
// inside a preference and the test thus see the same counters.
template <typename T> class TestStorage : public PreferenceStoragePolicy<T> {
public:
    explicit TestStorage(std::shared_ptr<StorageState<T>> state) : mState(std::move(state)) {}

    boost::optional<T> Read() const override {
        // Counted before the throw, so a failed read counts as well.
        ++mState->reads;
        if (mState->throwOnRead)
            throw std::runtime_error("storage unreadable");
        return mState->value;
    }
    // Does not look at the writable flag: a write that ignored CanWrite would go through and show
    // up in the tests that expect zero writes.
    void Write(const T& value) const override {
        ++mState->writes;
        mState->value = value;
    }
    bool CanWrite() const override { return mState->writable; }
    void Synchronize() const override { ++mState->synchronizations; }
    bool ReadsCurrentResourceFile() const override { return mState->currentResourceFile; }

private:
    std::shared_ptr<StorageState<T>> mState;
};

// Callers name T explicitly, which lets a plain value such as 99 convert to the optional
// parameter.
template <typename T>
std::shared_ptr<StorageState<T>> NewState(boost::optional<T> value = boost::none, bool writable = true) {
    auto state = std::make_shared<StorageState<T>>();
    state->value = value;
    state->writable = writable;
    return state;
}

// Accepts 0 to 10, both ends included. The default 3 used by most tests passes, while 99, -1, 42,
// 50 and 77 do not.
Preference<int>::Validator SmallNumbers() {
    return boost::bind(IsInRange<int>, _1, 0, 10);
}

} // namespace

TEST(Preference, RejectedStoredValueFallsThroughAndIsLeftAlone) {
    auto user = NewState<int>(99);         // outside 0..10: rejected
    auto legacy = NewState<int>(7, false); // accepted
    auto& preference =
        MakePreference<int>(TestStorage<int>(user), TestStorage<int>(legacy), 3, SmallNumbers(), false);
    EXPECT_EQ(preference.Get(), 7);

    auto onlyRejected = NewState<int>(-1);
    auto& fallsToDefault = MakePreference<int>(TestStorage<int>(onlyRejected), 3, SmallNumbers(), false);
    EXPECT_EQ(fallsToDefault.Get(), 3);

    // Neither the 7 found further down the chain nor the default 3 may replace a rejected value,
    // so saving has nothing to write.
    PreferenceBase::SaveAll();
    EXPECT_EQ(*user->value, 99);
    EXPECT_EQ(user->writes, 0);
    EXPECT_EQ(*onlyRejected->value, -1);
    EXPECT_EQ(onlyRejected->writes, 0);
}

TEST(Preference, SetCachesAndWritesAtTheNextLoadWithoutValidating) {
    auto user = NewState<int>(5);
    auto& preference = MakePreference<int>(TestStorage<int>(user), 3, SmallNumbers(), false);
    EXPECT_EQ(preference.Get(), 5);
    int readsAfterLoad = user->reads;

    preference.Set(42); // the validator would reject it
    EXPECT_EQ(user->writes, 0);
    // This Get performs the pending write before it returns 42; the one below finds nothing
    // pending, and the count stays at 1.
    EXPECT_EQ(preference.Get(), 42);
    EXPECT_EQ(user->writes, 1);
    EXPECT_EQ(*user->value, 42);
    EXPECT_EQ(preference.Get(), 42);
    EXPECT_EQ(user->writes, 1);
    EXPECT_EQ(user->reads, readsAfterLoad) << "a cached value reads no storage";
}

TEST(Preference, SetOfTheCachedValueDoesNothing) {
    auto user = NewState<std::string>(std::string("abc"));
    // Bound without placeholders, the validator ignores the value handed to it.
    auto& preference = MakePreference<std::string>(TestStorage<std::string>(user), std::string(),
                                                   boost::bind(AnyValue), false);
    // The load matters: Set can only recognise an equal value once one is cached.
    EXPECT_EQ(preference.Get(), "abc");
    preference.Set("abc");
    PreferenceBase::SaveAll();
    EXPECT_EQ(user->writes, 0);
}

TEST(Preference, SetBeforeAnyLoadIsAlwaysDirty) {
    auto user = NewState<int>(4);
    auto& preference = MakePreference<int>(TestStorage<int>(user), 3, SmallNumbers(), false);
    preference.Set(4); // equal to the stored value, but nothing is cached yet
    PreferenceBase::SaveAll();
    EXPECT_EQ(user->writes, 1);
    // Saving a set value does not first read the storage to compare.
    EXPECT_EQ(user->reads, 0);
}

TEST(Preference, SetValueGoesToTheFirstWritableStorage) {
    auto readOnly = NewState<int>(1, false);
    auto writable = NewState<int>(2);
    auto& preference =
        MakePreference<int>(TestStorage<int>(readOnly), TestStorage<int>(writable), 3, SmallNumbers(), false);
    // The read-only storage comes first in the chain and is passed over for writing.
    preference.Set(8);
    preference.Save();
    EXPECT_EQ(readOnly->writes, 0);
    EXPECT_EQ(*writable->value, 8);
}

TEST(Preference, WriteThroughSavesAtOnceAndRereadsAtEveryGet) {
    auto user = NewState<int>(5);
    auto& preference = MakePreference<int>(TestStorage<int>(user), 3, SmallNumbers(), true);
    preference.Set(6);
    EXPECT_EQ(user->writes, 1);
    // A lower bound, since the exact number of synchronisations is not part of what is tested.
    EXPECT_GE(user->synchronizations, 1);

    int reads = user->reads;
    EXPECT_EQ(preference.Get(), 6);
    EXPECT_EQ(preference.Get(), 6);
    EXPECT_EQ(user->reads, reads + 2);

    // What Get returns is the value read back and validated, not the value set.
    preference.Set(50);
    // Set stores 50 unchecked; Get then reads it back, the validator rejects it as above 10, and
    // the default 3 is returned.
    EXPECT_EQ(*user->value, 50);
    EXPECT_EQ(preference.Get(), 3);
}

TEST(Preference, TransientChainKeepsASetValueInMemory) {
    auto& preference =
        MakePreference<bool>(TransientPreferenceStorage<bool>(), false, boost::bind(AnyValue), false);
    EXPECT_FALSE(preference.Get());
    preference.Set(true);
    PreferenceBase::SaveAll();
    EXPECT_TRUE(preference.Get());
}

TEST(Preference, RejectedDefaultFailsEveryGet) {
    // With no storage given, the default is the only source, and 77 fails the validator. The
    // second Get shows that the first failure leaves no usable value cached.
    auto& preference = MakePreference<int>(77, SmallNumbers(), false);
    EXPECT_THROW(preference.Get(), std::logic_error);
    EXPECT_THROW(preference.Get(), std::logic_error);
    // A set value needs no storage, so the preference works again (and the registry's later
    // load-all in this process does not fail on it).
    preference.Set(4);
    EXPECT_EQ(preference.Get(), 4);
}

TEST(Preference, StorageFailurePropagatesAndTheNextGetTriesAgain) {
    auto user = NewState<int>(5);
    user->throwOnRead = true;
    auto& preference = MakePreference<int>(TestStorage<int>(user), 3, SmallNumbers(), false);
    // A throwing storage is not treated as an empty one: the error reaches the caller instead of
    // the default 3.
    EXPECT_THROW(preference.Get(), std::runtime_error);
    user->throwOnRead = false;
    EXPECT_EQ(preference.Get(), 5);
}

TEST(Preference, LoadAllLoadsEachOnceButWriteThroughEveryTime) {
    auto plain = NewState<int>(1);
    auto through = NewState<int>(2);
    MakePreference<int>(TestStorage<int>(plain), 3, SmallNumbers(), false);
    MakePreference<int>(TestStorage<int>(through), 3, SmallNumbers(), true);

    PreferenceBase::LoadAll();
    // Exactly one read also shows that constructing the preference read nothing.
    EXPECT_EQ(plain->reads, 1);
    EXPECT_EQ(through->reads, 1);
    PreferenceBase::LoadAll();
    EXPECT_EQ(plain->reads, 1);
    EXPECT_EQ(through->reads, 2);
}

TEST(Preference, RegistryKeepsConstructionOrder) {
    size_t before = PreferenceBase::Registry().size();
    auto& first = MakePreference<short>(short(1), boost::bind(AnyValue), false);
    auto& second = MakePreference<short>(short(2), boost::bind(AnyValue), false);
    const PreferenceBase::RegistryType& registry = PreferenceBase::Registry();
    ASSERT_EQ(registry.size(), before + 2);
    EXPECT_EQ(registry[before], &first);
    EXPECT_EQ(registry[before + 1], &second);
}

TEST(Preference, Validators) {
    EXPECT_TRUE(IsInRange<short>(0, 0, 5));
    EXPECT_TRUE(IsInRange<short>(5, 0, 5));
    EXPECT_FALSE(IsInRange<short>(-1, 0, 5));
    EXPECT_FALSE(IsInRange<int>(6, 0, 5));
    // The list need not be sorted.
    EXPECT_TRUE(IsOneOf<unsigned int>(0, {2, 0}));
    EXPECT_FALSE(IsOneOf<unsigned int>(1, {2, 0}));
}

TEST(Preference, SaveAllSavesEveryPreferenceAndReportsTheFirstFailure) {
    // A storage whose synchronisation fails, as a preferences file that cannot be written does.
    class FailingStorage : public TestStorage<int> {
    public:
        using TestStorage<int>::TestStorage;
        void Synchronize() const override { throw std::runtime_error("cannot synchronise"); }
    };
    // Created before the plain preference, so it also precedes it in the registry that SaveAll
    // walks.
    auto failing = NewState<int>(1);
    auto& writeThrough = MakePreference<int>(FailingStorage(failing), 3, SmallNumbers(), true);
    auto later = NewState<int>(1);
    auto& plain = MakePreference<int>(TestStorage<int>(later), 3, SmallNumbers(), false);
    // Write-through saves inside Set, so the storage's error comes out of Set itself.
    EXPECT_THROW(writeThrough.Set(2), std::runtime_error);
    plain.Set(9);
    EXPECT_THROW(PreferenceBase::SaveAll(), std::runtime_error);
    EXPECT_EQ(*later->value, 9) << "a preference after the failing one is still saved";
}

TEST(Preference, ReloadAndAdoptSetsAgainWhatTheCurrentResourceFileGave) {
    struct Case {
        const char* name;
        boost::optional<int> user;   // the writable storage's value
        boost::optional<int> legacy; // the current resource file's
        bool writable;               // whether the first storage can be written
        bool pendingChange;          // a Set before the reload
        bool adopted;
        int value;
    };
    // In the first row nothing is in the user's storage, so the 7 from the resource file is
    // adopted and written there. In the fourth, the pending 9 outranks that 7: nothing is adopted,
    // but Save still writes 9.
    const Case cases[] = {
        {"legacy value, written to the user's storage", boost::none, 7, true, false, true, 7},
        {"the user's value wins", 4, 7, true, false, false, 4},
        {"nowhere to write it: only read", boost::none, 7, false, false, false, 7},
        {"a pending change is kept and written", boost::none, 7, true, true, false, 9},
        {"the default is not adopted", boost::none, boost::none, true, false, false, 3},
    };
    for (const Case& c : cases) {
        auto user = NewState<int>(c.user, c.writable);
        auto legacy = NewState<int>(c.legacy, false);
        legacy->currentResourceFile = true;
        auto& preference =
            MakePreference<int>(TestStorage<int>(user), TestStorage<int>(legacy), 3, SmallNumbers(), false);
        // A value cached before the file was current is read again.
        legacy->value = boost::none;
        // Caches the user's value or the default 3 while the legacy storage is empty, so a later 7
        // can only come from a fresh read.
        preference.Get();
        legacy->value = c.legacy;
        if (c.pendingChange)
            preference.Set(9);

        EXPECT_EQ(preference.ReloadAndAdopt(), c.adopted) << c.name;
        EXPECT_EQ(preference.Get(), c.value) << c.name;
        preference.Save();
        // Without adoption or a pending change the user's storage must stay as it began: 4 in the
        // second row, empty in the last.
        if (c.writable)
            EXPECT_EQ(user->value, c.adopted || c.pendingChange ? boost::optional<int>(c.value) : c.user)
                << c.name;
        else
            EXPECT_EQ(user->writes, 0) << c.name;
        EXPECT_EQ(legacy->writes, 0) << c.name;
    }
}
