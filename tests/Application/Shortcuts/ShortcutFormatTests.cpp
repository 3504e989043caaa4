#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>

#include "Application/Shortcuts/ShortcutCollectionDataFormats.h"
#include "Platform/PropertyList.h"
#include "tests/Application/Shortcuts/ShortcutListFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

using ShortcutListFormat::ShortcutList;
typedef ShortcutCollectionPreferences P;

const char kPassword[] = "s3cr3t-pw";

ItemAccessSpecPtr Spec(const std::string& url, UInt32 retries = 0) {
    RemoteItemSpecPtr location(
        new RemoteItemSpec(url, Utilities::TextEncodingList(Utilities::encodingUTF8), {}, {}));
    SessionOptions options;
    options.SetRetries(retries);
    return boost::make_shared<ItemAccessSpec>(location, options);
}

// The list as plistutil shows it.
std::string ShownByPlistutil(const std::string& bytes) {
    const std::string path = TestSupport::MakeTemporaryFolder("shortcuts") + "/list.quarnShortcuts";
    TestSupport::WriteWholeFile(path, bytes);
    int status = -1;
    const std::string text = TestSupport::RunProgram({"plistutil", "-i", path}, "", &status);
    EXPECT_EQ(status, 0) << "plistutil (package libplist-utils) did not run";
    return text;
}

int StatusOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const OSError& error) {
        return error.GetNumber();
    } catch (...) {
        return 1;
    }
    return 0;
}

// The kinds as three letters: t, f or ? each.
std::string Kinds(const RemoteItemInfo& info) {
    std::string text;
    for (boost::logic::tribool kind : {info.IsFolder(), info.IsAlias(), info.IsFile()})
        text += indeterminate(kind) ? '?' : kind ? 't' : 'f';
    return text;
}

// What a stored form keeps of a password: an empty one stays empty, one with text is left out and
// reads back absent (the URL keeps only its colon), an absent one stays absent.
boost::optional<std::string> StoredPassword(const boost::optional<std::string>& password) {
    if (password && password->empty())
        return std::string();
    return boost::none;
}

void ExpectSameShortcuts(const ShortcutCollection& read, const ShortcutCollection& written) {
    ASSERT_EQ(read.Count(), written.Count());
    for (int i = 0; i < read.Count(); ++i) {
        const ShortcutPtr a = read.Item(i, {P::kSortStored, false});
        const ShortcutPtr b = written.Item(i, {P::kSortStored, false});
        EXPECT_EQ(a->Name(), b->Name());
        EXPECT_EQ(a->ID(), b->ID());
        EXPECT_TRUE(*a->AccessSpec() == *b->AccessSpec()) << a->Name();
        EXPECT_EQ(a->AccessSpec()->GetOptions().GetRetries(), b->AccessSpec()->GetOptions().GetRetries());
        const auto infoA = a->AccessSpec()->GetLocation()->GetInfo();
        const auto infoB = b->AccessSpec()->GetLocation()->GetInfo();
        EXPECT_EQ(infoA->GetSize(), infoB->GetSize());
        EXPECT_EQ(infoA->GetModificationTime(), infoB->GetModificationTime());
        EXPECT_EQ(Kinds(*infoA), Kinds(*infoB)) << a->Name();
        EXPECT_EQ(a->AccessSpec()->GetLocation()->GetPassword(),
                  StoredPassword(b->AccessSpec()->GetLocation()->GetPassword()))
            << a->Name();
    }
}

// One shortcut with a password, size, time and file kind.
ShortcutCollection OneShortcutList() {
    ShortcutCollection collection("My list");
    const ItemAccessSpecPtr spec =
        Spec(std::string("ftp://user:") + kPassword + "@ftp.example:2121/pub/f.txt", 3);
    spec->GetLocation()->GetInfo()->SetSize(1234);
    spec->GetLocation()->GetInfo()->SetModificationTime(1700000000);
    spec->GetLocation()->GetInfo()->SetFile(true);
    collection.Append(
        boost::make_shared<Shortcut>("F \xC3\xA9", spec, "0A1B2C3D-0000-4000-8000-00000000ABCD"));
    return collection;
}

// What plistutil shows of OneShortcutList with default preferences.
const std::string kOneShortcutListXML = std::string(kShortcutListHeadXML) + R"(<key>Default</key>
		<false/>
	</dict>
	<key>Shortcuts</key>
	<dict>
		<key>Name</key>
		<string>My list</string>
		<key>Shortcuts</key>
		<array>
			<dict>
				<key>Name</key>
				<string>F é</string>
				<key>Remote Item</key>
				<dict>
					<key>Options</key>
					<dict>
						<key>Retries</key>
						<integer>3</integer>
					</dict>
					<key>Location</key>
					<dict>
						<key>URL</key>
						<string>ftp://user:@ftp.example:2121/pub/f.txt</string>
					</dict>
					<key>Info</key>
					<dict>
						<key>Size</key>
						<integer>1234</integer>
						<key>Modification time</key>
						<integer>1700000000</integer>
						<key>Folder</key>
						<false/>
						<key>Alias</key>
						<false/>
						<key>File</key>
						<true/>
					</dict>
				</dict>
				<key>ID</key>
				<string>0A1B2C3D-0000-4000-8000-00000000ABCD</string>
			</dict>
		</array>
	</dict>
</dict>
</plist>
)";

TEST(ShortcutListFormat, BinaryFileHasTheLayoutAndNoPassword) {
    const std::string bytes =
        ShortcutListFormat::ToFileData(OneShortcutList(), ShortcutCollectionPreferences());
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 8), "bplist00");
    EXPECT_EQ(bytes.find(kPassword), std::string::npos);

    const std::string shown = ShownByPlistutil(bytes);
    EXPECT_EQ(shown, kOneShortcutListXML);
    EXPECT_EQ(shown.find(kPassword), std::string::npos);

    // The Default flag is the one value of the block that follows the preferences.
    const std::string asDefault =
        ShownByPlistutil(ShortcutListFormat::ToFileData(OneShortcutList(), P(true)));
    EXPECT_NE(asDefault.find("<key>Default</key>\n\t\t<true/>"), std::string::npos) << asDefault;
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Every stored form of the collection: the file's bytes, the file as plistutil shows it, and the
// dictionary and array forms.
std::vector<std::string> StoredForms(const ShortcutCollection& collection) {
    const std::string bytes = ShortcutListFormat::ToFileData(collection, P());
    return {bytes, ShownByPlistutil(bytes), XML(ShortcutListFormat::ToPropertyList(collection, P())),
            XML(ShortcutListFormat::ToShortcutArray(collection))};
}

TEST(ShortcutListFormat, NoStoredFormHoldsAPassword) {
    ShortcutCollection collection("");
    for (const char* url :
         {"ftp://u:s3cr3t-pw@h/", "sftp://u:s3cr3t-pw@h:2222/x/", "ftps://u:s3cr3t-pw@h/;auth=tls;prot=p",
          "x-ftps://u:s3cr3t-pw@h/d/;auth=gssapi", "ftp://a%40b:s3cr3t-pw@h/"})
        collection.Append(boost::make_shared<Shortcut>("n", Spec(url), NewShortcutID()));
    ASSERT_EQ(collection.Item(0, {P::kSortStored, false})->AccessSpec()->GetLocation()->GetPassword(),
              std::string(kPassword));
    for (const std::string& form : StoredForms(collection))
        EXPECT_EQ(form.find(kPassword), std::string::npos) << form;

    // A user name that happens to be the same text is not a password: it stays, once per URL.
    ShortcutCollection sameText("");
    for (const char* url :
         {"ftps://s3cr3t-pw:s3cr3t-pw@h/d/", "x-ftps://s3cr3t-pw:s3cr3t-pw@h/d/;auth=gssapi"})
        sameText.Append(boost::make_shared<Shortcut>("n", Spec(url), NewShortcutID()));
    const std::string array = XML(ShortcutListFormat::ToShortcutArray(sameText));
    EXPECT_NE(array.find("<string>ftps://s3cr3t-pw:@h/d/</string>"), std::string::npos) << array;
    EXPECT_NE(array.find("<string>x-ftps://s3cr3t-pw:@h/d/;auth=gssapi</string>"), std::string::npos)
        << array;
    for (const std::string& form : StoredForms(sameText))
        EXPECT_EQ(Occurrences(form, kPassword), 2u) << form;
}

// ---------------------------------------------------------------------------------------------
// Round trips

struct RoundTripCase {
    const char* label;
    std::vector<const char*> urls;
    bool isDefault;
};

class ShortcutListRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(ShortcutListRoundTrip, WriteThenReadGivesEqualShortcuts) {
    const RoundTripCase& c = GetParam();
    ShortcutCollection written(c.label);
    UInt32 retries = 0;
    for (const char* url : c.urls) {
        const ItemAccessSpecPtr spec = Spec(url, retries++);
        if (retries % 2)
            spec->GetLocation()->GetInfo()->SetSize(UInt64(1) << (30 + retries));
        if (retries % 3 == 0)
            spec->GetLocation()->GetInfo()->SetFolder(true);
        written.Append(boost::make_shared<Shortcut>(std::string("S") + url, spec, NewShortcutID()));
    }
    const P preferences(c.isDefault);

    for (CFPropertyListFormat format : {kCFPropertyListBinaryFormat_v1_0, kCFPropertyListXMLFormat_v1_0}) {
        std::string bytes = ShortcutListFormat::ToFileData(written, preferences);
        if (format == kCFPropertyListXMLFormat_v1_0)
            bytes = XML(ShortcutListFormat::ToPropertyList(written, preferences));
        const ShortcutList read = ShortcutListFormat::FromFileData(bytes);
        ASSERT_TRUE(read.first && read.second);
        EXPECT_EQ(read.first->Name(), c.label);
        EXPECT_EQ(read.second->IsDefault(), c.isDefault);
        ExpectSameShortcuts(*read.first, written);
    }

    // The array form keeps the shortcuts only.
    const ShortcutList array =
        ShortcutListFormat::FromShortcutArray(ShortcutListFormat::ToShortcutArray(written));
    EXPECT_EQ(array.first->Name(), "");
    EXPECT_FALSE(array.second->IsDefault());
    ExpectSameShortcuts(*array.first, written);
}

const RoundTripCase kRoundTrips[] = {
    {"", {}, false},
    {"Empty but default", {}, true},
    {"One", {"ftp://u:pw@h.example/pub/"}, false},
    {"Mixed \xE2\x9C\x93",
     {"ftp://h.example/", "sftp://u@s.example:2222/home/u/file", "ftps://u@h/;auth=tls;prot=p",
      "x-ftps://u@h:990/%2Fx;auth=gssapi;prot=s", "ftp://anonymous@h/a%20b/c%25d"},
     true},
};

INSTANTIATE_TEST_SUITE_P(Lists, ShortcutListRoundTrip, testing::ValuesIn(kRoundTrips));

TEST(ShortcutListFormat, AnEmptyListStoresAnEmptyArray) {
    const std::string xml = XML(ShortcutListFormat::ToPropertyList(ShortcutCollection("E"), P()));
    EXPECT_NE(xml.find("<key>Name</key>\n\t\t<string>E</string>\n\t\t<key>Shortcuts</key>\n\t\t<array/>"),
              std::string::npos)
        << xml;
    const ShortcutList read = ShortcutListFormat::FromFileData(xml);
    EXPECT_EQ(read.first->Name(), "E");
    EXPECT_EQ(read.first->Count(), 0);
}

TEST(ShortcutListFormat, ArrayFormIsAnArrayHoldingTheShortcuts) {
    for (int count : {0, 2}) {
        ShortcutCollection collection("not written");
        for (int i = 0; i < count; ++i)
            collection.Append(boost::make_shared<Shortcut>("n", Spec("ftp://h/"), NewShortcutID()));
        const Utilities::CFTypeRef list = ShortcutListFormat::ToShortcutArray(collection);
        ASSERT_EQ(CFGetTypeID(list.get()), CFArrayGetTypeID());
        const CFArrayRef outer = static_cast<CFArrayRef>(list.get());
        ASSERT_EQ(CFArrayGetCount(outer), 1);
        const CFTypeRef inner = static_cast<CFTypeRef>(CFArrayGetValueAtIndex(outer, 0));
        ASSERT_EQ(CFGetTypeID(inner), CFArrayGetTypeID());
        EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(inner)), count);
        EXPECT_EQ(XML(list).find("not written"), std::string::npos);
    }
}

// ---------------------------------------------------------------------------------------------
// Reading what others wrote

const char kRemoteItem[] = "<key>Remote Item</key><dict><key>Options</key><dict><key>Retries</key>"
                           "<integer>2</integer></dict><key>Location</key><dict><key>URL</key>"
                           "<string>ftp://h.example/x</string></dict><key>Info</key><dict/></dict>";

std::string Document(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">" + body + "</plist>";
}

std::string ShortcutDict(const std::string& name = "<key>Name</key><string>s</string>",
                         const std::string& remote = kRemoteItem,
                         const std::string& id = "<key>ID</key><string>ID-1</string>") {
    return "<dict>" + name + remote + id + "</dict>";
}

std::string ListDict(const std::string& preferences = "<key>Preferences</key><dict/>",
                     const std::string& name = "<key>Name</key><string>L</string>",
                     const std::string& shortcuts = "<key>Shortcuts</key><array>" + ShortcutDict() +
                                                    "</array>") {
    return Document("<dict>" + preferences + "<key>Shortcuts</key><dict>" + name + shortcuts +
                    "</dict></dict>");
}

TEST(ShortcutListFormat, WhatIsReadOfAStoredList) {
    const ShortcutList plain = ShortcutListFormat::FromFileData(ListDict());
    EXPECT_EQ(plain.first->Name(), "L");
    EXPECT_FALSE(plain.second->IsDefault());
    ASSERT_EQ(plain.first->Count(), 1);
    const ShortcutPtr shortcut = plain.first->Item(0, {P::kSortStored, false});
    EXPECT_EQ(shortcut->Name(), "s");
    EXPECT_EQ(shortcut->ID(), "ID-1");
    EXPECT_EQ(shortcut->AccessSpec()->GetLocation()->GetHost(), "h.example");
    EXPECT_EQ(shortcut->AccessSpec()->GetOptions().GetRetries(), 2u);

    const struct {
        const char* label;
        std::string preferences;
        bool isDefault;
    } cases[] = {
        {"only Default true", "<key>Preferences</key><dict><key>Default</key><true/></dict>", true},
        {"Default false", "<key>Preferences</key><dict><key>Default</key><false/></dict>", false},
        {"placeholders of other values",
         "<key>Preferences</key><dict><key>Font</key><string>Courier</string><key>Font "
         "Size</key><real>3</real>"
         "<key>Layout</key><string>odd</string><key>Default</key><true/></dict>",
         true},
    };
    for (const auto& c : cases) {
        const ShortcutList read = ShortcutListFormat::FromFileData(ListDict(c.preferences));
        EXPECT_EQ(read.second->IsDefault(), c.isDefault) << c.label;
        // The next save writes the fixed block again.
        EXPECT_EQ(XML(ShortcutListFormat::ToPropertyList(*read.first, *read.second)),
                  XML(ShortcutListFormat::ToPropertyList(*read.first, P(c.isDefault))))
            << c.label;
    }
}

TEST(ShortcutListFormat, UnknownKeysAreIgnored) {
    const std::string extra = "<key>Future</key><array><integer>1</integer></array>";
    const std::string xml = Document("<dict>" + extra + "<key>Preferences</key><dict>" + extra +
                                     "</dict><key>Shortcuts</key><dict>" + extra +
                                     "<key>Name</key><string>L</string><key>Shortcuts</key><array><dict>" +
                                     extra + "<key>Name</key><string>s</string>" + kRemoteItem +
                                     "<key>ID</key><string>ID-1</string>" + "</dict></array></dict></dict>");
    const ShortcutList read = ShortcutListFormat::FromFileData(xml);
    ASSERT_EQ(read.first->Count(), 1);
    EXPECT_EQ(read.first->Item(0, {P::kSortStored, false})->ID(), "ID-1");
}

TEST(ShortcutListFormat, AMissingOrEmptyIDIsNewAtEveryLoad) {
    for (const char* id : {"", "<key>ID</key><string></string>"}) {
        const std::string xml =
            ListDict("<key>Preferences</key><dict/>", "<key>Name</key><string>L</string>",
                     "<key>Shortcuts</key><array>" +
                         ShortcutDict("<key>Name</key><string>s</string>", kRemoteItem, id) + "</array>");
        const std::string first =
            ShortcutListFormat::FromFileData(xml).first->Item(0, {P::kSortStored, false})->ID();
        const std::string second =
            ShortcutListFormat::FromFileData(xml).first->Item(0, {P::kSortStored, false})->ID();
        EXPECT_EQ(first.size(), 36u) << id;
        EXPECT_NE(first, second) << id;
    }
}

TEST(ShortcutListFormat, TheArrayFormReadsOnlyItsFirstItem) {
    const std::string xml = Document("<array><array>" + ShortcutDict() + ShortcutDict() + "</array><array>" +
                                     ShortcutDict() + "</array><string>x</string></array>");
    const ShortcutList read = ShortcutListFormat::FromShortcutArray(FromXML(xml));
    EXPECT_EQ(read.first->Count(), 2);
    EXPECT_EQ(read.first->Name(), "");
    EXPECT_FALSE(read.second->IsDefault());
    const ShortcutList empty =
        ShortcutListFormat::FromShortcutArray(FromXML(Document("<array><array/></array>")));
    EXPECT_EQ(empty.first->Count(), 0);
}

TEST(ShortcutListFormat, DamagedListsGiveTheirErrors) {
    const std::string noShortcutName = "<key>Shortcuts</key><array>" + ShortcutDict("") + "</array>";
    const std::string noRemoteItem =
        "<key>Shortcuts</key><array>" + ShortcutDict("<key>Name</key><string>s</string>", "") + "</array>";
    const std::string badURL =
        "<key>Shortcuts</key><array>" +
        ShortcutDict(
            "<key>Name</key><string>s</string>",
            "<key>Remote Item</key><dict><key>Options</key><dict><key>Retries</key><integer>0</integer>"
            "</dict><key>Location</key><dict><key>URL</key><string>gopher://h/</string></dict>"
            "<key>Info</key><dict/></dict>") +
        "</array>";
    const std::string nameNotText =
        "<key>Shortcuts</key><array>" + ShortcutDict("<key>Name</key><integer>4</integer>") + "</array>";
    const struct {
        const char* label;
        std::string bytes;
        int status;
    } cases[] = {
        {"not a property list", "no list here", -31000},
        {"empty file", "", -31000},
        {"truncated binary", ShortcutListFormat::ToFileData(OneShortcutList(), P()).substr(0, 40), -31000},
        {"root is an array", Document("<array><dict/></array>"), -31001},
        {"root is a string", Document("<string>x</string>"), -31001},
        {"no Preferences", ListDict(""), -31001},
        {"Preferences not a dictionary", ListDict("<key>Preferences</key><array/>"), -31001},
        {"no Shortcuts", Document("<dict><key>Preferences</key><dict/></dict>"), -31001},
        {"Shortcuts not a dictionary",
         Document("<dict><key>Preferences</key><dict/><key>Shortcuts</key><array/></dict>"), -31001},
        {"collection without Name", ListDict("<key>Preferences</key><dict/>", ""), -31001},
        {"collection without shortcuts",
         ListDict("<key>Preferences</key><dict/>", "<key>Name</key><string>L</string>", ""), -31001},
        {"shortcut without Name",
         ListDict("<key>Preferences</key><dict/>", "<key>Name</key><string>L</string>", noShortcutName),
         -31001},
        {"shortcut without Remote Item",
         ListDict("<key>Preferences</key><dict/>", "<key>Name</key><string>L</string>", noRemoteItem),
         -31001},
        {"URL that does not parse",
         ListDict("<key>Preferences</key><dict/>", "<key>Name</key><string>L</string>", badURL), -31001},
        {"name that is not text",
         ListDict("<key>Preferences</key><dict/>", "<key>Name</key><string>L</string>", nameNotText), -31001},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusOf([&] { ShortcutListFormat::FromFileData(c.bytes); }), c.status) << c.label;

    EXPECT_THROW(ShortcutListFormat::FromPropertyList(Utilities::CFTypeRef()), std::logic_error);
    EXPECT_THROW(ShortcutListFormat::FromShortcutArray(Utilities::CFTypeRef()), std::logic_error);
}

// ---------------------------------------------------------------------------------------------
// The passwords a saver hands to the keychain

TEST(ShortcutListFormat, PasswordsToStore) {
    ShortcutCollection collection("");
    const auto add = [&](const RemoteItemSpecPtr& location) {
        collection.Append(boost::make_shared<Shortcut>(
            "n", boost::make_shared<ItemAccessSpec>(location, SessionOptions()), "X"));
    };
    const auto parse = [](const char* url, const std::vector<const IProtocol*>& protocols) {
        return RemoteItemSpecPtr(
            new RemoteItemSpec(url, Utilities::TextEncodingList(Utilities::encodingUTF8), {}, protocols));
    };
    add(parse("ftp://u:pw1@a.example:2121/pub/", {}));
    add(parse("ftp://nopassword@b.example/", {}));
    add(parse("sftp://v:pw2@c.example/home/", {}));
    add(parse("http://w:pw3@d.example/", IProtocol::GetWebProtocols()));
    add(RemoteItemSpecPtr(new RemoteItemSpec(IProtocol::FTP, "e.example", 21, "x", std::string(), "/", {})));
    add(parse("ftps://y:pw4@f.example/;auth=tls;prot=p", {}));

    const std::vector<ShortcutListFormat::StoredPassword> passwords =
        ShortcutListFormat::PasswordsToStore(collection);
    const struct {
        const char* server;
        const char* account;
        UInt16 port;
        FourCharCode protocol;
        const char* password;
    } expected[] = {
        {"a.example", "u", 2121, MakeFourCharCode("ftp "), "pw1"},
        // A user directly followed by the at sign has an empty password, which is a password.
        {"b.example", "nopassword", 21, MakeFourCharCode("ftp "), ""},
        {"c.example", "v", 22, MakeFourCharCode("ssh "), "pw2"},
        {"e.example", "x", 21, MakeFourCharCode("ftp "), ""},
        {"f.example", "y", 21, MakeFourCharCode("ftps"), "pw4"},
    };
    ASSERT_EQ(passwords.size(), std::size(expected));
    for (size_t i = 0; i < passwords.size(); ++i) {
        EXPECT_EQ(passwords[i].server, expected[i].server);
        EXPECT_EQ(passwords[i].account, expected[i].account);
        EXPECT_EQ(passwords[i].path, "");
        EXPECT_EQ(passwords[i].port, expected[i].port) << passwords[i].server;
        EXPECT_EQ(passwords[i].protocol, expected[i].protocol) << passwords[i].server;
        EXPECT_EQ(passwords[i].password, expected[i].password);
    }
}

} // namespace
