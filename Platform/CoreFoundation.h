// Stands in for the platform's reference-counted object layer: objects with a retain count and a
// type identifier, and the value types that property lists, preferences and bundles are made of
// (strings, numbers, booleans, data, dates, arrays, dictionaries). Retain and release are
// thread-safe; an object is deleted with its last release. Strings hold UTF-8 and count their
// length in UTF-16 units, as the platform's strings do. Arrays and dictionaries may be made
// mutable; a mutable one belongs to one thread at a time, like the platform's.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Dates.h"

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
    kTypeDate = 42,
};
} // namespace CFTypeIDs

// The objects; their fields are this layer's own.
struct __CFString : __CFType {
    __CFString(std::string text, CFIndex length)
        : __CFType(CFTypeIDs::kTypeString), mText(std::move(text)), mLength(length) {}
    std::string mText;
    CFIndex mLength;
};

// The platform's numbering of number types. A number keeps the canonical type it was made with:
// the sized integer or float type of the same width (kCFNumberShortType becomes
// kCFNumberSInt16Type, kCFNumberDoubleType kCFNumberFloat64Type, ...).
enum CFNumberType : CFIndex {
    kCFNumberSInt8Type = 1,
    kCFNumberSInt16Type = 2,
    kCFNumberSInt32Type = 3,
    kCFNumberSInt64Type = 4,
    kCFNumberFloat32Type = 5,
    kCFNumberFloat64Type = 6,
    kCFNumberCharType = 7,
    kCFNumberShortType = 8,
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
    kCFNumberLongLongType = 11,
    kCFNumberFloatType = 12,
    kCFNumberDoubleType = 13,
    kCFNumberCFIndexType = 14,
    kCFNumberNSIntegerType = 15,
    kCFNumberCGFloatType = 16,
    kCFNumberMaxType = 16
};

struct __CFNumber : __CFType {
    __CFNumber() : __CFType(CFTypeIDs::kTypeNumber) {}
    CFNumberType mType = kCFNumberSInt64Type;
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

struct __CFDate : __CFType {
    explicit __CFDate(CFAbsoluteTime time) : __CFType(CFTypeIDs::kTypeDate), mTime(time) {}
    CFAbsoluteTime mTime;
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
typedef const __CFDate* CFDateRef;
typedef __CFArray* CFMutableArrayRef;
typedef __CFDictionary* CFMutableDictionaryRef;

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
CFTypeID CFDateGetTypeID();

// Strings. The encodings are those of Platform/TextConversion.h; bytes that are not valid in the
// encoding make no string (null), and so does UTF-16 with an unpaired surrogate.
typedef uint32_t CFStringEncoding;
typedef uint16_t UniChar; // as in Platform/MacTypes.h
enum CFStringBuiltInEncodings : CFStringEncoding {
    kCFStringEncodingMacRoman = 0,
    kCFStringEncodingWindowsLatin1 = 0x0500,
    kCFStringEncodingISOLatin1 = 0x0201,
    kCFStringEncodingNextStepLatin = 0x0B01,
    kCFStringEncodingASCII = 0x0600,
    kCFStringEncodingUnicode = 0x0100,
    kCFStringEncodingUTF8 = 0x08000100,
    kCFStringEncodingNonLossyASCII = 0x0BFF,
    kCFStringEncodingUTF16 = 0x0100, // host order; a byte-order mark is read and, on request, written
    kCFStringEncodingUTF16BE = 0x10000100,
    kCFStringEncodingUTF16LE = 0x14000100,
    kCFStringEncodingUTF32 = 0x0c000100, // host order, as UTF-16
    kCFStringEncodingUTF32BE = 0x18000100,
    kCFStringEncodingUTF32LE = 0x1c000100,
};
enum CFStringEncodings : CFStringEncoding {
    kCFStringEncodingMacJapanese = 1,
    kCFStringEncodingMacKorean = 3,
    kCFStringEncodingMacGreek = 6,
    kCFStringEncodingMacCyrillic = 7,
    kCFStringEncodingMacCentralEurRoman = 29,
    kCFStringEncodingMacTurkish = 35,
    kCFStringEncodingISOLatin2 = 0x0202,
    kCFStringEncodingISOLatin3 = 0x0203,
    kCFStringEncodingISOLatin4 = 0x0204,
    kCFStringEncodingISOLatinCyrillic = 0x0205,
    kCFStringEncodingISOLatinArabic = 0x0206,
    kCFStringEncodingISOLatinGreek = 0x0207,
    kCFStringEncodingISOLatinHebrew = 0x0208,
    kCFStringEncodingISOLatin5 = 0x0209,
    kCFStringEncodingISOLatin6 = 0x020A,
    kCFStringEncodingISOLatinThai = 0x020B,
    kCFStringEncodingISOLatin7 = 0x020D,
    kCFStringEncodingISOLatin8 = 0x020E,
    kCFStringEncodingISOLatin9 = 0x020F,
    kCFStringEncodingDOSLatinUS = 0x0400,
    kCFStringEncodingDOSLatin1 = 0x0410,
    kCFStringEncodingDOSRussian = 0x0413,
    kCFStringEncodingDOSThai = 0x041D,
    kCFStringEncodingDOSKorean = 0x0422,
    kCFStringEncodingDOSChineseTrad = 0x0423,
    kCFStringEncodingWindowsLatin2 = 0x0501,
    kCFStringEncodingWindowsCyrillic = 0x0502,
    kCFStringEncodingWindowsGreek = 0x0503,
    kCFStringEncodingWindowsLatin5 = 0x0504,
    kCFStringEncodingWindowsHebrew = 0x0505,
    kCFStringEncodingWindowsArabic = 0x0506,
    kCFStringEncodingWindowsBalticRim = 0x0507,
    kCFStringEncodingWindowsVietnamese = 0x0508,
    kCFStringEncodingShiftJIS_X0213 = 0x0628,
    kCFStringEncodingGB_18030_2000 = 0x0632,
    kCFStringEncodingISO_2022_JP = 0x0820,
    kCFStringEncodingISO_2022_KR = 0x0840,
    kCFStringEncodingEUC_JP = 0x0920,
    kCFStringEncodingEUC_CN = 0x0930,
    kCFStringEncodingEUC_KR = 0x0940,
    kCFStringEncodingShiftJIS = 0x0A01,
    kCFStringEncodingKOI8_R = 0x0A02,
    kCFStringEncodingBig5 = 0x0A03,
    kCFStringEncodingHZ_GB_2312 = 0x0A05,
    kCFStringEncodingBig5_HKSCS_1999 = 0x0A06,
    kCFStringEncodingKOI8_U = 0x0A08,
};
const CFStringEncoding kCFStringEncodingInvalidId = 0xFFFFFFFFu;

struct CFRange {
    CFIndex location;
    CFIndex length;
};
// Strings made by CFStringCreateMutableCopy; only CFStringNormalize changes them.
typedef __CFString* CFMutableStringRef;
enum CFStringNormalizationForm : CFIndex {
    kCFStringNormalizationFormD = 0,
    kCFStringNormalizationFormKD = 1,
    kCFStringNormalizationFormC = 2,
    kCFStringNormalizationFormKC = 3,
};

Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding);
// UTF-16 text in host order (also kCFStringEncodingUnicode) honours and drops a leading
// byte-order mark; UTF-16BE and UTF-16LE keep it as a character.
CFStringRef CFStringCreateWithBytes(const UInt8* bytes, CFIndex count, CFStringEncoding encoding);
CFStringRef CFStringCreateWithCString(const char* text, CFStringEncoding encoding);
CFStringRef CFStringCreateWithCharacters(void* allocator, const UniChar* characters, CFIndex count);
CFStringRef CFStringCreateCopy(void* allocator, CFStringRef string);
CFMutableStringRef CFStringCreateMutableCopy(void* allocator, CFIndex maxLength, CFStringRef string);
// An unknown form leaves the string as it is.
void CFStringNormalize(CFMutableStringRef string, CFStringNormalizationForm form);
CFIndex CFStringGetLength(CFStringRef string); // in UTF-16 units
// The UTF-16 units of range (within the string).
void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer);
// Enough bytes for CFStringGetBytes of length units; 0 for an encoding that is not available.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
// Converts the characters of range (those lying wholly inside it) into buffer, at most maxBufLen
// bytes; a null buffer only measures. Returns the number of UTF-16 units converted and, in
// usedBufLen, the number of bytes. With lossByte 0 the conversion stops before the first character
// the encoding cannot hold, otherwise each such character is written as lossByte.
// isExternalRepresentation writes a byte-order mark for UTF-16 and UTF-32 in host order.
CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen,
                         CFIndex* usedBufLen);
// The UTF-8 text, for the layer's own users.
const std::string& CFStringGetUTF8(CFStringRef string);

// Numbers. The value is read from and written to the C type of the number type (short for
// kCFNumberShortType, int64_t for kCFNumberSInt64Type, ...); long and CFIndex are 64 bits here.
// An unknown type makes no number (null).
CFNumberRef CFNumberCreate(void* allocator, CFNumberType type, const void* value);
// Converts to the asked type; false when the value does not fit exactly. An integer too wide for
// the type keeps its low bits; a real is truncated towards zero and, out of the type's range,
// saturates (NaN gives 0).
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);
CFNumberType CFNumberGetType(CFNumberRef number);
Boolean CFNumberIsFloatType(CFNumberRef number);

// Booleans: two constants.
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
Boolean CFBooleanGetValue(CFBooleanRef boolean);

// Data.
CFDataRef CFDataCreate(void* allocator, const UInt8* bytes, CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const UInt8* CFDataGetBytePtr(CFDataRef data);

// Dates.
CFDateRef CFDateCreate(void* allocator, CFAbsoluteTime at);
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date);

// Arrays and dictionaries retain what they hold; the call-back arguments are accepted for the
// platform's callers and always mean these retaining ones.
struct CFArrayCallBacks {};
struct CFDictionaryKeyCallBacks {};
struct CFDictionaryValueCallBacks {};
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

CFArrayRef CFArrayCreate(void* allocator, const void** values, CFIndex count, const void* callBacks);
// The capacities of the Create calls are hints only: mutable containers grow as needed.
CFMutableArrayRef CFArrayCreateMutable(void* allocator, CFIndex capacity, const void* callBacks);
CFMutableArrayRef CFArrayCreateMutableCopy(void* allocator, CFIndex capacity, CFArrayRef array);
CFIndex CFArrayGetCount(CFArrayRef array);
// An index outside the array throws std::out_of_range.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);
void CFArrayAppendValue(CFMutableArrayRef array, const void* value);
// index may be the count (appends); beyond it throws std::out_of_range.
void CFArrayInsertValueAtIndex(CFMutableArrayRef array, CFIndex index, const void* value);
void CFArraySetValueAtIndex(CFMutableArrayRef array, CFIndex index, const void* value);
void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex index);
void CFArrayRemoveAllValues(CFMutableArrayRef array);

// Keys are compared with CFEqual.
CFDictionaryRef CFDictionaryCreate(void* allocator, const void** keys, const void** values, CFIndex count,
                                   const void* keyCallBacks, const void* valueCallBacks);
CFMutableDictionaryRef CFDictionaryCreateMutable(void* allocator, CFIndex capacity, const void* keyCallBacks,
                                                 const void* valueCallBacks);
CFMutableDictionaryRef CFDictionaryCreateMutableCopy(void* allocator, CFIndex capacity,
                                                     CFDictionaryRef dictionary);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
Boolean CFDictionaryContainsKey(CFDictionaryRef dictionary, const void* key);
// Fills keys and values (either may be null), CFDictionaryGetCount entries each, in the order
// the keys were first added.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys, const void** values);
// Adds the pair or replaces the value of an existing key.
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value);
// Adds the pair only when the key is absent.
void CFDictionaryAddValue(CFMutableDictionaryRef dictionary, const void* key, const void* value);
// Replaces the value only when the key is present.
void CFDictionaryReplaceValue(CFMutableDictionaryRef dictionary, const void* key, const void* value);
void CFDictionaryRemoveValue(CFMutableDictionaryRef dictionary, const void* key);
void CFDictionaryRemoveAllValues(CFMutableDictionaryRef dictionary);
