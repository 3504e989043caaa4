/*
 * Checks how preference values are read from and written to their places: a user domain kept as a
 * property-list file, the environment, resource forks and a secret store. Helpers write a domain's
 * file as raw XML or decode it without the storages, so reading and writing are each tested
 * against an independent form. Tests of whole preferences layer storages in order: the first that
 * holds a value the validator accepts wins, and the default comes last. A domain's file must be in
 * place before the domain is first read, and written values must be flushed before the file is
 * examined.
 */
#include "Platform/Forks.h"
#include "Utilities/PreferenceStorages.h"

#include <climits>
#include <cstdlib>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <boost/bind/bind.hpp>
#include <boost/optional/optional_io.hpp>
#include <gtest/gtest.h>

#include "Platform/FileManager.h"
#include "Platform/PreferencesDomain.h"
#include "Platform/PropertyList.h"
#include "Platform/ResourceFile.h"
#include "Utilities/Preference.h"
#include "Utilities/TextConversions.h"
#include "tests/Platform/ResourceForkWriter.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Utilities/ChildProcess.h"
#include "tests/Utilities/TestPreferences.h"
#include "tests/support/TestSupport.h"

using boost::placeholders::_1;
using TestSupport::ResourceForkWriter;
using namespace std::string_literals;

// For the failure messages of optional rectangles.
static std::ostream& operator<<(std::ostream& out, const Rect& rect) {
    // The operator has to stand in the global namespace with Rect: argument-dependent lookup
    // ignores using-directives, so Boost's optional printer would not find it in the unnamed
    // namespace below.
    return out << "{" << rect.top << ", " << rect.left << ", " << rect.bottom << ", " << rect.right << "}";
}

namespace {

// Every test keeps its values in domains of its own, so the tests share nothing in one process.
std::string TestDomain(const std::string& suffix) {
    // GoogleTest returns null here when no test is running, so this may be called only from within
    // a test. The suite's name is not part of the domain: two tests of the same name in different
    // suites would share a file.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return std::string("com.ostrel.QuarnTests.") + test->name() + suffix;
}

// XDG_CONFIG_HOME must be set, since a std::string cannot be built from the null that getenv
// returns otherwise.
std::string DomainFile(const std::string& domain) {
    return std::string(getenv("XDG_CONFIG_HOME")) + "/quarn/" + domain + ".plist";
}

// Writes the domain's file before the domain first reads it: body is the root dictionary's XML.
void WriteDomainFile(const std::string& domain, const std::string& body) {
    // The result is ignored because the folder may exist already from an earlier test. Only the
    // last level is made, so the configuration folder itself must exist.
    mkdir((std::string(getenv("XDG_CONFIG_HOME")) + "/quarn").c_str(), 0700);
    // The body goes in unescaped, so callers pass well-formed key and value elements.
    TestSupport::WriteWholeFile(
        DomainFile(domain), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" +
                                body + "</dict>\n</plist>\n");
}

// The file's root dictionary, read on its own.
Whisper::MCFObject<CFDictionaryRef> ReadDomainFile(const std::string& domain) {
    const std::string bytes = TestSupport::ReadWholeFile(DomainFile(domain));
    Whisper::MCFObject<CFDataRef> data(
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size())));
    return Whisper::MCFObject<CFDictionaryRef>(
        CFPropertyListCreateWithData(nullptr, data, kCFPropertyListImmutable, nullptr, nullptr), true);
}

// The result is borrowed from the dictionary and is valid only while the dictionary lives. It is
// null when the key is absent, which CFGetTypeID does not accept, so callers look up keys they
// expect to exist.
CFTypeRef FileValue(CFDictionaryRef file, const char* key) {
    Utilities::CFStringRef keyString = Utilities::MakeCFString(key);
    return static_cast<CFTypeRef>(CFDictionaryGetValue(file, keyString.get()));
}

// The bind has no placeholder, so the candidate value is dropped and AnyValue is called without
// it. T cannot be deduced from the arguments, so callers name it.
template <typename T> typename Preference<T>::Validator Any() {
    return boost::bind(AnyValue);
}

// Writes the value under the key, synchronises, then reads it back through a second domain that
// starts from a copy of the first one's file.
template <typename T> boost::optional<T> RoundTrip(const char* key, const T& value) {
    // The key is part of the domain's name, so several round trips in one test each get a file of
    // their own. The copy is a domain the process has not read yet, so its value must come from
    // the file and not from what the first domain holds in memory.
    const std::string domain = TestDomain(key), copy = domain + ".copy";
    // With true as the third argument, a domain that has no sync exclusion list is left without
    // one, so the file gains no entry besides the value.
    CoreFoundationPreferenceStorage<T> storage(key, domain.c_str(), true);
    storage.Write(value);
    storage.Synchronize();
    // The copy has to be made after the synchronise, when the file holds the value, and before the
    // second domain's first read.
    TestSupport::WriteWholeFile(DomainFile(copy), TestSupport::ReadWholeFile(DomainFile(domain)));
    return CoreFoundationPreferenceStorage<T>(key, copy.c_str(), true).Read();
}

// The marker for an alias that does not resolve lets callers compare plain strings, and it cannot
// equal an absolute path.
std::string FolderPath(const Utilities::Alias& alias) {
    boost::optional<Utilities::FileRef> item = alias.Resolve();
    return item ? item->GetPath() : std::string("<none>");
}

} // namespace

// ------------------------------------------------------------------------------------------------
// The user's preferences

TEST(PreferenceStorages, EveryTypeRoundTripsThroughTheDomainFile) {
    // The integers sit at or near the ends of their ranges, where a wrong width or sign would
    // show: 65535 taken as a signed short is -1, and so is 0xFFFFFFFF taken as an int.
    EXPECT_EQ(RoundTrip<short>("Short", -12345), short(-12345));
    EXPECT_EQ(RoundTrip<unsigned short>("UnsignedShort", 65535), (unsigned short)65535);
    EXPECT_EQ(RoundTrip<int>("Int", INT_MIN), INT_MIN);
    EXPECT_EQ(RoundTrip<unsigned int>("UnsignedInt", 0xFFFFFFFFu), 0xFFFFFFFFu);
    EXPECT_EQ(RoundTrip<long long>("LongLong", LLONG_MIN + 1), (long long)(LLONG_MIN + 1));
    // The comparison is exact, without a tolerance, so the number's form in the file must keep the
    // full precision of the double.
    EXPECT_EQ(RoundTrip<double>("Double", 1.25e-3), 1.25e-3);
    EXPECT_EQ(RoundTrip<bool>("True", true), true);
    // A stored false must come back as a present value: an empty optional is not equal to false,
    // so a lost value would fail here.
    EXPECT_EQ(RoundTrip<bool>("False", false), false);
    const Rect rect = {-1, 2, 300, 32767};
    EXPECT_EQ(RoundTrip<Rect>("Rect", rect), rect);

    // The entry with a NUL gives its length, 10, because a string built from the bare literal
    // would end after the first three characters.
    const std::vector<std::string> strings = {
        "",
        "plain",
        "caf\xC3\xA9 \xE2\x98\x83",
        "tab\tline\nreturn\r",
        std::string("nul\0inside", 10), // NUL: kept as data
        "\xFF\xFE not UTF-8",           // not UTF-8: kept as data, never as an empty value
        "bell\x07",                     // a control character the file cannot hold as a string
    };
    for (size_t i = 0; i < strings.size(); ++i) {
        const std::string key = "String" + std::to_string(i);
        EXPECT_EQ(RoundTrip<std::string>(key.c_str(), strings[i]), strings[i]) << i;
    }

    const std::string folder = TestSupport::MakeTemporaryFolder("aliased");
    boost::optional<Utilities::Alias> alias =
        RoundTrip("Alias", Utilities::Alias(Utilities::FileRef(folder, true)));
    ASSERT_TRUE(alias);
    EXPECT_EQ(FolderPath(*alias), Utilities::FileRef(folder, true).GetPath());
    // A null alias is a value of its own: it reads back as a present optional holding a null
    // handle, not as an absent key.
    boost::optional<Utilities::Alias> null = RoundTrip("NullAlias", Utilities::Alias());
    ASSERT_TRUE(null);
    EXPECT_EQ(null->Get(), nullptr);
}

TEST(PreferenceStorages, TheFileHoldsTheFormsOfTheTable) {
    const std::string domain = TestDomain("");
    CoreFoundationPreferenceStorage<unsigned int>("Code", domain.c_str(), true).Write(0x544C5321); // 'TLS!'
    CoreFoundationPreferenceStorage<unsigned int>("Context", domain.c_str(), true)
        .Write(0x43545821); // 'CTX!'
    CoreFoundationPreferenceStorage<bool>("Flag", domain.c_str(), true).Write(true);
    CoreFoundationPreferenceStorage<std::string>("Text", domain.c_str(), true).Write("text");
    CoreFoundationPreferenceStorage<std::string>("Bytes", domain.c_str(), true).Write("\xFF");
    CoreFoundationPreferenceStorage<Rect>("Frame", domain.c_str(), true).Write(Rect{1, 2, 3, 4});
    // Nothing is written under this key. Synchronising works on the whole domain, so this one call
    // flushes the values that the other storages wrote above.
    CoreFoundationPreferenceStorage<double>("Seconds", domain.c_str(), true).Synchronize();

    const std::string xml = TestSupport::ReadWholeFile(DomainFile(domain));
    // The numbers are the decimal forms of the two codes: 0x544C5321 is 1414288161 and 0x43545821
    // is 1129601057. Searching the raw text also shows that the file is XML and not a binary
    // property list.
    EXPECT_NE(xml.find("<integer>1414288161</integer>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<integer>1129601057</integer>"), std::string::npos) << xml;

    Whisper::MCFObject<CFDictionaryRef> file = ReadDomainFile(domain);
    SInt64 code = 0;
    // The type is asserted before the casts below, because CFNumber functions may only be given a
    // CFNumber.
    ASSERT_EQ(CFGetTypeID(FileValue(file, "Code")), CFNumberGetTypeID());
    EXPECT_FALSE(CFNumberIsFloatType(static_cast<CFNumberRef>(FileValue(file, "Code"))));
    CFNumberGetValue(static_cast<CFNumberRef>(FileValue(file, "Code")), kCFNumberSInt64Type, &code);
    EXPECT_EQ(code, 1414288161);
    // Comparing pointers is enough, as Core Foundation has a single object for true. A number 1 in
    // the file would fail this check.
    EXPECT_EQ(FileValue(file, "Flag"), kCFBooleanTrue);
    EXPECT_EQ(CFGetTypeID(FileValue(file, "Text")), CFStringGetTypeID());
    // The byte 0xFF is never valid in UTF-8, so this value cannot be a property-list string and is
    // kept as data, while "text" above stays a string.
    EXPECT_EQ(CFGetTypeID(FileValue(file, "Bytes")), CFDataGetTypeID());
    Whisper::MCFObject<CFDictionaryRef> frame =
        Whisper::DynamicCFCast<CFDictionaryRef>(FileValue(file, "Frame"));
    ASSERT_TRUE(frame);
    // Exactly four entries means that nothing is stored beside the four sides. Bottom is the third
    // member of the rectangle {1, 2, 3, 4}, hence the 3 below.
    EXPECT_EQ(CFDictionaryGetCount(frame), 4);
    SInt32 bottom = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(FileValue(frame, "Bottom")), kCFNumberSInt32Type, &bottom);
    EXPECT_EQ(bottom, 3);
}

TEST(PreferenceStorages, StoredFormsOfOtherProgramsReadAsTheTableSays) {
    const std::string domain = TestDomain("");
    WriteDomainFile(domain,
                    "<key>UnsignedShort</key><integer>70000</integer>\n"
                    "<key>UnsignedInt</key><integer>-1</integer>\n"
                    "<key>Short</key><integer>3.0</integer>\n"
                    "<key>BoolNumber</key><integer>2</integer>\n"
                    "<key>BoolZero</key><integer>0</integer>\n"
                    "<key>BoolString</key><string>YES</string>\n"
                    "<key>IntString</key><string>7</string>\n"
                    "<key>Data</key><data>YQBi</data>\n"
                    "<key>NoRight</key><dict><key>Top</key><integer>1</integer>"
                    "<key>Left</key><integer>2</integer><key>Bottom</key><integer>3</integer></dict>\n"
                    "<key>TextRight</key><dict><key>Top</key><integer>1</integer>"
                    "<key>Left</key><integer>2</integer><key>Bottom</key><integer>3</integer>"
                    "<key>Right</key><string>4</string></dict>\n"
                    "<key>AliasString</key><string>/tmp</string>\n");
    const char* d = domain.c_str();
    // A number too large for the type is cut to its low 16 bits instead of being refused: 70000 -
    // 65536 = 4464. In the same way -1 becomes 0xFFFFFFFF in the 32-bit read below.
    EXPECT_EQ(CoreFoundationPreferenceStorage<unsigned short>("UnsignedShort", d, true).Read(),
              (unsigned short)4464);
    EXPECT_EQ(CoreFoundationPreferenceStorage<unsigned int>("UnsignedInt", d, true).Read(), 0xFFFFFFFFu);
    // Here a number other than zero counts as true, so 2 is accepted; the resource storage treats
    // a byte of 2 as no value.
    EXPECT_EQ(CoreFoundationPreferenceStorage<bool>("BoolNumber", d, true).Read(), true);
    EXPECT_EQ(CoreFoundationPreferenceStorage<bool>("BoolZero", d, true).Read(), false);
    // Strings are not converted to other types: "YES" gives no bool, and "7" below gives no int.
    EXPECT_EQ(CoreFoundationPreferenceStorage<bool>("BoolString", d, true).Read(), boost::none);
    EXPECT_EQ(CoreFoundationPreferenceStorage<int>("IntString", d, true).Read(), boost::none);
    // YQBi is Base64 for the bytes 61 00 62. The expected string gives its length so that the NUL
    // and the b after it are compared too.
    EXPECT_EQ(CoreFoundationPreferenceStorage<std::string>("Data", d, true).Read(), std::string("a\0b", 3));
    // A rectangle is read whole or not at all: one missing side, or one that is not a number as in
    // the next check, leaves no value.
    EXPECT_EQ(CoreFoundationPreferenceStorage<Rect>("NoRight", d, true).Read(), boost::none);
    EXPECT_EQ(CoreFoundationPreferenceStorage<Rect>("TextRight", d, true).Read(), boost::none);
    EXPECT_FALSE(CoreFoundationPreferenceStorage<Utilities::Alias>("AliasString", d, true).Read());
    EXPECT_EQ(CoreFoundationPreferenceStorage<int>("Absent", d, true).Read(), boost::none);
}

TEST(PreferenceStorages, ARejectedStoredValueFallsToTheNextStorageAndStays) {
    const std::string domain = TestDomain("");
    WriteDomainFile(domain, "<key>RetryDelay</key><integer>-1</integer>\n"
                            "<key>Accepted</key><integer>2147483647</integer>\n");
    // The placeholder stands for the candidate value, and both bounds are allowed: INT_MAX is
    // accepted below while -1 is refused.
    const Preference<int>::Validator nonNegative = boost::bind(IsInRange<int>, _1, 0, INT_MAX);
    // The storages are asked in the order given, then the default of 5 applies. With false as the
    // last argument, a set value waits for Save instead of being written at once.
    auto& rejected =
        MakePreference<int>(CoreFoundationPreferenceStorage<int>("RetryDelay", domain.c_str(), true),
                            ResourcePreferenceStorage<int>(kPREF, 1, 0, true), 5, nonNegative, false);
    auto& accepted = MakePreference<int>(
        CoreFoundationPreferenceStorage<int>("Accepted", domain.c_str(), true), 5, nonNegative, false);
    EXPECT_EQ(rejected.Get(), 5);
    EXPECT_EQ(accepted.Get(), INT_MAX);

    // Nothing was set, so Save has nothing to write. The refused -1 must survive in the domain and
    // must not be replaced by the default that Get returned.
    rejected.Save();
    CoreFoundationPreferenceStorage<int>("RetryDelay", domain.c_str(), true).Synchronize();
    EXPECT_EQ(CoreFoundationPreferenceStorage<int>("RetryDelay", domain.c_str(), true).Read(), -1);
}

// A preference read under two keys, the first found first, and written under the first only.
TEST(PreferenceStorages, TheTwoKeyPreferenceWritesItsFirstKeyOnly) {
    const std::string domain = TestDomain("");
    WriteDomainFile(domain, "<key>IgnoreMirrorDownloadPermissionErrors</key><true/>\n");
    const char* d = domain.c_str();
    auto& ignore = MakePreference<bool>(
        CoreFoundationPreferenceStorage<bool>("IgnoreDownloadPermissionErrors", d, true),
        CoreFoundationPreferenceStorage<bool>("IgnoreMirrorDownloadPermissionErrors", d, true), false,
        Any<bool>(), false);
    // The first key is absent and the default is false, so true can only have come from the second
    // key.
    EXPECT_TRUE(ignore.Get());
    ignore.Set(false);
    ignore.Save();
    CoreFoundationPreferenceStorage<bool>("Other", d, true).Synchronize();

    Whisper::MCFObject<CFDictionaryRef> file = ReadDomainFile(domain);
    EXPECT_EQ(FileValue(file, "IgnoreDownloadPermissionErrors"), kCFBooleanFalse);
    EXPECT_EQ(FileValue(file, "IgnoreMirrorDownloadPermissionErrors"), kCFBooleanTrue);

    // Read again from the storages: the first key now decides.
    auto& again = MakePreference<bool>(
        CoreFoundationPreferenceStorage<bool>("IgnoreDownloadPermissionErrors", d, true),
        CoreFoundationPreferenceStorage<bool>("IgnoreMirrorDownloadPermissionErrors", d, true), true,
        Any<bool>(), false);
    // Both the second key and the default are true here, so false can only have come from the
    // first key.
    EXPECT_FALSE(again.Get());
}

TEST(PreferenceStorages, AFailedSynchroniseIsReportedAndTheValueStaysDirty) {
    const std::string domain = TestDomain("");
    const char* d = domain.c_str();
    // A folder where the file should be: the domain can neither read nor replace it.
    mkdir((std::string(getenv("XDG_CONFIG_HOME")) + "/quarn").c_str(), 0700);
    // The folder must be new, so that it is known to block the file and is empty for the rmdir
    // further down.
    ASSERT_EQ(mkdir(DomainFile(domain).c_str(), 0700), 0);

    // The capture has to begin before the first failing call, or the entries looked for below
    // would be missed.
    TestSupport::SystemLogCapture log;
    auto& shortcut =
        MakePreference<std::string>(CoreFoundationPreferenceStorage<std::string>("Shortcut", d, true),
                                    std::string(), Any<std::string>(), true);
    EXPECT_THROW(shortcut.Set("mine"), OSError); // a write-through preference saves at once
    // The failed Set kept its value as unsaved, so Save tries the write again and fails in the
    // same way.
    EXPECT_THROW(shortcut.Save(), OSError);
    EXPECT_FALSE(log.Entries("preferences").empty());
    // Get tries to write an unsaved value before it returns, so it fails too while the folder is
    // in the way.
    EXPECT_THROW(shortcut.Get(), OSError);

    // Another writer changes the key meanwhile; the dirty value is written again once the file can be.
    ASSERT_EQ(rmdir(DomainFile(domain).c_str()), 0);
    CoreFoundationPreferenceStorage<std::string>("Shortcut", d, true).Write("other");
    // This Get is the only call on the preference since the folder was removed, so it is what
    // writes "mine" over "other"; the file is checked next.
    EXPECT_EQ(shortcut.Get(), "mine");
    // The dictionary is a temporary that lives to the end of the full expression, so the borrowed
    // string is still valid while it is converted.
    EXPECT_EQ(CFStringGetUTF8(static_cast<CFStringRef>(FileValue(ReadDomainFile(domain), "Shortcut"))),
              "mine");
}

// ------------------------------------------------------------------------------------------------
// The preference-sync exclusion list

namespace {

// Reads the list through the preferences API, so edits that have not reached the file are seen as
// well. Markers keep the odd states apart in one comparable vector: no value, a value that is not
// an array, and an entry that is not a string. An empty vector therefore means an array without
// entries.
std::vector<std::string> ExclusionList(const std::string& domain) {
    Utilities::CFStringRef key = Utilities::MakeCFString(Platform::kPreferenceSyncExcludeKeysKey);
    Utilities::CFStringRef id = Utilities::MakeCFString(domain);
    Whisper::MCFObject<CFTypeRef> value(CFPreferencesCopyAppValue(key.get(), id.get()));
    std::vector<std::string> entries;
    if (value.IsNull()) {
        entries.push_back("<absent>");
        return entries;
    }
    if (CFGetTypeID(value.Get()) != CFArrayGetTypeID()) {
        entries.push_back("<not an array>");
        return entries;
    }
    CFArrayRef array = static_cast<CFArrayRef>(value.Get());
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        CFTypeRef entry = static_cast<CFTypeRef>(CFArrayGetValueAtIndex(array, i));
        entries.push_back(CFGetTypeID(entry) == CFStringGetTypeID()
                              ? CFStringGetUTF8(static_cast<CFStringRef>(entry))
                              : "<number>");
    }
    return entries;
}

} // namespace

TEST(PreferenceStorages, ConstructionEditsTheExclusionList) {
    struct Case {
        const char* stored; // the array's XML, or nullptr for none
        // True means that the key takes part in the sync, so it must not be on the list; false
        // means that it must be.
        bool inSync;
        std::vector<std::string> expected;
    };
    // Excluding appends the key only if it is not there yet and keeps the other entries, even
    // numbers. Including removes each occurrence, so A, Key, B, Key becomes A, B, and rewrites the
    // array without its non-strings, but does not create a list where there was none.
    const Case cases[] = {
        {nullptr, false, {"Key"}},
        {"<string>A</string><integer>1</integer>", false, {"A", "<number>", "Key"}},
        {"<string>Key</string><integer>1</integer>", false, {"Key", "<number>"}},
        {"<string>key</string>", false, {"key", "Key"}}, // case-sensitive
        {nullptr, true, {"<absent>"}},
        {"<string>A</string><string>Key</string><string>B</string><string>Key</string>", true, {"A", "B"}},
        {"<string>A</string><integer>1</integer>", true, {"A"}}, // non-strings dropped
        {"<string>A</string>", true, {"A"}},
    };
    // The index is part of the domain's name, so each case starts from a domain that has not been
    // read and from its own stored array.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const std::string domain = TestDomain(std::to_string(i));
        if (cases[i].stored)
            WriteDomainFile(domain, std::string("<key>") + Platform::kPreferenceSyncExcludeKeysKey +
                                        "</key><array>" + cases[i].stored + "</array>\n");
        // Before the domain is read, as during static initialisation; copies edit nothing.
        CoreFoundationPreferenceStorage<int> storage("Key", domain.c_str(), cases[i].inSync);
        CoreFoundationPreferenceStorage<int> copy = storage;
        EXPECT_EQ(ExclusionList(domain), cases[i].expected) << i;
    }

    // A value of another type is replaced when a key is excluded, left alone when one is included.
    const std::string other = TestDomain("other"), kept = TestDomain("kept");
    for (const std::string& domain : {other, kept})
        WriteDomainFile(domain, std::string("<key>") + Platform::kPreferenceSyncExcludeKeysKey +
                                    "</key><string>Key</string>\n");
    ExcludeFromPreferenceSync("Key", other.c_str());
    IncludeInPreferenceSync("Key", kept.c_str());
    EXPECT_EQ(ExclusionList(other), std::vector<std::string>{"Key"});
    // The stored string has the very text of the key, yet it is not taken for an entry: only an
    // array is edited.
    EXPECT_EQ(ExclusionList(kept), std::vector<std::string>{"<not an array>"});
}

// ------------------------------------------------------------------------------------------------
// The environment

TEST(PreferenceStorages, TheEnvironmentsFolderWinsWhenThereIsOne) {
    const std::string domain = TestDomain("");
    const std::string stored = TestSupport::MakeTemporaryFolder("stored");
    const std::string environment = TestSupport::MakeTemporaryFolder("environment");
    const std::string plainFile = environment + "/file", belowFile = plainFile + "/below";
    TestSupport::WriteWholeFile(plainFile, "");
    CoreFoundationPreferenceStorage<Utilities::Alias>("DownloadFolder", domain.c_str(), true)
        .Write(Utilities::Alias(Utilities::FileRef(stored, true)));

    // The preference is made once, before the environment changes, so each Get below must look at
    // the environment anew. A value remembered from the first case would make the later ones fail.
    auto& download = MakePreference<Utilities::Alias>(
        EnvironmentPreferenceStorage<Utilities::Alias>("DownloadFolder"),
        CoreFoundationPreferenceStorage<Utilities::Alias>("DownloadFolder", domain.c_str(), true),
        Utilities::Alias(), Any<Utilities::Alias>(), true);
    const std::string storedPath = Utilities::FileRef(stored, true).GetPath();

    struct Case {
        const char* value; // nullptr: unset
        std::string expected;
    };
    // The values point into the path strings declared above, which must therefore outlive this
    // table.
    const Case cases[] = {
        {environment.c_str(), Utilities::FileRef(environment, true).GetPath()},
        {nullptr, storedPath},
        {"", storedPath},
        {plainFile.c_str(), storedPath}, // names a file
        {belowFile.c_str(), storedPath}, // names nothing and cannot be made
    };
    for (const Case& c : cases) {
        ScopedEnvironment scope({{"DownloadFolder", c.value}});
        EXPECT_EQ(FolderPath(download.Get()), c.expected) << (c.value ? c.value : "<unset>");
    }

    // A missing folder is made, with its parents.
    const std::string made = environment + "/made/below";
    ScopedEnvironment scope({{"DownloadFolder", made.c_str()}});
    // The expected path is the plain string, since no folder exists there until Get makes it; both
    // levels below the environment folder are new.
    EXPECT_EQ(FolderPath(download.Get()), made);
}

// ------------------------------------------------------------------------------------------------
// Resources

namespace {

// Open resource files form a chain shared by the whole process, and the tests do not close the
// files they open. Resetting the chain before and after each test keeps one test's resources out
// of the next one's searches.
class ResourceStorages : public testing::Test {
protected:
    void SetUp() override {
        TestSupport::UseTestBundle({});
        Platform::ResetResourceChain();
    }
    void TearDown() override { Platform::ResetResourceChain(); }

    // A file whose resource fork holds the fork, opened and current.
    ResFileRefNum OpenResourceFork(const std::string& fork) {
        // A test may call this twice with the same file name, so it relies on getting a new folder
        // each time. The checks are EXPECT and not ASSERT because GoogleTest's ASSERT macros can
        // only be used in functions that return void.
        const std::string folder = TestSupport::MakeTemporaryFolder("forks");
        FSRef parent;
        EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &parent, nullptr), noErr);
        const std::u16string name = u"Legacy Prefs";
        FSRef file;
        EXPECT_EQ(FSCreateFileUnicode(&parent, name.size(), reinterpret_cast<const UniChar*>(name.data()),
                                      kFSCatInfoNone, nullptr, &file, nullptr),
                  noErr);
        HFSUniStr255 forkName;
        FSGetResourceForkName(&forkName);
        EXPECT_EQ(FSCreateResourceFork(&file, forkName.length, forkName.unicode, 0), noErr);
        FSIORefNum refNum = 0;
        EXPECT_EQ(FSOpenFork(&file, forkName.length, forkName.unicode, fsWrPerm, &refNum), noErr);
        ByteCount written = 0;
        EXPECT_EQ(FSWriteFork(refNum, fsFromStart, 0, fork.size(), fork.data(), &written), noErr);
        // The writing access is closed before the Resource Manager opens the same fork for
        // reading, so that it finds the complete fork and no competing writer.
        EXPECT_EQ(FSCloseFork(refNum), noErr);
        const ResFileRefNum resFile = FSOpenResFile(&file, fsRdPerm);
        EXPECT_NE(resFile, kResFileNotOpened);
        // Storages limited to the current file search this one only, so after two calls the file
        // opened last is the one they see.
        UseResFile(resFile);
        return resFile;
    }
};

} // namespace

TEST_F(ResourceStorages, ReadBigEndianValuesAtTheirOffsets) {
    // After the two filler bytes the values start at 2 (short), 4 (unsigned short), 6 (int), 10
    // (unsigned int), 14 (long long), 22 (Rect) and 30, 31, 32 (three bools), 33 bytes in all. The
    // s suffix keeps the NUL bytes, at the first of which a plain literal would end.
    const std::string values = "xx" // the offset
                               "\xFF\xFE"
                               "\xFF\xFE"
                               "\x80\x00\x00\x01"
                               "\x54\x4C\x53\x21"
                               "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE"
                               "\x00\x01\xFF\xFF\x01\x00\x7F\xFF"
                               "\x01\x00\x02"s;
    OpenResourceFork(ResourceForkWriter().Add(kPREF, 128, values).Build());

    // This read and the next take the same two bytes, FF FE: -2 when signed and 0xFFFE when not.
    EXPECT_EQ(ResourcePreferenceStorage<short>(kPREF, 128, 2, true).Read(), short(-2));
    EXPECT_EQ(ResourcePreferenceStorage<unsigned short>(kPREF, 128, 4, true).Read(), (unsigned short)0xFFFE);
    EXPECT_EQ(ResourcePreferenceStorage<int>(kPREF, 128, 6, true).Read(), INT_MIN + 1);
    EXPECT_EQ(ResourcePreferenceStorage<unsigned int>(kPREF, 128, 10, true).Read(), 0x544C5321u);
    EXPECT_EQ(ResourcePreferenceStorage<long long>(kPREF, 128, 14, true).Read(), -2LL);
    // The bytes 01 00 show the byte order: they are 256 when read big-endian and would be 1 the
    // other way round.
    EXPECT_EQ(ResourcePreferenceStorage<Rect>(kPREF, 128, 22, true).Read(), (Rect{1, -1, 256, 32767}));
    EXPECT_EQ(ResourcePreferenceStorage<bool>(kPREF, 128, 30, true).Read(), true);
    EXPECT_EQ(ResourcePreferenceStorage<bool>(kPREF, 128, 31, true).Read(), false);
    EXPECT_EQ(ResourcePreferenceStorage<bool>(kPREF, 128, 32, true).Read(), boost::none); // 2 is no bool

    // Too short, or no such resource.
    EXPECT_EQ(ResourcePreferenceStorage<int>(kPREF, 128, values.size() - 3, true).Read(), boost::none);
    // Offset 33 is the end of the data, with no byte left for a bool. The int before it, at offset
    // 30, finds three of the four bytes it needs.
    EXPECT_EQ(ResourcePreferenceStorage<bool>(kPREF, 128, values.size(), true).Read(), boost::none);
    EXPECT_EQ(ResourcePreferenceStorage<int>(kPREF, 129, 0, true).Read(), boost::none);
    EXPECT_EQ(ResourcePreferenceStorage<int>(kDPRF, 128, 0, true).Read(), boost::none);
    unsigned char bytes[4];
    // Adding the offset and the length would overflow: SIZE_MAX - 1 + 4 wraps to 2, which looks
    // like a position inside the 33 bytes. The bounds check must not rely on that sum.
    EXPECT_FALSE(ReadResourceBytes(kPREF, 128, SIZE_MAX - 1, true, bytes, 4)); // no wrap-around
    // Reading no bytes at the very end succeeds, so an offset equal to the size is still in range.
    EXPECT_TRUE(ReadResourceBytes(kPREF, 128, values.size(), true, bytes, 0));
}

TEST_F(ResourceStorages, StringsEndAtTheirFirstNulAndAreMacRoman) {
    OpenResourceFork(ResourceForkWriter()
                         .Add(kPREF, 1, "0123456789")
                         .Add(kPREF, 2, std::string("abc\0def", 7))
                         .Add(kPREF, 3, "caf\x8E")
                         .Build());
    struct Case {
        SInt16 id;
        size_t offset;
        boost::optional<std::string> expected;
    };
    // Offset 10 in the ten-byte resource is its end and gives an empty string, while 11 lies
    // beyond it and gives none. In the second resource offset 3 is the NUL itself, and 4 starts a
    // new string after it. The Mac Roman byte 8E becomes the two UTF-8 bytes of é.
    const Case cases[] = {
        {1, 0, std::string("0123456789")},  {1, 10, std::string()}, {1, 11, boost::none},
        {2, 0, std::string("abc")},         {2, 3, std::string()},  {2, 4, std::string("def")},
        {3, 0, std::string("caf\xC3\xA9")}, {4, 0, boost::none},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResourcePreferenceStorage<std::string>(kPREF, c.id, c.offset, true).Read(), c.expected)
            << c.id << " at " << c.offset;
}

TEST_F(ResourceStorages, TheCurrentFileOnlyOrTheWholeChain) {
    OpenResourceFork(ResourceForkWriter().Add(kDPRF, 7, std::string("\x00\x2A", 2)).Build());
    OpenResourceFork(ResourceForkWriter().Add(kPREF, 7, std::string("\x00\x01", 2)).Build());
    // The file opened second is current and lacks this resource. With false as the last argument
    // the search goes on to the first file, where 00 2A is 42.
    EXPECT_EQ(ResourcePreferenceStorage<short>(kDPRF, 7, 0, true).Read(), boost::none);
    EXPECT_EQ(ResourcePreferenceStorage<short>(kDPRF, 7, 0, false).Read(), short(42));
    EXPECT_EQ(ResourcePreferenceStorage<short>(kPREF, 7, 0, true).Read(), short(1));
}

TEST_F(ResourceStorages, TheLegacyProxyPasswordIsUnscrambledAndWithoutAKeychainTheSecretHoldsNothing) {
    EXPECT_EQ(unscramble_legacy_password(""), "");
    std::string long_(300, 'p');
    const std::string scrambled = unscramble_legacy_password(long_);
    EXPECT_EQ(scrambled.size(), long_.size());
    EXPECT_NE(scrambled, long_);
    // The transformation repeats after 256 positions, so equal characters 256 apart give equal
    // results. The next check shows that it is its own inverse, which lets this test produce
    // stored passwords with the same function.
    EXPECT_EQ(scrambled[256], scrambled[0]);
    EXPECT_EQ(unscramble_legacy_password(scrambled), long_);

    // Bytes without NUL and above the ASCII range, so the Mac Roman step leaves them whole.
    const std::string password = "s3cret";
    std::string stored = unscramble_legacy_password(password);
    ASSERT_EQ(stored.find('\0'), std::string::npos);
    ASSERT_TRUE(IsASCII(stored.data(), stored.size()));
    OpenResourceFork(ResourceForkWriter().Add(kPREF, 5, "ab" + stored).Build());
    // Offset 2 skips the "ab" put in front, so this also checks that unscrambling starts with the
    // first byte of the password and not of the resource.
    EXPECT_EQ(ProxyPasswordPreferenceStorage(kPREF, 5, 2, true).Read(), password);
    EXPECT_EQ(ProxyPasswordPreferenceStorage(kPREF, 6, 0, true).Read(), boost::none);
    EXPECT_FALSE(ProxyPasswordPreferenceStorage(kPREF, 5, 2, true).CanWrite());

    // Without a keychain the secret's place keeps a set value in memory only. An earlier test of
    // the process may have reached the tests' Secret Service, so this runs in a process of its own
    // whose session bus address names nothing.
    EXPECT_IN_CHILD([&password]() -> std::string {
        // The variable is changed in the child only, and before the first use of the secret
        // storage there.
        setenv("DBUS_SESSION_BUS_ADDRESS", TestSupport::kNoSessionBusAddress, 1);
        // The secret comes first but holds nothing, so the first Get falls through to the legacy
        // resource. The function returns a message at the first check that fails and an empty
        // string when all have passed.
        auto& proxyPassword = MakePreference<std::string>(SecretPreferenceStorage("ProxyPassword"),
                                                          ProxyPasswordPreferenceStorage(kPREF, 5, 2, true),
                                                          std::string(), Any<std::string>(), false);
        if (proxyPassword.Get() != password)
            return "the legacy password was not read: " + proxyPassword.Get();
        proxyPassword.Set("new");
        proxyPassword.Save();
        if (proxyPassword.Get() != "new")
            return "the set value was not kept: " + proxyPassword.Get();
        // A new storage is asked, not the preference, to show that "new" was kept by the
        // preference itself and did not reach a secret store.
        if (SecretPreferenceStorage("ProxyPassword").Read())
            return "the secret holds " + *SecretPreferenceStorage("ProxyPassword").Read();
        return "";
    });
}
