// What the property-list archives share: the representation an element is opened with, the
// representation of each kind of value, and the saved form of a three-state boolean.
//
// Objects of the model classes are dictionaries keyed by their member names; sequences, optional
// values and three-state values are arrays; scalars are leaves. Class versions live under the
// reserved key "__bs_metadata".
#pragma once

#include <memory>
#include <string>
#include <type_traits>

#include <boost/logic/tribool.hpp>
#include <boost/optional.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/library_version_type.hpp> // which list.hpp of 1.74 uses unannounced
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/optional.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/shared_ptr.hpp>

#include "Utilities/CFHolders.h"

namespace Utilities {

// A retained holder of an object of any type.
typedef boost::intrusive_ptr<const __CFType> CFTypeRef;

namespace serialization {

enum ERepresentation {
    rep_Array = 1,      // an array; scalars are opened with it too and then given their value
    rep_Dictionary = 2, // a dictionary
    rep_None = 4,       // no element of its own: the value goes into the current element
};

namespace detail {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<boost::optional<T>> : std::true_type {};

template <class T> struct is_shared_pointer : std::false_type {};
template <class T> struct is_shared_pointer<boost::shared_ptr<T>> : std::true_type {};
template <class T> struct is_shared_pointer<std::shared_ptr<T>> : std::true_type {};

// Anything with a value type and iterators, except a string, is saved as a sequence.
template <class T, class = void> struct is_sequence : std::false_type {};
template <class T>
struct is_sequence<T, std::void_t<typename T::value_type, typename T::const_iterator>>
    : std::bool_constant<!std::is_same<T, std::string>::value> {};

// Values written directly as property-list leaves. Enumerations are saved as their int value.
template <class T>
struct is_scalar : std::bool_constant<std::is_arithmetic<T>::value || std::is_enum<T>::value ||
                                      std::is_same<T, std::string>::value> {};

// The counts and versions the serialization library saves around collections; the property list
// carries neither (an array knows its length).
template <class T>
struct is_collection_bookkeeping
    : std::bool_constant<std::is_same<T, boost::serialization::collection_size_type>::value ||
                         std::is_same<T, boost::serialization::item_version_type>::value> {};

template <class T, class = void> struct representation {
    static const ERepresentation value = rep_Dictionary;
};
template <class T>
struct representation<
    T, std::enable_if_t<is_scalar<T>::value || is_optional<T>::value || is_sequence<T>::value ||
                        std::is_same<T, boost::logic::tribool>::value>> {
    static const ERepresentation value = rep_Array;
};
template <class T> struct representation<boost::shared_ptr<T>> : representation<std::remove_const_t<T>> {};
template <class T> struct representation<std::shared_ptr<T>> : representation<std::remove_const_t<T>> {};

} // namespace detail

} // namespace serialization
} // namespace Utilities

// A three-state boolean saved as an object is an optional boolean: empty when indeterminate.
namespace boost {
namespace serialization {

template <class Archive> void save(Archive& archive, const boost::logic::tribool& value, const unsigned int) {
    boost::optional<bool> held;
    if (!boost::logic::indeterminate(value))
        held = bool(value);
    archive << boost::serialization::make_nvp("value", held);
}

template <class Archive> void load(Archive& archive, boost::logic::tribool& value, const unsigned int) {
    boost::optional<bool> held;
    archive >> boost::serialization::make_nvp("value", held);
    value = held ? boost::logic::tribool(*held) : boost::logic::tribool(boost::logic::indeterminate);
}

template <class Archive>
void serialize(Archive& archive, boost::logic::tribool& value, const unsigned int version) {
    boost::serialization::split_free(archive, value, version);
}

} // namespace serialization
} // namespace boost
