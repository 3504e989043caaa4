#include <functional>
#include <string>
#include <vector>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "Application/Shortcuts/LegacyShortcutLists.h"
#include "Application/Shortcuts/LegacyURLRecord.h"
#include "Application/Shortcuts/ShortcutCollectionDataFormats.h"
#include "Platform/FileManager.h"
#include "Platform/Forks.h"
#include "Platform/ResourceFile.h"
#include "Platform/SystemFolders.h"
#include "Utilities/Handle.h"
#include "Utilities/Keychain.h"
#include "Utilities/XorHighChars.h"
#include "tests/Platform/ResourceForkWriter.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Utilities/ChildProcess.h"
#include "tests/support/TestSupport.h"

using namespace LegacyShortcutLists;

namespace {

typedef SecurityOptions S;

constexpr FourCharCode kFTP = MakeFourCharCode("ftp ");
constexpr FourCharCode kDefault = MakeFourCharCode("dflt");

std::string URLOf(const ShortcutPtr& shortcut) {
    return shortcut->AccessSpec()->GetLocation()->GetURL(
        Utilities::encodingUTF8, RemoteItemSpec::kIncludePassword, RemoteItemSpec::kNoBrackets);
}

// "t" true, "f" false, "?" unknown: folder, then file.
std::string Kind(const ShortcutPtr& shortcut) {
    const Utilities::required_ptr<const RemoteItemInfo> info =
        shortcut->AccessSpec()->GetLocation()->GetConstInfo();
    std::string text;
    for (boost::logic::tribool kind : {info->IsFolder(), info->IsFile()})
        text += boost::logic::indeterminate(kind) ? '?' : kind ? 't' : 'f';
    return text;
}

bool IsDamaged(const std::function<void()>& read) {
    try {
        read();
    } catch (const Error& error) {
        return error.message == "the shortcuts file is damaged" &&
               error.explanation == "For further assistance, please contact Quarn technical support.";
    }
    return false;
}

std::string WriteFile(const std::string& name, const std::string& contents) {
    const std::string path = TestSupport::MakeTemporaryFolder("legacy") + "/" + name;
    TestSupport::WriteWholeFile(path, contents);
    return path;
}

// ---------------------------------------------------------------------------------------------
// The tab-separated list

TEST(QuarnShortcutList, FieldsOfEachLine) {
    const std::string bytes = "Plain\tftp://h/pub/\t1\t-1\t0\r"
                              // seven fields; the method and protect pair: TLS, clear
                              "Secure\tftp://h/f.bin\t3\t1234\t7\t4\t0\r\n"
                              // kind 2: unknown; any other byte after the last field is skipped
                              "Odd\tftp://h/x\t2\t+5\t0 and more\n\n\r"
                              // GSSAPI with protect; a code beyond a byte is GSSAPI too
                              "G\tftp://h/g\t-1\t-1\t0\t1\t1\n"
                              "G2\tftp://h/g2\t-1\t-1\t0\t300\t0\r"
                              // a percent-encoded name in Mac OS Roman
                              "Caf\xC3\xA9\tftp://h/caf%8E\t3\t-1\t0\r"
                              // a name in Mac OS Roman; no line end after the last line
                              "Caf\x8E\tsftp://bob@h/d\t1\t-1\t0";
    const ShortcutCollectionPtr collection = ReadQuarnShortcutList(bytes);
    ASSERT_EQ(collection->Count(), 7);
    const std::vector<ShortcutPtr>& s = collection->Shortcuts();

    EXPECT_EQ(s[0]->Name(), "Plain");
    EXPECT_EQ(URLOf(s[0]), "ftp://h/pub/");
    EXPECT_EQ(Kind(s[0]), "tf");
    EXPECT_EQ(s[0]->AccessSpec()->GetLocation()->GetInfo()->GetSize(), boost::none);

    EXPECT_EQ(Kind(s[1]), "ft");
    EXPECT_EQ(s[1]->AccessSpec()->GetLocation()->GetInfo()->GetSize(), boost::optional<UInt64>(1234));
    EXPECT_EQ(*s[1]->AccessSpec()->GetLocation()->GetSecurityOptions(), S(S::auth_TLS, S::prot_Clear));
    EXPECT_EQ(s[1]->AccessSpec()->GetLocation()->GetProtocol(), IProtocol::FTPS);

    EXPECT_EQ(Kind(s[2]), "??");
    EXPECT_EQ(s[2]->AccessSpec()->GetLocation()->GetInfo()->GetSize(), boost::optional<UInt64>(5));
    EXPECT_EQ(*s[2]->AccessSpec()->GetLocation()->GetSecurityOptions(), S(S::auth_Plain, S::prot_Clear));

    EXPECT_EQ(*s[3]->AccessSpec()->GetLocation()->GetSecurityOptions(), S(S::auth_GSSAPI, S::prot_Private));
    EXPECT_EQ(*s[4]->AccessSpec()->GetLocation()->GetSecurityOptions(), S(S::auth_GSSAPI, S::prot_Clear));

    EXPECT_EQ(s[5]->Name(), "Caf\xC3\xA9");
    EXPECT_EQ(s[5]->AccessSpec()->GetLocation()->GetName(), "caf\xC3\xA9");
    EXPECT_EQ(s[6]->Name(), "Caf\xC3\xA9");
    EXPECT_EQ(s[6]->AccessSpec()->GetLocation()->GetProtocol(), IProtocol::SFTP);

    for (const ShortcutPtr& shortcut : s) {
        EXPECT_EQ(shortcut->ID().size(), 36u);
        EXPECT_EQ(shortcut->AccessSpec()->GetOptions().GetRetries(), 0u);
    }
    EXPECT_NE(s[0]->ID(), s[1]->ID());
    EXPECT_EQ(collection->Name(), "");
}

TEST(QuarnShortcutList, WhatIsAcceptedAndWhatIsDamaged) {
    const struct {
        const char* name;
        std::string bytes;
        int count; // -1: damaged
    } cases[] = {
        {"empty", "", 0},
        {"only line ends", "\r\n\r", -1},
        {"five fields", "a\tftp://h/\t1\t-1\t0", 1},
        {"seven fields", "a\tftp://h/\t1\t-1\t0\t4\t1", 1},
        {"six fields", "a\tftp://h/\t1\t-1\t0\t4", -1},
        {"six fields, then a line", "a\tftp://h/\t1\t-1\t0\t4\nb\tftp://h/\t1\t-1\t0", -1},
        {"four fields", "a\tftp://h/\t1\t-1", -1},
        {"the largest size", "a\tftp://h/\t3\t2147483647\t0", 1},
        {"a size beyond 32 bits", "a\tftp://h/\t3\t2147483648\t0", -1},
        {"a kind below 32 bits", "a\tftp://h/\t-2147483649\t-1\t0", -1},
        {"an unused field beyond 32 bits", "a\tftp://h/\t3\t-1\t4294967296", -1},
        {"a signed unused field", "a\tftp://h/\t3\t-1\t-0", -1},
        {"a letter for the kind", "a\tftp://h/\tx\t-1\t0", -1},
        {"an empty name and URL", "\t\t1\t-1\t0", 0},
        {"two lines", "a\tftp://h/\t1\t-1\t0\r\nb\tftp://h/b\t3\t-1\t0\r\n", 2},
    };
    for (const auto& c : cases) {
        if (c.count < 0) {
            EXPECT_TRUE(IsDamaged([&] { ReadQuarnShortcutList(c.bytes); })) << c.name;
        } else {
            testing::internal::CaptureStderr();
            EXPECT_EQ(ReadQuarnShortcutList(c.bytes)->Count(), c.count) << c.name;
            testing::internal::GetCapturedStderr();
        }
    }
}

TEST(QuarnShortcutList, ABadURLIsReportedAndReadingGoesOn) {
    const std::string bytes = "Good\tftp://h/a\t3\t-1\t0\n"
                              "Broken \x8E\tnot a url\t3\t-1\t0\n"
                              "Also good\tftp://h/b\t3\t-1\t0\n";
    testing::internal::CaptureStderr();
    const ShortcutCollectionPtr collection = ReadQuarnShortcutList(bytes);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "Bad shortcut ignored (name: Broken \x8E)\n");
    ASSERT_EQ(collection->Count(), 2);
    EXPECT_EQ(collection->Shortcuts()[1]->Name(), "Also good");

    // A damaged file after a bad line keeps nothing, but the message was written.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(IsDamaged([&] { ReadQuarnShortcutList(bytes + "x"); }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Bad shortcut ignored (name: Broken \x8E)\n");
}

TEST(QuarnShortcutList, TheFileReaderGivesFormat1) {
    const Utilities::FileRef file(WriteFile("Quarn Shortcuts", "Site\tftp://h/pub/\t1\t-1\t0\r"), false);
    const ShortcutCollectionSavedDataPtr saved = FromQuarnShortcutListFile(file);
    EXPECT_EQ(saved->Format(), ShortcutCollectionSavedData::format_QuarnShortcutListFile);
    ASSERT_TRUE(saved->File());
    EXPECT_TRUE(*saved->File() == file);
    EXPECT_FALSE(saved->Preferences()->IsDefault());
    EXPECT_EQ(saved->Collection()->Name(), "");
    ASSERT_EQ(saved->Collection()->Count(), 1);
    EXPECT_EQ(saved->Collection()->Shortcuts()[0]->Name(), "Site");

    const Utilities::FileRef damaged(WriteFile("Quarn Shortcuts", "Site\tftp://h/pub/\t1\r"), false);
    EXPECT_TRUE(IsDamaged([&] { FromQuarnShortcutListFile(damaged); }));
}

// ---------------------------------------------------------------------------------------------
// Passwords of imported lists

class ImportedPasswords : public testing::Test {
protected:
    void SetUp() override {
        if (!mSession.IsRunning())
            GTEST_SKIP() << mSession.Problem();
    }

    boost::optional<std::string> Stored(const std::string& server, const std::string& account) {
        const boost::optional<Utilities::KeychainItemRef> item =
            Utilities::KeychainItemRef::FindInternetPassword(server, account, "", 21, kFTP, kDefault);
        if (!item)
            return boost::none;
        return item->GetPassword();
    }

    static std::string Logged(TestSupport::GlobalLogCapture& log) {
        std::string text;
        for (const Platform::LogMessage& message : log.Messages())
            text += message.text + "\n";
        return text;
    }

    const TestSupport::SecretServiceSession& mSession = TestSupport::SharedSecretService();
};

TEST_F(ImportedPasswords, MoveToTheKeychainAndLeaveTheShortcuts) {
    TestSupport::GlobalLogCapture log;
    const std::string list = "New\tftp://bob:s3cr%C3%A9t@new.example.com/\t1\t-1\t0\n"
                             "Same\tftp://ann:s4me@new.example.com/\t1\t-1\t0\n"
                             "Taken\tftp://bob:imp0rtPw@taken.example.com/\t1\t-1\t0\n";
    ASSERT_TRUE(Utilities::KeychainItemRef::AddInternetPassword(Utilities::KeychainItemRef::DefaultKeychain(),
                                                                "taken.example.com", "bob", "", 21, kFTP,
                                                                kDefault, "k3ptPw", false));
    ASSERT_TRUE(Utilities::KeychainItemRef::AddInternetPassword(Utilities::KeychainItemRef::DefaultKeychain(),
                                                                "new.example.com", "ann", "", 21, kFTP,
                                                                kDefault, "s4me", false));
    const Utilities::FileRef file(WriteFile("Quarn Shortcuts", list), false);
    const ShortcutCollectionSavedDataPtr saved = FromQuarnShortcutListFile(file);
    ASSERT_EQ(saved->Collection()->Count(), 3);

    EXPECT_EQ(Stored("new.example.com", "bob"), std::string("s3cr\xC3\xA9t"));
    EXPECT_EQ(Stored("new.example.com", "ann"), std::string("s4me"));
    EXPECT_EQ(Stored("taken.example.com", "bob"), std::string("k3ptPw")); // never overwritten
    // What is left is the empty password of a URL that names none.
    for (const ShortcutPtr& shortcut : saved->Collection()->Shortcuts())
        EXPECT_EQ(shortcut->AccessSpec()->GetLocation()->GetPassword(), std::string()) << URLOf(shortcut);
    EXPECT_EQ(URLOf(saved->Collection()->Shortcuts()[0]), "ftp://bob@new.example.com/");
    EXPECT_EQ(Kind(saved->Collection()->Shortcuts()[0]), "tf");

    // The conflict is logged once, without either password; an equal one is no conflict.
    const std::string logged = Logged(log);
    EXPECT_NE(logged.find("account \"bob\" on taken.example.com port 21"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("ann"), std::string::npos) << logged;
    for (const char* secret : {"k3ptPw", "imp0rtPw", "s3cr", "s4me"})
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in " << logged;

    // What a save would write holds none of them.
    const std::string data = ShortcutListFormat::ToFileData(*saved->Collection(), *saved->Preferences());
    for (const char* secret : {"k3ptPw", "imp0rtPw", "s3cr", "s4me"})
        EXPECT_EQ(data.find(secret), std::string::npos) << secret;
}

// A fresh process, whose session bus address names nothing, as every test process starts.
TEST(ImportedPasswordsWithoutKeychain, StayInMemoryAndAreLoggedWithoutThePassword) {
    EXPECT_IN_CHILD([]() -> std::string {
        TestSupport::GlobalLogCapture log;
        const ShortcutCollectionPtr collection =
            ReadAnarchieBookmarks("DIR ftp://bob:hidden@nokeychain.example.com/");
        MoveImportedPasswordsToKeychain(collection);
        // Kept for a later save; the list's own stored forms never hold it.
        if (collection->Shortcuts()[0]->AccessSpec()->GetLocation()->GetPassword() != std::string("hidden"))
            return "the password was lost";
        if (ShortcutListFormat::ToFileData(*collection, ShortcutCollectionPreferences()).find("hidden") !=
            std::string::npos)
            return "the password was written";
        std::string logged;
        for (const Platform::LogMessage& message : log.Messages())
            logged += message.text + "\n";
        if (logged.find("1 password(s) of the list \"\" were not stored") == std::string::npos)
            return "not logged: " + logged;
        if (logged.find("hidden") != std::string::npos)
            return "the password was logged: " + logged;
        return std::string();
    });
}

// ---------------------------------------------------------------------------------------------
// The bookmark text

TEST(AnarchieBookmarks, RecordsModeWordsAndAuthLines) {
    const std::string bytes = "DIR ftp://h/pub/\r"
                              "GET ftp://h/pub/a.bin\r\r\n"
                              "TXT ftp://h/pub/notes.txt\rAUTH GSSAPI BOTH\n"
                              "DIR not a url\nAUTH KRB4 CLEAR\r" // skipped, AUTH line and all
                              "SLS ftp://h/s/\r"                 // inherits nothing from it
                              "fLI ftp://h/f/x\r"
                              "FLI ftp://h/g/y\r"
                              "NAU ftp://h/\n\n";
    const ShortcutCollectionPtr collection = ReadAnarchieBookmarks(bytes);
    ASSERT_EQ(collection->Count(), 7);
    const std::vector<ShortcutPtr>& s = collection->Shortcuts();
    EXPECT_EQ(s[0]->Name(), "pub");
    EXPECT_EQ(Kind(s[0]), "tf");
    EXPECT_EQ(Kind(s[1]), "ft");
    EXPECT_EQ(s[1]->Name(), "a.bin");
    EXPECT_EQ(Kind(s[2]), "ft");
    EXPECT_EQ(*s[2]->AccessSpec()->GetLocation()->GetSecurityOptions(), S(S::auth_GSSAPI, S::prot_Private));
    EXPECT_EQ(*s[3]->AccessSpec()->GetLocation()->GetSecurityOptions(), S(S::auth_Plain, S::prot_Clear));
    EXPECT_EQ(Kind(s[3]), "tf");
    EXPECT_EQ(Kind(s[4]), "tf");
    EXPECT_EQ(Kind(s[5]), "??");
    EXPECT_EQ(s[5]->Name(), "y");
    EXPECT_EQ(s[6]->Name(), "h"); // a server's root is named after the host
    EXPECT_EQ(Kind(s[6]), "tf");
    const struct {
        const char* auth;
        S expected;
    } cases[] = {
        {"AUTH KRB4 CLEAR", S(S::auth_KerberosV4, S::prot_Clear)},
        {"AUTH KRB4 INTEGRITY", S(S::auth_KerberosV4, S::prot_Safe)},
        {"AUTH GSSAPI ENCRYPTION", S(S::auth_GSSAPI, S::prot_Confidential)},
        {"AUTH GSSAPI BOTH", S(S::auth_GSSAPI, S::prot_Private)},
    };
    for (const auto& c : cases) {
        const ShortcutCollectionPtr one = ReadAnarchieBookmarks(std::string("GET ftp://h/a\r\n") + c.auth);
        ASSERT_EQ(one->Count(), 1) << c.auth;
        EXPECT_EQ(*one->Shortcuts()[0]->AccessSpec()->GetLocation()->GetSecurityOptions(), c.expected)
            << c.auth;
    }
}

TEST(AnarchieBookmarks, WhatIsDamaged) {
    const struct {
        const char* name;
        std::string bytes;
        int count; // -1: damaged
    } cases[] = {
        {"empty", "", -1},
        {"only line ends", "\r\n", -1},
        {"one record", "GET ftp://h/a", 1},
        {"a record with an empty URL", "GET ", 0},
        {"a two-letter mode word", "GE ftp://h/a", -1},
        {"a four-letter mode word", "GETS ftp://h/a", -1},
        {"no space", "GETftp://h/a", -1},
        {"a digit in the mode word", "G3T ftp://h/a", -1},
        {"an unknown AUTH mechanism", "GET ftp://h/a\rAUTH TLS CLEAR", -1},
        {"an AUTH line without a level", "GET ftp://h/a\rAUTH GSSAPI", -1},
        {"bytes after the level", "GET ftp://h/a\rAUTH GSSAPI BOTHX", -1},
        {"a line end before the first record", "\rGET ftp://h/a", -1},
        {"trailing line ends", "GET ftp://h/a\r\n\r\n", 1},
    };
    for (const auto& c : cases) {
        if (c.count < 0)
            EXPECT_TRUE(IsDamaged([&] { ReadAnarchieBookmarks(c.bytes); })) << c.name;
        else
            EXPECT_EQ(ReadAnarchieBookmarks(c.bytes)->Count(), c.count) << c.name;
    }
}

TEST(AnarchieBookmarks, TheWritersTextReadsBack) {
    std::vector<ShortcutPtr> shortcuts;
    for (const char* url : {"x-ftps://h/pub/;auth=gssapi;prot=e", "sftp://bob@h/home/",
                            "x-ftps://h/f/;auth=kerberos_v4;prot=c"}) {
        RemoteItemSpecPtr location(
            new RemoteItemSpec(url, Utilities::TextEncodingList(Utilities::encodingUTF8), {}, {}));
        location->GetInfo()->SetFolder(true);
        shortcuts.push_back(ShortcutPtr(new Shortcut(
            "n", ItemAccessSpecPtr(new ItemAccessSpec(location, SessionOptions())), NewShortcutID())));
    }
    Utilities::Handle handle;
    Deprecated::ShortcutsToURLBuffer(shortcuts, true, RemoteItemSpec::kNoBrackets, Utilities::encodingUTF8,
                                     true, false, handle.Get());
    const ShortcutCollectionPtr back =
        ReadAnarchieBookmarks(std::string(*handle.Get(), size_t(handle.GetSize())));
    ASSERT_EQ(back->Count(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(*back->Shortcuts()[i]->AccessSpec(), *shortcuts[i]->AccessSpec()) << i;
        EXPECT_EQ(Kind(back->Shortcuts()[i]), "tf");
    }
}

TEST(AnarchieBookmarks, ASingleBookmarkIsNamedAfterItsFile) {
    const Utilities::FileRef single(WriteFile("My Server", "DIR ftp://h/pub/\r"), false);
    const ShortcutCollectionSavedDataPtr one = FromAnarchieBookmarkFile(single);
    EXPECT_EQ(one->Format(), ShortcutCollectionSavedData::format_AnarchieBookmarkFile);
    EXPECT_TRUE(one->IsReadOnlyFormat());
    ASSERT_EQ(one->Collection()->Count(), 1);
    EXPECT_EQ(one->Collection()->Shortcuts()[0]->Name(), "My Server");

    const Utilities::FileRef two(WriteFile("Two", "DIR ftp://h/pub/\rGET ftp://h/pub/a.bin"), false);
    const ShortcutCollectionSavedDataPtr both = FromAnarchieBookmarkFile(two);
    ASSERT_EQ(both->Collection()->Count(), 2);
    EXPECT_EQ(both->Collection()->Shortcuts()[0]->Name(), "pub");
    EXPECT_EQ(both->Collection()->Shortcuts()[1]->Name(), "a.bin");

    // One record of two kept: named after the file too.
    const Utilities::FileRef kept(WriteFile("Kept", "DIR no url\rDIR ftp://h/pub/"), false);
    EXPECT_EQ(FromAnarchieBookmarkFile(kept)->Collection()->Shortcuts()[0]->Name(), "Kept");

    const Utilities::FileRef empty(WriteFile("Empty", ""), false);
    EXPECT_TRUE(IsDamaged([&] { FromAnarchieBookmarkFile(empty); }));
}

// ---------------------------------------------------------------------------------------------
// The recent connections of the legacy preferences file

constexpr ResType kPREF = MakeFourCharCode("PREF");

std::string FlatRecord(const std::string& name, const std::string& url) {
    std::string bytes(8, '\0');                        // date
    bytes += std::string(8, '\xFF');                   // size -1
    bytes += std::string(7, '\0') + '\2';              // retries 2
    bytes += std::string("\xFF\xFF", 2) + '\0' + '\1'; // kind -1, method 0, protect 1
    return bytes + name + '\0' + url + '\0' + '\0';
}

// A file whose resource fork is the fork.
Utilities::FileRef PreferencesFile(const std::string& fork) {
    const std::string path = WriteFile("Quarn Prefs", "");
    const Utilities::FileRef file(path, false);
    HFSUniStr255 forkName;
    FSGetResourceForkName(&forkName);
    FSIORefNum refNum = 0;
    ByteCount written = 0;
    if (FSCreateResourceFork(file.Get(), forkName.length, forkName.unicode, 0) != noErr ||
        FSOpenFork(file.Get(), forkName.length, forkName.unicode, fsWrPerm, &refNum) != noErr ||
        FSWriteFork(refNum, fsFromStart, 0, fork.size(), fork.data(), &written) != noErr ||
        FSCloseFork(refNum) != noErr)
        throw std::runtime_error("the resource fork was not written");
    return file;
}

std::vector<std::string> Names(const ShortcutCollectionSavedDataOptionalPtr& saved) {
    std::vector<std::string> names;
    for (const ShortcutPtr& shortcut : saved->Collection()->Shortcuts())
        names.push_back(shortcut->Name());
    return names;
}

TEST(LegacyRecentConnections, FromTheResourceOfTheLegacyPreferencesFile) {
    const std::string newer = "URL2" + FlatRecord("newer", "ftp://h/a/") + FlatRecord("gone", "no url") +
                              FlatRecord("second", "sftp://bob@h/");
    const std::string older = "URL2" + FlatRecord("older", "ftp://h/b/");
    typedef std::vector<std::string> Strings;
    const struct {
        const char* name;
        std::string fork;
        boost::optional<Strings> expected; // none: no saved data
    } cases[] = {
        {"both: 1005 only",
         TestSupport::ResourceForkWriter().Add(kPREF, 75, older).Add(kPREF, 1005, newer).Build(),
         Strings{"newer", "second"}},
        {"75 alone", TestSupport::ResourceForkWriter().Add(kPREF, 75, older).Add(kPREF, 3, newer).Build(),
         Strings{"older"}},
        {"another tag", TestSupport::ResourceForkWriter().Add(kPREF, 1005, "URL1" + older.substr(4)).Build(),
         Strings{}},
        {"neither", TestSupport::ResourceForkWriter().Add(kPREF, 3, newer).Build(), boost::none},
    };
    const ResFileRefNum current = CurResFile();
    for (const auto& c : cases) {
        const Utilities::FileRef file = PreferencesFile(c.fork);
        const ShortcutCollectionSavedDataOptionalPtr saved = FromRecentConnectionsPreferencesFile(file);
        EXPECT_EQ(CurResFile(), current) << c.name;
        if (!c.expected) {
            EXPECT_FALSE(saved) << c.name;
            continue;
        }
        ASSERT_TRUE(saved) << c.name;
        EXPECT_EQ(saved->Format(), ShortcutCollectionSavedData::format_RecentConnectionsPreferencesFile);
        EXPECT_EQ(saved->Collection()->Name(), "");
        EXPECT_EQ(Names(saved), *c.expected) << c.name;
        if (!c.expected->empty()) {
            EXPECT_EQ(saved->Collection()->Shortcuts()[0]->AccessSpec()->GetOptions().GetRetries(), 2u);
        }
    }

    // A file without a resource fork cannot be read.
    const Utilities::FileRef plain(WriteFile("Quarn Prefs", "no resources"), false);
    EXPECT_THROW(FromRecentConnectionsPreferencesFile(plain), OSError);
    EXPECT_EQ(CurResFile(), current);
}

TEST(LegacyFolders, TheUsersLegacyFolderComesFirst) {
    const std::string config = TestSupport::MakeTemporaryFolder("config");
    ScopedEnvironment environment({{"XDG_CONFIG_HOME", config.c_str()}});
    for (const Utilities::FileRef& other : FindLegacyPreferencesFiles("Quarn Prefs"))
        EXPECT_EQ(other.GetPath(), "/etc/xdg/quarn/Quarn Prefs");

    ASSERT_EQ(Platform::MakeFolders(config + "/quarn/legacy"), noErr);
    TestSupport::WriteWholeFile(config + "/quarn/legacy/Quarn Prefs", "");
    const std::vector<Utilities::FileRef> folders = LegacyPreferencesFolders();
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.front().GetPath(), config + "/quarn/legacy");
    const std::vector<Utilities::FileRef> found = FindLegacyPreferencesFiles("Quarn Prefs");
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().GetPath(), config + "/quarn/legacy/Quarn Prefs");
    for (const Utilities::FileRef& other : FindLegacyPreferencesFiles("Quarn Shortcuts"))
        EXPECT_EQ(other.GetPath().compare(0, 15, "/etc/xdg/quarn/"), 0) << other.GetPath();
}

} // namespace
