/*
 * Builds a property list in memory as a tree of mutable Core Foundation containers, one element at
 * a time. save_start gives the current element its container, pushes it on the stack and opens an
 * empty child; a scalar writer or nested saves fill the child; save_end stores it in the parent,
 * which becomes current again. Class ids, versions and names arrive through the vsave hooks and
 * collect in two metadata dictionaries, one for the object being saved and one in the root. A
 * class id has to be announced before the version or name that is filed under it.
 */
#include "Utilities/serialization/plist_oarchive.h"

#include <boost/archive/detail/archive_serializer_map.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>

namespace Utilities {
namespace serialization {

namespace {

const char kMetadataKey[] = "__bs_metadata";

// Takes over the reference that a Create function returns. The false keeps the holder from
// retaining once more, which would leak the object.
Utilities::CFTypeRef Adopt(::CFTypeRef object) {
    return Utilities::CFTypeRef(object, false);
}

Utilities::CFTypeRef MakeNumber(CFNumberType type, const void* value) {
    return Adopt(CFNumberCreate(nullptr, type, value));
}

Utilities::CFTypeRef MakeString(const char* text) {
    return Utilities::MakeCFString(text);
}

Utilities::CFTypeRef NewArray() {
    return Adopt(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
}

Utilities::CFTypeRef NewDictionary() {
    return Adopt(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks));
}

// The archive makes every container it fills itself, so a container of the right type is one of
// its own mutable ones.
CFMutableArrayRef MutableArray(const Utilities::CFTypeRef& object) {
    if (object && CFGetTypeID(object.get()) == CFArrayGetTypeID())
        return const_cast<CFMutableArrayRef>(static_cast<CFArrayRef>(object.get()));
    return nullptr;
}

CFMutableDictionaryRef MutableDictionary(const Utilities::CFTypeRef& object) {
    if (object && CFGetTypeID(object.get()) == CFDictionaryGetTypeID())
        return const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(object.get()));
    return nullptr;
}

// Per-object and class metadata in an array are an item 0 marked with "__bs_metadata" = "".
void InsertMarkedMetadata(CFMutableArrayRef array, const Utilities::CFTypeRef& metadata) {
    CFMutableDictionaryRef dictionaryRef = MutableDictionary(metadata);
    QUARN_ASSERT(dictionaryRef);
    CFDictionarySetValue(dictionaryRef, MakeString(kMetadataKey).get(), MakeString("").get());
    // Items already in the array move up by one. The array retains this same dictionary and does
    // not copy it, so entries added to the metadata later still show up in the list.
    CFArrayInsertValueAtIndex(array, 0, metadata.get());
}

} // namespace

plist_oarchive::plist_oarchive(ERepresentation rootRepresentation)
    : boost::archive::detail::common_oarchive<plist_oarchive>(boost::archive::no_tracking),
      mRoot(Utilities::CFTypeRef(), rootRepresentation, Utilities::CFTypeRef()) {
    // The root needs its container before it is copied: both elements then hold the same object,
    // and what is saved through mCurrentElement appears under mRoot.
    prepare_container(mRoot);
    mCurrentElement = mRoot;
}

plist_oarchive::~plist_oarchive() = default;

Utilities::CFTypeRef plist_oarchive::GetPropertyList() const {
    const Utilities::CFTypeRef& root = mRoot.get<0>();
    // An array root with exactly one leaf is unwrapped: after saving just the string "a" the
    // result is that string, not an array around it. A lone array or dictionary stays inside the
    // root.
    if (CFMutableArrayRef array = MutableArray(root)) {
        if (CFArrayGetCount(array) == 1) {
            auto item = static_cast<::CFTypeRef>(CFArrayGetValueAtIndex(array, 0));
            CFTypeID type = CFGetTypeID(item);
            if (type != CFArrayGetTypeID() && type != CFDictionaryGetTypeID())
                return Utilities::CFTypeRef(item);
        }
    }
    return root;
}

void plist_oarchive::prepare_container(Element& ioElement) {
    QUARN_ASSERT(ioElement.get<1>() == rep_Array or ioElement.get<1>() == rep_Dictionary);
    // Containers are made late, because a child opened with rep_Array may turn out to be a scalar.
    // A value that is already there is left alone.
    if (!ioElement.get<0>())
        ioElement.get<0>() = ioElement.get<1>() == rep_Array ? NewArray() : NewDictionary();
}

void plist_oarchive::save_start(ERepresentation representation) {
    prepare_container(mCurrentElement);
    QUARN_ASSERT(mCurrentElement.get<1>() == rep_Array or mCurrentElement.get<1>() == rep_Dictionary);
    // Pending metadata belongs to the element that is current now. After the push below it would
    // land in the child instead.
    put_object_metadata();
    if (representation == rep_None)
        return;
    mStack.push_back(mCurrentElement);
    mCurrentElement = Element(Utilities::CFTypeRef(), representation, Utilities::CFTypeRef());
}

void plist_oarchive::put_object_metadata() {
    if (!mObjectMetadata)
        return;
    if (mCurrentElement.get<1>() == rep_Dictionary) {
        CFMutableDictionaryRef dictionaryRef = MutableDictionary(mCurrentElement.get<0>());
        QUARN_ASSERT(dictionaryRef);
        CFDictionaryAddValue(dictionaryRef, MakeString(kMetadataKey).get(), mObjectMetadata.get());
    } else {
        CFMutableArrayRef arrayRef = MutableArray(mCurrentElement.get<0>());
        QUARN_ASSERT(arrayRef);
        InsertMarkedMetadata(arrayRef, mObjectMetadata);
    }
    mObjectMetadata.reset();
}

void plist_oarchive::save_end(ERepresentation representation) {
    if (representation == rep_None)
        return;
    QUARN_ASSERT(not mStack.empty());
    Element container = mStack.back();
    // Nothing was stored in the child, so it becomes an empty container: an empty sequence is
    // saved as an empty array and does not go missing.
    if (!mCurrentElement.get<0>())
        prepare_container(mCurrentElement);
    QUARN_ASSERT(mCurrentElement.get<0>());
    // An object with no members (or an empty sequence) keeps its own metadata rather than passing it
    // on to the next element that starts.
    if (mObjectMetadata)
        put_object_metadata();
    QUARN_ASSERT(container.get<1>() == rep_Array or container.get<1>() == rep_Dictionary);
    QUARN_ASSERT(container.get<0>() != mCurrentElement.get<0>());
    if (container.get<1>() == rep_Array) {
        QUARN_ASSERT(container.get<2>() == 0);
        CFMutableArrayRef arrayRef = MutableArray(container.get<0>());
        QUARN_ASSERT(arrayRef);
        CFArrayAppendValue(arrayRef, mCurrentElement.get<0>().get());
    } else {
        CFMutableDictionaryRef dictionaryRef = MutableDictionary(container.get<0>());
        QUARN_ASSERT(dictionaryRef);
        // Children of a dictionary come in pairs. Saving 5 under "size" ends two elements: the
        // first finds the third slot empty and parks "size" there, the second adds 5 under it and
        // clears the slot for the next pair.
        if (container.get<2>()) {
            // The first value saved under a name wins.
            CFDictionaryAddValue(dictionaryRef, container.get<2>().get(), mCurrentElement.get<0>().get());
            container.get<2>().reset();
        } else {
            container.get<2>() = mCurrentElement.get<0>();
        }
    }
    // The key slot was changed in this local copy and not in the stack's entry, so the copy has to
    // become the current element before the entry is dropped.
    mCurrentElement = container;
    mStack.pop_back();
}

void plist_oarchive::SetScalar(Utilities::CFTypeRef value) {
    mCurrentElement.get<0>() = std::move(value);
}

void plist_oarchive::save(bool value) {
    // The two constants are not created here, so the holder retains them, unlike the numbers that
    // go through Adopt.
    SetScalar(Utilities::CFTypeRef(value ? kCFBooleanTrue : kCFBooleanFalse));
}

void plist_oarchive::save(short value) {
    SetScalar(MakeNumber(kCFNumberShortType, &value));
}

void plist_oarchive::save(unsigned short value) {
    // 65535 is stored as -1; casting the short back to unsigned gives 65535 again.
    save(static_cast<short>(value));
}

void plist_oarchive::save(int value) {
    SetScalar(MakeNumber(kCFNumberIntType, &value));
}

void plist_oarchive::save(unsigned int value) {
    save(static_cast<int>(value));
}

void plist_oarchive::save(unsigned long long value) {
    // CFNumber has no unsigned 64-bit type, so values from 2^63 up are stored as negative numbers
    // with the same bits.
    long long bits = static_cast<long long>(value);
    SetScalar(MakeNumber(kCFNumberLongLongType, &bits));
}

void plist_oarchive::save(float value) {
    SetScalar(MakeNumber(kCFNumberFloatType, &value));
}

void plist_oarchive::save(const std::string& value) {
    Utilities::CFTypeRef string = Utilities::MakeCFString(value);
    if (!string)
        string =
            Adopt(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(value.data()), CFIndex(value.size())));
    SetScalar(std::move(string));
}

void plist_oarchive::SaveKey(const char* name) {
    QUARN_ASSERT(name);
    // The key is a complete child element of its own, which save_end parks in the dictionary's key
    // slot. The value has to be the very next child, or something else would be stored under this
    // name.
    save_start(rep_Array);
    save(std::string(name));
    save_end(rep_Array);
}

void plist_oarchive::vsave(const boost::archive::version_type version) {
    const int number = int(unsigned(version));
    // Version 0 is left out, so a missing "version" entry stands for it.
    if (number != 0)
        add_class_metadata("version", MakeNumber(kCFNumberIntType, &number));
}

void plist_oarchive::vsave(const boost::archive::object_id_type) {
    QUARN_ASSERT(false);
}

void plist_oarchive::vsave(const boost::archive::object_reference_type) {
    QUARN_ASSERT(false);
}

void plist_oarchive::vsave(const boost::archive::class_id_type id) {
    ClassIDAnnounced(id);
}

void plist_oarchive::vsave(const boost::archive::class_id_optional_type id) {
    ClassIDAnnounced(boost::archive::class_id_type(id));
}

void plist_oarchive::vsave(const boost::archive::class_id_reference_type id) {
    ClassIDAnnounced(boost::archive::class_id_type(id));
}

void plist_oarchive::vsave(const boost::archive::class_name_type& name) {
    add_class_metadata("class name", Utilities::MakeCFString(static_cast<const char*>(name)));
}

void plist_oarchive::vsave(const boost::archive::tracking_type tracking) {
    const bool inValue = tracking;
    QUARN_ASSERT(inValue == false);
}

void plist_oarchive::ClassIDAnnounced(int16_t id) {
    // The reader numbers classes in the order they first appear; only another id is written.
    if (id != mClassCount) {
        if (!mObjectMetadata)
            mObjectMetadata = NewDictionary();
        short number = id;
        CFDictionarySetValue(MutableDictionary(mObjectMetadata), MakeString("class id").get(),
                             MakeNumber(kCFNumberShortType, &number).get());
    }
    // The count rises with each announcement, repeated ids included. Ids 0, 1, 0, 2 meet the
    // counts 0, 1, 2, 3: the first two write nothing, the last two are written.
    ++mClassCount;
    mCurrentClass = id;
}

void plist_oarchive::prepare_class_metadata() {
    if (mClassMetadata)
        return;
    // The dictionary is put into the root while still empty and is shared from then on, so
    // add_class_metadata can fill it without storing it again.
    QUARN_ASSERT(mRoot.get<1>() == rep_Array or mRoot.get<1>() == rep_Dictionary);
    mClassMetadata = NewDictionary();
    if (mRoot.get<1>() == rep_Dictionary)
        CFDictionaryAddValue(MutableDictionary(mRoot.get<0>()), MakeString(kMetadataKey).get(),
                             mClassMetadata.get());
    else
        InsertMarkedMetadata(MutableArray(mRoot.get<0>()), mClassMetadata);
}

void plist_oarchive::add_class_metadata(const char* name, const Utilities::CFTypeRef& value) {
    QUARN_ASSERT(mCurrentClass);
    prepare_class_metadata();
    CFMutableDictionaryRef classes = MutableDictionary(mClassMetadata);
    Utilities::CFTypeRef key = MakeString(std::to_string(*mCurrentClass).c_str());
    // Entries are keyed by the class id as text: version 2 of class 3 is stored as "version" = 2
    // in the dictionary under "3". The lookup returns a borrowed reference, which the holder
    // retains.
    Utilities::CFTypeRef entry(static_cast<::CFTypeRef>(CFDictionaryGetValue(classes, key.get())));
    if (!entry) {
        entry = NewDictionary();
        CFDictionarySetValue(classes, key.get(), entry.get());
    }
    CFMutableDictionaryRef entryRef = MutableDictionary(entry);
    QUARN_ASSERT(entryRef);
    CFDictionarySetValue(entryRef, MakeString(name).get(), value.get());
}

} // namespace serialization
} // namespace Utilities

// The map's member functions are defined in the .ipp included above; this instantiates them for
// this archive type, so that code which refers to them can link.
template class boost::archive::detail::archive_serializer_map<Utilities::serialization::plist_oarchive>;
