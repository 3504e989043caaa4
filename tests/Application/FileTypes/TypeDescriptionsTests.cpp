/*
 * Checks which description and icon a file type reports, and when the type keeps or drops them.
 * Types are built in memory and registered directly. Expected texts mostly come from the
 * platform's own MIME functions, so they follow the MIME data of the machine running the tests.
 * The StuffIt tests first replace the main bundle with one written to a temporary folder, whose
 * property list holds the table under test. The fixture empties the registry before each test,
 * then puts the old bundle back and reloads the registry afterwards.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "Application/FileTypes/AbstractType.h"
#include "Application/FileTypes/SystemTypeSource.h"
#include "Application/FileTypes/TypeDescriptions.h"
#include "Application/FileTypes/TypeSettings.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/LaunchServices.h"
#include "tests/Application/FileTypes/TypeRegistryTestSupport.h"
#include "tests/Utilities/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

typedef AbstractType::Registry Registry;
typedef std::vector<std::string> Strings;

const OSType kStuffItCreator = 0x51524954; // 'QRIT'

// Builds the type straight from an Impl at system level, so no declaration source or stored entry
// is needed. Passing boost::none for the extensions means that none are declared, and the file
// type codes are always left undeclared.
AbstractType MakeType(const std::string& identifier, const Strings& superTypes,
                      const boost::optional<Strings>& extensions) {
    std::vector<LazyType> supers;
    // Super types are given by identifier alone; these tests register none of them.
    for (const std::string& superType : superTypes)
        supers.emplace_back(superType);
    return Registry::Register(AbstractType(boost::make_shared<AbstractType::Impl>(
        kLevelSystem, false, identifier, supers, extensions, boost::none, TypeEntrySettings())));
}

class TypeDescriptionsTest : public testing::Test {
protected:
    // The current main bundle is remembered before a test can replace it, since SetMain affects
    // the whole process.
    void SetUp() override {
        mPreviousBundle = Platform::Bundle::Main();
        ResetTypeRegistry();
    }
    // The bundle goes back first, so the reload already runs with the original one in place.
    void TearDown() override {
        Platform::Bundle::SetMain(mPreviousBundle);
        Registry::Reload();
    }

    // A main bundle whose information property list holds the StuffIt table, with one image.
    void UseStuffItBundle() {
        const std::string bundle = TestSupport::MakeTemporaryFolder("stuffit-bundle");
        // The folder has to exist before the files below are written into it.
        mkdir((bundle + "/resources").c_str(), 0700);
        // The bytes are no PNG data; the tests look only at the kind and identity of the icons, so
        // the files merely have to exist.
        TestSupport::WriteWholeFile(bundle + "/resources/sit-icon.png", "not drawn here");
        TestSupport::WriteWholeFile(bundle + "/resources/sitx-icon.png", "not drawn here");
        // The table is keyed by extension, and Icon names an image without folder or suffix:
        // sit-icon stands for resources/sit-icon.png. The sea entry names an image that is not
        // written, which the icon test relies on.
        TestSupport::WriteWholeFile(
            bundle + "/resources/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>com.ostrel.Quarn</string>"
            "<key>com.ostrel.Quarn.StuffItTypes</key><dict>"
            "<key>sit</key><dict><key>Name</key><string>StuffIt Archive</string>"
            "<key>Icon</key><string>sit-icon</string></dict>"
            "<key>sitx</key><dict><key>Name</key><string>StuffIt X Archive</string>"
            "<key>Icon</key><string>sitx-icon</string></dict>"
            "<key>sea</key><dict><key>Name</key><string>Self-Expanding Archive</string>"
            "<key>Icon</key><string>no-such-image</string></dict>"
            "</dict></dict></plist>\n");
        // The bundle is installed only once its property list and images are complete on disk.
        Platform::Bundle::SetMain(std::make_shared<Platform::Bundle>(bundle));
    }

    std::shared_ptr<const Platform::Bundle> mPreviousBundle;
};

TEST_F(TypeDescriptionsTest, DescriptionIsTheCommentOfTheMimeTypeOfTheFirstExtension) {
    // The text is asked of the platform because its wording depends on the installed MIME data.
    const std::string pngComment = Platform::DescriptionOfMimeType("image/png");
    // With an empty comment the comparisons below could pass without proving anything, so the test
    // stops here.
    ASSERT_FALSE(pngComment.empty());
    // The rows show what takes precedence: png decides over txt because it comes first, a type
    // without extensions is described as application/octet-stream, and a directory or alias super
    // type overrides the png extension.
    struct Case {
        const char* identifier;
        Strings superTypes;
        boost::optional<Strings> extensions;
        std::string expected;
    } const cases[] = {
        {"org.example.png", {"public.data"}, Strings{"png", "txt"}, pngComment},
        {"org.example.also-png", {"public.image"}, Strings{"png"}, pngComment},
        {"org.example.none",
         {"public.data"},
         boost::none,
         Platform::DescriptionOfMimeType("application/octet-stream")},
        {"org.example.folder",
         {"public.directory"},
         Strings{"png"},
         Platform::DescriptionOfMimeType("inode/directory")},
        {"org.example.alias", {"com.ostrel.alias"}, Strings{"png"}, "Alias"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, MakeType(c.identifier, c.superTypes, c.extensions).GetDescription())
            << c.identifier;
}

TEST_F(TypeDescriptionsTest, DescriptionIsKeptUntilTheApplicationChanges) {
    const AbstractType type = MakeType("org.example.png", {"public.data"}, Strings{"png"});
    // This text cannot come from the MIME type, so getting it back shows that GetDescription
    // returns the stored value instead of working it out again.
    type.GetImpl().mDescription = std::string("kept");
    EXPECT_EQ("kept", type.GetDescription());
    const std::string folder = TestSupport::MakeTemporaryFolder("application");
    TestSupport::WriteWholeFile(folder + "/viewer.desktop",
                                "[Desktop Entry]\nType=Application\nName=V\nExec=true\n");
    type.SetApplication(
        Utilities::ApplicationRef(*Utilities::FileRef(folder + "/viewer.desktop", false).Get()));
    // SetApplication leaves the description unset, so the next GetDescription works it out from
    // the MIME type and stores it again, as the last two checks show.
    EXPECT_FALSE(type.GetImpl().mDescription);
    EXPECT_FALSE(type.GetImpl().mIcon);
    EXPECT_EQ(Platform::DescriptionOfMimeType("image/png"), type.GetDescription());
    EXPECT_EQ(Platform::DescriptionOfMimeType("image/png"), *type.GetImpl().mDescription);
}

TEST_F(TypeDescriptionsTest, IconIsTheThemeIconOfTheMimeType) {
    const AbstractType type = MakeType("org.example.png", {"public.data"}, Strings{"png"});
    const Utilities::Icon icon = type.GetIcon();
    EXPECT_EQ(Utilities::IconKind::theme, icon.Description().kind);
    EXPECT_EQ(Platform::GenericIconNameOfMimeType("image/png"), icon.Description().name);
    EXPECT_EQ("image/png", icon.Description().mimeType);
    // Equal underlying icons from two calls show that the second call did not build a new one.
    EXPECT_EQ(icon.Get(), type.GetIcon().Get()) << "kept on the type";

    // An application bundle takes the icon of this pair of codes, although its super type is a
    // directory.
    const Utilities::Icon application =
        MakeType("com.apple.application-bundle", {"public.directory"}, Strings{"app"}).GetIcon();
    EXPECT_EQ(Utilities::Icon(0x6D616373, 0x4150504C).Description().name, application.Description().name);
}

TEST_F(TypeDescriptionsTest, StuffItTypesTakeTheirTextFromTheTable) {
    UseStuffItBundle();
    // The extensions are tried in order: zzz has no entry and is passed over, then sitx matches
    // before sit is reached, so the text is that of sitx.
    const AbstractType archive =
        MakeType("org.example.stuffit", {"com.ostrel.stuffit-decodable"}, Strings{"zzz", "sitx", "sit"});
    EXPECT_EQ("StuffIt X Archive", archive.GetDescription());
    // No extension of this type is in the table, so its description falls back to that of the MIME
    // type.
    const AbstractType unknown =
        MakeType("org.example.other-stuffit", {"com.ostrel.stuffit-decodable"}, Strings{"png"});
    EXPECT_EQ(Platform::DescriptionOfMimeType("image/png"), unknown.GetDescription());
}

TEST_F(TypeDescriptionsTest, StuffItIconsAreRegisteredInTurnAndKept) {
    UseStuffItBundle();
    // The sea image is missing, so the icon comes from sit and takes number 0. This presumes that
    // nothing in the same process has registered an icon under this creator before.
    const Utilities::Icon first =
        Registry::LoadTypeIcon("org.example.a", Strings{"sea", "sit"}, boost::none, boost::none, false, true);
    EXPECT_EQ(Utilities::IconKind::bundleImage, first.Description().kind);
    ASSERT_TRUE(Utilities::Icon::FindRegistered(kStuffItCreator, 0));
    EXPECT_EQ(first.Get(), Utilities::Icon::FindRegistered(kStuffItCreator, 0)->Get());
    // A different image takes the next number, 1.
    const Utilities::Icon second =
        Registry::LoadTypeIcon("org.example.b", Strings{"sitx"}, boost::none, boost::none, false, true);
    EXPECT_TRUE(Utilities::Icon::FindRegistered(kStuffItCreator, 1));
    EXPECT_NE(first.Get(), second.Get());
    // Asking for sit again returns the icon registered first, which also proves that the first
    // call used sit and not sea. Number 2 therefore stays free.
    EXPECT_EQ(
        first.Get(),
        Registry::LoadTypeIcon("org.example.c", Strings{"sit"}, boost::none, boost::none, false, true).Get());
    EXPECT_FALSE(Utilities::Icon::FindRegistered(kStuffItCreator, 2));
}

// The table is read once per run, so each case runs in a fresh run of the test program. A bundle
// whose information list lacks the table, or holds something else under its key, gives an archive
// type the description and icon of any other type of its extension, with a warning in the log.
TEST_F(TypeDescriptionsTest, ABundleWithoutTheStuffItTableGivesTheSystemsDescriptionAndLogsIt) {
    // In turn: the key is absent, it holds an array, it holds a string.
    const char* const tables[] = {
        "",
        "<key>com.ostrel.Quarn.StuffItTypes</key><array><string>sit</string></array>",
        "<key>com.ostrel.Quarn.StuffItTypes</key><string>sit</string>",
    };
    for (const char* table : tables) {
        SCOPED_TRACE(table);
        // The body reports through its return value: an empty string means success, other text
        // says what went wrong.
        EXPECT_IN_CHILD([table]() -> std::string {
            const std::string bundle = TestSupport::MakeTemporaryFolder("no-stuffit-bundle");
            mkdir((bundle + "/resources").c_str(), 0700);
            TestSupport::WriteWholeFile(
                bundle + "/resources/Info.plist",
                std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                            "<plist version=\"1.0\"><dict>"
                            "<key>CFBundleIdentifier</key><string>com.ostrel.Quarn</string>") +
                    table + "</dict></plist>\n");
            // The bundle must be in place before the first description is asked for, because the
            // table is not read a second time.
            Platform::Bundle::SetMain(std::make_shared<Platform::Bundle>(bundle));
            // Capturing starts before any type is described, so that the warning falls within it.
            TestSupport::GlobalLogCapture log;
            const AbstractType archive =
                MakeType("org.example.stuffit", {"com.ostrel.stuffit-decodable"}, Strings{"sit"});
            // This type has the same extension but no archive super type, so its description is
            // what the archive type should fall back to.
            const AbstractType plain = MakeType("org.example.plain-sit", {}, Strings{"sit"});
            const std::string expected = plain.GetDescription();
            if (archive.GetDescription() != expected)
                return "the description is \"" + archive.GetDescription() + "\", not \"" + expected + "\"";
            // The result is dropped; the call is made for the registration it could cause, which
            // the next check rules out.
            archive.GetIcon();
            if (Utilities::Icon::FindRegistered(kStuffItCreator, 0))
                return "an archive icon was registered";
            // Other messages may be logged too; one warning with the quoted key is enough.
            for (const Platform::LogMessage& message : log.Messages())
                if (message.flag == Platform::LogFlag::Warning &&
                    message.text.find("\"com.ostrel.Quarn.StuffItTypes\"") != std::string::npos)
                    return "";
            return "no warning names the key";
        });
    }
}

} // namespace
