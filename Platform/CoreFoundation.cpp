/*
 * Implements reference-counted strings, numbers, booleans, data, dates, arrays and dictionaries
 * behind the CoreFoundation C interface. Strings are held as UTF-8 together with their length in
 * UTF-16 units, the unit in which callers give lengths and ranges, so the string functions
 * translate between the two. Arrays and dictionaries hold one reference to each object in them and
 * give it up on removal or destruction; their getters hand out pointers without retaining.
 * Allocator, capacity and callback arguments are ignored. Only the reference count is atomic, so
 * changing an object that other threads use needs a lock outside.
 */
#include "Platform/CoreFoundation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "Platform/TextConversion.h"
#include "Platform/UTF8.h"

namespace {

using namespace CFTypeIDs;

// Length in UTF-16 units of valid UTF-8, or -1 when the text is not valid UTF-8.
CFIndex UTF16Length(const UInt8* s, CFIndex n) {
    CFIndex units = 0;
    for (CFIndex i = 0; i < n;) {
        Platform::UTF8Character c = Platform::NextUTF8Character(s + i, size_t(n - i));
        if (!c.valid)
            return -1;
        // Code points from 0x10000 up take a surrogate pair: "a" followed by U+1F600 is 5 bytes
        // but 3 units.
        units += c.codePoint >= 0x10000 ? 2 : 1;
        i += CFIndex(c.length);
    }
    return units;
}

// The text must be valid UTF-8, since the length is stored without a check for -1.
__CFString* MakeString(std::string text) {
    auto bytes = reinterpret_cast<const UInt8*>(text.data());
    // Counted before the move, which empties or changes text.
    CFIndex length = UTF16Length(bytes, CFIndex(text.size()));
    return new __CFString(std::move(text), length);
}

// CFStringGetBytes in an encoding other than UTF-8: the characters lying wholly inside range.
CFIndex GetEncodedBytes(CFStringRef string, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                        Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen,
                        CFIndex* usedBufLen) {
    std::u16string units = Platform::UTF16FromUTF8(string->mText);
    const size_t size = units.size();
    // Clamps the range to the text: with 5 units, location 3 and length 10 give start 3 and end 5.
    size_t start = size_t(std::min<CFIndex>(std::max<CFIndex>(range.location, 0), CFIndex(size)));
    size_t end = size_t(
        std::min<CFIndex>(std::max<CFIndex>(range.location + range.length, CFIndex(start)), CFIndex(size)));
    auto isLead = [](char16_t unit) { return unit >= 0xD800 && unit < 0xDC00; };
    // A bound that falls inside a surrogate pair moves inward, so no half character is encoded.
    // For the units a, D83D, DE00, b, a range of 2 to 4 starts at 3 and a range of 0 to 2 ends at
    // 1.
    if (start > 0 && start < end && isLead(units[start - 1]))
        ++start;
    if (end < size && end > start && isLead(units[end - 1]))
        --end;
    // Without a buffer the call just measures, so there is no limit. With one, the copy below
    // relies on the encoder keeping to this limit.
    size_t limit = buffer ? size_t(std::max<CFIndex>(maxBufLen, 0)) : SIZE_MAX;
    Platform::EncodedText encoded = Platform::EncodeFromUTF16(encoding, units.data() + start, end - start,
                                                              lossByte, isExternalRepresentation, limit);
    if (buffer && !encoded.bytes.empty())
        std::memcpy(buffer, encoded.bytes.data(), encoded.bytes.size());
    if (usedBufLen)
        *usedBufLen = CFIndex(encoded.bytes.size());
    // The result counts UTF-16 units; the byte count goes out through usedBufLen.
    return CFIndex(encoded.unitsConverted);
}

// CanonicalNumberType treats long and CFIndex as 64-bit integers, and values are read and written
// through int64_t pointers on that ground.
static_assert(sizeof(long) == 8 && sizeof(CFIndex) == 8, "long and CFIndex are 64 bits");

// Zero is free to mean "none" because the number types start at 1.
const CFNumberType kNoNumberType = CFNumberType(0);

// The sized type of the same width as type; kNoNumberType for an unknown type.
CFNumberType CanonicalNumberType(CFNumberType type) {
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return kCFNumberSInt8Type;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return kCFNumberSInt16Type;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return kCFNumberSInt32Type;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        return kCFNumberSInt64Type;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        return kCFNumberFloat32Type;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        return kCFNumberFloat64Type;
    }
    return kNoNumberType;
}

// An integer keeps its low bits; a real is truncated and saturates, so no conversion is undefined.
template <typename T> bool GetInteger(CFNumberRef number, T* value) {
    // Storing 300 in an int8_t gives 44; widening 44 back does not give 300, so the result is
    // false.
    if (!number->mIsFloat) {
        *value = T(uint64_t(number->mInteger));
        return int64_t(*value) == number->mInteger;
    }
    const double d = number->mFloat;
    if (std::isnan(d)) {
        *value = 0;
        return false;
    }
    const double t = std::trunc(d);
    // The bounds are powers of two, so they are exact as doubles.
    const double low = double(std::numeric_limits<T>::min());
    // The largest int64_t has no exact double and would round up to 2^63. Negating the minimum
    // gives that bound exactly, and the test below is therefore >= and not >.
    const double high = -low; // one above the largest value
    if (t < low) {
        *value = std::numeric_limits<T>::min();
        return false;
    }
    if (t >= high) {
        *value = std::numeric_limits<T>::max();
        return false;
    }
    *value = T(t);
    // True means nothing was lost: 2.0 gives 2 and true, 2.5 gives 2 and false.
    return t == d;
}

} // namespace

// The contents do not matter: containers here retain, release and compare with CFEqual whatever
// callbacks are passed.
const CFArrayCallBacks kCFTypeArrayCallBacks{};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{};

__CFArray::~__CFArray() {
    for (auto v : mValues)
        CFRelease(v);
}

__CFDictionary::~__CFDictionary() {
    for (auto& p : mPairs) {
        CFRelease(p.first);
        CFRelease(p.second);
    }
}

static __CFBoolean sTrue(true);
static __CFBoolean sFalse(false);
const CFBooleanRef kCFBooleanTrue = &sTrue;
const CFBooleanRef kCFBooleanFalse = &sFalse;

// Null passes through, and the object is returned so that a call can stand inside an expression.
// Relaxed order is enough because the caller already has a reference that keeps the object alive.
CFTypeRef CFRetain(CFTypeRef object) {
    if (object && !object->mImmortal)
        object->mRetainCount.fetch_add(1, std::memory_order_relaxed);
    return object;
}

void CFRelease(CFTypeRef object) {
    if (!object || object->mImmortal)
        return;
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order makes the writes of other former holders visible before the
    // delete.
    if (object->mRetainCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete object;
}

// Other threads may change the count at once, so it is of use for diagnosis and not for decisions.
CFIndex CFGetRetainCount(CFTypeRef object) {
    if (!object)
        return 0;
    return object->mImmortal ? std::numeric_limits<CFIndex>::max() : object->mRetainCount.load();
}

// The object must not be null.
CFTypeID CFGetTypeID(CFTypeRef object) {
    return object->mTypeID;
}

// An unknown type gives "CFType". The caller releases the string.
CFStringRef CFCopyTypeIDDescription(CFTypeID typeID) {
    const char* name = "CFType";
    switch (typeID) {
    case kTypeString:
        name = "CFString";
        break;
    case kTypeNumber:
        name = "CFNumber";
        break;
    case kTypeBoolean:
        name = "CFBoolean";
        break;
    case kTypeData:
        name = "CFData";
        break;
    case kTypeArray:
        name = "CFArray";
        break;
    case kTypeDictionary:
        name = "CFDictionary";
        break;
    case kTypeDate:
        name = "CFDate";
        break;
    }
    return CFStringCreateWithCString(name, kCFStringEncodingUTF8);
}

// Compares by value within one type; null equals nothing but null. Booleans have no case of their
// own, so they are equal only when they are the same object.
bool CFEqual(CFTypeRef a, CFTypeRef b) {
    if (a == b)
        return true;
    if (!a || !b || a->mTypeID != b->mTypeID)
        return false;
    switch (a->mTypeID) {
    case kTypeString:
        return static_cast<const __CFString*>(a)->mText == static_cast<const __CFString*>(b)->mText;
    case kTypeNumber: {
        auto x = static_cast<const __CFNumber*>(a), y = static_cast<const __CFNumber*>(b);
        double dx = x->mIsFloat ? x->mFloat : double(x->mInteger);
        double dy = y->mIsFloat ? y->mFloat : double(y->mInteger);
        // Integer 3 equals real 3.0. Two integers are compared as integers, because as doubles
        // 2^53 and 2^53 + 1 would look the same.
        return x->mIsFloat || y->mIsFloat ? dx == dy : x->mInteger == y->mInteger;
    }
    case kTypeData:
        return static_cast<const __CFData*>(a)->mBytes == static_cast<const __CFData*>(b)->mBytes;
    case kTypeDate:
        return static_cast<CFDateRef>(a)->mTime == static_cast<CFDateRef>(b)->mTime;
    case kTypeArray: {
        auto& x = static_cast<const __CFArray*>(a)->mValues;
        auto& y = static_cast<const __CFArray*>(b)->mValues;
        if (x.size() != y.size())
            return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!CFEqual(x[i], y[i]))
                return false;
        return true;
    }
    case kTypeDictionary: {
        auto x = static_cast<CFDictionaryRef>(a);
        auto y = static_cast<CFDictionaryRef>(b);
        if (x->mPairs.size() != y->mPairs.size())
            return false;
        // One direction is enough: the sizes match and no dictionary holds equal keys twice. A key
        // missing from y gives null, which no object equals. The order of the pairs does not
        // count.
        for (auto& p : x->mPairs)
            if (!CFEqual(p.second, static_cast<CFTypeRef>(CFDictionaryGetValue(y, p.first))))
                return false;
        return true;
    }
    }
    return false;
}

CFTypeID CFStringGetTypeID() {
    return kTypeString;
}
CFTypeID CFNumberGetTypeID() {
    return kTypeNumber;
}
CFTypeID CFBooleanGetTypeID() {
    return kTypeBoolean;
}
CFTypeID CFDataGetTypeID() {
    return kTypeData;
}
CFTypeID CFArrayGetTypeID() {
    return kTypeArray;
}
CFTypeID CFDictionaryGetTypeID() {
    return kTypeDictionary;
}
CFTypeID CFDateGetTypeID() {
    return kTypeDate;
}

// UTF-8 is handled in this layer, so the conversion library is not asked about it.
Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding) {
    return encoding == kCFStringEncodingUTF8 || Platform::IsEncodingAvailable(encoding);
}

// Gives null for a negative count or bytes that are not valid in the encoding. The bytes are
// copied, and zero bytes among them are kept.
CFStringRef CFStringCreateWithBytes(const UInt8* bytes, CFIndex count, CFStringEncoding encoding) {
    if (count < 0)
        return nullptr;
    if (encoding != kCFStringEncodingUTF8) {
        std::string text;
        if (!Platform::DecodeToUTF8(encoding, bytes, size_t(count), text))
            return nullptr;
        return MakeString(std::move(text));
    }
    // Counting also validates, so UTF-8 input needs no separate check.
    CFIndex length = UTF16Length(bytes, count);
    if (length < 0)
        return nullptr;
    return new __CFString(std::string(reinterpret_cast<const char*>(bytes), size_t(count)), length);
}

// The text must not be null; it ends at its first zero byte.
CFStringRef CFStringCreateWithCString(const char* text, CFStringEncoding encoding) {
    return CFStringCreateWithBytes(reinterpret_cast<const UInt8*>(text), CFIndex(std::strlen(text)),
                                   encoding);
}

// Gives null when the units cannot be converted to UTF-8.
CFStringRef CFStringCreateWithCharacters(void*, const UniChar* characters, CFIndex count) {
    if (count < 0)
        return nullptr;
    std::u16string units(characters, characters + count);
    std::string text;
    if (!Platform::UTF8FromUTF16(units.data(), units.size(), text))
        return nullptr;
    return MakeString(std::move(text));
}

// Copies the text instead of retaining the string, because the source may be a mutable string that
// CFStringNormalize changes later.
CFStringRef CFStringCreateCopy(void*, CFStringRef string) {
    return new __CFString(string->mText, string->mLength);
}

CFMutableStringRef CFStringCreateMutableCopy(void*, CFIndex, CFStringRef string) {
    return new __CFString(string->mText, string->mLength);
}

void CFStringNormalize(CFMutableStringRef string, CFStringNormalizationForm form) {
    // Normalizing can change the length, so it is counted anew: a composed é is 1 unit, but e with
    // a combining accent is 2. An unknown form does nothing.
    if (form >= 0 && form <= 3 && Platform::NormalizeUTF8(string->mText, int(form)))
        string->mLength =
            UTF16Length(reinterpret_cast<const UInt8*>(string->mText.data()), CFIndex(string->mText.size()));
}

CFIndex CFStringGetLength(CFStringRef string) {
    return string->mLength;
}

// The range must lie within the string and the buffer must hold range.length units; neither is
// checked. Each call converts the whole text, so fetch a range in one call and not unit by unit.
void CFStringGetCharacters(CFStringRef string, CFRange range, UniChar* buffer) {
    std::u16string units = Platform::UTF16FromUTF8(string->mText);
    std::copy(units.begin() + range.location, units.begin() + range.location + range.length, buffer);
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    // A single unit takes at most 3 bytes in UTF-8, and a surrogate pair takes 4 for its 2 units,
    // so 3 per unit is enough.
    if (encoding == kCFStringEncodingUTF8)
        return length * 3;
    return length < 0 ? 0 : CFIndex(Platform::MaximumEncodedSize(size_t(length), encoding));
}

// Returns the number of UTF-16 units converted. A null buffer measures the space needed. For UTF-8
// the loss byte and the external representation flag have no effect, since every character can be
// written.
CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen,
                         CFIndex* usedBufLen) {
    if (usedBufLen)
        *usedBufLen = 0;
    if (encoding != kCFStringEncodingUTF8)
        return GetEncodedBytes(string, range, encoding, lossByte, isExternalRepresentation, buffer, maxBufLen,
                               usedBufLen);
    // Walk the text by characters, counting UTF-16 units, copying those of the range that fit.
    const std::string& s = string->mText;
    // unit is the position in the whole string, converted counts the units taken and used counts
    // their bytes.
    CFIndex unit = 0, converted = 0, used = 0;
    for (size_t i = 0; i < s.size();) {
        Platform::UTF8Character c =
            Platform::NextUTF8Character(reinterpret_cast<const unsigned char*>(s.data()) + i, s.size() - i);
        size_t size = c.length;
        CFIndex units = c.codePoint >= 0x10000 ? 2 : 1;
        // Both units of a pair must lie in the range, so a character cut by either end is left out
        // whole.
        if (unit >= range.location && unit + units <= range.location + range.length) {
            if (buffer) {
                // Stops at the first character that does not fit, so the output has no gap and the
                // result tells where to go on. For "aé" and 2 bytes, "a" uses 1, "é" needs 2 more,
                // and the call returns 1 with 1 byte used.
                if (used + CFIndex(size) > maxBufLen)
                    break;
                std::memcpy(buffer + used, s.data() + i, size);
            }
            used += CFIndex(size);
            converted += units;
        }
        unit += units;
        i += size;
    }
    if (usedBufLen)
        *usedBufLen = used;
    return converted;
}

// The reference is good while the string lives; normalizing the string changes the text behind it.
const std::string& CFStringGetUTF8(CFStringRef string) {
    return string->mText;
}

// Value must point to an object of the C type that type names. The canonical type is what gets
// stored, so a number made as kCFNumberIntType reports kCFNumberSInt32Type.
CFNumberRef CFNumberCreate(void*, CFNumberType type, const void* value) {
    const CFNumberType canonical = CanonicalNumberType(type);
    // Tested before the allocation, so an unknown type leaves nothing to free.
    if (canonical == kNoNumberType)
        return nullptr;
    auto number = new __CFNumber;
    number->mType = canonical;
    switch (canonical) {
    case kCFNumberSInt8Type:
        number->mInteger = *static_cast<const int8_t*>(value);
        break;
    case kCFNumberSInt16Type:
        number->mInteger = *static_cast<const int16_t*>(value);
        break;
    case kCFNumberSInt32Type:
        number->mInteger = *static_cast<const int32_t*>(value);
        break;
    case kCFNumberSInt64Type:
        number->mInteger = *static_cast<const int64_t*>(value);
        break;
    case kCFNumberFloat32Type:
        number->mIsFloat = true;
        number->mFloat = *static_cast<const float*>(value);
        break;
    // Only the 64-bit real is left here, as unknown types have already returned.
    default:
        number->mIsFloat = true;
        number->mFloat = *static_cast<const double*>(value);
        break;
    }
    return number;
}

// For integers and 32-bit reals, false means the value was changed to fit, yet the changed value
// is still written. An unknown type writes nothing.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value) {
    switch (CanonicalNumberType(type)) {
    case kCFNumberSInt8Type:
        return GetInteger(number, static_cast<int8_t*>(value));
    case kCFNumberSInt16Type:
        return GetInteger(number, static_cast<int16_t*>(value));
    case kCFNumberSInt32Type:
        return GetInteger(number, static_cast<int32_t*>(value));
    case kCFNumberSInt64Type:
        return GetInteger(number, static_cast<int64_t*>(value));
    case kCFNumberFloat32Type: {
        const double d = number->mIsFloat ? number->mFloat : double(number->mInteger);
        const float limit = std::numeric_limits<float>::max();
        // Converting a double beyond the float range is undefined, so such values become infinity
        // first: 1e300 gives infinity and false. NaN fails both comparisons and is converted as it
        // is.
        float f = d > limit ? HUGE_VALF : d < -limit ? -HUGE_VALF : float(d);
        *static_cast<float*>(value) = f;
        // True when the float holds the same value: 0.5 does, while 0.1 is rounded and gives
        // false. NaN needs its own test because it does not equal itself.
        return std::isnan(d) || double(f) == d;
    }
    case kCFNumberFloat64Type:
        *static_cast<double*>(value) = number->mIsFloat ? number->mFloat : double(number->mInteger);
        return true;
    default:
        return false;
    }
}

CFNumberType CFNumberGetType(CFNumberRef number) {
    return number->mType;
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
    return number->mIsFloat;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    return boolean->mValue;
}

// Copies the bytes, so the caller's buffer may go at once. The length must not be negative.
CFDataRef CFDataCreate(void*, const UInt8* bytes, CFIndex length) {
    auto data = new __CFData;
    data->mBytes.assign(bytes, bytes + length);
    return data;
}

CFIndex CFDataGetLength(CFDataRef data) {
    return CFIndex(data->mBytes.size());
}
// The pointer belongs to the data object and is good as long as that lives.
const UInt8* CFDataGetBytePtr(CFDataRef data) {
    return data->mBytes.data();
}

CFDateRef CFDateCreate(void*, CFAbsoluteTime at) {
    return new __CFDate(at);
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date) {
    return date->mTime;
}

// Each value gains a reference of the array's own; the caller keeps and later releases its own.
CFArrayRef CFArrayCreate(void*, const void** values, CFIndex count, const void*) {
    auto array = new __CFArray;
    for (CFIndex i = 0; i < count; ++i)
        array->mValues.push_back(CFRetain(static_cast<CFTypeRef>(values[i])));
    return array;
}

CFMutableArrayRef CFArrayCreateMutable(void*, CFIndex, const void*) {
    return new __CFArray;
}

// A shallow copy: both arrays share the same elements, each with one more reference.
CFMutableArrayRef CFArrayCreateMutableCopy(void*, CFIndex, CFArrayRef array) {
    auto copy = new __CFArray;
    copy->mValues = array->mValues;
    for (auto v : copy->mValues)
        CFRetain(v);
    return copy;
}

CFIndex CFArrayGetCount(CFArrayRef array) {
    return CFIndex(array->mValues.size());
}
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
    // A bad index throws std::out_of_range; a negative one turns into a huge size_t and throws as
    // well.
    return array->mValues.at(size_t(index));
}

void CFArrayAppendValue(CFMutableArrayRef array, const void* value) {
    array->mValues.push_back(CFRetain(static_cast<CFTypeRef>(value)));
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef array, CFIndex index, const void* value) {
    // An index equal to the count appends. The check comes before the retain, so a throw leaves no
    // extra reference behind.
    if (index < 0 || size_t(index) > array->mValues.size())
        throw std::out_of_range("CFArrayInsertValueAtIndex");
    array->mValues.insert(array->mValues.begin() + index, CFRetain(static_cast<CFTypeRef>(value)));
}

void CFArraySetValueAtIndex(CFMutableArrayRef array, CFIndex index, const void* value) {
    CFTypeRef& slot = array->mValues.at(size_t(index));
    CFRetain(static_cast<CFTypeRef>(value)); // before the release: the value may be the old one
    CFRelease(slot);
    slot = static_cast<CFTypeRef>(value);
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef array, CFIndex index) {
    // Removed first and released last, so the array no longer points to the object when the
    // release destroys it.
    CFTypeRef old = array->mValues.at(size_t(index));
    array->mValues.erase(array->mValues.begin() + index);
    CFRelease(old);
}

void CFArrayRemoveAllValues(CFMutableArrayRef array) {
    std::vector<CFTypeRef> old;
    // The array is already empty when the releases run destructors.
    old.swap(array->mValues);
    for (auto v : old)
        CFRelease(v);
}

namespace {

// Searches pair by pair with CFEqual, so equal keys match even when they are different objects,
// and the cost grows with the number of pairs. Gives end() when the key is absent.
std::vector<std::pair<CFTypeRef, CFTypeRef>>::iterator FindPair(CFMutableDictionaryRef dictionary,
                                                                const void* key) {
    return std::find_if(dictionary->mPairs.begin(), dictionary->mPairs.end(),
                        [key](const std::pair<CFTypeRef, CFTypeRef>& p) {
                            return CFEqual(p.first, static_cast<CFTypeRef>(key));
                        });
}

} // namespace

CFDictionaryRef CFDictionaryCreate(void*, const void** keys, const void** values, CFIndex count, const void*,
                                   const void*) {
    auto dictionary = new __CFDictionary;
    // Going through CFDictionarySetValue keeps the keys distinct: when a key is repeated, its last
    // value wins.
    for (CFIndex i = 0; i < count; ++i)
        CFDictionarySetValue(dictionary, keys[i], values[i]);
    return dictionary;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(void*, CFIndex, const void*, const void*) {
    return new __CFDictionary;
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(void*, CFIndex, CFDictionaryRef dictionary) {
    auto copy = new __CFDictionary;
    copy->mPairs = dictionary->mPairs;
    // Copying the pairs copies bare pointers, so the copy takes references of its own; without
    // them both dictionaries would release the same ones.
    for (auto& p : copy->mPairs) {
        CFRetain(p.first);
        CFRetain(p.second);
    }
    return copy;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
    return CFIndex(dictionary->mPairs.size());
}

// The value is not retained, so a caller that keeps it past a change to the dictionary retains it.
// A stored null looks like a missing key here; CFDictionaryContainsKey tells them apart.
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key) {
    for (auto& p : dictionary->mPairs)
        if (CFEqual(p.first, static_cast<CFTypeRef>(key)))
            return p.second;
    return nullptr;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dictionary, const void* key) {
    for (auto& p : dictionary->mPairs)
        if (CFEqual(p.first, static_cast<CFTypeRef>(key)))
            return true;
    return false;
}

// Either array may be null; one that is given needs room for CFDictionaryGetCount entries. Keys
// and values come in the same order, that in which the keys were first added, and are not
// retained.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary, const void** keys, const void** values) {
    for (size_t i = 0; i < dictionary->mPairs.size(); ++i) {
        if (keys)
            keys[i] = dictionary->mPairs[i].first;
        if (values)
            values[i] = dictionary->mPairs[i].second;
    }
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
    auto it = FindPair(dictionary, key);
    // Retained before the old value is released, because both may be the same object with no other
    // reference.
    CFRetain(static_cast<CFTypeRef>(value));
    if (it == dictionary->mPairs.end()) {
        dictionary->mPairs.emplace_back(CFRetain(static_cast<CFTypeRef>(key)), static_cast<CFTypeRef>(value));
        return;
    }
    // The key object already stored stays, so the key passed in gains no reference.
    CFRelease(it->second);
    it->second = static_cast<CFTypeRef>(value);
}

// Leaves the value of a key that is already present as it is.
void CFDictionaryAddValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
    if (FindPair(dictionary, key) == dictionary->mPairs.end())
        CFDictionarySetValue(dictionary, key, value);
}

// Does nothing when the key is absent.
void CFDictionaryReplaceValue(CFMutableDictionaryRef dictionary, const void* key, const void* value) {
    if (FindPair(dictionary, key) != dictionary->mPairs.end())
        CFDictionarySetValue(dictionary, key, value);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dictionary, const void* key) {
    auto it = FindPair(dictionary, key);
    if (it == dictionary->mPairs.end())
        return;
    // Copied out because erasing ends the iterator's use. The releases come last, as the key
    // passed in may be the stored one, kept alive by the dictionary alone.
    const std::pair<CFTypeRef, CFTypeRef> old = *it;
    dictionary->mPairs.erase(it);
    CFRelease(old.first);
    CFRelease(old.second);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef dictionary) {
    std::vector<std::pair<CFTypeRef, CFTypeRef>> old;
    // Emptied before the releases, as in CFArrayRemoveAllValues.
    old.swap(dictionary->mPairs);
    for (auto& p : old) {
        CFRelease(p.first);
        CFRelease(p.second);
    }
}
