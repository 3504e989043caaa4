#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/optional/optional_io.hpp>

#include "Application/Shortcuts/LegacyShortcutLists.h"
#include "Application/Shortcuts/ShortcutCollectionDataFormats.h"
#include "Application/Shortcuts/ShortcutCollectionSavedData.h"
#include "Platform/FileManager.h"
#include "Platform/InternetPasswords.h"
#include "Platform/PreferencesDomain.h"
#include "Platform/PropertyList.h"
#include "Utilities/CFHolders.h"
#include "Utilities/Keychain.h"
#include "tests/Application/Shortcuts/ShortcutListFixtures.h"
#include "tests/Utilities/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

typedef ShortcutCollectionSavedData SavedData;
typedef ShortcutCollectionPreferences P;

const char kPassword[] = "s3cr3t-pw";

ShortcutPtr MakeShortcut(const std::string& name, const std::string& url, const std::string& id,
                         bool typed = false) {
    RemoteItemSpecPtr location(
        new RemoteItemSpec(url, Utilities::TextEncodingList(Utilities::encodingUTF8), {}, {}));
    const ShortcutPtr shortcut = boost::make_shared<Shortcut>(
        name, boost::make_shared<ItemAccessSpec>(location, SessionOptions()), id);
    shortcut->SetPasswordTyped(typed);
    return shortcut;
}

ShortcutCollectionPtr ListOf(const std::vector<ShortcutPtr>& shortcuts, const std::string& name = "My list") {
    return boost::make_shared<ShortcutCollection>(shortcuts, name);
}

// A file of the test's own with these contents.
std::string MakeFile(const std::string& name, const std::string& contents) {
    const std::string path = TestSupport::MakeTemporaryFolder("shortcut-save") + "/" + name;
    TestSupport::WriteWholeFile(path, contents);
    return path;
}

std::string Plistutil(const std::string& path) {
    int status = -1;
    const std::string text = TestSupport::RunProgram({"plistutil", "-i", path, "-f", "xml"}, "", &status);
    EXPECT_EQ(status, 0) << "plistutil (package libplist-utils) did not run: " << text;
    return text;
}

std::string Folder(const std::string& path) {
    return path.substr(0, path.rfind('/'));
}

std::string Leaf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The names in the file's folder other than the file and its sidecar: what a save left behind.
std::vector<std::string> LeftOver(const std::string& path) {
    std::vector<std::string> others;
    for (const std::string& name : TestSupport::FolderEntries(Folder(path)))
        if (name != Leaf(path) && name != "._" + Leaf(path))
            others.push_back(name);
    return others;
}

ino_t Inode(const std::string& path) {
    struct stat info;
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

mode_t Mode(const std::string& path) {
    struct stat info;
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// 0, an OSError's number, 2 for an assertion failure with the condition's text in what, 1 else.
int StatusOf(const std::function<void()>& action, std::string* what = nullptr) {
    try {
        action();
    } catch (const OSError& error) {
        return error.GetNumber();
    } catch (const std::logic_error& error) {
        if (what)
            *what = error.what();
        return 2;
    } catch (...) {
        return 1;
    }
    return 0;
}

bool LogsHold(TestSupport::GlobalLogCapture& log, const std::string& text) {
    for (const Platform::LogMessage& message : log.Messages())
        if (message.text.find(text) != std::string::npos)
            return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Shortcut list files

// The layout of a saved file with one shortcut, as plistutil shows it. The URL keeps only the
// colon of the password it held.
const std::string kSavedListXML = std::string(kShortcutListHeadXML) + R"(<key>Default</key>
		<true/>
	</dict>
	<key>Shortcuts</key>
	<dict>
		<key>Name</key>
		<string>My list</string>
		<key>Shortcuts</key>
		<array>
			<dict>
				<key>Name</key>
				<string>Pub</string>
				<key>Remote Item</key>
				<dict>
					<key>Options</key>
					<dict>
						<key>Retries</key>
						<integer>0</integer>
					</dict>
					<key>Location</key>
					<dict>
						<key>URL</key>
						<string>ftp://bob:@files.save.example/pub/</string>
					</dict>
					<key>Info</key>
					<dict>
						<key>Folder</key>
						<true/>
						<key>Alias</key>
						<false/>
						<key>File</key>
						<false/>
					</dict>
				</dict>
				<key>ID</key>
				<string>ID-PUB</string>
			</dict>
		</array>
	</dict>
</dict>
</plist>
)";

// Whether or not this process has a keychain: the file is written, never with the password.
TEST(ShortcutSave, AListFileIsABinaryPropertyListOfTheLayoutWithoutPasswords) {
    const std::string path = MakeFile("list.quarnShortcuts", "old contents");
    const ShortcutCollectionPtr collection =
        ListOf({MakeShortcut("Pub", "ftp://bob:s3cr3t-pw@files.save.example/pub/", "ID-PUB")});
    const auto preferences = boost::make_shared<P>(true);

    const ShortcutCollectionSavedDataPtr saved =
        SavedData::SaveToQuarnShortcutListXMLFile(collection, preferences, Utilities::FileRef(path, false));
    EXPECT_EQ(saved->Format(), SavedData::format_QuarnShortcutListXMLFile);
    ASSERT_TRUE(saved->File());
    EXPECT_EQ(saved->File()->GetPath(), path);
    EXPECT_EQ(saved->Collection(), collection);
    EXPECT_EQ(saved->Preferences(), preferences);

    const std::string bytes = TestSupport::ReadWholeFile(path);
    EXPECT_TRUE(StartsWith(bytes, "bplist00")) << bytes;
    EXPECT_EQ(bytes.find(kPassword), std::string::npos);
    const std::string shown = Plistutil(path);
    EXPECT_EQ(shown, kSavedListXML);
    EXPECT_EQ(shown.find(kPassword), std::string::npos);

    const Utilities::FileRef file(path, false);
    EXPECT_EQ(file.GetType(), MakeFourCharCode("QLSX"));
    EXPECT_EQ(file.GetCreator(), MakeFourCharCode("QRNh"));
    EXPECT_TRUE(LeftOver(path).empty());

    // What was saved reads back; the password itself stays with the shortcut in memory.
    const ShortcutCollectionSavedDataPtr read = SavedData::FromQuarnShortcutListXMLFile(file);
    ASSERT_EQ(read->Collection()->Count(), 1);
    EXPECT_EQ(read->Collection()->Shortcuts()[0]->ID(), "ID-PUB");
    EXPECT_TRUE(read->Preferences()->IsDefault());
    EXPECT_EQ(collection->Shortcuts()[0]->AccessSpec()->GetLocation()->GetPassword(), std::string(kPassword));
}

TEST(ShortcutSave, AListFileIsReplacedWholeNeverWrittenInPlace) {
    const std::string path = MakeFile("list.quarnShortcuts", "old contents");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // A second name of the old file: writing in place (or emptying it) would show through it.
    const std::string before = Folder(path) + "/before";
    ASSERT_EQ(link(path.c_str(), before.c_str()), 0);
    const ino_t oldInode = Inode(path);

    SavedData::WriteQuarnShortcutListXMLFile(ListOf({MakeShortcut("a", "ftp://a.example/", "ID-A")}),
                                             boost::make_shared<P>(), Utilities::FileRef(path, false));
    EXPECT_EQ(TestSupport::ReadWholeFile(before), "old contents");
    EXPECT_NE(Inode(path), oldInode);
    EXPECT_TRUE(StartsWith(TestSupport::ReadWholeFile(path), "bplist00"));
    EXPECT_EQ(Mode(path), mode_t(0640));
    EXPECT_EQ(Utilities::FileRef(path, false).GetType(), MakeFourCharCode("QLSX"));
    EXPECT_EQ(LeftOver(path), std::vector<std::string>{"before"});

    // Through a symbolic link the list it names is replaced; the link stays a link.
    const std::string linked = Folder(path) + "/linked.quarnShortcuts";
    ASSERT_EQ(symlink(path.c_str(), linked.c_str()), 0);
    SavedData::WriteQuarnShortcutListXMLFile(ListOf({MakeShortcut("b", "ftp://b.example/", "ID-B")}),
                                             boost::make_shared<P>(), Utilities::FileRef(linked, false));
    struct stat info;
    ASSERT_EQ(lstat(linked.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(SavedData::FromQuarnShortcutListXMLFile(Utilities::FileRef(path, false))
                  ->Collection()
                  ->Shortcuts()[0]
                  ->ID(),
              "ID-B");
}

// A folder so deep that a file of the list's name fits in it, but a new file of a longer name
// does not: the replacement cannot be made. The folder's path is PATH_MAX - 40 characters long
// whatever the temporary folder's length, its last name making up the rest.
std::string DeepListFile() {
    std::string folder = TestSupport::MakeTemporaryFolder("deep");
    const size_t length = PATH_MAX - 40;
    EXPECT_LT(folder.size() + 1, length) << folder;
    while (folder.size() + 1 < length) {
        // Never one character short of the length: the last name takes at least one.
        const size_t left = length - folder.size() - 1;
        folder += "/" + std::string(left > 202 ? 200 : left, 'd');
        EXPECT_EQ(mkdir(folder.c_str(), 0700), 0) << folder.size();
    }
    EXPECT_EQ(folder.size(), length);
    const std::string path = folder + "/l";
    TestSupport::WriteWholeFile(path, "old contents");
    return path;
}

TEST(ShortcutSave, AFailedWriteLeavesTheFileAsItWas) {
    const ShortcutCollectionPtr collection = ListOf({MakeShortcut("a", "ftp://a.example/", "ID-A")});
    const std::string deep = DeepListFile();
    EXPECT_NE(StatusOf([&] {
                  SavedData::SaveToQuarnShortcutListXMLFile(collection, boost::make_shared<P>(),
                                                            Utilities::FileRef(deep, false));
              }),
              0);
    EXPECT_EQ(TestSupport::ReadWholeFile(deep), "old contents");
    EXPECT_TRUE(LeftOver(deep).empty());

    // A locked file is not replaced behind the lock's back.
    const std::string locked = MakeFile("locked.quarnShortcuts", "old contents");
    ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
    EXPECT_EQ(StatusOf([&] {
                  SavedData::WriteQuarnShortcutListXMLFile(collection, boost::make_shared<P>(),
                                                           Utilities::FileRef(locked, false));
              }),
              fLckdErr);
    EXPECT_EQ(TestSupport::ReadWholeFile(locked), "old contents");
    EXPECT_TRUE(LeftOver(locked).empty());
}

// A list read from a 'QLST' file is written back into that file as the property-list form.
TEST(ShortcutSave, AListOfTheTabSeparatedFormatIsSavedAsAPropertyListFile) {
    const std::string path = MakeFile("Quarn Shortcuts", "a\tftp://a.example/\t1\t-1\t0\r");
    Utilities::FileRef file(path, false);
    file.SetTypeAndCreator(MakeFourCharCode("QRNh"), MakeFourCharCode("QLST"));
    const ShortcutCollectionSavedDataPtr saved = LegacyShortcutLists::FromQuarnShortcutListFile(file);
    ASSERT_EQ(saved->Format(), SavedData::format_QuarnShortcutListFile);
    const std::string id = saved->Collection()->Shortcuts().at(0)->ID();

    saved->Save();
    EXPECT_EQ(saved->Format(), SavedData::format_QuarnShortcutListXMLFile);
    ASSERT_TRUE(saved->File());
    EXPECT_EQ(saved->File()->GetPath(), path);
    EXPECT_TRUE(StartsWith(TestSupport::ReadWholeFile(path), "bplist00"));
    const Utilities::FileRef rewritten(path, false);
    EXPECT_EQ(rewritten.GetType(), MakeFourCharCode("QLSX"));
    EXPECT_EQ(rewritten.GetCreator(), MakeFourCharCode("QRNh"));
    const ShortcutCollectionSavedDataPtr read = SavedData::FromQuarnShortcutListXMLFile(rewritten);
    ASSERT_EQ(read->Collection()->Count(), 1);
    EXPECT_EQ(read->Collection()->Shortcuts()[0]->ID(), id);
    EXPECT_EQ(read->Collection()->Shortcuts()[0]->Name(), "a");
    EXPECT_TRUE(LeftOver(path).empty());
}

TEST(ShortcutSave, SaveAsWritesACopyOfAWritableListOnly) {
    const ShortcutCollectionPtr collection = ListOf({MakeShortcut("a", "ftp://a.example/", "ID-A")});
    const auto preferences = boost::make_shared<P>();
    const std::string own = MakeFile("own.quarnShortcuts", "");
    const std::string copy = MakeFile("copy.quarnShortcuts", "");
    const Utilities::FileRef copyFile(copy, false);

    const SavedData list(SavedData::format_QuarnShortcutListXMLFile, Utilities::FileRef(own, false),
                         collection, preferences);
    const ShortcutCollectionSavedDataPtr copied =
        list.Save(SavedData::format_QuarnShortcutListXMLFile, copyFile);
    EXPECT_EQ(copied->Format(), SavedData::format_QuarnShortcutListXMLFile);
    EXPECT_EQ(copied->File()->GetPath(), copy);
    EXPECT_EQ(copied->Collection(), collection);
    EXPECT_TRUE(StartsWith(TestSupport::ReadWholeFile(copy), "bplist00"));
    EXPECT_EQ(TestSupport::ReadWholeFile(own), "");
    EXPECT_EQ(list.File()->GetPath(), own);

    const SavedData builtIns(SavedData::format_QuarnBuiltins, collection, preferences);
    const SavedData bookmark(SavedData::format_AnarchieBookmarkFile, Utilities::FileRef(own, false),
                             collection, preferences);
    const SavedData shortcuts(SavedData::format_CFPreferences, "k", "d", collection, preferences);
    const struct {
        const char* label;
        const SavedData& list;
        SavedData::EFormat format;
        const char* condition;
    } refused[] = {
        {"the built-ins", builtIns, SavedData::format_QuarnShortcutListXMLFile, "not IsReadOnlyFormat()"},
        {"a bookmark file", bookmark, SavedData::format_QuarnShortcutListXMLFile, "not IsReadOnlyFormat()"},
        {"a file, as a tab-separated list", list, SavedData::format_QuarnShortcutListFile, "(false)"},
        {"a preference, as a tab-separated list", shortcuts, SavedData::format_QuarnShortcutListFile,
         "this->is_initialized()"},
        {"a file, as a preference", list, SavedData::format_CFPreferences, "(false)"},
    };
    for (const auto& c : refused) {
        std::string what;
        EXPECT_EQ(StatusOf([&] { c.list.Save(c.format, copyFile); }, &what), 2) << c.label;
        EXPECT_NE(what.find(c.condition), std::string::npos) << c.label << ": " << what;
    }
    EXPECT_EQ(TestSupport::ReadWholeFile(own), "");

    // Nor is a read-only list saved back to its origin.
    ShortcutCollectionSavedData readOnly(SavedData::format_AnarchieBookmarkFile,
                                         Utilities::FileRef(own, false), collection, preferences);
    std::string what;
    EXPECT_EQ(StatusOf([&] { readOnly.Save(); }, &what), 2);
    EXPECT_NE(what.find("not IsReadOnlyFormat()"), std::string::npos) << what;
    EXPECT_EQ(readOnly.Format(), SavedData::format_AnarchieBookmarkFile);
}

// ---------------------------------------------------------------------------------------------
// Preferences

class ShortcutSavePreferencesTest : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }

    void Clear() { ClearPreferencesDomain(mDomain); }
    Platform::PreferencesDomain& Domain() { return Platform::PreferencesDomain::Named(mDomain); }
    std::string XMLOf(const std::string& key) {
        const Utilities::CFTypeRef value(Domain().CopyValue(key), false);
        if (!value)
            return std::string();
        Platform::ErrorObject error;
        const Utilities::CFTypeRef data(
            CFPropertyListCreateData(nullptr, value.get(), kCFPropertyListXMLFormat_v1_0, 0, &error), false);
        const CFDataRef bytes = static_cast<CFDataRef>(data.get());
        return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(bytes)),
                           size_t(CFDataGetLength(bytes)));
    }
    std::string ExcludedKeys() { return XMLOf(Platform::kPreferenceSyncExcludeKeysKey); }

    const std::string mDomain = "com.ostrel.Quarn.ShortcutSaveTests";
};

TEST_F(ShortcutSavePreferencesTest, TheUsersListIsStoredUnderItsKeyWithoutPasswords) {
    const ShortcutCollectionPtr collection =
        ListOf({MakeShortcut("a", "ftp://bob:s3cr3t-pw@prefs.save.example/", "ID-A")});
    const ShortcutCollectionSavedDataPtr saved = SavedData::SaveToCFPreferences(
        collection, boost::make_shared<P>(true), kShortcutsPreferenceKey, mDomain);
    EXPECT_EQ(saved->Format(), SavedData::format_CFPreferences);
    EXPECT_EQ(boost::get<SavedData::PreferenceOrigin>(*saved->GetOrigin()),
              SavedData::PreferenceOrigin(kShortcutsPreferenceKey, mDomain));
    EXPECT_NE(ExcludedKeys().find("<string>Shortcuts v2</string>"), std::string::npos) << ExcludedKeys();

    const std::string file = TestSupport::ReadWholeFile(Domain().FilePath());
    EXPECT_NE(file.find("prefs.save.example"), std::string::npos) << file;
    EXPECT_EQ(file.find(kPassword), std::string::npos) << file;

    // Read back, changed and saved again, it stays where it was.
    const ShortcutCollectionSavedDataOptionalPtr read =
        SavedData::FromCFPreferences(kShortcutsPreferenceKey, mDomain);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->Preferences()->IsDefault());
    read->Collection()->Append(MakeShortcut("b", "sftp://b.example/", "ID-B"));
    read->Save();
    EXPECT_EQ(read->Format(), SavedData::format_CFPreferences);
    EXPECT_EQ(SavedData::FromCFPreferences(kShortcutsPreferenceKey, mDomain)->Collection()->Count(), 2);
}

TEST_F(ShortcutSavePreferencesTest, RecentConnectionsAreTheArrayFormWithoutPasswordsOrKeychain) {
    const std::string empty = "<array>\n\t<array/>\n</array>";
    const ShortcutCollectionSavedDataPtr none = SavedData::SaveToRecentConnectionsCFPreferences(
        ListOf({}, ""), kRecentConnectionsPreferenceKey, mDomain);
    EXPECT_EQ(none->Format(), SavedData::format_RecentConnectionsCFPreferences);
    EXPECT_NE(XMLOf(kRecentConnectionsPreferenceKey).find(empty), std::string::npos)
        << XMLOf(kRecentConnectionsPreferenceKey);
    EXPECT_NE(ExcludedKeys().find("<string>Recent Connections v2</string>"), std::string::npos);

    // A recent connection's password goes neither into the preference nor into the keychain, and
    // the list's preferences are not stored: a save gives new default ones.
    ShortcutCollectionSavedData recent(
        SavedData::format_RecentConnectionsCFPreferences, kRecentConnectionsPreferenceKey, mDomain,
        ListOf({MakeShortcut("r", "ftp://bob:s3cr3t-pw@recent.save.example/", "ID-R", true)}),
        boost::make_shared<P>(true));
    const SavedData::PasswordsResult result = recent.Save();
    EXPECT_EQ(result.stored + result.unchanged + result.kept + result.notStored, 0);
    EXPECT_FALSE(recent.Preferences()->IsDefault());
    EXPECT_TRUE(recent.Collection()->Shortcuts()[0]->IsPasswordTyped());
    const std::string file = TestSupport::ReadWholeFile(Domain().FilePath());
    EXPECT_NE(file.find("recent.save.example"), std::string::npos) << file;
    EXPECT_EQ(file.find(kPassword), std::string::npos) << file;
}

// ---------------------------------------------------------------------------------------------
// Passwords in the keychain

// The tests' own Secret Service; each test names servers of its own.
class ShortcutSaveKeychainTest : public ShortcutSavePreferencesTest {
protected:
    void SetUp() override {
        if (!mSession.IsRunning())
            GTEST_SKIP() << mSession.Problem();
        ShortcutSavePreferencesTest::SetUp();
    }

    // The password secret-tool finds for the account on the FTP server at port 21.
    std::string Lookup(const std::string& server, const std::string& account = "bob") {
        int status = -1;
        const std::string found =
            mSession.Run({"secret-tool", "lookup", "server", server, "account", account, "port", "21",
                          "protocol", "ftp ", "authentication-type", "dflt"},
                         "", &status);
        return status == 0 ? found : "(none)";
    }
    void Store(const std::string& server, const std::string& password) {
        const boost::optional<Utilities::KeychainItemRef> item =
            Utilities::KeychainItemRef::AddInternetPassword(Utilities::KeychainItemRef::DefaultKeychain(),
                                                            server, "bob", "", 21, MakeFourCharCode("ftp "),
                                                            MakeFourCharCode("dflt"), password, false);
        ASSERT_TRUE(item);
    }

    const TestSupport::SecretServiceSession& mSession = TestSupport::SharedSecretService();
};

TEST_F(ShortcutSaveKeychainTest, ASavedPasswordIsFoundInTheKeychainAndNowhereElse) {
    const std::string path = MakeFile("list.quarnShortcuts", "");
    const ShortcutPtr typed = MakeShortcut("t", "ftp://bob:s3cr3t-pw@typed.save.example/", "ID-T", true);
    const ShortcutPtr read = MakeShortcut("r", "ftp://bob:other-pw@read.save.example/", "ID-R");
    const ShortcutPtr sftp = MakeShortcut("s", "sftp://bob:ssh-pw@read.save.example:2222/", "ID-S");
    TestSupport::GlobalLogCapture log;

    const ShortcutCollectionSavedDataPtr saved = SavedData::SaveToQuarnShortcutListXMLFile(
        ListOf({typed, read, sftp}), boost::make_shared<P>(), Utilities::FileRef(path, false));
    const SavedData::PasswordsResult& result = saved->LastPasswordsResult();
    EXPECT_TRUE(result.Complete());
    EXPECT_EQ(result.stored, 3);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(Lookup("typed.save.example"), kPassword);
    EXPECT_EQ(Lookup("read.save.example"), "other-pw");
    int status = -1;
    EXPECT_EQ(mSession.Run({"secret-tool", "lookup", "server", "read.save.example", "port", "2222",
                            "protocol", "ssh "},
                           "", &status),
              "ssh-pw");
    const std::string listed =
        mSession.Run({"secret-tool", "search", "--all", "server", "typed.save.example"}, "", nullptr);
    EXPECT_NE(listed.find("label = Quarn password"), std::string::npos) << listed;
    EXPECT_NE(listed.find("attribute.creator = QRNh"), std::string::npos) << listed;
    // Once the keychain holds it, a typed password is one like any other.
    EXPECT_FALSE(typed->IsPasswordTyped());

    for (const std::string& stored : {TestSupport::ReadWholeFile(path), Plistutil(path)})
        for (const char* password : {kPassword, "other-pw", "ssh-pw"})
            EXPECT_EQ(stored.find(password), std::string::npos) << password;
    for (const Platform::LogMessage& message : log.Messages())
        for (const char* password : {kPassword, "other-pw", "ssh-pw"})
            EXPECT_EQ(message.text.find(password), std::string::npos) << message.text;

    // The same in the recent connections puts nothing into the keychain.
    SavedData::SaveToRecentConnectionsCFPreferences(
        ListOf({MakeShortcut("r", "ftp://bob:recent-pw@recent.save.example/", "ID-RC", true)}),
        kRecentConnectionsPreferenceKey, mDomain);
    EXPECT_EQ(Lookup("recent.save.example"), "(none)");

    // Saved again, nothing changes.
    const SavedData::PasswordsResult again = SavedData::SavePasswordsToKeychain(saved->Collection());
    EXPECT_EQ(again.unchanged, 3);
    EXPECT_EQ(again.stored, 0);
}

// Only a password typed in Quarn replaces the keychain's; what a list, an import or a pasted URL
// brings never does, and an empty password never reaches the keychain.
TEST_F(ShortcutSaveKeychainTest, OnlyATypedPasswordReplacesAStoredOne) {
    const struct {
        const char* label;
        const char* stored; // nullptr: none
        const char* url;
        bool typed;
        const char* after;
        int storedCount, unchanged, kept;
    } cases[] = {
        {"none stored", nullptr, "ftp://bob:new-pw@%s/", false, "new-pw", 1, 0, 0},
        {"the same", "real-pw", "ftp://bob:real-pw@%s/", false, "real-pw", 0, 1, 0},
        {"another, read", "real-pw", "ftp://bob:new-pw@%s/", false, "real-pw", 0, 0, 1},
        {"another, typed", "real-pw", "ftp://bob:new-pw@%s/", true, "new-pw", 1, 0, 0},
        {"an empty one, read", "real-pw", "ftp://bob@%s/", false, "real-pw", 0, 0, 0},
        {"an empty one, typed", "real-pw", "ftp://bob@%s/", true, "real-pw", 0, 0, 0},
        {"an empty one, none stored", nullptr, "ftp://bob@%s/", false, "(none)", 0, 0, 0},
        {"a password left out", "real-pw", "ftp://bob:@%s/", false, "real-pw", 0, 0, 0},
        {"over an empty stored one", "", "ftp://bob:new-pw@%s/", false, "new-pw", 1, 0, 0},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string server = "case" + std::to_string(index++) + ".save.example";
        if (c.stored)
            Store(server, c.stored);
        std::string url = c.url;
        url.replace(url.find("%s"), 2, server);
        TestSupport::GlobalLogCapture log;
        const ShortcutCollectionPtr list = ListOf({MakeShortcut("n", url, "ID", c.typed)});
        const ShortcutCollectionSavedDataPtr saved =
            SavedData::SaveToCFPreferences(list, boost::make_shared<P>(), kShortcutsPreferenceKey, mDomain);
        const SavedData::PasswordsResult& result = saved->LastPasswordsResult();
        EXPECT_EQ(Lookup(server), c.after) << c.label;
        EXPECT_EQ(result.stored, c.storedCount) << c.label;
        EXPECT_EQ(result.unchanged, c.unchanged) << c.label;
        EXPECT_EQ(result.kept, c.kept) << c.label;
        EXPECT_TRUE(result.Complete()) << c.label;
        // A conflict is logged with the account, never with either password.
        EXPECT_EQ(LogsHold(log, "account \"bob\" on " + server), c.kept != 0) << c.label;
        EXPECT_FALSE(LogsHold(log, "real-pw") || LogsHold(log, "new-pw")) << c.label;
    }
    EXPECT_EQ(TestSupport::ReadWholeFile(Domain().FilePath()).find("-pw"), std::string::npos);
}

// The keychain is written first: a list whose file cannot be written has lost no password.
TEST_F(ShortcutSaveKeychainTest, ThePasswordsAreStoredBeforeTheList) {
    const std::string deep = DeepListFile();
    EXPECT_NE(StatusOf([&] {
                  SavedData::SaveToQuarnShortcutListXMLFile(
                      ListOf({MakeShortcut("n", "ftp://bob:first-pw@first.save.example/", "ID")}),
                      boost::make_shared<P>(), Utilities::FileRef(deep, false));
              }),
              0);
    EXPECT_EQ(TestSupport::ReadWholeFile(deep), "old contents");
    EXPECT_EQ(Lookup("first.save.example"), "first-pw");
}

// A fresh process, whose session bus names nothing: the list is saved, without its passwords,
// and the result says that they were not stored.
TEST(ShortcutSaveWithoutSecretService, TheListIsSavedAndTheResultSaysThePasswordsWereNot) {
    EXPECT_IN_CHILD([]() -> std::string {
        TestSupport::GlobalLogCapture log;
        const std::string path = MakeFile("list.quarnShortcuts", "old contents");
        const ShortcutPtr typed =
            MakeShortcut("t", "ftp://bob:s3cr3t-pw@nokeychain.save.example/", "ID-T", true);
        ShortcutCollectionSavedData list(
            SavedData::format_QuarnShortcutListXMLFile, Utilities::FileRef(path, false),
            ListOf({typed, MakeShortcut("e", "ftp://bob@empty.save.example/", "ID-E")}),
            boost::make_shared<P>());
        const SavedData::PasswordsResult result = list.Save();
        if (result.Complete() || result.notStored != 1 || result.stored != 0 ||
            result.status != Platform::errSecNotAvailable)
            return "result: " + std::to_string(result.notStored) + " not stored, status " +
                   std::to_string(result.status);
        if (list.LastPasswordsResult().notStored != 1)
            return "the saved data does not keep the result";
        const std::string bytes = TestSupport::ReadWholeFile(path);
        if (!StartsWith(bytes, "bplist00") || bytes.find("nokeychain.save.example") == std::string::npos)
            return "the list was not written";
        if (bytes.find(kPassword) != std::string::npos)
            return "the file holds the password";
        // Still in memory, and still typed, for a later save to store.
        if (typed->AccessSpec()->GetLocation()->GetPassword() != std::string(kPassword) ||
            !typed->IsPasswordTyped())
            return "the password was lost";
        if (!LogsHold(log, "1 password(s) of the list \"My list\" were not stored") ||
            LogsHold(log, kPassword))
            return "not logged, or logged with the password";

        Platform::PreferencesDomain& domain =
            Platform::PreferencesDomain::Named("com.ostrel.Quarn.NoKeychainTests");
        const ShortcutCollectionSavedDataPtr preference = SavedData::SaveToCFPreferences(
            list.Collection(), list.Preferences(), kShortcutsPreferenceKey, domain.Name());
        if (preference->LastPasswordsResult().notStored != 1)
            return "the preference's save stored the password";
        const std::string stored = TestSupport::ReadWholeFile(domain.FilePath());
        if (stored.find("nokeychain.save.example") == std::string::npos ||
            stored.find(kPassword) != std::string::npos)
            return "the preference was not written, or holds the password";
        return "";
    });
}

} // namespace
