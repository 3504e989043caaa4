#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "Application/Items/BundleInfo.h"
#include "Application/Shortcuts/WebViewMappingsController.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/LogFramework.h"
#include "Platform/PreferencesDomain.h"
#include "Platform/PropertyList.h"
#include "Utilities/CFHolders.h"
#include "tests/Application/Shortcuts/WebViewMappingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

typedef WebViewMappingCollectionSavedData SavedData;

Utilities::required_ptr<WebViewMapping> Mapping(const std::string& server, const std::string& web) {
    return Utilities::required_ptr<WebViewMapping>(new WebViewMapping(server, web, kUTF8Only, false));
}

std::string URLOf(const RemoteItemSpecPtr& item) {
    if (!item)
        return "none";
    return item->GetURL(Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword,
                        RemoteItemSpec::kNoBrackets);
}

// "server > web" for each entry, in list order.
std::string Texts(const WebViewMappingCollection& collection) {
    std::string text;
    for (int index = 0; index < collection.Count(); ++index) {
        const WebViewMappingPtr mapping = collection.Item(index, kListOrder);
        text += mapping->FTPURL() + " > " + mapping->WebURL() + "; ";
    }
    return text;
}

std::string XML(CFPropertyListRef propertyList) {
    const Utilities::CFTypeRef data(
        CFPropertyListCreateData(nullptr, propertyList, kCFPropertyListXMLFormat_v1_0, 0, nullptr), false);
    EXPECT_TRUE(data);
    if (!data)
        return "";
    const CFDataRef bytes = static_cast<CFDataRef>(data.get());
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(bytes)),
                       size_t(CFDataGetLength(bytes)));
}

// The body of the plist of a stored list, between <plist ...> and </plist>, without its layout.
std::string Body(const std::string& xml) {
    const std::string::size_type open = xml.find("<plist");
    const std::string::size_type start = xml.find('>', open) + 1;
    const std::string::size_type end = xml.rfind("</plist>");
    std::string body;
    for (const char c : xml.substr(start, end - start))
        if (c != '\n' && c != '\t')
            body += c;
    return body;
}

// The stored form of one mapping, without layout.
std::string Entry(const std::string& server, const std::string& web) {
    return "<dict><key>Quarn URL</key><string>" + server + "</string><key>Web URL</key><string>" + web +
           "</string></dict>";
}

// What reached the global log facade, one line a message.
std::string LoggedTexts(TestSupport::GlobalLogCapture& log) {
    std::string text;
    for (const Platform::LogMessage& message : log.Messages())
        text += message.text + "\n";
    return text;
}

// Each test starts without stored mappings and with the main bundle it found, and leaves them so:
// the application's domain and the main bundle are the process's, shared with other tests.
class WebViewMappingsControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        mBundle = Platform::Bundle::Main();
        RemoveStoredMappings();
        mPreviousRefresher = SetPreferencesWebViewMappingsRefresher([this] { ++mRefreshes; });
    }
    void TearDown() override {
        SetPreferencesWebViewMappingsRefresher(mPreviousRefresher);
        RemoveStoredMappings();
        Platform::Bundle::SetMain(mBundle);
    }

    static void RemoveStoredMappings() { StoreValue(nullptr); }
    static void StoreValue(CFPropertyListRef value) {
        const Utilities::CFStringRef domain = Utilities::MakeCFString(kWebViewMappingsPreferenceDomain);
        CFPreferencesSetAppValue(Utilities::MakeCFString(kWebViewMappingsPreferenceKey).get(), value,
                                 domain.get());
        CFPreferencesAppSynchronize(domain.get());
    }

    // A bundle whose built-in list holds these entries (Entry texts).
    void UseBuiltins(const std::string& entries) {
        const std::string folder = TestSupport::UseTestBundle({});
        TestSupport::WriteWholeFile(
            folder + "/resources/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>CFBundleIdentifier</key><string>com.ostrel.Quarn</string>"
            "<key>com.ostrel.DefaultWebViewMappings</key><array><array>" +
                entries + "</array></array></dict></plist>\n");
        Platform::Bundle::SetMain(std::make_shared<Platform::Bundle>(folder));
    }

    // The stored value of "WebViewMappings" as plistutil reads it from the domain's file, blanks
    // layout dropped; "absent" when the file or the key is not there.
    static std::string StoredByPlistutil() {
        const std::string path =
            Platform::PreferencesDomain::Named(kWebViewMappingsPreferenceDomain).FilePath();
        if (TestSupport::ReadWholeFile(path).empty())
            return "absent";
        int status = -1;
        const std::string xml = TestSupport::RunProgram({"plistutil", "-i", path, "-f", "xml"}, "", &status);
        EXPECT_EQ(status, 0) << "plistutil (package libplist-utils) did not run: " << xml;
        const std::string body = Body(xml);
        const std::string key = "<key>WebViewMappings</key>";
        const std::string::size_type at = body.find(key);
        if (at == std::string::npos)
            return "absent";
        // The value is the array after the key, up to its matching end.
        const std::string::size_type start = at + key.size();
        int depth = 0;
        for (std::string::size_type i = start; i < body.size(); ++i) {
            if (body.compare(i, 7, "<array>") == 0)
                ++depth;
            else if (body.compare(i, 8, "</array>") == 0 && --depth == 0)
                return body.substr(start, i + 8 - start);
            else if (body.compare(i, 8, "<array/>") == 0 && depth == 0)
                return "<array/>";
        }
        return "unterminated";
    }

    std::shared_ptr<const Platform::Bundle> mBundle;
    std::function<void()> mPreviousRefresher;
    int mRefreshes = 0;
};

const char kByUserServer[] = "ftp://U-S-E-R-N-A-M-E@users.example.net/";
const char kByUserWeb[] = "http://users.example.net/~U-S-E-R-N-A-M-E/";

TEST_F(WebViewMappingsControllerTest, TheStoredLayoutIsOneArrayHoldingTheList) {
    WebViewMappingCollection collection;
    EXPECT_EQ(Body(XML(SavedData::ToPropertyList(collection).get())), "<array><array/></array>");
    EXPECT_EQ(SavedData::FromPropertyList(SavedData::ToPropertyList(collection))->Count(), 0);

    collection.AddItem(Mapping("ftp://h/www/", "http://w/"));
    collection.AddItem(Mapping("sftp://u@h:2222/pub", "https://w2/docs/"));
    collection.AddItem(Mapping("ftp://h/www/", "http://w/"));
    const Utilities::CFTypeRef list = SavedData::ToPropertyList(collection);
    EXPECT_EQ(Body(XML(list.get())), "<array><array>" + Entry("ftp://h/www/", "http://w") +
                                         Entry("sftp://u@h:2222/pub", "https://w2/docs/") +
                                         Entry("ftp://h/www/", "http://w") + "</array></array>");
    EXPECT_EQ(Texts(*SavedData::FromPropertyList(list)), Texts(collection));

    // The built-in and the preference forms are read-only and written.
    const SavedData builtins(SavedData::format_QuarnBuiltins, boost::make_shared<WebViewMappingCollection>());
    EXPECT_TRUE(builtins.IsReadOnlyFormat());
    EXPECT_THROW(builtins.OutputFormat(), std::logic_error);
    EXPECT_THROW(const_cast<SavedData&>(builtins).Save(), std::logic_error);
    EXPECT_THROW(SavedData(SavedData::format_CFPreferences, boost::make_shared<WebViewMappingCollection>()),
                 std::logic_error);
    EXPECT_THROW(
        SavedData(SavedData::format_QuarnBuiltins, "k", "d", boost::make_shared<WebViewMappingCollection>()),
        std::logic_error);
}

TEST_F(WebViewMappingsControllerTest, TheBuiltinsLoadFromTheBundle) {
    // The program's own bundle (the tests' programs live in it): its list loads, and every
    // mapping in it carries the marker.
    {
        const std::string program = Platform::Bundle::ProcessExecutablePath();
        const std::string folder = program.substr(0, program.rfind('/'));
        Platform::Bundle::SetMain(std::make_shared<Platform::Bundle>(folder.substr(0, folder.rfind('/'))));
        ASSERT_FALSE(CopyMainBundleInfoValue(kDefaultWebViewMappingsInfoKey).IsNull());
        const WebViewMappingCollectionSavedDataPtr shipped = SavedData::FromBuiltins();
        ASSERT_TRUE(shipped);
        EXPECT_EQ(shipped->Format(), SavedData::format_QuarnBuiltins);
        EXPECT_FALSE(shipped->GetOrigin());
        const WebViewMappingCollection& collection = *shipped->Collection();
        for (int index = 0; index < collection.Count(); ++index)
            EXPECT_TRUE(collection.Item(index, kListOrder)->HasUserNameMarker()) << index;
    }

    // One that does not parse and one without the marker are left out, with a log line each.
    TestSupport::GlobalLogCapture log;
    UseBuiltins(Entry("ftp://host:99999/", "http://w/") +
                Entry("ftp://plain.example/", "http://plain.example/") + Entry(kByUserServer, kByUserWeb));
    const WebViewMappingCollectionSavedDataPtr builtins = SavedData::FromBuiltins();
    EXPECT_EQ(Texts(*builtins->Collection()),
              "ftp://U-S-E-R-N-A-M-E@users.example.net/ > http://users.example.net/%7EU-S-E-R-N-A-M-E/; ");
    const std::string logged = LoggedTexts(log);
    EXPECT_NE(logged.find("Web mappings: skipped stored mapping 1: "), std::string::npos) << logged;
    EXPECT_NE(logged.find(
                  "Web mappings: skipped built-in mapping ftp://plain.example/ without the user-name marker"),
              std::string::npos)
        << logged;

    // A built-in mapping without the marker that would match is never used.
    WebViewMappingsController controller;
    EXPECT_FALSE(controller.FindMapping(Server("ftp://plain.example/x"), true));
    EXPECT_EQ(controller.BuiltinMappings()->Collection()->Count(), 1);

    // No built-in key at all is the assertion of the stored list.
    TestSupport::UseTestBundle({});
    try {
        SavedData::FromBuiltins();
        ADD_FAILURE() << "read a list that is not there";
    } catch (const std::logic_error& error) {
        EXPECT_NE(std::string(error.what()).find("inPropertyList"), std::string::npos) << error.what();
    }
}

TEST_F(WebViewMappingsControllerTest, ADerivedMappingIsStoredOnlyWhenAddedAndOnlyOnce) {
    UseBuiltins(Entry(kByUserServer, kByUserWeb));
    WebViewMappingsController controller;
    const RemoteItemSpecPtr item = Server("ftp://alice@users.example.net/docs/a.html");

    // Looking up writes nothing.
    bool derived = false;
    const WebViewMappingOptionalPtr found = controller.MappingForFTPItem(item, &derived);
    ASSERT_TRUE(found);
    EXPECT_TRUE(derived);
    EXPECT_EQ(found->FTPURL(), "ftp://alice@users.example.net/");
    EXPECT_EQ(found->WebURL(), "http://users.example.net/%7Ealice/");
    const RemoteItemSpecPtr web = controller.WebItemForFTPItem(item);
    EXPECT_EQ(URLOf(web), "http://users.example.net/%7Ealice/docs/a.html");
    ASSERT_TRUE(web);
    EXPECT_EQ(web->GetPath(), "~alice/docs/a.html");
    EXPECT_EQ(URLOf(controller.FTPItemForWebItem(web)), "ftp://alice@users.example.net/docs/a.html");
    EXPECT_EQ(controller.UserMappings()->Collection()->Count(), 0);
    EXPECT_EQ(StoredByPlistutil(), "absent");
    EXPECT_EQ(mRefreshes, 0);

    // Saved once it appears once; saved again, nothing is added.
    const std::string stored = "<array><array>" +
                               Entry("ftp://alice@users.example.net/", "http://users.example.net/%7Ealice/") +
                               "</array></array>";
    controller.AddMapping(found);
    EXPECT_EQ(StoredByPlistutil(), stored);
    EXPECT_EQ(mRefreshes, 1);
    controller.AddMapping(found);
    controller.AddMapping(controller.MappingForFTPItem(item, &derived));
    EXPECT_FALSE(derived);
    EXPECT_EQ(StoredByPlistutil(), stored);
    EXPECT_EQ(mRefreshes, 1);

    // From now on the user's mapping is found first; another account is not covered by it.
    EXPECT_EQ(controller.MappingForFTPItem(item),
              controller.UserMappings()->Collection()->Item(0, kListOrder));
    EXPECT_TRUE(controller.MappingForFTPItem(Server("ftp://bob@users.example.net/"), &derived));
    EXPECT_TRUE(derived);

    // A new controller (the next run) reads what was stored.
    WebViewMappingsController next;
    EXPECT_EQ(Texts(*next.UserMappings()->Collection()),
              "ftp://alice@users.example.net/ > http://users.example.net/%7Ealice/; ");
    EXPECT_EQ(next.UserMappings()->Format(), SavedData::format_CFPreferences);
}

TEST_F(WebViewMappingsControllerTest, AStoredMappingThatNoLongerParsesIsSkippedAndCanBeRemoved) {
    UseBuiltins("");
    WebViewMappingCollection collection;
    collection.AddItem(Mapping("ftp://a/", "http://a.example/"));
    collection.AddItem(Mapping("ftp://b/", "http://b.example/"));
    StoreValue(
        SavedData::ToPropertyList(collection, {{"ftp://host:99999/", "http://bad.example/", ""}}).get());

    TestSupport::GlobalLogCapture log;
    WebViewMappingsController controller;
    // The others still work.
    EXPECT_EQ(URLOf(controller.WebItemForFTPItem(Server("ftp://b/x"))), "http://b.example/x");
    const WebViewMappingCollectionSavedDataPtr user = controller.UserMappings().get_shared();
    EXPECT_EQ(Texts(*user->Collection()), "ftp://a/ > http://a.example; ftp://b/ > http://b.example; ");
    ASSERT_EQ(user->UnreadableMappings().size(), 1u);
    EXPECT_EQ(user->UnreadableMappings()[0].ftpURL, "ftp://host:99999/");
    EXPECT_EQ(user->UnreadableMappings()[0].webURL, "http://bad.example/");
    EXPECT_FALSE(user->UnreadableMappings()[0].why.empty());
    const std::string logged = LoggedTexts(log);
    EXPECT_NE(logged.find("Web mappings: skipped stored mapping 3: "), std::string::npos) << logged;
    EXPECT_EQ(logged.find("99999"), std::string::npos) << "the texts are not logged: " << logged;

    // Kept while the list changes, until the user removes it.
    controller.AddMapping(Mapping("ftp://c/", "http://c.example/"));
    const std::string good = Entry("ftp://a/", "http://a.example") + Entry("ftp://b/", "http://b.example") +
                             Entry("ftp://c/", "http://c.example");
    EXPECT_EQ(StoredByPlistutil(), "<array><array>" + good +
                                       Entry("ftp://host:99999/", "http://bad.example/") +
                                       "</array></array>");
    user->RemoveUnreadableMapping(0);
    user->Save();
    EXPECT_EQ(StoredByPlistutil(), "<array><array>" + good + "</array></array>");
    EXPECT_TRUE(user->UnreadableMappings().empty());
    EXPECT_THROW(user->RemoveUnreadableMapping(0), std::logic_error);
}

TEST_F(WebViewMappingsControllerTest, WithoutStoredMappingsLookupsWorkAndWriteNothing) {
    UseBuiltins("");
    WebViewMappingsController controller;
    EXPECT_FALSE(controller.FindMapping(Server("ftp://h/x"), true));
    EXPECT_EQ(URLOf(controller.WebItemForFTPItem(Server("ftp://h/x"))), "none");
    const WebViewMappingCollectionSavedDataPtr user = controller.UserMappings().get_shared();
    EXPECT_EQ(user->Collection()->Count(), 0);
    EXPECT_EQ(user->Format(), SavedData::format_CFPreferences);
    ASSERT_TRUE(user->GetOrigin());
    EXPECT_EQ(boost::get<SavedData::PreferenceOrigin>(*user->GetOrigin()),
              SavedData::PreferenceOrigin("WebViewMappings", "com.ostrel.Quarn"));
    EXPECT_EQ(StoredByPlistutil(), "absent");

    // An empty list stored reads back empty.
    user->Save();
    EXPECT_EQ(StoredByPlistutil(), "<array><array/></array>");
    EXPECT_EQ(WebViewMappingsController().UserMappings()->Collection()->Count(), 0);

    EXPECT_EQ(WebViewMappingsController::Get().get(), WebViewMappingsController::Get().get());
}

TEST_F(WebViewMappingsControllerTest, PastedTextGivesItsServerItem) {
    UseBuiltins("");
    WebViewMappingsController controller;
    controller.AddMapping(Mapping("ftp://h/www/", "http://w/"));
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        // A server address is taken as it is, even where a mapping would apply.
        {"ftp://w/a", "ftp://w/a"},
        {"ftp://h/www/a", "ftp://h/www/a"},
        {"http://w/a/b.html", "ftp://h/www/a/b.html"},
        {"https://w/a", "none"},
        {"http://elsewhere/a", "none"},
        {"not a url", "none"},
        {"file:///etc/passwd", "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(URLOf(controller.FTPItemForURL(c.text, kUTF8Only)), c.expected) << c.text;
}

TEST_F(WebViewMappingsControllerTest, ReplacingDropsDuplicatesAndKeepsAnUnchangedMappingInPlace) {
    UseBuiltins("");
    const auto a = Mapping("ftp://a/", "http://a.example/");
    const auto b = Mapping("ftp://b/", "http://b.example/");
    const auto bBefore = Mapping("ftp://b/", "http://b.example/");
    const auto bAfter = Mapping("ftp://b/", "http://b.example/");
    const auto c = Mapping("ftp://c/", "http://c.example/");
    const auto d = Mapping("ftp://d/", "http://d.example/");
    const auto dBefore = Mapping("ftp://d/", "http://d.example/");

    const auto listOf = [](WebViewMappingsController& controller) {
        std::string text;
        const WebViewMappingCollection& collection = *controller.UserMappings()->Collection();
        for (int index = 0; index < collection.Count(); ++index)
            text += collection.Item(index, kListOrder)->FTPItem()->GetHost();
        return text;
    };
    const auto controllerWith = [](WebViewMappingsController& controller,
                                   const std::vector<Utilities::required_ptr<WebViewMapping>>& list) {
        // Entries are added to the collection directly: AddMapping refuses duplicates.
        const WebViewMappingCollectionPtr& collection = controller.UserMappings()->Collection();
        for (const auto& mapping : list)
            collection->AddItem(mapping);
        controller.UserMappings()->Save();
    };

    {
        // A duplicate of old before it goes, old's place is taken, duplicates of new go.
        WebViewMappingsController controller;
        controllerWith(controller, {dBefore, c, bBefore, a, b, bAfter});
        controller.ReplaceMapping(b, d);
        EXPECT_EQ(listOf(controller), "cadb");
        EXPECT_EQ(controller.UserMappings()->Collection()->Item(2, kListOrder), d.get_shared());
        EXPECT_EQ(controller.UserMappings()->Collection()->Item(3, kListOrder), bAfter.get_shared());
        RemoveStoredMappings();
    }
    {
        // Replaced by the same texts: the mapping keeps its place, its duplicates go.
        WebViewMappingsController controller;
        controllerWith(controller, {a, b, c, bAfter});
        mRefreshes = 0;
        const auto bEdited = Mapping("ftp://b/", "http://b.example/");
        controller.ReplaceMapping(b, bEdited);
        EXPECT_EQ(listOf(controller), "abc");
        EXPECT_EQ(controller.UserMappings()->Collection()->Item(1, kListOrder), bEdited.get_shared());
        EXPECT_EQ(StoredByPlistutil(), "<array><array>" + Entry("ftp://a/", "http://a.example") +
                                           Entry("ftp://b/", "http://b.example") +
                                           Entry("ftp://c/", "http://c.example") + "</array></array>");
        EXPECT_EQ(mRefreshes, 1);
        RemoveStoredMappings();
    }
    {
        // An old mapping not in the list: the new one is appended.
        WebViewMappingsController controller;
        controllerWith(controller, {a, c});
        controller.ReplaceMapping(b, d);
        EXPECT_EQ(listOf(controller), "acd");
    }
}

} // namespace
