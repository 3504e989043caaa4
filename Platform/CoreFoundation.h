// Stands in for the platform's reference-counted object layer: objects with a retain count and a
// type identifier, and the value types that property lists, preferences and bundles are made of
// (strings, numbers, booleans, data, arrays, dictionaries). Retain and release are thread-safe;
// an object is deleted with its last release. Strings hold UTF-8 and count their length in
// UTF-16 units, as the platform's strings do.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

typedef unsigned long CFTypeID;
typedef long CFIndex;
typedef unsigned char UInt8;
typedef bool Boolean;

struct __CFType {
    explicit __CFType(CFTypeID typeID) : mTypeID(typeID) {}
    virtual ~__CFType() = default;
    __CFType(const __CFType&) = delete;
    __CFType& operator=(const __CFType&) = delete;

    const CFTypeID mTypeID;
    mutable std::atomic<long> mRetainCount{1};
    bool mImmortal = false; // constants that are never released (the two booleans)
};
typedef const __CFType* CFTypeRef;

namespace CFTypeIDs {
enum : CFTypeID {
    kTypeString = 7,
    kTypeNumber = 22,
    kTypeBoolean = 21,
    kTypeData = 20,
    kTypeArray = 19,
    kTypeDictionary = 18,
};
} // namespace CFTypeIDs

// The objects; their fields are this layer's own.
struct __CFString : __CFType {
    __CFString(std::string text, CFIndex length)
        : __CFType(CFTypeIDs::kTypeString), mText(std::move(text)), mLength(length) {}
    std::string mText;
    CFIndex mLength;
};

struct __CFNumber : __CFType {
    __CFNumber() : __CFType(CFTypeIDs::kTypeNumber) {}
    bool mIsFloat = false;
    int64_t mInteger = 0;
    double mFloat = 0;
};

struct __CFBoolean : __CFType {
    explicit __CFBoolean(bool value) : __CFType(CFTypeIDs::kTypeBoolean), mValue(value) { mImmortal = true; }
    bool mValue;
};

struct __CFData : __CFType {
    __CFData() : __CFType(CFTypeIDs::kTypeData) {}
    std::vector<UInt8> mBytes;
};

struct __CFArray : __CFType {
    __CFArray() : __CFType(CFTypeIDs::kTypeArray) {}
    ~__CFArray() override;
    std::vector<CFTypeRef> mValues;
};

struct __CFDictionary : __CFType {
    __CFDictionary() : __CFType(CFTypeIDs::kTypeDictionary) {}
    ~__CFDictionary() override;
    std::vector<std::pair<CFTypeRef, CFTypeRef>> mPairs;
};

typedef const __CFString* CFStringRef;
typedef const __CFNumber* CFNumberRef;
typedef const __CFBoolean* CFBooleanRef;
typedef const __CFData* CFDataRef;
typedef const __CFArray* CFArrayRef;
typedef const __CFDictionary* CFDictionaryRef;

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
// The name of a type ("CFString", "CFDictionary", ...); the caller owns the result.
CFStringRef CFCopyTypeIDDescription(CFTypeID typeID);
bool CFEqual(CFTypeRef a, CFTypeRef b);

CFTypeID CFStringGetTypeID();
CFTypeID CFNumberGetTypeID();
CFTypeID CFBooleanGetTypeID();
CFTypeID CFDataGetTypeID();
CFTypeID CFArrayGetTypeID();
CFTypeID CFDictionaryGetTypeID();

// Strings. Only UTF-8 is offered; text that is not valid UTF-8 makes no string (null).
enum CFStringBuiltInEncodings : uint32_t { kCFStringEncodingUTF8 = 0x08000100 };
typedef uint32_t CFStringEncoding;
struct CFRange {
    CFIndex location;
    CFIndex length;
};
CFStringRef CFStringCreateWithBytes(const UInt8* bytes, CFIndex count, CFStringEncoding encoding);
CFStringRef CFStringCreateWithCString(const char* text, CFStringEncoding encoding);
CFIndex CFStringGetLength(CFStringRef string); // in UTF-16 units
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// Converts the characters of range into buffer (up to maxBufLen bytes); returns the number of
// characters converted and, in usedBufLen, the number of bytes written.
CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen,
                         CFIndex* usedBufLen);
// The UTF-8 text, for the layer's own users.
const std::string& CFStringGetUTF8(CFStringRef string);

// Numbers.
enum CFNumberType { kCFNumberSInt32Type = 3, kCFNumberSInt64Type = 4, kCFNumberDoubleType = 13 };
CFNumberRef CFNumberCreate(void* allocator, CFNumberType type, const void* value);
// Converts to the asked type; false when the value does not fit exactly.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);

// Booleans: two constants.
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
Boolean CFBooleanGetValue(CFBooleanRef boolean);

// Data.
CFDataRef CFDataCreate(void* allocator, const UInt8* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const UInt8* CFDataGetBytePtr(CFDataRef data);

// Arrays and dictionaries retain what they hold.
CFArrayRef CFArrayCreate(void* allocator, const void** values, CFIndex count, const void* callBacks);
CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);
CFDictionaryRef CFDictionaryCreate(void* allocator, const void** keys, const void** values, CFIndex count,
                                   const void* keyCallBacks, const void* valueCallBacks);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
