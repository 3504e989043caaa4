// Listings as real servers write them: a vsftpd that the test's own fixture starts, and "ls" itself
// in the locales of the C library, as servers that run it print them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "Protocols/ListingParser.h"
#include "Utilities/MacTime.h"
#include "tests/support/TestSupport.h"

namespace {

// A plain function: the optimiser sees through a lambda held by boost::function and warns falsely.
ServerType UnixServer() {
    return ServerType::Unix;
}

// Both times are set on the path itself: AT_SYMLINK_NOFOLLOW keeps a call for the link "n" from
// reaching old.txt and replacing its 2019 date. A failed ASSERT leaves this helper alone; the
// calling test goes on.
void SetModificationTime(const std::string& path, time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The LIST lines of the folder as vsftpd sends them; the exit status of the fixture.
int ListWithVsftpd(const std::string& folder, std::string& lines) {
    if (!TestSupport::MayStartServer("vsftpd"))
        return -1;
    const std::string command =
        std::string("python3 ") + QUARN_SOURCE_DIR + "/scripts/fixtures/vsftpd-list.py '" + folder + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t count;
    // Read to the end before pclose, which closes the pipe: a script still writing would be cut
    // off and its exit status lost. The bytes are appended, so the caller passes in an empty
    // string.
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        lines.append(buffer, count);
    const int status = pclose(pipe);
    // A script ended by a signal has no exit status; -1 lies outside the 0 to 255 of real ones, so
    // it passes neither for success nor for 77.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ListingServer, VsftpdListingsBecomeTheFolderItems) {
    const std::string folder = TestSupport::MakeTemporaryFolder("vsftpd-root");
    // A time of this year a little in the past, and one of an earlier year, to the minute.
    const time_t recent = (time(nullptr) - 3600) / 60 * 60;
    TestSupport::WriteWholeFile(folder + "/old.txt", "hello");
    SetModificationTime(folder + "/old.txt",
                        LocalDateToMacSeconds(2019, 6, 30, 12, 0, 0) - kMacSecondsOfUnixEpoch);
    TestSupport::WriteWholeFile(folder + "/with space.txt", "12345678");
    TestSupport::WriteWholeFile(folder + "/caf\xC3\xA9", "");
    ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("old.txt", (folder + "/n").c_str()), 0);
    for (const char* name : {"with space.txt", "caf\xC3\xA9", "sub", "n"})
        SetModificationTime(folder + "/" + name, recent);

    std::string text;
    const int status = ListWithVsftpd(folder, text);
    // 77 is the one status that skips the test; -1 from the helper, like any other but 0, fails at
    // the ASSERT below.
    if (status == 77)
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_EQ(status, 0) << text;

    ListingContext context;
    context.get_server_type = &UnixServer;
    const std::vector<CodedFFname> entries = parse_listing(&context, text, true, 0x08000100, false, true);
    struct Expected {
        SInt16 code;
        SInt64 size;
        SInt64 ldate;
        UInt32 permissions;
    };
    const SInt64 recentMac = SInt64(recent) + kMacSecondsOfUnixEpoch;
    // old.txt was stamped at 12:00 but is expected at 0:00, because a line for an earlier year
    // gives the year in place of the time of day. The folder and the alias are expected with size
    // -1, whatever number their lines show.
    const std::map<std::string, Expected> expected = {
        {"old.txt", {kCodedFile, 5, LocalDateToMacSeconds(2019, 6, 30, 0, 0, 0), 0644}},
        {"with space.txt", {kCodedFile, 8, recentMac, 0644}},
        {"caf\xC3\xA9", {kCodedFile, 0, recentMac, 0644}},
        {"sub", {kCodedFolder, -1, recentMac, 0755}},
        {"n", {kCodedAlias, -1, recentMac, 0777}},
    };
    ASSERT_EQ(entries.size(), expected.size()) << text;
    for (const CodedFFname& entry : entries) {
        const auto found = expected.find(entry.name);
        ASSERT_NE(found, expected.end()) << entry.name << "\n" << text;
        EXPECT_EQ(entry.code, found->second.code) << entry.name;
        EXPECT_EQ(entry.size, found->second.size) << entry.name;
        EXPECT_EQ(entry.ldate, found->second.ldate) << entry.name;
        EXPECT_EQ(entry.permissions, found->second.permissions | kPermissionsKnown) << entry.name;
    }
}

// "ls -l" in the locales of the C library, each made for the test with localedef, in the time
// styles a server may pass: every line names its item, with its size, kind and date. Japanese and
// Korean also in the legacy encodings that servers still send, read on a connection in that
// encoding.
TEST(ListingServer, LsInTheLocalesOfTheCLibrary) {
    if (TestSupport::FindProgram("localedef").empty() || TestSupport::FindProgram("ls").empty() ||
        access("/usr/share/i18n/locales/de_DE", R_OK) != 0)
        GTEST_SKIP() << "localedef or the locale sources are not installed";
    struct Locale {
        const char* name;
        const char* charmap;
        UInt32 encoding;
        // The name is both the folder localedef writes and the value of LC_ALL, as in
        // "ja_JP.SHIFT_JIS", so the two must be spelled alike for the C library to find the
        // locale.
        std::string Named() const { return std::string(name) + "." + charmap; }
    };
    std::vector<Locale> locales;
    for (const char* name : {"de_DE", "fr_FR", "es_ES", "it_IT", "nl_NL", "pt_PT", "pt_BR", "pl_PL", "ru_RU",
                             "sv_SE", "cs_CZ", "ja_JP", "zh_CN", "ko_KR", "zh_TW", "fi_FI", "da_DK", "nb_NO"})
        locales.push_back({name, "UTF-8", 0x08000100});
    locales.push_back({"ja_JP", "SHIFT_JIS", 0x0A01});
    locales.push_back({"ko_KR", "EUC-KR", 0x0940});
    const std::string compiled = TestSupport::MakeTemporaryFolder("locales");
    // Each command ends in "&", so the localedef runs go side by side, and the closing "wait"
    // holds the shell until the last is done. It returns 0 even when one of them fails, so a
    // failure shows only as a missing locale.
    std::string script;
    // -c: Shift-JIS is not ASCII at 0x5C and 0x7E, which localedef only warns of.
    for (const Locale& locale : locales)
        script += std::string("localedef -c -i ") + locale.name + " -f " + locale.charmap + " '" + compiled +
                  "/" + locale.Named() + "' >/dev/null 2>&1 & ";
    int status = 0;
    TestSupport::RunProgram({"sh", "-c", script + "wait"}, "", &status);

    const std::string folder = TestSupport::MakeTemporaryFolder("ls-root");
    // Three days back is within the six months or so for which ls prints the time of day. Styles
    // without seconds need a full minute, which the integer division gives: 7325 / 60 * 60 = 122 *
    // 60 = 7320.
    const time_t recent = (time(nullptr) - 3 * 86400) / 60 * 60;
    // 4 November becomes a valid 11 April when day and month are swapped, so a wrong order shows
    // up as a wrong date.
    const time_t old = time_t(LocalDateToMacSeconds(2019, 11, 4, 9, 7, 0) - kMacSecondsOfUnixEpoch);
    TestSupport::WriteWholeFile(folder + "/old.txt", "hello\n");
    TestSupport::WriteWholeFile(folder + "/my report.txt", "12345678");
    // A name that begins like a date: a parser that took the last date on the line would cut it to
    // "notes.txt".
    TestSupport::WriteWholeFile(folder + "/12 Jan 2020 notes.txt", "");
    ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("old.txt", (folder + "/n").c_str()), 0);
    SetModificationTime(folder + "/old.txt", old);
    for (const char* name : {"my report.txt", "12 Jan 2020 notes.txt", "sub", "n"})
        SetModificationTime(folder + "/" + name, recent);

    struct Style {
        const char* option;
        SInt64 oldDate; // what the style shows of the old file's time
    };
    const SInt64 oldDay = LocalDateToMacSeconds(2019, 11, 4, 0, 0, 0);
    const SInt64 oldMinute = SInt64(old) + kMacSecondsOfUnixEpoch;
    // For a file this old the locale and iso styles print the day without the time, while long-iso
    // and full-time print the time too. The seconds of --full-time are 0 here, so its date equals
    // that of long-iso.
    const Style styles[] = {{"--time-style=locale", oldDay},
                            {"--time-style=long-iso", oldMinute},
                            {"--time-style=iso", oldDay},
                            {"--full-time", oldMinute}};
    const SInt64 recentMac = SInt64(recent) + kMacSecondsOfUnixEpoch;
    int made = 0;
    for (const Locale& locale : locales) {
        // A locale that localedef could not make is passed over: ls would fall back to the C
        // locale, and the run would prove nothing about this one.
        if (access((compiled + "/" + locale.Named()).c_str(), R_OK) != 0)
            continue;
        ++made;
        for (const Style& style : styles) {
            // LC_ALL outranks the other locale variables of the environment, and LOCPATH points
            // the C library to the folder made above. The total that ls prints first is in the
            // locale's language; taken for an item, it would fail below as an unknown name.
            const std::string text = TestSupport::RunProgram(
                {"env", "LOCPATH=" + compiled, "LC_ALL=" + locale.Named(), "ls", "-l", style.option, folder},
                "", &status);
            ASSERT_EQ(status, 0) << text;
            ListingContext context;
            context.get_server_type = &UnixServer;
            const std::vector<CodedFFname> entries =
                parse_listing(&context, text, true, locale.encoding, false, true);
            struct Expected {
                SInt16 code;
                SInt64 size;
                SInt64 ldate;
            };
            // Built anew for each style, because the date of old.txt depends on it. The names are
            // plain ASCII, so they are the same in all the encodings used.
            const std::map<std::string, Expected> expected = {
                {"old.txt", {kCodedFile, 6, style.oldDate}},
                {"my report.txt", {kCodedFile, 8, recentMac}},
                {"12 Jan 2020 notes.txt", {kCodedFile, 0, recentMac}},
                {"sub", {kCodedFolder, -1, recentMac}},
                {"n", {kCodedAlias, -1, recentMac}},
            };
            const std::string where = locale.Named() + " " + style.option + "\n" + text;
            EXPECT_EQ(entries.size(), expected.size()) << where;
            // A repeated name counts once here, so the check of seen.size() after the loop finds a
            // missing item even when a double makes up the number of entries.
            std::set<std::string> seen;
            for (const CodedFFname& entry : entries) {
                const auto found = expected.find(entry.name);
                if (found == expected.end()) {
                    ADD_FAILURE() << "\"" << entry.name << "\" is no item of the folder: " << where;
                    continue;
                }
                seen.insert(entry.name);
                EXPECT_EQ(entry.code, found->second.code) << entry.name << " " << where;
                EXPECT_EQ(entry.size, found->second.size) << entry.name << " " << where;
                EXPECT_EQ(entry.ldate, found->second.ldate) << entry.name << " " << where;
            }
            EXPECT_EQ(seen.size(), expected.size()) << where;
        }
    }
    if (made == 0)
        GTEST_SKIP() << "localedef made none of the locales";
}

} // namespace
