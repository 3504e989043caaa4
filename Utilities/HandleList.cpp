/*
 * Keeps records of varying length packed end to end in one handle and reaches them through two
 * tables of byte offsets: one in list order, one by identifier. A record's offset is what links
 * the tables, so whatever changes the length of the data must correct both. Inserting appends the
 * bytes and places only the offset at the wanted position; sorting likewise rearranges offsets and
 * never the records. Loading builds all three blocks anew from a tagged block. Indexes count from
 * 1.
 */
#include "Utilities/HandleList.h"
#include "Platform/ByteOrder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "Platform/ManagerErrors.h"
#include "Platform/MemoryManager.h"

namespace {

const Size kEntrySize = sizeof(SInt32);

bool Resize(Handle handle, Size size) {
    SetHandleSize(handle, size);
    return Platform::MemError() == noErr;
}

// The pointer holds only until the block moves, so callers fetch it again after resizing.
SInt32* Entries(Handle handle) {
    return reinterpret_cast<SInt32*>(*handle);
}

// Every entry beyond the changed record's offset moves by delta.
void MoveOffsetsAfter(Handle handle, Size entries, SInt32 offset, Size delta) {
    // The comparison is strict, so the changed record keeps its offset, and the -1 of a deleted
    // identifier is never moved because offset is at least 0.
    SInt32* entry = Entries(handle);
    for (Size i = 0; i < entries; ++i)
        if (entry[i] > offset)
            entry[i] = SInt32(entry[i] + delta);
}

// Quicksort of offsets into data: a random pivot moved to the front, the entries before it
// partitioned to its left; the smaller part recursively, the larger by iteration.
void SortOffsets(SInt32* entries, Size count, const char* data, HandleListCompareProc compare) {
    while (count >= 2) {
        std::swap(entries[0], entries[std::rand() % count]);
        // Entries 1 to last sort before the pivot, which waits at the front until the scan ends
        // and is then swapped into its final place. Records that compare equal may change their
        // relative order.
        Size last = 0;
        for (Size i = 1; i < count; ++i)
            if (compare(data + entries[i], data + entries[0]) < 0)
                std::swap(entries[++last], entries[i]);
        std::swap(entries[0], entries[last]);
        Size below = last, above = count - last - 1;
        // Recursing only into the smaller part keeps the stack shallow, at most about log2(count)
        // levels. With 10 entries and last = 3, the 3 below are sorted by recursion and the loop
        // goes on with the 6 that start at entry 4.
        if (below < above) {
            SortOffsets(entries, below, data, compare);
            entries += last + 1;
            count = above;
        } else {
            SortOffsets(entries + last + 1, above, data, compare);
            count = below;
        }
    }
}

} // namespace

// An allocation that fails here is not reported; the null handle stays and makes Usable() false,
// so later calls refuse. Equal first and next identifiers mean that none has been issued.
HandleList::HandleList(HandleListLengthProc lengthOf, HandleListComparatorFactory comparatorFor,
                       HandleListConvertProc toStorage, HandleListConvertProc toHost)
    : mLengthOf(lengthOf), mComparatorFor(comparatorFor), mToStorage(toStorage), mToHost(toHost),
      mData(NewHandle(0)), mOrder(NewHandle(0)), mIdentifiers(NewHandle(0)), mFirstIdentifier(1),
      mNextIdentifier(1), mCount(0), mSortKey(0) {}

HandleList::~HandleList() {
    for (Handle handle : {mData, mOrder, mIdentifiers})
        if (handle)
            DisposeHandle(handle);
}

bool HandleList::Usable() const {
    return mData && mOrder && mIdentifiers && mLengthOf;
}

Size HandleList::DataSize() const {
    return GetHandleSize(mData);
}

// Returns 0 for an offset outside the data or a length that would run past its end. With 20 bytes
// of data and offset 12, a length of 8 is accepted and 9 gives 0.
Size HandleList::StoredLength(SInt32 offset) const {
    Size dataSize = DataSize();
    if (offset < 0 || offset >= dataSize)
        return 0;
    Size length = mLengthOf(*mData + offset);
    return length > 0 && length <= dataSize - offset ? length : 0;
}

// A linear search. Offsets are unique because no record of length 0 is ever stored.
SInt32 HandleList::IndexOfOffset(SInt32 offset) const {
    const SInt32* order = Entries(mOrder);
    for (SInt32 i = 0; i < mCount; ++i)
        if (order[i] == offset)
            return i + 1;
    return -1;
}

bool HandleList::GetItem(SInt32 index, Size capacity, void* buffer) const {
    if (!Usable() || index < 1 || index > mCount)
        return false;
    SInt32 offset = Entries(mOrder)[index - 1];
    Size length = StoredLength(offset);
    if (length == 0 || length > capacity)
        return false;
    BlockMoveData(*mData + offset, buffer, length);
    return true;
}

SInt32 HandleList::Insert(SInt32 position, const void* record, UInt32* identifier) {
    if (!Usable() || !record)
        return 0;
    Size length = mLengthOf(record);
    Size dataSize = DataSize();
    // Offsets are kept as SInt32, so the data may not grow beyond INT32_MAX bytes.
    if (length <= 0 || length > INT32_MAX - dataSize)
        return 0;
    // Positions out of range are clamped: in a list of 3, position 0 becomes 1 and 9 becomes 4,
    // the end.
    if (position < 1)
        position = 1;
    if (position > mCount + 1)
        position = mCount + 1;

    Size orderSize = mCount * kEntrySize;
    // Deleted identifiers keep their slots, so this table is sized by the identifiers issued and
    // can be longer than the order table.
    Size identifiersSize = Size(mNextIdentifier - mFirstIdentifier) * kEntrySize;
    // All three blocks grow before anything is written; when one cannot, those already grown are
    // cut back and the list is unchanged.
    if (!Resize(mData, dataSize + length))
        return 0;
    if (!Resize(mOrder, orderSize + kEntrySize)) {
        Resize(mData, dataSize);
        return 0;
    }
    if (!Resize(mIdentifiers, identifiersSize + kEntrySize)) {
        Resize(mOrder, orderSize);
        Resize(mData, dataSize);
        return 0;
    }

    BlockMoveData(record, *mData + dataSize, length);
    SInt32* order = Entries(mOrder);
    BlockMoveData(order + position - 1, order + position, (mCount - position + 1) * kEntrySize);
    order[position - 1] = SInt32(dataSize);
    Entries(mIdentifiers)[identifiersSize / kEntrySize] = SInt32(dataSize);
    if (identifier)
        *identifier = mNextIdentifier;
    ++mNextIdentifier;
    ++mCount;
    // The caller chose the position, so the list no longer counts as sorted. Clearing the key also
    // lets SetSortKey sort again by the same key instead of returning early.
    mSortKey = 0;
    return position;
}

bool HandleList::Delete(SInt32 index, Size capacity, void* buffer) {
    if (!Usable() || index < 1 || index > mCount)
        return false;
    SInt32 offset = Entries(mOrder)[index - 1];
    Size length = StoredLength(offset);
    if (length == 0)
        return false;
    // Checked before any change, so a buffer that is too small leaves the record in the list.
    if (buffer) {
        if (length > capacity)
            return false;
        BlockMoveData(*mData + offset, buffer, length);
    }

    Size dataSize = DataSize();
    // Closes the gap. With records at 0, 10 and 25, deleting the 15 bytes at 10 brings the last
    // one to 10, and the tables are corrected to match. The sort key stays, since removal does not
    // disturb the order.
    BlockMoveData(*mData + offset + length, *mData + offset, dataSize - offset - length);
    Resize(mData, dataSize - length);
    SInt32* order = Entries(mOrder);
    BlockMoveData(order + index, order + index - 1, (mCount - index) * kEntrySize);
    Resize(mOrder, (mCount - 1) * kEntrySize);
    --mCount;
    MoveOffsetsAfter(mOrder, mCount, offset, -length);

    // The identifier must be marked before the offsets move: afterwards the following record has
    // this same offset and would be marked as well.
    Size identifiers = mNextIdentifier - mFirstIdentifier;
    SInt32* entry = Entries(mIdentifiers);
    for (Size i = 0; i < identifiers; ++i)
        if (entry[i] == offset)
            entry[i] = -1;
    MoveOffsetsAfter(mIdentifiers, identifiers, offset, -length);
    return true;
}

SInt32 HandleList::IdentifierToIndex(UInt32 identifier) const {
    if (!Usable() || identifier < mFirstIdentifier || identifier >= mNextIdentifier)
        return -1;
    SInt32 offset = Entries(mIdentifiers)[identifier - mFirstIdentifier];
    // A deleted identifier holds -1 and is never reused until Load starts the numbering again.
    return offset < 0 ? -1 : IndexOfOffset(offset);
}

UInt32 HandleList::IndexToIdentifier(SInt32 index) const {
    if (!Usable() || index < 1 || index > mCount)
        return 0;
    SInt32 offset = Entries(mOrder)[index - 1];
    const SInt32* entry = Entries(mIdentifiers);
    for (UInt32 i = 0; i < mNextIdentifier - mFirstIdentifier; ++i)
        if (entry[i] == offset)
            return mFirstIdentifier + i;
    // 0 can mean "none" because identifiers start at 1.
    return 0;
}

SInt32 HandleList::Replace(UInt32 identifier, const void* record) {
    SInt32 index = IdentifierToIndex(identifier);
    if (index < 0 || !record)
        return -1;
    SInt32 offset = Entries(mIdentifiers)[identifier - mFirstIdentifier];
    Size oldLength = StoredLength(offset);
    Size newLength = mLengthOf(record);
    Size dataSize = DataSize();
    Size delta = newLength - oldLength;
    if (oldLength == 0 || newLength <= 0 || delta > INT32_MAX - dataSize)
        return -1;
    // Compared with the old record while its bytes are still there; the result decides below
    // whether the entry must move. Without a sort key or comparator the record keeps its position.
    HandleListCompareProc compare = mSortKey && mComparatorFor ? mComparatorFor(mSortKey) : nullptr;
    int comparison = compare ? compare(record, *mData + offset) : 0;

    // Growth comes before the tail is moved up, shrinking only after it has been moved down;
    // otherwise the end of the data would be lost.
    if (delta > 0 && !Resize(mData, dataSize + delta))
        return -1;
    char* data = *mData;
    BlockMoveData(data + offset + oldLength, data + offset + newLength, dataSize - offset - oldLength);
    BlockMoveData(record, data + offset, newLength);
    if (delta < 0)
        Resize(mData, dataSize + delta);
    // The search below reads records through these offsets, so they must be corrected first.
    MoveOffsetsAfter(mOrder, mCount, offset, delta);
    MoveOffsetsAfter(mIdentifiers, mNextIdentifier - mFirstIdentifier, offset, delta);

    if (comparison != 0) {
        // Take the entry out, then put it back before the first record that sorts after it.
        SInt32* order = Entries(mOrder);
        BlockMoveData(order + index, order + index - 1, (mCount - index) * kEntrySize);
        // Searches the mCount - 1 entries that remain, which are still sorted; equal records stay
        // ahead of the changed one. When 40 in 10, 20, 30, 40 becomes 20, low ends at 2 and the
        // new index is 3, giving 10, 20, 20, 30.
        SInt32 low = 0, high = mCount - 1;
        while (low < high) {
            SInt32 middle = low + (high - low) / 2;
            if (compare(*mData + offset, *mData + order[middle]) < 0)
                high = middle;
            else
                low = middle + 1;
        }
        BlockMoveData(order + low, order + low + 1, (mCount - 1 - low) * kEntrySize);
        order[low] = offset;
        index = low + 1;
    }
    return index;
}

// Expects a 4-byte big-endian tag followed by packed records. The handle is only read, and it
// stays the caller's. Identifiers issued earlier lose their meaning, as the records are numbered
// from 1 in stored order.
OSErr HandleList::Load(Handle handle, UInt32 tag) {
    if (!Usable())
        return memFullErr;
    Size size = handle ? GetHandleSize(handle) : 0;
    if (size < 4)
        return paramErr;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(*handle);
    UInt32 stored = UInt32(Platform::ReadBigEndian(bytes, 4));
    Size dataSize = size - 4;
    if (stored != tag || dataSize > INT32_MAX)
        return paramErr;

    // The new contents are built aside, so that a refusal leaves the list as it was.
    Handle data = NewHandle(dataSize);
    if (!data)
        return Platform::MemError();
    BlockMoveData(*handle + 4, *data, dataSize);
    std::vector<SInt32> offsets;
    for (Size offset = 0; offset < dataSize;) {
        void* record = *data + offset;
        Size length = mLengthOf(record);
        // Also keeps the loop advancing, as a length of 0 would never end it.
        if (length <= 0 || length > dataSize - offset) {
            DisposeHandle(data);
            return paramErr;
        }
        if (mToHost) {
            mToHost(record);
            // The stored records must measure the same from now on.
            if (mLengthOf(record) != length) {
                DisposeHandle(data);
                return paramErr;
            }
        }
        offsets.push_back(SInt32(offset));
        offset += length;
    }

    Size tableSize = Size(offsets.size()) * kEntrySize;
    Handle order = NewHandle(tableSize);
    Handle identifiers = order ? NewHandle(tableSize) : nullptr;
    if (!identifiers) {
        OSErr status = Platform::MemError();
        if (order)
            DisposeHandle(order);
        DisposeHandle(data);
        return status;
    }
    BlockMoveData(offsets.data(), *order, tableSize);
    BlockMoveData(offsets.data(), *identifiers, tableSize);

    // After the swaps the local variables hold the old blocks, which are then disposed of.
    std::swap(mData, data);
    std::swap(mOrder, order);
    std::swap(mIdentifiers, identifiers);
    for (Handle old : {data, order, identifiers})
        DisposeHandle(old);
    mFirstIdentifier = 1;
    mNextIdentifier = UInt32(offsets.size()) + 1;
    mCount = SInt32(offsets.size());
    // The key is set to 0 first because SetSortKey ignores a key equal to the current one, and the
    // new records would stay unsorted. Only the order table is sorted, so identifiers still follow
    // stored order.
    SInt32 key = mSortKey;
    mSortKey = 0;
    SetSortKey(key);
    return noErr;
}

// Key 0 ends sorting and leaves the present order as it is.
void HandleList::SetSortKey(SInt32 key) {
    if (key == mSortKey)
        return;
    mSortKey = key;
    if (key != 0)
        Sort();
}

void HandleList::Sort() {
    HandleListCompareProc compare = mComparatorFor ? mComparatorFor(mSortKey) : nullptr;
    if (!Usable() || !compare)
        return;
    // The sort holds raw pointers into both blocks across calls to the comparator, so neither may
    // move. The saved states are restored rather than simply unlocked, so a handle that was
    // already locked stays locked.
    SInt8 dataState = HGetState(mData), orderState = HGetState(mOrder);
    HLock(mData);
    HLock(mOrder);
    SortOffsets(Entries(mOrder), mCount, *mData, compare);
    HSetState(mData, dataState);
    HSetState(mOrder, orderState);
}
