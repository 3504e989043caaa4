// Quarn as a person uses it on a desktop (Xvfb with openbox): started by the README's run command
// on a fresh profile, it opens "New Connection 1" with the connect sheet; the host, user name and
// password typed into it (and the port among the options) connect to the tests' own FTP server and
// list its folder; "Add to keychain" keeps the password in the Secret Service, where secret-tool
// finds it, and the next connection to that server takes it from there without asking. A shortcut
// made on the connect sheet is kept, without its password, and opens the server after a restart;
// the sheet hangs from its window and moves with it; when the last window goes the Shortcuts window
// is shown, and closing it ends the program. Ctrl+Q ends the program with status 0, typed into a
// transfer window or into its connect sheet. A box ticked in Preferences is ticked in the next
// start's. Screenshots are kept in the build tree's
// test-artifacts/program-desktop/.
//
// Everything reaches the program as keys typed into its windows (xdotool); nothing is driven from
// inside. The outer test starts the display and runs this program again on it, with only the inner
// test.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QImage>
#include <QRect>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <boost/optional.hpp>

#include "Application/Documents/Droplets.h"
#include "Application/FileTypes/TransferFormatCommands.h"
#include "Platform/PreferencesDomain.h"
#include "Utilities/Preference.h"
#include "Utilities/PreferenceStorages.h"
#include "Utilities/Preferences.h"
#include "tests/AppKit/DropletLauncher.h"
#include "tests/AppKit/QtSessionTestSupport.h"
#include "tests/Application/Engine/SessionServers.h"
#include "tests/Application/Shortcuts/ShortcutListFixtures.h"
#include "tests/Platform/ScopedEnvironment.h"
#include "tests/Protocols/FTPTestSupport.h"
#include "tests/Protocols/WritableVsftpd.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WaitFor.h"

extern char** environ;

namespace {

constexpr const char* kOnDesktop = "QUARN_PROGRAM_DESKTOP";
const std::string kArtifacts = std::string(QUARN_ARTIFACTS_DIR) + "/program-desktop";

// What xdotool prints, and its status.
std::string Xdotool(const std::vector<std::string>& arguments, int* status = nullptr) {
    std::vector<std::string> command{"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    int ignored = 0;
    return TestSupport::RunProgram(command, "", status ? status : &ignored);
}

// The last visible window whose whole title matches, or "" when none does.
std::string FindWindow(const std::string& title) {
    int status = -1;
    const std::string found = Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}, &status);
    if (status != 0)
        return "";
    const size_t end = found.find_last_not_of(" \n");
    if (end == std::string::npos)
        return "";
    const size_t start = found.find_last_of('\n', end);
    return found.substr(start == std::string::npos ? 0 : start + 1,
                        end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Polls the X server for a condition, up to the given time: the program runs in another process,
// so there is no event of ours to wait on.
// How many visible windows have a whole title that matches.
int CountWindows(const std::string& title) {
    int status = -1;
    const std::string found = Xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}, &status);
    int count = 0;
    for (char c : found)
        count += c == '\n';
    return status == 0 ? count : 0;
}

using TestSupport::WaitFor;

// The titles of the visible windows, a line each: what a failed wait saw.
std::string VisibleWindowTitles() {
    std::string titles;
    const std::string windows = Xdotool({"search", "--onlyvisible", "--name", "."});
    size_t start = 0;
    for (size_t end; (end = windows.find('\n', start)) != std::string::npos; start = end + 1)
        titles += "window: " + Xdotool({"getwindowname", windows.substr(start, end - start)});
    return titles;
}

std::string WaitForWindow(const std::string& title, int seconds = 60) {
    std::string window;
    WaitFor([&] { return !(window = FindWindow(title)).empty(); }, seconds);
    return window;
}

// Keys into the window, once it is the active one, as the keyboard types them.
void Activate(const std::string& window) {
    Xdotool({"windowactivate", "--sync", window});
}
void Type(const std::string& text) {
    Xdotool({"type", "--clearmodifiers", "--delay", "30", text});
}
void Key(const std::string& keys) {
    Xdotool({"key", "--clearmodifiers", keys});
}

// The screen once the active window, if there is one, is shown: mapped, framed and drawn
// (quarn_screenshot waits for that, up to a minute).
void KeepScreenshot(const std::string& name = "settling.png") {
    int status = -1;
    const std::string active = Xdotool({"getactivewindow"}, &status);
    const std::string window = status == 0 ? active.substr(0, active.find_first_of(" \n")) : "";
    std::vector<std::string> command = {QUARN_SCREENSHOT, kArtifacts + "/" + name};
    if (!window.empty() && std::isdigit(static_cast<unsigned char>(window[0])))
        command.push_back(window);
    const std::string said = TestSupport::RunProgram(command, "", &status);
    EXPECT_EQ(status, 0) << name << ": " << said;
}

// The program, started as the README starts it, its output in a file.
class RunningQuarn {
public:
    explicit RunningQuarn(const std::vector<std::string>& command, const std::string& output)
        : mOutput(output) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&mPid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            mPid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningQuarn() {
        if (mPid > 0 && !mExited) {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
    }
    bool Started() const { return mPid > 0; }
    // Whether it has ended, with its exit status in status (-1 for a signal).
    bool Ended(int* status) {
        if (!mExited) {
            int raw = 0;
            if (waitpid(mPid, &raw, WNOHANG) != mPid)
                return false;
            mExited = true;
            mStatus = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        }
        if (status)
            *status = mStatus;
        return true;
    }
    std::string Output() const { return TestSupport::ReadWholeFile(mOutput); }

private:
    pid_t mPid = -1;
    bool mExited = false;
    int mStatus = -1;
    std::string mOutput;
};

std::vector<std::string> RunCommand() {
    return {"env", std::string("QUARN_BUILD_DIR=") + QUARN_BUILD_DIR,
            std::string(QUARN_SOURCE_DIR) + "/scripts/run"};
}

class ProgramOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv(kOnDesktop))
            GTEST_SKIP() << "runs on the display of Desktop/ProgramUnderXvfb.AsAPersonUsesIt";
        if (!TestSupport::SharedSecretService().IsRunning())
            GTEST_SKIP() << TestSupport::SharedSecretService().Problem();
    }
};

// Where a window's contents are on the screen, as xdotool tells it.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

Geometry WindowGeometry(const std::string& window) {
    Geometry geometry;
    const std::string shell = Xdotool({"getwindowgeometry", "--shell", window});
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, int*>>{{"X=", &geometry.x},
                                                   {"Y=", &geometry.y},
                                                   {"WIDTH=", &geometry.width},
                                                   {"HEIGHT=", &geometry.height}}) {
        const size_t at = shell.find("\n" + name);
        if (at != std::string::npos)
            *value = std::atoi(shell.c_str() + at + 1 + name.size());
    }
    return geometry;
}

// Types the server into the connect sheet from its Connect to field: host, user name, password.
void TypeLogin(const std::string& host, const std::string& user, const std::string& password) {
    Type(host);
    Key("Tab");
    Type(user);
    Key("Tab");
    if (!password.empty()) {
        Key("ctrl+a");
        Type(password);
    }
}

// From the password field on: "Add to keychain" when asked, and the port among the options, where
// the focus stays.
void TypeOptions(bool addToKeychain, uint16_t port, bool encryptionBox = false) {
    // The protocol pop-up, the encryption box where it may be changed, then the keychain box, then
    // the options' disclosure button.
    Key("Tab");
    if (encryptionBox)
        Key("Tab");
    Key("Tab");
    if (addToKeychain)
        Key("space");
    Key("Tab");
    // The options open, the button keeping the focus, and the sheet grows to show them (keys typed
    // while it grows wait for its end); then the folder, then the port.
    int status = -1;
    const std::string active = Xdotool({"getactivewindow"}, &status);
    const std::string sheet = status == 0 ? active.substr(0, active.find_first_of(" \n")) : "";
    const int closedHeight = WindowGeometry(sheet).height;
    Key("space");
    EXPECT_TRUE(WaitFor([&] { return WindowGeometry(sheet).height > closedHeight; }, 60))
        << "the connect sheet did not grow for its options";
    KeepScreenshot();
    Key("Tab");
    Key("Tab");
    Type(std::to_string(port));
}

// Types a connection into the connect sheet that has the focus: host, user name, password, "Add
// to keychain" when asked, and the port among the options; Return connects.
void TypeConnection(const std::string& host, const std::string& user, const std::string& password,
                    bool addToKeychain, uint16_t port, bool encryptionBox = false) {
    TypeLogin(host, user, password);
    TypeOptions(addToKeychain, port, encryptionBox);
    Key("Return");
}

std::string Describe(const Geometry& geometry) {
    return std::to_string(geometry.x) + "," + std::to_string(geometry.y) + " " +
           std::to_string(geometry.width) + "x" + std::to_string(geometry.height);
}

// The sheet hangs from the window's top edge, centred on it: its contents start below the window's
// by no more than the sheet's own title bar.
bool HangsFrom(const std::string& sheet, const std::string& window) {
    const Geometry s = WindowGeometry(sheet), w = WindowGeometry(window);
    return s.width > 0 && w.width > 0 && std::abs((s.x + s.width / 2) - (w.x + w.width / 2)) <= 4 &&
           s.y >= w.y && s.y <= w.y + 48;
}

// In the Shortcuts window the menus are Quarn, File, Edit, Go, Shortcuts.
constexpr int kShortcutsWindowShortcutsMenu = 4;

// The Shortcuts menu of the active window, from the keyboard (Alt, then along the menu bar to the
// menu at that place), and its first shortcut chosen.
void ChooseTheFirstShortcut(int menuPlace) {
    Key("alt");
    for (int i = 0; i < menuPlace; ++i)
        Key("Right");
    Key("Down");
    Key("Return");
}

// On the connect sheet, with the focus on the port: from there back over the folder, the options'
// button, the keychain box, the protocol, the password, the user name and Connect to, to the
// Shortcuts pull-down; Make Shortcut…, and the name typed into its question.
void MakeShortcutOnTheSheet(const std::string& name, const std::string& screenshot) {
    for (int i = 0; i < 8; ++i)
        Key("shift+Tab");
    Key("space");
    Key("Down");
    Key("Return");
    const std::string naming = WaitForWindow("Make Shortcut");
    ASSERT_FALSE(naming.empty()) << VisibleWindowTitles();
    Activate(naming);
    Key("ctrl+a");
    Type(name);
    KeepScreenshot(screenshot);
    Key("Return");
    ASSERT_TRUE(WaitFor([&] { return FindWindow("Make Shortcut").empty(); }, 60));
}

// The window opened on the server, the password typed when the program asks for it. The program
// asks only where the keyring has no password for the login, and its question may come a while
// after the shortcut was chosen: the wait ends at the question or at the listing.
void AnswerAPasswordPrompt(const std::string& password, const std::string& listingTitle) {
    std::string prompt;
    ASSERT_TRUE(WaitFor(
        [&] {
            prompt = FindWindow("Quarn");
            return !prompt.empty() || !FindWindow(listingTitle).empty();
        },
        60))
        << VisibleWindowTitles();
    if (prompt.empty())
        return;
    Activate(prompt);
    Type(password);
    Key("Return");
}

// What the program started next reads: the protocol its connect sheet starts from ("CTX!" FTP,
// "TLS!" FTP with TLS) and, when given, whether it shows the Shortcuts window at the start, whatever
// the cases before left.
void StartFrom(const char (&connectionType)[5], boost::optional<bool> shortcutsShown = boost::none) {
    DefaultConnectionType.Set(MakeFourCharCode(connectionType));
    if (shortcutsShown)
        ShortcutListVisible.Set(*shortcutsShown);
    PreferenceBase::SaveAll();
    EXPECT_TRUE(Platform::PreferencesDomain::Named(kApplicationID).Synchronize());
}

// The program, started as the README starts it (its output in the artifacts' file), connecting
// from its first connect sheet to 127.0.0.1 at the port with the login typed (TypeConnection).
std::unique_ptr<RunningQuarn> ConnectInANewRun(const std::string& output, const std::string& user,
                                               const std::string& password, bool addToKeychain, UInt16 port,
                                               bool encryptionBox = false) {
    auto quarn = std::make_unique<RunningQuarn>(RunCommand(), kArtifacts + "/" + output);
    EXPECT_TRUE(quarn->Started());
    EXPECT_FALSE(WaitForWindow("New Connection 1", 240).empty()) << quarn->Output();
    const std::string sheet = WaitForWindow("New Connection");
    EXPECT_FALSE(sheet.empty()) << quarn->Output();
    if (!sheet.empty()) {
        Activate(sheet);
        TypeConnection("127.0.0.1", user, password, addToKeychain, port, encryptionBox);
    }
    return quarn;
}

// The same, to the server's anonymous login over TLS.
std::unique_ptr<RunningQuarn> ConnectOverTLSInANewRun(const std::string& output, UInt16 port) {
    return ConnectInANewRun(output, "anonymous", "guest@example.com", false, port, true);
}

// Ctrl+Q in the window ends the program, with status 0.
void QuitFrom(RunningQuarn& quarn, const std::string& window) {
    int status = -1;
    Activate(window);
    Key("ctrl+q");
    ASSERT_TRUE(WaitFor([&] { return quarn.Ended(&status); }, 60)) << quarn.Output();
    EXPECT_EQ(status, 0) << quarn.Output();
}

TEST_F(ProgramOnTheDesktop, ConnectsFromTheConnectSheetAndTakesThePasswordFromTheKeyringNextTime) {
    const std::string root = TestSupport::MakeTemporaryFolder("served");
    TestSupport::WriteWholeFile(root + "/readme.txt", "hello\n");
    ASSERT_EQ(mkdir((root + "/pub").c_str(), 0755), 0);
    const FTPTest::Proftpd server(root);
    if (server.Missing())
        GTEST_SKIP() << server.Problem();
    ASSERT_NE(server.Port(), 0) << server.Problem();

    RunningQuarn quarn(RunCommand(), kArtifacts + "/output.txt");
    ASSERT_TRUE(quarn.Started());
    const std::string first = WaitForWindow("New Connection 1", 240);
    ASSERT_FALSE(first.empty()) << quarn.Output();
    const std::string sheet = WaitForWindow("New Connection");
    ASSERT_FALSE(sheet.empty()) << quarn.Output();
    Activate(sheet);
    KeepScreenshot("connect-sheet.png");
    TypeConnection("127.0.0.1", server.User(), server.Password(), true, server.Port());

    // The window lists the login folder, titled after it and the server.
    const std::string listing = WaitForWindow(".* -- 127\\.0\\.0\\.1", 60);
    ASSERT_FALSE(listing.empty()) << quarn.Output();
    KeepScreenshot("listing.png");

    // The keyring holds the password, as any program of the user's can read it.
    int status = -1;
    const std::string stored =
        TestSupport::SharedSecretService().Run({"secret-tool", "lookup", "server", "127.0.0.1", "account",
                                                server.User(), "port", std::to_string(server.Port())},
                                               "", &status);
    EXPECT_EQ(stored, server.Password()) << status;

    // The next connection to that server: host and user name only.
    Activate(listing);
    Key("ctrl+n");
    const std::string next = WaitForWindow("New Connection");
    ASSERT_FALSE(next.empty()) << quarn.Output();
    Activate(next);
    TypeConnection("127.0.0.1", server.User(), "", false, server.Port());
    // Onto the same folder as the first, it is told apart by a number.
    EXPECT_TRUE(WaitFor([&] { return CountWindows(".* -- 127\\.0\\.0\\.1( \\(2\\))?") == 2; }, 60))
        << quarn.Output();
    EXPECT_TRUE(FindWindow("Enter Password").empty());
    KeepScreenshot("second-connection.png");

    Activate(listing);
    Key("ctrl+q");
    ASSERT_TRUE(WaitFor([&] { return quarn.Ended(&status); }, 60)) << quarn.Output();
    EXPECT_EQ(status, 0) << quarn.Output();
}

// Ctrl+Q typed into the connect sheet, the sheet having the keyboard (its window's menus do not),
// ends the program as the menu's Quit does.
TEST_F(ProgramOnTheDesktop, CtrlQInTheConnectSheetEndsTheProgram) {
    RunningQuarn quarn(RunCommand(), kArtifacts + "/quit-from-sheet-output.txt");
    ASSERT_TRUE(quarn.Started());
    ASSERT_FALSE(WaitForWindow("New Connection 1", 240).empty()) << quarn.Output();
    const std::string sheet = WaitForWindow("New Connection");
    ASSERT_FALSE(sheet.empty()) << quarn.Output();
    Activate(sheet);
    Type("127.0.0.1");
    KeepScreenshot("quit-from-connect-sheet.png");
    QuitFrom(quarn, sheet);
}

// The user's answers to a login the server refused and to a certificate the system does not trust,
// and a URL handed over by a second start of the program, which is downloaded only once the user
// has said yes; without a running Quarn the same start becomes Quarn and does the same.
TEST_F(ProgramOnTheDesktop, RefusedLoginsUntrustedCertificatesAndURLsFromAnotherStartAskTheUser) {
    const std::string root = TestSupport::MakeTemporaryFolder("served");
    TestSupport::WriteWholeFile(root + "/readme.txt", "hello\n");
    const FTPTest::Proftpd server(root);
    if (server.Missing())
        GTEST_SKIP() << server.Problem();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const std::string downloads = TestSupport::MakeTemporaryFolder("downloads");
    setenv("DownloadFolder", downloads.c_str(), 1);

    {
        RunningQuarn quarn(RunCommand(), kArtifacts + "/refused-output.txt");
        ASSERT_TRUE(quarn.Started());
        ASSERT_FALSE(WaitForWindow("New Connection 1", 240).empty()) << quarn.Output();
        std::string sheet = WaitForWindow("New Connection");
        ASSERT_FALSE(sheet.empty());
        Activate(sheet);
        TypeConnection("127.0.0.1", server.User(), "not-the-password", false, server.Port());

        // The server's refusal, then the sheet again with the password to correct.
        const std::string refusal = WaitForWindow("Quarn", 60);
        ASSERT_FALSE(refusal.empty()) << quarn.Output() << VisibleWindowTitles();
        KeepScreenshot("login-refused.png");
        Activate(refusal);
        Key("Return");
        sheet = WaitForWindow("New Connection");
        ASSERT_FALSE(sheet.empty()) << quarn.Output();
        Activate(sheet);
        KeepScreenshot("login-again.png");
        Type(server.Password());
        Key("Return");
        ASSERT_FALSE(WaitForWindow(".* -- 127\\.0\\.0\\.1", 60).empty()) << quarn.Output();

        // A second start hands its URL over and ends at once; the file comes after the yes.
        const std::string url =
            "ftp://" + server.User() + "@127.0.0.1:" + std::to_string(server.Port()) + "/readme.txt";
        int status = -1;
        TestSupport::RunProgram({std::string(QUARN_BUILD_DIR) + "/bundle/bin/quarn", url}, "", &status);
        EXPECT_EQ(status, 0);
        const std::string question = WaitForWindow("Quarn", 60);
        ASSERT_FALSE(question.empty()) << quarn.Output();
        KeepScreenshot("handed-over-url.png");
        EXPECT_TRUE(TestSupport::FolderEntries(downloads).empty());
        Activate(question);
        Key("Return");
        EXPECT_TRUE(
            WaitFor([&] { return TestSupport::ReadWholeFile(downloads + "/readme.txt") == "hello\n"; }, 60))
            << quarn.Output();

        Activate(FindWindow(".* -- 127\\.0\\.0\\.1"));
        Key("ctrl+q");
        ASSERT_TRUE(WaitFor([&] { return quarn.Ended(&status); }, 60)) << quarn.Output();
        EXPECT_EQ(status, 0) << quarn.Output();
    }

    // No Quarn runs: the start with the URL is Quarn, and asks the same.
    ASSERT_EQ(unlink((downloads + "/readme.txt").c_str()), 0);
    {
        const std::string url =
            "ftp://" + server.User() + "@127.0.0.1:" + std::to_string(server.Port()) + "/readme.txt";
        RunningQuarn quarn({std::string(QUARN_BUILD_DIR) + "/bundle/bin/quarn", url},
                           kArtifacts + "/url-output.txt");
        ASSERT_TRUE(quarn.Started());
        const std::string question = WaitForWindow("Quarn", 120);
        ASSERT_FALSE(question.empty()) << quarn.Output();
        Activate(question);
        Key("Return");
        // No window knows the password yet: the sheet asks for it.
        std::string password;
        ASSERT_TRUE(WaitFor(
            [&] {
                password = FindWindow("Quarn");
                return !password.empty() && password != question;
            },
            60))
            << quarn.Output() << VisibleWindowTitles();
        Activate(password);
        KeepScreenshot("password-sheet.png");
        Type(server.Password());
        Key("Return");
        EXPECT_TRUE(
            WaitFor([&] { return TestSupport::ReadWholeFile(downloads + "/readme.txt") == "hello\n"; }, 60))
            << quarn.Output() << VisibleWindowTitles();
        int status = -1;
        for (const std::string& window : {FindWindow(".* -- 127\\.0\\.0\\.1"), FindWindow("Quarn Shortcuts")})
            if (!window.empty()) {
                Activate(window);
                break;
            }
        Key("ctrl+q");
        ASSERT_TRUE(WaitFor([&] { return quarn.Ended(&status); }, 60)) << quarn.Output();
        EXPECT_EQ(status, 0) << quarn.Output();
    }
}

// A server whose certificate the system does not trust: the certificate sheet; Cancel gives the
// connect sheet again, and Continue connects.
TEST_F(ProgramOnTheDesktop, AnUntrustedCertificateIsAskedAboutAndContinueConnects) {
    const std::string root = TestSupport::MakeTemporaryFolder("served-tls");
    TestSupport::WriteWholeFile(root + "/readme.txt", "hello\n");
    const Server server(Kind::VsftpdExplicitTLS13, root, false);
    if (!Runs(server, Kind::VsftpdExplicitTLS13))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    StartFrom("TLS!");
    const std::unique_ptr<RunningQuarn> running =
        ConnectOverTLSInANewRun("certificate-output.txt", server.Port());
    RunningQuarn& quarn = *running;

    std::string question = WaitForWindow("Quarn", 60);
    ASSERT_FALSE(question.empty()) << quarn.Output() << VisibleWindowTitles();
    KeepScreenshot("certificate-question.png");
    Activate(question);
    Key("Escape");
    const std::string sheet = WaitForWindow("New Connection");
    ASSERT_FALSE(sheet.empty()) << quarn.Output();
    Activate(sheet);
    Key("Return");
    question = WaitForWindow("Quarn", 60);
    ASSERT_FALSE(question.empty()) << quarn.Output();
    Activate(question);
    Key("Return");
    const std::string listing = WaitForWindow(".* -- 127\\.0\\.0\\.1", 60);
    KeepScreenshot("certificate-accepted.png");
    ASSERT_FALSE(listing.empty()) << quarn.Output() << VisibleWindowTitles();
    QuitFrom(quarn, listing);
}

// "Always trust this certificate for 127.0.0.1", ticked with the keyboard once Show Certificate
// has shown it: the next run of Quarn connects to that server without asking; another
// certificate on that host and port is asked about again, as a changed one.
TEST_F(ProgramOnTheDesktop, AnAlwaysTrustedCertificateIsNotAskedAboutInTheNextRun) {
    const std::string root = TestSupport::MakeTemporaryFolder("served-trusted");
    TestSupport::WriteWholeFile(root + "/readme.txt", "hello\n");
    StartFrom("TLS!");
    UInt16 port = 0;
    {
        const Server server(Kind::VsftpdExplicitTLS13, root, false);
        if (!Runs(server, Kind::VsftpdExplicitTLS13))
            GTEST_SKIP() << server.Skip();
        ASSERT_NE(server.Port(), 0) << server.Problem();
        port = server.Port();

        std::unique_ptr<RunningQuarn> quarn = ConnectOverTLSInANewRun("always-trust-output.txt", port);
        const std::string question = WaitForWindow("Quarn", 60);
        ASSERT_FALSE(question.empty()) << quarn->Output() << VisibleWindowTitles();
        Activate(question);
        // Continue has the focus: Tab to Show Certificate, which shows the box; back to it.
        Key("Tab");
        Key("space");
        Key("shift+Tab");
        Key("shift+Tab");
        Key("space");
        KeepScreenshot("certificate-always-trust.png");
        Key("Return");
        const std::string listing = WaitForWindow(".* -- 127\\.0\\.0\\.1", 60);
        ASSERT_FALSE(listing.empty()) << quarn->Output() << VisibleWindowTitles();
        QuitFrom(*quarn, listing);
        const std::string settings =
            TestSupport::ReadWholeFile(Platform::PreferencesDomain::Named(kApplicationID).FilePath());
        EXPECT_NE(settings.find("<key>127.0.0.1:" + std::to_string(port) + "</key>"), std::string::npos)
            << settings;

        quarn = ConnectOverTLSInANewRun("always-trusted-output.txt", port);
        const std::string again = WaitForWindow(".* -- 127\\.0\\.0\\.1", 60);
        ASSERT_FALSE(again.empty()) << quarn->Output() << VisibleWindowTitles();
        EXPECT_EQ(CountWindows("Quarn"), 0) << VisibleWindowTitles();
        KeepScreenshot("certificate-always-trusted.png");
        QuitFrom(*quarn, again);
    }

    const Server other(Kind::VsftpdExplicitTLS13, root, false, SSHServer::Options(),
                       {"listen_port=" + std::to_string(port)});
    ASSERT_EQ(other.Port(), port) << other.Problem();
    const std::unique_ptr<RunningQuarn> quarn =
        ConnectOverTLSInANewRun("changed-certificate-output.txt", port);
    const std::string question = WaitForWindow("Quarn", 60);
    ASSERT_FALSE(question.empty()) << quarn->Output() << VisibleWindowTitles();
    KeepScreenshot("certificate-changed.png");
    Activate(question);
    Key("Escape");
    EXPECT_FALSE(WaitForWindow("New Connection").empty()) << quarn->Output();
}

// FTP with TLS to an implicit-TLS server on a port other than 990: the window does not wait for
// ever for the greeting; after the stall time-out (3 seconds here) it says why the server most
// likely did not greet, and OK gives the connect sheet again.
TEST_F(ProgramOnTheDesktop, AnImplicitTLSServerOnAnotherPortIsReportedAfterTheStallTimeOut) {
    std::string certificate, key;
    if (!FTPTest::MakeTestCertificate(&certificate, &key))
        GTEST_SKIP() << "openssl could not make the test certificate";
    const std::string root = TestSupport::MakeTemporaryFolder("served-implicit");
    const FTPTest::Vsftpd server(root, "vsftpd-tls.py", {certificate, key, "implicit_ssl=YES"});
    if (server.Missing())
        GTEST_SKIP() << "vsftpd is not installed";
    ASSERT_NE(server.Port(), 0) << server.Problem();
    StallTimeout.Set(3);
    StartFrom("TLS!");
    const std::unique_ptr<RunningQuarn> running =
        ConnectOverTLSInANewRun("no-greeting-output.txt", server.Port());
    RunningQuarn& quarn = *running;
    const std::string error = WaitForWindow("Quarn", 60);
    ASSERT_FALSE(error.empty()) << quarn.Output() << VisibleWindowTitles();
    KeepScreenshot("no-greeting.png");
    Activate(error);
    Key("Return");
    EXPECT_FALSE(WaitForWindow("New Connection").empty()) << quarn.Output() << VisibleWindowTitles();
    StallTimeout.Set(60);
    PreferenceBase::SaveAll();
    ASSERT_TRUE(Platform::PreferencesDomain::Named(kApplicationID).Synchronize());
}

// A shortcut made on the connect sheet (Shortcuts ▸ Make Shortcut…, a name, OK, then Connect) is in
// the Shortcuts window, the Shortcuts menu and the stored list at once, without its password (the
// keyring has it), and is there after a restart, where it opens the server again. The sheet hangs
// from its window's top edge and goes with the window when it moves. The last window going leaves
// the Shortcuts window shown: after a Cancel on the first connect sheet and after the last transfer
// window is closed; closing the Shortcuts window then ends the program.
TEST_F(ProgramOnTheDesktop, AShortcutMadeOnTheConnectSheetIsKeptWithoutItsPasswordAndOpensAfterARestart) {
    const std::string root = TestSupport::MakeTemporaryFolder("served");
    TestSupport::WriteWholeFile(root + "/readme.txt", "hello\n");
    const FTPTest::Proftpd server(root);
    if (server.Missing())
        GTEST_SKIP() << server.Problem();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    // Titled after its folder and the server, or the shortcut that leads there.
    const std::string listingTitle = ".* -- (127\\.0\\.0\\.1|Test server)";
    const std::string stored =
        std::string(std::getenv("XDG_CONFIG_HOME")) + "/quarn/com.ostrel.Quarn.Shortcuts.plist";
    // The sheet starts from FTP, and the Shortcuts window is shown at the start.
    StartFrom("CTX!", true);
    ASSERT_FALSE(HasFailure());

    {
        RunningQuarn quarn(RunCommand(), kArtifacts + "/shortcut-output.txt");
        ASSERT_TRUE(quarn.Started());
        const std::string window = WaitForWindow("New Connection 1", 240);
        ASSERT_FALSE(window.empty()) << quarn.Output();
        const std::string sheet = WaitForWindow("New Connection");
        ASSERT_FALSE(sheet.empty()) << quarn.Output();
        EXPECT_TRUE(WaitFor([&] { return HangsFrom(sheet, window); }, 60))
            << "sheet " << Describe(WindowGeometry(sheet)) << ", window " << Describe(WindowGeometry(window));
        KeepScreenshot("connect-sheet-over-window.png");
        const Geometry before = WindowGeometry(window);
        Xdotool({"windowmove", window, before.x > 300 ? "40" : "420", "60"});
        EXPECT_TRUE(
            WaitFor([&] { return WindowGeometry(window).x != before.x && HangsFrom(sheet, window); }, 60))
            << "sheet " << Describe(WindowGeometry(sheet)) << ", window " << Describe(WindowGeometry(window));
        KeepScreenshot("connect-sheet-moved-with-window.png");

        Activate(sheet);
        TypeLogin("127.0.0.1", server.User(), server.Password());
        TypeOptions(true, server.Port());
        MakeShortcutOnTheSheet("Test server", "make-shortcut.png");
        ASSERT_FALSE(HasFatalFailure()) << quarn.Output();
        // Nothing is stored before Connect.
        EXPECT_EQ(TestSupport::ReadWholeFile(stored).find("Test server"), std::string::npos);
        // Return on the sheet connects.
        Activate(sheet);
        Key("Return");
        const std::string listing = WaitForWindow(listingTitle, 60);
        ASSERT_FALSE(listing.empty()) << quarn.Output() << VisibleWindowTitles();

        // Stored at once, with the server's port and user name and without the password.
        const std::string list = TestSupport::ReadWholeFile(stored);
        EXPECT_NE(list.find("<string>Test server</string>"), std::string::npos) << list;
        EXPECT_NE(list.find("ftp://" + server.User() + ":@127.0.0.1:" + std::to_string(server.Port()) + "/"),
                  std::string::npos)
            << list;
        EXPECT_EQ(list.find(server.Password()), std::string::npos) << list;

        // The Shortcuts window lists it, and its Shortcuts menu opens it again once its window is
        // closed.
        const std::string shortcuts = WaitForWindow("Quarn Shortcuts", 60);
        ASSERT_FALSE(shortcuts.empty()) << quarn.Output() << VisibleWindowTitles();
        Activate(shortcuts);
        KeepScreenshot("shortcuts-window.png");
        Activate(listing);
        Key("ctrl+w");
        ASSERT_TRUE(WaitFor([&] { return FindWindow(listingTitle).empty(); }, 60)) << VisibleWindowTitles();
        Activate(shortcuts);
        ChooseTheFirstShortcut(kShortcutsWindowShortcutsMenu);
        AnswerAPasswordPrompt(server.Password(), listingTitle);
        const std::string reopened = WaitForWindow(listingTitle, 60);
        ASSERT_FALSE(reopened.empty()) << quarn.Output() << VisibleWindowTitles();

        // Hidden before the quit, so that the next start shows no Shortcuts window of its own.
        Activate(shortcuts);
        Key("ctrl+w");
        ASSERT_TRUE(WaitFor([&] { return FindWindow("Quarn Shortcuts").empty(); }, 60));
        int status = -1;
        Activate(reopened);
        Key("ctrl+q");
        ASSERT_TRUE(WaitFor([&] { return quarn.Ended(&status); }, 60)) << quarn.Output();
        EXPECT_EQ(status, 0) << quarn.Output();
    }

    RunningQuarn quarn(RunCommand(), kArtifacts + "/shortcut-restart-output.txt");
    ASSERT_TRUE(quarn.Started());
    ASSERT_FALSE(WaitForWindow("New Connection 1", 240).empty()) << quarn.Output();
    const std::string sheet = WaitForWindow("New Connection");
    ASSERT_FALSE(sheet.empty()) << quarn.Output();
    EXPECT_TRUE(FindWindow("Quarn Shortcuts").empty());
    // Cancel on the first sheet: its window goes, and the Shortcuts window takes its place.
    Activate(sheet);
    Key("Escape");
    const std::string shortcuts = WaitForWindow("Quarn Shortcuts", 60);
    ASSERT_FALSE(shortcuts.empty()) << quarn.Output() << VisibleWindowTitles();
    EXPECT_TRUE(FindWindow("New Connection 1").empty());
    KeepScreenshot("after-cancel.png");
    Activate(shortcuts);
    ChooseTheFirstShortcut(kShortcutsWindowShortcutsMenu);
    AnswerAPasswordPrompt(server.Password(), listingTitle);
    const std::string listing = WaitForWindow(listingTitle, 60);
    ASSERT_FALSE(listing.empty()) << quarn.Output() << VisibleWindowTitles();
    KeepScreenshot("shortcut-after-restart.png");

    // The last transfer window closed: the Shortcuts window is shown again.
    Activate(shortcuts);
    Key("ctrl+w");
    ASSERT_TRUE(WaitFor([&] { return FindWindow("Quarn Shortcuts").empty(); }, 60));
    Activate(listing);
    Key("ctrl+w");
    const std::string shown = WaitForWindow("Quarn Shortcuts", 60);
    ASSERT_FALSE(shown.empty()) << quarn.Output() << VisibleWindowTitles();
    EXPECT_TRUE(FindWindow(listingTitle).empty());

    // The Shortcuts window, the last, closed: the program ends.
    int status = -1;
    Activate(shown);
    Key("ctrl+w");
    ASSERT_TRUE(WaitFor([&] { return quarn.Ended(&status); }, 60)) << quarn.Output() << VisibleWindowTitles();
    EXPECT_EQ(status, 0) << quarn.Output();
}

// The program started, its first connect sheet cancelled (Escape): the Shortcuts window that takes
// the window's place; "" when something on the way did not show.
std::string ShortcutsWindowInsteadOfTheFirstSheet(RunningQuarn& quarn) {
    if (!quarn.Started() || WaitForWindow("New Connection 1", 240).empty())
        return "";
    const std::string sheet = WaitForWindow("New Connection");
    if (sheet.empty())
        return "";
    Activate(sheet);
    Key("Escape");
    return WaitForWindow("Quarn Shortcuts", 60);
}

// The shortcuts window by the keyboard alone: New Shortcut (Ctrl+Shift+N) opens the editor, whose
// shortcut is in the window and the stored list at once, without its password (plistutil reads the
// list back; secret-tool finds the password in the keyring); Duplicate (Ctrl+D) and Delete (Del, then
// Return on the confirmation) change the stored list; a shortcut list handed to a second start
// ("quarn FILE") opens in a window of its own, and a shortcut copied from the Shortcuts window and
// pasted there is saved into that file. After a restart the shortcut, opened with Return, lists the
// server with the keyring's password, nobody asked for it.
TEST_F(ProgramOnTheDesktop,
       AShortcutMadeInTheEditorIsKeptWithItsPasswordInTheKeyringAndCopiedToAListDocument) {
    const std::string root = TestSupport::MakeTemporaryFolder("editor-served");
    TestSupport::WriteWholeFile(root + "/readme.txt", "hello\n");
    const FTPTest::Proftpd server(root);
    if (server.Missing())
        GTEST_SKIP() << server.Problem();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const std::string stored =
        std::string(std::getenv("XDG_CONFIG_HOME")) + "/quarn/com.ostrel.Quarn.Shortcuts.plist";
    const std::string listingTitle = ".* -- (127\\.0\\.0\\.1|Keyring server)";
    const std::string document = WriteShortcutList("Team.quarnShortcuts", {});
    // The stored list as plistutil reads it back, and how often the name is in it.
    const auto readBack = [&] {
        int status = -1;
        return TestSupport::RunProgram({"plistutil", "-i", stored, "-f", "xml", "-o", "-"}, "", &status);
    };
    const auto count = [](const std::string& text, const std::string& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    StartFrom("CTX!", false);
    ASSERT_FALSE(HasFailure());

    {
        RunningQuarn quarn(RunCommand(), kArtifacts + "/editor-output.txt");
        const std::string shortcuts = ShortcutsWindowInsteadOfTheFirstSheet(quarn);
        ASSERT_FALSE(shortcuts.empty()) << quarn.Output() << VisibleWindowTitles();

        Activate(shortcuts);
        Key("ctrl+shift+n");
        const std::string editor = WaitForWindow("Quarn: New Shortcut", 60);
        ASSERT_FALSE(editor.empty()) << quarn.Output() << VisibleWindowTitles();
        Activate(editor);
        // Name, kind, server, user name, password, protocol (the encryption box is off for FTP),
        // path, port.
        Type("Keyring server");
        Key("Tab");
        Key("Tab");
        Type("127.0.0.1");
        Key("Tab");
        Type(server.User());
        Key("Tab");
        Type(server.Password());
        Key("Tab");
        Key("Tab");
        Key("Tab");
        Type(std::to_string(server.Port()));
        KeepScreenshot("shortcut-editor.png");
        Key("Return");
        ASSERT_TRUE(WaitFor([&] { return FindWindow("Quarn: New Shortcut").empty(); }, 60))
            << VisibleWindowTitles();
        ASSERT_TRUE(WaitFor([&] { return count(readBack(), "<string>Keyring server</string>") == 1; }, 60))
            << readBack();
        EXPECT_EQ(readBack().find(server.Password()), std::string::npos) << readBack();
        int status = -1;
        EXPECT_EQ(
            TestSupport::SharedSecretService().Run({"secret-tool", "lookup", "server", "127.0.0.1", "account",
                                                    server.User(), "port", std::to_string(server.Port())},
                                                   "", &status),
            server.Password())
            << status;
        Activate(shortcuts);
        KeepScreenshot("shortcuts-window-with-shortcut.png");

        // The new shortcut is the selected one: Duplicate, then Delete of the one selected after the
        // confirmation.
        Key("ctrl+d");
        ASSERT_TRUE(WaitFor([&] { return count(readBack(), "<string>Keyring server</string>") == 2; }, 60))
            << readBack();
        Key("Delete");
        KeepScreenshot("delete-confirmation.png");
        Key("Return");
        ASSERT_TRUE(WaitFor([&] { return count(readBack(), "<string>Keyring server</string>") == 1; }, 60))
            << readBack();

        // The list document, handed over by a second start; the shortcut copied into it.
        std::vector<std::string> open = RunCommand();
        open.push_back(document);
        TestSupport::RunProgram(open, "", &status);
        const std::string list = WaitForWindow("Team\\.quarnShortcuts.*", 60);
        ASSERT_FALSE(list.empty()) << quarn.Output() << VisibleWindowTitles();
        Activate(shortcuts);
        Key("ctrl+a");
        Key("ctrl+c");
        Activate(list);
        Key("ctrl+v");
        ASSERT_TRUE(WaitFor(
            [&] { return TestSupport::ReadWholeFile(document).find("Keyring server") != std::string::npos; },
            60))
            << TestSupport::ReadWholeFile(document);
        EXPECT_EQ(TestSupport::ReadWholeFile(document).find(server.Password()), std::string::npos);
        KeepScreenshot("list-document.png");
        Activate(list);
        Key("ctrl+w");
        ASSERT_TRUE(WaitFor([&] { return FindWindow("Team\\.quarnShortcuts.*").empty(); }, 60));
        Activate(shortcuts);
        Key("ctrl+w");
        ASSERT_TRUE(WaitFor([&] { return FindWindow("Quarn Shortcuts").empty(); }, 60));
        // The Shortcuts window, the last, closed: the program ends.
        ASSERT_TRUE(WaitFor([&] { return quarn.Ended(&status); }, 60))
            << quarn.Output() << VisibleWindowTitles();
        EXPECT_EQ(status, 0) << quarn.Output();
    }

    RunningQuarn quarn(RunCommand(), kArtifacts + "/editor-restart-output.txt");
    const std::string shortcuts = ShortcutsWindowInsteadOfTheFirstSheet(quarn);
    ASSERT_FALSE(shortcuts.empty()) << quarn.Output() << VisibleWindowTitles();
    Activate(shortcuts);
    Key("Home");
    Key("Return");
    const std::string listing = WaitForWindow(listingTitle, 60);
    ASSERT_FALSE(listing.empty()) << quarn.Output() << VisibleWindowTitles();
    EXPECT_TRUE(FindWindow("Enter Password").empty());
    EXPECT_TRUE(FindWindow("Quarn").empty());
    KeepScreenshot("editor-shortcut-after-restart.png");
    QuitFrom(quarn, listing);
}

// The size of a file, -1 while there is none.
long long SizeOf(const std::string& path) {
    struct stat facts = {};
    return stat(path.c_str(), &facts) == 0 ? static_cast<long long>(facts.st_size) : -1;
}

// A new user's first afternoon, by the keyboard alone against vsftpd: a connection made from the
// connect sheet with a shortcut made on the way, a file put through the Put panel, a big file got,
// stopped part-way and got again (it goes on from the partial file's bytes), Quit, and the
// shortcut opening the server again after a restart. The server sends at most 3 MB a second, so
// that the download can be stopped in its middle.
TEST_F(ProgramOnTheDesktop, TheFirstAfternoonOfANewUser) {
    const std::string root = TestSupport::MakeTemporaryFolder("afternoon-served");
    const std::string local = TestSupport::MakeTemporaryFolder("afternoon-local");
    const std::string downloads = TestSupport::MakeTemporaryFolder("afternoon-downloads");
    const std::string protocol = TestSupport::MakeTemporaryFolder("afternoon-log") + "/vsftpd.log";
    constexpr size_t kBigFile = 16 << 20;
    const std::string big = TestSupport::RandomBytes(kBigFile, 54);
    TestSupport::WriteWholeFile(root + "/big.bin", big);
    TestSupport::WriteWholeFile(local + "/notes.txt", "put through the panel\n");
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(),
                        {"anon_max_rate=3000000", "xferlog_enable=YES", "log_ftp_protocol=YES",
                         "vsftpd_log_file=" + protocol});
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    setenv("DownloadFolder", downloads.c_str(), 1);
    const std::string stored =
        std::string(std::getenv("XDG_CONFIG_HOME")) + "/quarn/com.ostrel.Quarn.Shortcuts.plist";
    const std::string listingTitle = ".* -- (127\\.0\\.0\\.1|First afternoon)";
    StartFrom("CTX!", false);
    ASSERT_FALSE(HasFailure());

    {
        RunningQuarn quarn(RunCommand(), kArtifacts + "/afternoon-output.txt");
        ASSERT_TRUE(quarn.Started());
        ASSERT_FALSE(WaitForWindow("New Connection 1", 240).empty()) << quarn.Output();
        const std::string sheet = WaitForWindow("New Connection");
        ASSERT_FALSE(sheet.empty()) << quarn.Output();
        Activate(sheet);
        TypeLogin("127.0.0.1", "anonymous", "guest@example.com");
        TypeOptions(false, server.Port());
        MakeShortcutOnTheSheet("First afternoon", "afternoon-make-shortcut.png");
        ASSERT_FALSE(HasFatalFailure()) << quarn.Output();
        Activate(sheet);
        Key("Return");
        const std::string listing = WaitForWindow(listingTitle, 60);
        ASSERT_FALSE(listing.empty()) << quarn.Output() << VisibleWindowTitles();
        KeepScreenshot("afternoon-listing.png");
        const std::string list = TestSupport::ReadWholeFile(stored);
        EXPECT_NE(list.find("<string>First afternoon</string>"), std::string::npos) << list;
        EXPECT_EQ(list.find("guest@example.com"), std::string::npos) << list;

        // Put… (Ctrl+U): the panel opens on the window; the folder typed and Return open it, the
        // file's name typed in the list chooses it, and Return puts it. The whole name, so that it
        // also chooses the file where the Tab back to the list comes while the name field's
        // completion still has the keyboard (a busy machine) and the name goes into the field.
        Activate(listing);
        Key("ctrl+u");
        const std::string panel = WaitForWindow("Choose items to put on 127\\.0\\.0\\.1:", 60);
        ASSERT_FALSE(panel.empty()) << quarn.Output() << VisibleWindowTitles();
        Activate(panel);
        Type(local);
        Key("Return");
        KeepScreenshot("afternoon-put-panel.png");
        Key("shift+Tab");
        Type("notes.txt");
        KeepScreenshot("afternoon-put-chosen.png");
        Key("Return");
        EXPECT_TRUE(WaitFor(
            [&] { return TestSupport::ReadWholeFile(root + "/notes.txt") == "put through the panel\n"; }, 60))
            << quarn.Output() << VisibleWindowTitles();
        EXPECT_TRUE(FindWindow("Choose items to put on 127\\.0\\.0\\.1:").empty());
        EXPECT_FALSE(TestSupport::FolderEntries(root).size() > 2) << "the folder was put, not the file";

        // The big file: typed to select it, Ctrl+G, and Ctrl+. once part of it has come.
        const std::string partial = downloads + "/big.bin.part";
        Activate(listing);
        KeepScreenshot("afternoon-after-put.png");
        Type("big");
        Key("ctrl+g");
        ASSERT_TRUE(WaitFor([&] { return SizeOf(partial) >= static_cast<long long>(kBigFile) * 2 / 5; }, 60))
            << quarn.Output() << VisibleWindowTitles() << TestSupport::ReadWholeFile(protocol);
        Key("ctrl+period");
        KeepScreenshot("afternoon-stopped.png");
        const long long held = SizeOf(partial);
        EXPECT_LT(held, static_cast<long long>(kBigFile));
        // File ▸ Resume Downloads… offers it.
        Key("alt+f");
        KeepScreenshot("afternoon-file-menu-after-stop.png");
        // The menu closes, then the menu bar lets the keys go.
        Key("Escape");
        Key("Escape");

        // Get again: it goes on from the partial file, which becomes the whole file.
        Activate(listing);
        Type("big");
        Key("ctrl+g");
        EXPECT_TRUE(WaitFor(
            [&] {
                return TestSupport::FolderEntries(downloads) == std::vector<std::string>{"big.bin"} &&
                       SizeOf(downloads + "/big.bin") == static_cast<long long>(kBigFile);
            },
            60))
            << quarn.Output() << VisibleWindowTitles();
        KeepScreenshot("afternoon-resumed.png");
        EXPECT_TRUE(TestSupport::ReadWholeFile(downloads + "/big.bin") == big);
        EXPECT_NE(TestSupport::ReadWholeFile(protocol).find("\"REST "), std::string::npos);
        QuitFrom(quarn, listing);
    }

    // After a restart the shortcut opens the server from the Shortcuts menu.
    RunningQuarn quarn(RunCommand(), kArtifacts + "/afternoon-restart-output.txt");
    ASSERT_TRUE(quarn.Started());
    ASSERT_FALSE(WaitForWindow("New Connection 1", 240).empty()) << quarn.Output();
    const std::string sheet = WaitForWindow("New Connection");
    ASSERT_FALSE(sheet.empty()) << quarn.Output();
    Activate(sheet);
    Key("Escape");
    const std::string shortcuts = WaitForWindow("Quarn Shortcuts", 60);
    ASSERT_FALSE(shortcuts.empty()) << quarn.Output() << VisibleWindowTitles();
    KeepScreenshot("afternoon-shortcuts-after-restart.png");
    Activate(shortcuts);
    ChooseTheFirstShortcut(kShortcutsWindowShortcutsMenu);
    std::string listing;
    const bool listed = WaitFor(
        [&] {
            listing = FindWindow(listingTitle);
            return !listing.empty() || !FindWindow("Quarn").empty();
        },
        60);
    if (listing.empty())
        KeepScreenshot("afternoon-reopen-question.png");
    ASSERT_TRUE(listed && !listing.empty()) << quarn.Output() << VisibleWindowTitles();
    KeepScreenshot("afternoon-reopened.png");
    QuitFrom(quarn, listing);
}

// Droplets on the desktop: Thunar shows a folder holding a droplet saved from a transfer window
// and files to drop on it. Thunar runs on a session bus of its own with XDG folders of its own,
// its settings written there first: the icon view sorted by name, with neither side pane nor
// status bar, so that choosing an item from the keyboard changes nothing on the screen but the
// item itself.
class DropletFileManager {
public:
    DropletFileManager(const std::string& folder, const std::string& home) {
        const std::string settings = home + "/config/xfce4/xfconf/xfce-perchannel-xml";
        EXPECT_EQ(
            std::system(("mkdir -p '" + settings + "' '" + home + "/cache' '" + home + "/data'").c_str()), 0);
        TestSupport::WriteWholeFile(
            settings + "/thunar.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<channel name=\"thunar\" version=\"1.0\">\n"
            "  <property name=\"last-view\" type=\"string\" value=\"ThunarIconView\"/>\n"
            "  <property name=\"last-icon-view-zoom-level\" type=\"string\" "
            "value=\"THUNAR_ZOOM_LEVEL_100_PERCENT\"/>\n"
            "  <property name=\"last-sort-column\" type=\"string\" value=\"THUNAR_COLUMN_NAME\"/>\n"
            "  <property name=\"last-sort-order\" type=\"string\" value=\"GTK_SORT_ASCENDING\"/>\n"
            "  <property name=\"last-side-pane\" type=\"string\" value=\"void\"/>\n"
            "  <property name=\"last-statusbar-visible\" type=\"bool\" value=\"false\"/>\n"
            "  <property name=\"last-show-hidden\" type=\"bool\" value=\"false\"/>\n"
            "  <property name=\"misc-single-click\" type=\"bool\" value=\"false\"/>\n"
            "</channel>\n");
        // The settings service that the bus starts for Thunar reads the bus's own XDG folders.
        const std::vector<std::string> folders = {"XDG_CONFIG_HOME=" + home + "/config",
                                                  "XDG_CACHE_HOME=" + home + "/cache",
                                                  "XDG_DATA_HOME=" + home + "/data"};
        std::vector<std::string> bus = {"env"};
        bus.insert(bus.end(), folders.begin(), folders.end());
        bus.insert(bus.end(), {"dbus-daemon", "--session", "--nofork", "--print-address",
                               "--address=" + TestSupport::BusListenAddress()});
        mBus = std::make_unique<RunningQuarn>(bus, home + "/bus.txt");
        std::string address;
        EXPECT_TRUE(WaitFor(
            [&] {
                address = TestSupport::ReadWholeFile(home + "/bus.txt");
                return address.find('\n') != std::string::npos;
            },
            30));
        address = address.substr(0, address.find('\n'));
        // What it starts for a drop inherits this: the program so started hands the drop to the
        // running one through the runtime folder, which stays the same.
        std::vector<std::string> thunar = {"env", "DBUS_SESSION_BUS_ADDRESS=" + address};
        thunar.insert(thunar.end(), folders.begin(), folders.end());
        thunar.insert(thunar.end(), {"NO_AT_BRIDGE=1", "GTK_A11Y=none", "thunar", folder});
        mThunar = std::make_unique<RunningQuarn>(thunar, home + "/thunar.txt");
        const std::string name = folder.substr(folder.rfind('/') + 1);
        mWindow = WaitForWindow(name + " - Thunar", 60);
        if (!mWindow.empty()) {
            Xdotool({"windowmove", "--sync", mWindow, "0", "0"});
            Xdotool({"windowsize", "--sync", mWindow, "640", "360"});
        }
    }
    const std::string& Window() const { return mWindow; }

    // The centres of the folder's first count items in their order, each found as the part of the
    // screen that changes when the keyboard selects it (Home, then Right), against the picture with
    // nothing selected. Empty when one cannot be found.
    std::vector<std::pair<int, int>> ItemCentres(int count) {
        Activate(mWindow);
        const Geometry window = WindowGeometry(mWindow);
        // Nothing selected: a click on the view's empty lower right corner.
        Xdotool({"mousemove", "--sync", std::to_string(window.x + window.width - 30),
                 std::to_string(window.y + window.height - 30), "click", "1"});
        const QImage empty = StillPicture();
        std::vector<std::pair<int, int>> centres;
        for (int i = 0; i < count; ++i) {
            Key(i == 0 ? "Home" : "Right");
            QImage now;
            QRect changed;
            WaitFor(
                [&] {
                    now = StillPicture();
                    changed = Changed(empty, now, QRect(window.x, window.y, window.width, window.height));
                    return changed.isValid() &&
                           (centres.empty() || changed.center().x() > centres.back().first + 20);
                },
                30);
            if (!changed.isValid())
                return {};
            centres.emplace_back(changed.center().x(), changed.center().y());
        }
        Key("Escape");
        return centres;
    }

private:
    // The screen once two pictures in a row are the same.
    QImage StillPicture() {
        const std::string path = kArtifacts + "/droplet-still.png";
        QImage previous, now;
        WaitFor(
            [&] {
                int status = -1;
                TestSupport::RunProgram({QUARN_SCREENSHOT, path}, "", &status);
                previous = now;
                now = QImage(QString::fromStdString(path));
                return !now.isNull() && now == previous;
            },
            30);
        return now;
    }
    static QRect Changed(const QImage& before, const QImage& after, const QRect& area) {
        QRect changed;
        const QRect bounds = area.intersected(before.rect()).intersected(after.rect());
        for (int y = bounds.top(); y <= bounds.bottom(); ++y)
            for (int x = bounds.left(); x <= bounds.right(); ++x)
                if (before.pixel(x, y) != after.pixel(x, y))
                    changed |= QRect(x, y, 1, 1);
        return changed;
    }

    std::unique_ptr<RunningQuarn> mBus;
    std::unique_ptr<RunningQuarn> mThunar;
    std::string mWindow;
};

// A drag as a person makes it: the pointer pressed on the item, moved onto the target in steps,
// released there (pauses between the steps, as a hand makes them, so that each side sees the motion).
void DragWithThePointer(std::pair<int, int> from, std::pair<int, int> to) {
    const auto step = [&](int part) {
        return std::vector<std::string>{"mousemove", "--sync",
                                        std::to_string(from.first + (to.first - from.first) * part / 6),
                                        std::to_string(from.second + (to.second - from.second) * part / 6)};
    };
    Xdotool(step(0));
    Xdotool({"mousedown", "1"});
    for (int part = 1; part <= 6; ++part) {
        Xdotool(step(part));
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Xdotool({"mouseup", "1"});
}

// Two items selected with the pointer (a click, then a click with Ctrl), then dragged onto the target.
void DropTwoOn(std::pair<int, int> first, std::pair<int, int> second, std::pair<int, int> target) {
    Xdotool({"mousemove", "--sync", std::to_string(first.first), std::to_string(first.second), "click", "1"});
    Xdotool({"keydown", "ctrl"});
    Xdotool(
        {"mousemove", "--sync", std::to_string(second.first), std::to_string(second.second), "click", "1"});
    Xdotool({"keyup", "ctrl"});
    DragWithThePointer(second, target);
}

void DoubleClick(std::pair<int, int> at) {
    Xdotool({"mousemove", "--sync", std::to_string(at.first), std::to_string(at.second), "click", "--repeat",
             "2", "--delay", "80", "1"});
}

const std::vector<std::string> kWritableVsftpd = {
    "write_enable=YES", "anon_upload_enable=YES",     "anon_other_write_enable=YES",
    "anon_umask=022",   "allow_writeable_chroot=YES", "anon_mkdir_write_enable=YES"};

bool IsBinHex(const std::string& path) {
    return TestSupport::ReadWholeFile(path).find("(This file must be converted with BinHex") == 0;
}

TEST_F(ProgramOnTheDesktop, ADropletSavedFromATransferWindowUploadsWhatThunarDropsOnIt) {
    if (TestSupport::FindProgram("thunar").empty() || TestSupport::FindProgram("dbus-daemon").empty())
        GTEST_SKIP() << "thunar or dbus-daemon is not installed (scripts/install-deps installs them)";
    const std::string root = TestSupport::MakeTemporaryFolder("droplet-desktop-root");
    for (const char* folder : {"/up", "/other"})
        ASSERT_EQ(mkdir((root + folder).c_str(), 0755), 0);
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(), kWritableVsftpd);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/up/";
    // The desktop folder, where the save panel starts: Thunar shows it.
    const std::string shown = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
    ASSERT_EQ(std::system(("mkdir -p '" + shown + "'").c_str()), 0);
    ASSERT_TRUE(TestSupport::FolderEntries(shown).empty());
    TestSupport::WriteWholeFile(shown + "/one.txt", "one\n");
    TestSupport::WriteWholeFile(shown + "/three.txt", "three\n");
    TestSupport::WriteWholeFile(shown + "/two.bin", TestSupport::RandomBytes(20000, 3));

    // The program opens the folder it is started with; the droplet is saved from that window, from
    // the Commands menu (its last command), into the desktop folder, uploading as BinHex (the fifth
    // upload format in the pop-up two Tabs on from the name).
    std::vector<std::string> command = RunCommand();
    command.push_back(url);
    RunningQuarn quarn(command, kArtifacts + "/droplet-output.txt");
    ASSERT_TRUE(quarn.Started());
    const std::string title = "up -- 127\\.0\\.0\\.1";
    std::string window = WaitForWindow(title, 240);
    ASSERT_FALSE(window.empty()) << quarn.Output() << VisibleWindowTitles();
    Activate(window);
    Key("alt");
    for (int i = 0; i < 3; ++i)
        Key("Right");
    Key("Down");
    Key("Up");
    Key("Return");
    const std::string panel = WaitForWindow("Save droplet shortcut as:");
    ASSERT_FALSE(panel.empty()) << quarn.Output() << VisibleWindowTitles();
    Activate(panel);
    Key("ctrl+a");
    Type("Drop");
    for (int i = 0; i < 2; ++i)
        Key("Tab");
    Key("space");
    for (int i = 0; i < 5; ++i)
        Key("Down");
    Key("Return");
    KeepScreenshot("droplet-save-panel.png");
    Key("alt+s");
    const std::string droplet = shown + "/Drop.desktop";
    ASSERT_TRUE(WaitFor([&] { return !TestSupport::ReadWholeFile(droplet).empty(); }, 60))
        << quarn.Output() << VisibleWindowTitles();
    struct stat info {};
    ASSERT_EQ(stat(droplet.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0111, 0111u) << "the launcher is executable";

    // Thunar shows it as a file among the others: Drop.desktop, one.txt, three.txt, two.bin.
    auto thunar =
        std::make_unique<DropletFileManager>(shown, TestSupport::MakeTemporaryFolder("droplet-thunar"));
    ASSERT_FALSE(thunar->Window().empty()) << VisibleWindowTitles();
    const std::vector<std::pair<int, int>> items = thunar->ItemCentres(4);
    ASSERT_EQ(items.size(), 4u);
    KeepScreenshot("droplet-in-thunar.png");

    // one.txt and two.bin dropped on it arrive in the droplet's folder, as BinHex, named so (the
    // Upload pane's BinHex box is on unless the user turns it off).
    DropTwoOn(items[1], items[3], items[0]);
    ASSERT_TRUE(WaitFor([&] { return TestSupport::FolderEntries(root + "/up").size() == 2; }, 240))
        << quarn.Output() << VisibleWindowTitles();
    EXPECT_EQ(TestSupport::FolderEntries(root + "/up"),
              (std::vector<std::string>{"one.txt.hqx", "two.bin.hqx"}));
    for (const char* name : {"one.txt.hqx", "two.bin.hqx"})
        EXPECT_TRUE(WaitFor([&] { return IsBinHex(root + "/up/" + name); }, 60)) << name;

    // Opened, it opens a transfer window on its folder (the one opened at the start closed first).
    Activate(window);
    Key("ctrl+w");
    ASSERT_TRUE(WaitFor([&] { return FindWindow(title).empty(); }, 60)) << VisibleWindowTitles();
    Activate(thunar->Window());
    DoubleClick(items[0]);
    window = WaitForWindow(title, 120);
    ASSERT_FALSE(window.empty()) << quarn.Output() << VisibleWindowTitles();
    KeepScreenshot("droplet-opened.png");

    // Its destination edited by hand: a drop asks first, naming the server and the folder; Cancel
    // uploads nothing. The next drop, answered with Upload, is the only one to arrive.
    const std::string saved = TestSupport::ReadWholeFile(droplet);
    std::string edited = saved;
    const size_t at = edited.find("/up/\n");
    ASSERT_NE(at, std::string::npos) << saved;
    edited.replace(at, 5, "/other/\n");
    {
        std::ofstream out(droplet, std::ios::trunc);
        out << edited;
    }
    Activate(thunar->Window());
    DropTwoOn(items[1], items[3], items[0]);
    std::string question = WaitForWindow("Quarn", 120);
    ASSERT_FALSE(question.empty()) << quarn.Output() << VisibleWindowTitles();
    Activate(question);
    KeepScreenshot("droplet-asks-first.png");
    Key("Escape");
    ASSERT_TRUE(WaitFor([&] { return FindWindow("Quarn").empty(); }, 60)) << VisibleWindowTitles();
    Activate(thunar->Window());
    Xdotool({"mousemove", "--sync", std::to_string(items[2].first), std::to_string(items[2].second), "click",
             "1"});
    DragWithThePointer(items[2], items[0]);
    question = WaitForWindow("Quarn", 120);
    ASSERT_FALSE(question.empty()) << quarn.Output() << VisibleWindowTitles();
    Activate(question);
    Key("Return");
    ASSERT_TRUE(WaitFor([&] { return !TestSupport::FolderEntries(root + "/other").empty(); }, 240))
        << quarn.Output() << VisibleWindowTitles();
    EXPECT_TRUE(WaitFor([&] { return IsBinHex(root + "/other/three.txt.hqx"); }, 60));
    EXPECT_EQ(TestSupport::FolderEntries(root + "/other"), std::vector<std::string>{"three.txt.hqx"});
    EXPECT_EQ(TestSupport::FolderEntries(root + "/up"),
              (std::vector<std::string>{"one.txt.hqx", "two.bin.hqx"}));

    thunar.reset();
    window = WaitForWindow(title, 10);
    QuitFrom(quarn, window);
}

// The windows on the screen from the bottom to the top, as the window manager stacks them (their
// ids in decimal, as xdotool gives them).
std::vector<std::string> StackingOrder() {
    int status = -1;
    const std::string said =
        TestSupport::RunProgram({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}, "", &status);
    std::vector<std::string> windows;
    const size_t list = said.find('#');
    if (status != 0 || list == std::string::npos)
        return windows;
    for (size_t at = said.find("0x", list); at != std::string::npos; at = said.find("0x", at + 2))
        windows.push_back(std::to_string(std::stoul(said.substr(at), nullptr, 16)));
    return windows;
}

// A droplet's start when the program is not running and the New Connection window is shown at
// each start: the droplet's own transfer window, logged in with the keyring's password for its
// server, is in front of the others, uploading, and no New Connection window is shown (none takes
// the upload over, or covers it), nor a connect sheet of a refused login.
TEST_F(ProgramOnTheDesktop, ADropletsStartShowsItsTransferWindowAndNoNewConnectionWindow) {
    const std::string root = TestSupport::MakeTemporaryFolder("droplet-start-root");
    ASSERT_EQ(mkdir((root + "/up").c_str(), 0755), 0);
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(), WritablePasswordVsftpdOptions());
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    ASSERT_TRUE(StoreKeyringPassword(server, server.Password()));
    const std::string folder = TestSupport::MakeTemporaryFolder("droplet-start");
    TestSupport::WriteWholeFile(folder + "/four.txt", "four\n");
    const std::string droplet = create_droplet(
        "Up", true, "ftp://" + server.User() + "@127.0.0.1:" + std::to_string(server.Port()) + "/up/",
        BINHEX_FORMAT, false, folder);
    ShowConnectWindow.Set(true);
    PreferenceBase::SaveAll();
    ASSERT_TRUE(Platform::PreferencesDomain::Named(kApplicationID).Synchronize());

    // As the droplet's launcher starts it: --droplet, the droplet, the dropped file.
    RunningQuarn quarn(
        {std::string(QUARN_BUILD_DIR) + "/bundle/bin/quarn", "--droplet", droplet, folder + "/four.txt"},
        kArtifacts + "/droplet-start-output.txt");
    ASSERT_TRUE(quarn.Started());
    ASSERT_TRUE(WaitFor([&] { return TestSupport::FolderEntries(root + "/up").size() == 1; }, 240))
        << quarn.Output() << VisibleWindowTitles();
    // BinHex, named so (the Upload pane's BinHex box is on unless the user turns it off).
    EXPECT_TRUE(WaitFor([&] { return IsBinHex(root + "/up/four.txt.hqx"); }, 60));
    const std::string window = WaitForWindow("up -- 127\\.0\\.0\\.1", 60);
    ASSERT_FALSE(window.empty()) << quarn.Output() << VisibleWindowTitles();
    KeepScreenshot("droplet-start.png");
    const std::vector<std::string> stacked = StackingOrder();
    ASSERT_FALSE(stacked.empty());
    EXPECT_EQ(stacked.back(), window) << VisibleWindowTitles();
    // and it has the keyboard: the person's next keys go to the droplet's window.
    EXPECT_TRUE(WaitFor(
        [&] {
            int status = -1;
            const std::string active = Xdotool({"getactivewindow"}, &status);
            return status == 0 && active.substr(0, active.find_first_of(" \n")) == window;
        },
        60))
        << VisibleWindowTitles();
    EXPECT_EQ(CountWindows("New Connection.*"), 0) << VisibleWindowTitles();
    QuitFrom(quarn, window);
}

// The domain's file, as the program wrote it.
std::string PreferencesFile() {
    return TestSupport::ReadWholeFile(std::string(std::getenv("XDG_CONFIG_HOME")) +
                                      "/quarn/com.ostrel.Quarn.plist");
}

// Whether the domain's file says that an extension is added to the type's uploads: what the
// type's entry of "Types v2" holds for AppendOutgoingExtension; none when it holds nothing.
boost::optional<bool> AppendsExtension(const std::string& type) {
    const std::string file = PreferencesFile();
    const size_t entry = file.find("<key>" + type + "</key>");
    if (entry == std::string::npos)
        return boost::none;
    const std::string key = "<key>AppendOutgoingExtension</key>";
    const size_t setting = file.find(key, entry);
    if (setting == std::string::npos || setting > file.find("</dict>", entry))
        return boost::none;
    return file.compare(file.find('<', setting + key.size()), 7, "<true/>") == 0;
}

// Preferences (Ctrl+,) from the Shortcuts window, its third pane (Ctrl+Tab twice from the first),
// and "Add an extension to: Text files (.txt)" ticked with the space bar; the window closed with
// Escape and Quarn quit with Ctrl+Q. The box is ticked in the next start's Preferences: the space
// bar there unticks it, and the file says so.
TEST_F(ProgramOnTheDesktop, AnUploadPreferenceTickedIsTickedAfterARestart) {
    StartFrom("CTX!", false);
    ASSERT_FALSE(HasFailure());
    ASSERT_FALSE(AppendsExtension("public.text").value_or(false));
    for (const bool ticked : {true, false}) {
        SCOPED_TRACE(ticked ? "the first start" : "the start after");
        const std::string run = ticked ? "first" : "restart";
        RunningQuarn quarn(RunCommand(), kArtifacts + "/preference-" + run + "-output.txt");
        const std::string shortcuts = ShortcutsWindowInsteadOfTheFirstSheet(quarn);
        ASSERT_FALSE(shortcuts.empty()) << quarn.Output() << VisibleWindowTitles();
        Activate(shortcuts);
        Key("ctrl+comma");
        const std::string preferences = WaitForWindow("Quarn Preferences", 60);
        ASSERT_FALSE(preferences.empty()) << quarn.Output() << VisibleWindowTitles();
        Activate(preferences);
        // From the pane's tab, over the upload format, the BinHex and MacBinary boxes.
        Key("ctrl+Tab");
        Key("ctrl+Tab");
        for (int i = 0; i < 4; ++i)
            Key("Tab");
        KeepScreenshot("preference-" + run + "-before.png");
        Key("space");
        EXPECT_TRUE(WaitFor([&] { return AppendsExtension("public.text") == ticked; }, 60))
            << PreferencesFile();
        KeepScreenshot("preference-" + run + "-after.png");
        Key("Escape");
        ASSERT_TRUE(WaitFor([&] { return FindWindow("Quarn Preferences").empty(); }, 60));
        QuitFrom(quarn, shortcuts);
    }
}

// The active window's id; "" when none is active.
std::string ActiveWindow() {
    int status = -1;
    const std::string active = Xdotool({"getactivewindow"}, &status);
    return status == 0 ? active.substr(0, active.find_first_of(" \n")) : "";
}

// A desktop of the test's own for the program, named by XDG_DATA_DIRS and XDG_CONFIG_DIRS (the
// data and configuration homes are the test's own already): the system's MIME database and no
// application but those the test installs, as a package would (its entry and the index that
// update-desktop-database writes), and the defaults that xdg-mime writes.
class EditorsDesktop {
public:
    EditorsDesktop() : mRoot(TestSupport::MakeTemporaryFolder("editors-desktop")) {
        for (const std::string& folder : {mRoot + "/system", Applications(), mRoot + "/system-config"})
            mkdir(folder.c_str(), 0700);
        EXPECT_EQ(symlink("/usr/share/mime", (mRoot + "/system/mime").c_str()), 0);
        mEnvironment =
            std::make_unique<ScopedEnvironment>(std::initializer_list<std::pair<const char*, const char*>>{
                {"XDG_DATA_DIRS", (mRoot + "/system").c_str()},
                {"XDG_CONFIG_DIRS", (mRoot + "/system-config").c_str()},
                {"XDG_CURRENT_DESKTOP", nullptr}});
    }
    // Installs an editor of plain text whose command is the script; the default of plain text
    // when asked.
    void InstallEditor(const std::string& id, const std::string& name, const std::string& script,
                       bool isDefault) {
        const std::string command = mRoot + "/" + id + ".sh";
        TestSupport::WriteWholeFile(command, "#!/bin/sh\n" + script);
        chmod(command.c_str(), 0700);
        TestSupport::WriteWholeFile(Applications() + "/" + id,
                                    "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + command +
                                        " %f\nMimeType=text/plain;\nCategories=Utility;TextEditor;GTK;\n");
        mIndex += id + ";";
        TestSupport::WriteWholeFile(Applications() + "/mimeinfo.cache",
                                    "[MIME Cache]\ntext/plain=" + mIndex + "\n");
        if (isDefault)
            TestSupport::WriteWholeFile(mRoot + "/system-config/mimeapps.list",
                                        "[Default Applications]\ntext/plain=" + id + "\n");
    }

private:
    std::string Applications() const { return mRoot + "/system/applications"; }

    std::string mRoot;
    std::string mIndex;
    std::unique_ptr<ScopedEnvironment> mEnvironment;
};

// Edit on a text file when the desktop has no editor asks which application; once an editor is
// installed and made the default of plain text (Quarn still running), Edit opens the file in it,
// and its save goes to the server. Edit With then offers the desktop's editors of plain text.
TEST_F(ProgramOnTheDesktop, EditOpensTheDesktopsDefaultEditorAndItsSaveUploads) {
    const std::string root = TestSupport::MakeTemporaryFolder("edit-served");
    const std::string said = "What the file says.\n", saved = "Saved by the editor.\n";
    TestSupport::WriteWholeFile(root + "/notes.txt", said);
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(), kWritableVsftpd);
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    EditorsDesktop desktop;
    ShowConnectWindow.Set(false);
    StartFrom("CTX!", false);
    ASSERT_FALSE(HasFailure());

    RunningQuarn quarn({std::string(QUARN_BUILD_DIR) + "/bundle/bin/quarn",
                        "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/"},
                       kArtifacts + "/edit-output.txt");
    ASSERT_TRUE(quarn.Started());
    const std::string listing = WaitForWindow(".* -- 127\\.0\\.0\\.1", 240);
    ASSERT_FALSE(listing.empty()) << quarn.Output() << VisibleWindowTitles();
    Activate(listing);
    Type("notes");
    KeepScreenshot("edit-listing.png");

    // No editor yet: Edit asks on a sheet, which says so; Escape leaves it.
    Key("ctrl+e");
    ASSERT_TRUE(WaitFor([&] { return !ActiveWindow().empty() && ActiveWindow() != listing; }, 60))
        << quarn.Output() << VisibleWindowTitles();
    KeepScreenshot("edit-no-editor.png");
    Key("Escape");
    ASSERT_TRUE(WaitFor([&] { return ActiveWindow() == listing; }, 60)) << VisibleWindowTitles();

    // Installed as a package installs it, and made the default as xdg-mime makes it; a second
    // editor beside it. The editor appends a line to the file it is given: its save.
    desktop.InstallEditor("org.example.Scribe.desktop", "Scribe",
                          "printf 'Saved by the editor.\\n' >> \"$1\"\n", true);
    desktop.InstallEditor("org.example.Quill.desktop", "Quill", "exit 0\n", false);
    // Quarn hears of the install from the desktop as soon as it notices; until then Edit asks as
    // before, and the sheet is left for another try. The text goes up in ASCII mode, which this
    // vsftpd keeps with its CR LF line ends.
    const auto changedOnTheServer = [&] {
        std::string text = TestSupport::ReadWholeFile(root + "/notes.txt");
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text == said + saved;
    };
    bool asked = true;
    for (int attempt = 0; attempt < 30 && asked; ++attempt) {
        Activate(listing);
        Type("notes");
        Key("ctrl+e");
        ASSERT_TRUE(WaitFor([&] { return changedOnTheServer() || ActiveWindow() != listing; }, 60))
            << quarn.Output() << VisibleWindowTitles();
        asked = !changedOnTheServer();
        if (asked) {
            Key("Escape");
            ASSERT_TRUE(WaitFor([&] { return ActiveWindow() == listing; }, 60)) << VisibleWindowTitles();
        }
    }
    EXPECT_TRUE(changedOnTheServer())
        << TestSupport::ReadWholeFile(root + "/notes.txt") << quarn.Output() << VisibleWindowTitles();
    KeepScreenshot("edit-uploaded.png");

    // Commands ▸ Edit With, for the file chosen again: the default editor, the other, and Other….
    Activate(listing);
    Type("notes");
    Key("alt");
    for (int i = 0; i < 3; ++i)
        Key("Right");
    Key("Down");
    for (int i = 0; i < 10; ++i)
        Key("Down");
    Key("Right");
    KeepScreenshot("edit-with-menu.png");
    for (int i = 0; i < 3; ++i)
        Key("Escape");
    QuitFrom(quarn, listing);
}

TEST(EditUnderXvfb, TheDesktopsDefaultEditorEditsAFileOfTheServerAndItsSaveUploads) {
    ASSERT_EQ(std::system(("mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestsOnADisplay(kOnDesktop, "ProgramOnTheDesktop.EditOpensTheDesktopsDefaultEditorAndItsSaveUploads",
                       {"xdotool"}, 1);
}

// The person's road with a window open on a server that logs in with a password: the droplet of
// another folder of that server, started as its desktop entry's Exec line says, logs in with the
// keyring's password in a window of its own and uploads the file there, and the open window still
// shows its own listing, untouched: no connect sheet, no password question.
TEST_F(ProgramOnTheDesktop, ADropletBesideAnOpenWindowLogsInFromTheKeyringInAWindowOfItsOwn) {
    const std::string root = TestSupport::MakeTemporaryFolder("droplet-beside-root");
    ASSERT_EQ(mkdir((root + "/up").c_str(), 0755), 0);
    TestSupport::WriteWholeFile(root + "/listed.txt", "listed\n");
    const Server server(Kind::Vsftpd, root, true, SSHServer::Options(), WritablePasswordVsftpdOptions());
    if (!Runs(server, Kind::Vsftpd))
        GTEST_SKIP() << server.Skip();
    ASSERT_NE(server.Port(), 0) << server.Problem();
    const std::string local = TestSupport::MakeTemporaryFolder("droplet-beside-files");
    const std::string dropped = local + "/report.bin";
    TestSupport::WriteWholeFile(dropped, TestSupport::RandomBytes(300000, 11));
    const std::string droplet =
        DropletForThisBuild("ftp://" + server.User() + "@127.0.0.1:" + std::to_string(server.Port()) + "/up/",
                            BINARY_FORMAT, false, local);
    ShowConnectWindow.Set(true);
    StartFrom("CTX!", false);

    // The window on the server's login folder, its password typed and added to the keyring.
    const std::unique_ptr<RunningQuarn> running =
        ConnectInANewRun("droplet-beside-output.txt", server.User(), server.Password(), true, server.Port());
    ASSERT_FALSE(HasFailure());
    RunningQuarn& quarn = *running;
    const std::string listingTitle = root.substr(root.rfind('/') + 1) + " -- 127\\.0\\.0\\.1";
    const std::string listing = WaitForWindow(listingTitle, 60);
    ASSERT_FALSE(listing.empty()) << quarn.Output() << VisibleWindowTitles();

    // The drop, as the file manager starts the droplet.
    int status = -1;
    const std::string said =
        TestSupport::RunProgram({"sh", "-c",
                                 ShellLine(DropletExecCommand(droplet, {dropped})) + " >'" + kArtifacts +
                                     "/droplet-beside-launcher.txt' 2>&1 </dev/null &"},
                                "", &status);
    ASSERT_EQ(status, 0) << said;
    const std::string uploaded = root + "/up/report.bin";
    ASSERT_TRUE(WaitFor(
        [&] { return TestSupport::ReadWholeFile(uploaded) == TestSupport::ReadWholeFile(dropped); }, 120))
        << quarn.Output() << VisibleWindowTitles();
    EXPECT_EQ(TestSupport::RunProgram({"cmp", dropped, uploaded}, "", &status), "");
    EXPECT_EQ(status, 0);
    const std::string own = WaitForWindow("up -- 127\\.0\\.0\\.1", 60);
    ASSERT_FALSE(own.empty()) << quarn.Output() << VisibleWindowTitles();
    EXPECT_NE(own, listing);
    KeepScreenshot("droplet-beside-own-window.png");

    // The open window is as it was: its folder's listing, no sheet, no question.
    EXPECT_EQ(FindWindow(listingTitle), listing) << VisibleWindowTitles();
    EXPECT_EQ(CountWindows("New Connection.*"), 0) << VisibleWindowTitles();
    EXPECT_TRUE(FindWindow("Enter Password").empty()) << VisibleWindowTitles();
    Activate(listing);
    KeepScreenshot("droplet-beside-open-window.png");
    QuitFrom(quarn, listing);
}

// Each inner test on a display of its own, so that each stays well within a test's time.
class ProgramUnderXvfb : public ::testing::TestWithParam<const char*> {};

TEST_P(ProgramUnderXvfb, AsAPersonUsesIt) {
    ASSERT_EQ(std::system(("mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestsOnADisplay(kOnDesktop, std::string("ProgramOnTheDesktop.") + GetParam());
}

// The droplet's cases need Thunar, and a display of their own.
TEST(DropletUnderXvfb, ThunarDropsFilesOnADropletSavedFromATransferWindow) {
    ASSERT_EQ(std::system(("mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestsOnADisplay(kOnDesktop,
                       "ProgramOnTheDesktop.ADropletSavedFromATransferWindowUploadsWhatThunarDropsOnIt",
                       {"xdotool", "thunar", "dbus-daemon"}, 1);
}

TEST(DropletUnderXvfb, ADropletsStartShowsItsTransferWindowAndNoNewConnectionWindow) {
    ASSERT_EQ(std::system(("mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestsOnADisplay(kOnDesktop,
                       "ProgramOnTheDesktop.ADropletsStartShowsItsTransferWindowAndNoNewConnectionWindow",
                       {"xdotool", "xprop"}, 1);
}

TEST(ProgramPreferencesUnderXvfb, AnUploadPreferenceTickedIsTickedAfterARestart) {
    ASSERT_EQ(std::system(("mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestsOnADisplay(kOnDesktop, "ProgramOnTheDesktop.AnUploadPreferenceTickedIsTickedAfterARestart",
                       {"xdotool"}, 1);
}

TEST(DropletUnderXvfb, ADropletBesideAnOpenWindowLogsInFromTheKeyringInAWindowOfItsOwn) {
    ASSERT_EQ(std::system(("mkdir -p '" + kArtifacts + "'").c_str()), 0);
    RunTestsOnADisplay(kOnDesktop,
                       "ProgramOnTheDesktop.ADropletBesideAnOpenWindowLogsInFromTheKeyringInAWindowOfItsOwn",
                       {"xdotool", "cmp"}, 1);
}

// The cases' names: what each shows.
std::string DesktopCaseName(const ::testing::TestParamInfo<const char*>& info) {
    static const char* const kNames[] = {"Keyring",
                                         "RefusalsAndHandOver",
                                         "Certificate",
                                         "TrustedCertificate",
                                         "NoGreeting",
                                         "ShortcutAndLastWindow",
                                         "FirstAfternoon",
                                         "ShortcutEditor",
                                         "QuitFromTheConnectSheet"};
    return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, ProgramUnderXvfb,
    ::testing::Values("ConnectsFromTheConnectSheetAndTakesThePasswordFromTheKeyringNextTime",
                      "RefusedLoginsUntrustedCertificatesAndURLsFromAnotherStartAskTheUser",
                      "AnUntrustedCertificateIsAskedAboutAndContinueConnects",
                      "AnAlwaysTrustedCertificateIsNotAskedAboutInTheNextRun",
                      "AnImplicitTLSServerOnAnotherPortIsReportedAfterTheStallTimeOut",
                      "AShortcutMadeOnTheConnectSheetIsKeptWithoutItsPasswordAndOpensAfterARestart",
                      "TheFirstAfternoonOfANewUser",
                      "AShortcutMadeInTheEditorIsKeptWithItsPasswordInTheKeyringAndCopiedToAListDocument",
                      "CtrlQInTheConnectSheetEndsTheProgram"),
    DesktopCaseName);

} // namespace
