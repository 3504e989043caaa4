// The FTP engine against pure-ftpd (scripts/fixtures/pureftpd-server.py), whose greeting is a
// banner of several 220 lines and which shuts its login in a folder of the test's own: the
// greeting is read whole as one reply before the first command, the login classifies the server
// and finds its working folder, and a folder of files, a link and a subfolder lists into records
// of their names, kinds, sizes and dates, over passive and over active data connections.
#include "tests/Protocols/FTPTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>

#include "Protocols/CodedFFnameList.h"
#include "Utilities/Preferences.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"

using namespace FTPTest;

namespace {

constexpr SInt64 kGiB = SInt64(1) << 30;
// The idle time the server is started with, which the last line of its banner tells.
constexpr int kIdleMinutes = 7;

// Every case runs in UTC, the server too, for the listings' dates carry no time zone; and with
// names in UTF-8, as the server sends them.
class PureFtpdTest : public ::testing::Test {
protected:
    PureFtpdTest() { tzset(); }

    // Starts pure-ftpd for root; the test is skipped when it cannot run here, and fails when it
    // does not start.
    void Start(const std::string& root) {
        // The login is nobody's when the tests run as root: others may read and search the folder.
        ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
        server = std::make_unique<PureFtpd>(
            root, std::vector<std::string>{"--maxidletime", std::to_string(kIdleMinutes)});
        if (server->Missing())
            GTEST_SKIP() << (geteuid() == 0
                                 ? "pure-ftpd is not installed (scripts/install-deps unpacks it)"
                                 : "pure-ftpd logs no one in unless it runs as root, and the tests do not");
        ASSERT_NE(server->Port(), 0) << server->Problem();
        ASSERT_FALSE(server->User().empty());
        ASSERT_FALSE(server->Password().empty());
    }

    // ftp_resolve, ftp_open and ftp_info as the session engine calls them, with the server's login;
    // the first folder into *folder.
    DomainError LogIn(std::string* folder) {
        if (const DomainError result = engine.Run(
                [&] { return engine.ftp.ftp_resolve("127.0.0.1", LegacyAuthMethod::None, 1, nullptr); }))
            return result;
        const std::string user = server->User(), password = server->Password();
        std::vector<char> secret(password.begin(), password.end());
        secret.push_back('\0');
        if (const DomainError result = engine.Run([&] {
                return engine.ftp.ftp_open("127.0.0.1", server->Port(), user.c_str(), secret.data(),
                                           LegacyAuthMethod::None, false, true);
            }))
            return result;
        char text[1024] = "";
        const DomainError result = engine.Run([&] { return engine.ftp.ftp_info(text, sizeof text); });
        *folder = text;
        return result;
    }

private:
    // Reads the time zone again once mZone, destroyed before it, has restored TZ.
    struct ZoneReread {
        ~ZoneReread() { tzset(); }
    } mZoneReread;
    ScopedEnvironment mZone{{"TZ", "UTC"}};
    ScopedPreference<unsigned int> mEncoding{PreferredEncoding, 0x08000100};

protected:
    // Declared before the engine, so that the engine's connection ends before the server stops.
    std::unique_ptr<PureFtpd> server;
    Engine engine;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The command that set up the engine's last data connection, as the transcript shows it: PASV or
// EPSV (passive), PORT or EPRT (active); "" when there was none.
std::string LastDataConnectionCommand() {
    const std::string transcript = TranscriptText();
    std::string last;
    size_t lastAt = 0;
    for (const std::string command : {"PASV", "EPSV", "PORT ", "EPRT "}) {
        const size_t at = transcript.rfind("\n" + command);
        if (at != std::string::npos && (last.empty() || at > lastAt)) {
            last = command.substr(0, 4);
            lastAt = at;
        }
    }
    return last;
}

} // namespace

// The banner comes as one reply of several lines, read whole: its text holds every line, the
// messages window shows every one, and the next command's reply is that command's own, not a
// line of the banner left unread.
TEST_F(PureFtpdTest, TheMultiLineBannerIsReadAsOneReply) {
    ASSERT_NO_FATAL_FAILURE(Start(TestSupport::MakeTemporaryFolder("pureftpd-banner")));
    if (IsSkipped())
        return;
    ScopedPreference<bool> display(DisplayMessages, true);
    boost::optional<Utilities::TextWindowRef> messages;
    ASSERT_EQ(engine.Connect(server->Port(), &messages), kNoError);
    EXPECT_EQ(engine.ftp.reply_code, 220);
    EXPECT_EQ(engine.ftp.replies_outstanding(), 0);
    const std::vector<std::string> banner = Lines(engine.ftp.reply_text);
    ASSERT_GE(banner.size(), 3u) << engine.ftp.reply_text;
    EXPECT_NE(banner.front().find("Welcome to Pure-FTPd"), std::string::npos) << banner.front();
    EXPECT_EQ(banner.back(),
              "You will be disconnected after " + std::to_string(kIdleMinutes) + " minutes of inactivity.");

    // The window has the lines as they came, the last one's code followed by a space.
    ASSERT_TRUE(messages);
    std::string shown;
    for (size_t line = 0; line < banner.size(); ++line)
        shown += (line + 1 < banner.size() ? "220-" : "220 ") + banner[line] + "\r";
    EXPECT_EQ(messages->Text(), shown + "\r");

    EXPECT_EQ(engine.Run([&] { return engine.ftp.ftp_noop(); }), kNoError);
    EXPECT_EQ(engine.ftp.reply_code, 200) << engine.ftp.reply_text;
    EXPECT_EQ(engine.ftp.replies_outstanding(), 0);
}

// Through the banner, the login logs in with the password (never shown in the transcript),
// classifies the server as a Unix one with long listings, and finds its working folder, the one
// the login is shut in, which PWD gives too, and again after a CWD into a folder and back.
TEST_F(PureFtpdTest, TheLoginClassifiesTheServerAndFindsItsFolder) {
    const std::string root = TestSupport::MakeTemporaryFolder("pureftpd-login");
    ASSERT_EQ(::mkdir((root + "/sub folder").c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(Start(root));
    if (IsSkipped())
        return;
    std::string folder;
    ASSERT_EQ(LogIn(&folder), kNoError) << engine.ftp.reply_text;
    EXPECT_EQ(folder, "/");
    EXPECT_EQ(engine.ftp.server_type, ServerType::Unix);
    EXPECT_TRUE(engine.ftp.long_listing);
    EXPECT_TRUE(engine.ftp.ftp_slash_paths());

    char pwd[1024] = "";
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_pwd(pwd, sizeof pwd); }), kNoError)
        << engine.ftp.reply_text;
    EXPECT_STREQ(pwd, "/");
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_cwd("sub folder"); }), kNoError)
        << engine.ftp.reply_text;
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_pwd(pwd, sizeof pwd); }), kNoError)
        << engine.ftp.reply_text;
    EXPECT_STREQ(pwd, "/sub folder");
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_cdup(); }), kNoError) << engine.ftp.reply_text;
    ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_pwd(pwd, sizeof pwd); }), kNoError)
        << engine.ftp.reply_text;
    EXPECT_STREQ(pwd, "/");

    const std::string transcript = TranscriptText();
    EXPECT_NE(transcript.find("USER " + server->User()), std::string::npos);
    EXPECT_EQ(transcript.find(server->Password()), std::string::npos);
}

// Files (of no bytes, of a few, and beyond 32 bits), a link and a subfolder list into records of
// their names (with spaces and UTF-8), kinds, sizes and dates as stat tells them, at the listing's
// resolution, and the subfolder's file after a CWD into it; over passive and over active data
// connections alike.
TEST_F(PureFtpdTest, AFolderListsIntoItsRecords) {
    const std::string root = TestSupport::MakeTemporaryFolder("pureftpd-list");
    const time_t now = time(nullptr);
    TestSupport::WriteWholeFile(root + "/empty", "");
    TestSupport::WriteWholeFile(root + "/notes.txt", "twelve bytes");
    TestSupport::WriteWholeFile(root + "/caf\xC3\xA9 menu.txt", std::string(70000, 'm'));
    // A hole, but a size beyond 32 bits.
    const int big = ::open((root + "/big.bin").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(big, 0);
    ASSERT_EQ(ftruncate(big, off_t(5 * kGiB + 3)), 0);
    ::close(big);
    ASSERT_EQ(::symlink("notes.txt", (root + "/link to notes").c_str()), 0);
    ASSERT_EQ(::mkdir((root + "/sub folder").c_str(), 0755), 0);
    TestSupport::WriteWholeFile(root + "/sub folder/inner.txt", "inner");
    // Some of the last hours, to the second; some of years ago.
    const struct {
        const char* name;
        time_t modified;
    } times[] = {
        {"empty", now - 2 * 3600 - 17},       {"notes.txt", time_t(1500000000)},
        {"caf\xC3\xA9 menu.txt", now - 5000}, {"big.bin", time_t(1600000123)},
        {"link to notes", now - 3 * 3600},    {"sub folder/inner.txt", now - 4321},
        {"sub folder", time_t(1400000000)},
    };
    for (const auto& item : times)
        ASSERT_NO_FATAL_FAILURE(SetModificationTime(root + "/" + item.name, item.modified));
    std::map<std::string, Expected> expected, inner;
    for (const auto& folder :
         {std::make_pair(root, &expected), std::make_pair(root + "/sub folder", &inner)}) {
        for (const std::string& name : TestSupport::FolderEntries(folder.first)) {
            struct stat status;
            ASSERT_EQ(::lstat((folder.first + "/" + name).c_str(), &status), 0);
            const SInt16 code = S_ISDIR(status.st_mode)   ? kCodedFolder
                                : S_ISLNK(status.st_mode) ? kCodedAlias
                                                          : kCodedFile;
            (*folder.second)[name] = {code, code == kCodedFile ? SInt64(status.st_size) : -1,
                                      ListedDate(status.st_mtime, now)};
        }
    }
    ASSERT_EQ(expected.size(), 6u);
    ASSERT_EQ(inner.size(), 1u);

    ASSERT_NO_FATAL_FAILURE(Start(root));
    if (IsSkipped())
        return;
    std::string folder;
    ASSERT_EQ(LogIn(&folder), kNoError) << engine.ftp.reply_text;
    for (const bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        ScopedPreference<bool> mode(PreferPassiveMode, passive);
        ScopedPreference<bool> fixed(UseDataConnectionMagic, false);
        CodedFFnameList list;
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&list); }), kNoError) << engine.ftp.reply_text;
        EXPECT_FALSE(list.FromErrorReply());
        ExpectRecords(Listed(list), expected);

        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_cwd("sub folder"); }), kNoError)
            << engine.ftp.reply_text;
        CodedFFnameList sub;
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_list(&sub); }), kNoError) << engine.ftp.reply_text;
        ExpectRecords(Listed(sub), inner);
        const std::string command = LastDataConnectionCommand();
        EXPECT_EQ(command == "PASV" || command == "EPSV", passive) << command;
        EXPECT_EQ(command == "PORT" || command == "EPRT", !passive) << command;
        ASSERT_EQ(engine.Run([&] { return engine.ftp.ftp_cdup(); }), kNoError) << engine.ftp.reply_text;
    }
}
