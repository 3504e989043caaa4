// A droplet as a file manager starts it for a drop: the Exec line of the entry saved for the
// tests' own vsftpd, split as the desktop-entry format says (GLib's shell parsing) with %k the
// entry's own path and %F the two dropped files; the real program so started uploads both to the
// droplet's folder in the droplet's format and quits by itself, since the droplet says so.
// (GIO's own "gio launch" is no stand-in: it loads the entry as a key file and leaves %k empty.)
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Application/Documents/Droplets.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Platform/DesktopEntries.h"
#include "Platform/InstanceChannel.h"
#include "Platform/PreferencesDomain.h"
#include "Utilities/Preference.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/Preferences.h"
#include "tests/Application/SessionServers.h"
#include "tests/Protocols/WritableVsftpd.h"
#include "tests/Utilities/ScopedPreference.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitFor.h"

namespace {

using TestSupport::WaitFor;

bool Exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

const std::vector<std::string>& kWritable = WritableVsftpdOptions();

// The droplet's entry as the save writes it, for this build's program rather than the test's own.
std::string DropletFor(const std::string& url, int format, bool quit, const std::string& folder) {
    const std::string path = create_droplet("Up", true, url, format, quit, folder);
    std::string text = TestSupport::ReadWholeFile(path);
    const size_t exec = text.find("\nExec=");
    const size_t end = text.find('\n', exec + 1);
    text.replace(exec + 1, end - exec - 1,
                 "Exec=" + Platform::DesktopExecArgument(std::string(QUARN_BUILD_DIR) + "/bundle/bin/quarn") +
                     " --droplet %k %F");
    std::string problem;
    EXPECT_TRUE(Platform::WriteDesktopEntry(path, text, &problem)) << problem;
    return path;
}

// The program and arguments a file manager runs for files dropped on the entry: its Exec value
// split as the format quotes it, %k the entry's path, %F the files (each an argument of its own),
// "%%" a "%".
std::vector<std::string> ExecCommand(const std::string& entry, const std::vector<std::string>& files) {
    std::map<std::string, std::string> keys;
    std::string problem;
    EXPECT_TRUE(Platform::ReadDesktopEntryText(TestSupport::ReadWholeFile(entry), &keys, &problem))
        << problem;
    gchar** words = nullptr;
    GError* error = nullptr;
    std::vector<std::string> command;
    if (!g_shell_parse_argv(keys["Exec"].c_str(), nullptr, &words, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return command;
    }
    for (gchar** word = words; *word; ++word) {
        const std::string text = *word;
        if (text == "%k")
            command.push_back(entry);
        else if (text == "%F")
            command.insert(command.end(), files.begin(), files.end());
        else {
            std::string plain;
            for (size_t i = 0; i < text.size(); ++i)
                if (!(text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%'))
                    plain += text[i];
            command.push_back(plain);
        }
    }
    g_strfreev(words);
    return command;
}

} // namespace

TEST(DropletLaunch, TheDesktopsLauncherUploadsTheDroppedFilesAndTheProgramQuits) {
    if (!TestSupport::SharedSecretService().IsRunning())
        GTEST_SKIP() << TestSupport::SharedSecretService().Problem();
    if (TestSupport::FindProgram("gio").empty())
        GTEST_SKIP() << "gio is not installed (libglib2.0-bin)";
    const std::string root = TestSupport::MakeTemporaryFolder("droplet-launch-root");
    ASSERT_EQ(::mkdir((root + "/up").c_str(), 0755), 0);
    Server server(Kind::Vsftpd, root, true, SSHServer::Options(), kWritable);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/up/";
    const std::string local = TestSupport::MakeTemporaryFolder("droplet launch files");
    TestSupport::WriteWholeFile(local + "/one.txt", "one\n");
    TestSupport::WriteWholeFile(local + "/two.bin", TestSupport::RandomBytes(20000, 3));
    const std::string desktop = TestSupport::MakeTemporaryFolder("droplet launch desktop");
    const std::string droplet = DropletFor(url, BINHEX_FORMAT, true, desktop);

    // A start whose first window is not the New Connection window: the drop is all it is for.
    // (With that window shown, the upload would be started on it, behind its connect sheet.)
    const ScopedPreference<bool> noConnectWindow(ShowConnectWindow, false);
    PreferenceBase::SaveAll();
    ASSERT_TRUE(Platform::PreferencesDomain::Named(kApplicationID).Synchronize());
    std::string problem;
    const std::string socket = Platform::InstanceChannel::DefaultSocketPath(&problem);
    ASSERT_FALSE(socket.empty()) << problem;
    ASSERT_FALSE(Exists(socket)) << "no instance of Quarn runs before";
    const std::string output = TestSupport::MakeTemporaryFolder("droplet-launch-output") + "/quarn.txt";
    const std::vector<std::string> command = ExecCommand(droplet, {local + "/one.txt", local + "/two.bin"});
    ASSERT_EQ(command.size(), 5u);
    EXPECT_EQ(command[0], std::string(QUARN_BUILD_DIR) + "/bundle/bin/quarn");
    // On a terminal of its own (script), so that what it writes to standard error stays there.
    std::string line = "QT_QPA_PLATFORM=offscreen";
    for (const std::string& word : command) {
        gchar* quoted = g_shell_quote(word.c_str());
        line += std::string(" ") + quoted;
        g_free(quoted);
    }
    gchar* quotedLine = g_shell_quote(line.c_str());
    const std::vector<std::string> shell = {"sh", "-c",
                                            std::string("script -qfec ") + quotedLine + " /dev/null >'" +
                                                output + "' 2>&1 </dev/null &"};
    g_free(quotedLine);
    int status = -1;
    const std::string launched = TestSupport::RunProgram(shell, "", &status);
    ASSERT_EQ(status, 0) << launched;

    ASSERT_TRUE(WaitFor([&] { return TestSupport::FolderEntries(root + "/up").size() == 2; }, 240))
        << TestSupport::ReadWholeFile(output);
    // Quitting ends the instance, whose socket goes with it.
    ASSERT_TRUE(WaitFor([&] { return !Exists(socket); }, 120)) << TestSupport::ReadWholeFile(output);
    // BinHex's extension follows each name, as the BinHex type's outgoing-extension setting asks by
    // default.
    EXPECT_EQ(TestSupport::FolderEntries(root + "/up"),
              (std::vector<std::string>{"one.txt.hqx", "two.bin.hqx"}));
    for (const char* name : {"one.txt.hqx", "two.bin.hqx"})
        EXPECT_EQ(
            TestSupport::ReadWholeFile(root + "/up/" + name).find("(This file must be converted with BinHex"),
            0u)
            << name;
}
