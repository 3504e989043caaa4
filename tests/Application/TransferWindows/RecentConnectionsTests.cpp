#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "Application/TransferWindows/RecentConnections.h"
#include "Platform/PreferencesDomain.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/Preferences.h"
#include "tests/Application/TransferWindows/HeadlessTransferWindowController.h"
#include "tests/support/TestSupport.h"

namespace {

const ShortcutCollectionView kStored(ShortcutCollectionPreferences::kSortStored, false);

ItemAccessSpecPtr Folder(const std::string& url) {
    return boost::make_shared<ItemAccessSpec>(
        boost::make_shared<RemoteItemSpec>(url, Utilities::TextEncodingList(Utilities::encodingUTF8),
                                           SecurityOptionsOptionalPtr(), std::vector<const IProtocol*>()),
        SessionOptions());
}

ShortcutPtr Entry(const std::string& url) {
    return boost::make_shared<Shortcut>(Folder(url), NewShortcutID());
}

std::vector<std::string> Names(const ShortcutCollection& collection) {
    std::vector<std::string> names;
    for (const ShortcutPtr& shortcut : collection.Shortcuts())
        names.push_back(shortcut->Name());
    return names;
}

// Newest first, as the adds leave them.
ShortcutCollectionPtr ListOf(const std::vector<std::string>& newestFirst) {
    const ShortcutCollectionPtr collection = boost::make_shared<ShortcutCollection>(std::string());
    for (const std::string& url : newestFirst)
        collection->Append(Entry(url));
    return collection;
}

class RecentConnectionsTest : public testing::Test {
protected:
    void SetUp() override {
        // The list an earlier test of the process saved is not this test's.
        ResetRecentConnections();
        ClearRecentConnections();
        MaxRecentConnections.Set(10);
    }
    void TearDown() override {
        SetRecentConnectionsNearestShortcut(nullptr);
        ResetRecentConnections();
    }
};

TEST_F(RecentConnectionsTest, TitlesNameTheUserHostAndFolder) {
    const ShortcutCollectionPtr list = ListOf({"ftp://alice@one.example/pub/", "ftp://two.example/",
                                               "ftp://bob@three.example/", "sftp://four.example/srv/www/"});
    NameRecentConnections(list);
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"alice@one.example -- pub", "two.example",
                                                      "bob@three.example", "four.example -- www"}));
}

TEST_F(RecentConnectionsTest, ServersThatOnlyTheProtocolTellsApartSayTheirProtocol) {
    const ShortcutCollectionPtr list = ListOf({"ftp://alice@host.example/", "sftp://alice@host.example/",
                                               "ftps://alice@host.example/", "ftp://bob@host.example/"});
    NameRecentConnections(list);
    EXPECT_EQ(Names(*list),
              (std::vector<std::string>{"alice@host.example (FTP)", "alice@host.example (SFTP)",
                                        "alice@host.example (FTP with TLS/SSL)", "bob@host.example"}));
}

// One user and host on several ports: each server once, told apart by the port where it is not the
// protocol's default.
TEST_F(RecentConnectionsTest, ServersOfOneHostAreListedOnceEachAndToldApartByTheirPorts) {
    struct Case {
        const char* name;
        std::vector<std::string> newestFirst;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {"three ports",
         {"ftp://user@127.0.0.1/", "ftp://user@127.0.0.1:2121/", "ftp://user@127.0.0.1:2122/"},
         {"user@127.0.0.1 (FTP)", "user@127.0.0.1:2121 (FTP)", "user@127.0.0.1:2122 (FTP)"}},
        {"the same server twice",
         {"ftp://user@127.0.0.1:2121/%2Fpub/", "ftp://user@127.0.0.1:2121/"},
         {"user@127.0.0.1 -- pub"}},
        {"the default port written out",
         {"ftp://user@127.0.0.1:21/", "ftp://user@127.0.0.1/", "sftp://user@127.0.0.1:22/"},
         {"user@127.0.0.1 (FTP)", "user@127.0.0.1 (SFTP)"}},
        {"protocols and ports",
         {"sftp://user@127.0.0.1:2222/%2Fsrv/", "ftp://user@127.0.0.1/", "ftps://user@127.0.0.1:990/"},
         {"user@127.0.0.1:2222 -- srv (SFTP)", "user@127.0.0.1 (FTP)",
          "user@127.0.0.1:990 (FTP with TLS/SSL)"}},
        {"protocols on their default ports",
         {"sftp://user@127.0.0.1/", "ftp://user@127.0.0.1/"},
         {"user@127.0.0.1 (SFTP)", "user@127.0.0.1 (FTP)"}},
        {"one server on another port",
         {"ftp://127.0.0.1:2121/", "ftp://user@127.0.0.1:2121/"},
         {"127.0.0.1", "user@127.0.0.1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShortcutCollectionPtr list = ListOf(c.newestFirst);
        NameRecentConnections(list);
        EXPECT_EQ(Names(*list), c.titles);
    }
}

TEST_F(RecentConnectionsTest, OneEntryPerServerTheNewestKeepingAnEarlierShortcutOfTheSameFolder) {
    const ShortcutCollectionPtr list = ListOf({"ftp://host.example/pub/", "ftp://other.example/",
                                               "ftp://host.example/pub/", "ftp://host.example/incoming/"});
    const std::string earlierID = list->Shortcuts()[2]->ID();
    NameRecentConnections(list);
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(list->Shortcuts()[0]->ID(), earlierID);
    EXPECT_EQ(Names(*list), (std::vector<std::string>{"host.example -- pub", "other.example"}));
}

TEST_F(RecentConnectionsTest, TheListKeepsAtMostTheNumberThePreferenceSays) {
    std::vector<std::string> urls;
    for (int index = 0; index < 11; ++index)
        urls.push_back("ftp://host" + std::to_string(index) + ".example/");
    ShortcutCollectionPtr list = ListOf(urls);
    NameRecentConnections(list);
    ASSERT_EQ(list->Count(), 10);
    EXPECT_EQ(list->Shortcuts().back()->Name(), "host9.example");
    MaxRecentConnections.Set(0);
    list = ListOf(urls);
    NameRecentConnections(list);
    EXPECT_EQ(list->Count(), 0);
}

TEST_F(RecentConnectionsTest, TheNearestShortcutNamesItsFolders) {
    const ShortcutPtr named =
        boost::make_shared<Shortcut>("Our site", Folder("ftp://a@host.example/www/"), NewShortcutID());
    SetRecentConnectionsNearestShortcut([&named](const RemoteItemSpec& location) {
        return location.GetHost() == "host.example" ? named : ShortcutPtr();
    });
    const ShortcutCollectionPtr list =
        ListOf({"ftp://a@host.example/www/docs/", "sftp://a@host.example/", "ftp://a@elsewhere.example/"});
    NameRecentConnections(list);
    EXPECT_EQ(Names(*list),
              (std::vector<std::string>{"Our site -- docs", "Our site", "a@elsewhere.example"}));
}

// Adds and clears reach the preference at once; passwords never do.
TEST_F(RecentConnectionsTest, AddingAndClearingSaveTheListWithoutPasswords) {
    AddRecentConnection(*Folder("ftp://alice:secret-word@host.example/pub/"));
    AddRecentConnection(*Folder("ftp://alice:secret-word@host.example/pub/"));
    ASSERT_EQ(GetRecentConnections()->Count(), 1);
    EXPECT_EQ(GetRecentConnections()->Shortcuts()[0]->Name(), "alice@host.example -- pub");
    const std::string path = Platform::PreferencesDomain::Named(kApplicationID).FilePath();
    int status = -1;
    std::string stored = TestSupport::RunProgram({"plistutil", "-i", path, "-f", "xml"}, "", &status);
    ASSERT_EQ(status, 0) << stored;
    EXPECT_NE(stored.find("<key>Recent Connections v2</key>"), std::string::npos) << stored;
    EXPECT_NE(stored.find("ftp://alice@host.example/pub/"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("secret-word"), std::string::npos) << stored;

    ClearRecentConnections();
    EXPECT_EQ(GetRecentConnections()->Count(), 0);
    stored = TestSupport::RunProgram({"plistutil", "-i", path, "-f", "xml"}, "", &status);
    const size_t key = stored.find("<key>Recent Connections v2</key>");
    ASSERT_NE(key, std::string::npos) << stored;
    EXPECT_EQ(stored.find("ftp://", key), std::string::npos) << stored;
    // Loaded again, the list is what was saved.
    ResetRecentConnections();
    EXPECT_EQ(GetRecentConnections()->Count(), 0);
}

// A window whose listing became valid adds its folder once, however often it lists it.
TEST_F(RecentConnectionsTest, AWindowsListedFolderIsAddedOnce) {
    TransferWindow* w = OpenHeadlessTransferWindow(7, {});
    AddRecentConnection(w);
    AddRecentConnection(w);
    CloseHeadlessTransferWindow(w);
    ASSERT_EQ(GetRecentConnections()->Count(), 1);
    const ShortcutPtr entry = GetRecentConnections()->Shortcuts()[0];
    EXPECT_EQ(entry->Name(), "u@ftp.example.org -- pub");
    EXPECT_EQ(entry->AccessSpec()->GetLocation()->GetURL(
                  Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword, RemoteItemSpec::kNoBrackets),
              "ftp://u@ftp.example.org/%2Fhome/u/pub/");
}

} // namespace
