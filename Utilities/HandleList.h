// A list of variable-length records kept in handles, with identifiers that stay valid while
// records are inserted, deleted, replaced and sorted: the legacy URL record lists.
//
// Indices are 1-based. Identifiers count up from 1 and are never reused until the next Load.
// Failures are reported by results, never thrown. Main thread only.
#pragma once

#include "Platform/MacTypes.h"

// The record's length in bytes, read from the record itself. Stored records are always whole, so
// on a stored record it never reads beyond the record.
typedef Size (*HandleListLengthProc)(const void* record);
// Negative, zero or positive, as strcmp.
typedef int (*HandleListCompareProc)(const void* a, const void* b);
// The comparison for a sort key (not 0).
typedef HandleListCompareProc (*HandleListComparatorFactory)(SInt32 sortKey);
// Converts one record in place between the stored byte order and the machine's.
typedef void (*HandleListConvertProc)(void* record);

class HandleList {
public:
    // Plain function pointers: the record formats are C structs with static helpers, and the
    // list holds no state of theirs.
    HandleList(HandleListLengthProc lengthOf, HandleListComparatorFactory comparatorFor,
               HandleListConvertProc toStorage, HandleListConvertProc toHost);
    ~HandleList();
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;

    SInt32 GetCount() const { return mCount; }

    // Copies record index into buffer: false when index is outside 1 to count or the record is
    // longer than capacity.
    bool GetItem(SInt32 index, Size capacity, void* buffer) const;

    // Inserts a copy of record at position (below 1 means 1, above count means count + 1) and
    // returns its index, with its identifier in *identifier when that is not null. The list
    // becomes unsorted. A record whose length is not positive, or data that cannot grow, leaves
    // the list unchanged and gives 0.
    SInt32 Insert(SInt32 position, const void* record, UInt32* identifier = nullptr);

    // Removes record index; with a buffer it is copied out first, and a record longer than
    // capacity is neither copied nor removed (false).
    bool Delete(SInt32 index, Size capacity = 0, void* buffer = nullptr);

    // The current index of an identifier, or -1 when it was never issued or is deleted.
    SInt32 IdentifierToIndex(UInt32 identifier) const;
    // The identifier of a record, or 0 when there is none.
    UInt32 IndexToIdentifier(SInt32 index) const;

    // Replaces the record of identifier, which keeps its position unless the list is sorted; then
    // it moves to where its new contents sort. Returns its index, or -1 when the identifier is
    // not live, the new record's length is not positive, or the data cannot grow (nothing
    // changed).
    SInt32 Replace(UInt32 identifier, const void* record);

    // Replaces the contents by the records of a handle: a big-endian 32-bit tag, then records
    // back to back, each converted by the to-host callback. Identifiers restart at 1 and the sort
    // key in force is applied again. Returns 0; paramErr (-50) for a handle shorter than the tag,
    // a different tag, or records that do not end exactly at the end of the handle (a length of
    // 0 or less, or one past the end); or the Memory Manager's status. On any failure the list
    // is unchanged.
    OSErr Load(Handle handle, UInt32 tag);

    // Sorts by the comparator for key (0: unsorted, the order is kept). Nothing happens when key
    // is the current one.
    void SetSortKey(SInt32 key);
    SInt32 GetSortKey() const { return mSortKey; }

    // The conversion for saving records; the list itself never stores them.
    HandleListConvertProc GetToStorage() const { return mToStorage; }

private:
    bool Usable() const;
    Size DataSize() const;
    // The length of the stored record at offset, or 0 when it would not lie inside the data.
    Size StoredLength(SInt32 offset) const;
    SInt32 IndexOfOffset(SInt32 offset) const;
    void Sort();

    HandleListLengthProc mLengthOf;
    HandleListComparatorFactory mComparatorFor;
    HandleListConvertProc mToStorage;
    HandleListConvertProc mToHost;

    Handle mData;        // the records back to back, in arrival order
    Handle mOrder;       // SInt32 offset into mData per record, in list order
    Handle mIdentifiers; // SInt32 offset per identifier issued, -1 once deleted
    UInt32 mFirstIdentifier;
    UInt32 mNextIdentifier;
    SInt32 mCount;
    SInt32 mSortKey;
};
