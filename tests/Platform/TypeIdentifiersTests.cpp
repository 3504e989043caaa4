/*
 * Checks how type identifiers and their tags (filename extensions, MIME types and four-character
 * codes) are turned into one another by the Platform functions. The answers combine a table from a
 * bundle with the shared-mime-info database, so many expectations rest on what is installed in
 * /usr/share. The fixture points the data home at a fresh folder, which keeps packages registered
 * by one test out of the others. The tests move from declared types to identifiers derived from
 * MIME types or unknown tags, then to where the table comes from and how the MIME package is
 * registered.
 */
#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <boost/optional/optional_io.hpp>

#include "Platform/ApplicationBundle.h"
#include "Platform/GLibPointers.h"
#include "Platform/LaunchServices.h"
#include "Platform/SystemFolders.h"
#include "Platform/TypeIdentifiers.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

using Platform::TypeTagClass;

bool Contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Every test reads the MIME folders of a new, empty data home of its own beside the system's.
class TypeIdentifiers : public testing::Test {
protected:
    TypeIdentifiers()
        : mDataHome(TestSupport::MakeTemporaryFolder("type-identifiers")),
          mEnvironment({{"XDG_DATA_HOME", mDataHome.c_str()}, {"XDG_DATA_DIRS", "/usr/share"}}) {}

    // Must stay declared before mEnvironment: members are initialised in declaration order, and
    // the environment is built from this string's c_str().
    const std::string mDataHome;
    ScopedEnvironment mEnvironment;
};

TEST_F(TypeIdentifiers, TagsGiveTheDeclaredTypes) {
    struct Case {
        TypeTagClass tagClass;
        std::string tag;
        // The type the answer has to conform to; an empty string sets no condition.
        std::string conformingTo;
        std::string identifier;
    };
    // Extensions and MIME types match in any case, as "PNG" and "TEXT/PLAIN" show. Types the table
    // lacks still get an answer from shared-mime-info: "webp" leads to image/webp and so to
    // org.freedesktop.mime.image.webp. The folder row asks for public.item because directories do
    // not conform to public.data.
    const std::vector<Case> cases = {
        {TypeTagClass::filenameExtension, "png", "public.data", "public.png"},
        {TypeTagClass::filenameExtension, "PNG", "public.image", "public.png"},
        {TypeTagClass::filenameExtension, "txt", "public.data", "public.plain-text"},
        {TypeTagClass::filenameExtension, "txt", "public.text", "public.plain-text"},
        {TypeTagClass::filenameExtension, "hqx", "public.data", "com.apple.binhex-archive"},
        {TypeTagClass::filenameExtension, "bin", "public.data", "com.apple.macbinary-archive"},
        {TypeTagClass::filenameExtension, "sit", "public.data", "com.stuffit.archive.sit"},
        {TypeTagClass::filenameExtension, "sitx", "public.data", "com.stuffit.archive.sitx"},
        {TypeTagClass::filenameExtension, "jpg", "", "public.jpeg"},
        {TypeTagClass::filenameExtension, "jpe", "public.image", "public.jpeg"}, // from shared-mime-info
        {TypeTagClass::filenameExtension, "quarnshortcuts", "public.data", "com.ostrel.quarn.shortcut-list"},
        {TypeTagClass::filenameExtension, "webp", "public.image", "org.freedesktop.mime.image.webp"},
        {TypeTagClass::filenameExtension, "c", "public.text", "org.freedesktop.mime.text.x-csrc"},
        {TypeTagClass::osType, "TEXT", "public.data", "public.plain-text"},
        {TypeTagClass::osType, "SITX", "public.data", "com.stuffit.archive.sitx"},
        {TypeTagClass::osType, "QMrr", "public.data", "com.ostrel.quarn.mirror-document"},
        {TypeTagClass::mimeType, "image/png", "public.data", "public.png"},
        {TypeTagClass::mimeType, "TEXT/PLAIN", "", "public.plain-text"},
        {TypeTagClass::mimeType, "application/x-sit", "public.archive",
         "com.stuffit.archive.sit"}, // an alias
        {TypeTagClass::mimeType, "inode/directory", "public.item", "public.directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag + " conforming to " + c.conformingTo);
        EXPECT_EQ(Platform::PreferredIdentifierForTag(c.tagClass, c.tag, c.conformingTo), c.identifier);
    }
}

TEST_F(TypeIdentifiers, DeclarationsHoldSuperTypesAndTags) {
    auto png = Platform::DeclarationOfType("public.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->identifier, "public.png");
    // Just the direct parent is listed. That public.png is also public.data, as checked below, has
    // to be found by following public.image upwards.
    EXPECT_EQ(png->conformsTo, std::vector<std::string>{"public.image"});
    EXPECT_EQ(png->filenameExtensions, std::vector<std::string>{"png"});
    EXPECT_EQ(png->mimeTypes, std::vector<std::string>{"image/png"});
    EXPECT_EQ(png->osTypes, std::vector<std::string>{"PNGf"});
    EXPECT_TRUE(Platform::TypeConformsTo("public.png", "public.image"));
    EXPECT_TRUE(Platform::TypeConformsTo("public.png", "public.data"));
    // A type conforms to itself, and conformance runs one way, from the special type to the
    // general one.
    EXPECT_TRUE(Platform::TypeConformsTo("public.png", "public.png"));
    EXPECT_FALSE(Platform::TypeConformsTo("public.png", "public.text"));
    EXPECT_FALSE(Platform::TypeConformsTo("public.data", "public.png"));

    // The table's own extensions first, then those of shared-mime-info's patterns.
    auto jpeg = Platform::DeclarationOfType("public.jpeg");
    ASSERT_TRUE(jpeg);
    // An assertion and not an expectation, since the indexing below would read past the end of a
    // shorter list.
    ASSERT_GE(jpeg->filenameExtensions.size(), 3u);
    EXPECT_EQ(jpeg->filenameExtensions[0], "jpeg");
    EXPECT_EQ(jpeg->filenameExtensions[1], "jpg");
    EXPECT_TRUE(Contains(jpeg->filenameExtensions, "jpe"));
    // Both the table and the database's patterns supply "jpg", so merging them has to drop the
    // duplicate.
    EXPECT_EQ(std::count(jpeg->filenameExtensions.begin(), jpeg->filenameExtensions.end(), "jpg"), 1);

    EXPECT_TRUE(Platform::TypeConformsTo("public.plain-text", "public.text"));
    EXPECT_TRUE(Platform::TypeConformsTo("public.folder", "public.directory"));
    EXPECT_FALSE(Platform::TypeConformsTo("public.folder", "public.data"));
    EXPECT_EQ(Platform::PreferredTagOfType("public.plain-text", TypeTagClass::osType), std::string("TEXT"));
    EXPECT_EQ(Platform::PreferredTagOfType("public.plain-text", TypeTagClass::filenameExtension),
              std::string("txt"));
    // Tags are not borrowed from subtypes: "txt" belongs to public.plain-text, and the more
    // general public.text has no extension to prefer.
    EXPECT_EQ(Platform::PreferredTagOfType("public.text", TypeTagClass::filenameExtension), boost::none);
    EXPECT_FALSE(Platform::DeclarationOfType("org.example.nobody-declares-this"));
    // An undeclared identifier conforms to nothing, not even to the very general public.data.
    EXPECT_FALSE(Platform::TypeConformsTo("org.example.nobody-declares-this", "public.data"));

    // Old StuffIt: as the system declares it, "sit" before "sitx" (the registry reorders them).
    auto stuffIt = Platform::DeclarationOfType("com.allume.stuffit-archive");
    ASSERT_TRUE(stuffIt);
    EXPECT_EQ(stuffIt->filenameExtensions, (std::vector<std::string>{"sit", "sitx"}));
    EXPECT_EQ(stuffIt->osTypes, (std::vector<std::string>{"SIT5", "SITX"}));
}

TEST_F(TypeIdentifiers, MimeTypesWithoutAnEntryGetIdentifiersOfTheirOwn) {
    // The identifier is the prefix org.freedesktop.mime. followed by the MIME type with its slash
    // turned into a dot.
    auto webp = Platform::DeclarationOfType("org.freedesktop.mime.image.webp");
    ASSERT_TRUE(webp);
    EXPECT_EQ(webp->mimeTypes, std::vector<std::string>{"image/webp"});
    EXPECT_TRUE(Contains(webp->filenameExtensions, "webp"));
    EXPECT_TRUE(Platform::TypeConformsTo(webp->identifier, "public.image"));
    EXPECT_TRUE(Platform::TypeConformsTo(webp->identifier, "public.data"));
    // Sub-class-of: C source is a kind of plain text.
    EXPECT_TRUE(Platform::TypeConformsTo("org.freedesktop.mime.text.x-csrc", "public.plain-text"));
    EXPECT_TRUE(Platform::TypeConformsTo("org.freedesktop.mime.text.x-csrc", "public.text"));
    // An identifier the table claims through its MIME type is not made twice.
    EXPECT_FALSE(Platform::DeclarationOfType("org.freedesktop.mime.image.png"));
    EXPECT_FALSE(Platform::DeclarationOfType("org.freedesktop.mime.image.no-such-type"));

    struct Case {
        std::string mimeType;
        std::string identifier;
    };
    // The mapping has to be reversible. On the way back the first dot after the prefix becomes the
    // slash and later ones stay, so application.vnd.ms-excel gives application/vnd.ms-excel. The
    // "+" in image/svg+xml does not go into the plain form, so the whole MIME type is written in
    // hexadecimal under a second prefix: 69 6d 61 67 65 is "image", 2f the slash, 2b the plus.
    const std::vector<Case> cases = {
        {"image/webp", "org.freedesktop.mime.image.webp"},
        {"application/vnd.ms-excel", "org.freedesktop.mime.application.vnd.ms-excel"},
        {"image/svg+xml", "org.freedesktop.mime-encoded.696d6167652f7376672b786d6c"},
        {"x-content/image-dcf", "org.freedesktop.mime.x-content.image-dcf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mimeType);
        EXPECT_EQ(Platform::MimeTypeIdentifier(c.mimeType), c.identifier);
        EXPECT_EQ(Platform::MimeTypeOfIdentifier(c.identifier), c.mimeType);
    }
    // None of these three holds a MIME type: the first lacks the prefix, the second has no
    // subtype, and the third decodes to "z", which has no slash.
    EXPECT_EQ(Platform::MimeTypeOfIdentifier("public.png"), boost::none);
    EXPECT_EQ(Platform::MimeTypeOfIdentifier("org.freedesktop.mime.image"), boost::none);
    EXPECT_EQ(Platform::MimeTypeOfIdentifier("org.freedesktop.mime-encoded.7a"), boost::none);
}

TEST_F(TypeIdentifiers, UnknownTagsGetDynamicIdentifiersThatKeepTheTag) {
    struct Case {
        TypeTagClass tagClass;
        std::string tag;
        std::string conformingTo;
    };
    // Two kinds of row end in a dynamic identifier: tags nobody declares, and known tags whose
    // type fails the condition, such as "TEXT", which is public.plain-text and no directory. The
    // empty extension and the one with a UTF-8 letter and a dot must survive the encoding too.
    const std::vector<Case> cases = {
        {TypeTagClass::filenameExtension, "qzxnotatype", "public.data"},
        {TypeTagClass::filenameExtension, "png", "public.directory"}, // found, but not a folder type
        {TypeTagClass::filenameExtension, "txt", "public.image"},
        {TypeTagClass::filenameExtension, "", "public.data"},
        {TypeTagClass::filenameExtension, "na\xC3\xAFve.x", ""},
        {TypeTagClass::osType, "Zq9?", "public.data"},
        {TypeTagClass::osType, "TEXT", "public.directory"},
        {TypeTagClass::mimeType, "application/x-nobody-has-this", "public.data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag + " conforming to " + c.conformingTo);
        const std::string identifier = Platform::PreferredIdentifierForTag(c.tagClass, c.tag, c.conformingTo);
        EXPECT_TRUE(Platform::IsSystemDynamicIdentifier(identifier)) << identifier;
        // The lookup's fallback and the direct call have to agree, so the same tag and condition
        // give the same identifier wherever it is made.
        EXPECT_EQ(identifier, Platform::DynamicIdentifier(c.tagClass, c.tag, c.conformingTo));
        // Everything is recovered from the identifier's text alone: the class, the tag with its
        // case unchanged, and the condition, even when that is empty.
        auto parts = Platform::DynamicTagOfIdentifier(identifier);
        ASSERT_TRUE(parts);
        EXPECT_EQ(parts->tagClass, c.tagClass);
        EXPECT_EQ(parts->tag, c.tag);
        EXPECT_EQ(parts->conformingTo, c.conformingTo);
        EXPECT_EQ(Platform::PreferredTagOfType(identifier, c.tagClass), c.tag);
        EXPECT_EQ(Platform::DeclaringBundlePathOfType(identifier), boost::none);
        // Without a condition there is no type to conform to, so such rows pass here unchecked.
        EXPECT_TRUE(c.conformingTo.empty() || Platform::TypeConformsTo(identifier, c.conformingTo));
    }
    // The parts are the class, the tag's bytes in hexadecimal and the condition: "q", "z" and "x"
    // are 71, 7a and 78.
    EXPECT_EQ(Platform::DynamicIdentifier(TypeTagClass::filenameExtension, "qzx", "public.data"),
              "dyn.ext.717a78.public.data");
    // The identifier carries an extension, so asking it for a tag of another class gives nothing.
    EXPECT_EQ(Platform::PreferredTagOfType("dyn.ext.717a78.public.data", TypeTagClass::osType), boost::none);

    // Malformed in different ways: no class, no tag part, an odd number of digits, digits that are
    // not hexadecimal, an unknown class, and a final dot with no type after it.
    for (const char* identifier :
         {"dyn.", "dyn.ext", "dyn.ext.7", "dyn.ext.zz", "dyn.other.71", "dyn.ext.71."})
        EXPECT_FALSE(Platform::DynamicTagOfIdentifier(identifier)) << identifier;
    // This test looks at the lower-case prefix "dyn." and not at the rest, so it accepts a string
    // that DynamicTagOfIdentifier has just refused.
    EXPECT_TRUE(Platform::IsSystemDynamicIdentifier("dyn."));
    EXPECT_FALSE(Platform::IsSystemDynamicIdentifier("Dyn.ext.71"));
    EXPECT_FALSE(Platform::IsSystemDynamicIdentifier("dyn"));
    EXPECT_FALSE(Platform::IsSystemDynamicIdentifier("com.ostrel.Quarn.dyn.0000"));
}

TEST_F(TypeIdentifiers, FourCharacterCodeTexts) {
    struct Case {
        OSType code;
        std::string text;
    };
    // Length is counted in characters, not bytes: the last text has five bytes in UTF-8 but four
    // characters, and the space in "ZIP " counts. That literal is split because "b" is a
    // hexadecimal digit and would otherwise be read as part of the escape before it.
    const std::vector<Case> cases = {
        {MakeFourCharCode("TEXT"), "TEXT"},
        {MakeFourCharCode("ZIP "), "ZIP "},
        {MakeFourCharCode("SIT!"), "SIT!"},
        {0x8A626364, "\xC3\xA4"
                     "bcd"}, // Mac OS Roman 0x8A is "a" with diaeresis
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Platform::StringForOSType(c.code), c.text);
        EXPECT_EQ(Platform::OSTypeFromString(c.text), c.code);
    }
    for (OSType code : {OSType(0), OSType(0x01020304), OSType(0xFFFEFDFC), OSType(0x3F3F3F3F)})
        EXPECT_EQ(Platform::OSTypeFromString(Platform::StringForOSType(code)), code) << code;
    // Empty, too short, too long, a character outside Mac OS Roman, and invalid UTF-8 all give 0.
    // As 0 is also a valid code, a caller cannot tell the two apart by the result.
    for (const char* text : {"", "TEX", "TEXTS", "\xE4\xB8\xADxyz",
                             "ab\xFF"
                             "c"})
        EXPECT_EQ(Platform::OSTypeFromString(text), 0u) << text;
}

TEST_F(TypeIdentifiers, DeclaringBundles) {
    const std::string bundle = Platform::Bundle::Main()->Path();
    // Types the table marks as the application's own are placed in the main bundle. The others are
    // credited to the MIME folder, even public.folder.
    EXPECT_EQ(Platform::DeclaringBundlePathOfType("com.ostrel.quarn.shortcut-list"), bundle);
    EXPECT_EQ(Platform::DeclaringBundlePathOfType("com.ostrel.resource-preserving"), bundle);
    EXPECT_EQ(Platform::DeclaringBundlePathOfType("public.png"), std::string("/usr/share/mime"));
    EXPECT_EQ(Platform::DeclaringBundlePathOfType("public.folder"), std::string("/usr/share/mime"));
    EXPECT_EQ(Platform::DeclaringBundlePathOfType("org.freedesktop.mime.image.webp"),
              std::string("/usr/share/mime"));
    EXPECT_EQ(Platform::DeclaringBundlePathOfType("org.example.nobody-declares-this"), boost::none);
}

TEST_F(TypeIdentifiers, DescriptionsComeFromSharedMimeInfo) {
    struct Case {
        std::string identifier;
        std::string mimeType;
    };
    for (const Case& c : std::vector<Case>{{"public.png", "image/png"},
                                           {"public.plain-text", "text/plain"},
                                           {"com.apple.binhex-archive", "application/mac-binhex40"},
                                           {"org.freedesktop.mime.image.webp", "image/webp"}}) {
        SCOPED_TRACE(c.identifier);
        auto declaration = Platform::DeclarationOfType(c.identifier);
        ASSERT_TRUE(declaration);
        EXPECT_FALSE(declaration->description.empty());
        // Types from the table take the database's description as well, when their MIME type has
        // one there.
        EXPECT_EQ(declaration->description, Platform::DescriptionOfMimeType(c.mimeType));
    }
    EXPECT_EQ(Platform::DeclarationOfType("public.png")->description, "PNG image"); // LANGUAGE=en
    // Not in the database before the package is registered: the table's text.
    EXPECT_EQ(Platform::DeclarationOfType("com.stuffit.archive.sitx")->description, "StuffIt X archive");
    EXPECT_EQ(Platform::DeclarationOfType("public.item")->description, "item");
}

TEST_F(TypeIdentifiers, TheTableComesFromTheMainBundleElseTheProgramsOwn) {
    // The main bundle is shared by the whole process. Putting it back in a destructor also covers
    // the early return of a failed ASSERT, which would otherwise leave later tests with this
    // bundle.
    struct RestoreMainBundle {
        std::shared_ptr<const Platform::Bundle> bundle = Platform::Bundle::Main();
        ~RestoreMainBundle() { Platform::Bundle::SetMain(bundle); }
    } restore;
    // A test's bundle without a table: the bundle the program lies in still answers.
    const std::string folder = TestSupport::UseTestBundle({{"Localizable", ""}});
    EXPECT_EQ(Platform::PreferredIdentifierForTag(TypeTagClass::osType, "TEXT", ""), "public.plain-text");
    // The table was read from the program's own bundle, yet a type declared by the application is
    // still credited to the current main bundle.
    EXPECT_EQ(Platform::DeclaringBundlePathOfType("com.ostrel.machost"), Platform::Bundle::Main()->Path());

    // The integer in UTTypeConformsTo, where a string belongs, makes the whole table unusable:
    // even looking up the unrelated public.png throws.
    TestSupport::WriteWholeFile(folder + "/resources/TypeIdentifiers.plist",
                                "<plist><dict><key>TypeDeclarations</key><array><dict>"
                                "<key>UTTypeIdentifier</key><string>org.example.broken</string>"
                                "<key>UTTypeConformsTo</key><array><integer>1</integer></array>"
                                "</dict></array></dict></plist>");
    EXPECT_THROW(Platform::DeclarationOfType("public.png"), std::runtime_error);
    // Here UTTypeConformsTo is a single string instead of an array, which is read as a list of
    // one.
    TestSupport::WriteWholeFile(folder + "/resources/TypeIdentifiers.plist",
                                "<plist><dict><key>TypeDeclarations</key><array><dict>"
                                "<key>UTTypeIdentifier</key><string>org.example.own</string>"
                                "<key>UTTypeConformsTo</key><string>public.data</string>"
                                "<key>DeclaredBy</key><string>application</string>"
                                "</dict></array></dict></plist>");
    // The table is read once per path: the broken one was never kept.
    auto own = Platform::DeclarationOfType("org.example.own");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->conformsTo, std::vector<std::string>{"public.data"});
    EXPECT_EQ(Platform::DeclaringBundlePathOfType("org.example.own"), folder);
    // A bundle's own table replaces the program's instead of adding to it, so public.png is no
    // longer declared.
    EXPECT_FALSE(Platform::DeclarationOfType("public.png"));
}

TEST_F(TypeIdentifiers, RegisteringTheMimePackageTeachesSharedMimeInfoTheNewTypes) {
    const std::string installed = mDataHome + "/mime/packages/quarn.xml";
    struct stat status;
    // The new data home must start without the package, or the first call below would not have to
    // register anything.
    ASSERT_NE(stat(installed.c_str(), &status), 0);
    // Found from the shipped table before registration already.
    EXPECT_EQ(Platform::PreferredIdentifierForTag(TypeTagClass::filenameExtension, "sitx", "public.data"),
              "com.stuffit.archive.sitx");

    std::string problem;
    ASSERT_EQ(Platform::RegisterMimePackage(&problem), Platform::MimePackageRegistration::registered)
        << problem;
    EXPECT_EQ(TestSupport::ReadWholeFile(installed),
              TestSupport::ReadWholeFile(Platform::ShippedMimePackagePath()));
    // The copied XML has no effect by itself; lookups use the cache that update-mime-database
    // builds from it.
    EXPECT_EQ(stat((mDataHome + "/mime/mime.cache").c_str(), &status), 0);
    // Nothing else may be left beside the package, such as a temporary file from writing it.
    EXPECT_EQ(TestSupport::FolderEntries(mDataHome + "/mime/packages"),
              std::vector<std::string>{"quarn.xml"});

    struct Case {
        std::string fileName;
        std::string mimeType;
    };
    // The patterns must match names with capitals inside the extension, as in "My.quarnShortcuts".
    for (const Case& c : std::vector<Case>{{"archive.sitx", "application/x-stuffitx"},
                                           {"file.hqx", "application/mac-binhex40"},
                                           {"My.quarnShortcuts", "application/x-quarn-shortcut-list"},
                                           {"Setup.quarnMirror", "application/x-quarn-mirror"}}) {
        SCOPED_TRACE(c.fileName);
        EXPECT_EQ(Platform::MimeTypeForFileName(c.fileName, false), c.mimeType);
    }
    // The caller owns the list and its strings, so both are freed below. The loop runs to the end
    // and the expectation waits until after the release.
    GList* registered = g_content_types_get_registered();
    bool known = false;
    for (GList* item = registered; item; item = item->next)
        known = known || std::string(static_cast<const char*>(item->data)) == "application/applefile";
    g_list_free_full(registered, g_free);
    EXPECT_TRUE(known);
    EXPECT_EQ(Platform::DescriptionOfMimeType("application/applefile"), "AppleSingle encoded file");
    EXPECT_EQ(Platform::DeclarationOfType("com.stuffit.archive.sitx")->description, "StuffIt X archive");
    // The system's description of a type the package only adds a pattern to stands.
    EXPECT_EQ(Platform::DeclarationOfType("com.apple.binhex-archive")->description,
              "Macintosh BinHex-encoded file");
    // With its MIME type now in the user's database, the type is credited to the MIME folder in
    // the data home, not to the one in /usr/share.
    EXPECT_EQ(Platform::DeclaringBundlePathOfType("com.stuffit.archive.sitx"), mDataHome + "/mime");
    EXPECT_EQ(Platform::PreferredIdentifierForTag(TypeTagClass::filenameExtension, "sitx", "public.data"),
              "com.stuffit.archive.sitx");

    // A second call finds the same package and a built database, and reports that there was
    // nothing to do.
    EXPECT_EQ(Platform::RegisterMimePackage(&problem), Platform::MimePackageRegistration::alreadyRegistered);
}

TEST_F(TypeIdentifiers, AChangedPackageIsRegisteredAgain) {
    ASSERT_EQ(Platform::MakeFolders(mDataHome + "/mime/packages"), 0);
    // A well-formed package with other contents stands in the way, so finding a file of that name
    // is not enough: its contents have to be compared with the shipped ones.
    TestSupport::WriteWholeFile(mDataHome + "/mime/packages/quarn.xml", "<mime-info/>");
    std::string problem;
    EXPECT_EQ(Platform::RegisterMimePackage(&problem), Platform::MimePackageRegistration::registered)
        << problem;
    EXPECT_EQ(TestSupport::ReadWholeFile(mDataHome + "/mime/packages/quarn.xml"),
              TestSupport::ReadWholeFile(Platform::ShippedMimePackagePath()));
}

TEST_F(TypeIdentifiers, AFailedDatabaseUpdateIsReportedAndRetried) {
    std::string problem;
    {
        // With no usable PATH, update-mime-database cannot be found. The block limits this to the
        // first call, so the retry below has the tool again.
        ScopedEnvironment noTools({{"PATH", "/nonexistent"}});
        EXPECT_EQ(Platform::RegisterMimePackage(&problem), Platform::MimePackageRegistration::failed);
        // The message has to name the tool that could not be run.
        EXPECT_NE(problem.find("update-mime-database"), std::string::npos) << problem;
    }
    // The package is in place but its database was never built: the next start builds it.
    EXPECT_EQ(Platform::RegisterMimePackage(&problem), Platform::MimePackageRegistration::registered)
        << problem;
}

} // namespace
