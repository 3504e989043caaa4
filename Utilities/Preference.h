// Typed process-wide settings. Each setting is one Preference<T>, built once (almost always by a
// static initialiser), registered in construction order and never destroyed. It caches its value:
// Get loads on first use from the first storage of its chain whose value the validator accepts,
// Set caches a new value and marks it dirty, and the dirty value reaches the first writable
// storage at the next Load, at Save or at PreferenceBase::SaveAll. A write-through preference
// saves at once and reads its storages again at every Get.
//
// Preferences are read and written on the main thread only; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <list>
#include <type_traits>
#include <vector>

#include <boost/current_function.hpp>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include "Utilities/Exceptions64.h"
#include "Utilities/PreferenceStoragePolicy.h"

class PreferenceBase {
public:
    typedef std::vector<PreferenceBase*> RegistryType;

    // Appends the new preference to the registry; an entry is never removed.
    PreferenceBase();
    virtual ~PreferenceBase();

    // Writes a pending change (the same as Flush).
    virtual void Save() const = 0;
    // Makes sure a value is cached.
    virtual void Load() const = 0;
    // Writes a pending change; a write-through preference also synchronises its storages and drops
    // its cache.
    virtual void Flush() const = 0;
    // Reads the value afresh, unless a change is pending (which is written first and kept). When
    // the value then comes from a storage of the current resource file alone and the chain has a
    // writable storage, it is set again as a change, so that the next save writes it there: how
    // the values of the legacy preferences file become the user's preferences. True when it was.
    virtual bool ReloadAndAdopt() = 0;
    // Drops the cached value and a pending change unwritten, so that the next Get reads the
    // storages again: for a process whose preferences were replaced underneath it (a test that
    // starts from an empty preferences domain after other tests of its process).
    virtual void Forget() = 0;

    // Every registered preference, in construction order; made on first use.
    static RegistryType& Registry();
    static void SaveAll();
    static void LoadAll();
    // ReloadAndAdopt of every preference, in registry order; one that throws does not keep the
    // others from their turn, and the first failure is rethrown at the end. The number adopted.
    static size_t ReloadAndAdoptAll();
    // Forget of every preference.
    static void ForgetAll();
};

// The validators' predicates, bound into a Preference's validator: boost::bind(AnyValue),
// boost::bind(IsOneOf<short>, _1, std::vector<short>{...}), boost::bind(IsInRange<int>, _1, 0, 9).
bool AnyValue();

template <typename T> bool IsOneOf(T value, const std::vector<T>& values) {
    for (const T& candidate : values)
        if (candidate == value)
            return true;
    return false;
}

template <typename T> bool IsInRange(T value, T min, T max) {
    return min <= value && value <= max;
}

template <typename T> class Preference : boost::noncopyable, public PreferenceBase {
public:
    typedef T Type;
    typedef boost::function<bool(Type)> Validator;
    typedef boost::shared_ptr<PreferenceStoragePolicy<Type>> StoragePtr;

    // The storages in priority order, each copied; the default is appended after them.
    Preference(const Type& defaultValue, const Validator& validator, bool writeThrough)
        : mValidator(validator), mWriteThrough(writeThrough) {
        AppendDefault(defaultValue);
    }
    template <typename S1>
    Preference(const S1& s1, const Type& defaultValue, const Validator& validator, bool writeThrough)
        : mValidator(validator), mWriteThrough(writeThrough) {
        Append(s1);
        AppendDefault(defaultValue);
    }
    template <typename S1, typename S2>
    Preference(const S1& s1, const S2& s2, const Type& defaultValue, const Validator& validator,
               bool writeThrough)
        : mValidator(validator), mWriteThrough(writeThrough) {
        Append(s1);
        Append(s2);
        AppendDefault(defaultValue);
    }
    template <typename S1, typename S2, typename S3>
    Preference(const S1& s1, const S2& s2, const S3& s3, const Type& defaultValue, const Validator& validator,
               bool writeThrough)
        : mValidator(validator), mWriteThrough(writeThrough) {
        Append(s1);
        Append(s2);
        Append(s3);
        AppendDefault(defaultValue);
    }
    template <typename S1, typename S2, typename S3, typename S4, typename S5>
    Preference(const S1& s1, const S2& s2, const S3& s3, const S4& s4, const S5& s5, const Type& defaultValue,
               const Validator& validator, bool writeThrough)
        : mValidator(validator), mWriteThrough(writeThrough) {
        Append(s1);
        Append(s2);
        Append(s3);
        Append(s4);
        Append(s5);
        AppendDefault(defaultValue);
    }

    // The current value; valid until the next Load, Flush or Set of this preference.
    const Type& Get() const {
        Load();
        return mValue.get();
    }

    // Caches the value and marks it dirty, unless it equals the cached one. The validator is not
    // consulted and nothing is loaded first.
    void Set(const Type& value) {
        if (mValue && *mValue == value)
            return;
        mValue = value;
        mDirty = true;
        if (mWriteThrough)
            Save();
    }

    void Save() const override { Flush(); }

    void Load() const override {
        Flush();
        if (!mValue)
            ReadStorages();
    }

    bool ReloadAndAdopt() override {
        Flush();
        if (mDirty)
            return false;
        mValue = boost::none;
        if (!ReadStorages().ReadsCurrentResourceFile() || !HasWritableStorage())
            return false;
        const Type value = *mValue;
        mValue = boost::none;
        Set(value);
        return true;
    }

    void Forget() override {
        mValue = boost::none;
        mDirty = false;
    }

    // A storage that fails to write or synchronise throws; the value then stays dirty, to be
    // written again at the next flush.
    void Flush() const override {
        bool wrote = false;
        if (mValue && mDirty) {
            for (const StoragePtr& storage : mStorages) {
                if (storage->CanWrite()) {
                    storage->Write(*mValue);
                    mDirty = false;
                    wrote = true;
                    break;
                }
            }
        }
        if (mWriteThrough) {
            try {
                for (const StoragePtr& storage : mStorages)
                    storage->Synchronize();
            } catch (...) {
                mDirty = mDirty || wrote;
                throw;
            }
            mValue = boost::none;
        }
    }

private:
    // Caches the first value that the validator accepts; the storage that gave it.
    const PreferenceStoragePolicy<Type>& ReadStorages() const {
        for (const StoragePtr& storage : mStorages) {
            boost::optional<Type> value = storage->Read();
            if (value && mValidator(*value)) {
                mValue = value;
                return *storage;
            }
        }
        Assert("false", BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
    }
    bool HasWritableStorage() const {
        for (const StoragePtr& storage : mStorages)
            if (storage->CanWrite())
                return true;
        return false;
    }

    template <typename S> void Append(const S& storage) {
        static_assert(std::is_base_of<PreferenceStoragePolicy<Type>, S>::value,
                      "a preference's storages hold values of its own type");
        mStorages.push_back(StoragePtr(new S(storage)));
    }
    void AppendDefault(const Type& value) { Append(ConstantDefaultPreferenceStorage<Type>(value)); }

    mutable boost::optional<Type> mValue;
    mutable bool mDirty = false;
    std::list<StoragePtr> mStorages;
    Validator mValidator;
    bool mWriteThrough;
};
