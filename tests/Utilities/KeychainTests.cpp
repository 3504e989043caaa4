/*
 * Drives KeychainItemRef and SecretPreferenceStorage against a Secret Service started for the
 * tests, and uses secret-tool to look at the same items from outside, so that what is stored is
 * checked and not just what the program reads back. The tests of the fixture share one session,
 * and items stay in it until they are deleted. Situations that would disturb that session, such as
 * a locked keychain, a missing service or a slow one, run through EXPECT_IN_CHILD: its lambda
 * returns an empty string for success and otherwise a text that says what went wrong.
 */
#include "Utilities/Keychain.h"

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "Utilities/Exceptions64.h"
#include "Utilities/PreferenceStorages.h"
#include "tests/Utilities/ChildProcess.h"
#include "tests/support/TestSupport.h"

using Utilities::KeychainItemRef;

namespace {

// Codes have four characters, so shorter names are padded with a space. The space matters wherever
// a code appears as text, as in "attribute.protocol = ftp " below.
constexpr FourCharCode kFTP = MakeFourCharCode("ftp ");
constexpr FourCharCode kFTPS = MakeFourCharCode("ftps");
constexpr FourCharCode kSSH = MakeFourCharCode("ssh ");
constexpr FourCharCode kHTTP = MakeFourCharCode("http");
constexpr FourCharCode kFTPAccount = MakeFourCharCode("ftpa");
constexpr FourCharCode kDefault = MakeFourCharCode("dflt");
constexpr FourCharCode kForm = MakeFourCharCode("form");

// The tests' own Secret Service; each test names servers of its own, so none sees another's items.
class Keychain : public testing::Test {
protected:
    // Skipping here keeps the test body from running, so the tests need not check for a running
    // service themselves. A lambda run in a child process does check again.
    void SetUp() override {
        if (!mSession.IsRunning())
            GTEST_SKIP() << mSession.Problem();
    }

    // The path is always empty here. Failure shows in two ways: a duplicate without the replace
    // flag throws OSError, while a locked keychain gives an empty optional, so callers test the
    // result before they use it.
    boost::optional<KeychainItemRef> Add(const std::string& server, UInt16 port, FourCharCode protocol,
                                         FourCharCode authenticationType, const std::string& password,
                                         bool replace = false, const std::string& account = "bob") {
        return KeychainItemRef::AddInternetPassword(KeychainItemRef::DefaultKeychain(), server, account, "",
                                                    port, protocol, authenticationType, password, replace);
    }

    // What secret-tool finds for the attributes, all of them with their labels and secrets.
    std::string Search(const std::vector<std::string>& attributes) {
        // The exit status is not asked for. Callers judge by the text, and a search that finds
        // nothing simply lacks the "secret =" line.
        std::vector<std::string> arguments{"secret-tool", "search", "--all"};
        arguments.insert(arguments.end(), attributes.begin(), attributes.end());
        return mSession.Run(arguments, "", nullptr);
    }

    const TestSupport::SecretServiceSession& mSession = TestSupport::SharedSecretService();
};

TEST_F(Keychain, AnInternetPasswordIsStoredFoundChangedAndDeleted) {
    boost::optional<KeychainItemRef> added = Add("ftp.example.com", 21, kFTP, kDefault, "s3cret");
    ASSERT_TRUE(added);
    // Sets the label, creator and type that are checked below. The item is then looked up afresh,
    // so the marks must have reached the keychain and not just this object.
    mark_keychain_item(added);

    boost::optional<KeychainItemRef> found =
        KeychainItemRef::FindInternetPassword("ftp.example.com", "bob", "", 21, kFTP, kDefault);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->IsSuggestion());
    EXPECT_EQ(found->GetPassword(), std::string("s3cret"));
    EXPECT_EQ(found->GetCustomIconCreator(), MakeFourCharCode("QRNh"));
    EXPECT_EQ(found->GetCustomIconType(), MakeFourCharCode("APPL"));

    // Another program sees the item with its description and the fields that name it.
    const std::string listed = Search({"server", "ftp.example.com"});
    EXPECT_NE(listed.find("label = Quarn password"), std::string::npos) << listed;
    EXPECT_NE(listed.find("secret = s3cret"), std::string::npos) << listed;
    // The trailing space in "attribute.protocol = ftp " tells the code apart from "ftps", which a
    // search for "ftp" alone would also accept.
    for (const char* attribute :
         {"attribute.account = bob", "attribute.port = 21", "attribute.protocol = ftp ",
          "attribute.authentication-type = dflt", "attribute.creator = QRNh", "attribute.type = APPL",
          "attribute.custom-icon = true"})
        EXPECT_NE(listed.find(attribute), std::string::npos) << attribute << " in " << listed;

    // Without the replace flag the existing item is an error; with it, only its password changes.
    try {
        Add("ftp.example.com", 21, kFTP, kDefault, "other");
        ADD_FAILURE() << "a duplicate was added";
    } catch (const OSError& error) {
        // The status for a duplicate item, errSecDuplicateItem.
        EXPECT_EQ(error.GetNumber(), -25299);
    }
    boost::optional<KeychainItemRef> replaced = Add("ftp.example.com", 21, kFTP, kDefault, "n3w", true);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(KeychainItemRef::FindInternetPassword("ftp.example.com", "bob", "", 21, kFTP, kDefault)
                  ->GetPassword(),
              std::string("n3w"));
    const std::string relisted = Search({"server", "ftp.example.com"});
    // Adding with the replace flag sets no marks, so finding the label again shows that the old
    // item was kept and not deleted and made anew.
    EXPECT_NE(relisted.find("label = Quarn password"), std::string::npos) << relisted;
    // The listing heads each item with its path in brackets. The inner find locates the first "[/"
    // and the outer one starts just after it, so npos means that there is no second item.
    EXPECT_EQ(relisted.find("[/", relisted.find("[/") + 1), std::string::npos)
        << "one item only: " << relisted;

    // This reference was obtained before the password was replaced, and it must still name the
    // same item.
    found->Delete();
    EXPECT_FALSE(KeychainItemRef::FindInternetPassword("ftp.example.com", "bob", "", 21, kFTP, kDefault));
    EXPECT_EQ(Search({"server", "ftp.example.com"}).find("secret ="), std::string::npos);
}

TEST_F(Keychain, ReplacingChangesTheItemOfThatVeryIdentityOnly) {
    ASSERT_TRUE(Add("replace.example.com", 21, kFTP, kDefault, "typed"));
    // The look-up of the item to replace takes an authentication type of 0 as that type, where a
    // find takes it as any.
    Platform::InternetPasswordIdentity untyped{"replace.example.com", "bob", "", 21, kFTP, 0};
    const Utilities::KeychainRef keychain = KeychainItemRef::DefaultKeychain();
    Platform::KeychainItem item;
    // The one item stored so far has the type "dflt". An exact look-up for type 0 therefore misses
    // it, while the same look-up with the default matching, just below, finds it.
    EXPECT_EQ(
        Platform::KeychainFindInternetPassword(&keychain, untyped, &item, Platform::KeychainTypeMatch::Exact),
        Platform::errSecItemNotFound);
    EXPECT_EQ(Platform::KeychainFindInternetPassword(&keychain, untyped, &item), Platform::errSecSuccess);

    // No replace flag is given and yet the add succeeds, so the keychain now holds two items that
    // differ only in their authentication type.
    ASSERT_TRUE(Add("replace.example.com", 21, kFTP, 0, "untyped"));
    boost::optional<KeychainItemRef> replaced = Add("replace.example.com", 21, kFTP, 0, "changed", true);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->GetPassword(), std::string("changed"));
    // Had the replacement treated 0 as any type, it could have changed this item instead, and the
    // password here would read "changed".
    EXPECT_EQ(KeychainItemRef::FindInternetPassword("replace.example.com", "bob", "", 21, kFTP, kDefault)
                  ->GetPassword(),
              std::string("typed"));
}

TEST_F(Keychain, AFindMatchesEveryFieldExactlyButAnyAuthenticationType) {
    ASSERT_TRUE(Add("find.example.com", 21, kFTP, kDefault, "s3cret"));
    struct Case {
        const char* name;
        std::string server, account, path;
        UInt16 port;
        FourCharCode protocol, authenticationType;
        bool found;
    };
    // One item is stored, and each row after the first departs from it in a single field, so a
    // wrong result points to the field that was compared wrongly. The "FIND" row shows that server
    // names are compared with their case.
    const Case cases[] = {
        {"all the same", "find.example.com", "bob", "", 21, kFTP, kDefault, true},
        {"any authentication type", "find.example.com", "bob", "", 21, kFTP, 0, true},
        {"another authentication type", "find.example.com", "bob", "", 21, kFTP, kForm, false},
        {"another port", "find.example.com", "bob", "", 2121, kFTP, kDefault, false},
        {"port 0 is a port, not any", "find.example.com", "bob", "", 0, kFTP, kDefault, false},
        {"another protocol", "find.example.com", "bob", "", 21, kFTPS, kDefault, false},
        {"another account", "find.example.com", "alice", "", 21, kFTP, kDefault, false},
        {"another server", "FIND.example.com", "bob", "", 21, kFTP, kDefault, false},
        {"another path", "find.example.com", "bob", "/pub", 21, kFTP, kDefault, false},
    };
    for (const Case& c : cases) {
        boost::optional<KeychainItemRef> found = KeychainItemRef::FindInternetPassword(
            c.server, c.account, c.path, c.port, c.protocol, c.authenticationType);
        EXPECT_EQ(bool(found), c.found) << c.name;
        // The item carries the connection's own protocol, so even a match through type 0 is a full
        // answer and not a suggestion.
        if (found) {
            EXPECT_FALSE(found->IsSuggestion()) << c.name;
        }
    }
}

TEST_F(Keychain, AnOlderAccountItemIsOnlyASuggestion) {
    // Two older items: bob's has port 0 and can serve as a suggestion on other ports, carol's is
    // tied to port 2121.
    ASSERT_TRUE(Add("files.example.com", 0, kFTPAccount, kDefault, "old-pw"));
    ASSERT_TRUE(Add("files.example.com", 2121, kFTPAccount, kDefault, "other-port-pw", false, "carol"));

    // For the three protocols of connections the older item of port 0 is found, marked as needing
    // the user's word; for another protocol it is not looked for.
    for (auto protocolAndPort : {std::make_pair(kSSH, UInt16(22)), std::make_pair(kFTP, UInt16(21)),
                                 std::make_pair(kFTPS, UInt16(990))}) {
        boost::optional<KeychainItemRef> found = KeychainItemRef::FindInternetPassword(
            "files.example.com", "bob", "", protocolAndPort.second, protocolAndPort.first, kDefault);
        ASSERT_TRUE(found) << protocolAndPort.first;
        EXPECT_TRUE(found->IsSuggestion());
        EXPECT_EQ(found->GetPassword(), std::string("old-pw"));
    }
    EXPECT_FALSE(KeychainItemRef::FindInternetPassword("files.example.com", "bob", "", 80, kHTTP, kDefault));
    // An older item stored for a port of its own is never handed to a connection on another port.
    EXPECT_FALSE(KeychainItemRef::FindInternetPassword("files.example.com", "carol", "", 22, kSSH, kDefault));

    // An item of the connection's own protocol is the answer itself.
    ASSERT_TRUE(Add("files.example.com", 22, kSSH, kDefault, "ssh-pw"));
    boost::optional<KeychainItemRef> own =
        KeychainItemRef::FindInternetPassword("files.example.com", "bob", "", 22, kSSH, kDefault);
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->IsSuggestion());
    EXPECT_EQ(own->GetPassword(), std::string("ssh-pw"));
}

TEST_F(Keychain, TagsAreReadBackAndOnlyTheProgramsOwnItemsAreMarkedAgain) {
    boost::optional<KeychainItemRef> item = Add("tags.example.com", 21, kFTP, kDefault, "pw");
    ASSERT_TRUE(item);
    // Adding an item does not tag it; that takes mark_keychain_item or SetCustomIcon. An absent
    // tag is none, not 0.
    EXPECT_EQ(item->GetCustomIconCreator(), boost::none);
    EXPECT_EQ(item->GetCustomIconType(), boost::none);
    // An item without the marks is left as it is.
    refresh_keychain_item(item);
    EXPECT_EQ(item->GetCustomIconCreator(), boost::none);
    // Until it is marked, an item is labelled with its server name.
    EXPECT_NE(Search({"server", "tags.example.com"}).find("label = tags.example.com"), std::string::npos);

    struct Case {
        const char* name;
        OSType creator, type;
        bool remarked;
    };
    // The creator and the type must both match before an item counts as the program's own; the
    // first two rows each get one of them wrong.
    const Case cases[] = {
        {"another program's creator", MakeFourCharCode("ABCD"), MakeFourCharCode("APPL"), false},
        {"our creator, another type", MakeFourCharCode("QRNh"), MakeFourCharCode("TEXT"), false},
        {"our creator and type", MakeFourCharCode("QRNh"), MakeFourCharCode("APPL"), true},
    };
    for (const Case& c : cases) {
        // The rounds work on the same item, so tags and description are set anew each time. The
        // foreign description is what reveals whether the refresh rewrote the label.
        item->SetCustomIcon(c.creator, c.type);
        item->SetDescription("Someone else's text");
        EXPECT_EQ(item->GetCustomIconCreator(), c.creator) << c.name;
        EXPECT_EQ(item->GetCustomIconType(), c.type) << c.name;
        refresh_keychain_item(item);
        const std::string listed = Search({"server", "tags.example.com"});
        EXPECT_NE(listed.find(c.remarked ? "label = Quarn password" : "label = Someone else's text"),
                  std::string::npos)
            << c.name << ": " << listed;
        // Read through a fresh look-up, to show that the refresh left the stored creator alone,
        // whether or not it marked the item again.
        EXPECT_EQ(KeychainItemRef::FindInternetPassword("tags.example.com", "bob", "", 21, kFTP, kDefault)
                      ->GetCustomIconCreator(),
                  c.creator)
            << c.name;
    }
    // Changing tags and description, four refreshes included, must not touch the secret.
    EXPECT_EQ(item->GetPassword(), std::string("pw"));
}

// The lock stays until the service ends, so the test runs in a process, and a service, of its own.
TEST_F(Keychain, ALockedKeychainThatStaysLockedGivesNoPasswordAndNoError) {
    EXPECT_IN_CHILD([this]() -> std::string {
        if (!mSession.IsRunning())
            return mSession.Problem();
        if (!Add("locked.example.com", 21, kFTP, kDefault, "pw"))
            return "the item was not added";
        // Starts as a failure, so that a command which never reports a status is not taken for a
        // successful lock.
        int status = -1;
        const std::string locked =
            mSession.Run({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                          "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                          "['/org/freedesktop/secrets/collection/login']"},
                         "", &status);
        if (status != 0)
            return "not locked: " + locked;

        // The service's unlock prompt cannot be shown here, which is as if the user refused it.
        boost::optional<KeychainItemRef> found =
            KeychainItemRef::FindInternetPassword("locked.example.com", "bob", "", 21, kFTP, kDefault);
        // Locking hides the secret but not the attributes, so the item is still found.
        if (!found)
            return "the locked item was not found";
        // A refused unlock comes back as an empty password and, for the add below, as an empty
        // item. Callers can treat it as the user saying no, without having to catch an exception.
        if (found->GetPassword())
            return "a password was read from the locked keychain";
        if (Add("locked.example.com", 21, kFTP, kDefault, "new", true))
            return "an item was replaced in the locked keychain";
        return "";
    });
}

TEST_F(Keychain, TheProxyPasswordIsKeptInAnItemOfTheProgramsOwn) {
    // The storage's name becomes the item's account, as the look-up with secret-tool below shows.
    const SecretPreferenceStorage storage("ProxyPassword");
    EXPECT_EQ(storage.Read(), boost::none);
    storage.Write("proxy-pw");
    EXPECT_EQ(storage.Read(), std::string("proxy-pw"));
    int status = -1;
    EXPECT_EQ(
        mSession.Run({"secret-tool", "lookup", "server", "com.ostrel.Quarn", "account", "ProxyPassword"}, "",
                     &status),
        "proxy-pw");
    EXPECT_EQ(status, 0);
    EXPECT_NE(Search({"server", "com.ostrel.Quarn"}).find("label = Quarn password"), std::string::npos);

    // A connection to that name is not given the proxy's password.
    EXPECT_FALSE(KeychainItemRef::FindInternetPassword("com.ostrel.Quarn", "ProxyPassword", "", 21, kFTP, 0));

    storage.Write("changed");
    // A second storage object reads the value, so it must come from the keychain and not from the
    // object that wrote it. The second write also shows that an existing item is replaced without
    // a duplicate error.
    EXPECT_EQ(SecretPreferenceStorage("ProxyPassword").Read(), std::string("changed"));
    // Writing an empty string removes the item instead of storing an empty secret, so reading then
    // gives none.
    storage.Write("");
    EXPECT_EQ(storage.Read(), boost::none);
    EXPECT_EQ(Search({"server", "com.ostrel.Quarn"}).find("secret ="), std::string::npos);
}

// A fresh process whose session bus address names nothing, as every test process starts.
TEST(KeychainWithoutSecretService, CallsFailWithAClearErrorAndNothingIsWritten) {
    // A plain TEST, because the fixture's SetUp would skip the case wherever no Secret Service can
    // be started, although it needs none.
    EXPECT_IN_CHILD([]() -> std::string {
        // The test process may have started its Secret Service before; this child names none.
        setenv("DBUS_SESSION_BUS_ADDRESS", TestSupport::kNoSessionBusAddress, 1);
        // Capturing begins before the first keychain call, so an entry logged too early would be
        // counted as well.
        TestSupport::SystemLogCapture log;
        try {
            KeychainItemRef::DefaultKeychain();
            return "a keychain without a Secret Service";
        } catch (const OSError& error) {
            // Status -25291 is errSecNotAvailable. The explanation has to name the Secret Service,
            // so that the user learns what is missing.
            if (error.GetNumber() != -25291 || error.message != "the keychain is not available" ||
                error.explanation.find("Secret Service") == std::string::npos)
                return std::string("another error: ") + error.what();
        }
        // DefaultKeychain throws, but a find without a service just returns no item, so a
        // connection can go on and ask for the password. The SSH call covers a second protocol
        // that also has the fallback to older items.
        if (KeychainItemRef::FindInternetPassword("ftp.example.com", "bob", "", 21, kFTP, kDefault) ||
            KeychainItemRef::FindInternetPassword("ftp.example.com", "bob", "", 22, kSSH, kDefault))
            return "an item without a Secret Service";
        // With no item there is nothing to mark, and nothing is asked of the keychain.
        mark_keychain_item(boost::none);
        refresh_keychain_item(boost::none);

        // The proxy password is then kept by its preference in memory only, and that is logged
        // once, without the password.
        const SecretPreferenceStorage storage("ProxyPassword");
        // Two writes against the single entry expected below show that the failure is logged once,
        // not at each write.
        storage.Write("proxy-pw");
        storage.Write("again");
        // The storage itself keeps nothing: after failed writes, reading gives none and not the
        // last value written.
        if (storage.Read())
            return "a proxy password read back";
        const auto entries = log.Entries("keychain");
        // The size is tested first, so entries[0] is not touched when the log is empty. The entry
        // must name the preference but must not contain the password.
        if (entries.size() != 1 || entries[0].text.find("ProxyPassword") == std::string::npos ||
            entries[0].text.find("proxy-pw") != std::string::npos)
            return "not logged once: " + std::to_string(entries.size()) + " entries";

        struct stat info;
        // A result of 0 would mean that the folder exists, that is, that something fell back to
        // writing a keyring on disk.
        if (stat((std::string(getenv("XDG_DATA_HOME")) + "/keyrings").c_str(), &info) == 0)
            return "a keyring was written";
        return "";
    });
}

} // namespace

// A Secret Service that answers searches a second late: given up on, the search is a failure with
// its status, never taken for an item that is not there; waited for, it finds the item.
TEST(KeychainThatAnswersLate, ASearchGivenUpOnFailsAndOneWaitedForFindsTheItem) {
    int status = -1;
    // The comma expression runs python3 for its exit status and drops its output. It is reached
    // only if dbus-run-session was found, and a non-zero status means that the dbus or gi module
    // cannot be imported.
    if (TestSupport::FindProgram("dbus-run-session").empty() ||
        (TestSupport::RunProgram({"/usr/bin/python3", "-c", "import dbus, gi"}, "", &status), status != 0))
        GTEST_SKIP()
            << "dbus-run-session or python3-dbus is not installed (scripts/install-deps installs them)";
    EXPECT_IN_CHILD([]() -> std::string {
        // The service answers one second late and holds a single item. Its attributes are text, so
        // the port is "22" and the protocol keeps its padding space; they must match what the
        // program searches for, or the patient search would fail too.
        const TestSupport::SecretServiceSession late(
            TestSupport::LateSecretServiceCommand(1, "s3cret",
                                                  {{"xdg:schema", "com.ostrel.Quarn.InternetPassword"},
                                                   {"server", "late.example.com"},
                                                   {"account", "bob"},
                                                   {"path", ""},
                                                   {"port", "22"},
                                                   {"protocol", "ssh "},
                                                   {"authentication-type", "dflt"}}));
        if (!late.IsRunning())
            return late.Problem();
        struct Case {
            std::chrono::milliseconds limit;
            OSStatus failure;
            bool found;
        };
        // A limit of 200 ms runs out before the one-second answer and must give
        // errSecInternalComponent; 20 s leaves ample time and must give success.
        for (const Case& c : {Case{std::chrono::milliseconds(200), Platform::errSecInternalComponent, false},
                              Case{std::chrono::seconds(20), Platform::errSecSuccess, true}}) {
            Platform::KeychainSetAnswerLimit(c.limit);
            // Neither expected status is -1, so a find that forgets to set the status fails the
            // comparison.
            OSStatus failure = -1;
            // Authentication type 0 matches the stored "dflt". The last argument receives the
            // status, which is how a caller tells a failed search from an item that is not there,
            // since both return an empty optional.
            const boost::optional<KeychainItemRef> found =
                KeychainItemRef::FindInternetPassword("late.example.com", "bob", "", 22, kSSH, 0, &failure);
            if (failure != c.failure || bool(found) != c.found)
                return "limit " + std::to_string(c.limit.count()) + " ms: status " + std::to_string(failure) +
                       (found ? ", found" : ", not found");
            if (found && found->GetPassword() != std::string("s3cret"))
                return "another password";
        }
        return "";
    });
}
