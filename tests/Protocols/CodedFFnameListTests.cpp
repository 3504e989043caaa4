/*
 * Exercises the list of directory entries and the items it holds: positions, sorting, sorted
 * insertion and merging, kinds and icons, and look-ups by name. Plain records go in, the list
 * wraps them as shared items, and results are read back as names or positions. Positions count
 * from 1, and -1 stands for not found. The sorted operations work by the descriptors of the last
 * sort, so a test sorts the list before it uses them. Preferences that affect the outcome are
 * pinned for the length of a test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/LaunchServices.h"
#include "Protocols/CodedFFnameList.h"
#include "Utilities/Preferences.h"
#include "Utilities/utility.h"
#include "tests/Utilities/ScopedPreference.h"

namespace {

// strncpy writes no terminator when the name fills the whole limit, so this is meant for short
// names; the long-name test sets its name on the item instead.
CodedFFname Entry(const std::string& name, SInt16 code = kCodedFile, SInt64 size = 0, SInt64 date = 0) {
    CodedFFname record;
    std::strncpy(record.name, name.c_str(), kCodedNameMaxLength);
    record.code = code;
    record.size = size;
    record.ldate = date;
    return record;
}

std::vector<std::string> Names(const CodedFFnameList& list) {
    std::vector<std::string> names;
    for (int i = 1; i <= list.Count(); ++i)
        names.push_back(list.ItemAt(i)->rawName());
    return names;
}

// Builds the list with Append, so the entries keep the order given and the list starts out
// unsorted.
CodedFFnameList ListOf(const std::vector<CodedFFname>& entries) {
    CodedFFnameList list;
    for (const CodedFFname& entry : entries)
        list.Append(entry);
    return list;
}

typedef std::vector<std::string> Strings;

TEST(CodedFFnameList, PositionsAreOneBased) {
    CodedFFnameList list = ListOf({Entry("a", kCodedFile, 5), Entry("b"), Entry("c")});
    ASSERT_EQ(list.Count(), 3);

    // Filled beforehand, so the loop can tell that a failed call leaves the record as it was.
    CodedFFname out = Entry("untouched");
    // The places just before the first and just after the last entry, and a negative one.
    for (int index : {0, 4, -1}) {
        EXPECT_FALSE(list.Get(index, &out)) << index;
        EXPECT_STREQ(out.name, "untouched");
        EXPECT_FALSE(list.ItemAt(index)) << index;
        EXPECT_FALSE(list.Remove(index, &out)) << index;
        EXPECT_EQ(list.Replace(index, Entry("x")), -1) << index;
    }
    ASSERT_TRUE(list.Get(1, &out));
    EXPECT_STREQ(out.name, "a");
    EXPECT_EQ(out.size, 5);
    EXPECT_EQ(list.IndexOf(list.ItemAt(3).get()), 3);
    EXPECT_EQ(list.IndexOf(CodedItem::fromCodedFFname(Entry("c")).get()), -1); // that very object only

    // Insert clamps its index.
    EXPECT_EQ(list.Insert(0, Entry("first")), 1);
    // Four entries are in the list by now, so 99 becomes 5. Position 2 then holds "a", because
    // "first" went in before it.
    EXPECT_EQ(list.Insert(99, Entry("last")), 5);
    ASSERT_TRUE(list.Remove(2, &out));
    EXPECT_STREQ(out.name, "a");
    EXPECT_EQ(Names(list), (Strings{"first", "b", "c", "last"}));

    // Copies share their items: a kind looked up through one is seen by the other.
    CodedFFnameList copy(list);
    copy.ItemAt(2)->setKindindex(-1);
    EXPECT_EQ(list.ItemAt(2)->kindindex(), -1);
    // Only the items are shared, not the list of them: emptying the copy leaves the original with
    // its four entries.
    copy.Clear();
    EXPECT_EQ(list.Count(), 4);
}

TEST(CodedFFnameList, RecordRoundTripCutsLongNames) {
    CodedFFname record = Entry("x", kCodedAlias, -1, 123);
    record.permissions = kPermissionsKnown | 0755;
    record.ownerindex = 7;
    record.authentication = 4;
    record.encrypt = 1;
    CodedItemPtr item = CodedItem::fromCodedFFname(record);
    // Set on the item directly, because the record's fixed field could not carry 600 characters.
    // On the way back the name is cut to 511.
    item->setRawName(std::string(600, 'n'));
    CodedFFname out = Entry("old");
    item->toCodedFFname(&out);
    EXPECT_EQ(std::string(out.name), std::string(511, 'n'));
    EXPECT_EQ(out.code, kCodedAlias);
    EXPECT_EQ(out.ldate, 123);
    EXPECT_EQ(out.permissions, kPermissionsKnown | 0755);
    EXPECT_EQ(out.ownerindex, 7);
    EXPECT_EQ(out.authentication, 4);
    EXPECT_EQ(out.encrypt, 1);
}

TEST(CodedFFnameList, SortOrders) {
    // Both preferences change the sort order, so they are fixed here and not taken from the user's
    // settings. The inner scopes further down switch one on at a time.
    ScopedPreference<bool> foldersFirst(FoldersFirstSorting, false);
    ScopedPreference<bool> caseSensitive(CaseSensitiveNames, false);
    const std::vector<CodedFFname> entries = {
        Entry("file10", kCodedFile, 100, 30), Entry("File9", kCodedFile, 300, 10),
        Entry("b", kCodedFile, 200, 20),      Entry("a", kCodedFile, 200, 20),
        Entry("z", kCodedFolder, -1, 40),
    };
    // Order 1 sorts by name, ignoring case and reading digits as numbers, so File9 comes before
    // file10. Order 3 sorts by size and order 2 by date, newest first: dates 40, 30, 20, 20, 10
    // give z, file10, a, b, File9.
    struct Case {
        int order;
        bool reversed;
        Strings names;
    } cases[] = {
        {1, false, {"a", "b", "File9", "file10", "z"}},
        {1, true, {"z", "file10", "File9", "b", "a"}},
        // Largest first; equal sizes (and dates) in name order; unknown sizes last.
        {3, false, {"File9", "a", "b", "file10", "z"}},
        // Ascending sizes: unknown sizes first.
        {3, true, {"z", "file10", "b", "a", "File9"}},
        {2, false, {"z", "file10", "a", "b", "File9"}},
        {0, false, {"file10", "File9", "b", "a", "z"}}, // no descriptors: as appended
    };
    for (const Case& c : cases) {
        // A new list for each case, since setting descriptors reorders the entries and order 0 has
        // to show them as appended.
        CodedFFnameList list = ListOf(entries);
        CodedItemSortDescriptors descriptors = CodedItem::sortDescriptorsForSortOrder(c.order);
        // Every descriptor is turned round, the one that breaks ties too. That is why the equal
        // sizes of a and b come out as b, a when reversed.
        if (c.reversed)
            for (CodedItemSortDescriptor& descriptor : descriptors)
                descriptor = descriptor.Reversed();
        list.SetSortDescriptors(descriptors);
        EXPECT_EQ(Names(list), c.names) << c.order << (c.reversed ? " reversed" : "");
    }
    // These orders fall back to sorting by name, while 8 gives no descriptors, as 0 does.
    for (int order : {4, 6, 7})
        EXPECT_EQ(CodedItem::sortDescriptorsForSortOrder(order), CodedItem::sortDescriptorsForSortOrder(1));
    EXPECT_TRUE(CodedItem::sortDescriptorsForSortOrder(8).empty());

    {
        // z is the only folder, so it moves from last to first while the files keep their name
        // order.
        ScopedPreference<bool> on(FoldersFirstSorting, true);
        CodedFFnameList list = ListOf(entries);
        list.Sort(1);
        EXPECT_EQ(Names(list), (Strings{"z", "a", "b", "File9", "file10"}));
    }
    {
        // Case counts only between names otherwise equal; digits still read as numbers.
        ScopedPreference<bool> on(CaseSensitiveNames, true);
        CodedFFnameList list = ListOf({Entry("file10"), Entry("File9"), Entry("file9")});
        list.Sort(1);
        EXPECT_EQ(Names(list), (Strings{"file9", "File9", "file10"}));
    }
}

TEST(CodedFFnameList, SortedInsertionReplaceAndMerge) {
    CodedFFnameList list = ListOf({Entry("c"), Entry("a")});
    list.Sort(1);
    // Append keeps the order given and leaves the list unsorted.
    list.Append(Entry("b"));
    EXPECT_EQ(Names(list), (Strings{"a", "c", "b"}));
    // With the descriptors gone, the list no longer claims an order that the appended entry may
    // have broken.
    EXPECT_TRUE(list.SortDescriptors().empty());
    // Also brings back the descriptors that the sorted operations below work by.
    list.Sort(1);
    EXPECT_EQ(Names(list), (Strings{"a", "b", "c"}));

    // An entry equal under every descriptor replaces the one there.
    EXPECT_EQ(list.InsertSorted(Entry("b", kCodedFile, 42)), 2);
    // The two entries differ in size, but this order does not compare sizes, so they count as
    // equal: the count stays at 3 and the new size is found at position 2.
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.ItemAt(2)->size(), 42);
    EXPECT_EQ(list.InsertSorted(Entry("bb")), 3);
    EXPECT_EQ(Names(list), (Strings{"a", "b", "bb", "c"}));

    // Replace in place when the sorted position allows, else move.
    EXPECT_EQ(list.Replace(2, Entry("b", kCodedFile, 7)), 2);
    EXPECT_EQ(list.ItemAt(2)->size(), 7);
    // The position returned is the one after the move. With "a" gone, b, bb and c close up and "d"
    // becomes the fourth.
    EXPECT_EQ(list.Replace(1, Entry("d")), 4);
    EXPECT_EQ(Names(list), (Strings{"b", "bb", "c", "d"}));

    // Starts as true, so the false expected for "ca" has to be written by the call.
    bool exists = true;
    // For a missing name the result is where it would be inserted: "ca" belongs after c at 3 and
    // before d, hence 4.
    EXPECT_EQ(list.FindSortedPosition(*CodedItem::fromCodedFFname(Entry("ca")), &exists), 4);
    EXPECT_FALSE(exists);
    EXPECT_EQ(list.FindSortedPosition(*CodedItem::fromCodedFFname(Entry("c")), &exists), 3);
    EXPECT_TRUE(exists);

    // The positions returned count from 0, unlike those of the list, and refer to the merged
    // result. "a" lands at 0 and "e" at 5; "c" was already there, so it is not among them. The
    // list merged in need not be sorted.
    const std::set<int> inserted = list.Merge(ListOf({Entry("e"), Entry("a"), Entry("c")}));
    EXPECT_EQ(inserted, (std::set<int>{0, 5}));
    EXPECT_EQ(Names(list), (Strings{"a", "b", "bb", "c", "d", "e"}));
}

TEST(CodedFFnameList, KindsAndIconsByTheNamesType) {
    CodedFFnameList list = ListOf({Entry("photo.png"), Entry("notes.TXT;3"), Entry("docs", kCodedFolder),
                                   Entry("link.png", kCodedAlias)});
    // The description is asked from the platform and not written out, because its wording depends
    // on the host.
    const std::string png = Platform::DescriptionOfMimeType("image/png");
    // Without this check, a host that knows no description could let the comparison below pass on
    // two empty texts.
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(list.ItemAt(1)->kind(), png);
    // Has to follow the call to kind() above, which looks the kind up and stores the index.
    EXPECT_GT(list.ItemAt(1)->kindindex(), 0); // kept for the next time
    EXPECT_EQ(list.ItemAt(2)->kind(), Platform::DescriptionOfMimeType("text/plain")); // version dropped
    EXPECT_EQ(list.ItemAt(3)->kind(), Platform::DescriptionOfMimeType("inode/directory"));
    EXPECT_EQ(list.ItemAt(4)->kind(), Platform::DescriptionOfMimeType("inode/symlink"));

    EXPECT_EQ(list.ItemAt(1)->icon()->Description().mimeType, "image/png");
    EXPECT_EQ(list.ItemAt(3)->icon()->Description().mimeType, "inode/directory");
    // A link's icon is built from two parts: the icon for the type its own name suggests, with a
    // link emblem on top. Its kind, by contrast, says only that it is a link.
    const Utilities::Icon alias = *list.ItemAt(4)->icon();
    // Stops the test here if the icon is not composite, since the badge and the background are
    // dereferenced next.
    ASSERT_EQ(alias.Description().kind, Utilities::IconKind::composite);
    EXPECT_EQ(alias.Description().badge->name, "emblem-symbolic-link");
    EXPECT_EQ(alias.Description().background->mimeType, "image/png");

    list.ResetKinds();
    for (int i = 1; i <= list.Count(); ++i)
        EXPECT_EQ(list.ItemAt(i)->kindindex(), 0);
    // Order 5 sorts by kind. The texts vary with the host, so neighbours are compared with the
    // collation itself and not with a fixed list of names.
    list.Sort(5);
    for (int i = 1; i < list.Count(); ++i)
        EXPECT_LE(collate_names(list.ItemAt(i)->kind().c_str(), list.ItemAt(i + 1)->kind().c_str(), false),
                  0);
}

TEST(CodedFFnameList, NamesReadAsTheEnginesStoreThem) {
    // Under this preference the single byte EF reads as U+00EF, which is C3 AF in UTF-8.
    ScopedPreference<unsigned int> latin1(PreferredEncoding, 0x0201);
    // UTF-8 as the parsers deliver it; raw bytes of the preferred encoding where it is not UTF-8.
    CodedFFnameList list = ListOf({Entry("caf\xC3\xA9"), Entry("na\xEFve")});
    EXPECT_EQ(list.ItemAt(1)->name(), "caf\xC3\xA9");
    EXPECT_EQ(list.ItemAt(2)->name(), "na\xC3\xAFve");
    // The look-up takes the bytes as stored, not the converted name: the second search passes the
    // raw EF. Only the ASCII letters differ in case here.
    EXPECT_EQ(list.Find("CAF\xC3\xA9", false), 1);
    EXPECT_EQ(list.Find("NA\xEFVE", false), 2);
}

TEST(CodedFFnameList, LookUpsByName) {
    CodedFFnameList list = ListOf({Entry(".cache", kCodedFile, 0, 900), Entry("report", kCodedFile, 0, 50),
                                   Entry("Notes", kCodedFile, 0, 70)});
    EXPECT_EQ(list.Find("Report", false), 2);
    EXPECT_EQ(list.Find("Report", true), -1);
    EXPECT_EQ(list.Find("report", true), 2);
    EXPECT_EQ(list.Find("missing", false), -1);
    // The excepted name is matched without regard to case, so the date 900 of .cache is left out
    // and 70 is the newest of the rest. An empty list gives 0.
    EXPECT_EQ(list.NewestDateExcept(".CACHE"), 70);
    EXPECT_EQ(CodedFFnameList().NewestDateExcept(".cache"), 0);
    // An empty text is contained in the name, and a position past the end simply gives false.
    EXPECT_TRUE(list.NameContains(3, ""));
    EXPECT_TRUE(list.NameContains(3, "OTE"));
    EXPECT_FALSE(list.NameContains(3, "rep"));
    EXPECT_FALSE(list.NameContains(9, "rep"));
}

TEST(CodedFFnameList, TypeAheadFindsTheNearestName) {
    // Only the empty list is expected to give -1; in the cases below, a text beyond either end
    // still gets the nearest name there is.
    EXPECT_EQ(CodedFFnameList().FindNearestAfter("a", false), -1);
    // Deliberately left unsorted: the results are positions in the list as it stands, while
    // nearness goes by how the names collate. For "b" that gives charlie at 5 and alpha at 2. For
    // "File9", file9 at 4 counts as the name before and file10 at 3 as the one after.
    CodedFFnameList list =
        ListOf({Entry("delta"), Entry("alpha"), Entry("file10"), Entry("file9"), Entry("charlie")});
    struct Case {
        const char* text;
        bool numeric;
        int after;
        int before;
    } cases[] = {
        {"b", false, 5, 2},      // charlie after, alpha before
        {"0", false, 2, 2},      // nothing before: the first name
        {"zulu", false, 3, 3},   // nothing after: the last name (file10)
        {"file9a", false, 3, 4}, // file10 sorts after file9a, file9 before it
        {"File9", true, 3, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list.FindNearestAfter(c.text, c.numeric), c.after) << c.text;
        EXPECT_EQ(list.FindNearestBefore(c.text, c.numeric), c.before) << c.text;
    }
}

} // namespace
