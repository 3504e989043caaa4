#include <gtest/gtest.h>

#include <string>

#include <glib.h>

#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/FileTypeRegistry.h"
#include "Application/FileTypes/TypeStore.h"
#include "Application/FileTypes/WellKnownTypes.h"
#include "Application/Items/TransferMode.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/LaunchServices.h"
#include "Platform/PreferencesDomain.h"
#include "Utilities/Preference.h"
#include "Utilities/PreferenceStorages.h"
#include "tests/Application/FileTypes/TypeRegistryTestSupport.h"
#include "tests/Platform/DesktopFolders.h"
#include "tests/Utilities/TestPreferences.h"
#include "tests/support/TestSupport.h"

namespace {

// The registry as the program installs it, over the bundle the build ships, the machine's
// shared-mime-info database and preferences of a test home of its own.
class FileTypeRegistryTest : public testing::Test {
protected:
    void SetUp() override {
        TestPreferences::SaveTheProcessValues();
        ASSERT_TRUE(MakeDesktopFolders(TestSupport::MakeTemporaryFolder("file-type-registry"), mFolders));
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

    DesktopFolders mFolders;
};

TEST_F(FileTypeRegistryTest, FilesAreTypedAndWhatTheUserSetsIsStored) {
    const LazyType data("public.data");
    const AbstractType photo = AbstractType::ForFileName("photo.png", data);
    EXPECT_EQ(photo.GetIdentifier(), "public.png");
    EXPECT_TRUE(photo.ConformsTo(AbstractType("public.image")));
    EXPECT_EQ(photo.GetDescription(), Platform::DescriptionOfMimeType("image/png"));

    // Names nobody declares share one dynamic type per extension.
    const AbstractType readme = AbstractType::ForFileName("README", data);
    EXPECT_TRUE(readme.IsDynamic());
    EXPECT_EQ(AbstractType::ForFileName("README", data), readme);
    EXPECT_TRUE(readme.ConformsTo(AbstractType("com.ostrel.unknown-file")));

    // Unset settings give the defaults; the built-in entries decode archives.
    EXPECT_EQ(kDataType->GetTransferMode().GetIdentifier(), "Binary");
    EXPECT_EQ(kDataType->GetTransferAction(), AbstractType::kTransferActionSave);
    const AbstractType binHex = AbstractType::ForFileName("archive.hqx", data);
    EXPECT_EQ(binHex.GetIdentifier(), "com.apple.binhex-archive");
    EXPECT_TRUE(binHex.GetAutoDecode());

    kTextType->SetTransferMode(TransferMode::WithIdentifier("Text"));
    int status = -1;
    const std::string stored = TestSupport::RunProgram(
        {"plistutil", "-i", Platform::PreferencesDomain::Named(kApplicationID).FilePath(), "-f", "xml"}, "",
        &status);
    ASSERT_EQ(status, 0) << stored;
    const size_t entry = stored.find("<key>public.text</key>");
    ASSERT_NE(entry, std::string::npos) << stored;
    EXPECT_NE(stored.find("<string>Text</string>", entry), std::string::npos) << stored;

    // A refresh reads it back through the store.
    AbstractType::Registry::Refresh();
    EXPECT_EQ(kTextType->GetTransferMode().GetIdentifier(), "Text");
}

// A well-known type resolved before the registry is installed comes afresh from the installed
// sources: what a setting stored then made of it goes with the stored table.
TEST_F(FileTypeRegistryTest, AWellKnownTypeResolvedBeforeComesAfreshFromTheInstalledSources) {
    kDataType->SetTransferMode(TransferMode::WithIdentifier("Text"));
    ASSERT_EQ(kDataType->GetTransferMode().GetIdentifier(), "Text");
    Platform::PreferencesDomain& domain = Platform::PreferencesDomain::Named(kApplicationID);
    domain.SetValue("Types v2", nullptr);
    ASSERT_TRUE(domain.Synchronize());
    InstallFileTypeRegistry();
    EXPECT_EQ(kDataType->GetTransferMode().GetIdentifier(), "Binary");
}

} // namespace
