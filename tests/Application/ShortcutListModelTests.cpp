#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include <boost/make_shared.hpp>

#include "Application/ShortcutCollectionDataFormats.h"
#include "Application/ShortcutListModel.h"
#include "tests/support/TestSupport.h"

namespace {

typedef ShortcutCollectionPreferences P;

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
    for (const char* url : {"ftp://a.example/pub/", "not a url", "sftp://u@b.example/home/"}) {
        curl record;
        ASSERT_TRUE(SetCurlNameAndURL(record, "name", url));
        records.Append(record);
    }
    ShortcutListModel model;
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
    TestSupport::WriteWholeFile(path, ShortcutListFormat::ToFileData(*OneShortcut(), P(true)));
    std::string error;
    ASSERT_TRUE(model.SaveTo(path, error)) << error;
    EXPECT_EQ(TestSupport::ReadWholeFile(path).compare(0, 8, "bplist00"), 0);

    ShortcutListModel reader;
    reader.ReadFrom(Utilities::FileRef(path, false));
    ASSERT_TRUE(reader.SavedData());
    EXPECT_EQ(reader.SavedData()->Format(), ShortcutCollectionSavedData::format_QuarnShortcutListXMLFile);
    EXPECT_FALSE(reader.SavedData()->Preferences()->IsDefault());
    ASSERT_EQ(reader.Shortcuts()->Count(), 1);
    EXPECT_EQ(reader.Shortcuts()->Shortcuts()[0]->ID(), "ID-1");
    EXPECT_EQ(reader.Shortcuts(), reader.SavedData()->Collection());
}

TEST(ShortcutListModel, AFileThatCannotBeMadeIsReportedAndNothingIsWritten) {
    ShortcutListModel model;
    model.SetShortcuts(OneShortcut());
    const std::string missing =
        TestSupport::MakeTemporaryFolder("shortcut-documents") + "/no-such-folder/Mine";
    std::string error;
    EXPECT_FALSE(model.SaveTo(missing, error));
    EXPECT_FALSE(error.empty());
    struct stat info;
    EXPECT_NE(stat(missing.c_str(), &info), 0);
}

} // namespace
