// The small procedural layer over descriptors (Platform/AppleEvents.h) through which event
// handlers and the code that answers them make and read descriptors: null and dispose, coercion to
// the first of several types, and reading integers, text and file references out of descriptors,
// and making descriptors of integers, bytes, text and file references.
//
// Contracts:
// - Every output descriptor starts as the null descriptor, without releasing what it held; the
//   caller disposes of what it gets (ae_dispose_desc). Nothing here keeps a descriptor between
//   calls, and a reader disposes of every descriptor it made on every path.
// - Readers answer a status and never throw. A descriptor that cannot be brought to a wanted type
//   answers errAECantSupplyType (-10009) when the last coercion failed with errAECoercionFail,
//   else that coercion's status; a descriptor of a reached type that a reader does not read
//   answers errAETypeError (-10001); an object specifier answers paramErr (nothing here resolves
//   one).
// - Makers report failure only through the out descriptor: it stays the null descriptor, which
//   the caller finds out about when it uses it.
// - A file reference here is one FSRef; a file-reference list is a handle of consecutive FSRef
//   records, its size a multiple of sizeof(FSRef).
// - Main thread only.
#pragma once

#include <string>

#include "Platform/AppleEvents.h"
#include "Platform/FileManagerTypes.h"
#include "Platform/MacTypes.h"

// What a reader looks at: the caller's descriptor at first, then the reader's own storage once a
// coercion has made a new descriptor. The storage is disposed of when the cursor ends.
struct AEDescCursor {
    explicit AEDescCursor(const AEDesc* desc);
    ~AEDescCursor();
    AEDescCursor(const AEDescCursor&) = delete;
    AEDescCursor& operator=(const AEDescCursor&) = delete;

    bool OnStorage() const { return current == &storage; }

    const AEDesc* current;
    AEDesc storage;
};

// Makes the descriptor null without releasing anything.
void ae_null_desc(AEDesc* desc);
// Disposes of what the descriptor holds, then makes it null.
void ae_dispose_desc(AEDesc* desc);

// out receives the source as the first of count types that it can be brought to: '****', 'best'
// and the source's own type duplicate it, any other type coerces it. With count below 1 the
// answer is 0 and out stays null. When every type fails, out is null and the answer is the last
// failure's status (errAECoercionFail turned into errAECantSupplyType).
OSErr ae_coerce_to_first_type(const AEDesc* source, AEDesc* out, int count, const DescType* types);

// Leaves the cursor on a descriptor of one of the wanted types; a shorter list ends in typeNull.
// A descriptor of a wanted type is left in place (a null one passes whenever a place is typeNull);
// otherwise the cursor moves to the coerced copy in its storage.
OSErr ae_coerce_resolving(AEDescCursor& cursor, DescType t1, DescType t2 = typeNull, DescType t3 = typeNull,
                          DescType t4 = typeNull);

// An integer from 'long', 'magn', 'shor' or 'ldt ' (a date at or above 0xFFFFFFFF as unsigned,
// which includes every negative one, reads as -1), or from whatever coerces to one of them.
OSErr ae_desc_to_long(const AEDesc* desc, SInt32* out);
// The text as UTF-8, from 'utf8', 'TEXT' or 'itxt' of script 0 (another script answers
// errAEEventFailed) or what coerces to them: the bytes up to the first NUL, kept when they are
// UTF-8 and read as Mac OS Roman otherwise. out is emptied first and stays empty after an error;
// errors are logged.
OSErr ae_desc_to_string(const AEDesc* desc, std::string* out);
// The same into a buffer of at least 256 bytes: at most the first 255 bytes, terminated. A
// failure leaves the buffer untouched.
OSErr ae_desc_to_c_string(const AEDesc* desc, char* buffer);
// The file of an 'fsrf' or 'alis' descriptor (an alias is resolved) or of what coerces to one. An
// 'fsrf' whose bytes are not one FSRef with a terminated path answers errAECorruptData.
OSErr ae_desc_to_alias_handle(const AEDesc* desc, FSRef* out);
// The handle is emptied, then receives one FSRef per file: a list's items in order, nested lists
// flattened, or the one file of any other descriptor. The first failure ends the reading; the
// files read before it stay.
OSErr ae_desc_to_alias_list(const AEDesc* desc, Handle list);

// 'comp', 'ucom' and 'ldt ' hold the value sign-extended to 8 bytes; every other type 4 bytes.
void ae_desc_from_integer(SInt32 value, DescType type, AEDesc* out);
// The value in 4 bytes.
void ae_desc_from_long(UInt32 value, DescType type, AEDesc* out);
// The handle's bytes (the handle is left as it was, lock state included); for 'itxt' they are
// preceded by the 4-byte header of script 0 and language 0. The same for bytes.
void ae_desc_from_handle(Handle handle, DescType type, AEDesc* out);
void ae_desc_from_bytes(const void* bytes, Size length, DescType type, AEDesc* out);
// The text without its terminator; 'TEXT' asked for with text that is valid UTF-8 but not ASCII
// makes a 'utf8' descriptor instead.
void ae_desc_from_c_string(const char* text, DescType type, AEDesc* out);
// 'alis' makes an alias record of the file, 'fsrf' holds the FSRef itself; any other type, or a
// file that cannot be recorded, leaves the null descriptor.
void ae_desc_from_fsref(const FSRef* ref, DescType type, AEDesc* out);
