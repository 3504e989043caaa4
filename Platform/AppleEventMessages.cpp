/*
 * Turns Apple event descriptors into one string of bytes and back, and builds or queries the class
 * and ID of an event. FlattenInto and UnflattenFrom are mirror images that call themselves for
 * nested lists and records, so a change to one format step must be made in both. Each descriptor
 * starts with its type; a null ends there, a list or record goes on with a count and its items,
 * and other types with a length and data.
 */
#include "Platform/AppleEventMessages.h"

#include <cstring>

namespace Platform {

namespace {

void PutUInt32(std::string* bytes, UInt32 value) {
    const char four[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    bytes->append(four, 4);
}

// A list holding one two-byte item takes 18 bytes: type and count, then the item's type, length
// and data (4 + 4 + 4 + 4 + 2). In a record, each item's keyword comes before its type.
OSErr FlattenInto(const AEDesc* desc, std::string* bytes, int depth) {
    // The outermost descriptor has depth 0. UnflattenFrom applies the same limit, so nesting
    // accepted here is not refused for its depth there.
    if (depth > kMaxFlattenedDepth)
        return errAECorruptData;
    PutUInt32(bytes, desc->descriptorType);
    if (desc->descriptorType == typeNull)
        return noErr;
    if (desc->descriptorType == typeAEList || desc->descriptorType == typeAERecord) {
        long count = 0;
        if (OSErr status = AECountItems(desc, &count))
            return status;
        PutUInt32(bytes, UInt32(count));
        // Apple Event Manager indexes start at 1. The wild card asks for each item in its own
        // type, without coercion.
        for (long index = 1; index <= count; ++index) {
            AEKeyword keyword = 0;
            AEDesc item = {typeNull, nullptr};
            if (OSErr status = AEGetNthDesc(desc, index, typeWildCard, &keyword, &item))
                return status;
            if (desc->descriptorType == typeAERecord)
                PutUInt32(bytes, keyword);
            const OSErr status = FlattenInto(&item, bytes, depth + 1);
            AEDisposeDesc(&item);
            if (status)
                return status;
        }
        return noErr;
    }
    // The data is copied as it lies in memory; only types, keywords, counts and lengths are put in
    // big-endian order.
    const Size size = AEGetDescDataSize(desc);
    std::string data(size_t(size), '\0');
    if (size > 0)
        if (OSErr status = AEGetDescData(desc, &data[0], size))
            return status;
    PutUInt32(bytes, UInt32(size));
    bytes->append(data);
    return noErr;
}

// Reads from a cursor over the flattened bytes; every read checks what is left.
struct Reader {
    const unsigned char* at;
    const unsigned char* end;

    // The cursor moves only when four bytes were left, so a failed read consumes nothing.
    bool Take(UInt32* value) {
        if (end - at < 4)
            return false;
        *value = UInt32(at[0]) << 24 | UInt32(at[1]) << 16 | UInt32(at[2]) << 8 | UInt32(at[3]);
        at += 4;
        return true;
    }
};

OSErr UnflattenFrom(Reader& reader, AEDesc* result, int depth) {
    // Made null before the first check, so a caller may dispose of the result after an early
    // failure, as the item loop below does.
    result->descriptorType = typeNull;
    result->dataHandle = nullptr;
    UInt32 type = 0;
    if (depth > kMaxFlattenedDepth || !reader.Take(&type))
        return errAECorruptData;
    if (type == typeNull)
        return noErr;
    UInt32 count = 0;
    if (!reader.Take(&count))
        return errAECorruptData;
    if (type != typeAEList && type != typeAERecord) {
        // The length is compared with what is left before the pointer is advanced: a length of 100
        // with 12 bytes remaining is refused without allocating.
        if (count > UInt32(reader.end - reader.at))
            return errAECorruptData;
        const OSErr status = AECreateDesc(type, reader.at, Size(count), result);
        reader.at += count;
        return status;
    }
    // Each item takes at least its type's four bytes: a larger count cannot be true.
    if (count > UInt32(reader.end - reader.at) / 4)
        return errAECorruptData;
    const bool record = type == typeAERecord;
    AEDesc container = {typeNull, nullptr};
    if (OSErr status = AECreateList(nullptr, 0, record, &container))
        return status;
    for (UInt32 index = 0; index < count; ++index) {
        AEKeyword keyword = 0;
        if (record && !reader.Take(&keyword)) {
            AEDisposeDesc(&container);
            return errAECorruptData;
        }
        AEDesc item = {typeNull, nullptr};
        OSErr status = UnflattenFrom(reader, &item, depth + 1);
        // Index 0 appends, which keeps the list's order. Both calls copy the item, so it is
        // disposed of either way.
        if (!status)
            status = record ? AEPutKeyDesc(&container, keyword, &item) : AEPutDesc(&container, 0, &item);
        AEDisposeDesc(&item);
        if (status) {
            AEDisposeDesc(&container);
            return status;
        }
    }
    *result = container;
    return noErr;
}

} // namespace

OSErr MakeAppleEvent(AEEventClassCode eventClass, AEEventIDCode eventID, AppleEvent* result) {
    if (OSErr status = AECreateList(nullptr, 0, true, result))
        return status;
    // The two codes are stored as ordinary keys of a record, where GetAppleEventCode finds them
    // again by keyword.
    OSErr status = AEPutKeyPtr(result, keyEventClassAttr, typeType, &eventClass, sizeof eventClass);
    if (!status)
        status = AEPutKeyPtr(result, keyEventIDAttr, typeType, &eventID, sizeof eventID);
    if (status)
        AEDisposeDesc(result);
    return status;
}

OSErr GetAppleEventCode(const AppleEvent* event, AEKeyword attribute, OSType* code) {
    AEDesc value = {typeNull, nullptr};
    if (OSErr status = AEGetKeyDesc(event, attribute, typeType, &value))
        return status;
    OSErr status = noErr;
    // The size is checked first, so code is never filled from a value that is shorter or longer
    // than four bytes.
    if (AEGetDescDataSize(&value) != Size(sizeof *code))
        status = errAECorruptData;
    else
        status = AEGetDescData(&value, code, sizeof *code);
    AEDisposeDesc(&value);
    return status;
}

OSErr FlattenDesc(const AEDesc* desc, std::string* bytes) {
    if (!desc || !bytes)
        return paramErr;
    // Built aside and swapped in at the end: on failure the caller's string keeps its former
    // contents.
    std::string flattened;
    if (OSErr status = FlattenInto(desc, &flattened, 0))
        return status;
    bytes->swap(flattened);
    return noErr;
}

OSErr UnflattenDesc(const void* bytes, Size size, AEDesc* result) {
    // Null bytes with size 0 pass this test, but then fail with errAECorruptData, as there is no
    // type to read.
    if (!result || size < 0 || (!bytes && size > 0))
        return paramErr;
    Reader reader{static_cast<const unsigned char*>(bytes), static_cast<const unsigned char*>(bytes) + size};
    if (OSErr status = UnflattenFrom(reader, result, 0))
        return status;
    // Bytes left after the outermost descriptor make the whole input invalid, so the finished
    // result is given up.
    if (reader.at != reader.end) {
        AEDisposeDesc(result);
        return errAECorruptData;
    }
    return noErr;
}

} // namespace Platform
