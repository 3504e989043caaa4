/*
 * Keeps each descriptor's value in a heap storage, as a byte string for scalars or a vector of
 * keyed items for lists and records. The public calls check their arguments, make the result null
 * and then do the allocating work under Guarded, which turns an exhausted heap into memFullErr.
 * Values go into and come out of containers as deep copies, so a container owns its items alone.
 * Coercion runs from AECoerceDesc through Coerce, which settles copies, lists and nulls, to
 * CoerceScalar, where numbers pass through Number, text through UTF-8 and file references through
 * the alias calls. Internal functions may throw; the public ones hand back a status.
 */
#include "Platform/AppleEvents.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Platform/AliasRecords.h"
#include "Platform/FileManagerTypes.h"
#include "Platform/MemoryManager.h"
#include "Platform/TextConversion.h"
#include "Platform/UTF8.h"

namespace {

// Raised and lowered by the storage's constructor and destructor alone, without a lock. Nested
// items count too: a list of two numbers stands for three storages.
long gLiveStorages = 0;

} // namespace

// The storage does not know its own type: the descriptorType beside the handle decides whether
// bytes or items is the meaningful member. Changing that field by hand would therefore reinterpret
// the value.
struct OpaqueAEDataStorageType {
    // A plain pair without a destructor. Erasing or overwriting an item does not free its value,
    // so code that removes or replaces one must call AEDisposeDesc on it first.
    struct Item {
        AEKeyword keyword;
        AEDesc desc;
    };

    OpaqueAEDataStorageType() { ++gLiveStorages; }
    // Deleting a storage frees the whole tree: AEDisposeDesc deletes the storage of an item, whose
    // destructor does the same for its own items.
    ~OpaqueAEDataStorageType() {
        for (Item& item : items)
            AEDisposeDesc(&item.desc);
        --gLiveStorages;
    }
    // A member-by-member copy would leave two storages owning the same items, and both would
    // delete them. Copy does the deep copy instead.
    OpaqueAEDataStorageType(const OpaqueAEDataStorageType&) = delete;
    OpaqueAEDataStorageType& operator=(const OpaqueAEDataStorageType&) = delete;

    std::string bytes;       // scalar kinds
    std::vector<Item> items; // lists and records
};

namespace {

const AEDesc kNullDesc = {typeNull, nullptr};

bool IsContainer(DescType type) {
    return type == typeAEList || type == typeAERecord;
}

// Asks for a storage as well as the type, so callers that get true may use dataHandle->items
// without a further check.
bool IsContainer(const AEDesc* desc) {
    return desc->dataHandle && IsContainer(desc->descriptorType);
}

// A descriptor of its own storage; the caller owns it.
AEDesc NewDesc(DescType type, std::string bytes) {
    // Holds the rule that the null descriptor has no storage; the bytes are dropped.
    if (type == typeNull)
        return kNullDesc;
    // The allocation comes before the bytes are moved in, and the move cannot throw, so a failure
    // here leaves no storage without an owner.
    AEDesc desc = {type, new OpaqueAEDataStorageType};
    desc.dataHandle->bytes = std::move(bytes);
    return desc;
}

// A deep copy; throws std::bad_alloc, leaving nothing behind.
AEDesc Copy(const AEDesc& source) {
    if (!source.dataHandle)
        return {source.descriptorType, nullptr};
    AEDesc copy = NewDesc(source.descriptorType, source.dataHandle->bytes);
    try {
        for (const OpaqueAEDataStorageType::Item& item : source.dataHandle->items) {
            // The null item goes in first and is filled afterwards. If the inner Copy throws, the
            // vector holds an item that can be disposed of; were the copy made before push_back, a
            // failing push_back would lose it.
            copy.dataHandle->items.push_back({item.keyword, kNullDesc});
            copy.dataHandle->items.back().desc = Copy(item.desc);
        }
    } catch (...) {
        // Frees the items copied so far along with the half-built storage, then lets the exception
        // go on to Guarded.
        AEDisposeDesc(&copy);
        throw;
    }
    return copy;
}

// Numbers: integers as sign and magnitude, so that every 'comp' and 'ucom' value is exact.
struct Number {
    // Chooses the form: when true, value holds the number; when false, negative and magnitude do.
    // The other members are then to be ignored.
    bool isDouble = false;
    double value = 0;
    bool negative = false;
    uint64_t magnitude = 0;
};

bool IsNumberType(DescType type) {
    return type == typeSInt16 || type == typeSInt32 || type == typeUInt32 || type == typeSInt64 ||
           type == typeUInt64 || type == typeIEEE64BitFloatingPoint || type == typeBoolean;
}

// The kinds that CoerceScalar turns into decimal text. Booleans and doubles are numbers but have
// no text form here.
bool IsIntegerType(DescType type) {
    return IsNumberType(type) && type != typeIEEE64BitFloatingPoint && type != typeBoolean;
}

bool IsTextType(DescType type) {
    return type == typeChar || type == typeUTF8Text || type == typeUnicodeText || type == typeIntlText;
}

// The size must match exactly, so a 'long' of 3 or 5 bytes is refused rather than padded or cut.
// Copying with memcpy asks nothing of the alignment of the bytes.
template <typename T> bool ReadScalar(const std::string& bytes, T* value) {
    if (bytes.size() != sizeof(T))
        return false;
    std::memcpy(value, bytes.data(), sizeof(T));
    return true;
}

template <typename T> std::string ScalarBytes(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

Number Signed(int64_t value) {
    Number number;
    number.negative = value < 0;
    // Subtracting in unsigned arithmetic gives the magnitude even of the lowest value: -5 becomes
    // 5, and INT64_MIN becomes 2^63, which negating as int64_t could not express.
    number.magnitude = number.negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    return number;
}

Number Unsigned(uint64_t value) {
    Number number;
    number.magnitude = value;
    return number;
}

// Each case reads a local of the exact width and assigns number after that succeeds, so number is
// unchanged when the size is wrong.
bool ReadNumber(DescType type, const std::string& bytes, Number* number) {
    switch (type) {
    case typeSInt16: {
        int16_t value;
        return ReadScalar(bytes, &value) && (*number = Signed(value), true);
    }
    case typeSInt32: {
        int32_t value;
        return ReadScalar(bytes, &value) && (*number = Signed(value), true);
    }
    case typeSInt64: {
        int64_t value;
        return ReadScalar(bytes, &value) && (*number = Signed(value), true);
    }
    case typeUInt32: {
        uint32_t value;
        return ReadScalar(bytes, &value) && (*number = Unsigned(value), true);
    }
    case typeUInt64: {
        uint64_t value;
        return ReadScalar(bytes, &value) && (*number = Unsigned(value), true);
    }
    case typeBoolean: {
        uint8_t value;
        // Any nonzero byte counts as 1, so a boolean converts to just 0 or 1.
        return ReadScalar(bytes, &value) && (*number = Unsigned(value != 0), true);
    }
    case typeIEEE64BitFloatingPoint: {
        double value;
        if (!ReadScalar(bytes, &value))
            return false;
        number->isDouble = true;
        number->value = value;
        return true;
    }
    default:
        return false;
    }
}

// The integer that a double holds exactly; false for fractions, infinities, NaN and values
// outside 64 bits.
bool IntegerOfDouble(double value, Number* number) {
    // The finite test is needed on its own, since an infinity equals its own truncation.
    if (!std::isfinite(value) || std::trunc(value) != value)
        return false;
    // 2^64 is exact as a double while UINT64_MAX is not, hence the limit is excluded with >= and
    // <=. A value at or past it would make the cast below undefined.
    const double limit = 18446744073709551616.0; // 2^64
    if (value >= limit || value <= -limit)
        return false;
    number->isDouble = false;
    number->negative = value < 0;
    // The sign is removed before the cast, because converting a negative double such as -3.0 to an
    // unsigned type is undefined.
    number->magnitude = uint64_t(number->negative ? -value : value);
    return true;
}

// The bytes of the number as an integer kind when it fits.
bool WriteInteger(const Number& source, DescType type, std::string* bytes) {
    // Works on a copy, since IntegerOfDouble rewrites a double such as 3.0 into sign and magnitude
    // and the caller's number is const.
    Number number = source;
    if (number.isDouble && !IntegerOfDouble(number.value, &number))
        return false;
    const uint64_t m = number.magnitude;
    // A zero with a minus sign, as ParseInteger makes of "-0", counts as plain zero and so also
    // fits the unsigned kinds.
    const bool neg = number.negative && m != 0;
    switch (type) {
    case typeSInt16:
        // The negative side reaches one further: -32768 fits while 32768 does not. The wider
        // signed kinds follow the same pattern.
        if (neg ? m > 32768 : m > 32767)
            return false;
        *bytes = ScalarBytes(int16_t(neg ? -int64_t(m) : int64_t(m)));
        return true;
    case typeSInt32:
        if (neg ? m > 2147483648ULL : m > 2147483647ULL)
            return false;
        *bytes = ScalarBytes(int32_t(neg ? -int64_t(m) : int64_t(m)));
        return true;
    case typeSInt64:
        // Here the negation is done unsigned: for m = 2^63, 0 - m wraps to 2^63 again, whose bits
        // are INT64_MIN. Negating int64_t(m), as the narrower kinds do, would overflow.
        if (neg ? m > 9223372036854775808ULL : m > 9223372036854775807ULL)
            return false;
        *bytes = ScalarBytes(int64_t(neg ? uint64_t(0) - m : m));
        return true;
    case typeUInt32:
        if (neg || m > 0xFFFFFFFFULL)
            return false;
        *bytes = ScalarBytes(uint32_t(m));
        return true;
    case typeUInt64:
        if (neg)
            return false;
        *bytes = ScalarBytes(uint64_t(m));
        return true;
    case typeBoolean:
        if (neg || m > 1)
            return false;
        *bytes = ScalarBytes(uint8_t(m));
        return true;
    default:
        return false;
    }
}

bool WriteNumber(const Number& number, DescType type, std::string* bytes) {
    if (type != typeIEEE64BitFloatingPoint)
        return WriteInteger(number, type, bytes);
    // A double passes to a double unchanged, infinities and NaN included; the exactness test below
    // concerns integers.
    if (number.isDouble) {
        *bytes = ScalarBytes(number.value);
        return true;
    }
    // 2^53 + 1 (9007199254740993) rounds to 9007199254740992, differs when cast back and is
    // refused. UINT64_MAX rounds up to 2^64, which the first half of the test catches before the
    // cast back would be undefined.
    const double value = double(number.magnitude);
    // Exact only: a 64-bit magnitude may not survive the conversion.
    if (value >= 18446744073709551616.0 || uint64_t(value) != number.magnitude)
        return false;
    *bytes = ScalarBytes(number.negative ? -value : value);
    return true;
}

const uint32_t kMacRoman = 0;           // kCFStringEncodingMacRoman
const uint32_t kUTF16HostOrder = 0x100; // kCFStringEncodingUTF16
const size_t kIntlTextHeader = 4;       // script code and language code

// Brings the text kinds to one common form, UTF-8, from which EncodeText makes the target, so no
// pair of kinds needs a conversion of its own.
bool DecodeText(DescType type, const std::string& bytes, std::string* text) {
    switch (type) {
    case typeUTF8Text:
        if (!Platform::IsUTF8(bytes.data(), bytes.size()))
            return false;
        *text = bytes;
        return true;
    case typeChar:
        return Platform::DecodeToUTF8(kMacRoman, bytes.data(), bytes.size(), *text);
    case typeUnicodeText:
        // An odd byte count cannot be whole UTF-16 units.
        return bytes.size() % 2 == 0 &&
               Platform::DecodeToUTF8(kUTF16HostOrder, bytes.data(), bytes.size(), *text);
    case typeIntlText: {
        int16_t script;
        // The length is tested first, so both substr and the subtraction below stay in range. Two
        // bytes are cut out because ReadScalar wants the exact size. The language code is not
        // looked at.
        if (bytes.size() < kIntlTextHeader || !ReadScalar(bytes.substr(0, 2), &script) || script != 0)
            return false;
        return Platform::DecodeToUTF8(kMacRoman, bytes.data() + kIntlTextHeader,
                                      bytes.size() - kIntlTextHeader, *text);
    }
    default:
        return false;
    }
}

bool EncodeMacRoman(const std::string& text, std::string* bytes) {
    const std::u16string units = Platform::UTF16FromUTF8(text);
    Platform::EncodedText encoded =
        Platform::EncodeFromUTF16(kMacRoman, units.data(), units.size(), 0, false, units.size() * 4 + 1);
    // A conversion that stopped before the last unit counts as a failure, so shortened text does
    // not reach the caller.
    if (encoded.unitsConverted != units.size())
        return false;
    *bytes = std::move(encoded.bytes);
    return true;
}

bool EncodeText(const std::string& text, DescType type, std::string* bytes) {
    switch (type) {
    case typeUTF8Text:
        *bytes = text;
        return true;
    case typeChar:
        return EncodeMacRoman(text, bytes);
    case typeUnicodeText: {
        const std::u16string units = Platform::UTF16FromUTF8(text);
        *bytes = std::string(reinterpret_cast<const char*>(units.data()), units.size() * sizeof(char16_t));
        return true;
    }
    case typeIntlText: {
        // Encoded into a local first, because the header has to stand before the text and bytes
        // must stay as it was if a character has no Mac OS Roman form.
        std::string roman;
        if (!EncodeMacRoman(text, &roman))
            return false;
        *bytes = std::string(kIntlTextHeader, '\0') + roman; // script 0 (Roman), language 0
        return true;
    }
    default:
        return false;
    }
}

// Just these four characters, whatever the locale; the bytes of a multi-byte UTF-8 character do
// not match.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A decimal integer, optionally signed, with white space around it.
bool ParseInteger(const std::string& text, Number* number) {
    size_t i = 0, end = text.size();
    while (i < end && IsSpace(text[i]))
        ++i;
    while (end > i && IsSpace(text[end - 1]))
        --end;
    // Built apart and assigned at the end, so number is unchanged when the text is refused.
    Number parsed;
    // Takes one sign at most. "- 5" and "--5" then fail in the digit loop, and an empty text or a
    // lone sign fails at the next test.
    if (i < end && (text[i] == '-' || text[i] == '+'))
        parsed.negative = text[i++] == '-';
    if (i == end)
        return false;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        const uint64_t digit = uint64_t(text[i] - '0');
        // Tests before multiplying, so nothing wraps. With magnitude 1844674407370955161, digit 5
        // gives a bound of 1844674407370955161 and passes as UINT64_MAX; digit 6 lowers the bound
        // by one and is refused.
        if (parsed.magnitude > (UINT64_MAX - digit) / 10)
            return false;
        parsed.magnitude = parsed.magnitude * 10 + digit;
    }
    *number = parsed;
    return true;
}

std::string IntegerText(const Number& number) {
    std::string digits;
    uint64_t m = number.magnitude;
    // The body runs at least once, so zero gives "0" and not an empty text.
    do {
        digits.insert(digits.begin(), char('0' + m % 10));
        m /= 10;
    } while (m);
    return (number.negative && number.magnitude ? "-" : "") + digits;
}

// An FSRef in the bytes, its path terminated inside the record.
bool ReadFSRef(const std::string& bytes, FSRef* ref) {
    if (bytes.size() != sizeof(FSRef))
        return false;
    std::memcpy(ref, bytes.data(), sizeof(FSRef));
    // The bytes may come from any caller, so the terminator is looked for within the array before
    // the path is used as a C string.
    return std::memchr(ref->path, '\0', sizeof(ref->path)) != nullptr;
}

OSErr CoerceFile(DescType fromType, const std::string& bytes, DescType toType, std::string* result) {
    if (fromType == typeFSRef && toType == typeAlias) {
        FSRef ref;
        if (!ReadFSRef(bytes, &ref))
            return errAECoercionFail;
        AliasHandle alias = nullptr;
        const OSErr status = FSNewAlias(&ref, &alias);
        if (status != noErr)
            return status;
        *result = std::string(*alias, size_t(GetHandleSize(alias)));
        DisposeHandle(alias);
        return noErr;
    }
    if (fromType == typeAlias && toType == typeFSRef) {
        Handle alias = nullptr;
        // The resolver takes a handle, so the bytes are copied into a new one, which is released
        // below before the status is looked at, whatever the outcome.
        OSErr status = PtrToHand(bytes.data(), &alias, long(bytes.size()));
        if (status != noErr)
            return status;
        FSRef ref;
        // The whole record is copied out as bytes, so whatever the resolver does not write is zero
        // rather than leftover stack contents.
        std::memset(&ref, 0, sizeof ref);
        status = FSResolveAlias(alias, &ref);
        DisposeHandle(alias);
        if (status == paramErr)
            return errAECoercionFail; // not an alias record
        if (status != noErr)
            return status;
        *result = std::string(reinterpret_cast<const char*>(&ref), sizeof ref);
        return noErr;
    }
    return errAECoercionFail;
}

// The bytes of a scalar value as another scalar kind.
OSErr CoerceScalar(DescType fromType, const std::string& bytes, DescType toType, std::string* result) {
    Number number;
    std::string text;
    // The family of the source type picks the route. Text " -12 " to 'shor', for example, is
    // decoded to UTF-8, parsed to a negative 12 and written as two bytes, while "1.5" fails in
    // ParseInteger even for 'doub'.
    if (IsNumberType(fromType)) {
        if (!ReadNumber(fromType, bytes, &number))
            return errAECoercionFail;
        if (IsNumberType(toType))
            return WriteNumber(number, toType, result) ? OSErr(noErr) : errAECoercionFail;
        if (IsTextType(toType) && IsIntegerType(fromType))
            return EncodeText(IntegerText(number), toType, result) ? OSErr(noErr) : errAECoercionFail;
        return errAECoercionFail;
    }
    if (IsTextType(fromType)) {
        if (!DecodeText(fromType, bytes, &text))
            return errAECoercionFail;
        if (IsTextType(toType))
            return EncodeText(text, toType, result) ? OSErr(noErr) : errAECoercionFail;
        if (IsNumberType(toType) && toType != typeBoolean)
            return ParseInteger(text, &number) && WriteNumber(number, toType, result) ? OSErr(noErr)
                                                                                      : errAECoercionFail;
        return errAECoercionFail;
    }
    return CoerceFile(fromType, bytes, toType, result);
}

OSErr Coerce(const AEDesc* source, DescType toType, AEDesc* result) {
    const DescType fromType = source->descriptorType;
    // This comes first so that a list asked for as a list is duplicated rather than wrapped again,
    // and so that null to null succeeds.
    if (toType == fromType || toType == typeWildCard || toType == typeBest) {
        *result = Copy(*source);
        return noErr;
    }
    // From here on the storage is read, so a descriptor without one has to leave now.
    if (!source->dataHandle)
        return errAECoercionFail;
    if (toType == typeAEList) {
        AEDesc list = NewDesc(typeAEList, std::string());
        try {
            // Same order as in Copy: a null item first, then its value, so that disposing of the
            // list is right at any point of failure.
            list.dataHandle->items.push_back({typeWildCard, kNullDesc});
            list.dataHandle->items.back().desc = Copy(*source);
        } catch (...) {
            AEDisposeDesc(&list);
            throw;
        }
        *result = list;
        return noErr;
    }
    // Unwraps by recursion: a list holding a list holding the 'long' 5 gives the 'shor' 5. It has
    // to precede the next test, which refuses containers, and it lets a list of one record coerce
    // to 'reco'.
    if (fromType == typeAEList)
        return source->dataHandle->items.size() == 1
                   ? Coerce(&source->dataHandle->items[0].desc, toType, result)
                   : errAECoercionFail;
    if (IsContainer(fromType) || toType == typeNull || IsContainer(toType))
        return errAECoercionFail;
    std::string bytes;
    const OSErr status = CoerceScalar(fromType, source->dataHandle->bytes, toType, &bytes);
    if (status == noErr)
        *result = NewDesc(toType, std::move(bytes));
    return status;
}

// The item at a 1-based index of a list or record, or null.
OpaqueAEDataStorageType::Item* ItemAt(const AEDesc* list, long index) {
    std::vector<OpaqueAEDataStorageType::Item>& items = list->dataHandle->items;
    // The lower bound is tested before the cast, as index - 1 would wrap for 0. The pointer handed
    // back is good until the vector next changes.
    if (index < 1 || size_t(index) > items.size())
        return nullptr;
    return &items[size_t(index) - 1];
}

// The first match is enough, because AEPutKeyDesc replaces an item of the same keyword instead of
// adding a second.
OpaqueAEDataStorageType::Item* ItemWithKeyword(const AEDesc* record, AEKeyword keyword) {
    for (OpaqueAEDataStorageType::Item& item : record->dataHandle->items)
        if (item.keyword == keyword)
            return &item;
    return nullptr;
}

// Runs a call that may run out of memory.
template <typename F> OSErr Guarded(F f) {
    // The work passed in assigns its result as the last step, so after memFullErr the caller's
    // descriptor is still null.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
}

} // namespace

OSErr AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result) {
    if (!result)
        return paramErr;
    *result = kNullDesc;
    if (dataSize < 0 || (!dataPtr && dataSize > 0))
        return paramErr;
    return Guarded([&] {
        std::string bytes(static_cast<const char*>(dataPtr), size_t(dataSize));
        *result = NewDesc(typeCode, std::move(bytes));
        return noErr;
    });
}

OSErr AEDuplicateDesc(const AEDesc* source, AEDesc* result) {
    if (!source || !result)
        return paramErr;
    // The source may be the result itself.
    const AEDesc original = *source;
    *result = kNullDesc;
    return Guarded([&] {
        *result = Copy(original);
        return noErr;
    });
}

OSErr AEDisposeDesc(AEDesc* desc) {
    if (!desc)
        return paramErr;
    // Deleting a null handle does nothing, and the reset makes a second call on the same variable
    // harmless. Another plain copy of the record would still hold the deleted handle.
    delete desc->dataHandle;
    *desc = kNullDesc;
    return noErr;
}

OSErr AECoerceDesc(const AEDesc* source, DescType toType, AEDesc* result) {
    if (!source || !result)
        return paramErr;
    // Keeps the handle before result is cleared, so source and result may be the same variable.
    // This copies the record, not the value.
    const AEDesc original = *source;
    *result = kNullDesc;
    return Guarded([&] { return Coerce(&original, toType, result); });
}

OSErr AECoercePtr(DescType typeCode, const void* dataPtr, Size dataSize, DescType toType, AEDesc* result) {
    if (!result)
        return paramErr;
    *result = kNullDesc;
    // Left unset here because AECreateDesc makes it null before anything of its own can fail,
    // which is why the disposal below needs no condition.
    AEDesc source;
    OSErr status = AECreateDesc(typeCode, dataPtr, dataSize, &source);
    if (status == noErr)
        status = AECoerceDesc(&source, toType, result);
    AEDisposeDesc(&source);
    return status;
}

Size AEGetDescDataSize(const AEDesc* desc) {
    if (!desc || !desc->dataHandle || IsContainer(desc))
        return 0;
    return Size(desc->dataHandle->bytes.size());
}

OSErr AEGetDescData(const AEDesc* desc, void* dataPtr, Size maximumSize) {
    if (!desc || maximumSize < 0 || (!dataPtr && maximumSize > 0))
        return paramErr;
    // The null descriptor has no bytes to give: the call succeeds and leaves dataPtr untouched.
    if (!desc->dataHandle)
        return noErr;
    if (IsContainer(desc))
        return errAEWrongDataType;
    const std::string& bytes = desc->dataHandle->bytes;
    // Truncation is no error: of 10 bytes with a maximum of 4, the first 4 are copied and noErr is
    // returned. AEGetDescDataSize tells a caller the full size.
    const size_t count = std::min(bytes.size(), size_t(maximumSize));
    // With nothing to copy dataPtr may be null, which memcpy does not allow even for zero bytes.
    if (count)
        std::memcpy(dataPtr, bytes.data(), count);
    return noErr;
}

OSErr AECreateList(const void*, Size, Boolean isRecord, AEDescList* resultList) {
    if (!resultList)
        return paramErr;
    *resultList = kNullDesc;
    return Guarded([&] {
        *resultList = NewDesc(isRecord ? typeAERecord : typeAEList, std::string());
        return noErr;
    });
}

OSErr AECountItems(const AEDescList* list, long* count) {
    if (!list || !count)
        return paramErr;
    if (!IsContainer(list))
        return errAEWrongDataType;
    *count = long(list->dataHandle->items.size());
    return noErr;
}

OSErr AEPutDesc(AEDescList* list, long index, const AEDesc* desc) {
    if (!list || !desc)
        return paramErr;
    if (!IsContainer(list) || list->descriptorType != typeAEList)
        return errAEWrongDataType;
    std::vector<OpaqueAEDataStorageType::Item>& items = list->dataHandle->items;
    // With 3 items, indexes 0 to 4 pass; 0 and 4 both append.
    if (index < 0 || size_t(index) > items.size() + 1)
        return errAEIllegalIndex;
    return Guarded([&] {
        // Copied before the list is touched. A failure leaves the list as it was, and desc may be
        // the list itself or the very item about to be replaced.
        AEDesc copy = Copy(*desc);
        if (index == 0 || size_t(index) == items.size() + 1) {
            // Until push_back succeeds nothing else owns the copy, so it is freed here if the
            // vector cannot grow.
            try {
                items.push_back({typeWildCard, copy});
            } catch (...) {
                AEDisposeDesc(&copy);
                throw;
            }
        } else {
            AEDisposeDesc(&items[size_t(index) - 1].desc);
            items[size_t(index) - 1].desc = copy;
        }
        return noErr;
    });
}

OSErr AEPutPtr(AEDescList* list, long index, DescType typeCode, const void* dataPtr, Size dataSize) {
    AEDesc item;
    OSErr status = AECreateDesc(typeCode, dataPtr, dataSize, &item);
    if (status == noErr) {
        status = AEPutDesc(list, index, &item);
        // AEPutDesc stored a copy of its own, so the temporary is released whether or not the put
        // succeeded.
        AEDisposeDesc(&item);
    }
    return status;
}

OSErr AEGetNthDesc(const AEDescList* list, long index, DescType desiredType, AEKeyword* keyword,
                   AEDesc* result) {
    if (!list || !result)
        return paramErr;
    *result = kNullDesc;
    if (!IsContainer(list))
        return errAEWrongDataType;
    const OpaqueAEDataStorageType::Item* item = ItemAt(list, index);
    if (!item)
        return errAEIllegalIndex;
    const OSErr status = AECoerceDesc(&item->desc, desiredType, result);
    // The keyword is written on success only. List items are stored with '****' as theirs, so no
    // separate case for lists is needed.
    if (status == noErr && keyword)
        *keyword = item->keyword;
    return status;
}

OSErr AEDeleteItem(AEDescList* list, long index) {
    if (!list)
        return paramErr;
    if (!IsContainer(list))
        return errAEWrongDataType;
    OpaqueAEDataStorageType::Item* item = ItemAt(list, index);
    if (!item)
        return errAEIllegalIndex;
    AEDisposeDesc(&item->desc);
    // ItemAt has already proved the index valid. Later items move down by one: after item 2 of 4
    // is deleted, the old item 3 is item 2, so a loop that deletes should run from the end.
    list->dataHandle->items.erase(list->dataHandle->items.begin() + (index - 1));
    return noErr;
}

OSErr AEPutKeyDesc(AERecord* record, AEKeyword keyword, const AEDesc* desc) {
    if (!record || !desc)
        return paramErr;
    if (!IsContainer(record) || record->descriptorType != typeAERecord)
        return errAEWrongDataType;
    return Guarded([&] {
        AEDesc copy = Copy(*desc);
        // Replacing in place keeps both the item's position and the rule of one item per keyword.
        // The copy is already made, so desc may be the old value itself.
        if (OpaqueAEDataStorageType::Item* item = ItemWithKeyword(record, keyword)) {
            AEDisposeDesc(&item->desc);
            item->desc = copy;
            return noErr;
        }
        try {
            record->dataHandle->items.push_back({keyword, copy});
        } catch (...) {
            AEDisposeDesc(&copy);
            throw;
        }
        return noErr;
    });
}

OSErr AEPutKeyPtr(AERecord* record, AEKeyword keyword, DescType typeCode, const void* dataPtr,
                  Size dataSize) {
    AEDesc item;
    OSErr status = AECreateDesc(typeCode, dataPtr, dataSize, &item);
    if (status == noErr) {
        status = AEPutKeyDesc(record, keyword, &item);
        AEDisposeDesc(&item);
    }
    return status;
}

OSErr AEGetKeyDesc(const AERecord* record, AEKeyword keyword, DescType desiredType, AEDesc* result) {
    if (!record || !result)
        return paramErr;
    *result = kNullDesc;
    if (!IsContainer(record) || record->descriptorType != typeAERecord)
        return errAEWrongDataType;
    // A missing keyword and a value that will not coerce give different statuses,
    // errAEDescNotFound here and the status of AECoerceDesc below; result is null in both cases.
    const OpaqueAEDataStorageType::Item* item = ItemWithKeyword(record, keyword);
    if (!item)
        return errAEDescNotFound;
    return AECoerceDesc(&item->desc, desiredType, result);
}

OSErr AEDeleteKeyDesc(AERecord* record, AEKeyword keyword) {
    if (!record)
        return paramErr;
    if (!IsContainer(record) || record->descriptorType != typeAERecord)
        return errAEWrongDataType;
    std::vector<OpaqueAEDataStorageType::Item>& items = record->dataHandle->items;
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (it->keyword == keyword) {
            AEDisposeDesc(&it->desc);
            items.erase(it);
            // Leaves at once, as erase invalidates the iterator and no second item can have this
            // keyword.
            return noErr;
        }
    }
    return errAEDescNotFound;
}

namespace Platform {

// Null descriptors have no storage and do not count. A test can compare the count before and after
// some work; equal numbers mean that as many storages were freed as were made.
long LiveAEDescCount() {
    return gLiveStorages;
}

} // namespace Platform
