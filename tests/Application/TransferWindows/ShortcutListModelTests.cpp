/*
 * Exercises the model behind a shortcut list window and the command that adds a shortcut to it.
 * The model tests fill a ShortcutListModel from legacy records or a file, save it, and check both
 * the list and the saved data it remembers. The command tests replace the shortcut editor with a
 * runner that records the seed it is given and returns a prepared answer, while a fake window
 * counts what is inserted. A headless transfer window supplies the connection and listing from
 * which the seed is made.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <boost/make_shared.hpp>

#include "Application/Shortcuts/ShortcutCollectionDataFormats.h"
#include "Application/TransferWindows/ShortcutListModel.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/support/TestSupport.h"

namespace {

typedef ShortcutCollectionPreferences P;

// Builds a new list on each call, so a test may change or hand over its copy freely. The fixed ID
// is what the read-back test looks for.
ShortcutCollectionPtr OneShortcut() {
    const ShortcutCollectionPtr collection = boost::make_shared<ShortcutCollection>(std::string("Mine"));
    collection->Append(boost::make_shared<Shortcut>(
        "one",
        boost::make_shared<ItemAccessSpec>(
            boost::make_shared<RemoteItemSpec>("ftp://u@a.example/pub/",
                                               Utilities::TextEncodingList(Utilities::encodingUTF8),
                                               SecurityOptionsOptionalPtr(), std::vector<const IProtocol*>()),
            SessionOptions()),
        "ID-1"));
    return collection;
}

TEST(ShortcutListModel, ANewModelIsEmptyUntitledAndInStoredOrder) {
    const ShortcutListModel model;
    EXPECT_EQ(model.Shortcuts()->Count(), 0);
    EXPECT_EQ(model.Shortcuts()->Name(), "");
    EXPECT_FALSE(model.SavedData());
    EXPECT_EQ(model.CurSortOrder(), ShortcutCollectionView(P::kSortStored, false));
}

TEST(ShortcutListModel, LegacyRecordsThatMakeAShortcutAreRead) {
    CodedURLList records;
    // The middle text still makes a valid record, as the assertion below requires; it drops out
    // only when shortcuts are made from the records, so three records give two shortcuts.
    for (const char* url : {"ftp://a.example/pub/", "not a url", "sftp://u@b.example/home/"}) {
        curl record;
        ASSERT_TRUE(SetCurlNameAndURL(record, "name", url));
        records.Append(record);
    }
    ShortcutListModel model;
    // Gives the model saved data first, so that the final check shows that reading legacy records
    // drops it instead of merely finding it absent.
    model.SetSavedData(boost::make_shared<ShortcutCollectionSavedData>(
        ShortcutCollectionSavedData::format_QuarnBuiltins, OneShortcut(), boost::make_shared<P>()));
    model.ReadFromCodedURLs(records);
    EXPECT_EQ(model.Shortcuts()->Count(), 2);
    EXPECT_FALSE(model.SavedData());
}

// A saved document is a shortcut list file whose Default flag is clear; reading it back gives the
// list and its store.
TEST(ShortcutListModel, SavingWritesTheListAndReadingTakesItAndItsStore) {
    ShortcutListModel model;
    model.SetShortcuts(OneShortcut());
    const std::string folder = TestSupport::MakeTemporaryFolder("shortcut-documents");
    const std::string path = folder + "/Mine.quarnShortcuts";
    // An earlier list file is put at the path, so SaveTo has to write over a file here rather than
    // create one.
    TestSupport::WriteWholeFile(path, ShortcutListFormat::ToFileData(*OneShortcut(), P(true)));
    std::string error;
    ASSERT_TRUE(model.SaveTo(path, error)) << error;
    // "bplist00" is the header of a binary property list. The saved file is in that form although
    // the format constant checked below has XML in its name.
    EXPECT_EQ(TestSupport::ReadWholeFile(path).compare(0, 8, "bplist00"), 0);

    ShortcutListModel reader;
    reader.ReadFrom(Utilities::FileRef(path, false));
    ASSERT_TRUE(reader.SavedData());
    EXPECT_EQ(reader.SavedData()->Format(), ShortcutCollectionSavedData::format_QuarnShortcutListXMLFile);
    EXPECT_FALSE(reader.SavedData()->Preferences()->IsDefault());
    ASSERT_EQ(reader.Shortcuts()->Count(), 1);
    EXPECT_EQ(reader.Shortcuts()->Shortcuts()[0]->ID(), "ID-1");
    // Compares the pointers, not the contents: the model shows the very collection that its saved
    // data holds.
    EXPECT_EQ(reader.Shortcuts(), reader.SavedData()->Collection());
}

TEST(ShortcutListModel, AFileThatCannotBeMadeIsReportedAndNothingIsWritten) {
    ShortcutListModel model;
    model.SetShortcuts(OneShortcut());
    // The parent folder does not exist, so the file cannot be created. The later stat call shows
    // that nothing was made at the path either.
    const std::string missing =
        TestSupport::MakeTemporaryFolder("shortcut-documents") + "/no-such-folder/Mine";
    std::string error;
    EXPECT_FALSE(model.SaveTo(missing, error));
    EXPECT_FALSE(error.empty());
    struct stat info;
    EXPECT_NE(stat(missing.c_str(), &info), 0);
}

// ---------------------------------------------------------------------------------------------
// The New Shortcut command

class FakeShortcutsWindow : public ShortcutsWindowHost {
public:
    // Returns the index of the shortcut just added, which is the last one.
    int Insert(const ShortcutPtr& shortcut) override {
        inserted.push_back(shortcut);
        return int(inserted.size()) - 1;
    }
    void MarkDirty() override { ++dirty; }

    std::vector<ShortcutPtr> inserted;
    int dirty = 0;
};

CodedFFname ListingEntry(const char* name, SInt16 code) {
    CodedFFname entry;
    std::strcpy(entry.name, name);
    entry.code = code;
    return entry;
}

// Runs the New Shortcut command without any user interface. The seeds passed to the editor are
// kept in call order, and each call is answered with mAnswer.
class NewShortcutTest : public testing::Test {
protected:
    void SetUp() override {
        // The runner captures this fixture, which is why TearDown has to remove it before the
        // fixture is destroyed.
        SetShortcutEditorRunner([this](const ItemAccessSpecPtr& seed) {
            mSeeds.push_back(seed);
            return mAnswer;
        });
        mAnswer = OneShortcut()->Shortcuts()[0];
    }
    void TearDown() override {
        SetShortcutEditorRunner(nullptr);
        if (mWindow)
            CloseHeadlessTransferWindow(mWindow);
    }
    // Asks for the password on purpose: if the seed carried one it would show in the URL, which
    // makes the check for its absence meaningful.
    std::string SeedURL(size_t index) const {
        return mSeeds.at(index)->GetLocation()->GetURL(
            Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword, RemoteItemSpec::kNoBrackets);
    }

    std::vector<ItemAccessSpecPtr> mSeeds;
    // What the editor returns. A null pointer stands for a cancelled editor.
    ShortcutPtr mAnswer;
    TransferWindow* mWindow = nullptr;
    FakeShortcutsWindow mShortcuts;
};

TEST_F(NewShortcutTest, TheEditorIsSeededFromAConnectedWindowWithoutThePassword) {
    mWindow = OpenHeadlessTransferWindow(
        5, {ListingEntry("docs", kCodedFolder), ListingEntry("a.txt", kCodedFile)});
    // Row 1 is docs, as the first URL below shows, although docs is passed first above: a row
    // number is not the position in that initializer.
    Deprecated::change_bookmark(mWindow, {1}, &mShortcuts, 0, true);    // one row: that item
    Deprecated::change_bookmark(mWindow, {0, 1}, &mShortcuts, 0, true); // two rows: the folder
    // The window is stripped step by step, so the order of these calls matters: from here on it
    // has no valid listing, and after the next change no host either.
    mWindow->location.file_list_valid = 0;
    Deprecated::change_bookmark(mWindow, {}, &mShortcuts, 0, true); // no listing: the server
    mWindow->connection.hostname[0] = 0;
    Deprecated::change_bookmark(mWindow, {0}, &mShortcuts, 0, true); // not connected: empty
    Deprecated::change_bookmark(nullptr, {}, &mShortcuts, 0, true);  // the application's: empty
    // Stops the test if a call skipped the editor, since the checks below index the seeds by call.
    ASSERT_EQ(mSeeds.size(), 5u);
    // Paths are relative to the login folder, as the window's are.
    EXPECT_EQ(SeedURL(0), "ftp://u@ftp.example.org/pub/docs/");
    EXPECT_EQ(SeedURL(1), "ftp://u@ftp.example.org/pub/");
    EXPECT_EQ(SeedURL(2), "ftp://u@ftp.example.org/");
    for (size_t index = 0; index < 3; ++index)
        EXPECT_EQ(SeedURL(index).find("s3cret"), std::string::npos) << SeedURL(index);
    // A null seed opens the editor empty. It is still asked, and its answer is still inserted, as
    // the counts of five show.
    EXPECT_FALSE(mSeeds[3]);
    EXPECT_FALSE(mSeeds[4]);
    EXPECT_EQ(mShortcuts.inserted.size(), 5u);
    EXPECT_EQ(mShortcuts.dirty, 5);
}

TEST_F(NewShortcutTest, ACancelledEditorAddsNothing) {
    // The editor is still run once, but its null answer must neither add a row nor mark the list
    // as changed.
    mAnswer.reset();
    Deprecated::change_bookmark(nullptr, {}, &mShortcuts, 0, true);
    EXPECT_EQ(mSeeds.size(), 1u);
    EXPECT_TRUE(mShortcuts.inserted.empty());
    EXPECT_EQ(mShortcuts.dirty, 0);
}

} // namespace
