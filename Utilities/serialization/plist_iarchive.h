// The input archive of boost.serialization that reads back what plist_oarchive saved: names select
// dictionary keys, arrays are read in order. Values are loaded with the same names and in the
// same order as they were saved.
//
// A malformed or mismatched list is an assertion failure (std::logic_error); nothing is repaired
// or skipped, and the objects partly loaded are the caller's to discard. The list is read, never
// copied or changed. One thread per archive; an archive reads its list once.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/archive/basic_archive.hpp>
#include <boost/archive/detail/common_iarchive.hpp>
#include <boost/archive/detail/iserializer.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>

#include "Utilities/Exceptions64.h"
#include "Utilities/serialization/plist_representation.h"

namespace Utilities {
namespace serialization {

class plist_iarchive : public boost::archive::detail::common_iarchive<plist_iarchive> {
public:
    // A node and, for an array, the index of the next item to read.
    typedef std::pair<Utilities::CFTypeRef, CFIndex> Element;

    explicit plist_iarchive(const Utilities::CFTypeRef& propertyList);
    ~plist_iarchive() override;

    // Enter and leave one element; always in matched pairs with the same representation.
    void load_start(ERepresentation representation);
    void load_end(ERepresentation representation);

    // The scalar readers of the current node. A string also reads back from data (bytes that were
    // not UTF-8 when saved).
    void load(bool& value);
    void load(short& value);
    void load(unsigned short& value);
    void load(int& value);
    void load(unsigned int& value);
    void load(unsigned long long& value);
    void load(float& value);
    void load(std::string& value);

    // The number of items of the current array, without its metadata item.
    boost::serialization::collection_size_type get_sequence_count();
    // A value of the current class's metadata; false when there is none.
    bool get_class_metadata(const std::string& name, std::string& value);
    bool get_class_metadata(const std::string& name, boost::serialization::item_version_type& value);
    bool get_class_metadata(const std::string& name, boost::archive::version_type& value);

    // The library's metadata hooks.
    void vload(boost::archive::version_type& version) override;
    void vload(boost::archive::object_id_type& id) override;
    void vload(boost::archive::class_id_type& id) override;
    void vload(boost::archive::class_id_optional_type& id) override;
    void vload(boost::archive::class_name_type& name) override;
    void vload(boost::archive::tracking_type& tracking) override;

    // A named value: the value under the name in a dictionary, the next item in an array.
    template <class T> void load_override(const boost::serialization::nvp<T>& pair) {
        T& value = pair.value();
        if constexpr (std::is_same<T, boost::serialization::collection_size_type>::value) {
            value = get_sequence_count();
        } else if constexpr (std::is_same<T, boost::serialization::item_version_type>::value) {
            value = ItemVersion();
        } else if (CurrentIsArray()) {
            load_start(rep_None);
            LoadElement(value);
            load_end(rep_None);
        } else {
            const bool dict = CurrentIsDictionary();
            QUARN_ASSERT(dict);
            QUARN_ASSERT(pair.name());
            LoadNamed(pair.name(), value);
        }
    }

    // The library's metadata, when it reaches the archive as a value, comes from the hooks.
    void load_override(boost::archive::version_type& value) { vload(value); }
    void load_override(boost::archive::object_id_type& value) { vload(value); }
    void load_override(boost::archive::class_id_type& value) { vload(value); }
    void load_override(boost::archive::class_id_optional_type& value) { vload(value); }
    void load_override(boost::archive::class_name_type& value) { vload(value); }
    void load_override(boost::archive::tracking_type& value) { vload(value); }

    // Anything unnamed goes to the library, whose serialize functions name what they load.
    template <class T> void load_override(T& value) {
        static_assert(!std::is_pointer<T>::value, "pointers are not loaded: the archive keeps no identities");
        boost::archive::load(*this, value);
    }

private:
    template <class T> void LoadNamed(const char* name, T& value) {
        mCurrentKey = std::string(name);
        LoadElement(value);
    }
    // An absent key leaves an optional as it is.
    template <class T> void LoadNamed(const char* name, boost::optional<T>& value) {
        if (!CurrentHasKey(name))
            return;
        if (!value)
            value = T();
        LoadNamed(name, *value);
    }
    // An absent key is indeterminate.
    void LoadNamed(const char* name, boost::logic::tribool& value) {
        if (!CurrentHasKey(name)) {
            value = boost::logic::indeterminate;
            return;
        }
        bool present = false;
        LoadNamed(name, present);
        value = present;
    }

    template <class T> void LoadElement(T& value) {
        static_assert(!std::is_pointer<T>::value, "pointers are not loaded: the archive keeps no identities");
        const ERepresentation representation = detail::representation<T>::value;
        load_start(representation);
        LoadContents(value, std::bool_constant<detail::is_scalar<T>::value>());
        load_end(representation);
    }
    // A shared pointer gets a new object of its own.
    template <class T> void LoadElement(boost::shared_ptr<T>& pointer) {
        auto object = boost::make_shared<std::remove_const_t<T>>();
        LoadElement(*object);
        pointer = object;
    }
    template <class T> void LoadElement(std::shared_ptr<T>& pointer) {
        auto object = std::make_shared<std::remove_const_t<T>>();
        LoadElement(*object);
        pointer = object;
    }

    template <class T> void LoadContents(T& value, std::true_type) {
        if constexpr (std::is_enum<T>::value) {
            int number = 0;
            load(number);
            value = static_cast<T>(number);
        } else if constexpr (std::is_same<T, unsigned long>::value) { // UInt64 on this platform
            unsigned long long number = 0;
            load(number);
            value = number;
        } else {
            load(value);
        }
    }
    template <class T> void LoadContents(T& value, std::false_type) { boost::archive::load(*this, value); }

    bool CurrentIsArray() const;
    bool CurrentIsDictionary() const;
    bool CurrentHasKey(const char* name) const;
    boost::serialization::item_version_type ItemVersion();
    void LoadNumber(CFNumberType type, void* value);
    template <class T> void ReadValue(const Utilities::CFTypeRef& node, T& value);
    template <class T> bool ReadClassMetadata(const std::string& name, T& value);

    Utilities::CFTypeRef mRoot;
    Element mCurrentElement;
    std::deque<Element> mStack;
    Utilities::CFTypeRef mObjectMetadata;
    Utilities::CFTypeRef mClassMetadata;
    boost::optional<std::string> mCurrentKey;
    boost::optional<int16_t> mCurrentClass;
    int16_t mNextClassID = 0;
};

} // namespace serialization
} // namespace Utilities
