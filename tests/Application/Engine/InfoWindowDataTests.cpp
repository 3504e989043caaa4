// What the information window shows of a selection, without the window: the permission bits in
// their three text forms and back, the bits and owners several items share, the bits a change
// gives each item, the counts of a selection and the texts that describe its size.
#include <string>
#include <vector>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "Application/Engine/InfoWindowData.h"
#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemInfo.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Utilities/TextFormatting.h"

namespace {

// One row of a test table: what the server told of an item. A fact left out stays unknown, which
// is not the same as permissions of 0 or a size of 0.
struct ItemFacts {
    // The defaults let a row stop early or skip a fact with {}: {0600, "bob"} is an item with no
    // known group, kind 0 and no size.
    ItemFacts(boost::optional<UInt16> p = boost::none, const char* o = nullptr, const char* g = nullptr,
              int k = 0, boost::optional<UInt64> s = boost::none)
        : permissions(p), kind(k), size(s) {
        // A std::string must not be built from a null pointer, so a null name leaves the optional
        // empty.
        if (o)
            owner = std::string(o);
        if (g)
            group = std::string(g);
    }
    boost::optional<UInt16> permissions;
    boost::optional<std::string> owner;
    boost::optional<std::string> group;
    int kind; // 1 file, 2 folder, 3 alias, 0 unknown
    boost::optional<UInt64> size;
};

// Makes real items from the rows, in the same order, so that the tests run the functions on the
// types the window uses.
std::vector<ItemAccessSpecPtr> Items(const std::vector<ItemFacts>& facts) {
    std::vector<ItemAccessSpecPtr> items;
    int n = 0;
    for (const ItemFacts& f : facts) {
        // The running number gives each item a path of its own: item0, item1 and so on.
        const RemoteItemSpecPtr location = RemoteItemSpec::TryCreateFromURL(
            "ftp://example.org/folder/item" + std::to_string(n++),
            Utilities::TextEncodingList(Utilities::encodingUTF8), SecurityOptionsOptionalPtr(), {});
        RemoteItemInfo& info = *location->GetInfo();
        // Setters are called for known facts only; setting 0 here would turn unknown permissions
        // into known ones.
        if (f.permissions)
            info.SetPermissions(*f.permissions);
        if (f.owner)
            info.SetOwner(*f.owner);
        if (f.group)
            info.SetGroup(*f.group);
        // Kind 0 matches none of the three tests, so such an item is neither file, folder nor
        // alias and counts as an other item.
        if (f.kind == 1)
            info.SetFile(true);
        if (f.kind == 2)
            info.SetFolder(true);
        if (f.kind == 3)
            info.SetAlias(true);
        if (f.size)
            info.SetSize(*f.size);
        items.push_back(boost::make_shared<ItemAccessSpec>(location, SessionOptions()));
    }
    return items;
}

// Goes both ways for each row: bits to text in the three forms, then each text back to the bits
// and to the form it was written in.
TEST(InfoWindowPermissions, EachTextFormWritesAndReadsTheBits) {
    struct Case {
        UInt16 bits;
        const char* octal;
        const char* ls;
        const char* symbolic;
    } cases[] = {
        {0755, "755", "rwxr-xr-x", "u=rwx,g=rx,o=rx"}, {0750, "750", "rwxr-x---", "u=rwx,g=rx,o="},
        {0007, "007", "------rwx", "u=,g=,o=rwx"},     {0, "000", "---------", "u=,g=,o="},
        {0500, "500", "r-x------", "u=rx,g=,o="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.octal);
        // With every bit in the mask nothing is mixed, so each form has a text to show.
        const InfoPermissions value{c.bits, kAllPermissionBits};
        EXPECT_EQ(PermissionsText(value, PermissionsStyle::Octal), c.octal);
        EXPECT_EQ(PermissionsText(value, PermissionsStyle::Ls), c.ls);
        EXPECT_EQ(PermissionsText(value, PermissionsStyle::Symbolic), c.symbolic);
        // The parser is not told the form; it must find it from the text alone, which is why the
        // style is compared as well.
        for (const auto& [text, style] :
             {std::make_pair(c.octal, PermissionsStyle::Octal), std::make_pair(c.ls, PermissionsStyle::Ls),
              std::make_pair(c.symbolic, PermissionsStyle::Symbolic)}) {
            const boost::optional<ParsedPermissions> parsed = ParseAnyPermissions(text);
            // An assertion, as the lines below dereference the result.
            ASSERT_TRUE(parsed) << text;
            EXPECT_EQ(parsed->bits, c.bits) << text;
            EXPECT_EQ(parsed->style, style) << text;
        }
    }
    // A mixed bit leaves the field empty, whatever the form.
    for (const PermissionsStyle style :
         {PermissionsStyle::Octal, PermissionsStyle::Ls, PermissionsStyle::Symbolic})
        EXPECT_EQ(PermissionsText({0644, 0x1FD}, style), "");
    // A leading zero is allowed as a fourth digit. Another digit there is not: "7555" is refused
    // in the next test.
    EXPECT_EQ(ParseAnyPermissions("0750")->bits, 0750);
}

// Refused are wrong lengths, letters out of order or repeated, capitals, spaces, a leading type
// character, an s bit, a missing or unknown class, a digit above 7, a fourth digit other than 0,
// and the empty text.
TEST(InfoWindowPermissions, TextsThatAreNoneOfTheFormsAreRefused) {
    for (const char* text :
         {"rwxr-x--", "rwxr-x---x", "u=xr,g=,o=", "U=rwx,g=rx,o=rx", "755 8", " 755", "-rwxr-xr-x",
          "rwsr-xr-x", "u=rwx,g=rx", "a=rwx", "u=rrx,g=,o=", "8", "7555", ""})
        EXPECT_FALSE(ParseAnyPermissions(text)) << text;
}

// A bit on which two items differ leaves the mask and is 0 in the bits. 0646 and 0644 differ in
// 0002, so the mask is 0777 without 0002, that is 0775, and the bits are 0644.
TEST(InfoWindowPermissions, SeveralItemsShareTheBitsTheyAgreeOnAndTheirOwner) {
    struct Case {
        const char* what;
        std::vector<ItemFacts> items;
        // The mask has a 1 for each bit the items agree on; the bits hold the agreed values.
        InfoPermissions shared;
        const char* owner;
        const char* group;
    } cases[] = {
        {"agreeing", {{0644, "ann", "staff"}, {0644, "ann", "staff"}}, {0644, 0777}, "ann", "staff"},
        {"others write differs",
         {{0646, "ann", "staff"}, {0644, "ann", "wheel"}},
         {0644, 0775},
         "ann",
         "multiple groups"},
        {"owners differ", {{0600, "ann"}, {0700, "bob"}}, {0600, 0677}, "multiple owners", "unknown"},
        {"an owner unknown after one known",
         {{0600, "ann"}, {0600}},
         {0600, 0777},
         "multiple owners",
         "unknown"},
        {"unknown owners before the first are skipped",
         {{0600}, {0600, "bob"}},
         {0600, 0777},
         "bob",
         "unknown"},
        {"the first has no permissions",
         {{boost::none, "ann", "staff"}, {0644, "bob", "x"}},
         {0, 0},
         "unknown",
         "unknown"},
        {"a later one has none: the walk stops",
         {{0644, "ann"}, {boost::none, "bob"}, {0600, "carl"}},
         {0644, 0},
         "ann",
         "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const InfoOwnership merged = MergeInfoOwnership(Items(c.items));
        // The mask has to be compared too: where the walk stops at an item without permissions the
        // bits are still 0644, and only the mask of 0 says that none of them counts.
        EXPECT_EQ(merged.permissions.mask, c.shared.mask);
        EXPECT_EQ(merged.permissions.bits, c.shared.bits);
        // Disagreement and ignorance are told in the owner and group texts themselves, so these
        // are display texts and not always names.
        EXPECT_EQ(merged.owner, c.owner);
        EXPECT_EQ(merged.group, c.group);
    }
}

TEST(InfoWindowPermissions, AChangeLeavesEachItemsMixedBitsAsTheyAre) {
    // Others write was mixed; owner execute was turned on.
    const InfoPermissions chosen{0744, 0775};
    // The mask 0775 lacks 0002, so that bit comes from the item: 0646 has it, and 0744 with 0002
    // is 0746.
    EXPECT_EQ(AppliedPermissions(UInt16(0646), chosen), 0746);
    EXPECT_EQ(AppliedPermissions(UInt16(0644), chosen), 0744);
    // Unknown permissions count as 0 in every mixed bit.
    EXPECT_EQ(AppliedPermissions(boost::none, chosen), 0744);
    // With a full mask nothing of the item's old permissions is kept.
    EXPECT_EQ(AppliedPermissions(UInt16(0777), {0600, 0777}), 0600);
}

// The folder in the first selection has no size, so there is no total although 10 and 5 are known.
// In the second both sizes are known and add up to 15.
TEST(InfoWindowCounts, KindsAreCountedAndTheSizeIsKnownWhileEveryItemsIs) {
    InfoItemCounting counted =
        CountInfoItems(Items({{{}, {}, {}, 1, 10}, {{}, {}, {}, 2}, {{}, {}, {}, 3, 5}}));
    // The order is files, folders, aliases, all items. The last includes items of no known kind,
    // so it can exceed the sum of the others.
    EXPECT_EQ(counted.count, (InfoItemCount{1, 1, 1, 3}));
    EXPECT_FALSE(counted.totalSize);
    counted = CountInfoItems(Items({{{}, {}, {}, 1, 10}, {{}, {}, {}, 0, 5}}));
    EXPECT_EQ(counted.count, (InfoItemCount{1, 0, 0, 2}));
    ASSERT_TRUE(counted.totalSize);
    EXPECT_EQ(*counted.totalSize, UInt64(15));
}

// Other items are the total less the three kinds: 5 - 1 - 1 - 1 gives 2. Two parts are joined by
// "and", three or more by commas with ", and" before the last. The nouns stay plural for a count
// of 1.
TEST(InfoWindowCounts, TheDescriptionNamesThePartsThatAreNotZero) {
    struct Case {
        InfoItemCount count;
        const char* text;
    } cases[] = {
        {{3, 2, 0, 5}, "3 files and 2 folders"},
        {{1, 1, 1, 5}, "1 files, 1 folders, 1 aliases, and 2 other items"},
        {{0, 0, 2, 2}, "2 aliases"},
        {{0, 0, 2, 3}, "2 aliases and 1 other items"},
        {{4, 0, 1, 5}, "4 files and 1 aliases"},
        {{1, 2, 0, 4}, "1 files, 2 folders, and 1 other items"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FilesFoldersEtc(c.count), c.text);
    // A count of nothing has no part to name, so callers must not ask for the text of an empty
    // selection.
    EXPECT_THROW(FilesFoldersEtc(InfoItemCount{}), std::logic_error);
    // Without a translation the key itself is formatted with the one count: a second placeholder
    // is a format error of the caller's.
    EXPECT_THROW(FormatCount("%1% of %2%", 3), boost::io::too_few_args);
}

// The first count is the selection, the last what the size was added up over. Where the two are
// equal, the "across" part is left out.
TEST(InfoWindowCounts, TheSizeSaysWhatItCoversBeyondTheSelection) {
    // Unknown: Calculate is offered instead.
    EXPECT_FALSE(InfoSizeText({0, 1, 0, 1}, boost::none, {0, 1, 0, 1}));
    // A single file: the size alone.
    EXPECT_EQ(*InfoSizeText({1, 0, 0, 1}, UInt64(1234), {1, 0, 0, 1}), friendly_byte_count(1234));
    // One folder whose calculation counted 10 files and 3 folders.
    EXPECT_EQ(*InfoSizeText({0, 1, 0, 1}, UInt64(5000), {10, 3, 0, 13}),
              friendly_byte_count(5000) + " across 10 files and 3 folders");
}

} // namespace
