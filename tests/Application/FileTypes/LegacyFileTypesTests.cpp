// The legacy engine's questions about file names, against the registry as the program installs it
// (the bundle the build ships, the machine's shared-mime-info database, a test home of its own).
#include "Application/FileTypes/LegacyFileTypes.h"

#include <string>

#include <glib.h>
#include <gtest/gtest.h>

#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/FileTypeRegistry.h"
#include "Application/FileTypes/TypeStore.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Items/TransferMode.h"
#include "Utilities/Preference.h"
#include "Utilities/StringTable.h"
#include "tests/Application/FileTypes/TypeRegistryTestSupport.h"
#include "tests/Platform/DesktopFolders.h"
#include "tests/Utilities/TestPreferences.h"
#include "tests/support/TestSupport.h"

namespace {

class LegacyFileTypesTest : public testing::Test {
protected:
    void SetUp() override {
        // Comes before anything that touches preferences, so that the values saved are those from
        // before the test.
        TestPreferences::SaveTheProcessValues();
        ASSERT_TRUE(MakeDesktopFolders(TestSupport::MakeTemporaryFolder("legacy-file-types"), mFolders));
        // GLib works out the user data folder once and keeps it for the process. If an earlier
        // test has asked for it already, the new folder has no effect and this stops the test.
        ASSERT_EQ(mFolders.data, g_get_user_data_dir()) << "run each test in a process of its own (ctest)";
        // The values of the test's own preferences folder.
        PreferenceBase::ForgetAll();
        InstallFileTypeRegistry();
    }
    void TearDown() override {
        UninstallTypeStore();
        // The tests after it in the process type with no system declarations, as they found it.
        ResetTypeRegistry();
        PreferenceBase::ForgetAll();
    }

    // Turns a token back into its text, so that kinds can be compared by what the user reads
    // instead of by number.
    static std::string Kind(UInt32 token) {
        const char* text = string_table_get(ListingKindsStringTable(), token);
        return text ? text : "(none)";
    }
    static std::string DescriptionOf(const std::string& name, const LazyType& fallback) {
        return AbstractType::ForFileName(name, fallback).GetDescription();
    }

    DesktopFolders mFolders;
};

// The type's transfer mode decides the binary flag, and the .hqx name alone gets the BinHex flag
// as well.
TEST_F(LegacyFileTypesTest, TransferFlagsFollowTheTypesModeAndBinHex) {
    // Set on the type that "notes.txt" finds, and seen later because the function looks the same
    // type up by name.
    AbstractType::ForFileName("notes.txt", kDataType).SetTransferMode(TransferMode::Text);
    const struct {
        const char* name;
        bool binary, binHex;
    } cases[] = {
        {"notes.txt", false, false},
        {"archive.hqx", true, true},
        {"photo.png", true, false},
        {"README", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the opposite of each expected value, so a flag that the function leaves
        // unwritten fails the test.
        bool binary = !c.binary, binHex = !c.binHex;
        EXPECT_TRUE(file_type_transfer_flags(c.name, &binary, &binHex));
        EXPECT_EQ(binary, c.binary);
        EXPECT_EQ(binHex, c.binHex);
    }
}

TEST_F(LegacyFileTypesTest, KindTokensAreTheTypesDescriptionsWithoutAVMSVersion) {
    const std::string text = DescriptionOf("README.TXT", kDataType);
    // An empty description would make the comparisons below prove little.
    ASSERT_FALSE(text.empty());
    // Cut after 255 bytes, the name ends in ".TXT".
    const std::string longName = std::string(251, 'n') + ".TXTX";
    // A version is a semicolon with digits after it, so only the 12 of the first name is cut off.
    // The long name has 251 + 5 = 256 bytes; without its last X it ends in ".TXT" and gets the
    // text kind.
    const struct {
        const char* name;
        bool folder;
        std::string kind;
    } cases[] = {
        {"README.TXT;12", false, text},
        {"README.TXT", false, text},
        // Not a version: looked up whole.
        {"README.TXT;", false, DescriptionOf("README.TXT;", kDataType)},
        {"README.TXT;B1", false, DescriptionOf("README.TXT;B1", kDataType)},
        {"A;B1", false, DescriptionOf("A;B1", kDataType)},
        {"REPORT;", false, DescriptionOf("REPORT;", kDataType)},
        {"Photos", true, DescriptionOf("Photos", kDirectoryType)},
        // Only the first 255 bytes of a name count.
        {longName.c_str(), false, text},
    };
    // Index 6 is the "Photos" row and must follow it if rows move. The two descriptions have to
    // differ, or that row would pass even if the folder flag were ignored.
    EXPECT_NE(cases[6].kind, DescriptionOf("Photos", kDataType));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UInt32 token = 0;
        EXPECT_TRUE(file_kind_token(c.name, &token, c.folder));
        EXPECT_EQ(Kind(token), c.kind);
    }
    // One entry per kind text.
    UInt32 first = 0, second = 0;
    // Different names, one in capitals and with a version, but the same kind: the tokens must be
    // equal, not just their texts.
    file_kind_token("a.txt", &first, false);
    file_kind_token("b.TXT;3", &second, false);
    EXPECT_EQ(first, second);
}

TEST_F(LegacyFileTypesTest, AnOpeningApplicationOnlyForTypesThatAreSavedAndOpened) {
    // The desktop entry is written before the first search for an application, since GIO may not
    // notice entries that arrive later.
    TestSupport::WriteWholeFile(mFolders.data + "/applications/quarn-legacy-viewer.desktop",
                                "[Desktop Entry]\nType=Application\nName=Legacy Viewer\nExec=true %f\n"
                                "MimeType=image/png;\n");
    const boost::optional<Utilities::ApplicationRef> viewer =
        Utilities::LazyApplicationRef(0, std::string("quarn-legacy-viewer.desktop"), boost::none).Resolve();
    ASSERT_TRUE(viewer);
    const AbstractType png = AbstractType::ForFileName("photo.png", kDataType);
    png.SetApplication(*viewer);

    // An application alone is not enough; the type's transfer action must also be to save and
    // open.
    EXPECT_FALSE(file_open_application("photo.png"));
    png.SetTransferAction(AbstractType::kTransferActionSaveAndOpen);
    // Another name with the extension in capitals, to show that the action belongs to the type and
    // not to the one file name.
    const boost::optional<Utilities::ApplicationRef> opener = file_open_application("holiday.PNG");
    ASSERT_TRUE(opener);
    EXPECT_EQ(opener->GetBundleID(), "quarn-legacy-viewer.desktop");
    png.SetTransferAction(AbstractType::kTransferActionEdit);
    EXPECT_FALSE(file_open_application("photo.png"));
}

} // namespace
