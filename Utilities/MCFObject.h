// Holds one object of the platform's object layer and keeps its retain count right: the holder
// owns one retain of its object. Not synchronised: a holder belongs to one thread at a time.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>

#include "Platform/CoreFoundation.h"
#include "Utilities/Exceptions64.h"

namespace Whisper {

// The type identifier of each type the holder checks.
template <class T> struct CFTypeTraits;
template <> struct CFTypeTraits<CFArrayRef> {
    static CFTypeID GetTypeID() { return CFArrayGetTypeID(); }
};
template <> struct CFTypeTraits<CFDataRef> {
    static CFTypeID GetTypeID() { return CFDataGetTypeID(); }
};
template <> struct CFTypeTraits<CFDictionaryRef> {
    static CFTypeID GetTypeID() { return CFDictionaryGetTypeID(); }
};
template <> struct CFTypeTraits<CFNumberRef> {
    static CFTypeID GetTypeID() { return CFNumberGetTypeID(); }
};
template <> struct CFTypeTraits<CFStringRef> {
    static CFTypeID GetTypeID() { return CFStringGetTypeID(); }
};
template <> struct CFTypeTraits<CFBooleanRef> {
    static CFTypeID GetTypeID() { return CFBooleanGetTypeID(); }
};

template <class T> class MCFObject {
public:
    MCFObject() : mObject(nullptr) {}

    // Takes over a retain that the caller already owns.
    explicit MCFObject(T object) : mObject(object) {}

    // Holds an object of the static type T; retains it unless alreadyRetained.
    MCFObject(T object, bool alreadyRetained) : mObject(object) {
        if (mObject && !alreadyRetained)
            CFRetain(mObject);
    }

    // Holds an object of any type after checking that it is a T: null throws the platform's last
    // memory or resource error (or -108), another type throws std::runtime_error.
    template <class U = T, class = std::enable_if_t<!std::is_same<U, CFTypeRef>::value>>
    MCFObject(CFTypeRef object, bool alreadyRetained) : mObject(nullptr) {
        if (!object)
            ThrowIfMemOrResError(object);
        if (CFGetTypeID(object) != CFTypeTraits<T>::GetTypeID()) {
            if (alreadyRetained)
                CFRelease(object);
            throw std::runtime_error("Cannot convert from " + TypeName(CFGetTypeID(object)) + " to " +
                                     TypeName(CFTypeTraits<T>::GetTypeID()));
        }
        mObject = static_cast<T>(object);
        if (!alreadyRetained)
            CFRetain(mObject);
    }

    MCFObject(const MCFObject& other) : mObject(other.mObject) {
        if (mObject)
            CFRetain(mObject);
    }

    // Retains the new object before releasing the old one, so assigning a holder to itself is safe.
    MCFObject& operator=(const MCFObject& other) {
        if (other.mObject)
            CFRetain(other.mObject);
        if (mObject)
            CFRelease(mObject);
        mObject = other.mObject;
        return *this;
    }

    ~MCFObject() {
        if (mObject)
            CFRelease(mObject);
    }

    // The object; an empty holder is an assertion failure, reported under the header name that
    // these reports have always carried.
    T Get() const {
        if (mObject == nullptr)
            AssertWithoutFunction("mObject != nil", "Libraries/Whisper/MCFObject", 133);
        return mObject;
    }
    operator T() const { return Get(); }

    bool IsNull() const { return mObject == nullptr; }
    explicit operator bool() const { return mObject != nullptr; }

private:
    static std::string TypeName(CFTypeID typeID) {
        CFStringRef description = CFCopyTypeIDDescription(typeID);
        std::string name = CFStringGetUTF8(description);
        CFRelease(description);
        return name;
    }

    T mObject;
};

// A retained holder of the object when it is a T, else an empty holder.
template <class T> MCFObject<T> DynamicCFCast(CFTypeRef object) {
    if (object && CFGetTypeID(object) == CFTypeTraits<T>::GetTypeID())
        return MCFObject<T>(static_cast<T>(object), false);
    return MCFObject<T>();
}

} // namespace Whisper
