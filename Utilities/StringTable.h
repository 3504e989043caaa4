// An interning table of C strings for the listing code: entries keep a 32-bit token instead of
// a string. Main thread only.
#pragma once

#include "Platform/MacTypes.h"

struct StringTable {
    StringTable();
    ~StringTable();
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;

    Handle pool;    // the strings with their NULs, back to back; a token is an offset + 1
    Handle offsets; // one SInt64 pool offset per string, in strcmp order of the strings
    SInt32 count;
};

// The string of a token, or null for a token below 1 or beyond the pool. The pointer stays valid
// until the next interning, which may move the pool; the token stays valid for the table's life.
const char* string_table_get(const StringTable& table, UInt32 token);

// The token of the string equal to s, interned first when the table has none; 0 when the table
// cannot grow.
UInt32 string_table_intern(StringTable& table, const char* s);

// The process-wide tables of the listing code: owner and group names, and kind texts (UTF-8).
// Made on first use; they live until the program ends.
StringTable& ListingNamesStringTable();
StringTable& ListingKindsStringTable();
