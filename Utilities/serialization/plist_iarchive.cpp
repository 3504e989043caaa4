/*
 * Reads a Core Foundation property list as a Boost.Serialization input archive. A cursor,
 * mCurrentElement, holds the node being read and the index of its next item; load_start enters a
 * child and pushes the parent on mStack, load_end returns to it, and the scalar readers take the
 * node in between. Class data such as versions and names come from mClassMetadata, looked up by
 * the id in mCurrentClass, so a class id has to be read before them. Input of the wrong shape is
 * caught by QUARN_ASSERT.
 */
#include "Utilities/serialization/plist_iarchive.h"

#include <cstring>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/detail/archive_serializer_map.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/serialization/extended_type_info.hpp>

namespace Utilities {
namespace serialization {

namespace {

const char kMetadataKey[] = "__bs_metadata";

// A retained holder of the object when it is of type Ref, else an empty one.
template <class Ref>
boost::intrusive_ptr<std::remove_pointer_t<Ref>> Cast(const Utilities::CFTypeRef& object) {
    // The type must match exactly and nothing is converted: a string node that spells a number
    // does not pass as a CFNumberRef. A null object gives the empty holder too.
    if (object && CFGetTypeID(object.get()) == Whisper::CFTypeTraits<Ref>::GetTypeID())
        return boost::intrusive_ptr<std::remove_pointer_t<Ref>>(static_cast<Ref>(object.get()));
    return {};
}

// The value under a UTF-8 key; empty when absent (or when the key cannot be a string).
Utilities::CFTypeRef ValueForKey(CFDictionaryRef dictionary, const std::string& key) {
    Utilities::CFStringRef keyRef = Utilities::MakeCFString(key);
    if (!keyRef)
        return Utilities::CFTypeRef();
    // CFDictionaryGetValue lends its result without a reference, so the holder retains it and the
    // value can outlive the dictionary.
    return Utilities::CFTypeRef(static_cast<::CFTypeRef>(CFDictionaryGetValue(dictionary, keyRef.get())));
}

// Tells a metadata item at the front of an array from ordinary data. The key's presence decides;
// the type of its value is not looked at.
bool HasMetadataKey(const Utilities::CFTypeRef& object) {
    auto dictionary = Cast<CFDictionaryRef>(object);
    return dictionary && ValueForKey(dictionary.get(), kMetadataKey);
}

} // namespace

// Finds the class metadata, which sits under the metadata key of a root dictionary or in the first
// item of a root array. In the array case reading starts at index 1, so that the metadata is not
// taken for data. The property list must not be null.
plist_iarchive::plist_iarchive(const Utilities::CFTypeRef& propertyList)
    : boost::archive::detail::common_iarchive<plist_iarchive>(boost::archive::no_tracking),
      mRoot(propertyList), mCurrentElement(propertyList, 0) {
    QUARN_ASSERT(propertyList);
    if (auto dictionary = Cast<CFDictionaryRef>(mRoot)) {
        Utilities::CFTypeRef metadata = ValueForKey(dictionary.get(), kMetadataKey);
        if (Cast<CFDictionaryRef>(metadata))
            mClassMetadata = metadata;
    } else if (auto array = Cast<CFArrayRef>(mRoot)) {
        if (CFArrayGetCount(array.get()) > 0) {
            Utilities::CFTypeRef first(static_cast<::CFTypeRef>(CFArrayGetValueAtIndex(array.get(), 0)));
            if (HasMetadataKey(first)) {
                mClassMetadata = first;
                mCurrentElement.second = 1;
            }
        }
    } else {
        // A bare scalar (what the output archive makes of a single scalar) is the one item of an array.
        const void* values[] = {mRoot.get()};
        // The new array retains the scalar before the assignment drops mRoot's own reference.
        // CFArrayCreate already returns an owned reference, hence false for no second retain.
        mRoot = Utilities::CFTypeRef(CFArrayCreate(nullptr, values, 1, &kCFTypeArrayCallBacks), false);
        mCurrentElement = Element(mRoot, 0);
    }
}

plist_iarchive::~plist_iarchive() = default;

bool plist_iarchive::CurrentIsArray() const {
    return bool(Cast<CFArrayRef>(mCurrentElement.first));
}

bool plist_iarchive::CurrentIsDictionary() const {
    return bool(Cast<CFDictionaryRef>(mCurrentElement.first));
}

bool plist_iarchive::CurrentHasKey(const char* name) const {
    auto dictionary = Cast<CFDictionaryRef>(mCurrentElement.first);
    return dictionary && ValueForKey(dictionary.get(), name);
}

// Enters the next value: the item at the current index of an array, or the value under mCurrentKey
// in a dictionary. A key must be set for a dictionary and must not be set for an array. The
// matching load_end needs the same representation, since rep_None pushes nothing here and pops
// nothing there.
void plist_iarchive::load_start(ERepresentation representation) {
    if (representation == rep_None)
        return;
    Element newElement(Utilities::CFTypeRef(), 0);
    if (auto arrayRef = Cast<CFArrayRef>(mCurrentElement.first)) {
        QUARN_ASSERT(not mCurrentKey);
        QUARN_ASSERT(mCurrentElement.second < ::CFArrayGetCount(arrayRef.get()));
        newElement.first = Utilities::CFTypeRef(
            static_cast<::CFTypeRef>(CFArrayGetValueAtIndex(arrayRef.get(), mCurrentElement.second)));
    } else {
        auto dictRef = Cast<CFDictionaryRef>(mCurrentElement.first);
        QUARN_ASSERT(dictRef);
        QUARN_ASSERT(mCurrentKey);
        newElement.first = ValueForKey(dictRef.get(), *mCurrentKey);
        QUARN_ASSERT(newElement.first);
        // A key serves for one value; left set, it would trip the check at the next array item.
        mCurrentKey.reset();
    }

    // From here on this describes the element being entered. load_end does not bring back the
    // parent's metadata, so what depends on it, such as get_sequence_count, has to be asked before
    // a child is entered.
    mObjectMetadata.reset();
    if (auto array = Cast<CFArrayRef>(newElement.first)) {
        if (CFArrayGetCount(array.get()) > 0) {
            Utilities::CFTypeRef first(static_cast<::CFTypeRef>(CFArrayGetValueAtIndex(array.get(), 0)));
            if (HasMetadataKey(first)) {
                mObjectMetadata = first;
                newElement.second = 1;
            }
        }
    } else if (auto dictionary = Cast<CFDictionaryRef>(newElement.first)) {
        Utilities::CFTypeRef metadata = ValueForKey(dictionary.get(), kMetadataKey);
        if (Cast<CFDictionaryRef>(metadata))
            mObjectMetadata = metadata;
    }

    mStack.push_back(mCurrentElement);
    mCurrentElement = newElement;
    mCurrentClass.reset();
}

void plist_iarchive::load_end(ERepresentation representation) {
    if (representation == rep_None)
        return;
    QUARN_ASSERT(not mStack.empty());
    mCurrentElement = mStack.back();
    mStack.pop_back();
    // The parent moves on only when its child is finished. For an array of metadata, a and b, the
    // index goes from 1 to 2 after a and to 3, the count, after b. Dictionaries are read by key,
    // so load_start ignores their index.
    ++mCurrentElement.second;
}

void plist_iarchive::load(bool& value) {
    // A scalar is read from a freshly entered node; a nonzero index means that items were read or
    // metadata skipped, so the node is a container.
    QUARN_ASSERT(mCurrentElement.second == 0);
    Whisper::MCFObject<CFBooleanRef> booleanRef = MakeCFBoolean(mCurrentElement.first.get());
    QUARN_ASSERT(booleanRef);
    value = CFBooleanGetValue(booleanRef.Get());
}

void plist_iarchive::LoadNumber(CFNumberType type, void* value) {
    QUARN_ASSERT(mCurrentElement.second == 0);
    auto numberRef = Cast<CFNumberRef>(mCurrentElement.first);
    QUARN_ASSERT(numberRef);
    // CFNumberGetValue returns false when the number does not fit the type, such as 70000 for a
    // short, so a cut value does not go unnoticed. The storage behind value must match type.
    const bool good = CFNumberGetValue(numberRef.get(), type, value);
    QUARN_ASSERT(good);
}

void plist_iarchive::load(short& value) {
    LoadNumber(kCFNumberShortType, &value);
}

// CFNumber has no unsigned types, so the bits travel as a signed number of the same width: 65535
// is read from -1. The other unsigned readers work the same way.
void plist_iarchive::load(unsigned short& value) {
    short bits = 0;
    load(bits);
    value = static_cast<unsigned short>(bits);
}

void plist_iarchive::load(int& value) {
    LoadNumber(kCFNumberIntType, &value);
}

void plist_iarchive::load(unsigned int& value) {
    int bits = 0;
    load(bits);
    value = static_cast<unsigned int>(bits);
}

void plist_iarchive::load(unsigned long long& value) {
    long long bits = 0;
    LoadNumber(kCFNumberLongLongType, &bits);
    value = static_cast<unsigned long long>(bits);
}

void plist_iarchive::load(float& value) {
    LoadNumber(kCFNumberFloatType, &value);
}

void plist_iarchive::load(std::string& value) {
    QUARN_ASSERT(mCurrentElement.second == 0);
    // A data node is copied byte for byte, without a UTF-8 check and with any NUL in it kept.
    if (auto data = Cast<CFDataRef>(mCurrentElement.first)) {
        const UInt8* bytes = CFDataGetBytePtr(data.get());
        value.assign(reinterpret_cast<const char*>(bytes), size_t(CFDataGetLength(data.get())));
        return;
    }
    auto stringRef = Cast<::CFStringRef>(mCurrentElement.first);
    QUARN_ASSERT(stringRef);
    const CFRange wholeString = {0, CFStringGetLength(stringRef.get())};
    CFIndex size = 0;
    // The first call has no buffer and only measures, as UTF-8 may need more bytes than the string
    // has UTF-16 units: "é" is one unit and two bytes. With a loss byte of 0 the conversion stops
    // at a unit it cannot convert, such as a lone surrogate, and the count check below catches
    // that.
    CFStringGetBytes(stringRef.get(), wholeString, kCFStringEncodingUTF8, 0, false, nullptr, 0, &size);
    std::string text(size_t(size), '\0');
    const CFIndex convertible = CFStringGetBytes(stringRef.get(), wholeString, kCFStringEncodingUTF8, 0,
                                                 false, reinterpret_cast<UInt8*>(&text[0]), size, &size);
    QUARN_ASSERT(convertible == wholeString.length);
    text.resize(size_t(size));
    value = std::move(text);
}

boost::serialization::collection_size_type plist_iarchive::get_sequence_count() {
    auto array = Cast<CFArrayRef>(mCurrentElement.first);
    QUARN_ASSERT(array);
    CFIndex count = CFArrayGetCount(array.get());
    // The metadata item is not an element: an array of 3 items that starts with metadata counts 2.
    if (mObjectMetadata)
        --count;
    return boost::serialization::collection_size_type(size_t(count));
}

template <class T> void plist_iarchive::ReadValue(const Utilities::CFTypeRef& node, T& value) {
    // Read as the only node of a temporary element, so that the scalar reader's checks apply.
    mStack.push_back(mCurrentElement);
    mCurrentElement = Element(node, 0);
    // Restores the cursor in a destructor, so that element and stack stay paired even if load
    // throws.
    struct Restore {
        plist_iarchive& archive;
        ~Restore() {
            archive.mCurrentElement = archive.mStack.back();
            archive.mStack.pop_back();
        }
    } restore{*this};
    load(value);
}

// Looks up name in the entry of the current class, whose key is the id in decimal: for class 3,
// "version" is read from the dictionary under "3". When a level is missing it returns false and
// leaves value alone, so callers set their default first.
template <class T> bool plist_iarchive::ReadClassMetadata(const std::string& name, T& value) {
    QUARN_ASSERT(mCurrentClass);
    auto classes = Cast<CFDictionaryRef>(mClassMetadata);
    if (!classes)
        return false;
    auto entry = Cast<CFDictionaryRef>(ValueForKey(classes.get(), std::to_string(*mCurrentClass)));
    if (!entry)
        return false;
    Utilities::CFTypeRef found = ValueForKey(entry.get(), name);
    if (!found)
        return false;
    ReadValue(found, value);
    return true;
}

bool plist_iarchive::get_class_metadata(const std::string& name, std::string& value) {
    return ReadClassMetadata(name, value);
}

bool plist_iarchive::get_class_metadata(const std::string& name,
                                        boost::serialization::item_version_type& value) {
    unsigned int number = 0;
    if (!ReadClassMetadata(name, number))
        return false;
    value = boost::serialization::item_version_type(number);
    return true;
}

bool plist_iarchive::get_class_metadata(const std::string& name, boost::archive::version_type& value) {
    unsigned int number = 0;
    if (!ReadClassMetadata(name, number))
        return false;
    value = boost::archive::version_type(number);
    return true;
}

boost::serialization::item_version_type plist_iarchive::ItemVersion() {
    // Only the first object of a class announces it; later ones of the same class (a second
    // sequence of the same type) have no current class, and their item version is 0 like any
    // unwritten one.
    boost::serialization::item_version_type version(0);
    if (mCurrentClass)
        get_class_metadata("item_version", version);
    return version;
}

void plist_iarchive::vload(boost::archive::version_type& version) {
    version = boost::archive::version_type(0);
    get_class_metadata("version", version);
}

void plist_iarchive::vload(boost::archive::object_id_type&) {
    // vload for tracking_type answers false for each class, so Boost has no reason to ask for an
    // object id.
    QUARN_ASSERT(false);
}

// An id announced in the object's metadata wins. Otherwise the first request after load_start
// takes the next number and later ones for that element repeat it: with no announced ids, the
// first three classes get 0, 1 and 2. Unannounced ids therefore depend on classes being read in
// the order they were written.
void plist_iarchive::vload(boost::archive::class_id_type& id) {
    Utilities::CFTypeRef announced;
    if (auto metadata = Cast<CFDictionaryRef>(mObjectMetadata))
        announced = ValueForKey(metadata.get(), "class id");
    if (announced) {
        short number = 0;
        ReadValue(announced, number);
        mCurrentClass = number;
    } else if (!mCurrentClass) {
        mCurrentClass = mNextClassID++;
    }
    id = boost::archive::class_id_type(int(*mCurrentClass));
}

void plist_iarchive::vload(boost::archive::class_id_optional_type& id) {
    boost::archive::class_id_type plain;
    vload(plain);
    id = boost::archive::class_id_optional_type(plain);
}

void plist_iarchive::vload(boost::archive::class_name_type& name) {
    std::string text;
    get_class_metadata("class name", text);
    if (text.size() >= BOOST_SERIALIZATION_MAX_KEY_SIZE) {
        RecordCurrentBacktrace();
        throw boost::archive::archive_exception::invalid_class_name;
    }
    // Copies the NUL as well; the length check above leaves room for it. A class without a stored
    // name gives an empty one.
    std::memcpy(static_cast<char*>(name), text.c_str(), text.size() + 1);
}

void plist_iarchive::vload(boost::archive::tracking_type& tracking) {
    tracking = false;
}

} // namespace serialization
} // namespace Utilities

// Boost defines this template's members in the .ipp file included above, so an archive class of
// one's own has to instantiate them once in the program, or linking fails.
template class boost::archive::detail::archive_serializer_map<Utilities::serialization::plist_iarchive>;
