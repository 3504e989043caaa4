// Stands in for the platform's property-list serialisation, on libplist: a property list (a
// string, number, boolean, date, data, array or dictionary with string keys, nested) to bytes and
// back, in the XML and binary formats.
//
// How it behaves here:
// - Integers are 64-bit signed; an unsigned value above the signed range (which libplist and
//   the binary format can hold) reads as the same 64 bits, so it keeps its bit pattern.
// - Dates are whole seconds in XML, as the format is; binary keeps microseconds. Dates outside
//   the range of the libplist date (1933 to 2069, 32-bit seconds) are refused when written.
// - A string that the format cannot carry so that it reads back is refused with an error rather
//   than written changed: one holding U+0000 (either format), or in XML a control character
//   other than tab, line feed and carriage return.
// - Input that is not a property list, is nested deeper than 512 levels or holds a value that no
//   property list object stands for (a keyed-archive uid) makes no list: null and an error,
//   never a crash.
// Any thread; nothing is shared between calls.
#pragma once

#include "Platform/CoreFoundation.h"
#include "Platform/ErrorObject.h"

typedef CFTypeRef CFPropertyListRef;
typedef unsigned long CFOptionFlags;

enum CFPropertyListFormat : CFIndex {
    kCFPropertyListOpenStepFormat = 1, // never written nor read here
    kCFPropertyListXMLFormat_v1_0 = 100,
    kCFPropertyListBinaryFormat_v1_0 = 200,
};

// Read options. Every container made by reading is a new object, so with the mutable-containers
// options a caller may treat the arrays and dictionaries as CFMutableArrayRef and
// CFMutableDictionaryRef.
enum : CFOptionFlags {
    kCFPropertyListImmutable = 0,
    kCFPropertyListMutableContainers = 1,
    kCFPropertyListMutableContainersAndLeaves = 2,
};

// The error domain and codes of a failed read or write (Platform::ErrorObject's domain and code;
// userInfo "NSDebugDescription" says what was wrong).
extern const char* const kCFPropertyListErrorDomain; // "NSCocoaErrorDomain"
enum : long {
    kCFPropertyListReadCorruptError = 3840,
    kCFPropertyListReadUnknownVersionError = 3841,
    kCFPropertyListWriteStreamError = 3851,
};

// The bytes of the list in format (XML or binary); null, with error filled when given, when the
// list holds something the format cannot carry. The caller owns the result.
CFDataRef CFPropertyListCreateData(void* allocator, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags options,
                                   Platform::ErrorObject* error);

// The list that data holds, XML or binary (found from the bytes; format, when given, receives
// which); null, with error filled when given, for anything else. The caller owns the result.
CFPropertyListRef CFPropertyListCreateWithData(void* allocator, CFDataRef data, CFOptionFlags options,
                                               CFPropertyListFormat* format, Platform::ErrorObject* error);
