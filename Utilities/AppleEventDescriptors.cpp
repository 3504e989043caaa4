/*
 * Turns descriptors into integers, text and file references, and builds descriptors from them. A
 * reader puts a cursor on the caller's descriptor, has ae_coerce_resolving bring it to one of the
 * types it can read, and then switches on the type reached. Copies made on the way live in the
 * cursor's storage and go with it, so early returns need no cleanup for them, and the caller's
 * descriptor is never released. Makers null their output before anything can fail, so an early
 * return leaves a valid null descriptor.
 */
#include "Utilities/AppleEventDescriptors.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Platform/AliasRecords.h"
#include "Platform/ManagerErrors.h"
#include "Platform/MemoryManager.h"
#include "Utilities/ErrorDescription.h"
#include "Utilities/Exceptions64.h"
#include "Utilities/TextConversions.h"
#include "Utilities/utility.h"

namespace {

const Size kIntlTextHeader = 4; // script code and language code

// The cursor takes the descriptor into its storage, releasing what the storage held.
void MoveIntoStorage(AEDescCursor& cursor, AEDesc* desc) {
    // What the cursor leaves is released only if it is its own storage. The new descriptor may
    // have been made from that storage, so it must be complete before this call.
    if (cursor.OnStorage())
        ae_dispose_desc(&cursor.storage);
    cursor.storage = *desc;
    cursor.current = &cursor.storage;
    // The struct copy above shares one data handle; nulling the source leaves the storage as its
    // sole owner, so it is not disposed of twice.
    ae_null_desc(desc);
}

// A memory status that is never 0 on failure.
OSErr MemoryFailure() {
    const OSErr status = Platform::MemError();
    return status != noErr ? status : OSErr(memFullErr);
}

// The descriptor's bytes up to the first NUL, from offset on.
std::string TextBytes(const AEDesc* desc, Size offset) {
    const Size size = AEGetDescDataSize(desc);
    // The extra zero byte ends the text even when the data holds no NUL.
    std::vector<char> buffer(size_t(size) + 1, '\0');
    const OSErr status = AEGetDescData(desc, buffer.data(), size);
    if (status != noErr)
        ThrowOSError(OSError(status));
    // Data no longer than the offset gives an empty string. With offset 4, a 9-byte international
    // text yields its last 5 bytes, and a 4-byte one yields nothing.
    return size > offset ? std::string(buffer.data() + offset) : std::string();
}

// Calls itself for each list item, so nested lists come out flat and in order; any other
// descriptor is read as one file and appended to the handle.
OSErr AppendFiles(const AEDesc* desc, Handle list) {
    if (desc->descriptorType == typeAEList) {
        long count = 0;
        OSErr status = AECountItems(desc, &count);
        for (long index = 1; status == noErr && index <= count; ++index) {
            AEDesc item;
            // The item must be null before the fetch, because it is disposed of below even when
            // the fetch fails.
            ae_null_desc(&item);
            status = AEGetNthDesc(desc, index, typeWildCard, nullptr, &item);
            if (status == noErr)
                status = AppendFiles(&item, list);
            ae_dispose_desc(&item);
        }
        return status;
    }
    FSRef ref;
    const OSErr status = ae_desc_to_alias_handle(desc, &ref);
    if (status != noErr)
        return status;
    // Rounds down to whole records, so the new one starts on a record boundary: a handle of two
    // and a half records would get it as the third.
    const Size whole = GetHandleSize(list) / Size(sizeof(FSRef)) * Size(sizeof(FSRef));
    SetHandleSize(list, whole + Size(sizeof(FSRef)));
    if (Platform::MemError() != noErr)
        return Platform::MemError();
    // The handle is dereferenced only after the resize, which may move its block.
    std::memcpy(*list + whole, &ref, sizeof ref);
    return noErr;
}

// International text of script 0 and language 0: the header, then the bytes.
void MakeIntlText(const void* bytes, Size length, AEDesc* out) {
    if (length < 0 || (!bytes && length > 0))
        return;
    // The cleared block already holds the header, since script 0 and language 0 are four zero
    // bytes. Empty text gives a descriptor of the header alone.
    Handle text = NewHandleClear(kIntlTextHeader + length);
    if (!text)
        return;
    if (length > 0)
        std::memcpy(*text + kIntlTextHeader, bytes, size_t(length));
    AECreateDesc(typeIntlText, *text, kIntlTextHeader + length, out);
    DisposeHandle(text);
}

} // namespace

AEDescCursor::AEDescCursor(const AEDesc* desc) : current(desc) {
    // The destructor disposes of the storage whether or not a coercion filled it, so it has to
    // start null.
    ae_null_desc(&storage);
}

AEDescCursor::~AEDescCursor() {
    ae_dispose_desc(&storage);
}

void ae_null_desc(AEDesc* desc) {
    desc->descriptorType = typeNull;
    desc->dataHandle = nullptr;
}

void ae_dispose_desc(AEDesc* desc) {
    if (desc->dataHandle)
        AEDisposeDesc(desc);
    // Nulling afterwards makes a second dispose of the same descriptor do nothing.
    ae_null_desc(desc);
}

OSErr ae_coerce_to_first_type(const AEDesc* source, AEDesc* out, int count, const DescType* types) {
    ae_null_desc(out);
    if (count < 1)
        return noErr;
    OSErr status = noErr;
    for (int i = 0; i < count; ++i) {
        const DescType type = types[i];
        // These cases need no conversion, so they are duplicated without asking for a coercion.
        // Either way the caller gets a descriptor of its own to dispose of.
        if (type == typeWildCard || type == typeBest || type == source->descriptorType)
            status = AEDuplicateDesc(source, out);
        else
            status = AECoerceDesc(source, type, out);
        if (status == noErr)
            return noErr;
    }
    ae_dispose_desc(out);
    // Only the last type's status survives the loop; failures of earlier types are dropped.
    return status == errAECoercionFail ? errAECantSupplyType : status;
}

// Tries the cheapest way first: the descriptor as it stands, then a coercion, and only for an
// object specifier a resolution followed by the same two steps on the result.
OSErr ae_coerce_resolving(AEDescCursor& cursor, DescType t1, DescType t2, DescType t3, DescType t4) {
    const DescType wanted[4] = {t1, t2, t3, t4};
    const auto isWanted = [&wanted](DescType type) {
        return std::find(wanted, wanted + 4, type) != wanted + 4;
    };
    if (isWanted(cursor.current->descriptorType))
        return noErr;
    // The types before the first typeNull are the ones to try: a call with typeFSRef and typeAlias
    // gives 2, and one that fills all four places gives 4.
    const int count = int(std::find(wanted, wanted + 4, typeNull) - wanted);

    AEDesc coerced;
    OSErr status = ae_coerce_to_first_type(cursor.current, &coerced, count, wanted);
    if (status == noErr) {
        MoveIntoStorage(cursor, &coerced);
        return noErr;
    }
    if (cursor.current->descriptorType != typeObjectSpecifier)
        return status;

    AEDesc resolved;
    ae_null_desc(&resolved);
    status = ResolveObjectSpecifier(cursor.current, &resolved);
    if (status != noErr) {
        ae_dispose_desc(&resolved);
        return status;
    }
    // The resolved object goes into the storage first, so the cursor keeps it alive while it is
    // checked and coerced below. If that coercion fails, the cursor stays on it.
    MoveIntoStorage(cursor, &resolved);
    if (isWanted(cursor.current->descriptorType))
        return noErr;
    status = ae_coerce_to_first_type(cursor.current, &coerced, count, wanted);
    if (status == noErr)
        MoveIntoStorage(cursor, &coerced);
    return status;
}

OSErr ae_desc_to_long(const AEDesc* desc, SInt32* out) {
    AEDescCursor cursor(desc);
    const OSErr status = ae_coerce_resolving(cursor, typeSInt32, typeUInt32, typeLongDateTime, typeSInt16);
    if (status != noErr)
        return status;
    switch (cursor.current->descriptorType) {
    case typeSInt32:
    // Both types share one 4-byte read, so an unsigned value above 2147483647 comes out negative:
    // 4294967295 reads as -1.
    case typeUInt32: {
        SInt32 value = 0;
        AEGetDescData(cursor.current, &value, sizeof value);
        *out = value;
        return noErr;
    }
    case typeLongDateTime: {
        SInt64 date = 0;
        AEGetDescData(cursor.current, &date, sizeof date);
        *out = UInt64(date) < 0xFFFFFFFFULL ? SInt32(UInt32(date)) : -1;
        return noErr;
    }
    // Read at its own width and then widened, which keeps the sign: the bytes FFFF give -1, not
    // 65535.
    case typeSInt16: {
        SInt16 value = 0;
        AEGetDescData(cursor.current, &value, sizeof value);
        *out = value;
        return noErr;
    }
    default:
        return errAETypeError;
    }
}

OSErr ae_desc_to_string(const AEDesc* desc, std::string* out) {
    out->clear();
    // Failures inside are thrown, whether from here or from TextBytes, and the handler at the end
    // turns them into the returned status.
    try {
        AEDescCursor cursor(desc);
        const OSErr status = ae_coerce_resolving(cursor, typeUTF8Text, typeChar, typeIntlText);
        if (status != noErr)
            ThrowOSError(OSError(status));
        std::string bytes;
        switch (cursor.current->descriptorType) {
        case typeUTF8Text:
        case typeChar:
            bytes = TextBytes(cursor.current, 0);
            break;
        case typeIntlText: {
            // The script code is the first two bytes of the header; the text itself starts after
            // all four.
            SInt16 script = 0;
            const OSErr copied = AEGetDescData(cursor.current, &script, sizeof script);
            if (copied != noErr)
                ThrowOSError(OSError(copied));
            if (script != 0)
                ThrowOSError(OSError(errAEEventFailed));
            bytes = TextBytes(cursor.current, kIntlTextHeader);
            break;
        }
        // A null descriptor ends up here: the fourth wanted type was left at typeNull, so the
        // coercion step accepts it unchanged.
        default:
            ThrowOSError(OSError(errAETypeError));
        }
        *out = TranscodeFromDefaultEncodings(bytes);
        return noErr;
    } catch (...) {
        out->clear();
        return OSErr(ErrorCodeFromCurrentException());
    }
}

OSErr ae_desc_to_c_string(const AEDesc* desc, char* buffer) {
    std::string text;
    const OSErr status = ae_desc_to_string(desc, &text);
    if (status != noErr)
        return status;
    // A 300-byte text is cut to 255 bytes, and its terminator takes index 255, the last of a
    // 256-byte buffer.
    const size_t length = std::min<size_t>(text.size(), 255);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return noErr;
}

OSErr ae_desc_to_alias_handle(const AEDesc* desc, FSRef* out) {
    AEDescCursor cursor(desc);
    OSErr status = ae_coerce_resolving(cursor, typeFSRef, typeAlias);
    if (status != noErr)
        return status;
    switch (cursor.current->descriptorType) {
    case typeFSRef: {
        // The reference may come from outside: it must be one whole FSRef whose path ends inside
        // it before anything reads the path.
        if (AEGetDescDataSize(cursor.current) != Size(sizeof(FSRef)))
            return errAECorruptData;
        FSRef ref;
        status = AEGetDescData(cursor.current, &ref, sizeof ref);
        if (status != noErr)
            return status;
        if (!std::memchr(ref.path, '\0', sizeof ref.path))
            return errAECorruptData;
        *out = ref;
        return noErr;
    }
    case typeAlias: {
        const Size size = AEGetDescDataSize(cursor.current);
        // FSResolveAlias takes a handle, so the record is copied into a temporary one, which is
        // disposed of whether or not it resolves.
        Handle alias = NewHandle(size);
        if (!alias)
            return MemoryFailure();
        AEGetDescData(cursor.current, *alias, size);
        status = FSResolveAlias(alias, out);
        DisposeHandle(alias);
        return status;
    }
    default:
        return errAETypeError;
    }
}

OSErr ae_desc_to_alias_list(const AEDesc* desc, Handle list) {
    // Files from an earlier call are dropped here, since AppendFiles only adds to what the handle
    // holds.
    SetHandleSize(list, 0);
    if (Platform::MemError() != noErr)
        return Platform::MemError();
    return AppendFiles(desc, list);
}

void ae_desc_from_integer(SInt32 value, DescType type, AEDesc* out) {
    ae_null_desc(out);
    if (type == typeSInt64 || type == typeUInt64 || type == typeLongDateTime) {
        // These types are eight bytes wide, so the value is widened first; -1 becomes eight FF
        // bytes.
        const SInt64 wide = value;
        AECreateDesc(type, &wide, sizeof wide, out);
    } else {
        AECreateDesc(type, &value, sizeof value, out);
    }
}

void ae_desc_from_long(UInt32 value, DescType type, AEDesc* out) {
    ae_null_desc(out);
    AECreateDesc(type, &value, sizeof value, out);
}

void ae_desc_from_handle(Handle handle, DescType type, AEDesc* out) {
    ae_null_desc(out);
    if (!handle)
        return;
    if (type == typeIntlText) {
        MakeIntlText(*handle, GetHandleSize(handle), out);
        return;
    }
    // The lock keeps the block in place while AECreateDesc reads from its address. Restoring the
    // saved state, and not simply unlocking, leaves a handle locked by the caller still locked.
    const SInt8 state = HGetState(handle);
    HLock(handle);
    AECreateDesc(type, *handle, GetHandleSize(handle), out);
    HSetState(handle, state);
}

void ae_desc_from_bytes(const void* bytes, Size length, DescType type, AEDesc* out) {
    ae_null_desc(out);
    if (type == typeIntlText)
        MakeIntlText(bytes, length, out);
    else
        AECreateDesc(type, bytes, length, out);
}

void ae_desc_from_c_string(const char* text, DescType type, AEDesc* out) {
    ae_null_desc(out);
    if (!text)
        return;
    const size_t length = std::strlen(text);
    // The bytes C3 A9 are valid UTF-8 beyond ASCII and switch the type; a lone E9 is not valid and
    // stays 'TEXT', as does plain ASCII.
    if (type == typeChar && !IsASCII(text, length) && IsValidUTF8(text, length))
        type = typeUTF8Text;
    ae_desc_from_bytes(text, Size(length), type, out);
}

void ae_desc_from_fsref(const FSRef* ref, DescType type, AEDesc* out) {
    ae_null_desc(out);
    if (!ref)
        return;
    if (type == typeAlias) {
        AliasHandle alias = nullptr;
        if (FSNewAlias(ref, &alias) != noErr)
            return;
        ae_desc_from_handle(alias, typeAlias, out);
        // The descriptor holds its own copy of the record, so the temporary alias can go at once.
        DisposeHandle(alias);
    } else if (type == typeFSRef) {
        AECreateDesc(typeFSRef, ref, sizeof(FSRef), out);
    }
}
