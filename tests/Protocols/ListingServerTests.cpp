// Listings as a real vsftpd writes them, from a server that the test's own fixture starts.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "Protocols/ListingParser.h"
#include "Utilities/MacTime.h"
#include "tests/support/TestSupport.h"

namespace {

void SetModificationTime(const std::string& path, time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The LIST lines of the folder as vsftpd sends them; the exit status of the fixture.
int ListWithVsftpd(const std::string& folder, std::string& lines) {
    const std::string command =
        std::string("python3 ") + QUARN_SOURCE_DIR + "/scripts/fixtures/vsftpd-list.py '" + folder + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        lines.append(buffer, count);
    const int status = pclose(pipe);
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
    if (status == 77)
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_EQ(status, 0) << text;

    ListingContext context;
    context.get_server_type = [] { return ServerType::Unix; };
    const std::vector<CodedFFname> entries = parse_listing(&context, text, true, 0x08000100, false, true);
    struct Expected {
        SInt16 code;
        SInt64 size;
        SInt64 ldate;
        UInt32 permissions;
    };
    const SInt64 recentMac = SInt64(recent) + kMacSecondsOfUnixEpoch;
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

} // namespace
