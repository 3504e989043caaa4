// The legacy fixed-layout shortcut record: the pasteboard form of a shortcut, the form of the
// oldest recent connections and of older shortcut lists. Numbers are in host byte order here.
//
// The string area holds three packed C strings, name, URL and a note (always empty in records made
// here, carried unchanged otherwise), each right after the previous one's terminator; together
// with their terminators they never take more than its 512 bytes. Only CurlRecordLength bytes of a
// record are meaningful.
#pragma once

#include <cstddef>
#include <string>

#include "Platform/MacTypes.h"
#include "Utilities/LegacyAuthMethod.h"

#pragma pack(push, 2)
struct curl {
    SInt64 date;    // seconds since 1904-01-01 00:00 UTC; 0 unknown
    SInt64 size;    // bytes; -1 unknown
    UInt64 retries; // the session options' retry count
    SInt16 kind;    // 1 folder, 3 file, 4 alias, -1 unknown
    UInt8 method;   // a stored LegacyAuthMethod
    UInt8 protect;  // 1 protected, 0 clear
    char strings[512];

    // Date 0, size -1, retries 0, kind -1, method 0, protect 1, three empty strings.
    curl();

    // The strings in place; the area must hold its three terminators (the functions below read a
    // damaged area without going past it).
    const char* Name() const { return strings; }
    const char* URL() const;
    const char* Note() const;
    // Replace one string, moving those after it; the text is cut to what the area leaves for it
    // (never inside a UTF-8 character). Return the number of bytes of the text that did not fit.
    size_t SetName(const char* name);
    size_t SetURL(const char* url);
};
#pragma pack(pop)

static_assert(sizeof(curl) == 540, "the record is 540 bytes");

// 31 plus the lengths of the three strings.
UInt16 CurlRecordLength(const curl& record);
std::string CurlURL(const curl& record);
