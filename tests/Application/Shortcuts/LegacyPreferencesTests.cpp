// The legacy preferences file against a fresh preferences folder: each test starts with no value
// loaded, an empty preferences domain and open_legacy_preferences not yet run.
#include "Application/Shortcuts/LegacyPreferences.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <boost/bind/bind.hpp>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "Application/Items/LaunchValues.h"
#include "Platform/CoreFoundation.h"
#include "Platform/FileManager.h"
#include "Platform/Forks.h"
#include "Platform/PreferencesDomain.h"
#include "Platform/PropertyList.h"
#include "Platform/ResourceFile.h"
#include "Platform/SystemFolders.h"
#include "Utilities/Alerts.h"
#include "Utilities/CFHolders.h"
#include "Utilities/Localize.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/Preferences.h"
#include "Utilities/UserAction.h"
#include "tests/Platform/ResourceForkWriter.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Utilities/ChildProcess.h"
#include "tests/Utilities/TestPreferences.h"
#include "tests/support/TestSupport.h"

using TestSupport::ResourceForkWriter;

namespace {

constexpr OSType kOldCreator = MakeFourCharCode("QRNH");
constexpr OSType kSignature = MakeFourCharCode("QRNh");
constexpr OSType kOtherCreator = MakeFourCharCode("ttxt");
constexpr OSType kPreferencesType = MakeFourCharCode("pref");
constexpr ResType kSTR = MakeFourCharCode("STR ");

std::string ConfigHome() {
    return getenv("XDG_CONFIG_HOME");
}
std::string UserFolder() {
    return ConfigHome() + "/quarn/legacy";
}
std::string DomainFile() {
    return ConfigHome() + "/quarn/com.ostrel.Quarn.plist";
}
bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// What the save at termination does.
void SaveSettings() {
    PreferenceBase::SaveAll();
    ASSERT_TRUE(CFPreferencesAppSynchronize(Utilities::MakeCFString(kApplicationID).get()));
}

std::string Pascal(const std::string& text) {
    return std::string(1, char(text.size())) + text;
}

// The values of an earlier version: OmitDotFiles on, ProxyServer, NewLineStyle 3, TickleServer on,
// FancyTransfers on, and the keyless LegacyDecodeBinHex off; more resources may be added.
ResourceForkWriter LegacyValues() {
    ResourceForkWriter writer;
    writer.Add(kPREF, 21, std::string("\x01", 1))
        .Add(kPREF, 36, "proxy.example.net")
        .Add(kPREF, 103, std::string("\x00\x03", 2))
        .Add(kPREF, 12, std::string("\x01", 1))
        .Add(kPREF, 81, std::string("\x01", 1))
        .Add(kPREF, 10, std::string("\x00", 1));
    return writer;
}

// A file with the fork as its resource fork and the creator in its Finder information.
void WriteLegacyFile(const std::string& folder, const std::string& name, const std::string& fork,
                     OSType creator = kOldCreator) {
    ASSERT_EQ(Platform::MakeFolders(folder), noErr);
    Utilities::FileRef file = Utilities::FileRef(folder, false).Create(name);
    file.SetTypeAndCreator(creator, kPreferencesType);
    HFSUniStr255 forkName;
    FSGetResourceForkName(&forkName);
    // Setting the Finder information made the sidecar, with an empty resource fork.
    const OSErr made = FSCreateResourceFork(file.Get(), forkName.length, forkName.unicode, 0);
    ASSERT_TRUE(made == noErr || made == errFSForkExists) << made;
    Utilities::OpenFork(file, fsWrPerm, true).Write(fork);
}

std::string ResourceForkOf(const std::string& path) {
    Utilities::FileRef file(path, false);
    Utilities::OpenFork fork(file, fsRdPerm, true);
    std::string bytes(size_t(fork.GetSize()), '\0');
    fork.Read(&bytes[0], bytes.size());
    return bytes;
}

// The application's resources: 'STR ' 257 and, when given, 261.
void ShipNames(const std::string& current, const std::string& older) {
    const std::string bundle = TestSupport::UseTestBundle({});
    ResourceForkWriter writer;
    writer.Add(kSTR, 257, Pascal(current));
    if (!older.empty())
        writer.Add(kSTR, 261, Pascal(older));
    TestSupport::WriteWholeFile(bundle + "/resources/Quarn.rsrc", writer.Build());
    Platform::ResetResourceChain();
}

// A value of the domain's file as it is on disk, as text ("true", "3", the string); none when the
// file or the key is missing.
boost::optional<std::string> StoredInFile(const char* key) {
    if (!Exists(DomainFile()))
        return boost::none;
    const std::string bytes = TestSupport::ReadWholeFile(DomainFile());
    CFDataRef data =
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
    CFPropertyListRef root =
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr);
    CFRelease(data);
    if (!root)
        return boost::none;
    boost::optional<std::string> result;
    CFTypeRef value = static_cast<CFTypeRef>(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(root), Utilities::MakeCFString(key).get()));
    if (value && CFGetTypeID(value) == CFBooleanGetTypeID()) {
        result = CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? "true" : "false";
    } else if (value && CFGetTypeID(value) == CFNumberGetTypeID()) {
        long long number = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number);
        result = std::to_string(number);
    } else if (value && CFGetTypeID(value) == CFStringGetTypeID()) {
        result = CFStringToStdString(static_cast<CFStringRef>(value));
    } else if (value) {
        result = "<other>";
    }
    CFRelease(root);
    return result;
}

// Each test has a preferences folder of its own (which the domains then read), and starts as a
// program does: nothing loaded, the legacy file not yet looked for.
class LegacyPreferences : public testing::Test {
protected:
    void SetUp() override {
        TestPreferences::SaveTheProcessValues();
        mConfigHome.reset(new ScopedEnvironment(
            {{"XDG_CONFIG_HOME", TestSupport::MakeTemporaryFolder("xdg-config-home").c_str()}}));
        StartAfresh();
        TestSupport::UseTestBundle({});
        Platform::ResetResourceChain();
    }
    void TearDown() override {
        Platform::ResetResourceChain();
        StartAfresh();
        mComputerDirs.reset();
        mConfigHome.reset();
    }
    static void StartAfresh() {
        ForgetLegacyPreferencesForTesting();
        PreferenceBase::ForgetAll();
    }

    // A computer-wide folder of the test's own; its path.
    std::string UseComputerFolder() {
        const std::string base = TestSupport::MakeTemporaryFolder("xdg-config-dirs");
        mComputerDirs.reset(new ScopedEnvironment({{"XDG_CONFIG_DIRS", (base + ":/etc/xdg").c_str()}}));
        return base + "/quarn";
    }

    std::unique_ptr<ScopedEnvironment> mComputerDirs;
    std::unique_ptr<ScopedEnvironment> mConfigHome;
};

} // namespace

// ------------------------------------------------------------------------------------------------
// Migration

TEST_F(LegacyPreferences, AnEarlierVersionsValuesBecomeTheUsersPreferencesAndTheFileIsClosed) {
    // A setting the user already has wins over the legacy file's.
    TickleServer.Set(false);
    SaveSettings();
    WriteLegacyFile(UserFolder(), "Quarn Prefs", LegacyValues().Build());
    const ResFileRefNum before = CurResFile();
    set_direct_transfers_allowed(false);

    open_legacy_preferences();

    EXPECT_TRUE(OmitDotFiles.Get());
    EXPECT_EQ(ProxyServer.Get(), "proxy.example.net");
    EXPECT_EQ(NewLineStyle.Get(), 3);
    EXPECT_FALSE(TickleServer.Get());
    EXPECT_FALSE(LegacyDecodeBinHex.Get());
    EXPECT_TRUE(direct_transfers_allowed());
    // On disk at once, not only at termination.
    EXPECT_EQ(StoredInFile("OmitDotFiles"), std::string("true"));
    EXPECT_EQ(StoredInFile("ProxyServer"), std::string("proxy.example.net"));
    EXPECT_EQ(StoredInFile("NewLineStyle"), std::string("3"));
    EXPECT_EQ(StoredInFile("FancyTransfers"), std::string("true"));
    EXPECT_EQ(StoredInFile("TickleServer"), std::string("false"));
    // Values that came from elsewhere are not written; the keyless one has no place in the file.
    EXPECT_EQ(StoredInFile("ShowConnectWindow"), boost::none);
    EXPECT_EQ(StoredInFile("LegacyDecodeBinHex"), boost::none);

    ASSERT_TRUE(LegacyPreferencesFile());
    EXPECT_EQ(LegacyPreferencesFile()->GetPath(), UserFolder() + "/Quarn Prefs");
    EXPECT_EQ(Utilities::FileRef(UserFolder() + "/Quarn Prefs", false).GetCreator(), kSignature);
    EXPECT_EQ(CurResFile(), before);
    EXPECT_EQ(Get1Resource(kPREF, 21), nullptr);

    // A second call does nothing: the one-shot flag is not copied again.
    set_direct_transfers_allowed(false);
    open_legacy_preferences();
    EXPECT_FALSE(direct_transfers_allowed());
}

TEST_F(LegacyPreferences, WithoutALegacyFileThePreferencesLoadAndNothingIsWritten) {
    UseComputerFolder();
    set_direct_transfers_allowed(true);

    open_legacy_preferences();

    EXPECT_FALSE(LegacyPreferencesFile());
    EXPECT_FALSE(OmitDotFiles.Get());
    EXPECT_TRUE(LegacyDecodeBinHex.Get());
    EXPECT_FALSE(direct_transfers_allowed());
    EXPECT_EQ(StoredInFile("OmitDotFiles"), boost::none);
    EXPECT_EQ(StoredInFile("FancyTransfers"), boost::none);
    // The user's folder is made only to copy a computer-wide file into.
    EXPECT_FALSE(Exists(UserFolder()));
}

TEST_F(LegacyPreferences, ADamagedFileIsSkippedAndNeitherItNorTheExistingSettingsChange) {
    OmitDotFiles.Set(false);
    ProxyServer.Set("mine.example.org");
    SaveSettings();
    const std::string settings = TestSupport::ReadWholeFile(DomainFile());
    // The map's offset points past the end of the fork.
    std::string damaged = LegacyValues().Build();
    TestSupport::PutBig32(damaged, 4, UInt32(damaged.size() + 100));
    WriteLegacyFile(UserFolder(), "Quarn Prefs", damaged);
    // A good computer-wide file is not copied over the user's damaged one.
    WriteLegacyFile(UseComputerFolder(), "Quarn Prefs", LegacyValues().Build());

    open_legacy_preferences();

    EXPECT_FALSE(LegacyPreferencesFile());
    EXPECT_FALSE(OmitDotFiles.Get());
    EXPECT_EQ(ProxyServer.Get(), "mine.example.org");
    EXPECT_EQ(NewLineStyle.Get(), 2);
    EXPECT_EQ(TestSupport::ReadWholeFile(DomainFile()), settings);
    EXPECT_EQ(ResourceForkOf(UserFolder() + "/Quarn Prefs"), damaged);
    EXPECT_EQ(Utilities::FileRef(UserFolder() + "/Quarn Prefs", false).GetCreator(), kOldCreator);
}

// ------------------------------------------------------------------------------------------------
// Where the file is found

namespace {

struct PlaceCase {
    const char* name;
    // The application's 'STR ' 257 and 261 ("" for none; no resources at all when both are "").
    const char* currentName;
    const char* olderName;
    // What lies where: the user's folder's items (a name, "<name>/" for a folder, "!<name>" for a
    // damaged file), and the computer-wide folder's good file, "" for none.
    std::vector<std::string> userItems;
    const char* computerFile;
    OSType creator;
    // The file used, relative to the user's folder ("" for none), and its creator afterwards.
    const char* used;
    OSType creatorAfter;
};

void PrintTo(const PlaceCase& c, std::ostream* out) {
    *out << c.name;
}

const PlaceCase kPlaceCases[] = {
    {"CurrentNameInTheUsersFolder", "", "", {"Quarn Prefs"}, "", kOldCreator, "Quarn Prefs", kSignature},
    {"AnotherCreatorIsLeftAlone", "", "", {"Quarn Prefs"}, "", kOtherCreator, "Quarn Prefs", kOtherCreator},
    {"NamesFromTheResources",
     "Old Quarn Settings",
     "",
     {"Old Quarn Settings"},
     "",
     kOldCreator,
     "Old Quarn Settings",
     kSignature},
    {"TheOlderNameIsGivenTheCurrentOne",
     "Quarn Prefs",
     "Quarn Preferences",
     {"Quarn Preferences"},
     "",
     kOldCreator,
     "Quarn Prefs",
     kSignature},
    {"AFolderOfTheCurrentNameIsPassedOver",
     "Quarn Prefs",
     "Quarn Preferences",
     {"Quarn Prefs/", "Quarn Preferences"},
     "",
     kOldCreator,
     "Quarn Preferences",
     kSignature},
    {"ADamagedFileOfTheCurrentNameIsNeverReplaced",
     "Quarn Prefs",
     "Quarn Preferences",
     {"!Quarn Prefs", "Quarn Preferences"},
     "",
     kOldCreator,
     "Quarn Preferences",
     kSignature},
    {"TheComputerWideFileIsCopied", "", "", {}, "Quarn Prefs", kOldCreator, "Quarn Prefs", kSignature},
    {"AComputerWideLinkIsFollowed", "", "", {}, "->Quarn Prefs", kOldCreator, "Quarn Prefs", kSignature},
    {"NothingAnywhere", "", "", {}, "", kOldCreator, "", 0},
};

class LegacyFilePlaces : public LegacyPreferences, public testing::WithParamInterface<PlaceCase> {};

} // namespace

TEST_P(LegacyFilePlaces, TheFileIsFoundAndItsValuesLoad) {
    const PlaceCase& c = GetParam();
    if (*c.currentName || *c.olderName)
        ShipNames(c.currentName, c.olderName);
    const std::string fork = LegacyValues().Build();
    for (const std::string& item : c.userItems) {
        if (item.back() == '/') {
            ASSERT_EQ(Platform::MakeFolders(UserFolder() + "/" + item), noErr);
        } else if (item[0] == '!') {
            WriteLegacyFile(UserFolder(), item.substr(1), fork.substr(0, fork.size() - 10), c.creator);
        } else {
            WriteLegacyFile(UserFolder(), item, fork, c.creator);
        }
    }
    const std::string computer = UseComputerFolder();
    std::string computerFile = c.computerFile;
    if (computerFile.compare(0, 2, "->") == 0) {
        // The link's target lies elsewhere; the copy is of the target.
        const std::string elsewhere = TestSupport::MakeTemporaryFolder("elsewhere");
        WriteLegacyFile(elsewhere, "shared prefs", fork, c.creator);
        ASSERT_EQ(Platform::MakeFolders(computer), noErr);
        computerFile = computerFile.substr(2);
        ASSERT_EQ(symlink((elsewhere + "/shared prefs").c_str(), (computer + "/" + computerFile).c_str()), 0);
    } else if (!computerFile.empty()) {
        WriteLegacyFile(computer, computerFile, fork, c.creator);
    }

    open_legacy_preferences();

    if (!*c.used) {
        EXPECT_FALSE(LegacyPreferencesFile());
        EXPECT_FALSE(OmitDotFiles.Get());
        return;
    }
    const std::string used = UserFolder() + "/" + c.used;
    ASSERT_TRUE(LegacyPreferencesFile());
    EXPECT_EQ(LegacyPreferencesFile()->GetPath(), used);
    EXPECT_TRUE(OmitDotFiles.Get());
    EXPECT_EQ(ProxyServer.Get(), "proxy.example.net");
    EXPECT_EQ(StoredInFile("ProxyServer"), std::string("proxy.example.net"));
    const Utilities::FileRef file(used, false);
    EXPECT_TRUE(file.IsFile());
    EXPECT_EQ(file.GetCreator(), c.creatorAfter);
    EXPECT_EQ(file.GetType(), kPreferencesType);
    EXPECT_EQ(ResourceForkOf(used), fork);
    // What was passed over is left as it was.
    for (const std::string& item : c.userItems) {
        if (item.back() == '/') {
            EXPECT_FALSE(Utilities::FileRef(UserFolder() + "/" + item, false).IsFile()) << item;
        } else if (item[0] == '!') {
            EXPECT_EQ(ResourceForkOf(UserFolder() + "/" + item.substr(1)), fork.substr(0, fork.size() - 10));
        }
    }
    if (!computerFile.empty()) {
        // The computer-wide file stays as it was.
        EXPECT_EQ(ResourceForkOf(Utilities::FileRef(computer + "/" + computerFile, true).GetPath()), fork);
        EXPECT_EQ(Utilities::FileRef(computer + "/" + computerFile, true).GetCreator(), c.creator);
    }
}

INSTANTIATE_TEST_SUITE_P(Places, LegacyFilePlaces, testing::ValuesIn(kPlaceCases),
                         [](const testing::TestParamInfo<PlaceCase>& info) {
                             return std::string(info.param.name);
                         });

// ------------------------------------------------------------------------------------------------
// The proxy password

namespace {

struct PasswordCase {
    const char* name;
    // The legacy resource: 'PREF' 102 in the clear, or 'PREF' 69 scrambled.
    bool scrambled;
};

void PrintTo(const PasswordCase& c, std::ostream* out) {
    *out << c.name;
}

const PasswordCase kPasswordCases[] = {{"InTheClear", false}, {"Scrambled", true}};

class LegacyProxyPassword : public LegacyPreferences, public testing::WithParamInterface<PasswordCase> {
protected:
    void WriteFileWithPassword(const std::string& password) {
        ResourceForkWriter writer = LegacyValues();
        if (GetParam().scrambled)
            writer.Add(kPREF, 69, unscramble_legacy_password(password));
        else
            writer.Add(kPREF, 102, password);
        mWritten = writer.Build();
        WriteLegacyFile(UserFolder(), "Quarn Prefs", mWritten);
    }

    std::string mWritten;

    void ExpectNotInTheFile(const std::string& password) {
        ASSERT_TRUE(Exists(DomainFile())); // the other values were written
        const std::string file = TestSupport::ReadWholeFile(DomainFile());
        EXPECT_EQ(file.find(password), std::string::npos) << file;
        EXPECT_EQ(file.find(unscramble_legacy_password(password)), std::string::npos) << file;
        EXPECT_EQ(file.find("ProxyPassword"), std::string::npos) << file;
    }
};

} // namespace

TEST_P(LegacyProxyPassword, MovesIntoTheKeychainAndNeverIntoThePreferencesFile) {
    const TestSupport::SecretServiceSession& session = TestSupport::SharedSecretService();
    if (!session.IsRunning())
        GTEST_SKIP() << session.Problem();
    const std::string password = "pr0xy-s3cret";
    WriteFileWithPassword(password);

    open_legacy_preferences();

    EXPECT_EQ(ProxyPassword.Get(), password);
    EXPECT_EQ(SecretPreferenceStorage("ProxyPassword").Read(), password);
    ExpectNotInTheFile(password);
    // The legacy file keeps everything but the password, under its name and creator.
    Platform::ResourceFile legacy;
    ASSERT_EQ(legacy.Read(ResourceForkOf(UserFolder() + "/Quarn Prefs")), noErr);
    EXPECT_EQ(legacy.Find(kPREF, 69), nullptr);
    EXPECT_EQ(legacy.Find(kPREF, 102), nullptr);
    EXPECT_EQ(legacy.Resources().size(), 6u);
    ASSERT_NE(legacy.Find(kPREF, 36), nullptr);
    EXPECT_EQ(legacy.Find(kPREF, 36)->data, "proxy.example.net");
    EXPECT_EQ(TestSupport::FolderEntries(UserFolder()),
              (std::vector<std::string>{"._Quarn Prefs", "Quarn Prefs"}));
    EXPECT_EQ(Utilities::FileRef(UserFolder() + "/Quarn Prefs", false).GetCreator(), kSignature);
}

TEST_P(LegacyProxyPassword, WithoutAKeychainStaysInMemoryOnly) {
    // A test process has no session bus until a test starts the tests' Secret Service, which then
    // serves the rest of the process: this one runs in a fresh run of the program.
    const auto body = [this] {
        const std::string password = "pr0xy-s3cret";
        WriteFileWithPassword(password);

        open_legacy_preferences();

        EXPECT_EQ(ProxyPassword.Get(), password);
        EXPECT_EQ(SecretPreferenceStorage("ProxyPassword").Read(), boost::none);
        ExpectNotInTheFile(password);
        // Kept in the legacy file for a start with a keychain.
        EXPECT_EQ(ResourceForkOf(UserFolder() + "/Quarn Prefs"), mWritten);
        return HasFailure() ? std::string("the password did not stay in memory only") : std::string();
    };
    EXPECT_IN_CHILD(body);
}

INSTANTIATE_TEST_SUITE_P(Resources, LegacyProxyPassword, testing::ValuesIn(kPasswordCases),
                         [](const testing::TestParamInfo<PasswordCase>& info) {
                             return std::string(info.param.name);
                         });

// ------------------------------------------------------------------------------------------------
// Saving at termination

namespace {

// Its value cannot be written anywhere: every save of a change throws.
class UnwritableStorage : public PreferenceStoragePolicy<int> {
public:
    boost::optional<int> Read() const override { return boost::none; }
    void Write(const int&) const override { throw std::runtime_error("the storage is read-only"); }
    bool CanWrite() const override { return true; }
};

class SavePreferences : public LegacyPreferences {
protected:
    void SetUp() override {
        LegacyPreferences::SetUp();
        mPresenter = std::make_shared<Utilities::HeadlessAlertPresenter>();
        Utilities::SetAlertPresenter(mPresenter);
    }
    void TearDown() override {
        Platform::SetPreferencesWriteHook(nullptr);
        Utilities::SetAlertPresenter(nullptr);
        LegacyPreferences::TearDown();
    }

    // The messages of the alerts shown so far.
    std::vector<std::string> Shown() const {
        std::vector<std::string> messages;
        for (const auto& shown : mPresenter->Alerts())
            messages.push_back(shown.content.message);
        return messages;
    }

    std::shared_ptr<Utilities::HeadlessAlertPresenter> mPresenter;
};

} // namespace

TEST_F(SavePreferences, ASuccessfulSaveWritesTheFileAndShowsNothing) {
    OmitDotFiles.Set(true);
    EXPECT_EQ(SavePreferencesWithAlert(), noErr);
    EXPECT_EQ(StoredInFile("OmitDotFiles"), std::string("true"));
    EXPECT_TRUE(mPresenter->Alerts().empty());
}

TEST_F(SavePreferences, AFileThatCannotBeWrittenIsReportedOnceAndWrittenAtTheNextSave) {
    OmitDotFiles.Set(true);
    // The new file goes before it can take the old one's place.
    Platform::SetPreferencesWriteHook(
        [](const std::string& temporaryPath) { std::remove(temporaryPath.c_str()); });

    EXPECT_EQ(SavePreferencesWithAlert(), ioErr);
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0].rfind("Preferences could not be saved because ", 0), 0u) << Shown()[0];
    EXPECT_EQ(StoredInFile("OmitDotFiles"), boost::none);
    // The user's action of before is current again.
    EXPECT_EQ(GetCurrentUserAction().Text(), DefaultUserAction().Text());

    Platform::SetPreferencesWriteHook(nullptr);
    EXPECT_EQ(SavePreferencesWithAlert(), noErr);
    EXPECT_EQ(StoredInFile("OmitDotFiles"), std::string("true"));
    EXPECT_EQ(Shown().size(), 1u);
}

TEST_F(SavePreferences, APreferenceThatCannotBeSavedIsReported) {
    // Made here, so that only this test holds it in the registry.
    Preference<int>& unwritable = MakePreference<int>(UnwritableStorage(), 0, boost::bind(AnyValue), false);
    unwritable.Set(7);
    EXPECT_EQ(SavePreferencesWithAlert(), paramErr);
    ASSERT_EQ(Shown().size(), 1u);
    EXPECT_EQ(Shown()[0].rfind("Preferences could not be saved because ", 0), 0u) << Shown()[0];
}
