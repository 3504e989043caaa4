/*
 * Interns strings by binary search. The pool holds the texts in order of arrival, while offsets
 * holds their positions sorted by strcmp. A new string is appended to the pool and shifts only
 * entries of offsets, so tokens already given out keep their meaning.
 */
#include "Utilities/StringTable.h"

#include <cstdint>
#include <cstring>

#include "Platform/ManagerErrors.h"
#include "Platform/MemoryManager.h"
#include "Utilities/Handle.h"

StringTable::StringTable() : pool(NewHandle(0)), offsets(NewHandle(0)), count(0) {}

StringTable::~StringTable() {
    if (pool)
        DisposeHandle(pool);
    if (offsets)
        DisposeHandle(offsets);
}

const char* string_table_get(const StringTable& table, UInt32 token) {
    if (token < 1 || !table.pool || Size(token) > GetHandleSize(table.pool))
        return nullptr;
    // After "ab" and "c" the pool is 5 bytes long and their tokens are 1 and 4; 0 and 6 give null.
    return *table.pool + (token - 1);
}

UInt32 string_table_intern(StringTable& table, const char* s) {
    if (!table.pool || !table.offsets)
        return 0;
    SInt8 poolState = HGetState(table.pool), offsetsState = HGetState(table.offsets);
    HLock(table.pool);
    HLock(table.offsets);
    const SInt64* entries = reinterpret_cast<const SInt64*>(*table.offsets);
    SInt32 low = 0, high = table.count;
    while (low < high) {
        SInt32 middle = low + (high - low) / 2;
        int order = std::strcmp(s, *table.pool + entries[middle]);
        if (order == 0) {
            UInt32 token = UInt32(entries[middle] + 1);
            HSetState(table.pool, poolState);
            HSetState(table.offsets, offsetsState);
            return token;
        }
        if (order < 0)
            high = middle;
        else
            low = middle + 1;
    }
    // low is now the index at which the new string belongs. The locks come off before growing,
    // since a locked block cannot move to find room.
    HSetState(table.pool, poolState);
    HSetState(table.offsets, offsetsState);

    // Tokens are 32-bit: the pool never grows past what a token can name.
    Size poolSize = GetHandleSize(table.pool);
    Size length = Size(std::strlen(s)) + 1;
    if (length > Size(UINT32_MAX) - 1 - poolSize)
        return 0;
    if (grow_handle(table.pool, poolSize + length) != noErr)
        return 0;
    Size entriesSize = table.count * Size(sizeof(SInt64));
    if (grow_handle(table.offsets, entriesSize + Size(sizeof(SInt64))) != noErr) {
        // The pool goes back to its old size, so a failed call leaves no text that offsets does
        // not list.
        SetHandleSize(table.pool, poolSize);
        return 0;
    }
    BlockMoveData(s, *table.pool + poolSize, length);
    // The handle is dereferenced again because growing may have moved the block that entries
    // points into.
    SInt64* grown = reinterpret_cast<SInt64*>(*table.offsets);
    // The ranges overlap, which BlockMoveData allows. With 3 strings and low 1, two entries move
    // up one slot.
    BlockMoveData(grown + low, grown + low + 1, (table.count - low) * Size(sizeof(SInt64)));
    grown[low] = poolSize;
    ++table.count;
    return UInt32(poolSize + 1);
}

StringTable& ListingNamesStringTable() {
    static StringTable table;
    return table;
}

StringTable& ListingKindsStringTable() {
    static StringTable table;
    return table;
}
