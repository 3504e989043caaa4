#include "Application/TransferWindows/RecentFolders.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "Application/Engine/CommandCodes.h"
#include "Platform/ApplicationBundle.h"
#include "Platform/GLibPointers.h"
#include "Platform/SystemFolders.h"
#include "Utilities/utility.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/support/TestSupport.h"

namespace {

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += item + "\n";
    return text;
}

// Every test starts from an empty store and no file.
class RecentFolders : public ServerSessionTestBase {
protected:
    void SetUp() override {
        ServerSessionTestBase::SetUp();
        std::remove(RecentFoldersFilePath().c_str());
        LoadRecentFolders();
    }
    void TearDown() override {
        std::remove(RecentFoldersFilePath().c_str());
        LoadRecentFolders();
        ServerSessionTestBase::TearDown();
    }
    // The menu of a window of host and user whose login folder is home, on a slash server.
    std::vector<std::string> Menu(TransferWindow* w, const char* home) {
        copy_cstring(w->connection.hostname, "host.example.org", sizeof w->connection.hostname);
        copy_cstring(w->connection.user, "u", sizeof w->connection.user);
        copy_cstring(w->location.home_dir, home, sizeof w->location.home_dir);
        w->connection.slash_paths = true;
        std::vector<std::string> lines;
        for (const RecentFolderMenuItem& item : RecentFolderMenuItems(w))
            lines.push_back(std::string(size_t(item.indentation) * 2, ' ') + item.title +
                            (item.home ? " (home)" : "") + " " + item.path);
        return lines;
    }
};

TEST_F(RecentFolders, KeysAreTheLowerCasedUserAndHostWithAPortThatIsNotTheDefault) {
    struct Case {
        const char* user;
        const char* host;
        UInt16 port;
        const char* key;
    };
    const Case cases[] = {{"Alice", "FTP.Example.ORG", 0, "alice@ftp.example.org"},
                          {"anonymous", "ftp.example.org", 0, "@ftp.example.org"},
                          {"Anonymous", "ftp.example.org", 0, "anonymous@ftp.example.org"},
                          {"", "Ftp.Example.Org", 0, "@ftp.example.org"},
                          {"ÉLODIE", "host", 0, "élodie@host"},
                          {"u", "127.0.0.1", 2121, "u@127.0.0.1:2121"},
                          {"anonymous", "127.0.0.1", 40021, "@127.0.0.1:40021"}};
    for (const Case& c : cases)
        EXPECT_EQ(RecentFoldersKey({c.host, c.user, c.port}), c.key) << c.user << " " << c.host;

    // A window's port counts when it is not its protocol's default.
    struct WindowCase {
        LegacyAuthMethod method;
        UInt16 port;
        const char* key;
    };
    const WindowCase windows[] = {
        {LegacyAuthMethod::None, 21, "u@host"}, {LegacyAuthMethod::None, 2121, "u@host:2121"},
        {LegacyAuthMethod::TLS, 21, "u@host"},  {LegacyAuthMethod::TLS, 990, "u@host:990"},
        {LegacyAuthMethod::SSH, 22, "u@host"},  {LegacyAuthMethod::SSH, 21, "u@host:21"}};
    TransferWindow* w = NewWindow(65);
    copy_cstring(w->connection.hostname, "Host", sizeof w->connection.hostname);
    copy_cstring(w->connection.user, "u", sizeof w->connection.user);
    for (const WindowCase& c : windows) {
        w->connection.auth_code = SInt32(c.method);
        w->connection.port = c.port;
        EXPECT_EQ(RecentFoldersKey(RecentFoldersServerOf(w)), c.key) << c.port;
    }
}

// Windows on two hosts, on two ports of one host and of two users there: each window's menu offers
// the folders of its own server and user only.
TEST_F(RecentFolders, AWindowOffersTheFoldersOfItsOwnServerOnly) {
    struct Case {
        const char* host;
        UInt16 port;
        const char* user;
        const char* folder;
    };
    const Case cases[] = {{"one.example.org", 21, "u", "/home/u/one"},
                          {"two.example.org", 21, "u", "/home/u/two"},
                          {"one.example.org", 2121, "u", "/home/u/test-server"},
                          {"one.example.org", 21, "v", "/home/v/own"}};
    std::vector<TransferWindow*> windows;
    for (const Case& c : cases) {
        TransferWindow* w = NewWindow(70 + int(windows.size()));
        copy_cstring(w->connection.hostname, c.host, sizeof w->connection.hostname);
        copy_cstring(w->connection.user, c.user, sizeof w->connection.user);
        w->connection.port = c.port;
        w->connection.slash_paths = true;
        RememberRecentFolder(w, c.folder);
        windows.push_back(w);
    }
    for (size_t index = 0; index < windows.size(); ++index) {
        SCOPED_TRACE(cases[index].folder);
        EXPECT_EQ(GetRecentFolders(RecentFoldersServerOf(windows[index])),
                  std::vector<std::string>{cases[index].folder});
        std::string offered;
        for (const RecentFolderMenuItem& item : RecentFolderMenuItems(windows[index]))
            offered += item.path + "\n";
        const std::string own = cases[index].folder;
        EXPECT_NE(offered.find(own + "\n"), std::string::npos) << offered;
        for (const Case& other : cases) {
            if (other.folder != own) {
                EXPECT_EQ(offered.find(other.folder), std::string::npos) << offered;
            }
        }
    }
    // Clearing one window's folders leaves the others'.
    ClearRecentFolders(RecentFoldersServerOf(windows[2]));
    EXPECT_TRUE(GetRecentFolders(RecentFoldersServerOf(windows[2])).empty());
    EXPECT_EQ(GetRecentFolders(RecentFoldersServerOf(windows[0])), std::vector<std::string>{"/home/u/one"});
}

TEST_F(RecentFolders, AFolderIsKeptOnceAndForgottenWithEverythingBelowIt) {
    for (const char* path : {"/a", "/a", "/a/b", "/a/b/c", "/ab", "/z"})
        AddRecentFolder({"Host", "U"}, path);
    EXPECT_EQ(GetRecentFolders({"host", "u"}),
              (std::vector<std::string>{"/a", "/a/b", "/a/b/c", "/ab", "/z"}));
    RemoveRecentFolder({"HOST", "u"}, "/a");
    EXPECT_EQ(GetRecentFolders({"host", "u"}), (std::vector<std::string>{"/ab", "/z"}));
    RemoveRecentFolder({"other", "u"}, "/z");
    RemoveRecentFolder({"host", "u", 2121}, "/z");
    AddRecentFolder({"host", "anonymous"}, "/pub");
    ClearRecentFolders({"host", "u"});
    EXPECT_TRUE(GetRecentFolders({"host", "u"}).empty());
    EXPECT_EQ(GetRecentFolders({"host", ""}), (std::vector<std::string>{"/pub"}));
}

TEST_F(RecentFolders, TheMenuIsATreeSortedByNameFromTheLoginFolderOrTheTop) {
    TransferWindow* w = NewWindow(66);
    EXPECT_TRUE(Menu(w, "/home/u").empty());
    AddRecentFolder({"host.example.org", "u"}, "/home/u/y");
    AddRecentFolder({"host.example.org", "u"}, "/home/u/X");
    EXPECT_EQ(Joined(Menu(w, "/home/u")), Joined({"u (home) /home/u", "  X /home/u/X", "  y /home/u/y"}));
    ClearRecentFolders({"host.example.org", "u"});
    AddRecentFolder({"host.example.org", "u"}, "/srv/a");
    AddRecentFolder({"host.example.org", "u"}, "/home/u/x");
    EXPECT_EQ(Joined(Menu(w, "/home/u")), Joined({"/ /", "  home /home", "    u (home) /home/u",
                                                  "      x /home/u/x", "  srv /srv", "    a /srv/a"}));
    // A server whose paths are not taken apart: each folder as it is.
    ClearRecentFolders({"host.example.org", "u"});
    AddRecentFolder({"host.example.org", "u"}, "DISK$USER:[U.X]");
    Menu(w, "DISK$USER:[U]");
    w->connection.slash_paths = false;
    const std::vector<RecentFolderMenuItem> items = RecentFolderMenuItems(w);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].title, "DISK$USER:[U.X]");
    EXPECT_EQ(items[0].indentation, 0);
}

TEST_F(RecentFolders, ThePathMenuWalksFromTheListedFolderUpToTheTopAndEndsWithTheServer) {
    TransferWindow* w = NewWindow(67);
    copy_cstring(w->connection.hostname, "host.example.org", sizeof w->connection.hostname);
    copy_cstring(w->location.home_dir, "/home/u", sizeof w->location.home_dir);
    w->connection.slash_paths = true;
    const auto lines = [w] {
        std::vector<std::string> lines;
        for (const RecentFolderMenuItem& item : PathMenuItems(w))
            lines.push_back(item.title + (item.home ? " (home)" : "") +
                            (item.server ? " (server)" : " " + item.path));
        return Joined(lines);
    };
    // No listing yet: no menu.
    copy_cstring(w->location.list_dir, "/home/u/pub/x", sizeof w->location.list_dir);
    EXPECT_EQ(lines(), "");
    w->location.file_list_valid = 1;
    EXPECT_EQ(lines(), Joined({"x /home/u/pub/x", "pub /home/u/pub", "u (home) /home/u", "home /home", "/ /",
                               "host.example.org (server)"}));
    copy_cstring(w->location.list_dir, "/", sizeof w->location.list_dir);
    EXPECT_EQ(lines(), Joined({"/ /", "host.example.org (server)"}));
    // A server whose paths are not taken apart: the folder as it is.
    copy_cstring(w->location.list_dir, "DISK$USER:[U.X]", sizeof w->location.list_dir);
    w->connection.slash_paths = false;
    EXPECT_EQ(lines(), Joined({"DISK$USER:[U.X] DISK$USER:[U.X]", "host.example.org (server)"}));
}

TEST_F(RecentFolders, AFileThatIsNotADictionaryOfArraysOfPathsGivesAnEmptyStore) {
    const std::string path = RecentFoldersFilePath();
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(Platform::MakeFolders(path.substr(0, path.rfind('/'))), noErr);
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    const char* const bodies[] = {
        "<array><string>/a</string></array>",
        "<dict><key>@h</key><string>/a</string></dict>",
        "<dict><key>@h</key><array><integer>1</integer></array></dict>",
        "not a property list",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        AddRecentFolder({"h", ""}, "/left");
        TestSupport::WriteWholeFile(path, head + body + "</plist>\n");
        LoadRecentFolders();
        EXPECT_TRUE(GetRecentFolders({"h", ""}).empty());
    }
    TestSupport::WriteWholeFile(
        path, head + "<dict><key>@h</key><array><string>/a</string></array></dict></plist>\n");
    LoadRecentFolders();
    EXPECT_EQ(GetRecentFolders({"h", ""}), (std::vector<std::string>{"/a"}));
}

// The folders of the store, one "key<TAB>path" line each, as LoadRecentFolders reads them.
std::string StoredLines(const std::vector<RecentFoldersServer>& servers) {
    std::string lines;
    for (const RecentFoldersServer& server : servers)
        for (const std::string& path : GetRecentFolders(server))
            lines += RecentFoldersKey(server) + "\t" + path + "\n";
    return lines;
}

// "user@host:port", as the second process reads it back.
std::string ServerText(const RecentFoldersServer& server) {
    return server.user + "@" + server.host + ":" + std::to_string(server.port);
}

// Run only as the second process of the test below: loads the file and prints what it holds.
TEST(RecentFoldersSecondProcess, PrintsTheStoredFolders) {
    const char* servers = std::getenv("QUARN_RECENT_FOLDERS_SERVERS");
    if (!servers)
        GTEST_SKIP() << "the second process of "
                        "RecentFolders.VisitedFoldersOfThreeServersOfOneHostStayApartAndOutliveTheProcess";
    std::vector<RecentFoldersServer> list;
    std::string text = servers;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find(';', start), text.size());
        const std::string entry = text.substr(start, end - start);
        const size_t at = entry.find('@');
        const size_t colon = entry.rfind(':');
        list.push_back({entry.substr(at + 1, colon - at - 1), entry.substr(0, at),
                        UInt16(std::stoi(entry.substr(colon + 1)))});
        start = end + 1;
    }
    LoadRecentFolders();
    std::printf("<<<\n%s>>>\n", StoredLines(list).c_str());
}

// What plistutil reads of the file: its keys and strings, one a line, in order.
std::string PlistutilKeysAndStrings(const std::string& path) {
    gchar* out = nullptr;
    gint status = 0;
    std::vector<gchar*> argv = {const_cast<gchar*>("plistutil"),  const_cast<gchar*>("-i"),
                                const_cast<gchar*>(path.c_str()), const_cast<gchar*>("-f"),
                                const_cast<gchar*>("xml"),        nullptr};
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                      &status, nullptr))
        return "(plistutil did not run)";
    const Platform::GCharPtr owner(out);
    std::string lines;
    std::string xml = out;
    for (size_t start = 0; start < xml.size();) {
        const size_t end = std::min(xml.find('\n', start), xml.size());
        std::string line = xml.substr(start, end - start);
        line.erase(0, line.find_first_not_of(" \t"));
        if (line.rfind("<key>", 0) == 0 || line.rfind("<string>", 0) == 0 || line == "<array>" ||
            line == "</array>")
            lines += line + "\n";
        start = end + 1;
    }
    return lines;
}

bool HasProgram(const char* name) {
    const Platform::GCharPtr found(g_find_program_in_path(name));
    return found != nullptr;
}

// Folders on three servers of one host (two anonymous vsftpd on two ports, and an sshd), visited
// by windows: each window has only its own server's, the file written at the end holds them by
// server key, and a new process offers them in the same order.
TEST_F(RecentFolders, VisitedFoldersOfThreeServersOfOneHostStayApartAndOutliveTheProcess) {
    const std::string root = TestSupport::MakeTemporaryFolder("recent-ftp");
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    const std::string otherRoot = TestSupport::MakeTemporaryFolder("recent-ftp-other");
    ASSERT_EQ(mkdir((otherRoot + "/elsewhere").c_str(), 0755), 0);
    const Server ftp(Kind::Vsftpd, root);
    const Server otherFtp(Kind::Vsftpd, otherRoot);
    const Server sftp(Kind::SFTP, root);
    if (!Runs(ftp, Kind::Vsftpd) || !Runs(otherFtp, Kind::Vsftpd) || !Runs(sftp, Kind::SFTP))
        GTEST_SKIP();
    const std::string sshRoot = ServedFolder(sftp, root);
    ASSERT_EQ(mkdir((sshRoot + "/deep").c_str(), 0755), 0);

    TransferWindow* a = NewWindow(67, ftp.AuthCode());
    ASSERT_EQ(Command(CMD_REFRESH, a, ftp.Location()), noErr);
    ASSERT_TRUE(RunUntilIdle(a)) << quarn_state_name(a->quarn_state);
    ASSERT_EQ(Command(CMD_REFRESH, a, ftp.Location(true, "127.0.0.1", "sub/")), noErr);
    ASSERT_TRUE(RunUntilIdle(a)) << quarn_state_name(a->quarn_state);
    TransferWindow* b = NewWindow(68, sftp.AuthCode());
    ASSERT_EQ(Command(CMD_REFRESH, b, sftp.Location(true, "127.0.0.1", "deep/")), noErr);
    ASSERT_TRUE(RunUntilIdle(b)) << quarn_state_name(b->quarn_state);
    TransferWindow* c = NewWindow(69, otherFtp.AuthCode());
    ASSERT_EQ(Command(CMD_REFRESH, c, otherFtp.Location(true, "127.0.0.1", "elsewhere/")), noErr);
    ASSERT_TRUE(RunUntilIdle(c)) << quarn_state_name(c->quarn_state);

    const std::string ftpKey = "@127.0.0.1:" + std::to_string(ftp.Port());
    const std::string otherKey = "@127.0.0.1:" + std::to_string(otherFtp.Port());
    const std::string sshKey = RecentFoldersKey({"127.0.0.1", sftp.User(), sftp.Port()});
    EXPECT_EQ(RecentFoldersKey(RecentFoldersServerOf(a)), ftpKey);
    EXPECT_EQ(RecentFoldersKey(RecentFoldersServerOf(b)), sshKey);
    EXPECT_EQ(RecentFoldersKey(RecentFoldersServerOf(c)), otherKey);
    // These vsftpd are not chrooted: their folders are the served folders' own paths.
    EXPECT_EQ(GetRecentFolders(RecentFoldersServerOf(a)), (std::vector<std::string>{root, root + "/sub"}));
    EXPECT_EQ(GetRecentFolders(RecentFoldersServerOf(b)), (std::vector<std::string>{sshRoot + "/deep"}));
    EXPECT_EQ(GetRecentFolders(RecentFoldersServerOf(c)),
              (std::vector<std::string>{otherRoot + "/elsewhere"}));
    SaveRecentFolders();

    const std::string path = RecentFoldersFilePath();
    if (HasProgram("plistutil")) {
        std::map<std::string, std::string> entries = {
            {ftpKey, "<string>" + root + "</string>\n<string>" + root + "/sub</string>\n"},
            {otherKey, "<string>" + otherRoot + "/elsewhere</string>\n"},
            {sshKey, "<string>" + sshRoot + "/deep</string>\n"}};
        std::string expected;
        for (const auto& [key, strings] : entries)
            expected += "<key>" + key + "</key>\n<array>\n" + strings + "</array>\n";
        EXPECT_EQ(PlistutilKeysAndStrings(path), expected);
    } else {
        std::printf("plistutil is not installed (scripts/install-deps): its reading is not checked\n");
    }

    // The second process: this program again, running the printing test only.
    const std::vector<RecentFoldersServer> servers = {RecentFoldersServerOf(a), RecentFoldersServerOf(b),
                                                      RecentFoldersServerOf(c)};
    const std::string expected = StoredLines(servers);
    std::string serversText;
    for (const RecentFoldersServer& server : servers)
        serversText += (serversText.empty() ? "" : ";") + ServerText(server);
    const std::string program = Platform::Bundle::ProcessExecutablePath();
    const std::string filter = "--gtest_filter=RecentFoldersSecondProcess.PrintsTheStoredFolders";
    std::vector<gchar*> argv = {const_cast<gchar*>(program.c_str()), const_cast<gchar*>(filter.c_str()),
                                nullptr};
    const ScopedEnvironment environment({{"QUARN_RECENT_FOLDERS_SERVERS", serversText.c_str()}});
    gchar* out = nullptr;
    gint status = 0;
    ASSERT_TRUE(g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr,
                             &status, nullptr));
    const Platform::GCharPtr owner(out);
    const std::string printed = out;
    const size_t begin = printed.find("<<<\n");
    const size_t end = printed.find(">>>\n");
    ASSERT_TRUE(begin != std::string::npos && end != std::string::npos) << printed;
    EXPECT_EQ(printed.substr(begin + 4, end - begin - 4), expected);
    EXPECT_EQ(expected, ftpKey + "\t" + root + "\n" + ftpKey + "\t" + root + "/sub\n" + sshKey + "\t" +
                            sshRoot + "/deep\n" + otherKey + "\t" + otherRoot + "/elsewhere\n");
}

} // namespace
