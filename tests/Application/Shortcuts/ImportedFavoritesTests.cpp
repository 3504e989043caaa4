// Favorites of another client's keyed archive, made here as that client's archiver writes them (the
// XML form, then plistutil's binary form): the collection and each favorite decode by their class
// names and give the dictionaries the importers read; an archive of other classes, or one whose
// references lead nowhere, is refused.
#include <stdexcept>
#include <string>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "Application/Shortcuts/ImportedFavorites.h"
#include "tests/Application/Shortcuts/ShortcutListFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

std::string Uid(int index) {
    return "<dict><key>CF$UID</key><integer>" + std::to_string(index) + "</integer></dict>";
}

// A keyed archive whose root is object 1, of the objects' XML.
std::string Archive(const std::string& objects) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>$archiver</key><string>NSKeyedArchiver</string><key>$version</key><integer>100000</integer>"
           "<key>$top</key><dict><key>root</key>" +
           Uid(1) + "</dict><key>$objects</key><array>" + objects + "</array></dict></plist>\n";
}

std::string ClassObject(const std::string& name) {
    return "<dict><key>$classname</key><string>" + name + "</string><key>$classes</key><array><string>" +
           name + "</string><string>NSObject</string></array></dict>";
}

// "Work" with two favorites; the second has no password and no port.
std::string TwoFavorites(const std::string& collectionName = "<key>name</key>" + Uid(2)) {
    return Archive("<string>$null</string>"
                   "<dict><key>$class</key>" +
                   Uid(5) + collectionName + "<key>contents</key>" + Uid(3) +
                   "</dict>"
                   "<string>Work</string>"
                   "<dict><key>$class</key>" +
                   Uid(6) + "<key>NS.objects</key><array>" + Uid(4) + Uid(11) +
                   "</array></dict>"
                   "<dict><key>$class</key>" +
                   Uid(7) + "<key>nickname</key>" + Uid(8) + "<key>server</key>" + Uid(9) +
                   "<key>username</key>" + Uid(10) + "<key>password</key>" + Uid(12) +
                   "<key>initialRemotePath</key>" + Uid(0) +
                   "<key>port</key><integer>2121</integer><key>stringEncoding</key><integer>4</integer>"
                   "<key>passiveModeEnabled</key><true/><key>dockSendEnabled</key><true/></dict>" +
                   ClassObject("FavoriteCollection") + ClassObject("NSArray") + ClassObject("Favorite") +
                   "<string>Build box</string><string>build.example.org</string><string>ci</string>"
                   "<dict><key>$class</key>" +
                   Uid(7) + "<key>server</key>" + Uid(9) +
                   "</dict>"
                   "<string>pw-of-the-archive</string>");
}

// The archive in plistutil's binary form.
std::string Binary(const std::string& xml) {
    const std::string folder = TestSupport::MakeTemporaryFolder("favorites");
    TestSupport::WriteWholeFile(folder + "/in.plist", xml);
    int status = -1;
    TestSupport::RunProgram(
        {"plistutil", "-i", folder + "/in.plist", "-o", folder + "/out.plist", "-f", "bin"}, "", &status);
    EXPECT_EQ(status, 0);
    return TestSupport::ReadWholeFile(folder + "/out.plist");
}

TEST(ImportedFavorites, ACollectionOfFavoritesDecodesByItsClassesInBothForms) {
    if (TestSupport::FindProgram("plistutil").empty())
        GTEST_SKIP() << "plistutil is not installed";
    for (const std::string& bytes : {TwoFavorites(), Binary(TwoFavorites())}) {
        const FavoriteCollection collection = FavoriteCollection::FromArchive(bytes);
        EXPECT_EQ(collection.name, std::string("Work"));
        ASSERT_EQ(collection.contents.size(), 2u);
        const Favorite& first = collection.contents[0];
        EXPECT_EQ(first.nickname, std::string("Build box"));
        EXPECT_EQ(first.server, std::string("build.example.org"));
        EXPECT_EQ(first.username, std::string("ci"));
        EXPECT_EQ(first.password, std::string("pw-of-the-archive"));
        EXPECT_EQ(first.initialRemotePath, boost::none); // "$null"
        EXPECT_EQ(first.port, 2121);
        EXPECT_EQ(first.stringEncoding, 4);
        EXPECT_TRUE(first.passiveModeEnabled);
        EXPECT_TRUE(first.dockSendEnabled);
        EXPECT_FALSE(first.folderLinkingEnabled);

        const std::string dictionary = XML(collection.Dictionary());
        EXPECT_NE(dictionary.find("<key>name</key>\n\t<string>Work</string>"), std::string::npos)
            << dictionary;
        EXPECT_NE(dictionary.find("<key>RemoteHost</key>\n\t\t\t<string>build.example.org</string>"),
                  std::string::npos)
            << dictionary;
        EXPECT_NE(dictionary.find("<key>RemotePort</key>\n\t\t\t<integer>2121</integer>"), std::string::npos)
            << dictionary;
        EXPECT_NE(dictionary.find("<key>PassiveModeEnabled</key>\n\t\t\t<true/>"), std::string::npos)
            << dictionary;
        // Neither the Dock flag nor the prompt flag is carried, and a missing password gives no key.
        EXPECT_EQ(dictionary.find("Dock"), std::string::npos);
        EXPECT_EQ(dictionary.find("Prompt"), std::string::npos);
        const std::string second = XML(collection.contents[1].Dictionary());
        EXPECT_EQ(second.find("RemotePassword"), std::string::npos) << second;
        EXPECT_NE(second.find("<key>RemotePort</key>\n\t<integer>0</integer>"), std::string::npos) << second;
    }
}

TEST(ImportedFavorites, ACollectionWithoutANameKeepsItsFavorites) {
    const FavoriteCollection collection = FavoriteCollection::FromArchive(TwoFavorites(""));
    EXPECT_EQ(collection.name, boost::none);
    const std::string dictionary = XML(collection.Dictionary());
    EXPECT_EQ(dictionary.find("<key>name</key>"), std::string::npos) << dictionary;
    EXPECT_NE(dictionary.find("build.example.org"), std::string::npos) << dictionary;
}

TEST(ImportedFavorites, ArchivesOfOtherClassesOrBrokenReferencesAreRefused) {
    const struct {
        const char* what;
        std::string bytes;
    } kCases[] = {
        {"not a property list", "favorites"},
        {"no keyed archive", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
        {"a root of another class", Archive("<string>$null</string><dict><key>$class</key>" + Uid(2) +
                                            "</dict>" + ClassObject("NSDate"))},
        {"a reference past the objects",
         Archive("<string>$null</string><dict><key>$class</key>" + Uid(2) + "<key>contents</key>" + Uid(40) +
                 "</dict>" + ClassObject("FavoriteCollection"))},
        {"an element of another class",
         Archive("<string>$null</string><dict><key>$class</key>" + Uid(2) + "<key>contents</key>" + Uid(3) +
                 "</dict>" + ClassObject("FavoriteCollection") + "<dict><key>NS.objects</key><array>" +
                 Uid(1) + "</array></dict>")},
    };
    for (const auto& c : kCases)
        EXPECT_THROW(FavoriteCollection::FromArchive(c.bytes), std::runtime_error) << c.what;
}

} // namespace
