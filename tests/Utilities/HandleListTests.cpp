/*
 * Drives a list of variable-length records through insertion, deletion, replacement, sorting and
 * loading, and checks it from two sides: the order by index and the record behind each identifier.
 * The records are small length-prefixed strings, and free functions that measure, compare and
 * convert them are handed to the list as callbacks. A derived helper turns records back into text
 * so that whole lists can be compared at once. Indexes start at 1 and shift as the list changes,
 * while an identifier stays with its record until that record is deleted or a load replaces the
 * contents.
 */
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/ManagerErrors.h"
#include "Platform/MemoryManager.h"
#include "Utilities/HandleList.h"

namespace {

// A test record: a length byte counting itself, then text.
std::string Record(const std::string& text) {
    // The count must fit in one byte, so the text may have at most 254 characters. "three" becomes
    // 6 bytes: the value 6, then five letters.
    return char(text.size() + 1) + text;
}

Size RecordLength(const void* record) {
    // Read as unsigned, so lengths from 128 to 255 don't turn negative.
    return *static_cast<const unsigned char*>(record);
}

int Ascending(const void* a, const void* b) {
    auto text = [](const void* r) {
        // Skips the length byte and takes one character less than the length, so the record must
        // have a length of at least 1.
        return std::string(static_cast<const char*>(r) + 1, RecordLength(r) - 1);
    };
    return text(a).compare(text(b));
}

int Descending(const void* a, const void* b) {
    // Swapping the arguments reverses the order and still gives 0 for equal records.
    return Ascending(b, a);
}

HandleListCompareProc ComparatorFor(SInt32 key) {
    // Key 1 sorts ascending; every other key gets the descending comparator. The tests use 2 for
    // that.
    return key == 1 ? &Ascending : &Descending;
}

// Stored records hold lower-case text; the machine's form is upper case.
void ToHost(void* record) {
    char* bytes = static_cast<char*>(record);
    // Starts at 1 because byte 0 is the length, which must not change. The cast matters because
    // toupper is undefined for negative char values.
    for (Size i = 1; i < RecordLength(record); ++i)
        bytes[i] = char(std::toupper(static_cast<unsigned char>(bytes[i])));
}

void ToStorage(void* record) {
    char* bytes = static_cast<char*>(record);
    for (Size i = 1; i < RecordLength(record); ++i)
        bytes[i] = char(std::tolower(static_cast<unsigned char>(bytes[i])));
}

struct TestList : HandleList {
    TestList() : HandleList(&RecordLength, &ComparatorFor, &ToStorage, &ToHost) {}

    UInt32 Add(SInt32 position, const std::string& text) {
        // Stays 0 if Insert issues no identifier, so a failed insertion can't be mistaken for a
        // real one.
        UInt32 identifier = 0;
        std::string record = Record(text);
        Insert(position, record.data(), &identifier);
        return identifier;
    }

    std::string Text(SInt32 index) const {
        // The length byte allows records of up to 255 bytes, so this buffer holds any of them.
        char buffer[256];
        if (!GetItem(index, sizeof buffer, buffer))
            return "<none>";
        return std::string(buffer + 1, RecordLength(buffer) - 1);
    }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (SInt32 i = 1; i <= GetCount(); ++i)
            texts.push_back(Text(i));
        return texts;
    }

    // Every identifier from 1 up to the last issued, as the text of its record ("-" when deleted).
    std::vector<std::string> ByIdentifier(UInt32 last) const {
        std::vector<std::string> texts;
        for (UInt32 id = 1; id <= last; ++id) {
            SInt32 index = IdentifierToIndex(id);
            // A missing identifier gives index -1 and is shown as "-", which keeps each text at
            // position identifier - 1 in the result.
            texts.push_back(index < 0 ? "-" : Text(index));
            if (index > 0) {
                // Checks the reverse mapping as well, so each call also tests that both directions
                // agree.
                EXPECT_EQ(IndexToIdentifier(index), id);
            }
        }
        return texts;
    }
};

typedef std::vector<std::string> Texts;

const UInt32 kTag = 0x55524C73; // "URLs"

Handle Stored(UInt32 tag, const std::string& records) {
    // Writes the tag with its high byte first, whatever the machine's byte order, followed
    // directly by the records. The caller must dispose of the handle.
    std::string bytes = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)};
    bytes += records;
    Handle handle = nullptr;
    PtrToHand(bytes.data(), &handle, Size(bytes.size()));
    return handle;
}

TEST(HandleList, InsertionPositionsAreClamped) {
    TestList list;
    EXPECT_EQ(list.Add(1, "b"), 1u);
    // Position 0 is taken as 1, as is -5 below, so each goes in front. A position beyond the end
    // appends.
    EXPECT_EQ(list.Add(0, "a"), 2u);
    EXPECT_EQ(list.Add(-5, "front"), 3u);
    EXPECT_EQ(list.Add(list.GetCount() + 7, "end"), 4u);
    EXPECT_EQ(list.Add(3, "middle"), 5u);
    EXPECT_EQ(list.Texts(), (Texts{"front", "a", "middle", "b", "end"}));
    EXPECT_EQ(list.ByIdentifier(5), (Texts{"b", "a", "front", "end", "middle"}));
    std::string record = Record("x");
    // Five records are held, so position 99 becomes 6, and Insert returns the position used.
    EXPECT_EQ(list.Insert(99, record.data()), 6);
}

TEST(HandleList, DeletionKeepsTheOtherIdentifiers) {
    TestList list;
    for (const char* text : {"one", "two", "three", "four", "five"})
        list.Add(99, text);
    char buffer[256];
    EXPECT_FALSE(list.Delete(list.IdentifierToIndex(3), 4, buffer)); // too small: kept
    EXPECT_EQ(list.GetCount(), 5);
    ASSERT_TRUE(list.Delete(list.IdentifierToIndex(3), sizeof buffer, buffer));
    EXPECT_EQ(std::string(buffer, 6), Record("three"));

    EXPECT_EQ(list.IdentifierToIndex(3), -1);
    EXPECT_EQ(list.ByIdentifier(5), (Texts{"one", "two", "-", "four", "five"}));
    // Replace takes an identifier, not an index, and returns -1 once that identifier's record is
    // gone.
    EXPECT_EQ(list.Replace(3, Record("again").data()), -1);

    // Identifiers are not reused; deleting without a buffer ignores the capacity.
    EXPECT_EQ(list.Add(1, "six"), 6u);
    ASSERT_TRUE(list.Delete(list.IdentifierToIndex(1)));
    EXPECT_EQ(list.Texts(), (Texts{"six", "two", "four", "five"}));
    EXPECT_EQ(list.ByIdentifier(6), (Texts{"-", "two", "-", "four", "five", "six"}));

    // Four records remain, so 5 is the first index past the end.
    for (SInt32 index : {0, -1, 5})
        EXPECT_FALSE(list.Delete(index)) << index;
    EXPECT_EQ(list.GetCount(), 4);
}

TEST(HandleList, LookUpsOutsideTheListFindNothing) {
    TestList list;
    list.Add(1, "only");
    char buffer[256];
    EXPECT_FALSE(list.GetItem(0, sizeof buffer, buffer));
    EXPECT_FALSE(list.GetItem(2, sizeof buffer, buffer));
    EXPECT_FALSE(list.GetItem(1, 4, buffer)); // the record takes 5 bytes
    EXPECT_TRUE(list.GetItem(1, 5, buffer));
    // 0 is never issued here, 2 is not issued yet, and the last value would be -1 if read as
    // signed.
    for (UInt32 identifier : {0u, 2u, 0xFFFFFFFFu})
        EXPECT_EQ(list.IdentifierToIndex(identifier), -1) << identifier;
    for (SInt32 index : {0, 2, -3})
        EXPECT_EQ(list.IndexToIdentifier(index), 0u) << index;
}

TEST(HandleList, ReplacementInPlaceMovesTheRecordsAfterIt) {
    TestList list;
    for (const char* text : {"a", "bb", "ccc", "dddd"})
        list.Add(99, text);
    // The record grows from 3 bytes to 21, so the two after it move by 18 and must still be found.
    // Unsorted, it keeps its index.
    EXPECT_EQ(list.Replace(2, Record("a much longer record").data()), 2);
    EXPECT_EQ(list.Replace(4, Record("d").data()), 4);
    EXPECT_EQ(list.Replace(1, Record("").data()), 1);
    EXPECT_EQ(list.Texts(), (Texts{"", "a much longer record", "ccc", "d"}));
    EXPECT_EQ(list.ByIdentifier(4), (Texts{"", "a much longer record", "ccc", "d"}));
    ASSERT_TRUE(list.Delete(2));
    EXPECT_EQ(list.ByIdentifier(4), (Texts{"", "-", "ccc", "d"}));
    for (UInt32 identifier : {0u, 2u, 5u})
        EXPECT_EQ(list.Replace(identifier, Record("x").data()), -1) << identifier;
}

TEST(HandleList, SortingAndReplacingInASortedList) {
    TestList list;
    for (const char* text : {"delta", "bravo", "echo", "alpha", "charlie", "bravo"})
        list.Add(99, text);
    list.SetSortKey(1);
    EXPECT_EQ(list.Texts(), (Texts{"alpha", "bravo", "bravo", "charlie", "delta", "echo"}));
    // Sorting moves records but not their identifiers: "delta" is still 1 though it is now fifth.
    EXPECT_EQ(list.ByIdentifier(6), (Texts{"delta", "bravo", "echo", "alpha", "charlie", "bravo"}));

    // alpha sorts last under its new contents; zulu's neighbours keep their identifiers.
    EXPECT_EQ(list.Replace(4, Record("zulu").data()), 6);
    // Identifier 3 was "echo"; as "a" it moves to the front, and Replace returns the new index.
    EXPECT_EQ(list.Replace(3, Record("a").data()), 1);
    EXPECT_EQ(list.Replace(5, Record("charlie").data()), 4); // equal: stays
    EXPECT_EQ(list.Texts(), (Texts{"a", "bravo", "bravo", "charlie", "delta", "zulu"}));
    EXPECT_EQ(list.ByIdentifier(6), (Texts{"delta", "bravo", "a", "zulu", "charlie", "bravo"}));

    list.SetSortKey(2);
    EXPECT_EQ(list.Texts(), (Texts{"zulu", "delta", "charlie", "bravo", "bravo", "a"}));

    // An insertion makes the list unsorted, so the same key sorts it again.
    list.Add(99, "mike");
    EXPECT_EQ(list.GetSortKey(), 0);
    list.SetSortKey(2);
    EXPECT_EQ(list.Texts(), (Texts{"zulu", "mike", "delta", "charlie", "bravo", "bravo", "a"}));
    list.SetSortKey(0);
    // Key 0 leaves the present order alone, so "mike" is still second.
    EXPECT_EQ(list.Texts()[1], "mike");
}

TEST(HandleList, LoadConvertsAndSortsTheStoredRecords) {
    TestList list;
    list.Add(1, "old");
    list.SetSortKey(1);
    Handle stored = Stored(kTag, Record("zeta") + Record("alpha") + Record("") + Record("mu"));
    ASSERT_EQ(list.Load(stored, kTag), noErr);
    // Disposed of before the checks, so the list's contents can't depend on the caller's handle.
    DisposeHandle(stored);

    EXPECT_EQ(list.GetSortKey(), 1);
    EXPECT_EQ(list.Texts(), (Texts{"", "ALPHA", "MU", "ZETA"}));
    // Identifiers start again at 1 in stored order, before sorting: "zeta" is 1 although it ends
    // up last.
    EXPECT_EQ(list.ByIdentifier(4), (Texts{"ZETA", "ALPHA", "", "MU"}));
    EXPECT_EQ(list.IdentifierToIndex(5), -1);
    EXPECT_EQ(list.GetToStorage(), &ToStorage);

    // A tag with no records is a valid empty list, and the next identifier is 1 again.
    Handle empty = Stored(kTag, "");
    ASSERT_EQ(list.Load(empty, kTag), noErr);
    DisposeHandle(empty);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.Add(1, "new"), 1u);
}

TEST(HandleList, LoadRefusesDataThatDoesNotHoldItsRecords) {
    const std::string good = Record("kept");
    struct Case {
        const char* what;
        std::string bytes; // with the tag
    } cases[] = {
        {"another tag", std::string("URLt") + good},
        {"no bytes", ""},
        {"a short tag", "URL"},
        {"a record of length 0", "URLs" + good + std::string(1, '\0') + good},
        {"a record running past the end", "URLs" + good +
                                              "\x09"
                                              "abc"},
        {"a record of one byte too many", "URLs" + good.substr(0, good.size() - 1)},
    };
    for (auto& c : cases) {
        TestList list;
        list.Add(1, "first");
        list.Add(2, "second");
        // Leaves a gap at identifier 1, so a refused load that renumbered the records or reset the
        // counter would show up below.
        ASSERT_TRUE(list.Delete(1));
        Handle handle = nullptr;
        ASSERT_EQ(PtrToHand(c.bytes.data(), &handle, Size(c.bytes.size())), noErr);
        EXPECT_EQ(list.Load(handle, kTag), paramErr) << c.what;
        DisposeHandle(handle);
        EXPECT_EQ(list.Texts(), (Texts{"second"})) << c.what;
        EXPECT_EQ(list.ByIdentifier(3), (Texts{"-", "second", "-"})) << c.what;
        EXPECT_EQ(list.Add(99, "third"), 3u) << c.what;
    }
    TestList list;
    EXPECT_EQ(list.Load(nullptr, kTag), paramErr);
}

TEST(HandleList, ARecordThatCannotBeStoredChangesNothing) {
    TestList list;
    list.Add(1, "first");
    list.Add(2, "second");
    // The limit applies beyond this list, so the old value is kept and put back once the oversized
    // calls are done. The big record takes 61 bytes, over the limit of 40.
    const Size largest = Platform::SetLargestHandleSize(40);
    const std::string big = Record(std::string(60, 'x'));
    // An arbitrary value that a failed Insert must leave untouched.
    UInt32 identifier = 77;
    EXPECT_EQ(list.Insert(1, big.data(), &identifier), 0);
    EXPECT_EQ(identifier, 77u);
    EXPECT_EQ(list.Replace(1, big.data()), -1);
    Platform::SetLargestHandleSize(largest);

    const char empty[] = {0};
    EXPECT_EQ(list.Insert(1, empty), 0); // a length of 0 cannot be stored

    EXPECT_EQ(list.Texts(), (Texts{"first", "second"}));
    // The failed insertions used up no identifier, so the next one is 3.
    EXPECT_EQ(list.Add(99, "third"), 3u);
    EXPECT_EQ(list.ByIdentifier(3), (Texts{"first", "second", "third"}));
}

} // namespace
