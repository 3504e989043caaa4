// A droplet as a file manager starts it for a drop: the Exec line of the entry saved for the
// tests' own vsftpd, with %k the entry's own path and %F the two dropped files
// (tests/AppKit/DropletLauncher.h); the real program so started uploads both to the droplet's
// folder in the droplet's format and quits by itself, since the droplet says so.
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
#include "tests/AppKit/DropletLauncher.h"
#include "tests/Application/Engine/SessionServers.h"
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
    const std::string droplet = DropletForThisBuild(url, BINHEX_FORMAT, true, desktop);

    // A start whose first window is not the New Connection window: the drop is all it is for.
    // (A start with that window on is the desktop tests' ADropletsStartShowsItsTransferWindow...)
    const ScopedPreference<bool> noConnectWindow(ShowConnectWindow, false);
    PreferenceBase::SaveAll();
    ASSERT_TRUE(Platform::PreferencesDomain::Named(kApplicationID).Synchronize());
    std::string problem;
    const std::string socket = Platform::InstanceChannel::DefaultSocketPath(&problem);
    ASSERT_FALSE(socket.empty()) << problem;
    ASSERT_FALSE(Exists(socket)) << "no instance of Quarn runs before";
    const std::string output = TestSupport::MakeTemporaryFolder("droplet-launch-output") + "/quarn.txt";
    const std::vector<std::string> command =
        DropletExecCommand(droplet, {local + "/one.txt", local + "/two.bin"});
    ASSERT_EQ(command.size(), 5u);
    EXPECT_EQ(command[0], std::string(QUARN_BUILD_DIR) + "/bundle/bin/quarn");
    // On a terminal of its own (script), so that what it writes to standard error stays there.
    const std::string line = "QT_QPA_PLATFORM=offscreen " + ShellLine(command);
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
    // BinHex, named so (the Upload pane's BinHex box is on unless the user turns it off).
    EXPECT_EQ(TestSupport::FolderEntries(root + "/up"),
              (std::vector<std::string>{"one.txt.hqx", "two.bin.hqx"}));
    for (const char* name : {"one.txt.hqx", "two.bin.hqx"})
        EXPECT_EQ(
            TestSupport::ReadWholeFile(root + "/up/" + name).find("(This file must be converted with BinHex"),
            0u)
            << name;
}
