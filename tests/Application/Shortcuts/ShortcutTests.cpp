/*
 * Tests how a shortcut holds its name, ID and access spec, how shortcuts are ordered, and how a
 * collection keeps a stored order beside sorted views of it. Small builders turn URLs into specs
 * and shortcuts, and two readers turn a collection back into lists of IDs or names that can be
 * compared with literal vectors. A view is a sort key plus a descending flag, and positions passed
 * to the collection count within that view while changes land in the stored order. The sorting
 * tests run from one table, and later tests alternate changes and sorted reads on one collection,
 * so the order of their statements matters.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>

#include "Application/Shortcuts/Shortcut.h"
#include "Application/Shortcuts/ShortcutCollection.h"
#include "Utilities/LengthPrefixedFields.h"

namespace {

typedef ShortcutCollectionPreferences P;

// Builds a fresh spec on each call, with default session options, so two shortcuts share a spec
// only when a test passes the same pointer to both.
ItemAccessSpecPtr Spec(const std::string& url) {
    RemoteItemSpecPtr location(
        new RemoteItemSpec(url, Utilities::TextEncodingList(Utilities::encodingUTF8), {}, {}));
    return boost::make_shared<ItemAccessSpec>(location, SessionOptions());
}

struct Made {
    const char* name;
    const char* url;
    const char* id;
    // Unknown and zero are different values here: boost::none leaves the item's size unset, while
    // 0 is a known size that sorts after it.
    boost::optional<UInt64> size = boost::none;
    boost::optional<UInt64> time = boost::none;
};

// Size and time are not constructor arguments of the shortcut; they are written afterwards into
// the info object reached through its access spec's location.
ShortcutPtr Make(const Made& made) {
    ShortcutPtr shortcut = boost::make_shared<Shortcut>(made.name, Spec(made.url), made.id);
    const boost::shared_ptr<RemoteItemInfo> info = shortcut->AccessSpec()->GetLocation()->GetInfo();
    // Tests whether the optional is filled, not its value, so a size of 0 is still set.
    if (made.size)
        info->SetSize(*made.size);
    if (made.time)
        info->SetModificationTime(*made.time);
    return shortcut;
}

// Shortcuts made without an ID all get "ID", so tests that use this default must tell them apart
// by name or by pointer.
ShortcutPtr Make(const char* name, const char* id = "ID") {
    return Make({name, "ftp://h/x", id});
}

// Asks for each position through the given view, so the result is the order that view shows. It
// identifies the shortcuts only if their IDs differ.
std::vector<std::string> IDs(const ShortcutCollection& collection, const ShortcutCollectionView& view) {
    std::vector<std::string> ids;
    for (int i = 0; i < collection.Count(); ++i)
        ids.push_back(collection.Item(i, view)->ID());
    return ids;
}

// Reads the stored order whatever was sorted before, which lets a test see where a change really
// landed.
std::vector<std::string> Names(const ShortcutCollection& collection) {
    std::vector<std::string> names;
    for (int i = 0; i < collection.Count(); ++i)
        names.push_back(collection.Item(i, {P::kSortStored, false})->Name());
    return names;
}

// ---------------------------------------------------------------------------------------------
// The shortcut value

TEST(Shortcut, KeepsItsValuesAndSharesTheAccessSpec) {
    const ItemAccessSpecPtr spec = Spec("ftp://u:pw@h/pub/f");
    Shortcut shortcut("My server", spec, "ID-1");
    EXPECT_EQ(shortcut.Name(), "My server");
    EXPECT_EQ(shortcut.ID(), "ID-1");
    EXPECT_EQ(shortcut.AccessSpec(), spec);
    EXPECT_EQ(shortcut.AccessSpec()->GetLocation()->GetPassword(), std::string("pw"));

    // Changes the size through the test's own pointer after the shortcut was built. Reading 7 back
    // through the shortcut shows that it holds this very spec and not a copy.
    spec->GetLocation()->GetInfo()->SetSize(7);
    const Shortcut& constant = shortcut;
    EXPECT_EQ(constant.AccessSpec()->GetLocation()->GetInfo()->GetSize(), UInt64(7));

    shortcut.SetName("Renamed");
    EXPECT_EQ(shortcut.Name(), "Renamed");
    EXPECT_EQ(shortcut.ID(), "ID-1");
}

TEST(Shortcut, NameFromTheAccessSpecIsTheItemElseTheHost) {
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"ftp://h.example/pub/file.txt", "file.txt"},
        {"ftp://h.example/pub/", "pub"},
        {"ftp://h.example/", "h.example"},
        {"sftp://u@s.example:2222", "s.example"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Shortcut(Spec(c.url), "X").Name(), c.name) << c.url;
}

TEST(Shortcut, AnEmptyAccessSpecIsRefused) {
    EXPECT_THROW(Shortcut("n", ItemAccessSpecPtr(), "X"), std::logic_error);
    EXPECT_THROW(Shortcut(ItemAccessSpecPtr(), "X"), std::logic_error);
}

// The first pair differs in name and URL but shares the ID. The other two keep name and URL and
// have an ID one character longer or shorter, so comparing only a common prefix would fail here.
TEST(Shortcut, SameIDMeansTheSameShortcutWhateverElse) {
    const Shortcut a("a", Spec("ftp://a/"), "ID-1");
    EXPECT_TRUE(a.HasSameID(Shortcut("b", Spec("ftp://b/"), "ID-1")));
    EXPECT_FALSE(a.HasSameID(Shortcut("a", Spec("ftp://a/"), "ID-10")));
    EXPECT_FALSE(a.HasSameID(Shortcut("a", Spec("ftp://a/"), "ID-")));
}

TEST(Shortcut, NewIDsAreUpperCaseUUIDTexts) {
    const std::string first = NewShortcutID();
    ASSERT_EQ(first.size(), 36u);
    for (size_t i = 0; i < first.size(); ++i) {
        // The groups have 8, 4, 4, 4 and 12 digits, which puts the hyphens at 8, 13, 18 and 23 and
        // gives 32 + 4 = 36 characters.
        if (i == 8 || i == 13 || i == 18 || i == 23)
            EXPECT_EQ(first[i], '-') << first;
        else
            EXPECT_TRUE((first[i] >= '0' && first[i] <= '9') || (first[i] >= 'A' && first[i] <= 'F'))
                << first;
    }
    EXPECT_NE(NewShortcutID(), first);
}

TEST(Shortcut, StreamFormIsTheAccessSpecThenTheNameAndReadsWithANewID) {
    const ItemAccessSpecPtr spec = Spec("ftp://u:pw@h/pub/f");
    spec->GetLocation()->GetInfo()->SetSize(12);
    const Shortcut shortcut("Name \xC3\xA9", spec, "ID-1");
    std::ostringstream out;
    out << shortcut;

    // The expected bytes are put together from the spec's own writer and the length-prefixed name,
    // which fixes both the order of the two parts and that nothing, such as the ID, follows them.
    std::ostringstream expected;
    spec->WriteToStream(expected);
    WriteLengthPrefixedString(expected, "Name \xC3\xA9");
    EXPECT_EQ(out.str(), expected.str());
    // The password of the URL must not appear in the written form.
    EXPECT_EQ(out.str().find("pw"), std::string::npos);

    std::istringstream in(out.str());
    const Shortcut read(in);
    EXPECT_EQ(read.Name(), shortcut.Name());
    EXPECT_TRUE(*read.AccessSpec() == *spec);
    EXPECT_EQ(read.AccessSpec()->GetLocation()->GetInfo()->GetSize(), UInt64(12));
    // The ID is not part of the stream, so reading makes a new one of UUID length; a shortcut read
    // back is therefore a different shortcut by ID.
    EXPECT_EQ(read.ID().size(), 36u);
    EXPECT_FALSE(read.HasSameID(shortcut));

    // A stream that ends inside the name.
    std::istringstream cut(out.str().substr(0, out.str().size() - 2));
    // The cut takes the last two bytes, both belonging to the final character, so the length in
    // front announces more than is left. The braces matter: Shortcut(cut) as a statement would
    // declare a variable named cut instead of reading the stream.
    EXPECT_THROW(Shortcut{cut}, std::ios_base::failure);
}

// ---------------------------------------------------------------------------------------------
// Orders

TEST(ShortcutOrder, IDsCompareByteWiseWithAPrefixFirst) {
    const struct {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"A", "B", true},  {"B", "A", false}, {"AB", "ABC", true},    {"ABC", "AB", false},
        {"a", "B", false}, {"A", "A", false}, {"\x7F", "\x80", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareShortcutIDs(Make("n", c.a), Make("n", c.b)), c.less) << c.a << " " << c.b;
}

// The security sort rests on these numbers: plain ftp at 0 comes first, gssapi with prot=s at 11
// comes before tls with prot=p at 23, and sftp at 29 comes last.
TEST(ShortcutOrder, SecurityRanks) {
    const struct {
        const char* url;
        UInt32 rank;
    } cases[] = {
        {"ftp://h/", 0},
        {"ftps://h/;auth=gssapi;prot=s", 11},
        {"ftps://h/;auth=kerberos_v4;prot=c", 5},
        {"ftps://h/;auth=tls;prot=p", 23},
        {"sftp://h/", 29},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortcutSecurityRank(Shortcut("n", Spec(c.url), "X")), c.rank) << c.url;
}

// Each key's order of the same kind of list, ascending; the IDs are chosen so that an order that
// fell back to the IDs too early would come out differently.
struct SortCase {
    P::ESortKey key;
    std::vector<Made> shortcuts; // in stored order
    // IDs, not names, in the order expected for the ascending view; they must be unique within a
    // case.
    std::vector<std::string> ascending;
};

class SortKeyOrder : public testing::TestWithParam<SortCase> {};

TEST_P(SortKeyOrder, AscendingAndDescending) {
    const SortCase& c = GetParam();
    ShortcutCollection collection("L");
    for (const Made& made : c.shortcuts)
        collection.Append(Make(made));

    EXPECT_EQ(IDs(collection, {c.key, false}), c.ascending);
    // The descending view is the exact mirror, ties included: sizes sorted as 7, 8, 9, 1, 2, 0
    // must come back as 0, 2, 1, 9, 8, 7, so the tied 1 and 2 swap as well.
    std::vector<std::string> descending(c.ascending.rbegin(), c.ascending.rend());
    EXPECT_EQ(IDs(collection, {c.key, true}), descending);

    // IndexOf walks the same views.
    for (int i = 0; i < collection.Count(); ++i) {
        const ShortcutPtr shortcut = collection.Item(i, {c.key, false});
        EXPECT_EQ(collection.IndexOf(shortcut, {c.key, false}), i);
        // Position i from the front is Count() - 1 - i from the back; with six shortcuts, 0
        // becomes 5.
        EXPECT_EQ(collection.IndexOf(shortcut, {c.key, true}), collection.Count() - 1 - i);
    }
    // Sorting never touches the stored order.
    std::vector<std::string> stored;
    // Compared only after all the sorted reads above, so a sort that rearranged the stored list
    // itself would show here.
    for (const Made& made : c.shortcuts)
        stored.push_back(made.id);
    EXPECT_EQ(IDs(collection, {P::kSortStored, false}), stored);
}

// Text keys ignore case and compare digit runs as numbers, so "File9" precedes "file10". Unknown
// sizes and times precede a known 0, and 1 << 40 would fall to 0 if cut to 32 bits. In the host
// case a scheme's default port counts as no port: IDs 3 (ftp on 21) and 4 (no port given) tie and
// precede 5 on port 3, while 21 is not the default for sftp, so 2 follows 5. Hosts without a user
// come first. Ties go to the lower ID, often against the stored order.
const SortCase kSortCases[] = {
    {P::kSortByName,
     {{"file10", "ftp://h/", "1"},
      {"same", "ftp://h/", "Z2"},
      {"File9", "ftp://h/", "2"},
      {"Same", "ftp://h/", "Z1"},
      {"alpha", "ftp://h/", "3"},
      {"file 9", "ftp://h/", "0"}},
     {"3", "0", "2", "1", "Z1", "Z2"}},
    {P::kSortBySize,
     {{"a", "ftp://h/", "1", 10},
      {"b", "ftp://h/", "2", 10},
      {"c", "ftp://h/", "9", 3},
      {"d", "ftp://h/", "8", 0},
      {"e", "ftp://h/", "7"},
      {"f", "ftp://h/", "0", UInt64(1) << 40}},
     {"7", "8", "9", "1", "2", "0"}},
    {P::kSortByModificationTime,
     {{"a", "ftp://h/", "1", 5, 1700000000},
      {"b", "ftp://h/", "2", 1, 1700000000},
      {"c", "ftp://h/", "9", 9, 100},
      {"d", "ftp://h/", "8", boost::none, 0},
      {"e", "ftp://h/", "7", 4}},
     {"7", "8", "9", "1", "2"}},
    {P::kSortByHost,
     {{"a", "ftp://b.example/", "0"},
      {"b", "ftp://a.example:2121/", "1"},
      {"c", "sftp://a.example:21/", "2"},
      {"d", "ftp://a.example:21/", "3"},
      {"e", "ftp://A.example/x", "4"},
      {"f", "ftp://a.example:3/", "5"}},
     // Ports compare by value: 3, 21, 2121.
     {"3", "4", "5", "2", "1", "0"}},
    {P::kSortBySecurity,
     {{"a", "sftp://h/", "0"},
      {"b", "ftps://h/;auth=tls;prot=p", "1"},
      {"c", "ftp://h/", "3"},
      {"d", "ftps://h/;auth=gssapi;prot=s", "4"},
      {"e", "ftp://h/", "2"},
      {"f", "ftps://h/;auth=tls;prot=c", "5"}},
     {"2", "3", "4", "5", "1", "0"}},
    {P::kSortByUser,
     {{"a", "ftp://bob@h/", "0"},
      {"b", "ftp://alice2@h/", "1"},
      {"c", "ftp://Alice@h/", "2"},
      {"d", "ftp://h/", "3"},
      {"e", "ftp://alice@h/", "4"}},
     {"3", "2", "4", "1", "0"}},
    {P::kSortByPath,
     {{"a", "ftp://h/pub/file10", "0"},
      {"b", "ftp://h/pub/File9", "1"},
      {"c", "ftp://h/a", "2"},
      {"d", "ftp://h/PUB/file9", "3"},
      {"e", "ftp://h/pub/g", "4"}},
     {"2", "1", "3", "0", "4"}},
};

// Takes the whole array, so a row added to kSortCases becomes a test of its own without further
// registration.
INSTANTIATE_TEST_SUITE_P(EachKey, SortKeyOrder, testing::ValuesIn(kSortCases));

// Neither of two unknown values is less, even though the IDs "1" and "2" differ, so the comparison
// alone does not settle their order. The size and time rows of kSortCases hold one unknown value
// each and do not depend on it.
TEST(ShortcutOrder, TwoUnknownSizesOrTimesAreEquivalent) {
    const ShortcutPtr a = Make({"a", "ftp://h/", "1"});
    const ShortcutPtr b = Make({"b", "ftp://h/", "2"});
    EXPECT_FALSE(CompareShortcutsBySize(a, b));
    EXPECT_FALSE(CompareShortcutsBySize(b, a));
    EXPECT_FALSE(CompareShortcutsByModificationTime(a, b));
    EXPECT_FALSE(CompareShortcutsByModificationTime(b, a));
    // Equal known values fall back to the IDs.
    const ShortcutPtr c = Make({"c", "ftp://h/", "1", 0, 0});
    const ShortcutPtr d = Make({"d", "ftp://h/", "2", 0, 0});
    EXPECT_TRUE(CompareShortcutsBySize(c, d));
    EXPECT_TRUE(CompareShortcutsByModificationTime(c, d));
    EXPECT_FALSE(CompareShortcutsBySize(d, c));
}

// ---------------------------------------------------------------------------------------------
// The collection

TEST(ShortcutCollection, EmptyCollection) {
    ShortcutCollection collection("L");
    EXPECT_EQ(collection.Name(), "L");
    EXPECT_EQ(collection.Count(), 0);
    // Not found must stay -1 in descending views too: mirroring it like a position would give 0 -
    // 1 - (-1) = 0, which looks like a hit.
    for (P::ESortKey key : {P::kSortStored, P::kSortByName, P::kSortByPath})
        for (bool descending : {false, true})
            EXPECT_EQ(collection.IndexOf(Make("x"), {key, descending}), -1);
}

TEST(ShortcutCollection, StoredOrderViewsAndTheirMirror) {
    const std::vector<ShortcutPtr> shortcuts{Make("b", "1"), Make("c", "2"), Make("a", "3")};
    ShortcutCollection collection(shortcuts, "");
    EXPECT_EQ(collection.Count(), 3);
    EXPECT_EQ(collection.Item(0, {P::kSortStored, false}), shortcuts[0]);
    EXPECT_EQ(collection.Item(0, {P::kSortStored, true}), shortcuts[2]);
    EXPECT_EQ(collection.IndexOf(shortcuts[2], {P::kSortStored, true}), 0);
    // Stored as b, c, a, the names descend as c, b, a, so the first one shown is the second one
    // stored.
    EXPECT_EQ(collection.Item(0, {P::kSortByName, true}), shortcuts[1]);

    // Pointer identity, not IDs.
    EXPECT_EQ(collection.IndexOf(Make("b", "1"), {P::kSortStored, false}), -1);
    // The collection copied the vector, not the shortcuts.
    EXPECT_EQ(collection.Shortcuts(), shortcuts);
}

TEST(ShortcutCollection, InsertAppendAndAppendCollection) {
    ShortcutCollection collection("");
    collection.Append(Make("b"));
    collection.Insert(0, Make("a"));
    // Position 2 equals the count at this point, so inserting there appends. The next insert at 2
    // goes before "d" and completes a, b, c, d.
    collection.Insert(2, Make("d"));
    collection.Insert(2, Make("c"));
    EXPECT_EQ(Names(collection), (std::vector<std::string>{"a", "b", "c", "d"}));

    auto other = boost::make_shared<ShortcutCollection>(std::vector<ShortcutPtr>{Make("e"), Make("f")}, "o");
    collection.AppendCollection(other);
    EXPECT_EQ(Names(collection), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
    // The same pointer is found in both collections: appending shares the shortcuts and does not
    // clone them.
    EXPECT_EQ(collection.Item(4, {P::kSortStored, false}), other->Item(0, {P::kSortStored, false}));

    // A collection appended to itself takes what it held when the call began.
    auto self = boost::make_shared<ShortcutCollection>(std::vector<ShortcutPtr>{Make("x"), Make("y")}, "");
    self->AppendCollection(self);
    EXPECT_EQ(Names(*self), (std::vector<std::string>{"x", "y", "x", "y"}));
}

TEST(ShortcutCollection, ChangesThroughASortedViewActOnTheStoredOrder) {
    const ShortcutPtr c = Make("c", "1"), a = Make("a", "2"), b = Make("b", "3");
    ShortcutCollection collection({c, a, b}, "");
    // Remove at view position 0 of the name order removes "a", and the stored order closes up.
    collection.Remove(0, {P::kSortByName, false});
    EXPECT_EQ(Names(collection), (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(collection.Item(0, {P::kSortStored, false}), c);
    EXPECT_EQ(collection.Item(0, {P::kSortByName, false}), b);

    // Replace the one shown last in the descending name order ("b") where it stands.
    const ShortcutPtr z = Make("z", "4");
    // The names descend as c, b here, so view position 1 is "b", stored at 1. The new shortcut
    // takes that stored place, although its name then puts it first in this view.
    collection.Replace(1, {P::kSortByName, true}, z);
    EXPECT_EQ(Names(collection), (std::vector<std::string>{"c", "z"}));
    EXPECT_EQ(collection.Item(0, {P::kSortByName, true}), z);

    // Through the stored order, mirrored when descending.
    collection.Remove(0, {P::kSortStored, true});
    EXPECT_EQ(Names(collection), (std::vector<std::string>{"c"}));
    collection.Replace(0, {P::kSortStored, false}, a);
    EXPECT_EQ(Names(collection), (std::vector<std::string>{"a"}));
}

TEST(ShortcutCollection, EveryChangeIsSeenByTheNextSortedRead) {
    ShortcutCollection collection({Make("m", "1")}, "");
    // Sorts once up front, so that each change below meets an already sorted list and would show
    // if that list were not brought up to date.
    collection.UpdateSortedList(P::kSortByName);
    const ShortcutCollectionView byName{P::kSortByName, false};
    EXPECT_EQ(collection.Item(0, byName)->Name(), "m");

    collection.Append(Make("a", "2"));
    EXPECT_EQ(collection.Item(0, byName)->Name(), "a");
    collection.Insert(0, Make("0", "3"));
    EXPECT_EQ(collection.Item(0, byName)->Name(), "0");
    collection.AppendCollection(
        boost::make_shared<ShortcutCollection>(std::vector<ShortcutPtr>{Make("!", "4")}, ""));
    EXPECT_EQ(collection.Item(0, byName)->Name(), "!");
    // Translates a view position into a stored one: the shortcut shown first by name, "!", was
    // appended last and stands at stored position 3. After it becomes "zz", "0" is first again.
    collection.Replace(collection.IndexOf(collection.Item(0, byName), {P::kSortStored, false}),
                       {P::kSortStored, false}, Make("zz", "5"));
    EXPECT_EQ(collection.Item(0, byName)->Name(), "0");
    // Another key sorts again (equal paths: the ID order), and so does coming back.
    EXPECT_EQ(collection.Item(0, {P::kSortByPath, false})->ID(), "1");
    EXPECT_EQ(collection.Item(0, byName)->Name(), "0");

    collection.Clear();
    EXPECT_EQ(collection.Count(), 0);
    EXPECT_EQ(collection.IndexOf(Make("a"), byName), -1);
    collection.Append(Make("b"));
    EXPECT_EQ(collection.Item(0, byName)->Name(), "b");
}

TEST(ShortcutCollection, RefusedArgumentsAreAssertionFailures) {
    ShortcutCollection collection({Make("a")}, "");
    // The stored order is valid in a view but is not a key to sort by, so asking for a sorted list
    // of it is refused.
    EXPECT_THROW(collection.UpdateSortedList(P::kSortStored), std::logic_error);
    EXPECT_THROW(collection.Item(0, {P::ESortKey(MakeFourCharCode("ULC7")), false}), std::logic_error);
    // A refused key leaves the cache to the next valid read.
    EXPECT_EQ(collection.Item(0, {P::kSortByName, false})->Name(), "a");

    EXPECT_THROW(collection.Append(ShortcutPtr()), std::logic_error);
    EXPECT_THROW(collection.Insert(0, ShortcutPtr()), std::logic_error);
    EXPECT_THROW(collection.Replace(0, {P::kSortStored, false}, ShortcutPtr()), std::logic_error);
    EXPECT_THROW(collection.AppendCollection(ShortcutCollectionPtr()), std::logic_error);
    // The constructor checks the elements of the vector, so a null shortcut cannot enter that way
    // either.
    EXPECT_THROW(ShortcutCollection(std::vector<ShortcutPtr>{ShortcutPtr()}, ""), std::logic_error);
    // The refused calls must leave the collection as it was, with its single shortcut.
    EXPECT_EQ(collection.Count(), 1);
}

TEST(ShortcutCollectionPreferences, DefaultFlag) {
    EXPECT_FALSE(ShortcutCollectionPreferences().IsDefault());
    EXPECT_TRUE(ShortcutCollectionPreferences(true).IsDefault());
    ShortcutCollectionPreferences preferences;
    preferences.SetDefault(true);
    EXPECT_TRUE(preferences.IsDefault());
    preferences.SetDefault(false);
    EXPECT_FALSE(preferences.IsDefault());
}

} // namespace
