/*
 * Checks how ShortcutCollectionSavedData turns shortcut list files, preference values and the
 * bundle's built-in array into a collection with its preferences, and what it reports about
 * format, origin and the chance of saving back. Most cases take one path: a collection made by
 * TwoShortcuts is encoded by ShortcutListFormat, put in a temporary file, a preferences domain or
 * a bundle's Info.plist, read back, and compared by shortcut ID. Failures pass through StatusOf,
 * which turns exceptions into numbers that tables can list. Preferences domains and the main
 * bundle outlive a single test, so the fixtures clear or restore them around every case that uses
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "Application/Shortcuts/ShortcutCollectionDataFormats.h"
#include "Application/Shortcuts/ShortcutCollectionSavedData.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/PreferencesDomain.h"
#include "Platform/PropertyList.h"
#include "Utilities/CFHolders.h"
#include "tests/Application/Shortcuts/ShortcutListFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

typedef ShortcutCollectionSavedData SavedData;
typedef ShortcutCollectionPreferences P;

// The shared sample list. The IDs ID-1 and ID-2, in this order, are what the round-trip tests
// expect to read back, and "My list" is the name checked where the format carries one, so a change
// here has to be matched there.
ShortcutCollectionPtr TwoShortcuts(const std::string& name = "My list") {
    auto collection = boost::make_shared<ShortcutCollection>(name);
    collection->Append(MakeShortcut("one", "ftp://u@a.example/pub/", "ID-1"));
    collection->Append(MakeShortcut("two", "sftp://v@b.example:2222/home/", "ID-2"));
    return collection;
}

// Lists the IDs in stored order, because kSortStored asks for the items as they were appended. A
// reader that reorders, drops or doubles a shortcut therefore fails the comparison, while
// differences in other fields go unnoticed.
std::vector<std::string> IDs(const ShortcutCollection& collection) {
    std::vector<std::string> ids;
    for (int i = 0; i < collection.Count(); ++i)
        ids.push_back(collection.Item(i, {P::kSortStored, false})->ID());
    return ids;
}

// A file of the test's own with these contents.
Utilities::FileRef MakeFile(const std::string& name, const std::string& contents) {
    const std::string path = TestSupport::MakeTemporaryFolder("shortcut-files") + "/" + name;
    TestSupport::WriteWholeFile(path, contents);
    return Utilities::FileRef(path, false);
}

// Reduces the outcome of an action to one number: 0 when nothing is thrown, the error's own number
// for an OSError, 2 for a std::logic_error, which is how a failed assertion appears here, and 1
// for anything else. The tests expect OSError numbers such as -31000, which cannot be mistaken for
// the three small values.
int StatusOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const OSError& error) {
        return error.GetNumber();
    } catch (const std::logic_error&) {
        return 2;
    } catch (...) {
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Formats and origins

TEST(ShortcutSavedData, EachConstructorTakesTheFormatsOfItsOrigin) {
    const Utilities::FileRef file = MakeFile("list.quarnShortcuts", "");
    const ShortcutCollectionPtr collection = TwoShortcuts();
    const auto preferences = boost::make_shared<P>(true);
    // The three flags stand for the three constructors: one taking a file, one taking a preference
    // key and domain, and one taking neither. Just one flag is true in each row, so a format
    // belongs to a single kind of origin, and a new format needs a row with its own.
    const struct {
        SavedData::EFormat format;
        bool file, preference, none;
    } cases[] = {
        {SavedData::format_QuarnShortcutListXMLFile, true, false, false},
        {SavedData::format_QuarnShortcutListFile, true, false, false},
        {SavedData::format_AnarchieBookmarkListFile, true, false, false},
        {SavedData::format_AnarchieBookmarkFile, true, false, false},
        {SavedData::format_ImportedInterarchyBookmarks, true, false, false},
        {SavedData::format_ImportedTransmitFavorites, false, false, true},
        {SavedData::format_CFPreferencesFile, true, false, false},
        {SavedData::format_CFPreferences, false, true, false},
        {SavedData::format_QuarnBuiltins, false, false, true},
        {SavedData::format_RecentConnectionsPreferencesFile, true, false, false},
        {SavedData::format_RecentConnectionsCFPreferences, false, true, false},
    };
    for (const auto& c : cases) {
        // Builds a temporary and drops it at once, as only the constructor's check matters. For
        // format_CFPreferences the three calls give 2, 0 and 2: refused with a file, accepted with
        // key and domain, refused with neither.
        EXPECT_EQ(StatusOf([&] { SavedData(c.format, file, collection, preferences); }), c.file ? 0 : 2)
            << c.format;
        EXPECT_EQ(StatusOf([&] { SavedData(c.format, "k", "d", collection, preferences); }),
                  c.preference ? 0 : 2)
            << c.format;
        EXPECT_EQ(StatusOf([&] { SavedData(c.format, collection, preferences); }), c.none ? 0 : 2)
            << c.format;
    }
    try {
        // The built-in format paired with a key and a domain has to fail, and ADD_FAILURE catches
        // the case where it does not. The message is searched for the text of the asserted
        // condition, parameter name included, so renaming inFormat or rewording the assertion
        // breaks this test.
        SavedData(SavedData::format_QuarnBuiltins, "k", "d", collection, preferences);
        ADD_FAILURE();
    } catch (const std::logic_error& error) {
        EXPECT_NE(
            std::string(error.what())
                .find(
                    "inFormat == format_CFPreferences or inFormat == format_RecentConnectionsCFPreferences"),
            std::string::npos)
            << error.what();
    }

    // The pointers are held, not copied; a null one is refused.
    const SavedData held(SavedData::format_CFPreferences, "k", "d", collection, preferences);
    // Compares the pointers themselves, so an equal copy of the collection or the preferences
    // would not pass.
    EXPECT_EQ(held.Collection(), collection);
    EXPECT_EQ(held.Preferences(), preferences);
    EXPECT_THROW(SavedData(SavedData::format_QuarnBuiltins, ShortcutCollectionPtr(), preferences),
                 std::logic_error);
    EXPECT_THROW(SavedData(SavedData::format_QuarnBuiltins, collection, ShortcutCollectionPreferencesPtr()),
                 std::logic_error);
}

TEST(ShortcutSavedData, FileReadOnlyAndOutputFormat) {
    const Utilities::FileRef file = MakeFile("list", "");
    const ShortcutCollectionPtr collection = TwoShortcuts();
    const auto preferences = boost::make_shared<P>();
    const struct {
        SavedData::EFormat format;
        bool hasFile;
        // Holds the number expected from OutputFormat. Both shortcut list file formats give the
        // format whose value is 0, so a list read in the second format is saved in the same format
        // as the first. Reordering the enumeration would upset this column.
        int output; // -1: read-only
    } cases[] = {
        {SavedData::format_QuarnShortcutListXMLFile, true, 0},
        {SavedData::format_QuarnShortcutListFile, true, 0},
        {SavedData::format_AnarchieBookmarkListFile, true, -1},
        {SavedData::format_AnarchieBookmarkFile, true, -1},
        {SavedData::format_ImportedInterarchyBookmarks, false, -1},
        {SavedData::format_CFPreferencesFile, false, -1},
        {SavedData::format_RecentConnectionsPreferencesFile, false, -1},
    };
    for (const auto& c : cases) {
        const SavedData saved(c.format, file, collection, preferences);
        // Accepting a file in the constructor does not mean File() reports it. For the imported
        // bookmarks and the two preferences file formats it stays empty, although the same file
        // was passed in.
        EXPECT_EQ(bool(saved.File()), c.hasFile) << c.format;
        if (saved.File()) {
            EXPECT_TRUE(*saved.File() == file);
        }
        EXPECT_EQ(saved.IsReadOnlyFormat(), c.output < 0) << c.format;
        // Asking a read-only format for its output format is a logic_error, hence 2, so callers
        // have to look at IsReadOnlyFormat first.
        EXPECT_EQ(StatusOf([&] { saved.OutputFormat(); }), c.output < 0 ? 2 : 0) << c.format;
        if (c.output >= 0) {
            EXPECT_EQ(saved.OutputFormat(), c.output);
        }
    }
    for (SavedData::EFormat format :
         {SavedData::format_CFPreferences, SavedData::format_RecentConnectionsCFPreferences}) {
        const SavedData saved(format, "k", "d", collection, preferences);
        EXPECT_FALSE(saved.File());
        // A list from preferences goes back in the format it was read in, unlike the list files,
        // which share one output format.
        EXPECT_EQ(saved.OutputFormat(), format);
    }
    const SavedData builtIns(SavedData::format_QuarnBuiltins, collection, preferences);
    EXPECT_FALSE(builtIns.File());
    EXPECT_TRUE(builtIns.IsReadOnlyFormat());
    EXPECT_THROW(builtIns.OutputFormat(), std::logic_error);
}

// ---------------------------------------------------------------------------------------------
// Shortcut list files

TEST(ShortcutSavedData, APropertyListFileReadsInEitherFormat) {
    const ShortcutCollectionPtr written = TwoShortcuts();
    const P preferences(true);
    const std::string binary = ShortcutListFormat::ToFileData(*written, preferences);
    const std::string xml = XML(ShortcutListFormat::ToPropertyList(*written, preferences));
    // The same list is read once as ToFileData's bytes and once as XML text. Both report
    // format_QuarnShortcutListXMLFile, so the format does not tell which encoding the file had.
    for (const std::string& bytes : {binary, xml}) {
        const Utilities::FileRef file = MakeFile("list.quarnShortcuts", bytes);
        const ShortcutCollectionSavedDataPtr read = SavedData::FromQuarnShortcutListXMLFile(file);
        EXPECT_EQ(read->Format(), SavedData::format_QuarnShortcutListXMLFile);
        ASSERT_TRUE(read->File());
        EXPECT_TRUE(*read->File() == file);
        EXPECT_EQ(read->Collection()->Name(), "My list");
        EXPECT_EQ(IDs(*read->Collection()), (std::vector<std::string>{"ID-1", "ID-2"}));
        // The list was written with P(true), so this shows that the default flag survives the trip
        // through the file.
        EXPECT_TRUE(read->Preferences()->IsDefault());
    }

    // Two error numbers are kept apart: -31000 when no property list can be obtained from the
    // file, and -31001 when one was parsed but is not laid out as a shortcut list. An empty file
    // counts as the first kind, not as an empty list.
    const struct {
        const char* label;
        std::string bytes;
        int status;
    } damaged[] = {
        {"empty", "", -31000},
        {"no property list", "\x01\x02 not a list", -31000},
        {"a list of another layout", "<plist version=\"1.0\"><array/></plist>", -31001},
    };
    for (const auto& c : damaged)
        EXPECT_EQ(StatusOf([&] { SavedData::FromQuarnShortcutListXMLFile(MakeFile("damaged", c.bytes)); }),
                  c.status)
            << c.label;

    // A folder is not a file that can be read.
    const Utilities::FileRef folder(TestSupport::MakeTemporaryFolder("not-a-list"), false);
    EXPECT_EQ(StatusOf([&] { SavedData::FromQuarnShortcutListXMLFile(folder); }), -31000);
}

// Puts the entries into the root dictionary unchanged, so they have to be complete key and value
// pairs in valid XML. Text that needs escaping is not escaped here.
std::string PreferencesFile(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + entries +
           "</dict></plist>";
}

// Makes one dictionary entry from a whole property list document by cutting out its root value.
// Entry("Other", list) gives the key element for Other followed by the list's dictionary, ready
// for PreferencesFile.
std::string Entry(const std::string& key, const ShortcutCollection& collection) {
    const std::string xml = XML(ShortcutListFormat::ToPropertyList(collection, P()));
    // The dictionary between the document's <plist> and </plist>.
    const std::string::size_type start = xml.find("<dict>");
    // Searching forward finds the outermost dictionary, since nested ones open later, and
    // searching backward finds the document's closing tag. The second argument of substr is a
    // length, hence end - start. Without a match for the opening tag, substr would throw
    // std::out_of_range.
    const std::string::size_type end = xml.rfind("</plist>");
    return "<key>" + key + "</key>" + xml.substr(start, end - start);
}

TEST(ShortcutSavedData, APreferencesFileOpensAsAReadOnlyList) {
    const ShortcutCollection current(std::vector<ShortcutPtr>{MakeShortcut("c", "ftp://c.example/", "ID-C")},
                                     "C");
    const ShortcutCollection previous(std::vector<ShortcutPtr>{MakeShortcut("p", "ftp://p.example/", "ID-P")},
                                      "P");
    // In the first case the older key "Shortcuts" stands before "Shortcuts v2" in the file, yet
    // the newer one wins, so the choice goes by key and not by position. In the second, a valid
    // list under an unrelated key is passed over and the older key is used.
    const struct {
        const char* label;
        std::string entries;
        const char* id;
    } cases[] = {
        {"both keys", Entry("Shortcuts", previous) + Entry("Shortcuts v2", current), "ID-C"},
        {"only the previous key", Entry("Other", current) + Entry("Shortcuts", previous), "ID-P"},
    };
    for (const auto& c : cases) {
        const Utilities::FileRef file =
            MakeFile("com.ostrel.Quarn.Shortcuts.plist", PreferencesFile(c.entries));
        const ShortcutCollectionSavedDataPtr read = SavedData::FromCFPreferencesFile(file);
        EXPECT_EQ(read->Format(), SavedData::format_CFPreferencesFile) << c.label;
        EXPECT_TRUE(read->IsReadOnlyFormat());
        EXPECT_FALSE(read->File());
        EXPECT_EQ(IDs(*read->Collection()), std::vector<std::string>{c.id}) << c.label;
    }

    // Once the file parses, every fault is -31001: a root that is no dictionary, a dictionary with
    // neither key, even though it holds a valid list under "Other", and a known key whose value is
    // a string.
    const struct {
        const char* label;
        std::string bytes;
        int status;
    } damaged[] = {
        {"no property list", "nothing", -31000},
        {"root is not a dictionary", "<plist version=\"1.0\"><array/></plist>", -31001},
        {"neither key", PreferencesFile(Entry("Other", current)), -31001},
        {"a value of another layout", PreferencesFile("<key>Shortcuts v2</key><string>x</string>"), -31001},
    };
    for (const auto& c : damaged)
        EXPECT_EQ(StatusOf([&] { SavedData::FromCFPreferencesFile(MakeFile("list.plist", c.bytes)); }),
                  c.status)
            << c.label;
}

TEST(ShortcutSavedData, BookmarkListsAreRefused) {
    // The refusal is a logic_error and not a read error: the property list reader answers an
    // equally empty file with -31000.
    EXPECT_THROW(SavedData::FromAnarchieBookmarkListFile(MakeFile("bookmarks", "")), std::logic_error);
}

// ---------------------------------------------------------------------------------------------
// Preferences

// A domain of each test's own, emptied before and after.
class ShortcutPreferencesTest : public ::testing::Test {
protected:
    // Clearing before the test as well as after it removes values left by a run that ended before
    // its TearDown.
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

    void Clear() { ClearPreferencesDomain(mDomain); }
    Platform::PreferencesDomain& Domain() { return Platform::PreferencesDomain::Named(mDomain); }
    // Synchronizes after setting the value, so that the stored state is settled before a reader is
    // called.
    void Store(const std::string& key, const Utilities::CFTypeRef& value) {
        Domain().SetValue(key, value.get());
        Domain().Synchronize();
    }
    // Returns the full names of the keys under which damaged values of this key were kept. The 9
    // is the length of ".Rescued.", so the comparison covers the key and that marker, and whatever
    // follows is left open. A stored key shorter than the prefix simply does not match.
    std::vector<std::string> RescueKeys(const std::string& key) {
        std::vector<std::string> keys;
        for (const std::string& stored : Domain().CopyKeys())
            if (stored.compare(0, key.size() + 9, key + ".Rescued.") == 0)
                keys.push_back(stored);
        return keys;
    }

    const std::string mDomain = "com.ostrel.Quarn.ShortcutStoreTests";
};

TEST_F(ShortcutPreferencesTest, AStoredListReadsBackFromItsKey) {
    // A key that was never stored gives an empty result and no error, which lets a caller tell
    // "nothing saved" from "damaged".
    EXPECT_FALSE(SavedData::FromCFPreferences(kShortcutsPreferenceKey, mDomain));

    Store(kShortcutsPreferenceKey, ShortcutListFormat::ToPropertyList(*TwoShortcuts(), P(true)));
    const ShortcutCollectionSavedDataOptionalPtr read =
        SavedData::FromCFPreferences(kShortcutsPreferenceKey, mDomain);
    // ASSERT stops the test here, because the lines below dereference the result.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Format(), SavedData::format_CFPreferences);
    ASSERT_TRUE(read->GetOrigin());
    // boost::get throws if the origin holds another kind than PreferenceOrigin, so this line
    // checks the kind as well as the key and domain.
    EXPECT_EQ(boost::get<SavedData::PreferenceOrigin>(*read->GetOrigin()),
              SavedData::PreferenceOrigin(kShortcutsPreferenceKey, mDomain));
    EXPECT_EQ(read->Collection()->Name(), "My list");
    EXPECT_EQ(IDs(*read->Collection()), (std::vector<std::string>{"ID-1", "ID-2"}));
    EXPECT_TRUE(read->Preferences()->IsDefault());
    EXPECT_TRUE(RescueKeys(kShortcutsPreferenceKey).empty());
}

TEST_F(ShortcutPreferencesTest, ADamagedListIsRescuedOnce) {
    // A well-formed property list that is no shortcut list: its Shortcuts entry is a string. It
    // can be stored like any other value, and reading it fails with -31001.
    const Utilities::CFTypeRef damaged =
        FromXML("<plist version=\"1.0\"><dict><key>Preferences</key><dict/>"
                "<key>Shortcuts</key><string>cut short</string></dict></plist>");
    Store(kShortcutsPreferenceKey, damaged);

    // Twice, as at two launches: the error each time, one rescue key, the damaged value kept.
    for (int launch = 0; launch < 2; ++launch) {
        EXPECT_EQ(StatusOf([&] { SavedData::FromCFPreferences(kShortcutsPreferenceKey, mDomain); }), -31001);
        const std::vector<std::string> rescued = RescueKeys(kShortcutsPreferenceKey);
        ASSERT_EQ(rescued.size(), 1u) << launch;
        // Takes what follows the key and ".Rescued.": from "K.Rescued.123" it would leave "123".
        // Only the presence of digits alone is checked, since the actual number differs from run
        // to run.
        const std::string seconds = rescued[0].substr(kShortcutsPreferenceKey.size() + 9);
        EXPECT_FALSE(seconds.empty());
        EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << rescued[0];
        const Utilities::CFTypeRef kept(Domain().CopyValue(rescued[0]), false);
        // Comparing the XML text compares the contents, so it does not matter that the stored
        // value and the original are separate objects.
        EXPECT_EQ(XML(kept), XML(damaged));
        const Utilities::CFTypeRef stillThere(Domain().CopyValue(kShortcutsPreferenceKey), false);
        EXPECT_EQ(XML(stillThere), XML(damaged));
    }

    // Another damaged value is rescued as well, even within the same second; the first rescue stays.
    const Utilities::CFTypeRef other = FromXML("<plist version=\"1.0\"><array/></plist>");
    // Replaces the value under the same key, so the next read meets damage that has not been
    // rescued before. Two rescue keys have to exist afterwards, which means a name already taken
    // by the first must not be used again.
    Store(kShortcutsPreferenceKey, other);
    EXPECT_EQ(StatusOf([&] { SavedData::FromCFPreferences(kShortcutsPreferenceKey, mDomain); }), -31001);
    std::vector<std::string> kept;
    for (const std::string& key : RescueKeys(kShortcutsPreferenceKey))
        kept.push_back(XML(Utilities::CFTypeRef(Domain().CopyValue(key), false)));
    // Both sides are sorted because the order in which the domain lists its keys is not part of
    // what is tested. The comparison still counts duplicates, so rescuing one value twice would
    // fail.
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> expected{XML(damaged), XML(other)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
}

// Recent connections are stored as a bare array of shortcuts, without the dictionary that holds a
// name and preferences. That is why the name reads back empty and the preferences are not the
// default ones, although the shortcuts came from "My list".
TEST_F(ShortcutPreferencesTest, RecentConnectionsAreTheArrayForm) {
    EXPECT_FALSE(SavedData::FromRecentConnectionsCFPreferences(kRecentConnectionsPreferenceKey, mDomain));

    Store(kRecentConnectionsPreferenceKey, ShortcutListFormat::ToShortcutArray(*TwoShortcuts()));
    const ShortcutCollectionSavedDataOptionalPtr read =
        SavedData::FromRecentConnectionsCFPreferences(kRecentConnectionsPreferenceKey, mDomain);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Format(), SavedData::format_RecentConnectionsCFPreferences);
    EXPECT_EQ(boost::get<SavedData::PreferenceOrigin>(*read->GetOrigin()),
              SavedData::PreferenceOrigin(kRecentConnectionsPreferenceKey, mDomain));
    EXPECT_EQ(read->Collection()->Name(), "");
    EXPECT_FALSE(read->Preferences()->IsDefault());
    EXPECT_EQ(IDs(*read->Collection()), (std::vector<std::string>{"ID-1", "ID-2"}));

    // A value that does not decode passes its error on and is not rescued.
    Store(kRecentConnectionsPreferenceKey,
          FromXML("<plist version=\"1.0\"><array><string>x</string></array></plist>"));
    // Only a failure of some kind is required, since the error depends on the step that meets the
    // bad array element.
    EXPECT_NE(StatusOf([&] {
                  SavedData::FromRecentConnectionsCFPreferences(kRecentConnectionsPreferenceKey, mDomain);
              }),
              0);
    EXPECT_TRUE(RescueKeys(kRecentConnectionsPreferenceKey).empty());
}

// ---------------------------------------------------------------------------------------------
// The built-in list

// Each test leaves the main bundle as it found it: it is the process's.
class ShortcutBuiltInsTest : public ::testing::Test {
protected:
    // Remembers the main bundle before a test replaces it, and TearDown puts it back even when an
    // ASSERT ended the test early.
    void SetUp() override { mBundle = Platform::Bundle::Main(); }
    void TearDown() override { Platform::Bundle::SetMain(mBundle); }

    // A bundle whose information list holds these entries.
    void UseInfo(const std::string& entries) {
        // The information list is written before the Bundle object is created from the folder, so
        // the new bundle cannot pick up an earlier version of it. The entries go in after the
        // identifier and have to be complete key and value pairs.
        const std::string folder = TestSupport::UseTestBundle({});
        TestSupport::WriteWholeFile(
            folder + "/resources/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>com.ostrel.Quarn</string>" +
                entries + "</dict></plist>\n");
        Platform::Bundle::SetMain(std::make_shared<Platform::Bundle>(folder));
    }

    std::shared_ptr<const Platform::Bundle> mBundle;
};

TEST_F(ShortcutBuiltInsTest, TheBuiltInsAreTheBundlesArray) {
    const std::string array = XML(ShortcutListFormat::ToShortcutArray(*TwoShortcuts()));
    // Cuts the bare array out of its document, as Entry does with a dictionary, so that it can
    // become the value of an Info.plist key.
    const std::string::size_type start = array.find("<array>");
    const std::string::size_type end = array.rfind("</plist>");
    UseInfo("<key>com.ostrel.DefaultShortcuts</key>" + array.substr(start, end - start));

    const ShortcutCollectionSavedDataPtr builtIns = SavedData::FromBuiltIns();
    EXPECT_EQ(builtIns->Format(), SavedData::format_QuarnBuiltins);
    // Built-ins have no origin, as there is no file or preference key to save them to. Code that
    // dereferences GetOrigin has to check it first.
    EXPECT_FALSE(builtIns->GetOrigin());
    EXPECT_TRUE(builtIns->IsReadOnlyFormat());
    EXPECT_EQ(builtIns->Collection()->Name(), "");
    EXPECT_FALSE(builtIns->Preferences()->IsDefault());
    EXPECT_EQ(IDs(*builtIns->Collection()), (std::vector<std::string>{"ID-1", "ID-2"}));
}

// The bundle the build ships reads: its list may be empty, but it is there.
TEST_F(ShortcutBuiltInsTest, TheShippedBuiltInsRead) {
    Platform::Bundle::SetMain(nullptr);
    const ShortcutCollectionSavedDataPtr builtIns = SavedData::FromBuiltIns();
    EXPECT_EQ(builtIns->Format(), SavedData::format_QuarnBuiltins);
    EXPECT_TRUE(builtIns->Collection());
}

TEST_F(ShortcutBuiltInsTest, AMissingBuiltInListIsAnAssertionFailure) {
    // The bundle is valid but lacks the built-in array. The failure is a logic_error whose message
    // names inPropertyList, and FromPropertyList given a null value directly raises the same kind
    // of exception.
    UseInfo("");
    try {
        SavedData::FromBuiltIns();
        ADD_FAILURE();
    } catch (const std::logic_error& error) {
        EXPECT_NE(std::string(error.what()).find("inPropertyList"), std::string::npos) << error.what();
    }
    EXPECT_THROW(SavedData::FromPropertyList(Utilities::CFTypeRef()), std::logic_error);
}

// ---------------------------------------------------------------------------------------------
// Choosing the reader and the user's stores

TEST(ShortcutSavedData, TheFileTypeAndThenTheExactExtensionChooseTheReader) {
    // A tab-separated list named like a preferences file is still a list of its type.
    Utilities::FileRef list = MakeFile("list.plist", "one\tftp://a.example/pub/\t1\t-1\t0\r");
    list.SetTypeAndCreator(MakeFourCharCode("QRNh"), MakeFourCharCode("QLST"));
    const ShortcutCollectionSavedDataPtr fromList = SavedData::FromFile(list);
    EXPECT_EQ(fromList->Format(), SavedData::format_QuarnShortcutListFile);
    // The content is a single line ended by a carriage return, so exactly one shortcut is
    // expected.
    EXPECT_EQ(fromList->Collection()->Count(), 1);

    // The extension counts only as written: "PLIST" is no preferences file.
    Utilities::FileRef upper =
        MakeFile("list.PLIST", XML(ShortcutListFormat::ToPropertyList(*TwoShortcuts(), P(false))));
    // This type does not select a reader, so the decision moves on to the extension. As "PLIST"
    // does not match either, the file ends up with the shortcut list reader, which is the
    // fallback.
    upper.SetTypeAndCreator(MakeFourCharCode("ttxt"), MakeFourCharCode("TEXT"));
    const ShortcutCollectionSavedDataPtr fromUpper = SavedData::FromFile(upper);
    EXPECT_EQ(fromUpper->Format(), SavedData::format_QuarnShortcutListXMLFile);
    EXPECT_EQ(IDs(*fromUpper->Collection()), (std::vector<std::string>{"ID-1", "ID-2"}));

    // No type is set here, so the lower-case extension alone leads to the preferences file reader.
    const Utilities::FileRef preferences =
        MakeFile("prefs.plist", PreferencesFile(Entry("Shortcuts v2", *TwoShortcuts())));
    EXPECT_EQ(SavedData::FromFile(preferences)->Format(), SavedData::format_CFPreferencesFile);

    Utilities::FileRef bookmarks = MakeFile("bookmarks", "");
    bookmarks.SetTypeAndCreator(0, MakeFourCharCode("ALST"));
    // The bookmark list type leads to a reader that refuses with a logic_error, which StatusOf
    // reports as 2.
    EXPECT_EQ(StatusOf([&] { SavedData::FromFile(bookmarks); }), 2);
}

// Extends the preferences fixture to the domains that FromUserPreferences and
// RecentConnectionsFromUserPreferences use. These take no domain argument, so the domain of the
// base class cannot stand in and both named ones have to be emptied around each test.
class UserShortcutsTest : public ShortcutPreferencesTest {
protected:
    void SetUp() override {
        ShortcutPreferencesTest::SetUp();
        mBundle = Platform::Bundle::Main();
        Platform::Bundle::SetMain(nullptr); // the bundle the build ships, with its built-in list
        ClearPreferencesDomain(kShortcutsPreferenceDomain);
        ClearPreferencesDomain(kRecentConnectionsPreferenceDomain);
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the two domains, then the bundle, then the base class.
        ClearPreferencesDomain(kShortcutsPreferenceDomain);
        ClearPreferencesDomain(kRecentConnectionsPreferenceDomain);
        Platform::Bundle::SetMain(mBundle);
        ShortcutPreferencesTest::TearDown();
    }
    static void StoreIn(const std::string& name, const std::string& key, const Utilities::CFTypeRef& value) {
        Platform::PreferencesDomain& domain = Platform::PreferencesDomain::Named(name);
        domain.SetValue(key, value.get());
        domain.Synchronize();
    }
    // Gives the stored value as text, so a test can show that loading left it unchanged.
    static std::string StoredXML(const std::string& name, const std::string& key) {
        return XML(Utilities::CFTypeRef(Platform::PreferencesDomain::Named(name).CopyValue(key), false));
    }

    std::shared_ptr<const Platform::Bundle> mBundle;
};

TEST_F(UserShortcutsTest, TheOlderKeyIsReadAndTheListIsHomedUnderTheNewOne) {
    StoreIn(kShortcutsPreferenceDomain, kPreviousShortcutsPreferenceKey,
            ShortcutListFormat::ToPropertyList(*TwoShortcuts(), P(false)));
    const ShortcutCollectionSavedDataPtr read = SavedData::FromUserPreferences();
    EXPECT_EQ(read->Format(), SavedData::format_CFPreferences);
    // The list came from the older key, yet its origin names the new key. Code that saves by
    // origin therefore writes to the new key, and the older one is only read.
    EXPECT_EQ(boost::get<SavedData::PreferenceOrigin>(*read->GetOrigin()),
              SavedData::PreferenceOrigin(kShortcutsPreferenceKey, kShortcutsPreferenceDomain));
    EXPECT_EQ(IDs(*read->Collection()), (std::vector<std::string>{"ID-1", "ID-2"}));
}

// A damaged list is rescued once and left where it is: the built-in list that stands in for it is
// never written over it by loading, however often the program starts.
TEST_F(UserShortcutsTest, ADamagedListFallsBackToTheBuiltInsAndStaysUntouched) {
    const Utilities::CFTypeRef damaged = FromXML("<plist version=\"1.0\"><array/></plist>");
    StoreIn(kShortcutsPreferenceDomain, kShortcutsPreferenceKey, damaged);
    // A good list of two under the older key acts as a decoy: if the search went on past the
    // damaged value, the count below would be 2.
    StoreIn(kShortcutsPreferenceDomain, kPreviousShortcutsPreferenceKey,
            ShortcutListFormat::ToPropertyList(*TwoShortcuts(), P(false)));
    for (int launch = 0; launch < 2; ++launch) {
        const ShortcutCollectionSavedDataPtr read = SavedData::FromUserPreferences();
        // The list reports the preferences format although its content is the built-in one, so it
        // is not read-only as the result of FromBuiltIns is.
        EXPECT_EQ(read->Format(), SavedData::format_CFPreferences);
        // Not the older key: the damaged value ended the search of the keys.
        EXPECT_EQ(read->Collection()->Count(), 0) << launch;
        EXPECT_EQ(StoredXML(kShortcutsPreferenceDomain, kShortcutsPreferenceKey), XML(damaged)) << launch;
        // Counts the rescue keys by adding the result of each comparison as 0 or 1. The total
        // stays at 1 in the second round, because the same damaged value is not rescued again.
        int rescues = 0;
        for (const std::string& key :
             Platform::PreferencesDomain::Named(kShortcutsPreferenceDomain).CopyKeys())
            rescues += key.compare(0, kShortcutsPreferenceKey.size() + 9,
                                   kShortcutsPreferenceKey + ".Rescued.") == 0;
        EXPECT_EQ(rescues, 1) << launch;
    }
}

TEST_F(UserShortcutsTest, RecentConnectionsStartEmptyAndAreHomedUnderTheNewKey) {
    // With neither key stored the result is a usable empty list, where
    // FromRecentConnectionsCFPreferences would return an empty pointer. Callers can go on to add
    // connections without a special case for the first start.
    const ShortcutCollectionSavedDataPtr empty = SavedData::RecentConnectionsFromUserPreferences();
    EXPECT_EQ(empty->Format(), SavedData::format_RecentConnectionsCFPreferences);
    EXPECT_EQ(empty->Collection()->Count(), 0);
    // Only the older key is filled, so the two IDs below can come from nowhere else, while the
    // origin already names the new key.
    StoreIn(kRecentConnectionsPreferenceDomain, kPreviousRecentConnectionsPreferenceKey,
            ShortcutListFormat::ToShortcutArray(*TwoShortcuts()));
    const ShortcutCollectionSavedDataPtr read = SavedData::RecentConnectionsFromUserPreferences();
    EXPECT_EQ(
        boost::get<SavedData::PreferenceOrigin>(*read->GetOrigin()),
        SavedData::PreferenceOrigin(kRecentConnectionsPreferenceKey, kRecentConnectionsPreferenceDomain));
    EXPECT_EQ(IDs(*read->Collection()), (std::vector<std::string>{"ID-1", "ID-2"}));
}

} // namespace
