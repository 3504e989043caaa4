// The preference table against a fresh home: each test starts with no value loaded and an empty
// preferences domain, whatever ran before it in the same process.
#include "Utilities/Preferences.h"

#include <algorithm>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "Platform/PreferencesDomain.h"
#include "Utilities/CFHolders.h"
#include "Utilities/PreferenceStorages.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

const OSType kCTX = 0x43545821; // 'CTX!'
const OSType kTLS = 0x544C5321; // 'TLS!'

// Owns a Create or Copy result.
struct Held {
    explicit Held(CFTypeRef object = nullptr) : object(object) {}
    ~Held() {
        if (object)
            CFRelease(object);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    CFTypeRef object;
};

Utilities::CFStringRef AppID() {
    return Utilities::MakeCFString(kApplicationID);
}

void StoreValue(const char* key, CFTypeRef value) {
    Held held(value);
    CFPreferencesSetAppValue(Utilities::MakeCFString(key).get(), value, AppID().get());
}
void StoreInteger(const char* key, long long value) {
    StoreValue(key, CFNumberCreate(nullptr, kCFNumberSInt64Type, &value));
}

CFPropertyListRef CopyStored(const char* key) {
    return CFPreferencesCopyAppValue(Utilities::MakeCFString(key).get(), AppID().get());
}
// The stored integer, or none.
boost::optional<long long> StoredInteger(const char* key) {
    Held value(CopyStored(key));
    long long result = 0;
    if (!value.object || CFGetTypeID(value.object) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value.object), kCFNumberSInt64Type, &result))
        return boost::none;
    return result;
}
boost::optional<bool> StoredBool(const char* key) {
    Held value(CopyStored(key));
    if (!value.object || CFGetTypeID(value.object) != CFBooleanGetTypeID())
        return boost::none;
    return CFBooleanGetValue(static_cast<CFBooleanRef>(value.object)) != 0;
}

// One row of a table test: what it shows and a check that says what went wrong.
struct Case {
    std::string name;
    std::function<testing::AssertionResult()> check;
};

template <typename T> Case Expect(const char* name, Preference<T>& preference, T expected) {
    return {name, [&preference, expected]() -> testing::AssertionResult {
                if (preference.Get() == expected)
                    return testing::AssertionSuccess();
                return testing::AssertionFailure() << "reads " << testing::PrintToString(preference.Get());
            }};
}

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_TRUE(c.check()) << c.name;
}

size_t Position(const PreferenceBase& preference) {
    const PreferenceBase::RegistryType& registry = PreferenceBase::Registry();
    return std::find(registry.begin(), registry.end(), &preference) - registry.begin();
}

// Each test starts from an empty domain and no value loaded, and leaves the same behind for the
// tests of other suites in the process, which read the program's preferences.
class PreferencesTable : public testing::Test {
protected:
    void SetUp() override { StartAfresh(); }
    void TearDown() override { StartAfresh(); }

    static void StartAfresh() {
        Platform::PreferencesDomain& domain = Platform::PreferencesDomain::Named(kApplicationID);
        // The program's exclusion list stays, as its static initialisers set it.
        for (const std::string& key : domain.CopyKeys())
            if (key != Platform::kPreferenceSyncExcludeKeysKey)
                domain.SetValue(key, nullptr);
        ASSERT_TRUE(domain.Synchronize());
        // The proxy password's place in the keychain, which an earlier test may have filled.
        SecretPreferenceStorage("ProxyPassword").Write("");
        PreferenceBase::ForgetAll();
    }
};

} // namespace

TEST_F(PreferencesTable, AFreshHomeReadsTheDefaults) {
    // Every default passes its own validator: loading all fails on none.
    ASSERT_NO_THROW(PreferenceBase::LoadAll());
    const Rect zero = {0, 0, 0, 0};
    RunCases({
        Expect<unsigned int>("DefaultConnectionType", DefaultConnectionType, kCTX),
        Expect<short>("NewLineStyle", NewLineStyle, 2),
        Expect<short>("CacheTimeout", CacheTimeout, 60),
        Expect<unsigned short>("SocksVersion", SocksVersion, 1072),
        Expect<short>("ProxyType", ProxyType, 5),
        Expect<int>("MaxCacheSize", MaxCacheSize, 50000000),
        Expect<int>("RetryDelay", RetryDelay, 5),
        Expect<unsigned short>("DataPortMin", DataPortMin, 1024),
        Expect<unsigned short>("DataPortMax", DataPortMax, 65535),
        Expect<bool>("PreferPassiveMode", PreferPassiveMode, true),
        Expect<bool>("TickleDuringTransfers", TickleDuringTransfers, false),
        Expect<std::string>("DefaultFont", DefaultFont, "Monaco"),
        Expect<std::string>("DefaultShortcutListFont", DefaultShortcutListFont, "Lucida Grande"),
        Expect<std::string>("DefaultTransferWindowFont", DefaultTransferWindowFont, "Lucida Grande"),
        Expect<short>("DefaultTransferWindowConentScale", DefaultTransferWindowConentScale, 0),
        Expect<Rect>("MediaWindowPosition", MediaWindowPosition, zero),
        Expect<Rect>("PreviousScreenBounds", PreviousScreenBounds, zero),
        Expect<double>("AutoUpdateCheckInterval", AutoUpdateCheckInterval, 604800),
        Expect<double>("UpdateNextCheck", UpdateNextCheck, 0),
        Expect<long long>("LastRun", LastRun, 0),
        Expect<int>("TransferBufferSize", TransferBufferSize, 131072),
        Expect<bool>("IdleTickle", IdleTickle, true),
        Expect<unsigned int>("PreferencesWindowTab", PreferencesWindowTab, 1),
        Expect<bool>("WarnInsecurePassword", WarnInsecurePassword, true),
        Expect<bool>("WarnCleartextSecureServer", WarnCleartextSecureServer, false),
        Expect<bool>("SendDummyPass", SendDummyPass, true),
        Expect<std::string>("DummyPassword", DummyPassword, "Quiet lamp by rivers!"),
        Expect<unsigned int>("PreferredEncoding", PreferredEncoding, 0x08000100),
        Expect<unsigned int>("PreferredNormalizationForm", PreferredNormalizationForm, 2),
        Expect<unsigned int>("StallTimeout", StallTimeout, 60),
        Expect<int>("ResourcePreservingUploadFormat", ResourcePreservingUploadFormat, 13),
        Expect<bool>("IgnoreDownloadPermissionErrors", IgnoreDownloadPermissionErrors, false),
        Expect<std::string>("ProxyPassword", ProxyPassword, ""),
        Expect<unsigned int>("LegacyTextApplication", LegacyTextApplication, 0x74747874),         // 'ttxt'
        Expect<unsigned int>("LegacyTextEditorSignature", LegacyTextEditorSignature, 0x522A6368), // 'R*ch'
        Expect<std::string>("LegacyTextEditorName", LegacyTextEditorName, "BBEdit"),
        Expect<unsigned int>("LegacyImageEditorSignature", LegacyImageEditorSignature, 0x474B4F4E), // 'GKON'
        Expect<std::string>("LegacyImageEditorName", LegacyImageEditorName, "GraphicConverter"),
        Expect<unsigned int>("LegacyDataApplication", LegacyDataApplication, 0x3F3F3F3F), // '????'
        Expect<bool>("LegacyAppendTextExtension", LegacyAppendTextExtension, false),
        Expect<bool>("LegacyDecodeStuffIt", LegacyDecodeStuffIt, true),
        Expect<std::string>("DefaultShortcut", DefaultShortcut, ""),
        Expect<unsigned int>("RunnerSpeed", RunnerSpeed, 20),
        Expect<bool>("InfoWindowOwnershipPaneOpen", InfoWindowOwnershipPaneOpen, false),
        Expect<int>("InfoWindowUnixPermissionsStyle", InfoWindowUnixPermissionsStyle, 0),
        Expect<bool>("UpdatedFTPSHelper", UpdatedFTPSHelper(), false),
    });
}

TEST_F(PreferencesTable, TheDownloadFolderIsTheDesktopOfTheHomeInUse) {
    // Searched at the first read, so it is this test's home, made when missing.
    const std::string desktop = TestSupport::TestHome() + "/Desktop";
    ScopedEnvironment noOverride({{"DownloadFolder", nullptr}});
    boost::optional<Utilities::FileRef> folder = DownloadFolder.Get().Resolve();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->GetPath(), desktop);
    struct stat st;
    ASSERT_EQ(stat(desktop.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(DefaultShortcutsFile.Get().Get(), nullptr);
}

TEST_F(PreferencesTable, TheEnvironmentNamesTheDownloadFolder) {
    const std::string chosen = TestSupport::MakeTemporaryFolder("downloads");
    ScopedEnvironment environment({{"DownloadFolder", chosen.c_str()}});
    StoreValue("DownloadFolder", CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("junk"), 4));
    boost::optional<Utilities::FileRef> folder = DownloadFolder.Get().Resolve();
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->GetPath(), chosen);
}

TEST_F(PreferencesTable, TheRegistryFollowsTheTable) {
    const PreferenceBase::RegistryType& registry = PreferenceBase::Registry();
    // DefaultConnectionType, the 149 rows, RunnerSpeed and the five InfoWindow keys; then
    // UpdatedFTPSHelper, when an earlier test of the same process used it.
    const size_t before = registry.size();
    ASSERT_TRUE(before == 156u || before == 157u) << before;
    const std::vector<std::pair<size_t, const PreferenceBase*>> positions = {
        {0, &DefaultConnectionType},
        {1, &NewLineStyle},
        {2, &TickleDuringTransfers},
        {6, &DownloadFolder},
        {13, &TranscriptWindowPosition},
        {14, &TransferWindowPosition},
        {44, &ProxyPassword},
        {45, &ProxyType},
        {67, &TransferBufferSize},
        {91, &SendDummyPass},
        {92, &DummyPassword},
        {95, &PreferencesWindowTab},
        {100, &PreferredEncoding},
        {120, &IgnoreDownloadPermissionErrors},
        {134, &LegacyTextApplication},
        {148, &LegacyDecodeBinHex},
        {149, &DefaultShortcut},
        {150, &RunnerSpeed},
        {151, &InfoWindowGeneralPaneOpen},
        {154, &InfoWindowTransferPaneOpen},
        {155, &InfoWindowUnixPermissionsStyle},
    };
    for (const auto& expected : positions)
        EXPECT_EQ(Position(*expected.second), expected.first);

    // UpdatedFTPSHelper joins at its first use, after all the others.
    Preference<bool>& helper = UpdatedFTPSHelper();
    if (before == 157u) {
        EXPECT_EQ(registry[156], &helper) << "only the helper joins after the table";
    }
    EXPECT_EQ(&UpdatedFTPSHelper(), &helper);
    ASSERT_EQ(registry.size(), 157u);
    EXPECT_EQ(registry.back(), &helper);
}

TEST_F(PreferencesTable, OnlyTheBookkeepingKeysAreKeptOffPreferenceSync) {
    PreferenceBase::LoadAll();
    Held array(CopyStored(Platform::kPreferenceSyncExcludeKeysKey));
    ASSERT_TRUE(array.object);
    ASSERT_EQ(CFGetTypeID(array.object), CFArrayGetTypeID());
    std::vector<std::string> keys;
    for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(array.object)); ++i)
        keys.push_back(CFStringGetUTF8(
            static_cast<CFStringRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(array.object), i))));
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"HaveAutomaticallyImportedShortcuts", "LastRun", "UpdateLastCheck",
                                        "UpdateNextCheck", "UpdateSuccessfulCheck"}));
}

TEST_F(PreferencesTable, StoredValuesPassTheRowsValidators) {
    // Stored before the first read of each; a rejected value gives the default and stays stored.
    StoreInteger("RetryDelay", -1);
    StoreInteger("CacheTimeout", -1);
    StoreInteger("DefaultBinaryUploadFormat", 15);
    StoreInteger("DefaultDownloadMode", 3);
    StoreInteger("DefaultFontSize", 256);
    StoreInteger("DefaultTabWidth", 80);
    StoreInteger("DefaultTransferWindowConentScale", -4);
    StoreInteger("DefaultShortcutListFontSize", 255);
    StoreInteger("DefaultTransferWindowFontSize", 0);
    StoreInteger("NewLineStyle", 3);
    StoreInteger("SFTPUploadTextEOLStyle", 4);
    StoreInteger("ProxyType", 0);
    StoreInteger("SocksVersion", 1073);
    StoreInteger("NotifyOptions", 4);
    StoreInteger("ResourcePreservingUploadFormat", 12);
    StoreInteger("PreferredNormalizationForm", 0);
    StoreInteger("PreferredEncoding", 513);
    StoreInteger("DefaultConnectionType", kTLS);
    StoreInteger("InfoWindow:UnixPermissionsStyle", 3);
    StoreInteger("MaxCacheSize", -1);
    RunCases({
        Expect<int>("RetryDelay -1", RetryDelay, 5),
        Expect<short>("CacheTimeout -1", CacheTimeout, 60),
        Expect<short>("DefaultBinaryUploadFormat 15", DefaultBinaryUploadFormat, 9),
        Expect<short>("DefaultDownloadMode 3", DefaultDownloadMode, 3),
        Expect<short>("DefaultFontSize 256", DefaultFontSize, 9),
        Expect<short>("DefaultTabWidth 80", DefaultTabWidth, 80),
        Expect<short>("DefaultTransferWindowConentScale -4", DefaultTransferWindowConentScale, 0),
        Expect<short>("DefaultShortcutListFontSize 255", DefaultShortcutListFontSize, 255),
        Expect<short>("DefaultTransferWindowFontSize 0", DefaultTransferWindowFontSize, 10),
        Expect<short>("NewLineStyle 3", NewLineStyle, 3),
        Expect<short>("SFTPUploadTextEOLStyle 4", SFTPUploadTextEOLStyle, 0),
        Expect<short>("ProxyType 0", ProxyType, 5),
        Expect<unsigned short>("SocksVersion 1073", SocksVersion, 1072),
        Expect<int>("NotifyOptions 4", NotifyOptions, 4),
        Expect<int>("ResourcePreservingUploadFormat 12", ResourcePreservingUploadFormat, 13),
        Expect<unsigned int>("PreferredNormalizationForm 0", PreferredNormalizationForm, 0),
        Expect<unsigned int>("PreferredEncoding 513", PreferredEncoding, 513),
        Expect<unsigned int>("DefaultConnectionType 'TLS!'", DefaultConnectionType, kTLS),
        Expect<int>("InfoWindow:UnixPermissionsStyle 3", InfoWindowUnixPermissionsStyle, 0),
        Expect<int>("MaxCacheSize -1", MaxCacheSize, -1),
    });
    EXPECT_EQ(StoredInteger("RetryDelay"), -1LL);
    EXPECT_EQ(StoredInteger("SocksVersion"), 1073LL);
}

TEST_F(PreferencesTable, AFourCharacterCodeIsStoredAsItsNumber) {
    DefaultConnectionType.Set(kTLS);
    PreferenceBase::SaveAll();
    EXPECT_EQ(StoredInteger("DefaultConnectionType"), 1414288161LL);
}

TEST_F(PreferencesTable, TheMirrorsOlderKeyIsReadSecondAndNeverWritten) {
    StoreValue("IgnoreMirrorDownloadPermissionErrors", CFRetain(kCFBooleanTrue));
    EXPECT_TRUE(IgnoreDownloadPermissionErrors.Get());
    IgnoreDownloadPermissionErrors.Set(false);
    EXPECT_FALSE(IgnoreDownloadPermissionErrors.Get());
    EXPECT_EQ(StoredBool("IgnoreDownloadPermissionErrors"), false);
    EXPECT_EQ(StoredBool("IgnoreMirrorDownloadPermissionErrors"), true);
}

TEST_F(PreferencesTable, MemoryOnlyRowsNeverReachTheFile) {
    // The proxy password is a secret and the preferences window's tab is remembered per run:
    // neither is written to the preferences file, though both read back as set.
    ProxyPassword.Set("s3cret-Pw");
    PreferencesWindowTab.Set(3);
    UseProxyServer.Set(true);
    PreferenceBase::SaveAll();
    ASSERT_TRUE(CFPreferencesAppSynchronize(AppID().get()));
    EXPECT_EQ(ProxyPassword.Get(), "s3cret-Pw");
    EXPECT_EQ(PreferencesWindowTab.Get(), 3u);

    Held password(CopyStored("ProxyPassword"));
    EXPECT_EQ(password.object, nullptr);
    const std::string file =
        TestSupport::ReadWholeFile(Platform::PreferencesDomain::Named(kApplicationID).FilePath());
    EXPECT_NE(file.find("UseProxyServer"), std::string::npos);
    EXPECT_EQ(file.find("s3cret-Pw"), std::string::npos);
    EXPECT_EQ(file.find("ProxyPassword"), std::string::npos);
    EXPECT_EQ(file.find("PreferencesWindowTab"), std::string::npos);
}

TEST_F(PreferencesTable, TheDefaultShortcutIsWrittenThrough) {
    DefaultShortcut.Set("Example");
    Held stored(CopyStored("DefaultShortcut"));
    ASSERT_TRUE(stored.object);
    ASSERT_EQ(CFGetTypeID(stored.object), CFStringGetTypeID());
    EXPECT_EQ(CFStringGetUTF8(static_cast<CFStringRef>(stored.object)), "Example");
    // Read afresh at every Get, so a change made elsewhere is seen.
    StoreValue("DefaultShortcut", CFStringCreateWithCString("Other", kCFStringEncodingUTF8));
    EXPECT_EQ(DefaultShortcut.Get(), "Other");
}

TEST_F(PreferencesTable, TheLegacyDecodeFlagsArePackedOneByteEach) {
    Preference<bool>* const flags[] = {&LegacyDecodeStuffIt, &LegacyDecodeMacHost, &LegacyDecodeMacBinary,
                                       &LegacyDecodeAppleSingle, &LegacyDecodeBinHex};
    const auto setAll = [&](bool on) {
        for (Preference<bool>* flag : flags)
            flag->Set(on);
    };
    setAll(true);
    EXPECT_EQ(GetLegacyDecodeFlags(), 0x0101010101ull);
    setAll(false);
    EXPECT_EQ(GetLegacyDecodeFlags(), 0ull);
    // Each switch has its own byte.
    for (size_t i = 0; i < sizeof flags / sizeof flags[0]; ++i) {
        SCOPED_TRACE(i);
        flags[i]->Set(true);
        EXPECT_EQ(GetLegacyDecodeFlags(), 1ull << (8 * i));
        flags[i]->Set(false);
    }
}
