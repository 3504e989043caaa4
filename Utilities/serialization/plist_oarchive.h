// The output archive of boost.serialization that saves model objects into a property list in
// memory: objects as dictionaries keyed by member name, sequences as arrays, class versions under
// "__bs_metadata". It saves values only: object tracking and shared identities are refused.
//
//     plist_oarchive archive(rep_Dictionary);
//     archive << boost::serialization::make_nvp("shortcuts", shortcuts);
//     Utilities::CFTypeRef list = archive.GetPropertyList();
//
// Every misuse is an assertion failure (std::logic_error). One thread per archive.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <type_traits>

#include <boost/archive/basic_archive.hpp>
#include <boost/archive/detail/common_oarchive.hpp>
#include <boost/archive/detail/oserializer.hpp>
#include <boost/optional.hpp>
#include <boost/tuple/tuple.hpp>

#include "Utilities/Exceptions64.h"
#include "Utilities/serialization/plist_representation.h"

namespace Utilities {
namespace serialization {

class plist_oarchive : public boost::archive::detail::common_oarchive<plist_oarchive> {
public:
    // The value (empty until the element gets its container or scalar), how it is represented,
    // and for a dictionary the finished child that is the key of the next child.
    typedef boost::tuple<Utilities::CFTypeRef, ERepresentation, Utilities::CFTypeRef> Element;

    // The root is a mutable dictionary (rep_Dictionary) or a mutable array (rep_Array).
    explicit plist_oarchive(ERepresentation rootRepresentation);
    ~plist_oarchive() override;

    // The finished list: the root, or the single scalar an array root holds.
    Utilities::CFTypeRef GetPropertyList() const;

    // Open and close one element; always in matched pairs with the same representation.
    void save_start(ERepresentation representation);
    void save_end(ERepresentation representation);

    // The scalar writers: set the value of the element opened with rep_Array. A string whose
    // bytes are not UTF-8 is kept as data, so that it reads back.
    void save(bool value);
    void save(short value);
    void save(unsigned short value); // bit for bit as a short
    void save(int value);
    void save(unsigned int value); // bit for bit as an int
    void save(unsigned long long value);
    void save(float value);
    void save(const std::string& value);

    // The library's metadata hooks.
    void vsave(const boost::archive::version_type version) override;
    void vsave(const boost::archive::object_id_type id) override;
    void vsave(const boost::archive::object_reference_type reference) override;
    void vsave(const boost::archive::class_id_type id) override;
    void vsave(const boost::archive::class_id_optional_type id) override;
    void vsave(const boost::archive::class_id_reference_type id) override;
    void vsave(const boost::archive::class_name_type& name) override;
    void vsave(const boost::archive::tracking_type tracking) override;

    // A named value: a key and its value in a dictionary, the next item in an array.
    template <class T> void save_override(const boost::serialization::nvp<T>& pair) {
        typedef std::remove_const_t<T> Value;
        const Value& value = pair.const_value();
        if constexpr (detail::is_collection_bookkeeping<Value>::value)
            return;
        else if (mCurrentElement.get<1>() == rep_Dictionary) {
            if (!IsSavedInDictionary(value))
                return;
            SaveKey(pair.name());
            SaveDictionaryValue(value);
        } else {
            save_start(rep_None); // flushes pending per-object metadata
            SaveElement(value);
            save_end(rep_None);
        }
    }

    // The library's metadata, when it reaches the archive as a value, goes to the hooks.
    void save_override(const boost::archive::version_type& value) { vsave(value); }
    void save_override(const boost::archive::object_id_type& value) { vsave(value); }
    void save_override(const boost::archive::object_reference_type& value) { vsave(value); }
    void save_override(const boost::archive::class_id_type& value) { vsave(value); }
    void save_override(const boost::archive::class_id_optional_type& value) { vsave(value); }
    void save_override(const boost::archive::class_id_reference_type& value) { vsave(value); }
    void save_override(const boost::archive::class_name_type& value) { vsave(value); }
    void save_override(const boost::archive::tracking_type& value) { vsave(value); }

    // Anything unnamed goes to the library, whose serialize functions name what they save.
    template <class T> void save_override(const T& value) {
        static_assert(!std::is_pointer<T>::value, "pointers are not saved: the archive keeps no identities");
        boost::archive::save(*this, value);
    }

private:
    template <class T> static bool IsSavedInDictionary(const T&) { return true; }
    template <class T> static bool IsSavedInDictionary(const boost::optional<T>& value) {
        return bool(value);
    }
    static bool IsSavedInDictionary(const boost::logic::tribool& value) {
        return !boost::logic::indeterminate(value);
    }

    // In a dictionary an optional is its value and a three-state boolean a boolean.
    template <class T> void SaveDictionaryValue(const T& value) { SaveElement(value); }
    template <class T> void SaveDictionaryValue(const boost::optional<T>& value) {
        SaveDictionaryValue(*value);
    }
    void SaveDictionaryValue(const boost::logic::tribool& value) { SaveElement(bool(value)); }

    template <class T> void SaveElement(const T& value) {
        static_assert(!std::is_pointer<T>::value, "pointers are not saved: the archive keeps no identities");
        const ERepresentation representation = detail::representation<T>::value;
        save_start(representation);
        SaveContents(value, std::bool_constant<detail::is_scalar<T>::value>());
        save_end(representation);
    }
    // A shared pointer saves the object it points to; no identity is kept.
    template <class T> void SaveElement(const boost::shared_ptr<T>& pointer) {
        SaveElement(*Required(pointer));
    }
    template <class T> void SaveElement(const std::shared_ptr<T>& pointer) {
        SaveElement(*Required(pointer));
    }

    template <class T> void SaveContents(const T& value, std::true_type) {
        if constexpr (std::is_enum<T>::value)
            save(int(value));
        else if constexpr (std::is_same<T, unsigned long>::value) // UInt64 on this platform
            save(static_cast<unsigned long long>(value));
        else
            save(value);
    }
    template <class T> void SaveContents(const T& value, std::false_type) {
        boost::archive::save(*this, value);
    }

    template <class P> static const P& Required(const P& pointer) {
        QUARN_ASSERT(pointer);
        return pointer;
    }

    void SaveKey(const char* name);
    void SetScalar(Utilities::CFTypeRef value);
    void ClassIDAnnounced(int16_t id);
    void prepare_container(Element& ioElement);
    void put_object_metadata();
    void prepare_class_metadata();
    void add_class_metadata(const char* name, const Utilities::CFTypeRef& value);

    Element mRoot;
    Element mCurrentElement;
    std::deque<Element> mStack;
    Utilities::CFTypeRef mObjectMetadata;
    Utilities::CFTypeRef mClassMetadata;
    boost::optional<int16_t> mCurrentClass;
    int16_t mClassCount = 0;
};

} // namespace serialization
} // namespace Utilities
