// The program as a person starts it: the README's run command on a desktop (Xvfb with a window
// manager), its standard error on a terminal and the journal played by the fixture. It opens on
// the user's shortcuts, writes its start to standard error and its banner to the transcript, and
// Ctrl+Q ends it with status 0, leaving no process behind. A screenshot of the first window is
// kept in the build tree's test-artifacts/launch/.
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "Application/Items/ItemAccessSpec.h"
#include "Application/Items/RemoteItemSpec.h"
#include "Application/Shortcuts/Shortcut.h"
#include "Application/Shortcuts/ShortcutCollection.h"
#include "Application/Shortcuts/ShortcutCollectionSavedData.h"
#include "Utilities/TextEncoding.h"
#include "tests/Application/Shortcuts/ShortcutListFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(Launch, TheRunCommandOpensTheShortcutsWindowAndCtrlQEndsTheProgram) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the fixture plays the journal on a /run of its own, in a mount namespace that "
                        "needs root";
    for (const char* program : {"Xvfb", "openbox", "xdotool", "unshare"})
        if (TestSupport::FindProgram(program).empty())
            GTEST_SKIP() << program << " is not installed (scripts/install-deps installs it)";
    if (!TestSupport::MayStartServer("Xvfb"))
        return;

    // The shortcuts of a user who has made some.
    const ShortcutCollectionSavedDataPtr saved = ShortcutCollectionSavedData::FromUserPreferences();
    saved->Collection()->Append(
        MakeShortcut("Project releases", "ftp://ftp.example.org/pub/releases/", "ID-1"));
    saved->Collection()->Append(
        MakeShortcut("Web site", "ftps://deploy@www.example.com/var/www/;auth=tls", "ID-2"));
    saved->Collection()->Append(MakeShortcut("Home", "sftp://alice@files.example.net/home/alice/", "ID-3"));
    saved->Save();

    const std::string out = std::string(QUARN_ARTIFACTS_DIR) + "/launch";
    ASSERT_EQ(std::system(("rm -rf '" + out + "' && mkdir -p '" + out + "'").c_str()), 0);
    int status = -1;
    const std::string output = TestSupport::RunProgram(
        {"unshare", "--mount", "--propagation", "private", "python3",
         std::string(QUARN_SOURCE_DIR) + "/scripts/fixtures/desktop-session.py", out, "Quarn Shortcuts",
         QUARN_SCREENSHOT, "--", "env", std::string("QUARN_BUILD_DIR=") + QUARN_BUILD_DIR,
         std::string(QUARN_SOURCE_DIR) + "/scripts/run"},
        "", &status);
    ASSERT_EQ(status, 0) << output;

    const std::string err = TestSupport::ReadWholeFile(out + "/stderr.txt");
    EXPECT_EQ(err.compare(0, 38, "=== Quarn launching ===\n\nApp starting\n"), 0) << err;

    // The banner, then the launch time, in the transcript.
    std::vector<std::string> transcript;
    for (const std::string& line : Lines(TestSupport::ReadWholeFile(out + "/journal.txt")))
        if (line.compare(0, 11, "transcript\t") == 0)
            transcript.push_back(line.substr(11));
    ASSERT_GE(transcript.size(), 2u) << TestSupport::ReadWholeFile(out + "/journal.txt");
    EXPECT_EQ(transcript[0].compare(0, 10, "Quarn 1.0 "), 0) << transcript[0];
    EXPECT_NE(transcript[0].find(" (source build) running on "), std::string::npos) << transcript[0];
    EXPECT_EQ(transcript[1].compare(0, 12, "Launched at "), 0) << transcript[1];
    EXPECT_NE(transcript[1].find(" (local)"), std::string::npos) << transcript[1];

    EXPECT_EQ(TestSupport::ReadWholeFile(out + "/result.txt"), "status 0\n");
    EXPECT_GT(TestSupport::ReadWholeFile(out + "/screen.png").size(), 1000u);
}

} // namespace
