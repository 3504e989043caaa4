/*
 * Checks preference domains, which hold values in memory and keep them in a property list file
 * under the configuration folder. The tests change a domain, synchronise it and compare the values
 * it returns with the bytes in the file, which they also write directly to play another process or
 * to plant damage. A domain fetched by name keeps its state, so the tests use names of their own
 * to stay apart. The helpers turn integers and string arrays into property list objects and back.
 */
#include "Platform/PreferencesDomain.h"

#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/Platform/HeldObjects.h"

#include "tests/Platform/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

using Platform::PreferencesDomain;

namespace {

using TestSupport::Held;
using TestSupport::String;

void SetInteger(PreferencesDomain& domain, const std::string& key, int64_t value) {
    Held number(CFNumberCreate(nullptr, kCFNumberSInt64Type, &value));
    domain.SetValue(key, number.object);
}

// The integer under key, or -999 when there is none.
int64_t Integer(PreferencesDomain& domain, const std::string& key) {
    Held value(domain.CopyValue(key));
    int64_t result = -999;
    // A value of another type also reads as -999, a number no test stores.
    if (value.object && CFGetTypeID(value.object) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(value.object), kCFNumberSInt64Type, &result);
    return result;
}

// Reads the environment on each call, so the result follows a ScopedEnvironment in force.
// XDG_CONFIG_HOME must be set, because a string cannot be built from null.
std::string Folder() {
    return std::string(getenv("XDG_CONFIG_HOME")) + "/quarn";
}

std::string PlistXML(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body + "</plist>\n";
}

// Appends a key to the domain's exclusion array, as a storage built before main() does.
void Exclude(PreferencesDomain& domain, const std::string& key) {
    // The key is captured by value because the edit can run after this function has returned: on a
    // domain not yet loaded it is applied to what the file turns out to hold.
    domain.ModifyValue(Platform::kPreferenceSyncExcludeKeysKey, [key](CFPropertyListRef current,
                                                                      CFPropertyListRef* replacement) {
        // No value, or one that is not an array, starts a new empty array. An existing array is
        // copied, leaving the current one unchanged.
        CFMutableArrayRef array = current && CFGetTypeID(current) == CFArrayGetTypeID()
                                      ? CFArrayCreateMutableCopy(nullptr, 0, static_cast<CFArrayRef>(current))
                                      : CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
        Held name(String(key));
        CFArrayAppendValue(array, name.object);
        *replacement = array;
        return true;
    });
}

// Null or a non-array gives an empty vector. The elements are cast unchecked, so the array must
// hold strings only.
std::vector<std::string> Strings(CFTypeRef array) {
    std::vector<std::string> result;
    if (!array || CFGetTypeID(array) != CFArrayGetTypeID())
        return result;
    for (CFIndex i = 0; i < CFArrayGetCount(static_cast<CFArrayRef>(array)); ++i)
        result.push_back(CFStringGetUTF8(
            static_cast<CFStringRef>(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(array), i))));
    return result;
}

} // namespace

TEST(PreferencesDomain, TheFileIsReadBackByAnIndependentReader) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    Held domainName(String("com.ostrel.Quarn"));
    // Takes over the caller's reference to value, so freshly created objects can be passed
    // straight in and the shared kCFBooleanTrue is retained first to keep the count balanced.
    auto set = [&](const char* key, CFTypeRef value) {
        Held k(String(key)), v(value);
        CFPreferencesSetAppValue(static_cast<CFStringRef>(k.object), v.object,
                                 static_cast<CFStringRef>(domainName.object));
    };
    int32_t retry = 5;
    int64_t code = 1414288161; // 'TLS!'
    double ratio = 0.5;
    short style = 2;
    set("RetryDelay", CFNumberCreate(nullptr, kCFNumberSInt32Type, &retry));
    set("Protocol", CFNumberCreate(nullptr, kCFNumberSInt64Type, &code));
    set("NewLineStyle", CFNumberCreate(nullptr, kCFNumberShortType, &style));
    set("Ratio", CFNumberCreate(nullptr, kCFNumberDoubleType, &ratio));
    set("Passive", CFRetain(kCFBooleanTrue));
    set("Name", String("Gr\xC3\xBC\xC3\x9F"
                       "e"));
    set("Alias", CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("\0\1"), 2));
    set("LastRun", CFDateCreate(nullptr, 86400));
    Exclude(PreferencesDomain::Named("com.ostrel.Quarn"), "LastRun");
    ASSERT_TRUE(CFPreferencesAppSynchronize(static_cast<CFStringRef>(domainName.object)));

    const std::string path = Folder() + "/com.ostrel.Quarn.plist";
    EXPECT_EQ(PreferencesDomain::Named("com.ostrel.Quarn").FilePath(), path);
    struct stat st;
    ASSERT_EQ(stat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The path goes through the environment, so no character in it needs quoting for the shell or
    // for Python.
    ScopedEnvironment reading({{"QUARN_PLIST_PATH", path.c_str()}});
    FILE* reader = popen("python3 -c '"
                         "import os, plistlib\n"
                         "d = plistlib.load(open(os.environ[\"QUARN_PLIST_PATH\"], \"rb\"))\n"
                         "for k in sorted(d): print(k, type(d[k]).__name__, repr(d[k]))\n"
                         "'",
                         "r");
    ASSERT_TRUE(reader);
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, reader))
        output += buffer;
    // pclose waits for Python and returns its exit status, so a file plistlib rejects shows here
    // as a nonzero value.
    EXPECT_EQ(pclose(reader), 0);
    // Keys come sorted by code point, which puts the lower-case com.apple key last. The three
    // integer widths all read as int, and 86400 seconds after 1 January 2001 is 2 January 2001.
    EXPECT_EQ(output, "Alias bytes b'\\x00\\x01'\n"
                      "LastRun datetime datetime.datetime(2001, 1, 2, 0, 0)\n"
                      "Name str 'Grüße'\n"
                      "NewLineStyle int 2\n"
                      "Passive bool True\n"
                      "Protocol int 1414288161\n"
                      "Ratio float 0.5\n"
                      "RetryDelay int 5\n"
                      "com.apple.PreferenceSync.ExcludeSyncKeys list ['LastRun']\n");
}

TEST(PreferencesDomain, EditsBeforeTheFirstLoadAreAppliedOnTopOfTheFile) {
    // As static initialisers do: the environment is not read and the file not yet written.
    auto& domain = PreferencesDomain::Named("early");
    SetInteger(domain, "B", 3);
    domain.SetValue("C", nullptr);
    Exclude(domain, "Y");

    mkdir(Folder().c_str(), 0700);
    TestSupport::WriteWholeFile(
        Folder() + "/early.plist",
        PlistXML("<dict><key>A</key><integer>1</integer><key>B</key><integer>2</integer>"
                 "<key>C</key><integer>4</integer><key>" +
                 std::string(Platform::kPreferenceSyncExcludeKeysKey) +
                 "</key><array><string>X</string></array></dict>"));
    // This first read brings in the file: A comes from it untouched, B is 3 over the file's 2, and
    // C stays removed although the file has 4.
    EXPECT_EQ(Integer(domain, "A"), 1);
    EXPECT_EQ(Integer(domain, "B"), 3);
    EXPECT_EQ(Integer(domain, "C"), -999);
    Held excluded(domain.CopyValue(Platform::kPreferenceSyncExcludeKeysKey));
    EXPECT_EQ(Strings(excluded.object), (std::vector<std::string>{"X", "Y"}));

    ASSERT_TRUE(domain.Synchronize());
    const std::string file = TestSupport::ReadWholeFile(Folder() + "/early.plist");
    EXPECT_NE(file.find("<key>A</key>"), std::string::npos);
    EXPECT_EQ(file.find("<key>C</key>"), std::string::npos);
}

TEST(PreferencesDomain, SynchronizeTakesAnotherProcessesChangesForKeysNotSetHere) {
    auto& domain = PreferencesDomain::Named("shared");
    SetInteger(domain, "Mine", 1);
    SetInteger(domain, "Theirs", 1);
    SetInteger(domain, "Gone", 1);
    ASSERT_TRUE(domain.Synchronize());

    // Only Mine is changed after the last synchronise, so it alone outranks the file. Theirs takes
    // the 9, New appears, and Gone disappears because the file no longer has it.
    SetInteger(domain, "Mine", 2);
    TestSupport::WriteWholeFile(Folder() + "/shared.plist",
                                PlistXML("<dict><key>Mine</key><integer>9</integer><key>Theirs</key>"
                                         "<integer>9</integer><key>New</key><integer>9</integer></dict>"));
    ASSERT_TRUE(domain.Synchronize());
    EXPECT_EQ(Integer(domain, "Mine"), 2);
    EXPECT_EQ(Integer(domain, "Theirs"), 9);
    EXPECT_EQ(Integer(domain, "New"), 9);
    EXPECT_EQ(Integer(domain, "Gone"), -999);
    const std::string file = TestSupport::ReadWholeFile(Folder() + "/shared.plist");
    EXPECT_NE(file.find("<key>Mine</key>\n\t<integer>2</integer>"), std::string::npos) << file;
}

TEST(PreferencesDomain, ASaveKilledBeforeTheRenameLeavesThePreviousFile) {
    for (int signal : {0, SIGKILL}) {
        SCOPED_TRACE(signal);
        auto& domain = PreferencesDomain::Named("killed");
        SetInteger(domain, "Value", 1);
        ASSERT_TRUE(domain.Synchronize());
        const std::string before = TestSupport::ReadWholeFile(Folder() + "/killed.plist");

        static int sSignal;
        sSignal = signal;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Set in the child only, so the parent's saves are unaffected. The child leaves
            // through _exit, which skips the exit handlers and stdio flushing it inherited from
            // the test program.
            Platform::SetPreferencesWriteHook([](const std::string&) {
                if (sSignal)
                    raise(sSignal);
                _exit(0);
            });
            SetInteger(domain, "Value", 2);
            domain.Synchronize();
            _exit(1); // the hook was not reached
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (signal)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal);
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        EXPECT_EQ(TestSupport::ReadWholeFile(Folder() + "/killed.plist"), before);
        EXPECT_EQ(Integer(domain, "Value"), 1);
    }
}

TEST(PreferencesDomain, ADamagedFileIsKeptAsideReportedOnceAndNotOverwritten) {
    // The 60 characters of the cut case are the 39 of the XML line with its newline and the 21 of
    // the opening plist tag, so nothing of the dictionary is left. The array case is a well-formed
    // list whose root is not a dictionary.
    const struct {
        const char* domain;
        std::string contents;
    } cases[] = {
        {"garbage", "this is not a property list"},
        {"cut", PlistXML("<dict><key>A</key><integer>1</integer>").substr(0, 60)},
        {"array-root", PlistXML("<array><integer>1</integer></array>")},
    };
    TestSupport::SystemLogCapture log;
    mkdir(Folder().c_str(), 0700);
    // One capture spans all cases, so the count expected is a running total: one more per damaged
    // file.
    size_t reports = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.domain);
        const std::string path = Folder() + "/" + c.domain + ".plist";
        TestSupport::WriteWholeFile(path, c.contents);
        auto& domain = PreferencesDomain::Named(c.domain);
        EXPECT_EQ(Integer(domain, "A"), -999);
        EXPECT_EQ(log.Entries("preferences").size(), ++reports);

        std::string aside;
        for (auto& name : TestSupport::FolderEntries(Folder()))
            if (name.rfind(std::string(c.domain) + ".plist.damaged-", 0) == 0)
                aside = name;
        // The time in the name is unknown, so its length is compared. If no file was set aside,
        // the empty name fails here.
        ASSERT_EQ(aside.size(),
                  std::string(c.domain).size() + std::string(".plist.damaged-YYYYMMDD-HHMMSS").size());
        EXPECT_EQ(TestSupport::ReadWholeFile(Folder() + "/" + aside), c.contents);

        // The damaged contents have been dropped, so the domain can be saved as usual.
        // Synchronising twice shows that the damage is not reported again and the file set aside
        // stays as it was.
        SetInteger(domain, "A", 5);
        ASSERT_TRUE(domain.Synchronize());
        ASSERT_TRUE(domain.Synchronize());
        EXPECT_EQ(log.Entries("preferences").size(), reports);
        EXPECT_EQ(TestSupport::ReadWholeFile(Folder() + "/" + aside), c.contents);
        EXPECT_NE(TestSupport::ReadWholeFile(path).find("<integer>5</integer>"), std::string::npos);
    }
}

TEST(PreferencesDomain, AFailedSynchroniseReturnsFalseAndIsLogged) {
    // A plain file stands where a parent folder is needed, so creating the folder fails whatever
    // rights the user has.
    const std::string file = TestSupport::MakeTemporaryFolder("plain") + "/file";
    TestSupport::WriteWholeFile(file, "x");
    ScopedEnvironment environment{{"XDG_CONFIG_HOME", (file + "/config").c_str()}};
    TestSupport::SystemLogCapture log;

    auto& domain = PreferencesDomain::Named("unwritable");
    SetInteger(domain, "A", 1);
    EXPECT_FALSE(domain.Synchronize());
    EXPECT_EQ(log.Entries("preferences").size(), 1u);
    // The value stays set and pending: a later synchronise tries again, and fails again.
    EXPECT_EQ(Integer(domain, "A"), 1);
    EXPECT_FALSE(domain.Synchronize());

    // A name that would leave the folder has no file.
    auto& escaping = PreferencesDomain::Named("../escape");
    SetInteger(escaping, "A", 1);
    EXPECT_EQ(escaping.FilePath(), "");
    EXPECT_FALSE(escaping.Synchronize());
}
