// What the tests share: a throw-away home for every test process, and a reader of the system log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/LogFramework.h"
#include "Platform/SystemLog.h"

namespace TestSupport {

// The folder that stands in for the user's folders in this test process: XDG_DATA_HOME,
// XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR point into it. A child process that the
// test starts (a death test) shares it.
const std::string& TestHome();

// A new empty folder inside the test home; hint is a single name (no "/").
std::string MakeTemporaryFolder(const std::string& hint);

// Whether path lies inside the test home: not empty, absolute, and below the home once "." and ".."
// are read. Every fixture that writes a tree or serves a folder asks it of its root first, and a
// path that is not fails the test, naming it, and nothing is written: a root left empty by a
// set-up that failed must never become "/".
::testing::AssertionResult InsideTestHome(const std::string& path);

// Removes everything inside a folder of the test home (which stays): for a test that counts what
// lands in a folder that earlier tests of the same process may have used. A folder outside the
// home fails the test and is left alone.
void EmptyFolder(const std::string& folder);

// The names in a folder, sorted; an absent folder has none.
std::vector<std::string> FolderEntries(const std::string& folder);
// A path as the windows show it: below $HOME, from "~".
std::string AsShownFromHome(const std::string& path);
std::string ReadWholeFile(const std::string& path);
// count bytes of a fixed pseudo-random sequence for seed.
std::string RandomBytes(size_t count, unsigned seed);
// Runs a program (found on PATH) with input on its standard input: its standard output and error
// together, and its exit status in status (-1 when it did not exit). Throws when it cannot start.
std::string RunProgram(const std::vector<std::string>& arguments, const std::string& input, int* status);
// Writes a file inside the test home (InsideTestHome); a path outside it fails the test and is not
// written.
void WriteWholeFile(const std::string& path, const std::string& contents);
// The path of an executable program of that name on PATH; empty when there is none.
std::string FindProgram(const std::string& name);

// Asked by every fixture before it starts a server process (vsftpd, proftpd, pure-ftpd, sshd,
// dante, an X display) and named after it. Tests that start one are labelled "servers" or
// "desktop" (tests/TestLabels.cmake), which the quick suite leaves out; ctest sets
// QUARN_QUICK_SUITE for every other test, and there this fails the test and answers false, so a
// test that starts a server without its label shows at once.
bool MayStartServer(const std::string& server);

// A session bus address where no bus can ever listen, whatever the length of the home's path (a
// path too long for a socket address would be cut short, and could name another socket).
constexpr const char kNoSessionBusAddress[] = "unix:path=/dev/null/no-session-bus";

// The address for a message bus of the test's own to listen on (dbus-daemon --address): a new
// folder of the test home, or, where the home lies too deep for a socket's path in it, a socket of
// the abstract namespace of a random name, which leaves no file either (the bus lets in this user
// alone).
std::string BusListenAddress();

// A port of 127.0.0.1 for a server the test starts: one the system chose, which no other test or
// fixture of any run on this machine is given while this lives (a second suite beside this one,
// whatever its TMPDIR), so that what answers there is the server started for it. The hold is a
// socket of the abstract namespace named after the port, as scripts/fixtures/ftp_fixture.py takes
// for its servers: one name for every process of the machine's network, as its ports are, and gone
// with the process however it ends. 0 when no port could be had.
class OwnPort {
public:
    OwnPort();
    ~OwnPort();
    OwnPort(const OwnPort&) = delete;
    OwnPort& operator=(const OwnPort&) = delete;

    unsigned short Get() const { return mPort; }

private:
    int mHold = -1;
    unsigned short mPort = 0;
};

// Makes a bundle of the test's own in a new folder and makes it the main bundle: tables maps a
// strings table's name ("Localizable", "ErrorMessages") to the text of its English .strings file.
// Returns the bundle's folder.
std::string UseTestBundle(const std::map<std::string, std::string>& tables);

// A logger that keeps every message it is given.
class CapturingLogger : public Platform::Logger {
public:
    void LogMessage(const Platform::LogMessage& message) override;
    std::string LoggerName() const override { return "test.capture"; }
    std::vector<Platform::LogMessage> Messages() const;

private:
    mutable std::mutex mMutex;
    std::vector<Platform::LogMessage> mMessages;
};

// Collects what reaches the global log facade while it lives; removes every logger of the facade
// when it ends.
class GlobalLogCapture {
public:
    GlobalLogCapture();
    ~GlobalLogCapture();
    GlobalLogCapture(const GlobalLogCapture&) = delete;
    GlobalLogCapture& operator=(const GlobalLogCapture&) = delete;

    // Every message logged so far, once it has reached the loggers.
    std::vector<Platform::LogMessage> Messages();

private:
    std::shared_ptr<CapturingLogger> mLogger;
};

// Collects the entries written to the system log while it lives.
class SystemLogCapture {
public:
    SystemLogCapture();
    ~SystemLogCapture();

    std::vector<Platform::SystemLogEntry> Entries() const;
    std::vector<Platform::SystemLogEntry> Entries(const std::string& category) const;
    // Waits until the category holds at least count entries; false when time runs out first.
    bool WaitForEntries(const std::string& category, size_t count,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    mutable std::mutex mMutex;
    mutable std::condition_variable mChanged;
    std::vector<Platform::SystemLogEntry> mEntries;
};

} // namespace TestSupport

namespace TestSupport {

// A Secret Service of the tests' own (tests/support/secret-service-session): a private session
// bus with gnome-keyring's secrets component, its keyring unlocked in a new folder of the test
// home. While it lives DBUS_SESSION_BUS_ADDRESS names its bus; the previous value comes back when
// it ends, which stops the daemon and the bus and waits for them. When it cannot start,
// IsRunning() is false and Problem() says why, for the test to skip with.
class SecretServiceSession;

// The test process's one session, started on first use and ended when the process exits (before
// its home is removed). Under ctest every test is a process of its own, so each test that uses it
// starts with an empty keyring.
const SecretServiceSession& SharedSecretService();

// The command of a Secret Service (tests/support/late-secret-service) that holds one item, the
// secret with those attributes, and answers each search only after delay seconds; the rest at once.
std::vector<std::string> LateSecretServiceCommand(double delay, const std::string& secret,
                                                  const std::map<std::string, std::string>& attributes);

class SecretServiceSession {
public:
    SecretServiceSession();
    // Another service of the tests' own in place of gnome-keyring: the command runs it on a
    // private session bus and prints "DBUS_SESSION_BUS_ADDRESS=<address>" once it owns its name,
    // as the script above does, and ends when its standard input closes.
    explicit SecretServiceSession(const std::vector<std::string>& command);
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    bool IsRunning() const { return !mAddress.empty(); }
    const std::string& Problem() const { return mProblem; }
    const std::string& Home() const { return mHome; }

    // Runs a program (found on PATH) against this session, with input on its standard input;
    // its standard output and error together, and its exit status in status.
    std::string Run(const std::vector<std::string>& arguments, const std::string& input, int* status) const;

private:
    void Start(const std::vector<std::string>& command);
    void Stop();

    std::string mHome;
    std::string mAddress;
    std::string mProblem;
    std::string mSavedAddress;
    bool mHadAddress = false;
    int mInput = -1;
    int mProcess = -1;
};

} // namespace TestSupport
