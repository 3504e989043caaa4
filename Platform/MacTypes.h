// The platform's plain scalar and record types that the legacy engine and the stored formats are
// written in: statuses, sized integers, Pascal strings, four-character codes, UTF-16 units and the
// QuickDraw rectangle.
#pragma once

#include <cstdint>

#include "Platform/CoreFoundation.h"

typedef int16_t OSErr;
typedef int32_t OSStatus;
typedef int8_t SInt8;
typedef int16_t SInt16;
typedef uint16_t UInt16;
typedef int32_t SInt32;
typedef uint32_t UInt32;
typedef int64_t SInt64;
typedef uint64_t UInt64;

typedef long Size;
typedef char* Ptr;
typedef Ptr* Handle; // a relocatable block of the Memory Manager (Platform/MemoryManager.h)

typedef UInt32 FourCharCode;
typedef FourCharCode OSType;
typedef FourCharCode ResType;

// A four-character code from its text, first character highest: MakeFourCharCode("TEXT"). Written
// so because multi-character constants draw compiler warnings.
constexpr FourCharCode MakeFourCharCode(const char (&code)[5]) {
    return FourCharCode(UInt8(code[0])) << 24 | FourCharCode(UInt8(code[1])) << 16 |
           FourCharCode(UInt8(code[2])) << 8 | FourCharCode(UInt8(code[3]));
}

typedef uint16_t UniChar;
typedef unsigned long UniCharCount;

// Pascal strings: a length byte followed by that many bytes.
typedef unsigned char Str255[256];
typedef unsigned char Str63[64];
typedef unsigned char Str31[32];
typedef unsigned char* StringPtr;
typedef const unsigned char* ConstStringPtr;

enum : OSErr {
    noErr = 0,
    paramErr = -50,
    memFullErr = -108,
    nilHandleErr = -109,
    memWZErr = -111,
    fnfErr = -43,
    errFSNameTooLong = -1410,
};

// The QuickDraw rectangle: top, left, bottom, right.
struct Rect {
    SInt16 top;
    SInt16 left;
    SInt16 bottom;
    SInt16 right;
};

// The QuickDraw point: vertical, then horizontal.
struct Point {
    SInt16 v;
    SInt16 h;
};

inline bool operator==(const Rect& a, const Rect& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}
inline bool operator!=(const Rect& a, const Rect& b) {
    return !(a == b);
}
